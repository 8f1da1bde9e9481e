// The store's contract, run against both backends (a SQLite file in a
// scratch folder, the loopback redis-server), then what only one of them
// has: SQLite's files and their trust, Redis's connection and password.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "component/os/os.h"
#include "component/store/process_store.h"
#include "component/store/redis_store.h"
#include "component/store/sqlite_store.h"
#include "component/store/store.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/processes.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using verifier::OpenStore;
using verifier::Settings;
using verifier::SlotAnswer;
using verifier::SlotLimit;
using verifier::Store;
using verifier::StoreError;

namespace {

// The owner the root-only cases give a file or folder to; the expected messages name the same uid.
constexpr uid_t kNobody = 65534;

// Asked once per process and kept. An empty answer stops each Redis test at its first assertion.
std::string Net() {
  static const std::string net = testing_support::ServersNet();
  return net;
}

// Every Redis store here uses the shared port. An empty password, the default, is how Open reaches
// the shared server.
Settings::StoreLocation RedisLocation(const std::string& host, const std::string& password = "") {
  Settings::StoreLocation location;
  location.kind = Settings::StoreLocation::Kind::Redis;
  location.host = host;
  location.port = testing_support::kRedisPort;
  location.password = password;
  return location;
}

// Keeps the setuid, setgid and sticky bits along with the permission bits, so 0600 means exactly
// read and write for the owner. A missing file gives -1, which fails any comparison with a mode.
int Mode(const fs::path& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

// An environment variable set or unset for a test, and as it was afterwards.
class ScopedEnv {
 public:
  // Only the old value is kept; tests change the variable themselves with setenv or unsetenv.
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) old_ = value;
  }
  ~ScopedEnv() {
    // A variable that was unset before is unset again rather than left empty.
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  // Not copyable, since two copies would both restore.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The umask a test needs, and the old one back afterwards.
class Umask {
 public:
  // umask returns the previous mask, which is kept for the destructor.
  explicit Umask(mode_t mask) : old_(umask(mask)) {}
  ~Umask() { umask(old_); }
  Umask(const Umask&) = delete;
  Umask& operator=(const Umask&) = delete;

 private:
  mode_t old_;
};

// ---- The contract, on every backend ----

// The in-process store is shared by the threads of one process: another
// object "on the same store" is a view of the one store.
class ProcessStoreView final : public Store {
 public:
  // Forwards each call to the one shared store, so Open can hand out a fresh unique_ptr for the
  // Process backend while all of them see the same data.
  explicit ProcessStoreView(std::shared_ptr<Store> store) : store_(std::move(store)) {}
  std::string Describe() const override { return store_->Describe(); }
  std::optional<verifier::Remembered> Get(const std::string& key) override { return store_->Get(key); }
  void Put(const std::string& key, const std::string& value, seconds ttl) override { store_->Put(key, value, ttl); }
  void Erase(const std::string& key) override { store_->Erase(key); }
  SlotAnswer TryTakeSlots(const std::vector<SlotLimit>& limits, const std::string& holder, seconds lease) override {
    return store_->TryTakeSlots(limits, holder, lease);
  }
  void ReleaseSlots(const std::vector<SlotLimit>& limits, const std::string& holder) override {
    store_->ReleaseSlots(limits, holder);
  }

 private:
  std::shared_ptr<Store> store_;
};

class StoreContract : public testing::TestWithParam<std::string> {
 public:
  // Only the Redis backend needs the loopback servers.
  void SetUp() override {
    if (GetParam() == "Redis") {
      ASSERT_NE(Net(), "") << "the loopback servers are not up (fixture probe_servers)";
    }
    store_ = Open();
    // Tests run at once against the one Redis: each keeps to keys of its own.
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    // The prefix is the test name and pid, for example "ValuesExpireByThemselves:4242:", so
    // parallel tests and runs never touch each other's keys or slots.
    unique_ = std::string(test->name()) + ":" + std::to_string(getpid()) + ":";
  }

  // Another store object on the same file or server: what another process
  // sharing the store sees.
  std::unique_ptr<Store> Open() {
    // Each SQLite object opens the same file in this test's scratch folder.
    if (GetParam() == "SQLite") return verifier::OpenSqliteStore((dir_.path / "store.sqlite3").string());
    if (GetParam() == "Process") {
      // Created on first use and kept by the fixture, so every view shares it.
      if (!process_) process_ = verifier::OpenProcessStore();
      return std::make_unique<ProcessStoreView>(process_);
    }
    return verifier::OpenRedisStore(RedisLocation(testing_support::RedisHost(Net())));
  }
  std::string Key(const std::string& name) const { return unique_ + name; }
  SlotLimit Limit(const std::string& name, int at_once, int per_minute = 0) const {
    return SlotLimit{Key(name), at_once, per_minute};
  }

  // Declared before store_, so store_ is destroyed first, while its folder still exists.
  testing_support::TempDir dir_{"store-test"};
  std::shared_ptr<Store> process_;
  std::unique_ptr<Store> store_;
  std::string unique_;
};

// The name generator ends each instance in its backend, for example
// Backends/StoreContract.ValuesExpireByThemselves/SQLite.
INSTANTIATE_TEST_SUITE_P(Backends, StoreContract, testing::Values("SQLite", "Redis", "Process"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_P(StoreContract, ValuesAreKeptReplacedAndErasedForEveryoneSharingTheStore) {
  // before and after bracket the Put, so the stored learnt time must lie between them. The store
  // keeps milliseconds, so the lower bound is truncated too: a Put at 12.3456 s may be kept as
  // 12.345 s.
  const auto before = verifier::WallClock::now();
  store_->Put(Key("verdict"), "valid", seconds(60));
  const auto after = verifier::WallClock::now();
  const std::unique_ptr<Store> other = Open();
  auto got = other->Get(Key("verdict"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->value, "valid");
  // Kept to the millisecond.
  EXPECT_GE(got->learnt, std::chrono::time_point_cast<milliseconds>(before));
  EXPECT_LE(got->learnt, after);

  other->Put(Key("verdict"), "invalid", seconds(60));
  got = store_->Get(Key("verdict"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->value, "invalid");

  store_->Erase(Key("verdict"));
  EXPECT_FALSE(other->Get(Key("verdict")));
  EXPECT_FALSE(store_->Get(Key("never written")));
  store_->Erase(Key("never written"));  // nothing to erase is no error
}

TEST_P(StoreContract, EveryByteSurvivesInKeysAndValues) {
  std::string every_byte;
  // All 256 byte values, including NUL and those above 0x7F.
  for (int c = 0; c < 256; ++c) every_byte += static_cast<char>(c);
  using namespace std::string_literals;
  const struct {
    std::string key, value;
  } cases[] = {
      {"a", "plain"},
      {"a\0"s, "the key a with a NUL after it is another key"},
      {"a\0b"s, "NUL inside"},
      {"a\0c"s, "differs only after the NUL"},
      {"'; DROP TABLE entries; --", "\"quotes\" and 'quotes'"},
      {"key ?1 %s %b", "placeholders of SQL and of hiredis"},
      {every_byte, every_byte},
      {"empty value", ""},
      {"large value", std::string(256 * 1024, 'x') + every_byte},
  };
  // Written through one object and read through another, so nothing can come from the writer's own
  // memory.
  for (const auto& c : cases) store_->Put(Key(c.key), c.value, seconds(60));
  const std::unique_ptr<Store> other = Open();
  for (const auto& c : cases) {
    // Keys are traced by their first 40 bytes only, so the every-byte key does not flood the
    // output.
    SCOPED_TRACE(testing::PrintToString(c.key.substr(0, 40)));
    const auto got = other->Get(Key(c.key));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value, c.value);
  }
}

TEST_P(StoreContract, ValuesExpireByThemselves) {
  store_->Put(Key("short"), "soon gone", seconds(1));
  store_->Put(Key("long"), "stays", seconds(60));
  ASSERT_TRUE(store_->Get(Key("short")));
  // 1.1 s is just past the one-second lifetime, checked through this object and a fresh one.
  std::this_thread::sleep_for(milliseconds(1100));
  EXPECT_FALSE(store_->Get(Key("short")));
  EXPECT_FALSE(Open()->Get(Key("short")));
  EXPECT_TRUE(store_->Get(Key("long")));
  // A value written again lives again.
  store_->Put(Key("short"), "back", seconds(60));
  EXPECT_EQ(store_->Get(Key("short"))->value, "back");
  // A value must live: a time to live of nothing is refused, not stored.
  EXPECT_THROW(store_->Put(Key("none"), "x", seconds(0)), StoreError);
  EXPECT_FALSE(store_->Get(Key("none")));
}

TEST_P(StoreContract, SlotsAreTakenUnderEveryLimitOrNone) {
  // The host is bounded to 2 at once and the domain to 3, with no per-minute bound.
  const SlotLimit host = Limit("host:192.0.2.1", 2), domain = Limit("domain:example.com", 3);
  EXPECT_TRUE(store_->TryTakeSlots({host, domain}, "check-1", seconds(60)).taken);
  EXPECT_TRUE(Open()->TryTakeSlots({host, domain}, "check-2", seconds(60)).taken);

  // The host is full: nothing is taken, not even under the domain.
  const SlotAnswer refused = store_->TryTakeSlots({domain, host}, "check-3", seconds(60));
  EXPECT_FALSE(refused.taken);
  // The domain comes first in the list, yet the answer names the host, the limit that was full,
  // with its 2 running and 2 started.
  EXPECT_EQ(refused.full_key, host.key);
  EXPECT_EQ(refused.running, 2);
  EXPECT_EQ(refused.started_last_minute, 2);

  // The domain has room for one more: check-3 took nothing there.
  const SlotLimit other_host = Limit("host:192.0.2.2", 2);
  EXPECT_TRUE(store_->TryTakeSlots({other_host, domain}, "check-4", seconds(60)).taken);
  // check-4 was the domain's third, so now the domain is full while other_host holds only 1.
  const SlotAnswer domain_full = store_->TryTakeSlots({other_host, domain}, "check-5", seconds(60));
  EXPECT_FALSE(domain_full.taken);
  EXPECT_EQ(domain_full.full_key, domain.key);
  EXPECT_EQ(domain_full.running, 3);

  // No limit at all: nothing to take, and nothing stops it.
  EXPECT_TRUE(store_->TryTakeSlots({}, "check-6", seconds(60)).taken);
  // 0 is no bound.
  const SlotLimit unbounded = Limit("host:192.0.2.3", 0, 0);
  // None of these is released, yet none is refused.
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(store_->TryTakeSlots({unbounded}, "check-" + std::to_string(i), seconds(60)).taken);
}

TEST_P(StoreContract, ReleasedSlotsAreFreeAgainButStillCountAsStarts) {
  // One at a time and three starts per minute.
  const SlotLimit host = Limit("host:192.0.2.1", 1, 3);
  ASSERT_TRUE(store_->TryTakeSlots({host}, "check-1", seconds(60)).taken);
  EXPECT_FALSE(store_->TryTakeSlots({host}, "check-2", seconds(60)).taken);
  // Another holder's release ends nothing of check-1's.
  Open()->ReleaseSlots({host}, "check-2");
  // check-1 still holds the only slot.
  EXPECT_FALSE(store_->TryTakeSlots({host}, "check-2", seconds(60)).taken);

  Open()->ReleaseSlots({host}, "check-1");
  // check-2 is the second start this minute, and check-3 below the third.
  ASSERT_TRUE(store_->TryTakeSlots({host}, "check-2", seconds(60)).taken);
  store_->ReleaseSlots({host}, "check-2");
  ASSERT_TRUE(store_->TryTakeSlots({host}, "check-3", seconds(60)).taken);
  store_->ReleaseSlots({host}, "check-3");
  store_->ReleaseSlots({host}, "check-3");  // released twice: no error

  // Three sessions started this minute: the fourth waits, though none runs.
  const SlotAnswer answer = store_->TryTakeSlots({host}, "check-4", seconds(60));
  EXPECT_FALSE(answer.taken);
  EXPECT_EQ(answer.full_key, host.key);
  EXPECT_EQ(answer.running, 0);
  EXPECT_EQ(answer.started_last_minute, 3);
}

TEST_P(StoreContract, ALeaseNeverReleasedEndsByItself) {
  const SlotLimit host = Limit("host:192.0.2.1", 1);
  // Its holder dies without releasing it.
  ASSERT_TRUE(Open()->TryTakeSlots({host}, "crashed-check", seconds(1)).taken);
  // Refused while the never-released one-second lease still runs.
  EXPECT_FALSE(store_->TryTakeSlots({host}, "check-2", seconds(60)).taken);
  std::this_thread::sleep_for(milliseconds(1100));
  // Past the lease, the slot is free again without any release.
  const SlotAnswer answer = store_->TryTakeSlots({host}, "check-2", seconds(60));
  EXPECT_TRUE(answer.taken);
  // A zero lease is refused, like a zero time to live.
  EXPECT_THROW(store_->TryTakeSlots({host}, "check-3", seconds(0)), StoreError);
}

TEST_P(StoreContract, TakersAtOnceNeverExceedTheBounds) {
  // Four threads, each with a store object of its own: four processes, as
  // it were, racing for the same slots.
  constexpr int kThreads = 4, kRounds = 20, kTries = 12, kAtOnce = 2, kPerMinute = 5;
  // One store object per thread, opened up front so the race measures only taking and releasing.
  std::vector<std::unique_ptr<Store>> stores;
  for (int t = 0; t < kThreads; ++t) stores.push_back(Open());
  // Runs attempt kTries times in each of kThreads threads and returns once all have joined. Holder
  // names are unique per thread and try, for example "thread-2-7".
  const auto race = [&](const std::function<void(Store&, const std::string& holder)>& attempt) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kTries; ++i) attempt(*stores[t], "thread-" + std::to_string(t) + "-" + std::to_string(i));
      });
    }
    for (std::thread& thread : threads) thread.join();
  };

