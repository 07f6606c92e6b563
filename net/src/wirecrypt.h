// Wire encryption of the layer: the crypto manager's table loaded once per
// process, its credential and mode, and the key negotiation of one
// connection over its transport operations.
#ifndef QLNET_SRC_WIRECRYPT_H
#define QLNET_SRC_WIRECRYPT_H

#include <qlcrypto/qxcapi.h>
#include <qlnet/qlnet.h>

#include <cstdint>

#include "veltwire.h"

namespace qln {

// The manager's table and credential; null while the layer has none.
// g_cryptoTable (the settings interface's view) is the same table.
const QxcapiFunctionTable* CryptoTable();
IQXCCredential* WireCredential();
uint32_t WireEncryptionMode();

// Test hook: the table the layer works through, replaced by a wrapper
// of the manager's (the previous one is returned).
const QxcapiFunctionTable* ReplaceCryptoTable(const QxcapiFunctionTable* table);

// Test hook: the library initEncryption loads (a bare name goes through
// the install folder's loader).
extern const QXWCHAR* g_cryptoLibraryName;

// Process start: 0, 3107 (library, symbol or table missing) or the
// manager's code.
NL_STATUS initEncryption();
// Last client: on an ordinary end the credential and the manager go; the
// library is unloaded on every end.
void EndEncryption(uint32_t shutdownType);

// One connection's way to the peer during a negotiation: send a block,
// read framed bytes.
struct KeyExchangeIo {
  void* source = nullptr;
  NL_STATUS (*send)(void* source, const uint8_t* bytes, uint32_t length) = nullptr;
  ChunkRead read = nullptr;
};

// The handshake on `context` with the connection's two 66560-byte buffers.
// *plain is set when the connection is to run without encryption (the
// caller then releases the context and buffers). The result is the
// connection's status.
NL_STATUS NegotiateKeyOver(IQXCContext* context, uint8_t* sendBuffer, uint8_t* receiveBuffer,
                           const KeyExchangeIo& io, bool* plain);

// Body encryption of one block: the body (bytes 32 to `length`) of
// `block` encrypted into `out` (a 66560-byte buffer) after a copy of the
// header, whose length fields give the new length. 0 or the cipher's
// status.
NL_STATUS EncryptBlock(IQXCContext* context, const uint8_t* block, uint32_t length, uint8_t* out,
                       uint32_t* outLength);
// The reverse into the caller's buffer of `capacity` bytes.
NL_STATUS DecryptBlock(IQXCContext* context, const uint8_t* block, uint32_t length, uint8_t* out,
                       uint32_t capacity, uint32_t* outLength);

}  // namespace qln

#endif  // QLNET_SRC_WIRECRYPT_H
