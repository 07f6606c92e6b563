// Named objects shared between processes of this machine.
//
// Linux has no named kernel objects with Windows lifetime, so every named
// object (shared-memory section, system-wide semaphore, named mutex, named
// event) is a POSIX shared-memory region managed here:
// - names: "Global\" and "Local\" are stripped (one machine namespace, so a
//   client and an engine meet), the kind is kept apart, characters POSIX
//   names refuse are escaped, and QX_IPC_NAMESPACE prefixes every name so
//   test runs stay apart;
// - lifetime: every handle holds a shared flock on the region; an opener
//   that can take it exclusively knows every earlier holder is gone (even
//   one killed with SIGKILL) and recreates it; the last closer unlinks;
// - openers of a region still being initialised wait for it: nobody ever
//   sees a half-made record;
// - mode 0600 by default (0660 when the group setting allows it), and every
//   descriptor is close-on-exec;
// - an existing region that another user owns (or that grants more than
//   that mode) is refused with access denied, whether opened or created;
// - the creator's handle also holds an OFD lock on byte 1 that the kernel
//   drops when that handle is closed or its process ends, so any holder can
//   ask whether the creator is still there.
#ifndef QXCORE_QXNAMEDOBJ_H
#define QXCORE_QXNAMEDOBJ_H

#include <qxcore/qxtypes.h>

#include <sys/types.h>

#include <string>
#include <string_view>

#include "qxsys.h"

namespace qx::core {

enum class NamedKind { SharedMemory, Semaphore, Mutex, Event, Pipe };

// Whether named objects grant their owner's group access (0660 instead of
// 0600); the group switch of the layer.
QX_HIDDEN bool namedGroupAccess();
// 0660 or 0600, as namedGroupAccess says.
QX_HIDDEN mode_t namedObjectMode();
// Whether gid is the effective group or one of the supplementary groups.
QX_HIDDEN bool isOwnGroup(gid_t gid) noexcept;

enum NamedOpenMode : uint32_t {
  kNamedOpenExisting = 1,    // fail with the file-not-found code when absent
  kNamedCreateOrOpen = 2,    // open, or create when absent (or stale)
  kNamedCreateExclusive = 3  // fail with the already-exists code when present
};

// The name without its session prefix ("Global\" or "Local\"), as every
// kind of named object takes it.
QX_HIDDEN std::string_view sessionFreeName(std::string_view name);

// The POSIX shared-memory name ("/...") for a kind and a system name.
QX_HIDDEN std::string namedObjectPosixName(NamedKind kind, std::string_view name);
// The same name as one path component of at most maxLength bytes, without
// the leading "/": a longer one keeps its head and ends in a hash of the
// whole.
QX_HIDDEN std::string namedObjectComponent(NamedKind kind, std::string_view name, size_t maxLength);

class QX_HIDDEN NamedRegion {
 public:
  // Called once by the creator, with the zero-filled region, before any
  // other process can use it.
  typedef void (*InitFn)(void* region, size_t size, void* context);

  // Creates or opens the region. Returns QX_S_CREATED when this call made
  // it (or replaced a stale one), 0 when it opened a live one, or a failure
  // code (out stays null). An existing live region keeps its own size; a
  // size of 0 when opening means "whatever it has".
  static QXRESULT open(NamedKind kind, std::string_view name, size_t size, NamedOpenMode mode,
                       InitFn init, void* context, NamedRegion** out);

  // Unmaps, releases this handle's lock, and unlinks when it was the last.
  ~NamedRegion();

  void* address() const { return m_address; }
  size_t size() const { return m_size; }
  int fd() const { return m_fd.get(); }
  const std::string& posixName() const { return m_posixName; }
  // Whether the handle that created the region is still open (in whatever
  // process made it).
  bool creatorHolds() const;

  NamedRegion(const NamedRegion&) = delete;
  NamedRegion& operator=(const NamedRegion&) = delete;

 private:
  NamedRegion() = default;
  void* m_address = nullptr;
  size_t m_size = 0;
  UniqueFd m_fd;
  int m_pid = 0;  // the process that opened it (a forked copy must not close it for it)
  bool m_creator = false;
  std::string m_posixName;
};

}  // namespace qx::core

#endif  // QXCORE_QXNAMEDOBJ_H
