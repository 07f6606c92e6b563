// The record-level entries: the narrow ZLKCALL family (16-bit lengths,
// local code page) and the wide cvnx family (32-bit lengths, buffer
// maxima, a client attribute record), the stop and initialisation entries,
// and the library's load and unload.
#include <qlclient/qxlib.h>

#include <qxcore/qxmutex.h>
#include <qxcore/qxstring.h>
#include <qxcore/qxsystem.h>

#include <cstring>
#include <memory>
#include <new>

#include "../charset_seam.h"
#include "request.h"

namespace qlr {

namespace {

// Least size of a converted path's buffer. A text of 259 bytes needs 778 and gets 780; one of 260
// needs 781 and gets that.
constexpr uint32_t kPathCopySize = 780;
// Largest operation bias ZLKCALLID lets through: 17029 has bias 17000 and passes this test, 17100
// does not.
constexpr uint32_t kMaxBias = 17000;

// The id is the low 16 bits of the process id. The pid field stays zero here; RunRecordCall fills
// it.
T_CLIENTID defaultClientId() {
  T_CLIENTID id{};
  id.tag = 0x5257;  // "WR"
  id.id = static_cast<uint16_t>(RouterProcessId());
  return id;
}

// Length of a text within the first `limit` bytes of its buffer.
uint32_t textLength(const void* text, uint32_t limit) {
  // Null counts as empty, and a text without a zero in range is as long as the limit: "abcde" with
  // limit 3 gives 3. No byte behind the limit is read.
  if (!text) return 0;
  const void* end = std::memchr(text, 0, limit);
  return end ? static_cast<uint32_t>(static_cast<const char*>(end) - static_cast<const char*>(text)) : limit;
}

// A terminated copy of the first `length` bytes of a caller's text.
std::unique_ptr<char[]> terminatedCopy(const void* text, uint32_t length) {
  // An allocation failure comes back as a null pointer, which the entries turn into CVERR_MEM_ERR
  // instead of letting an exception cross the library's interface.
  std::unique_ptr<char[]> copy(new (std::nothrow) char[length + 1]);
  if (!copy) return copy;
  if (length) std::memcpy(copy.get(), text, length);
  copy[length] = 0;
  return copy;
}

// A converted copy of a caller's text (read within `limit` bytes) in a new
// buffer of `capacity` bytes.
std::unique_ptr<char[]> convertedCopy(const void* text, uint32_t limit, uint32_t capacity, bool toUtf8) {
  // The conversion routines take no source length, so the text is first cut to its limit and
  // terminated in a copy of its own. Callers size the result at three bytes for each source byte
  // plus a zero where the text may fill its limit. Null means that one of the two allocations
  // failed.
  const uint32_t length = textLength(text, limit);
  std::unique_ptr<char[]> source = terminatedCopy(text, length);
  if (!source) return nullptr;
  // Zero-filled: the bytes behind the converted text are read as "none".
  std::unique_ptr<char[]> out(new (std::nothrow) char[capacity]());
  if (!out) return nullptr;
  if (toUtf8) {
    RtLocalToUtf8(out.get(), capacity, source.get());
  } else {
    RtUtf8ToLocal(out.get(), capacity, source.get());
  }
  return out;
}

// Converts UTF-8 text back into the caller's buffer of `capacity` bytes.
void convertBack(void* destination, uint32_t capacity, const char* utf8, uint32_t utf8Capacity) {
  // Nothing is reported from here: with no destination, no room or no memory the caller's buffer
  // simply keeps what it had.
  if (!destination || capacity == 0) return;
  const uint32_t length = textLength(utf8, utf8Capacity);
  std::unique_ptr<char[]> source = terminatedCopy(utf8, length);
  if (!source) return;
  RtUtf8ToLocal(static_cast<char*>(destination), capacity, source.get());
}

// Starts the code-page support once, under the init mutex.
ZLK_STATUS startConversion() {
  // The hold ends on return, so callers that need the mutex for their conversions take it again.
  InitLock hold;
  if (RtIsCharsetInitialized()) return 0;
  return static_cast<ZLK_STATUS>(RtInitCharset(QLR_TRACE_MODULE));
}

// Runs a narrow call through the wide entry: starts the router if needed, puts UTF-8 copies in
// place of the caller's texts, lets PreProcessRequest build the wide arguments, calls
// cvnxUTF8PathID and hands the results back through PostProcessRequest. The copies are owned here
// and must outlive the record that points to them.
ZLK_STATUS RunRecordCall(uint16_t operation, void* posBlock, void* dataBuffer, uint16_t* dataLength,
                         void* keyBuffer, uint8_t keyLength, uint8_t keyNumber, T_CLIENTID* clientId) {
  const uint32_t base = operation % 100u;
  const uint16_t callerLength = dataLength ? *dataLength : 0;
  // A running router needs no start; whatever changes the state does so
  // under the init mutex, which the dispatch takes next.
  if (g_status.routerState.load() != kRunning) {
    // Scoped to this block, so the mutex is free again before the conversions and the dispatch.
    InitLock hold;
    if (const ZLK_STATUS status = InitRouter(true)) return status;
  }
  if (g_config.splashScreen && !SplashStepMade()) SplashTheLogo();

  const uint16_t pid = static_cast<uint16_t>(RouterProcessId());
  // This writes into the caller's own record when it passed one to ZLKCALLID.
  clientId->pid = pid;

  void* key = keyBuffer;
  uint32_t keyLen = keyLength;
  void* data = dataBuffer;
  uint32_t dataLen = callerLength;
  // Declared at function level because key may point here until the conversion below, and the
  // record's buffer size is chosen by comparing against it.
  char quoted[255];
  // The key text is read within the key length the caller gave.
  uint32_t keyTextLimit = keyBuffer ? keyLength : 0;
  if ((base == 0 || base == 14) && keyBuffer &&
      ParseQuotedPath(static_cast<const char*>(keyBuffer), keyLength, g_config.embeddedSpaces != 0, quoted)) {
    key = quoted;
    keyTextLimit = sizeof quoted;
  }

  std::unique_ptr<char[]> keyCopy;
  uint32_t keyCopySize = 0;
  std::unique_ptr<char[]> dataCopy;
  uint32_t dataCopySize = 0;
  bool dataTextConverted = false;
  // From here on key points to the router's UTF-8 copy and the caller's key buffer is only read.
  if (IsPathOperation(base)) {
    if (const ZLK_STATUS status = startConversion()) return status;
    // Taken after startConversion has released its own hold, and dropped at the end of the block,
    // before the dispatch.
    InitLock hold;
    const uint32_t length = textLength(key, keyTextLimit);
    const uint32_t size = std::max(kPathCopySize, length * 3 + 1);
    keyCopy = convertedCopy(key, keyTextLimit, size, true);
    if (!keyCopy) return CVERR_MEM_ERR;
    keyCopySize = size;
    // The wide length counts the terminator: "a.dat" gives 6.
    keyLen = QXStrLenA_32(keyCopy.get()) + 1;
    // A "##" client may put a second text, starting "USER", behind the
    // path's terminator: it travels in the copy behind the converted path.
    if ((base == 0 || base == 14 || base == 64) && clientId->tag == 0x2323 && key == keyBuffer) {
      // Example: key length 12 with "a.b", a zero, "USERbob" and a zero. first is 3 and the second
      // text starts at 4. The test 3 + 5 <= 12 guarantees that the four bytes compared with "USER"
      // lie inside the key. keyLen is 4, so need is 4 + 7 * 3 + 1 = 26, and the buffer keeps the
      // larger 780.
      const uint32_t first = textLength(keyBuffer, keyLength);
      const char* second = static_cast<const char*>(keyBuffer) + first + 1;
      if (first + 5u <= keyLength && std::memcmp(second, "USER", 4) == 0) {
        const uint32_t secondLimit = keyLength - first - 1u;
        const uint32_t need = keyLen + textLength(second, secondLimit) * 3u + 1u;
        const uint32_t both = std::max(size, need);
        std::unique_ptr<char[]> joined(new (std::nothrow) char[both]());
        if (!joined) return CVERR_MEM_ERR;
        std::memcpy(joined.get(), keyCopy.get(), keyLen);
        std::unique_ptr<char[]> converted = convertedCopy(second, secondLimit, both - keyLen, true);
        if (!converted) return CVERR_MEM_ERR;
        // The whole converted buffer is copied, zeros included. keyLen still covers the path
        // alone; the second text is covered only by keyCopySize, which reaches the record as
        // keyBufferSize.
        std::memcpy(joined.get() + keyLen, converted.get(), both - keyLen);
        keyCopy = std::move(joined);
        keyCopySize = both;
      }
    }
    key = keyCopy.get();
    // The full operation number is compared, so a biased 14 does not convert its data. With these
    // two key numbers the data buffer holds text as well.
    if (operation == 14 && (keyNumber == 129 || keyNumber == 131) && dataBuffer) {
      const uint32_t textLen = textLength(dataBuffer, callerLength);
      dataCopySize = textLen * 3 + 1;
      dataCopy = convertedCopy(dataBuffer, callerLength, dataCopySize, true);
      if (!dataCopy) return CVERR_MEM_ERR;
      data = dataCopy.get();
      dataLen = QXStrLenA_32(dataCopy.get()) + 1;
      // Remembered so that the caller's length can be restated in terms of its own text at the
      // end, not of the UTF-8 copy.
      dataTextConverted = true;
    }
  }
  if (base == 42 && (keyNumber == 0 || keyNumber == 2 || keyNumber == 4 || keyNumber == 6)) {
    if (const ZLK_STATUS status = startConversion()) return status;
    InitLock hold;
    // The text ends one byte before the data length; the zero goes into
    // the router's copy, never into the caller's buffer.
    const uint32_t textLimit = callerLength ? callerLength - 1u : 0u;
    // At least one byte, so a zero data length still yields an empty terminated text. A length of
    // 5 reads up to 4 bytes into a copy of 15.
    dataCopySize = std::max<uint32_t>(callerLength * 3u, 1u);
    dataCopy = convertedCopy(dataBuffer, dataBuffer ? textLimit : 0, dataCopySize, true);
    if (!dataCopy) return CVERR_MEM_ERR;
    data = dataCopy.get();
    // For key numbers 4 and 6 the length stays the one the caller gave.
    if (keyNumber == 0 || keyNumber == 2) dataLen = QXStrLenA_32(dataCopy.get()) + 1;
  }

  PreProcessRecord record{};
  record.operation = operation;
  record.posBlock = posBlock;
  record.dataBuffer = data;
  record.keyBuffer = key;
  record.keyLength = keyLen;
  // The size of whichever buffer key points to now: the converted copy, the unquoted path or the
  // caller's key. It must follow every change of key above.
  record.keyBufferSize = keyCopy ? keyCopySize : (key == quoted ? sizeof quoted : keyLength);
  record.keyNumber = keyNumber;
  record.clientId = clientId;
  record.base = static_cast<uint16_t>(base);
  record.callerDataLength = callerLength;
  // A nonzero status here skips both the dispatch and PostProcessRequest and is returned as it is.
  // The lengths, maxima and attributes sent below are those this call leaves in the record.
  ZLK_STATUS status = PreProcessRequest(&record, dataLen, keyLength);
  // The data goes to the router's copy, so the maximum may not exceed that copy's size, whatever
  // the record says.
  if (dataCopy && record.maxData > dataCopySize) record.maxData = dataCopySize;
  const bool dispatched = status == 0;
  if (dispatched) {
    status = cvnxUTF8PathID(operation, posBlock, record.dataBuffer, &record.dataLength, record.maxData,
                            record.keyBuffer, &record.keyLength, record.maxKey, record.keyNumber, record.attrib);
    QLR_TRACE(99, "RunRecordCall: cvnxUTF8PathID stat=%hu", status);
    // Stored before PostProcessRequest, which runs for failed calls too and gets the status
    // through the record.
    record.status = status;
    PostProcessRequest(&record, dataLength);
  }

  // Done after the stop or reset was dispatched, whatever its status, and under the init mutex
  // because it changes the router's state.
  if (!EngineBoundInProcess() && (base == 25 || base == 28)) {
    InitLock hold;
    ShutdownRouter(false, true);
  }

  if (base == 42 && dataCopy && dispatched && status != 0 && dataBuffer) {
    // Only a failure brings the engine's text back.
    convertBack(dataBuffer, callerLength, dataCopy.get(), dataCopySize);
  }
  // Measured in the caller's buffer and without the terminator; the UTF-8 length can be larger
  // than the local text's.
  if (dataTextConverted && dataLength) *dataLength = static_cast<uint16_t>(textLength(dataBuffer, callerLength));
  return status;
}

}  // namespace

}  // namespace qlr

