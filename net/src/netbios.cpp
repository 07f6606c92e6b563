// The NetBIOS transport over one NCB executor: adapters and the names the
// client registers on them, sessions to a server's NetBIOS name, and the
// request exchange in NCBSEND and NCBRECV pieces.
#include "netbios.h"

#include <qlclient/eventlog.h>
#include <qlclient/qxlib.h>
#include <qlclient/utf8text.h>
#include <qxcore/qxmutex.h>
#include <qxcore/qxsync.h>
#include <qxcore/qxsystem.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <string>

namespace qln {

// Runs NetBIOS work by filling a network control block and passing it to the installed executor,
// with the adapter list, status areas and registered names held in g_netbios. InitNCBQueue has to
// build that state before a connect. NetbiosNameBuilder makes the address record; ConnectNetbios
// or ConnectNetbiosViaThread then goes through ConnectNetbiosLANA to check an adapter, register
// the local name and call the server. The session number from the call is kept in the NbConnection
// for NcbSendPieces and NcbReceive until PrivateDisconnectNetbios hangs up and frees the buffers.
// DeinitNCBQueue drops the shared state.
NbState* g_netbios = nullptr;

namespace {

std::atomic<NcbExecutor> s_executor{nullptr};

constexpr uint8_t kSendTimeout = 120;        // 60 s
constexpr uint8_t kReceiveTimeoutVelt = 15;  // 7.5 s
constexpr uint8_t kReceiveTimeout = 120;
// Has to equal kReceiveTimeoutVelt: NcbReceive takes this much off its budget for one timed-out
// receive, which lasts 15 units when autoReconnect is on.
constexpr uint32_t kBudgetStep = 15;
constexpr uint32_t kSendWaitSlackMs = 5000;

uint64_t nowMs() { return static_cast<uint64_t>(QXPerfGetCount() / (QXPerfGetFreq() / 1000)); }

// Without an executor the answer is NRC_ENVNOTDEF, the code a real adapter gives before its reset,
// so ConnectNetbiosLANA tries a reset, gets the same code again and gives the adapter up.
uint8_t execute(Ncb* ncb) {
  const NcbExecutor run = s_executor.load();
  if (!run) return NRC_ENVNOTDEF;
  return run(ncb);
}

// Builds the fixed 16-byte form without a terminator: 15 bytes of blank-padded name, then the
// suffix. "SRV" with suffix 67 becomes "SRV", 12 blanks and 'C'; a name longer than 15 bytes is
// cut.
void padName(uint8_t* out, const char* name, uint8_t suffix) {
  std::memset(out, ' ', kNcbNameSize - 1);
  const size_t n = std::strlen(name);
  std::memcpy(out, name, n < kNcbNameSize - 1 ? n : kNcbNameSize - 1);
  out[kNcbNameSize - 1] = suffix;
}

// Gives both blocks or neither: when one allocation fails the other is released and both pointers
// go back to null, so a null ncb also means there is no buffer.
bool allocateConnection(NbConnection* c) {
  c->ncb = new (std::nothrow) Ncb();
  c->buffer = new (std::nothrow) uint8_t[kNetbiosBufferSize];
  if (c->ncb && c->buffer) return true;
  delete c->ncb;
  delete[] c->buffer;
  c->ncb = nullptr;
  c->buffer = nullptr;
  return false;
}

void freeConnection(NbConnection* c) {
  delete c->ncb;
  delete[] c->buffer;
  c->ncb = nullptr;
  c->buffer = nullptr;
}

// The position of an adapter in the list, or -1.
int positionOf(uint8_t lana) {
  for (int i = 0; i < g_netbios->adapterCount; ++i)
    if (g_netbios->adapters[i] == lana) return i;
  return -1;
}

}  // namespace

NcbExecutor NetbiosEntryPoint() { return s_executor.load(); }

void SetNcbExecutor(NcbExecutor executor) { s_executor.store(executor); }

// Builds the state completely before publishing it in g_netbios, so a failed allocation leaves the
// global untouched. A failed adapter listing is no error: the call still returns 0.
NL_STATUS InitNCBQueue() {
  auto* state = new (std::nothrow) NbState();
  if (!state) return NL_START_FAILED;
  uint8_t list[256] = {};
  Ncb ncb{};
  ncb.command = NCBENUM;
  ncb.buffer = list;
  ncb.length = sizeof list;
  const uint8_t rc = execute(&ncb);
  // The listing is a count byte followed by that many adapter numbers. A count of 0 is handled
  // like a failed command, so adapterCount is at least 2 or what was listed, not 0.
  if (rc != NRC_GOODRET || list[0] == 0) {
    QLN_TRACE(2, "InitNCBQueue: failure listing adapters : 0x%02x", rc);
    QLN_TRACE(2, "InitNCBQueue: assuming adapter 0 and 1");
    state->adapterCount = 2;
    state->adapters[0] = 0;
    state->adapters[1] = 1;
  } else {
    // The adapters array holds 254 numbers, so a count of 255 is cut to fit.
    state->adapterCount = list[0] > 254 ? 254 : list[0];
    std::memcpy(state->adapters, list + 1, state->adapterCount);
    QLN_TRACE(3, "InitNCBQueue: found %d adapters", state->adapterCount);
  }
  state->status = new (std::nothrow) uint8_t[state->adapterCount][kAdapterStatusSize]();
  state->freeCount = state->adapterCount + 2u;
  state->freeNcbs = new (std::nothrow) Ncb[state->freeCount]();
  state->work = new (std::nothrow) uint8_t[256]();
  if (!state->status || !state->freeNcbs || !state->work) {
    delete[] state->status;
    delete[] state->freeNcbs;
    delete[] state->work;
    delete state;
    return NL_START_FAILED;
  }
  char host[256] = {};
  // If the host name can't be read, localName stays empty and the registered name is 15 blanks
  // plus the suffix.
  if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  // Takes the host name up to its first dot, at most 15 bytes, with ASCII letters raised:
  // "db01.lan" gives "DB01". The zeroed 16-byte field supplies the terminator that padName's
  // strlen needs.
  for (size_t i = 0; i < 15 && host[i] && host[i] != '.'; ++i)
    state->localName[i] = static_cast<char>(host[i] >= 'a' && host[i] <= 'z' ? host[i] - 32 : host[i]);
  g_netbios = state;
  return 0;
}

NL_STATUS DeinitNCBQueue(bool forced) {
  NbState* state = g_netbios;
  if (!state) return 0;
  // A forced call sends no NCB at all and just frees the memory; otherwise the registered names
  // are taken off the adapters first, while the state that describes them still exists.
  if (!forced) {
    Ncb* ncb = state->freeCount ? &state->freeNcbs[0] : nullptr;
    if (!ncb) QLN_TRACE(2, "DeinitNCBQueue : could not allocNCB for NCBDELNAME");
    for (uint32_t i = 0; ncb && i < state->adapterCount; ++i) {
      const uint8_t lana = state->adapters[i];
      if (!state->registered[lana]) continue;
      std::memset(ncb, 0, sizeof *ncb);
      ncb->command = NCBDELNAME;
      ncb->lana = lana;
      // The name has to match the one added byte for byte, so it is rebuilt from localName and the
      // suffix that registration settled on for this adapter.
      padName(ncb->name, state->localName, state->registered[lana]);
      QLN_TRACE(3, "DeinitNCBQueue: call NCBDELNAME : lana %d : name %s<%02X>", lana, state->localName,
                state->registered[lana]);
      execute(ncb);
    }
  }
  std::memset(state->registered, 0, sizeof state->registered);
  delete[] state->status;
  delete[] state->freeNcbs;
  delete[] state->work;
  delete state;
  g_netbios = nullptr;
  return 0;
}

// Brings one adapter from unknown to a called session in three steps: status (with a reset if
// needed), name registration, then NCBCALL. Returns a NetBIOS return code, not an NL_STATUS. On
// success the session number is in c->ncb->lsn, and the caller must copy it before the NCB is used
// again.
uint8_t ConnectNetbiosLANA(uint32_t position, uint8_t lana, uint8_t firstSuffix, const NL_NET_ADDRESS* record,
                           NbConnection* c) {
  bool allocatedHere = false;
  if (!c->ncb) {
    if (!allocateConnection(c)) return 9;
    allocatedHere = true;
  }
  // Frees just what this call allocated. A connection that is reconnecting came with its NCB and
  // buffer and keeps them after a failure, since its request loop still reads through that buffer.
  const auto fail = [&](uint8_t rc) {
    if (allocatedHere) freeConnection(c);
    return rc;
  };
  uint8_t* status = g_netbios->status[position < g_netbios->adapterCount ? position : 0];
  Ncb* ncb = c->ncb;
  const auto adapterStatus = [&] {
    std::memset(ncb, 0, sizeof *ncb);
    ncb->command = NCBASTAT;
    ncb->lana = lana;
    std::memset(ncb->callname, ' ', kNcbNameSize);
    // A name of '*' padded with blanks asks for the local adapter's own status, not that of a
    // remote name.
    ncb->callname[0] = '*';
    ncb->buffer = status;
    ncb->length = kAdapterStatusSize;
    return execute(ncb);
  };
  uint8_t rc = adapterStatus();
  // The adapter needs a reset before its first use. The reset also drops the names registered on
  // it, so registered goes back to 0 and the name is added anew below.
  if (rc == NRC_ENVNOTDEF) {
    std::memset(ncb, 0, sizeof *ncb);
    ncb->command = NCBRESET;
    ncb->lana = lana;
    rc = execute(ncb);
    if (rc == NRC_GOODRET) {
      rc = adapterStatus();
      g_netbios->registered[lana] = 0;
    }
  }
  // NRC_INCOMP is good enough: it says the status was longer than the 78-byte area, whose start
  // has been filled.
  if (rc != NRC_GOODRET && rc != NRC_INCOMP) {
    QLN_TRACE(2, "ConnectNetbiosLANA: unable to use adapter %d", lana);
    return fail(rc);
  }
  // Keyed by adapter number, unlike the status areas, which go by list position. 0 stands for no
  // name yet; once a name is there, later connects on the adapter reuse it.
  if (!g_netbios->registered[lana]) {
    uint32_t suffix = firstSuffix;
    // A name already taken moves on to the next suffix; another code ends the search. Starting
    // from 67 there are 189 candidates, 67 to 255. The counter is wider than a byte so that 256 is
    // seen and doesn't wrap to 0.
    for (;; ++suffix) {
      if (suffix > 255) {
        QLN_TRACE(2, "ConnectNetbiosLANA: NRC_DUPNAME no more netbiosPorts available\n");
        return fail(NRC_DUPNAME);
      }
      std::memset(ncb, 0, sizeof *ncb);
      ncb->command = NCBADDNAME;
      ncb->lana = lana;
      padName(ncb->name, g_netbios->localName, static_cast<uint8_t>(suffix));
      rc = execute(ncb);
      if (rc != NRC_DUPNAME) break;
    }
    if (rc != NRC_GOODRET) {
      QLN_TRACE(2, "ConnectNetbiosLANA: unable to add name to adapter %d", lana);
      return fail(rc);
    }
    g_netbios->registered[lana] = static_cast<uint8_t>(suffix);
  }
  const uint64_t start = nowMs();
  std::memset(ncb, 0, sizeof *ncb);
  ncb->command = NCBCALL;
  ncb->lana = lana;
  padName(ncb->name, g_netbios->localName, g_netbios->registered[lana]);
  std::memcpy(ncb->callname, record->address, kNcbNameSize);
  ncb->sto = kSendTimeout;
  // With autoReconnect a receive comes back after 7.5 s, which lets NcbReceive count down its
  // budget in small steps instead of sitting in one 60 s wait.
  ncb->rto = g_settings.autoReconnect ? kReceiveTimeoutVelt : kReceiveTimeout;
  rc = execute(ncb);
  if (rc != NRC_GOODRET) return fail(rc);
  if (g_settings.logStatistics)
    EventLogWriteMessage(g_eventLog, g_bundle, 1, 418, nullptr, 0u, "NETBIOS",
                         static_cast<unsigned>(nowMs() - start));
  return NRC_GOODRET;
}

// Must run right after a successful call, before the NCB is cleared for the next command, because
// it reads the session number and the local name from it. It also writes the adapter used into the
// record, where the connect functions look for a preferred one.
void saveNetbiosInfo(NbSession* s, NL_NET_ADDRESS* record, const Ncb* ncb, uint8_t lana, uint32_t position) {
  const uint32_t adapter = lana;
  std::memcpy(reinterpret_cast<uint8_t*>(record) + NL_NETBIOS_LANA_OFFSET, &adapter, 4);
  s->lana = lana;
  s->adapterPosition = static_cast<uint8_t>(position);
  s->netProvider = 3;
  // Suffix in the high byte, session number in the low one: suffix 67 and session 5 give 67 * 256
  // + 5 = 17157.
  s->clientWord = static_cast<uint16_t>(g_netbios->registered[lana] * 256u + ncb->lsn);
  const uint8_t* mac = g_netbios->status[position < g_netbios->adapterCount ? position : 0];
  bool any = false;
  for (int i = 0; i < 6; ++i) any = any || mac[i] != 0;
  // With a hardware address the id is four 0xFF bytes and the six address bytes, the first with
  // its top bit set. An all-zero address can't tell clients apart, so the first 10 bytes of the
  // local name serve instead.
  if (any) {
    std::memset(s->clientId, 0xFF, 4);
    std::memcpy(s->clientId + 4, mac, 6);
    s->clientId[4] |= 0x80;
  } else {
    std::memcpy(s->clientId, ncb->name, 10);
  }
}

// Tries the adapters in list order until one reaches the server, the record's preferred adapter
// first if it is listed.
NL_STATUS ConnectNetbios(NbSession* s, NL_NET_ADDRESS* record, NbConnection* c) {
  if (!g_netbiosAvailable || !g_netbios) return NL_NO_TRANSPORT;
  if (record->addressFamily != NL_NETBIOS) return NL_UNKNOWN_SESSION_TRANSPORT;
  if (g_netbios->adapterCount == 0) return NL_NO_TRANSPORT;
  uint32_t preferred = 0;
  std::memcpy(&preferred, reinterpret_cast<uint8_t*>(record) + NL_NETBIOS_LANA_OFFSET, 4);
  if (preferred < 65535) {
    const int at = positionOf(static_cast<uint8_t>(preferred));
    // Position 0 is already first and -1 is not in the list, so neither changes the order.
    if (at > 0) {
      std::swap(g_netbios->adapters[0], g_netbios->adapters[at]);
      // The status areas swap along with the adapters, since both go by position. The registered
      // suffixes stay put because they go by adapter number.
      uint8_t area[kAdapterStatusSize];
      std::memcpy(area, g_netbios->status[0], sizeof area);
      std::memcpy(g_netbios->status[0], g_netbios->status[at], sizeof area);
      std::memcpy(g_netbios->status[at], area, sizeof area);
    }
  }
  bool allNoCall = true;
  uint8_t last = 0;
  for (uint32_t k = 0; k < g_netbios->adapterCount; ++k) {
    const uint8_t lana = g_netbios->adapters[k];
    last = ConnectNetbiosLANA(k, lana, kFirstSuffix, record, c);
    if (last == NRC_GOODRET) {
      c->lsn = c->ncb->lsn;
      c->lana = lana;
      c->state = 1;
      saveNetbiosInfo(s, record, c->ncb, lana, k);
      return 0;
    }
    // The server counts as not found if all adapters answered NRC_NOCALL; one different answer
    // turns the result into NL_CONNECT_FAILED.
    if (last != NRC_NOCALL) allNoCall = false;
  }
  if (allNoCall) {
    QLN_TRACE(2, "ConnectNetbios: Couldn't find remote name");
    return NL_NO_SERVER_ADDRESS;
  }
  QLN_TRACE(2, "ConnectNetbios: NetbiosEstablishConnection stat 0x%x", last);
  return NL_CONNECT_FAILED;
}

// Calls through the one adapter at the given position and leaves the shared order alone. With
// adapters 0 and 3 and a preference for 3, position 0 returns at once and position 1 places the
// call. A failed call of whatever kind is reported as NL_NO_SERVER_ADDRESS.
NL_STATUS ConnectNetbiosViaThread(NbSession* s, NL_NET_ADDRESS* record, uint32_t position, NbConnection* c) {
  if (!g_netbiosAvailable || !g_netbios) return NL_NO_TRANSPORT;
  if (record->addressFamily != NL_NETBIOS) return NL_UNKNOWN_SESSION_TRANSPORT;
  if (position >= g_netbios->adapterCount) return NL_NO_TRANSPORT;
  const uint8_t lana = g_netbios->adapters[position];
  uint32_t preferred = 0;
  std::memcpy(&preferred, reinterpret_cast<uint8_t*>(record) + NL_NETBIOS_LANA_OFFSET, 4);
  if (preferred < 65535 && preferred != lana) {
    QLN_TRACE(3, "preferredAdapter %d not serviced by this thread for %d", static_cast<int>(preferred), lana);
    return NL_NO_SERVER_ADDRESS;
  }
  if (ConnectNetbiosLANA(position, lana, kFirstSuffix, record, c) != NRC_GOODRET) return NL_NO_SERVER_ADDRESS;
  c->lsn = c->ncb->lsn;
  c->lana = lana;
  c->state = 1;
  saveNetbiosInfo(s, record, c->ncb, lana, position);
  return 0;
}

NL_STATUS NcbSendPieces(NbConnection* c, const uint8_t* data, uint32_t length, uint32_t flags) {
  if (!c->ncb || c->state != 1 || c->lsn == 0) return NL_NO_CONNECTION;
  QXHandle event = QX_INVALID_HANDLE;
  if (QX_FAILED(QXGateCreate(nullptr, 0, &event))) {
    QLN_TRACE(1, "SendPrimitiveNetbios : Create event pSendNCB: rc %d", 0);
    return NL_START_FAILED;
  }
  // An NCB of the send's own: a receive may be waiting on the
  // connection's NCB (the keep-alive timer sends during a request).
  Ncb ncb{};
  NL_STATUS status = 0;
  // 70000 bytes go out as 32767, 32767 and 4466. A length of 0 still enters the loop once and
  // sends one empty piece.
  for (uint32_t sent = 0; sent < length || (length == 0 && sent == 0);) {
    const uint32_t piece = length - sent < kNetbiosSendPiece ? length - sent : kNetbiosSendPiece;
    std::memset(&ncb, 0, sizeof ncb);
    ncb.command = NCBSEND | ASYNCH;
    ncb.lana = c->lana;
    ncb.lsn = c->lsn;
    ncb.buffer = const_cast<uint8_t*>(data) + sent;
    ncb.length = static_cast<uint16_t>(piece);
    ncb.event = event;
    // The gate has to be closed before the command starts; left open by the previous piece, it
    // would end the wait below at once.
    QXGateClose(event);
    uint8_t rc = execute(&ncb);
    if (rc == NRC_GOODRET || rc == NRC_PENDING) {
      // The executor's send time-out ends the command; the wait has a
      // bound of its own all the same.
      if (QX_FAILED(QXGateTimedWait(event, kSendTimeout * 500u + kSendWaitSlackMs)))
        rc = NRC_CMDTMO;
      else
        rc = ncb.cmdCplt;
    }
    if (rc != NRC_GOODRET) {
      QLN_TRACE(2, "SendPrimitiveNetbios : NetbiosSend(NCBSEND): ncb->ncb_retcode %02x lsn = 0x%02x", rc, c->lsn);
      if (flags & 1u)
        EventLogWriteMessage(g_eventLog, g_bundle, 4, 402, nullptr, NL_SEND_FAILED, static_cast<unsigned>(rc),
                             length);
      status = NL_SEND_FAILED;
      break;
    }
    sent += piece;
    if (length == 0) break;
  }
  QXGateDestroy(event);
  return status;
}

// On entry *length is the room in the buffer, on success the bytes received; a failure leaves it
// as it was. *budget belongs to the caller and keeps what earlier time-outs took from it.
NL_STATUS NcbReceive(NbConnection* c, uint8_t* buffer, uint32_t* length, uint32_t* budget, uint32_t flags) {
  if (!c->ncb || c->state != 1 || c->lsn == 0) return NL_RECEIVE_FAILED;
  for (;;) {
    Ncb* ncb = c->ncb;
    std::memset(ncb, 0, sizeof *ncb);
    ncb->command = NCBRECV;
    ncb->lana = c->lana;
    ncb->lsn = c->lsn;
    ncb->buffer = buffer;
    ncb->length = static_cast<uint16_t>(*length < kNetbiosRecvPiece ? *length : kNetbiosRecvPiece);
    const uint8_t rc = execute(ncb);
    // NRC_INCOMP means the message was longer than the buffer; the rest comes with the next
    // NCBRECV, so callers gather a reply in a loop.
    if (rc == NRC_GOODRET || rc == NRC_INCOMP) {
      *length = ncb->length;
      return 0;
    }
    if (rc != NRC_CMDTMO) {
      QLN_TRACE(2, "RecvPrimitiveNetbios : NCBRECV ncb_retcode %02x lsn = 0x%02x", rc, c->lsn);
      if (flags & 1u)
        EventLogWriteMessage(g_eventLog, g_bundle, 4, 404, nullptr, NL_RECEIVE_FAILED, static_cast<unsigned>(rc),
                             *length);
      return NL_RECEIVE_FAILED;
    }
    // Every connection's receive has a bound: a dead server gives 3130.
    if (*budget < 16) return NL_RECEIVE_TIMEOUT;
    *budget -= kBudgetStep;
  }
}

// Uses an NCB of its own, so the connection's NCB isn't overwritten.
uint8_t HangUpNetbios(uint8_t lana, uint8_t lsn, const char* why) {
  Ncb ncb{};
  ncb.command = NCBHANGUP;
  ncb.lana = lana;
  ncb.lsn = lsn;
  QLN_TRACE(3, "PrivateDisconnectNetbios: call NCBHANGUP : lana %d : lsn 0x%0x %s", lana, lsn, why);
  return execute(&ncb);
}

// The memory goes even when the hang-up fails. A second call finds lsn 0 and null pointers and
// does nothing more; the NbConnection itself stays with its owner.
void PrivateDisconnectNetbios(NbSession*, NbConnection* c) {
  if (c->lsn) {
    const uint8_t rc = HangUpNetbios(c->lana, c->lsn, "no reconnection");
    if (rc != NRC_GOODRET) QLN_TRACE(2, "PrivateDisconnectNetbios: NCBHANGUP status %d", rc);
  }
  freeConnection(c);
  c->state = 0;
  c->lsn = 0;
}

NL_STATUS NetbiosNameBuilder(const char* name, uint32_t serverType, NL_NET_ADDRESS* record) {
  if (!g_netbiosAvailable) return NL_NO_SERVER_ADDRESS;
  std::string upper(name ? name : "");
  Utf8ToUpper(upper.data());
  // Three bytes of room for each input byte, as the conversion to the local character set may
  // lengthen the text.
  std::string local(upper.size() * 3 + 1, '\0');
  xUtf8ToLocal(local.data(), upper.c_str());
  ClearAddress(record);
  record->addressFamily = NL_NETBIOS;
  record->addressLength = record->addressLength2 = 16;
  record->addrResolutionType = NL_NETBIOS_ADDR_RES;
  // A null or empty name becomes 15 blanks plus the suffix that NetbiosSuffix gives for the server
  // type.
  padName(record->address, local.c_str(), NetbiosSuffix(serverType));
  const uint32_t any = NL_NETBIOS_LANA_ANY;
  std::memcpy(reinterpret_cast<uint8_t*>(record) + NL_NETBIOS_LANA_OFFSET, &any, 4);
  return 0;
}

}  // namespace qln
