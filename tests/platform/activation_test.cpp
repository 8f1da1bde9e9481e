// Activation, calls across the process boundary and their failures, as a
// COM caller sees them.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/objbase.h"
#include "tests/support/processes.h"
#include "tests/support/test_registry.h"
#include "verifier/email_verifier.h"

namespace fs = std::filesystem;

namespace {

using testing_support::ProcessAlive;

// A private registry naming one server, and a scenario for the scripted one.
class Activation : public testing::Test {
 protected:
  // The two paths go into the environment before any activation, so that both the runtime and
  // every server a test starts see the private registry and the scenario file. Every test starts
  // registered, scripted with "status 3" and initialised.
  void SetUp() override {
    setenv("COM_REGISTRY_PATH", registry_.registry().c_str(), 1);
    setenv("SCRIPTED_SCENARIO", (dir() / "scenario").c_str(), 1);
    Register(SCRIPTED_COMPONENT_PATH);
    Script("status 3");
    CoInitialize(nullptr);
  }
  // Clears both timeouts as well as the paths, so that a 300 ms bound set by one test never
  // reaches the next. CoUninitialize here balances the CoInitialize in SetUp, and tests that
  // uninitialise also initialise again before they end.
  void TearDown() override {
    CoUninitialize();
    unsetenv("COM_REGISTRY_PATH");
    unsetenv("SCRIPTED_SCENARIO");
    unsetenv("COM_ACTIVATION_TIMEOUT_MS");
    unsetenv("COM_CALL_TIMEOUT_MS");
  }
  void Register(const std::string& server) { registry_.Register(server); }
  // Every scenario ends with a "record <dir>/record" line, which names the file that ServerPid
  // reads. A test that needs its own script writes it before the Create that starts the server.
  void Script(const std::string& text) {
    testing_support::WriteFile(dir() / "scenario", text + "\nrecord " + (dir() / "record").string() + "\n");
  }
  // Reads the first word and the number that follows it. A missing or empty record, or a first
  // word other than "pid", gives 0, which callers stop on with ASSERT_GT(pid, 0).
  int ServerPid() {
    std::ifstream record(dir() / "record");
    std::string word;
    int pid = 0;
    record >> word >> pid;
    return word == "pid" ? pid : 0;
  }
  // Asks only for a local server, so each activation goes through a separate process and a
  // connection to it.
  HRESULT Create(IEmailVerifier** verifier) {
    return CoCreateInstance(CLSID_EmailVerifier, nullptr, CLSCTX_LOCAL_SERVER, IID_IEmailVerifier,
                            reinterpret_cast<void**>(verifier));
  }
  const fs::path& dir() const { return registry_.dir(); }
  testing_support::TestRegistry registry_{"activation"};
};

// Each failing call gets a non-null sentinel, 1, in its out pointer, so that the null check shows
// the runtime cleared it and did not just leave it alone.
TEST_F(Activation, FailuresAreTheRuntimesCodesAndClearThePointer) {
  const IID unknown_iid = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  void* object = reinterpret_cast<void*>(1);
  CoUninitialize();
  EXPECT_EQ(Create(reinterpret_cast<IEmailVerifier**>(&object)), CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
  CoInitialize(nullptr);

  object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_EmailVerifier, nullptr, CLSCTX_LOCAL_SERVER, unknown_iid, &object),
            E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // An IID used as a class id has no registration.
  EXPECT_EQ(CoCreateInstance(unknown_iid, nullptr, CLSCTX_LOCAL_SERVER, IID_IEmailVerifier, &object),
            REGDB_E_CLASSNOTREG);
  // The class is registered only as a local server, so asking for it in-process finds no class
  // either.
  EXPECT_EQ(CoCreateInstance(CLSID_EmailVerifier, nullptr, CLSCTX_INPROC_SERVER, IID_IEmailVerifier, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
}

TEST_F(Activation, ServerThatNeverAnswersIsGivenUpOnInBoundedTime) {
  // Silent for 3 s, then a well-formed refusal (E_ABORT): a runtime that
  // ignored the 300 ms bound would wait for it and return E_ABORT.
  const fs::path hang = dir() / "hang.sh";
  // The refusal's bytes go to descriptor 3 only after three seconds. "exec sleep 60" then keeps
  // the process alive, so only the activation bound can end the wait.
  testing_support::WriteScript(
      hang, "#!/bin/sh\nsleep 3\nprintf '\\004\\000\\000\\000\\004\\100\\000\\200' >&3\nexec sleep 60\n");
  Register(hang.string());
  setenv("COM_ACTIVATION_TIMEOUT_MS", "300", 1);
  IEmailVerifier* verifier = reinterpret_cast<IEmailVerifier*>(1);
  EXPECT_EQ(Create(&verifier), CO_E_SERVER_EXEC_FAILURE);
  EXPECT_EQ(verifier, nullptr);
}

// By the table below, the second put_Email answers 1 (S_FALSE), which is why the empty-string case
// expects S_FALSE.
TEST_F(Activation, StringsCrossIntactAndCodesComeBackUnchanged) {
  Script("status 3\nresult put_Email@2 1");
  IEmailVerifier* verifier = nullptr;
  ASSERT_EQ(Create(&verifier), S_OK);
  ASSERT_NE(verifier, nullptr);

  // get_Email hands back what put_Email took, so a round trip shows the wire.
  const char16_t units[] = {u'a', 0, u'\u00e9', 0xD83D, 0xDE00};
  struct {
    BSTR sent;
    HRESULT put_result;
  } cases[] = {{nullptr, S_OK}, {SysAllocString(u""), S_FALSE}, {SysAllocStringLen(units, 5), S_OK}};
  for (auto& c : cases) {
    EXPECT_EQ(verifier->put_Email(c.sent), c.put_result);
    // Sentinel out value, so that "NULL stays NULL" shows that get_Email actually wrote null.
    BSTR back = reinterpret_cast<BSTR>(1);
    ASSERT_EQ(verifier->get_Email(&back), S_OK);
    if (c.sent == nullptr) {
      EXPECT_EQ(back, nullptr) << "NULL stays NULL";
    } else {
      ASSERT_NE(back, nullptr) << "\"\" stays a real string";
      // Both sides are measured with SysStringLen, so the embedded NUL and the surrogate pair are
      // compared as well.
      EXPECT_EQ(std::u16string(back, SysStringLen(back)), std::u16string(c.sent, SysStringLen(c.sent)));
    }
    SysFreeString(back);
    SysFreeString(c.sent);
  }
  LONG status = 0;
  EXPECT_EQ(verifier->get_Status(&status), S_OK);
  EXPECT_EQ(status, 3);

  // The pid is read before Release, because the final Release is expected to end the process.
  const int pid = ServerPid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(verifier->Release(), 0u);
  EXPECT_FALSE(ProcessAlive(pid)) << "the last Release ends and reaps the server";
}

TEST_F(Activation, ServerDeathMidCallFailsAtOnceAndForLaterCalls) {
  // By the assertions, the first get_Status answers and the second kills the server in the middle
  // of the call.
  Script("status 0\ncrash get_Status@2");
  IEmailVerifier* verifier = nullptr;
  ASSERT_EQ(Create(&verifier), S_OK);
  LONG status = 0;
  EXPECT_EQ(verifier->get_Status(&status), S_OK);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(verifier->get_Status(&status), RPC_E_DISCONNECTED);
  BSTR text = reinterpret_cast<BSTR>(1);
  EXPECT_EQ(verifier->get_Log(&text), RPC_E_DISCONNECTED);
  EXPECT_EQ(text, nullptr) << "a failed call hands out no string";
  // The 10 s bound covers both the failing call and the call after it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "never a hang";
  verifier->Release();
}

TEST_F(Activation, AStoppedServerFailsTheCallInBoundedTimeAndIsReaped) {
  setenv("COM_CALL_TIMEOUT_MS", "300", 1);
  // A request too large for the socket's buffer waits for the server to
  // read it; a small one for its reply.
  const std::u16string large(4 << 20, u'a');
  BSTR address = SysAllocStringLen(large.data(), static_cast<UINT>(large.size()));
  ASSERT_NE(address, nullptr);
  const struct {
    const char* name;
    std::function<HRESULT(IEmailVerifier*)> call;
  } cases[] = {
      {"waiting for the reply", [](IEmailVerifier* v) { LONG status; return v->get_Status(&status); }},
      {"sending the request", [address](IEmailVerifier* v) { return v->put_Email(address); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IEmailVerifier* verifier = nullptr;
    ASSERT_EQ(Create(&verifier), S_OK);
    LONG status = 0;
    // A first successful call makes sure the server is up and has written its pid before it is
    // stopped.
    ASSERT_EQ(verifier->get_Status(&status), S_OK);
    const int pid = ServerPid();
    ASSERT_GT(pid, 0);
    // SIGSTOP freezes the server but keeps its socket open, so nothing but the 300 ms call timeout
    // can end the wait.
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.call(verifier), RPC_E_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(verifier->get_Status(&status), RPC_E_DISCONNECTED) << "a server taken for dead is not asked again";
    EXPECT_EQ(verifier->Release(), 0u);
    EXPECT_FALSE(ProcessAlive(pid)) << "the stopped server is killed and reaped";
    // Removes the first server's record, so that the second case's ServerPid cannot pick up a
    // stale pid.
    fs::remove(dir() / "record");
  }
  // Freed only after both cases, because the second case's lambda holds the pointer.
  SysFreeString(address);
}

TEST_F(Activation, CorruptReplyIsATransportFailure) {
  // The first bad reply is reported as corrupt data; after it the connection is treated as gone.
  Register(GARBAGE_SERVER_PATH);
  IEmailVerifier* verifier = nullptr;
  ASSERT_EQ(Create(&verifier), S_OK);
  LONG status = 0;
  EXPECT_EQ(verifier->get_Status(&status), RPC_E_INVALID_DATAPACKET);
  EXPECT_EQ(verifier->get_Status(&status), RPC_E_DISCONNECTED);
  verifier->Release();
}

// The scripted component has IEmailVerifier alone, as a component built
// before IEmailVerifier2 has: asking for the second interface either way
// gives E_NOINTERFACE, and the first one goes on working.
TEST_F(Activation, AComponentWithoutTheSecondInterfaceSaysSo) {
  // A direct activation for the second interface, made with the default "status 3" scenario.
  void* second = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_EmailVerifier, nullptr, CLSCTX_LOCAL_SERVER, IID_IEmailVerifier2, &second),
            E_NOINTERFACE);
  EXPECT_EQ(second, nullptr);

  // Rewrites the scenario between the two activations, so the second server gets a get_Status that
  // answers 1 and then 3, and a result string.
  Script("status 1 3\nstring get_ResultString \"Valid\"");
  IEmailVerifier* verifier = nullptr;
  ASSERT_EQ(Create(&verifier), S_OK);
  second = reinterpret_cast<void*>(1);
  EXPECT_EQ(verifier->QueryInterface(IID_IEmailVerifier2, &second), E_NOINTERFACE);
  EXPECT_EQ(second, nullptr);
  BSTR address = SysAllocString(u"alice@example.test");
  EXPECT_EQ(verifier->put_Email(address), S_OK);
  SysFreeString(address);
  LONG status = 0;
  EXPECT_EQ(verifier->get_Status(&status), S_OK);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(verifier->get_Status(&status), S_OK);
  EXPECT_EQ(status, 3);
  BSTR result = nullptr;
  ASSERT_EQ(verifier->get_ResultString(&result), S_OK);
  EXPECT_EQ(std::u16string(result, SysStringLen(result)), u"Valid");
  SysFreeString(result);
  EXPECT_EQ(verifier->Release(), 0u);
}

// A server whose stub predates IEmailVerifier2 answers QueryInterface's
// slot with RPC_S_PROCNUM_OUT_OF_RANGE: the caller gets E_NOINTERFACE, as
// from any COM object, and the connection goes on.
TEST_F(Activation, AnOlderServersUnknownSlotIsNoInterface) {
  // Registered over the scripted server in SetUp, so that Create starts the older server; its
  // default status, 3, is checked below.
  Register(OLDER_SERVER_PATH);
  IEmailVerifier* verifier = nullptr;
  ASSERT_EQ(Create(&verifier), S_OK);
  void* second = reinterpret_cast<void*>(1);
  EXPECT_EQ(verifier->QueryInterface(IID_IEmailVerifier2, &second), E_NOINTERFACE);
  EXPECT_EQ(second, nullptr);
  LONG status = 0;
  EXPECT_EQ(verifier->get_Status(&status), S_OK);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(verifier->Release(), 0u);
}

}  // namespace