  // At once: never more than the bound hold a lease together.
  const SlotLimit running = Limit("host:192.0.2.1", kAtOnce);
  std::atomic<int> holding{0}, most{0}, taken{0};
  race([&](Store& store, const std::string& holder) {
    if (!store.TryTakeSlots({running}, holder, seconds(60)).taken) return;
    // holding rises only after the store granted the slot and falls before it is released, so it
    // never counts more holders than the store has at that moment.
    const int now = ++holding;
    // Raises most to now unless it is already at least now. A failed compare_exchange_weak reloads
    // seen, and the loop checks again.
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    ++taken;
    std::this_thread::sleep_for(milliseconds(1));
    --holding;
    store.ReleaseSlots({running}, holder);
  });
  EXPECT_LE(most, kAtOnce);
  // The bound was reached at least once, so the race did take slots.
  EXPECT_GE(taken, kAtOnce);

  // Per minute: of every round's tries, released at once, exactly the bound
  // get through.
  for (int round = 0; round < kRounds; ++round) {
    const SlotLimit per_minute = Limit("host:192.0.2." + std::to_string(round + 2), 0, kPerMinute);
    taken = 0;
    race([&](Store& store, const std::string& holder) {
      if (!store.TryTakeSlots({per_minute}, holder, seconds(60)).taken) return;
      ++taken;
      store.ReleaseSlots({per_minute}, holder);
    });
    // Of 4 × 12 = 48 tries per round, with no bound at once, exactly 5 may start.
    EXPECT_EQ(taken, kPerMinute) << "round " << round;
  }
}

