// Platform types shared by every deliverable of the system.
//
// The system was designed for a platform where wide text is 16-bit and
// `long` is 32-bit. Here wide text is char16_t and the 32-bit integers are
// spelled out, so no exported header ever says `long` (64-bit on Linux).
#ifndef QXCORE_QXTYPES_H
#define QXCORE_QXTYPES_H

#include <cstddef>
#include <cstdint>

static_assert(sizeof(char16_t) == 2, "wide text is 16-bit UTF-16 units");
static_assert(sizeof(void*) == 8, "the system is built for 64-bit hosts");

// What a deliverable exports is marked with one macro; everything else is
// hidden (-fvisibility=hidden).
#define QX_EXPORT __attribute__((visibility("default")))
#define QX_HIDDEN __attribute__((visibility("hidden")))

#ifdef __cplusplus
#define QX_EXTERN_C extern "C"
#else
#define QX_EXTERN_C
#endif

// Flat functions of the core library: C linkage, default visibility.
#define QXCORE_API QX_EXTERN_C QX_EXPORT

typedef char16_t QXWCHAR;          // one UTF-16 unit
typedef int32_t QXLONG;            // the 32-bit "long" of the original platform
typedef uint32_t QXULONG;
typedef uint32_t QXDWORD;
typedef uint16_t QXWORD;
typedef uint8_t QXBYTE;
typedef int16_t QXBOOL16;          // 16-bit truth value: 1 true, 0 false
typedef int32_t QXRESULT;          // 32-bit result code

#define QX_TRUE16 ((QXBOOL16)1)
#define QX_FALSE16 ((QXBOOL16)0)

// Handles of the core library are opaque pointer-sized values; -1 is none.
typedef intptr_t QXHandle;
#define QX_INVALID_HANDLE ((QXHandle)-1)

// The GUID record: 16 bytes, the 32-bit and 16-bit parts little-endian in
// memory (x86-64 is little-endian, so the native fields are the layout).
typedef struct QXGUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} QXGUID;
static_assert(sizeof(QXGUID) == 16, "GUID is 16 bytes");

typedef QXGUID QXCLSID;
typedef QXGUID QXIID;
#ifdef __cplusplus
typedef const QXGUID& QXREFGUID;
typedef const QXGUID& QXREFCLSID;
typedef const QXGUID& QXREFIID;
#endif

// ---------------------------------------------------------------------------
// Result codes. Success is tested by the sign, never by equality with 0:
// QX_S_CREATED (2) is a success too.
#define QX_SUCCEEDED(hr) (((QXRESULT)(hr)) >= 0)
#define QX_FAILED(hr) (((QXRESULT)(hr)) < 0)

#define QX_RC(v) ((QXRESULT)(uint32_t)(v))

#define QX_S_OK QX_RC(0)
#define QX_S_FALSE QX_RC(1)
#define QX_S_CREATED QX_RC(2)

#define QX_E_NOTIMPL QX_RC(0x80004001u)
#define QX_E_NOINTERFACE QX_RC(0x80004002u)
#define QX_E_POINTER QX_RC(0x80004003u)
#define QX_E_ABORT QX_RC(0x80004004u)
#define QX_E_FAIL QX_RC(0x80004005u)
#define QX_E_MODULE_NOT_INITIALIZED QX_RC(0x80004006u)
#define QX_E_NOT_SUPPORTED QX_RC(0x80004007u)
#define QX_E_NOT_RECOGNIZED QX_RC(0x80004008u)
#define QX_E_BUFFER_TOO_SMALL QX_RC(0x80004009u)
#define QX_E_UNEXPECTED QX_RC(0x8000FFFFu)

#define QX_CLASS_E_NOAGGREGATION QX_RC(0x80040110u)
#define QX_CLASS_E_CLASSNOTAVAILABLE QX_RC(0x80040111u)
#define QX_REGDB_E_CLASSNOTREG QX_RC(0x80040154u)

#define QX_E_FILE_NOT_FOUND QX_RC(0x80070002u)    // native errors 2 and 3
#define QX_E_ACCESSDENIED QX_RC(0x80070005u)
#define QX_E_HANDLE QX_RC(0x80070006u)
#define QX_E_OUTOFMEMORY QX_RC(0x8007000Eu)
#define QX_E_END_OF_FILE QX_RC(0x80070026u)      // a read returned no bytes
#define QX_E_INVALIDARG QX_RC(0x80070057u)
#define QX_E_ALREADY_EXISTS QX_RC(0x800700B7u)
#define QX_E_TIMEOUT QX_RC(0x800705B4u)          // a wait that timed out

