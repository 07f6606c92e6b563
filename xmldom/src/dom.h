// The node classes of the document model. Every node kind is one class
// with one face: a node interface whose first 24 slots are IQXXmlNode's,
// so the face answers every interface the kind lists. The behaviour lives
// in CQXXmlNode and the kind classes; QXXmlNodeFace only routes the slots
// of a face to it.
#ifndef QXDOM_SRC_DOM_H
#define QXDOM_SRC_DOM_H

#include <qxcore/qxmem.h>

#include <atomic>
#include <mutex>
#include <new>
#include <utility>

#include <qx/lang/Exception.h>
#include <qx/lang/Object.h>
#include <qx/lang/String.h>
#include <qx/qcom/ClassFactory.h>

#include <qxdom/IQXXmlDom.h>

namespace qxdom {

class CQXXmlDocument;
class CQXXmlElement;

// A slot that this kind does not serve: null result, E_NOTIMPL.
template <class Out>
QXRESULT refuseOut(Out** out) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return E_NOTIMPL;
}

// A node's text: units ending in a 0 and their count without it.
struct TextView {
  const QXWCHAR* data;
  int32_t length;
  bool equals(const TextView& other) const noexcept;
};

// What the nodes of one document share instead of a pointer to it: the
// document while it lives, null after, and the memory of the nodes and
// names. A strong reference would make every tree a cycle; a plain pointer
// would dangle once the document is gone. Every node, the document
// included, holds one reference, so the memory outlives the last node.
struct OwnerLink : qxcore::CoreAllocated {
  OwnerLink() = default;
  ~OwnerLink();
  OwnerLink(const OwnerLink&) = delete;
  OwnerLink& operator=(const OwnerLink&) = delete;

  std::atomic<uint32_t> refs{1};
  // Guards `document` against the document's last Release.
  std::mutex lock;
  CQXXmlDocument* document = nullptr;

  OwnerLink* addRef() noexcept {
    refs.fetch_add(1, std::memory_order_relaxed);
    return this;
  }
  void release() noexcept {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // The document with a new reference, or null.
  qx::Reference<CQXXmlDocument> lockDocument();

  // Blocks for nodes and attribute arrays; a freed block is reused for the
  // next one of its size. Throws std::bad_alloc.
  void* allocate(size_t size);
  void deallocate(void* block, size_t size) noexcept;
  // A copy of the units (and a 0) that lives as long as the link.
  const QXWCHAR* keep(const QXWCHAR* text, int32_t length);
  // One copy per distinct name: the same name gives the same units.
  TextView intern(const QXWCHAR* text, int32_t length);

 private:
  struct Guard;
  static constexpr size_t kGrain = 16;
  static constexpr size_t kClasses = 24;  // blocks up to 384 bytes are pooled
  void* bump(size_t size);
  void growInterned();

  // Nodes of one document may be released on another thread than the one
  // building: a short spin lock keeps the pools whole.
  std::atomic_flag m_busy = ATOMIC_FLAG_INIT;
  char* m_next = nullptr;
  char* m_end = nullptr;
  void* m_chunks = nullptr;  // each chunk starts with the previous one
  size_t m_chunkSize = 4096;
  void* m_free[kClasses] = {};
  const TextView** m_names = nullptr;  // open addressing, a power of 2
  uint32_t m_nameSlots = 0;
  uint32_t m_nameCount = 0;
};

// A node's data or value: units kept by the link (from a load or a factory
// call) or, once replaced, a block of the node's own.
class NodeText {
 public:
  NodeText() noexcept = default;
  ~NodeText() { drop(); }
  NodeText(const NodeText&) = delete;
  NodeText& operator=(const NodeText&) = delete;

  void setKept(const QXWCHAR* data, int32_t length) noexcept {
    drop();
    m_view = TextView{data, length};
  }
  // Throws std::bad_alloc, leaving the text as it was.
  void replace(const QXWCHAR* text);
  const TextView& view() const noexcept { return m_view; }

 private:
  void drop() noexcept;
  TextView m_view{u"", 0};
  bool m_own = false;
};

class CQXXmlNode : public qx::ComObject {
 public:
  // The name is one the link keeps or a literal.
  CQXXmlNode(TextView name, uint32_t type, OwnerLink* owner) noexcept;
  // Unlinks the children and lets them go without recursing: a deep or
  // long tree is released in a loop.
  ~CQXXmlNode() override;

