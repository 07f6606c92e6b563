// The shared code of the message-bundle plug-ins.
#include "MessageBundle.h"

#include <string_view>

#include <qx/lang/Exception.h>
#include <qx/sync/LockObject.h>

namespace qlbundles {

namespace {

// The bundle whose English parent this thread is looking up. Without an
// English bundle the lookup falls back to the default locale, which for a
// Japanese user is this same Japanese bundle: its construction would ask
// for the parent again, without end.
thread_local const QXWCHAR* t_parentLookupOf = nullptr;

class ParentLookup {
 public:
  explicit ParentLookup(const QXWCHAR* name) noexcept : m_saved(t_parentLookupOf) { t_parentLookupOf = name; }
  ~ParentLookup() { t_parentLookupOf = m_saved; }
  ParentLookup(const ParentLookup&) = delete;
  ParentLookup& operator=(const ParentLookup&) = delete;

 private:
  const QXWCHAR* m_saved;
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
    if (t_parentLookupOf != nullptr && std::u16string_view(t_parentLookupOf) == parentName)
      throw qx::Exception(qx::String(u"Resource not found"));
    ParentLookup lookup(parentName);
    qx::Reference<qx::i18n::Locale> english(new qx::i18n::Locale(u"en_US"));
    m_parent = getBundle(qx::String(parentName), english.get());
  }
}

}  // namespace qlbundles
