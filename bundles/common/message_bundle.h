// The code every message-bundle plug-in shares: the table format, the
// lazily built map of one table, and the base of the bundle classes. A
// plug-in supplies its tables (a generated source) and one class per
// bundle and locale through QL_MESSAGE_BUNDLE_CLASS.
#ifndef QL_BUNDLES_MESSAGEBUNDLE_H
#define QL_BUNDLES_MESSAGEBUNDLE_H

#include <atomic>
#include <memory>

#include <qx/collections/StringHashMap.h>
#include <qx/i18n/StringBundle.h>
#include <qx/lang/String.h>
#include <qx/sync/Mutex.h>

namespace qlbundles {

// One message: key and text, both static wide literals.
struct MessageRow {
  STRUCT_QX_STR_LIT_INFO key;
  STRUCT_QX_STR_LIT_INFO text;
};

inline constexpr MessageRow kEndOfTable = {{nullptr, 0}, {nullptr, 0}};

// The built map of one table: a static of the plug-in, built on first use
// and shared by every bundle object of that bundle and locale.
class TableMap {
 public:
  explicit TableMap(const MessageRow* rows) noexcept;
  // Lets go of the built map; bundles still alive keep theirs.
  ~TableMap();

  TableMap(const TableMap&) = delete;
  TableMap& operator=(const TableMap&) = delete;

  // The built map, built here when nobody has yet. Throws what building
  // throws; the map then stays unbuilt and the next call tries again.
  qx::Reference<qx::collections::StringHashMap> get();

  // How often the map was built since the plug-in was loaded.
  int32_t getBuildCount() const noexcept { return m_builds.load(std::memory_order_relaxed); }

 private:
  const MessageRow* m_rows;
  // Null only when the mutex could not be made at load; get() then fails.
  std::unique_ptr<qx::sync::Mutex> m_lock;
  qx::Reference<qx::collections::StringHashMap> m_map;  // written under m_lock
  std::atomic<qx::collections::StringHashMap*> m_published{nullptr};
  std::atomic<int32_t> m_builds{0};
};

// The base of the bundle classes: a map bundle over one built table in one
// locale, with the English bundle of the same name as parent when asked.
class TableBundle : public qx::i18n::StringMapBundle {
 protected:
  // parentName: the bundle name whose en_US bundle becomes the parent, or
  // null for none.
  TableBundle(TableMap& table, const QXWCHAR* locale, const QXWCHAR* parentName);
};

}  // namespace qlbundles

// One bundle class, CQXRB<name><locale>, over its TableMap. `parent` is
// true when the bundle falls back to the en_US bundle of the same name.
#define QL_MESSAGE_BUNDLE_CLASS(name, locale, table, parent)                                         \
  class CQXRB##name##locale : public qlbundles::TableBundle {                                         \
   public:                                                                                            \
    CQXRB##name##locale() : TableBundle(table, u"" #locale, (parent) ? u"" #name : nullptr) {}       \
    static const QXWCHAR* GetComProgID() noexcept { return u"Quillet." #name ".StringBundle." #locale; } \
    static const QXWCHAR* GetComDescription() noexcept {                                              \
      return u"Quillet Services " #name " Resource Bundle - " #locale;                                \
    }                                                                                                 \
  }

#endif  // QL_BUNDLES_MESSAGEBUNDLE_H
