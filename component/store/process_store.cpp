#include "component/store/process_store.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

namespace verifier {
namespace {

// The most values kept: a list of millions of addresses keeps a verdict for
// each, which nothing in the list reads twice (the list tool checks a
// repeated address once); domain facts, which it does read, are few. Past
// it the expired go first, then any.
constexpr std::size_t kMaxEntries = 50000;

class ProcessStore final : public Store {
 public:
  std::string Describe() const override { return "this process's memory (store = off: kept while it runs)"; }

  std::optional<Remembered> Get(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    if (found->second.expires <= WallClock::now()) {
      entries_.erase(found);
      return std::nullopt;
    }
    return found->second.remembered;
  }

  void Put(const std::string& key, const std::string& value, std::chrono::seconds ttl) override {
    if (ttl.count() <= 0) throw StoreError(Describe() + ": a value must be kept at least a second");
    const WallClock::time_point now = WallClock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() >= kMaxEntries && entries_.find(key) == entries_.end()) MakeRoom(now);
    entries_[key] = {{value, now}, now + ttl};
  }

  void Erase(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(key);
  }

  SlotAnswer TryTakeSlots(const std::vector<SlotLimit>& limits, const std::string& holder,
                          std::chrono::seconds lease) override {
    if (lease.count() <= 0) throw StoreError(Describe() + ": a lease must last at least a second");
    const WallClock::time_point now = WallClock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    SlotAnswer answer;
    for (const SlotLimit& limit : limits) {
      Slots& slots = Drop(limit.key, now);
      const int running = static_cast<int>(slots.leases.size());
      const int started = static_cast<int>(slots.starts.size());
      if ((limit.at_once > 0 && running >= limit.at_once) || (limit.per_minute > 0 && started >= limit.per_minute)) {
        answer.full_key = limit.key;
        answer.running = running;
        answer.started_last_minute = started;
        return answer;
      }
    }
    for (const SlotLimit& limit : limits) {
      Slots& slots = slots_[limit.key];
      slots.leases.emplace(holder, now + lease);
      slots.starts.push_back(now);
    }
    answer.taken = true;
    return answer;
  }

  void ReleaseSlots(const std::vector<SlotLimit>& limits, const std::string& holder) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const SlotLimit& limit : limits) {
      const auto found = slots_.find(limit.key);
      if (found == slots_.end()) continue;
      // One lease of holder's: a holder takes one per limit at a time.
      const auto lease = found->second.leases.find(holder);
      if (lease != found->second.leases.end()) found->second.leases.erase(lease);
    }
  }

 private:
  struct Entry {
    Remembered remembered;
    WallClock::time_point expires;
  };
  struct Slots {
    std::multimap<std::string, WallClock::time_point> leases;  // holder, end
    std::deque<WallClock::time_point> starts;                  // in the order taken
  };

  // Drops the expired values, or when none has, one value; with mutex_ held.
  void MakeRoom(WallClock::time_point now) {
    const std::size_t before = entries_.size();
    for (auto entry = entries_.begin(); entry != entries_.end();)
      entry = entry->second.expires <= now ? entries_.erase(entry) : std::next(entry);
    if (entries_.size() == before) entries_.erase(entries_.begin());
  }

  // key's slots without the leases that ended and the starts older than a
  // minute; with mutex_ held.
  Slots& Drop(const std::string& key, WallClock::time_point now) {
    Slots& slots = slots_[key];
    for (auto lease = slots.leases.begin(); lease != slots.leases.end();)
      lease = lease->second <= now ? slots.leases.erase(lease) : std::next(lease);
    while (!slots.starts.empty() && slots.starts.front() <= now - std::chrono::minutes(1)) slots.starts.pop_front();
    return slots;
  }

  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, Slots> slots_;
};

}  // namespace

std::unique_ptr<Store> OpenProcessStore() { return std::make_unique<ProcessStore>(); }

}  // namespace verifier
