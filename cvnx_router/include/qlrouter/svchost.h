// Engines in the application's process: an engine library the process
// has loaded (cifStart), or one that a service host runs (ZlmCtrl); and
// the administration entries that report the router's clients.
#ifndef QLROUTER_SVCHOST_H
#define QLROUTER_SVCHOST_H

#include <qlrouter/qlrouter.h>
#include <qxcore/qxtypes.h>

#include <cstdint>

// The engine library's entry, called with the router's ten arguments; the
// last is the 80-byte extended client-id block.
typedef ZLK_STATUS (*QlEngineEntry)(uint32_t operation, void* posBlock, void* dataBuffer, uint32_t* dataLength,
                                    uint32_t maxData, void* keyBuffer, uint32_t* keyLength, uint32_t maxKey,
                                    uint32_t keyNumber, void* extendedId);

#define QL_INPROC_BLOCK_SIZE 80u

// What the host's callback receives and fills.
struct QlHostDescriptor {
  uint32_t size;
  void* data;
};
typedef uint32_t (*QlHostCallback)(uint32_t hostContext, uint32_t command, QlHostDescriptor* in,
                                   QlHostDescriptor* out);

// Host commands.
#define QL_HOST_START_ENGINE 2u
#define QL_HOST_POLL_ENGINE 7u
#define QL_HOST_REGISTER_ENTRY 11u
#define QL_HOST_UNREGISTER_ENTRY 12u
#define QL_HOST_GET_ENGINE_ENTRY 13u
#define QL_HOST_REPORT_STATUS 14u

// Record sizes and offsets (little-endian; pointers 8 bytes).
#define QL_HOST_START_REQUEST_SIZE 551u
#define QL_HOST_ENGINE_RECORD_SIZE 16u
#define QL_HOST_ENGINE_STATUS_SIZE 283u
#define QL_HOST_ENTRY_RECORD_SIZE 30u
#define QL_HOST_NAME_RECORD_SIZE 18u
#define QL_HOST_STATUS_RECORD_BASE 27u
#define QL_HOST_ENTRY_REPLY_SIZE 100u
#define QL_ZLMCTRL_CONTROL_MIN 48u
#define QL_ZLMCTRL_OUT_MIN 20u

// Control block: u32 size at 0, host information pointer at 8. Host
// information: u32 context at 0, callback at 8, "NTSV" at 32. Out record:
// u32 size at 0, pointer to the 20-byte version record at 8.
QLROUTER_API uint32_t ZlmCtrl(uint32_t command, void* controlBlock, void* outRecord);
QLROUTER_API QXRESULT cifStart();
QLROUTER_API QXRESULT cifStop();
QLROUTER_API ZLK_STATUS ZlkAdmin(uint16_t operation, void* reserved1, void* reserved2, void* record, uint32_t* size);
QLROUTER_API ZLK_STATUS CvnxidAdmin(uint16_t operation, void* reserved1, void* reserved2, void* record,
                                    uint32_t* size);

#endif  // QLROUTER_SVCHOST_H
