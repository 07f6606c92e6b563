// Test helper: uses a component made in another library and drops the
// reference it was given.
#include <qx/lang/Object.h>

extern "C" QX_EXPORT QXRESULT kernelUseAndRelease(IQXUnknown* component, uint32_t* hash) {
  // The class of a library object is known here too.
  if (dynamic_cast<qx::Object*>(component) == nullptr) return E_NOINTERFACE;
  void* face = nullptr;
  QXRESULT hr = component->QueryInterface(IID_IQXComparable, &face);
  if (hr != S_OK) return hr;
  hr = static_cast<IQXComparable*>(face)->HashCode(hash);
  static_cast<IQXComparable*>(face)->Release();
  component->Release();
  return hr;
}
