// Linking nodes into trees: the four tree operations, fragments, and what
// a node reports of its place.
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
  adopt(owner);
  EXPECT_FALSE(parentOf(e.get()));
  EXPECT_FALSE(first(e.get()));
  uint16_t has = 7;
  EXPECT_EQ(e->HasChildNodes(&has), S_OK);
  EXPECT_EQ(has, 0);
}

}  // namespace
