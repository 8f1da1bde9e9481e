// The store in one SQLite file (WAL mode), shared by every process of the
// machine that opens the same file.
#pragma once

#include <memory>
#include <string>

#include "component/store/store.h"

namespace verifier {

// Opens (creating it on first use, owner-only) the database at path. Throws
// StoreError when it cannot be opened or is not a usable store.
std::unique_ptr<Store> OpenSqliteStore(const std::string& path);

}  // namespace verifier
