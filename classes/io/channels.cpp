// Channel adapters between streams, component channels and class channels.
#include <qx/io/Channels.h>

#include <qx/util/BufferLock.h>

#include "io_internal.h"
#include "internal/syncutil.h"

const QXIID IID_IQXChannel = {0xD2B1BFAE, 0xEC92, 0x4F2F, {0x9D, 0xEC, 0x4D, 0x98, 0xEA, 0x94, 0x59, 0x8C}};

namespace qx::io {

namespace {

using io_internal::retained;

// The component face of a class channel: the caller's memory in a byte
// buffer, the class call, the count back in the length.
template <class Channel>
QXRESULT componentRead(Channel* self, int8_t* data, int32_t* length) {
  // The length carries the size in and the count out, with a negative count from the channel
  // passed on as it is. If the channel throws, the length keeps the caller's value.
  if (!length) return E_POINTER;
  // A negative size or a missing buffer would make a window over memory
  // the caller does not have.
  if (*length < 0 || (!data && *length > 0)) return E_INVALIDARG;
  return callAtBoundary([&] {
    // The buffer is a window over the caller's memory, so the bytes land there without another
    // copy.
    ByteBuffer buffer(reinterpret_cast<signed char*>(data), static_cast<uint32_t>(*length), QX_ENDIAN_LITTLE,
                      false);
    *length = self->read(buffer);
  });
}

template <class Channel>
QXRESULT componentWrite(Channel* self, const int8_t* data, int32_t* length) {
  if (!length) return E_POINTER;
  if (*length < 0 || (!data && *length > 0)) return E_INVALIDARG;
  return callAtBoundary([&] {
    // The const overload marks the buffer read-only, so a channel cannot put bytes into the
    // caller's data through the window's checked writes.
    ByteBuffer buffer(reinterpret_cast<const signed char*>(data), static_cast<uint32_t>(*length),
                      QX_ENDIAN_LITTLE);
    *length = self->write(buffer);
  });
}

}  // namespace

// ---------------------------------------------------------------------------

ReadWriteChannel::ReadWriteChannel(IReadChannel* readChannel, IWriteChannel* writeChannel)
    : m_read(retained(readChannel)), m_write(nullptr) {
  // A throwing constructor never reaches its destructor, so the reference already held on the read
  // side must be given back by hand.
  if (!writeChannel) {
    m_read->Release();
    throwResult(E_POINTER);
  }
  m_write = retained(writeChannel);
}

ReadWriteChannel::~ReadWriteChannel() {
  m_write->Release();
  m_read->Release();
}

QXRESULT ReadWriteChannel::QueryInterface(QXREFIID iid, void** out) {
  return qx::qcom::QueryInterfaceMap(GetComIntfMap(), this, iid, out);
}
uint32_t ReadWriteChannel::AddRef() { return ComObject::AddRef(); }
uint32_t ReadWriteChannel::Release() { return ComObject::Release(); }

const qx::qcom::InterfaceData* ReadWriteChannel::GetComIntfMap() {
  // Adds a row for IQXChannel and then chains to Object's table, so interfaces Object already
  // answers keep working. The end row must stay last.
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXChannel, qx::qcom::interfaceOffset<qcom::IQXChannel, ReadWriteChannel>()),
      qx::qcom::chainRow<Object>(), qx::qcom::endRow()};
  return table;
}

// The buffer is handed on unchanged, so moving its position is up to the wrapped channel; the same
// holds for write.
int32_t ReadWriteChannel::read(ByteBuffer& buffer) { return m_read->read(buffer); }
int32_t ReadWriteChannel::write(ByteBuffer& buffer) { return m_write->write(buffer); }
// The component entry points wrap raw memory and then call the class methods above, so both faces
// share one implementation.
QXRESULT ReadWriteChannel::Read(int8_t* buffer, int32_t* length) { return componentRead(this, buffer, length); }
QXRESULT ReadWriteChannel::Write(const int8_t* data, int32_t* length) { return componentWrite(this, data, length); }

// ---------------------------------------------------------------------------

