// Channels: stream pairs, component channels and their adapters.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <qx/io/Channels.h>
#include <qx/io/FileStreams.h>
#include <qx/io/Streams.h>

using qx::Reference;
using namespace qx::io;

namespace {

// A component channel that answers from a script: each step gives a result
// code and a length to store (or "store what was asked").
class ScriptedChannel : public qx::Object, public qcom::IQXChannel {
 public:
  // One scripted answer. The result is returned as it stands, and the length counts only if the
  // result is a success: {S_OK, 3} makes a Read store "abc" and report 3.
  struct Step {
    QXRESULT result;
    int32_t length;  // -2: as asked
  };
  // This and the next two overrides send the interface's calls to Object, so references taken
  // through the component face and through Object share one count.
  QXRESULT QueryInterface(QXREFIID iid, void** out) override { return Object::QueryInterface(iid, out); }
  uint32_t AddRef() override { return Object::AddRef(); }
  uint32_t Release() override { return Object::Release(); }

  // Logs the requested length and then plays the next step. A length of -1 stores no bytes and is
  // passed on as the end of data. A failure leaves the caller's length as it was.
  QXRESULT Read(int8_t* buffer, int32_t* length) override {
    asked.push_back(*length);
    Step s = next();
    if (QX_SUCCEEDED(s.result)) {
      const int32_t n = s.length == -2 ? *length : s.length;
      for (int32_t i = 0; i < n; ++i) buffer[i] = static_cast<int8_t>('a' + i);
      *length = n;
    }
    return s.result;
  }
  QXRESULT Write(const int8_t* data, int32_t* length) override {
    asked.push_back(*length);
    Step s = next();
    if (QX_SUCCEEDED(s.result)) {
      const int32_t n = s.length == -2 ? *length : s.length;
      if (n > 0) sent.append(reinterpret_cast<const char*>(data), n);
      *length = n;
    }
    return s.result;
  }
  // Looks at info on each call, so a test can set or clear the text after an adapter was made.
  // Empty means that the channel does not support it.
  QXRESULT GetInheritanceInfo(IQXCharBuffer* buffer) override {
    if (info.empty()) return QX_E_NOT_SUPPORTED;
    qx::String text(info.c_str());
    return QXCopyCharBuffer(buffer, &text);
  }

  std::deque<Step> script;
  // Read and Write log here together in call order, which shows how much room or data the adapter
  // offered each time.
  std::vector<int32_t> asked;
  std::string sent;
  std::u16string info;

 private:
  // Steps are used up in order by Read and Write alike. The script must hold a step for each call,
  // since front() on an empty deque is undefined.
  Step next() {
    Step s = script.front();
    script.pop_front();
    return s;
  }
};

std::u16string str(const qx::String& s) { return std::u16string(s.getData(), s.getLength()); }

}  // namespace

TEST(IoChannels, StreamChannelReadsToTheEndWithoutMovingPastIt) {
  const signed char five[] = {1, 2, 3, 4, 5};
  Reference<ByteArrayInputStream> in(new ByteArrayInputStream(five, 5));
  Reference<NullOutputStream> out(new NullOutputStream());
  Reference<IChannel> ch = Channels::adaptStreams(in.get(), out.get());
  Reference<ByteBuffer> buf(new ByteBuffer(8));
  EXPECT_EQ(ch->read(*buf), 5);
  EXPECT_EQ(buf->getPosition(), 5u);
  // The buffer still has room for 3, so -1 means the end of the stream, and it must not be added
  // to the position.
  EXPECT_EQ(ch->read(*buf), -1);
  EXPECT_EQ(buf->getPosition(), 5u);
  EXPECT_EQ(buf->get(4), 5);

  const signed char ro[4] = {0};
  // Built over const memory, which makes the buffer read-only. A channel read would have to store
  // into it and is refused.
  ByteBuffer readOnly(ro, 4, QX_ENDIAN_LITTLE);
  EXPECT_THROW(ch->read(readOnly), qx::ReadOnlyException);
}

