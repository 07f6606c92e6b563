// Fast strings: capacities and growth, sharing and copy-on-write, the
// storage variants, the Appendor, and the narrow conversions (compared
// with Python's codecs).
#include <gtest/gtest.h>
#include <qx/lang/Exception.h>
#include <qx/lang/Str1.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "result_of.h"

#include <python_oracle.h>

using qx::Str1;
using qx::StrBuf1;

namespace {

// An empty string may have no buffer, so its data pointer is not touched. Otherwise the length is
// passed along, because a view into the middle of a buffer has no terminator at its end.
std::u16string text(const Str1& s) {
  return s.isEmpty() ? std::u16string() : std::u16string(s.getData1(), static_cast<size_t>(s.getLength()));
}

// Runs through the alphabet and starts over after 26, so letters(28) ends in zab. A different
// first letter, such as A, tells added text from the old.
std::u16string letters(int32_t n, char16_t first = u'a') {
  std::u16string s;
  for (int32_t i = 0; i < n; ++i) s.push_back(static_cast<char16_t>(first + i % 26));
  return s;
}

uint32_t capacityOf(const Str1& s) { return s.getBuffer() ? s.getBuffer()->getBufCapacity() : 0; }

// True when the string's buffer lies inside `object` (an embedded buffer).
template <class T>
bool usesInline(const Str1& s, const T& object) {
  // Looks at the address of the buffer object, not of the characters. For Str1Local the characters
  // lie in the caller's array while the buffer object is part of the string, and that still counts
  // as inline.
  auto* b = reinterpret_cast<const char*>(s.getBuffer());
  auto* o = reinterpret_cast<const char*>(&object);
  return b >= o && b < o + sizeof(T);
}

// Runs python3 and returns its standard output as bytes.
std::string python(const std::string& program) { return qxtest::runPython(program).out; }

}  // namespace

// ---------------------------------------------------------------------------
// Capacities and growth.

TEST(Str1Capacity, NormalizeRoundsUpToSixteen) {
  // Multiples of 16 stay, the rest goes up: 17 gives 32 and 260 gives 272. 0 stays 0, which means
  // no buffer.
  struct Case {
    uint32_t in, out;
  } cases[] = {{0, 0}, {1, 16}, {15, 16}, {16, 16}, {17, 32}, {20, 32}, {48, 48}, {260, 272}};
  for (const auto& c : cases) EXPECT_EQ(Str1::normalizeCapacity(c.in), c.out) << c.in;
}

TEST(Str1Capacity, ConstructorTakesOneNormalisedBlock) {
  Str1 s(20);
  EXPECT_EQ(s.getLength(), 0);
  ASSERT_NE(s.getBuffer(), nullptr);
  EXPECT_EQ(capacityOf(s), 32u);
  EXPECT_EQ(s.getBuffer()->getRefCount(), 1);
  // No heap bits, yet the data is owned: the characters lie in the same block as the buffer
  // object. Heap bits mark characters that were allocated apart, as CapacityWordBits shows.
  EXPECT_EQ(s.getBuffer()->getHeapBits(), 0u);
  EXPECT_TRUE(s.getBuffer()->ownsItsData());
  Str1 none(0u);
  EXPECT_EQ(none.getBuffer(), nullptr);
}

