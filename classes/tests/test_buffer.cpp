// Char and byte buffers, their locks, the scope guards and QXCopyCharBuffer.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/lang/String.h>
#include <qx/util/BufferLock.h>
#include <qx/util/ByteBuffers.h>
#include <qx/util/CharBuffers.h>

namespace {

using qx::Reference;
using qx::util::ROByteBuffer;
using qx::util::ROCharBuffer;
using qx::util::RWByteBuffer;
using qx::util::RWCharBuffer;

// Converts to the interface pointer, so the tests reach the methods that answer with result codes
// instead of the class's own methods, which throw.
IQXCharBuffer* face(RWCharBuffer* b) { return b; }

TEST(UtilBuffer, CapacitiesRoundUpToSixteen) {
  // A request rounds up to the next multiple of 16, so 17 gives 32 and 48 stays 48. Zero and
  // negative requests give 0. INT32_MAX - 15 is itself a multiple of 16 and the largest one that
  // fits in an int32_t.
  const struct {
    int32_t requested;
    int32_t capacity;
  } cases[] = {{0, 0}, {-4, 0}, {1, 16}, {5, 16}, {16, 16}, {17, 32}, {48, 48}, {INT32_MAX - 15, INT32_MAX - 15}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.capacity, RWCharBuffer::adjustCapacity(c.requested)) << c.requested;
  }
  // INT32_MAX - 14 would round up to 2^31, one past the largest int32_t, so both values have to be
  // refused rather than wrapped to a negative capacity.
  for (int32_t tooBig : {INT32_MAX - 14, INT32_MAX}) {
    try {
      RWCharBuffer::adjustCapacity(tooBig);
      ADD_FAILURE() << tooBig;
    } catch (const qx::ResultException& e) {
      EXPECT_EQ(E_INVALIDARG, e.getResult());
    }
  }

  RWCharBuffer five(5);
  EXPECT_EQ(16, five.getCapacity());
  EXPECT_EQ(0, five.GetLength());
  // With capacity zero no block is allocated at all, so the data pointer is null.
  RWCharBuffer none(0);
  EXPECT_EQ(nullptr, none.GetData());
  EXPECT_EQ(0, none.getCapacity());

  int8_t bytes[20];
  for (int i = 0; i < 20; ++i) bytes[i] = static_cast<int8_t>(i - 10);
  // The last argument asks for capacity 0, but the 20 bytes must fit, so the length decides and
  // rounds to 32.
  RWByteBuffer twenty(bytes, 20, 0);
  EXPECT_EQ(32, twenty.getCapacity());
  EXPECT_EQ(20, twenty.GetLength());
  EXPECT_EQ(0, std::memcmp(bytes, twenty.GetData(), 20));
  // A negative length counts as empty, and the capacity then comes from the requested 8, rounded
  // to 16.
  RWByteBuffer negative(bytes, -1, 8);
  EXPECT_EQ(16, negative.getCapacity());
  EXPECT_EQ(0, negative.GetLength());
}

