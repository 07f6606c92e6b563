// The string-bundle logger and the serialising logger.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <qx/collections/ArrayList.h>
#include <qx/i18n/StringBundle.h>
#include <qx/lang/Exception.h>
#include <qx/lang/Integer32.h>
#include <qx/log/Logger.h>
#include <qx/log/StringBundleLogger.h>

#include "qxtest_text.h"

using qx::Integer32;
using qx::Object;
using qx::Reference;
using qx::ResultException;
using qx::String;
using qx::collections::StringHashMap;
using qx::collections::qcom::ArrayList;
using qx::i18n::Locale;
using qx::i18n::StringMapBundle;
using qx::log::ILevelLogger;
using qx::log::StringBundleLogger;
using qx::log::SyncLogger;

namespace {

using qxtest::narrow;

// Stands in as the target of the logger under test and stores each call as "level:text", for
// example "6:3 of 7". With fail set it throws before storing anything.
class Recorder : public Object, public ILevelLogger {
 public:
  QXRESULT QueryInterface(QXREFIID iid, void** out) override { return Object::QueryInterface(iid, out); }
  uint32_t AddRef() override { return Object::AddRef(); }
  uint32_t Release() override { return Object::Release(); }
  void log(int level, const String& text) override {
    if (fail) throw ResultException(E_ACCESSDENIED);
    lines.push_back(std::to_string(level) + ":" + narrow(text));
  }
  std::vector<std::string> lines;
  bool fail = false;
};

Reference<StringMapBundle> bundleOf(std::initializer_list<std::pair<const char16_t*, const char16_t*>> texts) {
  Reference<StringHashMap> map(new StringHashMap());
  // The temporary Reference keeps the new String alive until put has returned.
  for (auto& t : texts) map->put(t.first, Reference<String>(new String(t.second)).get());
  Reference<Locale> locale(new Locale(u"en_US"));
  return Reference<StringMapBundle>(new StringMapBundle(map.get(), locale.get()));
}

// A component that is no class-library object.
class Foreign : public IQXUnknown {
 public:
  QXRESULT QueryInterface(QXREFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants and nothing is ever deleted, because the object lives on a test's
  // stack. It must therefore outlive the lists it is added to.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
};

// kind decides which member is read: text for Text, number for Number, and neither for
// ForeignObject, where the object comes from listOf's parameter.
struct Arg {
  enum Kind { Text, Number, ForeignObject } kind;
  const char16_t* text;
  int32_t number;
};
Arg t(const char16_t* s) { return Arg{Arg::Text, s, 0}; }
Arg n(int32_t v) { return Arg{Arg::Number, nullptr, v}; }

// Builds the argument list in order, so the position in args is the placeholder number. Strings
// and numbers are created here, while foreign is the caller's object and is added as it is.
Reference<ArrayList> listOf(const std::vector<Arg>& args, Foreign* foreign) {
  Reference<ArrayList> list(new ArrayList());
  for (const Arg& a : args) {
    switch (a.kind) {
      case Arg::Text: list->add(Reference<String>(new String(a.text))->GetUnknown()); break;
      case Arg::Number: list->add(Reference<Integer32>(new Integer32(a.number))->GetUnknown()); break;
      case Arg::ForeignObject: list->add(foreign); break;
    }
  }
  return list;
}

}  // namespace

// Placeholders are filled by ascending number, wherever they stand in the text: "{1} before {0}"
// with x and y gives "y before x". If a needed element is missing or has no text form, the whole
// bundle text is logged unchanged, not a half-filled one.
TEST(LogStringBundle, ArgumentSubstitution) {
  // A placeholder must match exactly, a plain number directly between braces. In the "braces" text
  // only the inner part of {{0}} is replaced, which gives "{v}", while { 0} and {00} stay. In
  // "tail" there is no {0}, so the scan ends at once and no element is needed.
  Reference<StringMapBundle> bundle = bundleOf({{u"pair", u"{0} of {1}"},
                                                {u"swap", u"{1} before {0}"},
                                                {u"gap", u"{0} and {2}"},
                                                {u"twice", u"{0}-{0}"},
                                                {u"nested", u"{0}{1}"},
                                                {u"tail", u"{1}{10}"},
                                                {u"plain", u"no placeholders"},
                                                {u"braces", u"{{0}} { 0} {00}"}});
  Foreign foreign;
  struct Case {
    const char16_t* key;
    std::vector<Arg> args;
    const char* expected;
  } cases[] = {
      {u"pair", {n(3), n(7)}, "3 of 7"},
      // Not enough elements: the text exactly as the bundle has it.
      {u"pair", {n(3)}, "{0} of {1}"},
      {u"pair", {}, "{0} of {1}"},
      {u"pair", {n(3), n(7), n(9)}, "3 of 7"},
      {u"swap", {t(u"x"), t(u"y")}, "y before x"},
      // {1} is absent: the scan ends there, {2} stays and needs no element.
      {u"gap", {t(u"a")}, "a and {2}"},
      {u"twice", {t(u"ab")}, "ab-ab"},
      // Inserted text is not searched again.
      {u"nested", {t(u"{1}"), t(u"x")}, "{1}x"},
      {u"tail", {}, "{1}{10}"},
      {u"plain", {}, "no placeholders"},
      {u"braces", {t(u"v")}, "{v} { 0} {00}"},
      {u"pair", {n(-5), t(u"")}, "-5 of "},
      // An element without a text form: the bundle's text is logged.
      {u"pair", {n(1), Arg{Arg::ForeignObject, nullptr, 0}}, "{0} of {1}"},
      // A missing key is logged as the key, with or without elements.
      {u"absent {0}", {t(u"z")}, "absent {0}"},
  };
  for (const Case& c : cases) {
    // A new target per case, so that exactly one line is expected each time.
    Reference<Recorder> target(new Recorder);
    Reference<StringBundleLogger> logger(new StringBundleLogger(bundle.get(), target.get()));
    Reference<ArrayList> list = listOf(c.args, &foreign);
    logger->log(6, c.key, *list);
    ASSERT_EQ(target->lines.size(), 1u) << narrow(c.key);
    // The level 6 must arrive unchanged in front of the text. The number of arguments is printed
    // too, because several cases share the key "pair".
    EXPECT_EQ(target->lines[0], std::string("6:") + c.expected) << narrow(c.key) << " with " << c.args.size();
  }
}

TEST(LogStringBundle, LookupWithoutArguments) {
  Reference<StringMapBundle> bundle = bundleOf({{u"hello", u"Hello {0}"}, {u"blank", u""}});
  Reference<Recorder> target(new Recorder);
  Reference<StringBundleLogger> logger(new StringBundleLogger(bundle.get(), target.get()));
  logger->log(1, u"hello");  // no substitution in this form
  logger->log(2, u"missing.key");
  logger->log(3, u"blank");  // an empty text counts as not found
  // Keys are case-sensitive: "HELLO" does not find "hello" and is logged as itself.
  logger->log(4, u"HELLO");
  EXPECT_EQ(target->lines, (std::vector<std::string>{"1:Hello {0}", "2:missing.key", "3:blank", "4:HELLO"}));
}

// An exception from the target passes through both forms of log, with and without a list. The
// second call uses a missing key, which shows that the fallback text goes to the target as well.
// Either constructor argument being null is refused with an exception.
TEST(LogStringBundle, TargetFailureReachesCaller) {
  Reference<StringMapBundle> bundle = bundleOf({{u"k", u"v"}});
  Reference<Recorder> target(new Recorder);
  target->fail = true;
  Reference<StringBundleLogger> logger(new StringBundleLogger(bundle.get(), target.get()));
  EXPECT_THROW(logger->log(0, u"k"), ResultException);
  // The temporary list lives until the end of the full expression, so the reference passed to log
  // stays valid throughout the call.
  EXPECT_THROW(logger->log(0, u"missing", *Reference<ArrayList>(new ArrayList())), ResultException);
  EXPECT_THROW(StringBundleLogger(nullptr, target.get()), ResultException);
  EXPECT_THROW(StringBundleLogger(bundle.get(), nullptr), ResultException);
}

// ---------------------------------------------------------------------------

namespace {

// Notices when a second thread enters while one is inside.
class ReentryDetector : public Object, public ILevelLogger {
 public:
  QXRESULT QueryInterface(QXREFIID iid, void** out) override { return Object::QueryInterface(iid, out); }
  uint32_t AddRef() override { return Object::AddRef(); }
  uint32_t Release() override { return Object::Release(); }
  void log(int level, const String&) override {
    // fetch_add returns the value from before the addition, so anything but 0 means that another
    // thread is still between here and the matching fetch_sub.
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    // Stay a while, so that an unserialised caller would be caught.
    for (int i = 0; i < 20; ++i) std::this_thread::yield();
    ++calls;  // unguarded on purpose: lost updates show a missing lock too
    // This has to come before the throw. Otherwise a failing call would leave the counter at 1 and
    // the next call would be taken for an overlap.
    inside.fetch_sub(1);
    if (level < 0) throw ResultException(E_FAIL);
  }
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  int calls = 0;
};

}  // namespace

// Eight threads with 400 calls each must leave calls at exactly 3200 and no overlap noticed.
TEST(LogSyncLogger, SerialisesWholeCalls) {
  Reference<ReentryDetector> target(new ReentryDetector);
  Reference<SyncLogger> sync(new SyncLogger(target.get()));
  constexpr int kThreads = 8;
  constexpr int kCalls = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) sync->log(1, u"x");
    });
  // calls is a plain int, so it may be read only after every thread has been joined.
  for (auto& th : threads) th.join();
  EXPECT_EQ(target->overlaps.load(), 0);
  EXPECT_EQ(target->calls, kThreads * kCalls);
}

TEST(LogSyncLogger, ReleasesTheLockWhenTheTargetThrows) {
  Reference<ReentryDetector> target(new ReentryDetector);
  Reference<SyncLogger> sync(new SyncLogger(target.get()));
  EXPECT_THROW(sync->log(-1, u"boom"), ResultException);
  // The lock is recursive, so only another thread shows whether it was
  // released; a held lock would hang here.
  std::thread other([&] {
    EXPECT_THROW(sync->log(-1, u"again"), ResultException);
    sync->log(1, u"fine");
  });
  other.join();
  // One call on this thread and two on the other. The throwing ones count too, because the target
  // increments calls before it throws.
  EXPECT_EQ(target->calls, 3);
  EXPECT_THROW(SyncLogger(nullptr), ResultException);
}
