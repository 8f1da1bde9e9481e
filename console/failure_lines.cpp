#include "console/failure_lines.h"

#include <cstdio>

#include "console/standard_streams.h"

namespace {

// The code in lowercase hexadecimal without prefix or fill; a negative code
// shows as its 32-bit pattern.
unsigned long Code(HRESULT result) { return static_cast<unsigned long>(static_cast<ULONG>(result)); }

}  // namespace

int PrintCallFailure(const char* operation, HRESULT result) {
  // operation is one of the interface's names, far shorter than the room.
  char line[128];
  snprintf(line, sizeof line, "ERROR: failure on IEmailVerifier::%s (%lx)", operation, Code(result));
  return WriteLine(line);
}

int PrintCreateFailure(HRESULT result) {
  char line[64];
  snprintf(line, sizeof line, "ERROR: can't create object (%lx)", Code(result));
  return WriteLine(line);
}

int PrintNoMemory() { return WriteLine("ERROR: not enought memory"); }
