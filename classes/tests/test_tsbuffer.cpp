// The thread-safe char and byte buffers.
#include <gtest/gtest.h>
#include <qxtest_blocked.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/util/TSBuffers.h>

using namespace std::chrono_literals;
using qx::Reference;
using qx::util::MTByteBuffer;
using qx::util::MTCharBuffer;

namespace {

// Runs fn on a new thread and joins it, so the result is complete before it is read. Lock holds
// belong to a thread, so a call made from the test's own thread could re-enter its own hold and
// prove nothing. The return type must be default constructible and assignable, and fn must not
// throw: an exception leaving a thread function ends the process.
template <class F>
auto onOtherThread(F fn) {
  decltype(fn()) result{};
  std::thread t([&] { result = fn(); });
  t.join();
  return result;
}

// True when another thread gets the read lock (it gives it back at once).
bool otherThreadCanRead(IQXCharBuffer* buffer) {
  return onOtherThread([&] {
    const char16_t* data = nullptr;
    if (QX_FAILED(buffer->GetReadLock(&data))) return false;
    return QX_SUCCEEDED(buffer->ReleaseReadLock());
  });
}

// Growth fails for lack of memory when asked to pass `limit`; counts the
// write locks it hands out.
class TestCharBuffer : public MTCharBuffer {
 public:
  explicit TestCharBuffer(int32_t limit) : m_limit(limit) {}
  // The check comes before the base call, so a refused growth has not touched the block. The face
  // turns this std::bad_alloc into E_OUTOFMEMORY.
  char16_t* ensureCapacity(int32_t capacity) override {
    if (capacity > m_limit) throw std::bad_alloc();
    return MTCharBuffer::ensureCapacity(capacity);
  }
  // Counts before the base call, so an attempt that fails inside counts too.
  char16_t* getWriteLock(int32_t minimumLength) override {
    ++m_writeLocks;
    return MTCharBuffer::getWriteLock(minimumLength);
  }
  // A plain int, so the locks it counts must be taken by one thread at a time.
  int m_writeLocks = 0;

 private:
  int32_t m_limit;
};

// Fills the buffer with `length` copies of `unit` under its write lock.
void fill(IQXCharBuffer* buffer, char16_t unit, int32_t length) {
  char16_t* data = nullptr;
  ASSERT_EQ(buffer->GetWriteLock(length, &data), S_OK);
  for (int32_t i = 0; i < length; ++i) data[i] = unit;
  ASSERT_EQ(buffer->ReleaseWriteLock(length), S_OK);
}

// Under the read lock: every unit equal, so no write was seen half done.
bool uniform(IQXCharBuffer* buffer) {
  const char16_t* data = nullptr;
  if (buffer->GetReadLock(&data) != S_OK) return false;
  bool same = true;
  // Read only after the lock is held, so length and data belong to the same write. The loop starts
  // at 1: an empty buffer or a single unit counts as uniform, and data[0] of an empty one is not
  // touched.
  const int32_t length = buffer->GetLength();
  for (int32_t i = 1; i < length; ++i) same = same && data[i] == data[0];
  // The release stands first in the condition; the other way round, a mismatch would skip it and
  // leave the read lock held.
  return buffer->ReleaseReadLock() == S_OK && same;
}

}  // namespace

