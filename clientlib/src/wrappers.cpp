// Narrow-text wrappers over the core library.
#include <qlclient/qxlib.h>

#include <qxcore/qxfile.h>
#include <qxcore/qxhost.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxmutex.h>
#include <qxcore/qxregistry.h>
#include <qxcore/qxstring.h>
#include <qxcore/qxsync.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "textconv.h"

using namespace qlclient::detail;

// These four go up and down with the calls below and are traced by ShutdownQXLIB. They are for
// diagnosis only and steer nothing.
std::atomic<uint32_t> xEventAllocCnt{0};
std::atomic<uint32_t> xMutexAllocCnt{0};
std::atomic<uint32_t> xClaimedMutexCnt{0};
std::atomic<uint32_t> xClaimedEventCnt{0};

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// A null name stands for the empty one. Names over QL_REG_MAX_NAME units are refused before the
// registry is asked.
bool valueName(const char* name, std::u16string& out) {
  return toWide(name ? name : "", out, QL_REG_MAX_NAME);
}

ENUM_QX_HKEY rootOf(XREGKEY key) { return static_cast<ENUM_QX_HKEY>(key->root); }

}  // namespace

// ---------------------------------------------------------------------------
// Registry

int32_t xRegOpenKey(uint32_t root, const char* path, XREGKEY* key) {
  // Nothing is opened in the registry: the handle only records the root and the wide path. A key
  // that does not exist therefore shows up at the first read, not here.
  if (!key) return -1;
  *key = nullptr;
  std::u16string wide;
  if (!toWide(path, wide, QL_REG_MAX_NAME)) return -1;
  XRegKey* record = new (std::nothrow) XRegKey;
  if (!record) return -1;
  record->root = root;
  // Relies on the length check above: record->path must hold QL_REG_MAX_NAME units and the
  // terminator.
  std::memcpy(record->path, wide.c_str(), (wide.size() + 1) * sizeof(QXWCHAR));
  xSetRegKeySecurity(root, path);
  *key = record;
  return 0;
}

// Frees the record made by xRegOpenKey; null is allowed.
int32_t xRegCloseKey(XREGKEY key) {
  delete key;
  return 0;
}

int32_t xRegDeleteValue(XREGKEY key, const char* name) {
  std::u16string wide;
  // The outcome is not reported: a missing value, a null key and a name that does not convert also
  // give 0.
  if (key && valueName(name, wide)) QXRegistryDeleteValue(rootOf(key), key->path, wide.c_str());
  return 0;
}

// On entry *size is the capacity of buffer in bytes. On success it holds the registry's byte
// count, which is that of the wide text and not of the narrow text in buffer.
int32_t xRegGetString(XREGKEY key, const char* name, char* buffer, uint32_t* size) {
  if (!key || !buffer || !size) return -1;
  std::u16string wide;
  if (!valueName(name, wide)) return -1;
  const uint32_t capacity = *size;
  std::vector<char16_t> text(capacity / 2 + 1, 0);
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING;
  // The same capacity limits the wide form. "abc" with its terminator takes 4 bytes in buffer but
  // 8 in the registry, so a capacity of 4 is too small to read it.
  QXDWORD bytes = capacity;
  const QXRESULT hr = QXRegistryGetValue(rootOf(key), key->path, wide.c_str(), &type, text.data(), &bytes);
  if (QX_FAILED(hr)) return hr;
  if (type != QX_REG_TYPE_STRING) return -1;
  // The stored text may lack a terminator, so one is set. With a capacity of 10, text has 6 units,
  // and a full read of 10 bytes puts the zero at index 5.
  text[std::min<size_t>(bytes / 2, text.size() - 1)] = 0;
  std::string narrow;
  if (!toNarrow(text.data(), narrow) || narrow.size() + 1 > capacity) return -1;
  std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
  *size = bytes;
  return 0;
}

int32_t xRegSetString(XREGKEY key, const char* name, const char* text, uint32_t length) {
  if (!key) return -1;
  std::u16string wideName, wideText;
  if (!valueName(name, wideName) || !toWide(text, length, wideText)) return -1;
  // The byte count includes the terminator, so "abc" is stored as 8 bytes.
  return QXRegistrySetValue(rootOf(key), key->path, wideName.c_str(), QX_REG_TYPE_STRING, wideText.c_str(),
                            static_cast<QXDWORD>((wideText.size() + 1) * sizeof(QXWCHAR)));
}

