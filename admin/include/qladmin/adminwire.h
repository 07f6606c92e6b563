// The administration request on the wire, shared by the library and the
// engines that read it: the 36-byte request header, the request block
// around it, the login block and the string element. Everything is
// little-endian except the block's component word (big-endian).
#ifndef QLADMIN_ADMINWIRE_H
#define QLADMIN_ADMINWIRE_H

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Request header (DbuRequestHeader). Kinds of one parameter use the first
// 16 bytes only.
#pragma pack(push, 1)
typedef struct DbuRequestHeader {
  uint32_t magic;         // "UAPI"
  uint16_t kind;          // request kind, plus DBU_KIND_UTF8 for UTF-8 texts
  uint16_t zero6;
  uint16_t status;        // 0xFFFF until answered
  uint16_t terminalSession;
  uint32_t session;       // 0xFFFFFFFF for the local server
  uint16_t component;
  uint16_t option;
  uint32_t sendSize;
  uint32_t sendSlot;      // offset in the data area on the wire, else 0
  uint32_t receiveSize;
  uint32_t receiveSlot;
} DbuRequestHeader;
#pragma pack(pop)

#define DBU_HEADER_SIZE 36u
#define DBU_SHORT_HEADER_SIZE 16u
#define DBU_HEADER_PARAMS 12u   // where the parameters begin
#define DBU_HEADER_COPIED 12u   // bytes a reply gives back before the parameters
#define DBU_MAGIC_BYTES "UAPI"
#define DBU_MAGIC 0x49504155u   // "UAPI" read little-endian
#define DBU_KIND_UTF8 0x100u
#define DBU_STATUS_PENDING 0xFFFFu
#define DBU_NO_TERMINAL_SESSION 0xFFFFu

// Request kinds.
#define DBU_KIND_GET 0u
#define DBU_KIND_SET 1u
#define DBU_KIND_VERSION 2u
#define DBU_KIND_SHORT3 3u
#define DBU_KIND_LOGIN 4u
#define DBU_KIND_SHORT5 5u
#define DBU_KIND_VERSION_NEW 6u
#define DBU_KIND_COUNT 7u

// Parameter flags of the marshaller's table.
#define DBU_PARAM_IN 0x01u
#define DBU_PARAM_OUT 0x02u
#define DBU_PARAM_16 0x04u
#define DBU_PARAM_32 0x08u
#define DBU_PARAM_FIXED 0x10u
#define DBU_PARAM_BUFFER 0x20u
#define DBU_PARAM_LENGTH 0x40u

// ---------------------------------------------------------------------------
// Request block. The header copy sits at DBU_BLOCK_HEADER; two zero bytes
// follow it, then the data area. A buffer slot holds the offset of the
// buffer's bytes from the start of the data area. Input buffers are each
// followed by one zero byte; a reply's output buffers follow each other
// without terminators.
#define DBU_BLOCK_LENGTH 0u        // u16, total length up to the data area's end
#define DBU_BLOCK_COMPONENT 2u     // u16 big-endian
#define DBU_BLOCK_HEADER_OFFSET 6u // u32 little-endian: DBU_BLOCK_HEADER
#define DBU_BLOCK_STATUS 10u       // u16, 0
#define DBU_BLOCK_CLASS 15u        // u8, DBU_BLOCK_CLASS_ADMIN
#define DBU_BLOCK_CLIENT_ID 16u    // 16 bytes: 12 zero, 'U', 'R', u16 process word
#define DBU_BLOCK_CLIENT_TAG 28u
#define DBU_BLOCK_PROCESS_WORD 30u
#define DBU_BLOCK_HEADER 32u
#define DBU_BLOCK_CLASS_ADMIN 7u
#define DBU_CLIENT_TAG_WORD 0x5255u  // 'U', 'R' read little-endian
#define DBU_BLOCK_CAPACITY 65523u    // what a block and its reply may take
#define DBU_THREAD_BUFFER 65535u
#define DBU_BLOCK_AREA 12u           // the block's place in the thread's buffer

// Offset of the data area of a block whose header copy has `headerSize`
// bytes (36, or 16 for the kinds of one parameter).
#define DBU_DATA_AREA(headerSize) (DBU_BLOCK_HEADER + (headerSize) + 2u)

// ---------------------------------------------------------------------------
// Version record (20 bytes).
#pragma pack(push, 1)
typedef struct DbuVersionRecord {
  uint32_t type;
  uint32_t major;
  uint32_t minor;
  uint32_t build;
  char platform[4];
} DbuVersionRecord;
#pragma pack(pop)
#define DBU_VERSION_RECORD_SIZE 20u

// ---------------------------------------------------------------------------
// Login block: [u8 total = U + P + 3][u8 U][U scrambled bytes][u8 P][P
// scrambled bytes]. The scramble hides the texts from a casual look at the
// wire; it protects nothing.
#define DBU_LOGIN_MAX 255u
#define DBU_LOGIN_KEY "Qv7#kLp2@Zr9!mWx4$Tn8&Hb3*Yc6(Fd1)Gs5-Jq0+UeAo"
#define DBU_LOGIN_KEY_LENGTH 46u

// XORs bytes with the key, the key's bytes in turn from its first.
static inline void DbuLoginScramble(uint8_t* bytes, size_t count) {
  static const char key[] = DBU_LOGIN_KEY;
  for (size_t i = 0; i < count; ++i) bytes[i] = (uint8_t)(bytes[i] ^ (uint8_t)key[i % DBU_LOGIN_KEY_LENGTH]);
}

// ---------------------------------------------------------------------------
// String element: [u16 length = n + 3][n text bytes][0].
#define DBU_STRING_ELEMENT_OVERHEAD 3u

#ifdef __cplusplus
static_assert(sizeof(DbuRequestHeader) == DBU_HEADER_SIZE, "request header layout");
static_assert(offsetof(DbuRequestHeader, session) == 12, "request header layout");
static_assert(offsetof(DbuRequestHeader, sendSize) == 20, "request header layout");
static_assert(offsetof(DbuRequestHeader, receiveSlot) == 32, "request header layout");
static_assert(sizeof(DbuVersionRecord) == DBU_VERSION_RECORD_SIZE, "version record layout");
static_assert(sizeof(DBU_LOGIN_KEY) == DBU_LOGIN_KEY_LENGTH + 1, "login key length");
#endif

#endif  // QLADMIN_ADMINWIRE_H
