// The generic list: iteration both ways, search, comparison, hashing and
// sub-list views, all built on five position primitives. Structural
// changes are counted so that iterators and sub-lists fail fast.
#ifndef QX_COLLECTIONS_ABSTRACTLIST_H
#define QX_COLLECTIONS_ABSTRACTLIST_H

#include <qx/collections/AbstractCollection.h>

namespace qx::collections::qcom {

class AbstractListIterator;
class AbstractListSubList;

// Subclasses supply get, set, add (index), remove (index) and getSize; each
// of set, add (index) and remove (index) adds exactly one to m_modCount.
class QXCLASSES_API AbstractList : public AbstractCollection, public virtual List {
 public:
  AbstractList();
  explicit AbstractList(const IQXComparator* comparator);
  AbstractList(const AbstractList& other);
  ~AbstractList() override;

  // Element-wise: 0 for this very list, qx::CastFailedException for an
  // object that is no List, else compareToList.
  int32_t compareTo(const Object& other) const override;
  // False for an object that is no List.
  bool equals(const Object& other) const override;
  // h = h * 38 + Hash(e), from 1.
  uint32_t hashCode() const override;

  // Appends through a list iterator at the end.
  bool add(IQXUnknown* element) override;
  bool add(int32_t index, IQXUnknown* element) override = 0;
  bool addAll(const Collection& other) override { return AbstractCollection::addAll(other); }
  bool addAll(int32_t index, const Collection& other) override;
  bool remove(const IQXUnknown* element) override { return AbstractCollection::remove(element); }
  Reference<IQXUnknown> remove(int32_t index) override = 0;

  Reference<Iterator> createIterator() override;
  Reference<ConstIterator> createConstIterator() const override;
  Reference<ListIterator> createListIterator(int32_t index) override;
  Reference<ConstListIterator> createConstListIterator(int32_t index) const override;
  Reference<const List> createSubList(int32_t from, int32_t to) const override;
  Reference<List> createSubList(int32_t from, int32_t to) override;
  int32_t indexOf(const IQXUnknown* element) const override;
  int32_t lastIndexOf(const IQXUnknown* element) const override;

  int32_t getModCount() const noexcept { return m_modCount; }

 protected:
  // The comparator's order of the first pair that differs (as it gave it),
  // else which list is longer.
  int32_t compareToList(const List& other) const;

  int32_t m_modCount;

 private:
  friend class AbstractListIterator;
  friend class AbstractListSubList;
};

// The one iterator of every list; answers as any of the four iterator
// interfaces.
class QXCLASSES_API AbstractListIterator : public ComObject, public virtual ListIterator {
 public:
  AbstractListIterator(AbstractList* list, int32_t index);
  ~AbstractListIterator() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  bool hasNext() override;
  Reference<IQXUnknown> next() override;
  bool hasPrevious() override;
  Reference<IQXUnknown> previous() override;
  int32_t nextIndex() const override;
  int32_t previousIndex() const override;
  void remove() override;
  bool add(IQXUnknown* element) override;
  void set(IQXUnknown* element) override;

 private:
  void checkForComodification() const;

  Reference<AbstractList> m_list;
  int32_t m_expectedModCount;
  int32_t m_cursor;
  int32_t m_lastReturned;
};

// A window onto positions [from, to) of a parent list.
class QXCLASSES_API AbstractListSubList : public AbstractList {
 public:
  class SubListIterator;

  AbstractListSubList(AbstractList* parent, int32_t from, int32_t to);
  ~AbstractListSubList() override;

  using AbstractList::add;
  using AbstractList::remove;

  int32_t getSize() const override;
  Reference<IQXUnknown> get(int32_t index) const override;
  Reference<IQXUnknown> set(int32_t index, IQXUnknown* element) override;
  bool add(int32_t index, IQXUnknown* element) override;
  Reference<IQXUnknown> remove(int32_t index) override;
  Reference<ListIterator> createListIterator(int32_t index) override;

 private:
  void checkForComodification() const;

  Reference<AbstractList> m_parent;
  int32_t m_expectedModCount;
  int32_t m_offset;
  int32_t m_size;
};

}  // namespace qx::collections::qcom

#endif  // QX_COLLECTIONS_ABSTRACTLIST_H
