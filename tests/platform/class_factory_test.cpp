// A local server's class factory: the locks its clients take hold the
// server as its objects do, and the server ends when the last of them goes.
#include <gtest/gtest.h>

#include "platform/com_toolkit.h"
#include "platform/windows_api.h"

namespace {

// Holds the server while it lives, as a served object does.
class Holding final : public com::ComObject<IUnknown, &IID_IUnknown> {
 public:
  explicit Holding(com::ServerReferences& server) : server_(server) { server_.Add(); }

 private:
  ~Holding() override { server_.Drop(); }
  com::ServerReferences& server_;
};

class ClassFactory : public testing::Test {
 protected:
  HRESULT Create(com::ComPtr<IUnknown>& object) {
    return factory_.CreateInstance(nullptr, IID_IUnknown, object.put_void());
  }

  int ended_ = 0;
  com::ServerReferences server_{[this] { ++ended_; }};
  com::LocalClassFactory<std::function<IUnknown*()>> factory_{[this] { return new Holding(server_); },
                                                              &server_};
};

TEST_F(ClassFactory, LocksHoldTheServerPastItsObjectsUntilTheLastUnlock) {
  ASSERT_EQ(factory_.LockServer(TRUE), S_OK);
  ASSERT_EQ(factory_.LockServer(TRUE), S_OK);
  com::ComPtr<IUnknown> object;
  ASSERT_EQ(Create(object), S_OK);
  object.reset();
  EXPECT_TRUE(server_.Held()) << "the locks keep the server once its object is gone";
  ASSERT_EQ(factory_.LockServer(FALSE), S_OK);
  EXPECT_EQ(ended_, 0);
  ASSERT_EQ(factory_.LockServer(FALSE), S_OK);
  EXPECT_EQ(ended_, 1) << "the last unlock ends the server";
  EXPECT_FALSE(server_.Held());
}

TEST_F(ClassFactory, AnUnlockWithoutItsLockIsRefusedAndReleasesNothing) {
  com::ComPtr<IUnknown> object;
  ASSERT_EQ(Create(object), S_OK);
  EXPECT_EQ(factory_.LockServer(FALSE), E_UNEXPECTED);
  ASSERT_EQ(factory_.LockServer(TRUE), S_OK);
  ASSERT_EQ(factory_.LockServer(FALSE), S_OK);
  EXPECT_EQ(factory_.LockServer(FALSE), E_UNEXPECTED);
  EXPECT_TRUE(server_.Held()) << "the object still holds the server";
  EXPECT_EQ(ended_, 0);
  object.reset();
  EXPECT_EQ(ended_, 1);
}

}  // namespace
