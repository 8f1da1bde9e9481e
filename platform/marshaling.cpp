#include "platform/marshaling.h"

#include <vector>

namespace com {
namespace {

std::vector<InterfaceMarshaler>& Marshalers() {
  static std::vector<InterfaceMarshaler> marshalers;
  return marshalers;
}

}  // namespace

bool RegisterInterfaceMarshaler(const InterfaceMarshaler& marshaler) {
  Marshalers().push_back(marshaler);
  return true;
}

const InterfaceMarshaler* FindInterfaceMarshaler(REFIID iid) {
  for (const auto& m : Marshalers())
    if (*m.iid == iid) return &m;
  return nullptr;
}

}  // namespace com
