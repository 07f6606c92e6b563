// Owners of the core library's handles: closed at scope exit unless
// released, so a function with many ways out closes what it opened once.
#ifndef QLCLIENT_COREHANDLE_H
#define QLCLIENT_COREHANDLE_H

#include <qxcore/qxfile.h>
#include <qxcore/qxsync.h>
#include <qxcore/qxtypes.h>

namespace qlclient {

// H is the handle's type, Close the core's call that ends it and Invalid
// the value that means none (never closed).
template <typename H, QXRESULT (*Close)(H), H Invalid = static_cast<H>(QX_INVALID_HANDLE)>
class CoreHandle {
 public:
  CoreHandle() noexcept = default;
  explicit CoreHandle(H handle) noexcept : m_handle(handle) {}
  ~CoreHandle() { reset(); }
  CoreHandle(CoreHandle&& other) noexcept : m_handle(other.release()) {}
  CoreHandle& operator=(CoreHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  CoreHandle(const CoreHandle&) = delete;
  CoreHandle& operator=(const CoreHandle&) = delete;

  H get() const noexcept { return m_handle; }
  explicit operator bool() const noexcept { return m_handle != Invalid; }
  // Where the core's open calls write the handle (an owned one is closed
  // first).
  H* put() noexcept {
    reset();
    return &m_handle;
  }
  H release() noexcept {
    const H handle = m_handle;
    m_handle = Invalid;
    return handle;
  }
  void reset(H handle = Invalid) noexcept {
    if (m_handle != Invalid) Close(m_handle);
    m_handle = handle;
  }

 private:
  H m_handle = Invalid;
};

using SectionHandle = CoreHandle<QXSharedMemHandle, &QXSharedMemClose>;
// A mapped view of a section: its address, detached at scope exit.
using SectionView = CoreHandle<void*, &QXSharedMemDetach, nullptr>;
using EventHandle = CoreHandle<QXNamedEventHandle, &QXNamedEventClose>;
using NamedMutexHandle = CoreHandle<QXNamedMutexHandle, &QXNamedMutexClose>;

}  // namespace qlclient

#endif  // QLCLIENT_COREHANDLE_H
