// Elements and their attributes: an ordered array of what was set, with an
// index by name once an element has many. An attribute that nobody asked
// for as a node is its name and value alone.
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dom.h"

namespace qxdom {

namespace {

// The attribute of ours behind a stored or given node, or null.
CQXXmlAttribute* attributeOf(const qx::Reference<CQXXmlNode>& node) noexcept {
  // The pointer carries no reference of its own, so the caller must keep the node alive by other
  // means. The type check comes before the cast because a static_cast to the wrong kind would go
  // unnoticed.
  return node && node->nodeType() == QX_XML_ATTRIBUTE_NODE ? static_cast<CQXXmlAttribute*>(node.get()) : nullptr;
}

// Past this many attributes a name is looked up through the index.
constexpr uint32_t kIndexFrom = 12;

std::u16string_view viewOf(const TextView& text) noexcept {
  return std::u16string_view(text.data, static_cast<size_t>(text.length));
}

// The text must not be null, as its units are counted up to the 0. The view only borrows them. A
// count of INT32_MAX or more is refused before the narrowing cast could spoil it; since that is a
// throw, the interface slots call this inside callAtBoundary.
TextView textOf(const QXWCHAR* text) {
  const size_t length = std::char_traits<QXWCHAR>::length(text);
  if (length >= static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();
  return TextView{text, static_cast<int32_t>(length)};
}

}  // namespace

// The keys are views, not copies, so an entry has to be erased before the name behind it can go
// away.
struct CQXXmlElement::Index : qxcore::CoreAllocated {
  // Keys are the attributes' own names, which live while they are set;
  // values their places in the order.
  std::unordered_map<std::u16string_view, uint32_t> byName;
};

// ---------------------------------------------------------------------------
// Attribute

CQXXmlAttribute::CQXXmlAttribute(TextView name, OwnerLink* owner) noexcept
    : QXXmlNodeFace(name, QX_XML_ATTRIBUTE_NODE, owner) {}

// There is no owner to tell here: a set attribute is kept alive by the reference in its element's
// slot, so it cannot end while it is still set.
CQXXmlAttribute::~CQXXmlAttribute() = default;

// Both IIDs lead to the same face, since the attribute interface begins with the node interface's
// slots.
const qx::qcom::InterfaceData* CQXXmlAttribute::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {faceRow<CQXXmlAttribute, IQXXmlAttribute>(IID_IQXXmlAttribute),
                                                  faceRow<CQXXmlAttribute, IQXXmlAttribute>(IID_IQXXmlNode),
                                                  qx::qcom::endRow()};
  return table;
}

// An attribute's place among the others is its position in the element's slot array, not a sibling
// link, so navigation from the attribute itself is refused.
QXRESULT CQXXmlAttribute::GetChildNodes(IQXXmlNodeList** out) { return refuseOut(out); }
QXRESULT CQXXmlAttribute::GetFirstChild(IQXXmlNode** out) { return refuseOut(out); }
QXRESULT CQXXmlAttribute::GetLastChild(IQXXmlNode** out) { return refuseOut(out); }
QXRESULT CQXXmlAttribute::GetPreviousSibling(IQXXmlNode** out) { return refuseOut(out); }
QXRESULT CQXXmlAttribute::GetNextSibling(IQXXmlNode** out) { return refuseOut(out); }
QXRESULT CQXXmlAttribute::GetAttributes(IQXXmlNamedNodeMap** out) { return refuseOut(out); }

// Only the node's text changes. An element it is set on sees the new value at once, because
// attributeValue reads through the node whenever a slot has one.
QXRESULT CQXXmlAttribute::SetValue(const QXWCHAR* value) {
  if (value == nullptr) return E_POINTER;
  return qx::callAtBoundary([&] { m_value.replace(value); });
}

// ---------------------------------------------------------------------------
// Element

CQXXmlElement::CQXXmlElement(TextView tagName, OwnerLink* owner) noexcept
    : QXXmlNodeFace(tagName, QX_XML_ELEMENT_NODE, owner) {}

CQXXmlElement::~CQXXmlElement() {
  dropIndex();
  for (uint32_t i = 0; i < m_attributeCount; ++i) {
    CQXXmlAttribute* a = m_slots[i].node;
    if (a == nullptr) continue;
    // An attribute that somebody else still holds outlives the element. Its back pointer is not
    // counted and would dangle if it were not cleared before the Release.
    if (a->ownerElement() == this) a->setOwnerElement(nullptr);
    a->Release();
  }
  // The size must be the one the array was allocated with, hence the capacity and not the count.
  owner()->deallocate(m_slots, m_attributeCapacity * sizeof(Slot));
}

const qx::qcom::InterfaceData* CQXXmlElement::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {faceRow<CQXXmlElement, IQXXmlElement>(IID_IQXXmlElement),
                                                  faceRow<CQXXmlElement, IQXXmlElement>(IID_IQXXmlNode),
                                                  qx::qcom::endRow()};
  return table;
}

