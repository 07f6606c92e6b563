// The client support library's small services: narrow-text wrappers over
// the core library (registry, libraries, names, events, critical sections,
// current directory, platform), the library's start and end, counted
// memory, message texts by number and the computer's cluster name.
//
// The library is linked statically into each client deliverable; every
// deliverable has its own copy of the state below. Nothing here throws.
#ifndef QLCLIENT_QXLIB_H
#define QLCLIENT_QXLIB_H

#include <qxcore/qxtypes.h>

#include <atomic>
#include <cstdint>

// ---------------------------------------------------------------------------
// Registry. Roots are the core's root numbers (0 classes 32-bit, 1 machine
// 32-bit, 2 user, 3 classes 64-bit, 4 machine 64-bit). A key handle only
// records root and path; every value operation opens and closes the key.
// Key paths and value names of more than 511 characters give -1.

#define QL_REG_MAX_NAME 511

struct XRegKey {
  uint32_t root;
  QXWCHAR path[QL_REG_MAX_NAME + 1];
};
typedef XRegKey* XREGKEY;

// 0; -1 when no memory or the path does not convert (*key null). The key
// need not exist: the first write creates it.
int32_t xRegOpenKey(uint32_t root, const char* path, XREGKEY* key);
int32_t xRegCloseKey(XREGKEY key);
int32_t xRegDeleteValue(XREGKEY key, const char* name);  // 0 always
// *size on entry: the byte capacity for the stored wide text (255 admits
// 126 characters); on success the bytes read. A value larger than that
// gives the core's 0x80004005; not a string or not convertible into the
// buffer (which holds *size bytes) gives -1.
int32_t xRegGetString(XREGKEY key, const char* name, char* buffer, uint32_t* size);
// Writes the first `length` bytes of text as a string value.
int32_t xRegSetString(XREGKEY key, const char* name, const char* text, uint32_t length);
int32_t xRegGetDword(XREGKEY key, const char* name, uint32_t* value);
int32_t xRegSetDword(XREGKEY key, const char* name, uint32_t value);
// *equal = 1 when the value equals text ignoring case, else 0.
int32_t xRegCompareString(XREGKEY key, const char* name, const char* text, int16_t* equal);
// The first text for choice 1, the second for any other choice.
int32_t xRegSetChoiceString(XREGKEY key, const char* name, const char* first, const char* second,
                            int16_t choice);

// ---------------------------------------------------------------------------
// Names and libraries.

// 1, or 0 when the name's length is not below the capacity.
int16_t xGetUserName(char* buffer, uint32_t capacity);
// The host name in UTF-8; E_FAIL when it and its terminator do not fit.
int32_t xGetHostName(char* buffer, uint32_t capacity);
// The library handle, 0 on failure.
QXHandle xLoadLibrary(const char* name);
void* xGetProcAddress(QXHandle library, const char* symbol);
int16_t xFreeLibrary(QXHandle library);  // 1

// ---------------------------------------------------------------------------
// Events: unnamed, auto-reset, created not signalled.

struct XEvent {
  QXHandle hEvent;  // 0 once closed
};

#define QL_WAIT_OBJECT_0 0u
#define QL_WAIT_TIMEOUT 258u
#define QL_WAIT_FAILED 0xFFFFFFFFu

int32_t xCreateEvent(XEvent* event);  // 0; -9 when it cannot be made
void xCloseEvent(XEvent* event);
void xSetEvent(XEvent* event);
void xResetEvent(XEvent* event);
// 0 when signalled, 258 on time-out, 0xFFFFFFFF for a closed event.
uint32_t xWaitEvent(XEvent* event, uint32_t milliseconds);

// ---------------------------------------------------------------------------
// Critical sections: recursive per thread; the record is the caller's.

struct XCriticalSection {
  QXHandle mutex;
};

int32_t xInitCriticalSection(XCriticalSection* section);  // 0
int32_t xEnterCriticalSection(XCriticalSection* section);  // 0
int32_t xLeaveCriticalSection(XCriticalSection* section);  // 0
void xDeleteCriticalSection(XCriticalSection* section);

// ---------------------------------------------------------------------------
// Current directory and platform.

// Drive 0 is the process's current directory; drive letters name no drive
// here, so every other number fails. 0, or 1 on failure.
int32_t xGetCurrentDirectory(uint32_t drive, char* buffer, uint32_t capacity);
int32_t xSetCurrentDirectory(const char* path);  // 0, or -1
// 2: the NT family.
int32_t xGetPlatform();
// 1 when the path holds exactly one colon with two characters or more
// before it, else 0.
int16_t xIsServerVolumePath(const char* path);

// Counters of the wrappers, for the shut-down trace only (relaxed updates;
// exact counts under concurrent calls are not promised).
extern std::atomic<uint32_t> xEventAllocCnt;    // events created less closed
extern std::atomic<uint32_t> xMutexAllocCnt;    // critical sections made less deleted
extern std::atomic<uint32_t> xClaimedMutexCnt;  // enters less leaves
extern std::atomic<uint32_t> xClaimedEventCnt;  // waits less sets

// ---------------------------------------------------------------------------
// Start-up and counted memory.

int32_t InitQXLIB();  // 0; a second call changes nothing
void ShutdownQXLIB();
// The library mutex while started, else -1.
QXHandle xGetLibraryMutex();

// Blocks of this library's heap, given back with xFreeMem only.
void* xAllocMem(uint32_t size);
void* xReallocMem(void* block, uint32_t size);
void xFreeMem(void* block);
extern std::atomic<uint32_t> xAllocMemCnt;

// Network drive functions: absent here, always null.
typedef uint32_t (*PFN_WNetGetUniversalNameA)(const char*, uint32_t, void*, uint32_t*);
typedef uint32_t (*PFN_WNetGetConnectionA)(const char*, char*, uint32_t*);
extern PFN_WNetGetUniversalNameA pWNetGetUniversalNameA;
extern PFN_WNetGetConnectionA pWNetGetConnectionA;

// ---------------------------------------------------------------------------
// Message texts by number.

struct QXMsgBundle;

// Bundle kinds: which key prefix the bundle's texts use.
#define QL_MSG_KIND_CLIENT 0   // "ClientResourceBundle", "QX_CLIENT_"
#define QL_MSG_KIND_ADMIN 1    // "UPIResourceBundle", "QX_UPI_"
#define QL_MSG_KIND_GENERAL 2  // "DTMSG", "QX_MSG_"
#define QL_MSG_KIND_NONE (-1)

// 0, adding one open when the slot already holds the handle; E_FAIL with
// the slot null when no bundle of that name exists.
int32_t xOpenMessageBundle(const QXWCHAR* name, QXMsgBundle** slot);
// The text's bytes in the ANSI code page, cut to size - 1 and terminated;
// 0 (an empty buffer) when there is no text. Size 0 writes nothing.
uint32_t xGetMessageText(QXMsgBundle* bundle, uint32_t number, char* buffer, uint32_t size);
// 0; frees the handle and clears the slot with the last close.
int32_t xCloseMessageBundle(QXMsgBundle** slot);
// Opens not yet closed (for tests and diagnostics), 0 for null.
int32_t xMessageBundleOpenCount(const QXMsgBundle* bundle);

// ---------------------------------------------------------------------------
// Computer names and key security.

// No cluster exists here: traces that the computer is not in one.
void GetMyComputerNames();
// The cluster name in UTF-8 (empty here).
const char* GetMyClusterName();
// Changes nothing and answers 0: the store's own file modes protect it.
int32_t xSetRegKeySecurity(uint32_t root, const char* path);

#endif  // QLCLIENT_QXLIB_H
