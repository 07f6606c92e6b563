// qx::exec::Process over the core's child processes, and
// qx::exec::SharedLibrary over its library loader.
#include <qx/exec/Process.h>
#include <qx/exec/SharedLibrary.h>

#include <qxcore/qxfile.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxsystem.h>

#include <qx/lang/Exception.h>

#include <qx/lang/GlobalLock.h>

namespace qx::exec {

// In m_process and m_stdio, -1 means that nothing is held. The pipe ends reach the members only
// after success; on failure the constructor throws and the destructor does not run.
Process::Process(const QXWCHAR* program, const QXWCHAR* commandLine, const QXWCHAR* workingDirectory,
                 const QXWCHAR* const* environment, uint32_t flags)
    : m_process(-1), m_stdio{-1, -1, -1}, m_exitCode(-1) {
  STRUCT_QX_PROCESS_STDIO stdio{-1, -1, -1};
  QXRESULT hr = QXProcessCreate(program, commandLine, workingDirectory, environment, flags, &stdio, &m_process);
  if (QX_FAILED(hr)) throw ResultException(hr);
  m_stdio[0] = stdio.hStdInput;
  m_stdio[1] = stdio.hStdOutput;
  m_stdio[2] = stdio.hStdError;
}

Process::~Process() {
  // A process that was not joined is detached, so destruction does not wait for it in a join.
  // After a join the handle is -1 and is left alone.
  if (m_process != -1) (void)QXProcessDetach(m_process);
  for (int64_t& h : m_stdio) {
    // Closes only the pipe ends that no stream has taken over; those taken over were set to -1.
    if (h != -1) (void)QXFileClose(h);
    h = -1;
  }
}

void Process::checkJoinable() const {
  if (m_process == -1) throw IllegalStateException(String(u"process already joined"));
}

int32_t Process::join() {
  checkJoinable();
  uint32_t code = 0;
  QXRESULT hr = QXProcessJoin(m_process, &code);
  if (QX_FAILED(hr)) throw ResultException(hr, String(u"process join failed"));
  // Cleared only after a successful join, so after a failure the object still counts as unjoined
  // and join() may be called again.
  m_process = -1;
  m_exitCode = static_cast<int32_t>(code);
  return m_exitCode;
}

// Asks for the exit code without calling QXProcessJoin. Success counts as the join: later join()
// or tryJoin() calls throw, and getExitCode() answers. If the query fails, the process stays
// unjoined and the result is false.
bool Process::tryJoin() {
  checkJoinable();
  uint32_t code = 0;
  if (QX_SUCCEEDED(QXProcessGetExitCode(m_process, &code))) {
    m_process = -1;
    m_exitCode = static_cast<int32_t>(code);
  }
  return m_process == -1;
}

int32_t Process::getExitCode() const {
  // Keeps the initial -1 in m_exitCode from being taken for a real exit code.
  if (m_process != -1) throw IllegalStateException(String(u"process has not been joined"));
  return m_exitCode;
}

// Each stream takes its pipe end over: the stream's close is then the only
// way the child sees the end of its input, and nothing is closed twice.
Reference<io::FileOutputStream> Process::getOutputStream() {
  if (!m_output) {
    m_output = new io::FileOutputStream(m_stdio[0], true);
    // Given up only once the stream exists: if creating it throws, the destructor still closes
    // this end. Later calls return the same stream.
    m_stdio[0] = -1;
  }
  return m_output;
}

// Reads what the child writes to its standard output. The stream is created on the first call and
// then shared by all callers.
Reference<io::FileInputStream> Process::getInputStream() {
  if (!m_input) {
    m_input = new io::FileInputStream(m_stdio[1], true);
    m_stdio[1] = -1;
  }
  return m_input;
}

Reference<io::FileInputStream> Process::getErrorStream() {
  if (!m_error) {
    m_error = new io::FileInputStream(m_stdio[2], true);
    m_stdio[2] = -1;
  }
  return m_error;
}

uint32_t Process::getID() const { throw ResultException(QX_E_NOT_SUPPORTED); }

int32_t Process::joinChild() { throw ResultException(QX_E_NOT_SUPPORTED); }

uint32_t Process::getCurrentID() { return QXProcessGetID(); }

// ---------------------------------------------------------------------------

namespace {

// Opening and closing pass the same module identity, so the two helpers must be changed together.
QXRESULT openLibrary(const QXWCHAR* path, QXHandle* handle) {
  return QXModuleLibOpen(getLibraryModuleIdentity(), path, handle);
}

QXRESULT closeLibrary(QXHandle handle) {
  return QXModuleLibClose(getLibraryModuleIdentity(), handle);
}

}  // namespace

SharedLibrary::SharedLibrary(const QXWCHAR* path) : m_handle(-1) {
  QXRESULT hr = openLibrary(path, &m_handle);
  if (QX_FAILED(hr)) {
    m_handle = -1;
    throw ResultException(hr, String(u"Failed to open shared library."));
  }
}

SharedLibrary::~SharedLibrary() {
  // Symbols obtained from this library are usable only while it stays loaded, so the object has to
  // outlive their use.
  if (m_handle != -1) (void)closeLibrary(m_handle);
}

void* SharedLibrary::getSymbol(const QXWCHAR* name) const {
  void* symbol = nullptr;
  QXRESULT hr = QXLibGetSymbol(m_handle, name, &symbol);
  // A failed lookup is thrown and not reported as a null pointer.
  if (QX_FAILED(hr)) throw ResultException(hr, String(u"Failed to get symbol."));
  return symbol;
}

}  // namespace qx::exec
