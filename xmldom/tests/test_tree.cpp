// Linking nodes into trees: the four tree operations, fragments, and what
// a node reports of its place.
#include <functional>

#include "domtest.h"

namespace {

using namespace domtest;

TEST(DomTree, NewNodeReportsNameTypeOwnerAndNoLinks) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlElement> e = element(doc.get(), u"root");
  EXPECT_EQ(nameOf(e.get()), u"root");
  EXPECT_EQ(typeOf(e.get()), QX_XML_ELEMENT_NODE);
  IQXXmlDocument* owner = nullptr;
  EXPECT_EQ(e->GetOwnerDocument(&owner), S_OK);
  EXPECT_EQ(owner, doc.get());
  // GetOwnerDocument hands out a reference the caller owns. Adopting it and dropping the result
  // gives it back, so the document is not leaked.
  adopt(owner);
  EXPECT_FALSE(parentOf(e.get()));
  EXPECT_FALSE(first(e.get()));
  EXPECT_FALSE(next(e.get()));
  // Starts at a value that is neither true nor false, so the 0 below must have been written by the
  // call.
  uint16_t has = 7;
  EXPECT_EQ(e->HasChildNodes(&has), S_OK);
  EXPECT_EQ(has, 0);
}

// One tree operation case: a parent p holding the children a, b, c (or
// none), the spare nodes x, y, a fragment f holding x and y, and an empty
// fragment g.
struct Nodes {
  // Built anew for every case, so no case sees links left by an earlier one.
  Reference<IQXXmlDocument> doc;
  Reference<IQXXmlElement> p, a, b, c, x, y;
  Reference<IQXXmlDocumentFragment> f, g;
};

struct TreeCase {
  // More than a label: the set-up below searches this text for "fragment" and "empty" to decide
  // whether f is filled. Rewording a case can change what it tests.
  const char* what;
  bool withChildren;
  std::function<QXRESULT(Nodes&)> op;
  QXRESULT result;
  // The labels of p's children after the operation. They are checked after a refused operation
  // too, which must leave the list as it was.
  Labels expected;
};

