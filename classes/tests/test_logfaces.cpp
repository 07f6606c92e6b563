// The component faces of log entries and the processor that hands entries
// to a processor of another component.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/lang/Integer32.h>
#include <qx/log/Logger.h>
#include <qx/log/QcomProcessor.h>
#include <qxcore/qxmodule.h>

#include "qxtest_text.h"

using qx::Integer32;
using qx::Object;
using qx::Reference;
using qx::ResultException;
using qx::String;
using qx::log::LogEntry;
using qx::log::Logger;
namespace qcom = qx::log::qcom;

namespace {

using qxtest::narrow;

// A component that is no class-library object: it answers IQXUnknown only.
class Foreign : public IQXUnknown {
 public:
  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    // Checked first, because the next statement writes through out.
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (QXComIsEqualGUID(iid, IID_IQXUnknown)) {
      *out = static_cast<IQXUnknown*>(this);
      // A successful query hands the caller a reference of its own, which the caller must release.
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++count; }
  uint32_t Release() override { return --count; }
  // Starts at 1 for the test that owns the object on its stack. Release only counts down and
  // deletes nothing, so tests can read the count afterwards and see whether a reference was kept.
  uint32_t count = 1;
};

// The result is often used as text(u"x").get(); the temporary Reference then keeps the string
// alive until the end of that statement.
Reference<String> text(const char16_t* s) { return Reference<String>(new String(s)); }

// The value's text through the component face.
std::string fieldText(qcom::ILogEntry* entry, const char16_t* name) {
  void* value = nullptr;
  QXRESULT hr = entry->GetField(name, IID_IQXUnknown, &value);
  // A result other than S_OK comes back as its decimal code in angle brackets, so a failed lookup
  // shows in a comparison and is not mistaken for field text.
  if (hr != S_OK) return "<" + std::to_string(hr) + ">";
  Reference<IQXUnknown> held;
  // GetField already handed over a reference; attach takes that one over without adding another,
  // and held releases it on return.
  held.attach(static_cast<IQXUnknown*>(value));
  // Gives null for a component that is no library object, which has no toString to call.
  Object* object = Object::fromUnknown(held.get());
  return object ? narrow(object->toString()) : "<foreign>";
}

// The entry has a C++ side, such as hasField, which answers with bool or throws, and a component
// side, such as HasField, which answers with result codes. This picks the second.
qcom::ILogEntry* faceOf(LogEntry* entry) { return static_cast<qcom::ILogEntry*>(entry); }

}  // namespace

TEST(LogEntryFace, HasFieldAndGetField) {
  Reference<LogEntry> e = LogEntry::create();
  e->setField(u"text", text(u"hello").get());
  // A null value keeps the name but leaves no value: HasField and GetField treat the field as
  // absent, although the field iterator still walks its name.
  e->setField(u"empty", nullptr);
  qcom::ILogEntry* face = faceOf(e.get());

  EXPECT_EQ(face->HasField(u"text"), S_OK);
  EXPECT_EQ(face->HasField(u"missing"), 1);  // S_FALSE, not a failure
  EXPECT_EQ(face->HasField(u"Text"), S_FALSE);
  EXPECT_EQ(face->HasField(u"empty"), S_FALSE);
  EXPECT_EQ(face->HasField(nullptr), E_POINTER);

  // Starts as a non-null pointer, so the check below proves that GetField itself clears the output
  // when it fails.
  void* value = reinterpret_cast<void*>(1);
  EXPECT_EQ(face->GetField(u"missing", IID_IQXUnknown, &value), E_FAIL);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(face->GetField(u"empty", IID_IQXUnknown, &value), E_FAIL);
  EXPECT_EQ(face->GetField(u"text", IID_IQXUnknown, nullptr), E_POINTER);

  // The value's own QueryInterface answers: a string is a char buffer, a
  // number is not.
  ASSERT_EQ(face->GetField(u"text", IID_IQXCharBuffer, &value), S_OK);
  IQXCharBuffer* buffer = static_cast<IQXCharBuffer*>(value);
  EXPECT_EQ(narrow(String(buffer->GetData(), buffer->GetLength())), "hello");
  // The buffer came with a reference that belongs to this test.
  buffer->Release();
  e->setField(u"level", Reference<Integer32>(new Integer32(4)).get());
  EXPECT_EQ(face->GetField(u"level", IID_IQXCharBuffer, &value), E_NOINTERFACE);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(fieldText(face, u"level"), "4");
}