// Two readers hold the lock together, then leave one at a time; the writer must stay blocked until
// the second has gone.
TEST(TSBufferChar, ReadersShareAndAWriterWaitsForBoth) {
  Reference<MTCharBuffer> buffer(new MTCharBuffer(u"abc", 3, 0));
  IQXCharBuffer* face = buffer->asCharBuffer();

  std::atomic<int> readersIn{0};
  std::atomic<bool> release1{false}, release2{false};
  auto reader = [&](std::atomic<bool>& release) {
    const char16_t* data = nullptr;
    EXPECT_EQ(face->GetReadLock(&data), S_OK);
    // Counted only once the lock is held, so a count of 2 proves that both readers are inside at
    // the same moment.
    ++readersIn;
    while (!release) std::this_thread::yield();
    EXPECT_EQ(face->ReleaseReadLock(), S_OK);
  };
  // std::thread copies its arguments and an atomic cannot be copied, hence std::ref.
  std::thread r1(reader, std::ref(release1));
  std::thread r2(reader, std::ref(release2));
  while (readersIn < 2) std::this_thread::yield();  // both hold it at once

  std::atomic<bool> written{false};
  qxtest::BlockedWatch watch;
  std::thread writer([&] {
    char16_t* data = nullptr;
    // Called on the writer's own thread just before the call expected to block, so that
    // waitBlocked watches the right thread.
    watch.entering();
    EXPECT_EQ(face->GetWriteLock(3, &data), S_OK);
    written = true;
    data[0] = u'X';
    EXPECT_EQ(face->ReleaseWriteLock(3), S_OK);
  });
  EXPECT_TRUE(watch.waitBlocked());
  EXPECT_FALSE(written);
  // One of two holds ends here. The writer still has to wait for r2.
  release1 = true;
  r1.join();
  // Woken by the first reader's release or not, the writer is seen asleep
  // again only after it has looked at the lock once more.
  EXPECT_TRUE(watch.waitBlocked());
  EXPECT_FALSE(written);
  release2 = true;
  r2.join();
  writer.join();
  EXPECT_TRUE(written);
  // The write lock keeps the existing text: only data[0] was changed, so "abc" reads "Xbc".
  EXPECT_EQ(std::u16string(face->GetData(), 3), u"Xbc");
  EXPECT_TRUE(otherThreadCanRead(face));
}

// Ten units get a block of 16, which is exactly the limit. Asking for 17 therefore fails inside
// ensureCapacity, and lock, length, block address and capacity must all be as before.
TEST(TSBufferChar, FailedGrowthLeavesTheLockFreeAndTheBufferAsItWas) {
  Reference<TestCharBuffer> buffer(new TestCharBuffer(16));
  IQXCharBuffer* face = buffer->asCharBuffer();
  fill(face, u'a', 10);
  const char16_t* before = face->GetData();

  // A non-null start value, so that the nullptr below shows that the failed call itself cleared
  // the output.
  char16_t* data = reinterpret_cast<char16_t*>(1);
  EXPECT_EQ(face->GetWriteLock(17, &data), E_OUTOFMEMORY);
  EXPECT_EQ(data, nullptr);
  EXPECT_TRUE(otherThreadCanRead(face));
  EXPECT_EQ(face->GetLength(), 10);
  EXPECT_EQ(face->GetData(), before);
  EXPECT_EQ(buffer->getCapacity(), 16);
  // The failing thread holds nothing either.
  EXPECT_EQ(face->ReleaseWriteLock(0), E_FAIL);
  // The refused release passed 0, which must not have become the length.
  EXPECT_EQ(face->GetLength(), 10);
}

// A length beyond the capacity is refused with E_INVALIDARG and the old length of 5 stays, but the
// hold ends all the same; a caller must not release a second time.
TEST(TSBufferChar, RefusedLengthStillEndsTheWriteHold) {
  Reference<MTCharBuffer> buffer(new MTCharBuffer());
  IQXCharBuffer* face = buffer->asCharBuffer();
  fill(face, u'z', 5);
  char16_t* data = nullptr;
  ASSERT_EQ(face->GetWriteLock(10, &data), S_OK);
  EXPECT_EQ(face->ReleaseWriteLock(buffer->getCapacity() + 1), E_INVALIDARG);
  EXPECT_EQ(face->GetLength(), 5);
  EXPECT_TRUE(otherThreadCanRead(face));
}

TEST(TSBufferChar, OnlyTheWriterCanReleaseTheWriteLock) {
  Reference<MTCharBuffer> buffer(new MTCharBuffer());
  IQXCharBuffer* face = buffer->asCharBuffer();
  fill(face, u'q', 5);
  char16_t* data = nullptr;
  ASSERT_EQ(face->GetWriteLock(5, &data), S_OK);
  // Another thread's release fails and neither the length nor the hold
  // changes.
  EXPECT_EQ(onOtherThread([&] { return face->ReleaseWriteLock(0); }), E_FAIL);
  EXPECT_EQ(face->GetLength(), 5);
  // This thread's write hold does not let another thread release a read lock it never took.
  EXPECT_EQ(onOtherThread([&] { return face->ReleaseReadLock(); }), E_FAIL);
  // Re-entry by the writer nests.
  ASSERT_EQ(face->GetWriteLock(5, &data), S_OK);
  // Two holds are open here. The inner release takes -1 as its length and succeeds; the outer one
  // sets the length to 3 and frees the lock.
  EXPECT_EQ(face->ReleaseWriteLock(-1), S_OK);
  EXPECT_EQ(face->ReleaseWriteLock(3), S_OK);
  EXPECT_EQ(face->GetLength(), 3);
  EXPECT_TRUE(otherThreadCanRead(face));
}