// Gives the position in the slot array or -1. The index, when there is one, must hold every set
// name, because a miss there is final and the array is not searched as well.
int32_t CQXXmlElement::find(const TextView& name) const noexcept {
  if (m_index != nullptr) {
    auto found = m_index->byName.find(viewOf(name));
    return found == m_index->byName.end() ? -1 : static_cast<int32_t>(found->second);
  }
  for (uint32_t i = 0; i < m_attributeCount; ++i)
    if (m_slots[i].name.equals(name)) return static_cast<int32_t>(i);
  return -1;
}

const TextView* CQXXmlElement::attributeValue(const TextView& name) const noexcept {
  const int32_t at = find(name);
  if (at < 0) return nullptr;
  const Slot& slot = m_slots[at];
  // Once a node exists its value counts, as the slot's own copy does not follow later changes. The
  // pointer leads into the node or the slot array, so use it before the attributes change again.
  return slot.node != nullptr ? &slot.node->value() : &slot.value;
}

// Creation may throw, but the slot is written last and so stays as it was. Later calls return the
// same node, which keeps its identity for callers. The value is shared with the link, not copied.
CQXXmlAttribute* CQXXmlElement::nodeAt(uint32_t position) {
  Slot& slot = m_slots[position];
  if (slot.node == nullptr) {
    CQXXmlAttribute* made = CQXXmlNode::create<CQXXmlAttribute>(owner(), slot.name);
    made->SetComModule(GetComModule());
    made->valueText().setKept(slot.value.data, slot.value.length);
    made->setOwnerElement(this);
    // The element's reference.
    made->AddRef();
    slot.node = made;
  }
  return slot.node;
}

void CQXXmlElement::dropIndex() noexcept {
  delete m_index;
  m_index = nullptr;
}

void CQXXmlElement::indexAppend(const TextView& name, uint32_t position) noexcept {
  try {
    if (m_index == nullptr) {
      // The count already includes the new attribute: the 12th still returns here, the 13th builds
      // the index.
      if (m_attributeCount <= kIndexFrom) return;
      Index* index = new Index;
      // Stored before it is filled, so that dropIndex in the handler frees it if an insertion
      // throws.
      m_index = index;
      // This pass also covers the attribute just appended, so no separate insertion follows.
      for (uint32_t i = 0; i < m_attributeCount; ++i) index->byName.emplace(viewOf(m_slots[i].name), i);
      return;
    }
    m_index->byName.emplace(viewOf(name), position);
  } catch (...) {
    // A partial index would report set names as missing. Without one, find scans the array, and
    // the next append past the limit tries to build it anew.
    dropIndex();
  }
}

// Closes the gap and keeps the order, but releases nothing: the caller must have taken over the
// slot's node first. With 4 attributes and position 1, two slots move down and the index places 2
// and 3 become 1 and 2.
void CQXXmlElement::removeAt(uint32_t position) noexcept {
  if (m_index != nullptr) {
    m_index->byName.erase(viewOf(m_slots[position].name));
    for (auto& entry : m_index->byName)
      if (entry.second > position) --entry.second;
  }
  std::memmove(m_slots + position, m_slots + position + 1, (m_attributeCount - position - 1) * sizeof(Slot));
  --m_attributeCount;
}

