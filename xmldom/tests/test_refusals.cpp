// Arguments that the tree and attribute operations refuse, each without
// changing a link, and what a node that outlives its document answers.
#include <functional>

#include "domtest.h"

namespace {

using namespace domtest;

// A node face of some other component: answers IQXXmlNode but is none of
// ours.
struct ForeignNode final : IQXXmlNode {
  // Starts at 1 for the owner's hold; tests expect 1 again afterwards, which shows that a refused
  // call kept no reference.
  uint32_t refs = 1;
  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    // The attribute face is claimed as well, so this node passes a query for it and has to be
    // refused on other grounds: the table of attribute cases expects E_INVALIDARG for it, but
    // E_NOINTERFACE for an element.
    if (std::memcmp(&iid, &IID_IQXUnknown, sizeof iid) == 0 || std::memcmp(&iid, &IID_IQXXmlNode, sizeof iid) == 0 ||
        std::memcmp(&iid, &IID_IQXXmlAttribute, sizeof iid) == 0) {
      *out = this;
      ++refs;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  // Only counts down and never deletes, since the object is a local variable or a member of
  // Forest.
  uint32_t Release() override { return --refs; }
  QXRESULT GetNodeValue(IQXCharBuffer*) override { return E_NOTIMPL; }
  QXRESULT SetNodeValue(const QXWCHAR*) override { return E_NOTIMPL; }
  QXRESULT GetNodeName(IQXCharBuffer*) override { return E_NOTIMPL; }
  // Reports itself as an element, a type that may be a child, so the reported type gives no reason
  // to refuse it.
  QXRESULT GetNodeType(uint32_t* type) override {
    *type = QX_XML_ELEMENT_NODE;
    return S_OK;
  }
  QXRESULT GetParentNode(IQXXmlNode**) override { return E_NOTIMPL; }
  QXRESULT GetChildNodes(IQXXmlNodeList**) override { return E_NOTIMPL; }
  QXRESULT GetFirstChild(IQXXmlNode**) override { return E_NOTIMPL; }
  QXRESULT GetLastChild(IQXXmlNode**) override { return E_NOTIMPL; }
  QXRESULT GetPreviousSibling(IQXXmlNode**) override { return E_NOTIMPL; }
  QXRESULT GetNextSibling(IQXXmlNode**) override { return E_NOTIMPL; }
  QXRESULT GetAttributes(IQXXmlNamedNodeMap**) override { return E_NOTIMPL; }
  QXRESULT GetOwnerDocument(IQXXmlDocument**) override { return E_NOTIMPL; }
  QXRESULT GetPrefix(IQXCharBuffer*) override { return E_NOTIMPL; }
  QXRESULT GetLocalName(IQXCharBuffer*) override { return E_NOTIMPL; }
  QXRESULT InsertBefore(IQXXmlNode*, IQXXmlNode*) override { return E_NOTIMPL; }
  QXRESULT ReplaceChild(IQXXmlNode*, IQXXmlNode*) override { return E_NOTIMPL; }
  QXRESULT RemoveChild(IQXXmlNode*) override { return E_NOTIMPL; }
  QXRESULT AppendChild(IQXXmlNode*) override { return E_NOTIMPL; }
  QXRESULT HasChildNodes(uint16_t*) override { return E_NOTIMPL; }
  QXRESULT Reserved22() override { return E_NOTIMPL; }
  QXRESULT HasAttributes(uint16_t*) override { return E_NOTIMPL; }
};

// A tree: doc > root > (a > (a1), b); `other` is a second document with
// an element of its own; `loose` is unattached.
struct Forest {
  Reference<IQXXmlDocument> doc, other;
  // foreignDocElement is created by the second document but never appended to it, so that document
  // starts without children.
  Reference<IQXXmlElement> root, a, a1, b, loose, foreignDocElement;
  ForeignNode foreign;

