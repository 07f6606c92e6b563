// The flat socket interface of the class library: C functions over the
// result-code sockets and addresses, for code that does not use the
// classes. A required pointer that is null gives QX_E_SOCKET_EINVAL
// without any other effect (a text buffer is first set to the empty text).
// Objects made by a create function or by QxNetTcpServerSocketAccept are
// freed with QxNetTcpSocketStaticDestroy.
#ifndef QX_NET_QXNET_H
#define QX_NET_QXNET_H

#include <qx/net/TcpSocket2.h>

using qx::net::TcpClientSocket2;
using qx::net::TcpServerSocket2;
using qx::net::TcpSocket2;
using qx::net::TcpWorkerSocket2;

// Socket interface and resolution.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpSocketStaticInit();
// Always 0: the interface stays started until the library shuts down.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpSocketStaticUninit();
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpSocketStaticGetVersion(int32_t* major, int32_t* minor);
// Gives one resolved address per call: index picks the entry and the result lands in the caller's
// union, so there is no resolver list to free. To try a host's other addresses, call again with
// another index.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpSocketStaticGetaddrinfo(const char* host, uint16_t port,
                                                                    const struct addrinfo* hints, uint32_t index,
                                                                    qx_sockaddr_union* out);

// Any socket of the family.
QXCLASSES_EXTERN_C uint64_t QxNetTcpSocketGetId(TcpSocket2* socket);
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpSocketShutdownInput(TcpSocket2* socket);
// On a TCP connection this tells the peer that no more data will come, while data can still be
// received. The object stays allocated and still has to be destroyed.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpSocketShutdownOutput(TcpSocket2* socket);
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpSocketShutdownBoth(TcpSocket2* socket);
// Takes the pointer by value and does not replace QxNetTcpSocketStaticDestroy, which is what frees
// the object.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpSocketClose(TcpSocket2* socket);
// Takes the address of the caller's pointer. C++ does not convert a TcpClientSocket2** to a
// TcpSocket2**, so a caller holding a more specific pointer first copies it into a TcpSocket2*
// variable and passes the address of that.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpSocketStaticDestroy(TcpSocket2** socket);

// Worker and client sockets (each pair is one function under two names).
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpWorkerSocketGetsockopt(TcpWorkerSocket2* socket, int32_t level,
                                                                   int32_t option, char* value, int* length);
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpClientSocketGetsockopt(TcpWorkerSocket2* socket, int32_t level,
                                                                   int32_t option, char* value, int* length);
// The option value is passed as raw bytes with its size: for an int flag, the flag's address cast
// to const char* and a length of 4.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpWorkerSocketSetsockopt(TcpWorkerSocket2* socket, int32_t level,
                                                                   int32_t option, const char* value, int length);
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpClientSocketSetsockopt(TcpWorkerSocket2* socket, int32_t level,
                                                                   int32_t option, const char* value, int length);
// The byte count comes back through sent because the return value is only a result code. A stream
// send may accept less than was offered: with length 1000 and sent 600, the remaining 400 bytes
// start at data + 600.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpWorkerSocketSend(TcpWorkerSocket2* socket, const char* data,
                                                             uint64_t length, int32_t flags, int64_t* sent);
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpClientSocketSend(TcpWorkerSocket2* socket, const char* data,
                                                             uint64_t length, int32_t flags, int64_t* sent);
// As with any stream receive, one call may return part of a message or several together. A success
// code with received 0, for a non-zero size, means that the peer has finished sending.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpWorkerSocketRecv(TcpWorkerSocket2* socket, char* buffer,
                                                             uint64_t size, int32_t flags, int64_t* received);
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpClientSocketRecv(TcpWorkerSocket2* socket, char* buffer,
                                                             uint64_t size, int32_t flags, int64_t* received);
// The counts are passed by pointer and the lists are writable, so fill both again before repeating
// the call. The limit is const and stays as set; 1500 ms is tv_sec 1 and tv_usec 500000.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpWorkerSocketStaticSelect(
    TcpWorkerSocket2** readList, uint32_t* readCount, TcpWorkerSocket2** writeList, uint32_t* writeCount,
    TcpWorkerSocket2** exceptList, uint32_t* exceptCount, const struct timeval* limit, int32_t* ready);
// The lists hold TcpWorkerSocket2 pointers here too. An array of TcpClientSocket2* does not
// convert, so build a separate array.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpClientSocketStaticSelect(
    TcpWorkerSocket2** readList, uint32_t* readCount, TcpWorkerSocket2** writeList, uint32_t* writeCount,
    TcpWorkerSocket2** exceptList, uint32_t* exceptCount, const struct timeval* limit, int32_t* ready);