TEST(DomTree, OperationsLinkInOrderAndKeepBothEndsReachable) {
  // A reference node that is no child of p is treated in two ways: InsertBefore appends and
  // returns S_OK, while ReplaceChild returns E_FAIL and changes nothing. Where the new node is
  // already a child, it leaves its old place first: replacing a by b in a, b, c gives b, c. Using
  // a node as its own reference keeps the list unchanged. An empty fragment adds nothing, yet
  // ReplaceChild still removes the old child.
  const std::vector<TreeCase> cases = {
      {"append three", false,
       [](Nodes& n) {
         // Only the result of the last call is returned. If one of the first two failed, the
         // missing label would show in the comparison of the children.
         n.p->AppendChild(n.a.get());
         n.p->AppendChild(n.b.get());
         return n.p->AppendChild(n.c.get());
       },
       S_OK, {u"a", u"b", u"c"}},
      {"insert before the first", true, [](Nodes& n) { return n.p->InsertBefore(n.x.get(), n.a.get()); }, S_OK,
       {u"x", u"a", u"b", u"c"}},
      {"insert before the middle", true, [](Nodes& n) { return n.p->InsertBefore(n.x.get(), n.b.get()); }, S_OK,
       {u"a", u"x", u"b", u"c"}},
      {"insert before null appends", true, [](Nodes& n) { return n.p->InsertBefore(n.x.get(), nullptr); }, S_OK,
       {u"a", u"b", u"c", u"x"}},
      {"insert before a non-child appends", true, [](Nodes& n) { return n.p->InsertBefore(n.x.get(), n.y.get()); },
       S_OK, {u"a", u"b", u"c", u"x"}},
      {"insert into an empty list", false, [](Nodes& n) { return n.p->InsertBefore(n.x.get(), nullptr); }, S_OK,
       {u"x"}},
      {"replace the first", true, [](Nodes& n) { return n.p->ReplaceChild(n.x.get(), n.a.get()); }, S_OK,
       {u"x", u"b", u"c"}},
      {"replace the last", true, [](Nodes& n) { return n.p->ReplaceChild(n.x.get(), n.c.get()); }, S_OK,
       {u"a", u"b", u"x"}},
      {"replace with old not a child", true, [](Nodes& n) { return n.p->ReplaceChild(n.x.get(), n.y.get()); },
       E_FAIL, {u"a", u"b", u"c"}},
      {"replace by its own next sibling", true, [](Nodes& n) { return n.p->ReplaceChild(n.b.get(), n.a.get()); },
       S_OK, {u"b", u"c"}},
      {"replace by itself", true, [](Nodes& n) { return n.p->ReplaceChild(n.b.get(), n.b.get()); }, S_OK,
       {u"a", u"b", u"c"}},
      {"insert before itself", true, [](Nodes& n) { return n.p->InsertBefore(n.b.get(), n.b.get()); }, S_OK,
       {u"a", u"b", u"c"}},
      {"move a child to the front", true, [](Nodes& n) { return n.p->InsertBefore(n.c.get(), n.a.get()); }, S_OK,
       {u"c", u"a", u"b"}},
      {"append a fragment", true, [](Nodes& n) { return n.p->AppendChild(n.f.get()); }, S_OK,
       {u"a", u"b", u"c", u"x", u"y"}},
      {"append a fragment to a childless parent", false, [](Nodes& n) { return n.p->AppendChild(n.f.get()); }, S_OK,
       {u"x", u"y"}},
      {"insert a fragment first", true, [](Nodes& n) { return n.p->InsertBefore(n.f.get(), n.a.get()); }, S_OK,
       {u"x", u"y", u"a", u"b", u"c"}},
      {"insert a fragment in the middle", true, [](Nodes& n) { return n.p->InsertBefore(n.f.get(), n.b.get()); },
       S_OK, {u"a", u"x", u"y", u"b", u"c"}},
      {"replace the first by a fragment", true, [](Nodes& n) { return n.p->ReplaceChild(n.f.get(), n.a.get()); },
       S_OK, {u"x", u"y", u"b", u"c"}},
      {"replace the middle by a fragment", true, [](Nodes& n) { return n.p->ReplaceChild(n.f.get(), n.b.get()); },
       S_OK, {u"a", u"x", u"y", u"c"}},
      {"replace the last by a fragment", true, [](Nodes& n) { return n.p->ReplaceChild(n.f.get(), n.c.get()); },
       S_OK, {u"a", u"b", u"x", u"y"}},
      {"append an empty fragment", true, [](Nodes& n) { return n.p->AppendChild(n.g.get()); }, S_OK,
       {u"a", u"b", u"c"}},
      {"insert an empty fragment first", true, [](Nodes& n) { return n.p->InsertBefore(n.g.get(), n.a.get()); },
       S_OK, {u"a", u"b", u"c"}},
      {"replace the first by an empty fragment", true,
       [](Nodes& n) { return n.p->ReplaceChild(n.g.get(), n.a.get()); }, S_OK, {u"b", u"c"}},
      {"replace the middle by an empty fragment", true,
       [](Nodes& n) { return n.p->ReplaceChild(n.g.get(), n.b.get()); }, S_OK, {u"a", u"c"}},
      {"replace the last by an empty fragment", true,
       [](Nodes& n) { return n.p->ReplaceChild(n.g.get(), n.c.get()); }, S_OK, {u"a", u"b"}},
      {"remove the middle", true, [](Nodes& n) { return n.p->RemoveChild(n.b.get()); }, S_OK, {u"a", u"c"}},
  };
  for (const TreeCase& tc : cases) {
    SCOPED_TRACE(tc.what);
    Nodes n;
    n.doc = newDocument();
    n.p = element(n.doc.get(), u"p");
    n.a = element(n.doc.get(), u"a");
    n.b = element(n.doc.get(), u"b");
    n.c = element(n.doc.get(), u"c");
    n.x = element(n.doc.get(), u"x");
    n.y = element(n.doc.get(), u"y");
    n.f = fragment(n.doc.get());
    n.g = fragment(n.doc.get());
    if (tc.withChildren) {
      // The casts give the list a single element type. The order of appending fixes the starting
      // list a, b, c that the expected labels assume.
      for (IQXXmlNode* child : {static_cast<IQXXmlNode*>(n.a.get()), static_cast<IQXXmlNode*>(n.b.get()),
                                static_cast<IQXXmlNode*>(n.c.get())})
        ASSERT_EQ(n.p->AppendChild(child), S_OK);
    }
    const std::string what(tc.what);
    const bool fragmentCase = what.find("fragment") != std::string::npos;
    // Both words matter. "insert into an empty list" has "empty" but is no fragment case, and
    // "append an empty fragment" has both and leaves f unfilled. In the remaining fragment cases x
    // and y move into f before the operation runs.
    if (fragmentCase && what.find("empty") == std::string::npos) {
      ASSERT_EQ(n.f->AppendChild(n.x.get()), S_OK);
      ASSERT_EQ(n.f->AppendChild(n.y.get()), S_OK);
    }
    EXPECT_EQ(tc.op(n), tc.result);
    EXPECT_EQ(children(n.p.get()), tc.expected);
    // A fragment is never linked, and is empty once used.
    if (fragmentCase) {
      // In the filled cases f held x and y just before the operation, so an empty list here means
      // they were moved and not copied. In the other cases neither f nor g had children.
      EXPECT_EQ(children(n.f.get()), Labels{});
      EXPECT_EQ(children(n.g.get()), Labels{});
      EXPECT_FALSE(parentOf(n.f.get()));
    }
  }
}

