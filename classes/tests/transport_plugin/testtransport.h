// The test transport plug-in's class id and property names, shared with the
// tests that register it under a ProgID of their own.
#ifndef QX_TESTS_TRANSPORT_TESTTRANSPORT_H
#define QX_TESTS_TRANSPORT_TESTTRANSPORT_H

#include <qxcore/qxtypes.h>

// TCP over IPv4. Connector: "host" (default 127.0.0.1) and "port".
// Acceptor: "port" (0: the system chooses); once listening it writes the
// port it listens on back into the set as "port".
// {7C41E2A0-5B19-4D8E-9F3A-2E6B1C0D4A71}
static const QXCLSID kTestTransport = {0x7C41E2A0, 0x5B19, 0x4D8E, {0x9F, 0x3A, 0x2E, 0x6B, 0x1C, 0x0D, 0x4A, 0x71}};

#endif  // QX_TESTS_TRANSPORT_TESTTRANSPORT_H