  // Only four elements are linked; loose and foreignDocElement stay without a parent, ready to be
  // passed as arguments.
  Forest() {
    doc = newDocument();
    other = newDocument();
    root = element(doc.get(), u"root");
    a = element(doc.get(), u"a");
    a1 = element(doc.get(), u"a1");
    b = element(doc.get(), u"b");
    loose = element(doc.get(), u"loose");
    foreignDocElement = element(other.get(), u"elsewhere");
    doc->AppendChild(root.get());
    root->AppendChild(a.get());
    root->AppendChild(b.get());
    a->AppendChild(a1.get());
  }
  // Every link of the tree as one picture.
  std::vector<Labels> picture() {
    // A fresh forest gives {root}, {a, b}, {a1} and three empty lists. The empty ones matter too:
    // a node wrongly linked under a1, b or the second document would show up there.
    return {children(doc.get()), children(root.get()), children(a.get()), children(a1.get()), children(b.get()),
            children(other.get())};
  }
};

TEST(DomRefusals, TreeOperationsRefuseBadArgumentsWithoutChangingALink) {
  struct Case {
    const char* what;
    // Takes the forest as a parameter, so that one table entry can run on a forest built after the
    // table.
    std::function<QXRESULT(Forest&)> op;
    QXRESULT result;
  };
  // The expected codes fall into three groups: E_POINTER for a null argument, E_INVALIDARG for a
  // node that may not be linked or used here (foreign, from another document, a document, the node
  // itself or an ancestor), and E_FAIL for a node of this document that is not a child of the one
  // asked.
  const Case cases[] = {
      {"append null", [](Forest& f) { return f.a->AppendChild(nullptr); }, E_POINTER},
      {"insert null", [](Forest& f) { return f.a->InsertBefore(nullptr, f.a1.get()); }, E_POINTER},
      {"replace by null", [](Forest& f) { return f.a->ReplaceChild(nullptr, f.a1.get()); }, E_POINTER},
      {"replace null", [](Forest& f) { return f.a->ReplaceChild(f.loose.get(), nullptr); }, E_POINTER},
      {"remove null", [](Forest& f) { return f.a->RemoveChild(nullptr); }, E_POINTER},
      {"append a foreign node", [](Forest& f) { return f.a->AppendChild(&f.foreign); }, E_INVALIDARG},
      {"insert a foreign node", [](Forest& f) { return f.a->InsertBefore(&f.foreign, nullptr); }, E_INVALIDARG},
      {"replace by a foreign node", [](Forest& f) { return f.a->ReplaceChild(&f.foreign, f.a1.get()); },
       E_INVALIDARG},
      {"replace a foreign node", [](Forest& f) { return f.a->ReplaceChild(f.loose.get(), &f.foreign); },
       E_INVALIDARG},
      {"remove a foreign node", [](Forest& f) { return f.a->RemoveChild(&f.foreign); }, E_INVALIDARG},
      {"append a node of another document", [](Forest& f) { return f.a->AppendChild(f.foreignDocElement.get()); },
       E_INVALIDARG},
      {"append to another document", [](Forest& f) { return f.other->AppendChild(f.loose.get()); }, E_INVALIDARG},
      {"append a document", [](Forest& f) { return f.a->AppendChild(f.doc.get()); }, E_INVALIDARG},
      {"append another document", [](Forest& f) { return f.a->AppendChild(f.other.get()); }, E_INVALIDARG},
      {"append the node to itself", [](Forest& f) { return f.a->AppendChild(f.a.get()); }, E_INVALIDARG},
      {"append the parent", [](Forest& f) { return f.a1->AppendChild(f.a.get()); }, E_INVALIDARG},
      {"insert an ancestor", [](Forest& f) { return f.a1->InsertBefore(f.root.get(), nullptr); }, E_INVALIDARG},
      {"replace by an ancestor", [](Forest& f) { return f.a->ReplaceChild(f.root.get(), f.a1.get()); },
       E_INVALIDARG},
      {"remove a non-child", [](Forest& f) { return f.root->RemoveChild(f.a1.get()); }, E_FAIL},
      {"remove a loose node", [](Forest& f) { return f.root->RemoveChild(f.loose.get()); }, E_FAIL},
      {"replace a non-child", [](Forest& f) { return f.root->ReplaceChild(f.loose.get(), f.a1.get()); }, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so a link changed by one case cannot disturb the next.
    Forest f;
    const std::vector<Labels> before = f.picture();
    EXPECT_EQ(c.op(f), c.result);
    EXPECT_EQ(f.picture(), before);
    // Whatever reference the call took on the foreign node while examining it must have been given
    // back.
    EXPECT_EQ(f.foreign.refs, 1u);
  }
}

TEST(DomRefusals, AncestorInsideAFragmentIsRefused) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlDocumentFragment> frag = fragment(doc.get());
  Reference<IQXXmlElement> a = element(doc.get(), u"a");
  frag->AppendChild(a.get());
  // Appending a fragment is meant to move its children, and here the child is the very node that
  // would receive them, so the fragment counts as an ancestor and is refused.
  EXPECT_EQ(a->AppendChild(frag.get()), E_INVALIDARG);
  EXPECT_EQ(frag->AppendChild(frag.get()), E_INVALIDARG);
  EXPECT_EQ(children(frag.get()), Labels{u"a"});
}

TEST(DomRefusals, NodeStillInAnotherTreeMovesOut) {
  Forest f;
  ASSERT_EQ(lengthOf(f.a.get()), 1u);
  // No RemoveChild comes first: the append itself has to unlink a1 from a, whose length drops from
  // 1 to 0.
  EXPECT_EQ(f.b->AppendChild(f.a1.get()), S_OK);
  EXPECT_EQ(lengthOf(f.a.get()), 0u);
  EXPECT_EQ(children(f.b.get()), Labels{u"a1"});
  // The element pointer is cast to the node interface so that both sides of the comparison have
  // the same type.
  EXPECT_EQ(parentOf(f.a1.get()).get(), static_cast<IQXXmlNode*>(f.b.get()));
  // Through the other operations as well.
  EXPECT_EQ(f.a->InsertBefore(f.a1.get(), nullptr), S_OK);
  EXPECT_EQ(children(f.b.get()), Labels{});
  // Gives b a child that can be replaced. The next call then has to take a1 out of a and put it in
  // the place of loose.
  EXPECT_EQ(f.b->AppendChild(f.loose.get()), S_OK);
  EXPECT_EQ(f.b->ReplaceChild(f.a1.get(), f.loose.get()), S_OK);
  EXPECT_EQ(children(f.a.get()), Labels{});
  EXPECT_EQ(children(f.b.get()), Labels{u"a1"});
  EXPECT_EQ(children(f.root.get()), (Labels{u"a", u"b"}));
}

TEST(DomRefusals, AttributeNodesRefusedWithoutTouchingTheCollections) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlElement> e = element(doc.get(), u"e");
  Reference<IQXXmlElement> other = element(doc.get(), u"other");
  ASSERT_EQ(e->SetAttribute(u"k", u"v"), S_OK);
  // It has the same name as the attribute on e, so if it were wrongly accepted the length would
  // stay 1; the value check in the loop is what would notice the exchange.
  Reference<IQXXmlAttribute> onOther = attribute(doc.get(), u"k");
  IQXXmlAttribute* none = nullptr;
  ASSERT_EQ(other->SetAttributeNode(onOther.get(), &none), S_OK);
  ForeignNode foreign;
  Reference<IQXXmlElement> notAnAttribute = element(doc.get(), u"k");

