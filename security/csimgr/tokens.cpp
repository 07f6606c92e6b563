// Session tokens under the spinning reader/writer lock.
#include "tokens.h"

#include <memory>

#include <qlsecurity/CsiResults.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxsystem.h>

#include <qx/lang/Exception.h>
#include <qx/lang/GlobalLock.h>

#include "entity.h"
#include "policy.h"

// ---------------------------------------------------------------------------

CSessionRecord::CSessionRecord(IQXAuthenticEntity* entity) : m_entity(entity) {
  // A session without a policy manager (the system session) is common and
  // has no fast context: it is read without an exception.
  m_context = qx::callAtBoundary([&] {
    CEntity reader(entity);
    void* unknown = nullptr;
    reader.getCredentialObject(u"PolicyManager", IID_IQXUnknown, &unknown, false);
    qx::Reference<IQXUnknown> object;
    object.attach(static_cast<IQXUnknown*>(unknown));
    CPolicyMgr* policy = CPolicyMgr::from(object.get());
    if (policy == nullptr) return;
    m_slot = reader.getPolicySlot();
    m_policy = policy;
    m_policy->AddRef();
  });
  if (m_policy == nullptr && QX_SUCCEEDED(m_context)) m_context = CSI_E_NO_CREDENTIAL;
  IQXSessionBinding* binding = nullptr;
  if (QX_SUCCEEDED(entity->QueryInterface(IID_IQXSessionBinding, reinterpret_cast<void**>(&binding))) &&
      binding != nullptr) {
    m_bound = true;
    binding->Release();
  }
}

CSessionRecord::~CSessionRecord() {
  if (m_policy != nullptr) m_policy->Release();
}

const csimgr::TokenTable::Entry csimgr::TokenTable::kEmpty[1] = {{kFree, nullptr}};

void csimgr::TokenTable::release() noexcept {
  if (m_entries != kEmpty) delete[] m_entries;
  m_entries = const_cast<Entry*>(kEmpty);
  m_mask = 0;
  m_shift = 63;
  m_size = 0;
}

void csimgr::TokenTable::swap(TokenTable& other) noexcept {
  std::swap(m_entries, other.m_entries);
  std::swap(m_mask, other.m_mask);
  std::swap(m_shift, other.m_shift);
  std::swap(m_size, other.m_size);
}

void csimgr::TokenTable::insert(int32_t token, CSessionRecord* record) {
  // At most three quarters full; the first table has 128 places.
  if ((m_size + 1) * 4 > (m_mask + 1) * 3) {
    TokenTable grown;
    const size_t places = m_size == 0 ? 128 : (m_mask + 1) * 2;
    grown.m_entries = new Entry[places];
    for (size_t i = 0; i < places; ++i) grown.m_entries[i] = Entry{kFree, nullptr};
    grown.m_mask = places - 1;
    grown.m_shift = 64 - static_cast<unsigned>(__builtin_ctzll(places));
    forEach([&](int32_t t, CSessionRecord* r) { grown.insert(t, r); });
    swap(grown);
  }
  size_t i = indexOf(token);
  while (m_entries[i].token != kFree) i = (i + 1) & m_mask;
  m_entries[i] = Entry{token, record};
  ++m_size;
}

CSessionRecord* csimgr::TokenTable::erase(int32_t token) noexcept {
  if (token == kFree) return nullptr;
  size_t i = indexOf(token);
  while (m_entries[i].token != token) {
    if (m_entries[i].token == kFree) return nullptr;
    i = (i + 1) & m_mask;
  }
  CSessionRecord* record = m_entries[i].record;
  // Later entries of the run move back into the hole when their home place
  // does not lie after it, so that no search stops early.
  for (size_t j = i;;) {
    j = (j + 1) & m_mask;
    if (m_entries[j].token == kFree) break;
    const size_t home = indexOf(m_entries[j].token);
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    m_entries[i] = m_entries[j];
    i = j;
  }
  m_entries[i] = Entry{kFree, nullptr};
  --m_size;
  return record;
}

CSessionPin::CSessionPin(int32_t token) : m_record(CTokenManager::instance()->pin(token)) {}

// ---------------------------------------------------------------------------

namespace {

std::atomic<bool> g_counted{false};

}  // namespace

CTokenManager::CTokenManager() : m_nextToken(kFirstCountedToken), m_counted(g_counted.load()) {
  // The library's own reference: the table is never deleted.
  AddRef();
}

CTokenManager::~CTokenManager() = default;

namespace {

// Never destroyed: the library's detach still drops it after the static
// objects are gone.
csimgr::Immortal<CTokenManager> g_table;

}  // namespace

CTokenManager* CTokenManager::instance() noexcept { return &g_table.get(); }

