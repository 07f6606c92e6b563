// The readers of the database-name and engine data-source replies, apart
// from the exports so that they can be driven over arbitrary bytes.
#ifndef QLADMIN_SRC_DBNAMES_H
#define QLADMIN_SRC_DBNAMES_H

#include <cstdint>
#include <string>
#include <vector>

namespace qla::dbn {

constexpr uint32_t kNameBytes = 20;
constexpr uint32_t kChunkNames = 768;
constexpr uint32_t kChunkArea = 48388;
constexpr uint32_t kResumeText = 61;
constexpr uint32_t kDsnListCap = 65535;

// true when the first 20 bytes, lower-cased and without trailing blanks,
// name the system database.
bool IsSystemDatabase(const char* text, uint32_t length);

// The 4117 reply of `size` bytes for `count` asked names: word 0 the bytes
// of names, the 20-byte names from offset 2. The names kept (the system
// database left out), each as its bytes up to the first zero. 0, or 7004
// when the reply's byte count does not fit what was received.
uint16_t ReadNameArray(const uint8_t* reply, uint32_t size, uint32_t count, std::vector<std::string>* names);

// One 4168 chunk of `size` bytes: u16 at 2 the names in it, entries from
// offset 4 (u16 length counting itself, text, zero). Appends the kept
// entries' texts to *names; *inChunk the chunk's count, *last the last
// entry's element (length word and bytes) for the resume key. 0, or 7004
// when an entry runs past the chunk or is malformed.
uint16_t ReadNameChunk(const uint8_t* chunk, uint32_t size, std::vector<std::string>* names, uint32_t* inChunk,
                       std::string* lastKept);

// The resume part of the next 4168 request (67 bytes: u32 768, u16
// length, 61 bytes of text) from the last kept entry's element.
void WriteResumeKey(const std::string& lastKeptElement, uint8_t* record);

// The 5207 reply of `size` bytes: u16, u16 value, elements name, first,
// second, open mode. 0 with the texts and the value, or 28.
struct Dsn2Reply {
  uint16_t value = 0;
  std::string name, first, second, mode;
};
uint16_t ReadDsn2Reply(const uint8_t* reply, uint32_t size, Dsn2Reply* out);

// The 5203 record of `size` bytes: u16 size needed, u16 count, u16 list
// length, the list from offset 6. 0 with the list's place, or 7004 when
// the list runs past the record.
uint16_t ReadDsnList(const uint8_t* record, uint32_t size, const uint8_t** list, uint32_t* length);

// The open mode of a text: 0 to 3, or -1.
int OpenModeOf(const char* text, uint32_t length);
const char* OpenModeText(uint32_t mode);

}  // namespace qla::dbn

#endif  // QLADMIN_SRC_DBNAMES_H
