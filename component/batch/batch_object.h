// The component's list object: many addresses in one process. Add queues
// them; a few workers (Jobs) take the queued addresses of one domain at a
// time as a group, check each up to the probe, hand the group to the
// prober, and finish each address as soon as its own answer is in; Next
// hands the finished ones over in the order they finish. It answers for
// IEmailVerifierBatch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "component/batch/group_prober.h"
#include "component/check_pipeline.h"
#include "component/host_check.h"
#include "component/settings.h"
#include "component/store/store.h"
#include "component/verifier_object.h"
#include "platform/com_toolkit.h"
#include "verifier/email_verifier.h"

namespace verifier {

// Whether this machine can reach mail servers at all: a stand-in in tests.
// Called at most once per object. Without one the object runs the real
// check (CheckThisHost) over the list's own store, which keeps its finding.
using HostChecker = std::function<HostFinding()>;

// The most addresses of one domain a worker takes as one group.
constexpr std::size_t kMaxGroupSize = 200;

class BatchObject final : public com::DispatchObject<IEmailVerifierBatch, &IID_IUnknown, &IID_IDispatch,
                                                       &IID_IEmailVerifierBatch> {
 public:
  // settings_error, when not empty, says why the settings could not be read:
  // every check then ends at once as Unknown with that reason. grace: how
  // long past its deadline a check may take before the object gives the
  // verdict itself. max_group: the most addresses of one domain in a group.
  BatchObject(const Settings& settings, std::string settings_error, HostChecker host_checker = {},
              GroupProber prober = ProbeMailboxes, std::chrono::milliseconds grace = kDeadlineGrace,
              std::size_t max_group = kMaxGroupSize);

  HRESULT STDMETHODCALLTYPE get_Timeout(LONG* seconds) override;
  HRESULT STDMETHODCALLTYPE put_Timeout(LONG seconds) override;
  HRESULT STDMETHODCALLTYPE get_MaxAge(LONG* seconds) override;
  HRESULT STDMETHODCALLTYPE put_MaxAge(LONG seconds) override;
  HRESULT STDMETHODCALLTYPE get_Jobs(LONG* jobs) override;
  HRESULT STDMETHODCALLTYPE put_Jobs(LONG jobs) override;
  HRESULT STDMETHODCALLTYPE Add(BSTR email, LONG* index) override;
  HRESULT STDMETHODCALLTYPE Next(LONG wait_ms, LONG* index) override;
  HRESULT STDMETHODCALLTYPE get_Pending(LONG* count) override;
  HRESULT STDMETHODCALLTYPE get_Completed(LONG* count) override;
  HRESULT STDMETHODCALLTYPE Cancel() override;
  HRESULT STDMETHODCALLTYPE get_HostCheck(BSTR* finding) override;
  HRESULT STDMETHODCALLTYPE get_CanVerify(VARIANT_BOOL* can) override;

  HRESULT STDMETHODCALLTYPE get_Index(LONG* index) override;
  HRESULT STDMETHODCALLTYPE get_Email(BSTR* email) override;
  HRESULT STDMETHODCALLTYPE get_CleanEmail(BSTR* email) override;
  HRESULT STDMETHODCALLTYPE get_ResultCode(LONG* code) override;
  HRESULT STDMETHODCALLTYPE get_ResultString(BSTR* result) override;
  HRESULT STDMETHODCALLTYPE get_Reason(VerifyReason* reason) override;
  HRESULT STDMETHODCALLTYPE get_Comment(BSTR* comment) override;
  HRESULT STDMETHODCALLTYPE get_Log(BSTR* log) override;
  HRESULT STDMETHODCALLTYPE get_SmtpCode(LONG* code) override;
  HRESULT STDMETHODCALLTYPE get_EnhancedCode(BSTR* code) override;
  HRESULT STDMETHODCALLTYPE get_SmtpReply(BSTR* reply) override;
  HRESULT STDMETHODCALLTYPE get_MailHost(BSTR* host) override;
  HRESULT STDMETHODCALLTYPE get_IsDisposable(VARIANT_BOOL* listed) override;
  HRESULT STDMETHODCALLTYPE get_IsFreeProvider(VARIANT_BOOL* listed) override;
  HRESULT STDMETHODCALLTYPE get_IsRoleAccount(VARIANT_BOOL* listed) override;
  HRESULT STDMETHODCALLTYPE get_Suggestion(BSTR* address) override;
  HRESULT STDMETHODCALLTYPE get_RetryAfter(LONG* seconds) override;
  HRESULT STDMETHODCALLTYPE get_Elapsed(LONG* milliseconds) override;
  HRESULT STDMETHODCALLTYPE get_FromStore(VARIANT_BOOL* remembered) override;

 private:
  using Clock = std::chrono::steady_clock;

  // One added address, from Add until Next has handed it over and the
  // next one replaced it.
  struct Item {
    LONG index = 0;
    std::string email;  // as added
    std::chrono::milliseconds timeout{0};
    LONG max_age_s = -1;
    // Made when its check starts (or is ended before it started), so the
    // log's times count from then; guarded by mutex_ until then.
    std::unique_ptr<CheckState> state;
    Clock::time_point started, deadline;
    // The next finished one in the queue Next takes from: linked through
    // the items, so queueing a verdict never needs memory.
    std::shared_ptr<Item> next_done;
  };
  using ItemPtr = std::shared_ptr<Item>;

  // The addresses of one domain a worker runs together.
  struct Group {
    std::string domain;  // the queue's key
    std::vector<ItemPtr> items;
    CancelSignal cancel;  // fired by Cancel, or once every item has a verdict
    Clock::time_point earliest_overrun;  // the first moment an open item may pass deadline + grace
  };
  using GroupPtr = std::shared_ptr<Group>;

  ~BatchObject() override;

  void Work();
  // Waits for a group this worker may run; null when the object is closing.
  GroupPtr TakeGroup();
  void RunGroup(Group& group);
  void ProbeGroup(Group& group, std::vector<ItemPtr>& items, std::vector<PreparedCheck>& prepared);
  void EndGroup(const GroupPtr& group);
  // Starts workers up to Jobs while there is work for them; with mutex_
  // held. False when not even one could be started.
  bool StartWorkers();

  // Gives item its verdict unless it has one, and queues it for Next. With
  // mutex_ held.
  bool FinishLocked(const ItemPtr& item, CheckOutcome outcome, std::string_view log_prefix);
  void Finish(const ItemPtr& item, CheckOutcome outcome, std::string_view log_prefix);
  // Ends the checks that overran deadline + grace; with mutex_ held.
  void EnforceDeadlines(Clock::time_point now);
  Clock::time_point NextOverrun() const;  // with mutex_ held

  // The host check's finding, run on first need.
  HostFinding HostFound();
  HostFinding CheckThisHostOverTheListsStore();
  // The store, opened on first need and shared by every worker (its calls
  // are serialised inside).
  Store* SharedStore(std::string& error);

  // One value of the check Next handed over last, or E_PENDING before the
  // first: get reads its outcome (const CheckOutcome&, T*) or the item
  // itself (const Item&, T*).
  template <typename T, typename Get>
  HRESULT CurrentValue(T* out, Get get);

  const Settings settings_;
  const std::string settings_error_;
  const HostChecker host_checker_;
  const GroupProber prober_;
  const std::chrono::milliseconds grace_;
  const std::size_t max_group_;

  std::mutex mutex_;
  std::condition_variable work_;      // work queued, a domain freed, Jobs raised, or closing
  std::condition_variable finished_;  // a check finished
  bool closing_ = false;
  bool cancelled_ = false;
  std::chrono::milliseconds timeout_;
  LONG max_age_s_ = -1;
  LONG jobs_ = 8;
  LONG added_ = 0;
  LONG handed_over_ = 0;
  LONG completed_ = 0;
  // Queued addresses per domain, and the domains by their first queued
  // address's index: the next group is the first domain no worker holds.
  std::unordered_map<std::string, std::deque<ItemPtr>> queued_;
  std::map<LONG, std::string> order_;
  std::set<std::string> held_;
  std::vector<GroupPtr> running_;
  ItemPtr done_head_, done_tail_;  // finished, not yet handed over, in the order they finished
  ItemPtr current_;
  std::optional<CheckOutcome> current_outcome_;
  LONG busy_ = 0;  // workers running a group
  std::vector<std::thread> workers_;

  std::mutex host_mutex_;
  std::optional<HostFinding> host_;

  std::mutex store_mutex_;
  bool store_opened_ = false;
  std::unique_ptr<Store> store_;
  std::string store_error_;
};

}  // namespace verifier
