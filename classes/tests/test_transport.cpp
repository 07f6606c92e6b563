// Transports by ProgID over a test plug-in on loopback TCP, and the
// plug-in-side bases of transports and connectors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>

#include <qxcore/qxmodule.h>
#include <qx/io/Streams.h>
#include <qx/lang/Exception.h>
#include <qx/lang/Integer32.h>
#include <qx/lang/Number.h>
#include <qx/net/Transport.h>

#include "plugin_registry.h"
#include "result_of.h"
#include "transport_plugin/testtransport.h"
#include "qxtest_text.h"

using qx::Reference;
using qx::String;
using qx::io::IChannel;
using qx::net::IAcceptor;
using qx::net::IConnector;
using qx::net::ITransport;
using qx::net::Transport;
using qx::util::PropertySet;

namespace {

using qxtest::text;

using qxtest::wide;

// Writes all of the bytes.
void writeAll(IChannel* channel, const std::string& data) {
  // The buffer wraps writable memory, so the bytes are copied to a local that outlives it. One
  // write may take only part of them, hence the loop; a write without progress ends this helper,
  // though not the calling test.
  std::string copy(data);
  qx::io::ByteBuffer buffer(reinterpret_cast<signed char*>(copy.data()), static_cast<uint32_t>(copy.size()),
                            QX_ENDIAN_LITTLE, false);
  while (buffer.remaining() > 0) ASSERT_GT(channel->write(buffer), 0);
}

// Reads exactly n bytes, or fewer when the peer closes first.
std::string readUpTo(IChannel* channel, size_t n) {
  std::string got;
  char area[64];
  while (got.size() < n) {
    // Never asks for more than is still missing, so bytes after the first n stay in the channel
    // for a later call.
    const size_t want = std::min(sizeof area, n - got.size());
    qx::io::ByteBuffer buffer(reinterpret_cast<signed char*>(area), static_cast<uint32_t>(want), QX_ENDIAN_LITTLE,
                              false);
    const int32_t count = channel->read(buffer);
    // A negative count is the end of the stream; what was read so far is returned, and the caller
    // sees the shortfall by comparing.
    if (count < 0) break;
    got.append(area, static_cast<size_t>(count));
  }
  return got;
}

}  // namespace

// ---------------------------------------------------------------------------
// Through the test plug-in, created by ProgID from a temporary registry

class TransportPlugin : public PluginRegistryTest {
 protected:
  void SetUp() override {
    openRegistry("libqxtest_transport.so");
    // The process id keeps test processes that run at the same time from using the same ProgID.
    m_progId = wide("QXTest.Transport" + std::to_string(getpid()));
  }
  // Kept out of SetUp so that a test can also run with the ProgID unregistered.
  void registerPlugin() {
    registerServer(kTestTransport);
    registerProgId(m_progId, kTestTransport);
  }

  std::u16string m_progId;
};

TEST_F(TransportPlugin, UnregisteredProgIdThrowsTheCreationResult) {
  void* out = nullptr;
  // Asks the component runtime directly first, so that Transport::get is held to the very same
  // result code.
  const QXRESULT expected = QXComCreateObjectByProgID(m_progId.c_str(), nullptr, IID_IQXTransport, &out);
  ASSERT_EQ(expected, static_cast<QXRESULT>(0x80040154u));  // class not registered
  try {
    Transport::get(String(m_progId.c_str()));
    ADD_FAILURE() << "a transport came from an unregistered ProgID";
  } catch (const qx::ResultException& e) {
    EXPECT_EQ(e.getResult(), expected);
  }
}

