// A codec seen through IQXCharCodec alone: forwards the five methods to
// the codec it wraps and answers no other interface, so the class
// library's adapters over it convert item by item. The wrapper is not
// reference counted (it lives on its caller's stack) and keeps a reference
// to the codec.
#ifndef QX_CODECS_TESTS_PLAIN_CODEC_H
#define QX_CODECS_TESTS_PLAIN_CODEC_H

#include <cstring>

#include <qx/text/charset/IQXCharCodec.h>

namespace codectest {

class PlainCodec final : public IQXCharCodec {
 public:
  explicit PlainCodec(IQXCharCodec* inner) : m_inner(inner) { m_inner->AddRef(); }
  ~PlainCodec() { m_inner->Release(); }
  PlainCodec(const PlainCodec&) = delete;
  PlainCodec& operator=(const PlainCodec&) = delete;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (std::memcmp(&iid, &IID_IQXCharCodec, sizeof iid) != 0 && std::memcmp(&iid, &IID_IQXUnknown, sizeof iid) != 0) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IQXCharCodec*>(this);
    return S_OK;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  QXRESULT GetName(IQXCharBuffer* name) override { return m_inner->GetName(name); }
  QXRESULT GetMaxBytesPerChar(int32_t* v) override { return m_inner->GetMaxBytesPerChar(v); }
  QXRESULT GetMaxCharsPerByte(int32_t* v) override { return m_inner->GetMaxCharsPerByte(v); }
  QXRESULT DecodeChar(const signed char* b, int32_t* n, uint32_t* c) override { return m_inner->DecodeChar(b, n, c); }
  QXRESULT EncodeChar(uint32_t c, IQXByteBuffer* b) override { return m_inner->EncodeChar(c, b); }

 private:
  IQXCharCodec* m_inner;
};

}  // namespace codectest

#endif  // QX_CODECS_TESTS_PLAIN_CODEC_H
