// The core's heap, the plain and task-allocator memory functions, the
// allocation-failure handler and result codes from native errors.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <qxcore/qxmem.h>

#include "lifecycle_helpers/crosslib.h"
#include "qxtest_text.h"

#if defined(__SANITIZE_ADDRESS__)
// Impossible sizes must come back as null, as from the C library, instead
// of ending the test.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif

namespace {

// Sizes no allocator can meet; volatile so the compiler sees no constant.
volatile uint64_t g_impossible = UINT64_MAX / 2;

void fillPattern(void* p, size_t n) {
  for (size_t i = 0; i < n; ++i) static_cast<unsigned char*>(p)[i] = static_cast<unsigned char>(i * 13 + 1);
}
bool hasPattern(const void* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (static_cast<const unsigned char*>(p)[i] != static_cast<unsigned char>(i * 13 + 1)) return false;
  return true;
}

// The folder of the helper libraries; the test binary sits there too.
using qxtest::binDir;

void* const kSentinel = reinterpret_cast<void*>(0x5A5A);

}  // namespace

TEST(CoreMemory, ResultFromNativeTable) {
  struct Case {
    uint32_t native;
    uint32_t expected;
  } cases[] = {
      {0, 0},
      {2, 0x80070002u},   {3, 0x80070002u},   {5, 0x80070005u},    {6, 0x80070006u},
      {14, 0x8007000Eu},  {183, 0x800700B7u}, {258, 0x800705B4u},
      // Not listed: E_FAIL, including neighbours of listed numbers.
      {1, 0x80004005u},   {4, 0x80004005u},   {8, 0x80004005u},    {80, 0x80004005u},
      {87, 0x80004005u},  {1460, 0x80004005u}, {259, 0x80004005u}, {0xFFFFFFFFu, 0x80004005u},
  };
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<uint32_t>(QXResultFromNative(c.native)), c.expected) << "native error " << c.native;
}

TEST(CoreMemory, MallocAndCallocStoreTheBlockOrNull) {
  void* p = kSentinel;
  ASSERT_EQ(QXMalloc(64, &p), QX_S_OK);
  ASSERT_NE(p, nullptr);
  fillPattern(p, 64);
  EXPECT_EQ(QXFree(p), QX_S_OK);

  p = kSentinel;
  ASSERT_EQ(QXCalloc(16, 8, &p), QX_S_OK);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(static_cast<unsigned char*>(p)[i], 0) << i;
  QXFree(p);

  p = kSentinel;
  EXPECT_EQ(QXMalloc(g_impossible, &p), QX_E_OUTOFMEMORY);
  EXPECT_EQ(p, nullptr);
  // count * size overflows 64 bits: refused, never a short block.
  p = kSentinel;
  EXPECT_EQ(QXCalloc(g_impossible, 4, &p), QX_E_OUTOFMEMORY);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(QXFree(nullptr), QX_S_OK);
}

// QXRealloc and QXComRealloc promise the same; run both through one table.
struct ReallocFamily {
  const char* name;
  QXRESULT (*alloc)(uint64_t, void**);
  QXRESULT (*realloc)(void**, uint64_t);
  QXRESULT (*free)(void*);
};

const ReallocFamily kFamilies[] = {
    {"plain", [](uint64_t n, void** p) { return QXMalloc(n, p); }, [](void** p, uint64_t n) { return QXRealloc(p, n); },
     [](void* p) { return QXFree(p); }},
    {"task", [](uint64_t n, void** p) { return QXComMalloc(static_cast<uint32_t>(n), p); },
     [](void** p, uint64_t n) { return QXComRealloc(p, static_cast<uint32_t>(n)); }, [](void* p) { return QXComFree(p); }},
};

TEST(CoreMemory, ReallocGrowsKeepingTheContents) {
  for (const ReallocFamily& f : kFamilies) {
    SCOPED_TRACE(f.name);
    void* p = nullptr;
    ASSERT_EQ(f.alloc(100, &p), QX_S_OK);
    fillPattern(p, 100);
    ASSERT_EQ(f.realloc(&p, 100000), QX_S_OK);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(hasPattern(p, 100));
    f.free(p);

    // From null it allocates.
    p = nullptr;
    ASSERT_EQ(f.realloc(&p, 32), QX_S_OK);
    EXPECT_NE(p, nullptr);
    f.free(p);
  }
}

TEST(CoreMemory, ReallocToZeroFreesAndStoresNull) {
  for (const ReallocFamily& f : kFamilies) {
    SCOPED_TRACE(f.name);
    void* p = nullptr;
    ASSERT_EQ(f.alloc(48, &p), QX_S_OK);
    // The leak checker of the sanitizer build sees a block that was not freed.
    EXPECT_EQ(f.realloc(&p, 0), QX_S_OK);
    EXPECT_EQ(p, nullptr);
  }
}

TEST(CoreMemory, ReallocToAnImpossibleSizeLeavesTheBlockValid) {
  void* p = nullptr;
  ASSERT_EQ(QXMalloc(256, &p), QX_S_OK);
  fillPattern(p, 256);
  void* before = p;
  EXPECT_EQ(QXRealloc(&p, g_impossible), QX_E_OUTOFMEMORY);
  EXPECT_EQ(p, before);
  EXPECT_TRUE(hasPattern(p, 256));
  // Still a live block of its old size: it can grow and be freed.
  ASSERT_EQ(QXRealloc(&p, 512), QX_S_OK);
  EXPECT_TRUE(hasPattern(p, 256));
  QXFree(p);
}

