// The interface of codec plug-ins, created by ProgID "Quillet.CharCodec."
// followed by the encoding name.
#ifndef QX_TEXT_CHARSET_IQXCHARCODEC_H
#define QX_TEXT_CHARSET_IQXCHARCODEC_H

#include <qx/util/IQXBuffer.h>

// {E9DE4D9A-BF89-4A97-B974-1F50BC5A8C61}
QXCLASSES_EXTERN_C const QXIID IID_IQXCharCodec;

// Slots 3-7 after those of IQXUnknown.
struct IQXCharCodec : public IQXUnknown {
  // Writes the codec's encoding name into the caller's buffer.
  virtual QXRESULT GetName(IQXCharBuffer* name) = 0;
  // The most bytes one character takes.
  virtual QXRESULT GetMaxBytesPerChar(int32_t* value) = 0;
  // The most characters one decoded byte sequence yields.
  virtual QXRESULT GetMaxCharsPerByte(int32_t* value) = 0;
  // *length: in, the bytes available; out, the bytes consumed (0: the
  // sequence is incomplete, or refused with a failure result). *codePoint
  // is preset to U+FFFD by the caller and left so for a sequence without
  // mapping.
  virtual QXRESULT DecodeChar(const signed char* bytes, int32_t* length, uint32_t* codePoint) = 0;
  // Writes the code point's bytes as the whole content of the buffer; a
  // failure result means no mapping.
  virtual QXRESULT EncodeChar(uint32_t codePoint, IQXByteBuffer* bytes) = 0;
};

// The ProgID prefix of codec plug-ins.
#define QX_CHARCODEC_PROGID_PREFIX u"Quillet.CharCodec."

#endif  // QX_TEXT_CHARSET_IQXCHARCODEC_H
