// The live views: a node's children by index, an element's attributes by
// name and index.
#include "dom.h"

namespace qxdom {

// ---------------------------------------------------------------------------
// Child list

CQXXmlNodeList::CQXXmlNodeList(CQXXmlNode* node) noexcept : m_node(node) {}

CQXXmlNodeList::~CQXXmlNodeList() = default;

const qx::qcom::InterfaceData* CQXXmlNodeList::GetComIntfMap() {
  // One interface, one row: the offset leads from the object to its IQXXmlNodeList part.
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXXmlNodeList, qx::qcom::interfaceOffset<IQXXmlNodeList, CQXXmlNodeList>()),
      qx::qcom::endRow()};
  return table;
}

// Asks the node on each call, so a list obtained earlier follows later insertions and removals.
QXRESULT CQXXmlNodeList::GetLength(uint32_t* length) {
  if (length == nullptr) return E_POINTER;
  *length = m_node->childCount();
  return S_OK;
}

// Walks the sibling links from the closest of three starting points: the first child, the last
// child, or the node found by the previous call. Reading a list in index order therefore costs one
// step per item.
QXRESULT CQXXmlNodeList::Item(uint32_t index, IQXXmlNode** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  const uint32_t count = m_node->childCount();
  // An index past the end is no error: the caller gets S_OK and null. The test also covers an
  // empty list, so count - 1 below can't wrap.
  if (index >= count) return S_OK;
  // Start from the nearest known position.
  CQXXmlNode* at = m_node->firstChild();
  uint32_t position = 0;
  // With 10 children and index 7, the end is 2 steps away and the start 7, so the walk begins at
  // position 9.
  if (count - 1 - index < index) {
    at = m_node->lastChild();
    position = count - 1;
  }
  // takeOut() and splice() raise the child version, so an equal version means the remembered node
  // still stands at m_index. With another version it must not be used, as it may have moved or
  // gone.
  if (m_at != nullptr && m_version == m_node->childVersion()) {
    const uint32_t fromCache = m_index > index ? m_index - index : index - m_index;
    const uint32_t fromHere = position > index ? position - index : index - position;
    // In the example above, a remembered index of 6 is 1 step away against 2 from the end, so it
    // wins.
    if (fromCache < fromHere) {
      at = m_at;
      position = m_index;
    }
  }
  // At most one of these two loops runs, depending on which side of the index the walk starts.
  for (; position < index; ++position) at = at->nextSibling();
  for (; position > index; --position) at = at->previousSibling();
  // Node, index and version belong together: the next call relies on all three describing the same
  // moment.
  m_at = at;
  m_index = index;
  m_version = m_node->childVersion();
  *out = at->handOut();
  return S_OK;
}

// ---------------------------------------------------------------------------
// Attribute map

CQXXmlNamedNodeMap::CQXXmlNamedNodeMap(CQXXmlElement* element) noexcept : m_element(element) {}

CQXXmlNamedNodeMap::~CQXXmlNamedNodeMap() = default;

const qx::qcom::InterfaceData* CQXXmlNamedNodeMap::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXXmlNamedNodeMap, qx::qcom::interfaceOffset<IQXXmlNamedNodeMap, CQXXmlNamedNodeMap>()),
      qx::qcom::endRow()};
  return table;
}

QXRESULT CQXXmlNamedNodeMap::GetLength(uint32_t* length) {
  if (length == nullptr) return E_POINTER;
  *length = static_cast<uint32_t>(m_element->AttributeCount());
  return S_OK;
}

// The result is cleared before the lookup, so a lookup that throws leaves null behind. detach()
// passes the found reference on to the caller without a further count.
QXRESULT CQXXmlNamedNodeMap::GetNamedItem(const QXWCHAR* name, IQXXmlNode** out) {
  if (name == nullptr || out == nullptr) return E_POINTER;
  *out = nullptr;
  return qx::callAtBoundary([&] { *out = m_element->FindAttribute(name).detach(); });
}

QXRESULT CQXXmlNamedNodeMap::SetNamedItem(IQXXmlNode* node, IQXXmlNode** previous) {
  if (previous == nullptr) return E_POINTER;
  *previous = nullptr;
  // The lambda returns its own QXRESULT here, so a refusal by PutAttribute reaches the caller as
  // well as an exception does.
  return qx::callAtBoundary([&]() -> QXRESULT {
    qx::Reference<IQXXmlNode> replaced;
    QXRESULT hr = m_element->PutAttribute(node, &replaced);
    // The replaced attribute is handed over only on success; otherwise the caller keeps the null
    // set above.
    if (QX_SUCCEEDED(hr)) *previous = replaced.detach();
    return hr;
  });
}

// Taking the attribute out gives its reference to the caller, who then has to release it.
QXRESULT CQXXmlNamedNodeMap::RemoveNamedItem(const QXWCHAR* name, IQXXmlNode** removed) {
  if (name == nullptr || removed == nullptr) return E_POINTER;
  *removed = nullptr;
  return qx::callAtBoundary([&] { *removed = m_element->TakeAttribute(name).detach(); });
}

QXRESULT CQXXmlNamedNodeMap::Item(uint32_t index, IQXXmlNode** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // An index past INT32_MAX is out of range as any other past the end.
  return qx::callAtBoundary([&] { *out = m_element->AttributeAt(static_cast<int32_t>(index)).detach(); });
}

}  // namespace qxdom
