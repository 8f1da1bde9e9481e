#include "component/probe/transport.h"

namespace verifier {

SocketTransport::SocketTransport(os::UniqueSocket socket, const CancelSignal& cancel)
    : socket_(std::move(socket)), cancel_(cancel) {}

SocketTransport::~SocketTransport() = default;

IoResult SocketTransport::Write(std::string_view bytes, Clock::time_point deadline) {
  return tls_ ? tls_->Write(bytes, deadline) : SendAll(socket_.get(), bytes, deadline, cancel_);
}

IoResult SocketTransport::Read(std::string& out, Clock::time_point deadline) {
  return tls_ ? tls_->Read(out, deadline) : RecvSome(socket_.get(), out, deadline, cancel_);
}

IoResult SocketTransport::StartTls(const std::string& server_name, Clock::time_point deadline, TlsFacts& facts) {
  auto tls = std::make_unique<TlsSession>(socket_.get(), cancel_);
  if (IoResult r = tls->Handshake(server_name, deadline); !r.ok()) return r;
  facts = {tls->Protocol(), tls->Cipher(), tls->PeerSubject()};
  tls_ = std::move(tls);
  return {};
}

}  // namespace verifier
