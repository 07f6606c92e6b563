// Named pipes between processes of this machine: "\\.\PIPE\name" in
// message mode. A pipe is a Unix-domain packet socket in the run folder
// (QX_RUN_DIR, else $XDG_RUNTIME_DIR/quillet, else /tmp/quillet-<uid>;
// made 0700 and refused when another user owns it or others may write to
// it), named as named objects are (QX_IPC_NAMESPACE prefix, name without
// case). The socket is 0600 (0660 with the named-object layer's group
// access), and both ends check the other's credentials: the same user, or
// with group access the same group. One server per name.
//
// Failures are the Windows errors a caller of the pipe functions expects:
// the result is 0x8007xxxx with the error number in the low 16 bits, which
// is also the thread's last native error. Among them: 2 no such pipe or
// nobody listens, 5 a peer or run folder of another user, 53 a pipe on
// another computer ("\\server\PIPE\..."), 109 the other end closed, 123
// not a pipe name, 231 the pipe is busy, 234 a message longer than the
// buffer (the buffer holds its head, the rest is dropped), 258 the time ran
// out. Times are in milliseconds; QX_WAIT_INFINITE waits without end.
#ifndef QXCORE_QXPIPE_H
#define QXCORE_QXPIPE_H

#include <qxcore/qxtypes.h>

typedef QXHandle QXPipeHandle;

// ---------------------------------------------------------------------------
// Server end. Every function that hands out a handle writes -1 first.

// Creates the pipe and listens on it: 231 when a live server has it.
QXCORE_API QXRESULT QXPipeCreate(const char* name, QXPipeHandle* pipe);
// Waits for the next client whose credentials pass (others are dropped)
// and hands out the connection.
QXCORE_API QXRESULT QXPipeAccept(QXPipeHandle pipe, uint32_t milliseconds, QXPipeHandle* connection);
// One message into buffer; *received gets its length (at most size).
QXCORE_API QXRESULT QXPipeRead(QXPipeHandle connection, void* buffer, uint32_t size, uint32_t milliseconds,
                               uint32_t* received);
// One message, sent whole or not at all.
QXCORE_API QXRESULT QXPipeWrite(QXPipeHandle connection, const void* data, uint32_t size,
                                uint32_t milliseconds);
// Closes a connection, or the pipe (its name is then free again).
QXCORE_API QXRESULT QXPipeClose(QXPipeHandle pipe);

// ---------------------------------------------------------------------------
// Client end

// The one-call exchange: connects, sends the request as one message,
// receives one reply of at most replySize bytes and closes, all within the
// time (0 means 50 ms). *replyLength (may be null) gets the reply's length.
QXCORE_API QXRESULT QXPipeCall(const char* name, const void* request, uint32_t requestSize, void* reply,
                               uint32_t replySize, uint32_t* replyLength, uint32_t milliseconds);
// Whether a server is there: 0 when one accepts a connection (closed at
// once), 231 when it is busy, 2 when there is none.
QXCORE_API QXRESULT QXPipeProbe(const char* name);

#endif  // QXCORE_QXPIPE_H
