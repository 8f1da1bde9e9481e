#include "component/batch/batch_object.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <limits>
#include <system_error>
#include <type_traits>
#include <utility>

#include "component/ascii.h"
#include "component/com_values.h"
#include "component/store/memory.h"
#include "component/store/process_store.h"

namespace verifier {
namespace {

using com::Guard;

constexpr LONG kMaxJobs = 64;
constexpr LONG kMaxWaitMs = 60000;

// The queue's key for an address: what follows its last '@', lower-cased,
// without the blanks and angle bracket around it. It only keeps one
// domain's addresses together; a group is split again by the domain the
// syntax check finds.
std::string GroupKey(const std::string& email) {
  const std::size_t at = email.rfind('@');
  std::string key = at == std::string::npos ? std::string() : email.substr(at + 1);
  while (!key.empty() && (key.back() == '>' || std::isspace(static_cast<unsigned char>(key.back())))) key.pop_back();
  return AsciiLower(key);
}

CheckOutcome Unanswered() {
  CheckOutcome failed;
  failed.reason = vrComponentFailure;
  failed.comment = "The check ended inside the component without an answer from the mail server stage.";
  return failed;
}

}  // namespace

BatchObject::BatchObject(const Settings& settings, std::string settings_error, HostChecker host_checker,
                         GroupProber prober, std::chrono::milliseconds grace, std::size_t max_group)
    : settings_(settings),
      settings_error_(std::move(settings_error)),
      host_checker_(std::move(host_checker)),
      prober_(std::move(prober)),
      grace_(grace),
      max_group_(std::max<std::size_t>(max_group, 1)),
      timeout_(settings.deadline_ms) {
  // Sized once, so starting a worker or a group never needs memory here.
  workers_.reserve(kMaxJobs);
  running_.reserve(kMaxJobs);
}

BatchObject::~BatchObject() {
  // The client is gone: stop every check where it stands.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    for (const GroupPtr& group : running_) group->cancel.Fire();
  }
  work_.notify_all();
  finished_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

// ---- the workers ----

bool BatchObject::StartWorkers() {
  while (static_cast<LONG>(workers_.size()) < jobs_ &&
         workers_.size() - static_cast<std::size_t>(busy_) < order_.size()) {
    try {
      workers_.emplace_back(&BatchObject::Work, this);
    } catch (const std::system_error&) {
      return !workers_.empty();  // the ones running take the work in turn
    }
  }
  return true;
}

void BatchObject::Work() {
  for (;;) {
    GroupPtr group;
    try {
      group = TakeGroup();
    } catch (...) {
      // No memory for the group: try again shortly, the queue kept it.
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait_for(lock, std::chrono::milliseconds(100));
      if (closing_) return;
      continue;
    }
    if (!group) return;
    try {
      RunGroup(*group);
    } catch (...) {
      // Each address ended where it stood; those still open say so.
      for (const ItemPtr& item : group->items) {
        try {
          Finish(item, FailureOfCurrentException(item->state->log()), "verdict: ");
        } catch (...) {
          // Not even that could be told: the deadline gives the verdict.
        }
      }
    }
    EndGroup(group);
  }
}

BatchObject::GroupPtr BatchObject::TakeGroup() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (closing_) return nullptr;
    if (busy_ < jobs_) {
      for (auto first = order_.begin(); first != order_.end(); ++first) {
        if (held_.count(first->second)) continue;
        // Everything that can fail is done before the queue changes, so a
        // shortage leaves every address queued.
        auto group = std::make_shared<Group>();
        group->domain = first->second;
        std::deque<ItemPtr>& queue = queued_.at(group->domain);
        const std::size_t take = std::min(queue.size(), max_group_);
        std::vector<std::unique_ptr<CheckState>> states;
        states.reserve(take);
        for (std::size_t i = 0; i < take; ++i) states.push_back(std::make_unique<CheckState>());
        group->items.reserve(take);
        held_.insert(group->domain);

        const Clock::time_point now = Clock::now();
        group->earliest_overrun = Clock::time_point::max();
        for (std::size_t i = 0; i < take; ++i) {
          ItemPtr item = std::move(queue.front());
          queue.pop_front();
          item->state = std::move(states[i]);
          item->started = now;
          item->deadline = now + item->timeout;
          group->earliest_overrun = std::min(group->earliest_overrun, item->deadline + grace_);
          group->items.push_back(std::move(item));
        }
        if (queue.empty()) {
          queued_.erase(group->domain);
          order_.erase(first);
        } else {
          // The node is reused under the key of the domain's next address.
          auto node = order_.extract(first);
          node.key() = queue.front()->index;
          order_.insert(std::move(node));
        }
        running_.push_back(group);
        ++busy_;
        return group;
      }
    }
    work_.wait(lock);
  }
}

