// Named shared-memory sections on the named-object layer.
//
// A section handle is the descriptor of its region. A section lives while a
// handle or a view of it exists, so each section record counts its handle
// and its views and keeps the region (and with it the region's lifetime
// lock) until the last of them is gone.
#include <qxcore/qxfile.h>
#include <qxcore/qxmem.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

#include "qxinternal.h"
#include "qxnamedobj.h"

namespace qx::core {

QX_HIDDEN bool closeSharedMemHandle(QXHandle handle, QXRESULT* result);

namespace {

struct Section {
  NamedRegion* region = nullptr;
  bool writable = false;
  bool handleOpen = true;
  size_t refs = 1;  // the handle and each view
};

struct View {
  Section* section;
  size_t size;
};

std::mutex g_sectionsLock;
// Leaked on purpose: views may be detached from static destructors.
std::map<QXHandle, Section*>& sections() {
  static auto* m = new std::map<QXHandle, Section*>;
  return *m;
}
std::map<void*, View>& views() {
  static auto* m = new std::map<void*, View>;
  return *m;
}

// Called with the lock held; deletes the section with its last reference.
void releaseSection(Section* s) {
  if (--s->refs == 0) {
    delete s->region;
    delete s;
  }
}

}  // namespace

bool closeSharedMemHandle(QXHandle handle, QXRESULT* result) {
  std::lock_guard<std::mutex> lock(g_sectionsLock);
  auto it = sections().find(handle);
  if (it == sections().end()) return false;
  Section* s = it->second;
  sections().erase(it);
  s->handleOpen = false;
  // The descriptor stays open while views exist: the region owns it.
  releaseSection(s);
  *result = QX_S_OK;
  return true;
}

}  // namespace qx::core

using namespace qx::core;

QXCORE_API QXRESULT QXSharedMemOpen(const char* name, uint32_t flags, uint32_t /*reserved*/,
                                    uint32_t size, QXSharedMemHandle* handle) {
  if (!handle) return QX_E_POINTER;
  *handle = QX_INVALID_HANDLE;
  if (!name) return QX_E_POINTER;
  QX_CORE_TRY
  const bool create = (flags & (QX_OPEN_CREATE | QX_OPEN_EXCLUSIVE)) != 0;
  NamedOpenMode mode = kNamedOpenExisting;
  if (create)
    mode = ((flags & QX_OPEN_CREATE) && (flags & QX_OPEN_EXCLUSIVE)) ? kNamedCreateExclusive
                                                                     : kNamedCreateOrOpen;
  NamedRegion* region = nullptr;
  QXRESULT hr = NamedRegion::open(NamedKind::SharedMemory, name, create ? size : 0, mode, nullptr,
                                  nullptr, &region);
  if (QX_FAILED(hr)) {
    // An exclusive create of a live section is the plain failure.
    if (hr == QX_E_ALREADY_EXISTS) return QX_E_FAIL;
    return hr;
  }
  Section* s = new (std::nothrow) Section;
  if (!s) {
    delete region;
    return failWin(QX_ERROR_OUTOFMEMORY);
  }
  s->region = region;
  s->writable = create || (flags & QX_OPEN_WRITE) != 0;
  {
    std::lock_guard<std::mutex> lock(g_sectionsLock);
    sections()[region->fd()] = s;
  }
  *handle = region->fd();
  return hr;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXSharedMemAttach(QXSharedMemHandle handle, uint32_t access, void** address) {
  if (!address) return QX_E_POINTER;
  *address = nullptr;
  QX_CORE_TRY
  int prot;
  if (access == QX_OPEN_WRITE || access == (QX_OPEN_READ | QX_OPEN_WRITE))
    prot = PROT_READ | PROT_WRITE;
  else if (access == QX_OPEN_READ)
    prot = PROT_READ;
  else
    return failWin(QX_ERROR_INVALID_PARAMETER);

  std::lock_guard<std::mutex> lock(g_sectionsLock);
  auto it = sections().find(handle);
  if (it == sections().end()) return failWin(QX_ERROR_INVALID_HANDLE);
  Section* s = it->second;
  if ((prot & PROT_WRITE) && !s->writable) return failWin(QX_ERROR_ACCESS_DENIED);
  size_t size = s->region->size();
  void* p = mmap(nullptr, size, prot, MAP_SHARED, s->region->fd(), 0);
  if (p == MAP_FAILED) return resultFromErrno(errno);
  try {
    views()[p] = View{s, size};
  } catch (...) {
    munmap(p, size);
    throw;
  }
  ++s->refs;
  *address = p;
  return QX_S_OK;
  QX_CORE_CATCH
}

QXCORE_API QXRESULT QXSharedMemDetach(void* address) {
  std::lock_guard<std::mutex> lock(g_sectionsLock);
  auto it = views().find(address);
  if (it == views().end()) return failWin(QX_ERROR_INVALID_PARAMETER);
  View v = it->second;
  views().erase(it);
  munmap(address, v.size);
  releaseSection(v.section);
  return QX_S_OK;
}

QXCORE_API QXRESULT QXSharedMemClose(QXSharedMemHandle handle) { return QXFileClose(handle); }

QXCORE_API QXRESULT QXSharedMemCreatorAlive(QXSharedMemHandle handle) {
  std::lock_guard<std::mutex> lock(g_sectionsLock);
  auto it = sections().find(handle);
  if (it == sections().end()) return failWin(QX_ERROR_INVALID_HANDLE);
  return it->second->region->creatorHolds() ? QX_S_OK : QX_S_FALSE;
}

QXCORE_API QXRESULT QXWinBuildRestrictedSD(void* /*securityDescriptor*/, uint32_t accessMask,
                                           void** accessList) {
  if (!accessList) return QX_E_POINTER;
  *accessList = nullptr;
  // The size the list had there: the group's identifier plus 16 bytes.
  constexpr size_t kSidLength = 12;
  auto* list = static_cast<uint32_t*>(std::calloc(1, kSidLength + 16));
  if (!list) return QX_E_OUTOFMEMORY;
  list[0] = accessMask;
  *accessList = list;
  return QX_S_OK;
}

QXCORE_API void QXWinFreeRestrictedSD(void* accessList) { std::free(accessList); }
