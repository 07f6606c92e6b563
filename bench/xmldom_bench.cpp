// The document model: walking many children by index against walking
// their sibling links, and setting many attributes on one element.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <qxdom/IQXXmlDom.h>

#include "dom.h"

namespace {

// Takes over the reference that the creating call handed out, which is why callers never release
// the raw pointer afterwards.
template <class T>
qx::Reference<T> adopt(T* p) {
  qx::Reference<T> r;
  r.attach(p);
  return r;
}

// A flat tree of one parent and the given number of children. The benchmarks build it before their
// loop, so its construction is not timed.
struct Wide {
  qx::Reference<IQXXmlDocument> doc;
  qx::Reference<IQXXmlElement> parent;
  explicit Wide(int64_t children) {
    IQXXmlDocument* d = nullptr;
    qxdom::newDocument(nullptr, &d);
    doc = adopt(d);
    IQXXmlElement* e = nullptr;
    doc->CreateElement(u"parent", &e);
    parent = adopt(e);
    for (int64_t i = 0; i < children; ++i) {
      IQXXmlElement* c = nullptr;
      doc->CreateElement(u"child", &c);
      parent->AppendChild(c);
      // Gives up the reference from CreateElement; from here on the child is reached through the
      // parent.
      c->Release();
    }
  }
};

void BM_ChildrenByItem(benchmark::State& state) {
  Wide tree(state.range(0));
  for (auto _ : state) {
    // One list serves the whole walk, so a position it keeps can carry over from item i to item i
    // + 1.
    IQXXmlNodeList* list = nullptr;
    tree.parent->GetChildNodes(&list);
    uint32_t length = 0;
    list->GetLength(&length);
    for (uint32_t i = 0; i < length; ++i) {
      IQXXmlNode* item = nullptr;
      list->Item(i, &item);
      benchmark::DoNotOptimize(item);
      item->Release();
    }
    list->Release();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChildrenByItem)->Arg(1000)->Arg(100000);

void BM_ChildrenByNextSibling(benchmark::State& state) {
  Wide tree(state.range(0));
  for (auto _ : state) {
    IQXXmlNode* node = nullptr;
    tree.parent->GetFirstChild(&node);
    while (node != nullptr) {
      IQXXmlNode* next = nullptr;
      // The sibling must be fetched before the node is released; next starts as null, which ends
      // the walk after the last child.
      node->GetNextSibling(&next);
      node->Release();
      node = next;
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChildrenByNextSibling)->Arg(1000)->Arg(100000);

// Every item through a view of its own: the walk without a kept position.
void BM_ChildrenByItemFreshView(benchmark::State& state) {
  Wide tree(state.range(0));
  for (auto _ : state) {
    for (uint32_t i = 0; i < static_cast<uint32_t>(state.range(0)); ++i) {
      IQXXmlNodeList* list = nullptr;
      tree.parent->GetChildNodes(&list);
      IQXXmlNode* item = nullptr;
      list->Item(i, &item);
      benchmark::DoNotOptimize(item);
      item->Release();
      list->Release();
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Where a fresh view has to count from the first child, item i takes about i steps: roughly
// 500,000 for 1000 children, 50 million for 10000.
BENCHMARK(BM_ChildrenByItemFreshView)->Arg(1000)->Arg(10000);

void BM_SetAttributeDistinctNames(benchmark::State& state) {
  std::vector<std::u16string> names;
  for (int i = 0; i < 1000; ++i) {
    std::string n = "attribute" + std::to_string(i);
    // Widens char by char, which is correct only because the names are plain ASCII.
    names.emplace_back(n.begin(), n.end());
  }
  IQXXmlDocument* d = nullptr;
  qxdom::newDocument(nullptr, &d);
  qx::Reference<IQXXmlDocument> doc = adopt(d);
  for (auto _ : state) {
    // A new element each time, so all 1000 calls add an attribute instead of replacing a value.
    IQXXmlElement* e = nullptr;
    doc->CreateElement(u"e", &e);
    for (const std::u16string& name : names) e->SetAttribute(name.c_str(), u"value");
    e->Release();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SetAttributeDistinctNames);

}  // namespace

BENCHMARK_MAIN();
