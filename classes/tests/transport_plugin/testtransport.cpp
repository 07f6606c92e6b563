// A transport plug-in for the transport tests: TCP over IPv4 through the
// library's socket classes, each connection a byte channel.
#include <netdb.h>
#include <sys/socket.h>

#include <qx/lang/Number.h>
#include <qx/net/TcpSocket2.h>
#include <qx/net/Transport.h>
#include <qx/qcom/PluginEntry.h>

#include "testtransport.h"

namespace {

using qx::Reference;
using qx::String;

// Turns a failed socket code into an exception carrying the same number as its QXRESULT, so the
// methods below can call the library without testing each result. Whoever holds a socket that no
// channel owns yet must destroy it before a failure is passed in here, since nothing after the
// call runs.
void check(ENUM_QX_E_SOCKET code) {
  if (code != QX_E_SOCKET_OK) qx::throwResult(static_cast<QXRESULT>(code));
}

// Objects made here run code of this plug-in: each locks it while it lives.
template <class T>
T* owned(T* object) {
  // The pointer comes back with its own type, so the call can wrap a new expression directly.
  object->SetComModule(qxPluginModule());
  return object;
}

// One connected socket as a library channel; closed with the channel.
class SocketChannel : public qx::Object, public qx::io::IChannel {
 public:
  explicit SocketChannel(qx::net::TcpWorkerSocket2* socket) : m_socket(socket) {}
  SocketChannel(const SocketChannel&) = delete;
  SocketChannel& operator=(const SocketChannel&) = delete;
  ~SocketChannel() override {
    // destroyTcpSocket2 takes the address of a TcpSocket2 pointer. The address of a derived-class
    // pointer does not convert to that, hence the copy in a base-typed variable.
    qx::net::TcpSocket2* socket = m_socket;
    qx::net::TcpSocket2::destroyTcpSocket2(&socket);
  }

  // One set of overrides serves both bases, so references taken through either of them share the
  // single count kept by Object.
  QXRESULT QueryInterface(QXREFIID iid, void** out) override { return Object::QueryInterface(iid, out); }
  uint32_t AddRef() override { return Object::AddRef(); }
  uint32_t Release() override { return Object::Release(); }

  // One receive; -1 once the peer has closed.
  int32_t read(qx::io::ByteBuffer& buffer) override {
    const uint32_t position = buffer.getPosition();
    const uint32_t room = buffer.remaining();
    // A full buffer has to leave here: asking for no bytes would also receive 0 and be taken for
    // the peer's close further down.
    if (room == 0) return 0;
    int64_t received = 0;
    check(m_socket->recv(reinterpret_cast<char*>(buffer.getBuffer() + position), room, 0, &received));
    if (received == 0) return -1;
    // With position 10, limit 50 and 25 bytes received, the position moves to 35 and 25 is
    // returned. Callers must therefore expect fewer bytes than they had room for.
    buffer.setPosition(position + static_cast<uint32_t>(received));
    return static_cast<int32_t>(received);
  }

  // Everything from the position to the limit.
  int32_t write(qx::io::ByteBuffer& buffer) override {
    const uint32_t position = buffer.getPosition();
    const uint32_t length = buffer.remaining();
    const char* data = reinterpret_cast<const char*>(buffer.getConstBuffer() + position);
    uint32_t done = 0;
    // One send may take only part of the data: if 60 of 100 bytes go out, the next pass offers the
    // remaining 40.
    while (done < length) {
      int64_t sent = 0;
      check(m_socket->send(data + done, length - done, 0, &sent));
      done += static_cast<uint32_t>(sent);
    }
    buffer.setPosition(position + done);
    return static_cast<int32_t>(done);
  }

 private:
  qx::net::TcpWorkerSocket2* m_socket;
};

// The component face (IQXChannel) over a socket channel.
class SocketChannelFace : public qx::io::ReadWriteChannel {
 public:
  // The same channel object is passed twice because it serves both directions.
  explicit SocketChannelFace(SocketChannel* channel) : ReadWriteChannel(channel, channel) {}
  QXRESULT GetInheritanceInfo(IQXCharBuffer*) override { return QX_E_NOT_SUPPORTED; }
};

// The socket's channel with its component face.
Reference<qx::io::IChannel> channelOf(qx::net::TcpWorkerSocket2* socket) {
  // Takes over the socket in every case. Until a SocketChannel exists the catch block destroys it;
  // afterwards the channel's destructor does, also when creating the face throws.
  Reference<SocketChannel> channel;
  try {
    channel = owned(new SocketChannel(socket));
  } catch (...) {
    qx::net::TcpSocket2* s = socket;
    qx::net::TcpSocket2::destroyTcpSocket2(&s);
    throw;
  }
  return Reference<qx::io::IChannel>(owned(new SocketChannelFace(channel.get())));
}

uint16_t portOf(qx::util::PropertySet* properties) {
  const int32_t port = qx::Number::parseInt(properties->get(String(u"port")));
  // The check comes before the narrowing cast, which would otherwise turn 70000 into port 4464.
  if (port < 0 || port > 65535) qx::throwResult(E_INVALIDARG);
  return static_cast<uint16_t>(port);
}

class TestConnector : public qx::net::qcom::AbstractConnector {
 public:
  TestConnector(const String& host, uint16_t port) : m_host(host), m_port(port) {}

