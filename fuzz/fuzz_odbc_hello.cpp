// The driver's side of the hello exchange and of the key negotiation over
// what a server sends. Input: byte 0 chooses the wire-encryption mode here
// (bits 0 and 1; 3 counts as IF NEEDED), the shared-memory transport (bit
// 2) and failures of the credential (bit 3) and of the context (bit 4);
// byte 1 the rounds the client context asks for (low nibble), the final
// status (bit 4: a failure) and the agreed mode (bit 5: encrypted); byte 2
// the length of the client's tokens; then the server's stream: its 255-byte
// hello and the length-prefixed tokens. The client context stands in for
// the crypto manager's (fuzz_handshake covers that one): it checks every
// token the driver hands it.
#include <qlcrypto/qxcapi.h>
#include <qlodbcproto/session.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "odbc_peer_stream.h"

namespace {

void check(bool condition) {
  if (!condition) abort();
}

fuzzodbc::PeerStream g_stream;

struct Script {
  uint32_t mode;
  bool credentialFails;
  bool contextFails;
  uint32_t rounds;
  bool finalFails;
  bool agreed;
  uint32_t tokenLength;
  uint32_t steps;
  bool sawToken;  // the driver read a token since the last step
};
Script g_script;

int32_t streamRecv(NetConnection*, void* area, int32_t count) {
  const int32_t got = g_stream.recv(area, count);
  if (got > 0) g_script.sawToken = true;
  return got;
}

int32_t streamSend(NetConnection*, const void* bytes, int32_t count) {
  check(bytes != nullptr && count >= 0);
  return count;
}

IQXCCredential* const kCredential = reinterpret_cast<IQXCCredential*>(uintptr_t{0x1000});
IQXCContext* const kContext = reinterpret_cast<IQXCContext*>(uintptr_t{0x2000});

uint32_t getSystem(uint32_t attribute, uint32_t* value) {
  if (attribute == QXC_ATTR_MODE) *value = g_script.mode;
  return 0;
}

uint32_t createCredential(IQXCSPProvider*, IQXCCredential** out, uint32_t, int32_t) {
  if (g_script.credentialFails) return QXC_S_CONTEXT_FAILED;
  *out = kCredential;
  return 0;
}

uint32_t createContext(IQXCCredential* credential, IQXCContext** out, void*, int32_t) {
  check(credential == kCredential);
  if (g_script.contextFails) return QXC_S_BAD_ATTRIBUTE;
  *out = kContext;
  return 0;
}

uint32_t release(IQXUnknown*) { return 0; }

// One step of the client side: the token the driver read must lie within
// its 1024-byte area, and the first step gets none.
uint32_t connectStep(IQXCContext* context, QxcBufferDesc* input, QxcBufferDesc* output) {
  check(context == kContext);
  check(input != nullptr && output != nullptr);
  check(input->count == 1 && output->count == 1);
  check(input->buffer.length <= 1024 && input->totalLength <= 1024);
  check(output->buffer.length == 1024 && output->buffer.data != nullptr);
  if (g_script.steps == 0) check(input->buffer.length == 0);
  else check(input->buffer.kind == QXC_BUFFER_TOKEN);
  if (input->buffer.length != 0) check(input->buffer.data != nullptr);
  // Touch every byte handed over: the sanitizer sees a read past the area.
  volatile uint8_t sum = 0;
  const auto* in = static_cast<const uint8_t*>(input->buffer.data);
  for (uint32_t i = 0; i < input->buffer.length; ++i) sum = static_cast<uint8_t>(sum + in[i]);
  ++g_script.steps;
  g_script.sawToken = false;
  const uint32_t n = g_script.tokenLength;
  // A length above the area may be claimed: the driver must not send it.
  output->buffer.length = n;
  output->totalLength = n;
  output->buffer.kind = QXC_BUFFER_TOKEN;
  memset(output->buffer.data, 0x5A, n < 1024 ? n : 1024);
  if (g_script.steps <= g_script.rounds) return QXC_S_CONTINUE_NEEDED;
  return g_script.finalFails ? QXC_S_BAD_DATA : 0;
}

uint32_t getContext(IQXCContext* context, uint32_t attribute, uint32_t* value) {
  check(context == kContext);
  if (attribute == QXC_ATTR_MODE) *value = g_script.agreed ? 1 : 0;
  return 0;
}

QxcapiFunctionTable makeTable() {
  QxcapiFunctionTable t{};
  t.version = 1;
  t.CreateCredential = createCredential;
  t.CreateContext = createContext;
  t.ReleaseCredential = release;
  t.ReleaseContext = release;
  t.GetSystemAttribute = getSystem;
  t.GetContextAttribute = getContext;
  t.ConnectContext = connectStep;
  return t;
}
const QxcapiFunctionTable g_table = makeTable();
const NetTransportOps g_ops = {nullptr, nullptr, streamSend, streamRecv};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  LnaCryptoUseTable(&g_table);
  LnaHelloUseOps(&g_ops);
  const uint32_t modeBits = data[0] & 3u;
  g_script = Script{};
  g_script.mode = modeBits == 3 ? QXC_MODE_IF_NEEDED : modeBits;
  g_script.credentialFails = (data[0] & 8u) != 0;
  g_script.contextFails = (data[0] & 16u) != 0;
  g_script.rounds = data[1] & 15u;
  g_script.finalFails = (data[1] & 16u) != 0;
  g_script.agreed = (data[1] & 32u) != 0;
  g_script.tokenLength = data[2] == 255 ? 1025u : static_cast<uint32_t>(data[2]) * 4u;
  g_stream = fuzzodbc::PeerStream{data + 3, size - 3, 0};
  NetConnection connection{};
  connection.transportKind = (data[0] & 4u) != 0 ? kTransportShm : kTransportTcp;
  NetConnection* inUse = nullptr;
  NetTransportOps ops{};
  LnaSessionCrypto crypto{nullptr, nullptr, kPlain};
  uint32_t resume = 7;
  const int32_t ok = LnaHello(&connection, &inUse, &ops, &crypto, &resume, nullptr);
  check(ok == 0 || ok == 1);
  check(resume == 0 || resume == 1);
  check(g_stream.at <= g_stream.size);
  if (ok == 1) {
    check(inUse == &connection);
    check(ops.recv == streamRecv && ops.send == streamSend);
    check(crypto.state == kPlain || crypto.state == kEncrypted);
    if (crypto.state == kPlain) check(crypto.context == nullptr || !g_script.agreed);
    if (crypto.state == kEncrypted) check(crypto.context == kContext && g_script.agreed && !g_script.finalFails);
  }
  if (crypto.state == kRefused) check(ok == 0);
  LnaHelloUseOps(nullptr);
  return 0;
}
