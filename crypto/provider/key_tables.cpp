#include "key_tables.h"

#include <qxcore/qxregistry.h>

#include <string.h>

namespace qlcryptprov {

// The defaults of the two tables. A site whose servers use other handshake
// bytes sets "Handshake Key Table"; nothing else in the source holds them.
const uint8_t kDefaultHandshakeTable[kQXCSPKeyTableSize] = {
    0xB2, 0x74, 0x43, 0x2B, 0xBF, 0xA1, 0xA9, 0x96, 0x25, 0x14, 0xF5, 0x49, 0x00, 0xFC,
    0x9D, 0x79, 0xE8, 0x48, 0xD4, 0x97, 0x36, 0x16, 0xAF, 0x2C, 0xAA, 0xB2, 0x64, 0x35,
    0xCC, 0x0C, 0xE9, 0xC2, 0x12, 0x99, 0x73, 0xEF, 0x6B, 0xAF, 0x86, 0x01, 0xD9, 0xD8,
    0xFB, 0x44, 0x33, 0x09, 0x2F, 0xAA, 0xC8, 0x4F, 0xC6, 0xD4, 0x0B, 0xE7, 0x45, 0x2F};
const uint8_t kDefaultDerivationTable[kQXCSPKeyTableSize] = {
    0x9C, 0xAB, 0x31, 0x0D, 0xB8, 0xC7, 0x44, 0xD5, 0x31, 0x90, 0x73, 0xC2, 0x0D, 0x69,
    0xCF, 0x2A, 0x2B, 0xDD, 0x12, 0xDA, 0x3C, 0xBD, 0xDA, 0x47, 0xFA, 0xF3, 0x84, 0x35,
    0xE7, 0xD4, 0x4E, 0x2F, 0xC4, 0x16, 0xF7, 0xF5, 0x0A, 0xEA, 0x45, 0x16, 0x57, 0x2F,
    0x49, 0xEE, 0x28, 0x3E, 0xD8, 0x6F, 0x11, 0x9A, 0x50, 0x72, 0x80, 0x81, 0x41, 0xD7};

void WipeKey(void* bytes, size_t count) noexcept { explicit_bzero(bytes, count); }

KeyTable::KeyTable() noexcept { memset(bytes, 0, sizeof bytes); }
KeyTable::KeyTable(const KeyTable& other) noexcept { memcpy(bytes, other.bytes, sizeof bytes); }
KeyTable& KeyTable::operator=(const KeyTable& other) noexcept {
  memmove(bytes, other.bytes, sizeof bytes);
  return *this;
}
KeyTable::~KeyTable() { WipeKey(bytes, sizeof bytes); }

namespace {

KeyTable loadTable(const QXWCHAR* valueName, const uint8_t* fallback) {
  KeyTable table;
  // A longer value does not fit (E_FAIL), a shorter one reads short:
  // either gives the default.
  uint8_t read[kQXCSPKeyTableSize];
  QXDWORD size = sizeof read;
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING;
  const QXRESULT hr = QXRegistryGetValue(QX_HKEY_CONFIG_64, kQXCSPSettingsKey, valueName, &type, read, &size);
  if (QX_SUCCEEDED(hr) && type == QX_REG_TYPE_BINARY && size == kQXCSPKeyTableSize) {
    memcpy(table.bytes, read, kQXCSPKeyTableSize);
  } else {
    memcpy(table.bytes, fallback, kQXCSPKeyTableSize);
  }
  WipeKey(read, sizeof read);
  return table;
}

}  // namespace

KeyTable LoadHandshakeTable() { return loadTable(kQXCSPHandshakeTableValue, kDefaultHandshakeTable); }
KeyTable LoadDerivationTable() { return loadTable(kQXCSPDerivationTableValue, kDefaultDerivationTable); }

}  // namespace qlcryptprov
