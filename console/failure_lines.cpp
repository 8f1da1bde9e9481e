#include "console/failure_lines.h"

#include <iostream>

namespace {

// The code in lowercase hexadecimal without prefix or fill; a negative code
// shows as its 32-bit pattern.
void PrintCode(HRESULT result) {
  std::cout << std::hex << static_cast<unsigned long>(static_cast<ULONG>(result)) << std::dec;
}

}  // namespace

void PrintCallFailure(const char* operation, HRESULT result) {
  std::cout << "ERROR: failure on IEmailVerifier::" << operation << " (";
  PrintCode(result);
  std::cout << ")" << std::endl;
}

void PrintCreateFailure(HRESULT result) {
  std::cout << "ERROR: can't create object (";
  PrintCode(result);
  std::cout << ")" << std::endl;
}

void PrintNoMemory() { std::cout << "ERROR: not enought memory" << std::endl; }
