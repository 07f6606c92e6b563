// A child program with pipes on its three standard streams. The program
// gets its arguments as they are: no shell ever reads the command line.
#ifndef QX_EXEC_PROCESS_H
#define QX_EXEC_PROCESS_H

#include <qxcore/qxthread.h>

#include <qx/io/FileStreams.h>
#include <qx/lang/String.h>

namespace qx::exec {

class QXCLASSES_API Process : public Object {
 public:
  // commandLine holds the arguments after the program, split by the usual
  // quoting rules; env is null (inherit) or a null-ended "NAME=value" array.
  // A failure of the core is thrown as qx::ResultException with its code.
  Process(const QXWCHAR* program, const QXWCHAR* commandLine, const QXWCHAR* workingDirectory,
          const QXWCHAR* const* environment, uint32_t flags);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // An unjoined child runs on; pipe ends no stream took are closed.
  ~Process() override;

  // The exit code (128 + the signal for a child ended by a signal).
  int32_t join();
  // True once the child has ended; its exit code is then recorded.
  bool tryJoin();
  // qx::IllegalStateException "process has not been joined" before.
  int32_t getExitCode() const;

  // Made on first call, the same object afterwards. Each stream owns its
  // pipe end: closing the output stream ends the child's input.
  Reference<io::FileOutputStream> getOutputStream();
  Reference<io::FileInputStream> getInputStream();
  Reference<io::FileInputStream> getErrorStream();

  // Not supported: qx::ResultException QX_E_NOT_SUPPORTED.
  uint32_t getID() const;
  static int32_t joinChild();

  static uint32_t getCurrentID();

 private:
  void checkJoinable() const;

  QXProcessHandle m_process;
  // The parent's ends: standard input, output, error; -1 once a stream
  // has taken one.
  int64_t m_stdio[3];
  int32_t m_exitCode;
  Reference<io::FileOutputStream> m_output;
  Reference<io::FileInputStream> m_input;
  Reference<io::FileInputStream> m_error;
};

}  // namespace qx::exec

#endif  // QX_EXEC_PROCESS_H
