// Start and end of the library, counted memory and message texts.
#include <qlclient/installdir.h>
#include <qlclient/qxlib.h>

#include <cstring>

#include "bundletest.h"

using namespace qltest;

TEST(Startup, ASecondInitKeepsTheOneLibraryMutex) {
  ASSERT_EQ(InitQXLIB(), 0);
  const QXHandle first = xGetLibraryMutex();
  EXPECT_NE(first, QX_INVALID_HANDLE);
  // The second start must hand back the same handle; a new one would leave holders of the first
  // locking a different mutex.
  ASSERT_EQ(InitQXLIB(), 0);
  EXPECT_EQ(xGetLibraryMutex(), first);
  EXPECT_EQ(pWNetGetUniversalNameA, nullptr);
  EXPECT_EQ(pWNetGetConnectionA, nullptr);
  // One shutdown ends both starts. Starts are not counted, so the handle is invalid right after
  // it.
  ShutdownQXLIB();
  EXPECT_EQ(xGetLibraryMutex(), QX_INVALID_HANDLE);
  // Started again after the end.
  ASSERT_EQ(InitQXLIB(), 0);
  EXPECT_NE(xGetLibraryMutex(), QX_INVALID_HANDLE);
  ShutdownQXLIB();
}

TEST(CountedMemory, AllocAndFreeBalanceTheCounter) {
  // The test compares with the count found here, not with zero, so blocks already held elsewhere
  // don't disturb it.
  const uint32_t before = xAllocMemCnt.load();
  void* a = xAllocMem(100);
  // A request for 0 bytes counts as a block too, hence before + 2, and it has to be freed like the
  // other.
  void* b = xAllocMem(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(xAllocMemCnt.load(), before + 2);
  std::memset(a, 0x5A, 100);
  // The block may move, so the pointer is replaced. Byte 99, the last one filled, shows that the
  // old contents came along.
  a = xReallocMem(a, 5000);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(a)[99], 0x5A);
  EXPECT_EQ(xAllocMemCnt.load(), before + 2);  // a resize is no new block
  xFreeMem(a);
  xFreeMem(b);
  EXPECT_EQ(xAllocMemCnt.load(), before);
}

TEST(ComputerNames, NoClusterAndNoTerminalSession) {
  GetMyComputerNames();
  EXPECT_STREQ(GetMyClusterName(), "");
  InitTerminalServerInfo();
  const TerminalServerInfo info = GetTerminalServerInfo();
  EXPECT_EQ(info.ntFamily, 1);
  EXPECT_EQ(info.platformCode, 50u);
  EXPECT_EQ(info.sessionSource, 0u);
  // A value no call would produce by accident: the call reports success yet must leave the
  // variable as it was.
  uint32_t session = 1234;
  EXPECT_EQ(GetTerminalSessionId(&session), 0);
  EXPECT_EQ(session, 1234u);
  FreeTerminalServerInfo();
  EXPECT_EQ(xSetRegKeySecurity(QX_HKEY_CONFIG_64, "SOFTWARE\\Quillet Software"), 0);
}

namespace {

class MessageTexts : public BundleStoreTest {};

}  // namespace

TEST_F(MessageTexts, ANullHandleGivesAnEmptyBuffer) {
  char buffer[16];
  // Filled with 'x' so the loop below can tell that the whole buffer is cleared, not just its
  // first byte.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(xGetMessageText(nullptr, 226, buffer, sizeof buffer), 0u);
  for (char c : buffer) EXPECT_EQ(c, 0);
  // Size 0: nothing written at all.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(xGetMessageText(nullptr, 226, buffer, 0), 0u);
  EXPECT_EQ(buffer[0], 'x');
}

