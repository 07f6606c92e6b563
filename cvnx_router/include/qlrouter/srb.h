// Byte layouts the router shares with the engines and the test engine: the
// request block (header, the "K" and "N" parameter parts, the reply
// position-block parts) and the version records. Every field is written
// and read through explicit little-endian offsets; the sizes below are
// the engines' and must never change.
#ifndef QLROUTER_SRB_H
#define QLROUTER_SRB_H

#include <cstddef>
#include <cstdint>

namespace qlsrb {

// Request-block formats, one per engine.
enum T_SRBFMT : int32_t {
  fmtUnk = 0,
  fmtZlk = 1,
  fmtCvnx = 2,
  fmtCvnx701 = 3,
  fmtCvnx790 = 4,
};

// ---------------------------------------------------------------------------
// Header (32 bytes)

inline constexpr uint32_t kHeaderSize = 32;
inline constexpr uint32_t kHdrLength = 0;        // u16, total length bits 0-15
inline constexpr uint32_t kHdrKind = 2;          // u16, 'K' or 'N'
inline constexpr uint32_t kHdrZero4 = 4;         // u16
inline constexpr uint32_t kHdrParamOffset = 6;   // u16, always 32
inline constexpr uint32_t kHdrZero8 = 8;         // u16
inline constexpr uint32_t kHdrStatus = 10;       // u16
inline constexpr uint32_t kHdrSequence = 12;     // u16, written by the communications layer
inline constexpr uint32_t kHdrLengthHigh = 14;   // u8, total length bits 16-23
inline constexpr uint32_t kHdrClass = 15;        // u8, 1 in open and create requests
inline constexpr uint32_t kHdrClientId = 16;     // 16 bytes
inline constexpr uint32_t kClientIdSize = 16;
inline constexpr uint32_t kHdrClientTag = 28;    // u16 within the client id: "RC" router, "RP" proxy
inline constexpr uint16_t kKindK = 0x004B;
inline constexpr uint16_t kKindN = 0x004E;

// ---------------------------------------------------------------------------
// Old-style parameter part ("K", fmtZlk): 28 bytes, payload from 60

inline constexpr uint32_t kKDataOffset = 32;     // u32
inline constexpr uint32_t kKDataLength = 36;     // u16
inline constexpr uint32_t kKPosOffset = 38;      // u32
inline constexpr uint32_t kKHandle = 42;         // u16
inline constexpr uint32_t kKTransState = 44;     // u16
inline constexpr uint32_t kKOperation = 46;      // u16
inline constexpr uint32_t kKKeyOffset = 48;      // u32
inline constexpr uint32_t kKKeyLength = 52;      // u8
inline constexpr uint32_t kKKeyNumber = 53;      // u8
inline constexpr uint32_t kKConst10 = 54;        // u32, 10
inline constexpr uint32_t kKTag = 58;            // u16, 0x6176
inline constexpr uint32_t kKPayload = 60;
inline constexpr uint32_t kKParamSize = kKPayload - kHeaderSize;
inline constexpr uint16_t kKTagValue = 0x6176;
inline constexpr uint16_t kKOpNoKey = 0x4000;    // reply: no key returned
inline constexpr uint16_t kKOpDataOut = 0x8000;  // reply: data returned whatever the operation

// ---------------------------------------------------------------------------
// Extended parameter part ("N"): 56 bytes, payload from 88

inline constexpr uint32_t kNVersion = 32;        // u16
inline constexpr uint32_t kNHandle16 = 34;       // u16
inline constexpr uint32_t kNOperation = 36;      // u32
inline constexpr uint32_t kNDataOffset = 40;     // u32
inline constexpr uint32_t kNDataLength = 44;     // u32
inline constexpr uint32_t kNDataSize = 48;       // u32
inline constexpr uint32_t kNKeyOffset = 52;      // u32
inline constexpr uint32_t kNKeyLength = 56;      // u32
inline constexpr uint32_t kNKeySize = 60;        // u32
inline constexpr uint32_t kNKeyNumber = 64;      // i32
inline constexpr uint32_t kNAttrib = 68;         // 16 bytes: the attribute header
inline constexpr uint32_t kNAttribVersion = 68;  // u16
inline constexpr uint32_t kNAttribMark = 70;     // u16
inline constexpr uint32_t kNAttribWord = 72;     // u32
inline constexpr uint32_t kNTransState = 76;     // u32
inline constexpr uint32_t kNHandle32 = 80;       // u32
inline constexpr uint32_t kNPosOffset = 84;      // u32
inline constexpr uint32_t kNPayload = 88;
inline constexpr uint32_t kNParamSize = kNPayload - kHeaderSize;
inline constexpr uint32_t kAttribHeaderSize = 16;
inline constexpr uint16_t kNVersion700 = 0x0700;
inline constexpr uint16_t kNVersion701 = 0x0701;
inline constexpr uint16_t kNVersion790 = 0x0790;
inline constexpr uint16_t kNVersionTerminal = 0x1000;
inline constexpr uint16_t kMark701 = 0x4A4A;
inline constexpr uint16_t kMark790 = 0x4ADB;
inline constexpr uint16_t kMarkXor = 0x4D4B;
inline constexpr uint32_t kAttribUtf8Paths = 0x10000000;  // engine of 7.70 or later
inline constexpr uint32_t kNOpNoKey = 0x4000;
// A request of class 11 finds its body at the u32 at (parameter offset + 4).
inline constexpr uint8_t kClassIndirectBody = 11;
inline constexpr uint32_t kIndirectBodyOffset = 4;
// The attribute word counted from the body: a router request whose word
// carries "MA" or "MQ" in its high half (bit 28 aside) takes the layer's
// client identification.
inline constexpr uint32_t kNBodyAttribWord = kNAttribWord - kHeaderSize;
inline constexpr uint32_t kNBodyAttribWordEnd = kNBodyAttribWord + 4;
inline constexpr uint32_t kPayloadMarker = 0x414D0000;
inline constexpr uint32_t kPayloadMarkerMask = 0xEFFF0000;

// ---------------------------------------------------------------------------
// Reply position-block parts

// Old style, 40 bytes: 0-11 position, u16 at 12, 14-37 and u16 at 38 file data.
inline constexpr uint32_t kOldPosPartSize = 40;
inline constexpr uint32_t kOldPosPosition = 0;
inline constexpr uint32_t kOldPosWord = 12;
inline constexpr uint32_t kOldPosFileData = 14;
// Extended parts: the first u16 is the kind, which is also the size.
inline constexpr uint16_t kPosPart17 = 17;
inline constexpr uint16_t kPosPart25 = 25;
inline constexpr uint16_t kPosPart43 = 43;
inline constexpr uint16_t kPosPart51 = 51;
inline constexpr uint32_t kPosPartMark = 2;       // u8 -> open mark
inline constexpr uint32_t kPosPartPosition = 3;   // 12 bytes -> position
inline constexpr uint32_t kPosPartWord = 15;      // u16
inline constexpr uint32_t kPosPartExtra = 17;     // 8 bytes (kinds 25, 51)
inline constexpr uint32_t kPosPart43FileData = 17;  // 26 bytes
inline constexpr uint32_t kPosPart51FileData = 25;  // 26 bytes

// Position-block bytes that the parts fill.
inline constexpr uint32_t kPosBlockSize = 128;
inline constexpr uint32_t kPosFileData = 0;       // 26 bytes
inline constexpr uint32_t kPosExtra = 26;         // 8 bytes
inline constexpr uint32_t kPosOpenMark = 38;
inline constexpr uint32_t kPosPosition = 41;      // 12 bytes
inline constexpr uint32_t kPosHandle32 = 90;      // u32
inline constexpr uint32_t kPosWord = 100;         // u16
inline constexpr uint32_t kPosHandle16 = 126;     // u16
inline constexpr uint32_t kFileDataSize = 26;
inline constexpr uint32_t kPositionSize = 12;

// ---------------------------------------------------------------------------
// Version records

// Classic (5 bytes): u16 major, u16 minor, u8 platform letter.
inline constexpr uint32_t kVersionRecordSize = 5;
inline constexpr uint32_t kVerMajor = 0;
inline constexpr uint32_t kVerMinor = 2;
inline constexpr uint32_t kVerLetter = 4;
// Compact (5 bytes), answered when the caller's buffer starts "ZVER":
// u8 major, u8 letter, u8 minor, u16 build.
inline constexpr uint32_t kZVerMajor = 0;
inline constexpr uint32_t kZVerLetter = 1;
inline constexpr uint32_t kZVerMinor = 2;
inline constexpr uint32_t kZVerBuild = 3;
inline constexpr char kZVerTag[4] = {'Z', 'V', 'E', 'R'};
// Capabilities request and reply: "KVER" and 12 bytes; byte 12 the flags.
inline constexpr uint32_t kKVerSize = 16;
inline constexpr uint32_t kKVerFlags = 12;
inline constexpr uint8_t kKVerPrompt = 0x01;
inline constexpr uint8_t kKVerAllowStored = 0x02;
inline constexpr char kKVerTag[4] = {'K', 'V', 'E', 'R'};

// Byte images of the fixed parts, for buffers declared by layout.
struct SrbHeaderBytes { uint8_t bytes[kHeaderSize]; };
struct SrbKBlockBytes { uint8_t bytes[kKPayload]; };
struct SrbNBlockBytes { uint8_t bytes[kNPayload]; };
struct VersionRecordBytes { uint8_t bytes[kVersionRecordSize]; };
struct KVerRecordBytes { uint8_t bytes[kKVerSize]; };
static_assert(sizeof(SrbHeaderBytes) == 32, "request block header");
static_assert(sizeof(SrbKBlockBytes) == 60 && kKParamSize == 28, "old-style parameter part");
static_assert(sizeof(SrbNBlockBytes) == 88 && kNParamSize == 56, "extended parameter part");
static_assert(sizeof(VersionRecordBytes) == 5, "version record");
static_assert(sizeof(KVerRecordBytes) == 16, "capabilities record");
static_assert(kKTag + 2 == kKPayload && kNPosOffset + 4 == kNPayload, "parameter parts end at the payload");
static_assert(kNAttrib + kAttribHeaderSize == kNPosOffset, "the attribute header covers 68-83");

// ---------------------------------------------------------------------------
// Little-endian access

inline uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t getU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace qlsrb

#endif  // QLROUTER_SRB_H
