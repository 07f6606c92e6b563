// The XML parser component over expat. It reads a byte stream, a character
// stream or a local file, and calls the handlers set on it as it goes.
// Nothing outside the one input is ever read: no external DTD or entity,
// and expat's guard against entity amplification stays on.
#include <expat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <qxcore/qxutf8.h>

#include <qx/lang/Exception.h>
#include <qx/lang/Object.h>
#include <qx/lang/String.h>
#include <qx/qcom/ClassFactory.h>
#include <qx/qcom/InterfaceMap.h>
#include <qx/qcom/PluginEntry.h>
#include <qx/text/charset/ByteToCharConverter.h>

#include <qxdom/IQXSax.h>

namespace {

bool sameIid(QXREFIID a, QXREFIID b) { return std::memcmp(&a, &b, sizeof(QXIID)) == 0; }

QXRESULT copyText(IQXCharBuffer* out, const QXWCHAR* text, int32_t length) {
  if (out == nullptr) return E_POINTER;
  qx::String value(text, length);
  return QXCopyCharBuffer(out, &value);
}
QXRESULT copyText(IQXCharBuffer* out, const std::u16string& text) {
  return copyText(out, text.data(), static_cast<int32_t>(text.size()));
}

// UTF-16 units that grow and are reused from event to event: no
// allocation once the largest text of a parse has been seen.
class Units {
 public:
  Units() = default;
  ~Units() { std::free(m_data); }
  Units(const Units&) = delete;
  Units& operator=(const Units&) = delete;

  const char16_t* data() const noexcept { return m_data != nullptr ? m_data : u""; }
  size_t size() const noexcept { return m_size; }
  bool empty() const noexcept { return m_size == 0; }
  void clear() noexcept { m_size = 0; }
  // Room for `more` units after the end.
  char16_t* reserveMore(size_t more) {
    if (m_capacity - m_size < more) {
      size_t capacity = m_capacity == 0 ? 256 : m_capacity;
      while (capacity - m_size < more) capacity *= 2;
      auto* grown = static_cast<char16_t*>(std::realloc(m_data, capacity * sizeof(char16_t)));
      if (grown == nullptr) throw std::bad_alloc();
      m_data = grown;
      m_capacity = capacity;
    }
    return m_data + m_size;
  }
  void grow(size_t by) noexcept { m_size += by; }
  void push(char16_t unit) {
    *reserveMore(1) = unit;
    ++m_size;
  }

 private:
  char16_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;
};

// Appends UTF-8 text as UTF-16: ASCII unit by unit in place, each run of
// other bytes through the core's decoder (what is not well formed becomes
// U+FFFD there).
void appendUtf8(Units& out, const char* s, size_t n) {
  // One unit per byte at most.
  char16_t* to = out.reserveMore(n);
  char16_t* const start = to;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      *to++ = static_cast<char16_t>(p[i++]);
      continue;
    }
    const size_t from = i;
    while (i < n && p[i] >= 0x80) ++i;
    const std::u16string run = qxcore::utf8ToUtf16(s + from, i - from);
    std::memcpy(to, run.data(), run.size() * sizeof(char16_t));
    to += run.size();
  }
  out.grow(static_cast<size_t>(to - start));
}

// Zero-terminated UTF-8 as zero-terminated UTF-16 in `out`, which is
// emptied first.
const char16_t* wideInto(Units& out, const char* s) {
  out.clear();
  if (s != nullptr) appendUtf8(out, s, std::strlen(s));
  out.push(0);
  return out.data();
}

std::u16string wide(const char* s) {
  Units units;
  wideInto(units, s);
  return std::u16string(units.data(), units.size() - 1);
}

// A small counted object with one face.
template <class Face>
class Simple : public qx::ComObject, public Face {
 public:
  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (sameIid(iid, faceIid()) || sameIid(iid, IID_IQXUnknown)) {
      *out = static_cast<Face*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ComObject::AddRef(); }
  uint32_t Release() override { return ComObject::Release(); }

 protected:
  virtual const QXIID& faceIid() const noexcept = 0;
};

class ParseError final : public Simple<IQXSaxParseError> {
 public:
  ParseError(std::u16string message, std::u16string systemId, int32_t line, int32_t column)
      : m_message(std::move(message)), m_systemId(std::move(systemId)), m_line(line), m_column(column) {}
  QXRESULT GetMessage(IQXCharBuffer* out) override { return copyText(out, m_message); }
  QXRESULT GetPublicId(IQXCharBuffer* out) override { return copyText(out, u"", 0); }
  QXRESULT GetSystemId(IQXCharBuffer* out) override { return copyText(out, m_systemId); }
  QXRESULT GetLineNumber(int32_t* line) override {
    if (line == nullptr) return E_POINTER;
    *line = m_line;
    return S_OK;
  }
  QXRESULT GetColumnNumber(int32_t* column) override {
    if (column == nullptr) return E_POINTER;
    *column = m_column;
    return S_OK;
  }

 private:
  const QXIID& faceIid() const noexcept override { return IID_IQXSaxParseError; }
  std::u16string m_message, m_systemId;
  int32_t m_line, m_column;
};

// A counted object with a face and a second one beside it; the first
// answers IQXUnknown.
template <class First, const QXIID* FirstIid, class Second, const QXIID* SecondIid>
class TwoFaces : public qx::ComObject, public First, public Second {
 public:
  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (sameIid(iid, *FirstIid) || sameIid(iid, IID_IQXUnknown)) {
      *out = static_cast<First*>(this);
    } else if (sameIid(iid, *SecondIid)) {
      *out = static_cast<Second*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ComObject::AddRef(); }
  uint32_t Release() override { return ComObject::Release(); }
};

