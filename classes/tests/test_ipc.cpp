// System-wide semaphores and shared memory of qx::ipc.
#include <gtest/gtest.h>
#include <qxtest_blocked.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <qx/ipc/Semaphore.h>
#include <qx/ipc/SharedMemory.h>
#include <qx/lang/Exception.h>
#include <qxcore/qxsystem.h>

using namespace std::chrono_literals;
using qx::Reference;

namespace {

// A name of this process that no other test uses.
std::string uniqueName(const char* what) {
  // The counter tells names within one process apart and the process id tells processes apart. In
  // process 1234 the first call with "sem" gives "k3sem1234n0", the next "k3sem1234n1". The "n"
  // keeps id and counter from running together: 12 with 34 and 123 with 4 would both read 1234.
  // Being atomic, the counter also serves concurrent callers.
  static std::atomic<int> serial{0};
  return std::string("k3") + what + std::to_string(getpid()) + "n" + std::to_string(serial++);
}

std::vector<std::string> shmEntriesContaining(const std::string& token) {
  std::vector<std::string> found;
  // A directory that cannot be opened yields an empty list, the same answer as no match. Entries
  // match when the token is anywhere in their name, so a prefix or suffix around it does not
  // matter.
  if (DIR* dir = opendir("/dev/shm")) {
    while (dirent* e = readdir(dir))
      if (std::string(e->d_name).find(token) != std::string::npos) found.push_back(e->d_name);
    closedir(dir);
  }
  return found;
}

// The join comes before the result is read, so the plain variable needs no lock. fn must return a
// default-constructible value, not void; a caller with nothing to report returns 0.
template <class F>
auto onOtherThread(F fn) {
  decltype(fn()) result{};
  std::thread t([&] { result = fn(); });
  t.join();
  return result;
}

// Runs fn in a child process; answers its exit status (fn's value).
template <class F>
int inChildProcess(F fn) {
  pid_t pid = fork();
  // _exit skips static destructors and the flushing of inherited stream buffers, so the child does
  // not repeat the parent's output. It also leaves the parent's objects, copied by fork,
  // undestroyed; objects local to fn are destroyed before it returns. Only the low 8 bits of fn's
  // value reach the parent.
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

std::u16string descriptionOf(const qx::Exception& e) {
  qx::String d = e.getDescription();
  return std::u16string(d.getData());
}

}  // namespace

TEST(IpcSemaphore, ObjectsOfOneNameShareTheCount) {
  const std::string name = uniqueName("sem");
  {
    Reference<qx::ipc::Semaphore> a(new qx::ipc::Semaphore(name.c_str(), 1));
    // An existing semaphore keeps its count: this 5 is not used.
    Reference<qx::ipc::Semaphore> b(new qx::ipc::Semaphore(name.c_str(), 5));
    // The count starts at 1 and this takes it to 0, so both tries below fail. Had the 5 been used,
    // they would succeed.
    EXPECT_TRUE(b->tryWait());
    EXPECT_FALSE(a->tryWait());
    EXPECT_FALSE(b->tryWait());
    a->signal();
    EXPECT_TRUE(onOtherThread([&] { return b->tryWait(); }));
    EXPECT_EQ(a->getValue(), -1);
    // Shows that the search does find a live semaphore, which gives the emptiness check after the
    // block its meaning.
    EXPECT_FALSE(shmEntriesContaining(name).empty());
  }
  EXPECT_TRUE(shmEntriesContaining(name).empty());
}

TEST(IpcSemaphore, ExcludesAnotherProcess) {
  const std::string name = uniqueName("xproc");
  {
    Reference<qx::ipc::Semaphore> sem(new qx::ipc::Semaphore(name.c_str(), 1));
    sem->wait();
    auto childTakes = [&] {
      // The child opens the name itself instead of using the captured object. It puts back what it
      // takes, so the count is the same after either run: 0 while the parent holds it, 1 after the
      // parent's signal.
      qx::ipc::Semaphore other(name.c_str(), 1);
      bool taken = other.tryWait();
      if (taken) other.signal();
      return taken ? 1 : 0;
    };
    EXPECT_EQ(inChildProcess(childTakes), 0);
    sem->signal();
    EXPECT_EQ(inChildProcess(childTakes), 1);
  }
  EXPECT_TRUE(shmEntriesContaining(name).empty());
}

TEST(IpcSemaphore, NoNameIsRefused) {
  try {
    qx::ipc::Semaphore sem(nullptr, 1);
    FAIL() << "a semaphore without a name was opened";
  } catch (const qx::ResultException& e) {
    EXPECT_LT(e.getResult(), 0);
  }
}

// Pairs the re-entrant object under test with a plain semaphore of the same name. The plain one
// knows no owner, so it is refused even on the thread that holds m_sem and thus shows the real
// count.
class IpcSemaphoreR : public ::testing::Test {
 protected:
  void SetUp() override {
    m_name = uniqueName("semr");
    m_sem = new qx::ipc::SemaphoreR(m_name.c_str(), 1);
    // A second object of the name sees whether the count is free.
    m_observer = new qx::ipc::Semaphore(m_name.c_str(), 1);
  }
  void TearDown() override {
    // Both objects must go before the check, since the name stays as long as one of them is open.
    m_sem.reset();
    m_observer.reset();
    EXPECT_TRUE(shmEntriesContaining(m_name).empty());
  }
  // True when the count is free (and leaves it free).
  bool semaphoreFree() {
    // For a moment this holds the count itself, so call it only when no other thread is competing
    // for the semaphore.
    bool taken = m_observer->tryWait();
    if (taken) m_observer->signal();
    return taken;
  }

