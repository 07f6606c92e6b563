// The process-wide table of session tokens, and the spinning reader/writer
// lock that guards it and the policy cache.
#ifndef QLCSIMGR_TOKENS_H
#define QLCSIMGR_TOKENS_H

#include <qlsecurity/IQXEntity.h>

#include <qx/sync/LockObject.h>
#include <qx/sync/ReadMostlyLock.h>

#include <atomic>
#include <new>
#include <vector>

namespace csimgr {

// An object in static storage that is never destroyed: the library's
// detach still uses it after the static objects are gone, and it holds no
// heap block that would outlive the unloaded library.
template <class T>
class Immortal {
 public:
  Immortal() { ::new (static_cast<void*>(m_bytes)) T(); }
  T& get() noexcept { return *std::launder(reinterpret_cast<T*>(m_bytes)); }

 private:
  alignas(T) unsigned char m_bytes[sizeof(T)];
};

using qx::sync::cpuSlot;
using qx::sync::CpuCounter;
using qx::sync::kCpuSlots;
using qx::sync::sumOf;

}  // namespace csimgr

// The spinning reader/writer lock of the token table and the policy cache.
using CRWLock = qx::sync::ReadMostlyLock;
using CReadLockGuard = qx::sync::ReadMostlyReadGuard;
using CWriteLockGuard = qx::sync::ReadMostlyWriteGuard;

class CPolicyMgr;

// One registered session: its entity and what the rights checks read of
// it, read once when it is registered. The table holds it, and so does
// each check that uses it; the checks' count is split per processor, so
// that checks of one session from many threads pass no line around. A
// record the table has let go is deleted by a writer of the table once no
// check holds it: a check's last touch of the record is its unpin.
class CSessionRecord {
 public:
  // Reads the check context of the entity; plug-ins' entities are asked,
  // so no lock may be held.
  explicit CSessionRecord(IQXAuthenticEntity* entity);
  ~CSessionRecord();
  CSessionRecord(const CSessionRecord&) = delete;
  CSessionRecord& operator=(const CSessionRecord&) = delete;

  IQXAuthenticEntity* entity() const noexcept { return m_entity.get(); }
  // S_OK when the entity holds a "PolicyManager" credential of this
  // library and a "PolicyHandle": the slot and the policy manager below.
  // Otherwise the checks read the entity as it is.
  QXRESULT context() const noexcept { return m_context; }
  uint32_t slot() const noexcept { return m_slot; }
  CPolicyMgr* policy() const noexcept { return m_policy; }
  // The entity answers IQXSessionBinding (its context is asked per check).
  bool bound() const noexcept { return m_bound; }

  // Pinned only while the table holds the record, under its read lock.
  void pin() noexcept { m_pins[csimgr::cpuSlot()].value.fetch_add(1, std::memory_order_seq_cst); }
  void unpin() noexcept { m_pins[csimgr::cpuSlot()].value.fetch_sub(1, std::memory_order_seq_cst); }
  // Once the table has let the record go, its pins only fall: 0 is final.
  bool unpinned() const noexcept { return csimgr::sumOf(m_pins) == 0; }

 private:
  csimgr::CpuCounter m_pins[csimgr::kCpuSlots];
  qx::Reference<IQXAuthenticEntity> m_entity;
  QXRESULT m_context = 0;
  uint32_t m_slot = 0;
  CPolicyMgr* m_policy = nullptr;  // one reference held
  bool m_bound = false;
};

// A session record held for the time of one check, found by its token
// (CSI_E_BAD_TOKEN when not registered).
class CSessionPin {
 public:
  explicit CSessionPin(int32_t token);
  ~CSessionPin() { m_record->unpin(); }
  CSessionPin(const CSessionPin&) = delete;
  CSessionPin& operator=(const CSessionPin&) = delete;
  const CSessionRecord* operator->() const noexcept { return m_record; }

 private:
  CSessionRecord* m_record;
};

