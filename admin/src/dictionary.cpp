// Dictionary handles, catalog contexts and messages, the split of a
// dictionary path and the object-name check.
#include "dictionary.h"

#include <qladmin/dtdbnames.h>
#include <qladmin/dtdictionary.h>
#include <qlclient/pathname.h>
#include <qlclient/qxlib.h>
#include <qx/i18n/StringBundle.h>
#include <qxcore/qxstring.h>
#include <qxcore/qxutf8.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "admin.h"
#include "entryguard.h"

namespace qla {

namespace {

using qx::i18n::StringBundle;

// Keeps the process-wide table that turns 16-bit handles into DtDictionary pointers, and fetches
// message texts for failing dictionary requests. A dictionary's catalog context has to be started
// before a message is looked up and stopped before the dictionary is deleted. LookUpCatalogMessage
// takes a detail code through CatalogKey to a bundle text and writes it to the caller's buffer;
// when that buffer is ErrorText, DtGetError hands the text out later. Path splitting and the
// object-name check stand on their own and share none of that state.
struct KeyEntry {
  uint32_t code;
  const char16_t* key;
};
// Entries have to stay in ascending order of code, because CatalogKey finds them by binary search.
constexpr KeyEntry kKeys[] = {
#include "catalog_keys.inc"
};

constexpr uint32_t kMaxHandles = 0xFFFF;
constexpr uint32_t kMaxObjectName = 32;

std::vector<DtDictionary*>* s_table = nullptr;
char s_errorText[kErrorTextBytes] = {};

}  // namespace

// Takes the first empty position before growing: with handles 1, 2 and 3 given out and 2 released,
// the next dictionary gets 2. On 0 the caller still owns the dictionary.
uint16_t AssignDictionaryHandle(DtDictionary* dictionary) {
  if (!s_table) {
    s_table = new (std::nothrow) std::vector<DtDictionary*>;
    if (!s_table) return 0;
  }
  std::vector<DtDictionary*>& t = *s_table;
  for (size_t i = 0; i < t.size(); ++i)
    if (!t[i]) {
      t[i] = dictionary;
      return static_cast<uint16_t>(i + 1);
    }
  // A 16-bit handle names at most 65,535 positions: never wraps to 0 or to
  // a dictionary in use.
  if (t.size() >= kMaxHandles) return 0;
  try {
    t.push_back(dictionary);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return static_cast<uint16_t>(t.size());
}

DtDictionary* LookUpDictionary(uint16_t handle) {
  if (!handle || !s_table || handle > s_table->size()) return nullptr;
  return (*s_table)[handle - 1u];
}

// Empties the position without shrinking the table or deleting the dictionary; the later handles
// keep their meaning, and the caller destroys the object.
void ReleaseDictionaryHandle(uint16_t handle) {
  if (!handle || !s_table || handle > s_table->size()) return;
  (*s_table)[handle - 1u] = nullptr;
}

void FreeDictionaryTable() {
  delete s_table;
  s_table = nullptr;
}

char* ErrorText() { return s_errorText; }

// The error buffer is borrowed and must outlive the context. The DtStart here is matched by the
// DtStop in StopCatalogContext, so the two run in pairs.
void StartCatalogContext(DtDictionary* dictionary, char* errorText, uint32_t size) {
  CatalogContext& c = dictionary->catalog;
  c.bundle = nullptr;
  DtStart(0);
  c.dictionaryId = -1;
  c.errorText = errorText;
  c.errorTextSize = size;
  try {
    qx::Reference<StringBundle> found = StringBundle::getBundle(qx::String(u"QCatalog"), nullptr);
    if (found) c.bundle = new qx::Reference<StringBundle>(found);
  } catch (...) {
    // No bundle: the dictionary's operations run without message texts.
  }
}

void StopCatalogContext(DtDictionary* dictionary) {
  CatalogContext& c = dictionary->catalog;
  DtStop(0);
  delete static_cast<qx::Reference<StringBundle>*>(c.bundle);
  c.bundle = nullptr;
}

std::u16string CatalogKey(uint32_t detailCode) {
  const KeyEntry* end = kKeys + sizeof kKeys / sizeof kKeys[0];
  const KeyEntry* found =
      std::lower_bound(kKeys, end, detailCode, [](const KeyEntry& e, uint32_t code) { return e.code < code; });
  // The search gives the first entry whose code is not smaller, so equality is tested too. Without
  // an entry for 4242 the key becomes STR_QCATALOG_PREFIX_4242.
  if (found != end && found->code == detailCode) return found->key;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%u", detailCode);
  std::u16string key = u"STR_QCATALOG_PREFIX_";
  for (const char* d = digits; *d; ++d) key += static_cast<char16_t>(*d);
  return key;
}

void LookUpCatalogMessage(DtDictionary* dictionary, uint32_t detailCode, char* errorText, uint32_t size) {
  auto* bundle = static_cast<qx::Reference<StringBundle>*>(dictionary->catalog.bundle);
  if (!bundle || !*bundle || !errorText || size == 0) return;
  try {
    const qx::String text = (*bundle)->getString(qx::String(CatalogKey(detailCode).c_str()));
    // Zero-filled and copied whole, so the new text also wipes the rest of a longer earlier one; a
    // failed conversion returns before the caller's buffer is touched.
    std::vector<char> local(size, 0);
    const size_t written = QXUnicodeToAnsi(local.data(), text.getData(), size - 1);
    if (written == static_cast<size_t>(-1)) return;
    local[std::min<size_t>(written, size - 1)] = 0;
    std::memcpy(errorText, local.data(), size);
  } catch (...) {
    // An unknown key leaves the text as it was.
  }
}

int32_t SplitDictionaryPath(const char* path, std::string* serverPath, std::string* server) {
  InitQXLIB();
  GetMyComputerNames();
  std::vector<char> work(1024, 0);
  NL_NORMALIZED_PATH parsed{};
  parsed.buffer = work.data();
  parsed.bufferSize = static_cast<uint32_t>(work.size());
  // A null path takes the failure way with -1; both ways out shut down what InitQXLIB started, and
  // a failure leaves the two outputs untouched.
  const int32_t status = path ? xParsePathName(path, &parsed) : -1;
  if (status) {
    ShutdownQXLIB();
    return status;
  }
  const std::string srv = parsed.srv ? parsed.srv : "";
  std::string vol = parsed.vol ? parsed.vol : "";
  const std::string dir = parsed.dir ? parsed.dir : "";
  const bool local = parsed.cType == NL_CTYPE_LOCAL;
  if (local && vol == "/") {
    // A file of this computer's own file system: its absolute path (the
    // parser names this computer as the server of such paths).
    *serverPath = dir.empty() || dir[0] != '/' ? "/" + dir : dir;
  } else if (!srv.empty() && !local) {
    *serverPath = "\\\\" + srv + "\\" + vol + "\\" + dir;
  } else if (!vol.empty()) {
    // An administrative share name becomes a drive: C$ with directory data gives C:\data.
    if (vol.size() == 2 && vol[1] == '$') vol[1] = ':';
    *serverPath = vol + "\\" + dir;
  } else {
    *serverPath = dir;
  }
  *server = local ? std::string() : srv;
  ShutdownQXLIB();
  return 0;
}

namespace {

// Letters as the C library's wide-character classes give them, from a
// locale of the library's own (the process's locale is the host's).
bool isLetter(char32_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
  return iswalpha_l(static_cast<wint_t>(c), utf8) != 0;
}

// The characters of a UTF-8 text; false for a text that is not UTF-8.
bool decodeUtf8(const std::string& text, std::u32string* out) {
  const std::u16string wide = qxcore::utf8ToUtf16(text);
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    // U+FFFD is taken as the decoder's mark for bad bytes, so a name that really holds that
    // character is refused as well.
    if (c == 0xFFFD) return false;
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size()) c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
    out->push_back(c);
  }
  return true;
}

}  // namespace

