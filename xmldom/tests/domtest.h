// What the document model's tests share: a document made in process, and
// short forms for reading names, types and links through the faces.
#ifndef QXDOM_TESTS_DOMTEST_H
#define QXDOM_TESTS_DOMTEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <qx/lang/Object.h>
#include <qx/lang/String.h>

#include <qxdom/IQXXmlDom.h>

#include "dom.h"

namespace domtest {

using qx::Reference;

template <class T>
Reference<T> adopt(T* p) {
  Reference<T> r;
  r.attach(p);
  return r;
}

inline Reference<IQXXmlDocument> newDocument() {
  IQXXmlDocument* doc = nullptr;
  EXPECT_EQ(qxdom::newDocument(nullptr, &doc), S_OK);
  return adopt(doc);
}

inline std::u16string text(const qx::String& s) { return std::u16string(s.getData(), static_cast<size_t>(s.getLength())); }

// A getter's text, or "(hr)" with the failure code.
template <class Face, class Getter>
std::u16string read(Face* face, Getter getter) {
  qx::String out;
  QXRESULT hr = (face->*getter)(&out);
  if (QX_FAILED(hr)) return u"(failed)";
  return text(out);
}

inline std::u16string nameOf(IQXXmlNode* node) {
  if (node == nullptr) return u"(null)";
  return read(node, &IQXXmlNode::GetNodeName);
}

inline uint32_t typeOf(IQXXmlNode* node) {
  uint32_t type = 0;
  EXPECT_EQ(node->GetNodeType(&type), S_OK);
  return type;
}

// A node's name for tree pictures: the tag of an element, the data of
// text and comments, the name of anything else.
inline std::u16string label(IQXXmlNode* node) {
  switch (typeOf(node)) {
    case QX_XML_TEXT_NODE:
    case QX_XML_COMMENT_NODE:
      return read(node, &IQXXmlNode::GetNodeValue);
    default:
      return nameOf(node);
  }
}

// The node a navigation getter gives, counted for the caller.
inline Reference<IQXXmlNode> linked(IQXXmlNode* node, QXRESULT (IQXXmlNode::*getter)(IQXXmlNode**)) {
  IQXXmlNode* out = nullptr;
  EXPECT_EQ((node->*getter)(&out), S_OK);
  return adopt(out);
}
inline Reference<IQXXmlNode> first(IQXXmlNode* node) { return linked(node, &IQXXmlNode::GetFirstChild); }
inline Reference<IQXXmlNode> last(IQXXmlNode* node) { return linked(node, &IQXXmlNode::GetLastChild); }
inline Reference<IQXXmlNode> next(IQXXmlNode* node) { return linked(node, &IQXXmlNode::GetNextSibling); }
inline Reference<IQXXmlNode> previous(IQXXmlNode* node) { return linked(node, &IQXXmlNode::GetPreviousSibling); }
inline Reference<IQXXmlNode> parentOf(IQXXmlNode* node) { return linked(node, &IQXXmlNode::GetParentNode); }

// The labels of the children, walked forward; each child is checked to
// name `node` as its parent.
inline std::vector<std::u16string> forward(IQXXmlNode* node) {
  std::vector<std::u16string> labels;
  for (Reference<IQXXmlNode> c = first(node); c; c = next(c.get())) {
    labels.push_back(label(c.get()));
    EXPECT_EQ(parentOf(c.get()).get(), node);
  }
  return labels;
}

// The same walked back from the last child.
inline std::vector<std::u16string> backward(IQXXmlNode* node) {
  std::vector<std::u16string> labels;
  for (Reference<IQXXmlNode> c = last(node); c; c = previous(c.get())) labels.insert(labels.begin(), label(c.get()));
  return labels;
}

inline Reference<IQXXmlNodeList> listOf(IQXXmlNode* node) {
  IQXXmlNodeList* list = nullptr;
  EXPECT_EQ(node->GetChildNodes(&list), S_OK);
  return adopt(list);
}

inline Reference<IQXXmlNamedNodeMap> mapOf(IQXXmlNode* node) {
  IQXXmlNamedNodeMap* map = nullptr;
  EXPECT_EQ(node->GetAttributes(&map), S_OK);
  return adopt(map);
}

inline uint32_t lengthOf(IQXXmlNode* node) {
  uint32_t length = 0;
  EXPECT_EQ(listOf(node)->GetLength(&length), S_OK);
  return length;
}

// The children as forward, backward and the child count agree.
inline std::vector<std::u16string> children(IQXXmlNode* node) {
  std::vector<std::u16string> f = forward(node);
  EXPECT_EQ(f, backward(node));
  EXPECT_EQ(lengthOf(node), f.size());
  return f;
}

inline Reference<IQXXmlElement> element(IQXXmlDocument* doc, const char16_t* tag) {
  IQXXmlElement* out = nullptr;
  EXPECT_EQ(doc->CreateElement(tag, &out), S_OK);
  return adopt(out);
}
inline Reference<IQXXmlText> textNode(IQXXmlDocument* doc, const char16_t* data) {
  IQXXmlText* out = nullptr;
  EXPECT_EQ(doc->CreateTextNode(data, &out), S_OK);
  return adopt(out);
}
inline Reference<IQXXmlComment> comment(IQXXmlDocument* doc, const char16_t* data) {
  IQXXmlComment* out = nullptr;
  EXPECT_EQ(doc->CreateComment(data, &out), S_OK);
  return adopt(out);
}
inline Reference<IQXXmlDocumentFragment> fragment(IQXXmlDocument* doc) {
  IQXXmlDocumentFragment* out = nullptr;
  EXPECT_EQ(doc->CreateDocumentFragment(&out), S_OK);
  return adopt(out);
}
inline Reference<IQXXmlProcessingInstruction> pi(IQXXmlDocument* doc, const char16_t* target, const char16_t* data) {
  IQXXmlProcessingInstruction* out = nullptr;
  EXPECT_EQ(doc->CreateProcessingInstruction(target, data, &out), S_OK);
  return adopt(out);
}
inline Reference<IQXXmlAttribute> attribute(IQXXmlDocument* doc, const char16_t* name) {
  IQXXmlAttribute* out = nullptr;
  EXPECT_EQ(doc->CreateAttribute(name, &out), S_OK);
  return adopt(out);
}

using Labels = std::vector<std::u16string>;

}  // namespace domtest

#endif  // QXDOM_TESTS_DOMTEST_H
