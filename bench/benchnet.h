// What the benchmarks that start the communications layer share: settings
// written to the run's store, and the run prepared as the layer needs it.
#ifndef QX_BENCH_BENCHNET_H
#define QX_BENCH_BENCHNET_H

#include <qxcore/qxregistry.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "benchwire.h"
#include "qxtest_plugins.h"
#include "qxtesthooks.h"

namespace qxbench {

inline constexpr char16_t kLayerSettings[] = u"SOFTWARE\\Quillet Software\\Zedarorazodudo Dedovirid\\Version 11\\Settings";

inline void setText(const char16_t* key, const char16_t* name, const std::string& value) {
  const std::u16string w(value.begin(), value.end());
  QXRegistrySetValue(QX_HKEY_CONFIG_64, key, name, QX_REG_TYPE_STRING, w.c_str(),
                     static_cast<QXDWORD>((w.size() + 1) * 2));
}

// Test programs from the build, names never looked up, the event log in
// the store, TCP/IP only, and both crypto plug-ins registered (the layer
// starts the crypto manager). False, with the reason on stderr, when the
// run cannot start.
inline bool prepareLayerRun(const Store& store, const char* who) {
  if (store.dir.empty()) return false;
  setenv("QX_TEST_BIN_DIR", QX_BENCH_TEST_BIN_DIR, 0);
  QXTestHookResolver(&numericOnly);
  setText(u"SOFTWARE\\Quillet Software\\Event Log\\Version 11\\Settings", u"EventLogDirectory", store.dir + "/log");
  setText(kLayerSettings, u"Supported protocols", "TCPIP");
  std::string error;
  if (!qxtest::registerCryptoPlugins(&error)) {
    std::fprintf(stderr, "%s: %s\n", who, error.c_str());
    return false;
  }
  return true;
}

}  // namespace qxbench

#endif  // QX_BENCH_BENCHNET_H
