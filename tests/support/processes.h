// What the tests and benchmarks ask of the processes they start.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>  // environ

#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

// True while pid names a live process (a zombie counts as ended).
inline bool ProcessAlive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Strings in the NULL-terminated char* array form exec takes.
class CStrings {
 public:
  explicit CStrings(std::vector<std::string> strings) : strings_(std::move(strings)) {
    for (std::string& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  CStrings(const CStrings&) = delete;
  CStrings& operator=(const CStrings&) = delete;
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// This process's environment with overrides put in, as "NAME=value".
inline std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!overrides.count(entry.substr(0, entry.find('=')))) entries.push_back(entry);
  }
  for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
  return entries;
}

// Starts argv (argv[0] a path) with standard input on /dev/null, standard
// output into the file out (made or emptied), standard error shared and env
// put into this process's environment; its pid. Throws std::runtime_error
// naming the program and the cause.
inline pid_t SpawnWithOutput(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                             const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  CStrings args(argv), environment(EnvironmentWith(env));
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, args.get(), environment.get());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("posix_spawn " + argv[0] + ": " + std::strerror(error));
  return pid;
}

}  // namespace testing_support