namespace csimgr {

// Tokens to session records: open addressing with linear probing, -1
// (never issued) marking a free place. A look-up is a multiply and, mostly,
// one cache line.
class TokenTable {
 public:
  TokenTable() noexcept = default;
  ~TokenTable() { release(); }
  TokenTable(const TokenTable&) = delete;
  TokenTable& operator=(const TokenTable&) = delete;

  CSessionRecord* find(int32_t token) const noexcept {
    // A free place answers null, and so does the token -1.
    for (size_t i = indexOf(token);; i = (i + 1) & m_mask) {
      const Entry& e = m_entries[i];
      if (e.token == token || e.token == kFree) return e.record;
    }
  }
  bool contains(int32_t token) const noexcept { return token != kFree && find(token) != nullptr; }
  // Throws std::bad_alloc with the table unchanged.
  void insert(int32_t token, CSessionRecord* record);
  // The record, or null when the token is not there.
  CSessionRecord* erase(int32_t token) noexcept;
  template <class Fn>
  void forEach(Fn&& fn) const {
    if (m_size == 0) return;
    for (size_t i = 0; i <= m_mask; ++i) {
      if (m_entries[i].token != kFree) fn(m_entries[i].token, m_entries[i].record);
    }
  }
  void swap(TokenTable& other) noexcept;
  size_t size() const noexcept { return m_size; }

 private:
  static constexpr int32_t kFree = -1;
  struct Entry {
    int32_t token;
    CSessionRecord* record;
  };
  size_t indexOf(int32_t token) const noexcept {
    return static_cast<size_t>((static_cast<uint64_t>(static_cast<uint32_t>(token)) * 0x9E3779B97F4A7C15ull) >>
                               m_shift) &
           m_mask;
  }
  void release() noexcept;

  // An empty table looks at one free place, with no memory of its own.
  static const Entry kEmpty[1];
  Entry* m_entries = const_cast<Entry*>(kEmpty);
  size_t m_mask = 0;
  unsigned m_shift = 63;
  size_t m_size = 0;
};

}  // namespace csimgr

// Session tokens to authenticated entities, one table per process. Tokens
// are drawn at random: a client that could guess the next token would name
// another user's session. Never -1, never one in use.
class CTokenManager : public qx::Object {
 public:
  static constexpr int32_t kFirstCountedToken = 0x50000000;

  // The table; it lives as long as the library.
  static CTokenManager* instance() noexcept;
  // Forgets every token and releases every entity; the table is then as
  // new.
  static void drop();

  int32_t registerEntity(IQXAuthenticEntity* entity);
  // CSI_E_BAD_TOKEN for a token that is not registered.
  qx::Reference<IQXAuthenticEntity> lookUp(int32_t token);
  qx::Reference<IQXAuthenticEntity> remove(int32_t token);
  // The record of a token, pinned (the caller unpins it).
  CSessionRecord* pin(int32_t token);

  // Test hook: tables made or dropped from now on issue tokens by counting
  // up from kFirstCountedToken (wrapping past 0xFFFFFFFE to 0) instead of at
  // random; the candidate of the current table can be set.
  static void useCountedTokens(bool counted) noexcept;
  void setNextToken(int32_t next) noexcept { m_nextToken = next; }

  // For the benchmarks.
  CRWLock& lock() noexcept { return m_lock; }

 private:
  template <class T>
  friend class csimgr::Immortal;
  CTokenManager();
  ~CTokenManager() override;
  int32_t candidate();
  static int32_t advance(int32_t token) noexcept;
  // Under the write lock: a record the table lets go joins the retired
  // ones, and those no check holds any more move to `freed`, which the
  // caller deletes after the lock (their entities may reach plug-ins).
  void retireLocked(CSessionRecord* record, std::vector<CSessionRecord*>& freed) noexcept;
  static void free(std::vector<CSessionRecord*>& freed) noexcept;

  csimgr::TokenTable m_table;
  std::vector<CSessionRecord*> m_retired;
  CRWLock m_lock;
  int32_t m_nextToken;
  bool m_counted;
};

#endif  // QLCSIMGR_TOKENS_H