  Reference<qx::io::IChannel> connect() override {
    addrinfo hints{};
    // Restricts the lookup to IPv4, to match the AF_INET socket created below. The host is
    // resolved first, so a failed lookup leaves no socket to clean up.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    qx_sockaddr_union address{};
    check(qx::net::TcpSocket2::getAddrInfo(m_host.getBytes(static_cast<const QXWCHAR*>(nullptr)), m_port, &hints, 0,
                                           &address));
    qx::net::TcpClientSocket2* socket = nullptr;
    check(qx::net::TcpClientSocket2::createTcpClientSocket2(AF_INET, SOCK_STREAM, 0, &socket));
    ENUM_QX_E_SOCKET code = socket->connect(&address, sizeof address);
    if (code != QX_E_SOCKET_OK) {
      // No channel owns the socket yet, so it is destroyed before check throws the saved code.
      qx::net::TcpSocket2* s = socket;
      qx::net::TcpSocket2::destroyTcpSocket2(&s);
      check(code);
    }
    return channelOf(socket);
  }

 private:
  String m_host;
  uint16_t m_port;
};

class TestAcceptor : public qx::net::qcom::AbstractAcceptor {
 public:
  // Listens at once, so that a peer may connect before accept is called.
  explicit TestAcceptor(qx::util::PropertySet* properties) {
    // A missing "port" counts as 0, which leaves the choice to the system.
    const uint16_t port = properties->hasProperty(String(u"port")) ? portOf(properties) : 0;
    check(qx::net::TcpServerSocket2::createTcpServerSocket2(AF_INET, SOCK_STREAM, 0, &m_server));
    // A constructor that throws gets no destructor call, so the server socket must be released
    // here.
    try {
      // The server socket lets the system choose a port only on the
      // wildcard addresses; peers still come over loopback.
      if (port == 0) {
        check(m_server->bindListAddAddrAny(0));
      } else {
        check(m_server->bindListAddAddrInfo("127.0.0.1", nullptr, port));
      }
      check(m_server->bind());
      check(m_server->listen(0));
      // ipv4Port reads the saved addresses, so this has to follow bind and come before the port is
      // written to the set.
      check(m_server->saveBoundAddresses());
      properties->set(String(u"port"), String::valueOf(static_cast<uint32_t>(ipv4Port())));
    } catch (...) {
      destroyServer();
      throw;
    }
  }
  ~TestAcceptor() override { destroyServer(); }

  Reference<qx::io::IChannel> accept() override {
    qx::net::TcpWorkerSocket2* socket = nullptr;
    check(m_server->accept(&socket));
    return channelOf(socket);
  }

 private:
  uint16_t ipv4Port() const {
    for (uint32_t i = 0; i < m_server->getBoundCount(); ++i) {
      // A fresh union and length for each entry, since the call receives both by address. Entries
      // that fail or belong to another family are passed over.
      qx_sockaddr_union bound{};
      uint64_t length = sizeof bound;
      if (m_server->getBoundAddress(i, reinterpret_cast<uint8_t*>(&bound), &length) != QX_E_SOCKET_OK) continue;
      // The port is stored in network byte order: 8080 is the bytes 1F 90, which a little-endian
      // machine would read as 0x901F without ntohs.
      if (bound.sa.sa_family == AF_INET) return ntohs(bound.sin.sin_port);
    }
    qx::throwResult(static_cast<QXRESULT>(QX_E_SOCKET_EADDRNOTAVAIL));
  }

  void destroyServer() noexcept {
    qx::net::TcpSocket2* server = m_server;
    qx::net::TcpSocket2::destroyTcpSocket2(&server);
    // Cleared so that the member does not keep pointing at a destroyed socket.
    m_server = nullptr;
  }

  qx::net::TcpServerSocket2* m_server = nullptr;
};

class TestTransport : public qx::net::qcom::AbstractTransport {
 public:
  Reference<qx::net::IConnector> createConnector(qx::util::PropertySet* properties) override {
    String host(u"127.0.0.1");
    if (properties->hasProperty(String(u"host"))) host = properties->get(String(u"host"));
    return Reference<qx::net::IConnector>(owned(new TestConnector(host, portOf(properties))));
  }

  Reference<qx::net::IAcceptor> createAcceptor(qx::util::PropertySet* properties) override {
    // The acceptor gets the caller's own property set, which is how the chosen port reaches the
    // caller.
    return Reference<qx::net::IAcceptor>(owned(new TestAcceptor(properties)));
  }
};

// constinit has the table filled in at compile time, so it does not depend on the order in which
// static objects are initialised.
constinit qx::qcom::ClassData s_classes[] = {
    qx::qcom::classEntry<TestTransport>(kTestTransport),
    qx::qcom::classEntryEnd(),
};

}  // namespace

QX_PLUGIN_MODULE(s_classes);