void BatchObject::RunGroup(Group& group) {
  const auto no_stage = [](CheckStatus) {};
  std::vector<ItemPtr> probing;
  std::vector<PreparedCheck> prepared;
  probing.reserve(group.items.size());
  prepared.reserve(group.items.size());
  for (const ItemPtr& item : group.items) {
    // Fired only when every address of the group already has its verdict.
    if (group.cancel.Fired()) return;
    CheckLog& log = item->state->log();
    if (!settings_error_.empty()) {
      Finish(item, UnusableSettingsOutcome(settings_error_, log), "verdict: ");
      continue;
    }
    try {
      PreparedCheck check = PrepareCheck(item->email, settings_, log, no_stage);
      if (check.finished) {
        Finish(item, std::move(check.outcome), "verdict: ");
        continue;
      }
      prepared.push_back(std::move(check));
      probing.push_back(item);
    } catch (...) {
      Finish(item, FailureOfCurrentException(log), "verdict: ");
    }
  }
  if (!probing.empty()) ProbeGroup(group, probing, prepared);
}

void BatchObject::ProbeGroup(Group& group, std::vector<ItemPtr>& items, std::vector<PreparedCheck>& prepared) {
  const HostFinding host = HostFound();
  if (!host.can_verify) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      CheckLog& log = items[i]->state->log();
      log.Line("host check: " + host.finding);
      ProbeResult cannot(Verdict::Unknown, vrCannotVerifyHere, host.finding);
      Finish(items[i], FinishCheck(prepared[i], std::move(cannot), log), "verdict: ");
    }
    return;
  }

  std::string store_error;
  Store* store = SharedStore(store_error);
  // The queue's key is a guess made before the syntax: the prober gets the
  // addresses of one domain as the syntax check found it, in their order.
  std::vector<std::vector<std::size_t>> by_domain;
  {
    std::unordered_map<std::string, std::size_t> domain_at;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ProbeTarget& target = prepared[i].target;
      const std::string key = (target.domain_is_literal ? "[" : "") + target.ascii_domain;
      const auto [at, added] = domain_at.emplace(key, by_domain.size());
      if (added) by_domain.emplace_back();
      by_domain[at->second].push_back(i);
    }
  }

  for (const std::vector<std::size_t>& members : by_domain) {
    if (group.cancel.Fired()) return;
    std::vector<MailboxQuery> queries;
    std::vector<std::unique_ptr<CheckMemory>> memories;
    queries.reserve(members.size());
    memories.reserve(members.size());
    for (const std::size_t i : members) {
      Item& item = *items[i];
      memories.push_back(std::make_unique<CheckMemory>(store, store_error, settings_, item.state->log(),
                                                       MaxAge(item.max_age_s)));
      queries.push_back({prepared[i].target, item.deadline, &item.state->log(), memories.back().get()});
    }
    std::vector<bool> answered(members.size(), false);
    const MailboxDone done = [&](std::size_t q, ProbeResult result) {
      if (q >= members.size() || answered[q]) return;  // a prober's second answer is not a verdict
      answered[q] = true;
      const ItemPtr& item = items[members[q]];
      CheckLog& log = item->state->log();
      CheckOutcome outcome;
      try {
        outcome = FinishCheck(prepared[members[q]], std::move(result), log);
      } catch (...) {
        outcome = FailureOfCurrentException(log);
      }
      Finish(item, std::move(outcome), "verdict: ");
    };
    // An address literal has no domain to share: the single check's probe.
    const bool literal = prepared[members.front()].target.domain_is_literal;
    try {
      (literal ? GroupProber(ProbeGroupOneByOne) : prober_)(queries, settings_, group.cancel, done);
    } catch (...) {
      for (std::size_t q = 0; q < members.size(); ++q) {
        if (answered[q]) continue;
        answered[q] = true;
        const ItemPtr& item = items[members[q]];
        Finish(item, FailureOfCurrentException(item->state->log()), "verdict: ");
      }
    }
    for (std::size_t q = 0; q < members.size(); ++q)
      if (!answered[q]) Finish(items[members[q]], Unanswered(), "verdict: ");
  }
}

