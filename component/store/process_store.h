// A store that lives as long as its owner, in this process: what a list
// checks with when no store is set (store = off). Nothing outlives the list,
// but its checks share what they learn and, above all, the session limits
// towards each destination hold across its workers, as they would through
// a shared store.
#pragma once

#include <memory>

#include "component/store/store.h"

namespace verifier {

std::unique_ptr<Store> OpenProcessStore();

}  // namespace verifier
