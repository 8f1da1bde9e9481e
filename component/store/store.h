// Where the component keeps what it learnt between checks, shared by every
// check of this machine (SQLite) or of a fleet (Redis): values that expire,
// and leases that bound how many sessions run at once, and start per
// minute, towards one destination.
//
// A backend knows nothing of mail: keys and values are opaque text, written
// and read by the component's memory (memory.h). Every method throws
// StoreError when the store cannot answer (a file that is corrupt or locked
// for too long, a Redis that went away); the caller then goes on without it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/settings.h"

namespace verifier {

// Times in the store are wall-clock times: other processes, and other
// machines, read them.
using WallClock = std::chrono::system_clock;

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value and when it was written.
struct Remembered {
  std::string value;
  WallClock::time_point learnt;
};

// A bound on sessions towards one destination: "host:192.0.2.1",
// "domain:example.com". 0 means no bound.
struct SlotLimit {
  std::string key;
  int at_once = 0;     // leases held at the same time
  int per_minute = 0;  // leases taken in the last 60 seconds
};

// What TryTakeSlots found.
struct SlotAnswer {
  bool taken = false;
  // When not taken: the first limit that was full, and what it counted.
  std::string full_key;
  int running = 0;             // leases held under it now
  int started_last_minute = 0; // leases taken under it in the last 60 s
};

class Store {
 public:
  virtual ~Store() = default;

  // Where it is, for the log: "SQLite /root/.cache/verify/store.sqlite3",
  // "Redis 127.0.0.1:6379/0". Never a password.
  virtual std::string Describe() const = 0;

  // The value under key if it has not expired.
  virtual std::optional<Remembered> Get(const std::string& key) = 0;
  // Writes value under key, replacing any, to expire after ttl (> 0).
  virtual void Put(const std::string& key, const std::string& value, std::chrono::seconds ttl) = 0;
  virtual void Erase(const std::string& key) = 0;

  // Takes one lease under every limit for holder, all or none, in one step
  // that no other process sharing the store can interleave with. A lease
  // ends at ReleaseSlots or, whatever happens to its holder, after lease.
  virtual SlotAnswer TryTakeSlots(const std::vector<SlotLimit>& limits, const std::string& holder,
                                  std::chrono::seconds lease) = 0;
  // Ends holder's leases under limits (those still held); a lease that
  // expired is already gone.
  virtual void ReleaseSlots(const std::vector<SlotLimit>& limits, const std::string& holder) = 0;
};

// Opens the store the settings name, creating it on first use. Returns
// nullptr for "store = off", and nullptr with error set when it cannot be
// opened or must not be trusted (one line: what and why).
std::unique_ptr<Store> OpenStore(const Settings& settings, std::string& error);

}  // namespace verifier
