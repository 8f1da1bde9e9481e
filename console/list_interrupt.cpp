#include "console/list_interrupt.h"

#include <csignal>

#include "platform/windows_api.h"

namespace {
volatile sig_atomic_t interrupted = 0;
}  // namespace

#ifdef _WIN32

namespace {
BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (interrupted) return FALSE;  // the second one ends the program
  interrupted = 1;
  return TRUE;
}
}  // namespace

void WatchInterrupt() { SetConsoleCtrlHandler(OnControl, TRUE); }

#else

namespace {
void OnInterrupt(int) { interrupted = 1; }
}  // namespace

void WatchInterrupt() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // The second Ctrl-C finds the default action again and ends the program.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, NULL);
}

#endif

bool Interrupted() { return interrupted != 0; }
