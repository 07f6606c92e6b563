// Every record-level call ends here: the client of the call is found or
// created and held for the call, and the handler of the base operation
// runs.
#include <qxcore/qxsystem.h>

#include <array>
#include <cstring>

#include "router.h"

namespace qlr {

namespace {

// Turns a raw call into a ZlkOpRequest and runs the handler that g_opHandlers holds for its base
// operation. The client id is normalised first, because it is the key of the client table. The
// init mutex is held only while the router is started and the client looked up; during the handler
// the client's own mutex is held instead, so different clients can run side by side. Afterwards
// the client is either released or, for operation 28, killed, which may also close the router.
constexpr uint16_t kKeptKinds[] = {0x2323, 0x4352, 0x4550, 0x4552, 0x514C, 0x4C51, 0x584C};

bool keptKind(uint16_t kind) {
  for (uint16_t k : kKeptKinds)
    if (k == kind) return true;
  return false;
}

// Every entry starts as ZlkOp_Invalid, so a number not listed, such as 46 or 50, returns
// ZERR_INVALID_OP and no entry is null. The index is the operation modulo 100, so 100 entries
// cover every operation number.
constexpr std::array<ZlkOpHandler, 100> makeHandlerTable() {
  std::array<ZlkOpHandler, 100> entries{};
  for (auto& e : entries) e = ZlkOp_Invalid;
  for (int b : {0, 14, 16, 64, 92}) entries[b] = ZlkOp_Path;
  for (int b = 1; b <= 13; ++b) entries[b] = ZlkOp_PosBlock;
  for (int b : {15, 24, 27}) entries[b] = ZlkOp_PosBlock;
  for (int b = 29; b <= 41; ++b) entries[b] = ZlkOp_PosBlock;
  for (int b : {43, 44, 45, 47, 48, 51, 52}) entries[b] = ZlkOp_PosBlock;
  for (int b = 54; b <= 63; ++b) entries[b] = ZlkOp_PosBlock;
  for (int b : {65, 94}) entries[b] = ZlkOp_PosBlock;
  for (int b : {17, 18, 22}) entries[b] = ZlkOp_Internal;
  for (int b : {19, 20, 21, 49}) entries[b] = ZlkOp_Trans;
  entries[23] = ZlkOp_Chunk;
  entries[25] = ZlkOp_Stop;
  entries[28] = ZlkOp_Stop;
  entries[26] = ZlkOp_Version;
  entries[42] = ZlkOp_Continuous;
  entries[53] = ZlkOp_ChunkOp;
  entries[78] = ZlkOp_Login;
  return entries;
}

}  // namespace

// Constant-initialised, so no call can see it unfilled.
constinit std::array<ZlkOpHandler, 100> g_opHandlers = makeHandlerTable();

ZLK_STATUS ZlkOp_Invalid(ZlkOpRequest*, ClientInfo*) { return ZERR_INVALID_OP; }


// Key number 254 selects the handler that operation 53 also uses; other key numbers take the
// ordinary position block path.
ZLK_STATUS ZlkOp_Chunk(ZlkOpRequest* r, ClientInfo* c) {
  if (r->keyNumber == 254) return ZlkOp_ChunkOp(r, c);
  return ZlkOp_PosBlock(r, c);
}

// Returns the handler's status, or the start or lookup error if the handler was not reached.
// clientAttrib must not be null and is written to when the id is normalised.
ZLK_STATUS DispatchOperation(uint32_t operation, void* posBlock, void* dataBuffer, uint32_t* dataLength,
                             uint32_t maxData, void* keyBuffer, uint32_t* keyLength, uint32_t maxKey,
                             uint32_t keyNumber, void* clientAttrib) {
  // Operation 215 has base 15. The base picks the handler and the flags, while the request also
  // keeps the full number, which RetryOp divides by 100.
  uint32_t base = operation % 100;
  int32_t extension = -1;
  auto* attrib = static_cast<uint8_t*>(clientAttrib);
  if (!attrib) return ZERR_INVALID_OP;
  uint16_t w0, w1;
  std::memcpy(&w0, attrib, 2);
  std::memcpy(&w1, attrib + 2, 2);
  // An extended header in front carries one extra value and is then skipped, so the code below
  // sees the same layout in both cases. Without it the extension stays -1.
  if (w0 == QL_EXT_HEADER_WORD0 && w1 == QL_EXT_HEADER_WORD1) {
    std::memcpy(&extension, attrib + 8, 4);
    attrib += QL_EXT_HEADER_SIZE;
  }
  uint32_t attribute;
  std::memcpy(&attribute, attrib + 4, 4);
  uint8_t* clientId = attrib + QL_ATTRIB_HEADER_SIZE;
  uint16_t kind;
  std::memcpy(&kind, clientId + 12, 2);
  // For these ids the first ten bytes are cleared and the low half of the process id is written
  // after them, so leftover bytes cannot make one client look like two. Process 70000 gives 70000
  // - 65536 = 4464.
  if (!keptKind(kind) && (attribute >> 16) != 0x415Du) {
    std::memset(clientId, 0, 10);
    const uint16_t pid = static_cast<uint16_t>(RouterProcessId());
    std::memcpy(clientId + 10, &pid, 2);
  }

  ZLK_STATUS status = 0;
  ClientHeader* header = nullptr;
  {
    // Held over both steps, so no other thread can close the router between its start and the
    // lookup.
    InitLock hold;
    status = InitRouter(true);
    if (status == 0) {
      // A stop must not create the client it is meant to end. If the client is unknown, the header
      // stays null and the call returns 0. If it is known, 25 is treated as 28.
      if (base != 25 && base != 28) {
        header = ClientLookupCreate(clientId, attribute);
        if (!header) status = CVERR_MEM_ERR;
      } else {
        header = ClientLookup(clientId);
        if (header) {
          operation = 28;
          base = 28;
          keyNumber = 0;
        }
      }
    }
  }
  if (status != 0 || !header) return status;
  QLR_TRACE(99, "cvnxID: clientHdr=%#lx, ActiveClients=%lu",
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(header)),
            static_cast<unsigned long>(ActiveClients()));

