// Host identity and address information. Only loopback names, numeric
// addresses and made-up names under ".qxtest.invalid" are ever resolved; the
// made-up names are answered by a stand-in resolver that a child copy of
// this binary preloads, so nothing reaches a name server.
#ifdef QX_TEST_FAKE_RESOLVER

// ---- the stand-in resolver (built as its own module) -----------------------
#include <dlfcn.h>
#include <netdb.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {
using GetAddrInfoFn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
std::mutex g_lock;
// Lookups per name as spelled by the caller, guarded by g_lock. The map is created by the first
// counted lookup and kept until the process ends; as a plain pointer it is null without a
// constructor having run, so a very early lookup finds it usable.
std::map<std::string, int>* g_counts;

// RTLD_NEXT finds the getaddrinfo that comes after this module in the search order, which is the
// system's; the plain name would lead back to the function below and recurse. The static keeps the
// result of the first search.
GetAddrInfoFn realGetAddrInfo() {
  static GetAddrInfoFn fn = reinterpret_cast<GetAddrInfoFn>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return fn;
}

// The length test comes first because s.size() - n would wrap around for a string shorter than the
// suffix.
bool endsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}
}  // namespace

// The tests find this through dlsym, hence the C name and default visibility. It returns 0 for a
// name not yet counted, and the spelling, including case, must be the one the resolver was given.
extern "C" __attribute__((visibility("default"))) int qxtest_fake_lookups(const char* name) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_counts) return 0;
  auto it = g_counts->find(name);
  return it == g_counts->end() ? 0 : it->second;
}

extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service,
                                                                  const struct addrinfo* hints,
                                                                  struct addrinfo** res) {
  int count = 0;
  std::string name = node ? node : "";
  // Calls restricted to numeric hosts ask no name server and are left out, so a count stands for
  // real lookups. For them count stays 0.
  if (!hints || !(hints->ai_flags & AI_NUMERICHOST)) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_counts) g_counts = new std::map<std::string, int>;
    count = ++(*g_counts)[name];
  }
  if (!endsWith(name, ".qxtest.invalid")) return realGetAddrInfo()(node, service, hints, res);
  if (hints && (hints->ai_flags & AI_NUMERICHOST)) return EAI_NONAME;
  if (name.rfind("fail-noname.", 0) == 0) return EAI_NONAME;
  if (name.rfind("fail-again.", 0) == 0) return EAI_AGAIN;
  if (name.rfind("fail-fail.", 0) == 0) return EAI_FAIL;
  if (name.rfind("flaky", 0) == 0 && count == 1) return EAI_AGAIN;  // first lookup fails
  const char* address = name.rfind("remote", 0) == 0 ? "192.0.2.1" : "127.0.0.1";
  struct addrinfo numeric;
  std::memset(&numeric, 0, sizeof numeric);
  // With a numeric address the real function makes no lookup but still builds a list that
  // freeaddrinfo can release. Of the caller's arguments just the service and the result pointer
  // are passed on; its hints are replaced.
  numeric.ai_flags = AI_NUMERICHOST;
  numeric.ai_socktype = SOCK_STREAM;
  return realGetAddrInfo()(address, service, &numeric, res);
}

#else

// ---- the tests --------------------------------------------------------------
#include <qxcore/qxhost.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "qxtest_child.h"
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qxtest_text.h"

extern char** environ;

namespace {

// Set in the environment of the child copy; inChild looks at its presence, not its value. Child
// tests skip themselves without it, and the test that starts the child skips itself with it.
const char* const kChildFlag = "QX_HOST_TEST_CHILD";

// Whether the machine's own resolver knows "localhost" (a minimal root may
// have no /etc/hosts); tests of what the core adds on top need it.
bool systemKnowsLocalhost() {
  addrinfo* res = nullptr;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  if (getaddrinfo("localhost", nullptr, &hints, &res) != 0) return false;
  freeaddrinfo(res);
  return true;
}

std::string systemHostName() {
  char buf[1100] = {};
  // The last byte of the zeroed buffer is held back, so the text is terminated even if the name is
  // cut.
  gethostname(buf, sizeof buf - 1);
  return buf;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Collects the addresses of one family on interfaces that are up, as text. If the system call
// fails the list is empty.
std::vector<std::string> ownAddresses(int family) {
  std::vector<std::string> out;
  ifaddrs* ifs = nullptr;
  if (getifaddrs(&ifs) != 0) return out;
  for (ifaddrs* i = ifs; i; i = i->ifa_next) {
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || i->ifa_addr->sa_family != family) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const void* a = family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr)
                                      : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr);
    inet_ntop(family, a, text, sizeof text);
    out.push_back(text);
  }
  freeifaddrs(ifs);
  return out;
}

