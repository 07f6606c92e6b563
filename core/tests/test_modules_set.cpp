// The set of initialised modules and the gate of the QXModule* functions.
#include <dlfcn.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <qxcore/qxmodule.h>

namespace {

// The gate is reached through QXModuleLibOpen, which answers
// QX_E_MODULE_NOT_INITIALIZED for an identity outside the set before it
// touches anything.
using LibOpen = QXRESULT (*)(QXModuleCallback, const QXWCHAR*, QXHandle*);

LibOpen moduleLibOpen() { return reinterpret_cast<LibOpen>(dlsym(RTLD_DEFAULT, "QXModuleLibOpen")); }

bool passesGate(LibOpen open, QXModuleCallback id) {
  QXHandle h = 4242;
  QXRESULT hr = open(id, u"/nonexistent/qxtest-module-set.so", &h);
  if (hr == QX_E_MODULE_NOT_INITIALIZED) {
    EXPECT_EQ(h, 4242) << "a refused call must leave the handle alone";
    return false;
  }
  return true;
}

// Distinct identities of this test.
char g_ids[64];

}  // namespace

TEST(CoreModuleSet, AddAndRemoveAreIdempotent) {
  QXModuleCallback id = &g_ids[0];
  EXPECT_EQ(QXModuleSetInitialized(id, QX_TRUE16), QX_S_OK);
  EXPECT_EQ(QXModuleSetInitialized(id, QX_TRUE16), QX_S_OK);
  EXPECT_EQ(QXModuleSetInitialized(id, QX_FALSE16), QX_S_OK);
  EXPECT_EQ(QXModuleSetInitialized(id, QX_FALSE16), QX_S_OK);  // absent: ignored
  // Any non-zero flag adds.
  EXPECT_EQ(QXModuleSetInitialized(&g_ids[1], static_cast<QXBOOL16>(-1)), QX_S_OK);
  EXPECT_EQ(QXModuleSetInitialized(&g_ids[1], QX_FALSE16), QX_S_OK);
}

TEST(CoreModuleSet, GateServesOnlyRegisteredModules) {
  LibOpen open = moduleLibOpen();
  if (!open) GTEST_SKIP() << "QXModuleLibOpen is not in the library yet";
  QXModuleCallback a = &g_ids[2], b = &g_ids[3];
  EXPECT_FALSE(passesGate(open, a));
  ASSERT_EQ(QXModuleSetInitialized(a, QX_TRUE16), QX_S_OK);
  EXPECT_TRUE(passesGate(open, a));
  EXPECT_FALSE(passesGate(open, b));  // a neighbour is not let in

  // Added twice, it is in the set once: one removal takes it out.
  ASSERT_EQ(QXModuleSetInitialized(a, QX_TRUE16), QX_S_OK);
  ASSERT_EQ(QXModuleSetInitialized(a, QX_FALSE16), QX_S_OK);
  EXPECT_FALSE(passesGate(open, a));

  // Removing an absent identity leaves the others alone.
  ASSERT_EQ(QXModuleSetInitialized(b, QX_TRUE16), QX_S_OK);
  ASSERT_EQ(QXModuleSetInitialized(a, QX_FALSE16), QX_S_OK);
  EXPECT_TRUE(passesGate(open, b));
  QXModuleSetInitialized(b, QX_FALSE16);
}

TEST(CoreModuleSet, ConcurrentRegistrationsAllLand) {
  LibOpen open = moduleLibOpen();
  constexpr int kThreads = 8, kPerThread = 6;  // uses g_ids[8 .. 56)
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int round = 0; round < 200; ++round)
        for (int i = 0; i < kPerThread; ++i) {
          QXModuleCallback id = &g_ids[8 + t * kPerThread + i];
          EXPECT_EQ(QXModuleSetInitialized(id, QX_TRUE16), QX_S_OK);
          if (round != 199) {
            EXPECT_EQ(QXModuleSetInitialized(id, QX_FALSE16), QX_S_OK);
          }
        }
    });
  for (auto& th : threads) th.join();
  if (!open) GTEST_SKIP() << "QXModuleLibOpen is not in the library yet";
  for (int i = 0; i < kThreads * kPerThread; ++i) EXPECT_TRUE(passesGate(open, &g_ids[8 + i])) << i;
  for (int i = 0; i < kThreads * kPerThread; ++i) QXModuleSetInitialized(&g_ids[8 + i], QX_FALSE16);
}
