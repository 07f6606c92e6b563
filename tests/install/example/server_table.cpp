// The layer's own header declares settings entries of the same names as
// the router's, so it has a source of its own. The layer is loaded as the
// router loads it, by its path in the install folder and with its symbols
// kept local: one copy in the process, whose table the router's requests
// then read.
#include "server_table.h"

#include <dlfcn.h>
#include <qlnet/qlnet.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxstring.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

void* s_layer = nullptr;
bool s_started = false;

template <typename F>
F bind(const char* name) {
  return s_layer ? reinterpret_cast<F>(dlsym(s_layer, name)) : nullptr;
}

}  // namespace

uint32_t endServerTable() {
  auto deinitialize = bind<NL_STATUS (*)(uint32_t)>("nlDeinitialize");
  if (!s_started || !deinitialize) return NL_NOT_INITIALIZED;
  s_started = false;
  return deinitialize(static_cast<uint32_t>(getpid()));
}

uint32_t startServerTable(const char* server, uint16_t port) {
  char16_t folder[1024] = {};
  if (QX_FAILED(QXLibGetInstallFolder(folder, 1024))) return NL_START_FAILED;
  char narrow[4 * 1024] = {};
  if (QXUnicodeToAnsi(narrow, folder, sizeof narrow - 1) == static_cast<size_t>(-1)) return NL_START_FAILED;
  const std::string path = std::string(narrow) + "/libqlnet.so";
  s_layer = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto initialize = bind<NL_STATUS (*)()>("nlInitialize");
  auto add = bind<NL_STATUS (*)(const char*, uint32_t, uint32_t, const NL_NET_ADDRESS*)>("nlAddCacheEntry");
  if (!initialize || !add) return NL_START_FAILED;
  if (const NL_STATUS status = initialize(); status != 0) return status;
  s_started = true;
  NL_NET_ADDRESS address{};
  address.addressFamily = NL_TCPIP;
  address.addressLength = address.addressLength2 = 6;
  address.address[0] = static_cast<uint8_t>(port >> 8);  // network order
  address.address[1] = static_cast<uint8_t>(port);
  const uint8_t loopback[4] = {127, 0, 0, 1};
  std::memcpy(address.address + 2, loopback, sizeof loopback);
  address.addrResolutionType = NL_DNS_ADDR_RES;
  const NL_STATUS status = add(server, NL_ZELKARD_SERVER, NL_LANMAN_SERVER, &address);
  if (status != 0) endServerTable();
  return status;
}
