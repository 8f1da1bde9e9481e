// Build-time tool: writes the NameSet index of a list file, so that the
// component uses it as built instead of building it at every check.
//
// usage: list_index LIST OUTPUT
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "component/lists/name_set.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: list_index LIST OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "list_index: cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto index = verifier::BuildNameIndex(text);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(index.data()), static_cast<std::streamsize>(index.size() * sizeof index[0]));
  if (!out.flush()) {
    std::fprintf(stderr, "list_index: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
