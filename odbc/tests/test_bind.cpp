// Where a bound column's value, length and indicator of a rowset row go:
// row-wise and column-wise bindings with and without a bind offset, and
// packed column-wise values; the transfer types of the row buffer.
#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/fetch.h>
#include <qlodbcdrv/rowbuf.h>

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstring>

namespace {

// Byte distance of p from base (-1 for null).
int64_t at(const void* base, const void* p) {
  return p == nullptr ? -1 : static_cast<const char*>(p) - static_cast<const char*>(base);
}

TEST(OdbcBind, ElementAddresses) {
  alignas(8) char data[512] = {};
  alignas(8) int64_t lengths[8] = {5, SQL_NULL_DATA, 7, 3, 0, 0, 0, 0};
  int64_t offset = 8;
  struct Case {
    const char* what;
    uint32_t bindType;
    bool withOffset;
    int16_t cType;
    int64_t bufferLength;
    bool withLengths;
    uint32_t row;
    int64_t data, length;  // from data / from lengths
  };
  const Case cases[] = {
      {"row-wise 40, offset 8, row 3", 40, true, SQL_C_CHAR, 10, true, 3, 128, 128},
      {"row-wise 40, row 0", 40, false, SQL_C_CHAR, 10, true, 0, 0, 0},
      {"column-wise 10, row 2", 0, false, SQL_C_CHAR, 10, true, 2, 20, 16},
      {"column-wise 10, offset 8, row 2", 0, true, SQL_C_CHAR, 10, true, 2, 28, 24},
      {"packed text, row 3", 0, false, SQL_C_CHAR, 0, true, 3, 12, 24},
      {"packed text, offset 8, row 1", 0, true, SQL_C_CHAR, 0, true, 1, 13, 16},
      {"packed integers without lengths, row 3", 0, false, SQL_C_LONG, 0, false, 3, 12, -1},
      {"packed binary without lengths, row 3", 0, false, SQL_C_BINARY, 0, false, 3, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DescField f = DescFieldNew();
    f.conciseType = f.type = c.cType;
    f.dataPtr = data;
    f.octetLength = c.bufferLength;
    f.octetLengthPtr = c.withLengths ? lengths : nullptr;
    f.indicatorPtr = f.octetLengthPtr;
    if (c.withOffset) {
      // Packed values are found from the lengths at their offset too.
      std::memset(lengths, 0, sizeof lengths);
      lengths[1] = 5;
    } else {
      const int64_t packed[8] = {5, SQL_NULL_DATA, 7, 3, 0, 0, 0, 0};
      std::memcpy(lengths, packed, sizeof packed);
    }
    RowBindView v{nullptr, c.bindType, c.withOffset ? &offset : nullptr, 4, nullptr};
    const ElementAddress a = BindingAddress(v, f, c.row);
    EXPECT_EQ(at(data, a.data), c.data);
    EXPECT_EQ(at(lengths, a.length), c.length);
    EXPECT_EQ(a.indicator, a.length);
  }
  // Zero-terminated texts one after another: each row starts after the
  // previous text and its terminator.
  std::memcpy(data, "ab\0cde\0f\0", 9);
  DescField f = DescFieldNew();
  f.conciseType = f.type = SQL_C_CHAR;
  f.dataPtr = data;
  RowBindView v{nullptr, 0, nullptr, 4, nullptr};
  EXPECT_EQ(at(data, BindingAddress(v, f, 2).data), 7);
}

// The row buffer's type and bytes per row for each SQL type of a result
// column.
TEST(OdbcBind, RowBufferTransferTypes) {
  struct Case {
    int16_t sqlType;
    uint32_t length, size;
    int16_t digits;
    uint32_t flags;
    int16_t type;
    uint32_t bytes;
    bool isLong;
  };
  const Case cases[] = {
      {3, 15, 12, 2, 0, SQL_C_CHAR, 15, false},      // DECIMAL(12,2) as text
      {2, 4, 4, 0, 0, SQL_C_SHORT, 2, false},        // NUMERIC(4,0)
      {2, 7, 7, 0, 0, SQL_C_LONG, 4, false},         // NUMERIC(7,0)
      {2, 12, 12, 0, 0, SQL_C_CHAR, 15, false},      // NUMERIC(12,0)
      {4, 4, 10, 0, 0, SQL_C_LONG, 4, false},
      {-6, 1, 3, 0, 0, SQL_C_SHORT, 2, false},
      {-5, 8, 19, 0, 0, SQL_C_SBIGINT, 8, false},
      {-5, 8, 20, 0, 0x20, SQL_C_UBIGINT, 8, false},
      {12, 30, 30, 0, 0, SQL_C_CHAR, 31, false},
      {-1, 70000, 70000, 0, 0, SQL_C_CHAR, 31745, true},
      {-4, 9000, 9000, 0, 0, SQL_C_BINARY, 31744, true},
      {-3, 16, 16, 0, 0, SQL_C_BINARY, 16, false},
      {8, 8, 15, 0, 0, SQL_C_DOUBLE, 8, false},
      {7, 4, 7, 0, 0, SQL_C_FLOAT, 4, false},
      {91, 6, 10, 0, 0, SQL_TYPE_DATE, 6, false},
      {93, 16, 23, 3, 0, SQL_TYPE_TIMESTAMP, 16, false},
      {-11, 16, 36, 0, 0, SQL_C_GUID, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sqlType << " " << c.size);
    ResultColumn col{};
    col.sqlType = c.sqlType;
    col.length = c.length;
    col.columnSize = c.size;
    col.decimalDigits = c.digits;
    col.flags = c.flags;
    int16_t type = 0;
    uint32_t bytes = 0;
    bool isLong = false;
    RowTransferType(&col, &type, &bytes, &isLong);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(isLong, c.isLong);
  }
}

}  // namespace
