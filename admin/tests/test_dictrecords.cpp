// The dictionary records: the ZString's checks, the wire forms and the
// record layouts against Python's struct module, and the conversions
// between the versions (text limits, the version byte, flags, percentage).
#include <qlclient/utf8text.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "admintest.h"
#include "dictrecords.h"
#include "python_oracle.h"

namespace rec = qla::rec;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the digits two at a time, so "0200" gives the bytes 02 00. An odd digit at the end is
// ignored, and an empty string gives no bytes. Blanks are not skipped, so a caller has to take
// them out first.
Bytes fromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// One line of hex from a Python expression over `struct`.
Bytes pythonBytes(const std::string& expression) {
  // The script's helper z(t) builds the expected wire form of a text. Its little-endian length
  // word counts itself and the closing zero as well as the text, hence len + 3: z('ID') is 05 00
  // 49 44 00. Expressions passed in can use z and struct freely, but must yield one bytes object.
  const qxtest::PythonRun run =
      qxtest::pythonCached("import struct\ndef z(t):\n  b=t.encode('latin-1')\n  return struct.pack('<H',len(b)+3)+b+b'\\0'\n"
                           "print((" + expression + ").hex())");
  EXPECT_TRUE(run.ok()) << run.out;
  // The line end has to go before decoding: a CR LF left in place would be taken as one more pair
  // of digits, and std::stoul throws on it.
  std::string line = run.out;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return fromHex(line);
}

// Each case gives raw bytes, the capacity handed to the reader, and the status, text and cursor
// movement expected. The length L counts its own two bytes, the text and the zero, so "abc" has L
// = 2 + 3 + 1 = 6. On success the cursor moves by exactly L, even if more bytes follow.
TEST(DictRecords, ZStringReadsOnlyWellFormedElements) {
  struct Case {
    const char* hex;
    // Counts text bytes without the closing zero: 16 accepts L = 19 (2 + 16 + 1) and refuses L =
    // 20.
    uint32_t capacity;
    uint16_t status;
    const char* text;
    uint32_t advance;
  } cases[] = {
      {"0200", 16, 28, "", 0},               // L = 2: shorter than itself
      {"030000", 16, 0, "", 3},              // L = 3: the empty text
      {"0600616263", 16, 28, "", 0},          // L past the end
      {"05006162", 16, 28, "", 0},            // fewer bytes than L
      {"0500616263", 16, 28, "", 0},          // no zero at L - 1
      {"060061626300ff", 16, 0, "abc", 6},   // the next item follows L
      {"0600616200ff", 16, 28, "", 0},        // zero inside, not at L - 1
      {"13006162636465666768696a6b6c6d6e6f7000", 16, 0, "abcdefghijklmnop", 19},
      {"1400616263646566676869 6a6b6c6d6e6f707100", 16, 28, "", 0},  // 17 bytes for 16
      {"03", 16, 28, "", 0},
      {"", 16, 28, "", 0},
  };
  for (const Case& c : cases) {
    std::string hex = c.hex;
    // One case is written with a blank between its digits, which would put every later pair out of
    // step.
    hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
    const Bytes b = fromHex(hex);
    // Capacity 16 plus the zero. The fill leaves no zero in the field, so the text compares equal
    // only if the reader stores the terminator itself.
    char field[17];
    std::memset(field, 'X', sizeof field);
    const uint8_t* cursor = b.data();
    // The end pointer is the exact end of the case's bytes. In the empty case it equals the
    // cursor, so not even the length word may be read.
    EXPECT_EQ(rec::UnMarshallZString(&cursor, b.data() + b.size(), field, c.capacity), c.status) << c.hex;
    if (c.status == 0) {
      EXPECT_STREQ(field, c.text) << c.hex;
      EXPECT_EQ(static_cast<uint32_t>(cursor - b.data()), c.advance) << c.hex;
    } else {
      // A refused element leaves the cursor at its start, with no partial advance past the length
      // word.
      EXPECT_EQ(cursor, b.data()) << c.hex;
    }
  }
}

