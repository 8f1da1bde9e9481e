// Which class registrations the runtime trusts: a class file and the server
// it names must be regular files owned by root or the caller and writable
// by no one else, under directories only root or the caller may change
// (sticky ones allowed); and what it starts is the file it judged.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/class_registry.h"
#include "platform/objbase.h"
#include "platform/server_process.h"
#include "tests/support/test_registry.h"
#include "verifier/email_verifier.h"

namespace fs = std::filesystem;

namespace {

// The uid that the root-only cases give files and directories to. The expected reasons quote it as
// "(uid 65534)", so those strings must change with it.
constexpr uid_t kNobody = 65534;

// Builds a registry tree in a scratch directory whose modes are set explicitly, so they do not
// depend on the umask. The baseline lookup succeeds, and each case changes a single owner, mode or
// file type from there.
class RegistryTrust : public testing::Test {
 public:
  // The server script is written before Register, so the class file names an existing program. The
  // class file's mode is set only after Register, so it ends up as 0644 whatever Register left it
  // as.
  void SetUp() override {
    registry_dir_.emplace("registry-trust");
    dir_ = registry_dir_->dir();
    registry_ = registry_dir_->registry();
    bin_ = dir_ / "bin";
    server_ = bin_ / "server";
    class_file_ = registry_dir_->class_file();
    fs::create_directory(bin_);
    chmod(dir_.c_str(), 0755);
    chmod(registry_.c_str(), 0755);
    chmod(bin_.c_str(), 0755);
    std::ofstream(server_) << "#!/bin/sh\nexit 0\n";
    chmod(server_.c_str(), 0755);
    registry_dir_->Register(server_.string());
    chmod(class_file_.c_str(), 0644);
    // Points the runtime's registry lookup at this fixture's registry, overwriting any value the
    // environment already holds.
    setenv("COM_REGISTRY_PATH", registry_.c_str(), 1);
  }
  // Safe to call more than once: resetting the optional destroys the scratch tree, and the
  // table-driven test calls TearDown and then SetUp between cases.
  void TearDown() override {
    unsetenv("COM_REGISTRY_PATH");
    registry_dir_.reset();
  }
  // Held in an optional so one test can tear the tree down and rebuild it.
  std::optional<testing_support::TestRegistry> registry_dir_;
  fs::path dir_, registry_, bin_, server_, class_file_;
};

TEST_F(RegistryTrust, OnlyEntriesNoOtherUserCouldHaveWrittenAreUsed) {
  // The reason field is a substring expected in the explanation that FindLocalServer returns. An
  // empty string always matches, because find("") returns 0. Cases with needs_root call chown or
  // lchown, which only root may do to give files away.
  struct Case {
    const char* name;
    std::function<void(RegistryTrust&)> arrange;
    HRESULT expected;
    const char* reason;
    bool needs_root;
  };
  // A missing server yields CO_E_SERVER_EXEC_FAILURE rather than E_ACCESSDENIED. A world-writable
  // registry directory is accepted when its sticky bit is set (01777).
  const Case cases[] = {
      {"as the build writes it", [](RegistryTrust&) {}, S_OK, "", false},
      {"class file writable by group", [](RegistryTrust& t) { chmod(t.class_file_.c_str(), 0664); },
       E_ACCESSDENIED, "is writable by group or others", false},
      {"class file writable by others", [](RegistryTrust& t) { chmod(t.class_file_.c_str(), 0646); },
       E_ACCESSDENIED, "is writable by group or others", false},
      {"class file of another user",
       [](RegistryTrust& t) { ASSERT_EQ(chown(t.class_file_.c_str(), kNobody, kNobody), 0); }, E_ACCESSDENIED,
       "is owned by another user (uid 65534)", true},
      {"server writable by others", [](RegistryTrust& t) { chmod(t.server_.c_str(), 0757); }, E_ACCESSDENIED,
       "is writable by group or others", false},
      {"server of another user", [](RegistryTrust& t) { ASSERT_EQ(chown(t.server_.c_str(), kNobody, kNobody), 0); },
       E_ACCESSDENIED, "is owned by another user", true},
      {"server that does not exist (yet)", [](RegistryTrust& t) { fs::remove(t.server_); }, CO_E_SERVER_EXEC_FAILURE,
       "does not exist", false},
      {"registry writable by anyone", [](RegistryTrust& t) { chmod(t.registry_.c_str(), 0777); }, E_ACCESSDENIED,
       "which is writable by group or others and not sticky", false},
      {"registry writable by its group", [](RegistryTrust& t) { chmod(t.registry_.c_str(), 0775); },
       E_ACCESSDENIED, "which is writable by group or others and not sticky", false},
      {"registry of another user",
       [](RegistryTrust& t) { ASSERT_EQ(chown(t.registry_.c_str(), kNobody, kNobody), 0); }, E_ACCESSDENIED,
       "which is owned by another user (uid 65534)", true},
      {"registry writable by anyone but sticky", [](RegistryTrust& t) { chmod(t.registry_.c_str(), 01777); }, S_OK,
       "", false},
      {"a directory above the registry writable by its group", [](RegistryTrust& t) { chmod(t.dir_.c_str(), 0775); },
       E_ACCESSDENIED, "which is writable by group or others and not sticky", false},
      {"server's directory writable by anyone", [](RegistryTrust& t) { chmod(t.bin_.c_str(), 0777); },
       E_ACCESSDENIED, "which is writable by group or others and not sticky", false},
      {"server's directory of another user",
       [](RegistryTrust& t) { ASSERT_EQ(chown(t.bin_.c_str(), kNobody, kNobody), 0); }, E_ACCESSDENIED,
       "which is owned by another user", true},
      {"server named through a link of our own",
       [](RegistryTrust& t) {
         // The class file is rewritten to name the server by the relative name "link", a symlink
         // placed beside it in the registry directory.
         fs::create_symlink(t.server_, t.registry_ / "link");
         std::ofstream(t.class_file_) << "LocalServer32 = link\n";
       },
       S_OK, "", false},
      {"server named through a link of another user",
       [](RegistryTrust& t) {
         fs::create_symlink(t.server_, t.registry_ / "link");
         // lchown changes the owner of the symlink itself, not of the server it points to, so only
         // the link's owner differs.
         ASSERT_EQ(lchown((t.registry_ / "link").c_str(), kNobody, kNobody), 0);
         std::ofstream(t.class_file_) << "LocalServer32 = link\n";
       },
       E_ACCESSDENIED, "leads through the link", true},
      {"class file is a FIFO",
       [](RegistryTrust& t) {
         fs::remove(t.class_file_);
         // The FIFO reuses the class file's path and mode, so only the file type differs from the
         // baseline.
         ASSERT_EQ(mkfifo(t.class_file_.c_str(), 0644), 0);
       },
       E_ACCESSDENIED, "is not a regular file", false},
      {"no class file", [](RegistryTrust& t) { fs::remove(t.class_file_); }, REGDB_E_CLASSNOTREG, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) continue;  // only root can give a file away
    // gtest has already run SetUp once; rebuilding here gives each case a fresh tree, so no
    // earlier case's chmod or chown carries over.
    TearDown();
    SetUp();
    c.arrange(*this);
    com::LocalServer server;
    std::string reason;
    EXPECT_EQ(com::FindLocalServer(CLSID_EmailVerifier, server, reason), c.expected) << reason;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    // The program is held as a descriptor: it should be open (>= 0) exactly when the lookup
    // returns S_OK.
    EXPECT_EQ(server.program.get() >= 0, c.expected == S_OK) << "a server is held open only when trusted";
  }
}

// The registry is made world-writable without the sticky bit, so creation must be denied. The
// server script would create "ran", so the file's absence shows that nothing ran.
TEST_F(RegistryTrust, CreationFailsWithAccessDeniedAndRunsNothing) {
  const fs::path ran = dir_ / "ran";
  std::ofstream(server_) << "#!/bin/sh\ntouch " << ran.string() << "\n";
  chmod(registry_.c_str(), 0777);
  CoInitialize(nullptr);
  // A non-null sentinel, so the later check proves the failed call cleared the out pointer.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_EmailVerifier, nullptr, CLSCTX_LOCAL_SERVER, IID_IEmailVerifier, &object),
            E_ACCESSDENIED);
  EXPECT_EQ(object, nullptr);
  CoUninitialize();
  EXPECT_FALSE(fs::exists(ran));
}

// The lookup keeps an O_PATH-style descriptor to the judged program. The rename replaces the
// directory entry but not the file that descriptor refers to.
TEST_F(RegistryTrust, WhatStartsIsTheProgramJudgedWhateverIsRenamedOverItSince) {
  const fs::path ran = dir_ / "ran";
  std::ofstream(server_) << "#!/bin/sh\necho judged > " << ran.string() << "\n";
  const fs::path other = bin_ / "other";
  std::ofstream(other) << "#!/bin/sh\necho swapped > " << ran.string() << "\n";
  chmod(other.c_str(), 0755);
  com::LocalServer server;
  std::string reason;
  ASSERT_EQ(com::FindLocalServer(CLSID_EmailVerifier, server, reason), S_OK) << reason;
  // Whoever may rename entries there swaps the program after the check.
  fs::rename(other, server_);
  com::ServerProcess process;
  com::UniqueFd connection;
  // Start receives the held descriptor as well as the path; an empty string means the server
  // started. Reap waits for it to exit, so "ran" is complete before it is read.
  ASSERT_EQ(process.Start(server.path, server.program.get(), connection), "");
  process.Reap();
  std::string word;
  std::ifstream(ran) >> word;
  EXPECT_EQ(word, "judged");
}

}  // namespace