TEST_F(TransportPlugin, ConnectsAndAcceptsOverLoopback) {
  registerPlugin();
  // A skip or a fatal assertion inside a helper returns only from that helper, so the test has to
  // stop itself here.
  if (IsSkipped() || HasFatalFailure()) return;
  Reference<ITransport> transport = Transport::get(String(m_progId.c_str()));
  ASSERT_TRUE(transport);

  // The acceptor listens on a port the system chooses and says which
  // through the caller's own set.
  Reference<PropertySet> listenAt(new PropertySet());
  listenAt->set(String(u"port"), String(u"0"));
  Reference<IAcceptor> acceptor = transport->createAcceptor(listenAt.get());
  // Port "0" went in; createAcceptor has replaced it with the real port in the same set, so this
  // read must come after that call.
  const int32_t port = qx::Number::parseInt(listenAt->get(String(u"port")));
  ASSERT_GT(port, 0);
  ASSERT_LT(port, 65536);

  Reference<PropertySet> defaults(new PropertySet());
  defaults->set(String(u"host"), String(u"127.0.0.1"));
  // The target holds only the port itself; the host has to be found through the defaults it was
  // built on.
  Reference<PropertySet> target(new PropertySet(defaults.get()));
  target->set(String(u"port"), listenAt->get(String(u"port")));
  Reference<IConnector> connector = transport->createConnector(target.get());

  // One thread can do both steps in this order because a listening TCP socket queues the
  // connection until accept takes it.
  Reference<IChannel> client = connector->connect();
  Reference<IChannel> server = acceptor->accept();
  ASSERT_TRUE(client);
  ASSERT_TRUE(server);

  // At 74 bytes this exceeds the 64-byte area in readUpTo, so at least two reads are needed, for
  // example 64 and then 10.
  const std::string request = "a request of some length that spans more than one read of sixty-four bytes";
  writeAll(client.get(), request);
  EXPECT_EQ(readUpTo(server.get(), request.size()), request);
  writeAll(server.get(), "the answer");
  EXPECT_EQ(readUpTo(client.get(), 10), "the answer");

  // A second connection from the same connector is another channel.
  Reference<IChannel> second = connector->connect();
  Reference<IChannel> secondServer = acceptor->accept();
  writeAll(second.get(), "2");
  EXPECT_EQ(readUpTo(secondServer.get(), 1), "2");

  client.reset();  // closes the connection: the peer reads the end
  EXPECT_EQ(readUpTo(server.get(), 1), "");

  // Nobody listens any more: the socket layer's refusal comes through.
  second.reset();
  secondServer.reset();
  server.reset();
  acceptor.reset();
  // The connector is still alive and keeps its target, so only the missing listener makes this
  // call fail.
  EXPECT_EQ(resultOf([&] { connector->connect(); }), static_cast<QXRESULT>(0x8BE3274Du));
}

TEST_F(TransportPlugin, PluginFailuresComeBackAsResults) {
  registerPlugin();
  if (IsSkipped() || HasFatalFailure()) return;
  Reference<ITransport> transport = Transport::get(String(m_progId.c_str()));
  // No port: the plug-in's lookup in the set fails.
  Reference<PropertySet> empty(new PropertySet());
  EXPECT_EQ(resultOf([&] { transport->createConnector(empty.get()); }), E_FAIL);
  Reference<PropertySet> bad(new PropertySet());
  // One more than 65535 would already be out of range for a port; the text parses as a number but
  // must be refused as an argument.
  bad->set(String(u"port"), String(u"70000"));
  EXPECT_EQ(resultOf([&] { transport->createConnector(bad.get()); }), E_INVALIDARG);
  EXPECT_EQ(resultOf([&] { transport->createAcceptor(nullptr); }), E_POINTER);
}

// ---------------------------------------------------------------------------
// Plug-in-side bases, in process

namespace {

// A channel over two in-memory streams; it answers IQXChannel.
Reference<IChannel> memoryChannel() {
  // Static storage keeps the bytes valid after this function returns, while the channel is still
  // being read.
  static const signed char bytes[] = {1, 2, 3};
  Reference<qx::io::InputStream> in(new qx::io::ByteArrayInputStream(bytes, 3));
  Reference<qx::io::OutputStream> out(new qx::io::ByteArrayOutputStream());
  return qx::io::Channels::adaptStreams(in.get(), out.get());
}

// Each mode makes connect() end in one particular way, so the tests can see how the base class's
// Connect turns that ending into a result code.
class StreamConnector : public qx::net::qcom::AbstractConnector {
 public:
  enum Mode { Channel, Nothing, ThrowResult, ThrowMemory, ThrowOther };
  explicit StreamConnector(Mode mode) : m_mode(mode) {}
  Reference<IChannel> connect() override {
    switch (m_mode) {
      case Channel:
        return memoryChannel();
      case Nothing:
        return Reference<IChannel>();
      case ThrowResult:
        // There is no break because throwResult leaves by exception.
        qx::throwResult(static_cast<QXRESULT>(0x8BE3274Du));
      case ThrowMemory:
        throw std::bad_alloc();
      case ThrowOther:
        // An int belongs to no exception class, so only a catch-all handler can turn it into a
        // result.
        throw 7;
    }
    return Reference<IChannel>();
  }

