// The document: the root of a tree and the factory of its nodes.
#include "dom.h"

namespace qxdom {

CQXXmlDocument::CQXXmlDocument() : QXXmlNodeFace(u"#DOCUMENT", QX_XML_DOCUMENT_NODE, nullptr) {
  owner()->document = this;
}

CQXXmlDocument::~CQXXmlDocument() = default;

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
    count = InternalRelease();
    if (count == 0) link->document = nullptr;
  }
  if (count == 0) {
    qx::qcom::Module* module = GetComModule();
    // As ComObject does: references taken and dropped while the tree goes
    // never reach 0 a second time.
    InternalAddRef();
    delete this;
    // Only after the destructor ran: the module's code stays loaded till then.
    if (module != nullptr) module->Release();
  }
  return count;
}

QXRESULT CQXXmlDocument::GetOwnerDocument(IQXXmlDocument** out) {
  if (out == nullptr) return E_POINTER;
  AddRef();
  *out = this;
  return S_OK;
}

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

template <class Node, class Face, class... Args>
QXRESULT CQXXmlDocument::make(Face** out, Args... args) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return qx::callAtBoundary([&] {
    Node* node = new Node(args..., owner());
    node->SetComModule(GetComModule());
    node->AddRef();
    *out = node;
  });
}

QXRESULT CQXXmlDocument::CreateElement(const QXWCHAR* tagName, IQXXmlElement** out) {
  if (tagName == nullptr) return E_POINTER;
  return make<CQXXmlElement>(out, tagName);
}

QXRESULT CQXXmlDocument::CreateDocumentFragment(IQXXmlDocumentFragment** out) {
  return make<CQXXmlDocumentFragment>(out);
}

QXRESULT CQXXmlDocument::CreateTextNode(const QXWCHAR* data, IQXXmlText** out) {
  if (data == nullptr) return E_POINTER;
  return make<CQXXmlText>(out, data);
}

QXRESULT CQXXmlDocument::CreateComment(const QXWCHAR* data, IQXXmlComment** out) {
  if (data == nullptr) return E_POINTER;
  return make<CQXXmlComment>(out, data);
}

QXRESULT CQXXmlDocument::CreateProcessingInstruction(const QXWCHAR* target, const QXWCHAR* data,
                                                     IQXXmlProcessingInstruction** out) {
  if (target == nullptr || data == nullptr) return E_POINTER;
  return make<CQXXmlProcessingInstruction>(out, target, data);
}

QXRESULT CQXXmlDocument::CreateAttribute(const QXWCHAR* name, IQXXmlAttribute** out) {
  if (name == nullptr) return E_POINTER;
  return make<CQXXmlAttribute>(out, name);
}

QXRESULT newDocument(qx::qcom::Module* module, IQXXmlDocument** out) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return qx::callAtBoundary([&] {
    CQXXmlDocument* document = new CQXXmlDocument();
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
