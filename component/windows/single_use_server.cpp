#include "component/windows/single_use_server.h"

namespace verifier::windows {
namespace {

// The timer that watches for silence has no context of its own: the one
// server of the process keeps it here.
volatile LONG g_last_call = 0;
DWORD g_serving_thread = 0;
const com::ServerReferences* g_references = nullptr;
SilenceLimits g_limits = {};

void CALLBACK CheckSilence(HWND, UINT, UINT_PTR, DWORD) {
  const DWORD quiet = GetTickCount() - static_cast<DWORD>(g_last_call);
  if (quiet > (g_references->Held() ? g_limits.held_ms : g_limits.unheld_ms)) PostQuitMessage(0);
}

}  // namespace

void NoteClientCall() { InterlockedExchange(&g_last_call, static_cast<LONG>(GetTickCount())); }

void EndServing() { PostThreadMessageW(g_serving_thread, WM_QUIT, 0, 0); }

HRESULT ServeSingleUse(REFCLSID clsid, IClassFactory* factory, const com::ServerReferences& references,
                       SilenceLimits limits) {
  g_serving_thread = GetCurrentThreadId();
  g_references = &references;
  g_limits = limits;
  DWORD cookie = 0;
  const HRESULT registered = CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie);
  if (FAILED(registered)) return registered;
  // The silence is measured from now, not from when the machine started.
  NoteClientCall();
  const UINT_PTR timer = SetTimer(nullptr, 0, 1000, CheckSilence);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  KillTimer(nullptr, timer);
  CoRevokeClassObject(cookie);
  return S_OK;
}

}  // namespace verifier::windows
