// The document, its factory, and the slot tables of the faces as a caller
// without these headers sees them.
#include "domtest.h"

namespace {

using namespace domtest;

// Checks a document made in process through its interfaces: what an empty one reports, which child
// counts as its root element, what the create methods hand out and how null arguments are refused.
// The last test bypasses the C++ declarations and calls methods by their position in the virtual
// table, so reordering an interface fails here even when the code still compiles. Objects come
// from the domtest helpers, which adopt the reference a create call returns; a raw out pointer has
// to be adopted or released by the test itself.
TEST(DomDocument, NewDocumentIsEmptyAndOwnsItself) {
  Reference<IQXXmlDocument> doc = newDocument();
  EXPECT_EQ(nameOf(doc.get()), u"#DOCUMENT");
  EXPECT_EQ(typeOf(doc.get()), QX_XML_DOCUMENT_NODE);
  EXPECT_EQ(children(doc.get()), Labels{});
  IQXXmlDocument* owner = nullptr;
  EXPECT_EQ(doc->GetOwnerDocument(&owner), S_OK);
  EXPECT_EQ(adopt(owner).get(), doc.get());
  // A non-null start value shows that the failing call itself writes null to the out pointer;
  // starting from nullptr would prove nothing.
  IQXXmlElement* root = reinterpret_cast<IQXXmlElement*>(0x1);
  EXPECT_EQ(doc->GetDocumentElement(&root), E_FAIL);
  EXPECT_EQ(root, nullptr);
  void* unknown = nullptr;
  ASSERT_EQ(doc->QueryInterface(IID_IQXUnknown, &unknown), S_OK);
  // Asking for IQXUnknown must give the same address as the document face, since COM-style callers
  // compare that pointer to tell objects apart.
  EXPECT_EQ(unknown, static_cast<void*>(doc.get()));
  static_cast<IQXUnknown*>(unknown)->Release();
}

TEST(DomDocument, DocumentElementIsTheFirstElementChild) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlComment> c = comment(doc.get(), u"c");
  Reference<IQXXmlProcessingInstruction> p = pi(doc.get(), u"t", u"d");
  doc->AppendChild(c.get());
  doc->AppendChild(p.get());
  // A comment and a processing instruction are children but not elements, so the call still fails
  // and clears the pointer.
  IQXXmlElement* root = reinterpret_cast<IQXXmlElement*>(0x1);
  EXPECT_EQ(doc->GetDocumentElement(&root), E_FAIL);
  EXPECT_EQ(root, nullptr);
  Reference<IQXXmlElement> first = element(doc.get(), u"first");
  Reference<IQXXmlElement> second = element(doc.get(), u"second");
  doc->AppendChild(first.get());
  // A second element at the top level does not change the answer: the search stops at the first
  // one in child order.
  doc->AppendChild(second.get());
  EXPECT_EQ(doc->GetDocumentElement(&root), S_OK);
  EXPECT_EQ(adopt(root).get(), first.get());
}

