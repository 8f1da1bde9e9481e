#include "platform/class_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/server_process.h"

namespace com {
namespace {

// A class file is a line or two; anything far larger is not one.
constexpr size_t kMaxClassFileBytes = 64 * 1024;

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::string Directory(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// "" when info describes a file the caller may trust, otherwise why not.
std::string Untrusted(const struct stat& info) {
  if (info.st_uid != 0 && info.st_uid != geteuid()) return "owned by another user";
  if (info.st_mode & (S_IWGRP | S_IWOTH)) return "writable by group or others";
  return {};
}

std::string UntrustedDirectory(const std::string& directory) {
  struct stat info;
  if (stat(directory.c_str(), &info) != 0) return std::string("cannot examine its directory: ") + std::strerror(errno);
  if ((info.st_mode & S_IWOTH) && !(info.st_mode & S_ISVTX)) return "its directory is writable by others";
  return {};
}

// The file's own checks, then its directory's; "" when trusted.
std::string UntrustedFile(const std::string& path, const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  if (auto why = Untrusted(info); !why.empty()) return why;
  return UntrustedDirectory(Directory(path));
}

enum class Entry { kMissing, kFound, kRefused };

// Reads the class file at path; opening without blocking, so a FIFO put
// there cannot stall the caller.
Entry ReadEntry(const std::string& directory, const std::string& path, std::string& server, std::string& reason) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Entry::kMissing;
    reason = path + ": " + std::strerror(errno);
    return Entry::kRefused;
  }
  struct stat info;
  if (fstat(fd.get(), &info) != 0) {
    reason = path + ": " + std::strerror(errno);
    return Entry::kRefused;
  }
  if (auto why = UntrustedFile(path, info); !why.empty()) {
    reason = path + ": " + why;
    return Entry::kRefused;
  }
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd.get(), buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      reason = path + ": " + std::strerror(errno);
      return Entry::kRefused;
    }
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > kMaxClassFileBytes) {
      reason = path + ": larger than a class file";
      return Entry::kRefused;
    }
  }
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos || Trim(line.substr(0, eq)) != "LocalServer32") continue;
    server = Trim(line.substr(eq + 1));
    if (server.empty()) break;
    if (server[0] != '/') server = directory + "/" + server;
    return Entry::kFound;
  }
  reason = path + ": no LocalServer32 line";
  return Entry::kRefused;
}

}  // namespace

std::string GuidToString(REFGUID g) {
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

HRESULT FindLocalServer(REFCLSID clsid, std::string& server_path, std::string& reason) {
  server_path.clear();
  reason.clear();
  const char* configured = std::getenv("COM_REGISTRY_PATH");
  const std::string path_list = configured ? configured : PLATFORM_MACHINE_REGISTRY;
  const std::string name = GuidToString(clsid);
  std::stringstream directories(path_list);
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    if (directory.empty()) continue;
    std::string server;
    switch (ReadEntry(directory, directory + "/" + name, server, reason)) {
      case Entry::kMissing: continue;
      case Entry::kRefused: return E_ACCESSDENIED;
      case Entry::kFound: break;
    }
    struct stat info;
    if (stat(server.c_str(), &info) != 0) {
      // Starting it will fail and say so.
      server_path = server;
      return S_OK;
    }
    // Judge the directory the program really lives in, not a link's.
    char* real = realpath(server.c_str(), nullptr);
    const std::string judged = real ? real : server;
    std::free(real);
    if (auto why = UntrustedFile(judged, info); !why.empty()) {
      reason = server + ": " + why;
      return E_ACCESSDENIED;
    }
    server_path = server;
    return S_OK;
  }
  return REGDB_E_CLASSNOTREG;
}

}  // namespace com
