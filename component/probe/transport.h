// What an SMTP connection runs over. SocketTransport is the real one: a TCP
// socket, with TLS once STARTTLS is agreed. The fuzz targets put a buffer in
// its place, so that a whole dialogue runs in memory at full speed.
//
// Every wait happens in a transport, so the transport also tells the time:
// the socket's is the steady clock; a buffer's moves only when it plays a
// wait out, which is how a deadline can pass in memory.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "component/cancel_signal.h"
#include "component/probe/io.h"
#include "component/probe/tls_session.h"

namespace verifier {

// What the log says of a TLS session once it is up.
struct TlsFacts {
  std::string protocol;  // "TLSv1.3"
  std::string cipher;    // "TLS_AES_256_GCM_SHA384"
  std::string subject;   // the peer certificate's subject, "" without one
};

class Transport {
 public:
  virtual ~Transport() = default;

  // Writes all of bytes.
  virtual IoResult Write(std::string_view bytes, Clock::time_point deadline) = 0;
  // Appends at least one byte to out, or fails (Closed at the end of the stream).
  virtual IoResult Read(std::string& out, Clock::time_point deadline) = 0;
  // The client's TLS handshake (server_name, when not empty, as SNI); from
  // then on Read and Write go through TLS. A failed handshake leaves the
  // transport in plain text, and unusable for SMTP.
  virtual IoResult StartTls(const std::string& server_name, Clock::time_point deadline, TlsFacts& facts) = 0;
  virtual bool tls() const = 0;
  virtual Clock::time_point Now() const = 0;
};

// A connected, non-blocking stream socket; every wait also watches cancel.
class SocketTransport final : public Transport {
 public:
  SocketTransport(os::UniqueSocket socket, const CancelSignal& cancel);
  ~SocketTransport() override;

  IoResult Write(std::string_view bytes, Clock::time_point deadline) override;
  IoResult Read(std::string& out, Clock::time_point deadline) override;
  IoResult StartTls(const std::string& server_name, Clock::time_point deadline, TlsFacts& facts) override;
  bool tls() const override { return tls_ != nullptr; }
  Clock::time_point Now() const override { return Clock::now(); }

 private:
  os::UniqueSocket socket_;
  const CancelSignal& cancel_;
  std::unique_ptr<TlsSession> tls_;  // declared after socket_: it goes first
};

}  // namespace verifier
