// Attributes of elements, and the named node map over them.
#include <qx/lang/Exception.h>

#include "domtest.h"

namespace {

using namespace domtest;

// "name=value" of each attribute in the map's order.
Labels attributes(IQXXmlNode* e) {
  // Everything is read through GetLength and Item, so one comparison of these labels checks the
  // order by index together with each node's own name and value.
  Reference<IQXXmlNamedNodeMap> map = mapOf(e);
  uint32_t length = 0;
  EXPECT_EQ(map->GetLength(&length), S_OK);
  Labels out;
  for (uint32_t i = 0; i < length; ++i) {
    IQXXmlNode* item = nullptr;
    EXPECT_EQ(map->Item(i, &item), S_OK);
    Reference<IQXXmlNode> node = adopt(item);
    out.push_back(nameOf(node.get()) + u"=" + read(node.get(), &IQXXmlNode::GetNodeValue));
  }
  return out;
}

// Folds the result code and the value into one string, so one comparison can tell an absent
// attribute, u"(E_FAIL)", from one with an empty value. Any code but S_OK gives the same label, so
// a test that needs the exact code calls GetAttribute itself.
std::u16string valueOf(IQXXmlElement* e, const char16_t* name) {
  qx::String value;
  QXRESULT hr = e->GetAttribute(name, &value);
  return hr == S_OK ? text(value) : u"(E_FAIL)";
}

TEST(DomElement, AttributesInTheOrderOfTheirLastSetting) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char16_t*, const char16_t*>> sets;
    std::vector<const char16_t*> removes;
    Labels expected;
  };
  // Setting an existing name drops its old place and appends it, so a, b, c and then a=4 ends as
  // b, c, a. Names compare by case. Removing an absent name returns S_OK and changes nothing, and
  // the empty name is accepted.
  const Case cases[] = {
      {"none", {}, {}, {}},
      {"a b c", {{u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}}, {}, {u"a=1", u"b=2", u"c=3"}},
      {"a b c a", {{u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}, {u"a", u"4"}}, {}, {u"b=2", u"c=3", u"a=4"}},
      {"case differs", {{u"id", u"1"}, {u"ID", u"2"}, {u"Id", u"3"}}, {}, {u"id=1", u"ID=2", u"Id=3"}},
      {"remove the middle", {{u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}}, {u"b"}, {u"a=1", u"c=3"}},
      {"remove an absent name", {{u"a", u"1"}}, {u"x", u"A"}, {u"a=1"}},
      {"remove the last one", {{u"a", u"1"}}, {u"a"}, {}},
      {"empty name and value", {{u"", u""}}, {}, {u"="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reference<IQXXmlDocument> doc = newDocument();
    Reference<IQXXmlElement> e = element(doc.get(), u"e");
    for (const auto& [name, value] : c.sets) ASSERT_EQ(e->SetAttribute(name, value), S_OK);
    for (const char16_t* name : c.removes) EXPECT_EQ(e->RemoveAttribute(name), S_OK);
    EXPECT_EQ(attributes(e.get()), c.expected);
    // 7 is neither valid answer, so a call that leaves the output untouched fails the check below.
    uint16_t has = 7;
    EXPECT_EQ(e->HasAttributes(&has), S_OK);
    EXPECT_EQ(has, c.expected.empty() ? 0 : 1);
    for (const std::u16string& pair : c.expected) {
      // Splits at the first '=', which works because no name in the table contains one. For u"="
      // both halves are empty, so the empty name is looked up as well.
      const std::u16string name = pair.substr(0, pair.find(u'='));
      EXPECT_EQ(valueOf(e.get(), name.c_str()), pair.substr(pair.find(u'=') + 1));
    }
  }
}

TEST(DomElement, GetAttributeOfAnAbsentNameFailsAndLeavesTheBuffer) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlElement> e = element(doc.get(), u"e");
  e->SetAttribute(u"a", u"1");
  // The buffer starts with text of its own, so either overwriting or clearing it on failure would
  // show.
  qx::String value(u"kept");
  EXPECT_EQ(e->GetAttribute(u"A", &value), E_FAIL);
  EXPECT_EQ(e->GetAttribute(u"b", &value), E_FAIL);
  EXPECT_EQ(text(value), u"kept");
}

