// The client table: one client per id and process, one call of a client
// at a time, ids handed back, the stop of a client, the limit on clients
// and the extension header.
#include <qlrouter/qlrouter.h>

#include <thread>

#include "router.h"
#include "routertest.h"

using namespace qlrtest;
using qlr::ClientInfo;
using qlr::ZlkOpRequest;

namespace {

// Sets only the two tag letters and the id word; data and pid stay zero, and a case that needs
// them fills them in.
T_CLIENTID idOf(const char kind[2], uint16_t word) {
  T_CLIENTID id{};
  std::memcpy(&id.tag, kind, 2);
  id.id = word;
  return id;
}

std::atomic<int> g_entries{0};
std::atomic<int> g_inside{0};
std::atomic<int> g_maxInside{0};
std::atomic<ClientInfo*> g_clients[2];
std::atomic<bool> g_sawWaiter{false};

// The first call stays inside until the second is seen waiting for the
// client.
ZLK_STATUS holdingHandler(ZlkOpRequest*, ClientInfo* client) {
  const int n = g_entries.fetch_add(1);
  const int inside = g_inside.fetch_add(1) + 1;
  int seen = g_maxInside.load();
  // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends as soon as
  // another thread has stored a value at least as high.
  while (inside > seen && !g_maxInside.compare_exchange_weak(seen, inside)) {
  }
  if (n < 2) g_clients[n] = client;
  // The handler answers 0 even when the wait times out, so the test reads g_sawWaiter to learn
  // whether a second call was really held back.
  if (n == 0) g_sawWaiter = waitFor([] { return qlr::g_clientBusyWaits.load() > 0; });
  g_inside.fetch_sub(1);
  return 0;
}

std::atomic<int32_t> g_extension{0};
ZLK_STATUS extensionHandler(ZlkOpRequest* r, ClientInfo*) {
  g_extension = r->extensionValue;
  return 0;
}

}  // namespace

ROUTER_TEST(TwoThreadsShareTheDefaultClient) {
  prepareStore();
  qlr::g_opHandlers[46] = holdingHandler;
  std::atomic<int> statuses{0};
  auto call = [&] { statuses += ZLKCALL(46, nullptr, nullptr, nullptr, nullptr, 0, 0); };
  std::thread first(call);
  // The second thread starts only once the first is inside the handler; otherwise the two calls
  // might run one after the other and never meet.
  ASSERT_TRUE(waitFor([] { return g_entries.load() == 1; }));
  std::thread second(call);
  first.join();
  second.join();
  EXPECT_EQ(statuses.load(), 0);
  EXPECT_TRUE(g_sawWaiter.load());
  EXPECT_EQ(g_entries.load(), 2);
  EXPECT_EQ(g_maxInside.load(), 1);
  ASSERT_NE(g_clients[0].load(), nullptr);
  // Both calls got the same record, so the default client belongs to the process and not to the
  // thread.
  EXPECT_EQ(g_clients[0].load(), g_clients[1].load());
  EXPECT_EQ(qlr::ActiveClients(), 1u);
  const ClientInfo* client = g_clients[0].load();
  EXPECT_EQ(client->clientId[12], 'W');
  EXPECT_EQ(client->clientId[13], 'R');
  // The id has room for 16 bits of the process id, so the expected value is cut to its low word.
  const uint16_t pid = static_cast<uint16_t>(QXProcessGetID());
  uint16_t idWord, pidWord;
  std::memcpy(&idWord, client->clientId + 14, 2);
  std::memcpy(&pidWord, client->clientId + 10, 2);
  EXPECT_EQ(idWord, pid);
  EXPECT_EQ(pidWord, pid);
}

