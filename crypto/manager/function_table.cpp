// The C table of the crypto manager and its one export, QueryCInterface.
#include <qx/lang/Exception.h>

#include <qlcrypto/qxcapi.h>

#include "manager.h"

namespace qlcryptmgr {

namespace {

// Keeps the bits as they are, so a positive status such as 5000 reaches the C caller unchanged.
uint32_t result(QXRESULT hr) { return static_cast<uint32_t>(hr); }
// Slots that pass no crypto status on: any non-negative result is 0.
uint32_t folded(QXRESULT hr) { return QX_FAILED(hr) ? static_cast<uint32_t>(hr) : 0u; }

// Each successful call adds one reference on the singleton and needs a termManager call of its
// own. If AcquireManager throws, SetTableManager is not reached and the table keeps the pointer it
// had. Settings and provider are not loaded here but by the first manager call that runs
// Initialize.
uint32_t initManager() {
  return result(qx::callAtBoundary([] { SetTableManager(AcquireManager()); }));
}

// Gives back one initManager reference. The table pointer is cleared inside ReleaseManager, and
// only with the last reference: after two initManager calls and one termManager the other slots
// still work.
uint32_t termManager(void*) {
  ReleaseManager();
  return 0;
}

uint32_t createCredential(IQXCSPProvider* provider, IQXCCredential** out, uint32_t flags, int32_t reserved) {
  return result(qx::callAtBoundary([&]() -> QXRESULT {
    // Null before the first initManager and again once the singleton has gone; both cases answer
    // E_UNEXPECTED.
    CQXCSingletonManagerBase* manager = TableManager();
    if (manager == nullptr) return E_UNEXPECTED;
    return manager->CreateCredential(provider, out, flags, reserved);
  }));
}

uint32_t createContext(IQXCCredential* credential, IQXCContext** out, void* reserved, int32_t levelOverride) {
  return result(qx::callAtBoundary([&]() -> QXRESULT {
    CQXCSingletonManagerBase* manager = TableManager();
    if (manager == nullptr) return E_UNEXPECTED;
    return manager->CreateContext(credential, out, reserved, levelOverride);
  }));
}

// Fills two neighbouring slots of s_table. It does not ask for the table's manager, so an object
// can still be released after the last termManager; null counts as success.
uint32_t releaseObject(IQXUnknown* object) {
  return result(qx::callAtBoundary([&] {
    if (object != nullptr) object->Release();
  }));
}

uint32_t getSystemAttribute(uint32_t attribute, uint32_t* value) {
  return folded(qx::callAtBoundary([&]() -> QXRESULT {
    CQXCSingletonManagerBase* manager = TableManager();
    if (manager == nullptr) return E_UNEXPECTED;
    return manager->GetSystemAttribute(attribute, value);
  }));
}

uint32_t setSystemAttribute(uint32_t attribute, const uint32_t* value) {
  return folded(qx::callAtBoundary([&]() -> QXRESULT {
    CQXCSingletonManagerBase* manager = TableManager();
    if (manager == nullptr) return E_UNEXPECTED;
    return manager->SetSystemAttribute(attribute, value);
  }));
}

// Common path of the context slots: a null context answers E_POINTER before the call is made. The
// caller picks result() or folded() for the returned code.
template <class F>
QXRESULT onContext(IQXCContext* context, F&& call) {
  return qx::callAtBoundary([&]() -> QXRESULT {
    if (context == nullptr) return E_POINTER;
    return call(context);
  });
}

uint32_t getContextAttribute(IQXCContext* context, uint32_t attribute, uint32_t* value) {
  return folded(onContext(context, [&](IQXCContext* c) { return c->GetAttribute(attribute, value); }));
}

uint32_t setContextAttribute(IQXCContext* context, uint32_t attribute, const uint32_t* value) {
  return folded(onContext(context, [&](IQXCContext* c) { return c->SetAttribute(attribute, value); }));
}

// Uses result() because a handshake step can end in a positive status: folded() would turn 5008
// into 0, which reads as success.
uint32_t connectContext(IQXCContext* context, QxcBufferDesc* input, QxcBufferDesc* output) {
  return result(onContext(context, [&](IQXCContext* c) { return c->ConnectContext(input, output); }));
}

uint32_t acceptContext(IQXCContext* context, QxcBufferDesc* input, QxcBufferDesc* output) {
  return result(onContext(context, [&](IQXCContext* c) { return c->AcceptContext(input, output); }));
}

uint32_t getContextStatus(IQXCContext* context, uint32_t* status) {
  return folded(onContext(context, [&](IQXCContext* c) { return c->GetStatus(status); }));
}

uint32_t encryptMessage(IQXCContext* context, QxcBufferDesc* input, QxcBufferDesc* output) {
  return result(onContext(context, [&](IQXCContext* c) { return c->EncryptMessage(input, output); }));
}

uint32_t decryptMessage(IQXCContext* context, QxcBufferDesc* input, QxcBufferDesc* output) {
  return result(onContext(context, [&](IQXCContext* c) { return c->DecryptMessage(input, output); }));
}

// Callers find a function by its position, so entries must keep their order. constinit guarantees
// that no run-time initialiser is needed before the table can be handed out.
constinit const QxcapiFunctionTable s_table = {
    1,
    &initManager,
    &termManager,
    &createCredential,
    &createContext,
    &releaseObject,
    &releaseObject,
    &getSystemAttribute,
    &setSystemAttribute,
    &getContextAttribute,
    &setContextAttribute,
    &connectContext,
    &acceptContext,
    &getContextStatus,
    &encryptMessage,
    &decryptMessage,
};

}  // namespace

}  // namespace qlcryptmgr

// The argument is ignored: every caller gets the same static table, which must not be freed.
extern "C" QX_EXPORT const QxcapiFunctionTable* QueryCInterface(uint32_t) { return &qlcryptmgr::s_table; }