TEST(CoreMemory, OperatorNewHandsOutDistinctBlocksEvenForSizeZero) {
  void* a = qxcore::operatorNew(0);
  void* b = qxcore::operatorNew(0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(a, b);
  qxcore::operatorDelete(a);
  qxcore::operatorDelete(b);
  qxcore::operatorDelete(nullptr);
}

namespace {
thread_local int t_handlerCalls = 0;
void countingHandler() { ++t_handlerCalls; }
struct HandlerError : std::runtime_error {
  HandlerError() : std::runtime_error("from the handler") {}
};
void throwingHandler() {
  ++t_handlerCalls;
  throw HandlerError();
}

// Sets a handler for the test's length on this thread.
class HandlerScope {
 public:
  explicit HandlerScope(QXNewHandler h) : m_previous(QXSetNewHandler(h)) {}
  ~HandlerScope() { QXSetNewHandler(m_previous); }

 private:
  QXNewHandler m_previous;
};
}  // namespace

TEST(CoreMemory, FailedAllocationWithoutHandlerThrowsBadAlloc) {
  HandlerScope scope(nullptr);
  t_handlerCalls = 0;
  EXPECT_THROW(qxcore::operatorNew(g_impossible), std::bad_alloc);
  EXPECT_EQ(t_handlerCalls, 0);
}

TEST(CoreMemory, HandlerRunsOncePerFailedAllocationThenBadAlloc) {
  HandlerScope scope(&countingHandler);
  t_handlerCalls = 0;
  EXPECT_THROW(qxcore::operatorNew(g_impossible), std::bad_alloc);
  EXPECT_EQ(t_handlerCalls, 1);
  EXPECT_THROW(qxcore::operatorNew(g_impossible), std::bad_alloc);
  EXPECT_EQ(t_handlerCalls, 2);
  // A successful allocation does not consult it.
  qxcore::operatorDelete(qxcore::operatorNew(64));
  EXPECT_EQ(t_handlerCalls, 2);
}

TEST(CoreMemory, WhatTheHandlerThrowsReachesTheCaller) {
  HandlerScope scope(&throwingHandler);
  t_handlerCalls = 0;
  EXPECT_THROW(qxcore::operatorNew(g_impossible), HandlerError);
  EXPECT_EQ(t_handlerCalls, 1);
}

TEST(CoreMemory, HandlerIsPerThread) {
  HandlerScope scope(&countingHandler);
  EXPECT_EQ(QXSetNewHandler(&countingHandler), &countingHandler);
  int otherCalls = -1;
  bool otherThrew = false;
  std::thread other([&] {
    t_handlerCalls = 0;
    try {
      qxcore::operatorNew(g_impossible);
    } catch (const std::bad_alloc&) {
      otherThrew = true;
    }
    otherCalls = t_handlerCalls;
  });
  other.join();
  EXPECT_TRUE(otherThrew);
  EXPECT_EQ(otherCalls, 0);
}

TEST(CoreMemory, CoreAllocatedClassesUseTheCoreHeap) {
  struct Node : qxcore::CoreAllocated {
    int value[4];
  };
  // Freed with QXFree: valid only because both sides are the same heap
  // (the sanitizer build reports any mismatch).
  Node* n = new Node;
  n->value[0] = 7;
  QXFree(n);
  Node* arr = new Node[3];
  delete[] arr;
  alignas(Node) unsigned char storage[sizeof(Node)];
  Node* placed = new (storage) Node;
  EXPECT_EQ(static_cast<void*>(placed), static_cast<void*>(storage));
}

TEST(CoreMemory, AllocatedInOneLibraryFreedInAnother) {
  const std::string dir = binDir();
  void* alloc = dlopen((dir + "/libqxtest_alloc.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  void* freer = dlopen((dir + "/libqxtest_free.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(alloc, nullptr) << dlerror();
  ASSERT_NE(freer, nullptr) << dlerror();
  auto newBlock = reinterpret_cast<decltype(&qxtestOperatorNewBlock)>(dlsym(alloc, "qxtestOperatorNewBlock"));
  auto mallocBlock = reinterpret_cast<decltype(&qxtestMallocBlock)>(dlsym(alloc, "qxtestMallocBlock"));
  auto newPayload = reinterpret_cast<decltype(&qxtestNewPayload)>(dlsym(alloc, "qxtestNewPayload"));
  auto deleteBlock = reinterpret_cast<decltype(&qxtestOperatorDeleteBlock)>(dlsym(freer, "qxtestOperatorDeleteBlock"));
  auto freeBlock = reinterpret_cast<decltype(&qxtestFreeBlock)>(dlsym(freer, "qxtestFreeBlock"));
  auto deletePayload = reinterpret_cast<decltype(&qxtestDeletePayload)>(dlsym(freer, "qxtestDeletePayload"));
  ASSERT_TRUE(newBlock && mallocBlock && newPayload && deleteBlock && freeBlock && deletePayload);

  EXPECT_EQ(deleteBlock(newBlock(1000), 1000), 1);
  EXPECT_EQ(freeBlock(mallocBlock(1000), 1000), 1);
  // The one heap: what operatorNew gave may go to QXFree and back.
  EXPECT_EQ(freeBlock(newBlock(333), 333), 1);
  EXPECT_EQ(deleteBlock(mallocBlock(333), 333), 1);
  EXPECT_EQ(deletePayload(newPayload()), 1);

  dlclose(freer);
  dlclose(alloc);
}
