#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "platform/channel.h"
#include "platform/class_registry.h"
#include "platform/com_toolkit.h"
#include "platform/marshaling.h"
#include "platform/objbase.h"

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

thread_local int g_init_count = 0;

constexpr int kDefaultActivationTimeoutMs = 30000;

// Every check ends within its deadline, at most an hour (the component's
// deadline_ms and put_Timeout allow no more), and no call waits for a
// check: a call still unanswered a minute past that is a server stopped or
// deadlocked, never one at work.
constexpr int kDefaultCallTimeoutMs = 3600000 + 60000;

// Milliseconds from the environment variable name, 1 to max; otherwise (unset,
// empty or not such a number) fallback.
int MillisecondsFromEnvironment(const char* name, int fallback, long max) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || errno != 0 || value <= 0 || value > max) return fallback;
  return static_cast<int>(value);
}

int ActivationTimeoutMs() {
  return MillisecondsFromEnvironment("COM_ACTIVATION_TIMEOUT_MS", kDefaultActivationTimeoutMs, 3600000);
}

int CallTimeoutMs() { return MillisecondsFromEnvironment("COM_CALL_TIMEOUT_MS", kDefaultCallTimeoutMs, 86400000); }

}  // namespace

HRESULT CoInitialize(LPVOID) { return g_init_count++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (g_init_count > 0) --g_init_count;
}

namespace {

HRESULT CreateLocalInstance(REFCLSID clsid, REFIID iid, LPVOID* object);

}  // namespace

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (g_init_count == 0) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (!(context & CLSCTX_LOCAL_SERVER)) return REGDB_E_CLASSNOTREG;
  return com::Guard([&] { return CreateLocalInstance(clsid, iid, object); });
}

namespace {

HRESULT CreateLocalInstance(REFCLSID clsid, REFIID iid, LPVOID* object) {
  com::LocalServer registered;
  std::string untrusted;
  if (const HRESULT found = com::FindLocalServer(clsid, registered, untrusted); FAILED(found)) return found;
  const com::InterfaceMarshaler* marshaler = com::FindInterfaceMarshaler(iid);
  if (!marshaler) return E_NOINTERFACE;

  com::ServerProcess server;
  com::UniqueFd socket;
  if (!server.Start(registered.path, registered.program.get(), socket).empty()) return CO_E_SERVER_EXEC_FAILURE;

  com::WireWriter request;
  request.PutU32(com::kOpActivate);
  request.PutGuid(clsid);
  request.PutGuid(iid);
  std::vector<uint8_t> payload;
  com::IoStatus status = com::SendMessage(socket.get(), request.bytes());
  if (status == com::IoStatus::kOk)
    status = com::ReceiveMessage(socket.get(), ActivationTimeoutMs(), payload);
  if (status != com::IoStatus::kOk) {
    // Gone before answering, silent for too long, or talking nonsense.
    server.Kill();
    return CO_E_SERVER_EXEC_FAILURE;
  }
  com::WireReader reply(std::move(payload));
  int32_t result;
  if (!reply.GetI32(result) || !reply.AtEnd()) {
    server.Kill();
    return CO_E_SERVER_EXEC_FAILURE;
  }
  if (FAILED(result)) return result;  // the server ends once we hang up

  IUnknown* proxy =
      marshaler->make_proxy(std::make_unique<com::Channel>(std::move(socket), std::move(server), CallTimeoutMs()));
  if (!proxy) return E_OUTOFMEMORY;
  *object = proxy;
  return S_OK;
}

}  // namespace
