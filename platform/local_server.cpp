#include "platform/local_server.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/com_toolkit.h"
#include "platform/marshaling.h"
#include "platform/server_process.h"
#include "platform/wire.h"

namespace com {
namespace {

// The client sends the activation request as soon as it has started us.
constexpr int kActivationWaitMs = 10000;

// A reply of the result code alone; built on the stack, as it also answers
// calls that ran out of memory.
bool Reply(int fd, HRESULT result) noexcept {
  uint8_t bytes[sizeof(int32_t)];
  std::memcpy(bytes, &result, sizeof bytes);
  return SendMessage(fd, bytes, sizeof bytes) == IoStatus::kOk;
}

// The activation request: the class and the interface the client asks for.
bool ReceiveActivation(int fd, GUID& clsid, GUID& iid) {
  std::vector<uint8_t> payload;
  if (ReceiveMessage(fd, kActivationWaitMs, payload, kMaxRequestBytes) != IoStatus::kOk) return false;
  WireReader request(std::move(payload));
  uint32_t op;
  return request.GetU32(op) && op == kOpActivate && request.GetGuid(clsid) && request.GetGuid(iid) &&
         request.AtEnd();
}

}  // namespace

CallStatus ServeOneCall(int fd, const InterfaceMarshaler& marshaler, IUnknown* object) noexcept {
  std::vector<uint8_t> payload;
  switch (ReceiveMessage(fd, -1, payload, kMaxRequestBytes)) {
    case IoStatus::kOk: break;
    case IoStatus::kTooLarge: return Reply(fd, E_INVALIDARG) ? CallStatus::kServed : CallStatus::kEnded;
    case IoStatus::kNoMemory: return Reply(fd, E_OUTOFMEMORY) ? CallStatus::kServed : CallStatus::kEnded;
    default: return CallStatus::kEnded;
  }
  WireReader args(std::move(payload));
  HRESULT failure;
  try {
    WireWriter reply;
    uint32_t op;
    if (!args.GetU32(op) || !marshaler.invoke(object, op, args, reply)) return CallStatus::kEnded;
    return SendMessage(fd, reply.bytes()) == IoStatus::kOk ? CallStatus::kServed : CallStatus::kEnded;
  } catch (const std::bad_alloc&) {
    failure = E_OUTOFMEMORY;
  } catch (...) {
    failure = E_UNEXPECTED;
  }
  // A failed call is answered by its result code alone.
  return Reply(fd, failure) ? CallStatus::kServed : CallStatus::kEnded;
}

bool StartedAsLocalServer(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-Embedding") == 0 || std::strcmp(argv[i], "/Embedding") == 0)
      return true;
  return false;
}

int ServeLocalServer(std::initializer_list<ServedClass> classes) {
  struct stat info;
  if (fstat(kServerChannelFd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
    std::fprintf(stderr, "this program is a local server; its clients start it\n");
    return 1;
  }
  UniqueFd socket(kServerChannelFd);

  GUID requested_class, iid;
  if (!ReceiveActivation(socket.get(), requested_class, iid)) return 1;
  IClassFactory* factory = nullptr;
  for (const ServedClass& served : classes)
    if (*served.clsid == requested_class) factory = served.factory;
  if (!factory) {
    Reply(socket.get(), REGDB_E_CLASSNOTREG);
    return 1;
  }
  const InterfaceMarshaler* marshaler = FindInterfaceMarshaler(iid);
  if (!marshaler) {
    Reply(socket.get(), E_NOINTERFACE);
    return 1;
  }
  ComPtr<IUnknown> object;
  const HRESULT created = Guard([&] { return factory->CreateInstance(nullptr, iid, object.put_void()); });
  if (FAILED(created) || !object) {
    Reply(socket.get(), FAILED(created) ? created : E_UNEXPECTED);
    return 1;
  }
  if (!Reply(socket.get(), S_OK)) return 1;

  // The client's only way to release its reference is to hang up, which it
  // also does by dying: either way the loop ends and the object goes.
  while (ServeOneCall(socket.get(), *marshaler, object.get()) == CallStatus::kServed) {
  }
  return 0;
}

}  // namespace com
