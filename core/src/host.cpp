// Host identity and address information.
#include <qxcore/qxhost.h>
#include <qxcore/qxmem.h>
#include <qxcore/qxmutex.h>
#include <qxcore/qxsystem.h>

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "qxinternal.h"
#include "qxtesthooks.h"
#include "qxlocale.h"
#include "qxutf.h"

namespace {

// ---------------------------------------------------------------------------
// Winsock numbers for what the C library reports.

constexpr uint32_t kWsaEINTR = 10004;
constexpr uint32_t kWsaEACCES = 10013;
constexpr uint32_t kWsaEFAULT = 10014;
constexpr uint32_t kWsaEMFILE = 10024;
constexpr uint32_t kWsaENOBUFS = 10055;
constexpr uint32_t kWsaENAMETOOLONG = 10063;
constexpr uint32_t kWsaENETDOWN = 10050;

// Errors without a case of their own are reported as network down, so the result is never zero,
// even for an errno of zero.
uint32_t wsaFromErrno(int err) {
  switch (err) {
    case EINTR: return kWsaEINTR;
    case EACCES: case EPERM: return kWsaEACCES;
    case EFAULT: return kWsaEFAULT;
    case EINVAL: return QX_WSAEINVAL;
    case EMFILE: case ENFILE: return kWsaEMFILE;
    case ENOBUFS: return kWsaENOBUFS;
    case ENOMEM: return QX_WSA_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG: return kWsaENAMETOOLONG;
    case EAFNOSUPPORT: return QX_WSAEAFNOSUPPORT;
    default: return kWsaENETDOWN;
  }
}

// Translates a getaddrinfo result. savedErrno counts only for EAI_SYSTEM, where the real cause is
// in errno; the caller must have taken it before another call could change it.
int32_t wsaFromEai(int rc, int savedErrno) {
  switch (rc) {
    case 0: return 0;
    case EAI_NONAME: return QX_WSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
    case EAI_NODATA: return QX_WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return QX_WSANO_DATA;
#endif
    case EAI_AGAIN: return QX_WSATRY_AGAIN;
    case EAI_FAIL: return QX_WSANO_RECOVERY;
    case EAI_FAMILY: return QX_WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE: return QX_WSAESOCKTNOSUPPORT;
    case EAI_SERVICE: return QX_WSATYPE_NOT_FOUND;
    case EAI_BADFLAGS: return QX_WSAEINVAL;
    case EAI_MEMORY: return QX_WSA_NOT_ENOUGH_MEMORY;
    case EAI_SYSTEM: return static_cast<int32_t>(wsaFromErrno(savedErrno));
    default: return QX_WSANO_RECOVERY;
  }
}

// ---------------------------------------------------------------------------
// Core mutexes created on first use, under a spin flag, and kept for the
// life of the process.

class LazyMutex {
 public:
  // Being constexpr, it lets the global instances be initialised before any dynamic initialiser
  // runs, so get() works even during start-up.
  explicit constexpr LazyMutex(const char* name) : m_name(name) {}
  QXMutexHandle get() {
    // The fast path takes no lock. This acquire load pairs with the release store below, so a
    // thread that sees the handle also sees the finished mutex.
    QXMutexHandle h = __atomic_load_n(&m_handle, __ATOMIC_ACQUIRE);
    if (h != QX_INVALID_HANDLE) return h;
    while (QXAtomicExchange(&m_spin, 1) == 1) QXSleep(1);
    // Read again under the spin flag: another thread may have created the mutex while this one
    // waited.
    h = m_handle;
    if (h == QX_INVALID_HANDLE) {
      // The handle is published only on success, so a failed creation is tried again by the next
      // caller.
      if (QX_SUCCEEDED(QXMutexCreate(m_name, 0, &h))) __atomic_store_n(&m_handle, h, __ATOMIC_RELEASE);
    }
    // Clears the flag on both outcomes; otherwise later callers that find no handle would sleep in
    // the loop for ever.
    QXAtomicExchange(&m_spin, 0);
    return h;
  }

