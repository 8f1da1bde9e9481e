#include "platform/class_registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/trusted_file.h"

namespace com {
namespace {

// A class file is a line or two; anything far larger is not one.
constexpr size_t kMaxClassFileBytes = 64 * 1024;

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

enum class Entry { kMissing, kFound, kRefused };

// Reads the class file at path, if it may be trusted, into server.
Entry ReadEntry(const std::string& directory, const std::string& path, std::string& server, std::string& reason) {
  UniqueFd fd;
  std::string why;
  switch (OpenTrustedFile(path, O_RDONLY, fd, why)) {
    case FileTrust::kMissing: return Entry::kMissing;
    case FileTrust::kRefused: reason = path + " " + why; return Entry::kRefused;
    case FileTrust::kTrusted: break;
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

HRESULT FindLocalServer(REFCLSID clsid, LocalServer& server, std::string& reason) {
  server = LocalServer();
  reason.clear();
  const char* configured = std::getenv("COM_REGISTRY_PATH");
  const std::string path_list = configured ? configured : PLATFORM_MACHINE_REGISTRY;
  const std::string name = GuidToString(clsid);
  std::stringstream directories(path_list);
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    if (directory.empty()) continue;
    std::string path;
    switch (ReadEntry(directory, directory + "/" + name, path, reason)) {
      case Entry::kMissing: continue;
      case Entry::kRefused: return E_ACCESSDENIED;
      case Entry::kFound: break;
    }
    // Opened here and started from this descriptor: what runs is what was
    // judged, whatever is renamed in the meantime. O_PATH: running a
    // program needs no right to read it.
    std::string why;
    switch (OpenTrustedFile(path, O_PATH, server.program, why)) {
      // Refused now rather than looked for again at the start, when
      // someone else may have put a program there; it fails as a server
      // that cannot be started does.
      case FileTrust::kMissing: reason = path + " does not exist"; return CO_E_SERVER_EXEC_FAILURE;
      case FileTrust::kRefused: reason = path + " " + why; return E_ACCESSDENIED;
      case FileTrust::kTrusted: break;
    }
    server.path = path;
    return S_OK;
  }
  return REGDB_E_CLASSNOTREG;
}

}  // namespace com
