// Diagnostics: alert methods and answers, assertions, traces, debug break.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <qxcore/qxdiag.h>
#include <qxcore/qxdialog.h>
#include <qxcore/qxsystem.h>

namespace {

// The strings are copies, so a test can still read them after the alert call has returned and its
// buffers are gone.
struct Box {
  std::u16string caption, text;
  uint32_t style;
};
// A null caption is stored as an empty string, so hasCaption is what tells a null caption from an
// empty one.
struct Event {
  std::u16string source;
  uint32_t type;
  bool hasCaption;
  std::u16string caption, message;
};

// Everything the diagnostics produced, in order. "trap", "box", "event"
// and "trace" entries show the order of the steps.
struct Capture {
  std::vector<std::string> steps;
  std::vector<Box> boxes;
  std::vector<Event> events;
  std::vector<std::u16string> traces;
  // The installed host returns this value for the next message box, so a test sets it before it
  // raises the alert.
  int32_t answer = QX_IDIGNORE;
};

// A signal handler gets no context pointer, so onTrap reaches the running fixture through this
// global. It is null between tests.
Capture* g_capture = nullptr;

// Returning from the handler lets the code after the break go on, so a test can count breaks
// instead of dying from them.
void onTrap(int) {
  if (g_capture) g_capture->steps.push_back("trap");
}

class DiagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trap handler appends a short (in-place) string: with room made
    // here it allocates nothing inside the signal.
    m_capture.steps.reserve(64);
    // Set before the handler goes in, so that a trap finds the capture in place.
    g_capture = &m_capture;
    m_oldTrap = std::signal(SIGTRAP, &onTrap);
    QXTraceSetSink(
        [](void* c, const QXWCHAR* text) {
          auto* cap = static_cast<Capture*>(c);
          cap->steps.push_back("trace");
          cap->traces.emplace_back(text);
        },
        &m_capture);
    QXEventLogSetSink(
        [](void* c, const QXWCHAR* source, uint32_t type, const QXWCHAR* caption, const QXWCHAR* message) {
          auto* cap = static_cast<Capture*>(c);
          cap->steps.push_back("event");
          cap->events.push_back({source, type, caption != nullptr, caption ? caption : u"", message});
        },
        &m_capture);
    // The lambdas capture nothing, as they must convert to plain function pointers; their state
    // comes in through the context member. The record is a local of SetUp, yet the tests count on
    // its callback after SetUp has returned.
    QXDialogHost host{sizeof(QXDialogHost), &m_capture,
                      [](void* c, const QXWCHAR* caption, const QXWCHAR* text, uint32_t style) {
                        auto* cap = static_cast<Capture*>(c);
                        cap->steps.push_back("box");
                        cap->boxes.push_back({caption, text, style});
                        return cap->answer;
                      }};
    ASSERT_EQ(QXDialogSetHost(&host), QX_S_OK);
  }
  // Both sinks and the host hold a pointer to m_capture, which dies with the fixture, so they are
  // taken out here. The default method goes back to 0 because other tests expect flags of 0 to do
  // nothing.
  void TearDown() override {
    QXDialogSetHost(nullptr);
    QXTraceSetSink(nullptr, nullptr);
    QXEventLogSetSink(nullptr, nullptr);
    QXErrorAlertSetMethod(0);
    std::signal(SIGTRAP, m_oldTrap);
    g_capture = nullptr;
  }

  Capture m_capture;
  void (*m_oldTrap)(int) = nullptr;
};

// Builds the expected box title; for process 123 and "Router" it is "Router [Process ID 123]".
// Copying char by char into UTF-16 is enough because the digits are ASCII.
std::u16string pidTitle(const std::u16string& caption) {
  std::string pid = std::to_string(getpid());
  return caption + u" [Process ID " + std::u16string(pid.begin(), pid.end()) + u"]";
}

const std::u16string kBoxSuffix = u"\n\nPress retry to debug the application.";

}  // namespace

TEST_F(DiagTest, NoFlagsAndNoDefaultMethodDoesNothingAtAll) {
  // Formatting this would read through a wild pointer.
  QXErrorAlert(0, u"caption", u"%s %hs", reinterpret_cast<const char16_t*>(16), reinterpret_cast<const char*>(16));
  EXPECT_TRUE(m_capture.steps.empty());
}