  CQXXmlNode(const CQXXmlNode&) = delete;
  CQXXmlNode& operator=(const CQXXmlNode&) = delete;

  // A node of kind Node in the link's memory, not yet counted. The link
  // gets a reference for it.
  template <class Node, class... Args>
  static Node* create(OwnerLink* owner, Args&&... args) {
    void* block = owner->allocate(sizeof(Node));
    Node* node = nullptr;
    try {
      node = new (block) Node(std::forward<Args>(args)..., owner);
    } catch (...) {
      owner->deallocate(block, sizeof(Node));
      throw;
    }
    node->m_blockSize = static_cast<uint32_t>(sizeof(Node));
    owner->addRef();
    return node;
  }

  // IQXUnknown answers the face; the private node IID answers this object.
  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  // The count of the node itself: the last Release gives its block back to
  // the link.
  uint32_t AddRef() override {
    const uint32_t count = m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count == 1 && GetComModule() != nullptr) lockModule();
    return count;
  }
  uint32_t Release() override {
    const uint32_t count = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) destroy();
    return count;
  }

  // The slots of IQXXmlNode with the base node's behaviour.
  virtual QXRESULT GetNodeValue(IQXCharBuffer* value);
  virtual QXRESULT SetNodeValue(const QXWCHAR* value);
  virtual QXRESULT GetNodeName(IQXCharBuffer* name);
  virtual QXRESULT GetNodeType(uint32_t* type);
  virtual QXRESULT GetParentNode(IQXXmlNode** out);
  virtual QXRESULT GetChildNodes(IQXXmlNodeList** out);
  virtual QXRESULT GetFirstChild(IQXXmlNode** out);
  virtual QXRESULT GetLastChild(IQXXmlNode** out);
  virtual QXRESULT GetPreviousSibling(IQXXmlNode** out);
  virtual QXRESULT GetNextSibling(IQXXmlNode** out);
  virtual QXRESULT GetAttributes(IQXXmlNamedNodeMap** out);
  virtual QXRESULT GetOwnerDocument(IQXXmlDocument** out);
  virtual QXRESULT GetPrefix(IQXCharBuffer* prefix);
  virtual QXRESULT GetLocalName(IQXCharBuffer* localName);
  virtual QXRESULT InsertBefore(IQXXmlNode* newChild, IQXXmlNode* referenceChild);
  virtual QXRESULT ReplaceChild(IQXXmlNode* newChild, IQXXmlNode* oldChild);
  virtual QXRESULT RemoveChild(IQXXmlNode* oldChild);
  virtual QXRESULT AppendChild(IQXXmlNode* newChild);
  virtual QXRESULT HasChildNodes(uint16_t* answer);
  virtual QXRESULT Reserved22() { return E_NOTIMPL; }
  virtual QXRESULT HasAttributes(uint16_t* answer);

  // The face that getters hand out: the element face of an element, the
  // text face of a text node, the kind's own face (its IQXXmlNode) else.
  virtual IQXXmlNode* face() noexcept = 0;
  virtual const qx::qcom::InterfaceData* interfaceTable() const noexcept = 0;
  // The face, counted for the caller.
  IQXXmlNode* handOut() noexcept {
    AddRef();
    return face();
  }
  static void handOut(CQXXmlNode* node, IQXXmlNode** out) noexcept { *out = node ? node->handOut() : nullptr; }

  // The node of this plug-in behind an interface pointer, counted; null
  // for null and for any object that is not one of ours.
  static qx::Reference<CQXXmlNode> fromInterface(IQXUnknown* unknown) noexcept;

  uint32_t nodeType() const noexcept { return m_nodeType; }
  const TextView& name() const noexcept { return m_name; }
  OwnerLink* owner() const noexcept { return m_owner; }
  CQXXmlNode* firstChild() const noexcept { return m_firstChild; }
  CQXXmlNode* lastChild() const noexcept { return m_lastChild; }
  CQXXmlNode* nextSibling() const noexcept { return m_nextSibling; }
  CQXXmlNode* previousSibling() const noexcept { return m_previousSibling; }
  CQXXmlNode* parent() const noexcept { return m_parent; }
  uint32_t childCount() const noexcept { return m_childCount; }
  // Changes whenever the child list changes: live views key their cache
  // on it.
  uint32_t childVersion() const noexcept { return m_childVersion; }

  // Appends a new node of this document that has no parent and is not a
  // fragment, taking over the caller's reference: what AppendChild does
  // for such a node, without the checks.
  void adoptLast(CQXXmlNode* node) noexcept;

  // Copies text into the caller's buffer (E_POINTER for none).
  static QXRESULT copyOut(IQXCharBuffer* out, const TextView& text) noexcept;

 protected:
  // Ends the node's life and gives its block back to the link.
  void destroy() noexcept;
  // One reference less, without ending the node's life at 0.
  uint32_t dropCount() noexcept { return m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1; }

 private:
  void lockModule() noexcept;
  // Refusals of a tree operation's new child: E_POINTER, E_INVALIDARG.
  QXRESULT checkNewChild(IQXXmlNode* newChild, qx::Reference<CQXXmlNode>& node) noexcept;
  // Links `node` (checked) before `reference` (a child, or null: the end).
  void insertNode(CQXXmlNode* node, CQXXmlNode* reference) noexcept;
  // Unlinks a child; the reference that held it goes to the caller.
  CQXXmlNode* takeOut(CQXXmlNode* child) noexcept;
  // Links a chain of parentless nodes (each holding its next, the caller
  // giving one reference on `first`) before `reference` or at the end.
  void splice(CQXXmlNode* first, CQXXmlNode* last, uint32_t count, CQXXmlNode* reference) noexcept;

  std::atomic<uint32_t> m_refs{0};
  uint32_t m_nodeType;
  TextView m_name;
  CQXXmlNode* m_firstChild = nullptr;       // counted
  CQXXmlNode* m_lastChild = nullptr;
  uint32_t m_childCount = 0;
  uint32_t m_childVersion = 0;
  CQXXmlNode* m_nextSibling = nullptr;      // counted
  CQXXmlNode* m_previousSibling = nullptr;
  CQXXmlNode* m_parent = nullptr;
  OwnerLink* m_owner;                       // one reference on the link
  CQXXmlNode* m_pendingNext = nullptr;      // the release queue of a dying tree
  uint32_t m_blockSize = 0;                 // the size of the node's block
};

