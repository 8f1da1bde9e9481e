// SMTP connections through a SOCKS5 proxy (RFC 1928), with the user name and
// password login of RFC 1929, for networks that block outgoing port 25.
//
// The target is named by its IP address, as our own DNS resolved it and
// the address screening passed it: the proxy never resolves names for us.
// The proxy's own address is the user's choice and is not screened. The
// password goes to the proxy only; it is never logged or shown.
#pragma once

#include "component/check_log.h"
#include "component/probe/io.h"
#include "component/settings.h"

namespace verifier {

// Opens a connection to target:port through proxy. On success socket holds
// the tunnelled socket (non-blocking, close-on-exec), ready for SMTP. On
// failure the detail names the proxy and what it said ("the SOCKS5 proxy
// 127.0.0.1:1080 could not connect: connection refused (reply 5)").
//
// The connection to the proxy and its handshake get timeout together,
// within the check's deadline. ProxyFailed marks what is the proxy's own
// failure, which every other address would meet too: out of reach, a
// refused login, no SOCKS5, and silence until timeout before the CONNECT
// request (that reply waits on the mail host as well). Everything is ended
// by cancel.
IoResult ConnectThroughSocks5(const Settings::Proxy& proxy, const IpAddress& target, int port,
                              Clock::time_point deadline, std::chrono::milliseconds timeout,
                              const CancelSignal& cancel, CheckLog& log, os::UniqueSocket& socket);

}  // namespace verifier
