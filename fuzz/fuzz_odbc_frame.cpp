// The plain and the "QXEC" frame readers over a byte stream from the peer,
// cut at an arbitrary point. Input: byte 0 chooses plain (even) or
// encrypted (odd) frames, bytes 1 and 2 the cut (little-endian, from the
// stream's start; 0xFFFF: no cut), then the stream. Encrypted bodies are
// opened with a fixed Blowfish key. Every frame read must hold a message
// of at least 14 bytes whose first four bytes give its length, within the
// stream that was there.
#include <qlcrypto/qxcapi.h>
#include <qlodbcproto/session.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "odbc_peer_stream.h"
#include "provider.h"

namespace {

using qlcryptprov::CQXCSPBlowFish;

void check(bool condition) {
  if (!condition) abort();
}

fuzzodbc::PeerStream g_stream;

int32_t streamRecv(NetConnection*, void* area, int32_t count) { return g_stream.recv(area, count); }

int32_t streamSend(NetConnection*, const void*, int32_t count) { return count; }

CQXCSPBlowFish* cipher() {
  static qx::Reference<qx::qcom::AggObject<CQXCSPBlowFish>> c = [] {
    qx::Reference<qx::qcom::AggObject<CQXCSPBlowFish>> made(qlcryptprov::NewComponent<CQXCSPBlowFish>(nullptr));
    const uint8_t key[16] = {0x51, 0x58, 0x45, 0x43, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    made->SetKey(key, sizeof key);
    return made;
  }();
  return c.get();
}

uint32_t decryptStep(IQXCContext*, QxcBufferDesc* input, QxcBufferDesc* output) {
  const QXRESULT hr = cipher()->Decrypt(&input->buffer, &output->buffer);
  return hr == 0 ? 0 : static_cast<uint32_t>(hr);
}

uint32_t encryptStep(IQXCContext*, QxcBufferDesc* input, QxcBufferDesc* output) {
  const QXRESULT hr = cipher()->Encrypt(&input->buffer, &output->buffer);
  return hr == 0 ? 0 : static_cast<uint32_t>(hr);
}

QxcapiFunctionTable makeTable() {
  QxcapiFunctionTable t{};
  t.version = 1;
  t.EncryptMessage = encryptStep;
  t.DecryptMessage = decryptStep;
  return t;
}
const QxcapiFunctionTable g_table = makeTable();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  LnaCryptoUseTable(&g_table);
  const bool encrypted = (data[0] & 1) != 0;
  const size_t cut = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
  g_stream = fuzzodbc::PeerStream{data + 3, size - 3, 0};
  if (cut != 0xFFFF && cut < g_stream.size) g_stream.size = cut;
  NetConnection connection{};
  const NetTransportOps ops = {nullptr, nullptr, streamSend, streamRecv};
  LnaSessionCrypto crypto{nullptr, nullptr, encrypted ? kEncrypted : kPlain};
  LnaMsgBuf* message = LnaMsgBufCreate();
  if (message == nullptr) return 0;
  for (int frames = 0; frames < 64; ++frames) {
    const size_t before = g_stream.at;
    if (!LnaFrameRead(&connection, &ops, &crypto, message)) break;
    check(g_stream.at > before);
    check(message->length >= 14 && message->length <= g_stream.at - before);
    check(message->readPos == 0);
    const uint8_t* m = message->data;
    const uint32_t stated = (uint32_t{m[0]} << 24) | (uint32_t{m[1]} << 16) | (uint32_t{m[2]} << 8) | m[3];
    check(stated == message->length);
  }
  LnaMsgBufFree(message);
  return 0;
}
