// The component collection interfaces. Elements, keys and values are
// IQXUnknown pointers held by counted references; containers compare and
// hash them through an IQXComparator. These are C++ interfaces between the
// library and its plug-ins: they have no IIDs (QueryInterface never yields
// them), and client code reaches them by converting the pointer it holds.
#ifndef QX_COLLECTIONS_COLLECTIONS_H
#define QX_COLLECTIONS_COLLECTIONS_H

#include <cstddef>

#include <qx/lang/Object.h>
#include <qx/util/Comparator.h>

namespace qx {

// A counted reference to a const object: the count is the object's own
// bookkeeping, not part of its observable value, so it may change through
// a const view.
template <class T>
class Reference<const T> {
 public:
  Reference() noexcept : m_p(nullptr) {}
  Reference(std::nullptr_t) noexcept : m_p(nullptr) {}
  Reference(const T* p) noexcept : m_p(p) { addRef(); }
  Reference(const Reference& other) noexcept : Reference(other.m_p) {}
  template <class U>
  Reference(const Reference<U>& other) noexcept : Reference(other.get()) {}
  Reference(Reference&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  ~Reference() { release(); }

  Reference& operator=(const T* p) noexcept {
    if (p) const_cast<T*>(p)->AddRef();
    const T* old = m_p;
    m_p = p;
    if (old) const_cast<T*>(old)->Release();
    return *this;
  }
  Reference& operator=(const Reference& other) noexcept { return *this = other.m_p; }
  Reference& operator=(Reference&& other) noexcept {
    if (this != &other) {
      release();
      m_p = other.m_p;
      other.m_p = nullptr;
    }
    return *this;
  }

  const T* get() const noexcept { return m_p; }
  const T* operator->() const noexcept { return m_p; }
  const T& operator*() const noexcept { return *m_p; }
  explicit operator bool() const noexcept { return m_p != nullptr; }
  const T* detach() noexcept {
    const T* p = m_p;
    m_p = nullptr;
    return p;
  }
  void attach(const T* p) noexcept {
    const T* old = m_p;
    m_p = p;
    if (old) const_cast<T*>(old)->Release();
  }
  void reset() noexcept { attach(nullptr); }

 private:
  void addRef() noexcept {
    if (m_p) const_cast<T*>(m_p)->AddRef();
  }
  void release() noexcept {
    if (m_p) const_cast<T*>(m_p)->Release();
  }
  const T* m_p;
};

namespace collections::qcom {

class Collection;
class Set;
class List;
class Map;
class MapEntry;
class ConstIterator;
class Iterator;
class ConstListIterator;
class ListIterator;

class QXCLASSES_API ConstIterator : public IQXUnknown {
 public:
  virtual bool hasNext() = 0;
  virtual Reference<IQXUnknown> next() = 0;

 protected:
  ConstIterator() = default;
  ConstIterator(const ConstIterator&) = default;
  ConstIterator& operator=(const ConstIterator&) = default;
  virtual ~ConstIterator();
};

class QXCLASSES_API Iterator : public virtual ConstIterator {
 public:
  // Removes the element that the last next (or previous) returned.
  virtual void remove() = 0;

 protected:
  Iterator() = default;
  Iterator(const Iterator&) = default;
  Iterator& operator=(const Iterator&) = default;
  ~Iterator() override;
};

class QXCLASSES_API ConstListIterator : public virtual ConstIterator {
 public:
  virtual bool hasPrevious() = 0;
  virtual Reference<IQXUnknown> previous() = 0;
  virtual int32_t nextIndex() const = 0;
  virtual int32_t previousIndex() const = 0;

 protected:
  ConstListIterator() = default;
  ConstListIterator(const ConstListIterator&) = default;
  ConstListIterator& operator=(const ConstListIterator&) = default;
  ~ConstListIterator() override;
};

class QXCLASSES_API ListIterator : public virtual Iterator, public virtual ConstListIterator {
 public:
  // Inserts before the element that next would return.
  virtual bool add(IQXUnknown* element) = 0;
  // Replaces the element last returned.
  virtual void set(IQXUnknown* element) = 0;

 protected:
  ListIterator() = default;
  ListIterator(const ListIterator&) = default;
  ListIterator& operator=(const ListIterator&) = default;
  ~ListIterator() override;
};

class QXCLASSES_API Collection : public IQXUnknown {
 public:
  virtual bool add(IQXUnknown* element) = 0;
  virtual bool addAll(const Collection& other) = 0;
  virtual void clear() = 0;
  virtual int32_t compareTo(const Object& other) const = 0;
  virtual bool contains(const IQXUnknown* element) const = 0;
  virtual bool containsAll(const Collection& other) const = 0;
  virtual Reference<Iterator> createIterator() = 0;
  virtual Reference<ConstIterator> createConstIterator() const = 0;
  virtual bool equals(const Object& other) const = 0;
  virtual int32_t getSize() const = 0;
  virtual uint32_t hashCode() const = 0;
  virtual bool remove(const IQXUnknown* element) = 0;
  virtual bool removeAll(const Collection& other) = 0;
  virtual bool retainAll(const Collection& other) = 0;

