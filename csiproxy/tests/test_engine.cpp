// The proxy stack against the stub peer inside the record-level test
// engine, over its TCP face on 127.0.0.1 and ::1 through a plain socket
// (the path protects itself, as the communications layer does): the bytes
// the engine records, the faults it injects, and security calls end to end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <qxtest_rlengine.h>

#include "stackfakes.h"

namespace {

using namespace stackfake;

// One request block per exchange over a socket, with time-outs.
class SocketTransport final : public IQcomProxyTransport {
 public:
  // Connects to the loopback address of the given family. A constructor has no result to return,
  // so the outcome is kept for connected(); a failed socket() ends there too, as connect() on -1
  // fails.
  SocketTransport(int family, uint16_t port) {
    m_fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (family == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_addr = in6addr_loopback;
      m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
  }
  ~SocketTransport() {
    if (m_fd >= 0) close(m_fd);
  }
  bool connected() const { return m_connected; }

  // Refuses every interface, IQXUnknown included, so the session above has to work with the
  // pointer it was given.
  QXRESULT QueryInterface(QXREFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  // Counts without deleting, because the fixture owns the transport. The count only serves the
  // check in dropStack.
  uint32_t Release() override { return --refs; }
  // Hands out the one buffer that also takes the reply. There is no gate as in FakeLower, so
  // requests must come one after another.
  QXRESULT BeginRequest(uint8_t** area, uint32_t* capacity, int32_t* handle) override {
    *area = m_buffer.data();
    *capacity = static_cast<uint32_t>(m_buffer.size());
    *handle = 0;
    return S_OK;
  }
  QXRESULT EndRequest(int32_t) override { return S_OK; }
  // Does the whole exchange: writes the request, then reads the reply over it in the same buffer.
  // Receive afterwards only hands out pieces of what is already here.
  QXRESULT Send(int32_t, uint32_t length) override {
    // Cleared first, so that after a failed exchange Receive finds nothing instead of the previous
    // reply.
    m_length = m_position = 0;
    if (length < 32) return E_INVALIDARG;
    // A socket carries only 16 bits of the length.
    m_buffer[14] = 0;
    if (!io(true, m_buffer.data(), length)) return E_FAIL;
    if (!io(false, m_buffer.data(), 32)) return E_FAIL;
    // At most 65535, which is exactly the size of the buffer, so the announced length cannot run
    // past it.
    const uint32_t total = getU16(m_buffer.data());
    // The header counts in the length; a smaller total would wrap around in the subtraction below.
    if (total < 32) return E_FAIL;
    // A reply of 96 bytes leaves 64 to read here, one of 32 is only a header and leaves none.
    if (total > 32 && !io(false, m_buffer.data() + 32, total - 32)) return E_FAIL;
    m_length = total;
    return S_OK;
  }
  QXRESULT Receive(int32_t, const uint8_t** data, uint32_t* length) override {
    // Gives what is left when more is asked for. After the last byte it succeeds with a length of
    // 0.
    const uint32_t n = std::min(*length, m_length - m_position);
    *data = m_buffer.data() + m_position;
    m_position += n;
    *length = n;
    return S_OK;
  }
  QXRESULT GetTransportFlags(uint32_t* flags) override {
    *flags = 5;
    return S_OK;
  }
  std::atomic<uint32_t> refs{1};

 private:
  // Moves exactly `count` bytes or fails, since one send or recv may carry only a part. The ten
  // seconds apply to each wait and not to the whole transfer.
  bool io(bool out, uint8_t* at, size_t count) {
    while (count > 0) {
      pollfd p{m_fd, static_cast<short>(out ? POLLOUT : POLLIN), 0};
      // Zero is a time-out and a negative value an error; both end the exchange.
      if (poll(&p, 1, 10000) <= 0) return false;
      // Without MSG_NOSIGNAL, writing to a connection the engine has closed would end the test
      // process with SIGPIPE.
      const ssize_t n = out ? send(m_fd, at, count, MSG_NOSIGNAL) : recv(m_fd, at, count, 0);
      // A recv of 0 means the other side closed in the middle of a block.
      if (n <= 0) return false;
      at += n;
      count -= static_cast<size_t>(n);
    }
    return true;
  }
  int m_fd = -1;
  bool m_connected = false;
  std::vector<uint8_t> m_buffer = std::vector<uint8_t>(65535);
  uint32_t m_length = 0, m_position = 0;
};

class ProxySessEngineTest : public ProxyPeerTest {
 protected:
  // Starts an engine with its TCP face on. The script names the faults it is to inject; an empty
  // one leaves the replies alone.
  void start(const std::string& script = "") {
    qxtest::RlEngineConfig config;
    config.mode = "none";
    config.tcp = true;
    config.script = script;
    std::string error;
    engine = qxtest::RlEngine::start(config, m_dir, &error);
    ASSERT_TRUE(engine) << error;
  }
  // The stack over a socket to the engine.
  void stack(int family) {
    const uint16_t port = family == AF_INET ? engine->port4() : engine->port6();
    socketTransport = std::make_unique<SocketTransport>(family, port);
    ASSERT_TRUE(socketTransport->connected());
    // Built from the bottom up: the top session works over the lower one, which works over the
    // socket. The single AddRef on each session is matched by the Release in dropStack.
    srb = new QCOMSRB::CSrbSession();
    srb->AddRef();
    ASSERT_EQ(srb->SetTransport(socketTransport.get()), S_OK);
    top = new QCOMSRB::CQcomSession();
    top->AddRef();
    ASSERT_EQ(top->SetTransport(srb), S_OK);
  }
  // Takes the stack down from the top, so the closing request can still use the connection. The
  // pointers are cleared, which lets TearDown call this again after a test has done so.
  void dropStack() {
    if (top) top->Release();
    top = nullptr;
    if (srb) srb->Release();
    srb = nullptr;
    if (socketTransport) {
      EXPECT_EQ(socketTransport->refs.load(), 1u);
    }
    socketTransport.reset();
  }
  void TearDown() override {
    // Before the engine stops, since letting the stack go still sends a request to it.
    dropStack();
    if (engine) engine->stop();
    ProxyPeerTest::TearDown();
  }
  // The requests the engine took over TCP, and the peer's call texts.
  std::vector<Bytes> blocks() const {
    std::vector<Bytes> out;
    for (auto& r : engine->received())
      if (r.face == 'T') out.push_back(r.bytes);
    return out;
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (auto& r : engine->received())
      if (r.face == 'P') out.emplace_back(r.bytes.begin(), r.bytes.end());
    return out;
  }
  // Binds to ::1 with port 0, which succeeds only where that address exists, and so tells more
  // than whether an IPv6 socket can be opened.
  static bool haveIpv6() {
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
  }

  std::unique_ptr<qxtest::RlEngine> engine;
  std::unique_ptr<SocketTransport> socketTransport;
  QCOMSRB::CSrbSession* srb = nullptr;
  QCOMSRB::CQcomSession* top = nullptr;
};

const QXCLSID kSomeClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

}  // namespace

TEST_F(ProxySessEngineTest, LoginAndEnumerationEndToEndOnBothLoopbacks) {
  start();
  for (int family : {AF_INET, AF_INET6}) {
    if (family == AF_INET6 && !haveIpv6()) {
      std::printf("no ::1 on this machine: the IPv6 case is skipped\n");
      continue;
    }
    // The engine's record runs on through both families, so each round looks only at what was
    // added after these counts.
    const size_t before = blocks().size();
    const size_t callsBefore = calls().size();
    stack(family);
    QCOMSRB::CQcomProxyObject* object = nullptr;
    ASSERT_EQ(QCOMSRB::CQcomProxyObject::CreateByClsid(top, kSomeClass, &object), S_OK);
    IDBAuth* auth = nullptr;
    IDBRightsManager* rights = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IDBAuth, reinterpret_cast<void**>(&auth)), S_OK);
    ASSERT_EQ(object->QueryInterface(IID_IDBRightsManager, reinterpret_cast<void**>(&rights)), S_OK);
    // The two interfaces keep the object alive from here on.
    object->Release();
    int32_t token = 0;
    ASSERT_EQ(auth->Login(u"db", u"ann", u"p\u00e4ssw\u00f6rd", 1, 2, 3, &token), S_OK);
    EXPECT_EQ(token, 77);
    IDBEnumeration* groups = nullptr;
    ASSERT_EQ(rights->EnumerateUserGroups(4, &groups), S_OK);
    ASSERT_NE(groups, nullptr);
    std::vector<std::u16string> seen;
    for (;;) {
      QXWCHAR buffer[64];
      // Set anew in every round, because Next overwrites it with the length it delivered.
      uint32_t count = 64;
      int32_t kind = 0, reserved = 0;
      const QXRESULT hr = groups->Next(buffer, &count, &kind, &reserved);
      if (hr != S_OK || count == 0) break;
      seen.emplace_back(buffer);
    }
    EXPECT_EQ(seen, (std::vector<std::u16string>{u"alpha", u"beta"}));
    groups->Release();
    rights->Release();
    auth->Release();
    dropStack();