// Routes the IQXXmlNode slots of Face to Base's behaviour.
template <class Face, class Base>
class QXXmlNodeFace : public Base, public Face {
 public:
  using Base::Base;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override { return Base::QueryInterface(iid, out); }
  uint32_t AddRef() override { return Base::AddRef(); }
  uint32_t Release() override { return Base::Release(); }

  QXRESULT GetNodeValue(IQXCharBuffer* value) override { return Base::GetNodeValue(value); }
  QXRESULT SetNodeValue(const QXWCHAR* value) override { return Base::SetNodeValue(value); }
  QXRESULT GetNodeName(IQXCharBuffer* name) override { return Base::GetNodeName(name); }
  QXRESULT GetNodeType(uint32_t* type) override { return Base::GetNodeType(type); }
  QXRESULT GetParentNode(IQXXmlNode** out) override { return Base::GetParentNode(out); }
  QXRESULT GetChildNodes(IQXXmlNodeList** out) override { return Base::GetChildNodes(out); }
  QXRESULT GetFirstChild(IQXXmlNode** out) override { return Base::GetFirstChild(out); }
  QXRESULT GetLastChild(IQXXmlNode** out) override { return Base::GetLastChild(out); }
  QXRESULT GetPreviousSibling(IQXXmlNode** out) override { return Base::GetPreviousSibling(out); }
  QXRESULT GetNextSibling(IQXXmlNode** out) override { return Base::GetNextSibling(out); }
  QXRESULT GetAttributes(IQXXmlNamedNodeMap** out) override { return Base::GetAttributes(out); }
  QXRESULT GetOwnerDocument(IQXXmlDocument** out) override { return Base::GetOwnerDocument(out); }
  QXRESULT GetPrefix(IQXCharBuffer* prefix) override { return Base::GetPrefix(prefix); }
  QXRESULT GetLocalName(IQXCharBuffer* localName) override { return Base::GetLocalName(localName); }
  QXRESULT InsertBefore(IQXXmlNode* newChild, IQXXmlNode* referenceChild) override {
    return Base::InsertBefore(newChild, referenceChild);
  }
  QXRESULT ReplaceChild(IQXXmlNode* newChild, IQXXmlNode* oldChild) override {
    return Base::ReplaceChild(newChild, oldChild);
  }
  QXRESULT RemoveChild(IQXXmlNode* oldChild) override { return Base::RemoveChild(oldChild); }
  QXRESULT AppendChild(IQXXmlNode* newChild) override { return Base::AppendChild(newChild); }
  QXRESULT HasChildNodes(uint16_t* answer) override { return Base::HasChildNodes(answer); }
  QXRESULT Reserved22() override { return Base::Reserved22(); }
  QXRESULT HasAttributes(uint16_t* answer) override { return Base::HasAttributes(answer); }

