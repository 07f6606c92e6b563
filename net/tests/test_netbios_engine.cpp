// The NetBIOS transport of the layer against the record-level test engine,
// the fake NCB executor carrying each NetBIOS session over a TCP
// connection to the engine: a failed send reconnected through the control
// protocol, receive failures and time-outs, encrypted bodies and the key's
// renegotiation, a control message in place of a reply, and a session
// closed while a request waits for its reply.
#include <qxcore/qxmutex.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "netbios.h"
#include "netbios_fake.h"
#include "netmisc_test.h"
#include "veltengine.h"
#include "wirecrypt.h"

using namespace qlntest;

namespace {

// The engine, the fake NCB interface reaching it, and the layer over
// NetBIOS alone (with auto-reconnect, or without it), with one session open.
struct NetbiosEngine {
  FakeNetbiosScope netbios{false};
  std::unique_ptr<qxtest::RlEngine> engine;
  std::unique_ptr<VeltLayer> velt;
  std::unique_ptr<Layer> plain;
  NL_STATUS open = 0xFFFFFFFFu;
  uint32_t handle = 0xFFFFFFFFu;

  NetbiosEngine(const std::string& script, const char* mode, bool reconnect) {
    engine = startEngine(tcpEngine("11.20", 'T', script));
    if (!engine) return;
    netbios.fake.bridgePort = engine->port4();
    LayerSettings settings;
    settings.protocols = "NETBIOS";
    if (reconnect) {
      velt = std::make_unique<VeltLayer>(mode, settings);
    } else {
      setWire(mode, "2");
      plain = std::make_unique<Layer>(settings);
    }
    open = nlOpenSessionByName(&handle, "engine", NL_ZELKARD_SERVER, 1, 2);
  }
  qln::CstEntry& entry() { return qln::g_sessions[handle]; }
  qln::SessData& conn() { return entry().conns[0]; }
  std::vector<FakeNetbios::Logged> log() {
    std::lock_guard<std::mutex> hold(netbios.fake.mutex);
    return netbios.fake.log;
  }
  // The calls on the adapter this session's connection runs on: the open's
  // discovery threads call on the other adapters too, and a late one of
  // theirs may land after the open has returned.
  size_t callsOnConnAdapter() {
    const uint8_t lana = qln::NetbiosSessionOf(&entry())->lana;
    size_t count = 0;
    for (const auto& l : netbios.fake.logOf(qln::NCBCALL)) count += l.lana == lana;
    return count;
  }
};

bool traced(const std::string& file, const std::string& text) { return readFile(file).find(text) != std::string::npos; }

// Whether any run of 8 bytes of `body` stands in `wire`.
bool showsPlaintext(const Bytes& wire, const Bytes& body) {
  for (size_t i = 0; i + 8 <= body.size(); ++i)
    if (std::search(wire.begin(), wire.end(), body.begin() + static_cast<std::ptrdiff_t>(i),
                    body.begin() + static_cast<std::ptrdiff_t>(i + 8)) != wire.end())
      return true;
  return false;
}

bool sendMutexFree(QXHandle mutex) {
  bool taken = false;
  std::thread other([&] {
    taken = QX_SUCCEEDED(QXMutexTryAcquire(mutex));
    if (taken) QXMutexRelease(mutex);
  });
  other.join();
  return taken;
}

// A crypto table whose decryption reports a failed context once armed, and
// that counts the handshake steps.
const QxcapiFunctionTable* g_realTable = nullptr;
std::atomic<int> g_failDecrypts{0};
std::atomic<int> g_connectSteps{0};

uint32_t failingDecrypt(IQXCContext* context, QxcBufferDesc* input, QxcBufferDesc* output) {
  const uint32_t status = g_realTable->DecryptMessage(context, input, output);
  if (status == 0 && g_failDecrypts.exchange(0) > 0) return QXC_S_CONTEXT_FAILED;
  return status;
}

uint32_t countingConnect(IQXCContext* context, QxcBufferDesc* input, QxcBufferDesc* output) {
  ++g_connectSteps;
  return g_realTable->ConnectContext(context, input, output);
}

}  // namespace

