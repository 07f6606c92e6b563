// The crypto manager binding, the hello exchange with its handshake, and
// the plain and "QXEC" frames. Frames and handshake tokens come from the
// peer: their lengths are checked against fixed caps before anything is
// allocated or read.
#include <qlclient/eventlog.h>
#include <qlclient/installdir.h>
#include <qlcrypto/qxcapi.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcbase/trace.h>
#include <qlodbcproto/session.h>
#include <qlodbcproto/stubs.h>
#include <qxcore/qxmodule.h>

#include <cstring>

namespace {

constexpr char kClientHello[] = "Client string for VELT version 1";
constexpr char kEncryptionOffer[] = " Wire Encryption version 1";
constexpr char kServerHello[] = "Server string for VELT version 1";
constexpr uint32_t kHelloSize = lnawire::kHelloSize;
constexpr uint32_t kTokenArea = lnawire::kHandshakeTokenCap;
constexpr uint32_t kMagic = lnawire::kPlainFrameMagic;
constexpr uint32_t kMinMessage = lnawire::kRequestHeaderSize;
// An encrypted body holds at least the 16-byte frame header and one block.
constexpr uint32_t kMinEncrypted = 24;

// The process-wide state of the manager binding: CryptoManagerLoad and CryptoManagerUnload keep
// the count in uses, and the hello and frame functions reach the manager through table, which may
// be null.
struct CryptoBinding {
  QXHandle library = QX_INVALID_HANDLE;
  const QxcapiFunctionTable* table = nullptr;
  int32_t uses = 0;
};
CryptoBinding g_crypto;
std::atomic<uint32_t> g_mode{QXC_MODE_IF_NEEDED};
// What failed last on this thread's road to an encrypted session.
thread_local LnaCryptoFailure t_failure{"", 0};

// Records the failing step for LnaLastCryptoFailure and returns 0, so LnaHello can return the
// result directly. The error code hangs on the first letter of step: "manager" gives
// kErrCryptoManager, and other texts must not begin with 'm'.
int32_t cryptoFailed(const char* step, uint32_t status) {
  t_failure = LnaCryptoFailure{step, status};
  SetThreadErrorCode(step[0] == 'm' ? kErrCryptoManager : kErrNegotiation);
  return 0;
}

// The transport row of the hello in place of the socket row (fuzz targets).
std::atomic<const NetTransportOps*> g_helloOps{nullptr};

void putBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t getBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void trace(const char* format, uint32_t status) {
  if (ProtocolTrace() != nullptr) TraceMsg(ProtocolTrace(), format, static_cast<int>(status));
}

// The text goes through "%s" so that a percent sign in it is not read as a format.
void traceText(const char* text) {
  if (ProtocolTrace() != nullptr) TraceMsg(ProtocolTrace(), "%s", text);
}

// The whole count must go out in one call of the row: a short send counts as failure and is not
// resumed. readAll holds recv to the same rule.
bool sendAll(NetConnection* c, const NetTransportOps* ops, const void* bytes, uint32_t n) {
  return ops->send(c, bytes, static_cast<int32_t>(n)) == static_cast<int32_t>(n);
}

bool readAll(NetConnection* c, const NetTransportOps* ops, void* area, uint32_t n) {
  return ops->recv(c, area, static_cast<int32_t>(n)) == static_cast<int32_t>(n);
}

// Reads n more bytes behind the buffer's length, growing it only as the
// bytes arrive: a length from the peer never sizes an allocation.
bool readGrowing(NetConnection* c, const NetTransportOps* ops, LnaMsgBuf* b, uint32_t n) {
  // A body of 150000 bytes is read as pieces of 65536, 65536 and 18928, each reserved only once
  // the one before it has arrived.
  constexpr uint32_t kPiece = 65536;
  while (n > 0) {
    const uint32_t piece = n < kPiece ? n : kPiece;
    if (!LnaMsgBufReserve(b, piece)) return false;
    if (!readAll(c, ops, b->data + b->length, piece)) return false;
    // After a failure, length still counts the pieces already read, which is why LnaFrameRead sets
    // it back to 0.
    b->length += piece;
    n -= piece;
  }
  return true;
}

// A frame that breaks the protocol: the reply cannot be trusted, nor what
// follows it on the connection.
int32_t badFrame() {
  SetThreadErrorCode(kErrDecode);
  return 0;
}

bool contains(const char* haystack, size_t length, const char* needle) {
  const size_t n = std::strlen(needle);
  // Comparing i + n with length, rather than i with length - n, keeps the unsigned arithmetic from
  // wrapping when the needle is longer than the text.
  for (size_t i = 0; i + n <= length; ++i)
    if (std::memcmp(haystack + i, needle, n) == 0) return true;
  return false;
}

// The event log entry is best effort: if the log does not open, the connection goes on with only
// the trace line.
void notePlainPassword() {
  traceText("Password sent unencrypted: AllowPlainPassword is set for this data source\n");
  EventLogContext* log = nullptr;
  if (QXEventLoggerOpen(&log, nullptr, u"qlodbcdrv", nullptr) == 0) {
    EventLogWrite(log, QL_EVENTLOG_WARNING,
                  "The password went unencrypted to the SQL engine (AllowPlainPassword=Yes)");
    QXEventLoggerClose(&log);
  }
}

}  // namespace