// Other families give an empty string, which matches no expected address.
std::string addressText(const addrinfo* ai) {
  char text[INET6_ADDRSTRLEN] = {};
  if (ai->ai_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, text, sizeof text);
  else if (ai->ai_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr, text, sizeof text);
  return text;
}

// A one-node list holding a numeric address and port.
struct Node {
  // ai_addr points into the same object, so a copied or moved Node still refers to the old storage
  // until chain sets it anew.
  addrinfo info{};
  sockaddr_storage address{};
  // The text is tried as IPv4, then as IPv6. Whatever neither accepts, such as "unix", becomes an
  // AF_UNIX node and stands for a family that the comparison must not match.
  Node(const char* text, uint16_t port = 0, uint32_t scope = 0) {
    sockaddr_in* v4 = reinterpret_cast<sockaddr_in*>(&address);
    sockaddr_in6* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      info.ai_family = AF_INET;
      info.ai_addrlen = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      v6->sin6_scope_id = scope;
      info.ai_family = AF_INET6;
      info.ai_addrlen = sizeof(sockaddr_in6);
    } else {
      address.ss_family = AF_UNIX;
      info.ai_family = AF_UNIX;
      info.ai_addrlen = sizeof(sockaddr_storage);
    }
    info.ai_addr = reinterpret_cast<sockaddr*>(&address);
  }
};

// Links the nodes once the vector holding them no longer moves.
addrinfo* chain(std::vector<Node>& nodes) {
  // Growing the vector may have moved the nodes, so each address pointer is aimed at its own
  // storage again before the links are set.
  for (auto& n : nodes) n.info.ai_addr = reinterpret_cast<sockaddr*>(&n.address);
  // Written as i + 1 < size because size - 1 would wrap around for an empty vector.
  for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].info.ai_next = &nodes[i + 1].info;
  return nodes.empty() ? nullptr : &nodes[0].info;
}

bool inChild() { return std::getenv(kChildFlag) != nullptr; }

using qxtest::binDir;

// Runs this binary's HostFakeResolverChild tests with the stand-in resolver
// preloaded.
qxtest::ChildRun runChildWithFakeResolver() {
  std::string preload = binDir() + "/libqxtest_fakeresolver.so";
  // A missing library gives a non-zero status, so the calling test fails with this text instead of
  // passing unnoticed.
  if (access(preload.c_str(), R_OK) != 0) return qxtest::ChildRun{-2, "no " + preload};
  // Options already set are kept in front, joined by a colon. verify_asan_link_order=0 lets
  // AddressSanitizer start although another library is preloaded ahead of its runtime.
  const char* asan = std::getenv("ASAN_OPTIONS");
  return qxtest::runSelf("HostFakeResolverChild.*",
                         {"LD_PRELOAD=" + preload,
                          "ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan ? ":" : "") +
                              "verify_asan_link_order=0",
                          std::string(kChildFlag) + "=1"},
                         {"LD_PRELOAD=", "ASAN_OPTIONS="});
}

using LookupCounter = int (*)(const char*);
LookupCounter fakeLookups() { return reinterpret_cast<LookupCounter>(dlsym(RTLD_DEFAULT, "qxtest_fake_lookups")); }

}  // namespace

