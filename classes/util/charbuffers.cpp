// Char buffers: abstract base, growable heap buffer, read-only wrap.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include <qx/lang/Exception.h>
#include <qx/util/CharBuffers.h>

const QXIID IID_IQXCharBuffer = {
    0x1F2639A2, 0x1EBC, 0x4E20, {0x85, 0x60, 0x0A, 0xA5, 0x9F, 0x8A, 0xCB, 0x39}};

// The same parameters as for the byte buffers, again needed before the include, now with UTF-16
// units as elements and the names of the char classes.
#define QX_BUF_ELEMENT char16_t
#define QX_BUF_ABSTRACT AbstractCharBuffer
#define QX_BUF_RO ROCharBuffer
#define QX_BUF_RW RWCharBuffer
#define QX_BUF_IFACE ICharBuffer
#define QX_BUF_IID IID_IQXCharBuffer
#define QX_BUF_AS asCharBuffer
#include "buffer_family.inc"
