// The driver's message texts, compiled in. Numbers of 0 and above belong to
// the message table, negative numbers to the dialog table by their low 16
// bits. A posted (primary) message starts with its ODBC 2.x SQLSTATE in its
// first five characters; texts used as native texts, prefixes and paths
// are plain.
#ifndef QLODBCBASE_MESSAGES_H
#define QLODBCBASE_MESSAGES_H

#include <cstddef>
#include <cstdint>

struct DriverMessage {
  uint16_t number;
  bool primary;  // posted as a diagnostic: starts with a SQLSTATE
  const char* text;
};

// The text of a message number, or null when there is none.
const char* DriverMessageText(int32_t number);
// The two tables, for callers that walk them.
const DriverMessage* DriverMessageTable(size_t* count);
const DriverMessage* DriverDialogTable(size_t* count);

// A number of the dialog table as it is posted: the top bit set.
constexpr int32_t LnaDialogMessage(uint32_t n) { return static_cast<int32_t>(0x80000000u | n); }

// The name of every message (messages.def).
#define QLODBC_MESSAGE(name, number, primary, text) constexpr int32_t name = number;
#define QLODBC_DIALOG(name, number, text) constexpr int32_t name = LnaDialogMessage(number);
#include <qlodbcbase/messages.def>
#undef QLODBC_MESSAGE
#undef QLODBC_DIALOG

#endif  // QLODBCBASE_MESSAGES_H
