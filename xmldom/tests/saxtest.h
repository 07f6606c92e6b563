// What the parsing tests share: a registry store of their own with the
// parser component registered, and a dump of a tree as one line per node.
#ifndef QXDOM_TESTS_SAXTEST_H
#define QXDOM_TESTS_SAXTEST_H

#include <string>

#include "domtest.h"
#include "plugin_registry.h"
#include "qxtest_plugins.h"

namespace saxtest {

using namespace domtest;

class ParserTest : public PluginRegistryTest {
 protected:
  void SetUp() override {
    openRegistryFor(QXSAXREADER_LIBRARY);
    if (HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(qxtest::registerInstallPlugin("libqxsaxreader.so", &error)) << error;
  }
};

inline std::string utf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

inline std::u16string widen(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    uint32_t c = b;
    int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    if (extra) c = b & (0x3Fu >> extra);
    ++i;
    for (int k = 0; k < extra && i < s.size(); ++k, ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Text with its line ends and backslashes escaped, so a node is one line.
inline std::string oneLine(const std::u16string& s) {
  std::string out;
  for (char c : utf8(s)) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

// One line per node, depth by leading dots: "E tag", "A name=value",
// "T text", "C text", "P target data".
inline void dumpNode(IQXXmlNode* n, int depth, std::string& out) {
  const std::string pad(static_cast<size_t>(depth), '.');
  const uint32_t type = typeOf(n);
  if (type == QX_XML_TEXT_NODE) {
    out += pad + "T " + oneLine(read(n, &IQXXmlNode::GetNodeValue)) + "\n";
  } else if (type == QX_XML_COMMENT_NODE) {
    out += pad + "C " + oneLine(read(n, &IQXXmlNode::GetNodeValue)) + "\n";
  } else if (type == QX_XML_PROCESSING_INSTRUCTION_NODE) {
    void* face = nullptr;
    n->QueryInterface(IID_IQXXmlProcessingInstruction, &face);
    Reference<IQXXmlProcessingInstruction> p = adopt(static_cast<IQXXmlProcessingInstruction*>(face));
    out += pad + "P " + oneLine(read(p.get(), &IQXXmlProcessingInstruction::GetTarget)) + " " +
           oneLine(read(n, &IQXXmlNode::GetNodeValue)) + "\n";
  } else if (type == QX_XML_ELEMENT_NODE) {
    out += pad + "E " + oneLine(nameOf(n)) + "\n";
    Reference<IQXXmlNamedNodeMap> map = mapOf(n);
    uint32_t length = 0;
    map->GetLength(&length);
    for (uint32_t i = 0; i < length; ++i) {
      IQXXmlNode* a = nullptr;
      map->Item(i, &a);
      Reference<IQXXmlNode> attr = adopt(a);
      out += pad + "A " + oneLine(nameOf(attr.get())) + "=" + oneLine(read(attr.get(), &IQXXmlNode::GetNodeValue)) +
             "\n";
    }
  }
}

// A link, or null where the kind has none.
inline Reference<IQXXmlNode> link(IQXXmlNode* node, QXRESULT (IQXXmlNode::*getter)(IQXXmlNode**)) {
  IQXXmlNode* out = nullptr;
  if ((node->*getter)(&out) != S_OK) out = nullptr;
  return adopt(out);
}

// The whole tree below a node, walked without recursion (trees may be
// deep).
inline void dump(IQXXmlNode* root, int depth, std::string& out) {
  dumpNode(root, depth, out);
  Reference<IQXXmlNode> node = link(root, &IQXXmlNode::GetFirstChild);
  int level = depth + 1;
  while (node) {
    dumpNode(node.get(), level, out);
    if (Reference<IQXXmlNode> child = link(node.get(), &IQXXmlNode::GetFirstChild)) {
      node = child;
      ++level;
      continue;
    }
    while (node && node.get() != root) {
      if (Reference<IQXXmlNode> sibling = link(node.get(), &IQXXmlNode::GetNextSibling)) {
        node = sibling;
        break;
      }
      node = link(node.get(), &IQXXmlNode::GetParentNode);
      --level;
    }
    if (node.get() == root) break;
  }
}

inline std::string dumpOf(IQXXmlNode* document) {
  std::string out;
  for (Reference<IQXXmlNode> c = first(document); c; c = next(c.get())) dump(c.get(), 0, out);
  return out;
}

}  // namespace saxtest

#endif  // QXDOM_TESTS_SAXTEST_H
