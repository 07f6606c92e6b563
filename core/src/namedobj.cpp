// Placeholder until the named-object layer lands.
#include "qxnamedobj.h"
namespace qx::core {
std::string namedObjectPosixName(NamedKind, std::string_view name) { return "/" + std::string(name); }
QXRESULT NamedRegion::open(NamedKind, std::string_view, size_t, NamedOpenMode, InitFn, void*, NamedRegion** out) {
  if (out) *out = nullptr;
  return QX_E_NOTIMPL;
}
NamedRegion::~NamedRegion() {}
}
