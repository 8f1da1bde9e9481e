#include "platform/marshaling.h"

#include <cstddef>

namespace com {
namespace {

// Filled by static initialisers, before main: a fixed table, so that
// registering cannot fail for want of memory where nothing could catch it.
constexpr std::size_t kMaxInterfaces = 8;

struct Table {
  InterfaceMarshaler entries[kMaxInterfaces];
  std::size_t count;
};

Table& Marshalers() {
  static Table table{};
  return table;
}

}  // namespace

bool RegisterInterfaceMarshaler(const InterfaceMarshaler& marshaler) {
  Table& table = Marshalers();
  if (table.count == kMaxInterfaces) return false;
  table.entries[table.count++] = marshaler;
  return true;
}

const InterfaceMarshaler* FindInterfaceMarshaler(REFIID iid) {
  const Table& table = Marshalers();
  for (std::size_t i = 0; i < table.count; ++i)
    if (*table.entries[i].iid == iid) return &table.entries[i];
  return nullptr;
}

}  // namespace com