TEST_F(DiagTest, EventLogOnlyWritesOneEventCaptionFirst) {
  QXErrorAlert(QX_ALERT_EVENT_LOG, u"Disk check", u"volume is full");
  // Comparing the whole list also proves that no box, trace or trap came along. Being an ASSERT,
  // it stops the test before events[0] is read from an empty vector.
  ASSERT_EQ(m_capture.steps, std::vector<std::string>{"event"});
  const Event& e = m_capture.events[0];
  EXPECT_EQ(e.source, u"Quillet Services");
  EXPECT_EQ(e.type, 4u);
  EXPECT_TRUE(e.hasCaption);
  EXPECT_EQ(e.caption, u"Disk check");
  EXPECT_EQ(e.message, u"volume is full");

  QXErrorAlert(QX_ALERT_EVENT_LOG, nullptr, u"no caption");
  ASSERT_EQ(m_capture.events.size(), 2u);
  EXPECT_FALSE(m_capture.events[1].hasCaption);  // null stays null
}

TEST_F(DiagTest, MessageBoxTitleTextAndStyle) {
  QXErrorAlert(QX_ALERT_MESSAGE_BOX, u"Router", u"lost the connection");
  ASSERT_EQ(m_capture.steps, std::vector<std::string>{"box"});
  EXPECT_EQ(m_capture.boxes[0].caption, pidTitle(u"Router"));
  EXPECT_EQ(m_capture.boxes[0].text, u"lost the connection" + kBoxSuffix);
  EXPECT_EQ(m_capture.boxes[0].style, 0x12012u);

  QXErrorAlert(QX_ALERT_MESSAGE_BOX, nullptr, u"x");
  // The box puts a function name in place of a null caption, while the event log passes the null
  // on.
  EXPECT_EQ(m_capture.boxes[1].caption, pidTitle(u"QXErrorAlert"));
}

// The message is cut to 511 units and the title to 63. The 100-unit caption fills the title by
// itself, so the process ID drops out, and the 700-unit message leaves no room for the box suffix.
TEST_F(DiagTest, LongMessagesAndTitlesAreCut) {
  std::u16string longText(700, u'm');
  std::u16string longCaption(100, u'c');
  QXErrorAlert(QX_ALERT_MESSAGE_BOX | QX_ALERT_EVENT_LOG, longCaption.c_str(), longText.c_str());
  ASSERT_EQ(m_capture.events.size(), 1u);
  EXPECT_EQ(m_capture.events[0].message, longText.substr(0, 511));
  ASSERT_EQ(m_capture.boxes.size(), 1u);
  EXPECT_EQ(m_capture.boxes[0].text, longText.substr(0, 511));
  EXPECT_EQ(m_capture.boxes[0].caption, longCaption.substr(0, 63));

  // Just short enough for the suffix to be cut, not the message.
  std::u16string mid(500, u'q');
  QXErrorAlert(QX_ALERT_MESSAGE_BOX, u"c", mid.c_str());
  // The suffix has 39 units, so 500 + 39 = 539 is cut to 511: the message stays whole and the
  // suffix keeps its first 11 units, up to "Press ret".
  EXPECT_EQ(m_capture.boxes[1].text, (mid + kBoxSuffix).substr(0, 511));
}

TEST_F(DiagTest, OutsideTextIsAnArgumentNeverTheFormat) {
  // The inserted text holds a "%" and a "%s" of its own. They must come out unchanged; a second
  // formatting pass would look for an argument that does not exist.
  QXErrorAlert(QX_ALERT_EVENT_LOG, u"c", u"%s: %d", u"100% done, %s", 42);
  ASSERT_EQ(m_capture.events.size(), 1u);
  EXPECT_EQ(m_capture.events[0].message, u"100% done, %s: 42");
}

TEST_F(DiagTest, DefaultMethodAppliesToFlagsZero) {
  QXErrorAlertSetMethod(QX_ALERT_EVENT_LOG);
  QXErrorAlert(0, u"c", u"by default");
  ASSERT_EQ(m_capture.steps, std::vector<std::string>{"event"});
  // Explicit flags do not mix in the default.
  QXErrorAlert(QX_ALERT_MESSAGE_BOX, u"c", u"box only");
  // The steps were not cleared in between, so "event" is still the entry of the first alert and
  // "box" alone is new.
  EXPECT_EQ(m_capture.steps, (std::vector<std::string>{"event", "box"}));
}