 private:
  const char* m_name;
  QXMutexHandle m_handle = QX_INVALID_HANDLE;
  volatile int32_t m_spin = 0;
};

// Holds a mutex for one scope. Taking it can fail, so users must ask held() before they touch the
// guarded data.
class MutexGuard {
 public:
  explicit MutexGuard(QXMutexHandle h) : m_h(h), m_held(h != QX_INVALID_HANDLE && QX_SUCCEEDED(QXMutexAcquire(h))) {}
  ~MutexGuard() {
    if (m_held) QXMutexRelease(m_h);
  }
  // A copy would release the same acquisition twice.
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
  bool held() const { return m_held; }

 private:
  QXMutexHandle m_h;
  bool m_held;
};

// Guards g_lists. QXIsThisMyComputerA takes it while holding g_cacheMutex, so code that holds this
// one must not go on to take the cache mutex.
LazyMutex g_addressMutex("QXGetMyAddressInformation");
// Guards g_cache and everything in it.
LazyMutex g_cacheMutex("QXIsThisMyComputerA");

// ---------------------------------------------------------------------------
// Names.

constexpr size_t kNameBuffer = 1026;

// The host name as the system reports it, at most 1025 bytes.
QXRESULT hostName(std::string* out) {
  char buf[kNameBuffer];
  std::memset(buf, 0, sizeof buf);
  // One byte is held back because gethostname need not terminate a name that it cuts; the cleared
  // last byte then ends the string.
  if (gethostname(buf, sizeof buf - 1) != 0) {
    uint32_t wsa = wsaFromErrno(errno);
    qx::core::setLastNativeError(wsa);
    return QXResultFromNative(wsa);
  }
  buf[kNameBuffer - 1] = 0;
  out->assign(buf);
  return QX_S_OK;
}

void lowerInPlace(std::string& s) {
  for (char& c : s) c = static_cast<char>(qx::core::toLowerByte(static_cast<unsigned char>(c)));
}

// Lower case, and "fe80--1s4.ipv6-literal.net" turned into "fe80::1%4".
std::string transformHost(const char* host) {
  std::string s(host);
  // Must come before the search, which knows the suffix in lower case only, and before the test
  // for 's'.
  lowerInPlace(s);
  size_t at = s.find(".ipv6-literal.net");
  if (at != std::string::npos) {
    // The suffix and whatever follows it are dropped.
    s.resize(at);
    for (char& c : s) {
      // An IPv6 address has only hexadecimal digits, so an 's' can stand for the scope separator
      // without being mistaken for one of them.
      if (c == '-') c = ':';
      else if (c == 's') c = '%';
    }
  }
  return s;
}

std::atomic<QXTestResolver> g_testResolver{nullptr};

// The common way to the name services: it calls the test resolver if one is set and getaddrinfo
// otherwise, and records a failure as the last native error. It returns the Winsock number, zero
// on success.
int32_t resolve(const char* host, const char* service, const addrinfo* hints, addrinfo** result) {
  const QXTestResolver stand = g_testResolver.load(std::memory_order_acquire);
  int rc = stand ? stand(host, service, hints, result) : getaddrinfo(host, service, hints, result);
  // Taken at once, before another call can overwrite it; wsaFromEai needs it for EAI_SYSTEM.
  int saved = errno;
  // On failure the list is not defined by getaddrinfo, so it is set to null and callers cannot
  // walk or free a stale pointer.
  if (rc != 0) *result = nullptr;
  int32_t wsa = wsaFromEai(rc, saved);
  if (wsa != 0) qx::core::setLastNativeError(static_cast<uint32_t>(wsa));
  return wsa;
}

// ---------------------------------------------------------------------------
// Own-address lists, built once and never freed.

struct OwnNode {
  addrinfo info;
  sockaddr_storage address;
};

struct OwnLists {
  bool built = false;
  addrinfo* interfaces = nullptr;
  addrinfo* localhost = nullptr;
  // These nodes are not made by getaddrinfo, so a list that contains them must not go to
  // freeaddrinfo.
  addrinfo fixedNode{};       // the loopback's fe80::1%1, when it has it
  sockaddr_in6 fixedAddress{};
  bool fixedInFront = false;
};
OwnLists g_lists;

// The scope is part of the test: fe80::1 on interface index 2 is an ordinary interface address.
bool isFixedLoopbackAddress(const sockaddr_in6& a) {
  static const unsigned char kFe80_1[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(&a.sin6_addr, kFe80_1, 16) == 0 && a.sin6_scope_id == 1;
}

char* copyName(const char* s) { return s ? strdup(s) : nullptr; }

// Fills g_lists from the resolver's answer for localhost and from the interfaces that are up. The
// caller must hold g_addressMutex. If either source fails, its part stays empty and the build
// still finishes.
void buildLists() {
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_family = AF_UNSPEC;
  addrinfo* resolved = nullptr;
  resolve("localhost", nullptr, &hints, &resolved);
  g_lists.localhost = resolved;

  std::vector<sockaddr_in> v4;
  std::vector<sockaddr_in6> v6;
  ifaddrs* ifs = nullptr;
  if (getifaddrs(&ifs) == 0) {
    for (ifaddrs* i = ifs; i; i = i->ifa_next) {
      // An interface can be listed without an address, so the pointer is tested before its family
      // is read.
      if (!i->ifa_addr || !(i->ifa_flags & IFF_UP)) continue;
      if (i->ifa_addr->sa_family == AF_INET) {
        sockaddr_in a;
        // Copied because freeifaddrs below releases the original addresses.
        std::memcpy(&a, i->ifa_addr, sizeof a);
        v4.push_back(a);
      } else if (i->ifa_addr->sa_family == AF_INET6) {
        sockaddr_in6 a;
        std::memcpy(&a, i->ifa_addr, sizeof a);
        v6.push_back(a);
      }
    }
    freeifaddrs(ifs);
  }

  // Points at the link to fill next: first the list head, then the ai_next of the newest node.
  // This keeps the order without a special case for the first node.
  addrinfo** tail = &g_lists.interfaces;
  auto append = [&tail](const void* addr, int family, socklen_t len) {
    OwnNode* node = new OwnNode{};
    std::memcpy(&node->address, addr, len);
    node->info.ai_family = family;
    node->info.ai_addrlen = len;
    node->info.ai_addr = reinterpret_cast<sockaddr*>(&node->address);
    *tail = &node->info;
    tail = &node->info.ai_next;
  };
  // IPv4 addresses go first, so the head of the list is an IPv6 one only if no IPv4 interface is
  // up.
  for (const auto& a : v4) append(&a, AF_INET, sizeof a);

  // Read before the fixed node can be put in front, while localhost still points to the resolver's
  // first entry.
  const char* canon = g_lists.localhost ? g_lists.localhost->ai_canonname : nullptr;
  g_lists.fixedNode.ai_canonname = copyName(canon);
  for (const auto& a : v6) {
    // ::1 is left out of the interface list. The IPv4 loopback has no such test and stays in it.
    if (IN6_IS_ADDR_LOOPBACK(&a.sin6_addr)) continue;
    // The first fe80::1%1 moves to the localhost list; a second one would be appended as an
    // interface address.
    if (isFixedLoopbackAddress(a) && !g_lists.fixedInFront) {
      g_lists.fixedAddress = sockaddr_in6{};
      g_lists.fixedAddress.sin6_family = AF_INET6;
      g_lists.fixedAddress.sin6_addr = a.sin6_addr;
      g_lists.fixedAddress.sin6_scope_id = 1;
      g_lists.fixedNode.ai_family = AF_INET6;
      g_lists.fixedNode.ai_socktype = SOCK_STREAM;
      g_lists.fixedNode.ai_protocol = IPPROTO_TCP;
      g_lists.fixedNode.ai_addrlen = sizeof(sockaddr_in6);
      g_lists.fixedNode.ai_addr = reinterpret_cast<sockaddr*>(&g_lists.fixedAddress);
      // Puts the fixed node before the resolver's list, which may be null; the node then stands
      // alone.
      g_lists.fixedNode.ai_next = g_lists.localhost;
      g_lists.localhost = &g_lists.fixedNode;
      g_lists.fixedInFront = true;
      continue;
    }
    append(&a, AF_INET6, sizeof a);
  }
  // The name goes on the first node only, as getaddrinfo does it. It is a copy, so the two lists
  // do not share the string.
  if (canon && g_lists.interfaces) g_lists.interfaces->ai_canonname = copyName(canon);
  // Set last, so a build cut short by an exception does not pass for a finished one.
  g_lists.built = true;
}

// ---------------------------------------------------------------------------
// Name cache of QXIsThisMyComputerA. The names of this computer stay for
// good; answers of resolved names are kept up to a limit, after which they
// are dropped and found again; "no such host" is such an answer. Other
// failures are not kept when they came at once (a passing resolver failure
// must not make this computer remote for the rest of the process); one
// that came only after a wait (a name service that does not answer) is
// kept for a while, so that not every call pays the wait again.

constexpr size_t kCacheLimit = 512;
// Failures that took at least this long are remembered.
constexpr auto kSlowFailure = std::chrono::milliseconds(100);
// Counted from the moment the failure came back, not from the start of the lookup.
constexpr auto kFailureKept = std::chrono::seconds(30);

// Keys are lower-case names as the caller gave them, before the literal form is rewritten. A
// lookup tries permanent, then resolved, then failedUntil.
struct NameCache {
  std::map<std::string, QXBOOL16> permanent;
  std::map<std::string, QXBOOL16> resolved;
  std::map<std::string, std::chrono::steady_clock::time_point> failedUntil;
  bool filled = false;
};
NameCache* g_cache = nullptr;  // made on first use, freed at exit

void freeCache() {
  delete g_cache;
  g_cache = nullptr;
}

// Enters this computer's own names. The caller holds g_cacheMutex. On false, filled stays unset
// and the next query tries again.
bool fillCache() {
  std::string host;
  // A host without a readable name is no failure; the fixed names still work.
  if (QX_FAILED(hostName(&host))) host.clear();
  lowerInPlace(host);
  addrinfo* interfaces = nullptr;
  addrinfo* localhost = nullptr;
  if (QX_FAILED(QXGetMyAddressInformation(&interfaces, &localhost))) return false;
  for (const char* name : {"localhost", "127.0.0.1", "::1", ""}) g_cache->permanent[name] = QX_TRUE16;
  if (!host.empty()) g_cache->permanent[host] = QX_TRUE16;
  g_cache->filled = true;
  return true;
}

// Numeric names never reach the name services (nor a test's stand-in for
// them): they are only parsed.
int32_t resolveForIdentity(const std::string& name, addrinfo** list) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // With one socket type the resolver gives one entry per address instead of one for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  // AI_NUMERICHOST makes this a pure parse. Its failure is expected for ordinary names and is not
  // recorded as an error, which is why resolve() is not used here.
  if (getaddrinfo(name.c_str(), nullptr, &hints, list) == 0) return 0;
  *list = nullptr;
  hints.ai_flags = 0;
  return resolve(name.c_str(), nullptr, &hints, list);
}

}  // namespace

