// The array list and the linked list: the position primitives.
#include <qx/collections/ArrayList.h>
#include <qx/collections/LinkedList.h>
#include <qx/lang/Exception.h>

namespace qx::collections::qcom {

// ---------------------------------------------------------------------------
// ArrayList

ArrayList::ArrayList() = default;

ArrayList::ArrayList(const IQXComparator* comparator) : AbstractList(comparator) {}

// The qualified call picks the base's addAll without virtual dispatch. m_elements is already
// constructed by the time the body runs, so it can take the elements.
ArrayList::ArrayList(const Collection& elements) { AbstractList::addAll(elements); }

ArrayList::ArrayList(const Collection& elements, const IQXComparator* comparator)
    : AbstractList(comparator) {
  AbstractList::addAll(elements);
}

// AbstractList(other) copies the base part only. m_elements starts empty here, and addAll fills it
// from other.
ArrayList::ArrayList(const ArrayList& other)
    : Collection(), List(), AbstractList(other) {
  AbstractList::addAll(other);
}

ArrayList::~ArrayList() = default;

int32_t ArrayList::getSize() const { return static_cast<int32_t>(m_elements.size()); }

Reference<IQXUnknown> ArrayList::get(int32_t index) const {
  if (index < 0 || index >= getSize()) throw RangeErrorException();
  return m_elements[static_cast<size_t>(index)];
}

// Valid indexes run from 0 to getSize() - 1. The displaced element is moved into old first, so its
// reference goes to the caller instead of being dropped by the assignment.
Reference<IQXUnknown> ArrayList::set(int32_t index, IQXUnknown* element) {
  if (index < 0 || index >= getSize()) throw RangeErrorException();
  Reference<IQXUnknown> old = std::move(m_elements[static_cast<size_t>(index)]);
  m_elements[static_cast<size_t>(index)] = element;
  ++m_modCount;
  return old;
}

bool ArrayList::add(IQXUnknown* element) {
  m_elements.emplace_back(element);
  return true;
}

bool ArrayList::add(int32_t index, IQXUnknown* element) {
  // An index equal to getSize() is allowed and appends: with 3 elements, 3 is accepted and 4
  // throws.
  if (index < 0 || index > getSize()) throw RangeErrorException();
  m_elements.emplace(m_elements.begin() + index, element);
  ++m_modCount;
  return true;
}

Reference<IQXUnknown> ArrayList::remove(int32_t index) {
  if (index < 0 || index >= getSize()) throw RangeErrorException();
  // Taken out before erase, which destroys this slot and shifts the later elements down by one.
  Reference<IQXUnknown> old = std::move(m_elements[static_cast<size_t>(index)]);
  m_elements.erase(m_elements.begin() + index);
  ++m_modCount;
  return old;
}

void ArrayList::clear() {
  // Working from the last index down means no erase has to shift elements. Each reference that
  // remove() returns is dropped at once.
  for (int32_t i = getSize() - 1; i >= 0; --i) remove(i);
  ++m_modCount;
}

// ---------------------------------------------------------------------------
// LinkedList

struct LinkedList::Node {
  Node* next;
  Node* previous;
  IQXUnknown* element;  // one reference held (none in the head)
};

// An empty list is a head linked to itself, so linking and unlinking need no special case for the
// first or last node.
void LinkedList::initHead() {
  m_head = new Node{nullptr, nullptr, nullptr};
  m_head->next = m_head;
  m_head->previous = m_head;
}

LinkedList::LinkedList() : m_head(nullptr), m_count(0) { initHead(); }

LinkedList::LinkedList(const IQXComparator* comparator)
    : AbstractList(comparator), m_head(nullptr), m_count(0) {
  initHead();
}

LinkedList::LinkedList(const Collection& elements) : m_head(nullptr), m_count(0) {
  initHead();
  // A constructor that throws gets no destructor call, so the nodes linked so far and the head
  // must be freed here before the exception goes on.
  try {
    AbstractList::addAll(elements);
  } catch (...) {
    clear();
    delete m_head;
    throw;
  }
}

LinkedList::LinkedList(const Collection& elements, const IQXComparator* comparator)
    : AbstractList(comparator), m_head(nullptr), m_count(0) {
  initHead();
  try {
    AbstractList::addAll(elements);
  } catch (...) {
    clear();
    delete m_head;
    throw;
  }
}

LinkedList::LinkedList(const LinkedList& other)
    : Collection(), List(), AbstractList(other), m_head(nullptr), m_count(0) {
  initHead();
  try {
    AbstractList::addAll(other);
  } catch (...) {
    clear();
    delete m_head;
    throw;
  }
}

// Walks the ring once, back round to the head. The successor is read before the node is deleted,
// and null elements are skipped.
LinkedList::~LinkedList() {
  Node* node = m_head->next;
  while (node != m_head) {
    Node* following = node->next;
    if (node->element) node->element->Release();
    delete node;
    node = following;
  }
  delete m_head;
}

// Walks forward from the first node without a range check, so callers check index first. An index
// equal to m_count ends on the head: with 2 elements, internalGet(2) takes two steps past the
// first node and returns m_head.
LinkedList::Node* LinkedList::internalGet(int32_t index) {
  Node* node = m_head->next;
  for (int32_t i = 0; i < index; ++i) node = node->next;
  return node;
}

const LinkedList::Node* LinkedList::internalGet(int32_t index) const {
  const Node* node = m_head->next;
  for (int32_t i = 0; i < index; ++i) node = node->next;
  return node;
}

// Inserts in front of position; passing the head therefore appends. The node is allocated before
// AddRef and before any link changes, so a failed allocation leaves the list and the element's
// count as they were.
void LinkedList::linkBefore(Node* position, IQXUnknown* element) {
  Node* node = new Node{position, position->previous, element};
  if (element) element->AddRef();
  position->previous->next = node;
  position->previous = node;
  ++m_count;
}

int32_t LinkedList::getSize() const { return m_count; }

Reference<IQXUnknown> LinkedList::get(int32_t index) const {
  if (index < 0 || index >= m_count) throw RangeErrorException();
  return Reference<IQXUnknown>(internalGet(index)->element);
}

Reference<IQXUnknown> LinkedList::set(int32_t index, IQXUnknown* element) {
  if (index < 0 || index >= m_count) throw RangeErrorException();
  Node* node = internalGet(index);
  Reference<IQXUnknown> old;
  old.attach(node->element);  // the list's reference passes to the caller
  // The new element gains its reference here, while the old one's count stays untouched because
  // attach took it over. Setting the same element again therefore also balances.
  if (element) element->AddRef();
  node->element = element;
  ++m_modCount;
  return old;
}

bool LinkedList::add(IQXUnknown* element) {
  linkBefore(m_head, element);
  return true;
}

bool LinkedList::add(int32_t index, IQXUnknown* element) {
  if (index < 0 || index > m_count) throw RangeErrorException();
  // For index equal to m_count, internalGet returns the head, and linking before the head appends.
  linkBefore(internalGet(index), element);
  ++m_modCount;
  return true;
}

Reference<IQXUnknown> LinkedList::remove(int32_t index) {
  if (index < 0 || index >= m_count) throw RangeErrorException();
  Node* node = internalGet(index);
  node->previous->next = node->next;
  node->next->previous = node->previous;
  --m_count;
  ++m_modCount;
  Reference<IQXUnknown> old;
  // The node's reference moves to the caller without AddRef or Release, so the node can be deleted
  // without touching the element.
  old.attach(node->element);
  delete node;
  return old;
}

void LinkedList::clear() {
  // Unlink everything first: releasing an element may run code that looks
  // at this list again.
  Node* node = m_head->next;
  // The detached nodes keep their own links, and the last one still points to m_head, which is
  // what ends the loop below.
  m_head->next = m_head;
  m_head->previous = m_head;
  m_count = 0;
  ++m_modCount;
  while (node != m_head) {
    Node* following = node->next;
    if (node->element) node->element->Release();
    delete node;
    node = following;
  }
}

}  // namespace qx::collections::qcom