bool CQXXmlElement::place(const Slot& slot, Slot* replaced) {
  // Room first: what may throw comes before the first change.
  if (m_attributeCount == m_attributeCapacity) {
    // Capacity runs 2, 4, 8 and so on. A full array grows even if the name turns out to be a
    // replacement.
    const uint32_t capacity = m_attributeCapacity == 0 ? 2 : m_attributeCapacity * 2;
    auto* grown = static_cast<Slot*>(owner()->allocate(capacity * sizeof(Slot)));
    // A slot is plain data, so a byte copy moves the node references along without touching their
    // counts.
    if (m_attributeCount != 0) std::memcpy(grown, m_slots, m_attributeCount * sizeof(Slot));
    owner()->deallocate(m_slots, m_attributeCapacity * sizeof(Slot));
    m_slots = grown;
    m_attributeCapacity = capacity;
  }
  const int32_t at = find(slot.name);
  if (at >= 0) {
    *replaced = m_slots[at];
    // A replaced attribute loses its old position: setting a again in a, b, c gives b, c, a.
    removeAt(static_cast<uint32_t>(at));
  }
  m_slots[m_attributeCount++] = slot;
  indexAppend(slot.name, m_attributeCount - 1);
  return at >= 0;
}

qx::Reference<IQXXmlNode> CQXXmlElement::FindAttribute(const QXWCHAR* name) const {
  const int32_t at = find(textOf(name));
  if (at < 0) return {};
  // Made on first request: the node is the element's from then on.
  CQXXmlAttribute* node = const_cast<CQXXmlElement*>(this)->nodeAt(static_cast<uint32_t>(at));
  return qx::Reference<IQXXmlNode>(node->face());
}

QXRESULT CQXXmlElement::PutAttribute(IQXXmlNode* node, qx::Reference<IQXXmlNode>* previous) {
  if (previous != nullptr) previous->reset();
  if (node == nullptr) return E_POINTER;
  void* face = nullptr;
  if (node->QueryInterface(IID_IQXXmlAttribute, &face) != S_OK || face == nullptr) return E_NOINTERFACE;
  // The query was only a test for the attribute interface; the caller's reference keeps the node
  // alive.
  static_cast<IQXXmlAttribute*>(face)->Release();
  // One element at a time: a foreign attribute could not be kept so.
  CQXXmlAttribute* attribute = attributeOf(fromInterface(node));
  if (attribute == nullptr) return E_INVALIDARG;
  if (attribute->ownerElement() != nullptr && attribute->ownerElement() != this) return E_INVALIDARG;

  // The node that is replaced goes back to the caller: it is made now,
  // before anything changes.
  if (previous != nullptr) {
    const int32_t at = find(attribute->name());
    if (at >= 0) nodeAt(static_cast<uint32_t>(at));
  }
  // This reference is the slot's. It is given back below if place throws.
  attribute->AddRef();
  Slot replaced{};
  bool didReplace = false;
  try {
    didReplace = place(Slot{attribute->name(), TextView{u"", 0}, attribute}, &replaced);
  } catch (...) {
    attribute->Release();
    throw;
  }
  attribute->setOwnerElement(this);
  if (didReplace && replaced.node != nullptr) {
    // The same node set again keeps its one place, now at the end.
    if (replaced.node != attribute && replaced.node->ownerElement() == this) replaced.node->setOwnerElement(nullptr);
    // The reference the old slot held passes to the caller or is released. That also balances the
    // count when the same node is set again, since it was counted once more above.
    if (previous != nullptr) previous->attach(replaced.node->face());
    else replaced.node->Release();
  }
  return S_OK;
}

void CQXXmlElement::setAttributeUnits(TextView name, const QXWCHAR* value, int32_t valueLength) {
  // The value is copied into the link first, so a failure there leaves the element unchanged. No
  // node is made.
  const Slot slot{name, TextView{owner()->keep(value, valueLength), valueLength}, nullptr};
  Slot replaced{};
  if (place(slot, &replaced) && replaced.node != nullptr) {
    if (replaced.node->ownerElement() == this) replaced.node->setOwnerElement(nullptr);
    replaced.node->Release();
  }
}

