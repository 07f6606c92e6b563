// Transports and connectors: the user-side wrappers of the component
// interfaces and the plug-in-side bases that answer them.
#include <new>

#include <qxcore/qxmodule.h>

#include <qx/collections/HashMap.h>
#include <qx/lang/Exception.h>
#include <qx/net/Transport.h>

// Both sides meet through these ids: the wrappers ask for a transport, connector or acceptor by
// id, and the plug-in bases list the same ids in their interface tables. An id changed on one side
// only makes QueryInterface miss its row, and the call fails although the object is there.
const QXIID IID_IQXTransport = {0x9D15C6B0, 0xED08, 0x4D46, {0xB6, 0x97, 0x8D, 0x00, 0xA5, 0x8F, 0x56, 0x60}};
const QXIID IID_IQXConnector2 = {0x82DB3948, 0x42E3, 0x42B4, {0xBF, 0x80, 0xEC, 0x29, 0x40, 0x12, 0x83, 0x83}};
const QXIID IID_IQXAcceptor = {0x57092186, 0xCAA5, 0x4CCF, {0xAC, 0xA7, 0x3B, 0x82, 0xDD, 0xB6, 0xCA, 0x0E}};
const QXIID IID_IQXConnector = {0xAB2624C9, 0x2B4B, 0x4DD5, {0xB7, 0x6A, 0x77, 0xF5, 0xA9, 0x11, 0x4D, 0xAE}};

namespace qx::net {

namespace {

// A component's out pointer, taken over as the reference it carries.
template <class T>
Reference<T> adopt(void* out) {
  Reference<T> held;
  // attach takes over the reference the callee already counted. The cast from void* is right only
  // when the call that filled the pointer was given T's own id, so id and T must change together.
  held.attach(static_cast<T*>(out));
  if (!held) throwResult(E_POINTER);
  return held;
}

// What a subclass returned, handed out through its own QueryInterface.
template <class T>
QXRESULT handOut(const Reference<T>& made, QXREFIID iid, void** out) {
  // An empty reference from a subclass becomes an error here instead of a call through null; *out
  // is null by then, as the callers clear it first.
  if (!made) return E_UNEXPECTED;
  // A successful QueryInterface counts a reference for the caller, so the object outlives the
  // temporary behind made.
  return made->QueryInterface(iid, out);
}

}  // namespace

// Only std::bad_alloc turns into an empty reference, so the caller must test the result; any other
// exception from the QcomTransport constructor passes through.
Reference<ITransport> Transport::get(const String& progId) {
  Reference<ITransport> transport;
  try {
    transport = new qcom::QcomTransport(progId);
  } catch (const std::bad_alloc&) {
    return Reference<ITransport>();
  }
  return transport;
}

namespace qcom {

// ---------------------------------------------------------------------------
// User side

QcomTransport::QcomTransport(const String& progId) {
  const QXWCHAR* name = progId.getData();
  void* out = nullptr;
  checkResult(QXComCreateObjectByProgID(name != nullptr ? name : u"", nullptr, IID_IQXTransport, &out));
  m_transport = adopt<IQXTransport>(out);
}

QcomTransport::~QcomTransport() = default;

// Answers for the wrapper itself through Object, not for the wrapped m_transport. AddRef and
// Release go the same way, so the wrapper has one count whichever base it is reached through.
QXRESULT QcomTransport::QueryInterface(QXREFIID iid, void** out) { return Object::QueryInterface(iid, out); }
uint32_t QcomTransport::AddRef() { return Object::AddRef(); }
uint32_t QcomTransport::Release() { return Object::Release(); }

// Passes the properties on as a component interface, asks for IQXConnector2 and wraps the answer.
// A failed result or a null pointer is dealt with before a wrapper exists.
Reference<IConnector> QcomTransport::createConnector(util::PropertySet* properties) {
  Reference<util::qcom::IPropertySet> face = util::PropertySet::getQcom(properties);
  void* out = nullptr;
  checkResult(m_transport->CreateConnector(face.get(), IID_IQXConnector2, &out));
  Reference<IQXConnector2> connector = adopt<IQXConnector2>(out);
  // The local reference holds the component until the wrapper has its own in m_connector, and
  // releases it if the allocation throws.
  return Reference<IConnector>(new QcomConnector(connector.get()));
}

Reference<IAcceptor> QcomTransport::createAcceptor(util::PropertySet* properties) {
  Reference<util::qcom::IPropertySet> face = util::PropertySet::getQcom(properties);
  void* out = nullptr;
  checkResult(m_transport->CreateAcceptor(face.get(), IID_IQXAcceptor, &out));
  Reference<IQXAcceptor> acceptor = adopt<IQXAcceptor>(out);
  return Reference<IAcceptor>(new QcomAcceptor(acceptor.get()));
}

QcomConnector::QcomConnector(IQXConnector2* connector) : m_connector(connector) {
  // Checked once here, since connect() uses m_connector untested.
  if (!m_connector) throwResult(E_POINTER);
}

QcomConnector::~QcomConnector() = default;

QXRESULT QcomConnector::QueryInterface(QXREFIID iid, void** out) { return Object::QueryInterface(iid, out); }
uint32_t QcomConnector::AddRef() { return Object::AddRef(); }
uint32_t QcomConnector::Release() { return Object::Release(); }

Reference<io::IChannel> QcomConnector::connect() {
  void* out = nullptr;
  // The id has to match the type given to adopt below; the local reference then keeps the channel
  // alive while the adapter is built.
  checkResult(m_connector->Connect(IID_IQXChannel, &out));
  Reference<io::qcom::IQXChannel> channel = adopt<io::qcom::IQXChannel>(out);
  return io::Channels::adaptQcomChannel(channel.get());
}

QcomAcceptor::QcomAcceptor(IQXAcceptor* acceptor) : m_acceptor(acceptor) {
  if (!m_acceptor) throwResult(E_POINTER);
}

QcomAcceptor::~QcomAcceptor() = default;

QXRESULT QcomAcceptor::QueryInterface(QXREFIID iid, void** out) { return Object::QueryInterface(iid, out); }
uint32_t QcomAcceptor::AddRef() { return Object::AddRef(); }
uint32_t QcomAcceptor::Release() { return Object::Release(); }

Reference<io::IChannel> QcomAcceptor::accept() {
  void* out = nullptr;
  checkResult(m_acceptor->Accept(IID_IQXChannel, &out));
  Reference<io::qcom::IQXChannel> channel = adopt<io::qcom::IQXChannel>(out);
  return io::Channels::adaptQcomChannel(channel.get());
}

// ---------------------------------------------------------------------------
// Plug-in side

AbstractTransport::AbstractTransport() = default;
AbstractTransport::~AbstractTransport() = default;

QXRESULT AbstractTransport::QueryInterface(QXREFIID iid, void** out) {
  return qx::qcom::QueryInterfaceMap(GetComIntfMap(), this, iid, out);
}
uint32_t AbstractTransport::AddRef() { return Object::AddRef(); }
uint32_t AbstractTransport::Release() { return Object::Release(); }

// One row for the class's own interface, one that carries the search on into Object, and the end
// row that stops it. The offset is measured from AbstractTransport, so it fits the this that
// QueryInterface passes in; a further interface needs its row before endRow.
const qx::qcom::InterfaceData* AbstractTransport::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXTransport, qx::qcom::interfaceOffset<IQXTransport, AbstractTransport>()),
      qx::qcom::chainRow<Object>(), qx::qcom::endRow()};
  return table;
}