  IQXXmlNode* face() noexcept override { return static_cast<Face*>(this); }
};

// The rows of a kind's interface table: every IID answered by its one face.
template <class Cls, class Face>
qx::qcom::InterfaceData faceRow(const QXIID& iid) noexcept {
  return qx::qcom::offsetRow(iid, qx::qcom::interfaceOffset<Face, Cls>());
}

// ---------------------------------------------------------------------------
// Document

class CQXXmlDocument final : public QXXmlNodeFace<IQXXmlDocument, CQXXmlNode> {
 public:
  explicit CQXXmlDocument(OwnerLink* owner) noexcept;
  ~CQXXmlDocument() override;

  // Clears the owner link before the object goes, under the link's lock.
  uint32_t Release() override;

  QXRESULT GetOwnerDocument(IQXXmlDocument** out) override;

  QXRESULT Reserved24() override { return E_NOTIMPL; }
  QXRESULT Reserved25() override { return E_NOTIMPL; }
  QXRESULT GetDocumentElement(IQXXmlElement** out) override;
  QXRESULT CreateElement(const QXWCHAR* tagName, IQXXmlElement** out) override;
  QXRESULT CreateDocumentFragment(IQXXmlDocumentFragment** out) override;
  QXRESULT CreateTextNode(const QXWCHAR* data, IQXXmlText** out) override;
  QXRESULT CreateComment(const QXWCHAR* data, IQXXmlComment** out) override;
  QXRESULT Reserved31() override { return E_NOTIMPL; }
  QXRESULT CreateProcessingInstruction(const QXWCHAR* target, const QXWCHAR* data,
                                       IQXXmlProcessingInstruction** out) override;
  QXRESULT CreateAttribute(const QXWCHAR* name, IQXXmlAttribute** out) override;
  QXRESULT Reserved34() override { return E_NOTIMPL; }
  QXRESULT Reserved35() override { return E_NOTIMPL; }
  // Through the parser component; E_FAIL for a document that is not well
  // formed, with the nodes read before the fault kept.
  QXRESULT Load(const QXWCHAR* systemId) override;
  QXRESULT LoadXML(const QXWCHAR* text) override;

  static const qx::qcom::InterfaceData* GetComIntfMap();
  const qx::qcom::InterfaceData* interfaceTable() const noexcept override { return GetComIntfMap(); }

  // A new node of this document, bound to its module, not yet counted.
  template <class Node, class... Args>
  Node* makeNode(Args&&... args) {
    Node* node = CQXXmlNode::create<Node>(owner(), std::forward<Args>(args)...);
    node->SetComModule(GetComModule());
    return node;
  }

 private:
  // A new node of this document to the caller.
  template <class Node, class Face, class... Args>
  QXRESULT make(Face** out, Args... args);
};

// ---------------------------------------------------------------------------
// Element and attribute

class CQXXmlAttribute final : public QXXmlNodeFace<IQXXmlAttribute, CQXXmlNode> {
 public:
  CQXXmlAttribute(TextView name, OwnerLink* owner) noexcept;
  ~CQXXmlAttribute() override;

  QXRESULT GetNodeValue(IQXCharBuffer* value) override { return copyOut(value, m_value.view()); }
  QXRESULT SetNodeValue(const QXWCHAR* value) override { return SetValue(value); }
  QXRESULT GetChildNodes(IQXXmlNodeList** out) override;
  QXRESULT GetFirstChild(IQXXmlNode** out) override;
  QXRESULT GetLastChild(IQXXmlNode** out) override;
  QXRESULT GetPreviousSibling(IQXXmlNode** out) override;
  QXRESULT GetNextSibling(IQXXmlNode** out) override;
  QXRESULT GetAttributes(IQXXmlNamedNodeMap** out) override;