using namespace qlr;

// ---------------------------------------------------------------------------
// Narrow entries

QLROUTER_API ZLK_STATUS ZLKCALLID(uint16_t operation, void* posBlock, void* dataBuffer, uint16_t* dataLength,
                                  void* keyBuffer, uint8_t keyLength, uint8_t keyNumber, T_CLIENTID* clientId) {
  // Splits the number into operation and bias: 1014 is operation 14 with bias 1000. base stays
  // below 100, which keeps the kOpFlags index in range. Calls refused by the checks below are
  // neither counted nor traced.
  const uint32_t base = operation % 100u;
  const uint32_t bias = operation - base;
  if (bias > kMaxBias) return ZERR_INVALID_OP;
  const uint16_t flags = kOpFlags[base];
  // A missing data buffer is refused only when the operation moves data and the length claims
  // some; bases 19 to 21 are exempt.
  if ((flags & (OPF_DATA_OUT | OPF_DATA_IN)) && !dataBuffer && dataLength && *dataLength > 0 &&
      !(base >= 19 && base <= 21))
    return ZERR_INVALID_OP;
  // The exceptions are whole numbers, not bases: 1020 passes, while 1120 still needs OPF_BIAS_OK.
  if (operation >= 100 && !(flags & OPF_BIAS_OK) && operation != 1020 && operation != 1021 && operation != 2020 &&
      operation != 2021 && operation != 17029)
    return ZERR_INVALID_OP;

  // The call's own copy of the default id when the caller gave none.
  T_CLIENTID local = defaultClientId();
  // RunRecordCall writes the pid through this pointer, so a shared default would be changed by
  // concurrent calls.
  T_CLIENTID* id = clientId ? clientId : &local;

  // fetch_add returns the old count, so adding one gives this call its own number, which ties its
  // "in" and "out" trace lines together.
  [[maybe_unused]] const uint32_t call = g_counters.zlkRequests.fetch_add(1) + 1;
  QLR_TRACE(4, "#######################################################################");
  QLR_TRACE(4, "ZLKCALLID-in(%lu): op=%hu, posblk=%#lx, clientID=%#x.%#x.%#x, ApiState=%hu, RouterState=%s",
            static_cast<unsigned long>(call), operation,
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(posBlock)), id->pid, id->tag, id->id,
            g_apiState.load(), MultiStateName(g_status.routerState.load()));
  DumpCallArgs("in", operation, posBlock, dataBuffer, dataLength ? *dataLength : 0, keyBuffer, keyLength, id);

  ZLK_STATUS status = 0;
  // Read once, so that both tests below judge the same state. The order matters: a router that has
  // shut down answers ZERR_INACTIVE even to a stop. Operations 25 and 28 on a router that is not
  // running succeed at once, since RunRecordCall would start it just to stop it.
  const uint16_t state = g_status.routerState.load();
  if (g_apiState.load() == 0 || state == kShutdown) {
    status = ZERR_INACTIVE;
  } else if ((base == 25 || base == 28) && state != kRunning) {
    status = 0;
  } else {
    status = RunRecordCall(operation, posBlock, dataBuffer, dataLength, keyBuffer, keyLength, keyNumber, id);
  }

  QLR_TRACE(4, "ZLKCALLID-out(%lu): op=%hu, stat=%hu", static_cast<unsigned long>(call), operation, status);
  DumpCallArgs("out", operation, posBlock, dataBuffer, dataLength ? *dataLength : 0, keyBuffer, keyLength, id);
  return status;
}

