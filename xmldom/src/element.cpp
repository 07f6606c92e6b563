// Elements and their attributes: an ordered list and a map by name over
// the same attribute nodes.
#include "dom.h"

namespace qxdom {

namespace {

// The attribute of ours behind a stored or given node, or null.
CQXXmlAttribute* attributeOf(const qx::Reference<CQXXmlNode>& node) noexcept {
  return node && node->nodeType() == QX_XML_ATTRIBUTE_NODE ? static_cast<CQXXmlAttribute*>(node.get()) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Attribute

CQXXmlAttribute::CQXXmlAttribute(const QXWCHAR* name, OwnerLink* owner)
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
  return qx::callAtBoundary([&] { m_value = value; });
}

// ---------------------------------------------------------------------------
// Element

CQXXmlElement::CQXXmlElement(const QXWCHAR* tagName, OwnerLink* owner)
    : QXXmlNodeFace(tagName, QX_XML_ELEMENT_NODE, owner),
      m_attributeList(new qx::collections::qcom::ArrayList()),
      m_attributeMap(new qx::collections::qcom::HashMap(10, 0.75f)) {}

CQXXmlElement::~CQXXmlElement() {
  const int32_t count = m_attributeList->getSize();
  for (int32_t i = 0; i < count; ++i) forget(m_attributeList->get(i).get());
}

const qx::qcom::InterfaceData* CQXXmlElement::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {faceRow<CQXXmlElement, IQXXmlElement>(IID_IQXXmlElement),
                                                  faceRow<CQXXmlElement, IQXXmlElement>(IID_IQXXmlNode),
                                                  qx::qcom::endRow()};
  return table;
}

void CQXXmlElement::forget(IQXUnknown* attribute) noexcept {
  if (CQXXmlAttribute* a = attributeOf(fromInterface(attribute)))
    if (a->ownerElement() == this) a->setOwnerElement(nullptr);
}

qx::Reference<IQXXmlNode> CQXXmlElement::FindAttribute(const QXWCHAR* name) const {
  qx::Reference<IQXXmlNode> found;
  const qx::String probe(name);
  qx::Reference<IQXUnknown> stored = m_attributeMap->get(probe.GetUnknown());
  if (stored) {
    void* face = nullptr;
    if (stored->QueryInterface(IID_IQXXmlNode, &face) == S_OK) found.attach(static_cast<IQXXmlNode*>(face));
  }
  return found;
}

QXRESULT CQXXmlElement::PutAttribute(IQXXmlNode* node, qx::Reference<IQXXmlNode>* previous) {
  if (previous != nullptr) previous->reset();
  if (node == nullptr) return E_POINTER;
  void* face = nullptr;
  if (node->QueryInterface(IID_IQXXmlAttribute, &face) != S_OK || face == nullptr) return E_NOINTERFACE;
  qx::Reference<IQXXmlAttribute> asAttribute;
  asAttribute.attach(static_cast<IQXXmlAttribute*>(face));
  // One element at a time: a foreign attribute could not be kept so.
  CQXXmlAttribute* attribute = attributeOf(fromInterface(node));
  if (attribute == nullptr) return E_INVALIDARG;
  if (attribute->ownerElement() != nullptr && attribute->ownerElement() != this) return E_INVALIDARG;

  qx::String name;
  QXRESULT hr = asAttribute->GetName(&name);
  if (QX_FAILED(hr)) return hr;
  qx::Reference<qx::String> key(new qx::String(name));
  // The list first: when the map fails, one removal at the end undoes it.
  m_attributeList->add(node);
  qx::Reference<IQXUnknown> replaced;
  try {
    replaced = m_attributeMap->put(key->GetUnknown(), node);
  } catch (...) {
    m_attributeList->remove(m_attributeList->getSize() - 1);
    throw;
  }
  if (replaced) {
    // Its old place (the new node is last, and may be the same node).
    const int32_t last = m_attributeList->getSize() - 1;
    for (int32_t i = 0; i < last; ++i) {
      if (m_attributeList->get(i).get() == replaced.get()) {
        m_attributeList->remove(i);
        break;
      }
    }
    forget(replaced.get());
    if (previous != nullptr) {
      void* replacedFace = nullptr;
      if (replaced->QueryInterface(IID_IQXXmlNode, &replacedFace) == S_OK)
        previous->attach(static_cast<IQXXmlNode*>(replacedFace));
    }
  }
  attribute->setOwnerElement(this);
  return S_OK;
}

qx::Reference<IQXXmlNode> CQXXmlElement::TakeAttribute(const QXWCHAR* name) {
  qx::Reference<IQXXmlNode> taken;
  const qx::String probe(name);
  qx::Reference<IQXUnknown> stored = m_attributeMap->remove(probe.GetUnknown());
  if (!stored) return taken;
  const int32_t count = m_attributeList->getSize();
  for (int32_t i = 0; i < count; ++i) {
    if (m_attributeList->get(i).get() == stored.get()) {
      m_attributeList->remove(i);
      break;
    }
  }
  forget(stored.get());
  void* face = nullptr;
  if (stored->QueryInterface(IID_IQXXmlNode, &face) == S_OK) taken.attach(static_cast<IQXXmlNode*>(face));
  return taken;
}

qx::Reference<IQXXmlNode> CQXXmlElement::AttributeAt(int32_t index) const {
  qx::Reference<IQXUnknown> stored = m_attributeList->get(index);
  qx::Reference<IQXXmlNode> found;
  void* face = nullptr;
  if (stored && stored->QueryInterface(IID_IQXXmlNode, &face) == S_OK) found.attach(static_cast<IQXXmlNode*>(face));
  return found;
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
  *answer = m_attributeList->getSize() != 0 ? 1 : 0;
  return S_OK;
}

QXRESULT CQXXmlElement::GetAttribute(const QXWCHAR* name, IQXCharBuffer* value) {
  if (name == nullptr || value == nullptr) return E_POINTER;
  return qx::callAtBoundary([&]() -> QXRESULT {
    qx::Reference<IQXXmlNode> node = FindAttribute(name);
    if (!node) return E_FAIL;
    void* face = nullptr;
    if (node->QueryInterface(IID_IQXXmlAttribute, &face) != S_OK || face == nullptr) return E_FAIL;
    qx::Reference<IQXXmlAttribute> attribute;
    attribute.attach(static_cast<IQXXmlAttribute*>(face));
    return attribute->GetValue(value);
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
