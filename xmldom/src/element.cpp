// Elements and their attributes: an ordered array of the attribute nodes,
// with an index by name once an element has many.
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "dom.h"

namespace qxdom {

namespace {

// The attribute of ours behind a stored or given node, or null.
CQXXmlAttribute* attributeOf(const qx::Reference<CQXXmlNode>& node) noexcept {
  return node && node->nodeType() == QX_XML_ATTRIBUTE_NODE ? static_cast<CQXXmlAttribute*>(node.get()) : nullptr;
}

// Past this many attributes a name is looked up through the index.
constexpr uint32_t kIndexFrom = 12;

std::u16string_view viewOf(const TextView& text) noexcept {
  return std::u16string_view(text.data, static_cast<size_t>(text.length));
}

TextView textOf(const QXWCHAR* text) {
  const size_t length = std::char_traits<QXWCHAR>::length(text);
  if (length >= static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();
  return TextView{text, static_cast<int32_t>(length)};
}

}  // namespace

struct CQXXmlElement::Index : qxcore::CoreAllocated {
  // Keys are the attributes' own names, which live while they are set.
  std::unordered_map<std::u16string_view, CQXXmlAttribute*> byName;
};

// ---------------------------------------------------------------------------
// Attribute

CQXXmlAttribute::CQXXmlAttribute(TextView name, OwnerLink* owner) noexcept
    : QXXmlNodeFace(name, QX_XML_ATTRIBUTE_NODE, owner) {}

CQXXmlAttribute::~CQXXmlAttribute() = default;

const qx::qcom::InterfaceData* CQXXmlAttribute::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {faceRow<CQXXmlAttribute, IQXXmlAttribute>(IID_IQXXmlAttribute),
                                                  faceRow<CQXXmlAttribute, IQXXmlAttribute>(IID_IQXXmlNode),
                                                  qx::qcom::endRow()};
  return table;
}

QXRESULT CQXXmlAttribute::GetChildNodes(IQXXmlNodeList** out) { return refuseOut(out); }
QXRESULT CQXXmlAttribute::GetFirstChild(IQXXmlNode** out) { return refuseOut(out); }
QXRESULT CQXXmlAttribute::GetLastChild(IQXXmlNode** out) { return refuseOut(out); }
QXRESULT CQXXmlAttribute::GetPreviousSibling(IQXXmlNode** out) { return refuseOut(out); }
QXRESULT CQXXmlAttribute::GetNextSibling(IQXXmlNode** out) { return refuseOut(out); }
QXRESULT CQXXmlAttribute::GetAttributes(IQXXmlNamedNodeMap** out) { return refuseOut(out); }

QXRESULT CQXXmlAttribute::SetValue(const QXWCHAR* value) {
  if (value == nullptr) return E_POINTER;
  return qx::callAtBoundary([&] { m_value.replace(value); });
}

// ---------------------------------------------------------------------------
// Element

CQXXmlElement::CQXXmlElement(TextView tagName, OwnerLink* owner) noexcept
    : QXXmlNodeFace(tagName, QX_XML_ELEMENT_NODE, owner) {}

CQXXmlElement::~CQXXmlElement() {
  delete m_index;
  for (uint32_t i = 0; i < m_attributeCount; ++i) {
    CQXXmlAttribute* a = m_attributes[i];
    if (a->ownerElement() == this) a->setOwnerElement(nullptr);
    a->Release();
  }
  owner()->deallocate(m_attributes, m_attributeCapacity * sizeof(CQXXmlAttribute*));
}

const qx::qcom::InterfaceData* CQXXmlElement::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {faceRow<CQXXmlElement, IQXXmlElement>(IID_IQXXmlElement),
                                                  faceRow<CQXXmlElement, IQXXmlElement>(IID_IQXXmlNode),
                                                  qx::qcom::endRow()};
  return table;
}

CQXXmlAttribute* CQXXmlElement::attributeNamed(const TextView& name) const {
  if (m_index != nullptr) {
    auto found = m_index->byName.find(viewOf(name));
    return found == m_index->byName.end() ? nullptr : found->second;
  }
  for (uint32_t i = 0; i < m_attributeCount; ++i)
    if (m_attributes[i]->name().equals(name)) return m_attributes[i];
  return nullptr;
}

int32_t CQXXmlElement::positionOf(const CQXXmlAttribute* attribute) const noexcept {
  for (uint32_t i = 0; i < m_attributeCount; ++i)
    if (m_attributes[i] == attribute) return static_cast<int32_t>(i);
  return -1;
}

void CQXXmlElement::removeAt(int32_t position) noexcept {
  const auto at = static_cast<uint32_t>(position);
  std::memmove(m_attributes + at, m_attributes + at + 1, (m_attributeCount - at - 1) * sizeof(CQXXmlAttribute*));
  --m_attributeCount;
}

