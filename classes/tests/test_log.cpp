/*
 * Exercises the logger, its log entries and the digit form of time stamps by capturing what
 * reaches a processor. A test makes a logger, attaches one or more processors, calls log, and then
 * inspects what those processors stored. The logger builds an entry per enabled call and hands it
 * to its processors in the order they were added, on the calling thread, so results can be read as
 * soon as log returns. Processors must be attached before the calls they are meant to see.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/lang/Integer32.h>
#include <qx/log/Logger.h>

#include "qxtest_text.h"

using namespace qx;
using namespace qx::log;

namespace {

using qxtest::narrow;

// Keeps the text of every field of every entry it sees.
class Recorder : public Object, public ILogProcessor {
 public:
  // Both bases declare these three methods. One override for both, forwarded to Object, keeps a
  // single reference count whichever base a caller holds.
  QXRESULT QueryInterface(QXREFIID iid, void** out) override { return Object::QueryInterface(iid, out); }
  uint32_t AddRef() override { return Object::AddRef(); }
  uint32_t Release() override { return Object::Release(); }
  void process(const ILogEntry* entry) override {
    std::map<std::string, std::string> fields;
    Reference<const collections::Set<String>> names = entry->getFieldNames();
    Reference<collections::ConstIterator<String>> it = names->createConstIterator();
    while (it->hasNext()) {
      Reference<String> name = it->next();
      // The name comes from the entry's own set, so getField finds it; asking for an unknown name
      // throws. Values are turned into text here, so nothing of the entry has to outlive this
      // call.
      fields[narrow(*name)] = narrow(entry->getField(*name)->toString());
    }
    entries.push_back(fields);
  }
  std::vector<std::map<std::string, std::string>> entries;
};

// A std::map iterates in key order, so the result is sorted and the expected lists below must be
// alphabetical.
std::vector<std::string> keys(const std::map<std::string, std::string>& m) {
  std::vector<std::string> out;
  for (auto& kv : m) out.push_back(kv.first);
  return out;
}

}  // namespace

TEST(LogLogger, DefaultFieldsWithAndWithoutName) {
  Reference<Recorder> rec(new Recorder);
  Reference<Logger> named = Logger::create(u"db");
  Reference<Logger> anon = Logger::create();
  named->addProcessor(rec.get());
  anon->addProcessor(rec.get());
  named->log(5, u"x");
  anon->log(7, u"y");
  // An assertion rather than an expectation, because the lines below index both entries.
  ASSERT_EQ(rec->entries.size(), 2u);
  EXPECT_EQ(keys(rec->entries[0]), (std::vector<std::string>{"level", "name", "text"}));
  EXPECT_EQ(rec->entries[0]["level"], "5");
  EXPECT_EQ(rec->entries[0]["text"], "x");
  EXPECT_EQ(rec->entries[0]["name"], "db");
  // A logger made without a name leaves the field out altogether instead of storing an empty one.
  EXPECT_EQ(keys(rec->entries[1]), (std::vector<std::string>{"level", "text"}));
}

// Field names are matched without regard to case but stored in lower case, so "SEQUENCE" yields
// "sequence". An unknown name such as "seq" changes nothing and raises no error. Switching "name"
// on makes the field appear even though this logger was given no name.
TEST(LogLogger, EnableFieldRules) {
  struct Case {
    const char16_t* name;
    bool on;
    std::vector<std::string> expected;
  } cases[] = {
      {u"SEQUENCE", true, {"level", "sequence", "text"}},
      {u"seq", true, {"level", "text"}},
      {u"Thread", true, {"level", "text", "thread"}},
      {u"TimeStamp", true, {"level", "text", "timestamp"}},
      {u"text", false, {"level"}},
      {u"level", false, {"text"}},
      {u"name", true, {"level", "name", "text"}},
  };
  for (const Case& c : cases) {
    // A new logger for each case keeps one case's switches from showing up in the next.
    Reference<Recorder> rec(new Recorder);
    Reference<Logger> logger = Logger::create();
    logger->addProcessor(rec.get());
    logger->enableField(c.name, c.on);
    logger->log(1, u"t");
    ASSERT_EQ(rec->entries.size(), 1u);
    EXPECT_EQ(keys(rec->entries[0]), c.expected) << narrow(c.name);
  }
}

TEST(LogLogger, SequenceCountsOnlyEnabledLogging) {
  Reference<Recorder> rec(new Recorder);
  Reference<Logger> logger = Logger::create(u"s");
  logger->enableField(u"sequence", true);
  logger->addProcessor(rec.get());
  logger->log(0, u"a");
  // A call made while disabled produces no entry and uses up no number: "a" gets 0, "lost" gets
  // none and "b" gets 1.
  logger->setEnabled(false);
  logger->log(0, u"lost");
  logger->setEnabled(true);
  logger->setDefaultLevel(9);
  // This form passes no level, so the entry takes the default of 9 set just before.
  static_cast<ILogger*>(logger.get())->log(u"b");
  ASSERT_EQ(rec->entries.size(), 2u);
  EXPECT_EQ(rec->entries[0]["sequence"], "0");
  EXPECT_EQ(rec->entries[1]["sequence"], "1");
  EXPECT_EQ(rec->entries[1]["level"], "9");
}

// Concurrent callers never share a sequence number.
class SeqCollector : public Object, public ILogProcessor {
 public:
  QXRESULT QueryInterface(QXREFIID iid, void** out) override { return Object::QueryInterface(iid, out); }
  uint32_t AddRef() override { return Object::AddRef(); }
  uint32_t Release() override { return Object::Release(); }
  void process(const ILogEntry* entry) override {
    // The cast is unchecked and relies on the sequence field being switched on and holding an
    // Integer32. Without the field, getField would throw.
    seen.push_back(static_cast<int32_t>(*static_cast<Integer32*>(entry->getField(u"sequence").get())));
  }
  std::vector<int32_t> seen;  // under the MultiProcessor's lock
};

TEST(LogLogger, ConcurrentSequenceNumbersAreUnique) {
  Reference<SeqCollector> col(new SeqCollector);
  Reference<Logger> logger = Logger::create();
  logger->enableField(u"sequence", true);
  logger->addProcessor(col.get());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) logger->log(0, u"c");
    });
  // All callers must have finished before seen is copied, since the test reads it without a lock.
  for (auto& th : threads) th.join();
  std::vector<int32_t> sorted = col->seen;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(sorted.size(), 2000u);
  // Four threads with 500 calls each give 2000 numbers. If the sorted list equals 0 to 1999, there
  // is neither a duplicate nor a gap.
  for (int32_t i = 0; i < 2000; ++i) ASSERT_EQ(sorted[static_cast<size_t>(i)], i);
}

TEST(LogLogger, SetProcessorReplacesAll) {
  Reference<Recorder> a(new Recorder), b(new Recorder), p(new Recorder);
  Reference<Logger> logger = Logger::create();
  logger->addProcessor(a.get());
  logger->addProcessor(b.get());
  logger->setProcessor(p.get());
  logger->log(0, u"only");
  EXPECT_TRUE(a->entries.empty());
  EXPECT_TRUE(b->entries.empty());
  EXPECT_EQ(p->entries.size(), 1u);
}

class Thrower : public Object, public ILogProcessor {
 public:
  QXRESULT QueryInterface(QXREFIID iid, void** out) override { return Object::QueryInterface(iid, out); }
  uint32_t AddRef() override { return Object::AddRef(); }
  uint32_t Release() override { return Object::Release(); }
  void process(const ILogEntry*) override { throw ResultException(E_FAIL); }
};

// Processors run in the order they were added, so the one before the thrower has its entry and the
// one after it gets nothing.
TEST(LogLogger, ProcessorExceptionReachesCallerAndStopsFanOut) {
  Reference<Recorder> before(new Recorder), after(new Recorder);
  Reference<Thrower> bad(new Thrower);
  Reference<Logger> logger = Logger::create();
  logger->addProcessor(before.get());
  logger->addProcessor(bad.get());
  logger->addProcessor(after.get());
  EXPECT_THROW(logger->log(0, u"x"), ResultException);
  EXPECT_EQ(before->entries.size(), 1u);
  EXPECT_TRUE(after->entries.empty());
  // The lock was released: a second call is not dead-locked.
  EXPECT_THROW(logger->log(0, u"y"), ResultException);
}

TEST(LogEntry, FieldsReplaceAndMissingFieldThrows) {
  Reference<LogEntry> e = LogEntry::create();
  EXPECT_FALSE(e->hasField(u"a"));
  try {
    e->getField(u"a");
    FAIL();
  } catch (ResultException& ex) {
    // The literal is too large for a signed 32-bit value, so the result is compared as unsigned.
    EXPECT_EQ(static_cast<uint32_t>(ex.getResult()), 0x80070026u);
  }
  Reference<Integer32> one(new Integer32(1)), two(new Integer32(2));
  e->setField(u"a", one.get());
  e->setField(u"a", two.get());
  EXPECT_EQ(narrow(e->getField(u"a")->toString()), "2");
  // Unlike the logger's enableField, an entry tells "a" and "A" apart.
  EXPECT_FALSE(e->hasField(u"A"));
  e->setField(u"a", nullptr);
  EXPECT_FALSE(e->hasField(u"a"));
}

// The third number of a record is the day of the week and does not appear in the text: {2012, 3,
// 2, 4, ...} starts with 20120304. The year is not padded, so year 5 gives "5" followed by "0101",
// while the other parts have fixed widths.
TEST(LogTimeStamp, ToLogDigits) {
  struct Case {
    STRUCT_QX_TIME t;
    const char* expected;
  } cases[] = {
      {{2012, 3, 2, 4, 5, 6, 7, 8}, "20120304050607.008"},
      {{1999, 12, 5, 31, 23, 59, 59, 999}, "19991231235959.999"},
      {{5, 1, 0, 1, 0, 0, 0, 0}, "50101000000.000"},
  };
  for (const Case& c : cases) EXPECT_EQ(narrow(TimeStamp(c.t).toLog()), c.expected);
}
