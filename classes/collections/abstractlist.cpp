// The generic list, its iterator and its sub-list view.
#include <qx/collections/AbstractList.h>
#include <qx/lang/Exception.h>

namespace qx::collections::qcom {

// ---------------------------------------------------------------------------
// AbstractList

AbstractList::AbstractList() : m_modCount(0) {}

AbstractList::AbstractList(const IQXComparator* comparator)
    : AbstractCollection(comparator), m_modCount(0) {}

// The counter starts at 0 instead of being copied, because an iterator only ever compares it with
// the list it was made from.
AbstractList::AbstractList(const AbstractList& other)
    : Collection(), List(), AbstractCollection(other), m_modCount(0) {}

AbstractList::~AbstractList() = default;

// Appends by inserting through an iterator placed after the last element, which ends in the list's
// own indexed add.
bool AbstractList::add(IQXUnknown* element) {
  createListIterator(getSize())->add(element);
  return true;
}

bool AbstractList::addAll(int32_t index, const Collection& other) {
  if (index < 0 || index > getSize()) throw RangeErrorException();
  // The target iterator steps past each element it inserts, so source order is kept: adding X, Y
  // at index 1 of A, B gives A, X, Y, B.
  Reference<ListIterator> target = createListIterator(index);
  Reference<ConstIterator> it = other.createConstIterator();
  bool any = false;
  while (it->hasNext()) {
    Reference<IQXUnknown> element = it->next();
    target->add(element.get());
    any = true;
  }
  return any;
}

Reference<Iterator> AbstractList::createIterator() {
  return Reference<Iterator>(new AbstractListIterator(this, 0));
}

// One iterator class serves const and non-const callers, hence the const_cast; the caller is
// handed only the ConstIterator interface.
Reference<ConstIterator> AbstractList::createConstIterator() const {
  return Reference<ConstIterator>(new AbstractListIterator(const_cast<AbstractList*>(this), 0));
}

Reference<ListIterator> AbstractList::createListIterator(int32_t index) {
  // An index equal to getSize() is valid and puts the cursor after the last element, which is
  // where add(element) needs it.
  if (index < 0 || index > getSize()) throw RangeErrorException();
  return Reference<ListIterator>(new AbstractListIterator(this, index));
}

Reference<ConstListIterator> AbstractList::createConstListIterator(int32_t index) const {
  // The end position is accepted here too, since lastIndexOf starts from it; for an empty list, 0
  // is the only valid index.
  if (index < 0 || index > getSize()) throw RangeErrorException();
  return Reference<ConstListIterator>(
      new AbstractListIterator(const_cast<AbstractList*>(this), index));
}

// The result is a view and not a copy: its reads and writes go through to this list. Equal bounds
// are allowed and give an empty view.
Reference<List> AbstractList::createSubList(int32_t from, int32_t to) {
  if (from < 0 || to > getSize() || to < from) throw RangeErrorException();
  return Reference<List>(new AbstractListSubList(this, from, to));
}

Reference<const List> AbstractList::createSubList(int32_t from, int32_t to) const {
  return const_cast<AbstractList*>(this)->createSubList(from, to);
}

int32_t AbstractList::indexOf(const IQXUnknown* element) const {
  Reference<ConstListIterator> it = createConstListIterator(0);
  while (it->hasNext()) {
    Reference<IQXUnknown> held = it->next();
    // next() has already moved the cursor past the match, so the index of the match is the one
    // before the cursor.
    if (compareElements(held.get(), element) == 0) return it->previousIndex();
  }
  return -1;
}

int32_t AbstractList::lastIndexOf(const IQXUnknown* element) const {
  Reference<ConstListIterator> it = createConstListIterator(getSize());
  while (it->hasPrevious()) {
    Reference<IQXUnknown> held = it->previous();
    // previous() leaves the cursor in front of the match, so here nextIndex() is its position.
    // Walking from the end makes the first hit the last occurrence.
    if (compareElements(held.get(), element) == 0) return it->nextIndex();
  }
  return -1;
}

// Multiplying the running value before adding each element makes the order of elements count. An
// empty list hashes to 1, and unsigned overflow simply wraps.
uint32_t AbstractList::hashCode() const {
  uint32_t hash = 1;
  Reference<ConstIterator> it = createConstIterator();
  while (it->hasNext()) {
    Reference<IQXUnknown> element = it->next();
    hash = hash * 38u + hashElement(element.get());
  }
  return hash;
}

// Only another List can be ordered against this one; other objects raise CastFailedException,
// whereas equals answers false for them.
int32_t AbstractList::compareTo(const Object& other) const {
  if (&other == this) return 0;
  const List* list = dynamic_cast<const List*>(&other);
  if (list == nullptr) throw CastFailedException();
  return compareToList(*list);
}

bool AbstractList::equals(const Object& other) const {
  if (&other == this) return true;
  const List* list = dynamic_cast<const List*>(&other);
  if (list == nullptr) return false;
  // The size test comes first so that lists of different length are told apart without comparing a
  // single element.
  return getSize() == list->getSize() && compareToList(*list) == 0;
}

// Orders like words in a dictionary: the first unequal pair decides, and if one list is a prefix
// of the other the shorter sorts first, so A, B comes before A, B, C.
int32_t AbstractList::compareToList(const List& other) const {
  Reference<ConstIterator> mine = createConstIterator();
  Reference<ConstIterator> theirs = other.createConstIterator();
  while (mine->hasNext() && theirs->hasNext()) {
    Reference<IQXUnknown> a = mine->next();
    Reference<IQXUnknown> b = theirs->next();
    int32_t order = compareElements(a.get(), b.get());
    if (order != 0) return order;
  }
  if (mine->hasNext()) return 1;
  if (theirs->hasNext()) return -1;
  return 0;
}

// ---------------------------------------------------------------------------
// AbstractListIterator

AbstractListIterator::AbstractListIterator(AbstractList* list, int32_t index)
    : m_list(list), m_expectedModCount(list->m_modCount), m_cursor(index), m_lastReturned(-1) {}

AbstractListIterator::~AbstractListIterator() = default;

QXRESULT AbstractListIterator::QueryInterface(QXREFIID iid, void** out) {
  return ComObject::QueryInterface(iid, out);
}

uint32_t AbstractListIterator::AddRef() { return ComObject::AddRef(); }

uint32_t AbstractListIterator::Release() { return ComObject::Release(); }

// The iterator keeps its own copy of the list's change count. Any change not made through this
// iterator leaves the two apart, and the next move or edit throws.
void AbstractListIterator::checkForComodification() const {
  if (m_list->m_modCount != m_expectedModCount) throw Exception();
}

bool AbstractListIterator::hasNext() { return m_cursor < m_list->getSize(); }

Reference<IQXUnknown> AbstractListIterator::next() {
  checkForComodification();
  // The element is fetched before the cursor moves, so a get that throws leaves the iterator where
  // it was. The end is not tested here; an index past it goes to the list's get.
  Reference<IQXUnknown> element = m_list->get(m_cursor);
  m_lastReturned = m_cursor;
  ++m_cursor;
  return element;
}

bool AbstractListIterator::hasPrevious() { return m_cursor > 0; }

Reference<IQXUnknown> AbstractListIterator::previous() {
  checkForComodification();
  Reference<IQXUnknown> element = m_list->get(m_cursor - 1);
  --m_cursor;
  // After previous() the last returned index equals the cursor, while after next() it is one less;
  // remove() relies on this difference.
  m_lastReturned = m_cursor;
  return element;
}

int32_t AbstractListIterator::nextIndex() const { return m_cursor; }

int32_t AbstractListIterator::previousIndex() const { return m_cursor - 1; }

void AbstractListIterator::remove() {
  checkForComodification();
  if (m_lastReturned == -1) throw IllegalStateException();
  m_list->remove(m_lastReturned);
  // After next() returned index 2 the cursor is 3 and must drop to 2, as later elements have
  // shifted down. After previous() returned index 2 the cursor is already 2 and stays.
  if (m_lastReturned < m_cursor) --m_cursor;
  m_lastReturned = -1;
  // Matches the single step by which the list's remove must raise its own count; otherwise this
  // iterator would reject its own change.
  ++m_expectedModCount;
}

bool AbstractListIterator::add(IQXUnknown* element) {
  checkForComodification();
  bool added = m_list->add(m_cursor, element);
  if (added) {
    // Stepping over the new element keeps next() returning what it would have returned before.
    // Clearing m_lastReturned makes remove() and set() throw until the iterator has moved again.
    ++m_cursor;
    ++m_expectedModCount;
    m_lastReturned = -1;
  }
  return added;
}

void AbstractListIterator::set(IQXUnknown* element) {
  checkForComodification();
  if (m_lastReturned == -1) throw IllegalStateException();
  m_list->set(m_lastReturned, element);
  // Replacing an element counts as a change as well, so the list's set must raise m_modCount once,
  // as AbstractListSubList::set does. m_lastReturned is kept, so set() may be repeated.
  ++m_expectedModCount;
}

// ---------------------------------------------------------------------------
// AbstractListSubList

class AbstractListSubList::SubListIterator : public ComObject, public virtual ListIterator {
 public:
  // Wraps an iterator of the parent list, shifted by the view's offset: index 1 in a view starting
  // at 2 is parent position 3.
  SubListIterator(AbstractListSubList* subList, int32_t index)
      : m_subList(subList),
        m_parentIterator(subList->m_parent->createListIterator(subList->m_offset + index)) {}
  ~SubListIterator() override {
    m_parentIterator.reset();
    m_subList.reset();
  }

  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    return ComObject::QueryInterface(iid, out);
  }
  uint32_t AddRef() override { return ComObject::AddRef(); }
  uint32_t Release() override { return ComObject::Release(); }