// The writer has two separate limits, the caller's maximum for the text and the room left in the
// buffer, and both refuse with 27. "abcd" breaks a maximum of 3 although it would fit, and
// "abcdef" fits no 8-byte buffer even with no maximum.
TEST(DictRecords, ZStringWriterChecksMaximumAndRoom) {
  uint8_t buffer[8] = {};
  uint8_t* cursor = buffer;
  EXPECT_EQ(rec::MarshallZString(&cursor, buffer + sizeof buffer, "abcd", 3), 27u);
  EXPECT_EQ(rec::MarshallZString(&cursor, buffer + sizeof buffer, "abcdef", rec::kNoMaximum), 27u);  // 9 > 8
  EXPECT_EQ(cursor, buffer);
  // "abcde" needs 2 + 5 + 1 = 8 bytes and fills the buffer exactly, so this is the largest text
  // that still passes.
  ASSERT_EQ(rec::MarshallZString(&cursor, buffer + sizeof buffer, "abcde", rec::kNoMaximum), 0u);
  EXPECT_EQ(Bytes(buffer, cursor), pythonBytes("z('abcde')"));
}

// Writes several records one after another through a single cursor, compares the result with bytes
// packed by Python, then reads the same bytes back and expects the original structures. All fields
// have different values, so two swapped fields cannot cancel out.
TEST(DictRecords, WireFormsMatchStructGoldens) {
  // Writing: a TableInfo2, two ColumnMap2 and an IndexMap2 (text B first).
  TableInfo2 table{};
  std::strcpy(table.name, "EMPLOYEES");
  std::strcpy(table.text, "emp.dat");
  table.number16 = 0x1234;
  table.number32 = 0xA1B2C3D4;
  ColumnMap2 columns[2] = {};
  // The zeros after the two texts fill members that have no place in the wire form; the golden
  // bytes carry just the five numbers and the two texts. Keeping them zero matters for the memcmp
  // at the end.
  columns[0] = {1, {}, 0, 2, 3, 4, 5, {}, 0};
  std::strcpy(columns[0].name, "ID");
  columns[1] = {6, {}, 0, 7, 8, 9, 10, {}, 0};
  std::strcpy(columns[1].name, "NAME");
  // Sixteen characters is the longest second text a version 2 column may carry.
  std::strcpy(columns[1].text, "sixteen-chars-xx");
  IndexMap2 index{};
  index.m0 = 11;
  index.m1 = 12;
  index.m2 = 13;
  std::strcpy(index.textA, "BY_ID");
  std::strcpy(index.textB, "ID");
  uint8_t wire[1024] = {};
  // Each writer starts where the one before stopped. There is no count or separator between
  // records, so the reader must be told the same counts in the same order.
  uint8_t* cursor = wire;
  const uint8_t* end = wire + sizeof wire;
  ASSERT_EQ(rec::upiXltMarshallTableInfo2TPZStr(&cursor, end, &table, false), 0u);
  ASSERT_EQ(rec::upiXltMarshallColumnMap2TPZStr(&cursor, end, columns, 2, false), 0u);
  ASSERT_EQ(rec::MarshallIndexMap2(&cursor, end, &index, 1, false), 0u);
  // The '<' in the formats means little-endian without padding, so the table's numbers take six
  // bytes, 34 12 D4 C3 B2 A1, whatever padding the C++ structure has.
  const Bytes golden = pythonBytes(
      "struct.pack('<HI',0x1234,0xA1B2C3D4)+z('EMPLOYEES')+z('emp.dat')"
      "+struct.pack('<5H',1,2,3,4,5)+z('ID')+z('')+struct.pack('<5H',6,7,8,9,10)+z('NAME')+z('sixteen-chars-xx')"
      "+struct.pack('<3H',11,12,13)+z('ID')+z('BY_ID')");
  EXPECT_EQ(Bytes(wire, cursor), golden);

  // Reading them back, the column records in version 3 form.
  const Bytes v3 = pythonBytes("struct.pack('<6H',1,2,3,99,4,5)+z('ID')+z('x')");
  ColumnMap3 column3{};
  const uint8_t* read = v3.data();
  ASSERT_EQ(rec::upiXltUnMarshallColumnMap3TPZStr(&read, v3.data() + v3.size(), &column3, 1, false), 0u);
  EXPECT_EQ(read, v3.data() + v3.size());
  EXPECT_EQ((std::vector<int>{column3.n0, column3.n1, column3.n2, column3.x, column3.n3, column3.n4}),
            (std::vector<int>{1, 2, 3, 99, 4, 5}));
  EXPECT_STREQ(column3.name, "ID");
  EXPECT_STREQ(column3.text, "x");
  const uint8_t* back = golden.data();
  const uint8_t* stop = golden.data() + golden.size();
  // The targets start zeroed because the comparison below covers whole structures, including
  // padding and the bytes behind each text's terminator.
  TableInfo2 t{};
  ColumnMap2 c[2] = {};
  IndexMap2 i{};
  ASSERT_EQ(rec::UnMarshallTableInfo2(&back, stop, &t), 0u);
  ASSERT_EQ(rec::UnMarshallColumnMap2(&back, stop, c, 2), 0u);
  ASSERT_EQ(rec::UnMarshallIndexMap2(&back, stop, &i, 1), 0u);
  // The three readers together must use up every byte the writers produced.
  EXPECT_EQ(back, stop);
  EXPECT_EQ(std::memcmp(&t, &table, sizeof t), 0);
  EXPECT_EQ(std::memcmp(c, columns, sizeof c), 0);
  EXPECT_EQ(std::memcmp(&i, &index, sizeof i), 0);
}

