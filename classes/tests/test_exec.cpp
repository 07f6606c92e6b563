// Threads, child processes and shared libraries of qx::exec.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

#include <qx/exec/Process.h>
#include <qx/exec/SharedLibrary.h>
#include <qx/exec/Thread.h>

#include "qxtest_text.h"

using qx::Reference;
using qx::exec::IRunnable;
using qx::exec::Process;
using qx::exec::SharedLibrary;
using qx::exec::Thread;

namespace {

using qxtest::text;

// The description of the exception of type E that fn throws.
template <class E, class F>
std::u16string thrownText(F fn) {
  // Only E and classes derived from it are caught. Another exception leaves the helper and fails
  // the test that called it.
  try {
    fn();
  } catch (const E& e) {
    return text(e.getDescription());
  }
  // Differs from every message the tests expect, so a call that wrongly succeeds shows up as a
  // readable mismatch.
  return u"<nothing thrown>";
}

template <class F>
QXRESULT thrownResult(F fn) {
  try {
    fn();
  } catch (const qx::ResultException& e) {
    return e.getResult();
  }
  // No exception reads as 0, which differs from the failure codes the callers compare with.
  return 0;
}

// A target living on the test's stack: it counts references but is never
// deleted by them, so the test can check the count returns where it was.
class Target : public IRunnable {
 public:
  // The result pointer is only handed back from run, never followed or freed, so it may be any
  // value.
  explicit Target(void* result = nullptr, bool fail = false) : m_result(result), m_fail(fail) {}
  QXRESULT QueryInterface(QXREFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  // Unlike a usual Release, reaching 0 deletes nothing; the test reads the count instead.
  uint32_t Release() override { return --refs; }
  void* run() override {
    // Stored before runs is raised, so whoever has seen the new count also sees the id that
    // belongs to it.
    ranOn = Thread::getCurrentID();
    ++runs;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      // The gate starts open, so run passes straight through unless close was called first. The
      // condition is checked again after each wakeup, which covers spurious ones.
      m_cv.wait(lock, [this] { return m_open; });
    }
    if (m_fail) throw std::runtime_error("run failed");
    return m_result;
  }
  // Keeps a thread that enters run inside it until open.
  void close() { m_open = false; }
  // The flag changes under the mutex, so a thread that has just found the gate shut cannot miss
  // the notification before it starts to wait. close takes no lock and therefore belongs before
  // the thread is started.
  void open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }
  // Polls without a time limit; it returns once run has been entered n times, not once it has
  // finished.
  void waitForRuns(int n) {
    while (runs.load() < n) Thread::sleep(1);
  }

  // Atomic because the started thread gives back its reference from its own side while the test
  // reads the count.
  std::atomic<uint32_t> refs{0};
  std::atomic<int> runs{0};
  std::atomic<uint32_t> ranOn{0};

 private:
  void* m_result;
  bool m_fail;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = true;
};

// Reads until a count of 0 or less. For a child's stream that means until the writing end is
// closed, so this blocks as long as the child keeps it open.
std::string readAll(qx::io::InputStream& in) {
  std::string out;
  signed char buf[64];
  for (int32_t n; (n = in.read(buf, sizeof buf)) > 0;) out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  return out;
}

}  // namespace

TEST(ExecThread, JoinReturnsTheFullResultAndTheThreadRestarts) {
  // A pointer that does not fit 32 bits: the result must not travel through
  // the core's 32-bit exit value.
  void* const result = reinterpret_cast<void*>(static_cast<uintptr_t>(0x7123456789ABCDEFULL));
  // Declared before the thread so that it is destroyed after it: the Thread object still releases
  // its reference in its destructor.
  Target target(result);
  Reference<Thread> thread(new Thread(&target, qx::String(u"worker")));
  // The Thread object holds one reference from construction on; a start adds a second for the time
  // of the run.
  EXPECT_EQ(target.refs.load(), 1u);
  // The second round shows that join puts the object back into its unstarted state, from which
  // start works again.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    thread->start();
    const uint32_t id = thread->getID();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(thread->join(), result);
    // Inside the thread its current id is the id the starter was given.
    EXPECT_EQ(target.ranOn.load(), id);
    EXPECT_EQ(target.runs.load(), round);
    EXPECT_EQ(target.refs.load(), 1u);  // the thread's own reference is gone
    // The id is gone after join, with the same message as for a thread that never ran.
    EXPECT_EQ(thrownText<qx::IllegalStateException>([&] { thread->getID(); }), u"thread not started");
  }
  EXPECT_NE(target.ranOn.load(), Thread::getCurrentID());
  EXPECT_EQ(text(thread->getName()), u"worker");
}