TEST_F(MessageTexts, TextsByNumberAreCutToTheBuffer) {
  QXMsgBundle* bundle = nullptr;
  ASSERT_EQ(xOpenMessageBundle(u"ClientResourceBundle", &bundle), 0);
  ASSERT_NE(bundle, nullptr);
  char buffer[512];
  // The text comes back raw, with its %hu and %s still in place; filling them in is left to the
  // caller.
  const char k226[] = "%hu: %s(). Unknown SRB format (%hu).";
  EXPECT_EQ(xGetMessageText(bundle, 226, buffer, sizeof buffer), std::strlen(k226));
  EXPECT_STREQ(buffer, k226);
  EXPECT_EQ(xGetMessageText(bundle, 6, buffer, sizeof buffer), 5u);
  EXPECT_STREQ(buffer, "Local");

  // Room for 4 characters and the zero. The result is the number of characters stored, 4, not the
  // full length of the text, so a caller can't learn from it how much was cut.
  char small[5];
  std::memset(small, 'x', sizeof small);
  const char k243[] = "The Quillet.SQL database login attempt failed with status code %d.";
  ASSERT_GE(std::strlen(k243), 20u);
  EXPECT_EQ(xGetMessageText(bundle, 243, small, sizeof small), 4u);
  EXPECT_EQ(std::string(small, 4), "The ");
  EXPECT_EQ(small[4], 0);
  // Exactly the room: the whole text and its terminator.
  char exact[6];
  EXPECT_EQ(xGetMessageText(bundle, 6, exact, sizeof exact), 5u);
  EXPECT_STREQ(exact, "Local");

  // Old contents must not show through when a number has no text: the result is 0 and the buffer
  // an empty string.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(xGetMessageText(bundle, 5, buffer, sizeof buffer), 0u);  // no such text
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(xCloseMessageBundle(&bundle), 0);
  EXPECT_EQ(bundle, nullptr);
}

TEST_F(MessageTexts, OpensOnOneSlotShareTheHandleUntilTheLastClose) {
  QXMsgBundle* bundle = nullptr;
  ASSERT_EQ(xOpenMessageBundle(u"ClientResourceBundle", &bundle), 0);
  QXMsgBundle* const first = bundle;
  // The slot already holds the handle. Opening again keeps it and raises the count to 2, so two
  // closes are needed.
  ASSERT_EQ(xOpenMessageBundle(u"ClientResourceBundle", &bundle), 0);
  EXPECT_EQ(bundle, first);
  EXPECT_EQ(xMessageBundleOpenCount(bundle), 2);
  EXPECT_EQ(xCloseMessageBundle(&bundle), 0);
  // One open is left, so the close must not clear the slot; the read below relies on that.
  ASSERT_EQ(bundle, first);
  char buffer[32];
  EXPECT_EQ(xGetMessageText(bundle, 14, buffer, sizeof buffer), 3u);  // still usable
  EXPECT_EQ(xCloseMessageBundle(&bundle), 0);
  EXPECT_EQ(bundle, nullptr);
  // Closing an already empty slot, or passing no slot at all, counts as success.
  EXPECT_EQ(xCloseMessageBundle(&bundle), 0);
  EXPECT_EQ(xCloseMessageBundle(nullptr), 0);
}

TEST_F(MessageTexts, ANameNoBundleHasFailsAndLeavesTheSlotNull) {
  QXMsgBundle* bundle = nullptr;
  // The cast is needed because 0x80004005 has its top bit set and is a negative number as int32_t.
  EXPECT_EQ(xOpenMessageBundle(u"NoSuchBundle", &bundle), static_cast<int32_t>(0x80004005u));
  EXPECT_EQ(bundle, nullptr);
  EXPECT_EQ(xOpenMessageBundle(u"DTMSG", &bundle), static_cast<int32_t>(0x80004005u));
  EXPECT_EQ(bundle, nullptr);
}

TEST_F(MessageTexts, ABundleOutsideTheTableOpensButHasNoTexts) {
  // A registered name is enough to open. Number 6, which is "Local" in ClientResourceBundle, finds
  // nothing here, so opening a bundle doesn't promise texts.
  registerBundle(u"OtherBundle");
  QXMsgBundle* bundle = nullptr;
  ASSERT_EQ(xOpenMessageBundle(u"OtherBundle", &bundle), 0);
  ASSERT_NE(bundle, nullptr);
  char buffer[32];
  EXPECT_EQ(xGetMessageText(bundle, 6, buffer, sizeof buffer), 0u);
  EXPECT_EQ(buffer[0], 0);
  xCloseMessageBundle(&bundle);
}