// Tries each reader at its limits: the longest text it accepts, then one byte more. The limits are
// 248 and 16 for a column, 248 and 250 for a table, and 248 for both index texts. The other cases
// cut the record inside the fixed numbers, leave out the second text, or give a length below the
// minimum of 3.
TEST(DictRecords, RecordReadersRefuseShortAndOverlongForms) {
  struct Case {
    const char* expression;
    int record;  // 0 column 2, 1 table 2, 2 index 2
    uint16_t status;
  } cases[] = {
      {"struct.pack('<5H',1,2,3,4,5)+z('C')+z('a'*16)", 0, 0},
      {"struct.pack('<5H',1,2,3,4,5)+z('C')+z('a'*17)", 0, 28},      // L = 20
      {"struct.pack('<5H',1,2,3,4,5)+z('c'*248)+z('')", 0, 0},
      {"struct.pack('<5H',1,2,3,4,5)+z('c'*249)+z('')", 0, 28},
      {"struct.pack('<4H',1,2,3,4)", 0, 28},                          // fixed part short
      {"struct.pack('<5H',1,2,3,4,5)+z('C')", 0, 28},                 // second text missing
      {"struct.pack('<HI',1,2)+z('t'*248)+z('s'*250)", 1, 0},
      {"struct.pack('<HI',1,2)+z('t'*248)+z('s'*251)", 1, 28},
      {"struct.pack('<HI',1,2)+z('t'*249)+z('')", 1, 28},
      {"struct.pack('<HH',1,2)", 1, 28},
      {"struct.pack('<3H',1,2,3)+z('b'*248)+z('a'*248)", 2, 0},
      {"struct.pack('<3H',1,2,3)+z('b'*248)+z('a'*249)", 2, 28},
      {"struct.pack('<3H',1,2,3)+struct.pack('<H',2)", 2, 28},
  };
  for (const Case& c : cases) {
    const Bytes b = pythonBytes(c.expression);
    const uint8_t* cursor = b.data();
    const uint8_t* end = b.data() + b.size();
    // No case expects 0xFFFF, so a reader that was not called could not pass.
    uint16_t status = 0xFFFF;
    if (c.record == 0) {
      ColumnMap2 r{};
      status = rec::UnMarshallColumnMap2(&cursor, end, &r, 1);
    } else if (c.record == 1) {
      TableInfo2 r{};
      status = rec::UnMarshallTableInfo2(&cursor, end, &r);
    } else {
      IndexMap2 r{};
      status = rec::UnMarshallIndexMap2(&cursor, end, &r, 1);
    }
    EXPECT_EQ(status, c.status) << c.expression;
  }
}

