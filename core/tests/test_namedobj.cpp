// The named-object layer, seen from outside: the objects it leaves in
// /dev/shm, their modes, and what several processes observe.
#include <qxcore/qxfile.h>
#include <qxcore/qxsync.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "file_helpers/holder_process.h"
#include "qxnamedobj.h"
#include "qxnamedsync.h"
#include "sync_helpers/planted_region.h"

namespace {

using qxtest::HolderProcess;

// The tests rely on starting with an empty namespace: several compare everything shmLeftovers
// lists with just the files they made.
class NamedObjLayer : public qxtest::OwnIpcNamespaceTest {};

TEST_F(NamedObjLayer, SystemNamesBecomeSafePosixNames) {
  const std::string ns = qxtest::ipcNamespace();
  struct Case {
    const char* name;
    // A session prefix is dropped. Bytes other than the letters, digits, dot, dash and underscore
    // seen here become a percent sign and two hex digits: a slash is %2F, and the two UTF-8 bytes
    // of the accented letter give %C3%A9. The percent sign is escaped too, so an escaped name
    // cannot be mistaken for a plain one.
    std::string file;
  } cases[] = {
      {"plain.Name-1_x", ns + ".shm.plain.Name-1_x"},
      {"Global\\engine", ns + ".shm.engine"},
      {"Local\\client", ns + ".shm.client"},
      {"a/b c%", ns + ".shm.a%2Fb%20c%25"},
      {"SHM:x\\y", ns + ".shm.SHM%3Ax%5Cy"},
      {"caf\xC3\xA9", ns + ".shm.caf%C3%A9"},
  };
  for (const Case& c : cases) {
    QXSharedMemHandle h = 0;
    ASSERT_EQ(QXSharedMemOpen(c.name, QX_OPEN_CREATE, 0, 64, &h), QX_S_CREATED) << c.name;
    // Exactly one file may be listed, so this also checks that the previous row's file went away
    // with its close.
    EXPECT_EQ(qxtest::shmLeftovers(), std::vector<std::string>{c.file}) << c.name;
    struct stat st;
    ASSERT_EQ(stat(("/dev/shm/" + c.file).c_str(), &st), 0);
    // Owner only, whatever the umask.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name;
    EXPECT_EQ(QXSharedMemClose(h), QX_S_OK);
  }
}

TEST_F(NamedObjLayer, SessionPrefixesNameTheSameObject) {
  QXSharedMemHandle g = 0, l = 0, p = 0;
  ASSERT_EQ(QXSharedMemOpen("Global\\meet", QX_OPEN_CREATE, 0, 64, &g), QX_S_CREATED);
  // QX_S_OK instead of QX_S_CREATED is the proof that an existing section was found.
  EXPECT_EQ(QXSharedMemOpen("Local\\meet", QX_OPEN_CREATE, 0, 64, &l), QX_S_OK);
  EXPECT_EQ(QXSharedMemOpen("meet", QX_OPEN_READ, 0, 0, &p), QX_S_OK);
  for (QXSharedMemHandle h : {g, l, p}) EXPECT_EQ(QXSharedMemClose(h), QX_S_OK);
}

TEST_F(NamedObjLayer, NamespacesKeepTestRunsApart) {
  QXSharedMemHandle mine = 0, theirs = 0;
  ASSERT_EQ(QXSharedMemOpen("same", QX_OPEN_CREATE, 0, 64, &mine), QX_S_CREATED);
  const std::string other = qxtest::ipcNamespace() + "b";
  // Changed in the middle of the test, so the namespace has to be looked up at each open and not
  // remembered from the first.
  setenv("QX_IPC_NAMESPACE", other.c_str(), 1);
  EXPECT_EQ(QXSharedMemOpen("same", QX_OPEN_CREATE, 0, 64, &theirs), QX_S_CREATED);
  EXPECT_EQ(QXSharedMemClose(theirs), QX_S_OK);
  struct stat st;
  EXPECT_NE(stat(("/dev/shm/" + other + ".shm.same").c_str(), &st), 0);
  // The variable belongs to the whole process, so it is put back before the test goes on.
  qxtest::useOwnIpcNamespace();
  EXPECT_EQ(QXSharedMemClose(mine), QX_S_OK);
}

TEST_F(NamedObjLayer, LongNamesFitAndStayDistinct) {
  // 400 characters are more than a file name can hold, so the names must be shortened. A and B
  // differ only in character 401, which a plain cut would lose.
  const std::string head(400, 'n');
  QXSharedMemHandle a = 0, b = 0, a2 = 0;
  ASSERT_EQ(QXSharedMemOpen((head + "A").c_str(), QX_OPEN_CREATE, 0, 64, &a), QX_S_CREATED);
  // Differs only past the part that can be kept readable.
  ASSERT_EQ(QXSharedMemOpen((head + "B").c_str(), QX_OPEN_CREATE, 0, 64, &b), QX_S_CREATED);
  // The same long name must shorten to the same file each time, or two processes could never meet
  // on it.
  EXPECT_EQ(QXSharedMemOpen((head + "A").c_str(), QX_OPEN_CREATE, 0, 64, &a2), QX_S_OK);
  // Escaping may triple a name before it is cut.
  const std::string slashes(200, '/');
  QXSharedMemHandle s = 0;
  ASSERT_EQ(QXSharedMemOpen(slashes.c_str(), QX_OPEN_CREATE, 0, 64, &s), QX_S_CREATED);
  auto files = qxtest::shmLeftovers();
  // Four handles but three files, as a and a2 share one.
  EXPECT_EQ(files.size(), 3u);
  for (const auto& f : files) EXPECT_LE(f.size(), 255u) << f;
  for (QXSharedMemHandle h : {a, b, a2, s}) EXPECT_EQ(QXSharedMemClose(h), QX_S_OK);
}

TEST_F(NamedObjLayer, OpenerWaitsForTheCreatorsInitialisation) {
  HolderProcess creator({"slowinit", "init1", "65536"});
  ASSERT_TRUE(creator.started());
  // The creator is inside its initialiser now, half done.
  ASSERT_EQ(creator.readLine(), "initialising");
  QXSharedMemHandle h = 0;
  // The section already exists but is half filled. The open has to hold back until the initialiser
  // is done; returning early would show up in the byte count below.
  ASSERT_EQ(QXSharedMemOpen("init1", QX_OPEN_CREATE, 0, 65536, &h), QX_S_OK);
  void* v = nullptr;
  ASSERT_EQ(QXSharedMemAttach(h, QX_OPEN_READ, &v), QX_S_OK);
  const unsigned char* p = static_cast<unsigned char*>(v);
  EXPECT_EQ(std::count(p, p + 65536, 0x5A), 65536);
  // The other process was told that it created the section and this one that it found it, so there
  // was one creator.
  EXPECT_EQ(creator.value("rc="), hex(QX_S_CREATED));
  EXPECT_EQ(QXSharedMemDetach(v), QX_S_OK);
  EXPECT_EQ(QXSharedMemClose(h), QX_S_OK);
  creator.release();
  EXPECT_EQ(creator.wait(), 0);
}

TEST_F(NamedObjLayer, ProcessesOpeningAndClosingAtOnceNeverSplitASection) {
  std::vector<std::unique_ptr<HolderProcess>> procs;
  for (int i = 0; i < 8; ++i)
    procs.push_back(std::make_unique<HolderProcess>(
        std::vector<std::string>{"stress", "churn", std::to_string(i), "500"}));
  // All eight processes are constructed before the first wait, so they work on the one name at the
  // same time. Each gives its verdict as its exit code.
  for (auto& p : procs) {
    ASSERT_TRUE(p->started());
    EXPECT_EQ(p->wait(), 0);
  }
}

TEST_F(NamedObjLayer, TwoHandlesOfOneProcessAreTwoHolders) {
  // Two handles of one process: closing one must not end the section.
  QXSharedMemHandle a = 0, b = 0;
  ASSERT_EQ(QXSharedMemOpen("two", QX_OPEN_CREATE, 0, 64, &a), QX_S_CREATED);
  ASSERT_EQ(QXSharedMemOpen("two", QX_OPEN_CREATE, 0, 64, &b), QX_S_OK);
  EXPECT_EQ(QXSharedMemClose(a), QX_S_OK);
  EXPECT_EQ(qxtest::shmLeftovers().size(), 1u);
  QXSharedMemHandle c = 0;
  // Joining the existing section, not creating a new one, shows that the remaining handle kept
  // both the section and its name.
  EXPECT_EQ(QXSharedMemOpen("two", QX_OPEN_CREATE, 0, 64, &c), QX_S_OK);
  EXPECT_EQ(QXSharedMemClose(b), QX_S_OK);
  EXPECT_EQ(QXSharedMemClose(c), QX_S_OK);
}

// Every kind of named object, opened and created as its callers do; each
// closes what it got.
struct Opener {
  const char* what;
  qx::core::NamedKind kind;
  // Needed only to work out the file to plant: the semaphore opener is given "planted", but its
  // object goes by "SEM:planted".
  const char* prefix;  // the kind's part of the system name
  // Returns the result of the open alone and keeps no handle, so one opener cannot influence the
  // next. A plain function pointer, so the lambdas in the table may not capture anything.
  QXRESULT (*open)(const std::string& name);
};

const Opener kOpeners[] = {
    {"section, open", qx::core::NamedKind::SharedMemory, "",
     [](const std::string& name) {
       QXSharedMemHandle h = 0;
       QXRESULT hr = QXSharedMemOpen(name.c_str(), QX_OPEN_READ, 0, 0, &h);
       if (QX_SUCCEEDED(hr)) QXSharedMemClose(h);
       return hr;
     }},
    {"section, create or open", qx::core::NamedKind::SharedMemory, "",
     [](const std::string& name) {
       QXSharedMemHandle h = 0;
       QXRESULT hr = QXSharedMemOpen(name.c_str(), QX_OPEN_CREATE, 0, 64, &h);
       if (QX_SUCCEEDED(hr)) QXSharedMemClose(h);
       return hr;
     }},
    {"system-wide semaphore", qx::core::NamedKind::Semaphore, "SEM:",
     [](const std::string& name) {
       QXSemaphoreHandle h = 0;
       QXRESULT hr = QXNamedSemOpen(name.c_str(), 1, &h);
       if (QX_SUCCEEDED(hr)) QXNamedSemClose(h);
       return hr;
     }},
    {"mutex, open", qx::core::NamedKind::Mutex, "",
     [](const std::string& name) {
       // The pointer goes out of scope on return, which lets go of whatever was opened.
       std::unique_ptr<qx::core::NamedMutex> m;
       return qx::core::NamedMutex::open(name, m);
     }},
    {"mutex, create or open", qx::core::NamedKind::Mutex, "",
     [](const std::string& name) {
       std::unique_ptr<qx::core::NamedMutex> m;
       return qx::core::NamedMutex::create(name, m);
     }},
    {"event, open", qx::core::NamedKind::Event, "",
     [](const std::string& name) {
       std::unique_ptr<qx::core::NamedEvent> e;
       return qx::core::NamedEvent::open(name, e);
     }},
    {"event, create or open", qx::core::NamedKind::Event, "",
     [](const std::string& name) {
       std::unique_ptr<qx::core::NamedEvent> e;
       return qx::core::NamedEvent::create(name, true, false, e);
     }},
};

struct Plant {
  bool foreign;  // planted by a second user, else by this one
  mode_t mode;
  bool held;  // a live handle, else left behind
};

// Plants each case under each kind's name and expects every opener to
// refuse it and leave it as it was.
void expectRefused(const Plant* plants, size_t count, qxtest::ForeignUser foreign) {
  // Plants that are not foreign are made under this process's own effective ids, so only their
  // mode can be the reason for a refusal.
  const qxtest::ForeignUser self{geteuid(), getegid()};
  for (size_t i = 0; i < count; ++i) {
    const Plant& p = plants[i];
    for (const Opener& o : kOpeners) {
      SCOPED_TRACE(std::string(o.what) + (p.foreign ? ", foreign owner" : ", own") + ", mode 0" +
                   std::to_string((p.mode >> 6) & 7) + std::to_string((p.mode >> 3) & 7) +
                   std::to_string(p.mode & 7) + (p.held ? ", held" : ", left behind"));
      const std::string name = "planted";
      // Planted anew for every opener, so each one meets the object in its first state.
      qxtest::PlantedRegion planted(qx::core::namedObjectPosixName(o.kind, o.prefix + name),
                                    p.foreign ? foreign : self, p.mode, p.held);
      ASSERT_EQ(planted.status(), 'R');
      EXPECT_EQ(o.open(name), QX_E_ACCESSDENIED);
      // The prefixed name leads to the same object and must not be a way around the refusal.
      EXPECT_EQ(o.open("Global\\" + name), QX_E_ACCESSDENIED);
      // A refusal may not remove or repair the object, not even one that was left behind.
      EXPECT_TRUE(planted.intact());
    }
  }
}

TEST_F(NamedObjLayer, ObjectsOfAnotherUserAreRefused) {
  qxtest::ForeignUser nobody;
  std::string why;
  // Planting under a second user is not possible everywhere; the reason is given with the skip.
  if (!qxtest::foreignUser(&nobody, &why)) GTEST_SKIP() << why;
  const Plant plants[] = {
      {true, 0666, true},
      // Root could use it, but its owner could change it under us.
      {true, 0600, true},
      {true, 0600, false},
  };
  expectRefused(plants, std::size(plants), nobody);
}

TEST_F(NamedObjLayer, OwnObjectsOpenToOthersAreRefused) {
  // Any access for group or others is enough, even read only: 0640 opens the object to the group
  // and 0604 to everyone else.
  const Plant plants[] = {
      {false, 0666, true},
      {false, 0640, true},
      {false, 0604, false},
  };
  // No row here is foreign, so the empty user is never used.
  expectRefused(plants, std::size(plants), qxtest::ForeignUser{});
}

}  // namespace
