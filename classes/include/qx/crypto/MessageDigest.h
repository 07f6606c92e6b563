// Message digests: the abstract digest and MD5 (RFC 1321).
#ifndef QX_CRYPTO_MESSAGEDIGEST_H
#define QX_CRYPTO_MESSAGEDIGEST_H

#include <qx/lang/Exception.h>

namespace qx::crypto {

class QXCLASSES_API MessageDigest : public Object {
 public:
  ~MessageDigest() override;

  // Adds length bytes to the message; a negative length throws
  // qx::ResultException (E_INVALIDARG).
  virtual void update(const signed char* data, int32_t length) = 0;
  // Writes the digest (getLength() bytes) and starts a new message. An
  // output smaller than the digest throws qx::ResultException
  // (QX_E_BUFFER_TOO_SMALL) and leaves the message as it was.
  virtual void getDigest(signed char* output, int32_t size) = 0;
  virtual void reset() = 0;
  virtual int32_t getLength() const = 0;
  virtual String getName() const = 0;

  void update(const unsigned char* data, int32_t length) {
    update(reinterpret_cast<const signed char*>(data), length);
  }
  void update(const char* data, int32_t length) { update(reinterpret_cast<const signed char*>(data), length); }
  void getDigest(unsigned char* output, int32_t size) { getDigest(reinterpret_cast<signed char*>(output), size); }

 protected:
  MessageDigest() noexcept;
  MessageDigest(const MessageDigest& other) noexcept;
  MessageDigest& operator=(const MessageDigest&) noexcept { return *this; }
};

class QXCLASSES_API MD5Digest : public MessageDigest {
 public:
  MD5Digest() noexcept;
  MD5Digest(const MD5Digest& other) noexcept;
  MD5Digest& operator=(const MD5Digest& other) noexcept;
  // Clears the buffer and the state.
  ~MD5Digest() override;

  using MessageDigest::getDigest;
  using MessageDigest::update;
  void update(const signed char* data, int32_t length) override;
  void getDigest(signed char* output, int32_t size) override;
  void reset() override;
  int32_t getLength() const override;  // 16
  String getName() const override;     // "MD5"

 private:
  void transform(const unsigned char* block) noexcept;

  uint64_t m_bitCount;
  uint32_t m_a;
  uint32_t m_b;
  uint32_t m_c;
  uint32_t m_d;
  unsigned char m_buffer[64];
  unsigned char m_scratch[16];  // cleared with the buffer
};

}  // namespace qx::crypto

#endif  // QX_CRYPTO_MESSAGEDIGEST_H
