// The floor of benchmark 1 again, as a C++ program like the client: linked
// with the C++ runtime, it prints a line through iostream before its pause.
// The difference to the plain floor is what loading that runtime costs a
// process; the client and its server each pay it.
#include <iostream>

#include "platform/windows_api.h"

int main() {
  std::cout << "floor" << std::endl;
  Sleep(100);
  return 0;
}