  bool isEmpty() const { return getSize() == 0; }

 protected:
  Collection() = default;
  Collection(const Collection&) = default;
  Collection& operator=(const Collection&) = default;
  virtual ~Collection();
};

// Holds no two elements that compare equal.
class QXCLASSES_API Set : public virtual Collection {
 protected:
  Set() = default;
  Set(const Set&) = default;
  Set& operator=(const Set&) = default;
  ~Set() override;
};

class QXCLASSES_API List : public virtual Collection {
 public:
  using Collection::add;
  using Collection::remove;

  // Inserts before position index (0 to size).
  virtual bool add(int32_t index, IQXUnknown* element) = 0;
  virtual bool addAll(int32_t index, const Collection& other) = 0;
  virtual Reference<IQXUnknown> remove(int32_t index) = 0;
  virtual Reference<ListIterator> createListIterator(int32_t index) = 0;
  virtual Reference<ConstListIterator> createConstListIterator(int32_t index) const = 0;
  // A view of the positions from `from` up to, not including, `to`.
  virtual Reference<const List> createSubList(int32_t from, int32_t to) const = 0;
  virtual Reference<List> createSubList(int32_t from, int32_t to) = 0;
  virtual Reference<IQXUnknown> get(int32_t index) const = 0;
  virtual int32_t indexOf(const IQXUnknown* element) const = 0;
  virtual int32_t lastIndexOf(const IQXUnknown* element) const = 0;
  // Returns the element replaced.
  virtual Reference<IQXUnknown> set(int32_t index, IQXUnknown* element) = 0;

  using Collection::addAll;

 protected:
  List() = default;
  List(const List&) = default;
  List& operator=(const List&) = default;
  ~List() override;
};

class QXCLASSES_API Map : public IQXUnknown {
 public:
  virtual void clear() = 0;
  virtual int32_t compareTo(const Object& other) const = 0;
  virtual bool containsKey(const IQXUnknown* key) const = 0;
  virtual bool containsValue(const IQXUnknown* value) const = 0;
  // Every element of the entry set is a MapEntry.
  virtual Reference<const Set> createEntrySet() const = 0;
  virtual Reference<Set> createEntrySet() = 0;
  virtual Reference<const Set> createKeySet() const = 0;
  virtual Reference<Set> createKeySet() = 0;
  virtual Reference<const Collection> createValueCollection() const = 0;
  virtual Reference<Collection> createValueCollection() = 0;
  virtual bool equals(const Object& other) const = 0;
  virtual Reference<IQXUnknown> get(const IQXUnknown* key) const = 0;
  virtual int32_t getSize() const = 0;
  virtual uint32_t hashCode() const = 0;
  // Returns the value replaced, or empty.
  virtual Reference<IQXUnknown> put(IQXUnknown* key, IQXUnknown* value) = 0;
  virtual void putAll(const Map& other) = 0;
  // Returns the value of the entry removed, or empty.
  virtual Reference<IQXUnknown> remove(const IQXUnknown* key) = 0;

  bool isEmpty() const { return getSize() == 0; }

 protected:
  Map() = default;
  Map(const Map&) = default;
  Map& operator=(const Map&) = default;
  virtual ~Map();
};

class QXCLASSES_API MapEntry : public IQXUnknown {
 public:
  virtual int32_t compareTo(const Object& other) const = 0;
  virtual bool equals(const Object& other) const = 0;
  virtual Reference<IQXUnknown> getKey() const = 0;
  virtual Reference<IQXUnknown> getValue() const = 0;
  virtual uint32_t hashCode() const = 0;
  // Returns the value replaced.
  virtual Reference<IQXUnknown> setValue(IQXUnknown* value) = 0;

 protected:
  MapEntry() = default;
  MapEntry(const MapEntry&) = default;
  MapEntry& operator=(const MapEntry&) = default;
  virtual ~MapEntry();
};

}  // namespace collections::qcom
}  // namespace qx

namespace qx {
struct ClassTableRow;
namespace collections {
// The collection rows of the class registry, ended by a null row.
QXCLASSES_API const ClassTableRow* collectionClassTable() noexcept;
}  // namespace collections
}  // namespace qx

#endif  // QX_COLLECTIONS_COLLECTIONS_H