  int32_t nextIndex() const override {
    return m_parentIterator->nextIndex() - m_subList->m_offset;
  }
  int32_t previousIndex() const override {
    return m_parentIterator->previousIndex() - m_subList->m_offset;
  }
  bool hasNext() override { return nextIndex() < m_subList->getSize(); }
  // At the start of a view with offset 2 the parent's previous index is 1, giving -1 here, so the
  // walk stops although the parent has earlier elements.
  bool hasPrevious() override { return previousIndex() >= 0; }
  Reference<IQXUnknown> next() override {
    // The parent iterator knows nothing of the view's end and would walk on into elements behind
    // it.
    if (!hasNext()) throw Exception();
    return m_parentIterator->next();
  }
  Reference<IQXUnknown> previous() override {
    if (!hasPrevious()) throw Exception();
    return m_parentIterator->previous();
  }
  void remove() override {
    // The parent goes first: if it throws, the view's size and expected count are still unchanged.
    m_parentIterator->remove();
    --m_subList->m_size;
    ++m_subList->m_expectedModCount;
  }
  bool add(IQXUnknown* element) override {
    bool added = m_parentIterator->add(element);
    ++m_subList->m_size;
    ++m_subList->m_expectedModCount;
    return added;
  }
  void set(IQXUnknown* element) override {
    m_parentIterator->set(element);
    ++m_subList->m_expectedModCount;
  }

