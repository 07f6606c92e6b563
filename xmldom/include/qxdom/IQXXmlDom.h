// The XML document model's component interfaces, as callers reach them:
// pure tables of slots in this order after QueryInterface, AddRef and
// Release. Every node face begins with the 24 slots of IQXXmlNode, so any
// node face may be used as an IQXXmlNode. Text goes in as zero-terminated
// UTF-16 strings and comes out through the caller's IQXCharBuffer; node
// results are counted for the caller. Booleans are 16-bit, 1 or 0.
#ifndef QXDOM_IQXXMLDOM_H
#define QXDOM_IQXXMLDOM_H

#include <qxcore/qxunknown.h>

#include <qx/util/IQXBuffer.h>

// {A90A8FEE-30C9-4FC2-A2C5-7AE72E7EB282}
inline constexpr QXCLSID CLSID_CQXXmlDOMImplementation = {
    0xA90A8FEE, 0x30C9, 0x4FC2, {0xA2, 0xC5, 0x7A, 0xE7, 0x2E, 0x7E, 0xB2, 0x82}};
// Spelled so: the registered names of the component.
inline constexpr QXWCHAR kQXXmlDOMImplementationProgID[] = u"Quillet.XmlDOMImplemenation.1";
inline constexpr QXWCHAR kQXXmlDOMImplementationDescription[] = u"Quillet XmlDOMImplemenation 1.0";

// {032CCC76-B4C6-48B1-A5CD-BF8A7E7DE510}
inline constexpr QXIID IID_IQXXmlDOMImplementation = {
    0x032CCC76, 0xB4C6, 0x48B1, {0xA5, 0xCD, 0xBF, 0x8A, 0x7E, 0x7D, 0xE5, 0x10}};
// {77B7905D-157C-4187-8CCC-08C181726B93}
inline constexpr QXIID IID_IQXXmlNode = {0x77B7905D, 0x157C, 0x4187, {0x8C, 0xCC, 0x08, 0xC1, 0x81, 0x72, 0x6B, 0x93}};
// {2834E7CE-E860-495F-A168-A8CDD0F504BE}
inline constexpr QXIID IID_IQXXmlDocument = {
    0x2834E7CE, 0xE860, 0x495F, {0xA1, 0x68, 0xA8, 0xCD, 0xD0, 0xF5, 0x04, 0xBE}};
// {CD1B85B3-0CC9-4A9F-B646-B7E2EED2A8BD}
inline constexpr QXIID IID_IQXXmlNodeList = {
    0xCD1B85B3, 0x0CC9, 0x4A9F, {0xB6, 0x46, 0xB7, 0xE2, 0xEE, 0xD2, 0xA8, 0xBD}};
// {34BCEC93-CA1C-4884-A52D-2312B9F177F0}
inline constexpr QXIID IID_IQXXmlNamedNodeMap = {
    0x34BCEC93, 0xCA1C, 0x4884, {0xA5, 0x2D, 0x23, 0x12, 0xB9, 0xF1, 0x77, 0xF0}};
// {F4CC6307-8F60-4D23-A4CA-58B8AFE572E5}
inline constexpr QXIID IID_IQXXmlElement = {
    0xF4CC6307, 0x8F60, 0x4D23, {0xA4, 0xCA, 0x58, 0xB8, 0xAF, 0xE5, 0x72, 0xE5}};
// {8B99521D-1EF9-4C93-BC36-AFA5015FDE6C}
inline constexpr QXIID IID_IQXXmlAttribute = {
    0x8B99521D, 0x1EF9, 0x4C93, {0xBC, 0x36, 0xAF, 0xA5, 0x01, 0x5F, 0xDE, 0x6C}};
// {23EFDC43-1A51-4172-96A2-7FD0D056B917}
inline constexpr QXIID IID_IQXXmlCharacterData = {
    0x23EFDC43, 0x1A51, 0x4172, {0x96, 0xA2, 0x7F, 0xD0, 0xD0, 0x56, 0xB9, 0x17}};
// {09A064AC-CA31-4D4A-96CA-B8C0D8064533}
inline constexpr QXIID IID_IQXXmlText = {0x09A064AC, 0xCA31, 0x4D4A, {0x96, 0xCA, 0xB8, 0xC0, 0xD8, 0x06, 0x45, 0x33}};
// {37CB38B1-ADF3-4B24-BC4F-72C62FCD8EF7}
inline constexpr QXIID IID_IQXXmlDocumentFragment = {
    0x37CB38B1, 0xADF3, 0x4B24, {0xBC, 0x4F, 0x72, 0xC6, 0x2F, 0xCD, 0x8E, 0xF7}};
