// Transports: plug-in components, created by ProgID, that make connections
// from a property set. A connector opens a channel to a peer; an acceptor
// waits for a peer and yields a channel.
//
// Users take Transport::get and the library interfaces ITransport,
// IConnector and IAcceptor; writers of transport plug-ins derive from
// AbstractTransport, AbstractConnector and AbstractAcceptor, which answer
// the component interfaces, or from the older CQXAbstractConnector.
//
// No locks: a transport, connector or acceptor is used by one thread at a
// time unless its plug-in says more.
#ifndef QX_NET_TRANSPORT_H
#define QX_NET_TRANSPORT_H

#include <qx/io/Channels.h>
#include <qx/lang/Object.h>
#include <qx/lang/String.h>
#include <qx/util/IQXBuffer.h>
#include <qx/util/PropertySet.h>

// {9D15C6B0-ED08-4D46-B697-8D00A58F5660}
QXCLASSES_EXTERN_C const QXIID IID_IQXTransport;
// {82DB3948-42E3-42B4-BF80-EC2940128383}
QXCLASSES_EXTERN_C const QXIID IID_IQXConnector2;
// {57092186-CAA5-4CCF-ACA7-3B82DDB6CA0E}
QXCLASSES_EXTERN_C const QXIID IID_IQXAcceptor;
// {AB2624C9-2B4B-4DD5-B76A-77F5A9114DAE}
QXCLASSES_EXTERN_C const QXIID IID_IQXConnector;

namespace qx::collections::qcom {
class HashMap;
}

// The older connector interface: slots 3 Connect, 4 SetProperty,
// 5 GetProperty after those of IQXUnknown.
struct IQXConnector : public IQXUnknown {
  virtual QXRESULT Connect(const QXWCHAR* name, QXREFIID iid, void** out) = 0;
  virtual QXRESULT SetProperty(const QXWCHAR* key, const QXWCHAR* value) = 0;
  virtual QXRESULT GetProperty(const QXWCHAR* key, IQXCharBuffer* value) = 0;
};

namespace qx::net {

namespace qcom {

// Slots 3 CreateAcceptor, 4 CreateConnector.
struct IQXTransport : public IQXUnknown {
  virtual QXRESULT CreateAcceptor(util::qcom::IPropertySet* properties, QXREFIID iid, void** out) = 0;
  virtual QXRESULT CreateConnector(util::qcom::IPropertySet* properties, QXREFIID iid, void** out) = 0;
};

// Slot 3 Connect: the channel, asked for `iid` (IQXChannel).
struct IQXConnector2 : public IQXUnknown {
  virtual QXRESULT Connect(QXREFIID iid, void** out) = 0;
};

// Slot 3 Accept: the channel of the next peer, asked for `iid`.
struct IQXAcceptor : public IQXUnknown {
  virtual QXRESULT Accept(QXREFIID iid, void** out) = 0;
};

}  // namespace qcom

struct IConnector : public IQXUnknown {
  virtual Reference<io::IChannel> connect() = 0;
};

struct IAcceptor : public IQXUnknown {
  virtual Reference<io::IChannel> accept() = 0;
};

struct ITransport : public IQXUnknown {
  virtual Reference<IConnector> createConnector(util::PropertySet* properties) = 0;
  virtual Reference<IAcceptor> createAcceptor(util::PropertySet* properties) = 0;
};

class QXCLASSES_API Transport {
 public:
  // The transport component of the ProgID behind the library interface;
  // null when it cannot be allocated. A component that cannot be created
  // throws qx::ResultException with the creation's result.
  static Reference<ITransport> get(const String& progId);

 private:
  Transport() = delete;
};

namespace qcom {

// User side: the component interfaces behind the library interfaces. A
// failing component call throws qx::ResultException with its result.

class QXCLASSES_API QcomTransport : public Object, public ITransport {
 public:
  // Creates the component of the ProgID for IQXTransport.
  explicit QcomTransport(const String& progId);
  QcomTransport(const QcomTransport&) = delete;
  QcomTransport& operator=(const QcomTransport&) = delete;
  ~QcomTransport() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // The set's component face goes to the component; what it makes is
  // asked for IQXConnector2 (IQXAcceptor).
  Reference<IConnector> createConnector(util::PropertySet* properties) override;
  Reference<IAcceptor> createAcceptor(util::PropertySet* properties) override;