// ---- SQLite: its files ----

TEST(SqliteStore, UnusableFilesAreRefusedInSqlitesOwnWords) {
  testing_support::TempDir dir("store-test");
  const fs::path path = dir.path / "store.sqlite3";
  const struct {
    const char* name;
    std::function<void()> arrange;
    const char* words;
  } cases[] = {
      {"not a database", [&] { testing_support::WriteFile(path, std::string(8192, 'x')); },
       "file is not a database"},
      {"a corrupt database",
       [&] {
         { verifier::OpenSqliteStore(path.string())->Put("k", "v", seconds(60)); }
         // Page 1's b-tree header, which holds the schema, overwritten.
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(100);
         file.write("\x42\x42\x42\x42\x42\x42\x42\x42", 8);
       },
       "malformed"},
      {"a store of a later version",
       [&] {
         { verifier::OpenSqliteStore(path.string()); }
         sqlite3* db = nullptr;
         // A user_version of 2 is what the store must report as a later schema, quoting the
         // number.
         ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(db, "PRAGMA user_version=2", nullptr, nullptr, nullptr), SQLITE_OK);
         sqlite3_close(db);
       },
       "written by a later version (schema 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no file at all.
    fs::remove(path);
    c.arrange();
    try {
      const std::unique_ptr<Store> store = verifier::OpenSqliteStore(path.string());
      // A read is made as well, so a file that fails only on first use is still caught.
      store->Get("k");
      ADD_FAILURE() << "opened and read";
    } catch (const StoreError& error) {
      const std::string what = error.what();
      // The message names the backend and path, carries the expected words and stays on one line.
      EXPECT_NE(what.find("SQLite " + path.string() + ": "), std::string::npos) << what;
      EXPECT_NE(what.find(c.words), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
}

TEST(SqliteStore, AStoreHeldBusyByAnotherProcessIsAnErrorNotAWait) {
  testing_support::TempDir dir("store-test");
  const fs::path path = dir.path / "store.sqlite3";
  const std::unique_ptr<Store> store = verifier::OpenSqliteStore(path.string());
  store->Put("k", "v", seconds(60));
  // Another writer holds the write lock and does not let go.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once and the transaction stays open, so the store's
  // write has to give up.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  try {
    store->TryTakeSlots({SlotLimit{"host:192.0.2.1", 1, 0}}, "check", seconds(60));
    ADD_FAILURE() << "took a slot in a locked store";
  } catch (const StoreError& error) {
    // The wait is bounded by 2000 ms, and the message says so.
    EXPECT_NE(std::string(error.what()).find("database is locked (another process held it for more than 2000 ms)"),
              std::string::npos)
        << error.what();
  }
  // Readers are not stopped by a writer (WAL).
  EXPECT_EQ(store->Get("k")->value, "v");
  // Once the other connection lets go, the same take succeeds.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_TRUE(store->TryTakeSlots({SlotLimit{"host:192.0.2.1", 1, 0}}, "check", seconds(60)).taken);
}

TEST(SqliteStore, ItsFilesAreForTheirOwnerAlone) {
  testing_support::TempDir dir("store-test");
  const fs::path path = dir.path / "store.sqlite3";
  const Umask open_umask(0);  // what the process's umask leaves is not the store's protection
  const std::unique_ptr<Store> store = verifier::OpenSqliteStore(path.string());
  store->Put("k", "v", seconds(60));
  // The WAL and shared-memory files beside the database must be 0600 as well; Mode gives -1 if one
  // is missing.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    EXPECT_EQ(Mode(path.string() + suffix), 0600);
  }
}

TEST(SqliteStore, ThePerUserStoreIsMadeForItsOwnerAlone) {
  testing_support::TempDir dir("store-test");
  const Umask open_umask(0);
  // Both variables are restored after the test, whatever the cases set them to.
  const ScopedEnv keep_xdg("XDG_CACHE_HOME"), keep_home("HOME");
  const std::string base = dir.path.string();
  fs::create_directory(dir.path / "home");
  // The home folder is 0755, so the 0700 checks below can only come from folders the store made.
  chmod((dir.path / "home").c_str(), 0755);
  struct Case {
    const char* name;
    const char* xdg;  // nullptr: unset; one from / is under base
    const char* home;
    std::string path;   // "": none, and why names $HOME
    bool opens;         // else OpenStore says which folder it cannot make
  };
  const Case cases[] = {
      {"$XDG_CACHE_HOME", "/cache", "/home", base + "/cache/verify/store.sqlite3", true},
      {"a relative $XDG_CACHE_HOME is ignored", "cache", "/home", base + "/home/.cache/verify/store.sqlite3", true},
      {"no $XDG_CACHE_HOME", nullptr, "/home", base + "/home/.cache/verify/store.sqlite3", true},
      {"neither", nullptr, nullptr, "", false},
      {"a relative $HOME", nullptr, "home", "", false},
      {"a home that does not exist is not made", nullptr, "/gone", base + "/gone/.cache/verify/store.sqlite3",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Absolute values are moved under base, so "/cache" becomes base + "/cache" and nothing
    // outside the scratch folder is touched. Relative values are set as written.
    const auto set = [&](const char* name, const char* value) {
      if (!value) unsetenv(name);
      else setenv(name, value[0] == '/' ? (base + value).c_str() : value, 1);
    };
    set("XDG_CACHE_HOME", c.xdg);
    set("HOME", c.home);
    std::string why;
    // For example, XDG "/cache" gives base/cache/verify/store.sqlite3, while a relative XDG value
    // is ignored and $HOME/.cache is used instead.
    const std::string path = verifier::os::DefaultStorePath(why);
    EXPECT_EQ(path, c.path);
    // With no path, the reason must name $HOME, the variable left to blame.
    if (path.empty()) {
      EXPECT_NE(why.find("$HOME"), std::string::npos) << why;
      continue;
    }
    // The whole road, through OpenStore as the component takes it.
    std::string error;
    const std::unique_ptr<Store> store = OpenStore(Settings{}, error);
    if (!c.opens) {
      EXPECT_FALSE(store);
      EXPECT_NE(error.find("the store's folder " + base + "/gone/.cache cannot be made: no such file or directory"),
                std::string::npos)
          << error;
      // OpenStore must not create the missing home on its way.
      EXPECT_FALSE(fs::exists(base + "/gone"));
      continue;
    }
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(store->Describe(), "SQLite " + path);
    store->Put("k", "v", seconds(60));
    EXPECT_EQ(Mode(path), 0600);
    // The verify folder and the cache folder above it (base/cache or base/home/.cache) must both
    // be 0700.
    EXPECT_EQ(Mode(fs::path(path).parent_path()), 0700);
    EXPECT_EQ(Mode(fs::path(path).parent_path().parent_path()), 0700);
  }
}

TEST(SqliteStore, AStoreAnotherAccountCanWriteIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& file)> arrange;
    const char* why;  // "" when it is used
    bool needs_root;
  };
  const Case cases[] = {
      {"a store of our own", [](auto&, auto&) {}, "", false},
      {"not made yet", [](auto&, const fs::path& file) { fs::remove(file); }, "", false},
      {"a store writable by others", [](auto&, const fs::path& file) { chmod(file.c_str(), 0606); },
       "is writable by group or others", false},
      {"a store writable by its group", [](auto&, const fs::path& file) { chmod(file.c_str(), 0660); },
       "is writable by group or others", false},
      {"a store of another user",
       [](auto&, const fs::path& file) { ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0); },
       "is owned by another user (uid 65534)", true},
      {"a folder writable by anyone", [](const fs::path& folder, auto&) { chmod(folder.c_str(), 0777); },
       "which is writable by group or others and not sticky", false},
      {"not made yet, in a folder writable by anyone",
       [](const fs::path& folder, const fs::path& file) {
         fs::remove(file);
         chmod(folder.c_str(), 0777);
       },
       "which is writable by group or others and not sticky", false},
      {"a folder writable by anyone but sticky", [](const fs::path& folder, auto&) { chmod(folder.c_str(), 01777); },
       "", false},
      {"a folder of another user",
       [](const fs::path& folder, auto&) { ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0); },
       "which is owned by another user (uid 65534)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) continue;  // only root can give a file away
    testing_support::TempDir dir("store-test");
    const fs::path folder = dir.path / "shared", file = folder / "store.sqlite3";
    fs::create_directory(folder);
    // Each case starts from a 0755 folder and an empty 0600 file of its own, then changes one
    // thing.
    chmod(folder.c_str(), 0755);
    testing_support::WriteFile(file, "");
    chmod(file.c_str(), 0600);
    c.arrange(folder, file);

    // The reason is asked of StoreFileProblem, and the same file is opened through OpenStore. A
    // refusal must come back word for word as OpenStore's error.
    const std::string problem = verifier::os::StoreFileProblem(file.string(), false);
    Settings settings;
    settings.store.kind = Settings::StoreLocation::Kind::Sqlite;
    settings.store.path = file.string();
    std::string error;
    const std::unique_ptr<Store> store = OpenStore(settings, error);
    // An empty why means the store must be accepted.
    if (c.why[0] == '\0') {
      EXPECT_EQ(problem, "");
      EXPECT_TRUE(store) << error;
      continue;
    }
    EXPECT_NE(problem.find("the store " + file.string() + " "), std::string::npos) << problem;
    EXPECT_NE(problem.find(c.why), std::string::npos) << problem;
    EXPECT_FALSE(store);
    EXPECT_EQ(error, problem);
  }
}

