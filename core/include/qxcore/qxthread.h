// Threads and child processes started through the core library, and the
// per-thread allocation-failure handler.
#ifndef QXCORE_QXTHREAD_H
#define QXCORE_QXTHREAD_H

#include <qxcore/qxtypes.h>

// The allocation-failure handler of a thread (the core's own sources declare
// the identical type).
#ifndef QXCORE_QXNEWHANDLER_DEFINED
#define QXCORE_QXNEWHANDLER_DEFINED
typedef void (*QXNewHandler)();
#endif

// The core's 32-bit id of a thread started by QXThreadCreate (never reused
// within a process), carried in a 64-bit value; -1 is none.
typedef int64_t QXThreadHandle;

// A thread function takes its argument and returns a 32-bit exit value.
typedef uint32_t (*QXThreadFunction)(void* arg);

// A child process. Here the handle is a pidfd owned by the core library:
// it stays valid (and the child unreaped) until QXProcessGetExitCode after
// the end, QXProcessJoin, QXProcessJoinChild or QXProcessDetach uses it up.
typedef int64_t QXProcessHandle;

// The child's standard streams. A slot holding -1 asks for a pipe and gets
// the caller's end of it back (a file handle for QXFileRead/QXFileWrite/
// QXFileClose); any other value is a descriptor handed to the child as is.
typedef struct STRUCT_QX_PROCESS_STDIO {
  int64_t hStdInput;
  int64_t hStdOutput;
  int64_t hStdError;
} STRUCT_QX_PROCESS_STDIO;

// Sets the calling thread's handler and returns the one it replaces (null
// when none, and null with nothing changed on an internal failure).
QXCORE_API QXNewHandler QXSetNewHandler(QXNewHandler handler);

// Starts fn(arg) on a new thread. flags are unused (pass 0); stackSize 0 is
// the default, other sizes are rounded up to what the system accepts. The
// handle and the id out-parameters get the same value.
QXCORE_API QXRESULT QXThreadCreate(QXThreadFunction fn, void* arg, uint32_t flags, uint32_t stackSize,
                                   QXThreadHandle* handle, uint32_t* threadId);
// Waits for the thread; exitValue (may be null) gets its exit value in the
// low 32 bits. E_HANDLE when the handle names no thread started by
// QXThreadCreate that is still joinable.
QXCORE_API QXRESULT QXThreadJoin(QXThreadHandle handle, uint64_t* exitValue);
// Lets the thread run on; its record goes when it finishes.
QXCORE_API QXRESULT QXThreadDetach(QXThreadHandle handle);

// Starts a child. program is used as given (no suffix is appended); a name
// without a slash is taken from the current directory, never from PATH.
// args (may be null) is one command-line text split into arguments by the
// Windows rules (blanks, quotes, backslashes before quotes); no shell runs.
// env (may be null: inherit) is a null-terminated array of "NAME=value".
QXCORE_API QXRESULT QXProcessCreate(const QXWCHAR* program, const QXWCHAR* args, const QXWCHAR* workingDir,
                                    const QXWCHAR* const* env, uint32_t flags, STRUCT_QX_PROCESS_STDIO* stdio,
                                    QXProcessHandle* process);
// E_FAIL while the child runs; once it has ended, stores its exit code and
// uses up the handle. A child ended by a signal reports 128 + the signal.
QXCORE_API QXRESULT QXProcessGetExitCode(QXProcessHandle process, uint32_t* exitCode);
// Waits for the child, then as QXProcessGetExitCode. exitCode may be null.
QXCORE_API QXRESULT QXProcessJoin(QXProcessHandle process, uint32_t* exitCode);
// Waits until any child of the core library (at most 64) ends and uses up
// its handle. E_FAIL when there is none or more than 64.
QXCORE_API QXRESULT QXProcessJoinChild(QXProcessHandle* process, uint32_t* exitCode);
// Gives up the handle; the child runs on and is reaped when it ends.
QXCORE_API QXRESULT QXProcessDetach(QXProcessHandle process);

// Whether a process of that id exists on this machine, of whatever user
// (one that the caller may not signal counts as alive). An ended child not
// yet reaped still exists. 0 and ids beyond the system's range give false.
QXCORE_API QXBOOL16 QXProcessIsAlive(uint32_t processId);

// The full path of the running program's file. size counts characters; a
// path that does not fit with its terminator gives QX_E_BUFFER_TOO_SMALL
// and writes nothing.
QXCORE_API QXRESULT QXProcessGetImagePath(QXWCHAR* buffer, uint32_t size);

#endif  // QXCORE_QXTHREAD_H