TEST(LogEntryFace, SetFieldTakesOnlyLibraryObjects) {
  Reference<LogEntry> e = LogEntry::create();
  qcom::ILogEntry* face = faceOf(e.get());
  Foreign foreign;
  EXPECT_EQ(face->SetField(u"f", &foreign), E_FAIL);
  // Still at the starting value, so any reference taken while the object was examined has been
  // given back.
  EXPECT_EQ(foreign.count, 1u);  // not kept
  EXPECT_FALSE(e->hasField(u"f"));
  EXPECT_EQ(face->SetField(u"f", nullptr), E_FAIL);
  EXPECT_FALSE(e->hasField(u"f"));

  Reference<Integer32> seven(new Integer32(7));
  EXPECT_EQ(face->SetField(u"n", seven->GetUnknown()), S_OK);
  EXPECT_EQ(face->SetField(nullptr, seven->GetUnknown()), E_POINTER);
  // The same object behind both faces.
  EXPECT_EQ(e->getField(u"n").get(), static_cast<Object*>(seven.get()));
  // Replacing releases the old value.
  uint32_t before = seven->GetRefCount();
  EXPECT_EQ(face->SetField(u"n", text(u"x")->GetUnknown()), S_OK);
  // Compared with the count read just before, so the check needs no fixed total: only the entry's
  // reference may go, and the test's own remains.
  EXPECT_EQ(seven->GetRefCount(), before - 1);
  EXPECT_EQ(fieldText(face, u"n"), "x");
}

TEST(LogEntryFace, InterfaceTable) {
  Reference<LogEntry> e = LogEntry::create();
  void* out = nullptr;
  ASSERT_EQ(e->QueryInterface(qcom::IID_ILogEntry, &out), S_OK);
  // With several base classes, different faces of one object can have different addresses, so the
  // pointer must be exactly that of the ILogEntry base.
  EXPECT_EQ(out, static_cast<void*>(faceOf(e.get())));
  static_cast<qcom::ILogEntry*>(out)->Release();
  // The root object's rows come after it.
  ASSERT_EQ(e->QueryInterface(IID_IQXComparable, &out), S_OK);
  static_cast<IQXUnknown*>(out)->Release();
  EXPECT_EQ(Object::fromUnknown(faceOf(e.get())), static_cast<Object*>(e.get()));
  EXPECT_EQ(e->QueryInterface(qcom::IID_IFieldIterator, &out), E_NOINTERFACE);
  // Back to the test's single reference: both successful queries were released, and the refused
  // one added nothing.
  EXPECT_EQ(e->GetRefCount(), 1u);
}

TEST(LogEntryFace, FieldIteratorWalksEveryNameThenEnds) {
  Reference<LogEntry> e = LogEntry::create();
  const char16_t* names[] = {u"level", u"text", u"name", u"empty", u"sequence"};
  // The first letter selects "empty" as the one field that gets a null value; each other field
  // holds its own name as text.
  for (const char16_t* n : names) e->setField(n, n[0] == u'e' ? nullptr : text(n).get());

  qcom::IFieldIterator* it = nullptr;
  ASSERT_EQ(faceOf(e.get())->GetFieldIterator(&it), S_OK);
  ASSERT_NE(it, nullptr);
  // A snapshot: a field set now is not walked.
  e->setField(u"late", text(u"l").get());

  // A multiset, because a plain set would hide a name that is walked twice.
  std::multiset<std::string> seen;
  // S_OK is 0 and S_FALSE is 1, so the answer must be compared with S_OK; used as a truth value it
  // would mean the opposite.
  while (it->HasNext() == S_OK) {
    String name;
    ASSERT_EQ(it->Next(&name), S_OK);
    seen.insert(narrow(name));
  }
  // Every stored name once, the one without a value too.
  EXPECT_EQ(seen, (std::multiset<std::string>{"empty", "level", "name", "sequence", "text"}));
  EXPECT_EQ(it->HasNext(), S_FALSE);
  String untouched(u"keep");
  // Failure codes are negative, so this accepts any failure without fixing which one. The string
  // passed in must keep its old content.
  EXPECT_LT(it->Next(&untouched), 0);
  EXPECT_EQ(narrow(untouched), "keep");
  EXPECT_EQ(it->Next(nullptr), E_POINTER);

  void* same = nullptr;
  ASSERT_EQ(it->QueryInterface(qcom::IID_IFieldIterator, &same), S_OK);
  EXPECT_EQ(same, static_cast<void*>(it));
  // Gives back the reference added by the query above. The next Release drops the original one and
  // destroys the iterator, so it must not be used after that.
  it->Release();
  // Handed out with exactly one reference.
  EXPECT_EQ(it->Release(), 0u);

  EXPECT_EQ(faceOf(e.get())->GetFieldIterator(nullptr), E_POINTER);
}

TEST(LogEntryFace, EmptyEntryIteratorEndsAtOnce) {
  Reference<LogEntry> e = LogEntry::create();
  qcom::IFieldIterator* it = nullptr;
  ASSERT_EQ(faceOf(e.get())->GetFieldIterator(&it), S_OK);
  EXPECT_EQ(it->HasNext(), S_FALSE);
  String name;
  // Calling Next with nothing to walk is reported as a failure code.
  EXPECT_LT(it->Next(&name), 0);
  it->Release();
}

// ---------------------------------------------------------------------------

