// The node base: links, the tree operations and the release of a tree.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

#include "dom.h"

namespace qxdom {

namespace {

// Answered by the nodes of this plug-in only, with the node itself: tree
// operations find their arguments' nodes without casting foreign pointers.
// Never leaves the plug-in.
// {6C0F3B52-9E47-4D8B-A1E3-2B7C95D04F61}
constexpr QXIID kIidOwnNode = {0x6C0F3B52, 0x9E47, 0x4D8B, {0xA1, 0xE3, 0x2B, 0x7C, 0x95, 0xD0, 0x4F, 0x61}};

bool sameIid(QXREFIID a, const QXIID& b) noexcept { return std::memcmp(&a, &b, sizeof(QXIID)) == 0; }

// Nodes whose last reference a dying node let go of, released one by one
// by the outermost destructor of the thread: releasing a tree never
// recurses along its depth or its sibling chains.
thread_local CQXXmlNode* t_pending = nullptr;
// Set while a destructor further up this thread's stack is emptying t_pending; nested destructors
// then only add to the queue.
thread_local bool t_draining = false;

}  // namespace

// Lengths are in units, hence the factor for memcmp. Equal data pointers settle it without reading
// the text, which is the usual case for two views of one interned name.
bool TextView::equals(const TextView& other) const noexcept {
  return length == other.length &&
         (data == other.data || std::memcmp(data, other.data, static_cast<size_t>(length) * sizeof(QXWCHAR)) == 0);
}

// ---------------------------------------------------------------------------
// The link and the memory of a document

qx::Reference<CQXXmlDocument> OwnerLink::lockDocument() {
  // The reference is made while the mutex is held, so the pointer can't change under it from code
  // that takes the same mutex.
  std::lock_guard<std::mutex> guard(lock);
  return qx::Reference<CQXXmlDocument>(document);
}

// A spin lock over the link's chunks, free lists and name table. It can't be taken twice by one
// thread: bump() and growInterned() rely on their caller holding it and must not take it
// themselves.
struct OwnerLink::Guard {
  explicit Guard(OwnerLink& link) noexcept : m_link(link) {
    while (m_link.m_busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  ~Guard() { m_link.m_busy.clear(std::memory_order_release); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  OwnerLink& m_link;
};

namespace {

// The name table stores the address of `view`, and growInterned() steps back from there to reach
// `hash`. The units of the name follow directly behind the struct in the same block.
struct Interned {
  uint32_t hash;
  TextView view;
};

// Works on whole 16-bit units and wraps around in 32 bits. The result is stored with the name, so
// growing the table never reads the text again.
uint32_t hashUnits(const QXWCHAR* text, int32_t length) noexcept {
  uint32_t h = 2166136261u;
  for (int32_t i = 0; i < length; ++i) h = (h ^ text[i]) * 16777619u;
  return h;
}

// The first pointer of a chunk links to the chunk before it; usable memory starts after these 16
// bytes.
constexpr size_t kChunkHeader = 16;
// Chunk sizes stop doubling once they reach this bound; a single larger request still gets a chunk
// of its own size.
constexpr size_t kLargestChunk = 1u << 20;

}  // namespace

// Frees whole chunks, and with them each pooled node block, kept text and interned name. No view
// into that memory may outlive the link. The name table is a separate allocation and goes last.
OwnerLink::~OwnerLink() {
  while (m_chunks != nullptr) {
    void* previous = *static_cast<void**>(m_chunks);
    qxcore::operatorDelete(m_chunks);
    m_chunks = previous;
  }
  qxcore::operatorDelete(m_names);
}

// Cuts memory off the current chunk; single pieces are never given back to it. The caller must
// hold the Guard. Sizes are rounded up to 8, so 13 becomes 16 and the next piece stays aligned.
void* OwnerLink::bump(size_t size) {
  size = (size + 7) & ~size_t{7};
  if (static_cast<size_t>(m_end - m_next) < size) {
    // A request too big for the normal chunk size gets a chunk that fits it plus the header. What
    // was left of the previous chunk is no longer handed out.
    const size_t chunk = std::max(m_chunkSize, size + kChunkHeader);
    char* block = static_cast<char*>(qxcore::operatorNew(chunk));
    *reinterpret_cast<void**>(block) = m_chunks;
    m_chunks = block;
    m_next = block + kChunkHeader;
    m_end = block + chunk;
    if (m_chunkSize < kLargestChunk) m_chunkSize *= 2;
  }
  void* at = m_next;
  m_next += size;
  return at;
}

// Small blocks come from a free list per size class, or from the chunk when that list is empty.
// Size 0 and sizes above the largest class go to the general allocator.
void* OwnerLink::allocate(size_t size) {
  const size_t grains = (size + kGrain - 1) / kGrain;
  if (grains == 0 || grains > kClasses) return qxcore::operatorNew(size);
  Guard guard(*this);
  void*& head = m_free[grains - 1];
  if (head != nullptr) {
    void* block = head;
    // A free block holds the pointer to the next free one in its own first bytes.
    head = *static_cast<void**>(block);
    return block;
  }
  return bump(grains * kGrain);
}

// The size must be the one given to allocate(): it alone decides between free list and general
// allocator, and which list. A pooled block goes back to its list and not to the system until the
// link dies.
void OwnerLink::deallocate(void* block, size_t size) noexcept {
  if (block == nullptr) return;
  const size_t grains = (size + kGrain - 1) / kGrain;
  if (grains == 0 || grains > kClasses) {
    qxcore::operatorDelete(block);
    return;
  }
  Guard guard(*this);
  void*& head = m_free[grains - 1];
  *static_cast<void**>(block) = head;
  head = block;
}

// Stores a terminated copy that lives as long as the link and is never freed on its own. Empty
// text shares a literal and takes no memory.
const QXWCHAR* OwnerLink::keep(const QXWCHAR* text, int32_t length) {
  if (length <= 0) return u"";
  Guard guard(*this);
  QXWCHAR* copy = static_cast<QXWCHAR*>(bump((static_cast<size_t>(length) + 1) * sizeof(QXWCHAR)));
  std::memcpy(copy, text, static_cast<size_t>(length) * sizeof(QXWCHAR));
  copy[length] = 0;
  return copy;
}

// Doubles the table, starting at 64 slots. The entries stay where they are in the chunks and only
// pointers move, so views already handed out remain valid. The caller holds the Guard.
void OwnerLink::growInterned() {
  const uint32_t slots = m_nameSlots == 0 ? 64 : m_nameSlots * 2;
  auto** table = static_cast<const TextView**>(qxcore::operatorNew(slots * sizeof(TextView*)));
  std::memset(table, 0, slots * sizeof(TextView*));
  for (uint32_t i = 0; i < m_nameSlots; ++i) {
    if (m_names[i] == nullptr) continue;
    const auto* entry = reinterpret_cast<const Interned*>(reinterpret_cast<const char*>(m_names[i]) -
                                                          offsetof(Interned, view));
    // The slot count is a power of two, so the mask acts as a remainder. A hash of 200 sits at
    // slot 8 of 64 but at 72 of 128, which is why each name is placed anew.
    uint32_t at = entry->hash & (slots - 1);
    while (table[at] != nullptr) at = (at + 1) & (slots - 1);
    table[at] = m_names[i];
  }
  qxcore::operatorDelete(m_names);
  m_names = table;
  m_nameSlots = slots;
}

// Gives equal names one shared copy, so later comparisons can stop at the pointer. The table is
// open addressed: a taken slot sends the search to the next, wrapping at the end.
TextView OwnerLink::intern(const QXWCHAR* text, int32_t length) {
  if (length <= 0) return TextView{u"", 0};
  const uint32_t hash = hashUnits(text, length);
  const TextView probe{text, length};
  Guard guard(*this);
  // Keeps the table at most half full: with 64 slots, the 33rd name makes it 128. The search below
  // needs this, as it ends only at a match or an empty slot. Growing must come before the slot is
  // computed.
  if ((m_nameCount + 1) * 2 > m_nameSlots) growInterned();
  uint32_t at = hash & (m_nameSlots - 1);
  while (m_names[at] != nullptr) {
    if (m_names[at]->equals(probe)) return *m_names[at];
    at = (at + 1) & (m_nameSlots - 1);
  }
  // Struct, units and terminator share one block, so the entry needs no second allocation.
  auto* entry = static_cast<Interned*>(bump(sizeof(Interned) + (static_cast<size_t>(length) + 1) * sizeof(QXWCHAR)));
  QXWCHAR* units = reinterpret_cast<QXWCHAR*>(entry + 1);
  std::memcpy(units, text, static_cast<size_t>(length) * sizeof(QXWCHAR));
  units[length] = 0;
  entry->hash = hash;
  entry->view = TextView{units, length};
  m_names[at] = &entry->view;
  ++m_nameCount;
  return entry->view;
}

// Copies up to and including the terminator. A text whose length doesn't fit the int32_t of a view
// is refused by throwing.
void NodeText::replace(const QXWCHAR* text) {
  const size_t length = std::char_traits<QXWCHAR>::length(text);
  if (length >= static_cast<size_t>(INT32_MAX)) throw std::bad_alloc();
  auto* copy = static_cast<QXWCHAR*>(qxcore::operatorNew((length + 1) * sizeof(QXWCHAR)));
  std::memcpy(copy, text, (length + 1) * sizeof(QXWCHAR));
  // The old text goes only after the copy is complete: a failed allocation leaves the node
  // unchanged, and the source may even be the current text.
  drop();
  m_view = TextView{copy, static_cast<int32_t>(length)};
  m_own = true;
}

// Frees the text only if replace() allocated it; other views point at memory owned elsewhere.
// Leaves a valid empty text, so a second call does nothing.
void NodeText::drop() noexcept {
  if (m_own) qxcore::operatorDelete(const_cast<QXWCHAR*>(m_view.data));
  m_own = false;
  m_view = TextView{u"", 0};
}

// ---------------------------------------------------------------------------
// Node

CQXXmlNode::CQXXmlNode(TextView name, uint32_t type, OwnerLink* owner) noexcept
    : m_nodeType(type), m_name(name), m_owner(owner) {}

CQXXmlNode::~CQXXmlNode() {
  // Each child goes to the queue with the reference that held it.
  CQXXmlNode* child = m_firstChild;
  m_firstChild = m_lastChild = nullptr;
  m_childCount = 0;
  // The sibling pointers are cleared and m_pendingNext takes over the chaining, so a child that
  // someone else still holds survives as a proper unlinked node.
  while (child != nullptr) {
    CQXXmlNode* next = child->m_nextSibling;
    child->m_nextSibling = child->m_previousSibling = child->m_parent = nullptr;
    child->m_pendingNext = t_pending;
    t_pending = child;
    child = next;
  }
  // Only the outermost destructor drains. Releasing a node here may run its destructor, which
  // queues its own children and returns, so a chain 100,000 levels deep needs no deeper stack than
  // one of two.
  if (!t_draining) {
    t_draining = true;
    while (t_pending != nullptr) {
      CQXXmlNode* node = t_pending;
      // The queue head moves on before Release(), since that call may destroy the node and push
      // new entries.
      t_pending = node->m_pendingNext;
      node->m_pendingNext = nullptr;
      node->Release();
    }
    t_draining = false;
  }
}

void CQXXmlNode::lockModule() noexcept { GetComModule()->AddRef(); }

// Runs the destructor and gives the block back in separate steps, because the memory belongs to
// the owner link and not to operator delete.
void CQXXmlNode::destroy() noexcept {
  qx::qcom::Module* module = GetComModule();
  // Module, link and block size are read first: after the destructor the members are gone.
  OwnerLink* link = m_owner;
  const size_t size = m_blockSize;
  // References taken and dropped while the node goes never reach 0 again.
  m_refs.store(1, std::memory_order_relaxed);
  this->~CQXXmlNode();
  // The block has to return before the link is released, as that release may free the link and its
  // chunks.
  link->deallocate(this, size);
  link->release();
  // Only after the destructor ran: the module's code stays loaded till then.
  if (module != nullptr) module->Release();
}

// Appends without checks and without AddRef: the caller's reference becomes the one the parent
// holds. The node must not be linked anywhere yet.
void CQXXmlNode::adoptLast(CQXXmlNode* node) noexcept { splice(node, node, 1, nullptr); }

// Two ids are answered here before the class's own table is searched: the identity interface, and
// the private id that fromInterface() uses.
QXRESULT CQXXmlNode::QueryInterface(QXREFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (sameIid(iid, IID_IQXUnknown)) {
    *out = static_cast<IQXUnknown*>(handOut());
    return S_OK;
  }
  if (sameIid(iid, kIidOwnNode)) {
    AddRef();
    *out = this;
    return S_OK;
  }
  return qx::qcom::QueryInterfaceMap(interfaceTable(), this, iid, out);
}

// Finds the node behind any interface pointer by asking for the private id. A foreign object
// doesn't know it, so the result is empty, as it is for null.
qx::Reference<CQXXmlNode> CQXXmlNode::fromInterface(IQXUnknown* unknown) noexcept {
  qx::Reference<CQXXmlNode> node;
  if (unknown == nullptr) return node;
  void* answer = nullptr;
  // The answer is exactly the CQXXmlNode pointer QueryInterface() stored, so the cast back is
  // exact. attach() takes over the reference added there.
  if (unknown->QueryInterface(kIidOwnNode, &answer) == S_OK && answer != nullptr)
    node.attach(static_cast<CQXXmlNode*>(answer));
  return node;
}

// Shared by the getters that return text. The buffer is asked for room first, filled, then told
// the final length; empty text goes the same way and leaves length 0.
QXRESULT CQXXmlNode::copyOut(IQXCharBuffer* out, const TextView& text) noexcept {
  if (out == nullptr) return E_POINTER;
  // As a copy from a string of this text would: room, units, new length.
  QXWCHAR* to = nullptr;
  QXRESULT hr = out->GetWriteLock(text.length, &to);
  if (QX_FAILED(hr)) return hr;
  if (text.length > 0 && to != nullptr)
    std::memcpy(to, text.data, static_cast<size_t>(text.length) * sizeof(QXWCHAR));
  return out->ReleaseWriteLock(text.length);
}

// ---------------------------------------------------------------------------
// Reading

QXRESULT CQXXmlNode::GetNodeValue(IQXCharBuffer*) { return E_UNEXPECTED; }

// The answer for node kinds that don't override it: they have no value to set, so even a null
// argument gives the same code.
QXRESULT CQXXmlNode::SetNodeValue(const QXWCHAR*) { return E_UNEXPECTED; }

QXRESULT CQXXmlNode::GetNodeName(IQXCharBuffer* name) { return copyOut(name, m_name); }

QXRESULT CQXXmlNode::GetNodeType(uint32_t* type) {
  if (type == nullptr) return E_POINTER;
  *type = m_nodeType;
  return S_OK;
}

// Five getters that differ only in the link they read. A missing neighbour is not an error: the
// code is S_OK either way.
#define QXDOM_NODE_GETTER(Method, field)      \
  QXRESULT CQXXmlNode::Method(IQXXmlNode** out) { \
    if (out == nullptr) return E_POINTER;     \
    handOut(field, out);                      \
    return S_OK;                              \
  }
QXDOM_NODE_GETTER(GetParentNode, m_parent)
QXDOM_NODE_GETTER(GetFirstChild, m_firstChild)
QXDOM_NODE_GETTER(GetLastChild, m_lastChild)
QXDOM_NODE_GETTER(GetPreviousSibling, m_previousSibling)
QXDOM_NODE_GETTER(GetNextSibling, m_nextSibling)
#undef QXDOM_NODE_GETTER

QXRESULT CQXXmlNode::GetChildNodes(IQXXmlNodeList** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return qx::callAtBoundary([&] {
    // Makes a new list object on each call; the position one list remembers is not shared with
    // another. AddRef() provides the caller's reference.
    CQXXmlNodeList* list = new CQXXmlNodeList(this);
    list->SetComModule(GetComModule());
    list->AddRef();
    *out = list;
  });
}

QXRESULT CQXXmlNode::GetAttributes(IQXXmlNamedNodeMap** out) { return refuseOut(out); }

// The node knows its document only through the link, so this takes the link's mutex. It returns
// S_OK even if there is no document to hand out.
QXRESULT CQXXmlNode::GetOwnerDocument(IQXXmlDocument** out) {
  if (out == nullptr) return E_POINTER;
  *out = m_owner->lockDocument().detach();
  return S_OK;
}

namespace {
// Index of the first colon, or -1. Later colons count as part of the local name.
int32_t firstColon(const TextView& name) noexcept {
  for (int32_t i = 0; i < name.length; ++i)
    if (name.data[i] == u':') return i;
  return -1;
}
}  // namespace

// For "a:bc" the colon is at 1, so the prefix is the 1 unit before it. A name without a colon has
// an empty prefix.
QXRESULT CQXXmlNode::GetPrefix(IQXCharBuffer* prefix) {
  if (prefix == nullptr) return E_POINTER;
  const int32_t colon = firstColon(m_name);
  return copyOut(prefix, colon < 0 ? TextView{u"", 0} : TextView{m_name.data, colon});
}

// For "a:bc" the view starts at unit 2 with length 4 - 1 - 1 = 2, giving "bc". Without a colon the
// whole name is local.
QXRESULT CQXXmlNode::GetLocalName(IQXCharBuffer* localName) {
  if (localName == nullptr) return E_POINTER;
  const int32_t colon = firstColon(m_name);
  return copyOut(localName, colon < 0 ? m_name : TextView{m_name.data + colon + 1, m_name.length - colon - 1});
}

QXRESULT CQXXmlNode::HasChildNodes(uint16_t* answer) {
  if (answer == nullptr) return E_POINTER;
  *answer = m_childCount != 0 ? 1 : 0;
  return S_OK;
}

// The answer is set to 0 even though the call reports E_NOTIMPL.
QXRESULT CQXXmlNode::HasAttributes(uint16_t* answer) {
  if (answer == nullptr) return E_POINTER;
  *answer = 0;
  return E_NOTIMPL;
}

// ---------------------------------------------------------------------------
// Tree operations. Every refusal comes before the first link changes.

QXRESULT CQXXmlNode::checkNewChild(IQXXmlNode* newChild, qx::Reference<CQXXmlNode>& node) noexcept {
  // On success `node` holds a reference for the caller, which keeps the new child alive while its
  // links change.
  if (newChild == nullptr) return E_POINTER;
  node = fromInterface(newChild);
  // Refuses foreign objects, documents, and nodes of another owner link. The last would leave a
  // tree with nodes whose memory and names belong to different links.
  if (!node || node->m_nodeType == QX_XML_DOCUMENT_NODE || node->m_owner != m_owner) return E_INVALIDARG;
  // Neither this node nor one of its ancestors: no cycle.
  for (const CQXXmlNode* up = this; up != nullptr; up = up->m_parent)
    if (up == node.get()) return E_INVALIDARG;
  return S_OK;
}

// The child must belong to this node. The caller has to use the returned reference, by splicing it
// in elsewhere or releasing it.
CQXXmlNode* CQXXmlNode::takeOut(CQXXmlNode* child) noexcept {
  CQXXmlNode* previous = child->m_previousSibling;
  CQXXmlNode* next = child->m_nextSibling;
  // The reference on `next` moves from the child to its predecessor; the
  // one on the child goes to the caller.
  if (previous != nullptr) previous->m_nextSibling = next;
  else m_firstChild = next;
  if (next != nullptr) next->m_previousSibling = previous;
  else m_lastChild = previous;
  child->m_nextSibling = child->m_previousSibling = child->m_parent = nullptr;
  --m_childCount;
  // Makes child lists forget their remembered position.
  ++m_childVersion;
  return child;
}

// Links a ready chain from first to last in front of `reference`, or at the end when that is null.
// Each node of the chain brings one reference, which the list takes over; no count changes here.
// The chain must already be out of its old parent, and `reference` must be a child of this node.
void CQXXmlNode::splice(CQXXmlNode* first, CQXXmlNode* last, uint32_t count, CQXXmlNode* reference) noexcept {
  for (CQXXmlNode* n = first;; n = n->m_nextSibling) {
    n->m_parent = this;
    if (n == last) break;
  }
  // Read before any link is overwritten, since reference->m_previousSibling is about to point at
  // `last`.
  CQXXmlNode* previous = reference != nullptr ? reference->m_previousSibling : m_lastChild;
  // The reference on `reference` moves from its predecessor to `last`.
  last->m_nextSibling = reference;
  if (reference != nullptr) reference->m_previousSibling = last;
  else m_lastChild = last;
  first->m_previousSibling = previous;
  if (previous != nullptr) previous->m_nextSibling = first;
  else m_firstChild = first;
  m_childCount += count;
  ++m_childVersion;
}

// Expects arguments that passed checkNewChild(), and does not fail. It handles three cases: a
// fragment, a node already in a tree, and a free node.
void CQXXmlNode::insertNode(CQXXmlNode* node, CQXXmlNode* reference) noexcept {
  // Without this, the node would be taken out and then serve as its own neighbour in splice().
  if (node == reference) return;  // already in its place
  if (node->m_nodeType == QX_XML_DOCUMENT_FRAGMENT_NODE) {
    // The fragment's children move; the fragment itself is never linked.
    CQXXmlNode* first = node->m_firstChild;
    // An empty fragment inserts nothing and changes no version.
    if (first == nullptr) return;
    CQXXmlNode* last = node->m_lastChild;
    const uint32_t count = node->m_childCount;
    node->m_firstChild = node->m_lastChild = nullptr;
    node->m_childCount = 0;
    // The fragment's own lists must notice that its children left, as this path bypasses
    // takeOut().
    ++node->m_childVersion;
    splice(first, last, count, reference);
    return;
  }
  // A node still linked elsewhere leaves its old parent first.
  CQXXmlNode* held = nullptr;
  if (node->m_parent != nullptr) {
    // The reference of the old parent moves along, so no AddRef is needed. This works within one
    // parent too: moving the first of three children to the end gives a count of 2, then 3 again.
    held = node->m_parent->takeOut(node);
  } else {
    // A free node is held only by others, so the tree needs a reference of its own.
    node->AddRef();
    held = node;
  }
  splice(held, held, 1, reference);
}

QXRESULT CQXXmlNode::InsertBefore(IQXXmlNode* newChild, IQXXmlNode* referenceChild) {
  qx::Reference<CQXXmlNode> node;
  QXRESULT hr = checkNewChild(newChild, node);
  if (QX_FAILED(hr)) return hr;
  // A reference that is not a child of this node means the end.
  qx::Reference<CQXXmlNode> reference = fromInterface(referenceChild);
  // A null or foreign reference ends up the same way, so in all these cases the child is appended.
  if (reference && reference->m_parent != this) reference.reset();
  insertNode(node.get(), reference.get());
  return S_OK;
}

QXRESULT CQXXmlNode::AppendChild(IQXXmlNode* newChild) {
  qx::Reference<CQXXmlNode> node;
  QXRESULT hr = checkNewChild(newChild, node);
  if (QX_FAILED(hr)) return hr;
  insertNode(node.get(), nullptr);
  return S_OK;
}

// Checks everything first, then takes the new child out of its old place, removes the old child
// and links the new one where that stood. An empty fragment therefore just removes the old child.
QXRESULT CQXXmlNode::ReplaceChild(IQXXmlNode* newChild, IQXXmlNode* oldChild) {
  if (newChild == nullptr || oldChild == nullptr) return E_POINTER;
  qx::Reference<CQXXmlNode> node;
  QXRESULT hr = checkNewChild(newChild, node);
  if (QX_FAILED(hr)) return hr;
  qx::Reference<CQXXmlNode> old = fromInterface(oldChild);
  if (!old) return E_INVALIDARG;
  // A valid node that is not a child of this one gives E_FAIL, apart from E_INVALIDARG for an
  // object that is no node of ours.
  if (old->m_parent != this) return E_FAIL;
  // Replacing a child by itself must stop here, or the steps below would take it out twice.
  if (node.get() == old.get()) return S_OK;
  CQXXmlNode* held = nullptr;
  // `held` stays null for a fragment, whose children insertNode() moves later.
  if (node->m_nodeType != QX_XML_DOCUMENT_FRAGMENT_NODE) {
    held = node->m_parent != nullptr ? node->m_parent->takeOut(node.get()) : (node->AddRef(), node.get());
  }
  // Read after the new child left: it may have been the old one's next.
  CQXXmlNode* reference = old->m_nextSibling;
  // Drops the tree's reference only; `old` keeps the node alive until the function returns.
  takeOut(old.get())->Release();
  if (held != nullptr) splice(held, held, 1, reference);
  else insertNode(node.get(), reference);
  return S_OK;
}

// The removed node lives on if the caller holds it, without parent or siblings but with its own
// children.
QXRESULT CQXXmlNode::RemoveChild(IQXXmlNode* oldChild) {
  if (oldChild == nullptr) return E_POINTER;
  qx::Reference<CQXXmlNode> old = fromInterface(oldChild);
  if (!old) return E_INVALIDARG;
  if (old->m_parent != this) return E_FAIL;
  // takeOut() hands back the tree's reference, and nobody else will release it.
  takeOut(old.get())->Release();
  return S_OK;
}

}  // namespace qxdom