TEST(ExecThread, StateErrorsCarryTheirMessages) {
  Target target;
  // With the gate shut the thread cannot finish early, so the calls below surely meet a thread
  // that is still running.
  target.close();
  Reference<Thread> thread(new Thread(&target));
  EXPECT_EQ(thrownText<qx::IllegalStateException>([&] { thread->join(); }), u"thread not started");
  thread->setStackSize(256 * 1024);
  thread->start();
  EXPECT_EQ(thrownText<qx::IllegalStateException>([&] { thread->start(); }), u"thread already started");
  EXPECT_EQ(thrownText<qx::IllegalStateException>([&] { thread->setStackSize(0); }), u"thread already started");
  // Must come before join, which would otherwise wait forever on the shut gate.
  target.open();
  EXPECT_EQ(thread->join(), nullptr);
  EXPECT_EQ(target.runs.load(), 1);
}

TEST(ExecThread, ARunThatThrowsGivesNullAndGivesBackItsReference) {
  // The target is given a real result, so the null from join can only come from the exception.
  int marker = 0;
  Target target(&marker, true);
  Reference<Thread> thread(new Thread(&target));
  // Taken after construction, so it already includes the Thread object's own reference. Equality
  // after join shows that the run returned its reference although it threw.
  uint32_t before = target.refs.load();
  thread->start();
  EXPECT_EQ(thread->join(), nullptr);
  EXPECT_EQ(target.refs.load(), before);
}

TEST(ExecThread, StartWithoutATargetIsRefused) {
  Reference<Thread> thread(new Thread(nullptr));
  EXPECT_EQ(thrownResult([&] { thread->start(); }), E_POINTER);
  // The refused start left no trace: join still sees a thread that was not started.
  EXPECT_EQ(thrownText<qx::IllegalStateException>([&] { thread->join(); }), u"thread not started");
}

TEST(ExecThread, ADestroyedStartedThreadRunsOnWithItsOwnReference) {
  Target target;
  target.close();
  {
    Reference<Thread> thread(new Thread(&target));
    thread->start();
    // Makes sure that run has been entered before the Thread object goes away at the end of the
    // block.
    target.waitForRuns(1);
  }
  EXPECT_EQ(target.refs.load(), 1u);  // still held by the running thread
  // Once the gate is open, the test waits for the count to reach 0. Leaving earlier would destroy
  // the target on the stack while the running thread still uses it.
  target.open();
  while (target.refs.load() != 0) Thread::sleep(1);
}

