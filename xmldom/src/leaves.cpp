// The kinds that carry text, and the fragment.
#include "dom.h"

namespace qxdom {

CQXXmlLeafNode::CQXXmlLeafNode(const QXWCHAR* name, uint32_t type, OwnerLink* owner, const QXWCHAR* data)
    : CQXXmlNode(name, type, owner), m_data(data) {}

CQXXmlLeafNode::~CQXXmlLeafNode() = default;

QXRESULT CQXXmlLeafNode::GetChildNodes(IQXXmlNodeList** out) { return refuseOut(out); }
QXRESULT CQXXmlLeafNode::GetFirstChild(IQXXmlNode** out) { return refuseOut(out); }
QXRESULT CQXXmlLeafNode::GetLastChild(IQXXmlNode** out) { return refuseOut(out); }
QXRESULT CQXXmlLeafNode::GetAttributes(IQXXmlNamedNodeMap** out) { return refuseOut(out); }

QXRESULT CQXXmlLeafNode::HasChildNodes(uint16_t* answer) {
  if (answer == nullptr) return E_POINTER;
  *answer = 0;
  return S_OK;
}

QXRESULT CQXXmlLeafNode::HasAttributes(uint16_t* answer) {
  if (answer == nullptr) return E_POINTER;
  *answer = 0;
  return S_OK;
}

QXRESULT CQXXmlLeafNode::replaceData(const QXWCHAR* data) noexcept {
  if (data == nullptr) return E_POINTER;
  return qx::callAtBoundary([&] { m_data = data; });
}

CQXXmlCharacterData::CQXXmlCharacterData(const QXWCHAR* data, uint32_t type, OwnerLink* owner)
    : CQXXmlLeafNode(u"#CDATA", type, owner, data) {}

CQXXmlCharacterData::~CQXXmlCharacterData() = default;

CQXXmlText::CQXXmlText(const QXWCHAR* data, OwnerLink* owner) : QXXmlCharacterDataFace(data, QX_XML_TEXT_NODE, owner) {}

CQXXmlText::~CQXXmlText() = default;

const qx::qcom::InterfaceData* CQXXmlText::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      faceRow<CQXXmlText, IQXXmlText>(IID_IQXXmlText), faceRow<CQXXmlText, IQXXmlText>(IID_IQXXmlCharacterData),
      faceRow<CQXXmlText, IQXXmlText>(IID_IQXXmlNode), qx::qcom::endRow()};
  return table;
}

CQXXmlComment::CQXXmlComment(const QXWCHAR* data, OwnerLink* owner)
    : QXXmlCharacterDataFace(data, QX_XML_COMMENT_NODE, owner) {}

CQXXmlComment::~CQXXmlComment() = default;

const qx::qcom::InterfaceData* CQXXmlComment::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {faceRow<CQXXmlComment, IQXXmlComment>(IID_IQXXmlComment),
                                                  faceRow<CQXXmlComment, IQXXmlComment>(IID_IQXXmlCharacterData),
                                                  faceRow<CQXXmlComment, IQXXmlComment>(IID_IQXXmlNode),
                                                  qx::qcom::endRow()};
  return table;
}

CQXXmlProcessingInstruction::CQXXmlProcessingInstruction(const QXWCHAR* target, const QXWCHAR* data,
                                                         OwnerLink* owner)
    : QXXmlNodeFace(u"#PI", QX_XML_PROCESSING_INSTRUCTION_NODE, owner, data), m_target(target) {}

CQXXmlProcessingInstruction::~CQXXmlProcessingInstruction() = default;

const qx::qcom::InterfaceData* CQXXmlProcessingInstruction::GetComIntfMap() {
  using PI = CQXXmlProcessingInstruction;
  static const qx::qcom::InterfaceData table[] = {
      faceRow<PI, IQXXmlProcessingInstruction>(IID_IQXXmlProcessingInstruction),
      faceRow<PI, IQXXmlProcessingInstruction>(IID_IQXXmlNode), qx::qcom::endRow()};
  return table;
}

CQXXmlDocumentFragment::CQXXmlDocumentFragment(OwnerLink* owner)
    : QXXmlNodeFace(u"#DOCFRAG", QX_XML_DOCUMENT_FRAGMENT_NODE, owner) {}

CQXXmlDocumentFragment::~CQXXmlDocumentFragment() = default;

const qx::qcom::InterfaceData* CQXXmlDocumentFragment::GetComIntfMap() {
  using Fragment = CQXXmlDocumentFragment;
  static const qx::qcom::InterfaceData table[] = {
      faceRow<Fragment, IQXXmlDocumentFragment>(IID_IQXXmlDocumentFragment),
      faceRow<Fragment, IQXXmlDocumentFragment>(IID_IQXXmlNode), qx::qcom::endRow()};
  return table;
}

}  // namespace qxdom