QLROUTER_API ZLK_STATUS ZLKCALL(uint16_t operation, void* posBlock, void* dataBuffer, uint16_t* dataLength,
                                void* keyBuffer, uint8_t keyLength, uint8_t keyNumber) {
  // Gives the same identity that ZLKCALLID uses for a null client id.
  T_CLIENTID id = defaultClientId();
  return ZLKCALLID(operation, posBlock, dataBuffer, dataLength, keyBuffer, keyLength, keyNumber, &id);
}

// ---------------------------------------------------------------------------
// Wide entries

QLROUTER_API ZLK_STATUS cvnxUTF8PathID(uint32_t operation, void* posBlock, void* dataBuffer, uint32_t* dataLength,
                                       uint32_t maxData, void* keyBuffer, uint32_t* keyLength, uint32_t maxKey,
                                       uint32_t keyNumber, void* clientAttrib) {
  // Counted apart from the narrow calls. A record call that gets as far as the dispatch therefore
  // appears in both counters.
  [[maybe_unused]] const uint32_t call = g_counters.cvnxRequests.fetch_add(1) + 1;
  // Handlers read both lengths; a caller without them gets zero lengths.
  uint32_t noDataLength = 0, noKeyLength = 0;
  if (!dataLength) QLR_TRACE(1, "Assertion @ line# %lu in %s", 545ul, "cvnx_router/src/cvnxid");
  uint32_t* dataLen = dataLength ? dataLength : &noDataLength;
  uint32_t* keyLen = keyLength ? keyLength : &noKeyLength;

  QLR_TRACE(4, "----------------------------------------------------------------");
  QLR_TRACE(4, "cvnxUTF8PathID-in(%lu): op=%lu, posblk=%#lx, ApiState=%hu, RouterState=%s, ActiveClients=%lu",
            static_cast<unsigned long>(call), static_cast<unsigned long>(operation),
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(posBlock)), g_apiState.load(),
            MultiStateName(g_status.routerState.load()), static_cast<unsigned long>(ActiveClients()));
  DumpCvnxArgs("in", operation, posBlock, dataBuffer, *dataLen, maxData, keyBuffer, *keyLen, maxKey, keyNumber,
               clientAttrib);

  ZLK_STATUS status = 0;
  const uint32_t base = operation % 100u;
  // Same test as in ZLKCALLID but with the wide family's status. A stop or reset is judged here by
  // the number of active clients, not by the router's state: with none there is nothing to end and
  // the answer is 0.
  if (g_apiState.load() == 0 || g_status.routerState.load() == kShutdown) {
    status = CVERR_CLOSING;
  } else if ((base == 25 || base == 28) && ActiveClients() == 0) {
    status = 0;
  } else {
    status = DispatchOperation(operation, posBlock, dataBuffer, dataLen, maxData, keyBuffer, keyLen, maxKey,
                               keyNumber, clientAttrib);
  }

  QLR_TRACE(4, "cvnxUTF8PathID-out(%lu): op=%lu, stat=%hu", static_cast<unsigned long>(call),
            static_cast<unsigned long>(operation), status);
  DumpCvnxArgs("out", operation, posBlock, dataBuffer, *dataLen, maxData, keyBuffer, *keyLen, maxKey, keyNumber,
               clientAttrib);
  return status;
}