void BatchObject::EndGroup(const GroupPtr& group) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(std::remove(running_.begin(), running_.end(), group), running_.end());
    held_.erase(group->domain);
    --busy_;
  }
  // Another worker may take this domain's next addresses now.
  work_.notify_all();
}

// ---- verdicts ----

bool BatchObject::FinishLocked(const ItemPtr& item, CheckOutcome outcome, std::string_view log_prefix) {
  if (!item->state->Complete(std::move(outcome), log_prefix)) return false;
  if (done_tail_)
    done_tail_->next_done = item;
  else
    done_head_ = item;
  done_tail_ = item;
  ++completed_;
  finished_.notify_all();
  return true;
}

void BatchObject::Finish(const ItemPtr& item, CheckOutcome outcome, std::string_view log_prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  FinishLocked(item, std::move(outcome), log_prefix);
}

void BatchObject::EnforceDeadlines(Clock::time_point now) {
  for (const GroupPtr& group : running_) {
    if (now < group->earliest_overrun) continue;
    Clock::time_point next = Clock::time_point::max();
    for (const ItemPtr& item : group->items) {
      if (item->state->Stage() == kStatusComplete) continue;
      if (now >= item->deadline + grace_)
        FinishLocked(item, OverrunOutcome(item->timeout), "deadline passed; verdict: ");
      else
        next = std::min(next, item->deadline + grace_);
    }
    group->earliest_overrun = next;
    // Nothing of the group is left to answer: stop its worker.
    if (next == Clock::time_point::max()) group->cancel.Fire();
  }
}

BatchObject::Clock::time_point BatchObject::NextOverrun() const {
  Clock::time_point next = Clock::time_point::max();
  for (const GroupPtr& group : running_) next = std::min(next, group->earliest_overrun);
  return next;
}

HostFinding BatchObject::HostFound() {
  std::lock_guard<std::mutex> lock(host_mutex_);
  if (!host_) {
    try {
      host_ = host_checker_ ? host_checker_() : CheckThisHostOverTheListsStore();
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& error) {
      // A check that could not run finds nothing against this machine.
      HostFinding failed;
      failed.finding = std::string("the check of this machine failed: ") + error.what();
      host_ = std::move(failed);
    }
  }
  return *host_;
}

HostFinding BatchObject::CheckThisHostOverTheListsStore() {
  std::string store_error;
  Store* store = SharedStore(store_error);
  CheckLog log;  // the finding itself goes into each address's log that needs it
  CheckMemory memory(store, store_error, settings_, log);
  return CheckThisHost(settings_, &memory, log);
}

Store* BatchObject::SharedStore(std::string& error) {
  std::lock_guard<std::mutex> lock(store_mutex_);
  if (!store_opened_) {
    store_ = OpenStore(settings_, store_error_);
    // Without a store the list still keeps the session limits (and shares
    // what its checks learn) across its workers, in memory, for its life.
    if (settings_.store.kind == Settings::StoreLocation::Kind::Off) store_ = OpenProcessStore();
    store_opened_ = true;
  }
  error = store_error_;
  return store_.get();
}

// ---- the list ----

HRESULT BatchObject::get_Timeout(LONG* seconds) {
  if (!seconds) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *seconds = static_cast<LONG>((timeout_.count() + 999) / 1000);
  return S_OK;
}

HRESULT BatchObject::put_Timeout(LONG seconds) {
  if (seconds < 1 || seconds > 3600) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  timeout_ = std::chrono::seconds(seconds);
  return S_OK;
}

HRESULT BatchObject::get_MaxAge(LONG* seconds) {
  if (!seconds) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *seconds = max_age_s_;
  return S_OK;
}