QXRESULT AbstractTransport::CreateAcceptor(util::qcom::IPropertySet* properties, QXREFIID iid, void** out) {
  // Tested first because the next line writes through it. Clearing *out before the work starts
  // means that a later failure leaves the caller a null and not a stale pointer.
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Wrapping the properties and running the subclass can both throw, so both stay inside
  // callAtBoundary; a C++ exception must not cross a component interface.
  return callAtBoundary([&] {
    // set is released when this call ends, so a subclass that keeps the properties needs a
    // reference of its own.
    Reference<util::PropertySet> set(new util::qcom::QcomPropertySet(properties, nullptr));
    return handOut(createAcceptor(set.get()), iid, out);
  });
}

QXRESULT AbstractTransport::CreateConnector(util::qcom::IPropertySet* properties, QXREFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return callAtBoundary([&] {
    Reference<util::PropertySet> set(new util::qcom::QcomPropertySet(properties, nullptr));
    return handOut(createConnector(set.get()), iid, out);
  });
}

AbstractConnector::AbstractConnector() = default;
AbstractConnector::~AbstractConnector() = default;

QXRESULT AbstractConnector::QueryInterface(QXREFIID iid, void** out) {
  return qx::qcom::QueryInterfaceMap(GetComIntfMap(), this, iid, out);
}
uint32_t AbstractConnector::AddRef() { return Object::AddRef(); }
uint32_t AbstractConnector::Release() { return Object::Release(); }