qx::Reference<IQXXmlNode> CQXXmlElement::TakeAttribute(const QXWCHAR* name) {
  qx::Reference<IQXXmlNode> taken;
  const int32_t at = find(textOf(name));
  if (at < 0) return taken;
  // Even an attribute without a node gets one here, and before the removal, so a failed allocation
  // leaves it set.
  CQXXmlAttribute* stored = nodeAt(static_cast<uint32_t>(at));
  removeAt(static_cast<uint32_t>(at));
  if (stored->ownerElement() == this) stored->setOwnerElement(nullptr);
  // The element's reference goes to the caller.
  taken.attach(stored->face());
  return taken;
}

qx::Reference<IQXXmlNode> CQXXmlElement::AttributeAt(int32_t index) const {
  if (index < 0 || static_cast<uint32_t>(index) >= m_attributeCount) throw qx::RangeErrorException();
  CQXXmlAttribute* node = const_cast<CQXXmlElement*>(this)->nodeAt(static_cast<uint32_t>(index));
  return qx::Reference<IQXXmlNode>(node->face());
}

QXRESULT CQXXmlElement::GetAttributes(IQXXmlNamedNodeMap** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return qx::callAtBoundary([&] {
    // Each call makes a new map that works on this element, not on a copy of its attributes.
    CQXXmlNamedNodeMap* map = new CQXXmlNamedNodeMap(this);
    map->SetComModule(GetComModule());
    map->AddRef();
    *out = map;
  });
}

QXRESULT CQXXmlElement::HasAttributes(uint16_t* answer) {
  if (answer == nullptr) return E_POINTER;
  *answer = m_attributeCount != 0 ? 1 : 0;
  return S_OK;
}

QXRESULT CQXXmlElement::GetAttribute(const QXWCHAR* name, IQXCharBuffer* value) {
  if (name == nullptr || value == nullptr) return E_POINTER;
  return qx::callAtBoundary([&]() -> QXRESULT {
    const TextView* found = attributeValue(textOf(name));
    // E_FAIL tells a missing attribute from one whose value is empty.
    if (found == nullptr) return E_FAIL;
    return copyOut(value, *found);
  });
}

// Puts a new attribute in place instead of changing the old one, so a node handed out earlier for
// this name is detached and keeps its old value.
QXRESULT CQXXmlElement::SetAttribute(const QXWCHAR* name, const QXWCHAR* value) {
  if (name == nullptr || value == nullptr) return E_POINTER;
  return qx::callAtBoundary([&]() -> QXRESULT {
    // The document may be gone while the element lives on.
    qx::Reference<CQXXmlDocument> document = owner()->lockDocument();
    if (!document) return E_FAIL;
    IQXXmlAttribute* made = nullptr;
    QXRESULT hr = document->CreateAttribute(name, &made);
    if (QX_FAILED(hr)) return hr;
    qx::Reference<IQXXmlAttribute> attribute;
    attribute.attach(made);
    hr = attribute->SetValue(value);
    if (QX_FAILED(hr)) return hr;
    return PutAttribute(attribute.get(), nullptr);
  });
}

QXRESULT CQXXmlElement::RemoveAttribute(const QXWCHAR* name) {
  if (name == nullptr) return E_POINTER;
  // The reference that TakeAttribute returns is dropped at once. A name that is not set yields an
  // empty one and changes nothing.
  return qx::callAtBoundary([&] { TakeAttribute(name); });
}

QXRESULT CQXXmlElement::SetAttributeNode(IQXXmlAttribute* attribute, IQXXmlAttribute** previous) {
  if (previous == nullptr) return E_POINTER;
  *previous = nullptr;
  return qx::callAtBoundary([&]() -> QXRESULT {
    qx::Reference<IQXXmlNode> replaced;
    QXRESULT hr = PutAttribute(attribute, &replaced);
    if (QX_FAILED(hr)) return hr;
    void* face = nullptr;
    // The query gives the caller a reference of its own, while the one in replaced ends with this
    // block.
    if (replaced && replaced->QueryInterface(IID_IQXXmlAttribute, &face) == S_OK)
      *previous = static_cast<IQXXmlAttribute*>(face);
    return S_OK;
  });
}

}  // namespace qxdom