  QXRESULT GetValue(IQXCharBuffer* value) override { return copyOut(value, m_value.view()); }
  QXRESULT SetValue(const QXWCHAR* value) override;
  QXRESULT GetName(IQXCharBuffer* name) override { return copyOut(name, this->name()); }
  QXRESULT Reserved27() override { return E_NOTIMPL; }
  QXRESULT Reserved28() override { return E_NOTIMPL; }

  static const qx::qcom::InterfaceData* GetComIntfMap();
  const qx::qcom::InterfaceData* interfaceTable() const noexcept override { return GetComIntfMap(); }

  // The element the attribute is set on (no reference), or null.
  CQXXmlElement* ownerElement() const noexcept { return m_ownerElement; }
  void setOwnerElement(CQXXmlElement* element) noexcept { m_ownerElement = element; }
  const TextView& value() const noexcept { return m_value.view(); }
  NodeText& valueText() noexcept { return m_value; }

 private:
  NodeText m_value;
  CQXXmlElement* m_ownerElement = nullptr;
};

class CQXXmlElement final : public QXXmlNodeFace<IQXXmlElement, CQXXmlNode> {
 public:
  CQXXmlElement(TextView tagName, OwnerLink* owner) noexcept;
  // Its attributes that live on are no longer set on it.
  ~CQXXmlElement() override;

  QXRESULT GetAttributes(IQXXmlNamedNodeMap** out) override;
  QXRESULT HasAttributes(uint16_t* answer) override;

  QXRESULT GetTagName(IQXCharBuffer* name) override { return copyOut(name, this->name()); }
  QXRESULT GetAttribute(const QXWCHAR* name, IQXCharBuffer* value) override;
  QXRESULT SetAttribute(const QXWCHAR* name, const QXWCHAR* value) override;
  QXRESULT RemoveAttribute(const QXWCHAR* name) override;
  QXRESULT Reserved28() override { return E_NOTIMPL; }
  QXRESULT SetAttributeNode(IQXXmlAttribute* attribute, IQXXmlAttribute** previous) override;
  QXRESULT Reserved30() override { return E_NOTIMPL; }
  QXRESULT Reserved31() override { return E_NOTIMPL; }

  static const qx::qcom::InterfaceData* GetComIntfMap();
  const qx::qcom::InterfaceData* interfaceTable() const noexcept override { return GetComIntfMap(); }

  // The attribute operations behind the element and its named node map.
  // Each may throw the class library's exceptions.
  qx::Reference<IQXXmlNode> FindAttribute(const QXWCHAR* name) const;
  // Refuses a null node (E_POINTER), one without an attribute face
  // (E_NOINTERFACE), and a foreign one or one set on another element
  // (E_INVALIDARG) before touching the collections.
  QXRESULT PutAttribute(IQXXmlNode* node, qx::Reference<IQXXmlNode>* previous);
  qx::Reference<IQXXmlNode> TakeAttribute(const QXWCHAR* name);
  // qx::RangeErrorException outside 0 .. count - 1.
  qx::Reference<IQXXmlNode> AttributeAt(int32_t index) const;
  int32_t AttributeCount() const noexcept { return static_cast<int32_t>(m_attributeCount); }

  bool GetPreserveSpace() const noexcept { return m_preserveSpace; }
  void SetPreserveSpace(bool preserve) noexcept { m_preserveSpace = preserve; }

  // The value of the attribute of that name, or null when it has none.
  const TextView* attributeValue(const TextView& name) const noexcept;
  // Sets an attribute with a name the link keeps, as SetAttribute does
  // (the one of the same name goes), its value kept by the link too.
  void setAttributeUnits(TextView name, const QXWCHAR* value, int32_t valueLength);

 private:
  struct Index;
  // An attribute as set: its node (counted) once somebody asked for one,
  // else only its name and value, kept by the link.
  struct Slot {
    TextView name;
    TextView value;
    CQXXmlAttribute* node;
  };
  int32_t find(const TextView& name) const noexcept;
  // The node of the slot, made when it has none yet (std::bad_alloc).
  CQXXmlAttribute* nodeAt(uint32_t position);
  // Puts the slot last; the one of the same name leaves and comes back,
  // with the reference its node held, in `replaced` (true when one did).
  bool place(const Slot& slot, Slot* replaced);
  void removeAt(uint32_t position) noexcept;
  // The index is only a shortcut: when it cannot be kept, it goes.
  void indexAppend(const TextView& name, uint32_t position) noexcept;
  void dropIndex() noexcept;

