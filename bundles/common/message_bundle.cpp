// The shared code of the message-bundle plug-ins.
#include "message_bundle.h"

#include <iterator>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <qxcore/qxsystem.h>

#include <qx/lang/Exception.h>
#include <qx/sync/LockObject.h>

namespace qlbundles {

namespace {

// The bundle whose English parent this thread is looking up. Without an
// English bundle the lookup falls back to the default locale, which for a
// Japanese user is this same Japanese bundle: its construction would ask
// for the parent again, without end.
// Kept per thread in a list of the module's own rather than in thread-local
// storage: the module is unloaded while threads live on, and thread-local
// storage of an unloaded module is what leak checkers and the loader trip
// over.
std::mutex g_lookupsLock;
std::vector<std::pair<uint32_t, const QXWCHAR*>> g_lookups;

bool lookingUp(const QXWCHAR* name) {
  const uint32_t self = QXThreadGetID();
  std::lock_guard<std::mutex> hold(g_lookupsLock);
  for (const auto& [thread, of] : g_lookups)
    if (thread == self && std::u16string_view(of) == name) return true;
  return false;
}

class ParentLookup {
 public:
  explicit ParentLookup(const QXWCHAR* name) : m_thread(QXThreadGetID()) {
    std::lock_guard<std::mutex> hold(g_lookupsLock);
    g_lookups.emplace_back(m_thread, name);
  }
  ~ParentLookup() {
    std::lock_guard<std::mutex> hold(g_lookupsLock);
    for (auto it = g_lookups.rbegin(); it != g_lookups.rend(); ++it) {
      if (it->first == m_thread) {
        g_lookups.erase(std::next(it).base());
        break;
      }
    }
  }
  ParentLookup(const ParentLookup&) = delete;
  ParentLookup& operator=(const ParentLookup&) = delete;

 private:
  uint32_t m_thread;
};

}  // namespace

TableMap::TableMap(const MessageRow* rows) noexcept : m_rows(rows) {
  // Made while the library loads: a failure there must not end the
  // process, so it is answered by get() instead.
  try {
    m_lock = std::make_unique<qx::sync::Mutex>();
  } catch (...) {
  }
}

TableMap::~TableMap() = default;

qx::Reference<qx::collections::StringHashMap> TableMap::get() {
  qx::collections::StringHashMap* map = m_published.load(std::memory_order_acquire);
  if (map != nullptr) return qx::Reference<qx::collections::StringHashMap>(map);
  if (!m_lock) qx::throwResult(E_OUTOFMEMORY);
  qx::sync::LockGuard guard(m_lock.get());
  map = m_published.load(std::memory_order_relaxed);
  if (map == nullptr) {
    qx::Reference<qx::collections::StringHashMap> built(
        new qx::collections::StringHashMap(qx::collections::StringHashMap::DEFAULT_CAPACITY,
                                           qx::collections::StringHashMap::DEFAULT_LOAD));
    for (const MessageRow* row = m_rows; row->key.text != nullptr; ++row) {
      // The key wraps the literal; the text is an object of its own over it.
      qx::Reference<qx::String> text(new qx::String(row->text));
      built->put(qx::String(row->key), text.get());
    }
    m_map = built;
    map = m_map.get();
    m_builds.fetch_add(1, std::memory_order_relaxed);
    m_published.store(map, std::memory_order_release);
  }
  return qx::Reference<qx::collections::StringHashMap>(map);
}

TableBundle::TableBundle(TableMap& table, const QXWCHAR* locale, const QXWCHAR* parentName)
    : StringMapBundle(table.get().get(), qx::Reference<qx::i18n::Locale>(new qx::i18n::Locale(locale)).get()) {
  if (parentName != nullptr) {
    // Reached again from our own parent lookup: no English bundle exists.
    if (lookingUp(parentName))
      throw qx::Exception(qx::String(u"Resource not found"));
    ParentLookup lookup(parentName);
    qx::Reference<qx::i18n::Locale> english(new qx::i18n::Locale(u"en_US"));
    m_parent = getBundle(qx::String(parentName), english.get());
  }
}

}  // namespace qlbundles
