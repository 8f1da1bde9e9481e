// The per-user store's place on Windows, run under Wine by
// tests/wine/component_rows.sh: the path os::DefaultStorePath gives, judged
// by os::StoreFileProblem, then opened, written and read by the SQLite of
// the Windows prefix as the component opens its store (UTF-8 path, WAL).
//
// Usage: store_check.exe write TEXT   stores TEXT under the key "row"
//        store_check.exe read         prints what is stored under it
//        store_check.exe judge        only the path and StoreFileProblem
// Prints "path: P", "problem: Q" (empty when there is none), and for write
// and read "wrote: TEXT" or "read: TEXT", as UTF-8. Exits 0, or 1 after one
// "error: ..." line (a write or read is refused while there is a problem).

// First: it includes winsock2.h, which must come before windows.h.
#include "component/os/os.h"

#include <windows.h>
#include <shellapi.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The command line's words as UTF-8: main's are in the ANSI code page,
// which has no room for most characters.
std::vector<std::string> Arguments() {
  std::vector<std::string> words;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 0; wide && i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string word(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, &word[0], size, nullptr, nullptr);
    word.resize(word.size() - 1);
    words.push_back(word);
  }
  LocalFree(wide);
  return words;
}

int Fail(const std::string& why) {
  std::printf("error: %s\n", why.c_str());
  return 1;
}

// Runs sql to its end, binding text to its one parameter if it has one;
// the first column of the last row, or "" with why set.
std::string Run(sqlite3* db, const char* sql, const std::string* text, std::string& why) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    why = std::string(sql) + ": " + sqlite3_errmsg(db);
    return {};
  }
  const Statement statement(raw);
  if (text) sqlite3_bind_text(raw, 1, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
  std::string column;
  int step;
  while ((step = sqlite3_step(raw)) == SQLITE_ROW) {
    const unsigned char* value = sqlite3_column_text(raw, 0);
    column = value ? reinterpret_cast<const char*>(value) : "";
  }
  if (step != SQLITE_DONE) why = std::string(sql) + ": " + sqlite3_errmsg(db);
  return column;
}

}  // namespace

int main() {
  const std::vector<std::string> arguments = Arguments();
  const std::string mode = arguments.size() > 1 ? arguments[1] : "";
  if (!(mode == "judge" || mode == "read" || (mode == "write" && arguments.size() == 3)))
    return Fail("usage: store_check.exe write TEXT | read | judge");

  std::string why;
  const std::string path = verifier::os::DefaultStorePath(why);
  if (path.empty()) return Fail("no per-user store: " + why);
  std::printf("path: %s\n", path.c_str());
  const std::string problem = verifier::os::StoreFileProblem(path, true);
  std::printf("problem: %s\n", problem.c_str());
  if (mode == "judge") return 0;
  if (!problem.empty()) return Fail("the store is not used");

  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  const Database db(raw);
  if (opened != SQLITE_OK) return Fail("cannot open " + path + ": " + (raw ? sqlite3_errmsg(raw) : "no memory"));
  sqlite3_busy_timeout(raw, 5000);
  const std::string journal = Run(raw, "PRAGMA journal_mode=WAL", nullptr, why);
  if (!why.empty()) return Fail(why);
  if (journal != "wal") return Fail("journal mode " + journal + ", not wal");
  Run(raw, "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)", nullptr, why);
  if (!why.empty()) return Fail(why);

  if (mode == "write") {
    const std::string& text = arguments[2];
    Run(raw, "INSERT OR REPLACE INTO kv (key, value) VALUES ('row', ?1)", &text, why);
    if (!why.empty()) return Fail(why);
    std::printf("wrote: %s\n", text.c_str());
    return 0;
  }
  const std::string value = Run(raw, "SELECT value FROM kv WHERE key = 'row'", nullptr, why);
  if (!why.empty()) return Fail(why);
  std::printf("read: %s\n", value.c_str());
  return 0;
}