// Where the parse stands; after the parse, where it stopped.
class Locator final
    : public TwoFaces<IQXSaxLocator, &IID_IQXSaxLocator, IQXSaxLocatorColumn, &IID_IQXSaxLocatorColumn> {
 public:
  explicit Locator(std::u16string systemId) : m_systemId(std::move(systemId)) {}
  QXRESULT GetPublicId(IQXCharBuffer* out) override { return copyText(out, u"", 0); }
  QXRESULT GetSystemId(IQXCharBuffer* out) override { return copyText(out, m_systemId); }
  QXRESULT GetLineNumber(int32_t* line) override {
    if (line == nullptr) return E_POINTER;
    *line = m_parser != nullptr ? static_cast<int32_t>(XML_GetCurrentLineNumber(m_parser)) : m_line;
    return S_OK;
  }
  QXRESULT GetColumnNumber(int32_t* column) override {
    if (column == nullptr) return E_POINTER;
    *column = m_parser != nullptr ? static_cast<int32_t>(XML_GetCurrentColumnNumber(m_parser)) : m_column;
    return S_OK;
  }
  void attach(XML_Parser parser) noexcept { m_parser = parser; }
  void detach() noexcept {
    if (m_parser == nullptr) return;
    m_line = static_cast<int32_t>(XML_GetCurrentLineNumber(m_parser));
    m_column = static_cast<int32_t>(XML_GetCurrentColumnNumber(m_parser));
    m_parser = nullptr;
  }

 private:
  std::u16string m_systemId;
  XML_Parser m_parser = nullptr;
  int32_t m_line = 0, m_column = 0;
};

// One element's attributes, refilled for each element. Without namespace
// processing the local name is the qualified name and the URI is empty.
// All names and values lie in one buffer, each with its terminator.
class AttributeList final : public TwoFaces<IQXSaxAttributes, &IID_IQXSaxAttributes, IQXSaxAttributesUnits,
                                            &IID_IQXSaxAttributesUnits> {
 public:

  void fill(const XML_Char** pairs) {
    m_units.clear();
    m_spans.clear();
    for (; pairs != nullptr && pairs[0] != nullptr; pairs += 2) {
      for (int k = 0; k < 2; ++k) {
        const size_t start = m_units.size();
        appendUtf8(m_units, pairs[k], std::strlen(pairs[k]));
        m_spans.push_back(Span{start, m_units.size() - start});
        m_units.push(0);
      }
    }
  }
  QXRESULT GetLength(int32_t* length) override {
    if (length == nullptr) return E_POINTER;
    *length = count();
    return S_OK;
  }
  QXRESULT GetURI(int32_t index, IQXCharBuffer* out) override {
    return valid(index) ? copyText(out, u"", 0) : E_INVALIDARG;
  }
  QXRESULT GetLocalName(int32_t index, IQXCharBuffer* out) override { return GetQName(index, out); }
  QXRESULT GetQName(int32_t index, IQXCharBuffer* out) override {
    return valid(index) ? copySpan(out, 2 * index) : E_INVALIDARG;
  }
  QXRESULT GetTypeByQName(const QXWCHAR* qName, IQXCharBuffer* out) override {
    return find(qName) >= 0 ? copyText(out, u"CDATA", 5) : E_INVALIDARG;
  }
  QXRESULT GetTypeByName(const QXWCHAR* uri, const QXWCHAR* localName, IQXCharBuffer* out) override {
    return findByName(uri, localName) >= 0 ? copyText(out, u"CDATA", 5) : E_INVALIDARG;
  }
  QXRESULT GetTypeByIndex(int32_t index, IQXCharBuffer* out) override {
    return valid(index) ? copyText(out, u"CDATA", 5) : E_INVALIDARG;
  }
  QXRESULT GetValueByQName(const QXWCHAR* qName, IQXCharBuffer* out) override {
    return GetValueByIndex(find(qName), out);
  }
  QXRESULT GetValueByName(const QXWCHAR* uri, const QXWCHAR* localName, IQXCharBuffer* out) override {
    return GetValueByIndex(findByName(uri, localName), out);
  }
  QXRESULT GetValueByIndex(int32_t index, IQXCharBuffer* out) override {
    return valid(index) ? copySpan(out, 2 * index + 1) : E_INVALIDARG;
  }
  QXRESULT GetIndexByQName(const QXWCHAR* qName, int32_t* index) override {
    if (index == nullptr) return E_POINTER;
    *index = find(qName);
    return S_OK;
  }
  QXRESULT GetIndexByName(const QXWCHAR* uri, const QXWCHAR* localName, int32_t* index) override {
    if (index == nullptr) return E_POINTER;
    *index = findByName(uri, localName);
    return S_OK;
  }
  QXRESULT GetUnits(int32_t index, const QXWCHAR** qName, int32_t* qNameLength, const QXWCHAR** value,
                    int32_t* valueLength) override {
    if (qName == nullptr || qNameLength == nullptr || value == nullptr || valueLength == nullptr) return E_POINTER;
    if (!valid(index)) return E_INVALIDARG;
    const Span& name = m_spans[2 * static_cast<size_t>(index)];
    const Span& text = m_spans[2 * static_cast<size_t>(index) + 1];
    *qName = m_units.data() + name.start;
    *qNameLength = static_cast<int32_t>(name.length);
    *value = m_units.data() + text.start;
    *valueLength = static_cast<int32_t>(text.length);
    return S_OK;
  }

 private:
  struct Span {
    size_t start;
    size_t length;
  };
  int32_t count() const noexcept { return static_cast<int32_t>(m_spans.size() / 2); }
  bool valid(int32_t index) const noexcept { return index >= 0 && index < count(); }
  QXRESULT copySpan(IQXCharBuffer* out, int32_t at) const {
    const Span& span = m_spans[static_cast<size_t>(at)];
    return copyText(out, m_units.data() + span.start, static_cast<int32_t>(span.length));
  }
  int32_t find(const QXWCHAR* qName) const {
    if (qName == nullptr) return -1;
    const std::u16string_view probe(qName);
    for (int32_t i = 0; i < count(); ++i) {
      const Span& name = m_spans[2 * static_cast<size_t>(i)];
      if (std::u16string_view(m_units.data() + name.start, name.length) == probe) return i;
    }
    return -1;
  }
  int32_t findByName(const QXWCHAR* uri, const QXWCHAR* localName) const {
    return (uri == nullptr || uri[0] == 0) ? find(localName) : -1;
  }
  Units m_units;
  std::vector<Span> m_spans;  // name and value of each attribute in turn
};

