// The code pages the class library knows, for the database dialogs.
#include <qlclient/utf8text.h>
#include <qlodbcsetup/adminreq.h>
#include <qx/text/charset/EncInfo.h>
#include <qxcore/qxmem.h>
#include <qxcore/qxutf8.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace qlsetup {
namespace {

constexpr size_t kNameChars = 24;

// QX_E_BUFFER_TOO_SMALL with the number is the answer to a question for
// no entries; anything else is a failure.
QXRESULT askCount(uint32_t* count) {
  // Exceptions become result codes here, since CountCodePages calls this without a catch of its
  // own.
  try {
    uint32_t number = 0;
    const QXRESULT result = QXEnumerateEncInfo(&number, nullptr);
    if (result != QX_E_BUFFER_TOO_SMALL) return QX_FAILED(result) ? result : E_FAIL;
    *count = number;
    return 0;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// Cuts twice: first to 24 UTF-16 units, then to 24 bytes after conversion, since a non-ASCII
// character can take several bytes. out needs 25 bytes; a null name gives an empty text.
void copyName(const char16_t* name, char* out) {
  std::u16string_view wide(name ? name : u"");
  wide = wide.substr(0, kNameChars);
  const std::string utf8 = qxcore::utf16ToUtf8(wide);
  if (!xIsCharsetInitialized()) xInitCharset("qlodbcsetup");
  std::string local(3 * (utf8.size() + 1), '\0');
  xUtf8ToLocal(local.data(), utf8.c_str());
  // Whole characters of the local form only, within the record.
  size_t length = strnlen(local.data(), kNameChars);
  // A cut inside a UTF-8 character backs up to its lead byte: 23 ASCII letters and a two-byte
  // character make 25 bytes, local[24] is a continuation byte, so length drops to 23.
  if (length == kNameChars && local[length] != '\0')
    while (length > 0 && (static_cast<unsigned char>(local[length]) & 0xC0) == 0x80) --length;
  std::memcpy(out, local.data(), length);
  out[length] = '\0';
}

}  // namespace

QXRESULT CountCodePages(uint32_t* count) {
  if (!count) return E_INVALIDARG;
  return askCount(count);
}

QXRESULT ListCodePages(CodePageRecord* records, uint32_t* count) {
  if (!count) return E_INVALIDARG;
  uint32_t number = 0;
  QXRESULT result = askCount(&number);
  if (result != 0) return result;
  // Null records asks for the number alone, whatever *count holds.
  if (*count < number || !records) {
    *count = number;
    return QX_E_BUFFER_TOO_SMALL;
  }
  void* block = nullptr;
  if (QX_FAILED(QXCalloc(std::max<uint32_t>(number, 1), sizeof(STRUCT_QX_ENCINFO), &block))) return E_OUTOFMEMORY;
  auto* entries = static_cast<STRUCT_QX_ENCINFO*>(block);
  // Conversion can throw; catching here lets the block reach QXFree on each path.
  try {
    uint32_t asked = number;
    result = QXEnumerateEncInfo(&asked, entries);
    if (result == 0) {
      // The second enumeration may report another number; the smaller one stays within both
      // entries and the caller's records.
      number = std::min(number, asked);
      for (uint32_t i = 0; i < number; ++i) {
        copyName(entries[i].name, records[i].name);
        records[i].codePage = entries[i].codePage;
      }
      *count = number;
    }
  } catch (const std::bad_alloc&) {
    result = E_OUTOFMEMORY;
  } catch (...) {
    result = E_FAIL;
  }
  QXFree(block);
  return result;
}

}  // namespace qlsetup
