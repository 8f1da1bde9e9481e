/*
 * Opens the store the settings name. Off gives nullptr. Redis is opened directly, except in the
 * Windows build. Per-user and SQLite first settle on a file path, have the OS layer judge it, and
 * then open it as SQLite. Every failure comes back as nullptr with error set, including a
 * StoreError thrown while opening.
 */
#include "component/store/store.h"

#include "component/os/os.h"
#include "component/store/sqlite_store.h"
#ifndef _WIN32
#include "component/store/redis_store.h"
#endif

namespace verifier {

std::unique_ptr<Store> OpenStore(const Settings& settings, std::string& error) {
  using Kind = Settings::StoreLocation::Kind;
  const Settings::StoreLocation& location = settings.store;
  // Cleared first, so only the off case returns nullptr without assigning error.
  error.clear();
  try {
    switch (location.kind) {
      case Kind::Off:
        return nullptr;
      case Kind::Redis:
#ifdef _WIN32
        error = "a Redis store is not available in the Windows build; use sqlite:PATH or the per-user store";
        return nullptr;
#else
        return OpenRedisStore(location);
#endif
      case Kind::PerUser:
      case Kind::Sqlite:
        break;
    }
    const bool per_user = location.kind == Kind::PerUser;
    std::string path = location.path;
    if (per_user) {
      std::string why;
      path = os::DefaultStorePath(why);
      if (path.empty()) {
        error = "no per-user store: " + why;
        return nullptr;
      }
    }
    // The file is judged before SQLite opens or creates it, and any non-empty problem refuses it.
    if (const std::string problem = os::StoreFileProblem(path, per_user); !problem.empty()) {
      error = problem;
      return nullptr;
    }
    return OpenSqliteStore(path);
  } catch (const StoreError& failure) {
    error = failure.what();
    return nullptr;
  }
}

}  // namespace verifier
