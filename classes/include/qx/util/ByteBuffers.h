// Byte buffers: the abstract base that joins the class face to the
// IQXByteBuffer face, the growable heap buffer and the read-only wrap.
//
// A byte buffer holds and counts exactly the elements its user put in; it
// never adds a terminator of its own. Not thread-safe (reference counts
// are): callers that share one serialise its use.
#ifndef QX_UTIL_BYTEBUFFERS_H
#define QX_UTIL_BYTEBUFFERS_H

#include <qx/lang/Object.h>
#include <qx/util/IQXBuffer.h>

#define QX_BUF_ELEMENT int8_t
#define QX_BUF_ABSTRACT AbstractByteBuffer
#define QX_BUF_RO ROByteBuffer
#define QX_BUF_RW RWByteBuffer
#define QX_BUF_IFACE IByteBuffer
#define QX_BUF_AS asByteBuffer
#include <qx/util/BufferFamily.inc>
#undef QX_BUF_ELEMENT
#undef QX_BUF_ABSTRACT
#undef QX_BUF_RO
#undef QX_BUF_RW
#undef QX_BUF_IFACE
#undef QX_BUF_AS

#endif  // QX_UTIL_BYTEBUFFERS_H
