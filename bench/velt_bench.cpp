// Wire encryption and reconnection through the communications layer:
// nlTransactRequest on an encrypted connection to the record-level test
// engine against a raw TCP ping-pong of the same bytes whose client
// encrypts and decrypts with OpenSSL's Blowfish; and the time of a
// reconnection after the engine's scripted close (less the fixed first
// back-off of 500 ms, from the engine's close) against a raw connect plus
// one exchange of the same Reconnect and SendToMe bytes.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <openssl/blowfish.h>
#include <qlnet/qlnet.h>
#include <qxcore/qxregistry.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchnet.h"
#include "qxtest_nladdress.h"
#include "qxtest_plugins.h"
#include "qxtest_text.h"
#include "qxtest_rlengine.h"
#include "qxtesthooks.h"

namespace {

const char16_t kSecurity[] = u"SOFTWARE\\Quillet Software\\Security";
const uint8_t kTable[56] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                            1, 2, 3, 4, 5, 6, 7, 8, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 8};

std::unique_ptr<qxtest::RlEngine> g_crypt;  // encrypted connections
std::unique_ptr<qxtest::RlEngine> g_raw;    // every connection under kRawKey, no key exchange
constexpr uint32_t kRawKey = 0x5EEDF00Du;
std::unique_ptr<qxtest::RlEngine> g_velt;   // drops after every request of operation 79
uint32_t g_encrypted = 0xFFFFFFFFu;
uint32_t g_reconnecting = 0xFFFFFFFFu;

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

std::vector<uint8_t> block(uint32_t size, uint32_t op) {
  std::vector<uint8_t> b(size < 40 ? 40 : size, 0x5A);
  std::fill(b.begin(), b.begin() + 40, 0);
  put16(b.data(), size);
  b[14] = static_cast<uint8_t>(size >> 16);
  b[2] = 'N';
  b[6] = 32;
  put32(b.data() + 36, op);
  return b;
}

