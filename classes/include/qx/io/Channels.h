// Channels: two-way byte paths that read into and write from byte buffers,
// the component interface through which they cross component boundaries,
// and the adapters between streams, component channels and class channels.
#ifndef QX_IO_CHANNELS_H
#define QX_IO_CHANNELS_H

#include <qx/io/ByteBuffer.h>
#include <qx/io/InputStream.h>
#include <qx/sync/Mutex.h>
#include <qx/util/IQXBuffer.h>

// {D2B1BFAE-EC92-4F2F-9DEC-4D98EA94598C}
QXCLASSES_EXTERN_C const QXIID IID_IQXChannel;

namespace qx::io {

// A read fills the buffer from its position towards its limit and moves
// the position by the count; -1 is the end of the data.
struct IReadChannel : public IQXUnknown {
  virtual int32_t read(ByteBuffer& buffer) = 0;
};

// A write sends the bytes from the position to the limit and moves the
// position by the count.
struct IWriteChannel : public IQXUnknown {
  virtual int32_t write(ByteBuffer& buffer) = 0;
};

struct IChannel : public IReadChannel, public IWriteChannel {
  // One set of IQXUnknown slots for both bases, so that a counted
  // reference to a channel is unambiguous.
  QXRESULT QueryInterface(QXREFIID iid, void** out) override = 0;
  uint32_t AddRef() override = 0;
  uint32_t Release() override = 0;
};

// Carries a text that describes the channel to a party that takes it over.
struct IInheritableChannel : public IChannel {
  virtual String getInheritanceInfo() = 0;
};

namespace qcom {

// Slots 3 Read, 4 Write, 5 GetInheritanceInfo after those of IQXUnknown.
struct IQXChannel : public IQXUnknown {
  // In: the buffer's size; out: the bytes read (-1: end of data).
  virtual QXRESULT Read(int8_t* buffer, int32_t* length) = 0;
  // In: the bytes to send; out: the bytes sent.
  virtual QXRESULT Write(const int8_t* data, int32_t* length) = 0;
  // QX_E_NOT_SUPPORTED when the channel has no such text.
  virtual QXRESULT GetInheritanceInfo(IQXCharBuffer* buffer) = 0;
};

}  // namespace qcom

// Joins a read channel and a write channel; answers the component
// interface, whose GetInheritanceInfo a subclass supplies.
class QXCLASSES_API ReadWriteChannel : public Object, public IChannel, public qcom::IQXChannel {
 public:
  ReadWriteChannel(IReadChannel* readChannel, IWriteChannel* writeChannel);
  ReadWriteChannel(const ReadWriteChannel&) = delete;
  ReadWriteChannel& operator=(const ReadWriteChannel&) = delete;
  ~ReadWriteChannel() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  int32_t read(ByteBuffer& buffer) override;
  int32_t write(ByteBuffer& buffer) override;

  // Never throw: a failure is returned and the length is left as it was.
  QXRESULT Read(int8_t* buffer, int32_t* length) override;
  QXRESULT Write(const int8_t* data, int32_t* length) override;

  static const qx::qcom::InterfaceData* GetComIntfMap();

 private:
  IReadChannel* m_read;    // one reference held
  IWriteChannel* m_write;  // one reference held
};

// A stream pair as a channel. Made through Channels.
class QXCLASSES_API IoStreamChannel : public Object, public IInheritableChannel, public qcom::IQXChannel {
 public:
  IoStreamChannel(const IoStreamChannel&) = delete;
  IoStreamChannel& operator=(const IoStreamChannel&) = delete;
  ~IoStreamChannel() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  int32_t read(ByteBuffer& buffer) override;
  int32_t write(ByteBuffer& buffer) override;
  // qx::ResultException with QX_E_NOT_SUPPORTED when there is none.
  String getInheritanceInfo() override;

  QXRESULT Read(int8_t* buffer, int32_t* length) override;
  QXRESULT Write(const int8_t* data, int32_t* length) override;
  QXRESULT GetInheritanceInfo(IQXCharBuffer* buffer) override;

  static const qx::qcom::InterfaceData* GetComIntfMap();

 private:
  friend class Channels;
  IoStreamChannel(InputStream* in, OutputStream* out, const String& inheritanceInfo);

  InputStream* m_in;
  OutputStream* m_out;
  String m_inheritanceInfo;
};

// A channel with a lock for its users: reads and writes that must not
// interleave go between wait() and signal(). The channel calls themselves
// take no lock.
class QXCLASSES_API LockingChannel : public sync::LockObject, public IChannel {
 public:
  // The mutex is recursive; the name is a label.
  LockingChannel(IChannel* channel, const char* mutexName);
  LockingChannel(const LockingChannel&) = delete;
  LockingChannel& operator=(const LockingChannel&) = delete;
  ~LockingChannel() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  int32_t read(ByteBuffer& buffer) override;
  int32_t write(ByteBuffer& buffer) override;

  void wait() override;
  bool tryWait() override;
  void signal() override;

 private:
  IChannel* m_channel;
  Reference<sync::Mutex> m_mutex;
};

// A component channel as a class channel. Made through Channels.
class QXCLASSES_API QcomChannel : public Object, public IInheritableChannel {
 public:
  QcomChannel(const QcomChannel&) = delete;
  QcomChannel& operator=(const QcomChannel&) = delete;
  ~QcomChannel() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // A failing component call throws qx::ResultException with its code and
  // leaves the position; a negative length is the end of the data (-1).
  int32_t read(ByteBuffer& buffer) override;
  int32_t write(ByteBuffer& buffer) override;
  String getInheritanceInfo() override;

 private:
  friend class Channels;
  explicit QcomChannel(qcom::IQXChannel* channel);

  qcom::IQXChannel* m_channel;
};

class QXCLASSES_API Channels {
 public:
  static Reference<IChannel> adaptStreams(InputStream* in, OutputStream* out);
  static Reference<IInheritableChannel> adaptStreams(InputStream* in, OutputStream* out,
                                                     const String& inheritanceInfo);
  static Reference<IChannel> adaptQcomChannel(qcom::IQXChannel* channel);
  // Refuses (qx::ResultException) a channel whose GetInheritanceInfo fails.
  static Reference<IInheritableChannel> adaptQcomWithInheritance(qcom::IQXChannel* channel);

 private:
  Channels();
  Channels(const Channels&);
  ~Channels();
};

}  // namespace qx::io

#endif  // QX_IO_CHANNELS_H