// UTF-16LE bytes, in chunks cut anywhere, as UTF-8. A surrogate without
// its partner becomes its three-byte form and an odd last byte 0xFF: bytes
// that a UTF-8 parser refuses as not well formed.
// ---------------------------------------------------------------------------
// Documents in encodings that expat does not know: the class library's
// decoders, which reach the codec plug-ins, serve them.

using qx::text::charset::ByteToCharConverter;

bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string upperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The encoding an XML declaration at the very start names, or empty. The
// declaration is read in ASCII, as every page here spells it.
std::string declaredEncoding(const std::vector<char>& bytes) {
  const std::string_view text(bytes.data(), bytes.size());
  if (text.compare(0, 5, "<?xml") != 0 || text.size() < 6 || !asciiSpace(text[5])) return "";
  const size_t end = text.find("?>");
  const std::string_view decl = text.substr(0, end == std::string_view::npos ? text.size() : end);
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return "";
  at += 8;
  while (at < decl.size() && asciiSpace(decl[at])) ++at;
  if (at >= decl.size() || decl[at] != '=') return "";
  ++at;
  while (at < decl.size() && asciiSpace(decl[at])) ++at;
  if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return "";
  const char quote = decl[at++];
  const size_t close = decl.find(quote, at);
  if (close == std::string_view::npos || close - at > 64) return "";
  return std::string(decl.substr(at, close - at));
}

// A decoder for a declared encoding that expat cannot read itself, or null
// (expat then refuses the document as it always did).
ByteToCharConverter* decoderFor(const std::string& declared) {
  const std::string name = upperAscii(declared);
  if (name.empty() || name == "UTF-8" || name == "UTF-16" || name == "ISO-8859-1" || name == "US-ASCII") return nullptr;
  for (char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == ':';
    if (!plain) return nullptr;
  }
  // The registered names of Shift_JIS are served by the CP932 codec.
  std::string codec = name;
  for (const char* alias : {"SHIFT_JIS", "SHIFT-JIS", "SJIS", "X-SJIS", "CSSHIFTJIS", "MS_KANJI"}) {
    if (name == alias) codec = "CP932";
  }
  const std::u16string wideName(codec.begin(), codec.end());
  try {
    ByteToCharConverter* made = ByteToCharConverter::getConverter(wideName.c_str());
    if (made == nullptr) return nullptr;
    made->AddRef();
    made->setSubstitutionMode(false);
    return made;
  } catch (const qx::Exception&) {
    return nullptr;
  }
}

// A single-byte page as expat's map: each byte's character, -1 for a byte
// the page leaves undefined.
bool byteMap(ByteToCharConverter* decoder, int map[256]) {
  for (int b = 0; b < 256; ++b) {
    const signed char byte = static_cast<signed char>(b);
    char16_t unit = 0;
    int32_t in = 0, out = 0;
    decoder->reset();
    try {
      decoder->convert(&byte, &in, 1, &unit, &out, 1);
    } catch (const qx::Exception&) {
      out = 0;
    }
    map[b] = (out == 1 && unit != 0xFFFD && (unit < 0xD800 || unit >= 0xE000)) ? unit : -1;
    // A page whose ASCII half is not ASCII is not one expat can map.
    if (b < 0x80 && map[b] != b) return false;
  }
  decoder->reset();
  return true;
}

// A multi-byte page to UTF-8 for expat, chunk by chunk: a character cut at
// a chunk's end waits for the next one.
class CodecToUtf8 {
 public:
  explicit CodecToUtf8(ByteToCharConverter* decoder) noexcept : m_decoder(decoder) {}

  // False on a sequence the page does not have, or one cut off at the end.
  bool pass(const std::vector<char>& chunk, bool last, std::vector<char>& out) {
    out.clear();
    m_held.insert(m_held.end(), chunk.begin(), chunk.end());
    const int32_t perByte = m_decoder->getMaxCharsPerByte() > 0 ? m_decoder->getMaxCharsPerByte() : 1;
    m_units.resize(m_held.size() * static_cast<size_t>(perByte) + 4);
    int32_t in = 0, made = 0;
    try {
      for (;;) {
        const int32_t before = in;
        m_decoder->convert(reinterpret_cast<const signed char*>(m_held.data()), &in,
                           static_cast<int32_t>(m_held.size()), m_units.data(), &made,
                           static_cast<int32_t>(m_units.size()));
        if (in == before || in >= static_cast<int32_t>(m_held.size())) break;
      }
      if (last) m_decoder->flush(m_units.data(), &made, static_cast<int32_t>(m_units.size()));
    } catch (const qx::Exception&) {
      return false;
    }
    m_held.erase(m_held.begin(), m_held.begin() + in);
    if (last && !m_held.empty()) return false;
    std::u16string units = m_lead + std::u16string(m_units.data(), static_cast<size_t>(made));
    m_lead.clear();
    // A leading surrogate at the end waits for its partner.
    if (!last && !units.empty() && units.back() >= 0xD800 && units.back() < 0xDC00) {
      m_lead = units.back();
      units.pop_back();
    }
    const std::string bytes = qxcore::utf16ToUtf8(units);
    out.assign(bytes.begin(), bytes.end());
    return true;
  }