HRESULT BatchObject::put_MaxAge(LONG seconds) {
  if (seconds < -1) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(mutex_);
  max_age_s_ = seconds;
  return S_OK;
}

HRESULT BatchObject::get_Jobs(LONG* jobs) {
  if (!jobs) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *jobs = jobs_;
  return S_OK;
}

HRESULT BatchObject::put_Jobs(LONG jobs) {
  if (jobs < 1 || jobs > kMaxJobs) return E_INVALIDARG;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_ = jobs;
    StartWorkers();
  }
  work_.notify_all();
  return S_OK;
}

HRESULT BatchObject::Add(BSTR email, LONG* index) {
  if (!index) return E_POINTER;
  *index = -1;
  return Guard([&] {
    auto item = std::make_shared<Item>();
    item->email = ToUtf8(email);
    std::string domain = GroupKey(item->email);
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) return E_UNEXPECTED;
    if (added_ == std::numeric_limits<LONG>::max()) return E_UNEXPECTED;  // no index left to give
    item->index = added_;
    item->timeout = timeout_;
    item->max_age_s = max_age_s_;

    std::deque<ItemPtr>& queue = queued_[domain];
    const bool first_of_domain = queue.empty();
    if (first_of_domain) order_.emplace(item->index, domain);
    try {
      queue.push_back(item);
    } catch (...) {
      if (first_of_domain) order_.erase(item->index);
      throw;
    }
    if (!StartWorkers()) {
      // Not one worker could start: the address would never be checked.
      queue.pop_back();
      if (first_of_domain) order_.erase(item->index);
      return E_OUTOFMEMORY;
    }
    ++added_;
    *index = item->index;
    work_.notify_one();
    return S_OK;
  });
}

HRESULT BatchObject::Next(LONG wait_ms, LONG* index) {
  if (!index) return E_POINTER;
  *index = -1;
  if (wait_ms < 0 || wait_ms > kMaxWaitMs) return E_INVALIDARG;
  return Guard([&] {
    std::unique_lock<std::mutex> lock(mutex_);
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
      EnforceDeadlines(Clock::now());
      if (done_head_) {
        // Copied before the queue moves, so a shortage leaves it as it was.
        std::optional<CheckOutcome> outcome = done_head_->state->Outcome();
        ItemPtr taken = std::move(done_head_);
        done_head_ = std::move(taken->next_done);
        if (!done_head_) done_tail_.reset();
        current_ = std::move(taken);  // the one before it is freed here
        current_outcome_ = std::move(outcome);
        ++handed_over_;
        *index = current_->index;
        return S_OK;
      }
      if (added_ == handed_over_) return S_FALSE;  // nothing pending
      if (Clock::now() >= until) return S_FALSE;
      finished_.wait_until(lock, std::min(until, NextOverrun()));
    }
  });
}

HRESULT BatchObject::get_Pending(LONG* count) {
  if (!count) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *count = added_ - handed_over_;
  return S_OK;
}

HRESULT BatchObject::get_Completed(LONG* count) {
  if (!count) return E_POINTER;
  return Guard([&] {
    std::lock_guard<std::mutex> lock(mutex_);
    EnforceDeadlines(Clock::now());
    *count = completed_;
    return S_OK;
  });
}

HRESULT BatchObject::Cancel() {
  return Guard([&] {
    bool ended = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancelled_ = true;
      // The verdicts first, then the workers stopped: stopped first, a
      // worker could give its own verdict before this one.
      for (const GroupPtr& group : running_) {
        for (const ItemPtr& item : group->items) ended |= FinishLocked(item, CancelledOutcome(), "cancelled; verdict: ");
        group->cancel.Fire();
      }
      // The queued ones, in the order they were added.
      while (!order_.empty()) {
        auto first = order_.begin();
        std::deque<ItemPtr>& queue = queued_.at(first->second);
        ItemPtr item = queue.front();
        item->state = std::make_unique<CheckState>();
        item->started = Clock::now();
        queue.pop_front();
        if (queue.empty()) {
          queued_.erase(first->second);
          order_.erase(first);
        } else {
          auto node = order_.extract(first);
          node.key() = queue.front()->index;
          order_.insert(std::move(node));
        }
        ended |= FinishLocked(item, CancelledOutcome(), "cancelled; verdict: ");
      }
    }
    return ended ? S_OK : S_FALSE;
  });
}