namespace {

// A processor of another component: it reads the entry only through the
// component face.
class RemoteProcessor : public qcom::ILogProcessor {
 public:
  // Refuses every interface, so the tests using this class also show that QcomProcessor works with
  // the pointer it was given and needs no query.
  QXRESULT QueryInterface(QXREFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++count; }
  uint32_t Release() override { return --count; }
  QXRESULT Process(qcom::ILogEntry* entry) override {
    std::vector<std::string> fields;
    qcom::IFieldIterator* it = nullptr;
    if (entry->GetFieldIterator(&it) != S_OK) return E_UNEXPECTED;
    while (it->HasNext() == S_OK) {
      String name;
      it->Next(&name);
      // The value is read while the walk is still going on, through the same component face of the
      // entry.
      fields.push_back(narrow(name) + "=" + fieldText(entry, name.getData()));
    }
    it->Release();
    // Sorting makes the result independent of the order in which the iterator walks, so expected
    // lists are alphabetical.
    std::sort(fields.begin(), fields.end());
    seen.push_back(fields);
    // Set by a test to choose what the call reports. The fields are recorded before that, even
    // when the result is a failure.
    return result;
  }
  uint32_t count = 1;
  QXRESULT result = S_OK;
  std::vector<std::vector<std::string>> seen;
};

// A library entry without the component face.
class PlainEntry : public Object, public qx::log::ILogEntry {
 public:
  // Only Object answers queries, so a request for the component ILogEntry fails although the class
  // is a library entry.
  QXRESULT QueryInterface(QXREFIID iid, void** out) override { return Object::QueryInterface(iid, out); }
  uint32_t AddRef() override { return Object::AddRef(); }
  uint32_t Release() override { return Object::Release(); }
  void setField(const String&, const Object*) override {}
  Reference<Object> getField(const String&) const override { throw ResultException(0x80070026); }
  bool hasField(const String&) const override { return false; }
  // The names come from a newly created, empty LogEntry, which fits hasField always answering
  // false.
  Reference<const qx::collections::Set<String>> getFieldNames() const override { return LogEntry::create()->getFieldNames(); }
};

}  // namespace

TEST(LogQcomProcessor, PassesLoggerEntriesThrough) {
  RemoteProcessor remote;
  {
    Reference<Logger> logger = Logger::create(u"db");
    logger->enableField(u"sequence", true);
    // The temporary from create ends with this statement, so afterwards only the logger keeps the
    // processor alive. The count of 2 is the test's own reference plus the processor's.
    logger->setProcessor(qcom::QcomProcessor::create(&remote).get());
    EXPECT_EQ(remote.count, 2u);
    logger->log(3, u"first");
    logger->log(4, u"second");
  }
  EXPECT_EQ(remote.count, 1u);  // released with the logger
  ASSERT_EQ(remote.seen.size(), 2u);
  EXPECT_EQ(remote.seen[0], (std::vector<std::string>{"level=3", "name=db", "sequence=0", "text=first"}));
  EXPECT_EQ(remote.seen[1], (std::vector<std::string>{"level=4", "name=db", "sequence=1", "text=second"}));
}

// The sign decides, not the difference from 0: S_FALSE is 1 and passes, while 0x8BE30001 has its
// top bit set and is negative as a QXRESULT. The exception must carry the very code that Process
// returned.
TEST(LogQcomProcessor, ResultsBecomeExceptions) {
  struct Case {
    QXRESULT processResult;
    bool throws;
  } cases[] = {
      {S_OK, false},
      {S_FALSE, false},  // a success other than 0
      {E_FAIL, true},
      {E_OUTOFMEMORY, true},
      {static_cast<QXRESULT>(0x8BE30001u), true},
  };
  for (const Case& c : cases) {
    RemoteProcessor remote;
    remote.result = c.processResult;
    Reference<qx::log::ILogProcessor> p = qcom::QcomProcessor::create(&remote);
    Reference<LogEntry> e = LogEntry::create();
    if (!c.throws) {
      EXPECT_NO_THROW(p->process(e.get()));
    } else {
      try {
        p->process(e.get());
        // Reached only if process returned normally. It records a failure and lets the remaining
        // cases run.
        ADD_FAILURE() << "no exception for " << c.processResult;
      } catch (const ResultException& ex) {
        EXPECT_EQ(ex.getResult(), c.processResult);
      }
    }
    // The face taken for the call was given back.
    EXPECT_EQ(e->GetRefCount(), 1u);
  }
}

TEST(LogQcomProcessor, EntryWithoutFaceAndBadArguments) {
  RemoteProcessor remote;
  Reference<qx::log::ILogProcessor> p = qcom::QcomProcessor::create(&remote);
  Reference<PlainEntry> plain(new PlainEntry);
  try {
    p->process(plain.get());
    FAIL();
  } catch (const ResultException& ex) {
    EXPECT_EQ(ex.getResult(), E_NOINTERFACE);
  }
  // The missing face was noticed before the remote processor was called.
  EXPECT_TRUE(remote.seen.empty());
  // A null entry is answered with an exception, and create refuses a null processor at once
  // instead of at the first entry.
  EXPECT_THROW(p->process(nullptr), ResultException);
  try {
    qcom::QcomProcessor::create(nullptr);
    FAIL();
  } catch (const ResultException& ex) {
    EXPECT_EQ(ex.getResult(), E_POINTER);
  }
}
