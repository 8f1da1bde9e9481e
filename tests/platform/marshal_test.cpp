// The proxy, the stub and the server loop in one process over a socket pair:
// when memory runs out on either side, or a request is larger than a server
// takes, a call fails with its own code and the connection stays usable.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>

#include <memory>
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
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const com::InterfaceMarshaler* marshaler = com::FindInterfaceMarshaler(IID_IEmailVerifier);
    ASSERT_NE(marshaler, nullptr);
    server_ = std::thread([this, marshaler, fd = pair[1]] {
      com::UniqueFd end(fd);
      com::ComPtr<IEmailVerifier> object;
      object.attach(new Fixed);
      for (;;) {
        const long succeed = server_allocations_.load();
        std::unique_ptr<testing_support::FailAllocations> fail;
        if (succeed >= 0) fail = std::make_unique<testing_support::FailAllocations>(succeed);
        if (com::ServeOneCall(end.get(), *marshaler, object.get()) != com::CallStatus::kServed) break;
      }
    });
    proxy_.attach(static_cast<IEmailVerifier*>(marshaler->make_proxy(
        std::make_unique<com::Channel>(com::UniqueFd(pair[0]), com::ServerProcess()))));
    ASSERT_TRUE(proxy_);
  }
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
    const HRESULT results[] = {proxy_->get_Log(text.put()), proxy_->get_Status(&number),
                               proxy_->put_Email(address.get()), proxy_->get_Comment(text.put())};
    for (const HRESULT hr : results) EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << std::hex << hr;
  }
  void ExpectConnectionWorks() {
    com::Bstr text;
    ASSERT_EQ(proxy_->get_Log(text.put()), S_OK);
    EXPECT_EQ(text.size(), 300u);
  }

  std::atomic<long> server_allocations_{-1};  // -1: no failure
  std::thread server_;
  com::ComPtr<IEmailVerifier> proxy_;
};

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
    server_allocations_ = succeed;
    ExpectEveryCallAnswers();
    server_allocations_ = -1;
    com::Bstr text;
    proxy_->get_Log(text.put());  // the server loop picks up the change
    ExpectConnectionWorks();
  }
}

TEST_F(Wire, ARequestLargerThanTheServerTakesIsRefusedAndTheConnectionKept) {
  const std::u16string big(com::kMaxRequestBytes / 2, u'x');
  com::Bstr text(SysAllocStringLen(big.data(), static_cast<UINT>(big.size())));
  EXPECT_EQ(proxy_->put_Email(text.get()), E_INVALIDARG);
  ExpectConnectionWorks();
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
  EXPECT_EQ(proxy->get_Status(&status), RPC_E_SYS_CALL_FAILED);
  EXPECT_EQ(proxy->get_Status(&status), RPC_E_DISCONNECTED) << "the connection is not used again";
}

}  // namespace