int32_t xRegGetDword(XREGKEY key, const char* name, uint32_t* value) {
  if (!key || !value) return -1;
  std::u16string wide;
  if (!valueName(name, wide)) return -1;
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_DWORD;
  uint32_t data = 0;
  QXDWORD bytes = sizeof data;
  const QXRESULT hr = QXRegistryGetValue(rootOf(key), key->path, wide.c_str(), &type, &data, &bytes);
  if (QX_FAILED(hr)) {
    // A longer value of another type does not fit 4 bytes: it is still no number.
    ENUM_QX_REG_TYPE stored = QX_REG_TYPE_DWORD;
    QXDWORD needed = 0;
    // The second query has no buffer and asks only for the type. It tells "exists but is no
    // number", which gives -1, from a real registry error, which is passed on. A missing value
    // needs no second look.
    if (hr != QX_E_FILE_NOT_FOUND &&
        QX_SUCCEEDED(QXRegistryGetValue(rootOf(key), key->path, wide.c_str(), &stored, nullptr, &needed)) &&
        stored != QX_REG_TYPE_DWORD)
      return -1;
    return hr;
  }
  if (type != QX_REG_TYPE_DWORD) return -1;
  *value = data;
  return 0;
}

int32_t xRegSetDword(XREGKEY key, const char* name, uint32_t value) {
  if (!key) return -1;
  std::u16string wide;
  if (!valueName(name, wide)) return -1;
  return QXRegistrySetValue(rootOf(key), key->path, wide.c_str(), QX_REG_TYPE_DWORD, &value, sizeof value);
}

int32_t xRegCompareString(XREGKEY key, const char* name, const char* text, int16_t* equal) {
  // Cleared first, so a failed read also leaves "not equal" behind.
  if (equal) *equal = 0;
  char value[256] = {};
  // The limit applies to the wide form: 255 bytes hold 126 characters and a terminator. A longer
  // value makes the read fail, and that error is returned rather than "not equal".
  uint32_t size = 255;
  const int32_t rc = xRegGetString(key, name, value, &size);
  if (rc != 0) return rc;
  // Upper and lower case count as the same. A null text equals nothing, yet the call still
  // succeeds.
  if (equal) *equal = (text && QXStrICmpA(value, text) == 0) ? 1 : 0;
  return 0;
}

int32_t xRegSetChoiceString(XREGKEY key, const char* name, const char* first, const char* second,
                            int16_t choice) {
  // Only 1 picks the first text; every other choice picks the second.
  const char* text = choice == 1 ? first : second;
  if (!text) return -1;
  return xRegSetString(key, name, text, QXStrLenA_32(text));
}

// ---------------------------------------------------------------------------
// Names and libraries

int16_t xGetUserName(char* buffer, uint32_t capacity) {
  // Returns 1 for success and 0 for failure, the opposite of the registry calls above. A name that
  // does not fit is refused, not cut.
  if (!buffer || capacity == 0) return 0;
  char16_t wide[256] = {};
  if (QX_FAILED(QXGetUserName(wide, 256))) return 0;
  std::string narrow;
  if (!toNarrow(wide, narrow) || narrow.size() >= capacity) return 0;
  std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
  return 1;
}

int32_t xGetHostName(char* buffer, uint32_t capacity) {
  char local[1026] = {};
  const QXRESULT hr = QXGetHostNameA(local, sizeof local);
  if (QX_FAILED(hr)) return hr;
  std::string utf8;
  // The host name leaves as UTF-8, while xGetUserName gives its text in the local code page.
  if (!localToUtf8(local, utf8)) return QX_E_FAIL;
  if (!buffer || utf8.size() + 1 > capacity) return QX_E_FAIL;
  std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
  return 0;
}

QXHandle xLoadLibrary(const char* name) {
  std::u16string wide;
  if (!toWide(name, wide, 510)) return 0;
  QXHandle library = QX_INVALID_HANDLE;
  // Failure is reported as 0 rather than QX_INVALID_HANDLE, so callers can test the result like a
  // pointer. xGetProcAddress relies on this and checks only for 0.
  if (QX_FAILED(QXLibOpen(wide.c_str(), &library)) || library == QX_INVALID_HANDLE) return 0;
  return library;
}

void* xGetProcAddress(QXHandle library, const char* symbol) {
  std::u16string wide;
  if (!library || !toWide(symbol, wide)) return nullptr;
  void* address = nullptr;
  if (QX_FAILED(QXLibGetSymbol(library, wide.c_str(), &address))) return nullptr;
  return address;
}

int16_t xFreeLibrary(QXHandle library) {
  // Both 0 and QX_INVALID_HANDLE are skipped, so the result of a failed load may be passed in.
  if (library && library != QX_INVALID_HANDLE) QXLibClose(library);
  return 1;
}

// ---------------------------------------------------------------------------
// Events

int32_t xCreateEvent(XEvent* event) {
  if (!event) return -9;
  QXAutoEventHandle handle = QX_INVALID_HANDLE;
  if (QX_FAILED(QXAutoEventCreate(&handle))) {
    // An hEvent of 0 means "no event", and the other event calls test for it. Critical sections
    // use QX_INVALID_HANDLE for the same purpose.
    event->hEvent = 0;
    return -9;
  }
  event->hEvent = handle;
  xEventAllocCnt.fetch_add(1, kRelaxed);
  return 0;
}

