// The proxy, the stub and the server loop in one process over a socket pair:
// when memory runs out on either side, or a request is larger than a server
// takes, a call fails with its own code and the connection stays usable.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/channel.h"
#include "platform/com_toolkit.h"
#include "platform/local_server.h"
#include "platform/marshaling.h"
#include "tests/support/failing_allocator.h"
#include "verifier/email_verifier.h"

namespace {

// An object whose strings are long enough that copying them allocates.
class Fixed final
    : public com::DispatchObject<IEmailVerifier, &IID_IUnknown, &IID_IDispatch, &IID_IEmailVerifier> {
 public:
  // Keeps only the length of what arrived. get_Timeout hands that length back, so a test can see
  // how much of a large request crossed.
  HRESULT STDMETHODCALLTYPE put_Email(BSTR email) override {
    received_ = SysStringLen(email);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Email(BSTR* out) override { return Text(out); }
  HRESULT STDMETHODCALLTYPE get_Status(LONG* status) override {
    *status = 3;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Timeout(LONG* seconds) override {
    *seconds = static_cast<LONG>(received_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Timeout(LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ResultString(BSTR* out) override { return Text(out); }
  HRESULT STDMETHODCALLTYPE get_Log(BSTR* out) override { return Text(out); }
  HRESULT STDMETHODCALLTYPE get_Comment(BSTR* out) override { return Text(out); }
  HRESULT STDMETHODCALLTYPE get_ResultCode(LONG* code) override {
    *code = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CleanEmail(BSTR* out) override { return Text(out); }

 private:
  // Every string getter allocates 300 units on each call, so under an injected allocation failure
  // this can return E_OUTOFMEMORY, which the tests accept.
  HRESULT Text(BSTR* out) {
    const std::u16string text(300, u'x');
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  UINT received_ = 0;
};

// A proxy in this thread, the server loop on another; before each call the
// server thread may be told to run out of memory.
class Wire : public testing::Test {
 protected:
  // pair[1] goes to the server thread, and pair[0] to the proxy's Channel, each owned by a
  // UniqueFd. Both sides use the same IEmailVerifier marshaler, one as the stub and one as the
  // proxy maker.
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const com::InterfaceMarshaler* marshaler = com::FindInterfaceMarshaler(IID_IEmailVerifier);
    ASSERT_NE(marshaler, nullptr);
    server_ = std::thread([this, marshaler, fd = pair[1]] {
      com::UniqueFd end(fd);
      com::ComPtr<IEmailVerifier> object;
      object.attach(new Fixed);
      // Reads server_allocations_ before ServeOneCall blocks for the next request, so a new value
      // takes effect one call late. The FailAllocations scope covers exactly one served call and
      // ends with the iteration.
      for (;;) {
        const long succeed = server_allocations_.load();
        std::unique_ptr<testing_support::FailAllocations> fail;
        if (succeed >= 0) fail = std::make_unique<testing_support::FailAllocations>(succeed);
        if (com::ServeOneCall(end.get(), *marshaler, object.get()) != com::CallStatus::kServed) break;
      }
    });
    // attach takes the one reference that make_proxy returns, so the reset in TearDown is the
    // proxy's last release.
    proxy_.attach(static_cast<IEmailVerifier*>(marshaler->make_proxy(
        std::make_unique<com::Channel>(com::UniqueFd(pair[0]), com::ServerProcess()))));
    ASSERT_TRUE(proxy_);
  }
  // The proxy must go before the join. While it lives, the server loop keeps waiting on its socket
  // and join would never return.
  void TearDown() override {
    proxy_.reset();  // hangs up: the server loop ends
    server_.join();
  }
  // Every call either succeeds or says memory ran out; afterwards the
  // connection still carries a call.
  void ExpectEveryCallAnswers() {
    com::Bstr text;
    LONG number;
    com::Bstr address(SysAllocString(u"x@example.test"));
    // All four calls run before any result is checked. The elements of a braced list are evaluated
    // left to right, so the calls go out in this order.
    const HRESULT results[] = {proxy_->get_Log(text.put()), proxy_->get_Status(&number),
                               proxy_->put_Email(address.get()), proxy_->get_Comment(text.put())};
    for (const HRESULT hr : results) EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << std::hex << hr;
  }
  // With no failure injected, a complete 300-unit get_Log must arrive. That shows no earlier
  // failure left half a message on the stream.
  void ExpectConnectionWorks() {
    com::Bstr text;
    ASSERT_EQ(proxy_->get_Log(text.put()), S_OK);
    EXPECT_EQ(text.size(), 300u);
  }

  // Atomic because the test thread writes it and the server thread reads it. -1 serves with no
  // FailAllocations at all.
  std::atomic<long> server_allocations_{-1};  // -1: no failure
  std::thread server_;
  com::ComPtr<IEmailVerifier> proxy_;
};

// Each count from 0 to 11 lets the proxy side fail at a different point. The scope closes before
// ExpectConnectionWorks, so that check runs with allocations restored.
TEST_F(Wire, OutOfMemoryInTheProxyIsACallsFailure) {
  for (long succeed = 0; succeed < 12; ++succeed) {
    {
      testing_support::FailAllocations fail(succeed);
      ExpectEveryCallAnswers();
    }
    ExpectConnectionWorks();
  }
}

TEST_F(Wire, OutOfMemoryInTheStubOrServerLoopIsACallsFailure) {
  for (long succeed = 0; succeed < 12; ++succeed) {
    // The loop has already read -1 for the first of the four calls, so the count takes effect from
    // the second call on.
    server_allocations_ = succeed;
    ExpectEveryCallAnswers();
    server_allocations_ = -1;
    com::Bstr text;
    // The loop read the failing count before this call, so this call may fail, and its result is
    // ignored. The loop reads -1 only for the call after it.
    proxy_->get_Log(text.put());  // the server loop picks up the change
    ExpectConnectionWorks();
  }
}

// kMaxRequestBytes / 2 UTF-16 units are kMaxRequestBytes bytes of text alone, so the request
// exceeds the limit before anything else is counted. The expected result is E_INVALIDARG, and the
// connection survives.
TEST_F(Wire, ARequestLargerThanTheServerTakesIsRefusedAndTheConnectionKept) {
  const std::u16string big(com::kMaxRequestBytes / 2, u'x');
  com::Bstr text(SysAllocStringLen(big.data(), static_cast<UINT>(big.size())));
  EXPECT_EQ(proxy_->put_Email(text.get()), E_INVALIDARG);
  ExpectConnectionWorks();
  // Eight units, or 16 bytes, fewer is expected to fit. get_Timeout then returns the length the
  // server received, which shows the whole string arrived.
  const std::u16string fits(com::kMaxRequestBytes / 2 - 8, u'x');
  text.reset(SysAllocStringLen(fits.data(), static_cast<UINT>(fits.size())));
  EXPECT_EQ(proxy_->put_Email(text.get()), S_OK);
  LONG received = 0;
  ASSERT_EQ(proxy_->get_Timeout(&received), S_OK);
  EXPECT_EQ(received, static_cast<LONG>(fits.size()));
}

}  // namespace

namespace {

TEST(Channel, ALocalSendFailureIsNotReportedAsACorruptReply) {
  // A descriptor that is not a socket: sending fails on our side.
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const com::InterfaceMarshaler* marshaler = com::FindInterfaceMarshaler(IID_IEmailVerifier);
  com::ComPtr<IEmailVerifier> proxy;
  proxy.attach(static_cast<IEmailVerifier*>(
      marshaler->make_proxy(std::make_unique<com::Channel>(com::UniqueFd(fd), com::ServerProcess()))));
  LONG status = -1;
  // Writing to /dev/null through the socket path fails on this side. That failure is reported as a
  // system-call failure, not as a corrupt reply, and after it the channel is closed for good.
  EXPECT_EQ(proxy->get_Status(&status), RPC_E_SYS_CALL_FAILED);
  EXPECT_EQ(proxy->get_Status(&status), RPC_E_DISCONNECTED) << "the connection is not used again";
}

}  // namespace

namespace {

// An object with IEmailVerifier2 whose every property has a value of its
// own, so a value that crossed into another slot, or lost its kind, shows.
class FullMailbox final : public com::DispatchObject<IEmailVerifier2, &IID_IUnknown, &IID_IDispatch,
                                                &IID_IEmailVerifier, &IID_IEmailVerifier2> {
 public:
  // Public, so that AFlagOtherThanTrueOrFalseIsACorruptReply can put values other than 0 and -1 on
  // the wire.
  VARIANT_BOOL role = VARIANT_TRUE;  // what get_IsRoleAccount answers
  HRESULT cancel_result = S_FALSE;   // what Cancel answers

  HRESULT STDMETHODCALLTYPE put_Email(BSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Email(BSTR* out) override { return Text(u"full@example.test", out); }
  HRESULT STDMETHODCALLTYPE get_Status(LONG* status) override { return Number(3, status); }
  HRESULT STDMETHODCALLTYPE get_Timeout(LONG* seconds) override { return Number(60, seconds); }
  HRESULT STDMETHODCALLTYPE put_Timeout(LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_ResultString(BSTR* out) override { return Text(u"Risky", out); }
  HRESULT STDMETHODCALLTYPE get_Log(BSTR* out) override { return Text(u"log", out); }
  HRESULT STDMETHODCALLTYPE get_Comment(BSTR* out) override { return Text(u"comment", out); }
  HRESULT STDMETHODCALLTYPE get_ResultCode(LONG* code) override { return Number(2, code); }
  HRESULT STDMETHODCALLTYPE get_CleanEmail(BSTR* out) override { return Text(u"full@example.test", out); }
  HRESULT STDMETHODCALLTYPE get_Reason(VerifyReason* reason) override {
    *reason = vrMailboxFull;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SmtpCode(LONG* code) override { return Number(552, code); }
  HRESULT STDMETHODCALLTYPE get_EnhancedCode(BSTR* out) override { return Text(u"5.2.2", out); }
  HRESULT STDMETHODCALLTYPE get_SmtpReply(BSTR* out) override {
    // Includes ü and a code point outside the BMP, so a surrogate pair has to cross intact.
    return Text(u"552-5.2.2 Postfach \u00fcberf\u00fcllt / 552 5.2.2 \U0001F4EC", out);
  }
  HRESULT STDMETHODCALLTYPE get_MailHost(BSTR* out) override { return Text(u"mx.example.test [192.0.2.1]", out); }
  HRESULT STDMETHODCALLTYPE get_IsDisposable(VARIANT_BOOL* listed) override { return Flag(VARIANT_TRUE, listed); }
  HRESULT STDMETHODCALLTYPE get_IsFreeProvider(VARIANT_BOOL* listed) override { return Flag(VARIANT_FALSE, listed); }
  HRESULT STDMETHODCALLTYPE get_IsRoleAccount(VARIANT_BOOL* listed) override { return Flag(role, listed); }
  HRESULT STDMETHODCALLTYPE get_Suggestion(BSTR* out) override { return Text(u"full@gmail.com", out); }
  HRESULT STDMETHODCALLTYPE get_RetryAfter(LONG* seconds) override { return Number(120, seconds); }
  HRESULT STDMETHODCALLTYPE get_Elapsed(LONG* milliseconds) override { return Number(1234, milliseconds); }
  HRESULT STDMETHODCALLTYPE Cancel() override { return cancel_result; }
  HRESULT STDMETHODCALLTYPE get_MaxAge(LONG* seconds) override { return Number(max_age, seconds); }
  HRESULT STDMETHODCALLTYPE put_MaxAge(LONG seconds) override {
    max_age = seconds;
    return S_OK;
  }
  // Starts at -1, so a stored 3600 can only come from put_MaxAge.
  LONG max_age = -1;

 private:
  // Returns E_OUTOFMEMORY when SysAllocString gives null.
  static HRESULT Text(const char16_t* text, BSTR* out) {
    *out = SysAllocString(text);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT Number(LONG value, LONG* out) {
    *out = value;
    return S_OK;
  }
  static HRESULT Flag(VARIANT_BOOL value, VARIANT_BOOL* out) {
    *out = value;
    return S_OK;
  }
};

// The proxy a caller gets, in this thread, for `object` served by `stub` on
// another thread over a socket pair; the proxy is made as an activation for
// `proxy_iid` makes it.
class Served {
 public:
  // The AddRef hands the thread its own reference, which it releases only after the loop ends. The
  // stub is captured by copy. The proxy comes from the marshaler registered for proxy_iid, which
  // may differ from the stub, as with the older stub below.
  Served(const IID& proxy_iid, const com::InterfaceMarshaler& stub, IUnknown* object) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
    object->AddRef();
    server_ = std::thread([stub, object, fd = pair[1]] {
      com::UniqueFd end(fd);
      while (com::ServeOneCall(end.get(), stub, object) == com::CallStatus::kServed) {
      }
      object->Release();
    });
    proxy.attach(com::FindInterfaceMarshaler(proxy_iid)->make_proxy(
        std::make_unique<com::Channel>(com::UniqueFd(pair[0]), com::ServerProcess())));
  }
  // Resetting the proxy hangs up, so the loop sees a status other than kServed and the join can
  // finish.
  ~Served() {
    proxy.reset();  // hangs up: the server loop ends
    server_.join();
  }
  // The proxy as IEmailVerifier2, or null with the QueryInterface result in `result`.
  com::ComPtr<IEmailVerifier2> AsSecond(HRESULT& result) const {
    com::ComPtr<IEmailVerifier2> second;
    result = proxy->QueryInterface(IID_IEmailVerifier2, second.put_void());
    return second;
  }

  com::ComPtr<IUnknown> proxy;

 private:
  std::thread server_;
};

// Copies by SysStringLen, so embedded NULs and surrogates are kept.
std::u16string Take(com::Bstr& text) { return std::u16string(text.get(), text.size()); }

TEST(Wire2, EverySlotCrossesWithItsValueWhicheverWayTheProxyWasMade) {
  // The first pass makes the proxy for IEmailVerifier2 directly. The second makes it for
  // IEmailVerifier and reaches the second interface through QueryInterface.
  for (const IID* activated : {&IID_IEmailVerifier2, &IID_IEmailVerifier}) {
    SCOPED_TRACE(activated == &IID_IEmailVerifier ? "IEmailVerifier, then QueryInterface" : "IEmailVerifier2");
    com::ComPtr<FullMailbox> object;
    object.attach(new FullMailbox);
    const Served served(*activated, *com::FindInterfaceMarshaler(*activated), object.get());
    HRESULT found = E_FAIL;
    const com::ComPtr<IEmailVerifier2> v = served.AsSecond(found);
    ASSERT_EQ(found, S_OK);
    VerifyReason reason = vrNone;
    // Each out value starts different from what the object answers, so each check proves that a
    // value was written.
    LONG code = 0, retry = 0, elapsed = 0, result = -1;
    VARIANT_BOOL disposable = VARIANT_FALSE, free_provider = VARIANT_TRUE, role = VARIANT_FALSE;
    com::Bstr enhanced, reply, host, suggestion;
    EXPECT_EQ(v->get_Reason(&reason), S_OK);
    EXPECT_EQ(v->get_SmtpCode(&code), S_OK);
    EXPECT_EQ(v->get_EnhancedCode(enhanced.put()), S_OK);
    EXPECT_EQ(v->get_SmtpReply(reply.put()), S_OK);
    EXPECT_EQ(v->get_MailHost(host.put()), S_OK);
    EXPECT_EQ(v->get_IsDisposable(&disposable), S_OK);
    EXPECT_EQ(v->get_IsFreeProvider(&free_provider), S_OK);
    EXPECT_EQ(v->get_IsRoleAccount(&role), S_OK);
    EXPECT_EQ(v->get_Suggestion(suggestion.put()), S_OK);
    EXPECT_EQ(v->get_RetryAfter(&retry), S_OK);
    EXPECT_EQ(v->get_Elapsed(&elapsed), S_OK);
    EXPECT_EQ(v->get_ResultCode(&result), S_OK) << "the first interface's slots, through the second";
    EXPECT_EQ(reason, vrMailboxFull);
    EXPECT_EQ(code, 552);
    EXPECT_EQ(Take(enhanced), u"5.2.2");
    EXPECT_EQ(Take(reply), u"552-5.2.2 Postfach \u00fcberf\u00fcllt / 552 5.2.2 \U0001F4EC");
    EXPECT_EQ(Take(host), u"mx.example.test [192.0.2.1]");
    EXPECT_EQ(disposable, VARIANT_TRUE);
    EXPECT_EQ(free_provider, VARIANT_FALSE);
    EXPECT_EQ(role, VARIANT_TRUE);
    EXPECT_EQ(Take(suggestion), u"full@gmail.com");
    EXPECT_EQ(retry, 120);
    EXPECT_EQ(elapsed, 1234);
    EXPECT_EQ(result, 2);
    // Cancel's result is all its reply holds: S_FALSE stays S_FALSE.
    EXPECT_EQ(v->Cancel(), S_FALSE);
    // The server thread calls this same object, so the new field value decides the next Cancel's
    // reply.
    object->cancel_result = S_OK;
    EXPECT_EQ(v->Cancel(), S_OK);
    LONG max_age = 0;
    // Checked on the object itself, so that the value is shown to have reached the server, not
    // just to have come back.
    EXPECT_EQ(v->put_MaxAge(3600), S_OK);
    EXPECT_EQ(object->max_age, 3600) << "put_MaxAge carries its value";
    EXPECT_EQ(v->get_MaxAge(&max_age), S_OK);
    EXPECT_EQ(max_age, 3600);
  }
}

// A VARIANT_BOOL is 0 or -1; anything else on the wire is a reply that
// was damaged or is not ours, and the connection is given up.
TEST(Wire2, AFlagOtherThanTrueOrFalseIsACorruptReply) {
  // 1, -2 and 0x7fff: neither 0 nor -1.
  for (const VARIANT_BOOL wrong : {VARIANT_BOOL{1}, VARIANT_BOOL{-2}, VARIANT_BOOL{0x7fff}}) {
    com::ComPtr<FullMailbox> object;
    object.attach(new FullMailbox);
    object->role = wrong;
    const Served served(IID_IEmailVerifier2, *com::FindInterfaceMarshaler(IID_IEmailVerifier2), object.get());
    HRESULT found = E_FAIL;
    const com::ComPtr<IEmailVerifier2> v = served.AsSecond(found);
    ASSERT_EQ(found, S_OK);
    VARIANT_BOOL role = VARIANT_TRUE;
    EXPECT_EQ(v->get_IsRoleAccount(&role), RPC_E_INVALID_DATAPACKET) << wrong;
    // role started as VARIANT_TRUE, so VARIANT_FALSE shows the proxy cleared it after the failure.
    EXPECT_EQ(role, VARIANT_FALSE) << "a failed call hands out no value";
    LONG status = 0;
    EXPECT_EQ(v->get_Status(&status), RPC_E_DISCONNECTED) << wrong;
  }
}

// A stub built before IEmailVerifier2 answers every slot it lacks, slot 0
// included, with RPC_S_PROCNUM_OUT_OF_RANGE.
bool OlderStub(IUnknown* object, uint32_t op, com::WireReader& args, com::WireWriter& reply) {
  // Op 0 and ops above 16 get only a code in the reply. Ops 1 to 16 go to the current
  // IEmailVerifier marshaler's invoke.
  if (op == 0 || op > 16) {
    reply.PutI32(MakeHresult(0x800706d1u));
    return true;
  }
  return com::FindInterfaceMarshaler(IID_IEmailVerifier)->invoke(object, op, args, reply);
}

// A caller of an older server, or of one whose object lacks the interface,
// gets E_NOINTERFACE, and the first interface goes on working.
TEST(Wire2, AServerWithoutTheSecondInterfaceAnswersNoInterface) {
  // Served builds its proxy from the registered IEmailVerifier marshaler, so only this marshaler's
  // stub side is used.
  const com::InterfaceMarshaler older{&IID_IEmailVerifier, nullptr, OlderStub};
  struct {
    const char* name;
    const com::InterfaceMarshaler* stub;
    bool object_has_second;
  } cases[] = {{"an older stub", &older, true},
               {"an object with the first interface only", com::FindInterfaceMarshaler(IID_IEmailVerifier), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    com::ComPtr<IUnknown> object;
    // FullMailbox has the second interface, so its E_NOINTERFACE can only come from the older
    // stub. Fixed lacks it and is served by the current stub.
    if (c.object_has_second) {
      object.attach(static_cast<IEmailVerifier2*>(new FullMailbox));
    } else {
      object.attach(static_cast<IEmailVerifier*>(new Fixed));
    }
    const Served served(IID_IEmailVerifier, *c.stub, object.get());
    // Asked twice, to show that a refusal leaves the connection able to carry another request.
    for (int ask = 0; ask < 2; ++ask) {
      HRESULT found = S_OK;
      const com::ComPtr<IEmailVerifier2> v = served.AsSecond(found);
      EXPECT_EQ(found, E_NOINTERFACE);
      EXPECT_FALSE(v);
    }
    com::ComPtr<IEmailVerifier> first;
    ASSERT_EQ(served.proxy->QueryInterface(IID_IEmailVerifier, first.put_void()), S_OK);
    LONG status = 0;
    EXPECT_EQ(first->get_Status(&status), S_OK);
    EXPECT_EQ(status, 3);
    com::Bstr text;
    EXPECT_EQ(first->get_ResultString(text.put()), S_OK);
  }
}

// A list object whose every slot has a value of its own and which keeps
// what it was given, so a value that crossed into another slot, lost its
// kind or went the wrong way shows. With `pending` set, the current check's
// properties fail as before the first Next.
class FullList final : public com::DispatchObject<IEmailVerifierBatch, &IID_IUnknown, &IID_IDispatch,
                                                     &IID_IEmailVerifierBatch> {
 public:
  // Public, so tests can check what each put and Add delivered to the object.
  bool pending = false;
  LONG timeout = 60, max_age = -1, jobs = 8, wait_ms = -1;
  std::u16string added;
  int cancels = 0;

  HRESULT STDMETHODCALLTYPE get_Timeout(LONG* seconds) override { return Number(timeout, seconds); }
  HRESULT STDMETHODCALLTYPE put_Timeout(LONG seconds) override { return Keep(seconds, timeout); }
  HRESULT STDMETHODCALLTYPE get_MaxAge(LONG* seconds) override { return Number(max_age, seconds); }
  HRESULT STDMETHODCALLTYPE put_MaxAge(LONG seconds) override { return Keep(seconds, max_age); }
  HRESULT STDMETHODCALLTYPE get_Jobs(LONG* out) override { return Number(jobs, out); }
  HRESULT STDMETHODCALLTYPE put_Jobs(LONG value) override { return Keep(value, jobs); }
  HRESULT STDMETHODCALLTYPE Add(BSTR email, LONG* index) override {
    added.assign(email, SysStringLen(email));
    *index = 41;
    return S_OK;
  }
  // Records the wait it was given. While pending it answers -1 with S_FALSE, and 7 with S_OK
  // otherwise.
  HRESULT STDMETHODCALLTYPE Next(LONG wait, LONG* index) override {
    wait_ms = wait;
    *index = pending ? -1 : 7;
    return pending ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Pending(LONG* count) override { return Number(5, count); }
  HRESULT STDMETHODCALLTYPE get_Completed(LONG* count) override { return Number(9, count); }
  HRESULT STDMETHODCALLTYPE Cancel() override {
    ++cancels;
    return S_FALSE;
  }
  // HostCheck and CanVerify pass current = false, so they answer S_OK even while pending.
  HRESULT STDMETHODCALLTYPE get_HostCheck(BSTR* out) override { return Text(u"port 25 is closed \u00e0 tout", out, false); }
  HRESULT STDMETHODCALLTYPE get_CanVerify(VARIANT_BOOL* can) override { return Flag(VARIANT_FALSE, can, false); }
  HRESULT STDMETHODCALLTYPE get_Index(LONG* index) override { return Current(7, index); }
  HRESULT STDMETHODCALLTYPE get_Email(BSTR* out) override { return Text(u" Full@Example.test", out); }
  HRESULT STDMETHODCALLTYPE get_CleanEmail(BSTR* out) override { return Text(u"Full@example.test", out); }
  HRESULT STDMETHODCALLTYPE get_ResultCode(LONG* code) override { return Current(2, code); }
  HRESULT STDMETHODCALLTYPE get_ResultString(BSTR* out) override { return Text(u"Risky", out); }
  HRESULT STDMETHODCALLTYPE get_Reason(VerifyReason* reason) override {
    // Writes nothing before E_PENDING, unlike Text and Flag.
    if (pending) return E_PENDING;
    *reason = vrMailboxFull;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Comment(BSTR* out) override { return Text(u"comment", out); }
  HRESULT STDMETHODCALLTYPE get_Log(BSTR* out) override { return Text(u"+0.000s log\n", out); }
  HRESULT STDMETHODCALLTYPE get_SmtpCode(LONG* code) override { return Current(552, code); }
  HRESULT STDMETHODCALLTYPE get_EnhancedCode(BSTR* out) override { return Text(u"5.2.2", out); }
  HRESULT STDMETHODCALLTYPE get_SmtpReply(BSTR* out) override {
    return Text(u"552-5.2.2 Postfach \u00fcberf\u00fcllt / 552 5.2.2 \U0001F4EC", out);
  }
  HRESULT STDMETHODCALLTYPE get_MailHost(BSTR* out) override { return Text(u"mx.example.test [192.0.2.1]", out); }
  HRESULT STDMETHODCALLTYPE get_IsDisposable(VARIANT_BOOL* listed) override { return Flag(VARIANT_TRUE, listed); }
  HRESULT STDMETHODCALLTYPE get_IsFreeProvider(VARIANT_BOOL* listed) override { return Flag(VARIANT_FALSE, listed); }
  HRESULT STDMETHODCALLTYPE get_IsRoleAccount(VARIANT_BOOL* listed) override { return Flag(VARIANT_TRUE, listed); }
  HRESULT STDMETHODCALLTYPE get_Suggestion(BSTR* out) override { return Text(u"full@gmail.com", out); }
  HRESULT STDMETHODCALLTYPE get_RetryAfter(LONG* seconds) override { return Current(120, seconds); }
  HRESULT STDMETHODCALLTYPE get_Elapsed(LONG* milliseconds) override { return Current(1234, milliseconds); }
  HRESULT STDMETHODCALLTYPE get_FromStore(VARIANT_BOOL* remembered) override { return Flag(VARIANT_TRUE, remembered); }

 private:
  static HRESULT Number(LONG value, LONG* out) {
    *out = value;
    return S_OK;
  }
  static HRESULT Keep(LONG value, LONG& kept) {
    kept = value;
    return S_OK;
  }
  // The LONG getters write nothing when pending, so a zero seen by the caller must come from the
  // marshaling layer.
  HRESULT Current(LONG value, LONG* out) const { return pending ? E_PENDING : Number(value, out); }
  // A stub hands back what the object wrote even on failure unless it
  // zeroes it: write something first, so a leak across a failure shows.
  HRESULT Text(const char16_t* text, BSTR* out, bool current = true) const {
    *out = SysAllocString(text);
    if (!*out) return E_OUTOFMEMORY;
    return current && pending ? E_PENDING : S_OK;
  }
  HRESULT Flag(VARIANT_BOOL value, VARIANT_BOOL* out, bool current = true) const {
    *out = value;
    return current && pending ? E_PENDING : S_OK;
  }
};

TEST(WireBatch, EverySlotCrossesWithItsValue) {
  com::ComPtr<FullList> object;
  object.attach(new FullList);
  const Served served(IID_IEmailVerifierBatch, *com::FindInterfaceMarshaler(IID_IEmailVerifierBatch), object.get());
  com::ComPtr<IEmailVerifierBatch> b;
  ASSERT_EQ(served.proxy->QueryInterface(IID_IEmailVerifierBatch, b.put_void()), S_OK);

  // Each put is followed by its get, so a value is shown to cross both ways. For jobs, the
  // object's field is checked as well.
  LONG number = 0;
  EXPECT_EQ(b->put_Timeout(30), S_OK);
  EXPECT_EQ(b->get_Timeout(&number), S_OK);
  EXPECT_EQ(number, 30);
  EXPECT_EQ(b->put_MaxAge(3600), S_OK);
  EXPECT_EQ(b->get_MaxAge(&number), S_OK);
  EXPECT_EQ(number, 3600);
  EXPECT_EQ(b->put_Jobs(16), S_OK);
  EXPECT_EQ(b->get_Jobs(&number), S_OK);
  EXPECT_EQ(number, 16);
  EXPECT_EQ(object->jobs, 16);

  // ü and a code point outside the BMP in the address, so Add has to carry surrogates and
  // non-ASCII text.
  const std::u16string address = u"J\u00fcrgen@b\u00fccher.example \U0001F4EC";
  com::Bstr email(SysAllocStringLen(address.data(), static_cast<UINT>(address.size())));
  LONG index = -1;
  EXPECT_EQ(b->Add(email.get(), &index), S_OK);
  EXPECT_EQ(object->added, address);
  EXPECT_EQ(index, 41);
  EXPECT_EQ(b->Next(2500, &index), S_OK);
  EXPECT_EQ(object->wait_ms, 2500);
  EXPECT_EQ(index, 7);
  EXPECT_EQ(b->get_Pending(&number), S_OK);
  EXPECT_EQ(number, 5);
  EXPECT_EQ(b->get_Completed(&number), S_OK);
  EXPECT_EQ(number, 9);
  EXPECT_EQ(b->Cancel(), S_FALSE) << "Cancel's result is all its reply holds";
  EXPECT_EQ(object->cancels, 1);

  com::Bstr finding, mail, clean, word, comment, log, enhanced, reply, host, suggestion;
  // Every flag starts opposite to the object's answer.
  VARIANT_BOOL can = VARIANT_TRUE, disposable = VARIANT_FALSE, free_provider = VARIANT_TRUE,
               role = VARIANT_FALSE, remembered = VARIANT_FALSE;
  LONG current = 0, result = 0, code = 0, retry = 0, elapsed = 0;
  VerifyReason reason = vrNone;
  EXPECT_EQ(b->get_HostCheck(finding.put()), S_OK);
  EXPECT_EQ(b->get_CanVerify(&can), S_OK);
  EXPECT_EQ(b->get_Index(&current), S_OK);
  EXPECT_EQ(b->get_Email(mail.put()), S_OK);
  EXPECT_EQ(b->get_CleanEmail(clean.put()), S_OK);
  EXPECT_EQ(b->get_ResultCode(&result), S_OK);
  EXPECT_EQ(b->get_ResultString(word.put()), S_OK);
  EXPECT_EQ(b->get_Reason(&reason), S_OK);
  EXPECT_EQ(b->get_Comment(comment.put()), S_OK);
  EXPECT_EQ(b->get_Log(log.put()), S_OK);
  EXPECT_EQ(b->get_SmtpCode(&code), S_OK);
  EXPECT_EQ(b->get_EnhancedCode(enhanced.put()), S_OK);
  EXPECT_EQ(b->get_SmtpReply(reply.put()), S_OK);
  EXPECT_EQ(b->get_MailHost(host.put()), S_OK);
  EXPECT_EQ(b->get_IsDisposable(&disposable), S_OK);
  EXPECT_EQ(b->get_IsFreeProvider(&free_provider), S_OK);
  EXPECT_EQ(b->get_IsRoleAccount(&role), S_OK);
  EXPECT_EQ(b->get_Suggestion(suggestion.put()), S_OK);
  EXPECT_EQ(b->get_RetryAfter(&retry), S_OK);
  EXPECT_EQ(b->get_Elapsed(&elapsed), S_OK);
  EXPECT_EQ(b->get_FromStore(&remembered), S_OK);
  EXPECT_EQ(Take(finding), u"port 25 is closed \u00e0 tout");
  EXPECT_EQ(can, VARIANT_FALSE);
  EXPECT_EQ(current, 7);
  // The leading space and the upper case come back as the object gave them.
  EXPECT_EQ(Take(mail), u" Full@Example.test");
  EXPECT_EQ(Take(clean), u"Full@example.test");
  EXPECT_EQ(result, 2);
  EXPECT_EQ(Take(word), u"Risky");
  EXPECT_EQ(reason, vrMailboxFull);
  EXPECT_EQ(Take(comment), u"comment");
  EXPECT_EQ(Take(log), u"+0.000s log\n");
  EXPECT_EQ(code, 552);
  EXPECT_EQ(Take(enhanced), u"5.2.2");
  EXPECT_EQ(Take(reply), u"552-5.2.2 Postfach \u00fcberf\u00fcllt / 552 5.2.2 \U0001F4EC");
  EXPECT_EQ(Take(host), u"mx.example.test [192.0.2.1]");
  EXPECT_EQ(disposable, VARIANT_TRUE);
  EXPECT_EQ(free_provider, VARIANT_FALSE);
  EXPECT_EQ(role, VARIANT_TRUE);
  EXPECT_EQ(Take(suggestion), u"full@gmail.com");
  EXPECT_EQ(retry, 120);
  EXPECT_EQ(elapsed, 1234);
  EXPECT_EQ(remembered, VARIANT_TRUE);
}

// Before the first Next: S_FALSE from Next keeps its -1, and a property
// that fails hands out no value, whatever the object wrote.
TEST(WireBatch, AFailedOrEmptyAnswerHandsOutNothing) {
  com::ComPtr<FullList> object;
  object.attach(new FullList);
  object->pending = true;
  const Served served(IID_IEmailVerifierBatch, *com::FindInterfaceMarshaler(IID_IEmailVerifierBatch), object.get());
  com::ComPtr<IEmailVerifierBatch> b;
  ASSERT_EQ(served.proxy->QueryInterface(IID_IEmailVerifierBatch, b.put_void()), S_OK);
  // 99 is preset, so the -1 is shown to be Next's own answer carried back with S_FALSE.
  LONG index = 99;
  EXPECT_EQ(b->Next(0, &index), S_FALSE);
  EXPECT_EQ(index, -1);
  com::Bstr text;
  // The object allocated a string before returning E_PENDING, and the caller still gets null.
  EXPECT_EQ(b->get_Comment(text.put()), E_PENDING);
  EXPECT_EQ(text.get(), nullptr);
  // Current wrote nothing, yet the caller sees 0, not its preset 99.
  LONG code = 99;
  EXPECT_EQ(b->get_SmtpCode(&code), E_PENDING);
  EXPECT_EQ(code, 0);
  // The object wrote VARIANT_TRUE before failing, and the caller gets VARIANT_FALSE.
  VARIANT_BOOL remembered = VARIANT_TRUE;
  EXPECT_EQ(b->get_FromStore(&remembered), E_PENDING);
  EXPECT_EQ(remembered, VARIANT_FALSE);
  EXPECT_EQ(b->get_HostCheck(text.put()), S_OK) << "the machine's finding needs no current check";
}

}  // namespace