TEST(IoChannels, StreamChannelComponentFace) {
  const signed char five[] = {1, 2, 3, 4, 5};
  Reference<ByteArrayInputStream> in(new ByteArrayInputStream(five, 5));
  Reference<ByteArrayOutputStream> out(new ByteArrayOutputStream());
  Reference<IChannel> ch = Channels::adaptStreams(in.get(), out.get());
  qcom::IQXChannel* face = nullptr;
  ASSERT_EQ(ch->QueryInterface(IID_IQXChannel, reinterpret_cast<void**>(&face)), S_OK);
  Reference<qcom::IQXChannel> held;
  // Takes over the reference that QueryInterface handed out instead of adding another, so it is
  // released once when held goes away.
  held.attach(face);
  int8_t buf[8];
  int32_t length = 8;
  // The length goes in as the room in buf and comes out as the count, 8 in and 5 out. It therefore
  // has to be set again before the next call.
  EXPECT_EQ(face->Read(buf, &length), S_OK);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(buf[4], 5);
  length = 8;
  EXPECT_EQ(face->Read(buf, &length), S_OK);
  EXPECT_EQ(length, -1);  // the end crosses as -1
  length = 3;
  EXPECT_EQ(face->Write(reinterpret_cast<const int8_t*>("xyz"), &length), S_OK);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->getBytes()), out->getSize()), "xyz");
  // Lengths that would reach memory the caller does not have.
  length = -5;
  EXPECT_EQ(face->Read(buf, &length), E_INVALIDARG);
  // A refused call leaves the length untouched.
  EXPECT_EQ(length, -5);
  EXPECT_EQ(face->Read(buf, nullptr), E_POINTER);

  EXPECT_THROW(
      {
        try {
          // The cast is valid only because face belongs to an IoStreamChannel; static_cast does
          // not check that.
          Reference<IInheritableChannel> inh(static_cast<IoStreamChannel*>(face));
          inh->getInheritanceInfo();
        } catch (const qx::ResultException& e) {
          EXPECT_EQ(e.getResult(), QX_E_NOT_SUPPORTED);
          // EXPECT_THROW looks at the type alone, so the code is compared first and the exception
          // is then passed on to it.
          throw;
        }
      },
      qx::ResultException);
  qx::String text;
  // The component face reports the same refusal as a result code, where the C++ method throws.
  EXPECT_EQ(face->GetInheritanceInfo(&text), QX_E_NOT_SUPPORTED);
}

TEST(IoChannels, InheritanceTextTravels) {
  Reference<NullOutputStream> out(new NullOutputStream());
  // No data moves in this test; a null pointer with length 0 stands for an empty array.
  Reference<ByteArrayInputStream> in(new ByteArrayInputStream(nullptr, 0));
  Reference<IInheritableChannel> ch = Channels::adaptStreams(in.get(), out.get(), qx::String(u"fd=7"));
  EXPECT_EQ(str(ch->getInheritanceInfo()), u"fd=7");
  qcom::IQXChannel* face = nullptr;
  ASSERT_EQ(ch->QueryInterface(IID_IQXChannel, reinterpret_cast<void**>(&face)), S_OK);
  Reference<qcom::IQXChannel> held;
  held.attach(face);
  // And back through a component adapter that asks for it.
  Reference<IInheritableChannel> back = Channels::adaptQcomWithInheritance(face);
  EXPECT_EQ(str(back->getInheritanceInfo()), u"fd=7");
}

