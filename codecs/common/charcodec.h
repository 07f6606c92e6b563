// What the codec plug-ins share: the component base that answers
// IQXCharCodec (and the run face when a codec offers it), the rule by which
// every method turns exceptions into results, the way a character's bytes
// replace a byte buffer's content, and the names of a codec class.
#ifndef QX_CODECS_CHARCODEC_H
#define QX_CODECS_CHARCODEC_H

#include <qx/lang/Exception.h>
#include <qx/lang/Object.h>
#include <qx/qcom/ClassFactory.h>
#include <qx/qcom/InterfaceMap.h>
#include <qx/text/charset/IQXCharCodec.h>
#include <qx/text/charset/IQXCharCodecRuns.h>

namespace qxcodecs {

// The most bytes one EncodeChar call may write.
inline constexpr int32_t kEncodeRoom = 16;

// A component answering IQXCharCodec. Codecs that can convert whole runs
// derive from RunCodec instead.
class CharCodec : public qx::ComObject, public IQXCharCodec {
 public:
  ~CharCodec() override;
  static const qx::qcom::InterfaceData* GetComIntfMap();
};

class RunCodec : public CharCodec, public IQXCharCodecRuns {
 public:
  ~RunCodec() override;
  static const qx::qcom::InterfaceData* GetComIntfMap();
};

// Copies the name into the caller's buffer; a failure becomes its result.
QXRESULT writeName(IQXCharBuffer* to, const char16_t* name) noexcept;

// Replaces the buffer's content by what `fill` (signed char* room of
// `room` bytes -> bytes written) writes, under the buffer's write lock.
// When fill throws, the lock is released with the length the buffer had
// and the exception's result is returned; the buffer is then as it was.
template <class Fill>
QXRESULT replaceBytes(IQXByteBuffer* buffer, int32_t room, Fill&& fill) noexcept {
  if (buffer == nullptr) return E_POINTER;
  return qx::callAtBoundary([&]() -> QXRESULT {
    const int32_t before = buffer->GetLength();
    int8_t* data = nullptr;
    QXRESULT hr = buffer->GetWriteLock(room, &data);
    if (QX_FAILED(hr)) return hr;
    int32_t written = 0;
    try {
      written = fill(reinterpret_cast<signed char*>(data));
    } catch (...) {
      buffer->ReleaseWriteLock(before);
      throw;
    }
    return buffer->ReleaseWriteLock(written);
  });
}

// The same with room for kEncodeRoom bytes.
template <class Fill>
QXRESULT replaceBytes(IQXByteBuffer* buffer, Fill&& fill) noexcept {
  return replaceBytes(buffer, kEncodeRoom, static_cast<Fill&&>(fill));
}

// Answers a number asked for through an out-argument.
inline QXRESULT writeNumber(int32_t* to, int32_t value) noexcept {
  if (to == nullptr) return E_POINTER;
  *to = value;
  return S_OK;
}

// Where a run ended: the items read and written.
struct RunEnd {
  int32_t read;
  int32_t written;
};

// The frame of a DecodeRun or EncodeRun: the checks of the arguments, then
// `body()`, which converts from the front and answers where it stopped.
// (The body keeps its positions in locals: reads of the bytes through a
// character type could otherwise see them, and keep them in memory.)
template <class In, class Out, class Body>
QXRESULT convertRun(const In* in, int32_t inCount, Out* out, int32_t room, int32_t* read, int32_t* written,
                    Body&& body) noexcept {
  if (read == nullptr || written == nullptr) return E_POINTER;
  *read = 0;
  *written = 0;
  if (inCount <= 0 || room <= 0) return S_OK;
  if (in == nullptr || out == nullptr) return E_POINTER;
  const RunEnd end = body();
  *read = end.read;
  *written = end.written;
  return S_OK;
}

}  // namespace qxcodecs

// The registration names of a codec class: ProgID "Quillet.CharCodec." +
// name, and the description as registered.
#define QX_CHARCODEC_CLASS_NAMES(name, description)                                                  \
  static const QXWCHAR* GetComProgID() noexcept { return QX_CHARCODEC_PROGID_PREFIX name; }         \
  static const QXWCHAR* GetComDescription() noexcept { return description; }

#endif  // QX_CODECS_CHARCODEC_H
