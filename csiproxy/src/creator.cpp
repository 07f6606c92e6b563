// The proxy creator and its contexts.
#include "creator.h"

#include <qx/lang/Integer32.h>
#include <qxcore/qxhost.h>
#include <qxcore/qxmodule.h>

namespace QCOMSRB {

namespace {

// Creates objects in this process or, through a context, in an engine. A context holds named
// properties and one transport stack, which session builds on first use and then shares. Each
// creator method that takes a context first passes it through contextOf, which accepts only
// objects made here and adds a reference that the method must drop. Both creation methods end in
// create, which picks the local or the remote way. The common-address-space flag and the transport
// maker are shared by the whole process.
bool same(const QXGUID& a, const QXGUID& b) noexcept { return std::memcmp(&a, &b, sizeof(QXGUID)) == 0; }

// Process-wide: setting it through one creator changes how all of them treat contexts that name
// this machine.
std::atomic<bool> s_commonAddressSpace{false};
std::atomic<TransportMaker> s_maker{&makeTransport};

constexpr char16_t kServer[] = u"server";
constexpr char16_t kUseCommonAddressSpace[] = u"UseCommonAddressSpace";

// The caller's context, or null when the object is none of ours.
CQcomContext* contextOf(IQXUnknown* object) noexcept {
  if (object == nullptr) return nullptr;
  void* found = nullptr;
  if (QX_FAILED(object->QueryInterface(IID_CQcomContext, &found)) || found == nullptr) return nullptr;
  // The cast matches what QueryInterface stores for this id, a CQcomContext pointer. The reference
  // it added passes to the caller.
  return static_cast<CQcomContext*>(found);
}

// A counted reference held for the length of a call.
struct Held {
  // Takes over the reference from contextOf without adding one; null is allowed and makes the
  // destructor do nothing.
  explicit Held(CQcomContext* c) noexcept : context(c) {}
  ~Held() {
    if (context != nullptr) context->Release();
  }
  // A copy would release the same reference twice.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  CQcomContext* context;
};

// Null turns into empty text, so setting "server" to null means this machine.
std::u16string textOf(const QXWCHAR* text) { return text == nullptr ? std::u16string() : std::u16string(text); }

}  // namespace

// Outside the plug-in (tests, fuzzers) nothing identifies a module.
__attribute__((weak)) QXModuleCallback proxyModuleIdentity() noexcept { return nullptr; }

bool commonAddressSpace() noexcept { return s_commonAddressSpace.load(std::memory_order_acquire); }
void resetCommonAddressSpace() noexcept { s_commonAddressSpace.store(false, std::memory_order_release); }

QXRESULT makeTransport(const std::u16string& server, bool local, IQcomProxyTransport** out) noexcept {
  return local ? CShmTransport::Create(out) : CNslTransport::Create(server, out);
}

TransportMaker useTransportMaker(TransportMaker maker) noexcept {
  // Null puts makeTransport back. The former maker is returned so that a caller can restore it.
  return s_maker.exchange(maker != nullptr ? maker : &makeTransport);
}

// ---------------------------------------------------------------------------
// The context

CQcomContext::~CQcomContext() {
  if (m_session != nullptr) m_session->Release();
}

QXRESULT CQcomContext::QueryInterface(QXREFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (same(iid, IID_IQXUnknown)) {
    AddRef();
    *out = static_cast<IQXUnknown*>(this);
    return S_OK;
  }
  // This id is how contextOf tells the creator's own contexts from foreign objects.
  if (same(iid, IID_CQcomContext)) {
    AddRef();
    *out = this;
    return S_OK;
  }
  return E_NOINTERFACE;
}

void CQcomContext::setProperty(const std::u16string& name, const std::u16string& value) {
  std::lock_guard<std::mutex> hold(m_propertiesLock);
  m_properties[name] = value;
}

bool CQcomContext::property(const std::u16string& name, std::u16string* value) const {
  // The value is copied out under the lock, so no reference into the map outlives it.
  std::lock_guard<std::mutex> hold(m_propertiesLock);
  auto found = m_properties.find(name);
  // *value is left alone here; session relies on this to keep an absent server name empty.
  if (found == m_properties.end()) return false;
  *value = found->second;
  return true;
}

bool CQcomContext::namesThisMachine() const {
  std::u16string server;
  // No "server" at all is this machine, as an empty one is.
  if (!property(kServer, &server) || server.empty()) return true;
  const std::string bytes = qxcore::utf16ToUtf8(server.data(), server.size());
  return QXIsThisMyComputerA(bytes.c_str()) != 0;
}

QXRESULT CQcomContext::session(IQcomProxyTransport** top) {
  *top = nullptr;
  // Held through the whole set-up: a second caller waits and then shares the finished stack
  // instead of building another.
  std::lock_guard<std::mutex> hold(m_stackLock);
  // The server is read only while the stack is being built; changing the property later does not
  // move a finished stack.
  if (!m_ready) {
    std::u16string server;
    property(kServer, &server);
    const bool local = namesThisMachine();
    IQcomProxyTransport* transport = nullptr;
    QXRESULT hr = s_maker.load()(server, local, &transport);
    if (QX_FAILED(hr)) return hr;
    if (transport == nullptr) return E_FAIL;
    CSrbSession* blocks = nullptr;
    CQcomSession* frames = nullptr;
    // If the second object cannot be made, the first already exists, hence the null checks at the
    // releases below.
    hr = qx::callAtBoundary([&] {
      blocks = new CSrbSession();
      blocks->AddRef();
      frames = new CQcomSession();
      frames->AddRef();
    });
    if (QX_SUCCEEDED(hr)) hr = blocks->SetTransport(transport);
    // Dropped on success and failure alike: the layer above holds its own reference once
    // SetTransport has taken it.
    transport->Release();
    // An encrypted set-up that fails must not leave a stack that runs in
    // the clear; its crypto statuses are positive.
    if (hr != S_OK) hr = QX_FAILED(hr) ? hr : E_FAIL;
    // The stack is joined from the bottom up: transport, then blocks, then frames. Only frames is
    // kept, and it holds the rest.
    if (QX_SUCCEEDED(hr)) hr = frames->SetTransport(blocks);
    if (blocks != nullptr) blocks->Release();
    if (QX_FAILED(hr)) {
      // m_ready is still false, so the next call starts over with a new transport.
      if (frames != nullptr) frames->Release();
      return hr;
    }
    if (m_session != nullptr) m_session->Release();
    m_session = frames;
    m_ready = true;
  }
  // The caller gets a reference of its own and must release it; the context keeps the other.
  m_session->AddRef();
  *top = m_session;
  return S_OK;
}

// ---------------------------------------------------------------------------
// The creator

const qx::qcom::InterfaceData* CDBCsiProxyCreator::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQcomProxyCreator, qx::qcom::interfaceOffset<IQcomProxyCreator, CDBCsiProxyCreator>()),
      qx::qcom::offsetRow(IID_IQXPropertySet, qx::qcom::interfaceOffset<IQXPropertySet, CDBCsiProxyCreator>()),
      qx::qcom::endRow()};
  return table;
}