void xCloseEvent(XEvent* event) {
  if (!event || !event->hEvent) return;
  xEventAllocCnt.fetch_sub(1, kRelaxed);
  QXAutoEventDestroy(event->hEvent);
  // Makes a second close do nothing, so the count does not drop twice.
  event->hEvent = 0;
}

void xSetEvent(XEvent* event) {
  if (!event || !event->hEvent) return;
  xClaimedEventCnt.fetch_sub(1, kRelaxed);
  QXAutoEventSet(event->hEvent);
}

void xResetEvent(XEvent* event) {
  if (event && event->hEvent) QXAutoEventReset(event->hEvent);
}

uint32_t xWaitEvent(XEvent* event, uint32_t milliseconds) {
  if (!event || !event->hEvent) return QL_WAIT_FAILED;
  xClaimedEventCnt.fetch_add(1, kRelaxed);
  // Only a timeout is told apart; every other result that is not QX_S_OK becomes QL_WAIT_FAILED.
  const QXRESULT hr = QXAutoEventWait(event->hEvent, milliseconds);
  if (hr == QX_S_OK) return QL_WAIT_OBJECT_0;
  if (hr == QX_E_TIMEOUT) return QL_WAIT_TIMEOUT;
  return QL_WAIT_FAILED;
}

// ---------------------------------------------------------------------------
// Critical sections

int32_t xInitCriticalSection(XCriticalSection* section) {
  if (!section) return 0;
  // Marks the section as having no mutex until the create call fills it in. Enter and leave do
  // nothing while this marker is set.
  section->mutex = QX_INVALID_HANDLE;
  QXMutexCreate(nullptr, QX_MUTEX_STATS_EXEMPT, &section->mutex);
  xMutexAllocCnt.fetch_add(1, kRelaxed);
  return 0;
}

int32_t xEnterCriticalSection(XCriticalSection* section) {
  if (!section || section->mutex == QX_INVALID_HANDLE) return 0;
  QXMutexAcquire(section->mutex);
  // Counted after the acquire, and taken off before the release, so the number covers sections
  // that are held and not threads still waiting.
  xClaimedMutexCnt.fetch_add(1, kRelaxed);
  return 0;
}

int32_t xLeaveCriticalSection(XCriticalSection* section) {
  if (!section || section->mutex == QX_INVALID_HANDLE) return 0;
  xClaimedMutexCnt.fetch_sub(1, kRelaxed);
  QXMutexRelease(section->mutex);
  return 0;
}

void xDeleteCriticalSection(XCriticalSection* section) {
  if (!section) return;
  // Lowered even if the mutex is already gone, to match xInitCriticalSection, which always counts.
  // Call it once for each init.
  xMutexAllocCnt.fetch_sub(1, kRelaxed);
  if (section->mutex != QX_INVALID_HANDLE) QXMutexDestroy(section->mutex);
  section->mutex = QX_INVALID_HANDLE;
}

// ---------------------------------------------------------------------------
// Current directory and platform

int32_t xGetCurrentDirectory(uint32_t drive, char* buffer, uint32_t capacity) {
  // Drive letters name no drive on this system.
  if (drive != 0 || !buffer || capacity == 0) return 1;
  std::vector<char16_t> wide(4096);
  if (QX_FAILED(QXDirGetCurrent(wide.data(), static_cast<uint32_t>(wide.size())))) return 1;
  std::string narrow;
  // A path that does not convert or does not fit gives 1 and leaves buffer untouched; it is not
  // cut.
  if (!toNarrow(wide.data(), narrow) || narrow.size() + 1 > capacity) return 1;
  std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
  return 0;
}

// Every failure becomes -1, so the core's own error code is lost to the caller.
int32_t xSetCurrentDirectory(const char* path) {
  std::u16string wide;
  if (!toWide(path, wide)) return -1;
  return QX_FAILED(QXDirSetCurrent(wide.c_str())) ? -1 : 0;
}

int32_t xGetPlatform() { return 2; }

int16_t xIsServerVolumePath(const char* path) {
  if (!path) return 0;
  const char* colon = std::strchr(path, ':');
  // Exactly one colon is allowed, so "A1:B:C" is refused.
  if (!colon || std::strchr(colon + 1, ':')) return 0;
  // At least two characters must stand before the colon. "SYS:PUBLIC" has it at index 3 and gives
  // 1, while "C:/x" has it at index 1 and counts as a drive letter.
  return colon - path >= 2 ? 1 : 0;
}

// Does nothing and reports success for any key; xRegOpenKey calls it and ignores the result.
int32_t xSetRegKeySecurity(uint32_t, const char*) { return 0; }