ROUTER_TEST(IdsComeBackByKind) {
  prepareStore();
  const uint16_t pid = static_cast<uint16_t>(QXProcessGetID());
  struct Case {
    const char* kind;
    bool kept;
  } cases[] = {{"XY", false}, {"WR", false}, {"RC", true}, {"##", true}, {"LQ", true}, {"LX", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    T_CLIENTID id = idOf(c.kind, 9);
    // Non-zero bytes make the clearing visible. The pid is set to this process's own value
    // beforehand, so it reads the same whether the dispatch writes it or not.
    for (int i = 0; i < 10; ++i) id.data[i] = static_cast<uint8_t>(0xA0 + i);
    id.pid = pid;
    const T_CLIENTID before = id;
    EXPECT_EQ(ZLKCALLID(46, nullptr, nullptr, nullptr, nullptr, 0, 0, &id), 1);
    if (c.kept) {
      EXPECT_EQ(std::memcmp(&id, &before, sizeof id), 0);
    } else {
      for (int i = 0; i < 10; ++i) EXPECT_EQ(id.data[i], 0) << i;
      EXPECT_EQ(id.pid, pid);
      EXPECT_EQ(id.tag, before.tag);
      EXPECT_EQ(id.id, before.id);
    }
  }
}

ROUTER_TEST(StopKillsAKnownClientAndClosesTheRouter) {
  prepareStore();
  T_CLIENTID known = idOf("XY", 1);
  EXPECT_EQ(ZLKCALLID(46, nullptr, nullptr, nullptr, nullptr, 0, 0, &known), 1);
  ASSERT_EQ(qlr::ActiveClients(), 1u);

  // A stop for a client that is not in the table still answers 0, but it must neither add a record
  // nor close the router under the known one.
  T_CLIENTID unknown = idOf("XY", 2);
  EXPECT_EQ(ZLKCALLID(25, nullptr, nullptr, nullptr, nullptr, 0, 0, &unknown), 0);
  EXPECT_EQ(qlr::ActiveClients(), 1u);
  EXPECT_EQ(qlr::g_status.routerState.load(), qlr::kRunning);

  // This was the only active client, so its stop takes the count to 0 and the router closes with
  // it.
  EXPECT_EQ(ZLKCALLID(25, nullptr, nullptr, nullptr, nullptr, 0, 0, &known), 0);
  EXPECT_EQ(qlr::ActiveClients(), 0u);
  EXPECT_EQ(qlr::g_status.routerState.load(), qlr::kClosed);

  // The next call starts it again with the same cache.
  EXPECT_EQ(ZLKCALLID(46, nullptr, nullptr, nullptr, nullptr, 0, 0, &known), 1);
  EXPECT_EQ(qlr::g_status.routerState.load(), qlr::kRunning);
  EXPECT_EQ(qlr::ActiveClients(), 1u);
}

ROUTER_TEST(ClientLimit) {
  prepareStore();
  ASSERT_EQ(qlr::g_config.maxClients, 64000u);
  auto idFor = [](uint32_t i) {
    // Of the kinds tried above, RC keeps its data bytes, where XY would have them zeroed, so the
    // number written there survives the call. The 16-bit id word alone already tells 64001 clients
    // apart.
    T_CLIENTID id = idOf("RC", static_cast<uint16_t>(i));
    std::memcpy(id.data, &i, 4);
    return id;
  };
  for (uint32_t i = 0; i < 64000; ++i) {
    T_CLIENTID id = idFor(i);
    const ZLK_STATUS status = ZLKCALLID(46, nullptr, nullptr, nullptr, nullptr, 0, 0, &id);
    // Stops at the first wrong status, as a general failure would otherwise be reported up to
    // 64000 times.
    if (status != 1) {
      ADD_FAILURE() << "client " << i << " got " << status;
      return;
    }
  }
  EXPECT_EQ(qlr::ActiveClients(), 64000u);
  T_CLIENTID extra = idFor(64000);
  // The limit hits new ids only: client 64001 gets 3000 while one that is already in the table is
  // still served.
  EXPECT_EQ(ZLKCALLID(46, nullptr, nullptr, nullptr, nullptr, 0, 0, &extra), 3000);
  T_CLIENTID existing = idFor(12345);
  EXPECT_EQ(ZLKCALLID(46, nullptr, nullptr, nullptr, nullptr, 0, 0, &existing), 1);
  EXPECT_EQ(qlr::ActiveClients(), 64000u);
  // A stopped client's record goes to the next new one.
  EXPECT_EQ(ZLKCALLID(28, nullptr, nullptr, nullptr, nullptr, 0, 0, &existing), 0);
  EXPECT_EQ(ZLKCALLID(46, nullptr, nullptr, nullptr, nullptr, 0, 0, &extra), 1);
}

ROUTER_TEST(ExtensionHeaderValueReachesTheHandler) {
  prepareStore();
  qlr::g_opHandlers[46] = extensionHandler;
  // The extension header takes the first 16 bytes, with its two marker words at 0 and 2 and the
  // value at 8. The attribute block with the client id starts behind it.
  uint8_t record[16 + 64] = {};
  const uint16_t w0 = QL_EXT_HEADER_WORD0, w1 = QL_EXT_HEADER_WORD1;
  const int32_t five = 5;
  std::memcpy(record, &w0, 2);
  std::memcpy(record + 2, &w1, 2);
  std::memcpy(record + 8, &five, 4);
  record[16 + QL_ATTRIB_HEADER_SIZE + 12] = 'X';
  record[16 + QL_ATTRIB_HEADER_SIZE + 13] = 'Y';
  uint32_t dataLength = 0, keyLength = 0;
  EXPECT_EQ(cvnxUTF8PathID(46, nullptr, nullptr, &dataLength, 0, nullptr, &keyLength, 0, 0, record), 0);
  EXPECT_EQ(g_extension.load(), 5);
  // The id the dispatch cleaned is the one behind the header.
  EXPECT_EQ(record[16 + QL_ATTRIB_HEADER_SIZE + 10], static_cast<uint8_t>(QXProcessGetID()));

  uint8_t plain[64] = {};
  plain[QL_ATTRIB_HEADER_SIZE + 12] = 'X';
  plain[QL_ATTRIB_HEADER_SIZE + 13] = 'Y';
  EXPECT_EQ(cvnxUTF8PathID(46, nullptr, nullptr, &dataLength, 0, nullptr, &keyLength, 0, 0, plain), 0);
  // The first call left 5 here, so -1 shows that the handler ran again and was told there is no
  // extension value.
  EXPECT_EQ(g_extension.load(), -1);
}
