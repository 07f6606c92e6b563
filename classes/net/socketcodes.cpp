// Socket result codes, their texts and the per-thread last socket error.
#include <qx/net/SocketCodes.h>

#include <netdb.h>

#include <cerrno>

namespace {

// Translates errno and resolver failures into Winsock numbers, and those numbers into result codes
// and texts. Failures usually pass through winsockErrorFromErrno or winsockErrorFromEai first and
// are then wrapped by one of the two QX_E_SOCKETFrom functions. The last number is remembered per
// thread, apart from the returned code, and a success elsewhere does not clear it.
struct CodeText {
  uint32_t code;
  int32_t low;
  const QXWCHAR* text;
};

// Searched from the top, so the first row with a matching code wins.
const CodeText s_texts[] = {
#include "socket_codes_table.inc"
};

// Each thread has its own copy, starting at 0, so one thread's failure never shows up in another.
thread_local int32_t t_lastSocketError = 0;

// Decides which numbers get a code of their own: 10061 lies in the range 10035 to 10071 and does,
// 10072 does not.
bool isKnownWinsockNumber(int32_t n) {
  return n == 10004 || n == 10009 || n == 10013 || n == 10014 || n == 10022 || n == 10024 ||
         (n >= 10035 && n <= 10071) || n == 10091 || n == 10092 || n == 10093 ||
         (n >= 10101 && n <= 10112) || (n >= 11001 && n <= 11004);
}

}  // namespace

ENUM_QX_E_SOCKET QX_E_SOCKETFromNativeSocketError(int32_t nativeError) {
  if (nativeError == 0) return QX_E_SOCKET_OK;
  if (isKnownWinsockNumber(nativeError)) return QX_E_SOCKET_MAKE(nativeError);
  // An unlisted number is lost from the code and becomes the general failure.
  return static_cast<ENUM_QX_E_SOCKET>(E_FAIL);
}

ENUM_QX_E_SOCKET QX_E_SOCKETFromNativeEaiSocketError(int32_t nativeError) {
  switch (nativeError) {
    case 0:
      return QX_E_SOCKET_OK;
    case 2008:
    case 12022:
    case 12044:
    case 12047:
    case 12109:
    case 13001:
    case 13002:
    case 13003:
    case 14001:
      // These numbers are not known to isKnownWinsockNumber, so without this list they would end
      // as E_FAIL.
      return QX_E_SOCKET_MAKE(nativeError);
    default:
      break;
  }
  // The resolver's own values are negative here; read them as Windows
  // reports the same failures.
  if (nativeError < 0) nativeError = qx::net::winsockErrorFromEai(nativeError, 0);
  return QX_E_SOCKETFromNativeSocketError(nativeError);
}

// Returns static text that the caller must not free. It is never null: an unlisted code reads
// "FAIL".
const QXWCHAR* QXGetDescriptionFromQX_E_SOCKET(ENUM_QX_E_SOCKET code) {
  if (code == 0) return u"OK";
  for (const CodeText& row : s_texts) {
    if (row.code == code) return row.text;
  }
  return u"FAIL";
}

int32_t QXLastNativeSocketError() { return t_lastSocketError; }

namespace qx::net {

// Several errno values can share one number, so the mapping cannot be reversed: EACCES and EPERM
// both give 10013.
int32_t winsockErrorFromErrno(int e) noexcept {
  switch (e) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES:
    case EPERM: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE:
    case ENFILE: return 10024;
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two values differ, since equal case labels would not build.
    case EWOULDBLOCK:
#endif
    case EAGAIN: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    // A send on a connection the peer has reset reports EPIPE here.
    case EPIPE:
    case ECONNRESET: return 10054;
    case ENOBUFS:
    case ENOMEM: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    case EUSERS: return 10068;
    case EDQUOT: return 10069;
    case ESTALE: return 10070;
    case EREMOTE: return 10071;
    case ECANCELED: return 10103;
    // An unmapped errno still yields a failure number.
    default: return QX_WSASYSCALLFAILURE_NUMBER;
  }
}

// errnoValue is used for EAI_SYSTEM only; callers without an errno pass 0.
int32_t winsockErrorFromEai(int eai, int errnoValue) noexcept {
  switch (eai) {
    case 0: return 0;
    case EAI_NONAME: return 11001;
    case EAI_AGAIN: return 11002;
    case EAI_FAIL: return 11003;
#ifdef EAI_NODATA
    case EAI_NODATA: return 11004;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return 11004;
#endif
    case EAI_BADFLAGS: return 10022;
    case EAI_FAMILY: return 10047;
    case EAI_SOCKTYPE: return 10044;
    case EAI_SERVICE: return 10109;
    case EAI_MEMORY: return QX_WSA_NOT_ENOUGH_MEMORY_NUMBER;
    case EAI_OVERFLOW: return 10014;
    case EAI_SYSTEM: {
      int32_t n = winsockErrorFromErrno(errnoValue);
      // EAI_SYSTEM with errno 0 is still a failure, so it must not come out as 0, which means
      // success.
      return n != 0 ? n : QX_WSASYSCALLFAILURE_NUMBER;
    }
    default: return 11003;
  }
}

void setLastSocketError(int32_t winsockError) noexcept { t_lastSocketError = winsockError; }

// Call it straight after the failed system call, before anything else can change errno.
ENUM_QX_E_SOCKET captureSocketError() noexcept {
  int32_t n = winsockErrorFromErrno(errno);
  // Keeps the exact number, even when the returned code is only the general failure.
  t_lastSocketError = n;
  return QX_E_SOCKETFromNativeSocketError(n);
}

}  // namespace qx::net
