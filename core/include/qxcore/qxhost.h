// Host identity: host and user name, a system-information record, the
// computer's own address lists, address-list comparison, a resolver that
// understands IPv6 literals written as "....ipv6-literal.net" names, and
// the decision whether a server name names this computer.
//
// Address lists are the system's struct addrinfo chains (<netdb.h>).
#ifndef QXCORE_QXHOST_H
#define QXCORE_QXHOST_H

#include <qxcore/qxtypes.h>

struct addrinfo;

// Resolver and socket errors are reported as Winsock numbers; the ones the
// resolver gives:
#define QX_WSA_NOT_ENOUGH_MEMORY 8
#define QX_WSAEINVAL 10022
#define QX_WSAESOCKTNOSUPPORT 10044
#define QX_WSAEAFNOSUPPORT 10047
#define QX_WSATYPE_NOT_FOUND 10109
#define QX_WSAHOST_NOT_FOUND 11001
#define QX_WSATRY_AGAIN 11002
#define QX_WSANO_RECOVERY 11003
#define QX_WSANO_DATA 11004

typedef struct STRUCT_QX_SYSTEM_INFO {
  uint64_t totalPhysicalMemory;
  uint64_t availablePhysicalMemory;
  uint64_t totalVirtualMemory;      // the process's address space
  uint64_t availableVirtualMemory;
  uint32_t allocationGranularity;
  uint32_t pageSize;
  uint16_t processorType;           // 8664 on x86-64
  uint16_t processorLevel;          // CPU family
  uint16_t processorRevision;       // model << 8 | stepping
  uint16_t numberOfProcessors;
  uint16_t platformId;              // 2: the NT family's feature set
  uint16_t reserved;                // 0
  uint16_t majorVersion;            // of the operating-system kernel
  uint16_t minorVersion;
  uint16_t buildNumber;
} STRUCT_QX_SYSTEM_INFO;

QXCORE_API QXRESULT QXGetSystemInfo(STRUCT_QX_SYSTEM_INFO* info);

// E_FAIL when the name and its terminator do not fit in `size`.
QXCORE_API QXRESULT QXGetHostNameA(char* buffer, uint32_t size);
QXCORE_API QXRESULT QXGetHostName(QXWCHAR* buffer, uint32_t size);
// The login name of the calling thread's effective user (its number in
// decimal when the user has no entry in the user database).
QXCORE_API QXRESULT QXGetUserName(QXWCHAR* buffer, int32_t size);

// getaddrinfo on a lower-cased copy of the host; "fe80--1s4.ipv6-literal.net"
// is read as fe80::1%4. Null hints mean zeroed hints (no flags, any family).
// Returns 0 or a Winsock error number (QX_WSA*), not a result code.
QXCORE_API int32_t QXgetaddrinfo(const char* host, const char* service, const struct addrinfo* hints,
                                 struct addrinfo** result);
QXCORE_API void QXfreeaddrinfo(struct addrinfo* list);

// 1 when some IPv4 or IPv6 address occurs in both lists (ports and scope
// ids are not compared), else 0.
QXCORE_API QXBOOL16 QXCompareAddressInformation(const struct addrinfo* a, const struct addrinfo* b);

// The computer's interface addresses (IPv4 first, then IPv6, without ::1)
// and the addresses of "localhost". Built once; owned by the library and
// never freed: callers must not free or change them.
QXCORE_API QXRESULT QXGetMyAddressInformation(struct addrinfo** interfaces, struct addrinfo** localhost);

// 1 when the name (host name, address, "localhost", "" ...) names this
// computer, else 0. Never fails: every problem answers 0.
QXCORE_API QXBOOL16 QXIsThisMyComputerA(const char* name);
QXCORE_API QXBOOL16 QXIsThisMyComputerW(const QXWCHAR* name);

#endif  // QXCORE_QXHOST_H
