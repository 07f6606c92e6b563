// The kinds that carry text, and the fragment.
#include "dom.h"

namespace qxdom {

// Hands name, type and owner straight to the node base. The text of a leaf sits in m_data, which
// replaceData() swaps as a whole.
CQXXmlLeafNode::CQXXmlLeafNode(TextView name, uint32_t type, OwnerLink* owner) noexcept
    : CQXXmlNode(name, type, owner) {}

CQXXmlLeafNode::~CQXXmlLeafNode() = default;

QXRESULT CQXXmlLeafNode::GetChildNodes(IQXXmlNodeList** out) { return refuseOut(out); }
QXRESULT CQXXmlLeafNode::GetFirstChild(IQXXmlNode** out) { return refuseOut(out); }
QXRESULT CQXXmlLeafNode::GetLastChild(IQXXmlNode** out) { return refuseOut(out); }
QXRESULT CQXXmlLeafNode::GetAttributes(IQXXmlNamedNodeMap** out) { return refuseOut(out); }

// Answers 0 without looking at the child count, since a leaf carries text and not children.
QXRESULT CQXXmlLeafNode::HasChildNodes(uint16_t* answer) {
  if (answer == nullptr) return E_POINTER;
  *answer = 0;
  return S_OK;
}

// A plain "no" with S_OK, where the base version sets 0 but returns E_NOTIMPL.
QXRESULT CQXXmlLeafNode::HasAttributes(uint16_t* answer) {
  if (answer == nullptr) return E_POINTER;
  *answer = 0;
  return S_OK;
}

// NodeText::replace() allocates and can throw, while this function is noexcept, so the call has to
// run inside callAtBoundary. A null pointer is refused before the old text is touched; an empty
// string is valid data.
QXRESULT CQXXmlLeafNode::replaceData(const QXWCHAR* data) noexcept {
  if (data == nullptr) return E_POINTER;
  return qx::callAtBoundary([&] { m_data.replace(data); });
}

// Text and comment nodes share this constructor and so this base name; the type argument tells
// them apart. The 6 counts the units of the literal without its terminator.
CQXXmlCharacterData::CQXXmlCharacterData(uint32_t type, OwnerLink* owner) noexcept
    : CQXXmlLeafNode(TextView{u"#CDATA", 6}, type, owner) {}

CQXXmlCharacterData::~CQXXmlCharacterData() = default;

CQXXmlText::CQXXmlText(OwnerLink* owner) noexcept : QXXmlCharacterDataFace(QX_XML_TEXT_NODE, owner) {}

CQXXmlText::~CQXXmlText() = default;

// All three ids lead to the same IQXXmlText face, so a caller asking for the character data or
// node interface gets that one pointer. The end row must stay last, as it closes the table.
const qx::qcom::InterfaceData* CQXXmlText::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      faceRow<CQXXmlText, IQXXmlText>(IID_IQXXmlText), faceRow<CQXXmlText, IQXXmlText>(IID_IQXXmlCharacterData),
      faceRow<CQXXmlText, IQXXmlText>(IID_IQXXmlNode), qx::qcom::endRow()};
  return table;
}

CQXXmlComment::CQXXmlComment(OwnerLink* owner) noexcept : QXXmlCharacterDataFace(QX_XML_COMMENT_NODE, owner) {}

CQXXmlComment::~CQXXmlComment() = default;

// Same layout as the text table, with the comment face behind each id.
const qx::qcom::InterfaceData* CQXXmlComment::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {faceRow<CQXXmlComment, IQXXmlComment>(IID_IQXXmlComment),
                                                  faceRow<CQXXmlComment, IQXXmlComment>(IID_IQXXmlCharacterData),
                                                  faceRow<CQXXmlComment, IQXXmlComment>(IID_IQXXmlNode),
                                                  qx::qcom::endRow()};
  return table;
}

// The base name is "#PI" for every instruction, so the target is kept apart in m_target.
CQXXmlProcessingInstruction::CQXXmlProcessingInstruction(TextView target, OwnerLink* owner) noexcept
    : QXXmlNodeFace(TextView{u"#PI", 3}, QX_XML_PROCESSING_INSTRUCTION_NODE, owner), m_target(target) {}

CQXXmlProcessingInstruction::~CQXXmlProcessingInstruction() = default;

const qx::qcom::InterfaceData* CQXXmlProcessingInstruction::GetComIntfMap() {
  using PI = CQXXmlProcessingInstruction;
  static const qx::qcom::InterfaceData table[] = {
      faceRow<PI, IQXXmlProcessingInstruction>(IID_IQXXmlProcessingInstruction),
      faceRow<PI, IQXXmlProcessingInstruction>(IID_IQXXmlNode), qx::qcom::endRow()};
  return table;
}

// Built on the node face and not on the leaf class, so it keeps the base's child operations. The
// type passed here is what makes insertNode() move the fragment's children instead of linking the
// fragment itself.
CQXXmlDocumentFragment::CQXXmlDocumentFragment(OwnerLink* owner) noexcept
    : QXXmlNodeFace(TextView{u"#DOCFRAG", 8}, QX_XML_DOCUMENT_FRAGMENT_NODE, owner) {}

CQXXmlDocumentFragment::~CQXXmlDocumentFragment() = default;

const qx::qcom::InterfaceData* CQXXmlDocumentFragment::GetComIntfMap() {
  using Fragment = CQXXmlDocumentFragment;
  static const qx::qcom::InterfaceData table[] = {
      faceRow<Fragment, IQXXmlDocumentFragment>(IID_IQXXmlDocumentFragment),
      faceRow<Fragment, IQXXmlDocumentFragment>(IID_IQXXmlNode), qx::qcom::endRow()};
  return table;
}

}  // namespace qxdom