 private:
  Mode m_mode;
};

// Records the "mode" property it is given, which proves that the set passed to CreateConnector
// reached this override. Its acceptor is always an empty reference, to exercise that outcome.
class LocalTransport : public qx::net::qcom::AbstractTransport {
 public:
  Reference<IConnector> createConnector(PropertySet* properties) override {
    seen = properties->get(String(u"mode"));
    return Reference<IConnector>(new StreamConnector(StreamConnector::Channel));
  }
  Reference<IAcceptor> createAcceptor(PropertySet*) override { return Reference<IAcceptor>(); }
  String seen;
};

}  // namespace

TEST(TransportConnector, AbstractConnectorHandsOutOnlyThroughQueryInterface) {
  Reference<StreamConnector> connector(new StreamConnector(StreamConnector::Channel));
  // Starts as a non-null dummy so that the null check after the failed call proves that Connect
  // cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(connector->Connect(IID_IQXTransport, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(connector->Connect(IID_IQXChannel, &out), S_OK);
  Reference<qx::io::qcom::IQXChannel> channel;
  // Connect returned a reference that the caller owns; attach takes it over, and the smart pointer
  // releases it.
  channel.attach(static_cast<qx::io::qcom::IQXChannel*>(out));
  int8_t area[8];
  // Goes in as the room available, 8, and comes back as the number of bytes read, 3.
  int32_t length = 8;
  ASSERT_EQ(channel->Read(area, &length), S_OK);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(connector->Connect(IID_IQXChannel, nullptr), E_POINTER);

  // The component face of the connector itself.
  qx::net::qcom::IQXConnector2* face = nullptr;
  ASSERT_EQ(connector->QueryInterface(IID_IQXConnector2, reinterpret_cast<void**>(&face)), S_OK);
  // Gives back the reference that QueryInterface added.
  face->Release();
}

TEST(TransportConnector, SubclassFailuresBecomeResults) {
  struct Case {
    StreamConnector::Mode mode;
    QXRESULT expected;
  };
  const Case cases[] = {
      {StreamConnector::Nothing, E_UNEXPECTED},
      {StreamConnector::ThrowResult, static_cast<QXRESULT>(0x8BE3274Du)},
      {StreamConnector::ThrowMemory, E_OUTOFMEMORY},
      {StreamConnector::ThrowOther, E_FAIL},
  };
  // An empty reference counts as a failure just as the exceptions do. No exception may cross
  // Connect, and the out pointer must be null in every case.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Reference<StreamConnector> connector(new StreamConnector(c.mode));
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(connector->Connect(IID_IQXChannel, &out), c.expected);
    EXPECT_EQ(out, nullptr);
  }
}

