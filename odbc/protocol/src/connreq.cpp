// The connection list and the connection-level requests: connect,
// disconnect, attributes and options, server information, commit and
// roll back.
#include <qlodbcbase/drvmem.h>
#include <qlodbcbase/messages.h>
#include <qlodbcbase/textutil.h>
#include <qlodbcproto/connstr.h>
#include <qlodbcproto/requests.h>
#include <qlodbcproto/shm.h>

#include "reqshared.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Carries connection-level requests from local records to a server session. A record is allocated
// into the locked list gConns, then LnaConnectSP reads the connection text, opens a session and
// stores the server's handle in the record. The later requests enter through LnaFrameEnter, send
// one _rpc call with that session and handle, and pass its result through LnaFrameLeave.
// Disconnect clears session and handle but leaves the record listed until LnaFreeConnect. The
// broken flag is shared by these steps: connect sets or clears it, and disconnect uses it to
// choose between a server request and a plain local close.
lnareq::RecordList gConns(sizeof(LnaConnection));


// These codes go out as the last argument of LnaPostError or with LnaFrameEnter, so an error
// record shows which check raised it.
constexpr uint32_t kLocConnectNoMemory = 9101;
constexpr uint32_t kLocConnectNoHandle = 9102;
constexpr uint32_t kLocSetBroken = 9108;
constexpr uint32_t kLocGetBroken = 9109;
constexpr uint32_t kLocInfoBroken = 9110;
constexpr uint32_t kLocDisconnect = 9111;  // also a truncated information text
// This one and the next mark a buffer too small for a two-byte and a four-byte number in
// LnaGetInfoSP, not a short or long text.
constexpr uint32_t kLocInfoShort = 9112;
constexpr uint32_t kLocInfoLong = 9113;
constexpr uint32_t kLocTransactBroken = 9114;
constexpr uint32_t kLocKeyWithoutEquals = 9501;
constexpr uint32_t kLocValueTooLong = 9502;

constexpr uint32_t kAttrAsyncEnable = 4;
// Functions are reported as bits in 16-bit words: 59 / 16 = 3 and 59 % 16 = 11, so this one is bit
// 11 of functions[3].
constexpr uint32_t kFunctionConnectedFeature = 59;

const char* const kDefaultServer = "localhost:1583";

bool okResult(int32_t rc) { return rc == kLnaSuccess || rc == kLnaSuccessInfo; }

