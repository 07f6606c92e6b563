// The test bundle plug-in's class ids, shared with the tests that register
// its classes under bundle ProgIDs of their own.
#ifndef QX_TESTS_I18N_TESTBUNDLE_H
#define QX_TESTS_I18N_TESTBUNDLE_H

#include <qxcore/qxtypes.h>

// Keys "where" = "A", "greet" = "hello", "blank" = "".
// {4B7E0C12-8D3A-4F61-A2C5-19E07D3B6A01}
static const QXCLSID kL1BundleA = {0x4B7E0C12, 0x8D3A, 0x4F61, {0xA2, 0xC5, 0x19, 0xE0, 0x7D, 0x3B, 0x6A, 0x01}};
// Keys "where" = "B".
// {4B7E0C12-8D3A-4F61-A2C5-19E07D3B6A02}
static const QXCLSID kL1BundleB = {0x4B7E0C12, 0x8D3A, 0x4F61, {0xA2, 0xC5, 0x19, 0xE0, 0x7D, 0x3B, 0x6A, 0x02}};

#endif  // QX_TESTS_I18N_TESTBUNDLE_H