uint16_t CheckObjectName(const char* name, bool callerUtf8) {
  if (!name) return D_E_FAILURE;
  const size_t length = std::strlen(name);
  if (length == 0 || length > kMaxObjectName) return D_E_FAILURE;
  // The caller's text in its encoding: UTF-8, or the local code page.
  std::string utf8(name, length);
  bool ascii = true;
  for (size_t i = 0; i < length; ++i) ascii = ascii && static_cast<unsigned char>(name[i]) < 0x80;
  if (!ascii && !callerUtf8) {
    utf8.assign(length * 4, '\0');
    uint32_t size = static_cast<uint32_t>(utf8.size());
    if (ConvertText(true, utf8.data(), &size, false, name, static_cast<uint32_t>(length), nullptr)) return D_E_FAILURE;
    utf8.resize(size);
  }
  std::u32string characters;
  if (!decodeUtf8(utf8, &characters) || characters.empty() || characters.size() > kMaxObjectName)
    return D_E_FAILURE;
  if (!isLetter(characters[0])) return D_E_FAILURE;
  // The range test comes first because the cast drops high bits: U+0121 would become 0x21, an
  // exclamation mark.
  for (char32_t c : characters)
    if (c < 0x80 && std::strchr("[]{}()?*=!@,;", static_cast<char>(c))) return D_E_FAILURE;
  return 0;
}

}  // namespace qla

QLADMIN_API DtError DtGetError(char* buffer, uint16_t* length) {
  QL_ADMIN_TRY
  if (!length) return D_E_NULL_POINTER;
  const char* text = qla::ErrorText();
  const size_t n = strnlen(text, qla::kErrorTextBytes - 1);
  // *length comes in as the buffer's size and goes out as the text's length without the zero: a
  // text of 10 characters needs 11, and a shorter buffer gets 10 back with the status.
  if (*length < n + 1 || !buffer) {
    *length = static_cast<uint16_t>(n);
    return DT_ERROR_TEXT_TOO_LONG;
  }
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
  *length = static_cast<uint16_t>(n);
  return D_SUCCESS;
  QL_ADMIN_CATCH_DT
}

namespace {
// The handle table lives until the library is unloaded.
__attribute__((destructor)) void freeAtUnload() { qla::FreeDictionaryTable(); }
}  // namespace
