// Owners of the core library's handles: closed at scope exit unless
// released, so a function with many ways out closes what it opened once.
#ifndef QLADMIN_SRC_COREHANDLE_H
#define QLADMIN_SRC_COREHANDLE_H

#include <qxcore/qxfile.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxsync.h>

namespace qla {

template <typename H, QXRESULT (*Close)(H)>
class CoreHandle {
 public:
  CoreHandle() = default;
  explicit CoreHandle(H handle) : m_handle(handle) {}
  ~CoreHandle() { reset(); }
  CoreHandle(CoreHandle&& other) noexcept : m_handle(other.release()) {}
  CoreHandle& operator=(CoreHandle&& other) noexcept {
    if (this != &other) {
      reset();
      m_handle = other.release();
    }
    return *this;
  }
  CoreHandle(const CoreHandle&) = delete;
  CoreHandle& operator=(const CoreHandle&) = delete;

  H get() const { return m_handle; }
  explicit operator bool() const { return m_handle != QX_INVALID_HANDLE; }
  // For the core's open functions, which write the handle out.
  H* out() {
    reset();
    return &m_handle;
  }
  H release() {
    const H h = m_handle;
    m_handle = QX_INVALID_HANDLE;
    return h;
  }
  void reset() {
    if (m_handle != QX_INVALID_HANDLE) Close(m_handle);
    m_handle = QX_INVALID_HANDLE;
  }

 private:
  H m_handle = QX_INVALID_HANDLE;
};

using SectionHandle = CoreHandle<QXSharedMemHandle, &QXSharedMemClose>;
using EventHandle = CoreHandle<QXNamedEventHandle, &QXNamedEventClose>;
using NamedMutexHandle = CoreHandle<QXNamedMutexHandle, &QXNamedMutexClose>;
using LibraryHandle = CoreHandle<QXHandle, &QXLibClose>;

// A mapped view of a section, detached at scope exit.
class SectionView {
 public:
  SectionView() = default;
  ~SectionView() { reset(); }
  SectionView(const SectionView&) = delete;
  SectionView& operator=(const SectionView&) = delete;
  void* get() const { return m_address; }
  void** out() {
    reset();
    return &m_address;
  }
  void* release() {
    void* a = m_address;
    m_address = nullptr;
    return a;
  }
  void reset() {
    if (m_address) QXSharedMemDetach(m_address);
    m_address = nullptr;
  }

 private:
  void* m_address = nullptr;
};

}  // namespace qla

#endif  // QLADMIN_SRC_COREHANDLE_H
