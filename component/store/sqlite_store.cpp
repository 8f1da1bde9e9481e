// The store in one SQLite file. Every key and value is bound as a BLOB
// parameter of a statement prepared once, so nothing a key holds reaches SQL
// text; times are wall-clock milliseconds.
#include "component/store/sqlite_store.h"

#include <sqlite3.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "component/store/milliseconds.h"

namespace verifier {
namespace {

using store_time::FromMs;
using store_time::Ms;
using store_time::NowMs;

// The schema this code writes; a file with a higher version was written by
// a later component and is left alone.
constexpr int kSchemaVersion = 1;
// A writer waits at most this long for another process's transaction: a
// check never waits long on its store.
constexpr int kBusyTimeoutMs = 2000;
// Rows of expired values, leases and starts removed per write: bounded
// work, yet more than a write can add, so the tables do not grow.
constexpr int kPurgeBatch = 16;
constexpr std::int64_t kMinuteMs = 60000;

constexpr const char* kSchema =
    "CREATE TABLE entries(key BLOB PRIMARY KEY, value BLOB NOT NULL, learnt INTEGER NOT NULL,"
    "                     expires INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX entries_expires ON entries(expires);"
    "CREATE TABLE leases(key BLOB NOT NULL, holder BLOB NOT NULL, expires INTEGER NOT NULL,"
    "                    PRIMARY KEY(key, holder)) WITHOUT ROWID;"
    "CREATE INDEX leases_expires ON leases(expires);"
    "CREATE TABLE starts(key BLOB NOT NULL, at INTEGER NOT NULL);"
    "CREATE INDEX starts_key ON starts(key, at);"
    "CREATE INDEX starts_at ON starts(at);";

struct DatabaseClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseClose>;
using Prepared = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

class SqliteStore final : public Store {
 public:
  explicit SqliteStore(std::string path);

  std::string Describe() const override { return "SQLite " + path_; }
  std::optional<Remembered> Get(const std::string& key) override;
  void Put(const std::string& key, const std::string& value, std::chrono::seconds ttl) override;
  void Erase(const std::string& key) override;
  SlotAnswer TryTakeSlots(const std::vector<SlotLimit>& limits, const std::string& holder,
                          std::chrono::seconds lease) override;
  void ReleaseSlots(const std::vector<SlotLimit>& limits, const std::string& holder) override;