ADMIN_TEST_ENV(DictRecordsText, ConvertingStringsGoThroughUtf8, "QX_ANSI_CODEPAGE=28591") {
  // Comes before the first conversion, which needs the local code page named in the test's
  // environment.
  ASSERT_EQ(xInitCharset("qladmin.dll"), 0);
  // "é" in the local code page (ISO-8859-1) is two bytes of UTF-8.
  uint8_t wire[16] = {};
  uint8_t* cursor = wire;
  // The length is taken after conversion: four local bytes become five in UTF-8, so the word is 2
  // + 5 + 1 = 8.
  ASSERT_EQ(rec::upiXltUTF8MarshallTPZString(&cursor, wire + sizeof wire, "caf\xE9", 248, true), 0u);
  EXPECT_EQ(Bytes(wire, cursor), (Bytes{8, 0, 'c', 'a', 'f', 0xC3, 0xA9, 0}));
  char field[249] = {};
  const uint8_t* read = wire;
  // The end is the writer's cursor, not the end of the array, so the reader sees only what was
  // written.
  ASSERT_EQ(rec::upiXltUTF8UnMarshalTPZStr(&read, cursor, field, 248, true), 0u);
  EXPECT_STREQ(field, "caf\xE9");
  EXPECT_EQ(read, cursor);
  // A sequence that is not UTF-8 fails with the converter's status.
  const uint8_t broken[] = {5, 0, 'a', 0xC3, 0};
  // The frame itself is well formed, with length 5 for two text bytes and a zero in the last
  // place. C3 opens a two-byte sequence that never continues, so it is the conversion that fails,
  // and the cursor must still not move.
  read = broken;
  EXPECT_NE(rec::upiXltUTF8UnMarshalTPZStr(&read, broken + sizeof broken, field, 248, true), 0u);
  EXPECT_EQ(read, broken);
}

// A version 1 table holds a name of 20 and a text of 64 bytes; anything longer is refused with 27
// rather than cut. The long text sits in the second record, so the check has to cover the whole
// array, and one bad record fails the call.
TEST(DictRecords, NarrowingChecksEveryTextLimit) {
  struct Case {
    size_t name, text;
    uint16_t status;
  } cases[] = {{20, 64, 0}, {21, 0, 27}, {0, 65, 27}, {0, 0, 0}};
  for (const Case& c : cases) {
    TableInfo2 in[2] = {};
    // The record is zeroed first, so the bytes after the filled part end the text.
    std::memset(in[1].name, 'n', c.name);
    std::memset(in[1].text, 't', c.text);
    in[1].number16 = 7;
    in[1].number32 = 0x01020304;
    // A non-null marker: finding null after a refusal shows that the function cleared the pointer
    // itself.
    TableInfo* out = reinterpret_cast<TableInfo*>(1);
    ASSERT_EQ(rec::NarrowTableInfo(in, 2, &out), c.status) << c.name << " " << c.text;
    if (c.status) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    EXPECT_EQ(std::string(out[1].name), std::string(c.name, 'n'));
    EXPECT_EQ(std::string(out[1].text), std::string(c.text, 't'));
    EXPECT_EQ(out[1].number16, 7u);
    EXPECT_EQ(out[1].number32, 0x01020304u);
    // On success the caller owns the array and gives it back through FreeRecords. After a refusal
    // there is nothing to free.
    rec::FreeRecords(out);
  }
  // Columns: name 20, second text 16; indexes: both texts 20.
  ColumnMap2 column{};
  std::memset(column.name, 'c', 20);
  std::memset(column.text, 's', 16);
  ColumnMap* narrowColumn = nullptr;
  ASSERT_EQ(rec::NarrowColumnMap(&column, 1, &narrowColumn), 0u);
  rec::FreeRecords(narrowColumn);
  // Overwrites the terminator at index 20 and makes the name 21 bytes long, one over the limit.
  column.name[20] = 'c';
  EXPECT_EQ(rec::NarrowColumnMap(&column, 1, &narrowColumn), 27u);
  IndexMap2 index{};
  std::memset(index.textB, 'b', 21);
  IndexMap* narrowIndex = nullptr;
  EXPECT_EQ(rec::NarrowIndexMap(&index, 1, &narrowIndex), 27u);
  EXPECT_EQ(narrowIndex, nullptr);
  TableStat2 stat{};
  std::memset(stat.text3, 'x', 66);
  TableStat* narrowStat = nullptr;
  EXPECT_EQ(rec::NarrowTableStat(&stat, 1, &narrowStat), 27u);
  // Ending the text at index 65 leaves 65 characters, which with the zero just fill the 66-byte
  // field of version 1.
  stat.text3[65] = 0;
  ASSERT_EQ(rec::NarrowTableStat(&stat, 1, &narrowStat), 0u);
  rec::FreeRecords(narrowStat);
}