// ---------------------------------------------------------------------------

QXCORE_API QXRESULT QXGetSystemInfo(STRUCT_QX_SYSTEM_INFO* info) {
  // Fields that cannot be determined below are left at zero.
  std::memset(info, 0, sizeof *info);
  long page = sysconf(_SC_PAGESIZE);
  uint64_t pageSize = page > 0 ? static_cast<uint64_t>(page) : 4096;
  struct sysinfo si;
  // totalram counts units of mem_unit bytes, not always single bytes.
  if (sysinfo(&si) == 0) info->totalPhysicalMemory = static_cast<uint64_t>(si.totalram) * si.mem_unit;
  // Available memory counts the reclaimable cache, as the original's does.
  if (FILE* f = std::fopen("/proc/meminfo", "re")) {
    char line[256];
    unsigned long long kb;
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) info->availablePhysicalMemory = kb * 1024;
    std::fclose(f);
  }
  // Reached when the MemAvailable line could not be read; free pages alone are then the estimate.
  if (info->availablePhysicalMemory == 0) {
    long avail = sysconf(_SC_AVPHYS_PAGES);
    if (avail > 0) info->availablePhysicalMemory = static_cast<uint64_t>(avail) * pageSize;
  }
  // The user address space of x86-64 (47 bits less the top page), or the
  // process's address-space limit when that is smaller.
  uint64_t total = (uint64_t{1} << 47) - pageSize;
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < total) total = rl.rlim_cur;
  info->totalVirtualMemory = total;
  uint64_t used = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "re")) {
    unsigned long long pages;
    // The first number in statm is the total program size in pages.
    if (std::fscanf(f, "%llu", &pages) == 1) used = pages * pageSize;
    std::fclose(f);
  }
  // Both values are unsigned, so the comparison prevents a wrap to a huge number when more is
  // mapped than the total.
  info->availableVirtualMemory = used < total ? total - used : 0;
  info->allocationGranularity = static_cast<uint32_t>(pageSize);  // mmap works in pages
  info->pageSize = static_cast<uint32_t>(pageSize);