  Slot* m_slots = nullptr;
  uint32_t m_attributeCount = 0;
  uint32_t m_attributeCapacity = 0;
  Index* m_index = nullptr;
  bool m_preserveSpace = false;
};

// ---------------------------------------------------------------------------
// Text, comment, processing instruction, fragment

// What the kinds that carry text share: their data, no children, and the
// tree operations refused.
class CQXXmlLeafNode : public CQXXmlNode {
 public:
  CQXXmlLeafNode(TextView name, uint32_t type, OwnerLink* owner) noexcept;
  ~CQXXmlLeafNode() override;

  QXRESULT GetNodeValue(IQXCharBuffer* value) override { return copyOut(value, m_data.view()); }
  QXRESULT SetNodeValue(const QXWCHAR* value) override { return replaceData(value); }
  QXRESULT GetChildNodes(IQXXmlNodeList** out) override;
  QXRESULT GetFirstChild(IQXXmlNode** out) override;
  QXRESULT GetLastChild(IQXXmlNode** out) override;
  QXRESULT GetAttributes(IQXXmlNamedNodeMap** out) override;
  QXRESULT InsertBefore(IQXXmlNode*, IQXXmlNode*) override { return E_NOTIMPL; }
  QXRESULT ReplaceChild(IQXXmlNode*, IQXXmlNode*) override { return E_NOTIMPL; }
  QXRESULT RemoveChild(IQXXmlNode*) override { return E_NOTIMPL; }
  QXRESULT AppendChild(IQXXmlNode*) override { return E_NOTIMPL; }
  QXRESULT HasChildNodes(uint16_t* answer) override;
  QXRESULT HasAttributes(uint16_t* answer) override;

 protected:
  QXRESULT copyData(IQXCharBuffer* out) const noexcept { return copyOut(out, m_data.view()); }
  QXRESULT replaceData(const QXWCHAR* data) noexcept;

 public:
  NodeText& data() noexcept { return m_data; }

 private:
  NodeText m_data;
};

class CQXXmlCharacterData : public CQXXmlLeafNode {
 public:
  CQXXmlCharacterData(uint32_t type, OwnerLink* owner) noexcept;
  ~CQXXmlCharacterData() override;
};

// The character-data slots of a face over CQXXmlCharacterData.
template <class Face>
class QXXmlCharacterDataFace : public QXXmlNodeFace<Face, CQXXmlCharacterData> {
 public:
  using QXXmlNodeFace<Face, CQXXmlCharacterData>::QXXmlNodeFace;

  QXRESULT GetData(IQXCharBuffer* data) override { return this->copyData(data); }
  QXRESULT SetData(const QXWCHAR* data) override { return this->replaceData(data); }
  QXRESULT Reserved26() override { return E_NOTIMPL; }
  QXRESULT Reserved27() override { return E_NOTIMPL; }
  QXRESULT Reserved28() override { return E_NOTIMPL; }
  QXRESULT Reserved29() override { return E_NOTIMPL; }
  QXRESULT Reserved30() override { return E_NOTIMPL; }
};

class CQXXmlText final : public QXXmlCharacterDataFace<IQXXmlText> {
 public:
  explicit CQXXmlText(OwnerLink* owner) noexcept;
  ~CQXXmlText() override;

  QXRESULT Reserved31() override { return E_NOTIMPL; }

  static const qx::qcom::InterfaceData* GetComIntfMap();
  const qx::qcom::InterfaceData* interfaceTable() const noexcept override { return GetComIntfMap(); }
};

class CQXXmlComment final : public QXXmlCharacterDataFace<IQXXmlComment> {
 public:
  explicit CQXXmlComment(OwnerLink* owner) noexcept;
  ~CQXXmlComment() override;

  static const qx::qcom::InterfaceData* GetComIntfMap();
  const qx::qcom::InterfaceData* interfaceTable() const noexcept override { return GetComIntfMap(); }
};