NET_CASE(NetNetbiosEngine, FailedSendIsReconnected) {
  const std::string trace = traceToFile();
  for (const uint32_t window : {8000u, 0u}) {
    SCOPED_TRACE(window);
    NetbiosEngine n(veltScript(30000, window, "velt-nudge 1\n"), "IF NEEDED", true);
    ASSERT_EQ(n.open, 0u);
    ASSERT_EQ(n.conn().veltOn, 1u);
    EXPECT_EQ(n.conn().reconnectWindow, window);
    Bytes req = request({77, 200}), reply(512);
    ASSERT_EQ(transact(n.handle, req, reply), 0u);
    const size_t calls = n.callsOnConnAdapter();
    n.netbios.fake.failSends = 1;
    req = request({79, 1000});
    reply.assign(2048, 0);
    const NL_STATUS status = transact(n.handle, req, reply);
    EXPECT_EQ(n.netbios.fake.failSends, 0) << "the fault was met";
    if (window) {
      // Hung up, called again, the request sent once more and answered.
      ASSERT_EQ(status, 0u);
      expectEcho(req, reply);
      EXPECT_EQ(n.callsOnConnAdapter(), calls + 1);
      EXPECT_GE(n.netbios.fake.logOf(qln::NCBHANGUP).size(), 1u);
      if (QX_TRACE_CALLS) {
        EXPECT_TRUE(traced(trace, "for old connection, new connection"));
        EXPECT_TRUE(traced(trace, ", scenario 1000"));
      }
      const std::vector<uint16_t> cmds = commands(*n.engine);
      EXPECT_EQ(std::count(cmds.begin(), cmds.end(), 2), 1) << "one Reconnect";
      EXPECT_EQ(executed(*n.engine, 79)[get16(req.data() + 12)], 1);
      req = request({80, 300});
      ASSERT_EQ(transact(n.handle, req, reply), 0u);
      expectEcho(req, reply);
      // A nudge after each reply: a keep-alive follows long before the
      // 30-s interval.
      for (int i = 0; i < 250 && records(*n.engine, 'A').empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(records(*n.engine, 'A').empty());
    } else {
      EXPECT_EQ(status, NL_SEND_FAILED);
      EXPECT_TRUE(sendMutexFree(n.conn().sendMutex)) << "a second thread takes the send mutex at once";
      EXPECT_EQ(n.conn().state, 0u);
      EXPECT_EQ(n.callsOnConnAdapter(), calls) << "no reconnection";
    }
    EXPECT_EQ(nlCloseSession(n.handle), 0u);
  }
}

// A receive that times out sends a keep-alive; when that cannot go out and
// the connection cannot be reconnected, the request gives 3130. A failed
// receive gives 3112.
NET_CASE(NetNetbiosEngine, ReceiveFailuresGoToTheControlProtocol) {
  const std::string trace = traceToFile();
  for (const bool timeout : {true, false}) {
    SCOPED_TRACE(timeout ? "time-out" : "failure");
    NetbiosEngine n(veltScript(30000, 0, "velt-timeout 500\nhang 79\n"), "IF NEEDED", true);
    ASSERT_EQ(n.open, 0u);
    ASSERT_EQ(n.conn().veltOn, 1u);
    Bytes req = request({timeout ? 79u : 77u, 100}), reply(256);
    if (timeout)
      n.netbios.fake.failSendAfterTimeout = true;
    else
      n.netbios.fake.failRecvs = 1;
    EXPECT_EQ(transact(n.handle, req, reply), timeout ? NL_RECEIVE_TIMEOUT : NL_RECEIVE_FAILED);
    EXPECT_EQ(n.conn().state, 0u);
    EXPECT_TRUE(records(*n.engine, 'A').empty()) << "no keep-alive reached the engine";
    if (QX_TRACE_CALLS) {
      EXPECT_TRUE(traced(trace, "TryToReconnect : RECONNECT_DISABLED"));
      EXPECT_TRUE(traced(trace, timeout ? "SendRecvNetbios : HandleReceiveTimeout rc 3130"
                                        : "SendRecvNetbios : HandleReceiveTimeout rc 3112"));
    }
    EXPECT_EQ(nlCloseSession(n.handle), 0u);
  }
}

NET_CASE(NetNetbiosEngine, EncryptedBodiesAndRenegotiation) {
  const std::string trace = traceToFile();
  NetbiosEngine n(kxScript(), "ALWAYS", false);
  ASSERT_EQ(n.open, 0u);
  ASSERT_NE(n.conn().encryptionContext, nullptr);
  const size_t before = n.netbios.fake.logOf(qln::NCBSEND).size();
  Bytes req = request({77, 1000}), reply(2048);
  ASSERT_EQ(transact(n.handle, req, reply), 0u);
  // The reply the engine encrypted with the session key, decrypted byte
  // for byte.
  expectEcho(req, reply);
  const auto sends = n.netbios.fake.logOf(qln::NCBSEND);
  ASSERT_EQ(sends.size(), before + 1);
  const Bytes& wire = sends.back().bytes;
  ASSERT_GT(wire.size(), 1000u);
  EXPECT_EQ(get16(wire.data()) | (static_cast<uint32_t>(wire[14]) << 16), wire.size());
  EXPECT_EQ(Bytes(wire.begin() + 2, wire.begin() + 14), Bytes(req.begin() + 2, req.begin() + 14)) << "the header in plain";
  EXPECT_FALSE(showsPlaintext(Bytes(wire.begin() + 32, wire.end()), Bytes(req.begin() + 32, req.end())));
  const auto encrypted = records(*n.engine, 'E');
  ASSERT_FALSE(encrypted.empty());
  EXPECT_EQ(encrypted.back().bytes, wire) << "what the engine took apart with the session key";

  // A decryption that reports a failed context: the key is negotiated
  // again and the exchange gives the negotiation's status.
  g_realTable = qln::CryptoTable();
  QxcapiFunctionTable wrapped = *g_realTable;
  wrapped.DecryptMessage = &failingDecrypt;
  wrapped.ConnectContext = &countingConnect;
  qln::ReplaceCryptoTable(&wrapped);
  g_failDecrypts = 1;
  g_connectSteps = 0;
  req = request({77, 500});
  EXPECT_EQ(transact(n.handle, req, reply), 0u);
  qln::ReplaceCryptoTable(g_realTable);
  EXPECT_EQ(g_failDecrypts.load(), 0);
  EXPECT_EQ(g_connectSteps.load(), 1) << "the negotiation ran";
  if (QX_TRACE_CALLS) {
    EXPECT_TRUE(traced(trace, "negotiateKey: QxcapiConnectContext stat = 0"));
  }
  // The established key goes on: no stray key exchange upset the stream.
  EXPECT_EQ(records(*n.engine, 'X').size(), 1u);
  req = request({80, 700});
  ASSERT_EQ(transact(n.handle, req, reply), 0u);
  expectEcho(req, reply);
  EXPECT_EQ(nlCloseSession(n.handle), 0u);
}

// A control message in place of the reply (plain or on an encrypted
// connection): 3112, the connection closed and its slot free; the next
// hand-out opens it again.
NET_CASE(NetNetbiosEngine, ControlMessageInPlaceOfTheReply) {
  for (const char* mode : {"IF NEEDED", "ALWAYS"}) {
    SCOPED_TRACE(mode);
    NetbiosEngine n(kxScript("tcp-unsolicited 81\n"), mode, false);
    ASSERT_EQ(n.open, 0u);
    EXPECT_EQ(n.conn().encryptionContext != nullptr, std::string(mode) == "ALWAYS");
    const size_t calls = n.callsOnConnAdapter();
    Bytes req = request({81, 100}), reply(256);
    EXPECT_EQ(transact(n.handle, req, reply), NL_RECEIVE_FAILED);
    EXPECT_EQ(n.conn().state, 0u);
    EXPECT_EQ(n.conn().busy, 0u);
    EXPECT_EQ(n.conn().encryptionContext, nullptr);
    EXPECT_EQ(qln::NetbiosConnectionOf(&n.conn())->ncb, nullptr);
    qln::SatEntry server = qln::g_sat[n.entry().satNdx];
    qln::SessData* again = qln::getAvailConnection(&n.entry(), &server);
    ASSERT_EQ(again, &n.conn());
    EXPECT_EQ(n.callsOnConnAdapter(), calls + 1);
    req = request({82, 100});
    EXPECT_EQ(qln::TransactOnConnection(&n.entry(), again, req.data(), reply.data(),
                                        static_cast<uint32_t>(reply.size())),
              0u);
    expectEcho(req, reply);
    qln::releaseConnection(again);
    EXPECT_EQ(nlCloseSession(n.handle), 0u);
  }
}

// The session's close waits for the request that another thread runs on
// it: the hang-up comes after the request's last receive.
NET_CASE(NetNetbiosEngine, CloseWaitsForTheRequest) {
  const std::string trace = traceToFile();
  NetbiosEngine n("delay 90 400\n", "IF NEEDED", false);
  ASSERT_EQ(n.open, 0u);
  NL_STATUS status = 0xFFFFFFFFu;
  Bytes req = request({90, 200}), reply(512);
  const size_t sendsBefore = n.netbios.fake.logOf(qln::NCBSEND).size();
  std::thread worker([&] { status = transact(n.handle, req, reply); });
  // The request is out and its reply awaited.
  for (int i = 0; i < 500 && n.netbios.fake.logOf(qln::NCBSEND).size() == sendsBefore; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(nlCloseSession(n.handle), 0u);
  const auto log = n.log();
  worker.join();
  EXPECT_EQ(status, 0u);
  expectEcho(req, reply);
  // From the request's send on (the open's calls ended with hang-ups too).
  size_t sends = 0, from = log.size();
  for (size_t i = 0; i < log.size() && from == log.size(); ++i)
    if ((log[i].command & 0x7F) == qln::NCBSEND && ++sends > sendsBefore) from = i;
  ASSERT_LT(from, log.size());
  size_t lastRecv = from, firstHangup = log.size();
  for (size_t i = from; i < log.size(); ++i) {
    if ((log[i].command & 0x7F) == qln::NCBRECV) lastRecv = i;
    if ((log[i].command & 0x7F) == qln::NCBHANGUP && firstHangup == log.size()) firstHangup = i;
  }
  EXPECT_GT(lastRecv, from) << "the reply was received";
  ASSERT_LT(firstHangup, log.size()) << "the close hung the session up";
  EXPECT_LT(lastRecv, firstHangup);
  if (QX_TRACE_CALLS) {
    EXPECT_TRUE(traced(trace, "DisconnectNetbios : lsn "));
    EXPECT_TRUE(traced(trace, " in use, wait until available"));
  }
}
