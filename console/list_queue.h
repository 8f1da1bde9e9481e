// The entries between reading and writing: each waits for its check (or a
// check of the same address, which it shares), and records leave in input
// order, however the checks finish. Finished answers are kept for later
// copies of an address, up to a bound, so memory stays flat on huge lists.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "console/list_record.h"

class ListQueue {
 public:
  // remembered: how many finished addresses are kept for their duplicates
  // (the oldest is forgotten first; a later copy is then checked again).
  explicit ListQueue(size_t remembered) : remembered_limit_(remembered) {}

  // An entry whose record is known already.
  void PutFinished(const std::string& input, const CheckFields& fields);

  // An entry to check as address. Returns true when the address needs a
  // check of its own: the caller starts one and calls Started with its
  // number; false when it is a copy of one finished or running.
  bool PutAddress(const std::string& input, const std::string& address);
  void Started(long check);

  // A check finished: every entry waiting for it is ready.
  void Finished(long check, const CheckFields& fields);

  // The next record in input order, when it is ready: true with its input
  // and fields, and the entry leaves the queue.
  bool PopReady(std::string* input, CheckFields* fields);

  // Entries put and not yet popped.
  size_t size() const { return entries_.size(); }
  // Checks started and not finished.
  size_t running() const { return running_.size(); }

 private:
  struct Entry {
    std::string input;
    bool ready = false;
    CheckFields fields;
  };
  struct Running {
    std::string address;
    std::vector<uint64_t> waiting;  // entry numbers
  };
  Entry& At(uint64_t number) { return entries_[number - first_]; }
  void Remember(const std::string& address, const CheckFields& fields);

  std::deque<Entry> entries_;
  uint64_t first_ = 0;  // the number of entries_.front()
  std::unordered_map<std::string, long> running_by_address_;
  std::map<long, Running> running_;
  std::string started_address_;  // the address PutAddress last asked to start
  uint64_t started_entry_ = 0;
  std::unordered_map<std::string, CheckFields> remembered_;
  std::deque<std::string> remembered_order_;
  size_t remembered_limit_;
};
