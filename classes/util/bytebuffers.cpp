// Byte buffers: abstract base, growable heap buffer, read-only wrap.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include <qx/lang/Exception.h>
#include <qx/util/ByteBuffers.h>

const QXIID IID_IQXByteBuffer = {
    0xBD454BEB, 0xD847, 0x40F3, {0xAA, 0xBF, 0x30, 0x83, 0xAC, 0x2A, 0xC5, 0x4B}};

// These macros are the parameters of the include that follows and have to be defined before it.
// Here they select one-byte elements and the names of the byte classes.
#define QX_BUF_ELEMENT int8_t
#define QX_BUF_ABSTRACT AbstractByteBuffer
#define QX_BUF_RO ROByteBuffer
#define QX_BUF_RW RWByteBuffer
#define QX_BUF_IFACE IByteBuffer
#define QX_BUF_IID IID_IQXByteBuffer
#define QX_BUF_AS asByteBuffer
#include "buffer_family.inc"
