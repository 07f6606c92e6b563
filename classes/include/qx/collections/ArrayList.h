// A list in one contiguous growable array.
#ifndef QX_COLLECTIONS_ARRAYLIST_H
#define QX_COLLECTIONS_ARRAYLIST_H

#include <vector>

#include <qx/collections/AbstractList.h>

namespace qx::collections::qcom {

// Supplies the position primitives that AbstractList builds iteration, search and sub-lists on.
class QXCLASSES_API ArrayList : public AbstractList {
 public:
  ArrayList();
  explicit ArrayList(const IQXComparator* comparator);
  explicit ArrayList(const Collection& elements);
  ArrayList(const Collection& elements, const IQXComparator* comparator);
  ArrayList(const ArrayList& other);
  ~ArrayList() override;

  using AbstractList::remove;

  int32_t getSize() const override;
  Reference<IQXUnknown> get(int32_t index) const override;
  Reference<IQXUnknown> set(int32_t index, IQXUnknown* element) override;
  // Appends; not a structural change for the iterators.
  bool add(IQXUnknown* element) override;
  // Shifts the later elements up, so it counts as a structural change, unlike the append above.
  bool add(int32_t index, IQXUnknown* element) override;
  Reference<IQXUnknown> remove(int32_t index) override;
  void clear() override;

 private:
  // Each slot holds a counted reference, which keeps its element alive. Growth may move the slots,
  // so keep no pointer into the vector across an add.
  std::vector<Reference<IQXUnknown>> m_elements;
};

}  // namespace qx::collections::qcom

#endif  // QX_COLLECTIONS_ARRAYLIST_H
