// The NetBIOS transport: every NetBIOS operation of the layer goes through
// one function that executes a network control block. Linux has no such
// interface, so as shipped there is none and the transport answers its
// unavailable statuses; the layer's tests install an executor of their own.
#ifndef QLNET_SRC_NETBIOS_H
#define QLNET_SRC_NETBIOS_H

#include <qxcore/qxtypes.h>

#include <cstddef>
#include <cstdint>

#include "netlayer.h"

namespace qln {

// Commands and return codes (the published values).
constexpr uint8_t NCBCALL = 0x10;
constexpr uint8_t NCBHANGUP = 0x12;
constexpr uint8_t NCBSEND = 0x14;
constexpr uint8_t NCBRECV = 0x15;
constexpr uint8_t NCBADDNAME = 0x30;
constexpr uint8_t NCBDELNAME = 0x31;
constexpr uint8_t NCBRESET = 0x32;
constexpr uint8_t NCBASTAT = 0x33;
constexpr uint8_t NCBENUM = 0x37;
constexpr uint8_t ASYNCH = 0x80;

constexpr uint8_t NRC_GOODRET = 0x00;
constexpr uint8_t NRC_CMDTMO = 0x05;
constexpr uint8_t NRC_INCOMP = 0x06;
constexpr uint8_t NRC_DUPNAME = 0x0D;
constexpr uint8_t NRC_NOCALL = 0x14;
constexpr uint8_t NRC_ENVNOTDEF = 0x34;
constexpr uint8_t NRC_PENDING = 0xFF;

constexpr size_t kNcbNameSize = 16;
constexpr uint32_t kAdapterStatusSize = 78;
constexpr uint32_t kNetbiosBufferSize = 66560;
constexpr uint32_t kNetbiosSendPiece = 32767;
constexpr uint32_t kNetbiosRecvPiece = 65535;
constexpr uint8_t kFirstSuffix = 67;  // 'C'

// A network control block. An asynchronous command (ASYNCH set) completes
// by setting cmdCplt and opening `event`, a core gate.
struct Ncb {
  uint8_t command;
  uint8_t retcode;
  uint8_t lsn;
  uint8_t num;
  uint8_t* buffer;
  uint16_t length;
  uint8_t callname[kNcbNameSize];
  uint8_t name[kNcbNameSize];
  uint8_t rto;  // receive time-out, 500-ms units
  uint8_t sto;  // send time-out, 500-ms units
  uint8_t lana;
  uint8_t cmdCplt;
  QXHandle event;
};

// Executes one NCB; the immediate return code.
using NcbExecutor = uint8_t (*)(Ncb*);
// The system's entry point: none on Linux.
NcbExecutor NetbiosEntryPoint();
// The layer's seam for its tests (no export offers it).
void SetNcbExecutor(NcbExecutor executor);

// A connection's NetBIOS part. The send mutex, the sequence numbers and
// the time-outs are the layer's connection's (SessData).
struct NbConnection {
  uint16_t state = 0;  // 1 while open
  uint8_t lsn = 0;
  uint8_t lana = 0;    // the adapter the session runs on
  Ncb* ncb = nullptr;  // receives and the calls of a connect
  uint8_t* buffer = nullptr;  // the transfer buffer: replies come into it
};

// A session's NetBIOS identity.
struct NbSession {
  uint8_t lana = 0;
  uint8_t adapterPosition = 0;
  uint32_t netProvider = 0;
  uint16_t clientWord = 0;
  uint8_t clientId[10] = {};
};

// The process-wide state.
struct NbState {
  uint8_t adapterCount = 0;
  uint8_t adapters[254] = {};
  uint8_t (*status)[kAdapterStatusSize] = nullptr;  // one area per adapter
  uint8_t registered[254] = {};
  char localName[16] = {};
  Ncb* freeNcbs = nullptr;
  uint32_t freeCount = 0;
  uint8_t* work = nullptr;
};
extern NbState* g_netbios;

NL_STATUS InitNCBQueue();
NL_STATUS DeinitNCBQueue(bool forced);
uint8_t ConnectNetbiosLANA(uint32_t position, uint8_t lana, uint8_t firstSuffix, const NL_NET_ADDRESS* record,
                           NbConnection* connection);
NL_STATUS ConnectNetbios(NbSession* session, NL_NET_ADDRESS* record, NbConnection* connection);
NL_STATUS ConnectNetbiosViaThread(NbSession* session, NL_NET_ADDRESS* record, uint32_t position,
                                  NbConnection* connection);
// The NCB commands of a connection's exchange. Sends go out from the
// caller's bytes (the transfer buffer may be holding a reply meanwhile)
// in pieces of at most 32767 bytes: 0, 3107 no event, 3110 not open, 3111.
NL_STATUS NcbSendPieces(NbConnection* connection, const uint8_t* data, uint32_t length, uint32_t flags);
// One NCBRECV (retried while it times out and the budget, in 500-ms units,
// lasts): 0 with the length received, 3112, 3130.
NL_STATUS NcbReceive(NbConnection* connection, uint8_t* buffer, uint32_t* length, uint32_t* budget, uint32_t flags);
// A reply into `buffer` (room for `limit` bytes, and at least for a
// header) from pieces that `read` gives (at least a byte each, or a
// status): at most `limit` bytes (a header always) are kept, the rest is
// read off (3116); a header announcing less than itself is 3112. `capacity` is the caller's, for the trace. *received: the bytes
// the buffer holds. Any status of `read` ends the receive with it.
NL_STATUS ReceiveNetbiosReply(ReadFn read, void* source, uint8_t* buffer, uint32_t limit, uint32_t capacity,
                              uint32_t* received);
// NCBHANGUP of a session; the return code (a failure is only traced).
uint8_t HangUpNetbios(uint8_t lana, uint8_t lsn, const char* why);
void PrivateDisconnectNetbios(NbSession* session, NbConnection* connection);
void saveNetbiosInfo(NbSession* session, NL_NET_ADDRESS* record, const Ncb* ncb, uint8_t lana, uint32_t position);
// The connection's operations over NetBIOS (SetNetbiosOps installs them).
NL_STATUS SendPrimitiveNetbios(SessData* conn, const uint8_t* data, uint32_t length, uint32_t flags);
NL_STATUS RecvPrimitiveNetbios(SessData* conn, uint8_t* buffer, uint32_t* length, uint32_t timeoutMs,
                               uint32_t flags);
int ReconnectNetbios(SessData* conn, uint32_t* phase);
void SetNetbiosOps(SessData* conn);
// The NetBIOS part of a table connection (null when it has none).
NbConnection* NetbiosConnectionOf(const SessData* conn);
NbSession* NetbiosSessionOf(const CstEntry* e);
// Under the session table (keyed by the session entry and the
// connection).
NL_STATUS ConnectNetbiosForCopy(CstEntry* e, SessData* conn, NL_NET_ADDRESS* record, uint32_t position);
void MoveNetbiosState(const CstEntry* fromEntry, const SessData* fromConn, const CstEntry* toEntry,
                      const SessData* toConn);
void CloseNetbiosConnection(CstEntry* e, SessData* conn);
// Ends every NetBIOS session of a process that leaves the layer.
void DeinitNetbiosProcess(uint32_t processId);

// The NetBIOS name of a server: 3103 when NetBIOS is unavailable.
NL_STATUS NetbiosNameBuilder(const char* name, uint32_t serverType, NL_NET_ADDRESS* record);

}  // namespace qln

#endif  // QLNET_SRC_NETBIOS_H