// The usual short names, for code written in the system's own idiom.
#ifndef QX_NO_SHORT_RESULT_NAMES
#define S_OK QX_S_OK
#define S_FALSE QX_S_FALSE
#define E_NOTIMPL QX_E_NOTIMPL
#define E_NOINTERFACE QX_E_NOINTERFACE
#define E_POINTER QX_E_POINTER
#define E_ABORT QX_E_ABORT
#define E_FAIL QX_E_FAIL
#define E_UNEXPECTED QX_E_UNEXPECTED
#define E_ACCESSDENIED QX_E_ACCESSDENIED
#define E_HANDLE QX_E_HANDLE
#define E_OUTOFMEMORY QX_E_OUTOFMEMORY
#define E_INVALIDARG QX_E_INVALIDARG
#define CLASS_E_NOAGGREGATION QX_CLASS_E_NOAGGREGATION
#define CLASS_E_CLASSNOTAVAILABLE QX_CLASS_E_CLASSNOTAVAILABLE
#define REGDB_E_CLASSNOTREG QX_REGDB_E_CLASSNOTREG
#endif

// ---------------------------------------------------------------------------
// Windows error numbers. They stay the internal currency of the core
// library: Linux errno values are translated to these at each call site
// (see the native-error helpers inside the core), and QXResultFromNative
// turns them into result codes.
#define QX_ERROR_SUCCESS 0u
#define QX_ERROR_INVALID_FUNCTION 1u
#define QX_ERROR_FILE_NOT_FOUND 2u
#define QX_ERROR_PATH_NOT_FOUND 3u
#define QX_ERROR_TOO_MANY_OPEN_FILES 4u
#define QX_ERROR_ACCESS_DENIED 5u
#define QX_ERROR_INVALID_HANDLE 6u
#define QX_ERROR_NOT_ENOUGH_MEMORY 8u
#define QX_ERROR_OUTOFMEMORY 14u
#define QX_ERROR_NO_MORE_FILES 18u
#define QX_ERROR_WRITE_PROTECT 19u
#define QX_ERROR_SHARING_VIOLATION 32u
#define QX_ERROR_LOCK_VIOLATION 33u
#define QX_ERROR_HANDLE_EOF 38u
#define QX_ERROR_NOT_SUPPORTED 50u
#define QX_ERROR_BAD_NETPATH 53u
#define QX_ERROR_FILE_EXISTS 80u
#define QX_ERROR_INVALID_PARAMETER 87u
#define QX_ERROR_BROKEN_PIPE 109u
#define QX_ERROR_DISK_FULL 112u
#define QX_ERROR_INSUFFICIENT_BUFFER 122u
#define QX_ERROR_INVALID_NAME 123u
#define QX_ERROR_MOD_NOT_FOUND 126u
#define QX_ERROR_PROC_NOT_FOUND 127u
#define QX_ERROR_NEGATIVE_SEEK 131u
#define QX_ERROR_DIR_NOT_EMPTY 145u
#define QX_ERROR_BUSY 170u
#define QX_ERROR_ALREADY_EXISTS 183u
#define QX_ERROR_FILENAME_EXCED_RANGE 206u
#define QX_ERROR_BAD_EXE_FORMAT 193u
#define QX_ERROR_PIPE_BUSY 231u
#define QX_ERROR_NO_DATA 232u
#define QX_ERROR_MORE_DATA 234u
#define QX_ERROR_WAIT_TIMEOUT 258u
#define QX_ERROR_NO_MORE_ITEMS 259u
#define QX_ERROR_NOT_OWNER 288u
#define QX_ERROR_TOO_MANY_POSTS 298u
#define QX_ERROR_PIPE_CONNECTED 535u
#define QX_ERROR_ABANDONED_WAIT_0 735u
#define QX_ERROR_IO_PENDING 997u
#define QX_ERROR_NOACCESS 998u
#define QX_ERROR_CANCELLED 1223u
#define QX_ERROR_TIMEOUT 1460u
#define QX_ERROR_INVALID_DATA 13u

#endif  // QXCORE_QXTYPES_H