 private:
  Reference<IQXTransport> m_transport;
};

class QXCLASSES_API QcomConnector : public Object, public IConnector {
 public:
  // One reference is held; a null connector is refused (E_POINTER).
  explicit QcomConnector(IQXConnector2* connector);
  QcomConnector(const QcomConnector&) = delete;
  QcomConnector& operator=(const QcomConnector&) = delete;
  ~QcomConnector() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // The component's IQXChannel as a library channel.
  Reference<io::IChannel> connect() override;

 private:
  Reference<IQXConnector2> m_connector;
};

class QXCLASSES_API QcomAcceptor : public Object, public IAcceptor {
 public:
  explicit QcomAcceptor(IQXAcceptor* acceptor);
  QcomAcceptor(const QcomAcceptor&) = delete;
  QcomAcceptor& operator=(const QcomAcceptor&) = delete;
  ~QcomAcceptor() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  Reference<io::IChannel> accept() override;

 private:
  Reference<IQXAcceptor> m_acceptor;
};

// Plug-in side: each answers its component interface over the library
// interface that the subclass implements. The component methods never
// throw; what the subclass returns is handed out only through its
// QueryInterface, so an unsupported IID fails with QueryInterface's result
// and no object. A subclass that returns nothing gives E_UNEXPECTED.

class QXCLASSES_API AbstractTransport : public Object, public IQXTransport, public ITransport {
 public:
  AbstractTransport();
  AbstractTransport(const AbstractTransport&) = delete;
  AbstractTransport& operator=(const AbstractTransport&) = delete;
  ~AbstractTransport() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // The component set is wrapped in a util::qcom::QcomPropertySet for the
  // subclass.
  QXRESULT CreateAcceptor(util::qcom::IPropertySet* properties, QXREFIID iid, void** out) override;
  QXRESULT CreateConnector(util::qcom::IPropertySet* properties, QXREFIID iid, void** out) override;

  static const qx::qcom::InterfaceData* GetComIntfMap();
};

class QXCLASSES_API AbstractConnector : public Object, public IQXConnector2, public IConnector {
 public:
  AbstractConnector();
  AbstractConnector(const AbstractConnector&) = delete;
  AbstractConnector& operator=(const AbstractConnector&) = delete;
  ~AbstractConnector() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  QXRESULT Connect(QXREFIID iid, void** out) override;

  static const qx::qcom::InterfaceData* GetComIntfMap();
};

class QXCLASSES_API AbstractAcceptor : public Object, public IQXAcceptor, public IAcceptor {
 public:
  AbstractAcceptor();
  AbstractAcceptor(const AbstractAcceptor&) = delete;
  AbstractAcceptor& operator=(const AbstractAcceptor&) = delete;
  ~AbstractAcceptor() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  QXRESULT Accept(QXREFIID iid, void** out) override;

  static const qx::qcom::InterfaceData* GetComIntfMap();
};

}  // namespace qcom

}  // namespace qx::net

// The older plug-in base: a connector component with a table of text
// properties. The subclass supplies connect; the name given to Connect is
// not passed on.
class QXCLASSES_API CQXAbstractConnector : public qx::ComObject, public IQXConnector {
 public:
  CQXAbstractConnector();
  CQXAbstractConnector(const CQXAbstractConnector&) = delete;
  CQXAbstractConnector& operator=(const CQXAbstractConnector&) = delete;
  ~CQXAbstractConnector() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // Never throw. Connect: the subclass's object asked for `iid`.
  QXRESULT Connect(const QXWCHAR* name, QXREFIID iid, void** out) override;
  // Replaces an earlier value; 0.
  QXRESULT SetProperty(const QXWCHAR* key, const QXWCHAR* value) override;
  // E_FAIL for a key never set; the buffer is then left as it was.
  QXRESULT GetProperty(const QXWCHAR* key, IQXCharBuffer* value) override;

  static const qx::qcom::InterfaceData* GetComIntfMap();

 protected:
  virtual qx::Reference<qx::Object> connect() = 0;

  void setProperty(const qx::String& key, const qx::String& value);
  // qx::Exception "Property Not Found." for a key never set.
  qx::String getProperty(const qx::String& key) const;
  bool hasProperty(const qx::String& key) const;

 private:
  qx::Reference<qx::collections::qcom::HashMap> m_properties;
};

#endif  // QX_NET_TRANSPORT_H
