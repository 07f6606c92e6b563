// The record-level test engine reached by name through the communications
// layer that the build's administration library loaded: numeric names
// only (no test asks a name service), and the engine's address put into
// the layer's table under a name.
#ifndef QLSETUP_TESTS_ENGINETEST_H
#define QLSETUP_TESTS_ENGINETEST_H

#include <dlfcn.h>
#include <netdb.h>
#include <qlnet/qlnet.h>

#include <string>

#include "qxtest_nladdress.h"
#include "qxtest_rlengine.h"

namespace qlsetuptest {

// The communications layer's settings key.
inline const std::u16string kLayerSettings =
    u"SOFTWARE\\Quillet Software\\Zedarorazodudo Dedovirid\\Version 11\\Settings";

inline int numericResolver(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  addrinfo numeric{};
  if (hints) numeric = *hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  return getaddrinfo(node, service, &numeric, result);
}

// Puts the engine under `name` into the table of the communications layer
// that the administration library loaded.
inline bool addEngine(const char* name, const qxtest::RlEngine& e) {
  void* layer = dlopen(QLSETUP_QLNET, RTLD_NOW | RTLD_NOLOAD);
  if (!layer) return false;
  using Add = NL_STATUS (*)(const char*, uint32_t, uint32_t, const NL_NET_ADDRESS*);
  const auto add = reinterpret_cast<Add>(dlsym(layer, "nlAddCacheEntry"));
  dlclose(layer);
  if (!add) return false;
  const NL_NET_ADDRESS a = qxtest::tcpAddress(e.port4(), false);
  return add(name, 0, 0, &a) == 0;
}

}  // namespace qlsetuptest

#endif  // QLSETUP_TESTS_ENGINETEST_H