// The scripted component: a failure code, a short count, the end of data.
TEST(IoChannels, ComponentChannelResultsMoveThePositionOnlyByWhatHappened) {
  Reference<ScriptedChannel> fake(new ScriptedChannel());
  // The first four steps answer the reads and the last three the writes, so the order must match
  // the calls below.
  fake->script = {{E_FAIL, 0}, {S_OK, 3}, {S_OK, -1}, {S_OK, -2}, {S_OK, 2}, {E_ACCESSDENIED, 0}, {S_OK, 99}};
  Reference<IChannel> ch = Channels::adaptQcomChannel(fake.get());
  Reference<ByteBuffer> buf(new ByteBuffer(8));
  // Starting at 1 leaves room for 7 and shows that bytes are stored from the position on: the
  // first 'a' is expected at index 1.
  buf->setPosition(1);
  try {
    ch->read(*buf);
    FAIL();
  } catch (const qx::ResultException& e) {
    EXPECT_EQ(e.getResult(), E_FAIL);
  }
  EXPECT_EQ(buf->getPosition(), 1u);
  EXPECT_EQ(ch->read(*buf), 3);  // short count
  EXPECT_EQ(buf->getPosition(), 4u);
  EXPECT_EQ(buf->get(1), 'a');
  EXPECT_EQ(ch->read(*buf), -1);  // end of data: the position stays
  EXPECT_EQ(buf->getPosition(), 4u);
  // This step stores what was asked, so the 4 bytes of room left after position 4 are filled
  // exactly.
  EXPECT_EQ(ch->read(*buf), 4);
  EXPECT_EQ(buf->getPosition(), 8u);
  // The failure and the end of data moved nothing, so the read after each of them asks for the
  // same length again: 7 twice, then 4 twice.
  EXPECT_EQ(fake->asked, (std::vector<int32_t>{7, 7, 4, 4}));

  // Writes from a read-only buffer: a short send moves by what was sent.
  const signed char data[] = {'p', 'q', 'r', 's', 't'};
  ByteBuffer ro(data, 5, QX_ENDIAN_LITTLE);
  EXPECT_EQ(ch->write(ro), 2);
  EXPECT_EQ(ro.getPosition(), 2u);
  EXPECT_EQ(fake->sent, "pq");
  // The denied write leaves the position at 2, so the three unsent bytes are still there to be
  // sent.
  EXPECT_THROW(ch->write(ro), qx::ResultException);
  EXPECT_EQ(ro.getPosition(), 2u);
  // A component that claims more than it was given is not believed.
  EXPECT_THROW(ch->write(ro), qx::ResultException);
  EXPECT_EQ(ro.getPosition(), 2u);
}

TEST(IoChannels, WithInheritanceRefusesAChannelWithoutText) {
  Reference<ScriptedChannel> fake(new ScriptedChannel());
  const uint32_t before = fake->GetRefCount();
  try {
    // The adapter asks for the text while it is being made, so the refusal shows up here and not
    // at the first getInheritanceInfo.
    Channels::adaptQcomWithInheritance(fake.get());
    FAIL();
  } catch (const qx::ResultException& e) {
    EXPECT_EQ(e.getResult(), QX_E_NOT_SUPPORTED);
  }
  EXPECT_EQ(fake->GetRefCount(), before);  // no adapter was made
  fake->info = u"token";
  Reference<IInheritableChannel> ch = Channels::adaptQcomWithInheritance(fake.get());
  EXPECT_EQ(fake->GetRefCount(), before + 1);
  EXPECT_EQ(str(ch->getInheritanceInfo()), u"token");
  // The adapter exists by now, and its next query fails. So the text is fetched anew and not kept
  // from the time of creation.
  fake->info.clear();
  EXPECT_THROW(ch->getInheritanceInfo(), qx::ResultException);
}