// Binds the manager on first use and only counts later uses. No lock is taken here and the count
// is a plain integer, so the caller has to serialize this with CryptoManagerUnload, which
// LnaCryptoRelease calls under NetTransportLock.
uint32_t CryptoManagerLoad(const QxcapiFunctionTable** holder) {
  if (g_crypto.uses > 0 && g_crypto.table != nullptr) {
    ++g_crypto.uses;
    *holder = g_crypto.table;
    return 0;
  }
  g_crypto.table = nullptr;
  g_crypto.uses = 0;
  uint32_t status = 0;
  // A library still held from an attempt that yielded no table is used again instead of being
  // loaded a second time.
  if (g_crypto.library == QX_INVALID_HANDLE) {
    QXHandle library = QX_INVALID_HANDLE;
    const int32_t rc = LoadLibraryFromInstallDir(u"qlcryptmgr.dll", &library);
    if (rc != 0) status = static_cast<uint32_t>(rc);
    else g_crypto.library = library;
  }
  if (status == 0) {
    void* entry = nullptr;
    if (QX_FAILED(QXLibGetSymbol(g_crypto.library, u"QueryCInterface", &entry)) || entry == nullptr) {
      status = 0x8007007Fu;
    } else {
      g_crypto.table = reinterpret_cast<QueryCInterfaceFn>(entry)(1);
      if (g_crypto.table == nullptr) status = 0x80004005u;
      else g_crypto.table->InitManager();
    }
  }
  // A failed load is counted too and hands back a null table. The matching CryptoManagerUnload
  // then closes a library that loaded but gave no table.
  ++g_crypto.uses;
  *holder = g_crypto.table;
  return status;
}

// Replaces the table alone, without touching the library or the use count. CryptoManagerLoad drops
// a table set this way if no use is counted yet.
void LnaCryptoUseTable(const QxcapiFunctionTable* table) { g_crypto.table = table; }

void LnaHelloUseOps(const NetTransportOps* ops) { g_helloOps.store(ops); }

LnaCryptoFailure LnaLastCryptoFailure() { return t_failure; }

void LnaNoteCryptoManagerFailure(uint32_t status) { cryptoFailed("manager", status); }

// The status is 0 because no manager call failed; the step text alone carries the reason.
void LnaNoteClosedAfterHandshake() {
  cryptoFailed("the handshake failed: the server closed the connection after it", 0);
}

