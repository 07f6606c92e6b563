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

// Message numbers other code names.
constexpr int32_t kMsgTraceRootPath = 4150;
constexpr int32_t kMsgNoError = 5100;
constexpr int32_t kMsgTruncated = 5102;
constexpr int32_t kMsgCommLink = 5112;
constexpr int32_t kMsgGeneral = 5135;
constexpr int32_t kMsgNoMemory = 5136;

#endif  // QLODBCBASE_MESSAGES_H
