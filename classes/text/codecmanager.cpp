// The codec manager, the adapters over codec plug-ins, the built-in codec
// table and the converters' start-up.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include <qxcore/qxmodule.h>

#include <qx/text/charset/AMP7Converters.h>
#include <qx/text/charset/CodecManager.h>
#include <qx/text/charset/EncInfo.h>
#include <qx/text/charset/IQXCharCodecRuns.h>
#include <qx/text/charset/SingleByteConverters.h>
#include <qx/text/charset/UTFConverters.h>
#include <qx/util/ByteBuffers.h>

#include "namemap.h"

// {E9DE4D9A-BF89-4A97-B974-1F50BC5A8C61}
const QXIID IID_IQXCharCodec = {0xE9DE4D9A, 0xBF89, 0x4A97, {0xB9, 0x74, 0x1F, 0x50, 0xBC, 0x5A, 0x8C, 0x61}};
// {66FF6D6D-E1EF-4A0B-BBB8-6688F25A898E}
const QXIID IID_IQXCharCodecRuns = {0x66FF6D6D, 0xE1EF, 0x4A0B, {0xBB, 0xB8, 0x66, 0x88, 0xF2, 0x5A, 0x89, 0x8E}};

namespace qx::text::charset {

// ---------------------------------------------------------------------------
// CodecClasses

CodecClasses::CodecClasses(const Class* encoder, const Class* decoder) noexcept
    : m_encoder(const_cast<Class*>(encoder)), m_decoder(const_cast<Class*>(decoder)) {}

CodecClasses::~CodecClasses() = default;

// ---------------------------------------------------------------------------
// CodecManager

struct CodecManager::Map {
  ObjectNameMap<CodecClasses> byName{101};
};

// Written only under managerLock but read without it in getInstance. The release store there pairs
// with the acquire load, so a thread that sees the pointer also sees the finished manager.
std::atomic<CodecManager*> CodecManager::m_instance{nullptr};

namespace {

// Stands in for the library's global lock around the singleton's creation
// and destruction.
std::mutex& managerLock() {
  // A function-local static is built on first use, so the lock works even when a static
  // initialiser elsewhere asks for the manager.
  static std::mutex lock;
  return lock;
}

}  // namespace

CodecManager::CodecManager() : m_map(new Map()) {}

CodecManager::~CodecManager() { delete m_map; }

CodecManager* CodecManager::getInstance() {
  CodecManager* instance = m_instance.load(std::memory_order_acquire);
  if (instance != nullptr) return instance;
  std::lock_guard<std::mutex> guard(managerLock());
  // Looks again under the lock, because another thread may have created the manager between the
  // first load and this point.
  instance = m_instance.load(std::memory_order_relaxed);
  if (instance == nullptr) {
    instance = new CodecManager();
    m_instance.store(instance, std::memory_order_release);
  }
  return instance;
}

// Deletes the manager under the creation lock. Pointers handed out by getInstance dangle
// afterwards, so no other thread may still be using one. A later getInstance builds a new manager
// with an empty map.
void CodecManager::freeInstance() {
  if (m_instance.load(std::memory_order_acquire) == nullptr) return;
  std::lock_guard<std::mutex> guard(managerLock());
  delete m_instance.exchange(nullptr, std::memory_order_acq_rel);
}

// Stores the encoder and decoder classes under the upper-cased name. The first registration of a
// name wins and later ones are ignored without an error. Both classes are looked up by name at
// once, so the class table must be registered before this is called.
void CodecManager::registerCodec(const char16_t* name, const char16_t* encoderClassName,
                                 const char16_t* decoderClassName) {
  if (name == nullptr) return;
  std::u16string key = upperAscii(name);
  if (m_map->byName.containsKey(key)) return;
  const Class* encoder = Class::forName(encoderClassName);
  const Class* decoder = Class::forName(decoderClassName);
  m_map->byName.putIfAbsent(key, new CodecClasses(encoder, decoder));
}

Object* CodecManager::getEncoder(const char16_t* name) { return lookup(name, true, 0); }

Object* CodecManager::getDecoder(const char16_t* name) { return lookup(name, false, 0); }

namespace {

// The plug-in of ProgID prefix + name, or null when none can be created.
IQXCharCodec* createCodec(const char16_t* name) {
  // Joins the prefix and the name as the caller spelled it, not the upper-cased key. An
  // unregistered ProgID and a plug-in that cannot be created both end in null, so lookup goes on
  // to the alias step in either case.
  std::u16string progId(QX_CHARCODEC_PROGID_PREFIX);
  progId += name;
  QXCLSID clsid;
  if (QX_FAILED(QXComClassIDFromProgID(progId.c_str(), &clsid))) return nullptr;
  void* codec = nullptr;
  if (QX_FAILED(QXComCreateObject(clsid, nullptr, IID_IQXCharCodec, &codec))) return nullptr;
  return static_cast<IQXCharCodec*>(codec);
}

}  // namespace

// Tries three sources in turn: the registered classes, a codec plug-in, and the encoding
// information, which may give another name for the same encoding. A registered name therefore
// takes precedence over a plug-in of the same name. Null means that none of them knew the name.
Object* CodecManager::lookup(const char16_t* name, bool encoder, int depth) {
  if (name == nullptr) return nullptr;
  const std::u16string key = upperAscii(name);
  if (const CodecClasses* entry = m_map->byName.get(key)) {
    const Class* cls = encoder ? entry->getEncoderClass() : entry->getDecoderClass();
    // A new converter for each call, so callers do not share conversion state.
    return cls->createInstance();
  }
  if (IQXCharCodec* codec = createCodec(name)) {
    // The adapter takes its own reference; ours goes whatever happens.
    struct Release {
      IQXCharCodec* codec;
      ~Release() { codec->Release(); }
    } release{codec};
    if (encoder) return new CTBCom(codec);
    return new BTCCom(codec);
  }
  // An alias or a code page number: once more under the canonical name.
  STRUCT_QX_ENCINFO info;
  // The depth limit allows one renaming. If "1252" resolves to "CP1252", the second round finds
  // that name in the map; if it did not, the search would end there and not follow a further name.
  if (depth > 0 || QX_FAILED(QXGetEncInfoByName(name, &info)) || info.name == nullptr) return nullptr;
  // The same name again would only repeat the two searches that have just failed.
  if (upperAscii(info.name) == key) return nullptr;
  return lookup(info.name, encoder, depth + 1);
}

// ---------------------------------------------------------------------------
// Adapters

namespace {

// The codec's run face, or null.
IQXCharCodecRuns* runsOf(IQXCharCodec* codec) {
  // On success the caller owns the reference that QueryInterface added, and the adapters give it
  // back in their destructors. A codec without this interface is no error: the adapters then
  // convert item by item.
  void* runs = nullptr;
  if (QX_FAILED(codec->QueryInterface(IID_IQXCharCodecRuns, &runs))) return nullptr;
  return static_cast<IQXCharCodecRuns*>(runs);
}

// What a run reports, kept within what it was given.
int32_t within(int32_t value, int32_t limit) { return std::clamp(value, 0, std::max(limit, 0)); }

}  // namespace

// Takes a reference of its own and reads the codec's fixed properties once. If a query fails, the
// catch block returns the reference, because the destructor does not run for an object whose
// constructor throws. The run interface is asked for last and may be missing.
BTCCom::BTCCom(IQXCharCodec* codec) : m_codec(codec), m_runs(nullptr) {
  m_codec->AddRef();
  try {
    checkResult(m_codec->GetName(&m_encodingName));
    checkResult(m_codec->GetMaxBytesPerChar(&m_maxBytesPerChar));
    checkResult(m_codec->GetMaxCharsPerByte(&m_maxCharsPerByte));
  } catch (...) {
    m_codec->Release();
    throw;
  }
  m_runs = runsOf(m_codec);
}

BTCCom::~BTCCom() {
  if (m_runs != nullptr) m_runs->Release();
  m_codec->Release();
}

// Alternates between two ways of decoding. The codec's run call takes as much as it can in one go,
// and the base class then handles the item where the run stopped, after which the run is tried
// again. A run that fails moves neither position, so its input goes to the base class.
int32_t BTCCom::convert(const signed char* in, int32_t* inPos, int32_t inEnd, char16_t* out, int32_t* outPos,
                        int32_t outEnd) {
  if (m_runs == nullptr) return BTCMultiByte::convert(in, inPos, inEnd, out, outPos, outEnd);
  // Kept because outPos moves in several places, and the result is the number of units written in
  // this call.
  const int32_t start = *outPos;
  // The most bytes of one character always hold a whole sequence, so the
  // item-by-item step over that window sees no false end of input.
  const int32_t window = std::max(m_maxBytesPerChar, 1);
  // With a limit of 4 bytes per character and a run that stops at 12 of 20 bytes, the base class
  // sees bytes 12 to 15. The window is at least 1, since an empty one would end the conversion
  // without progress.
  while (*inPos < inEnd) {
    int32_t read = 0;
    int32_t written = 0;
    if (QX_SUCCEEDED(m_runs->DecodeRun(in + *inPos, inEnd - *inPos, out + *outPos, outEnd - *outPos, &read,
                                       &written))) {
      *inPos += within(read, inEnd - *inPos);
      *outPos += within(written, outEnd - *outPos);
    }
    if (*inPos >= inEnd) break;
    // The item the run stopped at: substituted, refused or incomplete as
    // IQXCharCodec says.
    const int32_t ip = *inPos;
    // Both positions are noted after the run, so the test below judges the base class step alone.
    const int32_t op = *outPos;
    BTCMultiByte::convert(in, inPos, std::min(inEnd, ip + window), out, outPos, outEnd);
    // No movement means that the item is incomplete or the output is full. Leaving here also
    // guarantees an end, since each further pass has moved at least one position.
    if (*inPos == ip && *outPos == op) break;
  }
  return *outPos - start;
}

// On entry length is the number of bytes available, and the codec changes it to the number
// consumed. The code point starts as 0xFFFD, so a codec that fails without setting it yields the
// replacement character.
uint32_t BTCCom::convertBytes(const signed char* bytes, int32_t& length) {
  uint32_t cp = 0xFFFD;
  const QXRESULT hr = m_codec->DecodeChar(bytes, &length, &cp);
  // A codec that asks for more bytes answers success with nothing
  // consumed: report that as incomplete, not as a refusal.
  if (length == 0 && QX_SUCCEEDED(hr) && cp == 0xFFFD) return 0;
  return cp;
}

// Follows the same pattern as BTCCom. The scratch buffer is created last inside the try block, so
// when an exception arrives only the codec reference has to be given back.
CTBCom::CTBCom(IQXCharCodec* codec) : m_codec(codec), m_runs(nullptr), m_bytes(nullptr) {
  m_codec->AddRef();
  try {
    checkResult(m_codec->GetName(&m_encodingName));
    checkResult(m_codec->GetMaxBytesPerChar(&m_maxBytesPerChar));
    checkResult(m_codec->GetMaxCharsPerByte(&m_maxCharsPerByte));
    m_bytes = new util::RWByteBuffer(kScratchBytes);
    m_bytes->AddRef();
  } catch (...) {
    m_codec->Release();
    throw;
  }
  m_runs = runsOf(m_codec);
}

CTBCom::~CTBCom() {
  if (m_runs != nullptr) m_runs->Release();
  m_bytes->Release();
  m_codec->Release();
}

// The encoding counterpart of BTCCom::convert: a run first, then the base class for the item that
// stopped it, until the input ends or nothing moves.
int32_t CTBCom::convert(const char16_t* in, int32_t* inPos, int32_t inEnd, signed char* out, int32_t* outPos,
                        int32_t outEnd) {
  if (m_runs == nullptr) return CTBMultiByte::convert(in, inPos, inEnd, out, outPos, outEnd);
  const int32_t start = *outPos;
  while (*inPos < inEnd) {
    // A held leading surrogate belongs to the item-by-item step.
    if (m_pendingHigh == 0) {
      int32_t read = 0;
      int32_t written = 0;
      if (QX_SUCCEEDED(m_runs->EncodeRun(in + *inPos, inEnd - *inPos, out + *outPos, outEnd - *outPos, &read,
                                         &written))) {
        *inPos += within(read, inEnd - *inPos);
        *outPos += within(written, outEnd - *outPos);
      }
      if (*inPos >= inEnd) break;
    }
    // Two units hold any character, a surrogate pair included.
    const int32_t ip = *inPos;
    // Noted after the run, as in BTCCom::convert. Taking a leading surrogate into m_pendingHigh
    // moves the input position without any output, so both positions have to be compared.
    const int32_t op = *outPos;
    CTBMultiByte::convert(in, inPos, std::min(inEnd, ip + 2), out, outPos, outEnd);
    if (*inPos == ip && *outPos == op) break;
  }
  return *outPos - start;
}

// Encodes one code point through the scratch buffer and copies the result to the caller. Returns
// the number of bytes, -1 if the codec refuses the character, or 0 if it wrote nothing or more
// than fits.
int32_t CTBCom::convertChar(uint32_t codePoint, signed char* out, int32_t capacity) {
  // Empty the buffer so that a codec that writes nothing leaves nothing.
  m_bytes->getWriteLock(0);
  m_bytes->releaseWriteLock(0);
  if (QX_FAILED(m_codec->EncodeChar(codePoint, m_bytes->asByteBuffer()))) return -1;
  const int32_t n = m_bytes->GetLength();
  // Tested before the copy, so a result of 4 bytes with a capacity of 3 leaves the output
  // untouched.
  if (n <= 0 || n > capacity) return 0;
  const int8_t* data = nullptr;
  checkResult(m_bytes->GetReadLock(&data));
  std::memcpy(out, data, static_cast<size_t>(n));
  // The lock has to be given back, because the next character starts by taking the write lock on
  // this same buffer.
  checkResult(m_bytes->ReleaseReadLock());
  return n;
}

// ---------------------------------------------------------------------------
// The built-in codec table

#define QX_CS u"qx::text::charset::"
// Adjacent literals join into full class names: the row for "CP437" names
// qx::text::charset::CTBCP437 as encoder and qx::text::charset::BTCCP437 as decoder. These must
// match the names in s_charsetClasses, since registerCodec looks them up there.
#define QX_CANON(name, cp, cls) {u##name, cp, nullptr, QX_CS "CTB" cls, QX_CS "BTC" cls}
// An alias row carries the canonical name and no code page, but names the classes itself. The
// manager can therefore serve an alias directly, without the second round in lookup.
#define QX_ALIAS(name, canon, cls) {u##name, 0, u##canon, QX_CS "CTB" cls, QX_CS "BTC" cls}

namespace {

// Each canonical row comes before its aliases, and the row with a null name ends the table. The
// alias "ASCII" repeats its canonical name, and registerCodec skips it because the key is already
// there. A new encoding needs its class rows in s_charsetClasses as well.
const CodecTableRow s_codecTable[] = {
    QX_CANON("ASCII", 20127, u"ASCII"),
    QX_ALIAS("ANSI_X3.4-1968", "ASCII", u"ASCII"),
    QX_ALIAS("ISO-IR-6", "ASCII", u"ASCII"),
    QX_ALIAS("ANSI_X3.4-1986", "ASCII", u"ASCII"),
    QX_ALIAS("ISO_646.IRV:1991", "ASCII", u"ASCII"),
    QX_ALIAS("ASCII", "ASCII", u"ASCII"),
    QX_ALIAS("ISO646-US", "ASCII", u"ASCII"),
    QX_ALIAS("US-ASCII", "ASCII", u"ASCII"),
    QX_ALIAS("US", "ASCII", u"ASCII"),
    QX_ALIAS("IBM367", "ASCII", u"ASCII"),
    QX_ALIAS("CP367", "ASCII", u"ASCII"),
    QX_ALIAS("CSASCII", "ASCII", u"ASCII"),
    QX_ALIAS("646", "ASCII", u"ASCII"),
    QX_ALIAS("DEFAULT", "ASCII", u"ASCII"),
    QX_ALIAS("ASCII7", "ASCII", u"ASCII"),
    // The default encoding is reported as "CP" and the code page number.
    QX_ALIAS("CP20127", "ASCII", u"ASCII"),
    QX_CANON("ISO8859_1", 28591, u"ISO8859_1"),
    QX_ALIAS("ISO_8859-1:1987", "ISO8859_1", u"ISO8859_1"),
    QX_ALIAS("ISO-IR-100", "ISO8859_1", u"ISO8859_1"),
    QX_ALIAS("ISO_8859-1", "ISO8859_1", u"ISO8859_1"),
    QX_ALIAS("ISO-8859-1", "ISO8859_1", u"ISO8859_1"),
    QX_ALIAS("LATIN1", "ISO8859_1", u"ISO8859_1"),
    QX_ALIAS("L1", "ISO8859_1", u"ISO8859_1"),
    QX_ALIAS("IBM819", "ISO8859_1", u"ISO8859_1"),
    QX_ALIAS("CP819", "ISO8859_1", u"ISO8859_1"),
    QX_ALIAS("CSISOLATIN1", "ISO8859_1", u"ISO8859_1"),
    QX_ALIAS("8859_1", "ISO8859_1", u"ISO8859_1"),
    QX_ALIAS("ISO_8859-1:1978", "ISO8859_1", u"ISO8859_1"),
    QX_ALIAS("IBM-819", "ISO8859_1", u"ISO8859_1"),
    QX_ALIAS("819", "ISO8859_1", u"ISO8859_1"),
    QX_ALIAS("CP28591", "ISO8859_1", u"ISO8859_1"),
    QX_CANON("CP437", 437, u"CP437"),
    QX_ALIAS("IBM437", "CP437", u"CP437"),
    QX_ALIAS("437", "CP437", u"CP437"),
    QX_ALIAS("CSPC8CODEPAGE437", "CP437", u"CP437"),
    QX_ALIAS("IBM-437", "CP437", u"CP437"),
    QX_CANON("CP1252", 1252, u"CP1252"),
    QX_ALIAS("WINDOWS-1252", "CP1252", u"CP1252"),
    QX_CANON("UTF-8", 65001, u"UTF8"),
    QX_ALIAS("UTF8", "UTF-8", u"UTF8"),
    QX_ALIAS("UTF_8", "UTF-8", u"UTF8"),
    QX_ALIAS("CP65001", "UTF-8", u"UTF8"),
    QX_CANON("UTF-16LE", 0, u"UTF16LE"),
    QX_CANON("UTF-16BE", 0, u"UTF16BE"),
    QX_CANON("UTF-32BE", 0, u"UTF32BE"),
    QX_CANON("UTF-32LE", 0, u"UTF32LE"),
    QX_CANON("AMP-7", 0, u"AMP7"),
    QX_ALIAS("A7", "AMP-7", u"AMP7"),
    {nullptr, 0, nullptr, nullptr, nullptr},
};

}  // namespace

#undef QX_CS
#undef QX_CANON
#undef QX_ALIAS

// The table is static, so the pointer stays valid and must not be freed. It comes without a
// length: readers go on until they meet a row with a null name.
const CodecTableRow* builtinCodecTable() noexcept { return s_codecTable; }

// ---------------------------------------------------------------------------
// Classes

namespace {

// Gives the class table a plain function address for each type that can be built without
// arguments.
template <class T>
Object* create() {
  return new T();
}

// For classes that are listed but cannot be created by name, such as BTCCom, whose constructor
// needs a codec. Their creation function is null.
#define QX_CLASS(name, type) {u"qx::text::charset::" name, &typeid(type), nullptr}
#define QX_CLASS_NEW(name, type) {u"qx::text::charset::" name, &typeid(type), &create<type>}

// Links each class name to its type and, where there is one, its creation function. A converter
// named in the codec table needs a QX_CLASS_NEW row, because lookup creates it through its Class.
// The all-null row ends the table.
const ClassTableRow s_charsetClasses[] = {
    QX_CLASS("ByteToCharConverter", ByteToCharConverter),
    QX_CLASS("CharToByteConverter", CharToByteConverter),
    QX_CLASS("BTCSingleByte", BTCSingleByte),
    QX_CLASS("CTBSingleByte", CTBSingleByte),
    QX_CLASS_NEW("BTCASCII", BTCASCII),
    QX_CLASS_NEW("CTBASCII", CTBASCII),
    QX_CLASS_NEW("BTCISO8859_1", BTCISO8859_1),
    QX_CLASS_NEW("CTBISO8859_1", CTBISO8859_1),
    QX_CLASS("BTCSingleByteTable", BTCSingleByteTable),
    QX_CLASS("CTBSingleByteTable", CTBSingleByteTable),
    QX_CLASS_NEW("BTCCP1252", BTCCP1252),
    QX_CLASS_NEW("CTBCP1252", CTBCP1252),
    QX_CLASS_NEW("BTCCP437", BTCCP437),
    QX_CLASS_NEW("CTBCP437", CTBCP437),
    QX_CLASS("BTCMultiByte", BTCMultiByte),
    QX_CLASS("CTBMultiByte", CTBMultiByte),
    QX_CLASS("ByteToCharUTF", ByteToCharUTF),
    QX_CLASS("CharToByteUTF", CharToByteUTF),
    QX_CLASS("BTCUTF16", BTCUTF16),
    QX_CLASS("CTBUTF16", CTBUTF16),
    QX_CLASS_NEW("BTCUTF16BE", BTCUTF16BE),
    QX_CLASS_NEW("CTBUTF16BE", CTBUTF16BE),
    QX_CLASS_NEW("BTCUTF16LE", BTCUTF16LE),
    QX_CLASS_NEW("CTBUTF16LE", CTBUTF16LE),
    QX_CLASS("BTCUTF32", BTCUTF32),
    QX_CLASS("CTBUTF32", CTBUTF32),
    QX_CLASS_NEW("BTCUTF32BE", BTCUTF32BE),
    QX_CLASS_NEW("CTBUTF32BE", CTBUTF32BE),
    QX_CLASS_NEW("BTCUTF32LE", BTCUTF32LE),
    QX_CLASS_NEW("CTBUTF32LE", CTBUTF32LE),
    QX_CLASS_NEW("BTCUTF8", BTCUTF8),
    QX_CLASS_NEW("CTBUTF8", CTBUTF8),
    QX_CLASS_NEW("BTCAMP7", BTCAMP7),
    QX_CLASS_NEW("CTBAMP7", CTBAMP7),
    QX_CLASS("BTCCom", BTCCom),
    QX_CLASS("CTBCom", CTBCom),
    QX_CLASS_NEW("InvalidCharacterException", InvalidCharacterException),
    QX_CLASS_NEW("UnmappableCharacterException", UnmappableCharacterException),
    QX_CLASS_NEW("UnknownEncodingException", UnknownEncodingException),
    {nullptr, nullptr, nullptr},
};

#undef QX_CLASS
#undef QX_CLASS_NEW

}  // namespace

void registerCharsetClasses() { ClassManagerBase::getInstance()->registerTable(s_charsetClasses); }

// ---------------------------------------------------------------------------
// Start-up and shut-down

namespace {

// Separate from managerLock on purpose: initializeCharsets holds this lock while getInstance takes
// the other, and a std::mutex must not be locked twice by one thread. Code that holds managerLock
// must not ask for this one, or two threads could block each other.
std::mutex& startLock() {
  static std::mutex lock;
  return lock;
}

std::atomic<bool> s_started{false};

}  // namespace

// Brings up the classes, the codec names and the encoding table, once until the next shut-down.
// Calls after that return on the first atomic load without locking.
void initializeCharsets() {
  if (s_started.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> guard(startLock());
  // A thread that waited for the lock finds the work already done here.
  if (s_started.load(std::memory_order_relaxed)) return;
  // Must come first, since registerCodec resolves class names as it goes.
  registerCharsetClasses();
  CodecManager* manager = CodecManager::getInstance();
  for (const CodecTableRow* row = s_codecTable; row->name != nullptr; ++row) {
    manager->registerCodec(row->name, row->encoderClass, row->decoderClass);
  }
  buildEncodingTable();
  // Set last, so a thread that sees true on the unlocked path also sees the finished tables. If a
  // step above throws, the flag stays false and the next call tries again.
  s_started.store(true, std::memory_order_release);
}

// Clears the flag first, then frees the encoding table and the manager, the reverse of the order
// in which they were built. The lock keeps out a concurrent start-up but not threads that are
// converting or looking up names, so those must have finished.
void uninitializeCharsets() {
  std::lock_guard<std::mutex> guard(startLock());
  s_started.store(false, std::memory_order_release);
  freeEncodingTable();
  CodecManager::freeInstance();
}

}  // namespace qx::text::charset
