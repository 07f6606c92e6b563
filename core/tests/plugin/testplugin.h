// What the test plug-in offers: its classes, ProgIDs and one interface that
// tells a test about the plug-in's state.
#ifndef QXCORE_TESTS_TESTPLUGIN_H
#define QXCORE_TESTS_TESTPLUGIN_H

#include <qxcore/qxunknown.h>

namespace qxtestplugin {

// Served: its class object is a class factory of objects that answer
// IQXTestPluginInfo.
inline constexpr QXCLSID kClsid = {0x5E0A17C3, 0x92B4, 0x4D1F, {0x8A, 0x6E, 0x31, 0xC0, 0x7B, 0x24, 0xD9, 0x05}};
// Known to the plug-in, but its class object cannot be made: DllGetClassObject
// answers E_OUTOFMEMORY.
inline constexpr QXCLSID kBrokenClsid = {0x5E0A17C3, 0x92B4, 0x4D1F, {0x8A, 0x6E, 0x31, 0xC0, 0x7B, 0x24, 0xD9, 0x06}};
inline constexpr QXIID kIidInfo = {0x5E0A17C3, 0x92B4, 0x4D1F, {0x8A, 0x6E, 0x31, 0xC0, 0x7B, 0x24, 0xD9, 0x07}};

inline constexpr char16_t kProgId[] = u"QxTest.Plugin.1";
inline constexpr char16_t kVersionIndependentProgId[] = u"QxTest.Plugin";
inline constexpr char16_t kClsidText[] = u"{5E0A17C3-92B4-4D1F-8A6E-31C07B24D905}";
inline constexpr char16_t kBrokenClsidText[] = u"{5E0A17C3-92B4-4D1F-8A6E-31C07B24D906}";

// When this environment variable names a file, every load of the plug-in
// appends two bytes to it.
inline constexpr char kLoadLogEnv[] = "QXTEST_PLUGIN_LOAD_LOG";

// Answered by the class factory and by every object it makes.
struct IQXTestPluginInfo : public IQXUnknown {
  // Which load of the plug-in this is (lines in the load log; 0 without one).
  virtual int32_t LoadNumber() = 0;
  // DllGetClassObject calls since this load.
  virtual int32_t GetClassObjectCalls() = 0;
  // Live objects, server locks and references to the class factory.
  virtual int32_t LockCount() = 0;
};

}  // namespace qxtestplugin

#endif
