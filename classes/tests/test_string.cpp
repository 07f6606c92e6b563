// qx::String: storage sharing, construction, the char-buffer face, the edit
// primitive, hash and order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/lang/String.h>
#include <qx/util/CharBuffers.h>

#include "qxtest_text.h"

namespace {

using qx::Reference;
using qx::String;

using qxtest::text;

// The text, and that the unit after it is the terminator.
void expectText(const std::u16string& expected, const String& s) {
  // Compares the whole text, so a wrong length fails too.
  EXPECT_EQ(expected, text(s));
  // A failed ASSERT returns from this helper only, before the read through the pointer below; the
  // calling test goes on.
  ASSERT_NE(nullptr, s.getData());
  EXPECT_EQ(0, s.getData()[s.getLength()]) << "not terminated";
}

// Returns -1 for storage that is not an RWCharBuffer, such as a wrapped literal, so a capacity
// check on it fails instead of reading something else.
int32_t capacityOf(const String& s) {
  auto* rw = dynamic_cast<qx::util::RWCharBuffer*>(s.getStorage());
  return rw != nullptr ? rw->getCapacity() : -1;
}

TEST(LangString, EmptyStringsShareOneReadOnlyBuffer) {
  String a;
  String b(u"", -1, 0);
  String c(u"abc", 0, 0);
  // The number is the room asked for, not a length. No room leads to the shared buffer, unlike the
  // 5 further down.
  String d(static_cast<int32_t>(0));
  String e(u'x', 0, 0);
  for (const String* s : {&a, &b, &c, &d, &e}) {
    EXPECT_EQ(0, s->getLength());
    ASSERT_NE(nullptr, s->getData());
    EXPECT_EQ(0, s->getData()[0]);
    EXPECT_EQ(a.getStorage(), s->getStorage());
  }
  EXPECT_EQ(0, a.getStorage()->IsWritable());
  // With room asked for, an empty string gets a writable buffer of its own.
  String f(5);
  EXPECT_EQ(0, f.getLength());
  EXPECT_NE(a.getStorage(), f.getStorage());
  EXPECT_EQ(1, f.getStorage()->IsWritable());
  EXPECT_GE(capacityOf(f), 5);
  EXPECT_EQ(0u, a.hashCode());
}

TEST(LangString, ConstructionRules) {
  String abc(u"abc", -1, 10);
  expectText(u"abc", abc);
  EXPECT_GE(capacityOf(abc), 10);
  String part(u"abcdef", 4);
  expectText(u"abcd", part);
  String xs(u'x', 3, 0);
  expectText(u"xxx", xs);
  // Three units and the terminator need at least 4.
  EXPECT_GE(capacityOf(xs), 4);
  String upper(String::AcquireCopyUpper, u"MiXed", -1);
  expectText(u"MIXED", upper);
  // An unknown mode copies.
  String odd(static_cast<String::AcquireMode>(9), u"copy", -1);
  expectText(u"copy", odd);
  // Being writable tells a copy from a wrap of the literal, which would show the same text.
  EXPECT_EQ(1, odd.getStorage()->IsWritable());
}

TEST(LangString, CopiesShareUntilWrittenThenWriteInPlace) {
  String first(u"shared");
  String copy(first);
  EXPECT_EQ(first.getStorage(), copy.getStorage());
  EXPECT_EQ(first.getData(), copy.getData());

  // Position -1 with count 0 appends. Since the storage is shared, this write must first give copy
  // a buffer of its own.
  copy.replace(-1, 0, u" text");
  expectText(u"shared", first);
  expectText(u"shared text", copy);
  EXPECT_NE(first.getStorage(), copy.getStorage());

  // Now private: the next write happens in place.
  qx::util::ICharBuffer* storage = copy.getStorage();
  copy.replace(0, 1, u"S");
  EXPECT_EQ(storage, copy.getStorage());
  expectText(u"Shared text", copy);

  // toString and clone share the storage just as the copy constructor does.
  String viaToString = first.toString();
  EXPECT_EQ(first.getStorage(), viaToString.getStorage());
  Reference<qx::Object> cloned(first.clone());
  EXPECT_EQ(first.getStorage(), static_cast<String*>(cloned.get())->getStorage());
  // The clone comes back with no reference beyond the one that cloned holds.
  EXPECT_EQ(1u, cloned->GetRefCount());
}

TEST(LangString, LiteralsAreWrappedAndNeverWritten) {
  static const QXWCHAR kLiteral[] = u"literal";
  String lit(STRUCT_QX_STR_LIT_INFO{kLiteral, 7});
  EXPECT_EQ(kLiteral, lit.getData());
  EXPECT_EQ(7, lit.getLength());
  String viaMacro(QX_STR_LIT(u"macro"));
  expectText(u"macro", viaMacro);
  // The count is a 64-bit field: its high half is part of the value.
  static_assert(std::is_same_v<decltype(STRUCT_QX_STR_LIT_INFO::length), int64_t>);
  const STRUCT_QX_STR_LIT_INFO five = QX_STR_LIT(u"macro");
  // The macro's count leaves out the terminator: five letters, length 5.
  EXPECT_EQ(5, five.length);
  // kLiteral sits in read-only memory: writing it would fault.
  lit.replace(0, 1, u'L', 1);
  expectText(u"Literal", lit);
  EXPECT_EQ(std::u16string(u"literal"), std::u16string(kLiteral));

  // The pointer is the literal's own, so the unit after the three wrapped ones is e and not 0.
  // expectText would fail here, hence the separate checks on pointer and length.
  String wrapped(String::AcquireWrap, kLiteral, 3);
  EXPECT_EQ(kLiteral, wrapped.getData());
  EXPECT_EQ(3, wrapped.getLength());
  // Ensuring room on a read-only storage is refused; a write lock copies.
  QXWCHAR* out = nullptr;
  String again(QX_STR_LIT(u"again"));
  EXPECT_EQ(E_NOTIMPL, static_cast<IQXCharBuffer&>(again).EnsureCapacity(10, &out));
  EXPECT_EQ(nullptr, out);
}

TEST(LangString, SubstringsOfASourceString) {
  Reference<String> source(new String(u"hello"));
  // End -1 means up to the source's end. This tail needs no copy because the source's terminator
  // serves it as well.
  String wrapTail(String::AcquireWrap, *source, 1, -1, 0);
  EXPECT_EQ(source->getData() + 1, wrapTail.getData());
  expectText(u"ello", wrapTail);

  // A wrap that stops short of the source's end would not be terminated.
  String wrapMiddle(String::AcquireWrap, *source, 1, 3, 0);
  expectText(u"el", wrapMiddle);
  String upper(String::AcquireCopyUpper, *source, 1, 3, 0);
  expectText(u"EL", upper);
  // The end is exclusive and is cut to the source's length: 3 to 99 becomes 3 to 5. A start past
  // the end, as in the next case, gives the empty string.
  String copied(String::AcquireCopy, *source, 3, 99, 0);
  expectText(u"lo", copied);
  String startPastEnd(String::AcquireCopy, *source, 9, 3, 0);
  expectText(u"", startPastEnd);
  {
    String shared(String::AcquireShare, *source, 2, 3, 0);
    EXPECT_EQ(source->getStorage(), shared.getStorage());
  }

  // The wrap outlives changes to the source and the source itself.
  *source = u"changed entirely";
  source.reset();
  expectText(u"ello", wrapTail);
}

TEST(LangString, BuffersGivenToAString) {
  // The length of 4 counts the 0 as a unit. Copying the plain buffer keeps all four, while sharing
  // it below takes the last 0 as the terminator and shows three.
  Reference<qx::util::RWCharBuffer> buffer(new qx::util::RWCharBuffer(u"raw\0", 4, 0));
  String copied(static_cast<qx::util::ICharBuffer*>(buffer.get()));
  EXPECT_EQ(std::u16string(u"raw\0", 4), text(copied));  // a plain buffer's units, all of them
  EXPECT_NE(buffer->getData(), copied.getData());
  {
    String shared(String::AcquireShare, buffer.get());
    // One reference belongs to buffer and one to the sharing string; the copy made above holds
    // none.
    EXPECT_EQ(2u, buffer->GetRefCount());
    expectText(u"raw", shared);  // the buffer holds the text and its 0
    String wrapped(String::AcquireWrap, buffer.get());
    EXPECT_EQ(buffer->getData(), wrapped.getData());
  }
  // A buffer on the stack, never referenced, survives being wrapped.
  // Its five units are followed by a 0 that its length does not count.
  qx::util::RWCharBuffer local(u"stack\0", 6, 0);
  // Shortens the length from 6 to 5 and leaves the 0 in place as the sixth unit.
  local.releaseWriteLock(5);
  {
    String wrapped(String::AcquireWrap, &local);
    expectText(u"stack", wrapped);
    EXPECT_EQ(local.getData(), wrapped.getData());
    String copied2(&local);
    expectText(u"stack", copied2);
  }
  // The strings are gone and the count is back at 0, yet the stack object must not have been
  // deleted on the way.
  EXPECT_EQ(0u, local.GetRefCount());
  EXPECT_EQ(5, local.getLength());
  EXPECT_EQ(1u, buffer->GetRefCount());
}

// A position of -1 or past the end appends, and a count of -1 or too large reaches to the end of
// the text. An insert length of -1 stops at the terminator, and the insert start skips units. For
// example, position 3 with count 99 keeps hel and adds p! to give help!.
TEST(LangString, ReplaceTable) {
  const struct {
    int32_t position, count;
    const char16_t* insert;
    int32_t insertLength, insertStart;
    const char16_t* expected;
  } cases[] = {
      {0, 5, u"HELLO", -1, 0, u"HELLO world"},
      {6, -1, u"there", -1, 0, u"hello there"},
      {-1, 0, u"!", -1, 0, u"hello world!"},
      {5, 1, u"", -1, 0, u"helloworld"},
      {0, 0, u">> ", -1, 0, u">> hello world"},
      {40, 3, u"x", -1, 0, u"hello worldx"},
      {0, 5, u"xxHEY", -1, 2, u"HEY world"},
      {0, 5, u"HEYxx", 3, 0, u"HEY world"},
      {3, 99, u"p!", -1, 0, u"help!"},
      {0, -1, u"", -1, 0, u""},
  };
  for (const auto& c : cases) {
    String s(u"hello world");
    s.replace(c.position, c.count, c.insert, c.insertLength, c.insertStart);
    expectText(c.expected, s);
  }
  String dashes(u"hello world");
  // This overload takes a fill character and how often to insert it, so a fill count of 0 below
  // only deletes.
  dashes.replace(5, 1, u'-', 3);
  expectText(u"hello---world", dashes);
  dashes.replace(0, 5, u'#', 0);
  expectText(u"---world", dashes);
}

TEST(LangString, ReplaceWithItsOwnText) {
  String s(u"hello world");
  // The inserted text lies in the very buffer being changed. Moving the tail or growing the buffer
  // before the source is secured would insert damaged text.
  s.replace(0, 0, s);
  expectText(u"hello worldhello world", s);
  String t(u"hello world");
  // The same hazard through a bare pointer into the string: offset 6, five units, world.
  t.replace(-1, 0, t.getData() + 6, 5);
  expectText(u"hello worldworld", t);
  String u(u"abc");
  u = u;
  expectText(u"abc", u);
  u.setTo(String::AcquireCopy, u, 1, -1);
  expectText(u"bc", u);
}

TEST(LangString, AssignmentCopiesTextAndSetAddRefShares) {
  // Room for 64 units lets the assignment below reuse this buffer, which the pointer check relies
  // on.
  String a(u"first", -1, 64);
  String b(u"second");
  qx::util::ICharBuffer* own = a.getStorage();
  a = b;
  expectText(u"second", a);
  EXPECT_EQ(own, a.getStorage());  // kept its own buffer
  a.setAddRef(b);
  EXPECT_EQ(b.getStorage(), a.getStorage());
  // a shares b's storage at this point, so the assignment must part from it first or b would
  // change as well.
  a = u"text";
  expectText(u"text", a);
  expectText(u"second", b);
  a = u'c';
  expectText(u"c", a);
  a.setTo(u'z', 4);
  expectText(u"zzzz", a);
  a.setTo(u"abcdef", 2);
  expectText(u"ab", a);
  a.setTo(String::AcquireCopyUpper, u"upper me");
  expectText(u"UPPER ME", a);
  static const QXWCHAR kStatic[] = u"static";
  a.setTo(String::AcquireWrap, kStatic);
  EXPECT_EQ(kStatic, a.getData());
  a.setTo(String::AcquireShare, b, 0, -1);
  EXPECT_EQ(b.getStorage(), a.getStorage());
}

TEST(LangString, Concatenation) {
  String left(u"left");
  String right(u"right");
  expectText(u"leftright", left + right);
  expectText(u"left+", left + u"+");
  expectText(u"+right", u"+" + right);
  expectText(u"<right", u'<' + right);
  expectText(u"left", left);
}

TEST(LangString, HashSamplesAndCaseFlag) {
  EXPECT_EQ(97u, String(u"a").hashCode());
  EXPECT_EQ(97u * 37u + 98u, String(u"ab").hashCode());
  // With the flag the units are hashed in lower case, so the result equals the plain hash of the
  // lower-case text.
  EXPECT_EQ(String(u"mixed case").hashCode(), String(u"MiXeD CaSe").hashCode(true));
  EXPECT_NE(String(u"mixed case").hashCode(), String(u"MiXeD CaSe").hashCode());
  // Up to 63 units every unit counts; at 64 only even positions.
  const struct {
    int length;
    int changed;
    bool counts;
  } cases[] = {{63, 61, true}, {63, 62, true}, {64, 62, true}, {64, 63, false}, {64, 1, false},
               {96, 93, true}, {96, 94, false}, {96, 95, false}, {127, 126, true}};
  // The sampling step is length / 32, at least 1. At 96 it is 3, so 93 counts but 94 and 95 do
  // not; at 127 it is still 3, and 126 = 42 * 3 counts.
  for (const auto& c : cases) {
    std::u16string base(c.length, u'k');
    std::u16string other = base;
    other[c.changed] = u'Q';
    bool differs = String(base.c_str()).hashCode() != String(other.c_str()).hashCode();
    EXPECT_EQ(c.counts, differs) << c.length << " at " << c.changed;
  }
}

TEST(LangString, OrderAndEquality) {
  const struct {
    const char16_t* a;
    const char16_t* b;
    // When one text begins the other, the result is the difference in length: 3 - 5 = -2.
    // Otherwise the first differing unit gives only 1 or -1. Units compare unsigned, so U+FFFF is
    // above a, and case matters: c (99) is above D (68).
    int32_t order;
  } cases[] = {{u"abc", u"abcde", -2}, {u"b", u"a", 1}, {u"a", u"b", -1}, {u"same", u"same", 0},
               {u"", u"xyz", -3},     {u"\xFFFF", u"a", 1}, {u"abc", u"abD", 1}};
  for (const auto& c : cases) {
    String a(c.a), b(c.b);
    EXPECT_EQ(c.order, a.compareTo(b)) << std::string(a.getLength(), '?');
    EXPECT_EQ(c.order == 0, a.equals(b));
  }
  String s(u"s");
  Reference<qx::Object> plain(new qx::Object);
  // An object that is not a String has no order relative to one, so compareTo throws, while equals
  // can simply answer no.
  EXPECT_THROW(s.compareTo(*plain), qx::CastFailedException);
  EXPECT_FALSE(s.equals(*plain));
  EXPECT_EQ(0, s.compareTo(s));
}

// Has no clone of its own. The inherited one must refuse it, since a plain String would lose the
// subclass.
class DerivedString : public String {
 public:
  DerivedString() : String(u"derived") {}
};

TEST(LangString, CloneOfASubclassIsRefused) {
  DerivedString d;
  EXPECT_THROW(d.clone(), qx::CloneNotSupportedException);
}

TEST(LangString, FilledThroughTheCharBufferProtocol) {
  String s(u"before");
  String sharer(s);
  IQXCharBuffer* face = &s;
  EXPECT_EQ(1, face->IsWritable());
  QXWCHAR* data = nullptr;
  // Asking for the lock already separates s from sharer, before anything is written through data.
  ASSERT_EQ(S_OK, face->GetWriteLock(10, &data));
  std::memcpy(data, u"written\0", 8 * sizeof(QXWCHAR));
  // With -1 the length is found by scanning to the 0, here 7 of the 8 units copied.
  ASSERT_EQ(S_OK, face->ReleaseWriteLock(-1));  // up to the writer's 0
  expectText(u"written", s);
  expectText(u"before", sharer);

  ASSERT_EQ(S_OK, face->GetWriteLock(4, &data));
  std::memcpy(data, u"abcd", 4 * sizeof(QXWCHAR));
  // The writer supplied no 0 this time; the release takes the given length and terminates the text
  // itself.
  ASSERT_EQ(S_OK, face->ReleaseWriteLock(4));
  expectText(u"abcd", s);

  // A writer that left no terminator within the buffer is refused: the
  // scan stops at the buffer's end and the old length stays, terminated.
  ASSERT_EQ(S_OK, face->GetWriteLock(4, &data));
  int32_t room = capacityOf(s);
  ASSERT_GT(room, 4);
  // Fills the whole capacity, including the place of the terminator. The refused release keeps
  // length 4 and puts a 0 back after it, so zzzz is what remains.
  for (int32_t i = 0; i < room; ++i) data[i] = u'z';
  EXPECT_EQ(E_INVALIDARG, face->ReleaseWriteLock(-1));
  expectText(u"zzzz", s);
  s = u"abcd";

  ASSERT_EQ(S_OK, face->GetWriteLock(4, &data));
  EXPECT_EQ(S_OK, face->ReleaseWriteLock(-7));  // other negatives keep the length
  expectText(u"abcd", s);
  EXPECT_EQ(E_POINTER, face->GetWriteLock(4, nullptr));
  // INT32_MAX units and a terminator do not fit an int32_t count. The request is refused, the out
  // is set to null and the text stays as it was.
  EXPECT_EQ(E_INVALIDARG, face->GetWriteLock(INT32_MAX, &data));
  EXPECT_EQ(nullptr, data);
  expectText(u"abcd", s);
}

TEST(LangString, FreeExtraLeavesSharedStorageAlone) {
  String big(u"short", -1, 200);
  String sharer(big);
  const QXWCHAR* before = sharer.getData();
  big.freeExtra();
  EXPECT_EQ(before, sharer.getData());
  // Both capacities match length plus terminator rounded up to a multiple of 16: 201 gives 208
  // here, and 6 gives 16 after the trim.
  EXPECT_EQ(208, capacityOf(sharer));
  sharer = String();  // now the only holder
  big.freeExtra();
  EXPECT_EQ(16, capacityOf(big));
  expectText(u"short", big);
}

TEST(LangString, CopyOnWriteAcrossThreads) {
  String original(u"original text shared by every thread");
  std::vector<std::thread> threads;
  std::vector<char> ok(6, 0);  // one byte each: bits of a vector<bool> share a word
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      bool good = true;
      for (int i = 0; i < 2000; ++i) {
        // Each pass takes a reference to the shared storage, leaves it on the first write and
        // works on private text, so all six threads change one reference count at the same time.
        String mine(original);
        mine.replace(0, 8, u"THREAD");
        good = good && text(mine) == u"THREAD text shared by every thread";
      }
      ok[t] = good;
    });
  }
  // All threads must have ended before ok and original are read.
  for (auto& th : threads) th.join();
  for (char good : ok) EXPECT_TRUE(good);
  expectText(u"original text shared by every thread", original);
  // Release returns the count that remains after it, so the AddRef and Release pair reads the
  // count. A result of 1 means no thread leaked or dropped a reference.
  EXPECT_EQ(1u, [&] {
    original.getStorage()->AddRef();
    return original.getStorage()->Release();
  }());
}

}  // namespace
