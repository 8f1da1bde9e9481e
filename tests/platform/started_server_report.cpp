// A server for server_process_test: reports on its connection (descriptor
// 3) what it was started with, one "key value" line each, then exits.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  std::string report = "argc " + std::to_string(argc) + "\n";
  report += "pgid-is-own-pid " + std::to_string(getpgrp() == getpid()) + "\n";
  for (int i = 0; i < argc; ++i) report += "arg " + std::string(argv[i]) + "\n";
  if (DIR* fds = opendir("/proc/self/fd")) {
    const int own = dirfd(fds);
    while (const dirent* entry = readdir(fds)) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
      char target[256];
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      const ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
      report += "fd " + std::string(entry->d_name) + " " + std::string(target, size > 0 ? size : 0) + "\n";
    }
    closedir(fds);
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) report += line + "\n";
  return write(3, report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 1;
}
