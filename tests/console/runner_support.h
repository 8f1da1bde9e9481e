// What both client runners (POSIX and Wine) need around a child process.
#pragma once

#include <filesystem>
#include <string>
#include <thread>

namespace runner {

std::string ReadFile(const std::filesystem::path& path);
// Throws when the file cannot be written.
void WriteFile(const std::filesystem::path& path, const std::string& text);

// A temporary directory removed with everything in it.
struct TempDir {
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path path;
};

// Writes text to fd from another thread, then closes fd: the child may not
// read it all, and must not block the reader of its output. SIGPIPE is
// ignored from then on in this process.
std::thread FeedInput(int fd, std::string text);

}  // namespace runner