TEST(TSBufferChar, AssignmentLocksTheTargetOnlyWhenItCopies) {
  Reference<TestCharBuffer> target(new TestCharBuffer(1 << 20));
  Reference<MTCharBuffer> source(new MTCharBuffer(u"hello", 5, 40));
  // Through a base reference the assignment is MTCharBuffer's own, while getWriteLock still
  // reaches the counting override.
  MTCharBuffer& asMT = *target;
  // Self-assignment has nothing to copy and must return before it takes the lock, hence the count
  // of 0.
  asMT = asMT;
  EXPECT_EQ(target->m_writeLocks, 0);
  asMT = *source;
  EXPECT_EQ(target->m_writeLocks, 1);
  EXPECT_EQ(std::u16string(target->getData(), target->getLength()), u"hello");
  EXPECT_TRUE(otherThreadCanRead(target->asCharBuffer()));

  MTCharBuffer copy(*source);
  EXPECT_EQ(std::u16string(copy.getData(), copy.getLength()), u"hello");
  // Five units alone would fit in 16. The copy takes over the room of its source, 48 units.
  EXPECT_EQ(copy.getCapacity(), 48);
}

TEST(TSBufferChar, FreeExtraShrinksUnderTheLock) {
  Reference<MTCharBuffer> buffer(new MTCharBuffer(64));
  fill(buffer->asCharBuffer(), u'f', 17);
  EXPECT_EQ(buffer->asCharBuffer()->FreeExtra(), S_OK);
  // Capacities here are multiples of 16: 17 units do not fit in 16, so 64 shrinks to 32 and no
  // further.
  EXPECT_EQ(buffer->getCapacity(), 32);
  EXPECT_EQ(buffer->getLength(), 17);
  EXPECT_TRUE(otherThreadCanRead(buffer->asCharBuffer()));
}