  IQXXmlNamedNodeMap* rawMap = nullptr;
  ASSERT_EQ(e->GetAttributes(&rawMap), S_OK);
  Reference<IQXXmlNamedNodeMap> map = adopt(rawMap);
  struct Case {
    const char* what;
    // SetAttributeNode and SetNamedItem return the previous attribute through different pointer
    // types; the common signature uses the node type, and the lambdas cast where needed.
    std::function<QXRESULT(IQXXmlNode**)> op;
    QXRESULT result;
  };
  const Case cases[] = {
      {"null node", [&](IQXXmlNode** prev) { return e->SetAttributeNode(nullptr, reinterpret_cast<IQXXmlAttribute**>(prev)); },
       E_POINTER},
      {"null item", [&](IQXXmlNode** prev) { return map->SetNamedItem(nullptr, prev); }, E_POINTER},
      {"an element as attribute",
       [&](IQXXmlNode** prev) {
         // The cast passes an element off as an attribute, so the static type says nothing true
         // and the callee has to query for the interface.
         return e->SetAttributeNode(reinterpret_cast<IQXXmlAttribute*>(notAnAttribute.get()),
                                    reinterpret_cast<IQXXmlAttribute**>(prev));
       },
       E_NOINTERFACE},
      {"an element as item", [&](IQXXmlNode** prev) { return map->SetNamedItem(notAnAttribute.get(), prev); },
       E_NOINTERFACE},
      {"set on another element",
       [&](IQXXmlNode** prev) { return e->SetAttributeNode(onOther.get(), reinterpret_cast<IQXXmlAttribute**>(prev)); },
       E_INVALIDARG},
      {"item set on another element", [&](IQXXmlNode** prev) { return map->SetNamedItem(onOther.get(), prev); },
       E_INVALIDARG},
      {"a foreign attribute", [&](IQXXmlNode** prev) { return map->SetNamedItem(&foreign, prev); }, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts at an invalid address, so the null check below proves that a refused call clears its
    // result.
    IQXXmlNode* previous = reinterpret_cast<IQXXmlNode*>(0x1);
    EXPECT_EQ(c.op(&previous), c.result);
    EXPECT_EQ(previous, nullptr);
    uint32_t length = 0;
    map->GetLength(&length);
    // One element and one map serve all the cases, so each must leave exactly the attribute k with
    // value v for the next.
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(read(e.get(), &IQXXmlElement::GetTagName), u"e");
    qx::String value;
    EXPECT_EQ(e->GetAttribute(u"k", &value), S_OK);
    EXPECT_EQ(text(value), u"v");
  }
  // Once removed from the other element, it may be set here.
  ASSERT_EQ(other->RemoveAttribute(u"k"), S_OK);
  IQXXmlAttribute* previous = nullptr;
  // Now the names do collide: the new k displaces the old one, which comes back through previous
  // with a reference that adopt takes over.
  EXPECT_EQ(e->SetAttributeNode(onOther.get(), &previous), S_OK);
  ASSERT_NE(previous, nullptr);
  adopt(previous);
  EXPECT_EQ(foreign.refs, 1u);
}

TEST(DomRefusals, NodeOutlivingItsDocumentHasNoOwner) {
  Reference<IQXXmlElement> e;
  Reference<IQXXmlText> t;
  {
    Reference<IQXXmlDocument> doc = newDocument();
    e = element(doc.get(), u"e");
    t = textNode(doc.get(), u"t");
    // Only e is attached, so the lookups below cover one node that was in the document's tree and
    // one that never was.
    ASSERT_EQ(doc->AppendChild(e.get()), S_OK);
    ASSERT_EQ(e->SetAttribute(u"before", u"1"), S_OK);
  }
  // The document took its child list with it.
  EXPECT_FALSE(parentOf(e.get()));
  for (IQXXmlNode* node : {static_cast<IQXXmlNode*>(e.get()), static_cast<IQXXmlNode*>(t.get())}) {
    IQXXmlDocument* owner = reinterpret_cast<IQXXmlDocument*>(0x1);
    // Having no owner is an answer and not an error: the call succeeds and overwrites the invalid
    // start value with null.
    EXPECT_EQ(node->GetOwnerDocument(&owner), S_OK);
    EXPECT_EQ(owner, nullptr);
  }
  // Without its document the element takes no new attribute, while the one set earlier can still
  // be read. The later E_FAIL for the same name shows that nothing was half added.
  EXPECT_EQ(e->SetAttribute(u"after", u"2"), E_FAIL);
  qx::String value;
  EXPECT_EQ(e->GetAttribute(u"before", &value), S_OK);
  EXPECT_EQ(e->GetAttribute(u"after", &value), E_FAIL);
  // Still linkable among themselves.
  EXPECT_EQ(e->AppendChild(t.get()), S_OK);
  EXPECT_EQ(children(e.get()), Labels{u"t"});
}

}  // namespace
