// Current directory, program path, install folder, auto-reset events and
// the private-file open flags.
#include <qxcore/qxfile.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxsync.h>
#include <qxcore/qxthread.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "qxtest_text.h"

namespace {

using qxtest::narrow;
using qxtest::wide;

// Compares the directory, program path, event and file calls with what std::filesystem and stat
// report for the same things. Paths pass through the calls as UTF-16, so wide and narrow convert
// them on the way in and out. TempDir gives a test a folder that is deleted with its contents at
// the end of the scope; its path stays empty if the folder could not be made, which the tests
// assert first. The current directory and the umask belong to the whole process, so a test that
// changes one puts it back.
struct TempDir {
  std::string path;
  TempDir() {
    char dir[] = "/tmp/qx_procenv_XXXXXX";
    if (mkdtemp(dir)) path = dir;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

TEST(ProcessDirectory, SetAndGetTheCurrentDirectory) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  char16_t before[4096];
  ASSERT_EQ(QXDirGetCurrent(before, 4096), S_OK);
  EXPECT_EQ(narrow(before), std::filesystem::current_path().string());

  ASSERT_EQ(QXDirSetCurrent(wide(dir.path).c_str()), S_OK);
  char16_t now[4096];
  ASSERT_EQ(QXDirGetCurrent(now, 4096), S_OK);
  // The system reports the directory with links resolved, so the expected path is resolved too in
  // case /tmp is a link.
  EXPECT_EQ(narrow(now), std::filesystem::canonical(dir.path).string());

  EXPECT_EQ(QXDirSetCurrent(wide(dir.path + "/missing").c_str()), QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(QXDirSetCurrent(u""), QX_E_FILE_NOT_FOUND);
  // Must happen before dir is destroyed, or the process would be left in a deleted folder.
  ASSERT_EQ(QXDirSetCurrent(before), S_OK);
}

TEST(ProcessDirectory, ABufferThatIsTooSmallGetsNothing) {
  char16_t cwd[4096];
  ASSERT_EQ(QXDirGetCurrent(cwd, 4096), S_OK);
  // The length leaves out the terminating zero: for "/home" it is 5, so a buffer of 5 is refused
  // and one of 6 is enough. The '#' shows that a refused call writes nothing.
  const uint32_t length = static_cast<uint32_t>(std::char_traits<char16_t>::length(cwd));
  char16_t small[4096];
  small[0] = u'#';
  EXPECT_EQ(QXDirGetCurrent(small, length), QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(small[0], u'#');
  EXPECT_EQ(QXDirGetCurrent(small, length + 1), S_OK);
}

TEST(ProcessImage, IsTheRunningProgram) {
  char16_t path[4096];
  ASSERT_EQ(QXProcessGetImagePath(path, 4096), S_OK);
  EXPECT_EQ(narrow(path), std::filesystem::read_symlink("/proc/self/exe").string());
  // Room for three characters and the zero, too little for the path of this program.
  char16_t small[4];
  EXPECT_EQ(QXProcessGetImagePath(small, 4), QX_E_BUFFER_TOO_SMALL);
}

TEST(LibraryInstallFolder, HoldsTheCoreLibrary) {
  char16_t folder[4096];
  ASSERT_EQ(QXLibGetInstallFolder(folder, 4096), S_OK);
  EXPECT_TRUE(std::filesystem::exists(narrow(folder) + "/libqxcore.so")) << narrow(folder);
}

TEST(AutoEvent, ASetWithoutWaiterIsKeptForOneWait) {
  QXAutoEventHandle event = 0;
  ASSERT_EQ(QXAutoEventCreate(&event), S_OK);
  EXPECT_EQ(QXAutoEventWait(event, 0), QX_E_TIMEOUT);  // created not signalled
  ASSERT_EQ(QXAutoEventSet(event), S_OK);
  ASSERT_EQ(QXAutoEventSet(event), S_OK);  // sets do not add up
  EXPECT_EQ(QXAutoEventWait(event, 0), S_OK);
  EXPECT_EQ(QXAutoEventWait(event, 0), QX_E_TIMEOUT);
  EXPECT_EQ(QXAutoEventWait(event, 20), QX_E_TIMEOUT);

  ASSERT_EQ(QXAutoEventSet(event), S_OK);
  // Reset throws away a set that no wait has taken yet.
  ASSERT_EQ(QXAutoEventReset(event), S_OK);
  EXPECT_EQ(QXAutoEventWait(event, 0), QX_E_TIMEOUT);
  EXPECT_EQ(QXAutoEventDestroy(event), S_OK);
}

TEST(AutoEvent, EachSetReleasesOneWaiter) {
  QXAutoEventHandle event = 0;
  ASSERT_EQ(QXAutoEventCreate(&event), S_OK);
  // The limit of 30 seconds turns a lost wake-up into a failed check instead of a hang.
  auto waiter = [event] { return QXAutoEventWait(event, 30000); };
  auto a = std::async(std::launch::async, waiter);
  auto b = std::async(std::launch::async, waiter);
  ASSERT_EQ(QXAutoEventSet(event), S_OK);
  ASSERT_EQ(QXAutoEventSet(event), S_OK);
  // Two sets made before either thread waits collapse into one, so set
  // again until both have come back.
  int released = 0;
  // A set may free either thread, so while a is awaited b may go first; the loop sets again every
  // 10 ms until the awaited one is back.
  for (auto* f : {&a, &b}) {
    while (f->wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) QXAutoEventSet(event);
    EXPECT_EQ(f->get(), S_OK);
    ++released;
  }
  EXPECT_EQ(released, 2);
  // The loop may have set the event once more than was needed, and that signal would let the wait
  // below through.
  QXAutoEventReset(event);
  EXPECT_EQ(QXAutoEventWait(event, 0), QX_E_TIMEOUT);
  QXAutoEventDestroy(event);
}

TEST(AutoEvent, BadHandles) {
  EXPECT_EQ(QXAutoEventCreate(nullptr), QX_E_POINTER);
  EXPECT_EQ(QXAutoEventSet(QX_INVALID_HANDLE), QX_E_HANDLE);
  EXPECT_EQ(QXAutoEventWait(0, 0), QX_E_HANDLE);
  // Destroying an invalid handle succeeds and does nothing, unlike setting or waiting on one.
  EXPECT_EQ(QXAutoEventDestroy(QX_INVALID_HANDLE), S_OK);
}

TEST(FileOpenFlags, OwnerOnlyNoFollowAndAppendEach) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string file = dir.path + "/private.txt";
  // 0x1B6 is 0666, which a umask of 022 would turn into 0644. The 0600 found below can therefore
  // only come from the owner-only flag.
  const mode_t oldMask = umask(022);
  QXFileHandle h = QX_INVALID_HANDLE;
  ASSERT_EQ(QXFileOpen(wide(file).c_str(), QX_OPEN_WRITE | QX_OPEN_CREATE | QX_OPEN_OWNER_ONLY, 0x1B6, &h), QX_S_CREATED);
  umask(oldMask);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second handle writes first; the append-each handle still lands after it.
  QXFileHandle other = QX_INVALID_HANDLE;
  ASSERT_EQ(QXFileOpen(wide(file).c_str(), QX_OPEN_WRITE | QX_OPEN_APPEND_EACH, 0, &other), S_OK);
  uint32_t n = 0;
  // The other handle was opened while the file was empty. Writing at its own position 0 would
  // overwrite "ab" and leave 3 bytes; appending gives 3 + 2 = 5.
  ASSERT_EQ(QXFileWrite(h, "abc", 3, &n), S_OK);
  ASSERT_EQ(QXFileWrite(other, "de", 2, &n), S_OK);
  QXFileClose(h);
  QXFileClose(other);
  EXPECT_EQ(std::filesystem::file_size(file), 5u);

  const std::string link = dir.path + "/link.txt";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  // The link's target exists and can be written, so the flag alone makes this fail, and the handle
  // must come back invalid.
  EXPECT_TRUE(QX_FAILED(QXFileOpen(wide(link).c_str(), QX_OPEN_WRITE | QX_OPEN_NO_FOLLOW, 0, &h)));
  EXPECT_EQ(h, QX_INVALID_HANDLE);
  ASSERT_EQ(QXFileOpen(wide(link).c_str(), QX_OPEN_WRITE, 0, &h), S_OK);  // without the flag it follows
  QXFileClose(h);
}
