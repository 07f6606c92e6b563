// Text, comments, processing instructions and fragments.
#include "domtest.h"

namespace {

using namespace domtest;

// Text and comment go through the same steps by their shared interface. Both are named #CDATA, so
// only the type tells them apart. Data set as the node value is read back as character data, and
// the other way round.
TEST(DomLeaves, CharacterDataNamesTypesAndData) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlText> t = textNode(doc.get(), u"");
  Reference<IQXXmlComment> c = comment(doc.get(), u" note ");
  struct Case {
    IQXXmlCharacterData* node;
    uint32_t type;
    const char16_t* data;
  };
  for (const Case& k : {Case{t.get(), QX_XML_TEXT_NODE, u""}, Case{c.get(), QX_XML_COMMENT_NODE, u" note "}}) {
    EXPECT_EQ(nameOf(k.node), u"#CDATA");
    EXPECT_EQ(typeOf(k.node), k.type);
    EXPECT_EQ(read(k.node, &IQXXmlCharacterData::GetData), k.data);
    EXPECT_EQ(read(k.node, &IQXXmlNode::GetNodeValue), k.data);
    EXPECT_EQ(k.node->SetNodeValue(u"first"), S_OK);
    EXPECT_EQ(read(k.node, &IQXXmlCharacterData::GetData), u"first");
    EXPECT_EQ(k.node->SetData(u"x"), S_OK);
    EXPECT_EQ(read(k.node, &IQXXmlNode::GetNodeValue), u"x");
  }
}

// The data can be read as GetData or as the node value, and changing it leaves the target alone.
// The node name is the fixed #PI, so code that wants the target must ask GetTarget.
TEST(DomLeaves, ProcessingInstructionKeepsTargetAndData) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlProcessingInstruction> p = pi(doc.get(), u"xml-stylesheet", u"href='a.xsl'");
  EXPECT_EQ(read(p.get(), &IQXXmlProcessingInstruction::GetTarget), u"xml-stylesheet");
  EXPECT_EQ(read(p.get(), &IQXXmlProcessingInstruction::GetData), u"href='a.xsl'");
  EXPECT_EQ(read(p.get(), &IQXXmlNode::GetNodeValue), u"href='a.xsl'");
  EXPECT_EQ(nameOf(p.get()), u"#PI");
  EXPECT_EQ(typeOf(p.get()), QX_XML_PROCESSING_INSTRUCTION_NODE);
  EXPECT_EQ(p->SetData(u"d2"), S_OK);
  EXPECT_EQ(read(p.get(), &IQXXmlNode::GetNodeValue), u"d2");
  EXPECT_EQ(read(p.get(), &IQXXmlProcessingInstruction::GetTarget), u"xml-stylesheet");
}

TEST(DomLeaves, LeavesRefuseChildren) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlText> t = textNode(doc.get(), u"t");
  Reference<IQXXmlComment> c = comment(doc.get(), u"c");
  Reference<IQXXmlProcessingInstruction> p = pi(doc.get(), u"t", u"d");
  Reference<IQXXmlElement> child = element(doc.get(), u"child");
  // The casts give the braced list a single element type; with three different pointer types the
  // loop would not compile.
  for (IQXXmlNode* leaf : {static_cast<IQXXmlNode*>(t.get()), static_cast<IQXXmlNode*>(c.get()),
                           static_cast<IQXXmlNode*>(p.get())}) {
    SCOPED_TRACE(typeOf(leaf));
    // The same child is offered to each leaf in turn. As a refused call links nothing, it still
    // has no parent afterwards and can serve the next pass.
    EXPECT_EQ(leaf->AppendChild(child.get()), E_NOTIMPL);
    EXPECT_EQ(leaf->InsertBefore(child.get(), nullptr), E_NOTIMPL);
    EXPECT_EQ(leaf->ReplaceChild(child.get(), child.get()), E_NOTIMPL);
    EXPECT_EQ(leaf->RemoveChild(child.get()), E_NOTIMPL);
    EXPECT_FALSE(parentOf(child.get()));
    uint16_t has = 7;
    // Questions that have a plain "no" as an answer succeed: S_OK with 0. The calls below that
    // would hand out a node, a list or a map return E_NOTIMPL instead, and set the output to null.
    EXPECT_EQ(leaf->HasChildNodes(&has), S_OK);
    EXPECT_EQ(has, 0);
    has = 7;
    EXPECT_EQ(leaf->HasAttributes(&has), S_OK);
    EXPECT_EQ(has, 0);
    IQXXmlNode* node = reinterpret_cast<IQXXmlNode*>(0x1);
    EXPECT_EQ(leaf->GetFirstChild(&node), E_NOTIMPL);
    EXPECT_EQ(node, nullptr);
    node = reinterpret_cast<IQXXmlNode*>(0x1);
    EXPECT_EQ(leaf->GetLastChild(&node), E_NOTIMPL);
    EXPECT_EQ(node, nullptr);
    IQXXmlNodeList* list = reinterpret_cast<IQXXmlNodeList*>(0x1);
    EXPECT_EQ(leaf->GetChildNodes(&list), E_NOTIMPL);
    EXPECT_EQ(list, nullptr);
    IQXXmlNamedNodeMap* map = reinterpret_cast<IQXXmlNamedNodeMap*>(0x1);
    EXPECT_EQ(leaf->GetAttributes(&map), E_NOTIMPL);
    EXPECT_EQ(map, nullptr);
  }
}

// Appending does not merge neighbouring text: one and two remain separate nodes, linked to each
// other and to the same parent.
TEST(DomLeaves, TextNodesOfOneElementAreSiblings) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlElement> e = element(doc.get(), u"e");
  Reference<IQXXmlText> one = textNode(doc.get(), u"one");
  Reference<IQXXmlText> two = textNode(doc.get(), u"two");
  e->AppendChild(one.get());
  e->AppendChild(two.get());
  EXPECT_EQ(next(one.get()).get(), static_cast<IQXXmlNode*>(two.get()));
  EXPECT_EQ(previous(two.get()).get(), static_cast<IQXXmlNode*>(one.get()));
  EXPECT_EQ(parentOf(two.get()).get(), static_cast<IQXXmlNode*>(e.get()));
}

TEST(DomLeaves, FragmentTakesChildrenLikeAnElement) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlDocumentFragment> f = fragment(doc.get());
  EXPECT_EQ(nameOf(f.get()), u"#DOCFRAG");
  EXPECT_EQ(typeOf(f.get()), QX_XML_DOCUMENT_FRAGMENT_NODE);
  Reference<IQXXmlElement> a = element(doc.get(), u"a");
  Reference<IQXXmlText> b = textNode(doc.get(), u"b");
  f->AppendChild(a.get());
  f->AppendChild(b.get());
  EXPECT_EQ(children(f.get()), (Labels{u"a", u"b"}));
  Reference<IQXXmlElement> e = element(doc.get(), u"e");
  // Appending a fragment moves its children in their order and leaves the fragment itself out of
  // the tree. Element e ends with a and b, and f is empty and no longer holds them.
  EXPECT_EQ(e->AppendChild(f.get()), S_OK);
  EXPECT_EQ(children(e.get()), (Labels{u"a", u"b"}));
  EXPECT_EQ(children(f.get()), Labels{});
}

}  // namespace
