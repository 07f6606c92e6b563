// The provider's two 56-byte key tables: settings of the machine, with a
// built-in default for each.
#ifndef QLCRYPTPROV_KEYTABLES_H
#define QLCRYPTPROV_KEYTABLES_H

#include <qlcrypto/qxcsp.h>

#include <cstdint>

namespace qlcryptprov {

// A table copy that wipes itself when it dies.
struct KeyTable {
  uint8_t bytes[kQXCSPKeyTableSize];

  KeyTable() noexcept;
  KeyTable(const KeyTable& other) noexcept;
  KeyTable& operator=(const KeyTable& other) noexcept;
  ~KeyTable();
};

// The binary value valueName of the provider's settings key when it is
// exactly 56 bytes long; otherwise the table's default.
KeyTable LoadHandshakeTable();
KeyTable LoadDerivationTable();

// The built-in tables, for a machine that sets none.
extern const uint8_t kDefaultHandshakeTable[kQXCSPKeyTableSize];
extern const uint8_t kDefaultDerivationTable[kQXCSPKeyTableSize];

// Wipes memory that held key material; the compiler may not drop it.
void WipeKey(void* bytes, size_t count) noexcept;

}  // namespace qlcryptprov

#endif  // QLCRYPTPROV_KEYTABLES_H
