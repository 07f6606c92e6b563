// The example plug-in's one class and the interface it answers.
#ifndef QUILLET_EXAMPLE_GREETER_H
#define QUILLET_EXAMPLE_GREETER_H

#include <qxcore/qxunknown.h>

inline constexpr char16_t kGreeterProgId[] = u"QuilletExample.Greeter.1";
// {6A1F3C2E-94B0-4D7A-8E15-2C7B90D4E301}
inline constexpr QXCLSID kClsidGreeter = {0x6A1F3C2E, 0x94B0, 0x4D7A, {0x8E, 0x15, 0x2C, 0x7B, 0x90, 0xD4, 0xE3, 0x01}};
// {6A1F3C2E-94B0-4D7A-8E15-2C7B90D4E310}
inline constexpr QXIID kIidGreeter = {0x6A1F3C2E, 0x94B0, 0x4D7A, {0x8E, 0x15, 0x2C, 0x7B, 0x90, 0xD4, 0xE3, 0x10}};

struct IExampleGreeter : public IQXUnknown {
  // "Hello, <name>!" into out (size characters with the terminator);
  // E_INVALIDARG when it does not fit.
  virtual QXRESULT Greet(const QXWCHAR* name, QXWCHAR* out, int32_t size) = 0;
};

#endif