TEST(DomDocument, FactoryMakesEveryKindOwnedByTheDocument) {
  Reference<IQXXmlDocument> doc = newDocument();
  struct Case {
    Reference<IQXXmlNode> node;
    uint32_t type;
    const char16_t* name;
  };
  // The empty tag, the name "a b" and the empty target show that the create calls do not check
  // names. Each Reference takes its own count before the temporary it was built from lets go.
  const Case cases[] = {
      {Reference<IQXXmlNode>(element(doc.get(), u"").get()), QX_XML_ELEMENT_NODE, u""},
      {Reference<IQXXmlNode>(attribute(doc.get(), u"a b").get()), QX_XML_ATTRIBUTE_NODE, u"a b"},
      {Reference<IQXXmlNode>(textNode(doc.get(), u"t").get()), QX_XML_TEXT_NODE, u"#CDATA"},
      {Reference<IQXXmlNode>(comment(doc.get(), u"c").get()), QX_XML_COMMENT_NODE, u"#CDATA"},
      {Reference<IQXXmlNode>(pi(doc.get(), u"", u"").get()), QX_XML_PROCESSING_INSTRUCTION_NODE, u"#PI"},
      {Reference<IQXXmlNode>(fragment(doc.get()).get()), QX_XML_DOCUMENT_FRAGMENT_NODE, u"#DOCFRAG"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(typeOf(c.node.get()), c.type);
    EXPECT_EQ(nameOf(c.node.get()), c.name);
    IQXXmlDocument* owner = nullptr;
    EXPECT_EQ(c.node->GetOwnerDocument(&owner), S_OK);
    EXPECT_EQ(adopt(owner).get(), doc.get());
    EXPECT_FALSE(parentOf(c.node.get()));
    // The caller's reference is the only one.
    c.node->AddRef();
    // Release returns the count that is left, so the pair goes from 1 to 2 and back to 1. A higher
    // number would mean that something besides the case table holds the node.
    EXPECT_EQ(c.node->Release(), 1u);
  }
  // Creating nodes attaches none of them; the document still has no children.
  EXPECT_EQ(children(doc.get()), Labels{});
  EXPECT_EQ(read(attribute(doc.get(), u"v").get(), &IQXXmlAttribute::GetValue), u"");
}

TEST(DomDocument, NullTextArgumentsAreRefused) {
  Reference<IQXXmlDocument> doc = newDocument();
  IQXXmlElement* e = reinterpret_cast<IQXXmlElement*>(0x1);
  EXPECT_EQ(doc->CreateElement(nullptr, &e), E_POINTER);
  EXPECT_EQ(doc->CreateElement(u"e", nullptr), E_POINTER);
  IQXXmlProcessingInstruction* p = nullptr;
  // Null data is refused, while the empty string is accepted in the factory test above.
  EXPECT_EQ(doc->CreateProcessingInstruction(u"t", nullptr, &p), E_POINTER);
  Reference<IQXXmlElement> made = element(doc.get(), u"e");
  EXPECT_EQ(made->SetAttribute(nullptr, u"v"), E_POINTER);
  EXPECT_EQ(made->GetNodeName(nullptr), E_POINTER);
}

// Slot n of a face's table, called as the table's caller does.
template <class Fn>
Fn slot(void* face, int n) {
  // The first word of the object points to its table of functions, and n indexes that table from
  // zero. The caller passes the object again as the first argument, where the platform's calling
  // convention expects `this`.
  return reinterpret_cast<Fn>((*reinterpret_cast<void***>(face))[n]);
}
using Call0 = QXRESULT (*)(void*);

TEST(DomDocument, SlotsSitWhereTheTablesSay) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlElement> e = element(doc.get(), u"tag");
  Reference<IQXXmlText> t = textNode(doc.get(), u"t");
  Reference<IQXXmlComment> c = comment(doc.get(), u"c");
  Reference<IQXXmlAttribute> a = attribute(doc.get(), u"a");

  uint32_t type = 0;
  // Slot 6 answers the node type on the element and on the document alike, because the shared node
  // methods come first in both tables.
  EXPECT_EQ(slot<QXRESULT (*)(void*, uint32_t*)>(e.get(), 6)(e.get(), &type), S_OK);
  EXPECT_EQ(type, QX_XML_ELEMENT_NODE);
  EXPECT_EQ(slot<QXRESULT (*)(void*, uint32_t*)>(doc.get(), 6)(doc.get(), &type), S_OK);
  EXPECT_EQ(type, QX_XML_DOCUMENT_NODE);
  qx::String tag;
  // Past the shared part a number depends on the face: slot 24 reads the tag on an element but is
  // reserved on a document.
  EXPECT_EQ(slot<QXRESULT (*)(void*, IQXCharBuffer*)>(e.get(), 24)(e.get(), &tag), S_OK);
  EXPECT_EQ(text(tag), u"tag");

  IQXXmlProcessingInstruction* made = nullptr;
  EXPECT_EQ((slot<QXRESULT (*)(void*, const QXWCHAR*, const QXWCHAR*, IQXXmlProcessingInstruction**)>(doc.get(), 32)(
                doc.get(), u"target", u"data", &made)),
            S_OK);
  Reference<IQXXmlProcessingInstruction> p = adopt(made);
  qx::String target;
  EXPECT_EQ(slot<QXRESULT (*)(void*, IQXCharBuffer*)>(p.get(), 26)(p.get(), &target), S_OK);
  EXPECT_EQ(text(target), u"target");

  struct Reserved {
    void* face;
    std::vector<int> slots;
  };
  // Slots that must stay in place and answer E_NOTIMPL. Removing one would move the methods after
  // it and break callers that rely on the numbers.
  const Reserved reserved[] = {
      {doc.get(), {22, 24, 25, 31, 34, 35}}, {t.get(), {22, 26, 27, 28, 29, 30, 31}},
      {c.get(), {26, 27, 28, 29, 30}},       {e.get(), {22, 28, 30, 31}},
      {a.get(), {27, 28}},
  };
  for (const Reserved& r : reserved)
    for (int n : r.slots) EXPECT_EQ(slot<Call0>(r.face, n)(r.face), E_NOTIMPL) << n;
}

}  // namespace