 private:
  Reference<AbstractListSubList> m_subList;
  Reference<ListIterator> m_parentIterator;
};

AbstractListSubList::AbstractListSubList(AbstractList* parent, int32_t from, int32_t to)
    : AbstractList(parent->getComparator()), m_parent(parent),
      m_expectedModCount(parent->m_modCount), m_offset(from), m_size(to - from) {}

AbstractListSubList::~AbstractListSubList() = default;

// The view's size and offset hold only while the parent changes through the view, so a parent
// count other than the expected one makes access throw.
void AbstractListSubList::checkForComodification() const {
  if (m_parent->m_modCount != m_expectedModCount) throw Exception();
}

int32_t AbstractListSubList::getSize() const { return m_size; }

Reference<IQXUnknown> AbstractListSubList::get(int32_t index) const {
  // The bounds are the view's own. Without this test an index past m_size could still be valid in
  // the parent and reach an element outside the view.
  if (index < 0 || index >= m_size) throw RangeErrorException();
  checkForComodification();
  return m_parent->get(index + m_offset);
}

Reference<IQXUnknown> AbstractListSubList::set(int32_t index, IQXUnknown* element) {
  if (index < 0 || index >= m_size) throw RangeErrorException();
  checkForComodification();
  Reference<IQXUnknown> old = m_parent->set(index + m_offset, element);
  // Two counters move here: m_expectedModCount follows the parent's count, and m_modCount tells
  // iterators made directly over this view that it has changed.
  ++m_expectedModCount;
  ++m_modCount;
  return old;
}

bool AbstractListSubList::add(int32_t index, IQXUnknown* element) {
  if (index < 0 || index > m_size) throw RangeErrorException();
  checkForComodification();
  bool added = m_parent->add(index + m_offset, element);
  // The size and counters move only when the parent accepted the element, so a refused insert
  // leaves the view in step with its parent.
  if (added) {
    ++m_size;
    ++m_expectedModCount;
    ++m_modCount;
  }
  return added;
}

Reference<IQXUnknown> AbstractListSubList::remove(int32_t index) {
  if (index < 0 || index >= m_size) throw RangeErrorException();
  checkForComodification();
  Reference<IQXUnknown> old = m_parent->remove(index + m_offset);
  --m_size;
  ++m_expectedModCount;
  ++m_modCount;
  return old;
}

Reference<ListIterator> AbstractListSubList::createListIterator(int32_t index) {
  if (index < 0 || index > m_size) throw RangeErrorException();
  return Reference<ListIterator>(new SubListIterator(this, index));
}

}  // namespace qx::collections::qcom
