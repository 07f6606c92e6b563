// The typed collection views and their iterators.
#include <qx/collections/TypedCollections.h>
#include <qx/lang/Exception.h>

namespace qx::collections {

namespace {

// Turns an object into the interface pointer that the wrapped collections take; null stays null.
// The const is cast away because those collections accept only non-const pointers.
IQXUnknown* unknownOf(const Object* object) {
  return object != nullptr ? const_cast<ComObject*>(static_cast<const ComObject*>(object))
                           : nullptr;
}

// Checks an element on its way out of an untyped collection. Null passes through as an empty
// reference, while an object of another class raises CastFailedException.
template <class T>
Reference<T> typed(const Reference<IQXUnknown>& element) {
  if (!element) return Reference<T>();
  T* object = dynamic_cast<T*>(Object::fromUnknown(element.get()));
  if (object == nullptr) throw CastFailedException();
  return Reference<T>(object);
}

}  // namespace

template <class T>
ConstIterator<T>::ConstIterator(qcom::ConstIterator* iterator) : m_iterator(iterator) {}

template <class T>
ConstIterator<T>::~ConstIterator() = default;

template <class T>
bool ConstIterator<T>::hasNext() {
  return m_iterator->hasNext();
}

// The inner next() has already run when the type check fails, so a CastFailedException comes after
// the inner iterator was asked for that element.
template <class T>
Reference<T> ConstIterator<T>::next() {
  return typed<T>(m_iterator->next());
}

template <class T>
Iterator<T>::Iterator(qcom::Iterator* iterator) : m_iterator(iterator) {}

template <class T>
Iterator<T>::~Iterator() = default;

template <class T>
bool Iterator<T>::hasNext() {
  return m_iterator->hasNext();
}

template <class T>
Reference<T> Iterator<T>::next() {
  return typed<T>(m_iterator->next());
}

// Goes straight to the wrapped iterator, so which element is removed, and when the call is
// allowed, is decided there.
template <class T>
void Iterator<T>::remove() {
  m_iterator->remove();
}

template <class T>
Collection<T>::Collection(qcom::Collection* collection) : m_collection(collection) {}

// The copy wraps the same underlying collection as other and does not duplicate elements: an add
// through one view shows in both.
template <class T>
Collection<T>::Collection(const Collection& other)
    : Object(other), m_collection(other.m_collection) {}

template <class T>
Collection<T>::~Collection() = default;

// Unwraps the other operand before a comparison, so that two views compare by their underlying
// collections and not as a collection against a wrapper. Only a view with the same T is
// recognised; other objects, and views whose inner collection is not an Object, are passed on
// unchanged.
template <class T>
const Object& Collection<T>::peer(const Object& other) const {
  const Collection* view = dynamic_cast<const Collection*>(&other);
  if (view == nullptr) return other;
  const Object* inner = dynamic_cast<const Object*>(view->m_collection.get());
  return inner != nullptr ? *inner : other;
}

template <class T>
int32_t Collection<T>::compareTo(const Object& other) const {
  return m_collection->compareTo(peer(other));
}

template <class T>
bool Collection<T>::equals(const Object& other) const {
  return m_collection->equals(peer(other));
}

template <class T>
uint32_t Collection<T>::hashCode() const {
  return m_collection->hashCode();
}

template <class T>
bool Collection<T>::add(T* element) {
  return m_collection->add(unknownOf(element));
}

template <class T>
bool Collection<T>::contains(const T* element) const {
  return m_collection->contains(unknownOf(element));
}

template <class T>
bool Collection<T>::remove(const T* element) {
  return m_collection->remove(unknownOf(element));
}

// Both sides are views of the same T, so the wrapped collections are handed over directly, with no
// check of the single elements.
template <class T>
bool Collection<T>::addAll(const Collection& other) {
  return m_collection->addAll(*other.m_collection);
}

template <class T>
void Collection<T>::clear() {
  m_collection->clear();
}

// The temporary reference to the inner iterator lives until the end of the full expression, so the
// wrapper is built while that iterator still exists.
template <class T>
Reference<Iterator<T>> Collection<T>::createIterator() {
  return Reference<Iterator<T>>(new Iterator<T>(m_collection->createIterator().get()));
}

template <class T>
Reference<ConstIterator<T>> Collection<T>::createConstIterator() const {
  return Reference<ConstIterator<T>>(
      new ConstIterator<T>(m_collection->createConstIterator().get()));
}

template <class T>
int32_t Collection<T>::getSize() const {
  return m_collection->getSize();
}

template <class T>
bool Collection<T>::isEmpty() const {
  return getSize() == 0;
}

template <class T>
bool Collection<T>::removeAll(const Collection& other) {
  return m_collection->removeAll(*other.m_collection);
}

template <class T>
bool Collection<T>::retainAll(const Collection& other) {
  return m_collection->retainAll(*other.m_collection);
}

// Adds no state to Collection<T>; the parameter type is what ensures that a set is wrapped.
template <class T>
Set<T>::Set(qcom::Set* set) : Collection<T>(set) {}

template <class T>
Set<T>::Set(const Set& other) : Collection<T>(other) {}

template <class T>
Set<T>::~Set() = default;

// The member templates are defined in this source file, so other sources can link only against the
// instantiations listed here. A further element type needs its own line for each of the four
// templates.
template class ConstIterator<String>;
template class ConstIterator<Integer32>;
template class Iterator<String>;
template class Iterator<Integer32>;
template class Collection<String>;
template class Collection<Integer32>;
template class Set<String>;
template class Set<Integer32>;

}  // namespace qx::collections
