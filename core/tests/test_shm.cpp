/*
 * Exercises named shared memory sections, within one process and against helper processes that
 * open the same name. A section is opened to a handle, attached to get a view, then detached and
 * closed; handles and views each keep it alive. Once the last of them is gone, even through a
 * kill, the name is not found and a create starts afresh. Helpers report results as text such as
 * "rc=" and "byte=", which the tests read before they go on. The tests use section names of their
 * own, s1 to s7.
 */
#include <qxcore/qxfile.h>

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "file_helpers/holder_process.h"

namespace {

using qxtest::HolderProcess;

// Adds nothing to its base; it gives the tests below their suite name.
class ShmSection : public qxtest::OwnIpcNamespaceTest {};

TEST_F(ShmSection, CreateThenOpenThenExclusiveInOneProcess) {
  QXSharedMemHandle a = 0, b = 0, c = 0;
  // The first create makes the section; the same call again finds it and returns QX_S_OK.
  ASSERT_EQ(QXSharedMemOpen("s1", QX_OPEN_CREATE, 0, 4096, &a), QX_S_CREATED);
  EXPECT_NE(a, QX_INVALID_HANDLE);
  EXPECT_EQ(QXSharedMemOpen("s1", QX_OPEN_CREATE, 0, 4096, &b), QX_S_OK);
  EXPECT_EQ(QXSharedMemOpen("s1", QX_OPEN_CREATE | QX_OPEN_EXCLUSIVE, 0, 4096, &c), QX_E_FAIL);
  EXPECT_EQ(c, QX_INVALID_HANDLE);
  // Exclusive alone is a plain create-or-open.
  QXSharedMemHandle d = 0;
  EXPECT_EQ(QXSharedMemOpen("s1", QX_OPEN_EXCLUSIVE, 0, 4096, &d), QX_S_OK);
  // Two handles of one section see each other's writes.
  void* va = nullptr;
  void* vb = nullptr;
  // The two views come from different handles with different access, so the string written through
  // va can reach vb only through the section itself.
  ASSERT_EQ(QXSharedMemAttach(a, QX_OPEN_WRITE, &va), QX_S_OK);
  ASSERT_EQ(QXSharedMemAttach(b, QX_OPEN_READ, &vb), QX_S_OK);
  std::strcpy(static_cast<char*>(va), "shared");
  EXPECT_STREQ(static_cast<char*>(vb), "shared");
  EXPECT_EQ(QXSharedMemDetach(va), QX_S_OK);
  EXPECT_EQ(QXSharedMemDetach(vb), QX_S_OK);
  // All three handles, a, b and d, have to be closed before the open at the end can report the
  // name as missing.
  EXPECT_EQ(QXSharedMemClose(a), QX_S_OK);
  EXPECT_EQ(QXSharedMemClose(b), QX_S_OK);
  // A section handle closes through the file function as well.
  EXPECT_EQ(QXFileClose(d), QX_S_OK);
  // Gone with the last handle.
  EXPECT_EQ(QXSharedMemOpen("s1", QX_OPEN_READ, 0, 0, &a), QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(a, QX_INVALID_HANDLE);
}

TEST_F(ShmSection, TwoProcessesShareOneSection) {
  HolderProcess first({"shm", "s2", std::to_string(QX_OPEN_CREATE), "8192", "0x33"});
  ASSERT_TRUE(first.started());
  // The helper must have created s2 before this process opens it, or the open below would return
  // QX_S_CREATED.
  ASSERT_EQ(first.value("rc="), hex(QX_S_CREATED));
  ASSERT_EQ(first.value("ready"), "");

  QXSharedMemHandle h = 0;
  // The second creator's size is ignored; it gets the first one's data.
  ASSERT_EQ(QXSharedMemOpen("s2", QX_OPEN_CREATE, 0, 4096, &h), QX_S_OK);
  QXSharedMemHandle x = 0;
  EXPECT_EQ(QXSharedMemOpen("s2", QX_OPEN_CREATE | QX_OPEN_EXCLUSIVE, 0, 4096, &x), QX_E_FAIL);
  EXPECT_EQ(x, QX_INVALID_HANDLE);
  void* v = nullptr;
  ASSERT_EQ(QXSharedMemAttach(h, QX_OPEN_READ | QX_OPEN_WRITE, &v), QX_S_OK);
  const unsigned char* p = static_cast<unsigned char*>(v);
  // These are the first and last bytes of 8192; the last lies well past the 4096 that this process
  // asked for.
  EXPECT_EQ(p[0], 0x33);
  EXPECT_EQ(p[8191], 0x33);  // the whole of the first creator's size is mapped

  // A third process opens it without creating and sees the data.
  HolderProcess third({"shm", "s2", std::to_string(QX_OPEN_READ), "0"});
  EXPECT_EQ(third.value("rc="), hex(QX_S_OK));
  EXPECT_EQ(third.value("byte="), "33");
  third.release();
  EXPECT_EQ(third.wait(), 0);

  first.release();
  // A released helper ends with status 0, unlike a killed one, for which wait returns -1 in the
  // next test.
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(QXSharedMemDetach(v), QX_S_OK);
  EXPECT_EQ(QXSharedMemClose(h), QX_S_OK);
}

TEST_F(ShmSection, KilledHolderDoesNotOutliveTheOthers) {
  {
    // The block makes sure that the local handles are closed and the helper object is gone before
    // the name is created again.
    HolderProcess holder({"shm", "s3", std::to_string(QX_OPEN_CREATE), "4096", "0x77"});
    ASSERT_EQ(holder.value("rc="), hex(QX_S_CREATED));
    ASSERT_EQ(holder.value("ready"), "");
    QXSharedMemHandle h = 0;
    ASSERT_EQ(QXSharedMemOpen("s3", QX_OPEN_CREATE, 0, 4096, &h), QX_S_OK);
    // The kill gives the helper no chance to close its handle. Waiting for it afterwards keeps the
    // checks below from racing with its exit.
    holder.kill9();
    EXPECT_EQ(holder.wait(), -1);
    // Still held here: still the same section.
    QXSharedMemHandle again = 0;
    EXPECT_EQ(QXSharedMemOpen("s3", QX_OPEN_CREATE, 0, 4096, &again), QX_S_OK);
    EXPECT_EQ(QXSharedMemClose(again), QX_S_OK);
    EXPECT_EQ(QXSharedMemClose(h), QX_S_OK);
  }
  // The killed holder never closed, yet the next create is a fresh section.
  QXSharedMemHandle h = 0;
  ASSERT_EQ(QXSharedMemOpen("s3", QX_OPEN_CREATE, 0, 4096, &h), QX_S_CREATED);
  void* v = nullptr;
  ASSERT_EQ(QXSharedMemAttach(h, QX_OPEN_READ, &v), QX_S_OK);
  // The helper's section was filled with 0x77, so a zero byte shows that no old contents came
  // back.
  EXPECT_EQ(static_cast<unsigned char*>(v)[0], 0);
  EXPECT_EQ(QXSharedMemDetach(v), QX_S_OK);
  EXPECT_EQ(QXSharedMemClose(h), QX_S_OK);
}

TEST_F(ShmSection, SectionLeftOnlyByAKilledHolderIsNotFound) {
  HolderProcess holder({"shm", "s4", std::to_string(QX_OPEN_CREATE), "4096", "0x11"});
  ASSERT_EQ(holder.value("ready"), "");
  // Unlike in the test before, no other process holds s4, so the name must vanish with the helper.
  holder.kill9();
  holder.wait();
  QXSharedMemHandle h = 0;
  EXPECT_EQ(QXSharedMemOpen("s4", QX_OPEN_READ | QX_OPEN_WRITE, 0, 0, &h), QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(h, QX_INVALID_HANDLE);
  // An exclusive create treats it as absent too.
  ASSERT_EQ(QXSharedMemOpen("s4", QX_OPEN_CREATE | QX_OPEN_EXCLUSIVE, 0, 4096, &h), QX_S_CREATED);
  EXPECT_EQ(QXSharedMemClose(h), QX_S_OK);
}

TEST_F(ShmSection, ViewKeepsTheSectionAliveAfterItsHandleCloses) {
  QXSharedMemHandle h = 0;
  ASSERT_EQ(QXSharedMemOpen("s5", QX_OPEN_CREATE, 0, 4096, &h), QX_S_CREATED);
  void* v = nullptr;
  ASSERT_EQ(QXSharedMemAttach(h, QX_OPEN_WRITE, &v), QX_S_OK);
  // From here on the view alone holds the section; the byte is written after the close to show
  // that the mapping still works.
  ASSERT_EQ(QXSharedMemClose(h), QX_S_OK);
  static_cast<unsigned char*>(v)[0] = 0x42;
  HolderProcess other({"shm", "s5", std::to_string(QX_OPEN_READ), "0"});
  EXPECT_EQ(other.value("rc="), hex(QX_S_OK));
  EXPECT_EQ(other.value("byte="), "42");
  other.release();
  // The helper's handle must be gone before the detach, otherwise it would keep s5 alive and the
  // last open would find it.
  other.wait();
  EXPECT_EQ(QXSharedMemDetach(v), QX_S_OK);
  EXPECT_EQ(QXSharedMemOpen("s5", QX_OPEN_READ, 0, 0, &h), QX_E_FILE_NOT_FOUND);
  // A view is detached once.
  EXPECT_TRUE(QX_FAILED(QXSharedMemDetach(v)));
}

TEST_F(ShmSection, AttachAccessFollowsFlagsAndHandleRights) {
  QXSharedMemHandle owner = 0, reader = 0, writer = 0;
  ASSERT_EQ(QXSharedMemOpen("s6", QX_OPEN_CREATE, 0, 4096, &owner), QX_S_CREATED);
  ASSERT_EQ(QXSharedMemOpen("s6", QX_OPEN_READ, 0, 0, &reader), QX_S_OK);
  ASSERT_EQ(QXSharedMemOpen("s6", QX_OPEN_READ | QX_OPEN_WRITE, 0, 0, &writer), QX_S_OK);
  // Attach wants read, write or both and refuses other flags, even mixed with valid ones. It also
  // refuses more than the handle was opened for: reader cannot write. The owner passed only
  // QX_OPEN_CREATE and still gets both.
  struct Case {
    QXSharedMemHandle* handle;
    uint32_t access;
    bool ok;
  } cases[] = {
      {&owner, QX_OPEN_READ, true},
      {&owner, QX_OPEN_WRITE, true},
      {&owner, QX_OPEN_READ | QX_OPEN_WRITE, true},
      {&owner, 0, false},
      {&owner, QX_OPEN_APPEND, false},
      {&owner, QX_OPEN_WRITE | QX_OPEN_CREATE, false},
      {&reader, QX_OPEN_READ, true},
      {&reader, QX_OPEN_WRITE, false},
      {&reader, QX_OPEN_READ | QX_OPEN_WRITE, false},
      {&writer, QX_OPEN_WRITE, true},
  };
  for (const Case& c : cases) {
    // A non-null start value, so a null after a failure must have been stored by the call.
    void* v = reinterpret_cast<void*>(1);
    QXRESULT hr = QXSharedMemAttach(*c.handle, c.access, &v);
    EXPECT_EQ(QX_SUCCEEDED(hr), c.ok) << "access " << std::hex << c.access;
    if (QX_SUCCEEDED(hr)) {
      EXPECT_NE(v, nullptr);
      EXPECT_EQ(QXSharedMemDetach(v), QX_S_OK);
    } else {
      EXPECT_EQ(v, nullptr);
    }
  }
  // A file descriptor is no section.
  void* v = nullptr;
  EXPECT_EQ(QXSharedMemAttach(0, QX_OPEN_READ, &v), QX_E_HANDLE);
  EXPECT_EQ(QXSharedMemClose(reader), QX_S_OK);
  EXPECT_EQ(QXSharedMemClose(writer), QX_S_OK);
  EXPECT_EQ(QXSharedMemClose(owner), QX_S_OK);
}

TEST_F(ShmSection, HandleIsCloseOnExecAndZeroSizeCreateFails) {
  QXSharedMemHandle h = 0;
  EXPECT_TRUE(QX_FAILED(QXSharedMemOpen("s7", QX_OPEN_CREATE, 0, 0, &h)));
  EXPECT_EQ(h, QX_INVALID_HANDLE);
  // QX_S_CREATED shows that the failed create left nothing behind under this name. A size of 100
  // need not be a multiple of the page size.
  ASSERT_EQ(QXSharedMemOpen("s7", QX_OPEN_CREATE, 0, 100, &h), QX_S_CREATED);
  // The handle is a file descriptor. Without this flag a program started by exec would inherit it
  // and keep the section alive.
  EXPECT_NE(fcntl(static_cast<int>(h), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(QXSharedMemClose(h), QX_S_OK);
}

}  // namespace
