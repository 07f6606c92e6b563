// The plug-in library itself: it loads, registers into a store, agrees to
// be unloaded and unloads (its detach drops the token table).
#include <dlfcn.h>

#include <qxcore/qxmodule.h>

#include "plugin_registry.h"

namespace {

class CsiPlugin : public PluginRegistryTest {};

TEST_F(CsiPlugin, LoadsRegistersAndUnloads) {
  const std::string path = std::string(QX_TEST_INSTALL_DIR) + "/libqlcsimgr.so";
  openRegistryFor(path);
  if (HasFatalFailure()) return;
  for (int round = 0; round < 2; ++round) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Entry = QXRESULT (*)();
    auto canUnload = reinterpret_cast<Entry>(dlsym(library, "DllCanUnloadNow"));
    auto reg = reinterpret_cast<Entry>(dlsym(library, "DllRegisterServer"));
    auto unreg = reinterpret_cast<Entry>(dlsym(library, "DllUnregisterServer"));
    ASSERT_TRUE(canUnload && reg && unreg);
    EXPECT_EQ(reg(), S_OK);
    EXPECT_EQ(canUnload(), S_OK);
    EXPECT_EQ(unreg(), S_OK);
    // Only the plug-in entry points are exported.
    EXPECT_EQ(dlsym(library, "_ZN13CTokenManager4dropEv"), nullptr);
    EXPECT_EQ(dlclose(library), 0);
  }
}

}  // namespace