// Client sockets.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpClientSocketStaticCreate(int32_t family, int32_t type,
                                                                     int32_t protocol, TcpClientSocket2** out);
// The length is that of the form held in the union, 16 for sin and 28 for sin6, and the port
// inside is in network order. Without a bind, the system picks the local address and port at
// connect.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpClientSocketBind(TcpClientSocket2* socket,
                                                             const qx_sockaddr_union* address, uint64_t length);
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpClientSocketConnect(TcpClientSocket2* socket,
                                                                const qx_sockaddr_union* address, uint64_t length);
// A connect that gives up after `timeoutMs` (QX_E_SOCKET_ETIMEDOUT): made
// without blocking and awaited; the socket is left as blocking as it was.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpClientSocketConnectBounded(TcpClientSocket2* socket,
                                                                       const qx_sockaddr_union* address,
                                                                       uint64_t length, uint32_t timeoutMs);
// After a connect without a bind, this is the way to learn which local port the system chose. Set
// length to the size of the union first; note that it is an int here, not the uint64_t of the bind
// and connect calls.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpClientSocketGetLocalAddress(TcpClientSocket2* socket,
                                                                        qx_sockaddr_union* address, int* length);

// Server sockets.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpServerSocketStaticCreate(int32_t family, int32_t type,
                                                                     int32_t protocol, TcpServerSocket2** out);
// Server calls build on each other: fill the bind list, then bind, listen and accept.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpServerSocketBindListAddAddrAny(TcpServerSocket2* socket, uint16_t port);
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpServerSocketBindListAddAddrInfo(TcpServerSocket2* socket,
                                                                            const char* hosts, const char* service,
                                                                            uint16_t port);
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpServerSocketBindListClear(TcpServerSocket2* socket);
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpServerSocketBindListSaveOneForNamedPipeReply(TcpServerSocket2* socket);
// Has no address parameter: what to bind comes from the bind list, which must therefore be filled
// beforehand.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpServerSocketBind(TcpServerSocket2* socket);
// The backlog bounds the connections waiting to be accepted, not those already accepted, and the
// system may cap it.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpServerSocketListen(TcpServerSocket2* socket, int32_t backlog);
// Belongs after the bind, since a port requested as 0 gets its real number only then.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpServerSocketSaveBoundAddresses(TcpServerSocket2* socket);
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpServerSocketGetBoundAddress(TcpServerSocket2* socket, uint32_t index,
                                                                        signed char* buffer, uint64_t* length);
// Yields a new object that the caller owns, separate from the listening socket, which goes on
// accepting.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpServerSocketAccept(TcpServerSocket2* socket, TcpWorkerSocket2** out);
// Yields a bare native handle instead of an object, so QxNetTcpSocketStaticDestroy does not apply
// to it and closing it falls to whoever receives it.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpServerSocketAcceptSocket(TcpServerSocket2* socket, uint64_t* handle);
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpServerSocketBindListAddressesDiagnosticStrA(TcpServerSocket2* socket,
                                                                                        char* buffer,
                                                                                        uint32_t* size);
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetTcpServerSocketBoundListAddressesDiagnosticStrA(TcpServerSocket2* socket,
                                                                                         char* buffer,
                                                                                         uint32_t* size);

// Addresses, over a caller's union.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetInetSocketAddressStaticGetPortHostOrderFromTcpServiceName(
    const char* serviceName, uint16_t* port);
// The answer comes through the pointer. A return of 0 means that the check succeeded, not that the
// answer is no.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetInetAddressIsAddressAny(const qx_sockaddr_union* address, QXBOOL16* answer);
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetInetAddressIsAddressLoopback(const qx_sockaddr_union* address,
                                                                      QXBOOL16* answer);
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetInetAddressIsAddressNone(const qx_sockaddr_union* address, QXBOOL16* answer);
// Room for 62 bytes covers the longest IPv6 text with a scope: 45 characters, '%', an interface
// name of up to 15 and the terminator.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetInetAddressGetAddressStr(const qx_sockaddr_union* address, char* buffer,
                                                                  int* size);
// The port shown can only come from the union, as no separate one is passed. Brackets, colon and
// five port digits add up to 8 characters to the address text.
QXCLASSES_EXTERN_C ENUM_QX_E_SOCKET QxNetInetSocketAddressGetDiagnosticStr(const qx_sockaddr_union* address,
                                                                           char* buffer, int* size);

#endif  // QX_NET_QXNET_H