TEST(TSBufferChar, ThreeThreadsReadAndWrite) {
  Reference<MTCharBuffer> buffer(new MTCharBuffer());
  IQXCharBuffer* face = buffer->asCharBuffer();
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      // The lengths run from 1 to 700. For t = 2 and i = 10 the sum is 370 + 202 = 572, which
      // gives 573 units of 'C'.
      for (int i = 0; i < 2000; ++i) {
        // Varying lengths make the writes grow the block under readers.
        fill(face, static_cast<char16_t>(u'A' + t), 1 + (i * 37 + t * 101) % 700);
        // Another thread may have written since the fill, so the letter may be a different one.
        // Only a mixture of letters counts as torn.
        for (int r = 0; r < 3; ++r)
          if (!uniform(face)) ++torn;
        if (i % 50 == 0) face->FreeExtra();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(torn, 0);
  EXPECT_TRUE(uniform(face));
}

// If each copy locked its arguments in the order given, ab and ba could each hold one buffer and
// wait for the other. A deadlock would show as a test that never ends.
TEST(TSBufferChar, CopiesBetweenBuffersDoNotDeadlock) {
  Reference<MTCharBuffer> a(new MTCharBuffer());
  Reference<MTCharBuffer> b(new MTCharBuffer());
  fill(a->asCharBuffer(), u'a', 100);
  fill(b->asCharBuffer(), u'b', 200);
  std::atomic<int> failures{0};
  auto copyLoop = [&](IQXCharBuffer* to, IQXCharBuffer* from) {
    for (int i = 0; i < 500; ++i) {
      // An exception must not leave a thread function, so it is caught and counted here.
      try {
        QXCopyCharBuffer(to, from);
      } catch (...) {
        ++failures;
      }
    }
  };
  // Opposite directions at once, and a buffer copied onto itself.
  std::thread ab(copyLoop, a->asCharBuffer(), b->asCharBuffer());
  std::thread ba(copyLoop, b->asCharBuffer(), a->asCharBuffer());
  std::thread aa(copyLoop, a->asCharBuffer(), a->asCharBuffer());
  ab.join();
  ba.join();
  aa.join();
  EXPECT_EQ(failures, 0);
  // Whole copies can leave only 100 times 'a' or 200 times 'b' in either buffer, whichever thread
  // ran last, so both stay uniform.
  EXPECT_TRUE(uniform(a->asCharBuffer()));
  EXPECT_TRUE(uniform(b->asCharBuffer()));
  EXPECT_TRUE(otherThreadCanRead(a->asCharBuffer()));
  EXPECT_TRUE(otherThreadCanRead(b->asCharBuffer()));
}

TEST(TSBufferChar, SelfCopyKeepsTheText) {
  Reference<MTCharBuffer> a(new MTCharBuffer(u"same text", 9, 0));
  EXPECT_EQ(QXCopyCharBuffer(a->asCharBuffer(), a->asCharBuffer()), S_OK);
  EXPECT_EQ(std::u16string(a->getData(), a->getLength()), u"same text");
  EXPECT_TRUE(otherThreadCanRead(a->asCharBuffer()));
}

// A copy whose destination sorts first (its lock is taken before the
// source's) from a source that another thread keeps growing and shrinking:
// each copy is one whole text of the source, never a stale length of it.
TEST(TSBufferChar, CopyFromASourceResizedMeanwhileTakesOneWholeText) {
  Reference<MTCharBuffer> first(new MTCharBuffer());
  Reference<MTCharBuffer> second(new MTCharBuffer());
  IQXCharBuffer* destination = first->asCharBuffer();
  IQXCharBuffer* source = second->asCharBuffer();
  // Puts the destination at the lower address. std::less orders unrelated pointers reliably, which
  // the plain < operator does not promise.
  if (std::less<const void*>()(source, destination)) std::swap(destination, source);
  // Each length goes with one letter, 20000 with 'L' and 3 with 's', so a copy that pairs the
  // wrong length and text can be recognised.
  constexpr int32_t kLong = 20000, kShort = 3;
  fill(source, u's', kShort);
  std::atomic<bool> done{false};
  std::thread resizer([&] {
    for (int i = 0; i < 2000; ++i) {
      fill(source, u'L', kLong);
      fill(source, u's', kShort);
      // The long block goes: a length read before the lock reads past it.
      EXPECT_EQ(source->FreeExtra(), S_OK);
    }
    done = true;
  });
  int wrong = 0;
  // Copies for as long as the resizer runs, and at least 100 times even if it finishes first.
  for (int copies = 0; !done || copies < 100; ++copies) {
    EXPECT_EQ(QXCopyCharBuffer(destination, source), S_OK);
    const int32_t length = destination->GetLength();
    const char16_t expected = length == kLong ? u'L' : u's';
    if ((length != kLong && length != kShort) || !uniform(destination) ||
        destination->GetData()[0] != expected)
      ++wrong;
  }
  resizer.join();
  EXPECT_EQ(wrong, 0);
}

// A buffer copied onto itself while another thread appends to it: the copy
// keeps the length it finds under the lock, so no append is lost.
TEST(TSBufferChar, SelfCopyLosesNoAppendOfAnotherThread) {
  Reference<MTCharBuffer> buffer(new MTCharBuffer());
  IQXCharBuffer* face = buffer->asCharBuffer();
  constexpr int32_t kAppends = 5000;
  std::atomic<bool> done{false};
  std::thread appender([&] {
    for (int32_t i = 0; i < kAppends; ++i) {
      char16_t* data = nullptr;
      // The length can change until the lock is held, so the lock is taken with 0 and the length
      // read afterwards.
      ASSERT_EQ(face->GetWriteLock(0, &data), S_OK);
      const int32_t n = face->GetLength();
      // Growth may move the block, so `data` is fetched again before the write.
      ASSERT_EQ(face->EnsureCapacity(n + 1, &data), S_OK);
      data[n] = u'a';
      ASSERT_EQ(face->ReleaseWriteLock(n + 1), S_OK);
    }
    done = true;
  });
  for (int copies = 0; !done || copies < 100; ++copies) EXPECT_EQ(QXCopyCharBuffer(face, face), S_OK);
  appender.join();
  // A copy that had read length 10 before an append made it 11 would store 10 again, and the total
  // would fall short of 5000.
  EXPECT_EQ(face->GetLength(), kAppends);
  EXPECT_TRUE(uniform(face));
}

TEST(TSBufferChar, QueryInterfaceAnswersTheCharFace) {
  Reference<MTCharBuffer> buffer(new MTCharBuffer());
  void* face = nullptr;
  ASSERT_EQ(buffer->QueryInterface(IID_IQXCharBuffer, &face), S_OK);
  // The void pointer must be the address of the IQXCharBuffer part itself, since the next line
  // casts it straight back.
  EXPECT_EQ(face, static_cast<IQXCharBuffer*>(buffer.get()));
  // Gives back the reference that QueryInterface added.
  static_cast<IQXCharBuffer*>(face)->Release();
  EXPECT_EQ(buffer->QueryInterface(IID_IQXByteBuffer, &face), E_NOINTERFACE);
  EXPECT_EQ(buffer->asCharBuffer()->IsWritable(), 1);
}

TEST(TSBufferByte, ThreeThreadsReadAndWrite) {
  Reference<MTByteBuffer> buffer(new MTByteBuffer(8));
  IQXByteBuffer* face = nullptr;
  ASSERT_EQ(buffer->QueryInterface(IID_IQXByteBuffer, reinterpret_cast<void**>(&face)), S_OK);
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Between 1 and 500 bytes. The buffer starts with room for 8, so the writes have to grow
        // it.
        const int32_t length = 1 + (i * 53 + t * 7) % 500;
        int8_t* data = nullptr;
        if (face->GetWriteLock(length, &data) != S_OK) {
          // A failed lock counts as torn too, and `continue` skips the release of a hold that was
          // never gained.
          ++torn;
          continue;
        }
        for (int32_t k = 0; k < length; ++k) data[k] = static_cast<int8_t>(t + 1);
        face->ReleaseWriteLock(length);

        const int8_t* read = nullptr;
        if (face->GetReadLock(&read) != S_OK) {
          ++torn;
          continue;
        }
        for (int32_t k = 1; k < face->GetLength(); ++k)
          if (read[k] != read[0]) {
            ++torn;
            break;
          }
        face->ReleaseReadLock();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(torn, 0);
  // The reference from QueryInterface is held in a raw pointer, so it is given back by hand, after
  // the threads that used it have been joined.
  face->Release();
}

// Uses the class's own methods, which report failure by throwing where the interface returns a
// code.
TEST(TSBufferByte, WriteHoldExcludesReadersAndEndsOnRelease) {
  Reference<MTByteBuffer> buffer(new MTByteBuffer(reinterpret_cast<const int8_t*>("bytes"), 5, 0));
  int8_t* data = buffer->getWriteLock(5);
  auto otherReads = [&] {
    return onOtherThread([&] {
      // Caught inside the thread, because an exception that left it would end the process before
      // the test could report false.
      try {
        buffer->getReadLock();
        buffer->releaseReadLock();
        return true;
      } catch (...) {
        return false;
      }
    });
  };
  std::atomic<bool> read{false};
  qxtest::BlockedWatch watch;
  std::thread reader([&] {
    watch.entering();
    buffer->getReadLock();
    read = true;
    buffer->releaseReadLock();
  });
  EXPECT_TRUE(watch.waitBlocked());
  EXPECT_FALSE(read);
  data[0] = 'B';
  buffer->releaseWriteLock(5);
  reader.join();
  EXPECT_TRUE(read);
  EXPECT_TRUE(otherReads());
  EXPECT_EQ(buffer->getData()[0], 'B');
  // The hold ended above, so a second release throws and its length of 1 is not stored.
  EXPECT_THROW(buffer->releaseWriteLock(1), qx::ResultException);
  EXPECT_EQ(buffer->getLength(), 5);
}