// ---- Redis: a server of a test's own, with a password ----

constexpr const char* kPassword = "st0re-s3cret";

// redis-server on host:6379 with a password, ended by its pid.
class OwnRedis {
 public:
  explicit OwnRedis(std::string host) : host_(std::move(host)) {
    // No snapshots or append file, so the server writes nothing to disk. No daemonizing, so pid_
    // is the server itself.
    testing_support::CStrings argv({"redis-server", "--port", std::to_string(testing_support::kRedisPort), "--bind",
                                    host_, "--save", "", "--appendonly", "no", "--daemonize", "no",
                                    "--requirepass", kPassword, "--loglevel", "warning"});
    pid_ = fork();
    if (pid_ == 0) {
      // Its start-up warnings are of no interest here.
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      // If exec fails, the child exits with 127 rather than running on as a copy of the test.
      execv("/usr/bin/redis-server", argv.get());
      _exit(127);
    }
    // A failed fork throws. Otherwise the server is polled every 50 ms, at most 100 times (five
    // seconds), and the tests assert Answers themselves afterwards.
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // Up when it answers; a few seconds at most.
    for (int i = 0; i < 100 && !Answers(); ++i) std::this_thread::sleep_for(milliseconds(50));
  }
  ~OwnRedis() { Kill(); }
  OwnRedis(const OwnRedis&) = delete;
  OwnRedis& operator=(const OwnRedis&) = delete;

