// The data dictionary's exports (libqladmin.so): the message text of the
// last failing dictionary operation, looked up in the catalog bundle by
// the engine's detail code.
#ifndef QLADMIN_DTDICTIONARY_H
#define QLADMIN_DTDICTIONARY_H

#include <stdint.h>

#include "qladmin.h"

// *length: the buffer's bytes in, the text's length (without its
// terminator) out; DT_ERROR_TEXT_TOO_LONG when the buffer cannot take the
// text and its terminator. Reading the text does not clear it.
#define DT_ERROR_TEXT_TOO_LONG 17u
QLADMIN_API DtError DtGetError(char* buffer, uint16_t* length);

#endif  // QLADMIN_DTDICTIONARY_H
