// The live child list, and its walk by index.
#include <random>

#include "domtest.h"

namespace {

using namespace domtest;

// Labels one item by index. Past the end the child list answers S_OK with null, shown here as
// "(null)", while the attribute map's Item fails with a range error. The start value 0x1 keeps an
// untouched output from passing for null.
std::u16string itemLabel(IQXXmlNodeList* list, uint32_t index) {
  IQXXmlNode* out = reinterpret_cast<IQXXmlNode*>(0x1);
  EXPECT_EQ(list->Item(index, &out), S_OK);
  if (out == nullptr) return u"(null)";
  return label(adopt(out).get());
}

TEST(DomLists, ChildListIsLive) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlElement> p = element(doc.get(), u"p");
  // Fetched once while p is empty and used to the end, so each later answer has to reflect p's
  // children at the time of the call.
  Reference<IQXXmlNodeList> list = listOf(p.get());
  uint32_t length = 7;
  EXPECT_EQ(list->GetLength(&length), S_OK);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(itemLabel(list.get(), 0), u"(null)");
  Reference<IQXXmlElement> a = element(doc.get(), u"a");
  Reference<IQXXmlText> b = textNode(doc.get(), u"b");
  p->AppendChild(a.get());
  p->AppendChild(b.get());
  list->GetLength(&length);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(itemLabel(list.get(), 0), u"a");
  EXPECT_EQ(itemLabel(list.get(), 1), u"b");
  EXPECT_EQ(itemLabel(list.get(), 2), u"(null)");
  EXPECT_EQ(itemLabel(list.get(), 0xFFFFFFFFu), u"(null)");
  p->RemoveChild(a.get());
  EXPECT_EQ(itemLabel(list.get(), 0), u"b");
  EXPECT_EQ(itemLabel(list.get(), 1), u"(null)");
}

TEST(DomLists, ListKeepsItsNodeAlive) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlNodeList> list;
  {
    Reference<IQXXmlElement> p = element(doc.get(), u"p");
    Reference<IQXXmlElement> a = element(doc.get(), u"a");
    p->AppendChild(a.get());
    list = listOf(p.get());
  }
  EXPECT_EQ(itemLabel(list.get(), 0), u"a");
}

// Items by any order of indices, between changes of the tree, agree with
// a walk along the siblings.
TEST(DomLists, ItemAgreesWithTheSiblingWalkUnderChanges) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlElement> p = element(doc.get(), u"p");
  std::vector<Reference<IQXXmlElement>> made;
  Reference<IQXXmlNodeList> list = listOf(p.get());
  // The fixed seed gives the same changes on each run, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    const uint32_t length = lengthOf(p.get());
    // 0 inserts, 1 removes, and 2 or 3 leave the tree alone, so reads on an unchanged tree are
    // tested too. Below three children it always inserts, so a removal never meets an empty list
    // or a modulo by zero.
    const int change = static_cast<int>(random() % 4);
    if (change == 0 || length < 3) {
      // Each round has its own name: 0 gives nAa, 25 nZa, 26 nAb and the last, 299, nNl.
      std::u16string name = u"n" + std::u16string(1, static_cast<char16_t>(u'A' + round % 26)) +
                            std::u16string(1, static_cast<char16_t>(u'a' + round / 26));
      Reference<IQXXmlElement> e = element(doc.get(), name.c_str());
      IQXXmlNode* at = nullptr;
      if (length > 0) list->Item(static_cast<uint32_t>(random() % length), &at);
      p->InsertBefore(e.get(), at);
      adopt(at);
      // Keeps removed elements alive to the end, so a new element cannot reuse the address of an
      // old one.
      made.push_back(e);
    } else if (change == 1) {
      IQXXmlNode* at = nullptr;
      list->Item(static_cast<uint32_t>(random() % length), &at);
      p->RemoveChild(adopt(at).get());
    }
    const Labels walk = forward(p.get());
    ASSERT_EQ(walk.size(), lengthOf(p.get()));
    // Forward, backward and scattered.
    for (uint32_t i = 0; i < walk.size(); ++i) ASSERT_EQ(itemLabel(list.get(), i), walk[i]) << round;
    // Testing before the decrement lets the unsigned index reach 0 and skips the loop for an empty
    // walk.
    for (uint32_t i = static_cast<uint32_t>(walk.size()); i-- > 0;) ASSERT_EQ(itemLabel(list.get(), i), walk[i]);
    for (int k = 0; k < 5 && !walk.empty(); ++k) {
      const uint32_t i = static_cast<uint32_t>(random() % walk.size());
      ASSERT_EQ(itemLabel(list.get(), i), walk[i]);
    }
  }
}

}  // namespace