  // The server counts as up when a store with the password can be opened.
  bool Answers() const {
    try {
      verifier::OpenRedisStore(RedisLocation(host_, kPassword));
      return true;
    } catch (const StoreError&) {
      return false;
    }
  }
  void Signal(int signal) const {
    // Does nothing once Kill has run.
    if (pid_ > 0) kill(pid_, signal);
  }
  void Kill() {
    if (pid_ <= 0) return;
    // SIGKILL and then waitpid reap the child. Setting pid_ to -1 keeps the destructor's Kill from
    // signalling again.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::string& host() const { return host_; }

 private:
  std::string host_;
  pid_t pid_ = -1;
};

TEST(RedisStore, APasswordIsRequiredAndNeverShown) {
  ASSERT_NE(Net(), "") << "the loopback servers are not up (fixture probe_servers)";
  // Each own server binds an address of its own, since all of them use the same port.
  OwnRedis redis(Net() + ".63.81");
  ASSERT_TRUE(redis.Answers());

  const std::unique_ptr<Store> store = verifier::OpenRedisStore(RedisLocation(redis.host(), kPassword));
  store->Put("k", "v", seconds(60));
  EXPECT_EQ(store->Get("k")->value, "v");
  // The description names host, port and database, but never the password.
  EXPECT_EQ(store->Describe(), "Redis " + redis.host() + ":6379/0");

  const struct {
    const char* name;
    const char* password;
    const char* words;
  } refused[] = {
      {"a wrong password", "wrong-pw-123", "the password was refused"},
      {"no password", "", "NOAUTH"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    try {
      verifier::OpenRedisStore(RedisLocation(redis.host(), c.password));
      ADD_FAILURE() << "opened";
    } catch (const StoreError& error) {
      const std::string what = error.what();
      EXPECT_NE(what.find("Redis " + redis.host() + ":6379/0: "), std::string::npos) << what;
      EXPECT_NE(what.find(c.words), std::string::npos) << what;
      // Neither the wrong password, matched by its prefix, nor the right one may appear in the
      // message.
      EXPECT_EQ(what.find("wrong-pw"), std::string::npos) << what;
      EXPECT_EQ(what.find(kPassword), std::string::npos) << what;
    }
  }
}

TEST(RedisStore, AServerThatWentAwayIsAnErrorWithinTheBound) {
  ASSERT_NE(Net(), "") << "the loopback servers are not up (fixture probe_servers)";
  OwnRedis redis(Net() + ".63.80");
  ASSERT_TRUE(redis.Answers());
  const std::unique_ptr<Store> store = verifier::OpenRedisStore(RedisLocation(redis.host(), kPassword));
  store->Put("k", "v", seconds(60));

  // Stopped: it takes the command and never answers.
  redis.Signal(SIGSTOP);
  // A stopped process still holds its socket, so the command is sent but no reply comes, and the
  // read must give up at 2000 ms.
  try {
    store->Get("k");
    ADD_FAILURE() << "a stopped server answered";
  } catch (const StoreError& error) {
    EXPECT_NE(std::string(error.what()).find("no reply within 2000 ms"), std::string::npos) << error.what();
  }
  // The connection is dropped: later calls fail at once, saying why.
  try {
    store->TryTakeSlots({SlotLimit{"host:192.0.2.1", 1, 0}}, "check", seconds(60));
    ADD_FAILURE() << "a dropped connection answered";
  } catch (const StoreError& error) {
    // After the timeout the store has dropped its connection, so later calls fail at once, naming
    // the earlier cause.
    EXPECT_NE(std::string(error.what()).find("no connection (no reply within"), std::string::npos) << error.what();
  }

  // Gone: nothing listens.
  redis.Signal(SIGCONT);
  redis.Kill();
  try {
    // Opening a new store now fails at connect.
    verifier::OpenRedisStore(RedisLocation(redis.host(), kPassword));
    ADD_FAILURE() << "connected to nothing";
  } catch (const StoreError& error) {
    EXPECT_NE(std::string(error.what()).find("cannot connect"), std::string::npos) << error.what();
  }
}

}  // namespace