 private:
  ByteToCharConverter* m_decoder;
  std::vector<char> m_held;
  std::vector<char16_t> m_units;
  std::u16string m_lead;
};

class Utf16LeToUtf8 {
 public:
  // Output room for `n` more input bytes, the held ones included.
  static size_t room(size_t n) noexcept { return (n / 2 + 2) * 3 + 4; }

  size_t convert(const char* in, size_t n, bool last, char* out) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(in);
    auto* o = reinterpret_cast<unsigned char*>(out);
    size_t i = 0;
    if (m_hasOdd && n > 0) {
      unit(static_cast<uint32_t>(m_odd) | (static_cast<uint32_t>(p[0]) << 8), o);
      m_hasOdd = false;
      i = 1;
    }
    for (; i + 1 < n; i += 2) {
      const uint32_t u = static_cast<uint32_t>(p[i]) | (static_cast<uint32_t>(p[i + 1]) << 8);
      if (u < 0x80 && m_lead == 0) {
        *o++ = static_cast<unsigned char>(u);
      } else {
        unit(u, o);
      }
    }
    if (i < n) {
      m_odd = p[i];
      m_hasOdd = true;
    }
    if (last) {
      if (m_lead != 0) three(m_lead, o);
      m_lead = 0;
      if (m_hasOdd) *o++ = 0xFF;
      m_hasOdd = false;
    }
    return static_cast<size_t>(o - reinterpret_cast<unsigned char*>(out));
  }

 private:
  static void three(uint32_t u, unsigned char*& o) noexcept {
    *o++ = static_cast<unsigned char>(0xE0 | (u >> 12));
    *o++ = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
    *o++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
  }
  void unit(uint32_t u, unsigned char*& o) noexcept {
    if (m_lead != 0) {
      if (u >= 0xDC00 && u < 0xE000) {
        const uint32_t c = 0x10000 + ((m_lead - 0xD800) << 10) + (u - 0xDC00);
        *o++ = static_cast<unsigned char>(0xF0 | (c >> 18));
        *o++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        m_lead = 0;
        return;
      }
      three(m_lead, o);
      m_lead = 0;
    }
    if (u >= 0xD800 && u < 0xDC00) {
      m_lead = u;
    } else if (u < 0x80) {
      *o++ = static_cast<unsigned char>(u);
    } else if (u < 0x800) {
      *o++ = static_cast<unsigned char>(0xC0 | (u >> 6));
      *o++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
    } else {
      three(u, o);
    }
  }

  uint32_t m_lead = 0;
  unsigned char m_odd = 0;
  bool m_hasOdd = false;
};

// UTF-16 that expat reads itself (a file with a byte-order mark, text in
// big-endian order) passed on as it is, except that a high surrogate
// without its low partner becomes U+FFFF, which expat refuses where it
// stands: its own UTF-16 reading takes any unit after a high surrogate as
// the partner. The bytes of a unit or pair cut by a read wait for the rest.
class SurrogateGuard {
 public:
  explicit SurrogateGuard(bool bigEndian) noexcept : m_big(bigEndian) {}

  // The bytes that can go on now, in `out`.
  void pass(const std::vector<char>& in, bool last, std::vector<char>& out) {
    out.swap(m_held);
    out.insert(out.end(), in.begin(), in.end());
    const size_t units = out.size() / 2;
    size_t cut = units;
    for (size_t i = 0; i < units; ++i) {
      const uint32_t u = unitAt(out, i);
      if (u < 0xD800 || u >= 0xDC00) continue;
      if (i + 1 < units) {
        const uint32_t next = unitAt(out, i + 1);
        if (next >= 0xDC00 && next < 0xE000) {
          ++i;
          continue;
        }
      } else if (!last) {
        // Its partner may come with the next read.
        cut = i;
        break;
      }
      out[2 * i] = out[2 * i + 1] = static_cast<char>(0xFF);
    }
    const size_t keep = last ? out.size() : 2 * cut;
    m_held.assign(out.begin() + static_cast<std::ptrdiff_t>(keep), out.end());
    out.resize(keep);
  }

 private:
  uint32_t unitAt(const std::vector<char>& bytes, size_t i) const noexcept {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return m_big ? (static_cast<uint32_t>(a) << 8) | b : (static_cast<uint32_t>(b) << 8) | a;
  }

  bool m_big;
  std::vector<char> m_held;
};

constexpr QXWCHAR kFeaturePrefix[] = u"http://xml.org/sax/features/";

class CQXSaxXmlReader : public qx::ComObject, public IQXSaxXmlReader2 {
 public:
  CQXSaxXmlReader() { m_attributes.AddRef(); }
  ~CQXSaxXmlReader() override = default;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override { return ComObject::QueryInterface(iid, out); }
  uint32_t AddRef() override { return ComObject::AddRef(); }
  uint32_t Release() override { return ComObject::Release(); }

