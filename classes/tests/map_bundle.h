// Message bundles of fixed rows in one locale, for the test bundle plug-ins.
#ifndef QX_TESTS_MAP_BUNDLE_H
#define QX_TESTS_MAP_BUNDLE_H

#include <qx/collections/StringHashMap.h>
#include <qx/i18n/StringBundle.h>

#include <initializer_list>
#include <utility>

namespace qxtest {

// Builds a new map from the rows, in list order, and returns it with the reference held here; an
// empty list gives an empty map. The strings end at their first zero unit.
inline qx::Reference<qx::collections::StringHashMap> makeMap(
    std::initializer_list<std::pair<const char16_t*, const char16_t*>> rows) {
  qx::Reference<qx::collections::StringHashMap> map(new qx::collections::StringHashMap());
  for (const auto& row : rows) {
    qx::Reference<qx::String> text(new qx::String(row.second));
    // The local reference to the text ends with this pass, so the map has to hold its own.
    map->put(qx::String(row.first), text.get());
  }
  return map;
}

class FixedMapBundle : public qx::i18n::StringMapBundle {
 public:
  // The map and the locale are temporaries that live until the base constructor returns, so the
  // base must take its own references during that call.
  FixedMapBundle(std::initializer_list<std::pair<const char16_t*, const char16_t*>> rows, const char16_t* locale)
      : StringMapBundle(makeMap(rows).get(), qx::Reference<qx::i18n::Locale>(new qx::i18n::Locale(locale)).get()) {}
};

}  // namespace qxtest

#endif  // QX_TESTS_MAP_BUNDLE_H
