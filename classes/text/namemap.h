// The name maps of the codec manager and the encoding information, over
// the fast-string hash map: keys are names already in ASCII upper case.
#ifndef QX_TEXT_NAMEMAP_H
#define QX_TEXT_NAMEMAP_H

#include <string>

#include <qx/lang/Str1.h>
#include <qx/lang/Str1HashMap.h>

namespace qx::text::charset {

// ASCII upper case, independent of any locale.
inline std::u16string upperAscii(const char16_t* name) {
  std::u16string key;
  if (name == nullptr) return key;
  for (const char16_t* p = name; *p != 0; ++p) {
    char16_t c = *p;
    key.push_back(c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c);
  }
  return key;
}

// Short names are looked up without touching the heap.
using NameKey = Str1Fixed<48>;

inline NameKey nameKey(const std::u16string& key) { return NameKey(key.data(), static_cast<int32_t>(key.size())); }

// Counted objects by name; the map holds one reference to each.
template <class T>
class ObjectNameMap {
 public:
  explicit ObjectNameMap(int32_t capacity) : m_map(capacity, 0.75f) {}
  bool containsKey(const std::u16string& key) const { return m_map.containsKey(nameKey(key)); }
  // The object (no reference added) or null.
  T* get(const std::u16string& key) const {
    Reference<ComObject> value;
    if (!m_map.get(nameKey(key), value)) return nullptr;
    return static_cast<T*>(value.get());
  }
  // The first object put under a key stays.
  void putIfAbsent(const std::u16string& key, T* value) {
    NameKey k = nameKey(key);
    if (!m_map.containsKey(k)) m_map.put(k, Reference<ComObject>(value));
  }

 private:
  Str1HashMap<Reference<ComObject>> m_map;
};

// Static records by name; never freed by the map.
template <class T>
class PointerNameMap {
 public:
  explicit PointerNameMap(int32_t capacity) : m_map(capacity, 0.75f) {}
  const T* get(const std::u16string& key) const {
    void* value = nullptr;
    if (!m_map.get(nameKey(key), value)) return nullptr;
    return static_cast<const T*>(value);
  }
  void putIfAbsent(const std::u16string& key, const T* value) {
    NameKey k = nameKey(key);
    if (!m_map.containsKey(k)) m_map.put(k, const_cast<T*>(value));
  }

 private:
  Str1HashMap<void*> m_map;
};

}  // namespace qx::text::charset

#endif  // QX_TEXT_NAMEMAP_H