// {D50738EB-BB3B-469D-8F6E-CBD34F979EA8}
inline constexpr QXIID IID_IQXXmlComment = {
    0xD50738EB, 0xBB3B, 0x469D, {0x8F, 0x6E, 0xCB, 0xD3, 0x4F, 0x97, 0x9E, 0xA8}};
// {A2270755-B4F7-4A4E-8F12-E8D53A82122B}
inline constexpr QXIID IID_IQXXmlProcessingInstruction = {
    0xA2270755, 0xB4F7, 0x4A4E, {0x8F, 0x12, 0xE8, 0xD5, 0x3A, 0x82, 0x12, 0x2B}};

// Node types (those of the W3C DOM).
inline constexpr uint32_t QX_XML_ELEMENT_NODE = 1;
inline constexpr uint32_t QX_XML_ATTRIBUTE_NODE = 2;
inline constexpr uint32_t QX_XML_TEXT_NODE = 3;
inline constexpr uint32_t QX_XML_PROCESSING_INSTRUCTION_NODE = 7;
inline constexpr uint32_t QX_XML_COMMENT_NODE = 8;
inline constexpr uint32_t QX_XML_DOCUMENT_NODE = 9;
inline constexpr uint32_t QX_XML_DOCUMENT_FRAGMENT_NODE = 11;

struct IQXXmlNode;
struct IQXXmlNodeList;
struct IQXXmlNamedNodeMap;
struct IQXXmlDocument;
struct IQXXmlElement;
struct IQXXmlAttribute;
struct IQXXmlText;
struct IQXXmlComment;
struct IQXXmlProcessingInstruction;
struct IQXXmlDocumentFragment;

// Slots 3 to 5.
struct IQXXmlDOMImplementation : public IQXUnknown {
  virtual QXRESULT Reserved3() = 0;
  virtual QXRESULT Reserved4() = 0;
  // The three inputs are ignored: an empty document.
  virtual QXRESULT CreateDocument(const QXWCHAR* namespaceUri, const QXWCHAR* qualifiedName,
                                  IQXUnknown* documentType, IQXXmlDocument** out) = 0;
};

// Slots 3 to 23.
struct IQXXmlNode : public IQXUnknown {
  virtual QXRESULT GetNodeValue(IQXCharBuffer* value) = 0;
  virtual QXRESULT SetNodeValue(const QXWCHAR* value) = 0;
  virtual QXRESULT GetNodeName(IQXCharBuffer* name) = 0;
  virtual QXRESULT GetNodeType(uint32_t* type) = 0;
  virtual QXRESULT GetParentNode(IQXXmlNode** out) = 0;
  virtual QXRESULT GetChildNodes(IQXXmlNodeList** out) = 0;
  virtual QXRESULT GetFirstChild(IQXXmlNode** out) = 0;
  virtual QXRESULT GetLastChild(IQXXmlNode** out) = 0;
  virtual QXRESULT GetPreviousSibling(IQXXmlNode** out) = 0;
  virtual QXRESULT GetNextSibling(IQXXmlNode** out) = 0;
  virtual QXRESULT GetAttributes(IQXXmlNamedNodeMap** out) = 0;
  virtual QXRESULT GetOwnerDocument(IQXXmlDocument** out) = 0;
  virtual QXRESULT GetPrefix(IQXCharBuffer* prefix) = 0;
  virtual QXRESULT GetLocalName(IQXCharBuffer* localName) = 0;
  virtual QXRESULT InsertBefore(IQXXmlNode* newChild, IQXXmlNode* referenceChild) = 0;
  virtual QXRESULT ReplaceChild(IQXXmlNode* newChild, IQXXmlNode* oldChild) = 0;
  virtual QXRESULT RemoveChild(IQXXmlNode* oldChild) = 0;
  virtual QXRESULT AppendChild(IQXXmlNode* newChild) = 0;
  virtual QXRESULT HasChildNodes(uint16_t* answer) = 0;
  virtual QXRESULT Reserved22() = 0;
  virtual QXRESULT HasAttributes(uint16_t* answer) = 0;
};

// Slots 3 and 4: a live view of a node's children.
struct IQXXmlNodeList : public IQXUnknown {
  virtual QXRESULT GetLength(uint32_t* length) = 0;
  // Null with S_OK at or past the end.
  virtual QXRESULT Item(uint32_t index, IQXXmlNode** out) = 0;
};

