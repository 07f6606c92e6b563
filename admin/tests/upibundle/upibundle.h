// Class id of the tests' settings bundle plug-in, registered by the tests
// under the bundle's ProgID in their own store.
#ifndef QLADMIN_TESTS_UPIBUNDLE_H
#define QLADMIN_TESTS_UPIBUNDLE_H

#include <qxcore/qxtypes.h>

// {3C5E8A21-7D4B-4F19-A6E2-91B07D3C5F48}
static const QXCLSID kTestUpiBundle = {0x3C5E8A21, 0x7D4B, 0x4F19, {0xA6, 0xE2, 0x91, 0xB0, 0x7D, 0x3C, 0x5F, 0x48}};

#endif  // QLADMIN_TESTS_UPIBUNDLE_H
