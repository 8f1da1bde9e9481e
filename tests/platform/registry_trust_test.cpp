// Which class registrations the runtime trusts: a class file and the server
// it names must be regular files owned by root or the caller and writable
// by no one else, in directories others cannot write to (unless sticky).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/class_registry.h"
#include "platform/objbase.h"
#include "verifier/email_verifier.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

class RegistryTrust : public testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "registry-trust-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    registry_ = dir_ / "registry";
    bin_ = dir_ / "bin";
    fs::create_directory(registry_);
    fs::create_directory(bin_);
    chmod(registry_.c_str(), 0755);
    chmod(bin_.c_str(), 0755);
    server_ = bin_ / "server";
    std::ofstream(server_) << "#!/bin/sh\nexit 0\n";
    chmod(server_.c_str(), 0755);
    class_file_ = registry_ / com::GuidToString(CLSID_EmailVerifier);
    std::ofstream(class_file_) << "LocalServer32 = " << server_.string() << "\n";
    chmod(class_file_.c_str(), 0644);
    setenv("COM_REGISTRY_PATH", registry_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("COM_REGISTRY_PATH");
    fs::remove_all(dir_);
  }
  fs::path dir_, registry_, bin_, server_, class_file_;
};

TEST_F(RegistryTrust, OnlyEntriesNoOtherUserCouldHaveWrittenAreUsed) {
  struct Case {
    const char* name;
    std::function<void(RegistryTrust&)> arrange;
    HRESULT expected;
    const char* reason;
    bool needs_root;
  };
  const Case cases[] = {
      {"as the build writes it", [](RegistryTrust&) {}, S_OK, "", false},
      {"class file writable by group", [](RegistryTrust& t) { chmod(t.class_file_.c_str(), 0664); },
       E_ACCESSDENIED, "writable by group or others", false},
      {"class file writable by others", [](RegistryTrust& t) { chmod(t.class_file_.c_str(), 0646); },
       E_ACCESSDENIED, "writable by group or others", false},
      {"class file of another user",
       [](RegistryTrust& t) { ASSERT_EQ(chown(t.class_file_.c_str(), kNobody, kNobody), 0); }, E_ACCESSDENIED,
       "owned by another user", true},
      {"server writable by others", [](RegistryTrust& t) { chmod(t.server_.c_str(), 0757); }, E_ACCESSDENIED,
       "writable by group or others", false},
      {"server of another user", [](RegistryTrust& t) { ASSERT_EQ(chown(t.server_.c_str(), kNobody, kNobody), 0); },
       E_ACCESSDENIED, "owned by another user", true},
      {"registry writable by anyone", [](RegistryTrust& t) { chmod(t.registry_.c_str(), 0777); }, E_ACCESSDENIED,
       "its directory is writable by others", false},
      {"registry writable by anyone but sticky", [](RegistryTrust& t) { chmod(t.registry_.c_str(), 01777); }, S_OK,
       "", false},
      {"server's directory writable by anyone", [](RegistryTrust& t) { chmod(t.bin_.c_str(), 0777); },
       E_ACCESSDENIED, "its directory is writable by others", false},
      {"class file is a FIFO",
       [](RegistryTrust& t) {
         fs::remove(t.class_file_);
         ASSERT_EQ(mkfifo(t.class_file_.c_str(), 0644), 0);
       },
       E_ACCESSDENIED, "not a regular file", false},
      {"no class file", [](RegistryTrust& t) { fs::remove(t.class_file_); }, REGDB_E_CLASSNOTREG, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) continue;  // only root can give a file away
    TearDown();
    SetUp();
    c.arrange(*this);
    std::string server, reason;
    EXPECT_EQ(com::FindLocalServer(CLSID_EmailVerifier, server, reason), c.expected) << reason;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    if (c.expected == S_OK) {
      EXPECT_EQ(server, server_.string());
    }
  }
}

TEST_F(RegistryTrust, CreationFailsWithAccessDeniedAndRunsNothing) {
  const fs::path ran = dir_ / "ran";
  std::ofstream(server_) << "#!/bin/sh\ntouch " << ran.string() << "\n";
  chmod(registry_.c_str(), 0777);
  CoInitialize(nullptr);
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_EmailVerifier, nullptr, CLSCTX_LOCAL_SERVER, IID_IEmailVerifier, &object),
            E_ACCESSDENIED);
  EXPECT_EQ(object, nullptr);
  CoUninitialize();
  EXPECT_FALSE(fs::exists(ran));
}

}  // namespace