void CTokenManager::retireLocked(CSessionRecord* record, std::vector<CSessionRecord*>& freed) noexcept {
  size_t kept = 0;
  // `freed` has room reserved by the caller; without room a record stays
  // retired for a later writer.
  auto room = [&] { return freed.size() < freed.capacity(); };
  for (CSessionRecord* retired : m_retired) {
    if (retired->unpinned() && room()) {
      freed.push_back(retired);
    } else {
      m_retired[kept++] = retired;
    }
  }
  m_retired.resize(kept);
  if (record == nullptr) return;
  if (record->unpinned() && room()) {
    freed.push_back(record);
    return;
  }
  try {
    m_retired.push_back(record);
  } catch (...) {
    // Out of memory: the record stays with the check that holds it.
  }
}

void CTokenManager::free(std::vector<CSessionRecord*>& freed) noexcept {
  for (CSessionRecord* record : freed) delete record;
  freed.clear();
}

void CTokenManager::drop() {
  CTokenManager* table = instance();
  std::vector<CSessionRecord*> freed;
  {
    qx::sync::LockGuard write(&table->m_lock);
    csimgr::TokenTable old;
    // Swapped with an empty table, which holds no memory.
    old.swap(table->m_table);
    table->m_nextToken = kFirstCountedToken;
    table->m_counted = g_counted.load();
    try {
      freed.reserve(old.size() + table->m_retired.size());
    } catch (...) {
    }
    old.forEach([&](int32_t, CSessionRecord* record) { table->retireLocked(record, freed); });
    table->retireLocked(nullptr, freed);
    if (table->m_retired.empty()) std::vector<CSessionRecord*>().swap(table->m_retired);
  }
  // The entities go outside the lock: their release may reach plug-ins.
  free(freed);
}

void CTokenManager::useCountedTokens(bool counted) noexcept { g_counted.store(counted); }

int32_t CTokenManager::advance(int32_t token) noexcept {
  return static_cast<uint32_t>(token) == 0xFFFFFFFEu ? 0 : static_cast<int32_t>(static_cast<uint32_t>(token) + 1);
}

int32_t CTokenManager::candidate() {
  if (m_counted) return m_nextToken;
  int32_t token = -1;
  while (token == -1) qx::checkResult(QXRandomBytes(&token, sizeof token));
  return token;
}

int32_t CTokenManager::registerEntity(IQXAuthenticEntity* entity) {
  if (entity == nullptr) qx::throwResult(E_POINTER);
  // The record reads the entity, and a random candidate is drawn, before
  // the lock: both may take long, and readers wait for as long as the lock
  // is held.
  std::unique_ptr<CSessionRecord> made(new CSessionRecord(entity));
  int32_t token = m_counted ? 0 : candidate();
  std::vector<CSessionRecord*> freed;
  {
    qx::sync::LockGuard write(&m_lock);
    if (m_counted) token = candidate();
    while (token == -1 || m_table.contains(token)) {
      if (m_counted) {
        m_nextToken = advance(m_nextToken);
        token = m_nextToken;
      } else {
        token = candidate();
      }
    }
    // An allocation failure is thrown with the table unchanged.
    m_table.insert(token, made.get());
    made.release();
    if (m_counted) m_nextToken = advance(token);
    // Records that checks held at their removal go once none does.
    if (!m_retired.empty()) {
      try {
        freed.reserve(m_retired.size());
      } catch (...) {
      }
      retireLocked(nullptr, freed);
    }
  }
  free(freed);
  return token;
}

CSessionRecord* CTokenManager::pin(int32_t token) {
  {
    CReadLockGuard read(m_lock);
    if (CSessionRecord* record = m_table.find(token)) {
      record->pin();
      return record;
    }
  }
  qx::throwResult(CSI_E_BAD_TOKEN);
}

qx::Reference<IQXAuthenticEntity> CTokenManager::lookUp(int32_t token) {
  qx::Reference<IQXAuthenticEntity> found;
  {
    CReadLockGuard read(m_lock);
    if (const CSessionRecord* record = m_table.find(token)) found = record->entity();
  }
  if (!found) qx::throwResult(CSI_E_BAD_TOKEN);
  return found;
}

qx::Reference<IQXAuthenticEntity> CTokenManager::remove(int32_t token) {
  qx::Reference<IQXAuthenticEntity> found;
  std::vector<CSessionRecord*> freed;
  {
    qx::sync::LockGuard write(&m_lock);
    if (CSessionRecord* record = m_table.erase(token)) {
      found = record->entity();
      try {
        freed.reserve(m_retired.size() + 1);
      } catch (...) {
      }
      retireLocked(record, freed);
    }
  }
  free(freed);
  if (!found) qx::throwResult(CSI_E_BAD_TOKEN);
  return found;
}