IoStreamChannel::IoStreamChannel(InputStream* in, OutputStream* out, const String& inheritanceInfo)
    : m_in(retained(in)), m_out(nullptr), m_inheritanceInfo(inheritanceInfo) {
  // As in ReadWriteChannel, the input stream is released here because the destructor does not run
  // after a throw.
  if (!out) {
    m_in->Release();
    throwResult(E_POINTER);
  }
  m_out = retained(out);
}

IoStreamChannel::~IoStreamChannel() {
  m_out->Release();
  m_in->Release();
}

QXRESULT IoStreamChannel::QueryInterface(QXREFIID iid, void** out) {
  return qx::qcom::QueryInterfaceMap(GetComIntfMap(), this, iid, out);
}
uint32_t IoStreamChannel::AddRef() { return ComObject::AddRef(); }
uint32_t IoStreamChannel::Release() { return ComObject::Release(); }

const qx::qcom::InterfaceData* IoStreamChannel::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXChannel, qx::qcom::interfaceOffset<qcom::IQXChannel, IoStreamChannel>()),
      qx::qcom::chainRow<Object>(), qx::qcom::endRow()};
  return table;
}

// The stream fills the buffer's memory directly and knows nothing of its position, so the position
// is moved here by the count read. At the end of the stream it stays where it was.
int32_t IoStreamChannel::read(ByteBuffer& buffer) {
  signed char* data = buffer.getBuffer();
  const uint32_t position = buffer.getPosition();
  const int32_t n = m_in->read(data + position, static_cast<int32_t>(buffer.remaining()));
  if (n < 0) return -1;
  buffer.setPosition(position + static_cast<uint32_t>(n));
  return n;
}

int32_t IoStreamChannel::write(ByteBuffer& buffer) {
  const uint32_t position = buffer.getPosition();
  // The count is taken before the write and applied after it, so a stream that throws leaves the
  // buffer's position unchanged and the bytes still remaining.
  const int32_t n = static_cast<int32_t>(buffer.remaining());
  m_out->write(buffer.getConstBuffer() + position, n);
  buffer.setPosition(position + static_cast<uint32_t>(n));
  return n;
}

String IoStreamChannel::getInheritanceInfo() {
  // An empty text means that the channel was built without inheritance information, and is
  // reported as unsupported rather than returned.
  if (m_inheritanceInfo.getLength() == 0) throwResult(QX_E_NOT_SUPPORTED);
  return m_inheritanceInfo;
}

QXRESULT IoStreamChannel::Read(int8_t* buffer, int32_t* length) { return componentRead(this, buffer, length); }
QXRESULT IoStreamChannel::Write(const int8_t* data, int32_t* length) { return componentWrite(this, data, length); }

QXRESULT IoStreamChannel::GetInheritanceInfo(IQXCharBuffer* buffer) {
  // Tested before the pointer, so a channel without the information gives this answer even when
  // the buffer is null.
  if (m_inheritanceInfo.getLength() == 0) return QX_E_NOT_SUPPORTED;
  if (!buffer) return E_POINTER;
  return callAtBoundary([&]() -> QXRESULT {
    String text(m_inheritanceInfo);
    QXRESULT hr = QXCopyCharBuffer(buffer, &text);
    // Other success codes are folded into S_OK; failures pass through unchanged.
    return QX_FAILED(hr) ? hr : S_OK;
  });
}

// ---------------------------------------------------------------------------

LockingChannel::LockingChannel(IChannel* channel, const char* mutexName) : m_channel(retained(channel)) {
  // If the mutex cannot be created, the destructor will not run, so the channel's reference is
  // dropped here before the exception goes on.
  try {
    m_mutex = new sync::Mutex(mutexName, 0);
  } catch (...) {
    m_channel->Release();
    throw;
  }
}

LockingChannel::~LockingChannel() {
  // The mutex reports its own failure to go away; nothing leaves here.
  m_mutex.reset();
  m_channel->Release();
}

QXRESULT LockingChannel::QueryInterface(QXREFIID iid, void** out) { return Object::QueryInterface(iid, out); }
uint32_t LockingChannel::AddRef() { return Object::AddRef(); }
uint32_t LockingChannel::Release() { return Object::Release(); }

