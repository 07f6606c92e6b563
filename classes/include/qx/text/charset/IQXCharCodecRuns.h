// The run face of a codec plug-in: whole runs of plain characters in one
// call, beside the character-by-character IQXCharCodec. The adapters use it
// when the codec answers it and step to IQXCharCodec for every item a run
// stops at, so substitution and errors stay where they are; a codec
// without it converts through IQXCharCodec alone.
#ifndef QX_TEXT_CHARSET_IQXCHARCODECRUNS_H
#define QX_TEXT_CHARSET_IQXCHARCODECRUNS_H

#include <qx/qxclasses.h>

// {66FF6D6D-E1EF-4A0B-BBB8-6688F25A898E}
QXCLASSES_EXTERN_C const QXIID IID_IQXCharCodecRuns;

// Slots 3-4 after those of IQXUnknown.
struct IQXCharCodecRuns : public IQXUnknown {
  // Decodes from the front of the bytes while each sequence is complete,
  // maps to a character other than U+FFFD and fits the room left; stops
  // before the first that does not. *bytesRead and *charsWritten say how
  // far it got (both 0 when it stopped at once).
  virtual QXRESULT DecodeRun(const signed char* bytes, int32_t byteCount, char16_t* chars, int32_t charRoom,
                             int32_t* bytesRead, int32_t* charsWritten) = 0;
  // Encodes from the front of the units while each is a character of the
  // encoding (no surrogate) whose bytes fit the room left; stops before
  // the first that is not.
  virtual QXRESULT EncodeRun(const char16_t* chars, int32_t charCount, signed char* bytes, int32_t byteRoom,
                             int32_t* charsRead, int32_t* bytesWritten) = 0;
};

#endif  // QX_TEXT_CHARSET_IQXCHARCODECRUNS_H
