/*
 * Holds entries in input order, numbered from first_, until their fields are known. PutAddress
 * makes an entry ready from a remembered answer, joins it to a running check of the same address,
 * or stages the address and number for Started. Started must follow a true return before the next
 * PutAddress. Finished marks every waiting entry ready and remembers the answer; PopReady releases
 * entries only from the front.
 */
#include "console/list_queue.h"

void ListQueue::PutFinished(const std::string& input, const CheckFields& fields) {
  Entry entry;
  entry.input = input;
  entry.ready = true;
  entry.fields = fields;
  entries_.push_back(std::move(entry));
}

bool ListQueue::PutAddress(const std::string& input, const std::string& address) {
  const auto known = remembered_.find(address);
  if (known != remembered_.end()) {
    PutFinished(input, known->second);
    return false;
  }
  Entry entry;
  entry.input = input;
  entries_.push_back(std::move(entry));
  // With first_ 10 and three entries, the new entry is number 12.
  const uint64_t number = first_ + entries_.size() - 1;
  const auto running = running_by_address_.find(address);
  if (running != running_by_address_.end()) {
    running_[running->second].waiting.push_back(number);
    return false;
  }
  started_address_ = address;
  started_entry_ = number;
  return true;
}

void ListQueue::Started(long check) {
  Running& running = running_[check];
  running.address = started_address_;
  running.waiting.push_back(started_entry_);
  running_by_address_[started_address_] = check;
}

void ListQueue::Finished(long check, const CheckFields& fields) {
  const auto found = running_.find(check);
  if (found == running_.end()) return;
  for (uint64_t number : found->second.waiting) {
    Entry& entry = At(number);
    entry.ready = true;
    entry.fields = fields;
  }
  running_by_address_.erase(found->second.address);
  Remember(found->second.address, fields);
  running_.erase(found);
}

void ListQueue::Remember(const std::string& address, const CheckFields& fields) {
  if (remembered_limit_ == 0) return;
  // The oldest goes out first, and a limit of 0 keeps nothing.
  if (remembered_order_.size() >= remembered_limit_) {
    remembered_.erase(remembered_order_.front());
    remembered_order_.pop_front();
  }
  remembered_.emplace(address, fields);
  remembered_order_.push_back(address);
}

bool ListQueue::PopReady(std::string* input, CheckFields* fields) {
  // A ready entry waits behind any unready entry ahead of it.
  if (entries_.empty() || !entries_.front().ready) return false;
  *input = std::move(entries_.front().input);
  *fields = std::move(entries_.front().fields);
  entries_.pop_front();
  ++first_;
  return true;
}