    const std::vector<std::string> c = calls();
    ASSERT_GE(c.size(), callsBefore + 2);
    EXPECT_EQ(c[callsBefore + 1], "Login(db|ann|p\xc3\xa4ssw\xc3\xb6rd|1|2|3)");
    // What went over the wire: each proxy request n + 56 bytes, then the
    // releases in order and the closing request.
    const std::vector<Bytes> b = blocks();
    std::vector<uint16_t> kinds;
    // Only the low 16 bits fit the header field: process 70000 shows as 4464.
    const uint16_t pid = static_cast<uint16_t>(getpid());
    for (size_t i = before; i < b.size(); ++i) {
      const Bytes& r = b[i];
      ASSERT_GE(r.size(), 32u);
      if (getU16(r.data() + 2) == 'N' && r[15] == 0) {
        // Nothing may follow the closing request.
        EXPECT_EQ(i, b.size() - 1);
        EXPECT_EQ(r.size(), 88u);
        EXPECT_EQ(hexOf(r.data() + 32, 56),
                  "900700001C000000580000000000000000000000580000000000000000000000000000000007DB4A4D014D5100000000"
                  "FFFFFFFF00000000");
        continue;
      }
      EXPECT_EQ(getU16(r.data() + 2), 0u);
      EXPECT_EQ(r[15], 13u);
      EXPECT_EQ(r[28], 'R');
      EXPECT_EQ(r[29], 'P');
      EXPECT_EQ(getU16(r.data() + 30), pid);
      EXPECT_EQ(hexOf(r.data() + 16, 6), "FFFFFFFF0000");
      EXPECT_EQ(getU16(r.data()), r.size());
      // The frame's own length covers its 24-byte header and the payload but not the 32 bytes
      // before it. Creation by class has 18 payload bytes, giving 42 here and 74 for the whole
      // block.
      EXPECT_EQ(getU32(r.data() + 44), r.size() - 32);
      // The payload starts at 56, after both headers, with its kind in two bytes.
      kinds.push_back(getU16(r.data() + 56));
    }
    // create, two queries, login, the call and its enumeration's query,
    // two batches and the end, then interfaces before their objects.
    ASSERT_GE(kinds.size(), 6u);
    EXPECT_EQ(kinds[0], 1u);
    // From the back: the enumeration's interface (6) and object (5), then the two interfaces of
    // the first object and that object itself.
    const std::vector<uint16_t> releases(kinds.end() - 5, kinds.end());
    EXPECT_EQ(releases, (std::vector<uint16_t>{6, 5, 6, 6, 5}));
  }
}

TEST_F(ProxySessEngineTest, SpoiledRepliesFailTheRequest) {
  struct Case {
    const char* fault;
    QXRESULT result;
  };
  for (const Case& c : {Case{"magic", E_FAIL}, Case{"version", E_FAIL}, Case{"status", E_FAIL},
                        Case{"frame-past", E_FAIL}, Case{"frame-big", E_FAIL}}) {
    // The script is given at the start, so each fault needs an engine and a stack of its own.
    start(std::string("proxy ") + c.fault + "\n");
    stack(AF_INET);
    QCOMSRB::CQcomProxyObject* object = nullptr;
    EXPECT_EQ(QCOMSRB::CQcomProxyObject::CreateByClsid(top, kSomeClass, &object), c.result) << c.fault;
    EXPECT_EQ(object, nullptr);
    // The fault was one-shot: the next request goes through.
    ASSERT_EQ(QCOMSRB::CQcomProxyObject::CreateByClsid(top, kSomeClass, &object), S_OK) << c.fault;
    object->Release();
    dropStack();
    engine->stop();
    engine.reset();
  }
}