TEST(DomTree, RemovingTheOnlyChildLeavesNoLinks) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlElement> p = element(doc.get(), u"p");
  Reference<IQXXmlElement> a = element(doc.get(), u"a");
  ASSERT_EQ(p->AppendChild(a.get()), S_OK);
  EXPECT_EQ(p->RemoveChild(a.get()), S_OK);
  // Both ends are checked, because removing an only child has to clear the first and the last link
  // of the parent. The removed node is still held by the test, so its own links can be examined
  // too.
  EXPECT_FALSE(first(p.get()));
  EXPECT_FALSE(last(p.get()));
  EXPECT_EQ(lengthOf(p.get()), 0u);
  EXPECT_FALSE(parentOf(a.get()));
  EXPECT_FALSE(next(a.get()));
  EXPECT_FALSE(previous(a.get()));
}

TEST(DomTree, ReplacedNodeLosesItsLinks) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlElement> p = element(doc.get(), u"p");
  Reference<IQXXmlElement> a = element(doc.get(), u"a");
  Reference<IQXXmlElement> b = element(doc.get(), u"b");
  Reference<IQXXmlElement> c = element(doc.get(), u"c");
  Reference<IQXXmlElement> x = element(doc.get(), u"x");
  for (IQXXmlNode* n : {static_cast<IQXXmlNode*>(a.get()), static_cast<IQXXmlNode*>(b.get()),
                        static_cast<IQXXmlNode*>(c.get())})
    p->AppendChild(n);
  // b is the middle child, so before the call it has a parent and a sibling on each side, and each
  // of the three checks below has a link to find cleared.
  ASSERT_EQ(p->ReplaceChild(x.get(), b.get()), S_OK);
  EXPECT_FALSE(parentOf(b.get()));
  EXPECT_FALSE(next(b.get()));
  EXPECT_FALSE(previous(b.get()));
  EXPECT_EQ(parentOf(x.get()).get(), p.get());
}

