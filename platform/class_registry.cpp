#include "platform/class_registry.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace com {
namespace {

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::optional<std::string> ReadEntry(const std::string& directory, const std::string& name) {
  std::ifstream in(directory + "/" + name);
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos || Trim(line.substr(0, eq)) != "LocalServer32") continue;
    std::string path = Trim(line.substr(eq + 1));
    if (path.empty()) return std::nullopt;
    if (path[0] != '/') path = directory + "/" + path;
    return path;
  }
  return std::nullopt;
}

}  // namespace

std::string GuidToString(REFGUID g) {
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::optional<std::string> FindLocalServer(REFCLSID clsid) {
  const char* configured = std::getenv("COM_REGISTRY_PATH");
  const std::string path_list = configured ? configured : PLATFORM_MACHINE_REGISTRY;
  const std::string name = GuidToString(clsid);
  std::stringstream directories(path_list);
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    if (directory.empty()) continue;
    if (auto server = ReadEntry(directory, name)) return server;
  }
  return std::nullopt;
}

}  // namespace com
