// Class id of the tests' catalog bundle plug-in, registered by the tests
// under the bundle's ProgID in their own store.
#ifndef QLADMIN_TESTS_CATBUNDLE_H
#define QLADMIN_TESTS_CATBUNDLE_H

#include <qxcore/qxtypes.h>

// {8D2F4B61-3A9E-4C07-B5D1-6E2A90C4F713}
static const QXCLSID kTestCatalogBundle = {0x8D2F4B61, 0x3A9E, 0x4C07, {0xB5, 0xD1, 0x6E, 0x2A, 0x90, 0xC4, 0xF7, 0x13}};

#endif  // QLADMIN_TESTS_CATBUNDLE_H
