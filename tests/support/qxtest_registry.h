// Registry walks of the tests.
#ifndef QXTEST_REGISTRY_H
#define QXTEST_REGISTRY_H

#include <qxcore/qxregistry.h>

#include <string>
#include <vector>

namespace qxtest {

// The names of the keys right below `key`; none when it does not open.
inline std::vector<std::u16string> subkeys(ENUM_QX_HKEY root, const std::u16string& key) {
  std::vector<std::u16string> children;
  QXRegEnumHandle keys;
  if (QX_FAILED(QXRegistryOpenKeyEnum(root, key.c_str(), &keys))) return children;
  char16_t name[256];
  QXDWORD len = 256;
  while (QX_SUCCEEDED(QXRegistryEnumNextKey(keys, name, &len))) {
    children.emplace_back(name, len);
    len = 256;
  }
  QXRegistryCloseEnum(keys);
  return children;
}

}  // namespace qxtest

#endif  // QXTEST_REGISTRY_H
