// The narrow-text wrappers: registry, names, events, critical sections,
// current directory and platform.
#include <qlclient/qxlib.h>

#include <qxcore/qxhost.h>
#include <qxcore/qxmutex.h>

#include <cstring>

#include <future>
#include <string>
#include <thread>

#include "clienttest.h"

using namespace qltest;

namespace {

// Runs the narrow-text wrappers against the platform below them and, where it can, reads the
// effect back by a second path, such as getString for registry values. The registry tests share a
// fixture that opens one key before each test and closes it before the store is torn down. The
// event and critical-section tests compare process-wide counters with values taken at their start,
// so they check changes and not absolute numbers. One directory test moves the whole process and
// moves it back as its last step.
const char kKey[] = "SOFTWARE\\Quillet Software\\Tests\\Wrappers";

class RegistryWrappers : public StoreTest {
 protected:
  void SetUp() override {
    // The base goes first here and last in TearDown, so the key is open only while the test store
    // is up.
    StoreTest::SetUp();
    ASSERT_EQ(xRegOpenKey(QX_HKEY_CONFIG_64, kKey, &m_key), 0);
    ASSERT_NE(m_key, nullptr);
  }
  void TearDown() override {
    xRegCloseKey(m_key);
    StoreTest::TearDown();
  }
  // Owned by the fixture; a test must not close it.
  XREGKEY m_key = nullptr;
};

}  // namespace

TEST_F(RegistryWrappers, AMissingKeyOpensAndTheFirstWriteCreatesIt) {
  EXPECT_EQ(getString(QX_HKEY_CONFIG_64, wide(kKey), u"Name"), "<missing>");
  char value[256] = {};
  uint32_t size = 255;
  // Opening succeeded although the key does not exist, so its absence shows only now, on the first
  // read.
  EXPECT_EQ(xRegGetString(m_key, "Name", value, &size), QX_E_FILE_NOT_FOUND);
  ASSERT_EQ(xRegSetString(m_key, "Name", "written", 7), S_OK);
  EXPECT_EQ(getString(QX_HKEY_CONFIG_64, wide(kKey), u"Name"), "written");
  // Only the given length is written.
  ASSERT_EQ(xRegSetString(m_key, "Part", "abcdef", 3), S_OK);
  EXPECT_EQ(getString(QX_HKEY_CONFIG_64, wide(kKey), u"Part"), "abc");
}

// The capacity is measured in bytes of the stored wide text. 126 characters and a terminator take
// 127 * 2 = 254 bytes and fit in 255; 127 characters need 256 and do not.
TEST_F(RegistryWrappers, Size255ReadsAValueOf126CharactersAndNotOneOf127) {
  const std::string fits(126, 'a'), tooLong(127, 'b');
  ASSERT_EQ(xRegSetString(m_key, "Fits", fits.c_str(), 126), S_OK);
  ASSERT_EQ(xRegSetString(m_key, "TooLong", tooLong.c_str(), 127), S_OK);
  char value[256];
  std::memset(value, '#', sizeof value);
  uint32_t size = 255;
  ASSERT_EQ(xRegGetString(m_key, "Fits", value, &size), 0);
  EXPECT_EQ(std::string(value), fits);
  // The size that comes back is not the length of the narrow text, which is 126 here.
  EXPECT_EQ(size, 254u);  // the stored wide text with its terminator
  // size is both input and output, so it has to be set again before each read.
  size = 255;
  EXPECT_EQ(xRegGetString(m_key, "TooLong", value, &size), static_cast<int32_t>(0x80004005u));
}

// A value of the wrong type gives -1 and a missing one QX_E_FILE_NOT_FOUND, so callers can tell
// them apart. The text "12" is not parsed into a number.
TEST_F(RegistryWrappers, ANumberIsNotAStringAndAStringIsNotANumber) {
  ASSERT_EQ(xRegSetDword(m_key, "Count", 77), S_OK);
  char value[256] = {};
  uint32_t size = 255;
  EXPECT_EQ(xRegGetString(m_key, "Count", value, &size), -1);
  uint32_t number = 0;
  ASSERT_EQ(xRegGetDword(m_key, "Count", &number), 0);
  EXPECT_EQ(number, 77u);
  ASSERT_EQ(xRegSetString(m_key, "Text", "12", 2), S_OK);
  EXPECT_EQ(xRegGetDword(m_key, "Text", &number), -1);
  EXPECT_EQ(xRegGetDword(m_key, "Absent", &number), QX_E_FILE_NOT_FOUND);
}

