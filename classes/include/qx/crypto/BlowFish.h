// The Blowfish block cipher, electronic-codebook mode over whole 8-byte
// blocks. Each block is two big-endian 32-bit words, so the output equals
// that of any standard Blowfish ECB implementation.
#ifndef QX_CRYPTO_BLOWFISH_H
#define QX_CRYPTO_BLOWFISH_H

#include <qx/lang/Exception.h>

namespace qx::crypto {

class QXCLASSES_API BlowFish : public Object {
 public:
  // Keys of 1 to 56 bytes; bytes past the 56th are ignored. A length of 0
  // keeps the initial tables unkeyed; a negative length is refused with
  // qx::ResultException (E_INVALIDARG).
  BlowFish(const signed char* key, int32_t keyLength);
  BlowFish(const unsigned char* key, int32_t keyLength)
      : BlowFish(reinterpret_cast<const signed char*>(key), keyLength) {}
  BlowFish(const char* key, int32_t keyLength) : BlowFish(reinterpret_cast<const signed char*>(key), keyLength) {}
  BlowFish(const BlowFish& other) noexcept;
  BlowFish& operator=(const BlowFish& other) noexcept;
  // Wipes the key schedule.
  ~BlowFish() override;

  // length / 8 blocks from input to output, which may be the same memory.
  // A length that is not a multiple of 8 throws qx::Exception "only
  // supports 8 byte block boundaries" before anything is written; 0 does
  // nothing; a negative length throws qx::ResultException (E_INVALIDARG).
  void encrypt(signed char* output, const signed char* input, int32_t length) const;
  void decrypt(signed char* output, const signed char* input, int32_t length) const;
  void encrypt(unsigned char* output, const unsigned char* input, int32_t length) const {
    encrypt(reinterpret_cast<signed char*>(output), reinterpret_cast<const signed char*>(input), length);
  }
  void decrypt(unsigned char* output, const unsigned char* input, int32_t length) const {
    decrypt(reinterpret_cast<signed char*>(output), reinterpret_cast<const signed char*>(input), length);
  }

  // The standard initial P-array and S-boxes: the hexadecimal digits of
  // the fractional part of pi, in order.
  static const uint32_t s_pbox[18];
  static const uint32_t s_sbox[4][256];

 protected:
  void encryptBlock(uint32_t& left, uint32_t& right) const noexcept;
  void decryptBlock(uint32_t& left, uint32_t& right) const noexcept;

 private:
  uint32_t m_p[18];
  uint32_t m_s[4][256];
};

}  // namespace qx::crypto

#endif  // QX_CRYPTO_BLOWFISH_H
