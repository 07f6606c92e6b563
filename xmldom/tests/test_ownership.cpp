// Who keeps whom alive: parents their children, nothing its document;
// large and deep trees go when their last outside reference goes.
#include <atomic>
#include <thread>

#include "domtest.h"

namespace {

using namespace domtest;

TEST(DomOwnership, ReleasingAParentReleasesWhatNobodyElseHolds) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlElement> kept;
  {
    Reference<IQXXmlElement> p = element(doc.get(), u"p");
    Reference<IQXXmlElement> a = element(doc.get(), u"a");
    kept = element(doc.get(), u"kept");
    Reference<IQXXmlElement> c = element(doc.get(), u"c");
    p->AppendChild(a.get());
    p->AppendChild(kept.get());
    p->AppendChild(c.get());
    kept->SetAttribute(u"k", u"v");
  }
  // The held child outlived its parent and lost its links.
  EXPECT_FALSE(parentOf(kept.get()));
  EXPECT_FALSE(next(kept.get()));
  EXPECT_FALSE(previous(kept.get()));
  kept->AddRef();
  EXPECT_EQ(kept->Release(), 1u);
}

TEST(DomOwnership, WideSubtreeIsFreedWithItsLastReference) {
  Reference<IQXXmlDocument> doc = newDocument();
  Reference<IQXXmlElement> root = element(doc.get(), u"root");
  // 10,000 nodes: 100 elements of 99 children each (text, elements with an
  // attribute, comments).
  for (int i = 0; i < 100; ++i) {
    Reference<IQXXmlElement> branch = element(doc.get(), u"branch");
    for (int j = 0; j < 99; ++j) {
      if (j % 3 == 0) {
        branch->AppendChild(textNode(doc.get(), u"t").get());
      } else if (j % 3 == 1) {
        Reference<IQXXmlElement> leaf = element(doc.get(), u"leaf");
        leaf->SetAttribute(u"n", u"v");
        branch->AppendChild(leaf.get());
      } else {
        branch->AppendChild(comment(doc.get(), u"c").get());
      }
    }
    root->AppendChild(branch.get());
  }
  ASSERT_EQ(lengthOf(root.get()), 100u);
  doc->AppendChild(root.get());
  root.reset();
  // The document holds the tree; releasing it frees all (LeakSanitizer
  // reports anything left).
  doc.reset();
}

TEST(DomOwnership, DeepChainIsFreedWithoutRecursion) {
  constexpr int kDepth = 100000;
  Reference<IQXXmlDocument> doc = newDocument();
  // Built from the bottom, so each parent takes a whole chain.
  Reference<IQXXmlElement> top = element(doc.get(), u"n");
  for (int i = 1; i < kDepth; ++i) {
    Reference<IQXXmlElement> parent = element(doc.get(), u"n");
    ASSERT_EQ(parent->AppendChild(top.get()), S_OK);
    top = parent;
  }
  // A long sibling chain under one node as well.
  Reference<IQXXmlElement> wide = element(doc.get(), u"wide");
  for (int i = 0; i < kDepth; ++i) wide->AppendChild(textNode(doc.get(), u"").get());
  top->AppendChild(wide.get());
  wide.reset();
  top.reset();
}

}  // namespace

namespace {

using namespace domtest;

// A document released on one thread while another asks its node for it:
// the asker gets the document with a reference of its own, or null, and
// never a document that is already going.
TEST(DomOwnership, OwnerLookupRacesTheDocumentsLastRelease) {
  for (int round = 0; round < 300; ++round) {
    Reference<IQXXmlDocument> doc = newDocument();
    Reference<IQXXmlElement> e = element(doc.get(), u"e");
    std::atomic<bool> go{false};
    std::thread releaser([&] {
      while (!go.load()) {
      }
      doc.reset();
    });
    go.store(true);
    for (;;) {
      IQXXmlDocument* owner = nullptr;
      ASSERT_EQ(e->GetOwnerDocument(&owner), S_OK);
      if (owner == nullptr) break;
      EXPECT_EQ(typeOf(owner), QX_XML_DOCUMENT_NODE);
      owner->Release();
    }
    releaser.join();
  }
}

}  // namespace