// With all three flags the break comes first, then the event, then the box, and a Retry answer
// adds a second break. The sequence can be seen to its end only because onTrap returns.
TEST_F(DiagTest, AnswersAndStepOrder) {
  struct Case {
    uint32_t flags;
    int32_t answer;
    std::vector<std::string> steps;
  } cases[] = {
      {QX_ALERT_MESSAGE_BOX, QX_IDIGNORE, {"box"}},
      {QX_ALERT_MESSAGE_BOX, QX_IDRETRY, {"box", "trap"}},  // break, then go on
      {QX_ALERT_MESSAGE_BOX, 0, {"box"}},                   // a failed box counts as Ignore
      {QX_ALERT_DEBUG_BREAK, QX_IDIGNORE, {"trap"}},
      {QX_ALERT_DEBUG_BREAK | QX_ALERT_MESSAGE_BOX | QX_ALERT_EVENT_LOG, QX_IDRETRY, {"trap", "event", "box", "trap"}},
  };
  for (const Case& c : cases) {
    // The cases share one fixture, so old steps must go. clear() keeps the vector's capacity, so
    // the room reserved in SetUp still spares the trap handler an allocation.
    m_capture.steps.clear();
    m_capture.answer = c.answer;
    QXErrorAlert(c.flags, u"c", u"m");
    EXPECT_EQ(m_capture.steps, c.steps) << "flags " << c.flags << " answer " << c.answer;
  }
}

TEST_F(DiagTest, WaitForDebuggerParksUntilReleasedAndResetsTheFlag) {
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    QXErrorAlert(QX_ALERT_WAIT_DEBUGGER, u"c", u"m");
    done = true;
  });
  // Nothing makes this call wait for the thread to park. The flag therefore has to stay set until
  // the waiter sees it, whichever of the two comes first.
  QXErrorAlertSetContinue(1);
  waiter.join();
  EXPECT_TRUE(done);
  // The released thread reset the flag for the next waiter.
  EXPECT_EQ(QXErrorAlertSetContinue(0), 0u);
  // The wait flag on its own brings neither an event nor a box nor a break.
  EXPECT_TRUE(m_capture.steps.empty());
}

TEST_F(DiagTest, TraceSendsThreadIdThenMessage) {
  QXTrace(u"value %d", 7);
  ASSERT_EQ(m_capture.traces.size(), 2u);
  std::string id = [] {
    char b[32];
    // "%#x" puts 0x before the digits: thread 6699 gives "[0x1a2b]".
    snprintf(b, sizeof b, "[%#x]", QXThreadGetID());
    return std::string(b);
  }();
  EXPECT_EQ(m_capture.traces[0], std::u16string(id.begin(), id.end()));
  EXPECT_EQ(m_capture.traces[1], u"value 7");  // no newline added

  std::u16string longText(600, u't');
  QXTrace(longText.c_str());
  // Each trace reaches the sink twice, so the second call fills entries 2 (the thread id) and 3
  // (the message). The text holds no "%", so it can serve as the format itself.
  EXPECT_EQ(m_capture.traces[3], longText.substr(0, 511));
}

// The assertion text takes the usual trace path, hence two trace steps, id and text, before the
// break. The fixture's handler returns from the trap, so the checks below are reached.
TEST_F(DiagTest, AssertTracesThenBreaksWithoutDefaultMethod) {
  QXAssert("count > 0", "pool.cpp", 42);
  ASSERT_EQ(m_capture.steps, (std::vector<std::string>{"trace", "trace", "trap"}));
  EXPECT_EQ(m_capture.traces[1], u"\nQX_ASSERT(count > 0)\n pool.cpp:42\n");
}

// A default method takes the place of the break: the event follows the traces and no trap is
// recorded.
TEST_F(DiagTest, AssertUsesTheDefaultMethodWhenSet) {
  QXErrorAlertSetMethod(QX_ALERT_EVENT_LOG);
  QXAssert("p != 0", "list.cpp", 7);
  ASSERT_EQ(m_capture.steps, (std::vector<std::string>{"trace", "trace", "event"}));
  const Event& e = m_capture.events[0];
  EXPECT_EQ(e.caption, u"Quillet Services");
  EXPECT_EQ(e.message, u"Quillet Services Debug Assertion Failed!\n\nFile: list.cpp\nLine: 7\n\nZadevadion: p != 0");
}

