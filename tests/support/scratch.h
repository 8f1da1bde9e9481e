// Scratch files of the tests: whole-file reads and writes, a temporary
// directory and a settings file, each removed with its object. A failure
// throws std::runtime_error naming the file and the cause, which GoogleTest
// reports as the test's failure.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testing_support {

// The whole file, or "" when it cannot be read (a record not written yet).
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file its owner alone may read, write and run: a script standing in for
// a server.
inline void WriteScript(const std::filesystem::path& path, const std::string& text) {
  WriteFile(path, text);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A fresh directory under the temporary directory, removed with everything
// in it.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::filesystem::path path;
};

// A settings file holding `text` (component/settings.h reads it), made
// fresh under the temporary directory and readable by its owner alone.
class SettingsFile {
 public:
  explicit SettingsFile(const std::string& text) {
    path_ = (std::filesystem::temp_directory_path() / "verify-settings-XXXXXX").string();
    const int fd = mkstemp(path_.data());
    if (fd < 0) throw std::runtime_error("mkstemp " + path_ + ": " + std::strerror(errno));
    close(fd);
    try {
      WriteFile(path_, text);
    } catch (...) {
      unlink(path_.c_str());
      throw;
    }
  }
  ~SettingsFile() { unlink(path_.c_str()); }
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace testing_support