const qx::qcom::InterfaceData* AbstractConnector::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXConnector2, qx::qcom::interfaceOffset<IQXConnector2, AbstractConnector>()),
      qx::qcom::chainRow<Object>(), qx::qcom::endRow()};
  return table;
}

QXRESULT AbstractConnector::Connect(QXREFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // The reference that connect() returns is a temporary that lives until handOut is done, long
  // enough for the caller's own reference to be taken.
  return callAtBoundary([&] { return handOut(connect(), iid, out); });
}

AbstractAcceptor::AbstractAcceptor() = default;
AbstractAcceptor::~AbstractAcceptor() = default;

QXRESULT AbstractAcceptor::QueryInterface(QXREFIID iid, void** out) {
  return qx::qcom::QueryInterfaceMap(GetComIntfMap(), this, iid, out);
}
uint32_t AbstractAcceptor::AddRef() { return Object::AddRef(); }
uint32_t AbstractAcceptor::Release() { return Object::Release(); }

const qx::qcom::InterfaceData* AbstractAcceptor::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXAcceptor, qx::qcom::interfaceOffset<IQXAcceptor, AbstractAcceptor>()),
      qx::qcom::chainRow<Object>(), qx::qcom::endRow()};
  return table;
}

QXRESULT AbstractAcceptor::Accept(QXREFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return callAtBoundary([&] { return handOut(accept(), iid, out); });
}

}  // namespace qcom

}  // namespace qx::net

// ---------------------------------------------------------------------------
// CQXAbstractConnector

using qx::Reference;
using qx::String;

// The map is made with the object, so the property methods below use it without a null test.
CQXAbstractConnector::CQXAbstractConnector() : m_properties(new qx::collections::qcom::HashMap()) {}

CQXAbstractConnector::~CQXAbstractConnector() = default;

QXRESULT CQXAbstractConnector::QueryInterface(QXREFIID iid, void** out) {
  return qx::qcom::QueryInterfaceMap(GetComIntfMap(), this, iid, out);
}
uint32_t CQXAbstractConnector::AddRef() { return ComObject::AddRef(); }
uint32_t CQXAbstractConnector::Release() { return ComObject::Release(); }

// Answers IID_IQXConnector, not the IID_IQXConnector2 that QcomTransport::createConnector asks
// for, and chains to ComObject instead of Object.
const qx::qcom::InterfaceData* CQXAbstractConnector::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXConnector, qx::qcom::interfaceOffset<IQXConnector, CQXAbstractConnector>()),
      qx::qcom::chainRow<qx::ComObject>(), qx::qcom::endRow()};
  return table;
}

void CQXAbstractConnector::setProperty(const String& key, const String& value) {
  // The map stores component references, so key and value are copied into counted objects of their
  // own; the caller's strings may be locals that end soon after the call.
  Reference<String> k(new String(key));
  Reference<String> v(new String(value));
  m_properties->put(k->GetUnknown(), v->GetUnknown());
}

String CQXAbstractConnector::getProperty(const String& key) const {
  Reference<IQXUnknown> value = m_properties->get(key.GetUnknown());
  // A stored object that is no String fails the cast and is reported as not found as well. value
  // keeps the object alive until the text is copied out.
  const String* text = dynamic_cast<const String*>(qx::Object::fromUnknown(value.get()));
  if (text == nullptr) throw qx::Exception(String(u"Property Not Found."));
  return *text;
}

bool CQXAbstractConnector::hasProperty(const String& key) const {
  return m_properties->containsKey(key.GetUnknown());
}

// The text argument is not read, and connect() takes none.
QXRESULT CQXAbstractConnector::Connect(const QXWCHAR*, QXREFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return qx::callAtBoundary([&] { return qx::net::handOut(connect(), iid, out); });
}

QXRESULT CQXAbstractConnector::SetProperty(const QXWCHAR* key, const QXWCHAR* value) {
  if (key == nullptr || value == nullptr) return E_POINTER;
  return qx::callAtBoundary([&] { setProperty(String(key), String(value)); });
}

QXRESULT CQXAbstractConnector::GetProperty(const QXWCHAR* key, IQXCharBuffer* value) {
  if (key == nullptr || value == nullptr) return E_POINTER;
  return qx::callAtBoundary([&] {
    // text must outlive the copy call, which gets a plain pointer to it. A missing key throws out
    // of getProperty and skips the copy, so value stays untouched.
    const String text = getProperty(String(key));
    return QXCopyCharBuffer(value, const_cast<String*>(&text));
  });
}
