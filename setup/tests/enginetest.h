// The record-level test engine reached by name through the communications
// layer that the build's administration library loaded: numeric names
// only (no test asks a name service), and the engine's address put into
// the layer's table under a name.
#ifndef QLSETUP_TESTS_ENGINETEST_H
#define QLSETUP_TESTS_ENGINETEST_H

#include <dlfcn.h>
#include <netdb.h>
#include <odbcinst.h>
#include <qlnet/qlnet.h>
#include <qlodbcsetup/adminreq.h>

#include <memory>
#include <string>

#include "../../core/src/qxtesthooks.h"
#include "installertest.h"
#include "qxtest_nladdress.h"
#include "qxtest_plugins.h"
#include "qxtest_resolver.h"
#include "qxtest_rlengine.h"
#include "qxtest_tcpengine.h"
#include "setuptest.h"

namespace qlsetuptest {

// The communications layer's settings key.
inline const std::u16string kLayerSettings =
    u"SOFTWARE\\Quillet Software\\Zedarorazodudo Dedovirid\\Version 11\\Settings";

using qxtest::numericResolver;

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

// Tests against the build's administration library and the record engine.
class EngineTest : public SetupTest {
 protected:
  // The engine (version 10.10, `script`) started on loopback, the
  // administration library started and kept loaded, and the engine put
  // into its layer's table as `name`; null after a reported failure.
  std::unique_ptr<qxtest::RlEngine> startNamedEngine(const char* name, const std::string& script) {
    std::string pluginError;
    if (!qxtest::registerCryptoPlugins(&pluginError)) {
      ADD_FAILURE() << pluginError;
      return nullptr;
    }
    QXTestHookResolver(&numericResolver);
    setString(QX_HKEY_CONFIG_64, kLayerSettings, u"Supported protocols", "TCPIP");
    std::unique_ptr<qxtest::RlEngine> engine = qxtest::startTcpEngine(m_dir, "10.10", script);
    if (!engine) {
      ADD_FAILURE() << "the record engine did not start";
      return nullptr;
    }
    if (qlsetup::AdminStart() != 0 || !addEngine(name, *engine)) {
      ADD_FAILURE() << "the administration library did not start or take the engine's address";
      return nullptr;
    }
    return engine;
  }
};

// The same with the installer's folder naming the stub driver and the
// build's setup library, and an empty odbc.ini.
class EngineInstallerTest : public EngineTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(odbcFolder().empty());
    EngineTest::SetUp();
    qxtest::writeFile(odbcFolder() + "/odbcinst.ini", std::string("[") + kClientDriver + "]\nDriver=" +
                                                          QLSETUP_STUB_DRIVER + "\nSetup=" + QLSETUP_LIBRARY + "\n");
    qxtest::writeFile(odbcFolder() + "/user/odbc.ini", "");
    SQLWritePrivateProfileString("qlsetup-test-none", nullptr, nullptr, "odbc.ini");
  }
};

}  // namespace qlsetuptest

#endif  // QLSETUP_TESTS_ENGINETEST_H
