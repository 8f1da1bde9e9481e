// The store in a Redis server, shared by every machine that uses it.
#pragma once

#include <memory>

#include "component/settings.h"
#include "component/store/store.h"

namespace verifier {

// Connects to the server of location (kind Redis) and checks that it
// answers. Throws StoreError when it cannot be reached or refuses us.
std::unique_ptr<Store> OpenRedisStore(const Settings::StoreLocation& location);

}  // namespace verifier
