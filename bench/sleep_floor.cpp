// The floor of a client run: a program that does nothing but the one 100 ms
// pause the client makes before its first poll, through the same Sleep.
#include "platform/windows_api.h"

int main() {
  Sleep(100);
  return 0;
}