TEST(Transport, AbstractTransportWrapsTheComponentSet) {
  Reference<LocalTransport> transport(new LocalTransport());
  Reference<PropertySet> set(new PropertySet());
  set->set(String(u"mode"), String(u"fast"));
  // The component methods take the set through its interface, so the test passes this face instead
  // of the PropertySet itself.
  Reference<qx::util::qcom::IPropertySet> face = PropertySet::getQcom(set.get());

  void* out = reinterpret_cast<void*>(1);
  // The subclass does create a connector here, but it is no acceptor, so the interface query
  // fails. That is why seen is already filled below although the call returned an error.
  EXPECT_EQ(transport->CreateConnector(face.get(), IID_IQXAcceptor, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(text(transport->seen), u"fast");
  ASSERT_EQ(transport->CreateConnector(face.get(), IID_IQXConnector2, &out), S_OK);
  static_cast<IQXUnknown*>(out)->Release();
  // After the Release above, out still holds the old address, so the null check that follows shows
  // that this failure clears it too.
  EXPECT_EQ(transport->CreateConnector(nullptr, IID_IQXConnector2, &out), E_POINTER);
  EXPECT_EQ(out, nullptr);
  // The subclass returns an empty reference, which is reported the same way as an empty channel
  // from a connector.
  EXPECT_EQ(transport->CreateAcceptor(face.get(), IID_IQXAcceptor, &out), E_UNEXPECTED);
  EXPECT_EQ(out, nullptr);

  // The user-side wrappers over the same component, without a plug-in.
  qx::net::qcom::IQXTransport* component = nullptr;
  ASSERT_EQ(transport->QueryInterface(IID_IQXTransport, reinterpret_cast<void**>(&component)), S_OK);
  Reference<qx::net::qcom::IQXTransport> held;
  held.attach(component);
  ASSERT_EQ(component->CreateConnector(face.get(), IID_IQXConnector2, &out), S_OK);
  Reference<qx::net::qcom::IQXConnector2> connector2;
  connector2.attach(static_cast<qx::net::qcom::IQXConnector2*>(out));
  // From here a connect passes through the wrapper to the component's Connect, on to
  // StreamConnector and memoryChannel, and the resulting channel is wrapped again for the caller.
  // Reading 1, 2, 3 shows that the whole chain works.
  Reference<IConnector> wrapped(new qx::net::qcom::QcomConnector(connector2.get()));
  Reference<IChannel> channel = wrapped->connect();
  EXPECT_EQ(readUpTo(channel.get(), 3), std::string("\x01\x02\x03", 3));
  // A null component is refused on construction, not at the first connect.
  EXPECT_THROW(qx::net::qcom::QcomConnector(nullptr), qx::ResultException);
}

// ---------------------------------------------------------------------------
// CQXAbstractConnector

namespace {

// Re-exports the two property lookups so the test can call them directly. Its connect() returns a
// numbered Integer32 instead of a channel, which shows that the base class asks whatever object it
// gets for the requested interface.
class OldConnector : public CQXAbstractConnector {
 public:
  using CQXAbstractConnector::getProperty;
  using CQXAbstractConnector::hasProperty;
  int connects = 0;

 protected:
  Reference<qx::Object> connect() override {
    ++connects;
    return Reference<qx::Object>(new qx::Integer32(connects));
  }
};

}  // namespace

TEST(TransportConnector, OlderConnectorProperties) {
  Reference<OldConnector> connector(new OldConnector());
  // Filled beforehand so that a failed GetProperty can be seen to leave the caller's string alone.
  String buffer(u"untouched");
  EXPECT_EQ(connector->GetProperty(u"server", &buffer), E_FAIL);
  EXPECT_EQ(text(buffer), u"untouched");
  EXPECT_FALSE(connector->hasProperty(String(u"server")));
  try {
    // The same missing key throws here, while GetProperty reports it as E_FAIL.
    connector->getProperty(String(u"server"));
    ADD_FAILURE() << "a property that was never set";
  } catch (const qx::Exception& e) {
    EXPECT_EQ(text(e.getDescription()), u"Property Not Found.");
  }

  EXPECT_EQ(connector->SetProperty(u"server", u"db1"), S_OK);
  EXPECT_EQ(connector->GetProperty(u"server", &buffer), S_OK);
  EXPECT_EQ(text(buffer), u"db1");
  // Setting a key again replaces its value.
  EXPECT_EQ(connector->SetProperty(u"server", u"db2"), S_OK);
  EXPECT_EQ(connector->GetProperty(u"server", &buffer), S_OK);
  EXPECT_EQ(text(buffer), u"db2");
  EXPECT_EQ(connector->GetProperty(u"Server", &buffer), E_FAIL);  // case-sensitive keys
  // An empty value still counts as set, unlike a key that was never stored.
  EXPECT_EQ(connector->SetProperty(u"empty", u""), S_OK);
  EXPECT_TRUE(connector->hasProperty(String(u"empty")));
  EXPECT_EQ(connector->GetProperty(u"empty", &buffer), S_OK);
  EXPECT_EQ(text(buffer), u"");

  // A null name and a null value are each refused, in contrast to the empty string above.
  EXPECT_EQ(connector->SetProperty(nullptr, u"v"), E_POINTER);
  EXPECT_EQ(connector->SetProperty(u"k", nullptr), E_POINTER);
  EXPECT_EQ(connector->GetProperty(u"server", nullptr), E_POINTER);
}

TEST(TransportConnector, OlderConnectorConnectAsksTheSubclassObject) {
  Reference<OldConnector> connector(new OldConnector());
  IQXConnector* face = nullptr;
  ASSERT_EQ(connector->QueryInterface(IID_IQXConnector, reinterpret_cast<void**>(&face)), S_OK);
  Reference<IQXConnector> held;
  held.attach(face);

  void* out = reinterpret_cast<void*>(1);
  // connect() runs before the interface is asked for, so this failed call still creates an object
  // and counts as one connect.
  EXPECT_EQ(face->Connect(u"ignored", IID_IQXChannel, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // Integer32 does answer this interface. The null first argument makes no difference, as this
  // connector never looks at it.
  ASSERT_EQ(face->Connect(nullptr, IID_IQXComparable, &out), S_OK);
  static_cast<IQXUnknown*>(out)->Release();
  // One connect for the refused interface and one for the granted one.
  EXPECT_EQ(connector->connects, 2);
  EXPECT_EQ(face->Connect(u"x", IID_IQXComparable, nullptr), E_POINTER);
}
