// The proxy creator (row 1) and its contexts.
#ifndef QLCSI_CREATOR_H
#define QLCSI_CREATOR_H

#include <qx/util/CQXPropertySet.h>

#include <map>
#include <mutex>
#include <string>

#include "transports.h"

namespace QCOMSRB {

// Whether "UseCommonAddressSpace" was set on a creator of this process:
// never switched off again.
bool commonAddressSpace() noexcept;
// For the tests of the objects, which share one process.
void resetCommonAddressSpace() noexcept;

// Makes the bottom layer of a context's stack: the local channel when
// `local`, else the communications layer to `server`.
using TransportMaker = QXRESULT (*)(const std::u16string& server, bool local, IQcomProxyTransport** out);
QXRESULT makeTransport(const std::u16string& server, bool local, IQcomProxyTransport** out) noexcept;
// The maker the contexts use; tests put another in place. The previous
// one is returned.
TransportMaker useTransportMaker(TransportMaker maker) noexcept;

// {5E4C1D3A-7B02-4F6E-9A41-2C8D0B7E6F15}: how the creator recognises a
// context of its own; never handed out to callers.
inline constexpr QXIID IID_CQcomContext = {
    0x5E4C1D3A, 0x7B02, 0x4F6E, {0x9A, 0x41, 0x2C, 0x8D, 0x0B, 0x7E, 0x6F, 0x15}};

class CQcomContext final : public IQXUnknown, public LayerBase {
 public:
  CQcomContext() noexcept = default;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override { return addRef(); }
  uint32_t Release() override { return release(); }

  void setProperty(const std::u16string& name, const std::u16string& value);
  // False when the property is absent.
  bool property(const std::u16string& name, std::u16string* value) const;
  // Whether "server" names this machine (absent or empty does).
  bool namesThisMachine() const;
  // Builds the stack once; *top gets a counted reference to its top.
  QXRESULT session(IQcomProxyTransport** top);

 private:
  ~CQcomContext() override;

  mutable std::mutex m_propertiesLock;
  std::map<std::u16string, std::u16string> m_properties;
  // Two threads building the stack of one context make one stack.
  std::mutex m_stackLock;
  IQcomProxyTransport* m_session = nullptr;
  bool m_ready = false;
};

class CDBCsiProxyCreator : public qx::ComObject, public IQcomProxyCreator, public IQXPropertySet {
 public:
  static const qx::qcom::InterfaceData* GetComIntfMap();
  static const QXWCHAR* GetComProgID() noexcept { return kCsiProxyCreatorProgID; }
  static const QXWCHAR* GetComVersionIndependentProgID() noexcept { return kCsiProxyCreatorVersionIndependentProgID; }
  static const QXWCHAR* GetComDescription() noexcept { return u"Quillet Database CSI Proxy Creator 1.0"; }
  static const QXWCHAR* GetComObjectVersion() noexcept { return u"1"; }

  // IQcomProxyCreator
  QXRESULT CreateContext(IQXUnknown** context) override;
  QXRESULT ReleaseContext(IQXUnknown* context) override;
  QXRESULT SetContextString(IQXUnknown* context, const QXWCHAR* name, const QXWCHAR* value) override;
  QXRESULT SetContextInteger(IQXUnknown* context, const QXWCHAR* name, int32_t value) override;
  QXRESULT CreateInstance(QXREFCLSID clsid, IQXUnknown* outer, QXREFIID iid, void** out,
                          IQXUnknown* context) override;
  QXRESULT CreateInstanceByProgID(const QXWCHAR* progId, IQXUnknown* outer, QXREFIID iid, void** out,
                                  IQXUnknown* context) override;

  // IQXPropertySet: only SetString does anything.
  QXRESULT SetString(const QXWCHAR* key, const QXWCHAR* value) override;
  QXRESULT GetString(const QXWCHAR*, IQXCharBuffer*) override { return E_NOTIMPL; }
  QXRESULT SetLong(const QXWCHAR*, int32_t) override { return E_NOTIMPL; }
  QXRESULT GetLong(const QXWCHAR*, int32_t*) override { return E_NOTIMPL; }
  QXRESULT SetDouble(const QXWCHAR*, double) override { return E_NOTIMPL; }
  QXRESULT GetDouble(const QXWCHAR*, double*) override { return E_NOTIMPL; }
  QXRESULT GetCount(int32_t*) override { return E_NOTIMPL; }
  QXRESULT GetProperty(int32_t, IQXProperty**) override { return E_NOTIMPL; }
  QXRESULT GetParent(IQXPropertySet**) override { return E_NOTIMPL; }

 private:
  QXRESULT create(const QXCLSID* clsid, const QXWCHAR* progId, IQXUnknown* outer, QXREFIID iid, void** out,
                  IQXUnknown* context);
};

// The module identity the plug-in hands the core for in-process creation;
// null outside the plug-in.
QXModuleCallback proxyModuleIdentity() noexcept;

}  // namespace QCOMSRB

#endif  // QLCSI_CREATOR_H