uint32_t CryptoManagerUnload(const QxcapiFunctionTable** holder) {
  if (holder != nullptr) *holder = nullptr;
  if (g_crypto.uses > 0) --g_crypto.uses;
  // The last use tears down in a fixed order: TermManager is called through the table while its
  // library is still loaded, and the library is closed at the end. With two uses, the first call
  // only lowers the count to 1.
  if (g_crypto.uses == 0) {
    if (g_crypto.table != nullptr) g_crypto.table->TermManager(nullptr);
    g_crypto.table = nullptr;
    // The class objects the manager's provider left in the core's cache go
    // with it, or they outlive the library.
    QXComFlushFactoryCache();
    if (g_crypto.library != QX_INVALID_HANDLE) QXLibClose(g_crypto.library);
    g_crypto.library = QX_INVALID_HANDLE;
  }
  return 0;
}

void LnaCryptoReleaseObjects(LnaSessionCrypto* crypto) {
  std::lock_guard<std::mutex> hold(NetTransportLock());
  // Without a table there is nothing to release the objects through and the pointers are only
  // cleared, so sessions give up their objects before the manager is unloaded.
  if (g_crypto.table != nullptr) {
    if (crypto->credential != nullptr) g_crypto.table->ReleaseCredential(crypto->credential);
    if (crypto->context != nullptr) g_crypto.table->ReleaseContext(crypto->context);
  }
  crypto->credential = nullptr;
  crypto->context = nullptr;
}

void LnaCryptoRelease(LnaSession* session) {
  // This call takes NetTransportLock itself, so it has to finish before the lock is taken below;
  // std::mutex is not recursive.
  LnaCryptoReleaseObjects(&session->crypto);
  std::lock_guard<std::mutex> hold(NetTransportLock());
  // The flag ties the session to a single counted use, so a second release does not take away
  // another session's use.
  if (session->cryptoLoaded) {
    const QxcapiFunctionTable* table = nullptr;
    CryptoManagerUnload(&table);
    session->cryptoLoaded = 0;
  }
}

// Gives 1 only when a password would travel over TCP to a peer that is not loopback and
// AllowPlainPassword is off. A null session or connection gives 0.
int32_t LnaNeedsEncryption(const LnaSession* session, const NetConnection* connection) {
  if (session == nullptr || !session->options.carriesPassword || session->options.allowPlainPassword) return 0;
  if (connection == nullptr || connection->transportKind != kTransportTcp) return 0;
  return NetPeerIsLoopback(connection) ? 0 : 1;
}

// Runs the token exchange: each round feeds the peer's last token to ConnectContext and sends the
// result behind a 4-byte big-endian length. Returns 0, the manager's status, or 0xFFFFFFFF when
// the connection failed. The table and crypto->context must exist already, as LnaHello ensures.
uint32_t LnaNegotiate(LnaSessionCrypto* crypto, NetConnection* connection, const NetTransportOps* ops) {
  const QxcapiFunctionTable* t = g_crypto.table;
  uint8_t inputArea[kTokenArea];
  uint8_t outputArea[kTokenArea];
  std::memset(inputArea, 0, sizeof inputArea);
  QxcBufferDesc input{0, 1, QxcBuffer{0, QXC_BUFFER_EMPTY, inputArea}};
  uint32_t status = QXC_S_CONTINUE_NEEDED;
  bool transportFailed = false;
  while (status == QXC_S_CONTINUE_NEEDED) {
    std::memset(outputArea, 0, sizeof outputArea);
    // The descriptor is rebuilt each round because ConnectContext reports the token's length in
    // it; the next round must again offer the full area.
    QxcBufferDesc output{kTokenArea, 1, QxcBuffer{kTokenArea, QXC_BUFFER_EMPTY, outputArea}};
    status = t->ConnectContext(crypto->context, &input, &output);
    // A token is also sent on success, since the peer may need the last one, and on failure if the
    // manager marked it as a token. The length check keeps the send inside outputArea.
    if (output.totalLength != 0 && output.buffer.length != 0 && output.buffer.length <= kTokenArea &&
        (status == 0 || status == QXC_S_CONTINUE_NEEDED || output.buffer.kind == QXC_BUFFER_TOKEN)) {
      uint8_t length[4];
      putBe32(length, output.buffer.length);
      if (!sendAll(connection, ops, length, 4) || !sendAll(connection, ops, outputArea, output.buffer.length)) {
        transportFailed = true;
        break;
      }
    }
    if (status != QXC_S_CONTINUE_NEEDED) break;
    uint8_t length[4];
    if (!readAll(connection, ops, length, 4)) {
      transportFailed = true;
      break;
    }
    const uint32_t tokenLength = getBe32(length);
    if (tokenLength > kTokenArea) {
      // Longer than the area: never read into it, the connection is lost.
      badFrame();
      transportFailed = true;
      break;
    }
    std::memset(inputArea, 0, sizeof inputArea);
    if (!readAll(connection, ops, inputArea, tokenLength)) {
      transportFailed = true;
      break;
    }
    input = QxcBufferDesc{tokenLength, 1, QxcBuffer{tokenLength, QXC_BUFFER_TOKEN, inputArea}};
  }
  if (transportFailed) return 0xFFFFFFFFu;
  if (status != 0) return status;
  // A completed handshake can still settle on no encryption: mode 0 moves the session to plain
  // frames, and LnaHello then decides whether that is acceptable.
  uint32_t mode = 0;
  const uint32_t rc = t->GetContextAttribute(crypto->context, QXC_ATTR_MODE, &mode);
  if (rc != 0) return rc;
  if (mode == 0) crypto->state = kPlain;
  return 0;
}