// The replaced node comes back through the second argument, null if the name was new. The checks
// compare node identity and not just text, so copying the new value into the old node would fail.
TEST(DomElement, SetAttributeNodeGivesBackTheReplacedNode) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlElement> e = element(doc.get(), u"e");
  Reference<IQXXmlAttribute> first = attribute(doc.get(), u"a");
  first->SetValue(u"old");
  // A non-null start value, never dereferenced, proves that the call itself writes the null.
  IQXXmlAttribute* previous = reinterpret_cast<IQXXmlAttribute*>(0x1);
  EXPECT_EQ(e->SetAttributeNode(first.get(), &previous), S_OK);
  EXPECT_EQ(previous, nullptr);
  // With b set after the first a, replacing a has a visible effect on the order: a, b becomes b,
  // a.
  e->SetAttribute(u"b", u"2");

  Reference<IQXXmlAttribute> second = attribute(doc.get(), u"a");
  second->SetValue(u"new");
  EXPECT_EQ(e->SetAttributeNode(second.get(), &previous), S_OK);
  // Adopted before previous is reused as an output below, and kept because this node is put back
  // later.
  Reference<IQXXmlAttribute> replaced = adopt(previous);
  EXPECT_EQ(replaced.get(), first.get());
  // The old node is found neither by name nor by index.
  Reference<IQXXmlNamedNodeMap> map = mapOf(e.get());
  IQXXmlNode* byName = nullptr;
  ASSERT_EQ(map->GetNamedItem(u"a", &byName), S_OK);
  // One side is an IQXXmlNode and the other an IQXXmlAttribute, so both are cast to their common
  // base to compare them.
  EXPECT_EQ(static_cast<IQXUnknown*>(adopt(byName).get()), static_cast<IQXUnknown*>(second.get()));
  for (uint32_t i = 0; i < 2; ++i) {
    IQXXmlNode* item = nullptr;
    ASSERT_EQ(map->Item(i, &item), S_OK);
    EXPECT_NE(static_cast<IQXUnknown*>(adopt(item).get()), static_cast<IQXUnknown*>(first.get()));
  }
  EXPECT_EQ(attributes(e.get()), (Labels{u"b=2", u"a=new"}));
  // Set again, the same node moves to the end and is its own predecessor.
  EXPECT_EQ(e->SetAttributeNode(replaced.get(), &previous), S_OK);
  EXPECT_EQ(adopt(previous).get(), second.get());
  EXPECT_EQ(e->SetAttributeNode(replaced.get(), &previous), S_OK);
  EXPECT_EQ(adopt(previous).get(), replaced.get());
  // The value is old again because it travels with the node: putting the first node back brings
  // its own text with it.
  EXPECT_EQ(attributes(e.get()), (Labels{u"b=2", u"a=old"}));
}

