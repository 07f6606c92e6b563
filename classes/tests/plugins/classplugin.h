// What the class-library test plug-in offers: three classes in its table
// and one interface through which a test sees the plug-in's own state.
#ifndef QXCLASSES_TESTS_CLASSPLUGIN_H
#define QXCLASSES_TESTS_CLASSPLUGIN_H

#include <qxcore/qxunknown.h>

namespace qxclassplugin {

// Row 1: ProgID, description and version-independent ProgID.
inline constexpr QXCLSID kClsidFull = {0x3C9D2A41, 0x7B15, 0x4E08, {0x9F, 0x21, 0x6A, 0x0D, 0x54, 0xE3, 0xB7, 0x01}};
// Row 2: its class-object creator fails with E_OUTOFMEMORY.
inline constexpr QXCLSID kClsidFailing = {0x3C9D2A41, 0x7B15, 0x4E08, {0x9F, 0x21, 0x6A, 0x0D, 0x54, 0xE3, 0xB7, 0x02}};
// Row 3: no ProgID, only a version-independent ProgID.
inline constexpr QXCLSID kClsidNoProgId = {0x3C9D2A41, 0x7B15, 0x4E08, {0x9F, 0x21, 0x6A, 0x0D, 0x54, 0xE3, 0xB7, 0x03}};
inline constexpr QXIID kIidInfo = {0x3C9D2A41, 0x7B15, 0x4E08, {0x9F, 0x21, 0x6A, 0x0D, 0x54, 0xE3, 0xB7, 0x10}};

inline constexpr char16_t kClsidFullText[] = u"{3C9D2A41-7B15-4E08-9F21-6A0D54E3B701}";
inline constexpr char16_t kClsidFailingText[] = u"{3C9D2A41-7B15-4E08-9F21-6A0D54E3B702}";
inline constexpr char16_t kClsidNoProgIdText[] = u"{3C9D2A41-7B15-4E08-9F21-6A0D54E3B703}";
inline constexpr char16_t kProgIdFull[] = u"QxClassTest.Full.1";
inline constexpr char16_t kViProgIdFull[] = u"QxClassTest.Full";
inline constexpr char16_t kDescriptionFull[] = u"Class library test object";
inline constexpr char16_t kProgIdFailing[] = u"QxClassTest.Failing.1";
inline constexpr char16_t kViProgIdNoProgId[] = u"QxClassTest.NoProgID";

// Answered by the objects of rows 1 and 3.
struct IQxClassPluginInfo : public IQXUnknown {
  // The plug-in's module identity.
  virtual const void* Identity() = 0;
  // The plug-in's module object.
  virtual const void* ModuleAddress() = 0;
  // Runs of row 1's class-object creator in this load.
  virtual int32_t ClassObjectCreations() = 0;
  virtual int32_t ModuleLockCount() = 0;
  // What the core answers this plug-in's identity (component creation of
  // an unregistered class): QX_E_MODULE_NOT_INITIALIZED unless the plug-in
  // announced itself.
  virtual QXRESULT ProbeCore() = 0;
};

}  // namespace qxclassplugin

#endif