// Returns 1 when the session may start and 0 otherwise. The out and ops results are filled before
// the handshake, so they can be set even when 0 comes back; a credential or context created by
// then stays in crypto for the caller to release.
int32_t LnaHello(NetConnection* connection, NetConnection** out, NetTransportOps* ops, LnaSessionCrypto* crypto,
                 uint32_t* resumeOffered, const LnaSession* session) {
  ProtocolTraceOpen();
  const NetTransportOps* chosen = g_helloOps.load();
  const NetTransportOps row = chosen != nullptr ? *chosen : *NetSocketOps();
  *resumeOffered = 0;
  uint8_t hello[kHelloSize];
  std::memset(hello, 0, sizeof hello);
  // Copied without its terminating zero so that the offer follows directly: 32 bytes of greeting
  // and 26 of offer make 58 bytes of text, and zeros fill the rest. Over shared memory the offer
  // is left out.
  std::memcpy(hello, kClientHello, sizeof kClientHello - 1);
  if (connection->transportKind != kTransportShm)
    std::memcpy(hello + sizeof kClientHello - 1, kEncryptionOffer, sizeof kEncryptionOffer - 1);
  if (row.send(connection, hello, kHelloSize) <= 0) return 0;
  uint8_t answer[kHelloSize + 1];
  std::memset(answer, 0, sizeof answer);
  // A short answer is accepted. The area was zeroed, so the text search below ends at the first
  // zero byte.
  if (row.recv(connection, answer, kHelloSize) <= 0) return 0;
  const char* text = reinterpret_cast<const char*>(answer + 1);
  const size_t textLength = strnlen(text, kHelloSize - 1);
  if (contains(text, textLength, kServerHello)) *resumeOffered = 1;
  const bool mustEncrypt = LnaNeedsEncryption(session, connection) != 0;
  uint32_t mode = QXC_MODE_IF_NEEDED;
  // Without a manager the mode stays QXC_MODE_IF_NEEDED, so a server that offers no encryption can
  // still be used in plain frames.
  if (g_crypto.table != nullptr) g_crypto.table->GetSystemAttribute(QXC_ATTR_MODE, &mode);
  g_mode.store(mode);
  // This state is provisional: LnaNegotiate may still lower it to kPlain.
  if (contains(text, textLength, kEncryptionOffer)) {
    crypto->state = kEncrypted;
  } else {
    // Mode ALWAYS refuses a plain server on transports other than shared memory, while a password
    // that needs protection refuses it in any mode. When both apply, the password error is the one
    // reported.
    if ((mode == QXC_MODE_ALWAYS && connection->transportKind != kTransportShm) || mustEncrypt) {
      traceText("Server is not capable of encryption\n");
      crypto->state = kRefused;
      SetThreadErrorCode(mustEncrypt ? kErrPlainPassword : kErrNoEncryptionOffered);
      return 0;
    }
    crypto->state = kPlain;
  }
  *out = connection;
  *ops = row;
  if (crypto->state == kPlain) {
    crypto->credential = nullptr;
    crypto->context = nullptr;
  } else {
    // Refused before a credential is made or a token sent, since mode NEVER cannot meet the
    // password's need for encryption.
    if (mustEncrypt && mode == QXC_MODE_NEVER) {
      traceText("Wire Encryption is NEVER here: a password is not sent to a remote engine in plain frames\n");
      crypto->state = kRefused;
      SetThreadErrorCode(kErrPlainPassword);
      return 0;
    }
    const QxcapiFunctionTable* t = g_crypto.table;
    if (t == nullptr) return cryptoFailed("manager", 0);
    uint32_t status = t->CreateCredential(nullptr, &crypto->credential, 0, 0);
    if (status != 0) {
      trace("Failed to create credential: %d\n", status);
      return cryptoFailed("no credential", status);
    }
    // A password to a remote peer: this one context at mode ALWAYS, at the
    // configured level.
    int32_t levelOverride = 0;
    if (mustEncrypt) {
      // A level outside 1 to 3 falls back to 1, so 0 or 7 both become 1. The override thus never
      // stays 0, the value passed when no password forces encryption.
      uint32_t level = 1;
      t->GetSystemAttribute(QXC_ATTR_LEVEL, &level);
      levelOverride = level >= 1 && level <= 3 ? static_cast<int32_t>(level) : 1;
    }
    status = t->CreateContext(crypto->credential, &crypto->context, nullptr, levelOverride);
    if (status != 0) {
      trace("Failed to create context: %d\n", status);
      return cryptoFailed("no context", status);
    }
    status = LnaNegotiate(crypto, connection, ops);
    if (status != 0) {
      trace("Failed during negotiation: %d\n", status);
      return cryptoFailed("the handshake failed", status);
    }
    // The server's offer alone is not enough: the handshake may have ended in plain mode, and this
    // stops the session before the password is sent.
    if (mustEncrypt && crypto->state != kEncrypted) {
      traceText("Server is not capable of encryption\n");
      crypto->state = kRefused;
      SetThreadErrorCode(kErrPlainPassword);
      return 0;
    }
  }
  // In plain state a password bound for a remote TCP peer gets here only with AllowPlainPassword
  // set, as the checks above returned otherwise.
  if (crypto->state == kPlain && session != nullptr && session->options.carriesPassword &&
      connection->transportKind == kTransportTcp && !NetPeerIsLoopback(connection))
    notePlainPassword();
  return 1;
}