HRESULT BatchObject::get_HostCheck(BSTR* finding) {
  if (!finding) return E_POINTER;
  *finding = nullptr;
  return Guard([&] { return ToBstr(EscapeText(HostFound().finding), finding); });
}

HRESULT BatchObject::get_CanVerify(VARIANT_BOOL* can) {
  if (!can) return E_POINTER;
  *can = VARIANT_FALSE;
  return Guard([&] {
    *can = HostFound().can_verify ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

// ---- the current check ----

template <typename T, typename Get>
HRESULT BatchObject::CurrentValue(T* out, Get get) {
  if (!out) return E_POINTER;
  *out = T{};
  return Guard([&] {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!current_ || !current_outcome_) return E_PENDING;
    if constexpr (std::is_invocable_v<Get, const CheckOutcome&, T*>)
      return get(*current_outcome_, out);
    else
      return get(*current_, out);
  });
}

HRESULT BatchObject::get_Index(LONG* index) {
  return CurrentValue(index, [](const Item& item, LONG* out) {
    *out = item.index;
    return S_OK;
  });
}

HRESULT BatchObject::get_Email(BSTR* email) {
  return CurrentValue(email, [](const Item& item, BSTR* out) { return ToBstr(item.email, out); });
}

HRESULT BatchObject::get_Log(BSTR* log) {
  return CurrentValue(log, [](const Item& item, BSTR* out) { return ToBstr(item.state->log().Text(), out); });
}

HRESULT BatchObject::get_Elapsed(LONG* milliseconds) {
  return CurrentValue(milliseconds, [](const Item& item, LONG* out) {
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(item.state->CompletedAt() - item.started);
    *out = static_cast<LONG>(std::clamp<long long>(took.count(), 0, std::numeric_limits<LONG>::max()));
    return S_OK;
  });
}

HRESULT BatchObject::get_CleanEmail(BSTR* email) { return CurrentValue(email, outcome_value::CleanEmail); }
HRESULT BatchObject::get_ResultCode(LONG* code) { return CurrentValue(code, outcome_value::ResultCode); }
HRESULT BatchObject::get_ResultString(BSTR* result) { return CurrentValue(result, outcome_value::ResultString); }
HRESULT BatchObject::get_Reason(VerifyReason* reason) { return CurrentValue(reason, outcome_value::Reason); }
HRESULT BatchObject::get_Comment(BSTR* comment) { return CurrentValue(comment, outcome_value::Comment); }
HRESULT BatchObject::get_SmtpCode(LONG* code) { return CurrentValue(code, outcome_value::SmtpCode); }
HRESULT BatchObject::get_EnhancedCode(BSTR* code) { return CurrentValue(code, outcome_value::EnhancedCode); }
HRESULT BatchObject::get_SmtpReply(BSTR* reply) { return CurrentValue(reply, outcome_value::SmtpReply); }
HRESULT BatchObject::get_MailHost(BSTR* host) { return CurrentValue(host, outcome_value::MailHost); }
HRESULT BatchObject::get_IsDisposable(VARIANT_BOOL* listed) {
  return CurrentValue(listed, outcome_value::IsDisposable);
}
HRESULT BatchObject::get_IsFreeProvider(VARIANT_BOOL* listed) {
  return CurrentValue(listed, outcome_value::IsFreeProvider);
}
HRESULT BatchObject::get_IsRoleAccount(VARIANT_BOOL* listed) {
  return CurrentValue(listed, outcome_value::IsRoleAccount);
}
HRESULT BatchObject::get_Suggestion(BSTR* address) { return CurrentValue(address, outcome_value::Suggestion); }
HRESULT BatchObject::get_RetryAfter(LONG* seconds) { return CurrentValue(seconds, outcome_value::RetryAfter); }
HRESULT BatchObject::get_FromStore(VARIANT_BOOL* remembered) {
  return CurrentValue(remembered, outcome_value::FromStore);
}

}  // namespace verifier