// "OFF", "NO", "0" or "FALSE" in any case.
bool asyncOff(const char* value) {
  // The whole word must match, so "offline" does not count, and neither does the empty text a
  // missing key leaves.
  for (const char* word : {"OFF", "NO", "0", "FALSE"})
    if (strcasecmp(value, word) == 0) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// The list

void LnaConnListInit() {
  // The lock is a static of this library; the session layer needs no start.
}

void LnaConnListTerm() {
  std::lock_guard<std::mutex> hold(gConns.lock);
  gConns.dropIfEmpty();
}

// The output is null on each failure past the first check. Creating the list and appending to it
// happen under one hold of the lock, so two threads cannot both set it up.
int32_t LnaAllocConnect(LnaConnection** connection) {
  if (connection == nullptr) return kLnaInvalid;
  *connection = nullptr;
  std::lock_guard<std::mutex> hold(gConns.lock);
  int step = 0;
  if (!gConns.ensure(&step)) return kLnaNoMemory;
  auto* c = static_cast<LnaConnection*>(gConns.append());
  if (c == nullptr) return kLnaNoMemory;
  c->arrayBufferSize = kDefaultArrayBufferSize;
  *connection = c;
  return kLnaSuccess;
}

// Null is accepted. The session is closed locally with no disconnect request, so a connected
// record should go through LnaDisconnectSP first; the pointer is dead after the return.
void LnaFreeConnect(LnaConnection* connection) {
  if (connection == nullptr) return;
  // A session a failed connect left behind goes with its record.
  if (connection->session != nullptr) {
    LnaSessionClose(connection->session);
    connection->session = nullptr;
  }
  gConns.remove(connection);
}

uint32_t LnaConnListCount() { return gConns.count(); }

// ---------------------------------------------------------------------------
// Connection-text values

int32_t LnaGetConnStrValue(LnaConnection* connection, LnaStatement* statement, const char* key, const char* text,
                           char* buffer, uint32_t size) {
  // The buffer is emptied before the search, so a missing key and an empty value both return
  // success with an empty text. Callers test the first character instead of the return code to
  // learn whether a value was given.
  if (buffer != nullptr && size > 0) buffer[0] = '\0';
  const char* value = nullptr;
  size_t length = 0;
  switch (LnaConnStrFind(text, key, &value, &length)) {
    case kConnStrMissing:
      return kLnaSuccess;
    case kConnStrNoEquals:
      LnaPostError(connection, statement, kMsgKeyWithoutEquals, 0, kLocKeyWithoutEquals);
      return kLnaFailure;
    default:
      break;
  }
  if (length == 0) return kLnaSuccess;
  // The terminator needs a byte too: 15 characters fit a buffer of 16, while 16 are refused with
  // an error record. Nothing is cut short, and the buffer stays empty.
  if (buffer == nullptr || length >= size) {
    LnaPostError(connection, statement, kMsgValueTooLong, 0, kLocValueTooLong);
    return kLnaFailure;
  }
  std::memcpy(buffer, value, length);
  buffer[length] = '\0';
  return kLnaSuccess;
}

// Decides mostly by the first character: 1, t or y in either case gives 1, so "Yes" and "true"
// both pass. "on" needs its full word because "off" starts with the same letter. A missing or
// empty value gives 0, as does a failure, which only the return code tells apart.
int32_t LnaGetConnStrBool(LnaConnection* connection, LnaStatement* statement, const char* key, const char* text,
                          uint32_t* out) {
  *out = 0;
  char value[128];
  const int32_t rc = LnaGetConnStrValue(connection, statement, key, text, value, sizeof value);
  if (rc != kLnaSuccess) return rc;
  const char c = value[0];
  *out = c == '1' || c == 't' || c == 'T' || c == 'y' || c == 'Y' || strcasecmp(value, "yes") == 0 ||
                 strcasecmp(value, "true") == 0 || strcasecmp(value, "on") == 0
             ? 1
             : 0;
  return kLnaSuccess;
}

// ---------------------------------------------------------------------------
// Connect and disconnect

int32_t LnaConnectSP(LnaConnection* c, const char* text, const LnaOpenOptions* options, uint32_t odbcVersion,
                     char* returnedText, uint32_t returnedSize, LnaConnectReply* reply, uint32_t* callerFlags) {
  if (c == nullptr) return kLnaInvalid;
  if (text == nullptr || reply == nullptr) return kLnaFailure;
  // A refused connect leaves its session for the server's records; the
  // next connect of the record replaces it.
  if (c->session != nullptr && c->serverHandle == 0) {
    LnaSessionClose(c->session);
    c->session = nullptr;
  }
  char server[kServerAddressSize];
  // The server is taken from ServerName, then from ClntHostName, then from the default. Only an
  // empty result moves on to the next source; a malformed or too long value ends the connect
  // before anything is opened.
  int32_t rc = LnaGetConnStrValue(c, nullptr, "ServerName", text, server, sizeof server);
  if (rc != kLnaSuccess) return rc;
  if (server[0] == '\0') {
    rc = LnaGetConnStrValue(c, nullptr, "ClntHostName", text, server, sizeof server);
    if (rc != kLnaSuccess) return rc;
  }
  if (server[0] == '\0') std::snprintf(server, sizeof server, "%s", kDefaultServer);
  char hint[32];
  // Unlike the server name, an unreadable hint does not stop the connect, which goes on without
  // one.
  if (LnaGetConnStrValue(c, nullptr, "TransportHint", text, hint, sizeof hint) != kLnaSuccess) hint[0] = '\0';
  // The 2 is for the brackets and the 1 for the terminator: a 14-character server with a
  // 3-character hint needs 14 + 5 + 1 = 20 bytes.
  const size_t addressSize = std::strlen(server) + (hint[0] != '\0' ? std::strlen(hint) + 2 : 0) + 1;
  auto* address = static_cast<char*>(MemCalloc(addressSize));
  if (address == nullptr) {
    LnaPostError(c, nullptr, kMsgGeneral, kMsgNoAddressMemory, kLocConnectNoMemory);
    return kLnaFailure;
  }
  if (hint[0] != '\0') std::snprintf(address, addressSize, "%s[%s]", server, hint);
  else std::snprintf(address, addressSize, "%s", server);
  // The address is the connection's while a failed open is reported.
  StrCopyN(c->serverAddress, address, kServerAddressSize - 1);
  // Kept in the record as a copy, so the caller's options need not outlive the call.
  c->openOptions = options != nullptr ? *options : LnaOpenOptions{};

  LnaSetErrorContext(c, nullptr);
  LnaSession* session = nullptr;
  rc = _rpcLnaConnectSP(address, text, options, odbcVersion, returnedText, returnedSize, reply, &session);
  MemFree(address);
  // No session means the open itself failed. The error is posted before serverAddress is cleared,
  // since the report still needs the address.
  if (session == nullptr) {
    c->broken = 1;
    c->session = nullptr;
    c->serverHandle = 0;
    c->serverSubId = 0;
    LnaPostCommError(lnawire::kProcConnect);
    c->serverAddress[0] = '\0';
    return kLnaFailure;
  }
  // From here the record owns the session, even if the server refuses the connect below.
  // Capability flags are assigned first and the function bit is added afterwards, so the order
  // matters.
  c->session = session;

  c->capabilityFlags = LnaCapabilityFlags(&reply->info);
  uint32_t arrayFetch = 0;
  // Only a value that cannot be read turns array fetch on by itself; a missing key reads as 0 and
  // leaves it off.
  if (LnaGetConnStrBool(c, nullptr, "ArrayFetchOn", text, &arrayFetch) != kLnaSuccess) arrayFetch = 1;
  c->arrayFetchOn = arrayFetch;
  c->arrayBufferSize = kDefaultArrayBufferSize;
  if (c->arrayFetchOn) {
    char size[128];
    if (LnaGetConnStrValue(c, nullptr, "ArrayBufferSize", text, size, sizeof size) == kLnaSuccess &&
        size[0] != '\0') {
      // The text gives the size in units of 1024 bytes. 63 becomes 64512 and is used; 64 becomes
      // 65536, over the limit, and turns array fetch off instead of being clamped. A text without
      // digits gives 0 and does the same.
      const uint32_t bytes = static_cast<uint32_t>(std::strtoul(size, nullptr, 10)) * 1024u;
      if (bytes < 1024 || bytes > 65000) c->arrayFetchOn = 0;
      else c->arrayBufferSize = bytes;
    }
  }
  const uint16_t word = reply->functions[kFunctionConnectedFeature / 16];
  if (word & (1u << (kFunctionConnectedFeature % 16))) c->capabilityFlags |= kCapFunction59;
  c->featureWord = reply->attributes.features;

  // A nonzero handle is what makes the record connected. The server's return code is passed on
  // unchanged, so success with information still reaches the caller.
  if (reply->connectionHandle != 0) {
    c->serverHandle = reply->connectionHandle;
    c->serverSubId = reply->serverId;
    c->broken = 0;
    char async[16];
    // Async stays enabled when the key is missing, unreadable or any other word; only an explicit
    // "off" word disables it.
    c->asyncDisabled = LnaGetConnStrValue(c, nullptr, "AsyncEnable", text, async, sizeof async) == kLnaSuccess &&
                               asyncOff(async)
                           ? 1
                           : 0;
    if (callerFlags != nullptr) *callerFlags |= kCapAlways10;
    return rc;
  }
  c->serverHandle = 0;
  c->serverSubId = 0;
  c->broken = 1;
  // A success code without a handle cannot be used for later requests, so it is turned into a link
  // failure.
  if (okResult(rc)) {
    LnaPostError(c, nullptr, kMsgCommLink, kMsgBrokenText, kLocConnectNoHandle);
    return kLnaFailure;
  }
  // A transport failure after the open leaves its code (a refusal of the
  // server leaves none: its records are read from the session).
  if (rc == kLnaFailure) LnaPostCommError(lnawire::kProcConnect);
  return rc;
}

// Takes effect at once on an open session; without one, only the record's copy changes.
void LnaSetReplyTimeout(LnaConnection* c, uint32_t seconds) {
  if (c == nullptr) return;
  c->openOptions.replyTimeout = seconds;
  if (c->session != nullptr) LnaSessionSetReplyTimeout(c->session, seconds);
}

// A connection that is not idle is refused with nothing changed. Past that check, session and
// handle are cleared whatever the outcome, so a failed disconnect cannot be repeated on the same
// session.
int32_t LnaDisconnectSP(LnaConnection* c) {
  if (c == nullptr) return kLnaInvalid;
  int32_t rc = LnaCheckIdle(c, nullptr);
  if (rc != kLnaSuccess) return rc;
  bool bare = false;
  if (c->session != nullptr) {
    if (c->broken) {
      // Nothing more goes over a session that failed.
      LnaSessionClose(c->session);
      rc = kLnaFailure;
    } else {
      LnaSetErrorContext(c, nullptr);
      rc = _rpcLnaDisconnectSP(c->session, static_cast<uint32_t>(c->serverHandle));
      // The session is gone with the reply: a return code outside the
      // protocol's can be reported only as the reply it is, and a failure
      // without a cause here only as a disconnect error.
      if (rc < 0 && rc != kLnaFailure && rc != kLnaInvalid) {
        SetThreadErrorCode(kErrDecode);
        rc = kLnaFailure;
      } else if (rc == kLnaFailure && GetThreadErrorCode() == 0) {
        bare = true;
      }
    }
    c->session = nullptr;
  }
  c->serverHandle = 0;
  // The last connection lets the local engine go (the engine-access
  // client stays until the library's end).
  if (gConns.count() == 1) LocalEngineDetach(0);
  if (rc == kLnaInvalid) c->broken = 1;
  if (bare) {
    // The server's records went with the session.
    LnaPostError(c, nullptr, kMsgDisconnectError, 0, kLocDisconnect);
    return kLnaFailure;
  }
  // With the session already lost, the disconnect has reached its goal locally. The caller gets
  // success with information and a disconnect error record instead of a failure.
  if (!okResult(rc) && c->broken) {
    LnaPostError(c, nullptr, kMsgDisconnectError, 0, kLocDisconnect);
    return kLnaSuccessInfo;
  }
  if (rc == kLnaFailure) LnaPostCommError(lnawire::kProcDisconnect);
  return rc;
}

// ---------------------------------------------------------------------------
// Attributes, options, information, transactions

namespace {
// Serves both set calls. The async attribute, and a value BuildValue returns false for, end in
// success without a request to the server.
int32_t setConnect(LnaConnection* c, uint32_t attribute, const void* value, uint16_t type, int32_t length,
                   bool optionForm) {
  int32_t rc = LnaFrameEnter(c, nullptr, kLocSetBroken);
  if (rc != kLnaSuccess) return rc;
  if (attribute == kAttrAsyncEnable) return kLnaSuccess;
  LnaValue v;
  if (!lnareq::BuildValue(&v, value, type, length, optionForm)) return kLnaSuccess;
  const uint32_t handle = static_cast<uint32_t>(c->serverHandle);
  if (optionForm) {
    rc = _rpcLnaSetConnectOptionSP(c->session, handle, static_cast<uint16_t>(attribute), &v);
    return LnaFrameLeave(c, lnawire::kProcSetConnectOption, rc);
  }
  // For a string the length is the one worked out in BuildValue, since the caller's may be the
  // null-terminated marker; other types send the caller's length.
  const uint32_t sent = type == kValueString ? static_cast<uint32_t>(v.length) : static_cast<uint32_t>(length);
  rc = _rpcLnaSetConnectAttrSP(c->session, handle, attribute, &v, sent);
  return LnaFrameLeave(c, lnawire::kProcSetConnectAttr, rc);
}

// The bounded form honours bufferLength. The option form has no length to check, so its caller
// must supply a buffer big enough for the value, and at least 4 bytes when the server returns
// none.
int32_t getConnect(LnaConnection* c, uint32_t attribute, void* buffer, uint16_t* type, uint32_t bufferLength,
                   uint32_t* valueLength, bool bounded) {
  int32_t rc = LnaFrameEnter(c, nullptr, kLocGetBroken);
  if (rc != kLnaSuccess) return rc;
  LnaValue* values = nullptr;
  uint32_t count = 0;
  rc = _rpcLnaGetConnectOptionSP(c->session, static_cast<uint32_t>(c->serverHandle),
                                 static_cast<uint16_t>(attribute), &values, &count);
  if (okResult(rc)) {
    // No value: 0.
    if (count == 0 && buffer != nullptr && (!bounded || bufferLength >= 4)) std::memset(buffer, 0, 4);
    lnareq::StoreValue(count > 0 ? values : nullptr, buffer, type, bufferLength, valueLength, bounded, true);
  }
  // The values are freed after StoreValue has read them and on failure as well, before the return
  // code is settled.
  LnaValuesFree(values, count);
  return LnaFrameLeave(c, lnawire::kProcGetConnectOption, rc);
}
}  // namespace

int32_t LnaSetConnectAttrSP(LnaConnection* c, uint32_t attribute, const void* value, uint16_t type, int32_t length) {
  return setConnect(c, attribute, value, type, length, false);
}

int32_t LnaSetConnectOptionSP(LnaConnection* c, uint16_t option, const void* value, uint16_t type) {
  return setConnect(c, option, value, type, kLengthNullTerminated, true);
}

int32_t LnaGetConnectAttrSP(LnaConnection* c, uint32_t attribute, void* buffer, uint16_t* type,
                            uint32_t bufferLength, uint32_t* valueLength) {
  return getConnect(c, attribute, buffer, type, bufferLength, valueLength, true);
}

int32_t LnaGetConnectOptionSP(LnaConnection* c, uint16_t option, void* buffer, uint16_t* type) {
  return getConnect(c, option, buffer, type, 0, nullptr, false);
}

// Copies the first returned value by its type. With no value the buffer is left untouched, and
// type and length are reported as 0.
int32_t LnaGetInfoSP(LnaConnection* c, uint16_t infoType, void* buffer, uint32_t bufferLength, uint32_t* valueLength,
                     uint16_t* type) {
  int32_t rc = LnaFrameEnter(c, nullptr, kLocInfoBroken);
  if (rc != kLnaSuccess) return rc;
  LnaValue* values = nullptr;
  uint32_t count = 0;
  uint32_t stubLength = 0;
  rc = _rpcLnaGetInfoSP(c->session, static_cast<uint32_t>(c->serverHandle), infoType, bufferLength, &values, &count,
                        &stubLength);
  if (okResult(rc)) {
    uint32_t length = 0;
    uint16_t t = 0;
    if (count > 0 && values != nullptr) {
      const LnaValue& v = values[0];
      t = lnareq::TypeOf(v);
      if (t == kValueString) {
        const size_t n = lnareq::TextLength(v);
        // The reported length counts the terminator and is the full need even when the text is
        // cut. A 12-character text in a 10-byte buffer stores 9 characters and a terminator, and
        // reports 13.
        length = static_cast<uint32_t>(n) + 1;
        char* out = static_cast<char*>(buffer);
        if (n + 1 <= bufferLength) {
          if (n > 0) std::memcpy(out, v.value.bytes, n);
          out[n] = '\0';
        } else {
          if (bufferLength > 0) {
            if (bufferLength > 1) std::memcpy(out, v.value.bytes, bufferLength - 1);
            out[bufferLength - 1] = '\0';
          }
          LnaPostError(c, nullptr, kMsgTruncated, 0, kLocDisconnect);
          rc = kLnaSuccessInfo;
        }
      } else if (t == kValueInt16) {
        // Numbers are never cut: a buffer too small fails, with the length left at 0 but the type
        // still reported.
        if (bufferLength < 2) {
          LnaPostError(c, nullptr, kMsgTruncated, 0, kLocInfoShort);
          rc = kLnaFailure;
        } else {
          std::memcpy(buffer, &v.value.u16, 2);
          length = 2;
        }
      } else if (t == kValueInt32) {
        if (bufferLength < 4) {
          LnaPostError(c, nullptr, kMsgTruncated, 0, kLocInfoLong);
          rc = kLnaFailure;
        } else {
          std::memcpy(buffer, &v.value.u32, 4);
          length = 4;
        }
      } else {
        // Another type has no copy rule here, so the caller gets a zero where 4 bytes fit, length
        // 0 and success with information.
        if (bufferLength >= 4) std::memset(buffer, 0, 4);
        rc = kLnaSuccessInfo;
      }
    }
    if (type != nullptr) *type = t;
    if (valueLength != nullptr) *valueLength = length;
    LnaValuesFree(values, count);
    // The refusals of a buffer too small are local: the session is fine.
    return rc;
  }
  LnaValuesFree(values, count);
  return LnaFrameLeave(c, lnawire::kProcGetInfo, rc);
}

// The completion type goes to the server unchecked; commit and roll back differ only in that
// value.
int32_t LnaTransactSP(LnaConnection* c, uint16_t completionType) {
  int32_t rc = LnaFrameEnter(c, nullptr, kLocTransactBroken);
  if (rc != kLnaSuccess) return rc;
  rc = _rpcLnaTransactSP(c->session, static_cast<uint32_t>(c->serverHandle), completionType);
  return LnaFrameLeave(c, lnawire::kProcTransact, rc);
}

// Tests the session pointer alone, so a session kept after a refused connect also gives 1.
int32_t LnaIsConnected(const LnaConnection* c) { return c != nullptr && c->session != nullptr ? 1 : 0; }

int32_t LnaServerSupportsMP(const LnaStatement* s) {
  return s != nullptr && s->connection != nullptr && (s->connection->capabilityFlags & kCapMultiPart) ? 1 : 0;
}
