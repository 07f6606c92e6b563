// A document loaded from arbitrary UTF-16 text, then walked: the parser
// component and the builder must fail cleanly or build a sound tree.
#include <cstdint>
#include <vector>

#include <qx/lang/String.h>

#include "dom.h"
#include "saxreader_store.h"

namespace {

// Attribute nodes are made on first request: each one read by position and
// found again by its name.
void walkAttributes(IQXXmlNode* node) {
  IQXXmlNamedNodeMap* map = nullptr;
  if (node->GetAttributes(&map) != S_OK || map == nullptr) return;
  uint32_t count = 0;
  if (map->GetLength(&count) != S_OK) __builtin_trap();
  for (uint32_t i = 0; i < count; ++i) {
    IQXXmlNode* attr = nullptr;
    if (map->Item(i, &attr) != S_OK || attr == nullptr) __builtin_trap();
    qx::String name;
    qx::String value;
    if (attr->GetNodeName(&name) != S_OK) __builtin_trap();
    (void)attr->GetNodeValue(&value);
    IQXXmlNode* again = nullptr;
    if (map->GetNamedItem(name.getData(), &again) != S_OK || again == nullptr) __builtin_trap();
    again->Release();
    attr->Release();
  }
  map->Release();
}

// Every node reached once, its name and value read.
size_t walk(IQXXmlNode* root) {
  size_t seen = 0;
  IQXXmlNode* node = root;
  node->AddRef();
  while (node != nullptr) {
    ++seen;
    qx::String text;
    if (node->GetNodeName(&text) != S_OK) __builtin_trap();
    (void)node->GetNodeValue(&text);
    walkAttributes(node);
    IQXXmlNode* next = nullptr;
    if (node->GetFirstChild(&next) == S_OK && next != nullptr) {
      node->Release();
      node = next;
      continue;
    }
    // Up until a node with a next sibling, stopping at the root.
    while (node != nullptr) {
      if (node == root) {
        node->Release();
        node = nullptr;
        break;
      }
      if (node->GetNextSibling(&next) == S_OK && next != nullptr) {
        node->Release();
        node = next;
        break;
      }
      IQXXmlNode* parent = nullptr;
      if (node->GetParentNode(&parent) != S_OK || parent == nullptr) __builtin_trap();
      node->Release();
      node = parent;
    }
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char dir[] = "/tmp/qx_fuzzxml_XXXXXX";
  registerSaxReaderInOwnStore(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char16_t> text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  text.push_back(0);
  IQXXmlDocument* doc = nullptr;
  if (qxdom::newDocument(nullptr, &doc) != S_OK) __builtin_trap();
  const QXRESULT hr = doc->LoadXML(text.data());
  if (hr != S_OK && hr != E_FAIL) __builtin_trap();
  walk(doc);
  doc->Release();
  return 0;
}
