#include <qx/util/Guid.h>

#include <qx/lang/Exception.h>
#include <qx/util/BufferLock.h>

namespace qx::util {

namespace {
// Braces, 32 digits and four dashes.
constexpr int32_t kGuidTextLength = 38;
constexpr int32_t kGuidBufferSize = kGuidTextLength + 1;
}  // namespace

Guid::Guid(const QXWCHAR* text) : m_guid{} {
  // A null text is not a GUID either; the core would not be asked.
  if (text == nullptr || QX_FAILED(QXComGUIDFromString(text, &m_guid))) {
    throw Exception(String(u"invalid GUID string"));
  }
}

Guid* Guid::Generate() {
  // No GUID at all rather than the nil one: that one is nobody's.
  QXGUID value{};
  checkResult(QXComGenerateGUID(&value));
  Guid* guid = new Guid();
  guid->m_guid = value;
  return guid;
}

int32_t Guid::compare(const QXGUID& a, const QXGUID& b) noexcept { return QXComCompareGUID(a, b); }

String Guid::toString() const {
  String text(kGuidBufferSize);
  BufferWriteLock lock(&text, kGuidTextLength);
  checkResult(QXComStringFromGUID(m_guid, lock.getData(), kGuidBufferSize));
  lock.setLength(kGuidTextLength);
  lock.release();
  return text;
}

}  // namespace qx::util
