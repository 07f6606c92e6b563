// The crypto manager's use by the layer: start and end per process, the
// key negotiation of a connection, and the encryption of block bodies.
// Keys, key records and plain bodies never reach a trace.
#include "wirecrypt.h"

#include <qlclient/installdir.h>
#include <qxcore/qxmodule.h>

#include <cstring>

#include "netlayer.h"

namespace qln {

// Loads the crypto manager, keeps its table, credential and mode in file-level variables, and uses
// them to negotiate a connection's key and to encrypt and decrypt block bodies. initEncryption has
// to succeed first, since the negotiation and both block functions fail without a table.
// NegotiateKeyOver trades tokens through the caller's send and read functions and leaves the
// verdict to NegotiationOutcome. EncryptBlock and DecryptBlock leave the 32-byte header in clear
// and transform only what follows it. EndEncryption drops the credential and the library; no lock
// here guards the shared variables.
const QXWCHAR* g_cryptoLibraryName = u"qlcryptmgr.dll";

namespace {

QXHandle s_library = QX_INVALID_HANDLE;
const QxcapiFunctionTable* s_table = nullptr;
IQXCCredential* s_credential = nullptr;
uint32_t s_mode = QXC_MODE_IF_NEEDED;

// Both table pointers are cleared before the library closes, as they point into it. Resetting the
// handle makes a repeated call harmless.
void unload() {
  s_table = nullptr;
  g_cryptoTable = nullptr;
  if (s_library != QX_INVALID_HANDLE) QXLibClose(s_library);
  s_library = QX_INVALID_HANDLE;
}

}  // namespace

const QxcapiFunctionTable* CryptoTable() { return s_table; }
// Ownership does not change hands; keep the returned pointer to put the earlier table back. While
// a replacement is set, initEncryption returns 0 without loading anything.
const QxcapiFunctionTable* ReplaceCryptoTable(const QxcapiFunctionTable* table) {
  const QxcapiFunctionTable* previous = s_table;
  s_table = table;
  return previous;
}
IQXCCredential* WireCredential() { return s_credential; }
uint32_t WireEncryptionMode() { return s_mode; }

NL_STATUS initEncryption() {
  // The table is set only at the very end of a successful start, so a repeated start does nothing
  // and a failed one can be tried again from the beginning.
  if (s_table) return 0;
  if (LoadLibraryFromInstallDir(g_cryptoLibraryName, &s_library) != 0) {
    s_library = QX_INVALID_HANDLE;
    QLN_TRACE(1, "initEncryption : unable to load %s", "qlcryptmgr.dll");
    return NL_START_FAILED;
  }
  void* symbol = nullptr;
  if (QX_FAILED(QXLibGetSymbol(s_library, u"QueryCInterface", &symbol)) || !symbol) {
    QLN_TRACE(1, "initEncryption : Entry point QueryCInterface not found.");
    unload();
    return NL_START_FAILED;
  }
  const QxcapiFunctionTable* table = reinterpret_cast<QueryCInterfaceFn>(symbol)(1);
  if (!table) {
    QLN_TRACE(1, "initEncryption : QueryCInterface failed.");
    unload();
    return NL_START_FAILED;
  }
  // From here on a failure returns the manager's own code. Once this call has succeeded, each
  // later failure must also end the manager before the library is unloaded.
  uint32_t status = table->InitManager();
  if (status != 0) {
    QLN_TRACE(1, "QxcapiInitManager failed stat = %d", static_cast<int>(status));
    unload();
    return status;
  }
  uint32_t mode = QXC_MODE_IF_NEEDED;
  status = table->GetSystemAttribute(QXC_ATTR_MODE, &mode);
  if (status != 0) {
    QLN_TRACE(1, "QxcapiGetSystemAttribute failed stat = %d", static_cast<int>(status));
    table->TermManager(nullptr);
    unload();
    return status;
  }
  QLN_TRACE(3, "QxcapiGetSystemAttribute wireEncryption = %d", static_cast<int>(mode));
  IQXCCredential* credential = nullptr;
  status = table->CreateCredential(nullptr, &credential, 0, 0);
  if (status != 0) {
    QLN_TRACE(1, "QxcapiCreateCredential failed stat = %d", static_cast<int>(status));
    table->TermManager(nullptr);
    unload();
    return status;
  }
  // The shared variables are set together after the last step that can fail, so a failed start
  // never exposes a half-ready table or credential.
  s_table = table;
  g_cryptoTable = const_cast<QxcapiFunctionTable*>(table);
  s_credential = credential;
  s_mode = mode;
  return 0;
}

void EndEncryption(uint32_t shutdownType) {
  // Any other shutdown type makes no call into the manager and only forgets the credential and
  // unloads. Here the credential goes before the manager that created it, and both before the
  // library.
  if (shutdownType == 0 && s_table) {
    if (s_credential) s_table->ReleaseCredential(s_credential);
    s_table->TermManager(nullptr);
  }
  s_credential = nullptr;
  unload();
}

NL_STATUS NegotiateKeyOver(IQXCContext* context, uint8_t* sendBuffer, uint8_t* receiveBuffer,
                           const KeyExchangeIo& io, bool* plain) {
  *plain = false;
  const QxcapiFunctionTable* t = s_table;
  if (!t || !context) return NL_START_FAILED;
  // The first step has no server token, so the input is empty. Its pointer stays on the body of
  // the receive buffer, so each reply feeds the next step without a copy.
  QxcBufferDesc input{0, 1, QxcBuffer{0, QXC_BUFFER_EMPTY, receiveBuffer + 32}};
  uint32_t handshake = QXC_S_CONTINUE_NEEDED;
  NL_STATUS transfer = 0;
  while (handshake == QXC_S_CONTINUE_NEEDED && transfer == 0) {
    std::memset(sendBuffer, 0, 32);
    putU32(sendBuffer + 6, 32);
    sendBuffer[15] = kKeyExchangeClass;
    // Built anew each round, because the step reports its token's kind and length in the same
    // fields that give it the room available.
    QxcBufferDesc output{kCryptoBodyMax, 1, QxcBuffer{kCryptoBodyMax, QXC_BUFFER_EMPTY, sendBuffer + 32}};
    handshake = t->ConnectContext(context, &input, &output);
    QLN_TRACE(3, "negotiateKey: QxcapiConnectContext stat = %d\n", static_cast<int>(handshake));
    // The two "requires encryption" results do not leave the loop here, so a token produced with
    // them still reaches the server; the check after the send then ends the loop.
    if (handshake != 0 && handshake != QXC_S_CONTINUE_NEEDED && handshake != QXC_S_CLIENT_REQUIRES_ENCRYPTION &&
        handshake != QXC_S_SERVER_REQUIRES_ENCRYPTION)
      break;
    // Only a token goes out: an established context answers a step with
    // none and leaves the descriptor as it was given.
    if (output.totalLength != 0 && output.buffer.kind == QXC_BUFFER_TOKEN && output.buffer.length <= kCryptoBodyMax) {
      BuildKeyExchangeHeader(sendBuffer, output.buffer.length);
      transfer = io.send(io.source, sendBuffer, 32 + output.buffer.length);
      if (transfer != 0) break;
    }
    // Only a handshake that continues expects an answer; reading after the last token would wait
    // for a block nobody owes.
    if (handshake != QXC_S_CONTINUE_NEEDED) break;
    std::memset(receiveBuffer, 0, 32);
    uint32_t received = 0;
    transfer = ReadFramedBlock(io.read, io.source, receiveBuffer, kCryptoBufferSize, &received);
    if (transfer != 0) break;
    // The reply's status word becomes the transfer status, so a nonzero value ends the loop and
    // 5000 reaches the rule for a server that declined.
    transfer = getU16(receiveBuffer + 10);
    input.buffer.kind = QXC_BUFFER_TOKEN;
    // A reply of another class counts as an empty token. A proper reply of 232 bytes gives a token
    // of 200.
    if (received < 32 || receiveBuffer[15] != kKeyExchangeClass) {
      input.buffer.length = 0;
    } else {
      input.buffer.length = received - 32;
    }
    input.totalLength = input.buffer.length;
  }
  NegotiationInput in;
  in.transfer = transfer;
  in.handshake = handshake;
  in.processMode = s_mode;
  if (NegotiationReadsAttribute(transfer, handshake)) {
    in.attributeStatus = t->GetContextAttribute(context, QXC_ATTR_MODE, &in.attribute);
    if (in.attributeStatus != 0) {
      QLN_TRACE(1, "negotiateKey: QxcapiGetContextAttribute failed stat = %d", static_cast<int>(in.attributeStatus));
    } else {
      QLN_TRACE(3, "negotiateKey: QxcapiGetSystemAttribute wireEncryption = %d", static_cast<int>(in.attribute));
    }
  }
  const NL_STATUS result = NegotiationOutcome(in, plain);
  if (result != 0) QLN_TRACE(1, "negotiateKey: encryption negotiation failed");
  return result;
}

NL_STATUS EncryptBlock(IQXCContext* context, const uint8_t* block, uint32_t length, uint8_t* out,
                       uint32_t* outLength) {
  const QxcapiFunctionTable* t = s_table;
  // The lower bound is tested first so that the subtraction cannot wrap. The largest plain body is
  // 66528 - 8 = 66520 bytes, which leaves the output 8 bytes to grow.
  if (!t || length < 32 || length - 32 > kCryptoBodyMax - 8) return NL_SEND_FAILED;
  QxcBufferDesc input{length - 32, 1, QxcBuffer{length - 32, QXC_BUFFER_DATA, const_cast<uint8_t*>(block + 32)}};
  QxcBufferDesc output{kCryptoBodyMax, 1, QxcBuffer{kCryptoBodyMax, QXC_BUFFER_EMPTY, out + 32}};
  const uint32_t status = t->EncryptMessage(context, &input, &output);
  if (status != 0) {
    QLN_TRACE(1, "SendRecvSockets : QxcapiEncryptMessage rc %u 0x%X", status, status);
    return status;
  }
  // A context without a bulk cipher writes nothing: never send that.
  if (output.buffer.kind != QXC_BUFFER_ENCRYPTED || output.buffer.length > kCryptoBodyMax) return NL_SEND_FAILED;
  // The header is copied only after the cipher succeeded, and its length is then corrected to the
  // encrypted size. As memcpy is used, the two blocks must not overlap.
  std::memcpy(out, block, 32);
  *outLength = 32 + output.buffer.length;
  setBlockLength(out, *outLength);
  return 0;
}

NL_STATUS DecryptBlock(IQXCContext* context, const uint8_t* block, uint32_t length, uint8_t* out,
                       uint32_t capacity, uint32_t* outLength) {
  const QxcapiFunctionTable* t = s_table;
  if (!t || length < 32 || capacity < 32) return NL_RECEIVE_FAILED;
  QxcBufferDesc input{length - 32, 1, QxcBuffer{length - 32, QXC_BUFFER_ENCRYPTED, const_cast<uint8_t*>(block + 32)}};
  QxcBufferDesc output{capacity - 32, 1, QxcBuffer{capacity - 32, QXC_BUFFER_EMPTY, out + 32}};
  const uint32_t status = t->DecryptMessage(context, &input, &output);
  if (status != 0 && status != QXC_S_CONTEXT_FAILED) {
    QLN_TRACE(1, "SendRecvSockets : QxcapiDecryptMessage rc %u 0x%X", status, status);
    return status;
  }
  // The nonzero status still goes back with the copied block, so the caller can tell this case
  // from a decrypted one. A block longer than the capacity is cut to it.
  if (status == QXC_S_CONTEXT_FAILED) {
    // The reply goes to the caller as it came; the key is negotiated anew.
    const uint32_t copy = length < capacity ? length : capacity;
    std::memmove(out, block, copy);
    *outLength = copy;
    return status;
  }
  if (output.buffer.kind != QXC_BUFFER_DATA || output.buffer.length > capacity - 32) return NL_RECEIVE_FAILED;
  // memmove allows the output to overlap the input block.
  std::memmove(out, block, 32);
  *outLength = 32 + output.buffer.length;
  setBlockLength(out, *outLength);
  return status;
}

}  // namespace qln