  ZlkOpRequest request{};
  request.operation = operation;
  request.dataBuffer = dataBuffer;
  request.dataLength = dataLength;
  request.maxData = maxData;
  request.maxData2 = maxData;
  request.keyBuffer = keyBuffer;
  request.keyLength = keyLength;
  request.maxKey = maxKey;
  request.keyNumber = keyNumber;
  request.clientAttrib = attrib;
  request.posBlock = static_cast<uint8_t*>(posBlock);
  request.base = base;
  request.client = header->info;
  request.bit14Clear = (attribute & 0x4000u) ? 0 : 1;
  request.extensionValue = extension;
  request.terminalSession = -1;
  QLR_ASSERT(dataLength != nullptr, "cvnx_router/src/cvnxid", 545);

  ClientInfo* info = header->info;
  const uint16_t flags = kOpFlags[base];
  // Clears at most the first 24 bytes of a remembered buffer before an operation that only writes
  // to it: a length of 100 clears 24, a length of 10 clears 10. It happens once, as the pointer is
  // then forgotten. The key below is treated alike, with 8 bytes.
  if (info->savedData && info->savedData == dataBuffer && (flags & OPF_DATA_OUT) && !(flags & OPF_DATA_IN)) {
    const uint32_t n = dataLength ? (*dataLength < 24 ? *dataLength : 24) : 0;
    if (dataBuffer && n) std::memset(dataBuffer, 0, n);
    info->savedData = nullptr;
  }
  if (info->savedKey && info->savedKey == keyBuffer && (flags & OPF_KEY_OUT) && !(flags & OPF_KEY_IN)) {
    const uint32_t n = keyLength ? (*keyLength < 8 ? *keyLength : 8) : 0;
    if (keyBuffer && n) std::memset(keyBuffer, 0, n);
    info->savedKey = nullptr;
  }

  const ZlkOpHandler handler = g_opHandlers[base];
  status = handler(&request, info);

  if ((handler == ZlkOp_PosBlock || handler == ZlkOp_Chunk) && base != 22 && status == 0 && request.posBlock)
    request.posBlock[QLR_POS_KEYNUM255_AT] = request.keyNumber == 255 ? 1 : 0;

  // Tests the request rather than the local variable, since the handler was free to change it. The
  // client ends here even if the handler failed.
  if (request.operation == 28) {
    ClientKill(header, true);
    if (!EngineBoundInProcess()) {
      InitLock hold;
      // ShutdownRouter returns 0 when other clients are still active. If none of them has a local
      // session, the local channel alone is closed; after a full shutdown it has already been
      // closed.
      if (ShutdownRouter(false, true) == 0 && LocalClients() == 0) ShutdownLocalIPC(false);
    }
  } else {
    ClientRelease(header);
  }
  return status;
}

}  // namespace qlr
