// Char buffers: the abstract base that joins the class face to the
// IQXCharBuffer face, the growable heap buffer and the read-only wrap.
//
// A char buffer holds and counts exactly the elements its user put in; it
// never adds a terminator of its own. Not thread-safe (reference counts
// are): callers that share one serialise its use.
#ifndef QX_UTIL_CHARBUFFERS_H
#define QX_UTIL_CHARBUFFERS_H

#include <qx/lang/Object.h>
#include <qx/util/IQXBuffer.h>

#define QX_BUF_ELEMENT char16_t
#define QX_BUF_ABSTRACT AbstractCharBuffer
#define QX_BUF_RO ROCharBuffer
#define QX_BUF_RW RWCharBuffer
#define QX_BUF_IFACE ICharBuffer
#define QX_BUF_AS asCharBuffer
#include <qx/util/BufferFamily.inc>
#undef QX_BUF_ELEMENT
#undef QX_BUF_ABSTRACT
#undef QX_BUF_RO
#undef QX_BUF_RW
#undef QX_BUF_IFACE
#undef QX_BUF_AS

#endif  // QX_UTIL_CHARBUFFERS_H
