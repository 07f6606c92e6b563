// The record-level API of the router: the entries applications call, the
// 16-byte client id and the client attribute record of the wide entries,
// and the settings interface that the administration API reaches.
#ifndef QLROUTER_QLROUTER_H
#define QLROUTER_QLROUTER_H

#include <qlrouter/zlkstatus.h>

#include <cstddef>
#include <cstdint>

#define QLROUTER_API extern "C" __attribute__((visibility("default")))

// Bytes 0-9 caller data, 10-11 the low 16 bits of the process id, 12-13
// the two-letter client kind, 14-15 the id word.
struct T_CLIENTID {
  uint8_t data[10];
  uint16_t pid;
  uint16_t tag;
  uint16_t id;
};
static_assert(sizeof(T_CLIENTID) == 16, "client id layout");

#define QL_CLIENT_ID_SIZE 16u
#define QL_EXT_CLIENT_ID_SIZE 47u

// A 16-byte header (version word, tag, attribute word, reserved words),
// then the client id: 32 bytes, or 16 + 47 with an extended client id.
struct CvnxIDClientAttrib {
  uint16_t version;
  uint16_t tag;
  uint32_t attribute;
  uint32_t reserved[2];
  uint8_t clientId[QL_EXT_CLIENT_ID_SIZE];
};
#define QL_ATTRIB_HEADER_SIZE 16u
static_assert(offsetof(CvnxIDClientAttrib, clientId) == QL_ATTRIB_HEADER_SIZE, "attribute record layout");

// The optional 16-byte header a caller may put before the attribute record.
#define QL_EXT_HEADER_WORD0 0xEDFAu
#define QL_EXT_HEADER_WORD1 0x0A00u
#define QL_EXT_HEADER_SIZE 16u

QLROUTER_API ZLK_STATUS ZLKCALL(uint16_t operation, void* posBlock, void* dataBuffer, uint16_t* dataLength,
                                void* keyBuffer, uint8_t keyLength, uint8_t keyNumber);
QLROUTER_API ZLK_STATUS ZLKCALLID(uint16_t operation, void* posBlock, void* dataBuffer, uint16_t* dataLength,
                                  void* keyBuffer, uint8_t keyLength, uint8_t keyNumber, T_CLIENTID* clientId);
QLROUTER_API ZLK_STATUS cvnxID(uint32_t operation, void* posBlock, void* dataBuffer, uint32_t* dataLength,
                               uint32_t maxData, void* keyBuffer, uint32_t* keyLength, uint32_t maxKey,
                               uint32_t keyNumber, void* clientAttrib);
QLROUTER_API ZLK_STATUS cvnxUTF8PathID(uint32_t operation, void* posBlock, void* dataBuffer, uint32_t* dataLength,
                                       uint32_t maxData, void* keyBuffer, uint32_t* keyLength, uint32_t maxKey,
                                       uint32_t keyNumber, void* clientAttrib);
QLROUTER_API ZLK_STATUS WZLKDINIT();
QLROUTER_API ZLK_STATUS WZLKDSTOP();
QLROUTER_API ZLK_STATUS WZLKDIDSTOP(T_CLIENTID* clientId);

// The settings interface, declared as the administration API and the
// communications layer declare theirs, so that one source may include
// their headers together. The router reads the send size as signed (a
// negative one is too small) and, when it is too small, writes the size
// it needs into the send buffer's first word.
QLROUTER_API ZLK_STATUS DBUGetVersion(int32_t session, uint16_t component, uint16_t option, uint32_t size,
                                      void* record);
QLROUTER_API ZLK_STATUS DBUGetInfo(int32_t session, uint16_t component, uint16_t option, uint32_t sendSize,
                                   const void* sendBuffer, uint32_t receiveSize, void* receiveBuffer);
QLROUTER_API ZLK_STATUS DBUSetInfo(int32_t session, uint16_t component, uint16_t option, uint32_t sendSize,
                                   const void* sendBuffer);
QLROUTER_API ZLK_STATUS DBUStop(void);

#endif  // QLROUTER_QLROUTER_H
