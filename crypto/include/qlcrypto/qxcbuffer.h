// Buffer descriptors, buffer kinds and crypto statuses shared by the
// crypto manager, the crypto provider and their callers.
#ifndef QLCRYPTO_QXCBUFFER_H
#define QLCRYPTO_QXCBUFFER_H

#include <qxcore/qxtypes.h>

#include <cstdint>

// One buffer. In an input buffer length is the number of valid bytes; in an
// output buffer the caller sets it to the capacity and the callee replaces
// it with the number of bytes written (and sets the kind).
struct QxcBuffer {
  uint32_t length;
  uint32_t kind;
  void* data;  // owned by the caller
};

// What the manager's handshake and message functions take: one buffer.
struct QxcBufferDesc {
  uint32_t totalLength;
  uint32_t count;  // always 1
  QxcBuffer buffer;
};

// Buffer kinds.
enum : uint32_t {
  QXC_BUFFER_EMPTY = 0,                // output offered by the caller
  QXC_BUFFER_DATA = 1,                 // plain bytes
  QXC_BUFFER_ENCRYPTED = 2,            // encrypted bytes, padding included
  QXC_BUFFER_TOKEN = 3,                // a handshake message
  QXC_BUFFER_KEY = 4,                  // session key material
  QXC_BUFFER_DATA_UNPADDED = 5,        // plain, a multiple of 8, not padded
  QXC_BUFFER_ENCRYPTED_UNPADDED = 6,   // decrypted without removing padding
};

// Crypto statuses: positive values where a result code is expected.
#define QXC_S_CLIENT_REQUIRES_ENCRYPTION QXRESULT(5000)
#define QXC_S_SERVER_REQUIRES_ENCRYPTION QXRESULT(5001)
#define QXC_S_BUFFER_TOO_SMALL QXRESULT(5002)
#define QXC_S_CONTEXT_NOT_ESTABLISHED QXRESULT(5004)
#define QXC_S_BAD_ATTRIBUTE QXRESULT(5005)
#define QXC_S_CONTINUE_NEEDED QXRESULT(5006)
#define QXC_S_CONTEXT_FAILED QXRESULT(5007)
#define QXC_S_BAD_DATA QXRESULT(5008)

#endif  // QLCRYPTO_QXCBUFFER_H