TEST_F(DiagTest, AssertMacroChecksOnlyFalseExpressions) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out of release builds";
#endif
  // Where the macro drops its expression, nothing reads n, and the attribute keeps the compiler
  // quiet about it. The code after the skip is still compiled.
  [[maybe_unused]] int n = 3;
  QX_ASSERT(n == 3);
  EXPECT_TRUE(m_capture.steps.empty());
  QX_ASSERT(n == 4);
  ASSERT_FALSE(m_capture.traces.empty());
  // The thread id is traced first, so the last entry is the assertion text. It is searched, not
  // compared whole, because it also holds this file's name and line.
  EXPECT_NE(m_capture.traces.back().find(u"QX_ASSERT(n == 4)"), std::u16string::npos);
}

// EXPECT_EXIT runs its statement in a child process, so the host, signal and exit handler changes
// never reach the other tests.
TEST(DiagDeathTest, AbortAnswerRaisesSigabrtThenExitsWithThree) {
  auto alertAndAbort = [](bool ignoreSigabrt) {
    QXDialogHost host{sizeof(QXDialogHost), nullptr,
                      [](void*, const QXWCHAR*, const QXWCHAR*, uint32_t) { return int32_t{QX_IDABORT}; }};
    QXDialogSetHost(&host);
    // With SIGABRT ignored the process outlives the signal, which brings the second step into
    // view: exit with code 3.
    if (ignoreSigabrt) std::signal(SIGABRT, SIG_IGN);
    QXErrorAlert(QX_ALERT_MESSAGE_BOX, u"c", u"m");
  };
  EXPECT_EXIT(alertAndAbort(false), ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT(alertAndAbort(true), ::testing::ExitedWithCode(3), "");
  // The exit handlers (the core's shut-down among them) find the debug
  // mutex free: another thread traces through it within a time-out, else
  // the process ends with 4.
  auto alertAbortAndTraceAtExit = [&] {
    std::atexit([] {
      // Static, so that the lambdas can use it without a capture, as atexit takes a plain function
      // pointer, and so that it outlives this call for the detached thread.
      static std::promise<void> traced;
      std::future<void> done = traced.get_future();
      // Detached, because joining a thread stuck on the mutex would hang the exit for good; the
      // timed wait below bounds it to ten seconds.
      std::thread([] {
        QXTrace(u"after the abort\n");
        traced.set_value();
      }).detach();
      // _exit ends the process at once; calling exit again from an exit handler is undefined. Code
      // 4 keeps this failure apart from the expected 3.
      if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) _exit(4);
    });
    alertAndAbort(true);
  };
  EXPECT_EXIT(alertAbortAndTraceAtExit(), ::testing::ExitedWithCode(3), "");
}

// These run outside the fixture, so no handler catches SIGTRAP and its default action kills the
// child.
TEST(DiagDeathTest, DebugBreakWithoutDebuggerEndsTheProcess) {
  EXPECT_EXIT(QXDebugBreak(), ::testing::KilledBySignal(SIGTRAP), "");
  EXPECT_EXIT(QXAssert("false", "f.cpp", 1), ::testing::KilledBySignal(SIGTRAP), "");
}

TEST(DiagDialogHost, DefaultHostAnswersWithoutAsking) {
  ASSERT_EQ(QXDialogSetHost(nullptr), QX_S_OK);
  struct Case {
    uint32_t style;
    int32_t answer;
  } cases[] = {
      {QX_MB_ABORTRETRYIGNORE | QX_MB_ICONERROR, QX_IDIGNORE},
      {QX_MB_OK, QX_IDOK},
      {QX_MB_OKCANCEL, QX_IDCANCEL},
      {QX_MB_YESNO, QX_IDNO},
      {QX_MB_YESNOCANCEL, QX_IDCANCEL},
  };
  for (const Case& c : cases) EXPECT_EQ(QXDialogMessageBox(u"t", u"x", c.style), c.answer) << c.style;
  // A host without a message box callback is refused, and the next call shows that the default
  // host still answers.
  QXDialogHost bad{sizeof(QXDialogHost), nullptr, nullptr};
  EXPECT_EQ(QXDialogSetHost(&bad), QX_E_INVALIDARG);
  EXPECT_EQ(QXDialogMessageBox(u"t", u"x", QX_MB_ABORTRETRYIGNORE), QX_IDIGNORE);
}
