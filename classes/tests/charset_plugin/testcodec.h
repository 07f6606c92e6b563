// The test codec plug-in's class ids, shared with the tests that register it.
#ifndef QX_TESTS_CHARSET_TESTCODEC_H
#define QX_TESTS_CHARSET_TESTCODEC_H

#include <qxcore/qxtypes.h>

// A working codec: bytes 0x00-0x7F are themselves; 0xFE hi lo is the BMP
// code point hi:lo (surrogates included); 0xFF has no mapping. Encodes
// code points below 0x80 as one byte, other BMP code points as 0xFE hi lo,
// and refuses surrogates and supplementary ones.
// {6A1E2C41-0F3B-4D7A-9C11-2B7E5D0A9F01}
static const QXCLSID kTestCodecClsid = {0x6A1E2C41, 0x0F3B, 0x4D7A, {0x9C, 0x11, 0x2B, 0x7E, 0x5D, 0x0A, 0x9F, 0x01}};
// The same codec, but GetMaxBytesPerChar fails with E_NOTIMPL.
// {6A1E2C41-0F3B-4D7A-9C11-2B7E5D0A9F02}
static const QXCLSID kBrokenCodecClsid = {0x6A1E2C41, 0x0F3B, 0x4D7A, {0x9C, 0x11, 0x2B, 0x7E, 0x5D, 0x0A, 0x9F, 0x02}};

#define QX_TEST_CODEC_NAME u"T1TESTCODEC"

#endif  // QX_TESTS_CHARSET_TESTCODEC_H