  static const qx::qcom::InterfaceData* GetComIntfMap() {
    static const qx::qcom::InterfaceData table[] = {
        qx::qcom::offsetRow(IID_IQXSaxXmlReader, qx::qcom::interfaceOffset<IQXSaxXmlReader, CQXSaxXmlReader>()),
        qx::qcom::offsetRow(IID_IQXSaxXmlReader2, qx::qcom::interfaceOffset<IQXSaxXmlReader2, CQXSaxXmlReader>()),
        qx::qcom::endRow()};
    return table;
  }
  static const QXWCHAR* GetComProgID() noexcept { return kQXSaxXmlReaderProgID; }
  static const QXWCHAR* GetComDescription() noexcept { return kQXSaxXmlReaderDescription; }

  // Features: the known ones are all off and stay off.
  QXRESULT GetFeature(const QXWCHAR* name, QXBOOL16* value) override {
    if (name == nullptr || value == nullptr) return E_POINTER;
    QXRESULT hr = knownFeature(name);
    if (QX_FAILED(hr)) return hr;
    *value = 0;
    return S_OK;
  }
  QXRESULT SetFeature(const QXWCHAR* name, QXBOOL16 value) override {
    if (name == nullptr) return E_POINTER;
    QXRESULT hr = knownFeature(name);
    if (QX_FAILED(hr)) return hr;
    return value != 0 ? QX_E_NOT_SUPPORTED : S_OK;
  }
  QXRESULT GetProperty(const QXWCHAR* name, IQXUnknown** value) override {
    if (name == nullptr || value == nullptr) return E_POINTER;
    *value = nullptr;
    return QX_E_NOT_RECOGNIZED;
  }
  QXRESULT SetProperty(const QXWCHAR* name, IQXUnknown*) override {
    return name == nullptr ? E_POINTER : QX_E_NOT_RECOGNIZED;
  }

  QXRESULT SetEntityResolver(IQXSaxEntityResolver* h) override { return keep(m_resolver, h); }
  QXRESULT GetEntityResolver(IQXSaxEntityResolver** h) override { return give(m_resolver, h); }
  QXRESULT SetDTDHandler(IQXSaxDTDHandler* h) override { return keep(m_dtd, h); }
  QXRESULT GetDTDHandler(IQXSaxDTDHandler** h) override { return give(m_dtd, h); }
  QXRESULT SetContentHandler(IQXSaxContentHandler* h) override { return keep(m_content, h); }
  QXRESULT GetContentHandler(IQXSaxContentHandler** h) override { return give(m_content, h); }
  QXRESULT SetErrorHandler(IQXSaxErrorHandler* h) override { return keep(m_error, h); }
  QXRESULT GetErrorHandler(IQXSaxErrorHandler** h) override { return give(m_error, h); }
  QXRESULT SetLexicalHandler(IQXSaxLexicalHandler* h) override { return keep(m_lexical, h); }

  QXRESULT Parse(IQXSaxInputSource* source) override;
  QXRESULT ParseURL(const QXWCHAR* systemId) override;

 private:
  template <class T>
  static QXRESULT keep(qx::Reference<T>& slot, T* handler) noexcept {
    slot = handler;
    return S_OK;
  }
  template <class T>
  static QXRESULT give(const qx::Reference<T>& slot, T** out) noexcept {
    if (out == nullptr) return E_POINTER;
    *out = slot.get();
    if (*out != nullptr) (*out)->AddRef();
    return S_OK;
  }
  static QXRESULT knownFeature(const QXWCHAR* name) {
    const std::u16string full(name);
    const std::u16string prefix(kFeaturePrefix);
    if (full.compare(0, prefix.size(), prefix) != 0) return QX_E_NOT_RECOGNIZED;
    const std::u16string rest = full.substr(prefix.size());
    if (rest == u"namespaces" || rest == u"namespace-prefixes" || rest == u"validation" ||
        rest == u"external-general-entities" || rest == u"external-parameter-entities")
      return S_OK;
    return QX_E_NOT_RECOGNIZED;
  }

  // One parse: pulls chunks from `next` (false at the end) into expat.
  template <class Next>
  QXRESULT run(const std::u16string& systemId, bool forcedUtf16, Next next);

  // A callback's failure stops expat; the first one is the parse's result.
  void check(QXRESULT hr) {
    if (QX_FAILED(hr) && QX_SUCCEEDED(m_failure)) {
      m_failure = hr;
      XML_StopParser(m_parser, XML_FALSE);
    }
  }
  bool live() const noexcept { return QX_SUCCEEDED(m_failure); }
  void flushText() {
    if (m_text.empty() || !live()) {
      m_text.clear();
      return;
    }
    if (m_content) check(m_content->Characters(m_text.data(), static_cast<int32_t>(m_text.size())));
    m_text.clear();
  }
  QXRESULT reportFatal(const std::u16string& message, const std::u16string& systemId, int32_t line, int32_t column);

  static CQXSaxXmlReader* self(void* data) { return static_cast<CQXSaxXmlReader*>(data); }
  static void onStart(void* data, const XML_Char* name, const XML_Char** atts);
  static void onEnd(void* data, const XML_Char* name);
  static void onText(void* data, const XML_Char* s, int len);
  static void onPI(void* data, const XML_Char* target, const XML_Char* pi);
  static void onComment(void* data, const XML_Char* text);
  static void onCdataStart(void* data);
  static void onCdataEnd(void* data);
  static void onDoctypeStart(void* data, const XML_Char* name, const XML_Char* sysid, const XML_Char* pubid, int);
  static void onDoctypeEnd(void* data);
  static void onSkipped(void* data, const XML_Char* name, int);
  static int onUnknownEncoding(void* data, const XML_Char* name, XML_Encoding* info);

