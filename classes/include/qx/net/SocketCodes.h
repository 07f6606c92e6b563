// Socket result codes: 0 for success, otherwise 0x8BE3 in the high half and
// a Winsock error number in the low half. On Linux the errno values and the
// resolver's EAI_* values are translated into Winsock numbers by meaning, so
// callers compare the same codes on every platform.
#ifndef QX_NET_SOCKETCODES_H
#define QX_NET_SOCKETCODES_H

#include <qx/qxclasses.h>

typedef uint32_t ENUM_QX_E_SOCKET;

#define QX_E_SOCKET_MAKE(wsa) ((ENUM_QX_E_SOCKET)(0x8BE30000u | ((uint32_t)(wsa)&0xFFFFu)))

#define QX_E_SOCKET_OK ((ENUM_QX_E_SOCKET)0u)
#define QX_E_SOCKET_EINTR QX_E_SOCKET_MAKE(10004)
#define QX_E_SOCKET_EBADF QX_E_SOCKET_MAKE(10009)
#define QX_E_SOCKET_EACCES QX_E_SOCKET_MAKE(10013)
#define QX_E_SOCKET_EFAULT QX_E_SOCKET_MAKE(10014)
#define QX_E_SOCKET_EINVAL QX_E_SOCKET_MAKE(10022)
#define QX_E_SOCKET_EMFILE QX_E_SOCKET_MAKE(10024)
#define QX_E_SOCKET_EWOULDBLOCK QX_E_SOCKET_MAKE(10035)
#define QX_E_SOCKET_ENOTSOCK QX_E_SOCKET_MAKE(10038)
#define QX_E_SOCKET_EMSGSIZE QX_E_SOCKET_MAKE(10040)
#define QX_E_SOCKET_EAFNOSUPPORT QX_E_SOCKET_MAKE(10047)
#define QX_E_SOCKET_EADDRINUSE QX_E_SOCKET_MAKE(10048)
#define QX_E_SOCKET_EADDRNOTAVAIL QX_E_SOCKET_MAKE(10049)
#define QX_E_SOCKET_ECONNABORTED QX_E_SOCKET_MAKE(10053)
#define QX_E_SOCKET_ECONNRESET QX_E_SOCKET_MAKE(10054)
#define QX_E_SOCKET_ENOBUFS QX_E_SOCKET_MAKE(10055)
#define QX_E_SOCKET_ENOTCONN QX_E_SOCKET_MAKE(10057)
#define QX_E_SOCKET_ESHUTDOWN QX_E_SOCKET_MAKE(10058)
#define QX_E_SOCKET_ETIMEDOUT QX_E_SOCKET_MAKE(10060)
#define QX_E_SOCKET_ECONNREFUSED QX_E_SOCKET_MAKE(10061)
#define QX_E_SOCKET_HOST_NOT_FOUND QX_E_SOCKET_MAKE(11001)
#define QX_E_SOCKET_TRY_AGAIN QX_E_SOCKET_MAKE(11002)
#define QX_E_SOCKET_NO_RECOVERY QX_E_SOCKET_MAKE(11003)
#define QX_E_SOCKET_NO_DATA QX_E_SOCKET_MAKE(11004)

// Winsock numbers the library produces itself.
#define QX_WSA_NOT_ENOUGH_MEMORY_NUMBER 8
#define QX_WSAEINTR_NUMBER 10004
#define QX_WSAEINVAL_NUMBER 10022
#define QX_WSAESHUTDOWN_NUMBER 10058
#define QX_WSASYSCALLFAILURE_NUMBER 10107
#define QX_WSANO_DATA_NUMBER 11004

// Winsock number (or 0) to a code; numbers without a code give E_FAIL.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QX_E_SOCKETFromNativeSocketError(int32_t nativeError);
// A resolver error to a code: the library's own nine resolver numbers
// (2008, 12022, ...), Winsock numbers, and also the resolver's own negative
// EAI_* values, which are read as the Winsock numbers they stand for.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QX_E_SOCKETFromNativeEaiSocketError(int32_t nativeError);
// Constant English text of a code, owned by the library; "OK" for 0 and
// "FAIL" for anything that is not a socket code.
QXCLASSES_EXTERN_C const QXWCHAR* QXGetDescriptionFromQX_E_SOCKET(ENUM_QX_E_SOCKET code);
// The Winsock number of the calling thread's last failed socket call.
QXCLASSES_EXTERN_C int32_t QXLastNativeSocketError();

namespace qx::net {

// errno to the Winsock number of the same meaning (0 stays 0; a value with
// no Winsock counterpart gives WSASYSCALLFAILURE, never the raw errno).
QXCLASSES_API int32_t winsockErrorFromErrno(int errnoValue) noexcept;
// A value returned by getaddrinfo/getnameinfo to the Winsock number that
// Windows reports for it (EAI_NONAME 11001, EAI_AGAIN 11002, ...);
// EAI_SYSTEM reads `errnoValue`.
QXCLASSES_API int32_t winsockErrorFromEai(int eaiValue, int errnoValue) noexcept;
// Records a Winsock number as the thread's last socket error.
QXCLASSES_API void setLastSocketError(int32_t winsockError) noexcept;
// Records errno (translated) as the thread's last socket error and returns
// its code. Call right after the failed socket call.
QXCLASSES_API ENUM_QX_E_SOCKET captureSocketError() noexcept;

}  // namespace qx::net

#endif  // QX_NET_SOCKETCODES_H
