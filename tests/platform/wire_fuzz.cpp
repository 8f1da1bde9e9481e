// Feeds arbitrary bytes to both ends of the proxy/stub wire: as the replies a
// hostile server sends to the proxy, and as the requests a hostile client
// sends to the stub. Either must end in a failure code or a dropped
// connection: never a crash, a leak or an unbounded allocation.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/channel.h"
#include "platform/marshaling.h"
#include "tests/scripted/scripted_verifier.h"

namespace {

// A socket whose peer has sent data and hung up.
com::UniqueFd SocketHolding(const uint8_t* data, size_t size) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) abort();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = send(pair[1], data + done, size - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  shutdown(pair[1], SHUT_WR);
  // The peer's end stays open for reading so our requests can be sent.
  static std::vector<com::UniqueFd> peers;
  peers.emplace_back(pair[1]);
  if (peers.size() > 16) peers.erase(peers.begin());
  return com::UniqueFd(pair[0]);
}

void AsReplies(const uint8_t* data, size_t size) {
  const com::InterfaceMarshaler* marshaler = com::FindInterfaceMarshaler(IID_IEmailVerifier);
  auto channel = std::make_unique<com::Channel>(SocketHolding(data, size), com::ServerProcess());
  auto* proxy = static_cast<IEmailVerifier*>(marshaler->make_proxy(std::move(channel)));
  BSTR text = nullptr;
  LONG value = 0;
  BSTR email = SysAllocString(u"a@b.example");
  proxy->put_Email(email);
  SysFreeString(email);
  proxy->get_Status(&value);
  proxy->get_Timeout(&value);
  proxy->put_Timeout(5);
  proxy->get_ResultCode(&value);
  using Getter = HRESULT (STDMETHODCALLTYPE IEmailVerifier::*)(BSTR*);
  for (Getter getter : {&IEmailVerifier::get_Email, &IEmailVerifier::get_CleanEmail, &IEmailVerifier::get_ResultString,
                        &IEmailVerifier::get_Comment, &IEmailVerifier::get_Log}) {
    text = nullptr;
    if (SUCCEEDED((proxy->*getter)(&text))) SysFreeString(text);
  }
  proxy->Release();
}

void AsRequests(const uint8_t* data, size_t size) {
  static const Scenario scenario;  // every call succeeds
  static Recorder recorder("");
  const com::InterfaceMarshaler* marshaler = com::FindInterfaceMarshaler(IID_IEmailVerifier);
  com::UniqueFd socket = SocketHolding(data, size);
  auto* object = new ScriptedVerifier(scenario, recorder);
  std::vector<uint8_t> payload;
  while (com::ReceiveMessage(socket.get(), 0, payload) == com::IoStatus::kOk) {
    com::WireReader args(std::move(payload));
    com::WireWriter reply;
    uint32_t op;
    if (!args.GetU32(op) || !marshaler->invoke(object, op, args, reply)) break;
  }
  object->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1)
    AsReplies(data + 1, size - 1);
  else
    AsRequests(data + 1, size - 1);
  return 0;
}
