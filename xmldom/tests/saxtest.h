// What the parsing tests share: a registry store of their own with the
// parser component registered, and a dump of a tree as one line per node.
#ifndef QXDOM_TESTS_SAXTEST_H
#define QXDOM_TESTS_SAXTEST_H

#include <string>

#include <qxcore/qxutf8.h>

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

inline std::string utf8(const std::u16string& s) { return qxcore::utf16ToUtf8(s); }
inline std::u16string widen(const std::string& s) { return qxcore::utf8ToUtf16(s); }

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
