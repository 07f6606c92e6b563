// The communications layer of this build completed with the two entry
// points that a later part of it brings (nlNormalizePath and
// nlGetAuthenticationContext). The transport takes only a library's own
// exports, so every other entry point it binds is defined here and
// forwards to the real libqlnet.
#include <dlfcn.h>

#include <qlnet/qlnet.h>

namespace {

void* realLayer() {
  static void* const layer = dlopen(QLCSI_REAL_QLNET, RTLD_NOW | RTLD_LOCAL);
  return layer;
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(realLayer(), name));
}

}  // namespace

#define FORWARD(name, params, args) \
  QLNET_API NL_STATUS name params { return real<decltype(&::name)>(#name) args; }

FORWARD(nlInitialize, (void), ())
FORWARD(nlDeinitialize, (uint32_t p), (p))
FORWARD(nlOpenSessionByName, (uint32_t* h, const char* s, uint32_t t, uint32_t a, uint32_t k), (h, s, t, a, k))
FORWARD(nlOpenSessionByNameWithProcessID,
        (uint32_t* h, const char* s, uint32_t t, uint32_t a, uint32_t k, const uint32_t* p), (h, s, t, a, k, p))
FORWARD(nlCloseSession, (uint32_t h), (h))
FORWARD(nlGetSessionInfo, (uint32_t h, uint32_t l, NL_SESSION_INFO* r), (h, l, r))
FORWARD(nlGetEngineVersion, (uint32_t h, NL_ENGINE_VERSION* v), (h, v))
FORWARD(nlTransactRequest, (uint32_t h, void* q, void* r, uint32_t n), (h, q, r, n))
FORWARD(nlTransactRequestWithProcessID, (uint32_t h, void* q, void* r, uint32_t n, const uint32_t* p),
        (h, q, r, n, p))
FORWARD(nlAddCacheEntry, (const char* s, uint32_t t, uint32_t n, const NL_NET_ADDRESS* a), (s, t, n, a))
FORWARD(nlGetAddrByName, (const char* s, const char* h, uint32_t t, uint32_t* n, uint32_t* c, NL_NET_ADDRESS* a),
        (s, h, t, n, c, a))
FORWARD(nlGetAddrByNameASCII,
        (const char* s, const char* h, uint32_t t, uint32_t* n, uint32_t* c, NL_NET_ADDRESS* a), (s, h, t, n, c, a))

// Never called by the transport; "not supported" if they were.
extern "C" __attribute__((visibility("default"))) uint32_t nlNormalizePath() { return NL_NOT_SUPPORTED; }
extern "C" __attribute__((visibility("default"))) uint32_t nlGetAuthenticationContext() { return NL_NOT_SUPPORTED; }