TEST(ExecThread, CloneCopiesNameAndStackSizeButNeverTheStartedState) {
  Target target;
  target.close();
  Reference<Thread> thread(new Thread(&target, qx::String(u"t1")));
  thread->start();
  // The original is inside run at this moment, so a copied started state would show when the copy
  // is asked for its id.
  Reference<qx::Object> copy(thread->clone());
  auto* t = dynamic_cast<Thread*>(copy.get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(text(t->getName()), u"t1");
  EXPECT_EQ(thrownText<qx::IllegalStateException>([&] { t->getID(); }), u"thread not started");
  EXPECT_EQ(target.refs.load(), 3u);  // thread, its running start, the copy
  target.open();
  thread->join();

  // Has no clone of its own. The inherited one refuses rather than return a plain Thread in place
  // of the derived class.
  class Derived : public Thread {
   public:
    using Thread::Thread;
  };
  Reference<Derived> derived(new Derived(&target));
  EXPECT_THROW(derived->clone(), qx::CloneNotSupportedException);
}

TEST(ExecProcess, CatEchoesThroughThePipedStreams) {
  Reference<Process> cat(new Process(u"/bin/cat", nullptr, nullptr, nullptr, 0));
  Reference<qx::io::FileOutputStream> out = cat->getOutputStream();
  // Asking again gives the same stream object, not a second one over the same pipe.
  EXPECT_EQ(cat->getOutputStream().get(), out.get());
  EXPECT_EQ(cat->getInputStream().get(), cat->getInputStream().get());
  EXPECT_FALSE(cat->tryJoin());  // cat waits for its input
  static const char raw[] = "first line\nsecond, with \0 byte";
  // The length is passed explicitly because of the zero byte: sizeof raw is 31, less the
  // terminator 30, whereas building from the pointer alone would stop after 24 characters.
  const std::string sent(raw, sizeof raw - 1);
  // The whole text can be written before anything is read back because 30 bytes fit in a pipe.
  // With much more, cat could block on its output while the test blocks here.
  out->write(sent.data(), static_cast<int32_t>(sent.size()));
  // Without this cat would go on waiting for input, and readAll below would never see the end of
  // its output.
  out->close();  // the end of cat's input
  EXPECT_EQ(readAll(*cat->getInputStream()), sent);
  EXPECT_EQ(readAll(*cat->getErrorStream()), "");
  EXPECT_EQ(cat->join(), 0);
}

TEST(ExecProcess, ExitCodeSevenIsSeenByJoinAndTryJoin) {
  // The quotes keep exit 7 together as one argument, so sh gets -c and the command.
  const char16_t* exit7 = u"-c \"exit 7\"";
  {
    Reference<Process> p(new Process(u"/bin/sh", exit7, nullptr, nullptr, 0));
    // The exit code is not available until a join has collected it, whether or not the child has
    // already ended.
    EXPECT_EQ(thrownText<qx::IllegalStateException>([&] { p->getExitCode(); }), u"process has not been joined");
    EXPECT_EQ(p->join(), 7);
    EXPECT_EQ(p->getExitCode(), 7);
    EXPECT_EQ(thrownText<qx::IllegalStateException>([&] { p->join(); }), u"process already joined");
  }
  {
    // Here tryJoin collects the child. The call that returns true counts as the join, so both join
    // and tryJoin are refused afterwards.
    Reference<Process> p(new Process(u"/bin/sh", exit7, nullptr, nullptr, 0));
    while (!p->tryJoin()) Thread::sleep(2);
    EXPECT_EQ(p->getExitCode(), 7);
    EXPECT_EQ(thrownText<qx::IllegalStateException>([&] { p->join(); }), u"process already joined");
    EXPECT_EQ(thrownText<qx::IllegalStateException>([&] { p->tryJoin(); }), u"process already joined");
  }
}

TEST(ExecProcess, ArgumentsReachTheProgramWithoutAShell) {
  // The process id keeps test runs going on at the same time from using the same path.
  std::string marker = "/tmp/qxbb_exec_" + std::to_string(getpid());
  // The double quotes group a b;c into one argument and are dropped. The dollar sign, star and
  // backquotes have to arrive as plain characters.
  std::u16string args = u"\"a b;c\" $HOME * `touch ";
  for (char c : marker) args += static_cast<char16_t>(c);
  args += u"`";
  Reference<Process> p(new Process(u"/bin/echo", args.c_str(), nullptr, nullptr, 0));
  // echo puts one space between its arguments, so the line shows how the text was split and that
  // nothing was expanded.
  std::string expected = "a b;c $HOME * `touch " + marker + "`\n";
  EXPECT_EQ(readAll(*p->getInputStream()), expected);
  EXPECT_EQ(p->join(), 0);
  // The file would exist if a shell had run the touch between the backquotes.
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST(ExecProcess, EnvironmentDirectoryAndErrorStream) {
  // The list ends with a null pointer, as the array carries no length.
  const char16_t* env[] = {u"QXBB_VALUE=forty two", nullptr};
  // Process passes the dollar sign on untouched and sh expands it from the given environment. pwd
  // then prints the directory the child was started in.
  Reference<Process> p(new Process(u"/bin/sh", u"-c \"echo $QXBB_VALUE; pwd; echo oops >&2\"", u"/", env, 0));
  EXPECT_EQ(readAll(*p->getInputStream()), "forty two\n/\n");
  EXPECT_EQ(readAll(*p->getErrorStream()), "oops\n");
  EXPECT_EQ(p->join(), 0);
}

// Writing to a child that has gone must fail as a result, not end the host
// with SIGPIPE.
TEST(ExecProcess, WritingToAnEndedChildThrowsInsteadOfKillingTheHost) {
  Reference<Process> p(new Process(u"/bin/true", nullptr, nullptr, nullptr, 0));
  Reference<qx::io::FileOutputStream> out = p->getOutputStream();
  // Joining first makes sure that the child, and with it the reading end of the pipe, is gone
  // before the write.
  EXPECT_EQ(p->join(), 0);
  std::string big(65536, 'x');
  EXPECT_THROW(out->write(big.data(), static_cast<int32_t>(big.size())), qx::ResultException);
}

TEST(ExecProcess, FailuresAndUnsupportedCalls) {
  // A program that cannot be started is reported by the constructor, so no Process object comes
  // into being.
  EXPECT_EQ(thrownResult([] { Process p(u"/nonexistent/qxbb-program", nullptr, nullptr, nullptr, 0); }),
            static_cast<QXRESULT>(0x80070002u));
  Reference<Process> p(new Process(u"/bin/true", nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(thrownResult([&] { p->getID(); }), QX_E_NOT_SUPPORTED);
  EXPECT_EQ(thrownResult([] { Process::joinChild(); }), QX_E_NOT_SUPPORTED);
  EXPECT_EQ(Process::getCurrentID(), static_cast<uint32_t>(getpid()));
  // The refused getID did not disturb the process, which can still be joined.
  EXPECT_EQ(p->join(), 0);
}

TEST(ExecSharedLibrary, FindsAnExportedSymbol) {
  // The probe library is looked up in this directory, so without the variable the test is skipped
  // rather than failed.
  if (!qxtest::hasEnv("QX_TEST_BIN_DIR")) GTEST_SKIP() << "QX_TEST_BIN_DIR is not set";
  std::u16string path = qxtest::wide(qxtest::env("QX_TEST_BIN_DIR"));
  path += u"/libqxtest_exec_probe.so";
  Reference<SharedLibrary> lib(new SharedLibrary(path.c_str()));
  // getSymbol gives an untyped address. The cast must match the exported function's real
  // signature, which nothing checks here.
  auto probe = reinterpret_cast<int (*)(int)>(lib->getSymbol(u"qxExecProbe"));
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe(2), 7);
  EXPECT_EQ(thrownText<qx::ResultException>([&] { lib->getSymbol(u"qxNoSuchSymbol"); }), u"Failed to get symbol.");
}

TEST(ExecSharedLibrary, AMissingLibraryFailsWithTheCoreCode) {
  // Caught by hand because both the result and the description are checked on the same exception,
  // which the helpers above cannot do.
  try {
    SharedLibrary lib(u"/nonexistent/libqxbb_missing.so");
    ADD_FAILURE() << "opened a missing library";
  } catch (const qx::ResultException& e) {
    EXPECT_EQ(e.getResult(), static_cast<QXRESULT>(0x80070002u));
    EXPECT_EQ(text(e.getDescription()), u"Failed to open shared library.");
  }
}

TEST(ExecClasses, TheTableNamesRunnableAndThreadWithoutCreators) {
  // The names must be registered before forName can find them.
  qx::ClassManagerBase::getInstance()->registerTable(qx::exec::execClassTable());
  Target target;
  Reference<Thread> thread(new Thread(&target));
  const qx::Class* threadClass = qx::Class::forName(u"CQXThread");
  EXPECT_TRUE(threadClass->isInstance(*thread));
  // Compares pointers: the object and the lookup by name lead to the same Class object.
  EXPECT_EQ(thread->getClass(), threadClass);
  // The class is known by name but has no creator, so asking it for an instance throws instead of
  // returning null.
  EXPECT_THROW(threadClass->createInstance(), qx::IllegalAccessException);
  EXPECT_TRUE(*qx::Class::forName(u"CQXRunnable")->getType() == typeid(IRunnable));
}