// Wraps cvnxUTF8PathID for callers that use the local code page. Lengths are worked on in local
// copies, so an early return leaves the caller's values alone.
QLROUTER_API ZLK_STATUS cvnxID(uint32_t operation, void* posBlock, void* dataBuffer, uint32_t* dataLength,
                               uint32_t maxData, void* keyBuffer, uint32_t* keyLength, uint32_t maxKey,
                               uint32_t keyNumber, void* clientAttrib) {
  const uint32_t base = operation % 100u;
  uint32_t dataLen = dataLength ? *dataLength : 0;
  uint32_t keyLen = keyLength ? *keyLength : 0;
  void* key = keyBuffer;
  void* data = dataBuffer;
  // Describes the buffer really sent: it becomes the copy's size whenever data is redirected to a
  // copy.
  uint32_t maxDataSent = maxData;
  std::unique_ptr<char[]> keyCopy;
  std::unique_ptr<char[]> dataCopy;
  uint32_t dataCopySize = 0;
  // The key text lies within the key buffer: its size, or the key length.
  const uint32_t keyLimit = keyBuffer ? (maxKey ? maxKey : keyLen) : 0;

  if (IsPathOperation(base)) {
    if (const ZLK_STATUS status = startConversion()) return status;
    const uint32_t length = textLength(keyBuffer, keyLimit);
    keyCopy = convertedCopy(keyBuffer, keyLimit, std::max(kPathCopySize, length * 3 + 1), true);
    if (!keyCopy) return CVERR_MEM_ERR;
    key = keyCopy.get();
    // Replaces the caller's key length with that of the converted path, terminator included.
    keyLen = QXStrLenA_32(keyCopy.get()) + 1;
    if (dataBuffer && (base == 92 || (base == 14 && (keyNumber == 129 || keyNumber == 131)))) {
      // A caller that names its buffer's size is held to it: the copy
      // would read past the buffer.
      if (maxData && dataLen > maxData) return ZERR_DATABUF_TOO_SHORT;
      // Sized from the larger of capacity and sent length, so an answer has room as well: maxData
      // 100 with 40 bytes sent gives 300. The floor of one byte keeps an empty text terminated.
      dataCopySize = std::max<uint32_t>(3u * std::max(maxData, dataLen), 1u);
      // Only the plain 14 has its data converted on the way in. Operation 92 and biased forms of
      // 14 are copied byte for byte.
      if (operation == 14) {
        dataCopy = convertedCopy(dataBuffer, std::max(maxData, dataLen), dataCopySize, true);
        if (!dataCopy) return CVERR_MEM_ERR;
        dataLen = QXStrLenA_32(dataCopy.get()) + 1;
      } else {
        dataCopy.reset(new (std::nothrow) char[dataCopySize]());
        if (!dataCopy) return CVERR_MEM_ERR;
        std::memcpy(dataCopy.get(), dataBuffer, std::min(dataLen, dataCopySize));
      }
      data = dataCopy.get();
      maxDataSent = dataCopySize;
    }
  }
  if (base == 42) {
    if (const ZLK_STATUS status = startConversion()) return status;
    // Here the whole data length may be text, with no byte held back as in RunRecordCall: 10 bytes
    // get a copy of 30.
    dataCopySize = std::max<uint32_t>(dataLen * 3u, 1u);
    dataCopy = convertedCopy(dataBuffer, dataBuffer ? dataLen : 0, dataCopySize, true);
    if (!dataCopy) return CVERR_MEM_ERR;
    dataLen = QXStrLenA_32(dataCopy.get()) + 1;
    data = dataCopy.get();
    maxDataSent = dataCopySize;
  }

  const ZLK_STATUS status =
      cvnxUTF8PathID(operation, posBlock, data, &dataLen, maxDataSent, key, &keyLen, maxKey, keyNumber, clientAttrib);

  // Operation 42 brings text back only on failure; the others do so whenever data came back. For
  // 42 the sent length also counts as capacity, so a caller that left maxData at zero still gets
  // the text.
  if (dataCopy && dataLen != 0 && dataBuffer && (base != 42 || status != 0)) {
    // The caller's buffer holds maxData bytes (at least the length it sent).
    convertBack(dataBuffer, std::max(maxData, base == 42 ? (dataLength ? *dataLength : 0) : 0u), dataCopy.get(),
                dataCopySize);
  }
  // Both lengths go back as the UTF-8 call left them; a null pointer is skipped.
  if (dataLength) *dataLength = dataLen;
  if (keyLength) *keyLength = keyLen;
  return status;
}

