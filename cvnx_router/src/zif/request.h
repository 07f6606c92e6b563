// Request pre- and post-processing of the narrow entries, the quoted-path
// parser, the logo step and the argument dumps.
#ifndef QLROUTER_SRC_ZIF_REQUEST_H
#define QLROUTER_SRC_ZIF_REQUEST_H

#include <cstdint>

#include "../router.h"

namespace qlr {

// The record that ZLKCALLID builds for each call.
struct PreProcessRecord {
  uint16_t operation;
  void* posBlock;
  void* dataBuffer;
  uint32_t dataLength;
  uint32_t maxData;
  void* keyBuffer;
  uint32_t keyLength;
  uint32_t maxKey;
  uint32_t keyNumber;
  T_CLIENTID* clientId;
  uint16_t base;
  alignas(8) uint8_t attrib[QL_ATTRIB_HEADER_SIZE + QL_EXT_CLIENT_ID_SIZE];
  uint16_t status;
  uint16_t callerDataLength;
  uint32_t keyBufferSize;  // bytes behind the key buffer pointer
};

// A copy of at most 254 bytes and its terminator, or none (false).
bool ParseQuotedPath(const char* text, uint32_t length, bool embeddedSpaces, char* copy);
// `dataLength` is the length the table's "data length" stands for.
ZLK_STATUS PreProcessRequest(PreProcessRecord* record, uint32_t dataLength, uint32_t callerKeyLength);
void PostProcessRequest(PreProcessRecord* record, uint16_t* callerDataLength);
bool StatusReturnsBuffers(ZLK_STATUS status, uint32_t base, uint32_t callerDataLength, const uint8_t* posBlock);

// The logo step: never shown here (no desktop).
bool OkToSplash();
ZLK_STATUS SplashTheLogo();
bool SplashStepMade();

void DumpCallArgs(const char* direction, uint32_t operation, const void* posBlock, const void* dataBuffer,
                  uint32_t dataLength, const void* keyBuffer, uint32_t keyLength, const void* clientId);
void DumpCvnxArgs(const char* direction, uint32_t operation, const void* posBlock, const void* dataBuffer,
                  uint32_t dataLength, uint32_t maxData, const void* keyBuffer, uint32_t keyLength,
                  uint32_t maxKey, uint32_t keyNumber, const void* clientAttrib);
void DumpKeyBuffer(const void* keyBuffer, uint32_t keyLength);
// The dump's copy of a connection-string key: the values of "pwd=" and
// "epwd=" turned into dots. Exposed for the tests.
void MaskKeyText(char* text, uint32_t length);

}  // namespace qlr

#endif  // QLROUTER_SRC_ZIF_REQUEST_H
