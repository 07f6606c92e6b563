// qx::exec::Thread over the core's threads.
#include <qx/exec/Thread.h>

#include <qxcore/qxsystem.h>

#include <atomic>
#include <typeinfo>

#include <qx/lang/Exception.h>

namespace qx::exec {

// What one start shares with its thread: the target's reference that the
// thread owns, and the result. The last of the two sides frees it, so a
// destroyed (detached) Thread never leaves the running thread dangling.
struct Thread::Launch {
  std::atomic<int> refs{2};
  IRunnable* target;
  void* result = nullptr;

  explicit Launch(IRunnable* t) noexcept : target(t) {}
  void release() noexcept {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  static uint32_t entry(void* arg) {
    auto* launch = static_cast<Launch*>(arg);
    void* result = nullptr;
    try {
      result = launch->target->run();
    } catch (...) {
      result = nullptr;
    }
    launch->result = result;
    launch->target->Release();
    launch->target = nullptr;
    launch->release();
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(result));
  }
};

namespace {

const ClassTableRow s_execClasses[] = {
    {u"CQXRunnable", &typeid(IRunnable), nullptr},
    {u"CQXThread", &typeid(Thread), nullptr},
    {nullptr, nullptr, nullptr},
};

}  // namespace

const ClassTableRow* execClassTable() noexcept { return s_execClasses; }

Thread::Thread(IRunnable* target)
    : m_target(target), m_stackSize(0), m_handle(-1), m_id(0), m_launch(nullptr) {}

Thread::Thread(IRunnable* target, const String& name)
    : m_target(target), m_name(name), m_stackSize(0), m_handle(-1), m_id(0), m_launch(nullptr) {}

Thread::Thread(const Thread& other)
    : Object(other),
      m_target(other.m_target),
      m_name(other.m_name),
      m_stackSize(other.m_stackSize),
      m_handle(-1),
      m_id(0),
      m_launch(nullptr) {}

Thread::~Thread() {
  if (m_handle != -1) {
    // Failure here has nobody to report to: the thread runs on either way.
    (void)QXThreadDetach(m_handle);
  }
  if (m_launch != nullptr) m_launch->release();
}

Object* Thread::clone() const {
  if (typeid(*this) != typeid(Thread)) throw CloneNotSupportedException();
  return new Thread(*this);
}

void Thread::checkStarted() const {
  if (m_handle == -1) throw IllegalStateException(String(u"thread not started"));
}

void Thread::checkNotStarted() const {
  if (m_handle != -1) throw IllegalStateException(String(u"thread already started"));
}

void Thread::start() {
  checkNotStarted();
  // Without a target the thread would have nothing to call.
  if (!m_target) throw ResultException(E_POINTER, String(u"thread has no target"));
  auto* launch = new Launch(m_target.get());
  m_target->AddRef();
  QXThreadHandle handle = -1;
  uint32_t id = 0;
  QXRESULT hr = QXThreadCreate(&Launch::entry, launch, 0, m_stackSize, &handle, &id);
  if (QX_FAILED(hr)) {
    m_target->Release();
    delete launch;
    throw ResultException(hr, String(u"thread creation failed"));
  }
  if (m_launch != nullptr) m_launch->release();
  m_launch = launch;
  m_handle = handle;
  m_id = id;
}

void* Thread::join() {
  checkStarted();
  uint64_t exitValue = 0;
  QXRESULT hr = QXThreadJoin(m_handle, &exitValue);
  if (QX_FAILED(hr)) throw ResultException(hr, String(u"thread join failed"));
  void* result = m_launch->result;
  m_launch->release();
  m_launch = nullptr;
  m_handle = -1;
  m_id = 0;
  return result;
}

uint32_t Thread::getID() const {
  checkStarted();
  return m_id;
}

void Thread::setStackSize(uint32_t bytes) {
  checkNotStarted();
  m_stackSize = bytes;
}

// The core's id, the one that start() hands out as getID().
uint32_t Thread::getCurrentID() { return QXThreadGetID(); }

void Thread::sleep(uint32_t milliseconds) { QXSleep(milliseconds); }

}  // namespace qx::exec