// ---------------------------------------------------------------------------
// Stop and initialisation entries

QLROUTER_API ZLK_STATUS WZLKDINIT() { return 0; }
// The alias names a linker symbol, so WZLKDINIT must be defined in this same source file and keep
// an unmangled name.
QLROUTER_API ZLK_STATUS WZRQSHELLINIT() __attribute__((alias("WZLKDINIT")));
QLROUTER_API ZLK_STATUS WZSHELLINIT() __attribute__((alias("WZLKDINIT")));

QLROUTER_API ZLK_STATUS WZLKDSTOP() {
  // Returns before ZLKCALL, so stopping an idle router leaves the call counter and the trace
  // untouched.
  if (g_status.routerState.load() != kRunning) return 0;
  return ZLKCALL(25, nullptr, nullptr, nullptr, nullptr, 0, 0);
}

// Stops for one client id, where WZLKDSTOP uses the default one. A null id is accepted, since
// ZLKCALLID puts its own default in place.
QLROUTER_API ZLK_STATUS WZLKDIDSTOP(T_CLIENTID* clientId) {
  if (g_status.routerState.load() != kRunning) return 0;
  return ZLKCALLID(28, nullptr, nullptr, nullptr, nullptr, 0, 0, clientId);
}

// ---------------------------------------------------------------------------
// Load and unload

namespace {
// Runs while the library is loaded, before dlopen returns or main starts. No priority is given, so
// RouterProcessAttach must not count on static objects of other source files being constructed
// already.
__attribute__((constructor)) void routerAttach() { RouterProcessAttach(); }
// Runs at unload or at normal process exit; a process that is killed or leaves through _exit never
// gets here.
__attribute__((destructor)) void routerDetach() { RouterProcessDetach(); }
}  // namespace
