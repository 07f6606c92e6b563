// A named shared-memory section, mapped for reading and writing while the
// object lives.
#ifndef QX_IPC_SHAREDMEMORY_H
#define QX_IPC_SHAREDMEMORY_H

#include <qxcore/qxfile.h>

#include <qx/lang/Object.h>

namespace qx::ipc {

class QXCLASSES_API SharedMemory : public qx::Object {
 public:
  // flags: the QX_OPEN_* flags of QXSharedMemOpen (QX_OPEN_CREATE to make
  // the section); size counts for a new section only. Throws
  // qx::ResultException "Failed to open shared memory." or "Failed to
  // attach shared memory" with the core's code, keeping nothing open.
  SharedMemory(const char* name, uint32_t size, uint32_t flags, uint32_t mode);
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory() override;

  void* get() const noexcept { return m_address; }
  operator void*() const noexcept { return m_address; }

  QXSharedMemHandle getHandle() const noexcept { return m_handle; }

 private:
  QXSharedMemHandle m_handle;
  void* m_address;
};

}  // namespace qx::ipc

#endif  // QX_IPC_SHAREDMEMORY_H