// Neither read nor write takes the mutex. A caller that needs the channel to itself brackets its
// calls with wait, or a successful tryWait, and signal, which also lets several transfers form one
// unit.
int32_t LockingChannel::read(ByteBuffer& buffer) { return m_channel->read(buffer); }
int32_t LockingChannel::write(ByteBuffer& buffer) { return m_channel->write(buffer); }
void LockingChannel::wait() { m_mutex->wait(); }
bool LockingChannel::tryWait() { return m_mutex->tryWait(); }
void LockingChannel::signal() { m_mutex->signal(); }

// ---------------------------------------------------------------------------

QcomChannel::QcomChannel(qcom::IQXChannel* channel) : m_channel(retained(channel)) {}
QcomChannel::~QcomChannel() { m_channel->Release(); }

QXRESULT QcomChannel::QueryInterface(QXREFIID iid, void** out) { return Object::QueryInterface(iid, out); }
uint32_t QcomChannel::AddRef() { return Object::AddRef(); }
uint32_t QcomChannel::Release() { return Object::Release(); }

namespace {

// The count a component answered, applied to the buffer: a negative one
// is the end of the data and moves nothing; one past the limit is refused
// by the position check.
int32_t advanceBy(ByteBuffer& buffer, uint32_t position, int32_t count) {
  if (count < 0) return -1;
  buffer.setPosition(position + static_cast<uint32_t>(count));
  return count;
}

}  // namespace

int32_t QcomChannel::read(ByteBuffer& buffer) {
  signed char* data = buffer.getBuffer();
  const uint32_t position = buffer.getPosition();
  int32_t n = static_cast<int32_t>(buffer.remaining());
  // The component overwrites n, so the size offered is kept for the check. With 100 bytes
  // remaining, an answer of 40 advances the position by 40, 101 is an error and -1 is returned as
  // the end with the position unmoved.
  const int32_t asked = n;
  checkResult(m_channel->Read(reinterpret_cast<int8_t*>(data + position), &n));
  if (n > asked) throwResult(E_UNEXPECTED);
  return advanceBy(buffer, position, n);
}

int32_t QcomChannel::write(ByteBuffer& buffer) {
  const uint32_t position = buffer.getPosition();
  // The component may take fewer bytes than offered; the position then covers only those, and the
  // rest remain in the buffer for another call.
  int32_t n = static_cast<int32_t>(buffer.remaining());
  const int32_t asked = n;
  checkResult(m_channel->Write(reinterpret_cast<const int8_t*>(buffer.getConstBuffer() + position), &n));
  if (n > asked) throwResult(E_UNEXPECTED);
  return advanceBy(buffer, position, n);
}

String QcomChannel::getInheritanceInfo() {
  String text;
  // The String itself serves as the character buffer that the component fills. The text is asked
  // for on every call and not kept.
  checkResult(m_channel->GetInheritanceInfo(&text));
  return text;
}

// ---------------------------------------------------------------------------

Reference<IChannel> Channels::adaptStreams(InputStream* in, OutputStream* out) {
  // The empty text makes the adapter answer requests for inheritance information as unsupported.
  return Reference<IChannel>(new IoStreamChannel(in, out, String()));
}

Reference<IInheritableChannel> Channels::adaptStreams(InputStream* in, OutputStream* out,
                                                      const String& inheritanceInfo) {
  return Reference<IInheritableChannel>(new IoStreamChannel(in, out, inheritanceInfo));
}

Reference<IChannel> Channels::adaptQcomChannel(qcom::IQXChannel* channel) {
  return Reference<IChannel>(new QcomChannel(channel));
}

Reference<IInheritableChannel> Channels::adaptQcomWithInheritance(qcom::IQXChannel* channel) {
  // Needed here because the channel is called below, before the adapter's constructor sees the
  // pointer.
  if (!channel) throwResult(E_POINTER);
  {
    // The text is fetched once and thrown away as a probe: a channel that cannot supply it is
    // refused now, not at the first getInheritanceInfo. Success here does not rule out a later
    // failure, since that method asks again.
    String scratch;
    checkResult(channel->GetInheritanceInfo(&scratch));
  }
  return Reference<IInheritableChannel>(new QcomChannel(channel));
}

}  // namespace qx::io
