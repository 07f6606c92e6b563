// A codec plug-in for the codec manager's tests: its own class factory and
// IQXCharCodec, nothing of the class library's object model.
#include <atomic>
#include <cstring>

#include <qxcore/qxmodule.h>
#include <qxcore/qxunknown.h>
#include <qx/text/charset/IQXCharCodec.h>

#include "testcodec.h"

namespace {

// Serves two test codecs through DllGetClassObject: the class id selects the working or the broken
// one, Factory carries that choice, and CreateInstance passes it to each Codec. Both classes count
// themselves in g_objects from constructor to destructor, and DllCanUnloadNow reads that count.
// Their own reference counts start at zero, so whoever creates an object must take a reference
// before using it.
std::atomic<int32_t> g_objects{0};

bool sameGuid(const QXGUID& a, const QXGUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class Codec final : public IQXCharCodec {
 public:
  explicit Codec(bool broken) : m_broken(broken) { ++g_objects; }
  ~Codec() { --g_objects; }

  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    if (sameGuid(iid, IID_IQXUnknown) || sameGuid(iid, IID_IQXCharCodec)) {
      *out = static_cast<IQXCharCodec*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    // The new count is kept in a local because the members are gone after the delete; reading
    // m_refs for the return value would touch freed memory.
    uint32_t n = --m_refs;
    if (n == 0) delete this;
    return n;
  }

  QXRESULT GetName(IQXCharBuffer* name) override {
    static const char16_t kName[] = QX_TEST_CODEC_NAME;
    // The terminator is left out of n but still copied: T1TESTCODEC has 11 characters, so 12 units
    // are locked and written, and the buffer is released with length 11.
    const int32_t n = static_cast<int32_t>(sizeof kName / sizeof kName[0]) - 1;
    char16_t* data = nullptr;
    QXRESULT hr = name->GetWriteLock(n + 1, &data);
    if (QX_FAILED(hr)) return hr;
    std::memcpy(data, kName, sizeof kName);
    return name->ReleaseWriteLock(n);
  }
  QXRESULT GetMaxBytesPerChar(int32_t* value) override {
    if (m_broken) return QX_RC(0x80004001u);
    *value = 3;
    return S_OK;
  }
  QXRESULT GetMaxCharsPerByte(int32_t* value) override {
    *value = 1;
    return S_OK;
  }
  // On entry length holds the bytes available, on return the bytes used. Zero with S_OK asks for
  // more input, zero with E_FAIL refuses the byte. For FE 20 AC with length 3 the result is 0x20AC
  // and length 3; with only FE 20 the length becomes 0 and the code point is left alone.
  QXRESULT DecodeChar(const signed char* bytes, int32_t* length, uint32_t* codePoint) override {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
    if (*length < 1) {
      *length = 0;
      return S_OK;
    }
    if (b[0] < 0x80) {
      *codePoint = b[0];
      *length = 1;
    } else if (b[0] == 0xFE) {
      if (*length < 3) {
        *length = 0;  // incomplete: more bytes, please
        return S_OK;
      }
      *codePoint = (static_cast<uint32_t>(b[1]) << 8) | b[2];
      *length = 3;
    } else if (b[0] == 0xFF) {
      *length = 1;  // no mapping: the preset U+FFFD stays
    } else {
      *length = 0;  // refused
      return E_FAIL;
    }
    return S_OK;
  }
  QXRESULT EncodeChar(uint32_t codePoint, IQXByteBuffer* bytes) override {
    int8_t* data = nullptr;
    if (codePoint < 0x80) {
      QXRESULT hr = bytes->GetWriteLock(1, &data);
      if (QX_FAILED(hr)) return hr;
      data[0] = static_cast<int8_t>(codePoint);
      return bytes->ReleaseWriteLock(1);
    }
    // The three-byte form has room for 16 bits only, so larger code points cannot be written. The
    // check comes before the lock, so a refusal leaves the buffer untouched.
    if (codePoint > 0xFFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return E_FAIL;
    QXRESULT hr = bytes->GetWriteLock(3, &data);
    if (QX_FAILED(hr)) return hr;
    data[0] = static_cast<int8_t>(0xFE);
    // No mask is needed, as the value is at most 0xFFFF here: 0x20AC gives 0x20, then 0xAC.
    data[1] = static_cast<int8_t>(codePoint >> 8);
    data[2] = static_cast<int8_t>(codePoint & 0xFF);
    return bytes->ReleaseWriteLock(3);
  }

 private:
  std::atomic<uint32_t> m_refs{0};
  bool m_broken;
};

class Factory final : public IQXClassFactory {
 public:
  explicit Factory(bool broken) : m_broken(broken) { ++g_objects; }
  ~Factory() { --g_objects; }

  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    if (sameGuid(iid, IID_IQXUnknown) || sameGuid(iid, IID_IQXClassFactory)) {
      *out = static_cast<IQXClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    uint32_t n = --m_refs;
    if (n == 0) delete this;
    return n;
  }
  QXRESULT CreateInstance(IQXUnknown* outer, QXREFIID iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    if (outer != nullptr) return QX_RC(0x80040110u);  // no aggregation
    Codec* codec = new Codec(m_broken);
    // This temporary reference raises the count to 1. A successful query makes it 2 and the
    // Release below leaves the caller's 1; after a failed query the same Release drops it to 0 and
    // deletes the codec.
    codec->AddRef();
    QXRESULT hr = codec->QueryInterface(iid, out);
    codec->Release();
    return hr;
  }
  QXRESULT LockServer(int32_t) override { return S_OK; }

 private:
  std::atomic<uint32_t> m_refs{0};
  bool m_broken;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) QXRESULT DllGetClassObject(QXREFCLSID clsid, QXREFIID iid,
                                                                              void** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  bool broken = sameGuid(clsid, kBrokenCodecClsid);
  if (!broken && !sameGuid(clsid, kTestCodecClsid)) return QX_RC(0x80040111u);  // class not available
  Factory* factory = new Factory(broken);
  // Works like the temporary reference in CreateInstance: a refused iid deletes the factory at the
  // Release.
  factory->AddRef();
  QXRESULT hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

extern "C" __attribute__((visibility("default"))) QXRESULT DllCanUnloadNow() {
  // Factories count as well as codecs, so a caller that holds just a factory still gets S_FALSE.
  return g_objects.load() == 0 ? S_OK : S_FALSE;
}
