// A class registry of a test's own (platform/class_registry.h reads it): a
// fresh temporary directory, removed with everything in it, whose
// registry/ holds the verifier's class file. COM_REGISTRY_PATH, or the
// environment a test gives a client, names registry().
#pragma once

#include <filesystem>
#include <string>

#include "platform/class_registry.h"
#include "tests/support/scratch.h"
#include "verifier/email_verifier.h"

namespace testing_support {

// Writes REGISTRY/{the verifier's class identifier}, naming `server` as its
// local server; makes REGISTRY if it is missing.
inline void WriteClassFile(const std::filesystem::path& registry, const std::string& server) {
  std::filesystem::create_directories(registry);
  WriteFile(registry / com::GuidToString(CLSID_EmailVerifier), "LocalServer32 = " + server + "\n");
}

class TestRegistry {
 public:
  // An empty registry: the class is not registered until Register.
  explicit TestRegistry(const std::string& prefix) : dir_(prefix) { std::filesystem::create_directory(registry()); }

  // Registers `server` as the verifier's local server, in place of any
  // server registered before.
  void Register(const std::string& server) const { WriteClassFile(registry(), server); }

  // The directory around the registry, for a test's other files.
  const std::filesystem::path& dir() const { return dir_.path; }
  std::filesystem::path registry() const { return dir_.path / "registry"; }
  std::filesystem::path class_file() const { return registry() / com::GuidToString(CLSID_EmailVerifier); }

 private:
  TempDir dir_;
};

}  // namespace testing_support