#if defined(__x86_64__) || defined(__i386__)
  info->processorType = 8664;
  unsigned eax, ebx, ecx, edx;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
    unsigned family = (eax >> 8) & 0xF, model = (eax >> 4) & 0xF, stepping = eax & 0xF;
    // The extended family is added only when the base field is full: base 0xF with extension 8
    // gives 0x17.
    if (family == 0xF) family += (eax >> 20) & 0xFF;
    // The extended model forms the upper four bits. For eax 0x000906EA the family is 6, the model
    // 0x9E and the stepping 0xA, so the revision stored below is 0x9E0A.
    if (family == 0x6 || family >= 0xF) model |= ((eax >> 16) & 0xF) << 4;
    info->processorLevel = static_cast<uint16_t>(family);
    info->processorRevision = static_cast<uint16_t>((model << 8) | stepping);
  }
#endif
  long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  info->numberOfProcessors = static_cast<uint16_t>(cpus > 0 ? cpus : 1);
  struct utsname u;
  if (uname(&u) != 0) return qx::core::resultFromErrno(errno);
  unsigned major = 0, minor = 0, build = 0;
  // A release such as "5.15.0-91-generic" gives 5, 15 and 0; parts that cannot be read stay zero.
  std::sscanf(u.release, "%u.%u.%u", &major, &minor, &build);
  info->platformId = 2;
  info->majorVersion = static_cast<uint16_t>(major);
  info->minorVersion = static_cast<uint16_t>(minor);
  info->buildNumber = static_cast<uint16_t>(build);
  return QX_S_OK;
}

