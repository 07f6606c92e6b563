// Typed views over a component collection: the elements go in and come out
// as T. The library provides them for qx::String and qx::Integer32.
#ifndef QX_COLLECTIONS_TYPEDCOLLECTIONS_H
#define QX_COLLECTIONS_TYPEDCOLLECTIONS_H

#include <qx/collections/Collections.h>
#include <qx/lang/Integer32.h>
#include <qx/lang/String.h>

namespace qx::collections {

// Hands out the elements of a component iterator as T; an element that is
// no T throws qx::CastFailedException.
template <class T>
class QXCLASSES_API ConstIterator : public Object {
 public:
  explicit ConstIterator(qcom::ConstIterator* iterator);
  ~ConstIterator() override;

  virtual bool hasNext();
  virtual Reference<T> next();

 private:
  Reference<qcom::ConstIterator> m_iterator;
};

template <class T>
class QXCLASSES_API Iterator : public Object {
 public:
  explicit Iterator(qcom::Iterator* iterator);
  ~Iterator() override;

  virtual bool hasNext();
  virtual Reference<T> next();
  virtual void remove();

 private:
  Reference<qcom::Iterator> m_iterator;
};

template <class T>
class QXCLASSES_API Collection : public Object {
 public:
  // Takes a reference to the component collection.
  explicit Collection(qcom::Collection* collection);
  Collection(const Collection& other);
  ~Collection() override;

  // Forwarded to the component collection; where the other object is a
  // typed view too, its component collection is what is passed on.
  int32_t compareTo(const Object& other) const override;
  bool equals(const Object& other) const override;
  uint32_t hashCode() const override;

  virtual bool add(T* element);
  virtual bool contains(const T* element) const;
  virtual bool remove(const T* element);
  virtual bool addAll(const Collection& other);
  virtual void clear();
  virtual Reference<Iterator<T>> createIterator();
  virtual Reference<ConstIterator<T>> createConstIterator() const;
  virtual int32_t getSize() const;
  virtual bool isEmpty() const;
  virtual bool removeAll(const Collection& other);
  virtual bool retainAll(const Collection& other);

  qcom::Collection* getCollection() const noexcept { return m_collection.get(); }

 private:
  const Object& peer(const Object& other) const;

  Reference<qcom::Collection> m_collection;
};

template <class T>
class QXCLASSES_API Set : public virtual Collection<T> {
 public:
  explicit Set(qcom::Set* set);
  Set(const Set& other);
  ~Set() override;
};

extern template class ConstIterator<String>;
extern template class ConstIterator<Integer32>;
extern template class Iterator<String>;
extern template class Iterator<Integer32>;
extern template class Collection<String>;
extern template class Collection<Integer32>;
extern template class Set<String>;
extern template class Set<Integer32>;

}  // namespace qx::collections

#endif  // QX_COLLECTIONS_TYPEDCOLLECTIONS_H