 private:
  // One use of a prepared statement: binds, steps, and leaves it reset
  // with its parameters cleared whatever happens.
  class Use {
   public:
    Use(SqliteStore& store, const Prepared& statement) : store_(store), statement_(statement.get()) {}
    ~Use() {
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    Use& Bind(int index, const std::string& bytes) {
      // SQLITE_TRANSIENT: SQLite copies, so the caller's string may go.
      store_.Check(sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
      return *this;
    }
    Use& Bind(int index, std::int64_t number) {
      store_.Check(sqlite3_bind_int64(statement_, index, number));
      return *this;
    }
    // True while a row is there to read.
    bool Step() {
      const int rc = sqlite3_step(statement_);
      if (rc == SQLITE_ROW) return true;
      if (rc != SQLITE_DONE) store_.Fail(rc);
      return false;
    }
    void Run() {
      while (Step()) {
      }
    }
    std::int64_t Integer(int column) const { return sqlite3_column_int64(statement_, column); }
    std::string Bytes(int column) const {
      const void* data = sqlite3_column_blob(statement_, column);
      const int size = sqlite3_column_bytes(statement_, column);
      return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
    }

   private:
    SqliteStore& store_;
    sqlite3_stmt* statement_;
  };

  // BEGIN IMMEDIATE (the write lock taken at once, waiting at most the busy
  // timeout) and a rollback unless committed.
  class Transaction {
   public:
    explicit Transaction(SqliteStore& store) : store_(store) { Use(store_, store_.begin_).Run(); }
    ~Transaction() {
      if (open_) sqlite3_exec(store_.db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit() {
      Use(store_, store_.commit_).Run();
      open_ = false;
    }

   private:
    SqliteStore& store_;
    bool open_ = true;
  };

  [[noreturn]] void Fail(int rc) const;
  void Check(int rc) const {
    if (rc != SQLITE_OK) Fail(rc);
  }
  void Exec(const char* sql);
  Prepared Prepare(const char* sql);
  void CreateOrCheckSchema();
  // The one number query answers (for key, when it takes one).
  int Count(const Prepared& query, const std::string& key);
  // Removes a bounded batch of what has expired anywhere in the file.
  void Purge(std::int64_t now);

  const std::string path_;
  Database db_;
  std::mutex mutex_;  // one statement runs at a time on this connection
  Prepared begin_, commit_, get_, put_, erase_, purge_entries_, purge_leases_, purge_starts_, drop_leases_,
      drop_starts_, count_leases_, count_starts_, add_lease_, add_start_, release_;
};

SqliteStore::SqliteStore(std::string path) : path_(std::move(path)) {
#ifndef _WIN32
  // Created here, owner-only, so that SQLite finds it and gives its -wal
  // and -shm files the same mode. (On Windows the folder's access list
  // decides, as it does for every file in it.)
  const int fd = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) throw StoreError(Describe() + ": cannot be opened: " + std::strerror(errno));
  close(fd);
#endif

  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  db_.reset(raw);  // closed on every road, also when the open failed
  if (rc != SQLITE_OK) {
    throw StoreError(Describe() + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  sqlite3_extended_result_codes(db_.get(), 1);
  Check(sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs));
  // The first statement that reads the file: a file that is not a database
  // fails here.
  Exec("PRAGMA journal_mode=WAL");
  Exec("PRAGMA synchronous=NORMAL");
  begin_ = Prepare("BEGIN IMMEDIATE");
  commit_ = Prepare("COMMIT");
  CreateOrCheckSchema();

  get_ = Prepare("SELECT value, learnt FROM entries WHERE key = ?1 AND expires > ?2");
  put_ = Prepare("INSERT OR REPLACE INTO entries(key, value, learnt, expires) VALUES(?1, ?2, ?3, ?4)");
  erase_ = Prepare("DELETE FROM entries WHERE key = ?1");
  purge_entries_ = Prepare(
      "DELETE FROM entries WHERE key IN (SELECT key FROM entries WHERE expires <= ?1 LIMIT ?2)");
  purge_leases_ = Prepare(
      "DELETE FROM leases WHERE (key, holder) IN (SELECT key, holder FROM leases WHERE expires <= ?1 LIMIT ?2)");
  purge_starts_ = Prepare("DELETE FROM starts WHERE rowid IN (SELECT rowid FROM starts WHERE at <= ?1 LIMIT ?2)");
  drop_leases_ = Prepare("DELETE FROM leases WHERE key = ?1 AND expires <= ?2");
  drop_starts_ = Prepare("DELETE FROM starts WHERE key = ?1 AND at <= ?2");
  count_leases_ = Prepare("SELECT count(*) FROM leases WHERE key = ?1");
  count_starts_ = Prepare("SELECT count(*) FROM starts WHERE key = ?1");
  add_lease_ = Prepare("INSERT OR REPLACE INTO leases(key, holder, expires) VALUES(?1, ?2, ?3)");
  add_start_ = Prepare("INSERT INTO starts(key, at) VALUES(?1, ?2)");
  release_ = Prepare("DELETE FROM leases WHERE key = ?1 AND holder = ?2");
}

void SqliteStore::Fail(int rc) const {
  std::string text = Describe() + ": " + sqlite3_errmsg(db_.get());
  if ((rc & 0xff) == SQLITE_BUSY)
    text += " (another process held it for more than " + std::to_string(kBusyTimeoutMs) + " ms)";
  throw StoreError(text);
}

void SqliteStore::Exec(const char* sql) {
  // Fixed statements only: never a key or a value.
  Check(sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr));
}

Prepared SqliteStore::Prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  const int rc = sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  Prepared prepared(statement);
  Check(rc);
  return prepared;
}

void SqliteStore::CreateOrCheckSchema() {
  Transaction transaction(*this);
  const int found = Count(Prepare("PRAGMA user_version"), {});
  if (found > kSchemaVersion) {
    throw StoreError(Describe() + ": written by a later version (schema " + std::to_string(found) +
                     ", this one knows up to " + std::to_string(kSchemaVersion) + ")");
  }
  if (found == 0) {
    Exec(kSchema);
    Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
  }
  transaction.Commit();
}

int SqliteStore::Count(const Prepared& query, const std::string& key) {
  Use use(*this, query);
  if (sqlite3_bind_parameter_count(query.get()) > 0) use.Bind(1, key);
  return use.Step() ? static_cast<int>(use.Integer(0)) : 0;
}

void SqliteStore::Purge(std::int64_t now) {
  Use(*this, purge_entries_).Bind(1, now).Bind(2, std::int64_t{kPurgeBatch}).Run();
  Use(*this, purge_leases_).Bind(1, now).Bind(2, std::int64_t{kPurgeBatch}).Run();
  Use(*this, purge_starts_).Bind(1, now - kMinuteMs).Bind(2, std::int64_t{kPurgeBatch}).Run();
}

std::optional<Remembered> SqliteStore::Get(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  Use use(*this, get_);
  use.Bind(1, key).Bind(2, NowMs());
  if (!use.Step()) return std::nullopt;
  return Remembered{use.Bytes(0), FromMs(use.Integer(1))};
}

void SqliteStore::Put(const std::string& key, const std::string& value, std::chrono::seconds ttl) {
  if (ttl.count() <= 0) throw StoreError(Describe() + ": a value must be kept for at least a second");
  std::lock_guard<std::mutex> lock(mutex_);
  const std::int64_t now = NowMs();
  Transaction transaction(*this);
  Use(*this, put_).Bind(1, key).Bind(2, value).Bind(3, now).Bind(4, now + Ms(ttl)).Run();
  Purge(now);
  transaction.Commit();
}

void SqliteStore::Erase(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  Use(*this, erase_).Bind(1, key).Run();
}

SlotAnswer SqliteStore::TryTakeSlots(const std::vector<SlotLimit>& limits, const std::string& holder,
                                     std::chrono::seconds lease) {
  if (lease.count() <= 0) throw StoreError(Describe() + ": a lease must last at least a second");
  std::lock_guard<std::mutex> lock(mutex_);
  const std::int64_t now = NowMs();
  Transaction transaction(*this);
  SlotAnswer answer;
  for (const SlotLimit& limit : limits) {
    Use(*this, drop_leases_).Bind(1, limit.key).Bind(2, now).Run();
    Use(*this, drop_starts_).Bind(1, limit.key).Bind(2, now - kMinuteMs).Run();
    const int leases = Count(count_leases_, limit.key);
    const int starts = Count(count_starts_, limit.key);
    if ((limit.at_once > 0 && leases >= limit.at_once) || (limit.per_minute > 0 && starts >= limit.per_minute)) {
      answer.full_key = limit.key;
      answer.running = leases;
      answer.started_last_minute = starts;
      transaction.Commit();  // keeps what was dropped
      return answer;
    }
  }
  for (const SlotLimit& limit : limits) {
    Use(*this, add_lease_).Bind(1, limit.key).Bind(2, holder).Bind(3, now + Ms(lease)).Run();
    Use(*this, add_start_).Bind(1, limit.key).Bind(2, now).Run();
  }
  Purge(now);
  transaction.Commit();
  answer.taken = true;
  return answer;
}

void SqliteStore::ReleaseSlots(const std::vector<SlotLimit>& limits, const std::string& holder) {
  std::lock_guard<std::mutex> lock(mutex_);
  Transaction transaction(*this);
  for (const SlotLimit& limit : limits) Use(*this, release_).Bind(1, limit.key).Bind(2, holder).Run();
  transaction.Commit();
}

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::string& path) { return std::make_unique<SqliteStore>(path); }

}  // namespace verifier