// The numbers after x have to close up: n3 and n4 keep their values 4 and 5, and 0xBEEF must not
// turn up in either.
TEST(DictRecords, ColumnMap3DropsX) {
  ColumnMap3 in{};
  in.n0 = 1;
  in.n1 = 2;
  in.n2 = 3;
  in.x = 0xBEEF;
  in.n3 = 4;
  in.n4 = 5;
  // These 38 bytes would be refused by the narrowing to version 1, but both versions used here
  // have room for them.
  std::strcpy(in.name, "a_long_column_name_beyond_twenty_bytes");
  std::strcpy(in.text, "t");
  ColumnMap2* out = nullptr;
  ASSERT_EQ(rec::ColumnMap3ToColumnMap2(&in, 1, &out), 0u);
  EXPECT_EQ((std::vector<int>{out->n0, out->n1, out->n2, out->n3, out->n4}), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_STREQ(out->name, in.name);
  EXPECT_STREQ(out->text, "t");
  rec::FreeRecords(out);
}

// The byte keeps the major number in its high four bits and the minor in the low four: 9.5 times
// 10 is 95, and 9 * 16 + 5 is 0x95. Major 10 becomes the digit A, so 10.1 gives 0xA1.
TEST(DictRecords, VersionByteRoundsInSinglePrecision) {
  EXPECT_EQ(rec::VersionOfByte(0x95), 9.5f);
  EXPECT_EQ(rec::VersionByte(9.5f), 0x95);
  EXPECT_EQ(rec::VersionByte(10.1f), 0xA1);
  EXPECT_EQ(rec::VersionByte(9.2f), 0x92);
  // Every major.minor from 0.0 to 15.9 as Python computes
  // round(float32(v) * 10) in single precision.
  const qxtest::PythonRun run = qxtest::pythonCached(
      "import struct\n"
      "f=lambda x: struct.unpack('<f',struct.pack('<f',x))[0]\n"
      "for a in range(16):\n"
      "  for b in range(10):\n"
      "    v=f(a+b/10); t=round(f(v*10))\n"
      "    print(struct.pack('<f',v).hex(), (t//10)*16+t%10)\n");
  ASSERT_TRUE(run.ok()) << run.out;
  const auto rows = run.fields();
  ASSERT_EQ(rows.size(), 160u);
  for (const auto& row : rows) {
    const Bytes bits = fromHex(row[0]);
    float v = 0;
    // The bits are copied instead of parsed from decimal text, so both sides work on the same
    // float.
    std::memcpy(&v, bits.data(), sizeof v);
    EXPECT_EQ(rec::VersionByte(v), std::stoi(row[1])) << v;
  }
}

TEST(DictRecords, TableStatWidensAndNarrowsAgainstStructLayouts) {
  // A version 1 record as struct lays it out, widened, against the
  // version 2 layout struct gives.
  const Bytes one = pythonBytes(
      "struct.pack('<21s65s66sf6H5c5s2c',b'T1',b'T2',b'T3',10.1,1,2,0xFEDC,4,5,6,b'Y',b'N',b'y',b'Y',b'?',"
      "b'37%\\0\\0',b'N',b'Y')");
  // Guards the memcpy below: the fields add up to 180 bytes, and padding added to the structure
  // would shift them.
  ASSERT_EQ(one.size(), sizeof(TableStat));
  TableStat v1{};
  std::memcpy(&v1, one.data(), sizeof v1);
  TableStat2* wide = nullptr;
  ASSERT_EQ(rec::WidenTableStat(&v1, 1, &wide), 0u);
  const Bytes two = pythonBytes(
      "struct.pack('<256s256s256s5H2xiIB8B3x',b'T1',b'T2',b'T3',1,2,4,5,6,37,0xFEDC,0xA1,1,0,0,1,0,0,1,0)");
  ASSERT_EQ(two.size(), sizeof(TableStat2));
  // Compares all 800 bytes, so the padding written as 2x and 3x must be zero too. The case also
  // shows that only a capital Y sets a flag ('y' and '?' give 0), that "37%" becomes the number
  // 37, and that 0xFEDC widens without sign extension.
  EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(wide), reinterpret_cast<uint8_t*>(wide) + sizeof *wide), two);
  rec::FreeRecords(wide);

  // Narrowing: version byte 0x95, flags 0 "N" and others "Y", S2 cut to
  // 16 bits, the percentage printed into its five bytes, F8 dropped.
  const Bytes in = pythonBytes(
      "struct.pack('<256s256s256s5H2xiIB8B3x',b'a',b'b',b'c',1,2,4,5,6,100,0x12345678,0x95,0,1,2,255,0,1,0,9)");
  TableStat2 v2{};
  std::memcpy(&v2, in.data(), sizeof v2);
  TableStat* narrow = nullptr;
  ASSERT_EQ(rec::NarrowTableStat(&v2, 1, &narrow), 0u);
  // In version 1 the number S2 returns to third place among the words, and 0x12345678 keeps its
  // low half, 0x5678. Any nonzero flag, 255 included, becomes Y. "100%" and its zero use all five
  // bytes.
  const Bytes expected = pythonBytes(
      "struct.pack('<21s65s66sf6H5c5s2c',b'a',b'b',b'c',9.5,1,2,0x5678,4,5,6,b'N',b'Y',b'Y',b'Y',b'N',"
      "b'100%\\0',b'Y',b'N')");
  EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(narrow), reinterpret_cast<uint8_t*>(narrow) + sizeof *narrow),
            expected);
  rec::FreeRecords(narrow);

  // A percentage too long for five bytes is cut, never written past them.
  v2.percent = -123456;
  ASSERT_EQ(rec::NarrowTableStat(&v2, 1, &narrow), 0u);
  // Four characters and the zero are all that fit. f6 follows directly in the record, so its
  // unchanged Y shows that nothing was written past the field.
  EXPECT_EQ(std::string(narrow->percent, 4), "-123");
  EXPECT_EQ(narrow->percent[4], 0);
  EXPECT_EQ(narrow->f6, 'Y');
  rec::FreeRecords(narrow);
}