// Sends one message behind a 16-byte header of magic, frame length, four zero bytes and message
// length. In encrypted state an 8-byte prefix of "QXEC" and the encrypted length goes first. The
// message's own first four bytes are overwritten with its length, hence the minimum of 4.
int32_t LnaFrameWrite(NetConnection* connection, const NetTransportOps* ops, LnaSessionCrypto* crypto,
                      LnaMsgBuf* message) {
  const uint32_t length = message->length;
  if (length < 4 || length > kFrameCap) return 0;
  putBe32(message->data, length);
  const uint32_t frameLength = length + 16;
  // Room for the padding: encryption works in place.
  const uint32_t padded = (frameLength / 8) * 8 + 8;
  const uint32_t total = 8 + padded;
  // A short request is framed on the stack.
  uint8_t small[512];
  uint8_t* frame = small;
  // The prefix counts towards the 512 bytes, so the longest message framed on the stack has 487
  // bytes: frame 503, padded 504, total 512.
  if (total <= sizeof small) std::memset(small, 0, total);
  else frame = static_cast<uint8_t*>(MemCalloc(total));
  if (frame == nullptr) {
    SetThreadErrorCode(kErrNoMemory);
    return 0;
  }
  uint8_t* plain = frame + 8;
  putBe32(plain, kMagic);
  putBe32(plain + 4, frameLength);
  std::memset(plain + 8, 0, 4);
  putBe32(plain + 12, length);
  std::memcpy(plain + 16, message->data, length);
  int32_t ok = 0;
  if (crypto->state == kPlain) {
    ok = sendAll(connection, ops, plain, frameLength) ? 1 : 0;
  } else if (crypto->state == kEncrypted && g_crypto.table != nullptr) {
    QxcBufferDesc input{frameLength, 1, QxcBuffer{frameLength, QXC_BUFFER_DATA, plain}};
    QxcBufferDesc output{padded, 1, QxcBuffer{padded, QXC_BUFFER_EMPTY, plain}};
    const uint32_t status = g_crypto.table->EncryptMessage(crypto->context, &input, &output);
    const uint32_t n = output.buffer.length;
    // The manager's length decides how much is sent, so it must stay within the padded area and
    // reach the minimum LnaFrameRead accepts. In a refused state, or without a table, ok stays 0
    // and nothing goes out.
    if (status == 0 && n >= kMinEncrypted && n <= padded) {
      std::memcpy(frame, "QXEC", 4);
      putBe32(frame + 4, n);
      ok = sendAll(connection, ops, frame, 8) && sendAll(connection, ops, plain, n) ? 1 : 0;
    }
  }
  if (frame != small) MemFree(frame);
  return ok;
}

