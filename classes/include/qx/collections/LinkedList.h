// A list in a circular doubly linked chain with one empty head node.
#ifndef QX_COLLECTIONS_LINKEDLIST_H
#define QX_COLLECTIONS_LINKEDLIST_H

#include <qx/collections/AbstractList.h>

namespace qx::collections::qcom {

class QXCLASSES_API LinkedList : public AbstractList {
 public:
  LinkedList();
  explicit LinkedList(const IQXComparator* comparator);
  explicit LinkedList(const Collection& elements);
  LinkedList(const Collection& elements, const IQXComparator* comparator);
  LinkedList(const LinkedList& other);
  ~LinkedList() override;

  using AbstractList::remove;

  int32_t getSize() const override;
  Reference<IQXUnknown> get(int32_t index) const override;
  Reference<IQXUnknown> set(int32_t index, IQXUnknown* element) override;
  // Appends before the head; not a structural change for the iterators.
  bool add(IQXUnknown* element) override;
  bool add(int32_t index, IQXUnknown* element) override;
  Reference<IQXUnknown> remove(int32_t index) override;
  void clear() override;

 private:
  struct Node;

  // The node at index, walking forward from the head (index = size gives
  // the head itself).
  Node* internalGet(int32_t index);
  const Node* internalGet(int32_t index) const;
  void linkBefore(Node* position, IQXUnknown* element);
  void initHead();

  Node* m_head;
  int32_t m_count;
};

}  // namespace qx::collections::qcom

#endif  // QX_COLLECTIONS_LINKEDLIST_H