QXRESULT CDBCsiProxyCreator::CreateContext(IQXUnknown** context) {
  if (context == nullptr) return E_POINTER;
  *context = nullptr;
  return qx::callAtBoundary([&] {
    CQcomContext* made = new CQcomContext();
    // This is the caller's reference, the one ReleaseContext later drops.
    made->AddRef();
    *context = made;
  });
}

QXRESULT CDBCsiProxyCreator::ReleaseContext(IQXUnknown* context) {
  if (context == nullptr) return S_OK;
  CQcomContext* ours = contextOf(context);
  if (ours == nullptr) return E_INVALIDARG;
  // Two releases for two references: the one contextOf just added and the one the caller got from
  // CreateContext.
  ours->Release();
  ours->Release();
  return S_OK;
}

QXRESULT CDBCsiProxyCreator::SetContextString(IQXUnknown* context, const QXWCHAR* name, const QXWCHAR* value) {
  if (name == nullptr) return E_POINTER;
  Held held(contextOf(context));
  if (held.context == nullptr) return E_INVALIDARG;
  return qx::callAtBoundary([&] { held.context->setProperty(name, textOf(value)); });
}

QXRESULT CDBCsiProxyCreator::SetContextInteger(IQXUnknown* context, const QXWCHAR* name, int32_t value) {
  if (name == nullptr) return E_POINTER;
  Held held(contextOf(context));
  if (held.context == nullptr) return E_INVALIDARG;
  return qx::callAtBoundary([&] {
    const qx::String text = qx::Integer32(value).toString();
    held.context->setProperty(name, std::u16string(text.getData(), static_cast<size_t>(text.getLength())));
  });
}

