// What the tests ask of the processes they start.
#pragma once

#include <fstream>
#include <string>

namespace testing_support {

// True while pid names a live process (a zombie counts as ended).
inline bool ProcessAlive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace testing_support