QXCORE_API QXRESULT QXGetHostNameA(char* buffer, uint32_t size) {
  std::string name;
  QXRESULT hr = hostName(&name);
  if (QX_FAILED(hr)) return hr;
  // The size counts the terminator, so a name of four bytes needs five. Nothing is written when it
  // does not fit.
  if (size < name.size() + 1) return QX_E_FAIL;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return QX_S_OK;
}

QXCORE_API QXRESULT QXGetHostName(QXWCHAR* buffer, uint32_t size) {
  QX_CORE_TRY
  std::string name;
  QXRESULT hr = hostName(&name);
  if (QX_FAILED(hr)) return hr;
  if (size < name.size() + 1) return QX_E_FAIL;
  std::u16string wide = qx::core::ansiToUtf16(name);
  // The check above ensures a size of at least one, so size - 1 cannot wrap. Should the wide form
  // be longer than the buffer, it is cut to leave room for the terminator.
  size_t n = wide.size() < size ? wide.size() : size - 1;
  std::memcpy(buffer, wide.data(), n * sizeof(QXWCHAR));
  buffer[n] = 0;
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXGetUserName(QXWCHAR* buffer, int32_t size) {
  QX_CORE_TRY
  std::string name;
  // The effective user, which differs from the real one in a set-user-ID process.
  uid_t uid = geteuid();
  std::vector<char> scratch(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  int rc;
  // ERANGE means the scratch space was too small. It doubles from 16 KB and stops growing at 1 MB,
  // so the loop ends even if the error persists.
  while ((rc = getpwuid_r(uid, &pw, scratch.data(), scratch.size(), &found)) == ERANGE && scratch.size() < (1u << 20))
    scratch.resize(scratch.size() * 2);
  if (rc == 0 && found && found->pw_name) name = found->pw_name;
  else name = std::to_string(uid);  // no entry: the number stands for the user
  std::u16string wide = qx::core::utf8ToUtf16(name);
  // Negative sizes are refused before the cast, which would turn them into very large ones.
  if (size < 0 || static_cast<uint64_t>(size) < wide.size() + 1) {
    qx::core::setLastNativeError(QX_ERROR_INSUFFICIENT_BUFFER);
    return QXResultFromNative(QX_ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(QXWCHAR));
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API int32_t QXgetaddrinfo(const char* host, const char* service, const struct addrinfo* hints,
                                 struct addrinfo** result) {
  try {
    // Zeroed hints rather than the C library's defaults, whose address
    // configuration filter hides loopback-only families.
    addrinfo zero{};
    if (!hints) hints = &zero;
    if (!host) return resolve(nullptr, service, hints, result);
    std::string name = transformHost(host);
    // name has to outlive the call, since resolve() is given a pointer into it.
    return resolve(name.c_str(), service, hints, result);
  } catch (...) {
    if (result) *result = nullptr;
    return QX_WSA_NOT_ENOUGH_MEMORY;
  }
}

QXCORE_API void QXfreeaddrinfo(struct addrinfo* list) {
  if (list) freeaddrinfo(list);
}

// True as soon as one address of a equals one of b. Ports and IPv6 scopes are not compared,
// entries without an address are skipped, and an empty list matches nothing.
QXCORE_API QXBOOL16 QXCompareAddressInformation(const struct addrinfo* a, const struct addrinfo* b) {
  for (const addrinfo* x = a; x; x = x->ai_next) {
    if (!x->ai_addr) continue;
    for (const addrinfo* y = b; y; y = y->ai_next) {
      if (!y->ai_addr || x->ai_family != y->ai_family) continue;
      // The length is checked before the cast, so a short address is not read past its end.
      if (x->ai_family == AF_INET && x->ai_addrlen >= sizeof(sockaddr_in) && y->ai_addrlen >= sizeof(sockaddr_in)) {
        const auto* p = reinterpret_cast<const sockaddr_in*>(x->ai_addr);
        const auto* q = reinterpret_cast<const sockaddr_in*>(y->ai_addr);
        if (p->sin_addr.s_addr == q->sin_addr.s_addr) return QX_TRUE16;
      } else if (x->ai_family == AF_INET6 && x->ai_addrlen >= sizeof(sockaddr_in6) &&
                 y->ai_addrlen >= sizeof(sockaddr_in6)) {
        const auto* p = reinterpret_cast<const sockaddr_in6*>(x->ai_addr);
        const auto* q = reinterpret_cast<const sockaddr_in6*>(y->ai_addr);
        if (std::memcmp(&p->sin6_addr, &q->sin6_addr, 16) == 0) return QX_TRUE16;
      }
    }
  }
  return QX_FALSE16;
}

// Hands out the shared lists themselves, not copies. Callers must neither change nor free them;
// QXfreeaddrinfo would release nodes that it does not own.
QXCORE_API QXRESULT QXGetMyAddressInformation(struct addrinfo** interfaces, struct addrinfo** localhost) {
  QX_CORE_TRY
  *interfaces = nullptr;
  MutexGuard guard(g_addressMutex.get());
  if (!guard.held()) return QX_E_FAIL;
  if (!g_lists.built) buildLists();
  *interfaces = g_lists.interfaces;
  *localhost = g_lists.localhost;
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXBOOL16 QXIsThisMyComputerA(const char* name) {
  if (!name) return QX_FALSE16;
  try {
    // Held during name resolution too, so a slow lookup makes other callers wait, and the same
    // name is not resolved twice at once.
    MutexGuard guard(g_cacheMutex.get());
    if (!guard.held()) return QX_FALSE16;
    if (!g_cache) {
      g_cache = new NameCache;
      std::atexit(freeCache);
    }
    if (!g_cache->filled && !fillCache()) return QX_FALSE16;

    // Looks at no more than 1025 bytes; a longer name is cut to that length before it is used as a
    // key.
    std::string key(name, strnlen(name, kNameBuffer - 1));
    lowerInPlace(key);
    auto p = g_cache->permanent.find(key);
    if (p != g_cache->permanent.end()) return p->second;
    auto r = g_cache->resolved.find(key);
    if (r != g_cache->resolved.end()) return r->second;
    const auto now = std::chrono::steady_clock::now();
    auto f = g_cache->failedUntil.find(key);
    if (f != g_cache->failedUntil.end()) {
      if (now < f->second) return QX_FALSE16;
      // The time is up, so the name is looked up again below.
      g_cache->failedUntil.erase(f);
    }

    addrinfo* list = nullptr;
    const int32_t failure = resolveForIdentity(transformHost(key.c_str()), &list);
    if (failure == QX_WSAHOST_NOT_FOUND) {
      // The whole map is emptied rather than the oldest entry dropped, since no age is stored. The
      // 513th name therefore starts a new map.
      if (g_cache->resolved.size() >= kCacheLimit) g_cache->resolved.clear();
      g_cache->resolved[key] = QX_FALSE16;
      return QX_FALSE16;
    }
    if (failure != 0) {
      const auto then = std::chrono::steady_clock::now();
      // A failure after 20 ms is forgotten, while one that took 5 seconds answers false for this
      // name until 35 seconds after the lookup began.
      if (then - now >= kSlowFailure) {
        if (g_cache->failedUntil.size() >= kCacheLimit) g_cache->failedUntil.clear();
        g_cache->failedUntil[key] = then + kFailureKept;
      }
      return QX_FALSE16;
    }
    addrinfo* interfaces = nullptr;
    addrinfo* localhost = nullptr;
    QXBOOL16 answer = QX_FALSE16;
    if (QX_SUCCEEDED(QXGetMyAddressInformation(&interfaces, &localhost)))
      answer = (QXCompareAddressInformation(list, localhost) || QXCompareAddressInformation(list, interfaces))
                   ? QX_TRUE16
                   : QX_FALSE16;
    // Only the resolved list belongs to this call; the other two are the shared ones.
    freeaddrinfo(list);
    if (g_cache->resolved.size() >= kCacheLimit) g_cache->resolved.clear();
    g_cache->resolved[key] = answer;
    return answer;
  } catch (...) {
    return QX_FALSE16;
  }
}

QXCORE_API QXBOOL16 QXIsThisMyComputerW(const QXWCHAR* name) {
  if (!name) return QX_FALSE16;
  try {
    std::string narrow = qx::core::utf16ToAnsi(name);
    // The terminator is counted, so names of up to 1025 bytes pass, the same length at which the
    // narrow call cuts.
    if (narrow.size() + 1 > kNameBuffer) return QX_FALSE16;  // does not fit the original's buffer
    return QXIsThisMyComputerA(narrow.c_str());
  } catch (...) {
    return QX_FALSE16;
  }
}

// Null restores getaddrinfo. Answers already cached are kept, so a name asked before is not
// resolved again through the new resolver.
QXCORE_API void QXTestHookResolver(QXTestResolver resolver) {
  g_testResolver.store(resolver, std::memory_order_release);
}
