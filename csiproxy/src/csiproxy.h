// Internal parts of the proxy plug-in: the payload writer and reader, the
// secret-string codec, the request helper, the remote object, the
// interface proxies and stubs, and the class table.
#ifndef QLCSI_CSIPROXY_H
#define QLCSI_CSIPROXY_H

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <qlcsi/QcomProxy.h>
#include <qlsecurity/IDBSecurity.h>
#include <qx/lang/Exception.h>
#include <qx/lang/Object.h>
#include <qx/qcom/ClassFactory.h>
#include <qxcore/qxutf8.h>

namespace QCOMSRB {

// The module whose lock count the plug-in's objects hold; null outside
// the plug-in.
qx::qcom::Module* proxyModule() noexcept;

// Unpaired surrogates and malformed bytes become U+FFFD.
inline std::string toUtf8(const QXWCHAR* text, size_t length) { return qxcore::utf16ToUtf8(text, length); }
inline std::u16string fromUtf8(const uint8_t* bytes, size_t length) {
  return qxcore::utf8ToUtf16(reinterpret_cast<const char*>(bytes), length);
}

// Wide text in, wide text out; an empty input gives an empty output.
std::u16string EncodeSecretString(const std::u16string& text);
// Throws InvalidCharacterException for a character outside the alphabet
// and qx::Exception (E_FAIL) for a bad length or pad count.
std::u16string DecodeSecretString(const std::u16string& text);

// Writes into an area it does not own; what does not fit throws
// QX_E_BUFFER_TOO_SMALL before a byte is written past the area.
class PayloadWriter {
 public:
  PayloadWriter() = default;
  PayloadWriter(uint8_t* data, uint32_t capacity) : m_data(data), m_capacity(capacity) {}
  void putU16(uint16_t v) { putLe(v, 2); }
  void putU32(uint32_t v) { putLe(v, 4); }
  void putByte(uint8_t v) { putBytes(&v, 1); }
  void putBytes(const void* p, uint32_t n);
  // Length and UTF-8 bytes; null is -1 and no bytes.
  void putString(const QXWCHAR* text);
  void putGuid(const QXGUID& g);
  // Room for n more bytes, else QX_E_BUFFER_TOO_SMALL.
  uint8_t* reserve(uint32_t n);
  uint32_t position() const { return m_position; }
  uint32_t room() const { return m_capacity - m_position; }

 private:
  void putLe(uint32_t v, int n);
  uint8_t* m_data = nullptr;
  uint32_t m_capacity = 0;
  uint32_t m_position = 0;
};

// Reads outside input: a read past the end throws qx::Exception (E_FAIL).
class PayloadReader {
 public:
  PayloadReader() = default;
  PayloadReader(const uint8_t* data, uint32_t length) : m_data(data), m_length(length) {}
  uint16_t getU16() { return static_cast<uint16_t>(getLe(2)); }
  uint32_t getU32() { return getLe(4); }
  int32_t getI32() { return static_cast<int32_t>(getLe(4)); }
  uint8_t getByte() { return *take(1); }
  const uint8_t* take(uint32_t n);
  QXGUID getGuid();
  // A 32-bit length that must fit what remains, then that many bytes.
  const uint8_t* getCounted(uint32_t* length);
  struct Text {
    bool isNull = true;
    std::u16string text;
    const QXWCHAR* get() const { return isNull ? nullptr : text.c_str(); }
  };
  Text getString();
  uint32_t remaining() const { return m_length - m_position; }

 private:
  uint32_t getLe(int n);
  const uint8_t* m_data = nullptr;
  uint32_t m_length = 0;
  uint32_t m_position = 0;
};

// One request on a transport: begins on construction, ends once.
class CQcomProxyRequest {
 public:
  explicit CQcomProxyRequest(IQcomProxyTransport* transport) noexcept;
  ~CQcomProxyRequest();
  CQcomProxyRequest(const CQcomProxyRequest&) = delete;
  CQcomProxyRequest& operator=(const CQcomProxyRequest&) = delete;

  QXRESULT begin();
  PayloadWriter& writer() { return m_writer; }
  // Sends what was written and takes the whole reply into the reader.
  QXRESULT sendAndReceive();
  PayloadReader& reader() { return m_reader; }
  QXRESULT end();

 private:
  IQcomProxyTransport* m_transport;
  int32_t m_handle = -1;
  bool m_begun = false;
  PayloadWriter m_writer;
  PayloadReader m_reader;
};

// Runs one request: write(writer), then, for a non-negative reply code,
// read(reader, code). Returns the reply's code or the first failure; the
// request is ended in every case.
template <class Write, class Read>
QXRESULT runRequest(IQcomProxyTransport* transport, Write&& write, Read&& read) noexcept {
  if (transport == nullptr) return E_UNEXPECTED;
  CQcomProxyRequest request(transport);
  QXRESULT hr = request.begin();
  if (QX_FAILED(hr)) return hr;
  hr = qx::callAtBoundary([&]() -> QXRESULT {
    write(request.writer());
    QXRESULT sent = request.sendAndReceive();
    if (QX_FAILED(sent)) return sent;
    int32_t code = request.reader().getI32();
    if (code < 0) return code;
    read(request.reader(), code);
    return code;
  });
  QXRESULT ended = request.end();
  return QX_FAILED(hr) ? hr : QX_FAILED(ended) ? ended : hr;
}

// A security-manager object inside an engine.
class CQcomProxyObject final : public IQXUnknown {
 public:
  // Ways 1 and 2: asks the engine to create the object; *out is the new
  // object with one reference.
  static QXRESULT CreateByClsid(IQcomProxyTransport* transport, const QXCLSID& clsid, CQcomProxyObject** out);
  static QXRESULT CreateByProgId(IQcomProxyTransport* transport, const QXWCHAR* progId, CQcomProxyObject** out);
  // Way 3: from an object key read out of a reply; no request.
  CQcomProxyObject(IQcomProxyTransport* transport, const uint8_t* key, uint32_t keyLength);

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  static void* operator new(size_t size) { return qxcore::operatorNew(size); }
  static void operator delete(void* p) noexcept { qxcore::operatorDelete(p); }

 private:
  struct Entry {
    IQXUnknown* face = nullptr;   // handed out, not counted
    IQXUnknown* inner = nullptr;  // the proxy's inner face, counted
    uint8_t objectId[QCOM_MAX_IDENTITY] = {};
    uint32_t objectIdLength = 0;
    uint8_t interfaceId[QCOM_MAX_IDENTITY] = {};
    uint32_t interfaceIdLength = 0;
  };
  using IidKey = std::array<uint8_t, 16>;

  ~CQcomProxyObject();
  QXRESULT queryRemote(QXREFIID iid, void** out);
  void releaseRemoteInterface(const uint8_t* id, uint32_t length) noexcept;

  std::atomic<uint32_t> m_refs{0};
  IQcomProxyTransport* m_transport;
  std::vector<uint8_t> m_key;
  std::mutex m_lock;
  std::map<IidKey, std::unique_ptr<Entry>> m_map;
};

// Reads an object reference at the reader's position: length and key; a
// length 0 is a null reference (null out).
QXRESULT readObjectReference(PayloadReader& reader, IQcomProxyTransport* transport, CQcomProxyObject** out);

// The plug-in's class table (rows 1 to 9), and the lookup of a proxy
// row (2 to 5) by CLSID: null for any other class.
qx::qcom::ClassData* classTable() noexcept;
const qx::qcom::ClassData* proxyRow(const QXCLSID& clsid) noexcept;

}  // namespace QCOMSRB

#endif  // QLCSI_CSIPROXY_H
