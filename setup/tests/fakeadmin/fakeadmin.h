// The control side of the tests' stand-in libqladmin.so: the answers it
// gives, queued per option id (and per component for versions), and the
// bytes of every request it received.
#ifndef QLSETUP_TESTS_FAKEADMIN_H
#define QLSETUP_TESTS_FAKEADMIN_H

#include <stdint.h>

#define FAKE_ADMIN_LIST_OPTION 0xFFFFu  // the answers of DtListDSNs

struct FakeAdminRequest {
  char function[16];      // "DBUGetInfo", "DBUSetInfo", "DtListDSNs" ...
  uint16_t component;
  uint16_t option;        // DtListDSNs: its list flag
  uint32_t sendSize;      // DtListDSNs: the size it was given
  const uint8_t* bytes;   // what was sent (sendSize bytes)
  uint32_t receiveSize;
};

// The control functions, bound by name by the tests.
typedef void (*FakeAdminResetFn)(void);
// Queues one answer to the option: the status, and the reply bytes written
// from the start of the receive buffer (at most its size). For the list the
// reply is the text, and `size` the size answered.
typedef void (*FakeAdminAnswerFn)(uint16_t option, uint16_t status, const void* reply, uint32_t length,
                                  uint32_t size);
// DBUGetVersion of the component answers this status and major version.
typedef void (*FakeAdminVersionFn)(uint16_t component, uint16_t status, uint32_t major, const char* platform);
// Connections to the server fail with this status (until the next reset).
typedef void (*FakeAdminRefuseFn)(const char* server, uint16_t status);
typedef uint32_t (*FakeAdminRequestCountFn)(void);
typedef const struct FakeAdminRequest* (*FakeAdminRequestAtFn)(uint32_t index);

#endif  // QLSETUP_TESTS_FAKEADMIN_H