QXRESULT CDBCsiProxyCreator::CreateInstance(QXREFCLSID clsid, IQXUnknown* outer, QXREFIID iid, void** out,
                                            IQXUnknown* context) {
  return create(&clsid, nullptr, outer, iid, out, context);
}

QXRESULT CDBCsiProxyCreator::CreateInstanceByProgID(const QXWCHAR* progId, IQXUnknown* outer, QXREFIID iid,
                                                    void** out, IQXUnknown* context) {
  // Must be caught here: create takes a null ProgID to mean creation by class id and would then
  // dereference the null clsid.
  if (progId == nullptr) return E_POINTER;
  return create(nullptr, progId, outer, iid, out, context);
}

QXRESULT CDBCsiProxyCreator::create(const QXCLSID* clsid, const QXWCHAR* progId, IQXUnknown* outer, QXREFIID iid,
                                    void** out, IQXUnknown* context) {
  if (out == nullptr) return E_POINTER;
  Held held(contextOf(context));
  // contextOf gives null both for no context and for a foreign object, so the argument itself has
  // to be tested to tell them apart.
  if (context != nullptr && held.context == nullptr) return E_INVALIDARG;
  return qx::callAtBoundary([&]() -> QXRESULT {
    // Without the flag, even a context that names this machine goes through a session, over the
    // local transport.
    if (held.context == nullptr || (commonAddressSpace() && held.context->namesThisMachine())) {
      if (progId != nullptr) return QXComCreateObjectByProgID(progId, outer, iid, out);
      const QXModuleCallback module = proxyModuleIdentity();
      return module != nullptr ? QXModuleComCreateObject(module, *clsid, outer, iid, out)
                               : QXComCreateObject(*clsid, outer, iid, out);
    }
    // A remote object cannot delegate to an outer object here.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    IQcomProxyTransport* top = nullptr;
    QXRESULT hr = held.context->session(&top);
    if (QX_FAILED(hr)) return hr;
    CQcomProxyObject* object = nullptr;
    hr = progId != nullptr ? CQcomProxyObject::CreateByProgId(top, progId, &object)
                           : CQcomProxyObject::CreateByClsid(top, *clsid, &object);
    // Released before the result is looked at, so a failed creation drops it too.
    top->Release();
    if (QX_FAILED(hr)) return hr;
    // The caller's reference comes from this query; the one from creation is dropped right after,
    // whether or not the interface was found.
    hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
  });
}

QXRESULT CDBCsiProxyCreator::SetString(const QXWCHAR* key, const QXWCHAR*) {
  // Only the key counts: the value is not read, so any value turns the flag on. Other keys, and
  // null, are accepted and ignored.
  if (key != nullptr && std::u16string(key) == kUseCommonAddressSpace)
    s_commonAddressSpace.store(true, std::memory_order_release);
  return S_OK;
}

}  // namespace QCOMSRB
