// The core-handle owner: each handle it takes is closed exactly once, on
// whichever path it leaves, and the value meaning none is never closed.
#include <qlclient/corehandle.h>

#include <gtest/gtest.h>
#include <qxcore/qxsystem.h>

#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<QXHandle> g_closedHandles;

QXRESULT recordClose(QXHandle handle) {
  g_closedHandles.push_back(handle);
  return QX_S_OK;
}

using Owner = qlclient::CoreHandle<QXHandle, &recordClose>;

class CoreHandleOwner : public ::testing::Test {
 protected:
  void SetUp() override { g_closedHandles.clear(); }
};

TEST_F(CoreHandleOwner, MovesHandOverAndCloseOnlyOnce) {
  {
    Owner first(11);
    Owner second(std::move(first));
    EXPECT_FALSE(first);
    Owner third(12);
    third = std::move(second);  // 12 closed here, 11 now held by third
    EXPECT_EQ(g_closedHandles, std::vector<QXHandle>{12});
    Owner& same = third;
    third = std::move(same);  // a self-move keeps the handle open
    EXPECT_EQ(third.get(), 11);
  }
  EXPECT_EQ(g_closedHandles, (std::vector<QXHandle>{12, 11}));
}

TEST_F(CoreHandleOwner, PutClosesTheHeldHandleAndReleaseClosesNothing) {
  {
    Owner owner(21);
    QXHandle* out = owner.put();
    EXPECT_EQ(g_closedHandles, std::vector<QXHandle>{21});
    EXPECT_EQ(*out, QX_INVALID_HANDLE);
    *out = 22;  // as an open call writes it
    Owner kept(23);
    EXPECT_EQ(kept.release(), 23);
    Owner none;
    none.reset();
  }
  EXPECT_EQ(g_closedHandles, (std::vector<QXHandle>{21, 22}));
}

TEST(CoreHandleView, AMovedViewIsDetachedOnceWithItsSection) {
  const std::string name = "qltest_corehandle_" + std::to_string(QXProcessGetID());
  const uint32_t create = QX_OPEN_CREATE | QX_OPEN_EXCLUSIVE;
  void* address = nullptr;
  {
    qlclient::SectionHandle section;
    ASSERT_TRUE(QX_SUCCEEDED(QXSharedMemOpen(name.c_str(), create, 0, 4096, section.put())));
    qlclient::SectionView mapped;
    ASSERT_EQ(QXSharedMemAttach(section.get(), QX_OPEN_READ | QX_OPEN_WRITE, mapped.put()), QX_S_OK);
    address = mapped.get();
    qlclient::SectionView view(std::move(mapped));
    static_cast<char*>(view.get())[0] = 'x';
  }
  // The owner detached it: the core no longer knows the address.
  EXPECT_TRUE(QX_FAILED(QXSharedMemDetach(address)));
  // And closed the section: an exclusive create of the name succeeds again.
  qlclient::SectionHandle again;
  EXPECT_TRUE(QX_SUCCEEDED(QXSharedMemOpen(name.c_str(), create, 0, 4096, again.put())));
}

}  // namespace
