// The connection's translation library: loaded by connection attribute
// 106, its two entries called on the texts that cross between the
// application (data source form) and the driver.
#ifndef QLODBCDRV_TRANSLATE_H
#define QLODBCDRV_TRANSLATE_H

#include <qlodbcdrv/connect.h>
#include <qlodbcdrv/diag.h>

#include <cstdint>

// Loads the library and binds SQLDataSourceToDriver and
// SQLDriverToDataSource. An absolute path loads as it stands; a bare name
// from the install folder (never the current folder); any other relative
// path is refused. An empty path unloads the current library. 0; -1 with
// 5143 (null path) or 5167 (not loaded, or an entry missing: the library
// loaded before stays).
int32_t LoadTranslationLibrary(ConnRecord* conn, const char* path);
void UnloadTranslationLibrary(ConnRecord* conn);
int32_t TranslationLoaded(const ConnRecord* conn);

// Through SQLDataSourceToDriver: a text of the data source (the server's
// records and values) into the driver's form, the one the application
// reads. Without a library the value is copied. For types 1, 12 and -1 the
// output is terminated (one byte of outMax kept for it). 0; -1 with 5186
// posted (the library's message as text) on the statement when given,
// else on the connection. The out length never exceeds the room; a
// library may report more, which `reported` receives. For type 1 the rest
// of the buffer is filled: with blanks when its last two bytes were a
// blank and a terminator, else with zero bytes.
int32_t TranslateToDriver(ConnRecord* conn, StmtRecord* stmt, int16_t sqlType, const void* in, int32_t inLength,
                          void* out, int32_t outMax, int32_t* outLength, int32_t* reported = nullptr);
// Through SQLDriverToDataSource: the application's text (statements,
// names, values it sends) into the data source's form; the same rules,
// without the fill.
int32_t TranslateToDataSource(ConnRecord* conn, StmtRecord* stmt, int16_t sqlType, const void* in, int32_t inLength,
                              void* out, int32_t outMax, int32_t* outLength, int32_t* reported = nullptr);
// A terminated text translated in place to the driver's form (at most size
// bytes with the terminator); 0, or -1 posted.
int32_t TranslateTextToDriver(ConnRecord* conn, StmtRecord* stmt, char* text, uint32_t size);

#endif  // QLODBCDRV_TRANSLATE_H