TEST(HostNames, HostNameFitsOnlyWithItsTerminator) {
  std::string name = systemHostName();
  ASSERT_FALSE(name.empty());
  // The buffers are filled with x, so a terminator found later must have been written by the call.
  std::vector<char> buf(name.size() + 8, 'x');
  // A name of n characters needs n + 1: "box" would be refused at size 3 and accepted at 4.
  EXPECT_EQ(QXGetHostNameA(buf.data(), static_cast<uint32_t>(name.size())), QX_E_FAIL);
  ASSERT_EQ(QXGetHostNameA(buf.data(), static_cast<uint32_t>(name.size() + 1)), QX_S_OK);
  EXPECT_EQ(std::string(buf.data()), name);
  std::vector<QXWCHAR> wide(name.size() + 8, u'x');
  EXPECT_EQ(QXGetHostName(wide.data(), static_cast<uint32_t>(name.size())), QX_E_FAIL);
  EXPECT_EQ(QXGetHostName(wide.data(), 0), QX_E_FAIL);
  ASSERT_EQ(QXGetHostName(wide.data(), static_cast<uint32_t>(name.size() + 1)), QX_S_OK);
  EXPECT_EQ(std::u16string(wide.data()), qxtest::wide(name));
}

TEST(HostNames, UserNameIsTheEffectiveUsersLogin) {
  // The effective user may have no passwd entry, as in some containers; the number as text is
  // expected then.
  struct passwd* pw = getpwuid(geteuid());
  std::string expected = pw ? pw->pw_name : std::to_string(geteuid());
  std::vector<QXWCHAR> buf(expected.size() + 8, u'x');
  EXPECT_EQ(QXGetUserName(buf.data(), static_cast<int32_t>(expected.size())), QX_E_FAIL);
  // The size is signed here, and a negative one must not turn into a huge unsigned count.
  EXPECT_EQ(QXGetUserName(buf.data(), -1), QX_E_FAIL);
  ASSERT_EQ(QXGetUserName(buf.data(), static_cast<int32_t>(expected.size() + 1)), QX_S_OK);
  EXPECT_EQ(std::u16string(buf.data()), qxtest::wide(expected));
}

TEST(HostSystemInfo, FiguresMatchTheSystem) {
  STRUCT_QX_SYSTEM_INFO info;
  // A field the call leaves unset would keep its 0xEE bytes and show up in the checks, reserved
  // included.
  std::memset(&info, 0xEE, sizeof info);
  ASSERT_EQ(QXGetSystemInfo(&info), QX_S_OK);
  struct sysinfo si;
  ASSERT_EQ(sysinfo(&si), 0);
  EXPECT_EQ(info.totalPhysicalMemory, static_cast<uint64_t>(si.totalram) * si.mem_unit);
  EXPECT_GT(info.availablePhysicalMemory, 0u);
  EXPECT_LE(info.availablePhysicalMemory, info.totalPhysicalMemory);
  EXPECT_GT(info.availableVirtualMemory, 0u);
  EXPECT_LT(info.availableVirtualMemory, info.totalVirtualMemory);
  EXPECT_EQ(info.pageSize, static_cast<uint32_t>(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(info.numberOfProcessors, static_cast<uint16_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(info.reserved, 0);
  EXPECT_EQ(info.platformId, 2);
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  unsigned major = 0, minor = 0;
  // A release such as 6.8.0-generic gives 6 and 8; the scan stops at the second point.
  ASSERT_EQ(std::sscanf(u.release, "%u.%u", &major, &minor), 2);
  EXPECT_EQ(info.majorVersion, major);
  EXPECT_EQ(info.minorVersion, minor);
#if defined(__x86_64__)
  EXPECT_EQ(info.processorType, 8664);
#endif
}

// In the literal form dashes stand for colons and an s introduces the scope id: fe80--1s1 becomes
// fe80::1 with scope 1. The marker is matched without regard to case, and text after it is
// ignored.
TEST(HostResolver, LiteralNamesAndCaseAreUnderstood) {
  struct Case {
    const char* name;
    int family;
    const char* address;
    uint32_t scope;
  };
  const Case cases[] = {
      {"fe80--1s1.ipv6-literal.net", AF_INET6, "fe80::1", 1},
      {"FE80--1S1.IPV6-LITERAL.NET", AF_INET6, "fe80::1", 1},
      {"2001-db8--7.ipv6-literal.net", AF_INET6, "2001:db8::7", 0},
      {"--1.ipv6-literal.net", AF_INET6, "::1", 0},
      {"--1.ipv6-literal.net.trailing", AF_INET6, "::1", 0},  // cut at the marker
      {"127.0.0.1", AF_INET, "127.0.0.1", 0},
      {"192.0.2.1", AF_INET, "192.0.2.1", 0},
      {"::1", AF_INET6, "::1", 0},
      {"2001:DB8::A", AF_INET6, "2001:db8::a", 0},
  };
  for (const auto& c : cases) {
    addrinfo hints{};
    // Numeric-only hints rule out a lookup, so the literal names must have been turned into
    // addresses by the core itself.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    // This is not a valid list, so the call must overwrite it before the checks below can read it.
    addrinfo* list = reinterpret_cast<addrinfo*>(1);
    ASSERT_EQ(QXgetaddrinfo(c.name, "1583", &hints, &list), 0) << c.name;
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ai_family, c.family) << c.name;
    EXPECT_EQ(addressText(list), c.address) << c.name;
    if (c.family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(list->ai_addr);
      EXPECT_EQ(a->sin6_scope_id, c.scope) << c.name;
      EXPECT_EQ(ntohs(a->sin6_port), 1583);
    } else {
      EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_port), 1583);
    }
    QXfreeaddrinfo(list);
  }
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  EXPECT_EQ(QXgetaddrinfo("not-a-number", nullptr, &hints, &list), QX_WSAHOST_NOT_FOUND);
  EXPECT_EQ(list, nullptr);
  QXfreeaddrinfo(nullptr);
}