  std::string m_name;
  Reference<qx::ipc::SemaphoreR> m_sem;
  Reference<qx::ipc::Semaphore> m_observer;
};

TEST_F(IpcSemaphoreR, PostsOnceOnTheLastSignalOfTheOwner) {
  const uint32_t self = QXThreadGetID();
  // Only the first wait takes the shared count, from 1 to 0; the other two just raise the hold
  // count to 3. Accordingly, only the signal that brings it from 1 to 0 posts.
  for (int i = 0; i < 3; ++i) m_sem->wait();
  EXPECT_EQ(m_sem->getOwner(), self);
  EXPECT_EQ(m_sem->getHoldCount(), 3);
  EXPECT_FALSE(semaphoreFree());

  m_sem->signal();
  // A signal from another thread changes nothing.
  onOtherThread([&] {
    m_sem->signal();
    return 0;
  });
  EXPECT_EQ(m_sem->getOwner(), self);
  EXPECT_EQ(m_sem->getHoldCount(), 2);

  m_sem->signal();
  EXPECT_FALSE(semaphoreFree());
  EXPECT_EQ(m_sem->getHoldCount(), 1);
  m_sem->signal();
  EXPECT_TRUE(semaphoreFree());
  EXPECT_EQ(m_sem->getOwner(), 0u);
  EXPECT_EQ(m_sem->getHoldCount(), 0);

  // Without an owner a signal posts nothing.
  m_sem->signal();
  // A stray post would have raised the count to 2 and let the second try succeed as well.
  EXPECT_TRUE(m_observer->tryWait());
  EXPECT_FALSE(m_observer->tryWait());
  m_observer->signal();
}

TEST_F(IpcSemaphoreR, TryWaitReentersForTheOwnerOnly) {
  EXPECT_TRUE(m_sem->tryWait());  // first hold
  EXPECT_TRUE(m_sem->tryWait());  // re-entry, the semaphore untouched
  EXPECT_EQ(m_sem->getHoldCount(), 2);
  EXPECT_FALSE(semaphoreFree());

  // Re-entry goes by thread, not by object: the same object refuses another thread, and the
  // refusal leaves owner and hold count alone.
  EXPECT_FALSE(onOtherThread([&] { return m_sem->tryWait(); }));
  EXPECT_EQ(m_sem->getOwner(), QXThreadGetID());
  EXPECT_EQ(m_sem->getHoldCount(), 2);

  m_sem->signal();
  m_sem->signal();
  EXPECT_TRUE(semaphoreFree());
  // Held elsewhere (another object of the name), a try fails and leaves
  // the object free.
  m_observer->wait();
  EXPECT_FALSE(m_sem->tryWait());
  EXPECT_EQ(m_sem->getOwner(), 0u);
  m_observer->signal();
}

TEST_F(IpcSemaphoreR, HolderCanSignalWhileAnotherThreadWaits) {
  // A waiter that blocked on the semaphore while holding the object's
  // mutex would keep the holder out of signal() for ever.
  m_sem->wait();
  std::atomic<bool> acquired{false};
  qxtest::BlockedWatch watch;
  std::thread waiter([&] {
    watch.entering();
    m_sem->wait();
    acquired = true;
    // The waiter has become the owner and must release, or the final checks would find the
    // semaphore still held.
    m_sem->signal();
  });
  EXPECT_TRUE(watch.waitBlocked());  // at the semaphore
  EXPECT_FALSE(acquired);
  m_sem->signal();
  waiter.join();
  EXPECT_TRUE(acquired);
  EXPECT_EQ(m_sem->getOwner(), 0u);
  EXPECT_TRUE(semaphoreFree());
}

TEST_F(IpcSemaphoreR, ThreadsTakeTurns) {
  // These are plain integers on purpose, guarded by nothing but the semaphore. Overlapping threads
  // could show as a maximum above 1 or as lost rounds; 3 threads with 200 rounds make 600.
  int inside = 0;
  int maxInside = 0;
  int rounds = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        m_sem->wait();
        m_sem->wait();  // re-entry never blocks the holder
        int now = ++inside;
        if (now > maxInside) maxInside = now;
        ++rounds;
        --inside;
        // The first signal lowers the hold count from 2 to 1 and keeps other threads out; the
        // second lets them in.
        m_sem->signal();
        m_sem->signal();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(maxInside, 1);
  EXPECT_EQ(rounds, 600);
  EXPECT_TRUE(semaphoreFree());
}

TEST(IpcSemaphoreRMutex, GivenMutexIsSharedAndKept) {
  const std::string name = uniqueName("semrm");
  Reference<qx::sync::Mutex> mutex(new qx::sync::Mutex());
  {
    Reference<qx::ipc::SemaphoreR> one(new qx::ipc::SemaphoreR(name.c_str(), 1, mutex.get()));
    Reference<qx::ipc::SemaphoreR> two(new qx::ipc::SemaphoreR(name.c_str(), 1, mutex.get()));
    // One reference is the test's own and one belongs to each semaphore object. Once both objects
    // are gone, 1 remains.
    EXPECT_EQ(mutex->GetRefCount(), 3u);
    one->wait();
    // The second object has its own owner: the shared count excludes it.
    EXPECT_FALSE(two->tryWait());
    one->signal();
    EXPECT_TRUE(two->tryWait());
    two->signal();
  }
  EXPECT_EQ(mutex->GetRefCount(), 1u);
  EXPECT_TRUE(shmEntriesContaining(name).empty());
}

TEST(IpcSharedMemory, SectionIsSharedBetweenViews) {
  const std::string name = uniqueName("shm");
  {
    Reference<qx::ipc::SharedMemory> first(
        new qx::ipc::SharedMemory(name.c_str(), 4096, QX_OPEN_READ | QX_OPEN_WRITE | QX_OPEN_CREATE, 0600));
    ASSERT_NE(first->get(), nullptr);
    EXPECT_EQ(static_cast<void*>(*first), first->get());
    // Twelve bytes are the eleven characters and the closing NUL, which the string comparisons
    // below rely on.
    std::memcpy(first->get(), "shared text", 12);

    // Without the create flag this can only attach to the existing section, and size 0 leaves the
    // size to that section.
    Reference<qx::ipc::SharedMemory> second(
        new qx::ipc::SharedMemory(name.c_str(), 0, QX_OPEN_READ | QX_OPEN_WRITE, 0600));
    // Different addresses prove two separate mappings, so the text seen through the second one
    // comes from the shared section.
    EXPECT_NE(second->get(), first->get());
    EXPECT_STREQ(static_cast<const char*>(second->get()), "shared text");
    static_cast<char*>(second->get())[0] = 'S';
    EXPECT_EQ(static_cast<const char*>(first->get())[0], 'S');

    int fromChild = inChildProcess([&] {
      qx::ipc::SharedMemory child(name.c_str(), 0, QX_OPEN_READ | QX_OPEN_WRITE, 0600);
      // The capital S was written through the second view, so the child sees the latest content.
      // It answers 7 for a match, which neither a mismatch (1) nor a crash (255) can be mistaken
      // for.
      bool same = std::strcmp(static_cast<const char*>(child.get()), "Shared text") == 0;
      static_cast<char*>(child.get())[1] = 'H';
      return same ? 7 : 1;
    });
    EXPECT_EQ(fromChild, 7);
    EXPECT_EQ(static_cast<const char*>(first->get())[1], 'H');
  }
  EXPECT_TRUE(shmEntriesContaining(name).empty());
}

TEST(IpcSharedMemory, MissingSectionThrowsOpenMessage) {
  const std::string name = uniqueName("shmnone");
  try {
    qx::ipc::SharedMemory shm(name.c_str(), 64, QX_OPEN_READ | QX_OPEN_WRITE, 0600);
    FAIL() << "a section that does not exist was opened";
  } catch (const qx::ResultException& e) {
    // The missing create flag makes the open itself fail, and the description names that step, in
    // contrast to a failed attach.
    EXPECT_EQ(e.getResult(), QX_E_FILE_NOT_FOUND);
    EXPECT_EQ(descriptionOf(e), u"Failed to open shared memory.");
  }
  EXPECT_TRUE(shmEntriesContaining(name).empty());
}

TEST(IpcSharedMemory, ReadOnlySectionThrowsAttachMessage) {
  const std::string name = uniqueName("shmro");
  {
    Reference<qx::ipc::SharedMemory> owner(
        new qx::ipc::SharedMemory(name.c_str(), 64, QX_OPEN_READ | QX_OPEN_WRITE | QX_OPEN_CREATE, 0600));
    // Opened for reading only, the section cannot be mapped for writing.
    try {
      // The open succeeds, but the mapping asks for write access whatever the flags say, so the
      // constructor fails at its second step.
      qx::ipc::SharedMemory reader(name.c_str(), 0, QX_OPEN_READ, 0600);
      FAIL() << "a read-only section was mapped for writing";
    } catch (const qx::ResultException& e) {
      EXPECT_LT(e.getResult(), 0);
      EXPECT_EQ(descriptionOf(e), u"Failed to attach shared memory");
    }
  }
  // The failed object closed its section: nothing keeps the name alive.
  EXPECT_TRUE(shmEntriesContaining(name).empty());
}