TEST(IoChannels, ReadWriteAndLockingChannelsForward) {
  // Adds just an answer to GetInheritanceInfo; reading and writing stay with the base.
  class Joined : public ReadWriteChannel {
   public:
    using ReadWriteChannel::ReadWriteChannel;
    QXRESULT GetInheritanceInfo(IQXCharBuffer*) override { return QX_E_NOT_SUPPORTED; }
  };
  const signed char two[] = {9, 8};
  Reference<ByteArrayInputStream> in(new ByteArrayInputStream(two, 2));
  Reference<ByteArrayOutputStream> out(new ByteArrayOutputStream());
  Reference<IChannel> streams = Channels::adaptStreams(in.get(), out.get());
  // The same stream channel serves as the reading and the writing side.
  Reference<Joined> rw(new Joined(streams.get(), streams.get()));
  Reference<LockingChannel> locked(new LockingChannel(rw.get(), "bs-channel"));
  Reference<ByteBuffer> buf(new ByteBuffer(4));
  locked->wait();
  EXPECT_TRUE(locked->tryWait());  // recursive
  EXPECT_EQ(locked->read(*buf), 2);
  // Turns the two bytes just read into the range to write.
  buf->flip();
  EXPECT_EQ(locked->write(*buf), 2);
  // The two signals pair with the wait and the tryWait; after one, the lock would still be held.
  locked->signal();
  locked->signal();
  EXPECT_EQ(out->getSize(), 2);
  EXPECT_EQ(out->getBytes()[0], 9);
  void* p = nullptr;
  // The locking channel offers no component face, although the channel it wraps does.
  EXPECT_EQ(locked->QueryInterface(IID_IQXChannel, &p), E_NOINTERFACE);
  EXPECT_EQ(rw->QueryInterface(IID_IQXChannel, &p), S_OK);
  static_cast<qcom::IQXChannel*>(p)->Release();
}

// A socket pair: descriptors wrapped as file streams, joined into channels
// on both ends; the component face of one end drives the other.
TEST(IoChannels, OverASocketPair) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // Two streams share each descriptor and the test closes both descriptors itself at the end, so
  // the streams must not close them.
  Reference<FileInputStream> inA(new FileInputStream(static_cast<QXFileHandle>(sv[0]), false));
  Reference<FileOutputStream> outA(new FileOutputStream(static_cast<QXFileHandle>(sv[0]), false));
  Reference<FileInputStream> inB(new FileInputStream(static_cast<QXFileHandle>(sv[1]), false));
  Reference<FileOutputStream> outB(new FileOutputStream(static_cast<QXFileHandle>(sv[1]), false));
  Reference<IChannel> a = Channels::adaptStreams(inA.get(), outA.get());
  Reference<IChannel> b = Channels::adaptStreams(inB.get(), outB.get());

  const signed char hello[] = {'h', 'e', 'l', 'l', 'o'};
  ByteBuffer msg(hello, 5, QX_ENDIAN_LITTLE);
  EXPECT_EQ(a->write(msg), 5);
  Reference<ByteBuffer> got(new ByteBuffer(16));
  // Returns with the 5 bytes that have arrived and does not wait for the 16 to fill.
  EXPECT_EQ(b->read(*got), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got->getConstBuffer()), 5), "hello");

  // Back through a component adapter over b's component face.
  qcom::IQXChannel* face = nullptr;
  ASSERT_EQ(b->QueryInterface(IID_IQXChannel, reinterpret_cast<void**>(&face)), S_OK);
  Reference<IChannel> wrapped = Channels::adaptQcomChannel(face);
  // The adapter holds a reference of its own, so the one from QueryInterface can be given back
  // before the adapter is used.
  face->Release();
  // Both ends must use the same byte order for the number to survive; big-endian sends it as 01 02
  // 03 04.
  Reference<ByteBuffer> reply(new ByteBuffer(4, QX_ENDIAN_BIG));
  reply->putInt32(0x01020304);
  reply->flip();
  EXPECT_EQ(wrapped->write(*reply), 4);
  Reference<ByteBuffer> in4(new ByteBuffer(4, QX_ENDIAN_BIG));
  EXPECT_EQ(a->read(*in4), 4);
  EXPECT_EQ(in4->getInt32(0), 0x01020304);

  // Ending the sending side of this socket is what the other end reads as the end of data.
  shutdown(sv[1], SHUT_WR);
  // Makes room again, so the -1 below comes from the closed side and not from a full buffer.
  in4->clear();
  EXPECT_EQ(a->read(*in4), -1);
  EXPECT_EQ(in4->getPosition(), 0u);
  close(sv[0]);
  close(sv[1]);
}
