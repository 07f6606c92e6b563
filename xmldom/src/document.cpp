// The document: the root of a tree and the factory of its nodes.
#include <string>

#include "dom.h"

namespace qxdom {

// Implements the document node, which makes the other nodes and hands them to callers with one
// reference each. The document and its OwnerLink point at each other: the constructor enters the
// document in the link, and Release clears that entry under the link's lock when the count reaches
// 0. Names are interned through the same link. newDocument creates the pair, and the
// implementation object's CreateDocument calls it with its own module.
CQXXmlDocument::CQXXmlDocument(OwnerLink* owner) noexcept
    : QXXmlNodeFace(TextView{u"#DOCUMENT", 9}, QX_XML_DOCUMENT_NODE, owner) {
  owner->document = this;
}

CQXXmlDocument::~CQXXmlDocument() = default;

// A request for the node interface is answered with the same IQXXmlDocument face as one for the
// document interface.
const qx::qcom::InterfaceData* CQXXmlDocument::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {faceRow<CQXXmlDocument, IQXXmlDocument>(IID_IQXXmlDocument),
                                                  faceRow<CQXXmlDocument, IQXXmlDocument>(IID_IQXXmlNode),
                                                  qx::qcom::endRow()};
  return table;
}

uint32_t CQXXmlDocument::Release() {
  OwnerLink* link = owner();
  uint32_t count = 0;
  {
    // A node asking for its document takes its reference under this lock,
    // so it never revives a document whose count reached 0.
    std::lock_guard<std::mutex> guard(link->lock);
    count = dropCount();
    if (count == 0) link->document = nullptr;
  }
  // Runs after the guard has let go: the document holds a reference on the link, so destroying it
  // may free the link together with the mutex. The count is returned from a local because the
  // object is gone by then.
  if (count == 0) destroy();
  return count;
}

QXRESULT CQXXmlDocument::GetOwnerDocument(IQXXmlDocument** out) {
  if (out == nullptr) return E_POINTER;
  AddRef();
  *out = this;
  return S_OK;
}

// Comments and processing instructions ahead of the root element are passed over. With no element
// child the result is E_FAIL and a null out.
QXRESULT CQXXmlDocument::GetDocumentElement(IQXXmlElement** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  for (CQXXmlNode* child = firstChild(); child != nullptr; child = child->nextSibling()) {
    if (child->nodeType() == QX_XML_ELEMENT_NODE) {
      child->AddRef();
      *out = static_cast<CQXXmlElement*>(child);
      return S_OK;
    }
  }
  return E_FAIL;
}

// Clears the result before creating anything, so a failure leaves the caller with null. The AddRef
// is the caller's reference.
template <class Node, class Face, class... Args>
QXRESULT CQXXmlDocument::make(Face** out, Args... args) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return qx::callAtBoundary([&] {
    Node* node = makeNode<Node>(args...);
    node->AddRef();
    *out = node;
  });
}

namespace {
// Lengths are passed on as int32_t, so a text of INT32_MAX units or more is refused by throwing,
// which is why callers run this inside callAtBoundary.
int32_t lengthOf(const QXWCHAR* text) {
  const size_t length = std::char_traits<QXWCHAR>::length(text);
  if (length >= static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();
  return static_cast<int32_t>(length);
}
}  // namespace

QXRESULT CQXXmlDocument::CreateElement(const QXWCHAR* tagName, IQXXmlElement** out) {
  if (tagName == nullptr) return E_POINTER;
  // The name is measured and interned before make is entered, outside the boundary make sets up,
  // so it needs one of its own.
  return qx::callAtBoundary([&]() -> QXRESULT {
    return make<CQXXmlElement>(out, owner()->intern(tagName, lengthOf(tagName)));
  });
}

QXRESULT CQXXmlDocument::CreateDocumentFragment(IQXXmlDocumentFragment** out) {
  return make<CQXXmlDocumentFragment>(out);
}

// The data of a node made here is the node's own: it goes with the node,
// not with the document.
template <class Node, class Face>
QXRESULT makeWithData(CQXXmlDocument* document, Face** out, const QXWCHAR* data) {
  if (data == nullptr || out == nullptr) return E_POINTER;
  *out = nullptr;
  return qx::callAtBoundary([&] {
    Node* node = document->makeNode<Node>();
    // Held before the data is copied in: if replace throws, the reference releases the half-made
    // node. On success detach passes that same reference to the caller, so no further AddRef is
    // needed.
    qx::Reference<Node> held(node);
    node->data().replace(data);
    *out = held.detach();
  });
}

QXRESULT CQXXmlDocument::CreateTextNode(const QXWCHAR* data, IQXXmlText** out) {
  return makeWithData<CQXXmlText>(this, out, data);
}

QXRESULT CQXXmlDocument::CreateComment(const QXWCHAR* data, IQXXmlComment** out) {
  return makeWithData<CQXXmlComment>(this, out, data);
}

// Follows the steps of makeWithData, but the node's constructor takes the interned target, which
// makeWithData has no way to pass.
QXRESULT CQXXmlDocument::CreateProcessingInstruction(const QXWCHAR* target, const QXWCHAR* data,
                                                     IQXXmlProcessingInstruction** out) {
  if (target == nullptr || data == nullptr || out == nullptr) return E_POINTER;
  *out = nullptr;
  return qx::callAtBoundary([&] {
    auto* node = makeNode<CQXXmlProcessingInstruction>(owner()->intern(target, lengthOf(target)));
    qx::Reference<CQXXmlProcessingInstruction> held(node);
    node->data().replace(data);
    *out = held.detach();
  });
}

QXRESULT CQXXmlDocument::CreateAttribute(const QXWCHAR* name, IQXXmlAttribute** out) {
  if (name == nullptr) return E_POINTER;
  return qx::callAtBoundary([&]() -> QXRESULT {
    return make<CQXXmlAttribute>(out, owner()->intern(name, lengthOf(name)));
  });
}

QXRESULT newDocument(qx::qcom::Module* module, IQXXmlDocument** out) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return qx::callAtBoundary([&] {
    OwnerLink* link = new OwnerLink;
    CQXXmlDocument* document = nullptr;
    // The link starts with a reference held by this function. If creating the document throws, the
    // catch gives that reference back before rethrowing; otherwise it is given back once the
    // document holds its own.
    try {
      document = CQXXmlNode::create<CQXXmlDocument>(link);
    } catch (...) {
      link->release();
      throw;
    }
    // The document's reference keeps the link from here on.
    link->release();
    document->SetComModule(module);
    document->AddRef();
    *out = document;
  });
}

// ---------------------------------------------------------------------------
// The component

CQXXmlDOMImplementation::~CQXXmlDOMImplementation() = default;

const qx::qcom::InterfaceData* CQXXmlDOMImplementation::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXXmlDOMImplementation,
                          qx::qcom::interfaceOffset<IQXXmlDOMImplementation, CQXXmlDOMImplementation>()),
      qx::qcom::endRow()};
  return table;
}

QXRESULT CQXXmlDOMImplementation::CreateDocument(const QXWCHAR*, const QXWCHAR*, IQXUnknown*, IQXXmlDocument** out) {
  return newDocument(GetComModule(), out);
}

}  // namespace qxdom