TEST_F(RegistryWrappers, ChoiceCompareAndDelete) {
  // The last argument picks the text: 1 the first, 2 the second.
  ASSERT_EQ(xRegSetChoiceString(m_key, "Choice", "first", "second", 2), S_OK);
  EXPECT_EQ(getString(QX_HKEY_CONFIG_64, wide(kKey), u"Choice"), "second");
  ASSERT_EQ(xRegSetChoiceString(m_key, "Choice", "first", "second", 1), S_OK);
  EXPECT_EQ(getString(QX_HKEY_CONFIG_64, wide(kKey), u"Choice"), "first");
  // The comparison answers through this variable and the return value is only the status. Starting
  // at -1 shows that it was really written.
  int16_t equal = -1;
  ASSERT_EQ(xRegCompareString(m_key, "Choice", "FIRST", &equal), 0);
  EXPECT_EQ(equal, 1);
  // The whole text has to match; a longer one that begins with the stored value is unequal.
  ASSERT_EQ(xRegCompareString(m_key, "Choice", "firsts", &equal), 0);
  EXPECT_EQ(equal, 0);
  EXPECT_EQ(xRegDeleteValue(m_key, "Choice"), 0);
  EXPECT_EQ(xRegCompareString(m_key, "Choice", "first", &equal), QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(xRegDeleteValue(m_key, "Choice"), 0);  // already gone: still 0
}

TEST_F(RegistryWrappers, NamesLongerThan511CharactersAreRefused) {
  const std::string longest(511, 'n'), tooLong(512, 'n');
  // Starts as a non-null value, so the check for nullptr proves that a refused open overwrites the
  // caller's handle.
  XREGKEY key = reinterpret_cast<XREGKEY>(1);
  EXPECT_EQ(xRegOpenKey(QX_HKEY_CONFIG_64, ("K\\" + tooLong).c_str(), &key), -1);
  EXPECT_EQ(key, nullptr);
  ASSERT_EQ(xRegOpenKey(QX_HKEY_CONFIG_64, longest.c_str(), &key), 0);
  xRegCloseKey(key);
  EXPECT_EQ(xRegSetString(m_key, tooLong.c_str(), "x", 1), -1);
  ASSERT_EQ(xRegSetString(m_key, longest.c_str(), "x", 1), S_OK);
  char value[256] = {};
  uint32_t size = 255;
  // A name that is too long gives -1 and not QX_E_FILE_NOT_FOUND: it is refused before it counts
  // as missing.
  EXPECT_EQ(xRegGetString(m_key, tooLong.c_str(), value, &size), -1);
  EXPECT_EQ(xRegGetString(m_key, longest.c_str(), value, &size), 0);
}

TEST(HostAndUser, HostNameNeedsRoomForItsTerminator) {
  char expected[1026] = {};
  ASSERT_EQ(QXGetHostNameA(expected, sizeof expected), S_OK);
  const uint32_t length = static_cast<uint32_t>(std::strlen(expected));
  ASSERT_GT(length, 0u);
  std::vector<char> buffer(length + 1, '#');
  // The capacity equals the bare length, one short of what the terminator needs.
  EXPECT_EQ(xGetHostName(buffer.data(), length), static_cast<int32_t>(0x80004005u));
  ASSERT_EQ(xGetHostName(buffer.data(), length + 1), 0);
  EXPECT_STREQ(buffer.data(), expected);  // an ASCII host name is its own UTF-8
}

// Here 1 is success and 0 failure, the reverse of most wrappers in these tests.
TEST(HostAndUser, UserNameMustBeShorterThanTheCapacity) {
  char name[256] = {};
  ASSERT_EQ(xGetUserName(name, sizeof name), 1);
  const uint32_t length = static_cast<uint32_t>(std::strlen(name));
  ASSERT_GT(length, 0u);
  char small[256];
  EXPECT_EQ(xGetUserName(small, length), 0);
  EXPECT_EQ(xGetUserName(small, length + 1), 1);
  EXPECT_STREQ(small, name);
}

TEST(CurrentDirectory, DriveZeroIsTheProcessDirectoryAndLettersNameNoDrive) {
  char buffer[4096] = {};
  ASSERT_EQ(xGetCurrentDirectory(0, buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer), std::filesystem::current_path().string());
  for (uint32_t drive : {1u, 3u, 26u, 27u, 33u}) EXPECT_EQ(xGetCurrentDirectory(drive, buffer, sizeof buffer), 1) << drive;
  // One byte holds only a terminator, and no directory path is empty.
  EXPECT_EQ(xGetCurrentDirectory(0, buffer, 1), 1);
}

TEST(CurrentDirectory, SetMovesTheProcess) {
  TempDir dir;
  const std::string before = std::filesystem::current_path().string();
  ASSERT_EQ(xSetCurrentDirectory(dir.path.c_str()), 0);
  char buffer[4096] = {};
  ASSERT_EQ(xGetCurrentDirectory(0, buffer, sizeof buffer), 0);
  // The process reports its directory with symbolic links resolved, so the expected path has to be
  // made canonical too.
  EXPECT_EQ(std::string(buffer), std::filesystem::canonical(dir.path).string());
  EXPECT_EQ(xSetCurrentDirectory((dir.path + "/absent").c_str()), -1);
  // Has to happen before dir goes out of scope and before later tests rely on the working
  // directory.
  ASSERT_EQ(xSetCurrentDirectory(before.c_str()), 0);
}

TEST(Platform, IsTheNtFamilyAndServerVolumePathsHaveOneColon) {
  EXPECT_EQ(xGetPlatform(), 2);
  // The path needs exactly one colon with at least two characters before it. "C:" has one letter
  // and is a drive, ":x" has nothing in front, and "ab:c:d" has two colons.
  const struct {
    const char* path;
    int16_t expected;
  } cases[] = {{"SERVER:vol/dir", 1}, {"ab:", 1}, {"C:\\dir", 0}, {":x", 0}, {"ab:c:d", 0}, {"nocolon", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(xIsServerVolumePath(c.path), c.expected) << c.path;
}

TEST(Events, AutoResetWithTimedWaitAndBalancedCounters) {
  // A wait raises the claimed count even when it times out, and a set lowers it.
  const uint32_t events = xEventAllocCnt.load(), claimed = xClaimedEventCnt.load();
  XEvent event{};
  ASSERT_EQ(xCreateEvent(&event), 0);
  ASSERT_NE(event.hEvent, 0);
  EXPECT_EQ(xEventAllocCnt.load(), events + 1);
  EXPECT_EQ(xWaitEvent(&event, 0), QL_WAIT_TIMEOUT);
  xSetEvent(&event);
  EXPECT_EQ(xWaitEvent(&event, 0), QL_WAIT_OBJECT_0);  // the set waited for this wait
  EXPECT_EQ(xWaitEvent(&event, 10), QL_WAIT_TIMEOUT);  // and was taken by it
  xSetEvent(&event);
  xResetEvent(&event);
  EXPECT_EQ(xWaitEvent(&event, 0), QL_WAIT_TIMEOUT);
  xSetEvent(&event);
  // A second set adds nothing to an auto-reset event that is already signalled; one wait takes the
  // signal.
  xSetEvent(&event);

  // The signal was set before this thread started and must still be there. The long timeout turns
  // a lost signal into a failure, not a hang.
  auto waiter = std::async(std::launch::async, [&event] { return xWaitEvent(&event, 30000); });
  EXPECT_EQ(waiter.get(), QL_WAIT_OBJECT_0);
  xCloseEvent(&event);
  // Closing clears the handle, and that is why the wait below fails at once.
  EXPECT_EQ(event.hEvent, 0);
  EXPECT_EQ(xWaitEvent(&event, 0), QL_WAIT_FAILED);
  EXPECT_EQ(xEventAllocCnt.load(), events);
  // Five waits counted (not the one on the closed event), four sets.
  EXPECT_EQ(xClaimedEventCnt.load(), claimed + 1);
}

TEST(CriticalSections, AreRecursiveAndExcludeOtherThreads) {
  const uint32_t made = xMutexAllocCnt.load(), held = xClaimedMutexCnt.load();
  XCriticalSection section{};
  ASSERT_EQ(xInitCriticalSection(&section), 0);
  EXPECT_EQ(xMutexAllocCnt.load(), made + 1);
  ASSERT_EQ(xEnterCriticalSection(&section), 0);
  ASSERT_EQ(xEnterCriticalSection(&section), 0);
  // The count follows entries, not sections: one section entered twice adds two.
  EXPECT_EQ(xClaimedMutexCnt.load(), held + 2);
  // The attempt needs a thread of its own, because the owner would simply get the mutex again.
  // std::launch::async makes sure of that; a deferred task would run in get() on this thread.
  auto other = std::async(std::launch::async, [&section] { return QXMutexTryAcquire(section.mutex); });
  EXPECT_EQ(other.get(), QX_E_FAIL);
  xLeaveCriticalSection(&section);
  xLeaveCriticalSection(&section);
  auto again = std::async(std::launch::async, [&section] {
    const QXRESULT hr = QXMutexTryAcquire(section.mutex);
    // The thread that took the mutex must also release it, before the section is deleted.
    if (hr == S_OK) QXMutexRelease(section.mutex);
    return hr;
  });
  EXPECT_EQ(again.get(), S_OK);
  xDeleteCriticalSection(&section);
  EXPECT_EQ(xMutexAllocCnt.load(), made);
  EXPECT_EQ(xClaimedMutexCnt.load(), held);
}