// Slots 3 to 7: a live view of an element's attributes, in the order in
// which they were last set.
struct IQXXmlNamedNodeMap : public IQXUnknown {
  virtual QXRESULT GetLength(uint32_t* length) = 0;
  virtual QXRESULT GetNamedItem(const QXWCHAR* name, IQXXmlNode** out) = 0;
  virtual QXRESULT SetNamedItem(IQXXmlNode* node, IQXXmlNode** previous) = 0;
  virtual QXRESULT RemoveNamedItem(const QXWCHAR* name, IQXXmlNode** removed) = 0;
  // The attribute list's range error past the end.
  virtual QXRESULT Item(uint32_t index, IQXXmlNode** out) = 0;
};

// Slots 24 to 37.
struct IQXXmlDocument : public IQXXmlNode {
  virtual QXRESULT Reserved24() = 0;
  virtual QXRESULT Reserved25() = 0;
  virtual QXRESULT GetDocumentElement(IQXXmlElement** out) = 0;
  virtual QXRESULT CreateElement(const QXWCHAR* tagName, IQXXmlElement** out) = 0;
  virtual QXRESULT CreateDocumentFragment(IQXXmlDocumentFragment** out) = 0;
  virtual QXRESULT CreateTextNode(const QXWCHAR* data, IQXXmlText** out) = 0;
  virtual QXRESULT CreateComment(const QXWCHAR* data, IQXXmlComment** out) = 0;
  virtual QXRESULT Reserved31() = 0;
  virtual QXRESULT CreateProcessingInstruction(const QXWCHAR* target, const QXWCHAR* data,
                                               IQXXmlProcessingInstruction** out) = 0;
  virtual QXRESULT CreateAttribute(const QXWCHAR* name, IQXXmlAttribute** out) = 0;
  virtual QXRESULT Reserved34() = 0;
  virtual QXRESULT Reserved35() = 0;
  virtual QXRESULT Load(const QXWCHAR* systemId) = 0;
  virtual QXRESULT LoadXML(const QXWCHAR* text) = 0;
};

// Slots 24 to 31.
struct IQXXmlElement : public IQXXmlNode {
  virtual QXRESULT GetTagName(IQXCharBuffer* name) = 0;
  // E_FAIL when the element has no attribute of that name.
  virtual QXRESULT GetAttribute(const QXWCHAR* name, IQXCharBuffer* value) = 0;
  virtual QXRESULT SetAttribute(const QXWCHAR* name, const QXWCHAR* value) = 0;
  virtual QXRESULT RemoveAttribute(const QXWCHAR* name) = 0;
  virtual QXRESULT Reserved28() = 0;
  virtual QXRESULT SetAttributeNode(IQXXmlAttribute* attribute, IQXXmlAttribute** previous) = 0;
  virtual QXRESULT Reserved30() = 0;
  virtual QXRESULT Reserved31() = 0;
};

// Slots 24 to 28.
struct IQXXmlAttribute : public IQXXmlNode {
  virtual QXRESULT GetValue(IQXCharBuffer* value) = 0;
  virtual QXRESULT SetValue(const QXWCHAR* value) = 0;
  virtual QXRESULT GetName(IQXCharBuffer* name) = 0;
  virtual QXRESULT Reserved27() = 0;
  virtual QXRESULT Reserved28() = 0;
};

// Slots 24 to 30.
struct IQXXmlCharacterData : public IQXXmlNode {
  virtual QXRESULT GetData(IQXCharBuffer* data) = 0;
  virtual QXRESULT SetData(const QXWCHAR* data) = 0;
  virtual QXRESULT Reserved26() = 0;
  virtual QXRESULT Reserved27() = 0;
  virtual QXRESULT Reserved28() = 0;
  virtual QXRESULT Reserved29() = 0;
  virtual QXRESULT Reserved30() = 0;
};

// Slot 31.
struct IQXXmlText : public IQXXmlCharacterData {
  virtual QXRESULT Reserved31() = 0;
};

// No slots of its own.
struct IQXXmlComment : public IQXXmlCharacterData {};

// Slots 24 to 26.
struct IQXXmlProcessingInstruction : public IQXXmlNode {
  virtual QXRESULT GetData(IQXCharBuffer* data) = 0;
  virtual QXRESULT SetData(const QXWCHAR* data) = 0;
  virtual QXRESULT GetTarget(IQXCharBuffer* target) = 0;
};

// No slots of its own.
struct IQXXmlDocumentFragment : public IQXXmlNode {};

#endif  // QXDOM_IQXXMLDOM_H
