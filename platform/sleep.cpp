#include "platform/kernel32.h"

#include <cerrno>
#include <ctime>

void Sleep(DWORD milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal must not cut the pause short.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
