// What the security manager's tests share: reading texts and small
// component doubles.
#ifndef QLCSIMGR_TESTS_CSITEST_H
#define QLCSIMGR_TESTS_CSITEST_H

#include <gtest/gtest.h>

#include <string>

#include "entity.h"
#include "qxtest_text.h"

namespace csitest {

using qxtest::text;

// The value of an identity of the entity, or "<code>" of the failure.
inline std::u16string identityOf(IQXEntity* entity, const char16_t* name) {
  IQXIdentity* identity = nullptr;
  const QXRESULT hr = entity->GetIdentity(name, &identity);
  if (QX_FAILED(hr)) return u"<failed>";
  qx::Reference<IQXIdentity> held;
  held.attach(identity);
  return text(csimgr::readText(64, [&](IQXCharBuffer* b) { return identity->GetValue(b); }));
}

inline QXRESULT identityResult(IQXEntity* entity, const char16_t* name) {
  IQXIdentity* identity = nullptr;
  const QXRESULT hr = entity->GetIdentity(name, &identity);
  if (identity != nullptr) identity->Release();
  return hr;
}

inline QXRESULT credentialResult(IQXEntity* entity, const char16_t* name) {
  IQXCredential* credential = nullptr;
  const QXRESULT hr = entity->GetCredential(name, &credential);
  if (credential != nullptr) credential->Release();
  return hr;
}

inline qx::Reference<CQXIdentity> identity(const char16_t* name, const char16_t* value) {
  return qx::Reference<CQXIdentity>(new CQXIdentity(qx::String(name), qx::String(value)));
}

}  // namespace csitest

#endif  // QLCSIMGR_TESTS_CSITEST_H