TEST(HostResolver, NullHintsStillFindLoopback) {
  if (!systemKnowsLocalhost()) GTEST_SKIP() << "this machine's resolver does not know localhost";
  addrinfo* list = nullptr;
  ASSERT_EQ(QXgetaddrinfo("127.0.0.1", nullptr, nullptr, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(addressText(list), "127.0.0.1");
  QXfreeaddrinfo(list);
  ASSERT_EQ(QXgetaddrinfo("LocalHost", nullptr, nullptr, &list), 0);
  bool loopback = false;
  // One loopback node of either family is enough, since the machine's configuration decides which
  // come back.
  for (addrinfo* a = list; a; a = a->ai_next) loopback |= addressText(a) == "127.0.0.1" || addressText(a) == "::1";
  EXPECT_TRUE(loopback);
  QXfreeaddrinfo(list);
}

TEST(HostAddressLists, CompareLooksAtAddressesOnly) {
  struct Case {
    std::vector<const char*> a, b;
    QXBOOL16 expected;
  };
  const Case cases[] = {
      {{"127.0.0.1"}, {"127.0.0.1"}, 1},
      {{"127.0.0.1"}, {"::1"}, 0},  // different families never match
      {{"::ffff:127.0.0.1"}, {"127.0.0.1"}, 0},
      {{"192.0.2.1", "192.0.2.9"}, {"192.0.2.5", "192.0.2.9"}, 1},  // later nodes count
      {{"192.0.2.1"}, {"192.0.2.2"}, 0},
      {{"fe80::1"}, {"fe80::1"}, 1},
      {{"fe80::1"}, {"fe80::2"}, 0},
      {{}, {"127.0.0.1"}, 0},
      {{"127.0.0.1"}, {}, 0},
      {{"unix"}, {"unix"}, 0},  // other families never match
  };
  for (const auto& c : cases) {
    std::vector<Node> a, b;
    for (const char* t : c.a) a.emplace_back(t);
    for (const char* t : c.b) b.emplace_back(t);
    EXPECT_EQ(QXCompareAddressInformation(chain(a), chain(b)), c.expected)
        << (c.a.empty() ? "-" : c.a[0]) << " vs " << (c.b.empty() ? "-" : c.b[0]);
    EXPECT_EQ(QXCompareAddressInformation(chain(b), chain(a)), c.expected);
  }
  // Ports and scope ids are not part of the address.
  Node p("192.0.2.7", 80), q("192.0.2.7", 443);
  EXPECT_EQ(QXCompareAddressInformation(&p.info, &q.info), 1);
  Node r("fe80::1", 1, 1), s("fe80::1", 2, 4);
  EXPECT_EQ(QXCompareAddressInformation(&r.info, &s.info), 1);
}

TEST(HostAddressLists, OwnListsHoldTheInterfacesAndStayPut) {
  if (!systemKnowsLocalhost()) GTEST_SKIP() << "this machine's resolver does not know localhost";
  // A machine without suitable interfaces may give a null list, so the start value is neither null
  // nor valid: the call has to write something in either case.
  addrinfo* interfaces = reinterpret_cast<addrinfo*>(1);
  addrinfo* localhost = nullptr;
  ASSERT_EQ(QXGetMyAddressInformation(&interfaces, &localhost), QX_S_OK);
  std::vector<std::string> seen;
  bool sawV6 = false;
  for (addrinfo* a = interfaces; a; a = a->ai_next) {
    ASSERT_TRUE(a->ai_family == AF_INET || a->ai_family == AF_INET6);
    if (a->ai_family == AF_INET6) sawV6 = true;
    else EXPECT_FALSE(sawV6) << "IPv4 nodes come first";
    EXPECT_EQ(a->ai_addrlen, a->ai_family == AF_INET ? 16u : 28u);
    seen.push_back(addressText(a));
  }
  for (int family : {AF_INET, AF_INET6})
    for (const auto& addr : ownAddresses(family)) {
      if (addr == "::1") continue;
      EXPECT_NE(std::find(seen.begin(), seen.end(), addr), seen.end()) << addr << " missing";
    }
  EXPECT_EQ(std::find(seen.begin(), seen.end(), "::1"), seen.end()) << "::1 belongs to the localhost list";
  bool loopback = false;
  for (addrinfo* a = localhost; a; a = a->ai_next) loopback |= addressText(a) == "127.0.0.1";
  EXPECT_TRUE(loopback);
  if (interfaces && localhost && localhost->ai_canonname) {
    ASSERT_NE(interfaces->ai_canonname, nullptr);
    EXPECT_STREQ(interfaces->ai_canonname, localhost->ai_canonname);
  }
  addrinfo* again = nullptr;
  addrinfo* again2 = nullptr;
  ASSERT_EQ(QXGetMyAddressInformation(&again, &again2), QX_S_OK);
  // The same pointers come back, so the lists are shared and this test does not free them.
  EXPECT_EQ(again, interfaces);
  EXPECT_EQ(again2, localhost);
}

TEST(HostIdentity, ThisComputerByItsNamesAndAddresses) {
  std::string host = systemHostName();
  // An empty name means this computer too, while a null pointer, tested further down, does not.
  std::vector<std::string> mine = {"localhost", "LOCALHOST", "LocalHost", "127.0.0.1", "::1", "", host, upper(host)};
  for (const auto& a : ownAddresses(AF_INET)) mine.push_back(a);
  for (const auto& a : ownAddresses(AF_INET6))
    if (a != "::1" && a.rfind("fe80", 0) != 0) mine.push_back(a);  // link-local needs a scope
  for (const auto& name : mine) {
    EXPECT_EQ(QXIsThisMyComputerA(name.c_str()), 1) << "'" << name << "'";
    EXPECT_EQ(QXIsThisMyComputerA(name.c_str()), 1) << "'" << name << "' (cached)";
    EXPECT_EQ(QXIsThisMyComputerW(qxtest::wide(name).c_str()), 1) << "'" << name << "'";
  }
}

TEST(HostIdentity, OtherAddressesAreRemote) {
  auto own = ownAddresses(AF_INET);
  for (const char* name : {"192.0.2.1", "192.0.2.254", "198.51.100.3", "2001:db8::1234", "fe80--1234s1.ipv6-literal.net"}) {
    if (std::find(own.begin(), own.end(), name) != own.end()) continue;  // this machine happens to have it
    EXPECT_EQ(QXIsThisMyComputerA(name), 0) << name;
    EXPECT_EQ(QXIsThisMyComputerW(qxtest::wide(name).c_str()), 0) << name;
  }
  EXPECT_EQ(QXIsThisMyComputerA(nullptr), 0);
  EXPECT_EQ(QXIsThisMyComputerW(nullptr), 0);
}

TEST(HostIdentity, OverlongWideNameIsNotThisComputer) {
  // "localhost" padded far past the 1025 bytes a name may have.
  std::u16string name = u"localhost" + std::u16string(2000 - 9, u' ');
  EXPECT_EQ(QXIsThisMyComputerW(name.c_str()), 0);
  std::u16string fits = u"LOCALHOST";
  EXPECT_EQ(QXIsThisMyComputerW(fits.c_str()), 1);
}

TEST(HostIdentity, WithStandInResolver) {
  if (inChild()) GTEST_SKIP();
  const qxtest::ChildRun run = runChildWithFakeResolver();
  EXPECT_EQ(run.status, 0) << run.output;
}

// --- run only in the child, with the stand-in resolver preloaded -----------

TEST(HostFakeResolverChild, FailedLookupIsNotRemembered) {
  if (!inChild()) GTEST_SKIP();
  LookupCounter lookups = fakeLookups();
  ASSERT_NE(lookups, nullptr) << "stand-in resolver not loaded";
  // The stand-in fails the first lookup of a "flaky" name, as a passing
  // resolver outage would; the computer must not stay remote afterwards.
  EXPECT_EQ(QXIsThisMyComputerA("Flaky-1.qxtest.invalid"), 0);
  EXPECT_EQ(QXIsThisMyComputerA("flaky-1.qxtest.invalid"), 1);
  // Two lookups for two calls: the failure was not stored. The count is under the lower-case
  // spelling though the first call used a capital, so the core folds case before it asks.
  EXPECT_EQ(lookups("flaky-1.qxtest.invalid"), 2);
  EXPECT_EQ(QXIsThisMyComputerA("FLAKY-1.QXTEST.INVALID"), 1);
  EXPECT_EQ(lookups("flaky-1.qxtest.invalid"), 2) << "a good answer is kept";
}

TEST(HostFakeResolverChild, AnswersAreKeptButTheCacheIsBounded) {
  if (!inChild()) GTEST_SKIP();
  LookupCounter lookups = fakeLookups();
  ASSERT_NE(lookups, nullptr);
  EXPECT_EQ(QXIsThisMyComputerA("self.qxtest.invalid"), 1);
  EXPECT_EQ(QXIsThisMyComputerA("remote.qxtest.invalid"), 0);
  EXPECT_EQ(QXIsThisMyComputerA("self.qxtest.invalid"), 1);
  EXPECT_EQ(QXIsThisMyComputerA("remote.qxtest.invalid"), 0);
  // One lookup for two calls each shows that both kinds of answer, this computer and remote, are
  // kept.
  EXPECT_EQ(lookups("self.qxtest.invalid"), 1);
  EXPECT_EQ(lookups("remote.qxtest.invalid"), 1);
  // Distinct names each take a place in the cache, enough to push out the entry for self.
  for (int i = 0; i < 5000; ++i) {
    std::string name = "remote-" + std::to_string(i) + ".qxtest.invalid";
    ASSERT_EQ(QXIsThisMyComputerA(name.c_str()), 0) << name;
  }
  EXPECT_EQ(QXIsThisMyComputerA("self.qxtest.invalid"), 1);
  EXPECT_EQ(lookups("self.qxtest.invalid"), 2) << "old answers must make room";
  // The computer's own names survive and are never looked up.
  std::string host = systemHostName();
  for (const char* name : {"localhost", "127.0.0.1", "::1", "", host.c_str()}) {
    int before = lookups(name);  // building the own lists resolves "localhost"
    EXPECT_EQ(QXIsThisMyComputerA(name), 1) << name;
    EXPECT_EQ(lookups(name), before) << name;
  }
}

TEST(HostFakeResolverChild, ResolverErrorsAreWinsockNumbers) {
  if (!inChild()) GTEST_SKIP();
  struct Case {
    const char* name;
    int32_t expected;
  };
  const Case cases[] = {{"fail-noname.qxtest.invalid", QX_WSAHOST_NOT_FOUND},
                        {"fail-again.qxtest.invalid", QX_WSATRY_AGAIN},
                        {"fail-fail.qxtest.invalid", QX_WSANO_RECOVERY},
                        {"Self.QXTEST.invalid", 0}};
  for (const auto& c : cases) {
    addrinfo* list = nullptr;
    EXPECT_EQ(QXgetaddrinfo(c.name, nullptr, nullptr, &list), c.expected) << c.name;
    EXPECT_EQ(list != nullptr, c.expected == 0) << c.name;
    // list is null for the failing names, and freeing null is allowed.
    QXfreeaddrinfo(list);
    EXPECT_EQ(QXIsThisMyComputerA(c.name), c.expected == 0 ? 1 : 0) << c.name;
  }
}

#endif  // QX_TEST_FAKE_RESOLVER