class CQXXmlProcessingInstruction final : public QXXmlNodeFace<IQXXmlProcessingInstruction, CQXXmlLeafNode> {
 public:
  CQXXmlProcessingInstruction(TextView target, OwnerLink* owner) noexcept;
  ~CQXXmlProcessingInstruction() override;

  QXRESULT GetData(IQXCharBuffer* data) override { return copyData(data); }
  QXRESULT SetData(const QXWCHAR* data) override { return replaceData(data); }
  QXRESULT GetTarget(IQXCharBuffer* target) override { return copyOut(target, m_target); }

  static const qx::qcom::InterfaceData* GetComIntfMap();
  const qx::qcom::InterfaceData* interfaceTable() const noexcept override { return GetComIntfMap(); }

 private:
  TextView m_target;
};

class CQXXmlDocumentFragment final : public QXXmlNodeFace<IQXXmlDocumentFragment, CQXXmlNode> {
 public:
  explicit CQXXmlDocumentFragment(OwnerLink* owner) noexcept;
  ~CQXXmlDocumentFragment() override;

  static const qx::qcom::InterfaceData* GetComIntfMap();
  const qx::qcom::InterfaceData* interfaceTable() const noexcept override { return GetComIntfMap(); }
};

// ---------------------------------------------------------------------------
// Live views

class CQXXmlNodeList final : public qx::ComObject, public IQXXmlNodeList {
 public:
  explicit CQXXmlNodeList(CQXXmlNode* node) noexcept;
  ~CQXXmlNodeList() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override { return ComObject::QueryInterface(iid, out); }
  uint32_t AddRef() override { return ComObject::AddRef(); }
  uint32_t Release() override { return ComObject::Release(); }

  QXRESULT GetLength(uint32_t* length) override;
  // Steps from the nearest of the first child, the last child and the
  // position of the previous call (while the child list is unchanged), so
  // a walk by index costs one step per item.
  QXRESULT Item(uint32_t index, IQXXmlNode** out) override;

  static const qx::qcom::InterfaceData* GetComIntfMap();

 private:
  qx::Reference<CQXXmlNode> m_node;
  CQXXmlNode* m_at = nullptr;  // the child at m_index while m_version holds
  uint32_t m_index = 0;
  uint32_t m_version = 0;
};

class CQXXmlNamedNodeMap final : public qx::ComObject, public IQXXmlNamedNodeMap {
 public:
  explicit CQXXmlNamedNodeMap(CQXXmlElement* element) noexcept;
  ~CQXXmlNamedNodeMap() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override { return ComObject::QueryInterface(iid, out); }
  uint32_t AddRef() override { return ComObject::AddRef(); }
  uint32_t Release() override { return ComObject::Release(); }

  QXRESULT GetLength(uint32_t* length) override;
  QXRESULT GetNamedItem(const QXWCHAR* name, IQXXmlNode** out) override;
  QXRESULT SetNamedItem(IQXXmlNode* node, IQXXmlNode** previous) override;
  QXRESULT RemoveNamedItem(const QXWCHAR* name, IQXXmlNode** removed) override;
  QXRESULT Item(uint32_t index, IQXXmlNode** out) override;

  static const qx::qcom::InterfaceData* GetComIntfMap();

 private:
  qx::Reference<CQXXmlElement> m_element;
};

// ---------------------------------------------------------------------------
// The component

class CQXXmlDOMImplementation : public qx::ComObject, public IQXXmlDOMImplementation {
 public:
  CQXXmlDOMImplementation() noexcept = default;
  ~CQXXmlDOMImplementation() override;

  QXRESULT Reserved3() override { return E_NOTIMPL; }
  QXRESULT Reserved4() override { return E_NOTIMPL; }
  QXRESULT CreateDocument(const QXWCHAR* namespaceUri, const QXWCHAR* qualifiedName, IQXUnknown* documentType,
                          IQXXmlDocument** out) override;

  static const qx::qcom::InterfaceData* GetComIntfMap();
  static const QXWCHAR* GetComProgID() noexcept { return kQXXmlDOMImplementationProgID; }
  static const QXWCHAR* GetComDescription() noexcept { return kQXXmlDOMImplementationDescription; }
};

// A new empty document bound to `module` (null: none), counted.
QXRESULT newDocument(qx::qcom::Module* module, IQXXmlDocument** out) noexcept;

}  // namespace qxdom

#endif  // QXDOM_SRC_DOM_H
