// TLS over an SMTP connection after STARTTLS (RFC 3207), with OpenSSL.
//
// Probing only asks whether a mailbox exists, so the server's certificate is
// not verified (opportunistic TLS, RFC 7435): encryption keeps the dialogue
// from passive eyes, and the log says the peer was not authenticated. The
// session does its own socket I/O through memory BIOs, so every wait is under
// the check's deadline and cancel signal, and a closed peer never raises
// SIGPIPE.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "component/cancel_signal.h"
#include "component/probe/io.h"

namespace verifier {

class TlsSession {
 public:
  // fd stays owned by the caller and must outlive the session.
  TlsSession(os::Socket fd, const CancelSignal& cancel);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // The client handshake; server_name (when not empty) goes out as SNI.
  IoResult Handshake(const std::string& server_name, Clock::time_point deadline);

  IoResult Write(std::string_view data, Clock::time_point deadline);
  // Appends at least one byte of plaintext, or fails (Closed at the end).
  IoResult Read(std::string& out, Clock::time_point deadline);

  // After a handshake: "TLSv1.3", "TLS_AES_256_GCM_SHA384", the peer
  // certificate's subject ("" without one).
  std::string Protocol() const;
  std::string Cipher() const;
  std::string PeerSubject() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace verifier