void BM_EncryptedTransact(benchmark::State& state) {
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> request = block(size, 77);
  std::vector<uint8_t> reply(size + 64);
  for (auto _ : state) {
    if (nlTransactRequest(g_encrypted, request.data(), reply.data(), static_cast<uint32_t>(reply.size())) != 0) {
      state.SkipWithError("transact failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size * 2);
}
BENCHMARK(BM_EncryptedTransact)->Arg(1024)->Arg(65000)->UseRealTime();

// A block as the engine frames it, read whole.
bool recvBlock(int fd, std::vector<uint8_t>* out) {
  out->resize(32);
  if (!qxbench::recvAll(fd, out->data(), 32)) return false;
  const uint32_t total = ((*out)[0] | (*out)[1] << 8) | static_cast<uint32_t>((*out)[14]) << 16;
  if (total < 32) return false;
  out->resize(total);
  return qxbench::recvAll(fd, out->data() + 32, total - 32);
}

// The client's side of an encrypted exchange: Blowfish ECB with PKCS#7.
void seal(const BF_KEY& k, const uint8_t* in, size_t n, std::vector<uint8_t>* out) {
  const size_t pad = 8 - n % 8;
  out->resize(n + pad);
  std::memcpy(out->data(), in, n);
  std::memset(out->data() + n, static_cast<int>(pad), pad);
  for (size_t i = 0; i < out->size(); i += 8) BF_ecb_encrypt(out->data() + i, out->data() + i, &k, BF_ENCRYPT);
}

void BM_RawBlowfishPingPong(benchmark::State& state) {
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  // The engine decrypts each request and encrypts its reply, as it does
  // for the layer's connections.
  const int fd = qxbench::connectLoopback(g_raw->port4());
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  uint8_t key[16];
  for (size_t i = 0; i < sizeof key; ++i) key[i] = static_cast<uint8_t>(kRawKey >> (8 * (i % 4)));
  BF_KEY k;
  BF_set_key(&k, sizeof key, key);
  const std::vector<uint8_t> plain = block(size, 77);
  std::vector<uint8_t> sealed, wire, reply, opened;
  for (auto _ : state) {
    seal(k, plain.data() + 32, size - 32, &sealed);
    wire.assign(plain.begin(), plain.begin() + 32);
    wire.insert(wire.end(), sealed.begin(), sealed.end());
    put16(wire.data(), static_cast<uint32_t>(wire.size()));
    wire[14] = static_cast<uint8_t>(wire.size() >> 16);
    if (!qxbench::sendAll(fd, wire.data(), wire.size()) || !recvBlock(fd, &reply)) {
      state.SkipWithError("ping-pong failed");
      break;
    }
    opened.resize(reply.size() - 32);
    for (size_t i = 0; i + 8 <= opened.size(); i += 8)
      BF_ecb_encrypt(reply.data() + 32 + i, opened.data() + i, &k, BF_DECRYPT);
    // The engine echoes the request it could read.
    if (opened.empty() || opened.back() < 1 || opened.back() > 8 ||
        std::memcmp(opened.data() + 4, plain.data() + 36, size - 36) != 0) {
      state.SkipWithError("the engine could not read the request");
      break;
    }
  }
  close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size * 2);
}
BENCHMARK(BM_RawBlowfishPingPong)->Arg(1024)->Arg(65000)->UseRealTime();

uint64_t monotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// When the engine last closed a connection by its script (its 'D' record).
uint64_t lastDropNs(const qxtest::RlEngine& e) {
  uint64_t at = 0;
  for (const auto& r : e.received())
    if (r.face == 'D' && r.bytes.size() == 8) std::memcpy(&at, r.bytes.data(), 8);
  return at;
}

// Each request of operation 79 is executed and its connection closed
// before the reply: the layer reconnects (after its first back-off of
// 500 ms), sends Reconnect and SendToMe, and receives the reply. Timed
// from the engine's close.
void BM_ReconnectAfterDrop(benchmark::State& state) {
  std::vector<uint8_t> request = block(256, 79);
  std::vector<uint8_t> reply(512);
  for (auto _ : state) {
    const uint64_t before = lastDropNs(*g_velt);
    if (nlTransactRequest(g_reconnecting, request.data(), reply.data(), static_cast<uint32_t>(reply.size())) != 0) {
      state.SkipWithError("transact failed");
      break;
    }
    const uint64_t end = monotonicNs();
    const uint64_t drop = lastDropNs(*g_velt);
    if (drop == before || drop > end) {
      state.SkipWithError("no drop recorded");
      break;
    }
    const double took = static_cast<double>(end - drop) * 1e-9;
    state.SetIterationTime(took > 0.5 ? took - 0.5 : 0);
  }
}
BENCHMARK(BM_ReconnectAfterDrop)->UseManualTime()->Iterations(20);

std::vector<uint8_t> control(uint16_t command, const std::vector<std::pair<uint32_t, uint32_t>>& numbers) {
  std::vector<uint8_t> b(36, 0);
  b[6] = 32;
  b[15] = 9;
  put16(b.data() + 34, command);
  for (const auto& [tag, value] : numbers) {
    uint8_t r[12];
    put32(r, tag);
    put32(r + 4, 4);
    put32(r + 8, value);
    b.insert(b.end(), r, r + 12);
  }
  b.insert(b.end(), 4, 0);
  put16(b.data(), static_cast<uint32_t>(b.size()));
  return b;
}

// A connection of the raw client's own to the reconnecting engine with a
// server session (NewSession); its id in *id. -1 when refused.
int openServerSession(uint32_t* id) {
  const int fd = qxbench::connectLoopback(g_velt->port4());
  std::vector<uint8_t> got;
  const std::vector<uint8_t> newSession = control(0, {{1, 15}, {12, 13}});
  if (fd < 0 || !qxbench::sendAll(fd, newSession.data(), newSession.size()) || !recvBlock(fd, &got)) {
    if (fd >= 0) close(fd);
    return -1;
  }
  for (size_t at = 36; at + 12 <= got.size(); at += 8 + get32(got.data() + at + 4))
    if (get32(got.data() + at) == 3) *id = get32(got.data() + at + 8);
  return fd;
}

// The floor: a connect and the same two control exchanges to a server
// session of the engine; with an argument, each after a pause of that
// many milliseconds (not timed), as the layer's come after its back-off.
void BM_RawReconnectExchange(benchmark::State& state) {
  const auto pause = std::chrono::milliseconds(state.range(0));
  // A server session of our own, with one request so that SendToMe has a
  // reply to give again.
  uint32_t id = 0;
  const int first = openServerSession(&id);
  if (first < 0) {
    state.SkipWithError("no session");
    return;
  }
  std::vector<uint8_t> got;
  std::vector<uint8_t> request = block(256, 77);
  put16(request.data() + 12, 1);
  if (!qxbench::sendAll(first, request.data(), request.size()) || !recvBlock(first, &got)) {
    state.SkipWithError("no request");
    close(first);
    return;
  }
  close(first);
  const std::vector<uint8_t> reconnect = control(2, {{4, 1}, {5, 1}, {3, id}});
  const std::vector<uint8_t> sendToMe = control(3, {});
  for (auto _ : state) {
    if (pause.count()) std::this_thread::sleep_for(pause);
    const auto start = std::chrono::steady_clock::now();
    const int fd = qxbench::connectLoopback(g_velt->port4());
    const bool ok = fd >= 0 && qxbench::sendAll(fd, reconnect.data(), reconnect.size()) && recvBlock(fd, &got) &&
                    qxbench::sendAll(fd, sendToMe.data(), sendToMe.size()) && recvBlock(fd, &got);
    if (fd >= 0) close(fd);
    if (!ok) {
      state.SkipWithError("exchange failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_RawReconnectExchange)->UseManualTime()->Arg(0)->Iterations(200);
BENCHMARK(BM_RawReconnectExchange)->UseManualTime()->Arg(500)->Iterations(20);

// The same steps by hand, timed the same way: a server session of the
// raw client's own, a request that the engine executes and drops, the
// close seen, the same back-off, then connect, Reconnect and SendToMe.
void BM_RawReconnectAfterDrop(benchmark::State& state) {
  uint32_t id = 0;
  int fd = openServerSession(&id);
  if (fd < 0) {
    state.SkipWithError("no session");
    return;
  }
  std::vector<uint8_t> got;
  std::vector<uint8_t> request = block(256, 79);
  const std::vector<uint8_t> sendToMe = control(3, {});
  uint16_t sequence = 0;
  for (auto _ : state) {
    const uint64_t before = lastDropNs(*g_velt);
    ++sequence;
    put16(request.data() + 12, sequence);
    bool ok = qxbench::sendAll(fd, request.data(), request.size());
    pollfd p{fd, POLLIN, 0};
    uint8_t byte = 0;
    ok = ok && poll(&p, 1, 10000) == 1 && recv(fd, &byte, 1, 0) == 0;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    fd = qxbench::connectLoopback(g_velt->port4());
    const std::vector<uint8_t> reconnect =
        control(2, {{4, static_cast<uint16_t>(sequence - 1)}, {5, sequence}, {3, id}});
    ok = ok && fd >= 0 && qxbench::sendAll(fd, reconnect.data(), reconnect.size()) && recvBlock(fd, &got) &&
         qxbench::sendAll(fd, sendToMe.data(), sendToMe.size()) && recvBlock(fd, &got);
    const uint64_t end = monotonicNs();
    const uint64_t drop = lastDropNs(*g_velt);
    if (!ok || drop == before || drop > end) {
      state.SkipWithError("exchange failed");
      break;
    }
    const double took = static_cast<double>(end - drop) * 1e-9;
    state.SetIterationTime(took > 0.5 ? took - 0.5 : 0);
  }
  if (fd >= 0) close(fd);
}
BENCHMARK(BM_RawReconnectAfterDrop)->UseManualTime()->Iterations(20);

std::unique_ptr<qxtest::RlEngine> engine(const std::string& dir, const std::string& script, bool record = false) {
  qxtest::RlEngineConfig config;
  config.mode = "none";
  config.tcp = true;
  config.version = "11.30";
  config.script = script;
  config.record = record;
  std::string error;
  auto e = qxtest::RlEngine::start(config, dir, &error);
  if (!e) std::fprintf(stderr, "velt_bench: %s\n", error.c_str());
  return e;
}

bool open(const char* name, const qxtest::RlEngine& e, uint32_t* handle) {
  NL_NET_ADDRESS a = qxtest::tcpAddress(e.port4());
  return nlAddCacheEntry(name, 0, 0, &a) == 0 && nlOpenSessionByName(handle, name, 0, 0, 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  qxbench::Store store("qlnet_vbench");
  if (!qxbench::prepareLayerRun(store, "velt_bench")) return 1;
  qxbench::setText(qxbench::kLayerSettings, u"Enable AutoReconnect", "Yes");
  qxbench::setText(kSecurity, u"Wire Encryption", "ALWAYS");
  qxbench::setText(kSecurity, u"Wire Encryption Level", "3");
  QXRegistrySetValue(QX_HKEY_CONFIG_64, kSecurity, u"Handshake Key Table", QX_REG_TYPE_BINARY, kTable, sizeof kTable);
  const std::string kx = "kx-table " + qxtest::hex(kTable, sizeof kTable) + "\n";
  g_crypt = engine(store.dir, kx);
  g_raw = engine(store.dir, "kx-fixed-key " + std::to_string(kRawKey) + "\n");
  g_velt = engine(store.dir, kx + "velt-keepalive 30000\nvelt-window 10000\ndrop-after 79 always\n", true);
  if (!g_crypt || !g_raw || !g_velt) return 1;
  if (nlInitialize() != 0 || !open("crypt", *g_crypt, &g_encrypted) || !open("velt", *g_velt, &g_reconnecting)) {
    std::fprintf(stderr, "velt_bench: no session to the engine\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  nlCloseSession(g_encrypted);
  nlCloseSession(g_reconnecting);
  nlDeinitialize(0);
  g_crypt->stop();
  g_raw->stop();
  g_velt->stop();
  return 0;
}