  qx::Reference<IQXSaxEntityResolver> m_resolver;
  qx::Reference<IQXSaxDTDHandler> m_dtd;
  qx::Reference<IQXSaxContentHandler> m_content;
  qx::Reference<IQXSaxErrorHandler> m_error;
  qx::Reference<IQXSaxLexicalHandler> m_lexical;
  AttributeList m_attributes;
  XML_Parser m_parser = nullptr;
  QXRESULT m_failure = S_OK;
  Units m_text;
  Units m_name;
  // The map of the single-byte page the document declares, while it parses.
  int m_byteMap[256] = {};
  bool m_haveByteMap = false;
};

int CQXSaxXmlReader::onUnknownEncoding(void* data, const XML_Char*, XML_Encoding* info) {
  CQXSaxXmlReader* r = self(data);
  if (!r->m_haveByteMap) return XML_STATUS_ERROR;
  std::memcpy(info->map, r->m_byteMap, sizeof r->m_byteMap);
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

void CQXSaxXmlReader::onStart(void* data, const XML_Char* name, const XML_Char** atts) {
  CQXSaxXmlReader* r = self(data);
  r->flushText();
  if (!r->live() || !r->m_content) return;
  const char16_t* qName = wideInto(r->m_name, name);
  r->m_attributes.fill(atts);
  r->check(r->m_content->StartElement(u"", qName, qName, &r->m_attributes));
}

void CQXSaxXmlReader::onEnd(void* data, const XML_Char* name) {
  CQXSaxXmlReader* r = self(data);
  r->flushText();
  if (!r->live() || !r->m_content) return;
  const char16_t* qName = wideInto(r->m_name, name);
  r->check(r->m_content->EndElement(u"", qName, qName));
}

void CQXSaxXmlReader::onText(void* data, const XML_Char* s, int len) {
  CQXSaxXmlReader* r = self(data);
  if (len > 0) appendUtf8(r->m_text, s, static_cast<size_t>(len));
}

void CQXSaxXmlReader::onPI(void* data, const XML_Char* target, const XML_Char* pi) {
  CQXSaxXmlReader* r = self(data);
  r->flushText();
  if (!r->live() || !r->m_content) return;
  r->check(r->m_content->ProcessingInstruction(wide(target).c_str(), wide(pi).c_str()));
}

void CQXSaxXmlReader::onComment(void* data, const XML_Char* text) {
  CQXSaxXmlReader* r = self(data);
  r->flushText();
  if (!r->live() || !r->m_lexical) return;
  const std::u16string body = wide(text);
  r->check(r->m_lexical->Comment(body.data(), static_cast<int32_t>(body.size())));
}

void CQXSaxXmlReader::onCdataStart(void* data) {
  CQXSaxXmlReader* r = self(data);
  r->flushText();
  if (r->live() && r->m_lexical) r->check(r->m_lexical->StartCDATA());
}

void CQXSaxXmlReader::onCdataEnd(void* data) {
  CQXSaxXmlReader* r = self(data);
  r->flushText();
  if (r->live() && r->m_lexical) r->check(r->m_lexical->EndCDATA());
}

void CQXSaxXmlReader::onDoctypeStart(void* data, const XML_Char* name, const XML_Char* sysid, const XML_Char* pubid,
                                     int) {
  CQXSaxXmlReader* r = self(data);
  if (!r->live() || !r->m_lexical) return;
  const std::u16string n = wide(name), s = wide(sysid), p = wide(pubid);
  r->check(r->m_lexical->StartDTD(n.c_str(), pubid ? p.c_str() : nullptr, sysid ? s.c_str() : nullptr));
}

void CQXSaxXmlReader::onDoctypeEnd(void* data) {
  CQXSaxXmlReader* r = self(data);
  if (r->live() && r->m_lexical) r->check(r->m_lexical->EndDTD());
}

void CQXSaxXmlReader::onSkipped(void* data, const XML_Char* name, int) {
  CQXSaxXmlReader* r = self(data);
  r->flushText();
  if (r->live() && r->m_content) r->check(r->m_content->SkippedEntity(wide(name).c_str()));
}

QXRESULT CQXSaxXmlReader::reportFatal(const std::u16string& message, const std::u16string& systemId, int32_t line,
                                      int32_t column) {
  if (m_error) {
    qx::Reference<ParseError> error(new ParseError(message, systemId, line, column));
    QXRESULT hr = m_error->FatalError(error.get());
    if (QX_FAILED(hr)) return hr;
  }
  return E_FAIL;
}

template <class Next>
QXRESULT CQXSaxXmlReader::run(const std::u16string& systemId, bool forcedUtf16, Next next) {
  if (m_parser != nullptr) return E_UNEXPECTED;  // a handler parsing again on this reader
  std::vector<char> chunk;
  bool more = next(chunk);
  // The first unit decides how the bytes are read: read on to two bytes.
  while (more && chunk.size() < 2) {
    std::vector<char> extra;
    more = next(extra);
    chunk.insert(chunk.end(), extra.begin(), extra.end());
  }
  // Text from memory comes as UTF-16LE without a mark or a name: the first
  // unit '<' as 3C 00 says so.
  const bool utf16 = forcedUtf16 || (chunk.size() >= 2 && chunk[0] == 0x3C && chunk[1] == 0);
  // A declaration in bytes: read on to its end (or a bound) for its name.
  std::unique_ptr<ByteToCharConverter, void (*)(ByteToCharConverter*)> decoder(
      nullptr, [](ByteToCharConverter* d) { d->Release(); });
  std::unique_ptr<CodecToUtf8> multiByte;
  m_haveByteMap = false;
  if (!utf16 && chunk.size() >= 5 && std::memcmp(chunk.data(), "<?xml", 5) == 0) {
    constexpr size_t kDeclarationBound = 1024;
    while (more && chunk.size() < kDeclarationBound &&
           std::string_view(chunk.data(), chunk.size()).find("?>") == std::string_view::npos) {
      std::vector<char> extra;
      more = next(extra);
      chunk.insert(chunk.end(), extra.begin(), extra.end());
    }
    decoder.reset(decoderFor(declaredEncoding(chunk)));
    if (decoder && decoder->getMaxBytesPerChar() == 1) {
      m_haveByteMap = byteMap(decoder.get(), m_byteMap);
    } else if (decoder) {
      multiByte = std::make_unique<CodecToUtf8>(decoder.get());
    }
  }
  // UTF-16 reaches expat as UTF-8, which it reads fastest; a unit that
  // UTF-16 cannot hold as text becomes bytes that expat refuses where it
  // stands, so faults and positions are those of the UTF-16 text. A
  // multi-byte page reaches it as UTF-8 too.
  m_parser = XML_ParserCreate(utf16 || multiByte ? "UTF-8" : nullptr);
  if (m_parser == nullptr) return E_OUTOFMEMORY;
  if (m_haveByteMap) XML_SetUnknownEncodingHandler(m_parser, &onUnknownEncoding, this);
  XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetUserData(m_parser, this);
  XML_SetElementHandler(m_parser, &onStart, &onEnd);
  XML_SetCharacterDataHandler(m_parser, &onText);
  XML_SetProcessingInstructionHandler(m_parser, &onPI);
  XML_SetCommentHandler(m_parser, &onComment);
  XML_SetCdataSectionHandler(m_parser, &onCdataStart, &onCdataEnd);
  XML_SetDoctypeDeclHandler(m_parser, &onDoctypeStart, &onDoctypeEnd);
  XML_SetSkippedEntityHandler(m_parser, &onSkipped);
  m_failure = S_OK;
  m_text.clear();

  qx::Reference<Locator> locator(new Locator(systemId));
  locator->attach(m_parser);
  QXRESULT result = S_OK;
  if (m_content) check(m_content->SetDocumentLocator(locator.get()));
  if (live() && m_content) check(m_content->StartDocument());
  bool parsed = true;
  Utf16LeToUtf8 transcoder;
  // What expat itself reads as UTF-16: a mark of either order, or '<' in
  // big-endian order.
  const auto byte = [&](size_t i) { return i < chunk.size() ? static_cast<unsigned char>(chunk[i]) : 0x100u; };
  const bool littleMark = byte(0) == 0xFF && byte(1) == 0xFE;
  const bool bigText = (byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0x00 && byte(1) == 0x3C);
  std::unique_ptr<SurrogateGuard> guard;
  if (!utf16 && (littleMark || bigText)) guard = std::make_unique<SurrogateGuard>(bigText);
  std::vector<char> guarded;
  bool undecodable = false;
  while (live()) {
    const bool last = !more;
    XML_Status status = XML_STATUS_ERROR;
    if (utf16) {
      // Straight into expat's buffer: three bytes at most for each unit.
      void* buffer = XML_GetBuffer(m_parser, static_cast<int>(Utf16LeToUtf8::room(chunk.size())));
      if (buffer != nullptr) {
        const size_t made = transcoder.convert(chunk.data(), chunk.size(), last, static_cast<char*>(buffer));
        status = XML_ParseBuffer(m_parser, static_cast<int>(made), last ? XML_TRUE : XML_FALSE);
      }
    } else if (multiByte) {
      if (!multiByte->pass(chunk, last, guarded)) {
        undecodable = true;
        parsed = false;
        break;
      }
      status = XML_Parse(m_parser, guarded.data(), static_cast<int>(guarded.size()), last ? XML_TRUE : XML_FALSE);
    } else if (guard) {
      guard->pass(chunk, last, guarded);
      status = XML_Parse(m_parser, guarded.data(), static_cast<int>(guarded.size()), last ? XML_TRUE : XML_FALSE);
    } else {
      status = XML_Parse(m_parser, chunk.data(), static_cast<int>(chunk.size()), last ? XML_TRUE : XML_FALSE);
    }
    if (status != XML_STATUS_OK) {
      parsed = false;
      break;
    }
    if (last) break;
    chunk.clear();
    more = next(chunk);
  }
  if (!live()) {
    result = m_failure;
  } else if (undecodable) {
    // Where expat stands: the end of what it was given before the fault.
    result = reportFatal(wide(XML_ErrorString(XML_ERROR_INVALID_TOKEN)), systemId,
                         static_cast<int32_t>(XML_GetCurrentLineNumber(m_parser)),
                         static_cast<int32_t>(XML_GetCurrentColumnNumber(m_parser)));
  } else if (!parsed) {
    const XML_Error code = XML_GetErrorCode(m_parser);
    result = reportFatal(wide(XML_ErrorString(code)), systemId, static_cast<int32_t>(XML_GetCurrentLineNumber(m_parser)),
                         static_cast<int32_t>(XML_GetCurrentColumnNumber(m_parser)));
  } else {
    flushText();
    if (live() && m_content) check(m_content->EndDocument());
    result = m_failure;
  }
  locator->detach();
  XML_ParserFree(m_parser);
  m_parser = nullptr;
  m_haveByteMap = false;
  m_text.clear();
  return result;
}

constexpr int32_t kChunk = 64 * 1024;

QXRESULT CQXSaxXmlReader::Parse(IQXSaxInputSource* source) {
  if (source == nullptr) return E_POINTER;
  return qx::callAtBoundary([&]() -> QXRESULT {
    qx::String systemIdText;
    (void)source->GetSystemId(&systemIdText);
    const std::u16string systemId(systemIdText.getData(), static_cast<size_t>(systemIdText.getLength()));
    IQXSaxInputStream* rawBytes = nullptr;
    if (source->GetByteStream(&rawBytes) == S_OK && rawBytes != nullptr) {
      qx::Reference<IQXSaxInputStream> bytes;
      bytes.attach(rawBytes);
      QXRESULT readFailure = S_OK;
      QXRESULT hr = run(systemId, false, [&](std::vector<char>& chunk) {
        chunk.resize(kChunk);
        int32_t count = kChunk;
        QXRESULT r = bytes->Read(reinterpret_cast<int8_t*>(chunk.data()), &count);
        if (QX_FAILED(r)) readFailure = r;
        // -1 is the end; a stream that gives nothing is at its end too.
        if (QX_FAILED(r) || count <= 0) {
          chunk.clear();
          return false;
        }
        chunk.resize(static_cast<size_t>(count < kChunk ? count : kChunk));
        return true;
      });
      return QX_FAILED(readFailure) ? readFailure : hr;
    }
    IQXSaxInputReader* rawChars = nullptr;
    if (source->GetCharacterStream(&rawChars) == S_OK && rawChars != nullptr) {
      qx::Reference<IQXSaxInputReader> chars;
      chars.attach(rawChars);
      QXRESULT readFailure = S_OK;
      std::vector<char16_t> units(kChunk / 2);
      QXRESULT hr = run(systemId, true, [&](std::vector<char>& chunk) {
        int32_t count = kChunk / 2;
        QXRESULT r = chars->Read(units.data(), &count);
        if (QX_FAILED(r)) readFailure = r;
        if (QX_FAILED(r) || count <= 0) {
          chunk.clear();
          return false;
        }
        if (count > kChunk / 2) count = kChunk / 2;
        chunk.resize(static_cast<size_t>(count) * 2);
        for (int32_t i = 0; i < count; ++i) {
          chunk[2 * i] = static_cast<char>(units[i] & 0xFF);
          chunk[2 * i + 1] = static_cast<char>(units[i] >> 8);
        }
        return true;
      });
      return QX_FAILED(readFailure) ? readFailure : hr;
    }
    if (systemId.empty()) return E_INVALIDARG;
    return ParseURL(systemId.c_str());
  });
}

// A URI's path with each %XX as its byte; a % that starts no escape stays.
// An escaped NUL names no file.
bool percentDecoded(std::string& path) {
  const auto hexValue = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hexValue(path[i + 1]) >= 0 && hexValue(path[i + 2]) >= 0) {
      const char byte = static_cast<char>(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2]));
      if (byte == 0) return false;
      out.push_back(byte);
      i += 2;
    } else {
      out.push_back(path[i]);
    }
  }
  path = std::move(out);
  return true;
}