// Reads one frame and leaves just the message, starting with its own length, in the buffer.
// Returns 1 on success; on failure the length is 0.
int32_t LnaFrameRead(NetConnection* connection, const NetTransportOps* ops, LnaSessionCrypto* crypto,
                     LnaMsgBuf* message) {
  message->length = 0;
  message->readPos = 0;
  uint8_t head[16];
  if (crypto->state == kPlain) {
    if (!readAll(connection, ops, head, 16)) return 0;
    if (getBe32(head) != kMagic) return badFrame();
    // The message's own first four bytes give its length.
    uint8_t first[4];
    if (!readAll(connection, ops, first, 4)) return 0;
    const uint32_t m = getBe32(first);
    if (m < kMinMessage || m > kFrameCap) return badFrame();
    if (!LnaMsgBufReserve(message, 4)) return 0;
    std::memcpy(message->data, first, 4);
    message->length = 4;
    // The four length bytes are already in the buffer, so only the rest is read. The lower bound
    // on m has to stay at 4 or more, or m - 4 would wrap.
    if (!readGrowing(connection, ops, message, m - 4)) {
      message->length = 0;
      return 0;
    }
    return 1;
  }
  if (crypto->state != kEncrypted || g_crypto.table == nullptr) return 0;
  if (!readAll(connection, ops, head, 8)) return 0;
  if (std::memcmp(head, "QXEC", 4) != 0) return badFrame();
  const uint32_t n = getBe32(head + 4);
  // The cap allows for what LnaFrameWrite adds to the largest message: 16 bytes of header and up
  // to 8 of padding. The lower bound keeps n - 16 from wrapping below.
  if (n < kMinEncrypted || n % 8 != 0 || n > kFrameCap + 24) return badFrame();
  if (!readGrowing(connection, ops, message, n)) {
    message->length = 0;
    return 0;
  }
  message->length = 0;
  // Decryption works within one buffer: the input begins 16 bytes in and the output at the start,
  // so the message ends up where the plain path puts it.
  QxcBufferDesc input{n - 16, 1, QxcBuffer{n - 16, QXC_BUFFER_ENCRYPTED, message->data + 16}};
  QxcBufferDesc output{n, 1, QxcBuffer{n, QXC_BUFFER_EMPTY, message->data}};
  const uint32_t status = g_crypto.table->DecryptMessage(crypto->context, &input, &output);
  if (status != 0) return badFrame();
  const uint32_t m = output.buffer.length;
  // The decrypted length must fit the body and match the message's own first four bytes. With n at
  // 120, m may be at most 104, and a 100-byte message must begin with the value 100.
  if (m < kMinMessage || m > n - 16 || getBe32(message->data) != m) return badFrame();
  message->length = m;
  return 1;
}