TEST(UtilBuffer, WriteLockGrowsExactlyAndRefusesBadLengths) {
  Reference<RWCharBuffer> buffer(new RWCharBuffer(16));
  IQXCharBuffer* b = face(buffer.get());
  char16_t* first = nullptr;
  ASSERT_EQ(S_OK, b->GetWriteLock(10, &first));
  EXPECT_EQ(first, b->GetData());
  // Writing through the pointer does not change the length. The following ReleaseWriteLock(10) is
  // what makes the ten characters part of the content.
  std::memcpy(first, u"abcdefghij", 10 * sizeof(char16_t));
  ASSERT_EQ(S_OK, b->ReleaseWriteLock(10));
  EXPECT_EQ(10, b->GetLength());

  char16_t* grown = nullptr;
  // 17 exceeds the capacity of 16, so the block is enlarged and the old text carried over. Growth
  // may move the block, which is why the first pointer is not used again.
  ASSERT_EQ(S_OK, b->GetWriteLock(17, &grown));
  EXPECT_EQ(32, buffer->getCapacity());
  EXPECT_EQ(10, b->GetLength());  // a write lock leaves the length alone
  EXPECT_EQ(0, std::memcmp(grown, u"abcdefghij", 10 * sizeof(char16_t)));
  // Minus one on release means "keep the current length", so it stays at 10.
  EXPECT_EQ(S_OK, b->ReleaseWriteLock(-1));
  EXPECT_EQ(10, b->GetLength());

  // A length past the capacity would describe memory the buffer does not
  // own; a capacity past 32 bits cannot be rounded.
  EXPECT_EQ(E_INVALIDARG, b->ReleaseWriteLock(33));
  EXPECT_EQ(10, b->GetLength());
  // The pointer starts out non-null, so finding nullptr afterwards proves that the failing call
  // cleared it.
  char16_t* out = reinterpret_cast<char16_t*>(0x1);
  EXPECT_EQ(E_INVALIDARG, b->EnsureCapacity(INT32_MAX - 3, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(32, buffer->getCapacity());
  EXPECT_EQ(E_POINTER, b->GetWriteLock(1, nullptr));

  // No write lock is open here and the release still succeeds: in this class it sets the length
  // and does not insist on a matching lock.
  EXPECT_EQ(S_OK, b->ReleaseWriteLock(0));
  EXPECT_EQ(0, b->GetLength());
  EXPECT_NE(nullptr, b->GetData());  // emptied, block kept
  // With length 0 the rounded capacity is 0 too, so shrinking gives the whole block back.
  EXPECT_EQ(S_OK, b->FreeExtra());
  EXPECT_EQ(nullptr, b->GetData());
  EXPECT_EQ(0, buffer->getCapacity());
}

TEST(UtilBuffer, FreeExtraShrinksToTheRoundedLength) {
  RWCharBuffer buffer(64);
  // 17 characters need a rounded capacity of 32, half of the 64 allocated. The last one, at index
  // 16, is 'a' + 16, which is 'q', and it has to survive the move to the smaller block.
  char16_t* data = buffer.getWriteLock(17);
  for (int i = 0; i < 17; ++i) data[i] = static_cast<char16_t>(u'a' + i);
  buffer.releaseWriteLock(17);
  buffer.freeExtra();
  EXPECT_EQ(32, buffer.getCapacity());
  EXPECT_EQ(17, buffer.getLength());
  EXPECT_EQ(u'q', buffer.getData()[16]);
}

TEST(UtilBuffer, ReadOnlyBuffersRefuseEveryWrite) {
  // The read-only buffer hands out this very pointer instead of a copy, so the array has to
  // outlive it.
  static const char16_t text[] = u"fixed";
  Reference<ROCharBuffer> ro(new ROCharBuffer(text, 5, 99));
  IQXCharBuffer* b = ro.get();
  EXPECT_EQ(5, b->GetLength());
  EXPECT_EQ(text, b->GetData());
  EXPECT_EQ(0, b->IsWritable());
  char16_t* out = reinterpret_cast<char16_t*>(0x1);
  EXPECT_EQ(E_NOTIMPL, b->GetWriteLock(1, &out));
  EXPECT_EQ(nullptr, out);
  out = reinterpret_cast<char16_t*>(0x1);
  EXPECT_EQ(E_NOTIMPL, b->EnsureCapacity(1, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(E_NOTIMPL, b->ReleaseWriteLock(1));
  // There is nothing to shrink, yet the call reports success, so callers can use it without asking
  // IsWritable first.
  EXPECT_EQ(S_OK, b->FreeExtra());
  const char16_t* read = nullptr;
  EXPECT_EQ(S_OK, b->GetReadLock(&read));
  EXPECT_EQ(text, read);
  EXPECT_EQ(S_OK, b->ReleaseReadLock());
  // The class methods report by exception what the interface methods above report as E_NOTIMPL.
  EXPECT_THROW(ro->getWriteLock(1), qx::ReadOnlyException);
  EXPECT_THROW(ro->ensureCapacity(1), qx::ReadOnlyException);
  EXPECT_THROW(ro->releaseWriteLock(1), qx::ReadOnlyException);

  // Copying a read-only buffer copies the pointer, not the text.
  ROCharBuffer copy(*ro);
  EXPECT_EQ(text, copy.getData());
  int8_t bytes[3] = {1, 2, 3};
  ROByteBuffer rb(bytes, 3);
  EXPECT_EQ(0, static_cast<IQXByteBuffer&>(rb).IsWritable());
  int8_t* bout = reinterpret_cast<int8_t*>(0x1);
  EXPECT_EQ(E_NOTIMPL, static_cast<IQXByteBuffer&>(rb).GetWriteLock(1, &bout));
  EXPECT_EQ(nullptr, bout);
}

// Counts the write locks its assignment takes through the virtual slots.
class CountingBuffer : public RWCharBuffer {
 public:
  using RWCharBuffer::operator=;
  int locks = 0;
  int releases = 0;
  // Assignment has to reach the block through this virtual method to be counted. A direct write to
  // the base's storage would leave the counter at 0.
  char16_t* getWriteLock(int32_t minimum) override {
    ++locks;
    return RWCharBuffer::getWriteLock(minimum);
  }
  void releaseWriteLock(int32_t length) override {
    ++releases;
    RWCharBuffer::releaseWriteLock(length);
  }
};

TEST(UtilBuffer, CopiesAndAssignmentOfGrowableBuffers) {
  // The requested capacity 40 becomes 48. The copy below takes over that capacity, not just the
  // room its 20 characters need, and gets a block of its own.
  RWCharBuffer source(u"0123456789abcdefghij", 20, 40);
  RWCharBuffer copy(source);
  EXPECT_EQ(48, copy.getCapacity());
  EXPECT_EQ(20, copy.getLength());
  EXPECT_NE(source.getData(), copy.getData());
  EXPECT_EQ(0, std::memcmp(source.getData(), copy.getData(), 20 * sizeof(char16_t)));
  EXPECT_EQ(0u, copy.GetRefCount());

  CountingBuffer target;
  target = source;
  EXPECT_EQ(1, target.locks);
  EXPECT_EQ(1, target.releases);
  EXPECT_EQ(20, target.getLength());
  EXPECT_GE(target.getCapacity(), 48);
  EXPECT_EQ(0, std::memcmp(source.getData(), target.getData(), 20 * sizeof(char16_t)));
  // The cast selects the base assignment operator. Without it the implicit one of CountingBuffer
  // would run, which also assigns the counters.
  target = static_cast<RWCharBuffer&>(target);
  EXPECT_EQ(1, target.locks);  // self-assignment takes no lock
}

// --- A foreign char buffer whose locks fail on demand -----------------------

class FakeBuffer : public IQXCharBuffer {
 public:
  std::vector<char16_t> data;
  int32_t length = 0;
  bool writable = true;
  // The first two codes refuse a lock before it is taken. The other two are reported after the
  // lock has been given up, so a failing release still leaves the buffer free.
  QXRESULT failRead = S_OK, failWrite = S_OK, failReleaseRead = S_OK, failReleaseWrite = S_OK;
  // Mutable because read locks are taken through const methods. It is a plain int changed under a
  // shared lock, so one buffer may have one reading thread at a time.
  mutable int readHeld = 0;
  int writeHeld = 0;
  // Starts at a value that no test releases with, so a recorded release can be told apart.
  int32_t lastReleasedLength = -100;
  // A real non-recursive lock, so that a self-deadlock would hang.
  mutable std::shared_mutex lock;

  explicit FakeBuffer(const std::u16string& text = u"") : data(text.begin(), text.end()) {
    // Fills up with zeros to 256 characters, so shorter text is followed by a terminator and small
    // writes need no growth. The length is kept apart from this size.
    data.resize(256);
    length = static_cast<int32_t>(text.size());
  }
  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    if (std::memcmp(&iid, &IID_IQXUnknown, sizeof iid) == 0 || std::memcmp(&iid, &IID_IQXCharBuffer, sizeof iid) == 0) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants because the tests keep these objects on the stack. Release does not
  // reach zero and deletes nothing.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  int32_t GetLength() const override { return length; }
  const char16_t* GetData() const override { return data.data(); }
  QXRESULT GetReadLock(const char16_t** out) const override {
    *out = nullptr;
    if (QX_FAILED(failRead)) return failRead;
    lock.lock_shared();
    ++readHeld;
    *out = data.data();
    return S_OK;
  }
  QXRESULT ReleaseReadLock() const override {
    if (readHeld > 0) {
      --readHeld;
      lock.unlock_shared();
    }
    return failReleaseRead;
  }
  QXBOOL16 IsWritable() const override { return writable ? 1 : 0; }
  QXRESULT GetWriteLock(int32_t minimum, char16_t** out) override {
    *out = nullptr;
    if (QX_FAILED(failWrite)) return failWrite;
    // Waits until every reader and writer is gone, including the calling thread itself if it
    // already holds the lock.
    lock.lock();
    ++writeHeld;
    // Resizing may move the storage, so it happens under the exclusive lock and before the pointer
    // is handed out.
    if (minimum > static_cast<int32_t>(data.size())) data.resize(minimum);
    *out = data.data();
    return S_OK;
  }
  QXRESULT EnsureCapacity(int32_t capacity, char16_t** out) override {
    if (capacity > static_cast<int32_t>(data.size())) data.resize(capacity);
    *out = data.data();
    return S_OK;
  }
  QXRESULT ReleaseWriteLock(int32_t n) override {
    if (writeHeld > 0) {
      --writeHeld;
      lastReleasedLength = n;
      // A negative length keeps the old one, the same convention as in RWCharBuffer.
      if (n >= 0) length = n;
      lock.unlock();
    }
    return failReleaseWrite;
  }
  QXRESULT FreeExtra() override { return S_OK; }
  std::u16string text() const { return std::u16string(data.data(), length); }
};

// Folds both ways of failing, a returned code and a thrown exception, into one code, so the
// callers need a single comparison.
QXRESULT copyResult(IQXCharBuffer* to, IQXCharBuffer* from) {
  try {
    return QXCopyCharBuffer(to, from);
  } catch (const qx::Exception& e) {
    return e.getResult();
  }
}

TEST(UtilBuffer, CopyCharBufferIntoGrowableBuffers) {
  RWCharBuffer empty;
  Reference<RWCharBuffer> target(new RWCharBuffer(16));
  // The three characters are left unwritten. All that matters is a non-zero length, which copying
  // the empty buffer must bring back to 0.
  target->getWriteLock(3);
  target->releaseWriteLock(3);
  EXPECT_EQ(S_OK, QXCopyCharBuffer(target.get(), &empty));
  EXPECT_EQ(0, target->getLength());

  // Forty characters do not fit the target's 16, so the copy has to grow it, to 48 after rounding.
  std::u16string forty;
  for (int i = 0; i < 40; ++i) forty += static_cast<char16_t>(u'A' + i % 26);
  FakeBuffer source(forty);
  EXPECT_EQ(S_OK, QXCopyCharBuffer(target.get(), &source));
  EXPECT_EQ(48, target->getCapacity());
  EXPECT_EQ(40, target->getLength());
  EXPECT_EQ(forty, std::u16string(target->getData(), 40));
  EXPECT_EQ(0, source.readHeld);
}

TEST(UtilBuffer, CopyCharBufferIntoReadOnlyLeavesSourceUnlocked) {
  FakeBuffer source(u"abc");
  ROCharBuffer target(u"xyz", 3);
  EXPECT_EQ(E_NOTIMPL, copyResult(&target, &source));
  EXPECT_EQ(0, source.readHeld);
  // An exclusive try_lock fails even if just a shared lock is left, so success shows that the
  // source is entirely free.
  EXPECT_TRUE(source.lock.try_lock());
  source.lock.unlock();
}

TEST(UtilBuffer, CopyCharBufferReleasesEveryLockOnEachFailure) {
  const QXRESULT code = QX_RC(0x80070021u);
  // If taking a lock fails, nothing is copied and the destination keeps its 2 characters. If a
  // release fails, the text is already there and the length is 5.
  const struct {
    const char* name;
    QXRESULT FakeBuffer::*which;
    bool onSource;
    int32_t finalLength;  // the destination's length afterwards
  } cases[] = {
      {"source read lock", &FakeBuffer::failRead, true, 2},
      {"destination write lock", &FakeBuffer::failWrite, false, 2},
      {"source read release", &FakeBuffer::failReleaseRead, true, 5},
      {"destination write release", &FakeBuffer::failReleaseWrite, false, 5},
  };
  for (const auto& c : cases) {
    // Both address orders of the two buffers.
    for (int order = 0; order < 2; ++order) {
      // Array elements have a known address order, so swapping the roles covers a copy that picks
      // its locking order by address. Fresh objects each round also drop the failure code planted
      // before.
      FakeBuffer pair[2];
      FakeBuffer& source = pair[order];
      FakeBuffer& destination = pair[1 - order];
      std::memcpy(source.data.data(), u"hello", 10);
      source.length = 5;
      std::memcpy(destination.data.data(), u"ab", 4);
      destination.length = 2;
      (c.onSource ? source : destination).*c.which = code;
      EXPECT_EQ(code, copyResult(&destination, &source)) << c.name;
      EXPECT_EQ(0, source.readHeld) << c.name;
      EXPECT_EQ(0, destination.writeHeld) << c.name;
      EXPECT_EQ(c.finalLength, destination.length) << c.name << " order " << order;
      EXPECT_TRUE(source.lock.try_lock()) << c.name;
      source.lock.unlock();
      EXPECT_TRUE(destination.lock.try_lock()) << c.name;
      destination.lock.unlock();
    }
  }
}

// A flat export: failures come back as codes, none is thrown.
TEST(UtilBuffer, CopyCharBufferAnswersFailuresWithoutThrowing) {
  FakeBuffer source(u"text");
  FakeBuffer destination(u"ab");
  QXRESULT hr = S_OK;
  EXPECT_NO_THROW(hr = QXCopyCharBuffer(nullptr, &source));
  EXPECT_EQ(E_POINTER, hr);
  EXPECT_NO_THROW(hr = QXCopyCharBuffer(&destination, nullptr));
  EXPECT_EQ(E_POINTER, hr);
  source.failRead = E_ACCESSDENIED;
  EXPECT_NO_THROW(hr = QXCopyCharBuffer(&destination, &source));
  EXPECT_EQ(E_ACCESSDENIED, hr);
  // Clears the earlier failure, so the next code can come from the newly planted one alone.
  source.failRead = S_OK;
  destination.failWrite = E_OUTOFMEMORY;
  EXPECT_NO_THROW(hr = QXCopyCharBuffer(&destination, &source));
  EXPECT_EQ(E_OUTOFMEMORY, hr);
  destination.failWrite = S_OK;
  destination.failReleaseWrite = E_FAIL;
  // Source and destination are the same object. Getting E_FAIL back shows that a self-copy goes
  // through the write lock and still reports its failing release.
  EXPECT_NO_THROW(hr = QXCopyCharBuffer(&destination, &destination));
  EXPECT_EQ(E_FAIL, hr);
}

TEST(UtilBuffer, CopyCharBufferOntoItselfTakesOneLock) {
  FakeBuffer one(u"same text");
  // A read lock followed by a write lock on this one mutex would block forever, so merely
  // returning proves that a single lock was taken.
  EXPECT_EQ(S_OK, QXCopyCharBuffer(&one, &one));
  EXPECT_EQ(u"same text", one.text());
  EXPECT_EQ(0, one.readHeld);
  EXPECT_EQ(0, one.writeHeld);

  qx::String text(u"mine");
  EXPECT_EQ(S_OK, QXCopyCharBuffer(&text, &text));
  EXPECT_EQ(4, text.getLength());
  // Five characters are compared, one more than the length, to include the terminating zero.
  EXPECT_EQ(0, std::memcmp(u"mine", text.getData(), 5 * sizeof(char16_t)));
}

TEST(UtilBuffer, CopiesInOppositeDirectionsDoNotDeadlock) {
  FakeBuffer a(u"from a");
  FakeBuffer b(u"from b");
  // Each thread reads the buffer the other one writes. If both locked their source first, each
  // could hold one buffer and wait for the other. A deadlock shows as a hang, not as a failed
  // expectation.
  std::thread there([&] {
    for (int i = 0; i < 20000; ++i) QXCopyCharBuffer(&b, &a);
  });
  for (int i = 0; i < 20000; ++i) QXCopyCharBuffer(&a, &b);
  there.join();
  // The first finished copy makes both texts equal and later copies keep them so. Which of the two
  // texts wins depends on timing.
  EXPECT_EQ(a.text(), b.text());
}

TEST(UtilBuffer, StringIsFilledThroughItsCharBufferFace) {
  FakeBuffer source(u"filled by a callee");
  qx::String target(u"old");
  // Shares storage with target, so filling target must first give it a block of its own.
  qx::String sharer(target);
  EXPECT_EQ(S_OK, QXCopyCharBuffer(&target, &source));
  EXPECT_EQ(18, target.getLength());
  EXPECT_EQ(0, std::memcmp(u"filled by a callee", target.getData(), 19 * sizeof(char16_t)));
  // The string it shared its storage with keeps the old text.
  EXPECT_EQ(3, sharer.getLength());
  EXPECT_EQ(0, std::memcmp(u"old", sharer.getData(), 4 * sizeof(char16_t)));
  // And the other way: a string as the source.
  FakeBuffer into;
  EXPECT_EQ(S_OK, QXCopyCharBuffer(&into, &target));
  EXPECT_EQ(u"filled by a callee", into.text());
}

TEST(UtilBuffer, ScopeGuardsRaiseFailuresAndReleaseOnUnwind) {
  FakeBuffer buffer(u"guarded");
  buffer.failRead = E_ACCESSDENIED;
  try {
    // The constructor throws, so no guard object exists and no release follows.
    qx::util::BufferReadLock lock(static_cast<const IQXCharBuffer*>(&buffer));
    ADD_FAILURE();
  } catch (const qx::ResultException& e) {
    EXPECT_EQ(E_ACCESSDENIED, e.getResult());
  }
  buffer.failRead = S_OK;
  buffer.failReleaseWrite = E_HANDLE;
  // Another failure on its way: the release failure is swallowed.
  try {
    qx::util::BufferWriteLock lock(&buffer, 3);
    EXPECT_EQ(7, lock.getLength());
    // The guard's destructor runs while this exception is in flight. A second exception leaving it
    // would end the program, so E_HANDLE has to be dropped there.
    throw qx::ResultException(E_ABORT);
  } catch (const qx::ResultException& e) {
    EXPECT_EQ(E_ABORT, e.getResult());
  }
  EXPECT_EQ(0, buffer.writeHeld);
  // The guard releases with the length it read at the start, 7, not with the minimum capacity of 3
  // it asked for.
  EXPECT_EQ(7, buffer.lastReleasedLength);
  // An explicit release raises its own failure.
  try {
    qx::util::BufferWriteLock lock(&buffer, 3);
    lock.setLength(2);
    lock.release();
    ADD_FAILURE();
  } catch (const qx::ResultException& e) {
    EXPECT_EQ(E_HANDLE, e.getResult());
  }
  // The new length was stored before the release reported its failure.
  EXPECT_EQ(2, buffer.length);
  {
    qx::util::BufferReadLock lock(static_cast<const IQXCharBuffer*>(&buffer));
    EXPECT_EQ(1, buffer.readHeld);
  }
  EXPECT_EQ(0, buffer.readHeld);
}

}  // namespace
