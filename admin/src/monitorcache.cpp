// The monitor lists kept per connection handle, and the relational
// connection slots. One mutex guards the map and the slot array; a list
// handed out stays valid until its kind is stored again or dropped, which
// the exports do from the thread that reads the connection's lists.
#include <qladmin/qladmin.h>
#include <qxcore/qxthreadsafety.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "monitor.h"

namespace qla::mon {

namespace {

struct CConnection {
  std::unique_ptr<EntryList> lists[4];
  uint32_t counts[4] = {};
};

constexpr size_t kBuckets = 101;
constexpr uint32_t kSlots = DBU_SERVER_TABLE_SIZE + 1;

qxcore::Mutex s_lock;
std::unordered_map<std::string, CConnection>* s_map GUARDED_BY(s_lock) = nullptr;
SqlSlot* s_slots GUARDED_BY(s_lock) = nullptr;

std::string keyOf(int32_t handle) { return std::to_string(handle); }

CConnection* find(int32_t handle, bool create) REQUIRES(s_lock) {
  if (!s_map) {
    if (!create) return nullptr;
    s_map = new std::unordered_map<std::string, CConnection>(kBuckets);
    s_map->max_load_factor(0.75f);
  }
  const std::string key = keyOf(handle);
  auto it = s_map->find(key);
  if (it != s_map->end()) return &it->second;
  if (!create) return nullptr;
  return &(*s_map)[key];
}

bool kindOk(uint32_t kind) { return kind >= kOpenFiles && kind <= kFileHandles; }

}  // namespace

uint32_t EntryList::entryLength(uint32_t i) const {
  const uint32_t end = i + 1 < offsets.size() ? offsets[i + 1] : static_cast<uint32_t>(bytes.size());
  return end - offsets[i];
}

EntryList* FetchList(int32_t handle, uint32_t kind, uint32_t* count) {
  if (count) *count = 0;
  if (!kindOk(kind)) return nullptr;
  qxcore::MutexLock hold(&s_lock);
  CConnection* c = find(handle, false);
  if (!c || !c->lists[kind - 1]) return nullptr;
  if (count && kind != kFileHandles) *count = c->counts[kind - 1];
  return c->lists[kind - 1].get();
}

void StoreList(int32_t handle, EntryList* list, uint32_t kind, uint32_t count) {
  std::unique_ptr<EntryList> owned(list);
  if (!kindOk(kind)) return;
  qxcore::MutexLock hold(&s_lock);
  CConnection* c = find(handle, true);
  // Every kind replaces what it held: keeping an old open-files list
  // beside a new count would leave the count naming entries it lacks.
  if (c->lists[kind - 1].get() != list) c->lists[kind - 1] = std::move(owned);
  else owned.release();
  c->counts[kind - 1] = kind == kFileHandles ? 0 : count;
}

bool DropList(int32_t handle, uint32_t kind) {
  if (kind < kOpenFiles || kind > kAllKinds) return false;
  qxcore::MutexLock hold(&s_lock);
  CConnection* c = find(handle, false);
  if (!c) return false;
  bool freed = false;
  for (uint32_t k = kOpenFiles; k <= kFileHandles; ++k) {
    if (kind != kAllKinds && k != kind) continue;
    if (c->lists[k - 1]) freed = true;
    c->lists[k - 1].reset();
    c->counts[k - 1] = 0;
  }
  return freed;
}

bool HasConnectionObject(int32_t handle) {
  qxcore::MutexLock hold(&s_lock);
  return find(handle, false) != nullptr;
}

SqlSlot* SlotOf(int32_t handle) {
  if (handle < -1 || handle >= static_cast<int32_t>(DBU_SERVER_TABLE_SIZE)) return nullptr;
  qxcore::MutexLock hold(&s_lock);
  if (!s_slots) s_slots = new SqlSlot[kSlots]();
  return &s_slots[handle + 1];
}

bool SlotsExist() {
  qxcore::MutexLock hold(&s_lock);
  return s_slots != nullptr;
}

void FreeSlot(int32_t handle) {
  if (handle < -1 || handle >= static_cast<int32_t>(DBU_SERVER_TABLE_SIZE)) return;
  qxcore::MutexLock hold(&s_lock);
  if (!s_slots) return;
  SqlSlot& s = s_slots[handle + 1];
  delete s.list;
  s.list = nullptr;
  s.count = 0;
  for (uint32_t i = 0; i < kSlots; ++i)
    if (s_slots[i].list || s_slots[i].count) return;
  delete[] s_slots;
  s_slots = nullptr;
}

void FreeMonitorCache() {
  qxcore::MutexLock hold(&s_lock);
  delete s_map;
  s_map = nullptr;
  if (s_slots)
    for (uint32_t i = 0; i < kSlots; ++i) delete s_slots[i].list;
  delete[] s_slots;
  s_slots = nullptr;
}

}  // namespace qla::mon

namespace {
// The map and the slots go with the library.
struct FreeAtUnload {
  ~FreeAtUnload() { qla::mon::FreeMonitorCache(); }
} s_freeAtUnload;
}  // namespace