// Widening has no text limit to break, as each version 2 field is larger, so these cases look only
// at where the values land.
TEST(DictRecords, WideningKeepsFieldsAndTexts) {
  TableInfo t{};
  std::strcpy(t.name, "T");
  std::strcpy(t.text, "file");
  t.number16 = 3;
  t.number32 = 4;
  TableInfo2* t2 = nullptr;
  ASSERT_EQ(rec::WidenTableInfo(&t, 1, &t2), 0u);
  EXPECT_STREQ(t2->name, "T");
  EXPECT_STREQ(t2->text, "file");
  EXPECT_EQ(t2->number16, 3u);
  EXPECT_EQ(t2->number32, 4u);
  rec::FreeRecords(t2);
  // The initialiser follows the version 1 member order, with the name between n0 and n1. The
  // falling values 9 to 5 reveal any two numbers that change places.
  ColumnMap c{9, "COL", 0, 8, 7, 6, 5, "s", 0};
  ColumnMap2* c2 = nullptr;
  ASSERT_EQ(rec::WidenColumnMap(&c, 1, &c2), 0u);
  EXPECT_EQ((std::vector<int>{c2->n0, c2->n1, c2->n2, c2->n3, c2->n4}), (std::vector<int>{9, 8, 7, 6, 5}));
  EXPECT_STREQ(c2->name, "COL");
  rec::FreeRecords(c2);
  // In version 1 the third number stands behind the two texts, so 3 has to arrive in m2.
  IndexMap i{1, 2, "A", "B", 3};
  IndexMap2* i2 = nullptr;
  ASSERT_EQ(rec::WidenIndexMap(&i, 1, &i2), 0u);
  EXPECT_STREQ(i2->textA, "A");
  EXPECT_STREQ(i2->textB, "B");
  EXPECT_EQ(i2->m2, 3u);
  rec::FreeRecords(i2);
}

}  // namespace
