// Descriptor fields read and written per kind of descriptor, the
// consistency check of a bound record, and copies between descriptors.
#include <qlodbcdrv/desc.h>
#include <qlodbcdrv/diag.h>
#include <qlodbcdrv/stmt.h>

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>

#include "drvtest.h"
#include "fetchtest.h"
#include "managertest.h"

namespace {

// Returns the five-character SQLSTATE of one diagnostic record, or an empty string when
// SQLGetDiagRec gives anything but SQL_SUCCESS. The tests compare with "" to say that a handle has
// no record. A message too long for the 256-byte buffer would also give "", because a truncated
// read returns SQL_SUCCESS_WITH_INFO.
std::string state(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT record = 1) {
  SQLCHAR s[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR text[256] = {};
  SQLSMALLINT len = 0;
  if (SQLGetDiagRec(type, h, record, s, &native, text, sizeof text, &len) != SQL_SUCCESS) return "";
  return reinterpret_cast<char*>(s);
}

// SQLSetDescField takes integers and addresses through the same pointer argument. An integer field
// is therefore widened to pointer size and cast, so iv(5) is a pointer whose value is 5 and which
// is not to be dereferenced.
SQLPOINTER iv(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

// A statement record built by hand with its four implicit descriptors: the
// descriptor code reads the statement's fields only.
struct HandStmt {
  StmtRecord* s = nullptr;
  // Indexed by descriptor kind, so d[k] has descKind k: 1 and 2 are the implementation row and
  // parameter descriptors, 3 and 4 the application ones. Slot 0 stays null and is skipped by the
  // loops, which run from 1 to 4.
  DescRecord* d[5] = {};
  explicit HandStmt(ConnRecord* conn) {
    s = static_cast<StmtRecord*>(MemCalloc(sizeof(StmtRecord)));
    s->signature = kStmtSignature;
    s->conn = conn;
    // The implementation row descriptor answers HY007 in this state. A test that needs a prepared
    // statement writes 2 here itself.
    s->state = 1;
    s->rowArraySize = 1;
    s->paramsetSize = 1;
    s->retrieveData = 1;
    // Every descriptor needs its signature, connection, kind and owner before it can be passed to
    // the ODBC calls as a handle. The owner link is how a header field written on an implicit
    // descriptor finds this statement's attributes.
    for (int16_t k = 1; k <= 4; ++k) {
      d[k] = static_cast<DescRecord*>(MemCalloc(sizeof(DescRecord)));
      d[k]->signature = kDescSignature;
      d[k]->conn = conn;
      d[k]->allocType = kDescAllocImplicit;
      d[k]->descKind = k;
      d[k]->owner = s;
    }
    s->implicitIrd = d[1];
    s->implicitIpd = d[2];
    s->implicitArd = d[3];
    s->implicitApd = d[4];
  }
  // The object owns the statement, its four descriptors, their diagnostics and the record arrays.
  // DescForgetStatement runs first, while the statement is still whole. Diagnostic lists go before
  // the records that hold them, and s is freed last because the arrays and its own list are
  // reached through it.
  ~HandStmt() {
    DescForgetStatement(s);
    for (int k = 1; k <= 4; ++k) {
      DiagListFree(&d[k]->diagnostics);
      MemFree(d[k]);
    }
    RecArrayDestroy(s->rowBindings);
    RecArrayDestroy(s->paramBindings);
    RecArrayDestroy(s->resultColumns);
    DiagListFree(&s->diagnostics);
    MemFree(s);
  }
  SQLHDESC ird() const { return d[1]; }
  SQLHDESC ipd() const { return d[2]; }
  SQLHDESC ard() const { return d[3]; }
  SQLHDESC apd() const { return d[4]; }
};

struct Fixture {
  drvtest::Handles h;
  SQLHDESC desc = SQL_NULL_HDESC;
  // GoogleTest's ASSERT macros return from the function and cannot be used in a constructor, so a
  // failed allocation is reported by EXPECT and leaves desc for the destructor to test.
  Fixture() { EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, h.dbc, &desc), SQL_SUCCESS); }
  // The descriptor is freed in the destructor body, which runs before the member h is destroyed,
  // so its connection still exists at that point.
  ~Fixture() {
    if (desc != SQL_NULL_HDESC) {
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    }
  }
};

// The count is the highest record with a data pointer; setting a record
// beyond the count creates the records in between with the default type.
TEST(OdbcDesc, ExplicitRecordsAndCount) {
  Fixture f;
  int32_t buffers[3] = {};
  for (SQLSMALLINT n = 1; n <= 3; ++n) ASSERT_EQ(SQLSetDescField(f.desc, n, SQL_DESC_CONCISE_TYPE, iv(SQL_C_LONG), 0), SQL_SUCCESS);
  // Records 1 to 3 all have a type by now, but record 2 alone gets a data pointer. The count read
  // next is therefore 2, not 3, and its reported length is the two bytes of an SQLSMALLINT.
  ASSERT_EQ(SQLSetDescField(f.desc, 2, SQL_DESC_DATA_PTR, &buffers[1], 0), SQL_SUCCESS);
  SQLSMALLINT count = -1;
  SQLINTEGER length = 0;
  ASSERT_EQ(SQLGetDescField(f.desc, 0, SQL_DESC_COUNT, &count, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(length, 2);

  // The highest record so far is 3, so writing record 5 also brings record 4 into being. Record 4
  // reads as SQL_C_DEFAULT, while 5 has the type just written.
  ASSERT_EQ(SQLSetDescField(f.desc, 5, SQL_DESC_CONCISE_TYPE, iv(SQL_C_DOUBLE), 0), SQL_SUCCESS);
  for (SQLSMALLINT n : {4, 5}) {
    SQLSMALLINT type = 0;
    ASSERT_EQ(SQLGetDescField(f.desc, n, SQL_DESC_TYPE, &type, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(type, n == 4 ? SQL_C_DEFAULT : SQL_C_DOUBLE) << n;
  }
  // A record past the last one is no data; a negative number is refused.
  SQLSMALLINT type = 0;
  EXPECT_EQ(SQLGetDescField(f.desc, 6, SQL_DESC_TYPE, &type, 0, nullptr), SQL_NO_DATA);
  EXPECT_EQ(SQLGetDescField(f.desc, -1, SQL_DESC_TYPE, &type, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_DESC, f.desc), "07009");

  // Lowering the count drops records from the end.
  ASSERT_EQ(SQLSetDescField(f.desc, 0, SQL_DESC_COUNT, iv(1), 0), SQL_SUCCESS);
  // With the count lowered to 1, record 2 is gone together with its data pointer, and reading it
  // is the same as reading past the end.
  EXPECT_EQ(SQLGetDescField(f.desc, 2, SQL_DESC_TYPE, &type, 0, nullptr), SQL_NO_DATA);
}

// Field widths and header fields of an explicit descriptor.
TEST(OdbcDesc, ExplicitHeaderFields) {
  Fixture f;
  // One write followed by one read of the same header field. An empty setState means that the
  // write leaves no diagnostic record, and a width of 0 marks a field whose read must fail too, so
  // its read value is not compared.
  struct Case {
    SQLSMALLINT field;
    intptr_t set;
    SQLRETURN setRc;
    const char* setState;
    int64_t read;
    SQLINTEGER width;
  };
  // These two are used for their addresses alone: the test writes a pointer into the header and
  // expects the same pointer back.
  int64_t offset = 0;
  SQLUSMALLINT statuses[4];
  // An array size of 0 is not kept: the write warns with 01S02 and the field reads 1 afterwards.
  // That row comes right before the bind type row, whose empty state shows that a new call clears
  // the earlier warning.
  const Case cases[] = {
      {SQL_DESC_ARRAY_SIZE, 5, SQL_SUCCESS, "", 5, 8},
      {SQL_DESC_ARRAY_SIZE, 0, SQL_SUCCESS_WITH_INFO, "01S02", 1, 8},
      {SQL_DESC_BIND_TYPE, 40, SQL_SUCCESS, "", 40, 4},
      {SQL_DESC_BIND_OFFSET_PTR, reinterpret_cast<intptr_t>(&offset), SQL_SUCCESS, "", reinterpret_cast<intptr_t>(&offset), 8},
      {SQL_DESC_ARRAY_STATUS_PTR, reinterpret_cast<intptr_t>(statuses), SQL_SUCCESS, "", reinterpret_cast<intptr_t>(statuses), 8},
      {SQL_DESC_ALLOC_TYPE, 1, SQL_ERROR, "HY091", SQL_DESC_ALLOC_USER, 2},
      {SQL_DESC_ROWS_PROCESSED_PTR, 0, SQL_ERROR, "HY091", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(SQLSetDescField(f.desc, 0, c.field, iv(c.set), 0), c.setRc);
    EXPECT_EQ(state(SQL_HANDLE_DESC, f.desc), c.setState);
    // The buffer is eight bytes and zeroed, since the fields are 2, 4 or 8 bytes wide and the
    // driver fills just as many as the field has. The reported width then selects the cast: a bind
    // type of 40 comes back as four bytes and is compared as an int32_t.
    int64_t value = 0;
    SQLINTEGER width = 0;
    const SQLRETURN got = SQLGetDescField(f.desc, 0, c.field, &value, sizeof value, &width);
    if (c.width == 0) {
      EXPECT_EQ(got, SQL_ERROR);
      continue;
    }
    ASSERT_EQ(got, SQL_SUCCESS);
    EXPECT_EQ(width, c.width);
    const int64_t shown = c.width == 2 ? static_cast<int16_t>(value) : c.width == 4 ? static_cast<int32_t>(value) : value;
    EXPECT_EQ(shown, c.read);
  }
  // Two fields no descriptor lets an application set.
  EXPECT_EQ(SQLSetDescField(f.desc, 0, 26, iv(1), 0), SQL_ERROR);
  EXPECT_EQ(SQLSetDescField(f.desc, 0, 35, iv(1), 0), SQL_ERROR);
  // A null value buffer still reports the width.
  SQLINTEGER width = 0;
  EXPECT_EQ(SQLGetDescField(f.desc, 0, SQL_DESC_ARRAY_SIZE, nullptr, 0, &width), SQL_SUCCESS);
  EXPECT_EQ(width, 8);
}

// Types, interval codes and default precisions that writes derive.
TEST(OdbcDesc, DerivedTypeFields) {
  Fixture f;
  struct Case {
    SQLSMALLINT field;
    intptr_t value;
    SQLSMALLINT concise, type, code, precision;
  };
  // The rows build on each other, because all of them write record 1 without a reset. SQL_C_LONG
  // clears the interval code 3 left by the timestamp and sets precision 10. The last three rows
  // still show 52, the precision SQL_C_DOUBLE set, as writing the verbose type or the interval
  // code leaves it alone. SQL_DATETIME with code 0 gives concise type 0 until code 3 turns it into
  // a timestamp and code 1 into a date.
  const Case cases[] = {
      {SQL_DESC_CONCISE_TYPE, SQL_C_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, SQL_DATETIME, 3, 0},
      {SQL_DESC_CONCISE_TYPE, SQL_C_LONG, SQL_C_LONG, SQL_C_LONG, 0, 10},
      {SQL_DESC_CONCISE_TYPE, SQL_C_STINYINT, SQL_C_STINYINT, SQL_C_STINYINT, 0, 3},
      {SQL_DESC_CONCISE_TYPE, SQL_C_SBIGINT, SQL_C_SBIGINT, SQL_C_SBIGINT, 0, 20},
      {SQL_DESC_CONCISE_TYPE, SQL_C_NUMERIC, SQL_C_NUMERIC, SQL_C_NUMERIC, 0, 38},
      {SQL_DESC_CONCISE_TYPE, SQL_C_DOUBLE, SQL_C_DOUBLE, SQL_C_DOUBLE, 0, 52},
      {SQL_DESC_TYPE, SQL_DATETIME, 0, SQL_DATETIME, 0, 52},
      {SQL_DESC_DATETIME_INTERVAL_CODE, 3, SQL_C_TYPE_TIMESTAMP, SQL_DATETIME, 3, 52},
      {SQL_DESC_DATETIME_INTERVAL_CODE, 1, SQL_C_TYPE_DATE, SQL_DATETIME, 1, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.field << " " << c.value);
    ASSERT_EQ(SQLSetDescField(f.desc, 1, c.field, iv(c.value), 0), SQL_SUCCESS);
    // The return codes of the four reads are not checked. Starting from -1, which no row expects,
    // makes a read that writes nothing fail the comparisons below.
    SQLSMALLINT concise = -1, type = -1, code = -1, precision = -1;
    SQLGetDescField(f.desc, 1, SQL_DESC_CONCISE_TYPE, &concise, 0, nullptr);
    SQLGetDescField(f.desc, 1, SQL_DESC_TYPE, &type, 0, nullptr);
    SQLGetDescField(f.desc, 1, SQL_DESC_DATETIME_INTERVAL_CODE, &code, 0, nullptr);
    SQLGetDescField(f.desc, 1, SQL_DESC_PRECISION, &precision, 0, nullptr);
    EXPECT_EQ(concise, c.concise);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(precision, c.precision);
  }
  SQLINTEGER radix = -1;
  ASSERT_EQ(SQLSetDescField(f.desc, 1, SQL_DESC_CONCISE_TYPE, iv(SQL_C_FLOAT), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLGetDescField(f.desc, 1, SQL_DESC_NUM_PREC_RADIX, &radix, 0, nullptr), SQL_SUCCESS);
  // Radix 2 says that the precision of a floating-point type counts binary digits, which fits the
  // 52 expected for SQL_C_DOUBLE above.
  EXPECT_EQ(radix, 2);
}

// The consistency check when a data pointer is set: a failure leaves the
// pointer null and reports HY021.
TEST(OdbcDesc, ConsistencyCheck) {
  Fixture f;
  struct Case {
    SQLSMALLINT concise;
    SQLSMALLINT precision;  // -1: the default
    SQLSMALLINT scale;
    bool ok;
  };
  // Pairs of rows sit on either side of a limit: SQL_C_LONG passes with precision 10 and fails
  // with 11, SQL_C_NUMERIC passes with 74 and fails with 75. A timestamp is the opposite case,
  // failing with 6 and passing with 7. Scale counts as well: 2 on a long is refused, while 4 on a
  // numeric is accepted.
  const Case cases[] = {
      {SQL_C_LONG, 11, 0, false}, {SQL_C_LONG, 10, 0, true},     {SQL_C_LONG, 10, 2, false},
      {SQL_C_SHORT, 6, 0, false}, {SQL_C_TINYINT, 3, 0, true},   {SQL_C_NUMERIC, 75, 0, false},
      {SQL_C_NUMERIC, 74, 4, true}, {SQL_C_DOUBLE, 53, 0, false}, {SQL_C_FLOAT, 23, 0, true},
      {SQL_C_TIMESTAMP, 6, 0, false}, {SQL_C_TIMESTAMP, 7, 0, true}, {SQL_C_TYPE_DATE, -1, 0, true}, {SQL_C_CHAR, -1, 0, true},
      {SQL_C_BINARY, -1, 0, true},
  };
  char data[32];
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.concise << " " << c.precision << " " << c.scale);
    // The order matters. The concise type comes first because writing it resets the precision to
    // the type's default, which would undo an earlier precision. The data pointer comes last
    // because setting it runs the check, and a later write to another field would unbind the
    // record.
    ASSERT_EQ(SQLSetDescField(f.desc, 1, SQL_DESC_CONCISE_TYPE, iv(c.concise), 0), SQL_SUCCESS);
    if (c.precision >= 0) {
      ASSERT_EQ(SQLSetDescField(f.desc, 1, SQL_DESC_PRECISION, iv(c.precision), 0), SQL_SUCCESS);
    }
    ASSERT_EQ(SQLSetDescField(f.desc, 1, SQL_DESC_SCALE, iv(c.scale), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetDescField(f.desc, 1, SQL_DESC_DATA_PTR, data, 0), c.ok ? SQL_SUCCESS : SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_DESC, f.desc), c.ok ? "" : "HY021");
    // Starting from a non-null value proves that the null seen after a refused pointer was written
    // by the driver and is not left over from the initialisation.
    SQLPOINTER back = iv(1);
    ASSERT_EQ(SQLGetDescField(f.desc, 1, SQL_DESC_DATA_PTR, &back, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(back, c.ok ? static_cast<SQLPOINTER>(data) : nullptr);
    // Any other field written unbinds the record.
    ASSERT_EQ(SQLSetDescField(f.desc, 1, SQL_DESC_OCTET_LENGTH, iv(32), 0), SQL_SUCCESS);
    // The octet length write succeeded, yet the pointer is gone. A caller that changes a bound
    // record must set the data pointer again, which also runs the consistency check again.
    ASSERT_EQ(SQLGetDescField(f.desc, 1, SQL_DESC_DATA_PTR, &back, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(back, nullptr);
  }
}

// Header fields of the implicit descriptors go to the statement's
// attributes; the implementation descriptors refuse what they do not keep.
ODBC_CHILD_TEST(OdbcDescLive, ImplicitHeaderFieldsPerKind) {
  fetchtest::Live live;
  ASSERT_TRUE(live.open(dir, ""));
  SQLHSTMT h = live.stmt();
  // The record behind the handle gives the test both the implicit descriptors and the statement
  // fields in which the header writes should end up.
  StmtRecord* s = StmtFromHandle(h);
  SQLHDESC ard = s->implicitArd, apd = s->implicitApd, ird = s->implicitIrd, ipd = s->implicitIpd;
  SQLUSMALLINT statuses[4];
  SQLULEN fetched = 0;
  struct Case {
    SQLHDESC desc;
    SQLSMALLINT field;
    intptr_t value;
    SQLRETURN rc;
    const char* state;
  };
  // The array size goes to 4 and then to 0, so the value left at the end is the substituted 1. The
  // same field name reaches different attributes by kind: a status pointer on the row descriptor
  // is the row status array, and on the parameter descriptor the parameter status array.
  const Case cases[] = {
      {ard, SQL_DESC_ARRAY_SIZE, 4, SQL_SUCCESS, ""},
      {ard, SQL_DESC_ARRAY_SIZE, 0, SQL_SUCCESS_WITH_INFO, "01S02"},
      {ard, SQL_DESC_BIND_TYPE, 40, SQL_SUCCESS, ""},
      {apd, SQL_DESC_BIND_TYPE, 8, SQL_ERROR, "HYC00"},
      {apd, SQL_DESC_ARRAY_SIZE, 3, SQL_SUCCESS, ""},
      {apd, SQL_DESC_ROWS_PROCESSED_PTR, 0, SQL_ERROR, "HY091"},
      {ird, SQL_DESC_ARRAY_STATUS_PTR, reinterpret_cast<intptr_t>(statuses), SQL_SUCCESS, ""},
      {ird, SQL_DESC_ROWS_PROCESSED_PTR, reinterpret_cast<intptr_t>(&fetched), SQL_SUCCESS, ""},
      {ird, SQL_DESC_COUNT, 2, SQL_ERROR, "HY016"},
      {ird, SQL_DESC_ARRAY_SIZE, 2, SQL_ERROR, "HY016"},
      {ipd, SQL_DESC_BIND_TYPE, 0, SQL_ERROR, "HY091"},
      {ipd, SQL_DESC_ARRAY_STATUS_PTR, reinterpret_cast<intptr_t>(statuses), SQL_SUCCESS, ""},
      {ard, 26, 1, SQL_ERROR, "HY091"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<DescRecord*>(c.desc)->descKind << " " << c.field << " " << c.value);
    EXPECT_EQ(SQLSetDescField(c.desc, 0, c.field, iv(c.value), 0), c.rc);
    EXPECT_EQ(state(SQL_HANDLE_DESC, c.desc), c.state);
  }
  // What the accepted rows leave behind: row array size 1 after the 4 and the 0, row bind type 40,
  // parameter set size 3. The refused writes, such as bind type 8 on the parameter side, have no
  // effect on these values.
  EXPECT_EQ(s->rowArraySize, 1u);
  EXPECT_EQ(s->rowBindType, 40u);
  EXPECT_EQ(s->paramsetSize, 3u);
  EXPECT_EQ(s->rowStatusPtr, statuses);
  EXPECT_EQ(s->rowsFetchedPtr, &fetched);
  EXPECT_EQ(s->paramStatusPtr, statuses);
  // The statement attribute calls leave no records on the statement.
  EXPECT_EQ(fetchtest::state(SQL_HANDLE_STMT, h), "");
  SQLSMALLINT alloc = 0;
  for (SQLHDESC d : {ird, ipd, ard, apd}) {
    ASSERT_EQ(SQLGetDescField(d, 0, SQL_DESC_ALLOC_TYPE, &alloc, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(alloc, SQL_DESC_ALLOC_AUTO);
    // An implicit descriptor is never freed by the application.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, d), SQL_ERROR);
  }
  // The statement's descriptor attributes name them.
  SQLHDESC got = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(h, SQL_ATTR_IMP_ROW_DESC, &got, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(got, ird);
}

// The implementation row descriptor: the statement must be prepared; the
// bookmark record has fixed values, and with bookmarks off record 0 is no
// valid index.
TEST(OdbcDesc, ImplementationRowDescriptor) {
  drvtest::Handles h;
  // Declared after the handles, so it is destroyed before them and its descriptors never outlive
  // the connection they point to.
  HandStmt st(h.conn);
  SQLSMALLINT type = 0;
  EXPECT_EQ(SQLGetDescField(st.ird(), 1, SQL_DESC_TYPE, &type, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_DESC, st.ird()), "HY007");
  // Writing the state directly stands for a successful prepare and gets the next read past HY007.
  // Bookmarks are still off, so record 0 is now refused for its index, with 07009.
  st.s->state = 2;
  EXPECT_EQ(SQLGetDescField(st.ird(), 0, SQL_DESC_TYPE, &type, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_DESC, st.ird()), "07009");
  // The bookmark mode decides the fixed type of record 0: 2, the variable-length mode of ODBC,
  // reads as BINARY, and 1, further down, as INTEGER.
  st.s->useBookmarks = 2;
  char name[16] = {};
  SQLINTEGER length = 0;
  ASSERT_EQ(SQLGetDescField(st.ird(), 0, SQL_DESC_TYPE_NAME, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "BINARY");
  EXPECT_EQ(length, 6);
  // A four-byte buffer holds three characters and the terminator, so "BINARY" is cut to "BIN" with
  // the 01004 warning.
  ASSERT_EQ(SQLGetDescField(st.ird(), 0, SQL_DESC_TYPE_NAME, name, 4, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(name, "BIN");
  EXPECT_EQ(state(SQL_HANDLE_DESC, st.ird()), "01004");
  st.s->useBookmarks = 1;
  ASSERT_EQ(SQLGetDescField(st.ird(), 0, SQL_DESC_TYPE_NAME, name, sizeof name, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(name, "INTEGER");
  // No result columns: record 1 is no data.
  EXPECT_EQ(SQLGetDescField(st.ird(), 1, SQL_DESC_TYPE, &type, 0, nullptr), SQL_NO_DATA);
}

// The application row descriptor's records are the column bindings, and
// its record 0 the bookmark binding.
TEST(OdbcDesc, RowDescriptorIsTheBindings) {
  drvtest::Handles h;
  HandStmt st(h.conn);
  char text[20];
  SQLLEN length = 0;
  // The length pointer is passed both as octet length and as indicator pointer. Binding column 2
  // on an empty statement also creates column 1, which is why the binding array holds two records.
  ASSERT_EQ(SQLSetDescRec(st.ard(), 2, SQL_C_CHAR, 0, sizeof text, 0, 0, text, &length, &length), SQL_SUCCESS);
  ASSERT_EQ(RecArrayCount(st.s->rowBindings), 2u);
  const DescField* f = DescFieldAt(st.s->rowBindings, 2);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->conciseType, SQL_C_CHAR);
  EXPECT_EQ(f->dataPtr, text);
  EXPECT_EQ(f->octetLength, 20);
  EXPECT_EQ(f->octetLengthPtr, &length);
  SQLSMALLINT count = 0;
  ASSERT_EQ(SQLGetDescField(st.ard(), 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  SQLSMALLINT type = 0, sub = 0, precision = 0, scale = 0;
  SQLLEN octets = 0;
  // Null output pointers are allowed for the fields the caller does not want; here these are the
  // name, its length and the nullability.
  ASSERT_EQ(SQLGetDescRec(st.ard(), 2, nullptr, 0, nullptr, &type, &sub, &octets, &precision, &scale, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(type, SQL_C_CHAR);
  EXPECT_EQ(octets, 20);
  // Record 0 needs bookmarks on.
  EXPECT_EQ(SQLSetDescField(st.ard(), 0, SQL_DESC_DATA_PTR, text, 0), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_DESC, st.ard()), "07009");
  st.s->useBookmarks = 1;
  // Record 0 is stored in the statement's bookmarkBinding and not in the array of column bindings.
  // The type is set before the pointer, since a type written afterwards would unbind the record.
  ASSERT_EQ(SQLSetDescField(st.ard(), 0, SQL_DESC_CONCISE_TYPE, iv(SQL_C_VARBOOKMARK), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescField(st.ard(), 0, SQL_DESC_DATA_PTR, text, 0), SQL_SUCCESS);
  EXPECT_EQ(st.s->bookmarkBinding.data, text);
  EXPECT_EQ(st.s->bookmarkBinding.cType, SQL_C_VARBOOKMARK);
  // The parameter descriptor ignores record 0.
  EXPECT_EQ(SQLSetDescField(st.apd(), 0, SQL_DESC_DATA_PTR, text, 0), SQL_SUCCESS);
}

// Copies are refused into the implementation descriptors and from an
// unprepared statement's row descriptor.
TEST(OdbcDesc, CopyRefusals) {
  Fixture f;
  // The hand-built statement starts unprepared, and the last refusal below depends on that. It is
  // also destroyed before the fixture that holds its connection.
  HandStmt st(f.h.conn);
  EXPECT_EQ(SQLCopyDesc(f.desc, st.ird()), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_DESC, st.ird()), "HY016");
  EXPECT_EQ(SQLCopyDesc(f.desc, st.ipd()), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_DESC, st.ipd()), "HY016");
  // The error is posted on the target, although it is the source that is not ready. This is the
  // same rule as for the two refusals above, where the target is the implementation descriptor.
  EXPECT_EQ(SQLCopyDesc(st.ird(), f.desc), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_DESC, f.desc), "HY007");
  EXPECT_EQ(SQLCopyDesc(nullptr, f.desc), SQL_INVALID_HANDLE);

}

// Between application descriptors every record arrives whole, datetime
// records included, and the array size reaches the statement.
ODBC_CHILD_TEST(OdbcDescLive, CopyIntoRowDescriptor) {
  fetchtest::Live live;
  ASSERT_TRUE(live.open(dir, ""));
  SQLHSTMT h = live.stmt();
  StmtRecord* st = StmtFromHandle(h);
  SQLHDESC desc = SQL_NULL_HDESC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, live.dbc, &desc), SQL_SUCCESS);
  SQL_TIMESTAMP_STRUCT when[2];
  int32_t ids[2];
  SQLLEN lengths[2];
  ASSERT_EQ(SQLSetDescField(desc, 0, SQL_DESC_ARRAY_SIZE, iv(2), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetDescRec(desc, 1, SQL_C_LONG, 0, 4, 10, 0, ids, lengths, lengths), SQL_SUCCESS);
  // The verbose pair of SQL_DATETIME and the timestamp code is used here, and the driver derives
  // the concise type SQL_C_TYPE_TIMESTAMP from it. Precision 7 is needed because the call also
  // sets the data pointer, and the consistency check refuses a timestamp with 6.
  ASSERT_EQ(SQLSetDescRec(desc, 2, SQL_DATETIME, SQL_CODE_TIMESTAMP, sizeof when[0], 7, 0, when, lengths, lengths),
            SQL_SUCCESS);
  ASSERT_EQ(SQLCopyDesc(desc, st->implicitArd), SQL_SUCCESS);
  EXPECT_EQ(st->rowArraySize, 2u);
  ASSERT_EQ(RecArrayCount(st->rowBindings), 2u);
  // The copy carries the addresses, not the buffers: both descriptors now point to the same ids,
  // when and lengths, so those arrays must live as long as either binding is used.
  const DescField* a = DescFieldAt(st->rowBindings, 1);
  const DescField* b = DescFieldAt(st->rowBindings, 2);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  EXPECT_EQ(a->conciseType, SQL_C_LONG);
  EXPECT_EQ(a->dataPtr, ids);
  EXPECT_EQ(b->conciseType, SQL_C_TYPE_TIMESTAMP);
  EXPECT_EQ(b->type, SQL_DATETIME);
  EXPECT_EQ(b->intervalCode, SQL_CODE_TIMESTAMP);
  EXPECT_EQ(b->precision, 7);
  EXPECT_EQ(b->dataPtr, when);
  EXPECT_EQ(b->octetLengthPtr, lengths);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
}

// The implementation parameter descriptor's unsigned and updatable fields
// are the server's description flags (bit 6 signed, bit 10 updatable),
// whatever the bound type.
ODBC_CHILD_TEST(OdbcDescLive, ParameterSignAndUpdatableFromTheDescription) {
  fetchtest::Live live;
  ASSERT_TRUE(live.open(dir, R"js("sql": ["CREATE TABLE t (id INTEGER, name VARCHAR(30))"])js"));
  SQLHSTMT h = live.stmt();
  // The statement is prepared before anything is bound, and the parameter descriptions that the
  // test overwrites below must exist by then, one for each marker.
  ASSERT_EQ(SQLPrepare(h, (SQLCHAR*)"INSERT INTO t VALUES (?, ?)", SQL_NTS), SQL_SUCCESS) << state(SQL_HANDLE_STMT, h);
  SQLINTEGER id = 1;
  char name[8] = "x";
  SQLLEN nts = SQL_NTS;
  ASSERT_EQ(SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, name, sizeof name, &nts),
            SQL_SUCCESS);
  StmtRecord* st = StmtFromHandle(h);
  ASSERT_NE(st->paramDescs, nullptr);
  ASSERT_EQ(RecArrayCount(st->paramDescs), 2u);
  // The integer described unsigned and updatable; the text signed and
  // searchable (bit 3), not updatable.
  static_cast<ParamDescEntry*>(st->paramDescs->slots[0])->flags = 0x400u | 0x3u;
  static_cast<ParamDescEntry*>(st->paramDescs->slots[1])->flags = 0x40u | 0x8u | 0x3u;
  const struct {
    SQLSMALLINT record, field, want;
  } cases[] = {{1, SQL_DESC_UNSIGNED, SQL_TRUE},  {1, SQL_DESC_UPDATABLE, SQL_ATTR_WRITE},
               {2, SQL_DESC_UNSIGNED, SQL_FALSE}, {2, SQL_DESC_UPDATABLE, SQL_ATTR_READONLY}};
  for (const auto& c : cases) {
    SQLSMALLINT v = -1;
    ASSERT_EQ(SQLGetDescField(st->implicitIpd, c.record, c.field, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, c.want) << "record " << c.record << " field " << c.field;
  }
}

// The implementation row descriptor of an executed SELECT reads the
// result columns; copied into an explicit descriptor it gives the fields
// that one keeps and refuses the others on the target.
ODBC_CHILD_TEST(OdbcDescLive, ResultColumnsThroughTheRowDescriptor) {
  fetchtest::Live live;
  ASSERT_TRUE(live.open(dir, R"js("sql": ["CREATE TABLE t (id INTEGER, name VARCHAR(30), score DOUBLE)"])js"));
  SQLHSTMT h = live.stmt();
  ASSERT_EQ(fetchtest::run(h, "SELECT id, name, score FROM t"), SQL_SUCCESS);
  SQLHDESC ird = StmtFromHandle(h)->implicitIrd;
  SQLSMALLINT count = 0;
  // On this descriptor the count is the number of result columns. No data pointer is involved,
  // unlike the count of an application descriptor.
  ASSERT_EQ(SQLGetDescField(ird, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 3);
  struct Case {
    SQLSMALLINT number;
    const char* name;
    SQLSMALLINT type;
  } cases[] = {{1, "id", SQL_INTEGER}, {2, "name", SQL_VARCHAR}, {3, "score", SQL_DOUBLE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SQLCHAR name[32] = {};
    SQLSMALLINT nameLength = 0, type = 0, sub = -1, precision = 0, scale = 0, nullable = -1;
    SQLLEN octets = 0;
    ASSERT_EQ(SQLGetDescRec(ird, c.number, name, sizeof name, &nameLength, &type, &sub, &octets, &precision, &scale,
                            &nullable),
              SQL_SUCCESS)
        << state(SQL_HANDLE_DESC, ird);
    EXPECT_STREQ(reinterpret_cast<char*>(name), c.name);
    EXPECT_EQ(nameLength, static_cast<SQLSMALLINT>(std::strlen(c.name)));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(sub, 0);
    // The same as the column attribute.
    SQLLEN attribute = -1;
    // The descriptor field and the column attribute are two ways to the same value, and an
    // application may use either. Comparing them keeps the two from drifting apart.
    ASSERT_EQ(SQLColAttribute(h, static_cast<SQLUSMALLINT>(c.number), SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr,
                              &attribute),
              SQL_SUCCESS);
    EXPECT_EQ(octets, attribute);
    SQLSMALLINT concise = 0;
    SQLINTEGER width = 0;
    ASSERT_EQ(SQLGetDescField(ird, c.number, SQL_DESC_CONCISE_TYPE, &concise, 0, &width), SQL_SUCCESS);
    EXPECT_EQ(concise, c.type);
    EXPECT_EQ(width, 2);
  }
  // The count variable serves as a spare output buffer here. With three columns, record 4 is past
  // the end and gives no data, not an error.
  EXPECT_EQ(SQLGetDescField(ird, 4, SQL_DESC_TYPE, &count, 0, nullptr), SQL_NO_DATA);
  SQLHDESC target = SQL_NULL_HDESC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, live.dbc, &target), SQL_SUCCESS);
  // The copy does not stop at a field that the target refuses. It leaves HY091 on the target,
  // carries on and returns a warning, and the reads below show that the type and octet length of
  // record 2 did arrive.
  ASSERT_EQ(SQLCopyDesc(ird, target), SQL_SUCCESS_WITH_INFO) << state(SQL_HANDLE_DESC, target);
  EXPECT_EQ(state(SQL_HANDLE_DESC, target), "HY091");
  SQLSMALLINT type = 0;
  ASSERT_EQ(SQLGetDescField(target, 2, SQL_DESC_CONCISE_TYPE, &type, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_VARCHAR);
  SQLLEN octets = 0;
  ASSERT_EQ(SQLGetDescField(target, 2, SQL_DESC_OCTET_LENGTH, &octets, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(octets, 120);  // 30 characters of up to 4 bytes each in UTF-8
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, target), SQL_SUCCESS);
}

// Through the driver manager: the copy of a row descriptor into an
// application descriptor warns, and the target's refusals can be read.
constexpr char kCopyScript[] = R"py(
import ctypes
odbc = ctypes.CDLL("libodbc.so.2")
for name in ("SQLAllocHandle", "SQLSetEnvAttr", "SQLConnect", "SQLExecDirect", "SQLGetStmtAttr", "SQLCopyDesc",
             "SQLGetDiagRec"):
    getattr(odbc, name).restype = ctypes.c_short
H = ctypes.c_void_p
env, dbc, st, ird, desc = H(), H(), H(), H(), H()
odbc.SQLAllocHandle(1, None, ctypes.byref(env))
odbc.SQLSetEnvAttr(env, 200, H(3), 0)
odbc.SQLAllocHandle(2, env, ctypes.byref(dbc))
print("connect=%d" % odbc.SQLConnect(dbc, b"t", -3, b"u1", -3, b"p1", -3))
odbc.SQLAllocHandle(3, dbc, ctypes.byref(st))
print("exec=%d" % odbc.SQLExecDirect(st, b"SELECT id, name FROM t", -3))
odbc.SQLGetStmtAttr(st, 10012, ctypes.byref(ird), 0, None)
odbc.SQLAllocHandle(4, dbc, ctypes.byref(desc))
print("copy=%d" % odbc.SQLCopyDesc(ird, desc))
state, message = ctypes.create_string_buffer(6), ctypes.create_string_buffer(512)
native, length = ctypes.c_int(), ctypes.c_short()
n = 0
while odbc.SQLGetDiagRec(4, desc, n + 1, state, ctypes.byref(native), message, 512, ctypes.byref(length)) in (0, 1):
    n += 1
    print("state=%s" % state.value.decode())
print("records=%d" % n)
)py";

// The script runs in a separate Python process that loads the driver manager, so the calls take
// the path of a real application. The data source file is written after the engine has started,
// since it needs the engine's port.
ODBC_CHILD_TEST(OdbcDescManager, RowDescriptorCopyWarnsThroughTheManager) {
  lnatest::prepareStore(dir);
  auto e = lnatest::engine(dir, R"js("sql": ["CREATE TABLE t (id INTEGER, name VARCHAR(30))"])js");
  ASSERT_TRUE(e);
  ASSERT_TRUE(managertest::registerDriver(dir));
  qlodbctest::writeFile(dir + "/odbc.ini", managertest::dataSource("t", e->port4()));
  qlodbctest::writeFile(dir + "/copy.py", kCopyScript);
  const managertest::Run r = managertest::run({"/usr/bin/python3", "-I", dir + "/copy.py"}, {}, 60);
  ASSERT_EQ(r.status, 0) << r.output;
  // The numbers are ODBC return codes: 0 is SQL_SUCCESS and 1 is SQL_SUCCESS_WITH_INFO, so
  // "copy=1" is the expected warning. The state line shows that the record can still be fetched
  // through the manager after that return code.
  for (const char* line : {"connect=0\n", "exec=0\n", "copy=1\n", "state=HY091\n"})
    EXPECT_NE(r.output.find(line), std::string::npos) << line << " in\n" << r.output;
  EXPECT_EQ(r.output.find("records=0\n"), std::string::npos) << r.output;
}

// An explicit descriptor set as a statement's row descriptor takes the
// place of its bindings; freeing it returns the statement to its own.
ODBC_CHILD_TEST(OdbcDescLive, ExplicitRowDescriptorOnAStatement) {
  fetchtest::Live live;
  ASSERT_TRUE(live.open(dir, ""));
  SQLHSTMT h = live.stmt();
  StmtRecord* st = StmtFromHandle(h);
  SQLHDESC desc = SQL_NULL_HDESC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, live.dbc, &desc), SQL_SUCCESS);
  // From here the statement reads its row bindings from the explicit descriptor. The connection is
  // the same for both.
  ASSERT_EQ(SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, desc, 0), SQL_SUCCESS);
  SQLHDESC got = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, &got, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(got, desc);
  // The array size written on the descriptor reaches the statement.
  ASSERT_EQ(SQLSetDescField(desc, 0, SQL_DESC_ARRAY_SIZE, iv(3), 0), SQL_SUCCESS);
  // An explicit descriptor has a header of its own, but once attached it passes the array size on,
  // so the statement's field follows from 1 to 3.
  EXPECT_EQ(st->rowArraySize, 3u);
  EXPECT_EQ(StmtRowBindings(st).explicitArd, desc);
  // An implementation descriptor cannot be an application's.
  EXPECT_EQ(SQLSetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, st->implicitIrd, 0), SQL_ERROR);
  // Freeing a descriptor that is in use is allowed. The driver detaches it first, so explicitArd
  // becomes null and the attribute names the implicit descriptor again, not a freed one.
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
  EXPECT_EQ(st->explicitArd, nullptr);
  ASSERT_EQ(SQLGetStmtAttr(h, SQL_ATTR_APP_ROW_DESC, &got, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(got, st->implicitArd);
  // Explicit descriptors go with their connection.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, live.dbc, &desc), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(h, SQL_ATTR_APP_PARAM_DESC, desc, 0), SQL_SUCCESS);
  // The second descriptor is still attached as the parameter descriptor and is deliberately not
  // freed by the test. Disconnecting has to release it, which the empty list on the connection
  // record confirms.
  EXPECT_EQ(SQLDisconnect(live.dbc), SQL_SUCCESS);
  EXPECT_EQ(RecArrayCount(live.conn->explicitDescs), 0u);
}

}  // namespace

namespace {

// Setting the type of a parameter descriptor record that has no SQL type
// yet gives it the first type of the C type's replacement ladder that the
// server's type table holds (the engine's holds every type of the
// ladders; a server without binary types refuses binary).
ODBC_CHILD_TEST(OdbcDescLive, ParameterTypeLadder) {
  fetchtest::Live live;
  ASSERT_TRUE(live.open(dir, ""));
  SQLHSTMT h = live.stmt();
  SQLHDESC apd = SQL_NULL_HDESC;
  ASSERT_EQ(SQLGetStmtAttr(h, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr), SQL_SUCCESS);
  // The ladder picks one SQL type per C type, for example SQL_FLOAT for SQL_C_DOUBLE but SQL_REAL
  // for SQL_C_FLOAT. SQL_C_BIT succeeds and leaves the SQL type at 0. SQL_C_BINARY stands twice,
  // first with the full type table and then without the binary types.
  const struct {
    SQLSMALLINT cType;
    SQLRETURN rc;
    int16_t sqlType;
    uint32_t columnSize;
  } cases[] = {
      {SQL_C_LONG, SQL_SUCCESS, SQL_INTEGER, 15},
      {SQL_C_SSHORT, SQL_SUCCESS, SQL_SMALLINT, 5},
      {SQL_C_CHAR, SQL_SUCCESS, SQL_CHAR, 0},
      {SQL_C_FLOAT, SQL_SUCCESS, SQL_REAL, 0},
      {SQL_C_DOUBLE, SQL_SUCCESS, SQL_FLOAT, 0},
      {SQL_C_DATE, SQL_SUCCESS, SQL_DATE, 6},
      {SQL_C_TIME, SQL_SUCCESS, SQL_TIME, 6},
      {SQL_C_BIT, SQL_SUCCESS, 0, 0},
      {SQL_C_BINARY, SQL_SUCCESS, SQL_BINARY, 0},
      {SQL_C_BINARY, SQL_ERROR, 0, 0},
  };
  SQLSMALLINT number = 0;
  for (const auto& c : cases) {
    // This removes the three binary types from the connection's type table and nothing puts them
    // back, so the refused row has to stay the last one.
    if (c.rc == SQL_ERROR) fetchtest::withoutServerTypes(live.conn, {SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY});
    SCOPED_TRACE(c.cType);
    // Each row takes a new record number, because the ladder applies to a record without an SQL
    // type. Reusing a record would keep the type of the row before.
    ++number;
    EXPECT_EQ(SQLSetDescField(apd, number, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(intptr_t{c.cType}), 0), c.rc);
    if (c.rc == SQL_ERROR) {
      EXPECT_EQ(fetchtest::state(SQL_HANDLE_DESC, apd), "HYC00");
    }
    // The record is looked up after a refusal too. The failed write still creates it and stores
    // the C type, with the SQL type and column size left at 0.
    const DescField* f = DescFieldAt(DescRecordsOf(DescFromHandle(apd), false), static_cast<uint32_t>(number));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->type, c.cType);
    EXPECT_EQ(f->sqlType, c.sqlType);
    EXPECT_EQ(f->columnSize, c.columnSize);
  }
  // A record that has its SQL type keeps it.
  ASSERT_EQ(SQLSetDescField(apd, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(intptr_t{SQL_C_DOUBLE}), 0),
            SQL_SUCCESS);
  // SQL_C_DOUBLE would give SQL_FLOAT on a new record, but record 1 got SQL_INTEGER from the first
  // row and keeps it.
  EXPECT_EQ(DescFieldAt(DescRecordsOf(DescFromHandle(apd), false), 1)->sqlType, SQL_INTEGER);
}

}  // namespace