// A local path, or a file: URI naming one; nothing else is fetched.
bool localPath(const std::u16string& id, std::string& path) {
  std::u16string rest = id;
  bool uri = false;
  if (rest.size() >= 5 && (rest.compare(0, 5, u"file:") == 0 || rest.compare(0, 5, u"FILE:") == 0)) {
    uri = true;
    rest = rest.substr(5);
    if (rest.compare(0, 2, u"//") == 0) {
      rest = rest.substr(2);
      // Only this computer: an empty host or "localhost".
      if (rest.compare(0, 9, u"localhost") == 0) rest = rest.substr(9);
      if (rest.empty() || rest[0] != u'/') return false;
    }
  } else {
    for (char16_t c : rest) {
      if (c == u':') {
        // A scheme other than file:.
        const size_t colon = rest.find(u':');
        const size_t slash = rest.find(u'/');
        if (slash == std::u16string::npos || colon < slash) return false;
        break;
      }
    }
  }
  if (rest.empty()) return false;
  // A name that UTF-8 cannot spell names no file here.
  for (size_t i = 0; i < rest.size(); ++i) {
    const char16_t c = rest[i];
    if (c == 0) return false;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < rest.size() && rest[i + 1] >= 0xDC00 && rest[i + 1] < 0xE000) {
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      return false;
    }
  }
  path = qxcore::utf16ToUtf8(rest);
  if (uri) return percentDecoded(path);
  return true;
}

QXRESULT CQXSaxXmlReader::ParseURL(const QXWCHAR* systemId) {
  if (systemId == nullptr) return E_POINTER;
  return qx::callAtBoundary([&]() -> QXRESULT {
    const std::u16string id(systemId);
    std::string path;
    if (!localPath(id, path)) return QX_E_NOT_SUPPORTED;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return E_FAIL;
    QXRESULT hr = run(id, false, [&](std::vector<char>& chunk) {
      chunk.resize(kChunk);
      const size_t n = std::fread(chunk.data(), 1, kChunk, file);
      chunk.resize(n);
      return n > 0;
    });
    std::fclose(file);
    return hr;
  });
}

constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<CQXSaxXmlReader>(CLSID_QXSaxXmlReader),
    qx::qcom::classEntryEnd(),
};

}  // namespace

QX_PLUGIN_MODULE(s_classes);