// Each value is written through one interface and read through the other, so two separate stores
// for them would show.
TEST(DomElement, AttributeValueFacesAgreeAndItHasNoTreeLinks) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlAttribute> a = attribute(doc.get(), u"xml:lang");
  EXPECT_EQ(read(a.get(), &IQXXmlAttribute::GetValue), u"");
  EXPECT_EQ(read(a.get(), &IQXXmlAttribute::GetName), u"xml:lang");
  EXPECT_EQ(typeOf(a.get()), QX_XML_ATTRIBUTE_NODE);
  EXPECT_EQ(a->SetNodeValue(u"en"), S_OK);
  EXPECT_EQ(read(a.get(), &IQXXmlAttribute::GetValue), u"en");
  EXPECT_EQ(a->SetValue(u"ja"), S_OK);
  EXPECT_EQ(read(a.get(), &IQXXmlNode::GetNodeValue), u"ja");

  Reference<IQXXmlElement> e = element(doc.get(), u"e");
  IQXXmlAttribute* none = nullptr;
  e->SetAttributeNode(a.get(), &none);
  // Attaching the attribute makes the element neither its parent nor the attribute a child.
  EXPECT_FALSE(parentOf(a.get()));
  EXPECT_EQ(children(e.get()), Labels{});
  IQXXmlNode* out = reinterpret_cast<IQXXmlNode*>(0x1);
  // The refused calls still write their outputs, null for a pointer and 0 for the flag. Text,
  // comments and processing instructions differ here: they answer HasAttributes with S_OK.
  EXPECT_EQ(a->GetFirstChild(&out), E_NOTIMPL);
  EXPECT_EQ(out, nullptr);
  IQXXmlNamedNodeMap* map = reinterpret_cast<IQXXmlNamedNodeMap*>(0x1);
  EXPECT_EQ(a->GetAttributes(&map), E_NOTIMPL);
  EXPECT_EQ(map, nullptr);
  uint16_t has = 7;
  EXPECT_EQ(a->HasAttributes(&has), E_NOTIMPL);
  EXPECT_EQ(has, 0);
}

TEST(DomElement, NamedNodeMapIsALiveViewOverTheElement) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlNamedNodeMap> map;
  {
    Reference<IQXXmlElement> e = element(doc.get(), u"e");
    map = mapOf(e.get());
    uint32_t length = 7;
    EXPECT_EQ(map->GetLength(&length), S_OK);
    EXPECT_EQ(length, 0u);
    e->SetAttribute(u"a", u"1");
    e->SetAttribute(u"b", u"2");
    EXPECT_EQ(attributes(e.get()), (Labels{u"a=1", u"b=2"}));
    e->SetAttribute(u"a", u"3");
    EXPECT_EQ(attributes(e.get()), (Labels{u"b=2", u"a=3"}));

    // Through the map, seen by the element.
    Reference<IQXXmlAttribute> c = attribute(doc.get(), u"c");
    c->SetValue(u"4");
    IQXXmlNode* previous = reinterpret_cast<IQXXmlNode*>(0x1);
    EXPECT_EQ(map->SetNamedItem(c.get(), &previous), S_OK);
    EXPECT_EQ(previous, nullptr);
    EXPECT_EQ(valueOf(e.get(), u"c"), u"4");
    IQXXmlNode* removed = nullptr;
    // Of b=2, a=3 and c=4 this leaves two, the length expected after the block.
    EXPECT_EQ(map->RemoveNamedItem(u"b", &removed), S_OK);
    EXPECT_EQ(nameOf(adopt(removed).get()), u"b");
    EXPECT_EQ(valueOf(e.get(), u"b"), u"(E_FAIL)");
  }
  // The map keeps the element alive.
  uint32_t length = 0;
  EXPECT_EQ(map->GetLength(&length), S_OK);
  EXPECT_EQ(length, 2u);
  // An absent name is no error for the map: S_OK with a null output, where the element's
  // GetAttribute gives E_FAIL. b was once present, zz never was.
  for (const char16_t* absent : {u"b", u"zz"}) {
    IQXXmlNode* out = reinterpret_cast<IQXXmlNode*>(0x1);
    EXPECT_EQ(map->GetNamedItem(absent, &out), S_OK);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<IQXXmlNode*>(0x1);
    EXPECT_EQ(map->RemoveNamedItem(absent, &out), S_OK);
    EXPECT_EQ(out, nullptr);
  }
  // Past the end: the attribute list's range error.
  const QXRESULT rangeError = qx::RangeErrorException().getResult();
  // With two attributes left, 2 is the first index past the end. The last two values would turn
  // negative if the index were handled as a signed 32-bit number.
  for (uint32_t index : {2u, 3u, 0x80000000u, 0xFFFFFFFFu}) {
    IQXXmlNode* out = reinterpret_cast<IQXXmlNode*>(0x1);
    EXPECT_EQ(map->Item(index, &out), rangeError);
    EXPECT_EQ(out, nullptr);
  }
}

}  // namespace
