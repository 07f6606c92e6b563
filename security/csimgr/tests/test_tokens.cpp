// The token table, in its counted form (test hook) and its random form,
// and the reader/writer lock under threads.
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "csitest.h"
#include "qxtest_child.h"
#include "tokens.h"

namespace {

// The name passed in comes back as the "dbname" identity, which is how the look-up test tells one
// session from another.
qx::Reference<CQXAuthenticEntity> session(const char16_t* db) {
  qx::Reference<CCsiEntity> entity = csimgr::buildEntity1(0, qx::String(db));
  return CQXAuthenticEntity::create(entity.get());
}

// Turns a thrown qx::Exception into its result code, so that a refusal can be compared as a value;
// S_OK means nothing was thrown. Other exception types pass through and fail the test.
QXRESULT codeOf(const std::function<void()>& body) {
  try {
    body();
    return S_OK;
  } catch (const qx::Exception& e) {
    return e.getResult();
  }
}

// The table is one per process and outlives each test, so every test starts and ends with an empty
// one; tokens left behind would change which candidates are free.
class CsiTokens : public ::testing::Test {
 protected:
  void SetUp() override { CTokenManager::drop(); }
  void TearDown() override {
    // The flag must change before the drop: drop() copies it into the table, and in the reverse
    // order the next test would still get counted tokens.
    CTokenManager::useCountedTokens(false);
    CTokenManager::drop();
  }
  static void counted() {
    CTokenManager::useCountedTokens(true);
    CTokenManager::drop();
  }
};

TEST_F(CsiTokens, CountedTokensStartWrapSkipAndRestart) {
  counted();
  qx::Reference<CQXAuthenticEntity> a = session(u"A");
  qx::Reference<CTokenManager> table = CTokenManager::instance();
  EXPECT_EQ(table->registerEntity(a.get()), 0x50000000);
  EXPECT_EQ(table->registerEntity(a.get()), 0x50000001);

  // 0xFFFFFFFE is the last value before the wrap: advance() goes from it straight to 0, stepping
  // over 0xFFFFFFFF, which is -1 and marks a free place in the table.
  table->setNextToken(static_cast<int32_t>(0xFFFFFFFEu));
  EXPECT_EQ(table->registerEntity(a.get()), static_cast<int32_t>(0xFFFFFFFEu));
  EXPECT_EQ(table->registerEntity(a.get()), 0);
  EXPECT_EQ(table->registerEntity(a.get()), 1);
  // After the wrap, tokens in use are skipped, every following one too.
  table->setNextToken(0x4FFFFFFF);
  EXPECT_EQ(table->registerEntity(a.get()), 0x4FFFFFFF);
  // The counter now stands at 0x50000000. That token and 0x50000001 are still registered from the
  // start of the test, so the search moves on to 0x50000002.
  EXPECT_EQ(table->registerEntity(a.get()), 0x50000002);
  table->setNextToken(static_cast<int32_t>(0xFFFFFFFDu));
  EXPECT_EQ(table->registerEntity(a.get()), static_cast<int32_t>(0xFFFFFFFDu));
  EXPECT_EQ(table->registerEntity(a.get()), 2);  // 0xFFFFFFFE, 0 and 1 are in use, -1 never issued

  table.reset();
  // The drop also resets the counter, so numbering restarts at the first token although
  // setNextToken had moved it elsewhere.
  CTokenManager::drop();
  EXPECT_EQ(CTokenManager::instance()->registerEntity(a.get()), 0x50000000);
}

TEST_F(CsiTokens, LookUpRemoveAndDrop) {
  qx::Reference<CQXAuthenticEntity> a = session(u"A");
  qx::Reference<CQXAuthenticEntity> b = session(u"B");
  const int32_t ta = CTokenManager::instance()->registerEntity(a.get());
  const int32_t tb = CTokenManager::instance()->registerEntity(b.get());
  EXPECT_EQ(csitest::identityOf(CTokenManager::instance()->lookUp(ta).get(), u"dbname"), u"A");
  EXPECT_EQ(CTokenManager::instance()->remove(ta).get(), static_cast<IQXAuthenticEntity*>(a.get()));
  // The number is written out here instead of CSI_E_BAD_TOKEN, so that a change to the constant's
  // value, which callers see, fails the test.
  EXPECT_EQ(codeOf([&] { CTokenManager::instance()->lookUp(ta); }), QX_RC(0x80532B05u));
  EXPECT_EQ(codeOf([&] { CTokenManager::instance()->remove(ta); }), CSI_E_BAD_TOKEN);
  EXPECT_EQ(CTokenManager::instance()->lookUp(tb).get(), static_cast<IQXAuthenticEntity*>(b.get()));
  // The count includes the reference held by b's session record. Nothing pins that record, so
  // drop() deletes it at once and exactly one reference goes.
  const uint32_t held = b->GetRefCount();
  CTokenManager::drop();
  EXPECT_EQ(b->GetRefCount(), held - 1);
  EXPECT_EQ(codeOf([&] { CTokenManager::instance()->lookUp(tb); }), CSI_E_BAD_TOKEN);
}

// A session that a check holds while it is removed (or the table dropped)
// keeps its entity until the check ends; the next writer then frees it.
TEST_F(CsiTokens, ARemovedSessionLivesUntilItsLastCheck) {
  for (const bool byDrop : {false, true}) {
    qx::Reference<CQXAuthenticEntity> a = session(u"A");
    qx::Reference<CQXAuthenticEntity> b = session(u"B");
    CTokenManager* table = CTokenManager::instance();
    const int32_t token = table->registerEntity(a.get());
    // Taken after registering, so it includes the record's reference; the count stays at this
    // value for as long as the record exists.
    const uint32_t registered = a->GetRefCount();
    {
      // The pin makes the record count as in use. Both remove() and drop() then put it on the
      // retired list instead of deleting it.
      CSessionPin check(token);
      if (byDrop) {
        CTokenManager::drop();
      } else {
        EXPECT_EQ(table->remove(token).get(), static_cast<IQXAuthenticEntity*>(a.get()));
      }
      EXPECT_EQ(codeOf([&] { table->lookUp(token); }), CSI_E_BAD_TOKEN) << byDrop;
      EXPECT_EQ(a->GetRefCount(), registered) << byDrop;
      EXPECT_EQ(check->entity(), static_cast<IQXAuthenticEntity*>(a.get()));
    }
    // Ending the check only lowers the pin count. The record is still on the retired list, because
    // only a writer of the table deletes records.
    EXPECT_EQ(a->GetRefCount(), registered) << byDrop;
    // Registering b takes the write lock, finds a's record retired and unpinned, and deletes it
    // after the lock is released. Removing b's token at once leaves the table empty for the next
    // pass.
    table->remove(table->registerEntity(b.get()));
    EXPECT_EQ(a->GetRefCount(), registered - 1) << byDrop;
  }
}

TEST_F(CsiTokens, RandomTokensAreDistinctAndUnordered) {
  qx::Reference<CQXAuthenticEntity> a = session(u"A");
  qx::Reference<CTokenManager> table = CTokenManager::instance();
  std::unordered_set<int32_t> seen;
  std::vector<int32_t> issued;
  for (int i = 0; i < 10000; ++i) {
    const int32_t token = table->registerEntity(a.get());
    ASSERT_NE(token, -1);
    ASSERT_TRUE(seen.insert(token).second) << token;
    issued.push_back(token);
  }
  int counting = 0;
  for (size_t i = 1; i < issued.size(); ++i) {
    if (issued[i] == issued[i - 1] + 1) ++counting;
  }
  // With random tokens a step of exactly one has a chance of about 1 in 2^32 per pair, so even a
  // single one among 9999 pairs is unlikely; a counting table would give 9999.
  EXPECT_LT(counting, 5);
  EXPECT_NE(issued[0], CTokenManager::kFirstCountedToken);
}

// The table against std::unordered_map over inserts and removals of
// colliding tokens, through its growth and back to empty.
TEST(CsiTokenTable, MatchesAReferenceMap) {
  csimgr::TokenTable table;
  std::unordered_map<int32_t, CSessionRecord*> reference;
  // A fixed seed makes each run repeat the same operations. It must not be zero, since the shifts
  // and xors below would then yield zero for ever.
  uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  // Made-up addresses that are compared but never dereferenced. The added 16 keeps round 0 from
  // giving null, which the table uses to say "not there".
  auto record = [](uint64_t n) { return reinterpret_cast<CSessionRecord*>(static_cast<uintptr_t>(n * 16 + 16)); };
  for (int round = 0; round < 20000; ++round) {
    // Few distinct tokens, so that runs form and removals shift them back;
    // -1 and its neighbours among them.
    const int32_t token = static_cast<int32_t>(next() % 700) - 3;
    if (token == -1) {
      EXPECT_FALSE(table.contains(token));
      EXPECT_EQ(table.erase(token), nullptr);
      continue;
    }
    // insert() does not look for an existing token, so the test must not add one twice. An absent
    // token is added two times in three and a present one always removed, which settles near 280
    // entries; the table thus grows from 128 places to 256 at the 97th entry and to 512 at the
    // 193rd.
    if (next() % 3 != 0 && reference.count(token) == 0) {
      table.insert(token, record(static_cast<uint64_t>(round)));
      reference.emplace(token, record(static_cast<uint64_t>(round)));
    } else {
      auto it = reference.find(token);
      EXPECT_EQ(table.erase(token), it == reference.end() ? nullptr : it->second) << token;
      if (it != reference.end()) reference.erase(it);
    }
    if (round % 1000 == 0 || round == 19999) {
      ASSERT_EQ(table.size(), reference.size());
      for (int32_t t = -3; t < 697; ++t) {
        auto it = reference.find(t);
        ASSERT_EQ(table.find(t), it == reference.end() ? nullptr : it->second) << t;
      }
      size_t seen = 0;
      // The visit and the count work together: at() throws for a token the reference lacks, and
      // the count shows that none was left out.
      table.forEach([&](int32_t t, CSessionRecord* r) {
        ++seen;
        EXPECT_EQ(reference.at(t), r);
      });
      EXPECT_EQ(seen, reference.size());
    }
  }
  for (auto& entry : reference) EXPECT_EQ(table.erase(entry.first), entry.second);
  EXPECT_EQ(table.size(), 0u);
  // Erasing never shrinks the array, so this searches the grown but empty table and must stop at
  // its first free place.
  EXPECT_EQ(table.find(5), nullptr);
}

// Readers and writers on the table: every look-up finds what a writer
// left registered, under CRWLock as under std::shared_mutex.
TEST_F(CsiTokens, ReadersAndWritersStress) {
  counted();
  qx::Reference<CQXAuthenticEntity> a = session(u"A");
  qx::Reference<CTokenManager> table = CTokenManager::instance();
  std::vector<int32_t> stable;
  // Registered before any thread starts and never removed, so a failed look-up of one of these can
  // only come from the table or its lock.
  for (int i = 0; i < 64; ++i) stable.push_back(table->registerEntity(a.get()));
  std::atomic<bool> stop{false};
  std::atomic<int> misses{0};
  std::atomic<int64_t> reads{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < 4; ++r) {
    threads.emplace_back([&, r] {
      size_t i = static_cast<size_t>(r);
      while (!stop.load()) {
        // An exception leaving a thread would end the process, so a bad token is turned into a
        // result code and counted.
        if (QX_FAILED(qx::callAtBoundary([&] { table->lookUp(stable[i++ % stable.size()]); }))) ++misses;
        ++reads;
      }
    });
  }
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // Each pair takes the write lock twice, and the removal may shift neighbouring entries,
        // the stable ones among them, while readers search.
        const int32_t t = table->registerEntity(a.get());
        table->remove(t);
      }
    });
  }
  // The writers, at indexes 4 and 5, are joined first so that the readers run throughout the
  // writing. The readers loop until stop is set, so joining them earlier would hang.
  for (size_t i = 4; i < threads.size(); ++i) threads[i].join();
  stop = true;
  for (int i = 0; i < 4; ++i) threads[static_cast<size_t>(i)].join();
  EXPECT_EQ(misses.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