TEST(DomTree, PrefixAndLocalNameSplitAtTheFirstColon) {
  struct Case {
    const char16_t* name;
    const char16_t* prefix;
    const char16_t* local;
  };
  // Only the first colon splits, so "a:b:c" gives "a" and "b:c". Without a colon the prefix is
  // empty and the whole name is local. A colon at either end leaves that side empty, and the empty
  // name is accepted with both parts empty.
  const Case cases[] = {
      {u"xs:element", u"xs", u"element"}, {u"plain", u"", u"plain"}, {u"a:b:c", u"a", u"b:c"},
      {u":lead", u"", u"lead"},           {u"trail:", u"trail", u""}, {u"", u"", u""},
  };
  Reference<IQXXmlDocument> doc = newDocument();
  for (const Case& c : cases) {
    Reference<IQXXmlElement> e = element(doc.get(), c.name);
    EXPECT_EQ(read(e.get(), &IQXXmlNode::GetPrefix), c.prefix);
    EXPECT_EQ(read(e.get(), &IQXXmlNode::GetLocalName), c.local);
    // Attributes must split their names just as elements do, so every row runs against both kinds.
    Reference<IQXXmlAttribute> a = attribute(doc.get(), c.name);
    EXPECT_EQ(read(a.get(), &IQXXmlNode::GetPrefix), c.prefix);
    EXPECT_EQ(read(a.get(), &IQXXmlNode::GetLocalName), c.local);
  }
}

TEST(DomTree, NodeValueOfElementDocumentAndFragmentIsUnexpected) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlElement> e = element(doc.get(), u"e");
  Reference<IQXXmlDocumentFragment> f = fragment(doc.get());
  for (IQXXmlNode* node : {static_cast<IQXXmlNode*>(e.get()), static_cast<IQXXmlNode*>(doc.get()),
                           static_cast<IQXXmlNode*>(f.get())}) {
    // Filled beforehand so that the check after the call shows a failing getter leaves the
    // caller's string alone.
    qx::String out(u"untouched");
    // These kinds refuse with E_UNEXPECTED instead of returning an empty value, and writing is
    // refused with the same code.
    EXPECT_EQ(node->GetNodeValue(&out), E_UNEXPECTED);
    EXPECT_EQ(text(out), u"untouched");
    EXPECT_EQ(node->SetNodeValue(u"v"), E_UNEXPECTED);
  }
}

TEST(DomTree, GettersHandOutTheFaceOfTheKind) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlElement> p = element(doc.get(), u"p");
  Reference<IQXXmlElement> e = element(doc.get(), u"e");
  Reference<IQXXmlText> t = textNode(doc.get(), u"t");
  Reference<IQXXmlComment> c = comment(doc.get(), u"c");
  p->AppendChild(e.get());
  p->AppendChild(t.get());
  p->AppendChild(c.get());
  // Each handed-out pointer is the face QueryInterface gives for the kind.
  struct Case {
    // The node to query, with the interface id whose face the tree getters must return. For the
    // comment that is the plain node interface.
    IQXXmlNode* node;
    const QXIID* iid;
  };
  // Walks the children in step with the table, so the rows have to stay in the order of the
  // AppendChild calls: element, text, comment.
  Reference<IQXXmlNode> got = first(p.get());
  for (const Case& k : {Case{e.get(), &IID_IQXXmlElement}, Case{t.get(), &IID_IQXXmlText},
                        Case{c.get(), &IID_IQXXmlNode}}) {
    // Has to stop the test, since a null here, from a missing sibling, would be dereferenced
    // further down.
    ASSERT_TRUE(got);
    void* face = nullptr;
    ASSERT_EQ(k.node->QueryInterface(*k.iid, &face), S_OK);
    // Compared as void pointers, so the addresses themselves must match. A different face of the
    // same object would not pass.
    EXPECT_EQ(static_cast<void*>(got.get()), face);
    // Gives back the reference QueryInterface added. The address is compared once more below,
    // which is sound because the test and the parent still hold the node.
    static_cast<IQXUnknown*>(face)->Release();
    // One identity: IQXUnknown gives the same face.
    void* unknown = nullptr;
    // The component model requires one fixed IQXUnknown pointer per object, and callers compare it
    // to tell objects apart. The check here is stricter: that pointer must also equal the face of
    // the kind.
    ASSERT_EQ(got->QueryInterface(IID_IQXUnknown, &unknown), S_OK);
    EXPECT_EQ(unknown, face);
    static_cast<IQXUnknown*>(unknown)->Release();
    got = next(got.get());
  }
}

}  // namespace