// Growth from a string whose buffer another string shares, or not: the
// writer gets a private buffer of the expected size and the sharer keeps
// its text.
TEST(Str1Capacity, GrowthTable) {
  struct Case {
    const char* what;
    int32_t initial;   // characters already there (in a Str1 of exactly that capacity)
    bool shared;       // another Str1 shares the buffer before the write
    bool copy;         // copy (nothing kept) rather than append
    int32_t n;         // characters written
    uint32_t capacity; // expected capacity afterwards
    bool sameBuffer;   // the write stayed in the buffer
  } cases[] = {
      {"append to shared: 48 * 5/4 = 60 -> 64", 20, true, false, 20, 64, false},
      {"copy into shared: exactly 48", 20, true, true, 40, 48, false},
      {"append within private room", 20, false, false, 10, 32, true},
      {"append beyond private room", 20, false, false, 20, 64, false},
      {"copy beyond private room: exact", 20, false, true, 40, 48, false},
      {"copy within private room", 20, false, true, 30, 32, true},
      {"append to empty: nothing kept", 0, false, false, 20, 32, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string start = letters(c.initial);
    Str1 s;
    // With 20 characters the first buffer has 32 units. Adding 10 makes 30 and fits; adding 20
    // makes 40, rounded to 48, and since text is kept a quarter is added: 60, rounded to 64. A
    // copy keeps nothing and gets the plain 48.
    s.copy(start.data(), c.initial);
    Str1 other;
    if (c.shared) other = s;
    // In the private rows a growing write may free this buffer, so there the pointer is only
    // compared; it is dereferenced just where other still holds it.
    StrBuf1* before = s.getBuffer();
    std::u16string add = letters(c.n, u'A');
    if (c.copy)
      s.copy(add.data(), c.n);
    else
      s.append(add.data(), c.n);
    EXPECT_EQ(text(s), c.copy ? add : start + add);
    EXPECT_EQ(capacityOf(s), c.capacity);
    EXPECT_EQ(s.getBuffer() == before, c.sameBuffer);
    if (c.shared) {
      EXPECT_EQ(text(other), start);
      EXPECT_EQ(other.getBuffer(), before);
      EXPECT_EQ(before->getRefCount(), 1);
    }
  }
}

TEST(Str1Capacity, TextsBeyondTwentyFourBitsAreRefused) {
  // A cut capacity would leave a buffer smaller than the text.
  EXPECT_EQ(resultOf([] { Str1 s(0x1000000u); }), E_INVALIDARG);
  EXPECT_EQ(resultOf([] { Str1::newStrBuf1Cap(Str1::MAX_CAPACITY + 1); }), E_INVALIDARG);
  // 3 + 0x1000000 cut to 24 bits is 3 again, which would seem to fit the buffer of abc; the sum
  // has to be checked before it is cut.
  EXPECT_EQ(resultOf([] {
              Str1 s;
              s.copy(u"abc");
              s.append(u'x', 0x1000000);
            }),
            E_INVALIDARG);
  EXPECT_EQ(resultOf([] {
              char16_t storage[4] = u"abc";
              qx::Str1Local s(storage, 3, 0x1000000u);
            }),
            E_INVALIDARG);

  // The largest heap text there is; one more unit is refused and the
  // string stays as it was.
  Str1 big;
  big.append(u'x', static_cast<int32_t>(Str1::MAX_CAPACITY));
  ASSERT_EQ(big.getLength(), static_cast<int32_t>(Str1::MAX_CAPACITY));
  EXPECT_EQ(capacityOf(big), Str1::MAX_CAPACITY);
  StrBuf1* before = big.getBuffer();
  try {
    big.append(u'y');
    ADD_FAILURE() << "no exception";
  } catch (const qx::ResultException& e) {
    EXPECT_EQ(e.getResult(), E_INVALIDARG);
  }
  // The refused append must fail before it touches the string: same buffer, same length.
  EXPECT_EQ(big.getBuffer(), before);
  EXPECT_EQ(big.getLength(), static_cast<int32_t>(Str1::MAX_CAPACITY));

  // Headroom is capped rather than cut: growing near the limit still works.
  Str1 near;
  near.append(u'x', 0xF00000);
  // The sum is 0xFFFFF0. A quarter more would be 0x13FFFEC, which needs 25 bits, so the headroom
  // has to give way while the text itself still fits.
  near.append(u'y', 0xFFFF0);
  EXPECT_EQ(near.getLength(), 0xFFFFF0);
  EXPECT_EQ(near[0xFFFFEF], u'y');
}

// Who may write in place: the holder count against the marks.
TEST(Str1Buffer, PrivatelyHeldTable) {
  struct Case {
    int refs;        // references taken besides initStaticInstance's own
    int mark;        // 0 none, 1 static instance, 2 permanent static instance
    int16_t strict;
    bool privateAnswer;
  } cases[] = {
      {1, 0, 0, true},  {2, 0, 0, false}, {1, 0, 1, true},  {0, 1, 1, true},  {1, 1, 0, true},
      {1, 1, 1, false}, {2, 1, 0, false}, {5, 2, 1, true},  {0, 0, 0, true},
  };
  for (const auto& c : cases) {
    char16_t storage[40];
    qx::StrBuf1Wrap b(storage, 40);
    // initStaticInstance takes one reference itself, so a row with refs 1 and mark 1 has two
    // holders. The strict question says no to two; the other one allows for that built-in
    // reference and says yes. The permanent row says yes even with six holders.
    if (c.mark) b.initStaticInstance(c.mark == 2 ? 1 : 0);
    for (int i = 0; i < c.refs; ++i) b.AddRef();
    // The answer is the usable capacity rather than a flag: 40 when writing is allowed, 0 when
    // not.
    EXPECT_EQ(b.isPrivatelyHeld(c.strict), c.privateAnswer ? 40u : 0u)
        << c.refs << " refs, mark " << c.mark << ", strict " << c.strict;
    EXPECT_EQ(b.getCapacityWord() & StrBuf1::STATIC_INSTANCE, c.mark ? StrBuf1::STATIC_INSTANCE : 0u);
  }
  qx::StrBuf1Static s(u"text");
  EXPECT_EQ(s.AddRef(), 1);
  EXPECT_EQ(s.isPrivatelyHeld(0), 0u);
}

TEST(Str1Buffer, CapacityWordBits) {
  char16_t storage[8];
  qx::StrBuf1Wrap b(storage, 0x1234567u);  // only 24 bits are the capacity
  EXPECT_EQ(b.getCapacityWord(), 0x234567u);
  // Two of the bits are heap bits, 0x03000000; the others passed in must not reach the capacity or
  // the marks.
  b.setHeapBits(0xFFFFFFFFu);
  EXPECT_EQ(b.getHeapBits(), 0x03000000u);
  EXPECT_EQ(b.getCapacityValue(), 0x234567u);
  b.setCapacityValue(0xFFABCDEFu);
  EXPECT_EQ(b.getCapacityWord(), 0x03ABCDEFu);
  b.setHeapBits(0);
  b.initStaticInstance(1);
  EXPECT_EQ(b.getCapacityWord(), 0x0CABCDEFu);

  // The heap bits say how the last release frees the data (a wrong pair
  // shows under the sanitizers).
  auto* a = new qx::StrBuf1Wrap(static_cast<char16_t*>(std::malloc(32)), 16);
  a->setHeapBits(StrBuf1::HEAP_MALLOC);
  EXPECT_TRUE(a->ownsItsData());
  // A new buffer starts without holders. This AddRef makes the first, so the Release below returns
  // 0 and ends the buffer; a must not be used after it, nor deleted.
  a->AddRef();
  EXPECT_EQ(a->Release(), 0);
  auto* c = new qx::StrBuf1Wrap(static_cast<char16_t*>(qxcore::operatorNew(32)), 16);
  c->setHeapBits(StrBuf1::HEAP_CORE);
  c->AddRef();
  EXPECT_EQ(c->Release(), 0);
}

// ---------------------------------------------------------------------------
// Views, sharing and copy-on-write.

TEST(Str1View, SubstringTable) {
  Str1 s;
  s.copy(u"abcdefg");
  // An end of -1 means up to the end of the text, and one beyond it is cut: 3 to 100 gives 4
  // characters. A negative start or a range that holds nothing gives a string without a buffer;
  // the other rows share the buffer of s and differ in offset.
  struct Case {
    int32_t start, end;
    const char16_t* expect;
    bool hasBuffer;
    int32_t offset;
  } cases[] = {
      {2, 5, u"cde", true, 2}, {5, 2, u"", false, 0},  {-1, 3, u"", false, 0}, {0, -1, u"abcdefg", true, 0},
      {3, 100, u"defg", true, 3}, {7, -1, u"", false, 0}, {6, 7, u"g", true, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "," << c.end);
    Str1 sub = s.substring(c.start, c.end);
    EXPECT_EQ(text(sub), std::u16string(c.expect));
    EXPECT_EQ(sub.getBuffer() != nullptr, c.hasBuffer);
    if (c.hasBuffer) {
      EXPECT_EQ(sub.getBuffer(), s.getBuffer());
      EXPECT_EQ(sub.getOffset(), c.offset);
    }
  }
  // A substring of a substring counts from its own start.
  Str1 inner(s.substring(1, 6), 1, 3);
  EXPECT_EQ(text(inner), u"cd");
  // The offset counts from the start of the buffer: 1 from the outer substring plus 1 from the
  // inner. The buffer outlives the temporary because inner holds it.
  EXPECT_EQ(inner.getOffset(), 2);
}

TEST(Str1View, WriteToSubstringLeavesTheWholeAlone) {
  Str1 s;
  s.copy(u"abcdefg");
  Str1 sub = s.substring(2, 5);
  // s still holds the buffer, so the characters move first; written in place, XY would replace f
  // and g of s.
  sub.append(u"XY");
  EXPECT_EQ(text(sub), u"cdeXY");
  EXPECT_EQ(text(s), u"abcdefg");
  // Once alone with its buffer, a view that must grow moves its text to
  // the buffer start instead of allocating.
  Str1 alone = Str1(s).substring(3, 5);
  // Drops the other holder. With two holders the append below would have to take a new buffer.
  s.reset();
  StrBuf1* buffer = alone.getBuffer();
  ASSERT_EQ(buffer->getRefCount(), 1);
  alone.append(u'z', 14);  // 16 units fit the buffer of 16, though not after offset 3
  EXPECT_EQ(alone.getBuffer(), buffer);
  EXPECT_EQ(alone.getOffset(), 0);
  EXPECT_EQ(text(alone), u"de" + std::u16string(14, u'z'));
}

TEST(Str1View, CaseMappingCopiesOnlyWhenSomethingChanges) {
  Str1 a;
  a.copy(u"ABC");
  Str1 sharer = a;
  EXPECT_EQ(a.toUpper(), S_OK);
  EXPECT_EQ(a.getBuffer(), sharer.getBuffer());  // nothing changed: no copy

  Str1 b;
  b.copy(u"abc1xYz");
  Str1 keeper = b;
  EXPECT_EQ(b.toUpper(), S_OK);
  EXPECT_EQ(text(b), u"ABC1XYZ");
  EXPECT_EQ(text(keeper), u"abc1xYz");
  EXPECT_NE(b.getBuffer(), keeper.getBuffer());

  // Private buffer: mapped in place.
  StrBuf1* own = b.getBuffer();
  EXPECT_EQ(b.toLower(), S_OK);
  EXPECT_EQ(text(b), u"abc1xyz");
  EXPECT_EQ(b.getBuffer(), own);

  // Beyond ASCII through the core's mapping.
  Str1 c;
  c.copy(u"\u00C4\u00D6\u00DCss");
  c.toLower();
  EXPECT_EQ(text(c), u"\u00E4\u00F6\u00FCss");
}

TEST(Str1View, SelfCopyAndAppend) {
  Str1 s;
  s.copy(u"abc");
  // The source is the target's own buffer, so its characters must still be readable while the
  // append makes room.
  s += s;
  EXPECT_EQ(text(s), u"abcabc");
  // The arguments are count, then start: 2 characters from position 1, bc.
  s.append(s, 2, 1);
  EXPECT_EQ(text(s), u"abcabcbc");
  // Raw text from inside the string's own buffer.
  s.append(s.getData1() + 6, 2);
  EXPECT_EQ(text(s), u"abcabcbcbc");
  s.copy(s.getData1() + 3, 4);
  EXPECT_EQ(text(s), u"abcb");
  Str1 sub = s.substring(1, 3);
  s.copy(sub);
  EXPECT_EQ(text(s), u"bc");
}

TEST(Str1View, AppendOfStr1SharesWhenEmpty) {
  Str1 src;
  src.copy(u"hello world");
  Str1 empty;
  empty.append(src, 5, 6);
  EXPECT_EQ(text(empty), u"world");
  EXPECT_EQ(empty.getBuffer(), src.getBuffer());
  EXPECT_EQ(empty.getOffset(), 6);

  Str1 full;
  full.copy(u">");
  // A count of -1 runs to the end of src. Text is already there, so the characters are copied
  // instead of shared.
  full.append(src, -1, 6);
  full += src.substring(0, 5);
  EXPECT_EQ(text(full), u">worldhello");
  EXPECT_NE(full.getBuffer(), src.getBuffer());
  full.append(src, 0, 3);  // count 0: nothing
  EXPECT_EQ(text(full), u">worldhello");
}

TEST(Str1View, EditsAndQueries) {
  Str1 s;
  s.copy(u"Hello", -1);
  s.append(u'!', 3);
  s.append(u'?', 0);
  s.append(u'?', -2);
  s += u"";
  s += qx::String(u" there");
  EXPECT_EQ(text(s), u"Hello!!! there");
  EXPECT_EQ(s.toQXString().getLength(), 14);
  EXPECT_EQ(std::u16string(s.toQXString().getData(), 14), u"Hello!!! there");
  EXPECT_EQ(Str1().toQXString().getLength(), 0);
  s.adjustLength(-6);
  EXPECT_EQ(text(s), u"Hello!!!");
  s.clear();
  EXPECT_TRUE(s.isEmpty());
  // clear keeps the buffer for the next text, while reset below gives it up. getData0 answers null
  // here although there is a buffer.
  EXPECT_NE(s.getBuffer(), nullptr);
  EXPECT_EQ(s.getData0(), nullptr);
  s.reset();
  EXPECT_EQ(s.getBuffer(), nullptr);

  Str1 q;
  q = qx::String(u"from String");
  EXPECT_EQ(text(q), u"from String");
  q = u"wide";
  EXPECT_EQ(text(q), u"wide");
  qx::Str1Copy c(u"copied text", 6);
  EXPECT_EQ(text(c), u"copied");
}

TEST(Str1Compare, IndexOfTable) {
  Str1 s;
  s.copy(u"abcAbc");
  // Results count from the beginning of the string, not from start: b searched from 2 is found at
  // 4. A start of -1 is not clamped to 0 but finds nothing, as does a start at the length, 6.
  struct Case {
    char16_t ch;
    int32_t start;
    bool ignoreCase;
    int32_t expect;
  } cases[] = {
      {u'b', 0, false, 1},  {u'b', 2, false, 4}, {u'A', 0, false, 3}, {u'A', 0, true, 0}, {u'a', 1, true, 3},
      {u'c', -1, false, -1}, {u'c', 6, false, -1}, {u'z', 0, true, -1}, {u'C', 3, true, 5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(s.indexOf(c.ch, c.start, c.ignoreCase), c.expect) << static_cast<char>(c.ch) << c.start;
  EXPECT_EQ(Str1().indexOf(u'a', 0), -1);
}

TEST(Str1Compare, EqualityAndStartsWith) {
  Str1 empty;
  EXPECT_TRUE(empty == u"");
  EXPECT_TRUE(empty == Str1());
  Str1 cleared;
  cleared.copy(u"x");
  cleared.clear();
  EXPECT_TRUE(cleared == empty);

  Str1 s;
  s.copy(u"Prefix-rest");
  EXPECT_TRUE(s == u"Prefix-rest");
  EXPECT_FALSE(s == u"Prefix-res");
  EXPECT_FALSE(s == u"Prefix-rest!");
  EXPECT_TRUE(s.substring(0, 6) == u"Prefix");
  // length limits the prefix: PrefXXX with 4 compares just Pref. With -1 the whole prefix counts,
  // and one longer than s does not match.
  struct Case {
    const char16_t* prefix;
    int32_t length;
    bool ignoreCase;
    bool expect;
  } cases[] = {
      {u"Prefix", -1, false, true},  {u"prefix", -1, false, false}, {u"prefix", -1, true, true},
      {u"Prefix-rest", -1, false, true}, {u"Prefix-rest+", -1, false, false}, {u"PrefXXX", 4, false, true},
      {u"", -1, false, true},        {u"PREFIX-R", -1, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s.startsWith(c.prefix, c.length, c.ignoreCase), c.expect);
    Str1 p;
    p.copy(c.prefix, c.length);
    EXPECT_EQ(s.startsWith(p, c.ignoreCase), c.expect);
  }
}

// ---------------------------------------------------------------------------
// Storage variants.

TEST(Str1Variant, FixedMovesToHeapAndBack) {
  qx::Str1Fixed<128> f;
  EXPECT_TRUE(usesInline(f, f));
  EXPECT_EQ(capacityOf(f), 128u);
  std::u16string t = letters(100);
  f.append(t.data(), 100);
  EXPECT_TRUE(usesInline(f, f));
  f.append(t.data(), 100);  // 200 with 100 kept: 208 * 5/4 = 260 -> 272
  EXPECT_FALSE(usesInline(f, f));
  EXPECT_EQ(capacityOf(f), 272u);
  EXPECT_EQ(text(f), t + t);

  StrBuf1* heap = f.getBuffer();
  f.copy(u"0123456789");
  EXPECT_EQ(f.getBuffer(), heap);  // private heap buffer: stays
  f.append(t.data(), 50);

  // Makes the heap buffer shared. f may no longer write there, and since 10 characters fit the
  // inline array it goes back to that instead of allocating.
  Str1 sharer = f;
  f.copy(u"9876543210");
  EXPECT_TRUE(usesInline(f, f));  // shared heap: back into the inline array
  EXPECT_EQ(text(f), u"9876543210");
  EXPECT_EQ(text(sharer), u"0123456789" + t.substr(0, 50));
  EXPECT_EQ(heap->getRefCount(), 1);
}

TEST(Str1Variant, FixedInlineNotReusedWhileSomeoneSharesIt) {
  qx::Str1Fixed<32> f;
  f.copy(u"inline text");
  Str1 view = f;  // shares the inline array
  f.copy(u"other");
  EXPECT_FALSE(usesInline(f, f));  // must not overwrite what view shows
  EXPECT_EQ(text(view), u"inline text");
  EXPECT_EQ(text(f), u"other");
  // Frees the inline array for reuse. hold then shares the heap buffer of f, and both conditions
  // for the way back are met.
  view.reset();
  Str1 hold = f;
  f.copy(u"back");
  EXPECT_TRUE(usesInline(f, f));
  EXPECT_EQ(text(hold), u"other");
}

TEST(Str1Variant, FixedCopiesOwnTheirCharacters) {
  std::unique_ptr<qx::Str1Fixed<64>> a(new qx::Str1Fixed<64>(u"original"));
  qx::Str1Fixed<64> b(*a);
  qx::Str1Fixed<64> c;
  c = *a;
  // Destroys the source. Had b or c shared the inline array of a, the checks below would read
  // freed memory.
  a.reset();
  EXPECT_TRUE(usesInline(b, b));
  EXPECT_TRUE(usesInline(c, c));
  EXPECT_EQ(text(b), u"original");
  EXPECT_EQ(text(c), u"original");
}

TEST(Str1Variant, LocalWritesInPlaceThenHeapThenBack) {
  char16_t storage[32] = u"abc";
  {
    // The length of -1 is found from the terminator: 3. The inner block ends s and its sharers
    // before storage goes away.
    qx::Str1Local s(storage, -1, 32);
    EXPECT_EQ(text(s), u"abc");
    s.append(u"def");
    EXPECT_EQ(std::u16string(storage, 6), u"abcdef");  // in place
    EXPECT_TRUE(usesInline(s, s));

    std::u16string longer = letters(40);
    s.append(longer.data(), 40);
    EXPECT_FALSE(usesInline(s, s));
    EXPECT_EQ(text(s), u"abcdef" + longer);

    // Shared heap buffer and a text that fits: back into the storage.
    Str1 sharer = s;
    s.copy(u"short");
    EXPECT_TRUE(usesInline(s, s));
    EXPECT_EQ(std::u16string(storage, 5), u"short");
    EXPECT_EQ(text(sharer), u"abcdef" + longer);

    // Shared storage: the writer leaves it untouched.
    Str1 view = s;
    // In place, the next character would go into storage that view also holds. With two holders s
    // has to move its text elsewhere first.
    s.append(u"!");
    EXPECT_EQ(std::u16string(storage, 5), u"short");
    EXPECT_EQ(text(view), u"short");
    EXPECT_EQ(text(s), u"short!");
  }
}

TEST(Str1Variant, WrapWritesIntoCallerStorage) {
  char16_t storage[16] = u"wrap";
  {
    qx::Str1Wrap w(storage, 4, 16);
    // The buffer only describes the caller's array and must not free it; the last check of this
    // test shows the change once the text is on the heap.
    EXPECT_FALSE(w.getBuffer()->ownsItsData());
    w.append(u"ped");
    EXPECT_EQ(std::u16string(storage, 7), u"wrapped");
    w.toUpper();
    EXPECT_EQ(std::u16string(storage, 7), u"WRAPPED");
    std::u16string more = letters(20);
    w.append(more.data(), 20);  // beyond the storage: heap
    EXPECT_EQ(text(w), u"WRAPPED" + more);
    EXPECT_EQ(std::u16string(storage, 7), u"WRAPPED");
    EXPECT_TRUE(w.getBuffer()->ownsItsData());
  }
}

TEST(Str1Variant, StaticTextIsNeverWritten) {
  // The literal lives in read-only memory: a write into it would fault.
  static const char16_t literal[] = u"static";
  qx::Str1Static s(literal);
  EXPECT_EQ(text(s), u"static");
  EXPECT_EQ(s.getData1(), literal);
  // The copy still points at the literal, and so does the substring below; characters are copied
  // only once one of the strings is written to.
  qx::Str1Static copy(s);
  EXPECT_EQ(copy.getData1(), literal);
  Str1 view = s.substring(1, 4);
  EXPECT_EQ(view.getData1(), literal + 1);

  s.toUpper();
  EXPECT_EQ(text(s), u"STATIC");
  EXPECT_NE(s.getData1(), literal);
  qx::Str1Static t(literal, 4);
  t.append(u"ue");
  EXPECT_EQ(text(t), u"statue");
  qx::Str1Static u(literal);
  u.copy(u"new");
  EXPECT_EQ(text(u), u"new");
  EXPECT_EQ(std::u16string(literal), u"static");
  EXPECT_EQ(text(view), u"tat");
}

// ---------------------------------------------------------------------------
// Appendor.

TEST(Str1Appendor, FirstReserveGrowsOnceThenGrowReserve) {
  Str1 s;
  // 100 is the room to reserve on the first append, 16 on the later ones. used() stays false until
  // an append has prepared the storage.
  Str1::Appendor app(s, 100, 16);
  EXPECT_FALSE(app.used());
  app.fastAppend(u"abcde", 5);
  EXPECT_TRUE(app.used());
  EXPECT_EQ(capacityOf(s), 112u);  // 100 + 5, rounded
  StrBuf1* buffer = s.getBuffer();
  EXPECT_EQ(app.getRoom(), 107);
  for (int i = 0; i < 107; ++i) app.fastAppend(static_cast<char16_t>(u'a' + i % 26));
  EXPECT_EQ(s.getBuffer(), buffer);  // no growth while room lasts
  EXPECT_EQ(app.getRoom(), 0);
  app.fastAppend(u'!');  // 16 + 112 + 1 = 129 with 112 kept: max(129, 144*5/4=180) -> 192
  EXPECT_NE(s.getBuffer(), buffer);
  EXPECT_EQ(capacityOf(s), 192u);
  EXPECT_EQ(s.getLength(), 113);
  EXPECT_EQ(s[112], u'!');
  EXPECT_EQ(text(s).substr(0, 7), u"abcdeab");
}

TEST(Str1Appendor, CheckAvailableFirstAppendAndResync) {
  Str1 s;
  s.copy(u"base");
  Str1::Appendor app(s, 0, 0);
  EXPECT_TRUE(app.used());
  app.firstAppend(u"-one", 4);
  EXPECT_EQ(text(s), u"base-one");
  // Returns the place for 3 more units and already counts them in the length, so the caller must
  // fill all 3.
  char16_t* place = app.checkAvailable(3);
  std::memcpy(place, u"XYZ", 3 * sizeof(char16_t));
  EXPECT_EQ(text(s), u"base-oneXYZ");

  // Another string now shares the target: after resync the next append
  // checks again and leaves the sharer's text alone.
  s.copy(u"new");
  app.resync();
  Str1 sharer = s;
  app.fastAppend(u"+tail", 5);
  EXPECT_EQ(text(s), u"new+tail");
  EXPECT_EQ(text(sharer), u"new");

  Str1 r;
  Str1::Appendor reserve(r, 0, 0);
  reserve.firstAppend(u"", 0);  // nothing to add, no storage needed
  // Reserves room for 40 units without changing the length; the append after it must therefore
  // stay in the same buffer.
  reserve.setRemCap(40);
  EXPECT_GE(reserve.getRoom(), 40);
  EXPECT_EQ(r.getLength(), 0);
  StrBuf1* b = r.getBuffer();
  reserve.fastAppend(letters(40).data(), 40);
  EXPECT_EQ(r.getBuffer(), b);
  EXPECT_EQ(text(r), letters(40));
}

// ---------------------------------------------------------------------------
// Narrow conversions.

TEST(Str1Narrow, AppendAsciiAndUnknownEncoding) {
  Str1 s;
  s.copy(u"ab");
  EXPECT_EQ(s.appendA("xyz", -1, u"ASCII"), S_OK);
  EXPECT_EQ(text(s), u"abxyz");

  Str1 t;
  t.copy(u"ab");
  Str1 sharer = t;
  EXPECT_EQ(t.appendA("xyz", 3, u"ASCII"), S_OK);
  EXPECT_EQ(text(t), u"abxyz");
  EXPECT_EQ(text(sharer), u"ab");

  EXPECT_EQ(t.appendA("", -1, u"ASCII"), S_OK);
  EXPECT_EQ(t.appendA("more", 0, u"ASCII"), S_OK);
  EXPECT_EQ(text(t), u"abxyz");

  Str1 u;
  u.copy(u"keep");
  EXPECT_EQ(u.appendA("abc", 3, u"NO-SUCH-ENCODING-T2"), QX_RC(0x8BB34103u));
  EXPECT_EQ(text(u), u"keep");

  Str1 built("constructed", -1, u"ASCII");
  EXPECT_EQ(text(built), u"constructed");
  EXPECT_EQ(built.copyA("again", 5, u"ASCII"), S_OK);
  EXPECT_EQ(text(built), u"again");
}

// Multi-byte input that spans several 512-unit rounds decodes as Python
// decodes it.
TEST(Str1Narrow, Utf8AcrossRoundsMatchesPython) {
  // One repeat is 9 bytes in UTF-8, which gives 1350 + 5 = 1355 in all. A cut after 512 bytes
  // would fall inside a euro sign, 56 * 9 being 504, so a partial character must carry over into
  // the next round. The doubled backslashes leave the escapes to Python.
  std::string bytes =
      python("import sys; sys.stdout.buffer.write(((\"\\u00e9t\\u00e9 \\u20ac\" * 150) + \"\\U0001F600!\").encode(\"utf-8\"))");
  ASSERT_GT(bytes.size(), 1024u);  // several rounds of 512
  std::string expectedHex = python(
      "import sys; t=((\"\\u00e9t\\u00e9 \\u20ac\" * 150) + \"\\U0001F600!\").encode(\"utf-16-le\"); "
      "sys.stdout.write(t.hex())");
  std::u16string expected;
  // One UTF-16LE unit is 4 hex digits, low byte first: e900 gives 0xE9 and 0x00, so 0x00E9.
  for (size_t i = 0; i + 4 <= expectedHex.size(); i += 4) {
    unsigned lo = std::stoul(expectedHex.substr(i, 2), nullptr, 16);
    unsigned hi = std::stoul(expectedHex.substr(i + 2, 2), nullptr, 16);
    expected.push_back(static_cast<char16_t>(lo | hi << 8));
  }
  Str1 s;
  // Makes the target non-empty, so the decoded text goes behind a kept character; substring(1)
  // drops it again for the way back.
  s.copy(u"<");
  ASSERT_EQ(s.appendA(bytes.data(), static_cast<int32_t>(bytes.size()), u"UTF-8"), S_OK);
  EXPECT_EQ(text(s), u"<" + expected);

  // Round trip: measure and convert back.
  Str1 body = s.substring(1);
  int32_t length = -1;
  ASSERT_EQ(body.getLengthA(&length, u"UTF-8"), S_OK);
  EXPECT_EQ(length, static_cast<int32_t>(bytes.size()));
  qx::OwningArray<char> back = body.getBytesAZ(u"UTF-8");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back.get()), bytes);
}

TEST(Str1Narrow, ConvertToAZInPieces) {
  Str1 s;
  s.copy(u"0123456789");
  char out[4];
  std::memset(out, '#', sizeof out);
  int32_t produced = -1;
  int32_t position = 0;
  // Of 4 bytes one is kept for the terminator, so 3 digits come out and position moves to 3. While
  // text remains the terminator itself is not written, so the caller must go by produced for the
  // length.
  EXPECT_EQ(s.convertToAZ(out, 4, u"ASCII", &produced, &position), QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(produced, 3);
  EXPECT_EQ(position, 3);
  EXPECT_EQ(out[3], '#');  // no terminator
  EXPECT_EQ(std::string(out, 3), "012");

  std::string all(out, 3);
  QXRESULT r;
  // position carries the progress from call to call: 3, 6, 9, then 10. The body runs twice, for
  // 345 and 678; the call that brings 9 returns S_OK and is handled after the loop.
  for (int round = 0; (r = s.convertToAZ(out, 4, u"ASCII", &produced, &position)) == QX_E_BUFFER_TOO_SMALL;
       ++round) {
    ASSERT_LT(round, 10);
    all.append(out, static_cast<size_t>(produced));
  }
  EXPECT_EQ(r, S_OK);
  EXPECT_EQ(out[produced], '\0');
  all.append(out, static_cast<size_t>(produced));
  EXPECT_EQ(all, "0123456789");
  EXPECT_EQ(position, 10);

  EXPECT_EQ(s.convertToAZ(nullptr, 4, u"ASCII", &produced, &position), E_INVALIDARG);
  EXPECT_EQ(s.convertToAZ(out, 0, u"ASCII", &produced, &position), E_INVALIDARG);
  EXPECT_EQ(s.convertToAZ(out, 4, u"NO-SUCH-ENCODING-T2", &produced, nullptr), QX_RC(0x8BB34103u));

  // A surrogate pair is never split across pieces.
  Str1 e;
  e.copy(u"a\U0001F600b");
  std::string utf8;
  position = 0;
  // 4 bytes are usable. After a the 4 bytes of the emoji no longer fit, so the first piece stops
  // at position 1; the second takes the pair whole and reaches 3; the last brings b.
  char piece[5];
  std::vector<int32_t> positions;
  while ((r = e.convertToAZ(piece, 5, u"UTF-8", &produced, &position)) == QX_E_BUFFER_TOO_SMALL) {
    // Ends the test if position should stop moving, which would otherwise loop for ever.
    ASSERT_LT(positions.size(), 4u);
    positions.push_back(position);
    utf8.append(piece, static_cast<size_t>(produced));
  }
  EXPECT_EQ(positions, (std::vector<int32_t>{1, 3}));
  ASSERT_EQ(r, S_OK);
  utf8.append(piece, static_cast<size_t>(produced));
  // The literal is split because a hex escape takes as many digits as it finds and would swallow
  // the b.
  EXPECT_EQ(utf8, "a\xF0\x9F\x98\x80" "b");
}

TEST(Str1Narrow, LengthAndBytesOfLongText) {
  Str1 s;
  s.append(u'x', 700);
  s.append(u"\u00fc\u00fc");
  int32_t bytes = 0;
  EXPECT_EQ(s.getLengthA(&bytes, u"UTF-8"), S_OK);
  EXPECT_EQ(bytes, 704);
  EXPECT_EQ(s.getLengthA(&bytes, u"ISO-8859-1"), S_OK);
  EXPECT_EQ(bytes, 702);
  // The last argument is a start position: one x and two characters of 2 bytes leave 5.
  EXPECT_EQ(s.getLengthA(&bytes, u"UTF-8", 699), S_OK);
  EXPECT_EQ(bytes, 5);
  EXPECT_EQ(s.getLengthA(nullptr, u"UTF-8"), E_POINTER);
  EXPECT_EQ(s.getLengthA(&bytes, u"NO-SUCH-ENCODING-T2"), QX_RC(0x8BB34103u));

  qx::OwningArray<char> latin = s.substring(698).getBytesAZ(u"ISO-8859-1");
  ASSERT_TRUE(latin);
  EXPECT_EQ(std::string(latin.get()), "xx\xFC\xFC");
  // An empty string still gives an array that holds a terminator; null is the answer to a failed
  // conversion, as in the last check.
  qx::OwningArray<char> none = Str1().getBytesAZ(u"ASCII");
  ASSERT_TRUE(none);
  EXPECT_EQ(none[0], '\0');
  EXPECT_FALSE(s.getBytesAZ(u"NO-SUCH-ENCODING-T2"));
}