void CQXXmlElement::reserveOne() {
  if (m_attributeCount < m_attributeCapacity) return;
  const uint32_t capacity = m_attributeCapacity == 0 ? 2 : m_attributeCapacity * 2;
  auto** grown = static_cast<CQXXmlAttribute**>(owner()->allocate(capacity * sizeof(CQXXmlAttribute*)));
  if (m_attributeCount != 0) std::memcpy(grown, m_attributes, m_attributeCount * sizeof(CQXXmlAttribute*));
  owner()->deallocate(m_attributes, m_attributeCapacity * sizeof(CQXXmlAttribute*));
  m_attributes = grown;
  m_attributeCapacity = capacity;
}

CQXXmlAttribute* CQXXmlElement::place(CQXXmlAttribute* attribute) {
  // Everything that may throw comes before the first change.
  reserveOne();
  if (m_index == nullptr && m_attributeCount + 1 > kIndexFrom) {
    Index* index = new Index;
    try {
      for (uint32_t i = 0; i < m_attributeCount; ++i) index->byName.emplace(viewOf(m_attributes[i]->name()), m_attributes[i]);
    } catch (...) {
      delete index;
      throw;
    }
    m_index = index;
  }
  CQXXmlAttribute* replaced = attributeNamed(attribute->name());
  if (m_index != nullptr) {
    if (replaced != nullptr) m_index->byName.erase(viewOf(replaced->name()));
    m_index->byName.emplace(viewOf(attribute->name()), attribute);
  }
  if (replaced != nullptr) {
    removeAt(positionOf(replaced));
    if (replaced->ownerElement() == this) replaced->setOwnerElement(nullptr);
  }
  m_attributes[m_attributeCount++] = attribute;
  attribute->setOwnerElement(this);
  return replaced;
}

qx::Reference<IQXXmlNode> CQXXmlElement::FindAttribute(const QXWCHAR* name) const {
  CQXXmlAttribute* found = attributeNamed(textOf(name));
  return qx::Reference<IQXXmlNode>(found != nullptr ? found->face() : nullptr);
}

QXRESULT CQXXmlElement::PutAttribute(IQXXmlNode* node, qx::Reference<IQXXmlNode>* previous) {
  if (previous != nullptr) previous->reset();
  if (node == nullptr) return E_POINTER;
  void* face = nullptr;
  if (node->QueryInterface(IID_IQXXmlAttribute, &face) != S_OK || face == nullptr) return E_NOINTERFACE;
  static_cast<IQXXmlAttribute*>(face)->Release();
  // One element at a time: a foreign attribute could not be kept so.
  CQXXmlAttribute* attribute = attributeOf(fromInterface(node));
  if (attribute == nullptr) return E_INVALIDARG;
  if (attribute->ownerElement() != nullptr && attribute->ownerElement() != this) return E_INVALIDARG;

  attribute->AddRef();
  CQXXmlAttribute* replaced = nullptr;
  try {
    replaced = place(attribute);
  } catch (...) {
    attribute->Release();
    throw;
  }
  if (replaced != nullptr) {
    // The same node set again keeps its one place, now at the end.
    if (previous != nullptr) previous->attach(replaced->face());
    else replaced->Release();
  }
  return S_OK;
}

void CQXXmlElement::setAttributeUnits(TextView name, const QXWCHAR* value, int32_t valueLength) {
  const QXWCHAR* kept = owner()->keep(value, valueLength);
  auto* made = CQXXmlNode::create<CQXXmlAttribute>(owner(), name);
  made->SetComModule(GetComModule());
  made->valueText().setKept(kept, valueLength);
  // The element's reference.
  made->AddRef();
  CQXXmlAttribute* replaced = nullptr;
  try {
    replaced = place(made);
  } catch (...) {
    made->Release();
    throw;
  }
  if (replaced != nullptr) replaced->Release();
}

qx::Reference<IQXXmlNode> CQXXmlElement::TakeAttribute(const QXWCHAR* name) {
  qx::Reference<IQXXmlNode> taken;
  CQXXmlAttribute* stored = attributeNamed(textOf(name));
  if (stored == nullptr) return taken;
  if (m_index != nullptr) m_index->byName.erase(viewOf(stored->name()));
  removeAt(positionOf(stored));
  if (stored->ownerElement() == this) stored->setOwnerElement(nullptr);
  // The element's reference goes to the caller.
  taken.attach(stored->face());
  return taken;
}

qx::Reference<IQXXmlNode> CQXXmlElement::AttributeAt(int32_t index) const {
  if (index < 0 || static_cast<uint32_t>(index) >= m_attributeCount) throw qx::RangeErrorException();
  return qx::Reference<IQXXmlNode>(m_attributes[index]->face());
}

QXRESULT CQXXmlElement::GetAttributes(IQXXmlNamedNodeMap** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return qx::callAtBoundary([&] {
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
    CQXXmlAttribute* found = attributeNamed(textOf(name));
    if (found == nullptr) return E_FAIL;
    return copyOut(value, found->value());
  });
}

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
    if (replaced && replaced->QueryInterface(IID_IQXXmlAttribute, &face) == S_OK)
      *previous = static_cast<IQXXmlAttribute*>(face);
    return S_OK;
  });
}

}  // namespace qxdom
