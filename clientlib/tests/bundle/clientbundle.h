// Class ids of the test's client bundle plug-in, registered by the tests
// under bundle ProgIDs in their own store.
#ifndef QLCLIENT_TESTS_CLIENTBUNDLE_H
#define QLCLIENT_TESTS_CLIENTBUNDLE_H

#include <qxcore/qxtypes.h>

// A few rows of the client bundle in en_US.
// {6A1D3E52-0B7C-4C1E-9F3A-5D2B8C4E7A11}
static const QXCLSID kTestClientBundle = {0x6A1D3E52, 0x0B7C, 0x4C1E, {0x9F, 0x3A, 0x5D, 0x2B, 0x8C, 0x4E, 0x7A, 0x11}};

#endif  // QLCLIENT_TESTS_CLIENTBUNDLE_H
