// The flat registry functions over the registry store.
#include <gtest/gtest.h>
#include <qxcore.h>
#include <sqlite3.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "registry_helpers/regtest.h"

using regtest::narrow;

namespace {

// Works on a store directory of its own. Besides the flat functions, the tests look straight into
// the SQLite files there: machine.qxreg, which holds the QX_HKEY_CONFIG_64 and QX_HKEY_CLASSES_64
// keys, and user.qxreg for QX_HKEY_USER.
class RegistryApi : public regtest::StoreDir {
 protected:
  // Rows of a store table, read on a connection of the test's own.
  long long rows(const char* file, const char* table) {
    // Each failure gives -1, which cannot be taken for an empty table's 0. The table name is
    // pasted into the SQL because SQLite binds values, not names.
    sqlite3* db = nullptr;
    if (sqlite3_open((m_dir + "/" + file).c_str(), &db) != SQLITE_OK) return -1;
    // Waits up to 10 seconds for a lock held by the core's own connection before giving up.
    sqlite3_busy_timeout(db, 10000);
    std::string sql = std::string("SELECT count(*) FROM ") + table;
    sqlite3_stmt* st = nullptr;
    long long n = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    // Must come before the close, which SQLite refuses while a statement is open. A null
    // statement, left by a failed prepare, is accepted.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }

  // Changes the stored type of the only value of a fresh store, for the
  // types the flat functions cannot write (REG_NONE, unknown numbers).
  void forceStoredType(uint32_t type) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((m_dir + "/machine.qxreg").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    // There is no WHERE clause, so the caller must have written exactly one value to the machine
    // store; the count of changed rows below checks that.
    std::string sql = "UPDATE qx_values SET type=" + std::to_string(type);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_close(db);
  }
};

TEST_F(RegistryApi, WrittenTypesReadBackAsTheirNumbers) {
  // Data is given as raw bytes: the string is "ab" with its terminator in 6 bytes, the
  // multi-string is "x", "y" and the closing empty string in 10. The last case is a value with no
  // data, whose data pointer may be null.
  struct Case {
    ENUM_QX_REG_TYPE type;
    std::vector<uint8_t> data;
  } cases[] = {
      {QX_REG_TYPE_STRING, {'a', 0, 'b', 0, 0, 0}},
      {QX_REG_TYPE_DWORD, {0x78, 0x56, 0x34, 0x12}},
      {QX_REG_TYPE_BINARY, {0, 1, 2, 0xff, 0}},
      {QX_REG_TYPE_MULTI_STRING, {'x', 0, 0, 0, 'y', 0, 0, 0, 0, 0}},
      {QX_REG_TYPE_BINARY, {}},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Names run from v0 to v4, so no case reads back what another one wrote.
    std::u16string name = u"v" + regtest::widen(std::to_string(i++));
    ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, u"SOFTWARE\\T", name.c_str(), c.type,
                                 c.data.data(), QXDWORD(c.data.size())),
              QX_S_OK);
    // No valid type, so the call has to store the real one. The filled buffer does the same for
    // the data.
    ENUM_QX_REG_TYPE type = ENUM_QX_REG_TYPE(-7);
    uint8_t buf[64];
    memset(buf, 0xcc, sizeof buf);
    QXDWORD size = sizeof buf;
    // Read through another spelling of the path than the one written, so matching without case is
    // used here as well.
    ASSERT_EQ(QXRegistryGetValue(QX_HKEY_CONFIG_64, u"software\\t", name.c_str(), &type, buf, &size),
              QX_S_OK);
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(size, c.data.size());
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + size), c.data);
  }
}

TEST_F(RegistryApi, TypesOutsideTheTableAreRefusedAndCreateNoKey) {
  const uint32_t one = 1;
  for (int32_t t : {2, 6, 7, 100, -1}) {
    EXPECT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, u"SOFTWARE\\Refused", u"v",
                                 ENUM_QX_REG_TYPE(t), &one, 4),
              QX_E_INVALIDARG)
        << t;
  }
  // The handle starts as a plausible number; a failed open must replace it with QX_INVALID_HANDLE
  // so that a caller cannot go on with it.
  QXRegEnumHandle h = 12345;
  EXPECT_EQ(QXRegistryOpenKeyEnum(QX_HKEY_CONFIG_64, u"SOFTWARE\\Refused", &h), QX_E_FAIL);
  EXPECT_EQ(h, QX_INVALID_HANDLE);
  EXPECT_TRUE(subKeys(QX_HKEY_CONFIG_64, u"SOFTWARE").size() == 1u);  // only Classes
}

TEST_F(RegistryApi, StoredNoneReadsAsBinaryButEnumerationKeepsCallersType) {
  const uint8_t bytes[] = {9, 8, 7};
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, u"K", u"none", QX_REG_TYPE_BINARY, bytes, 3),
            QX_S_OK);
  forceStoredType(QX_REG_NONE);
  // Preset to a type that is neither stored nor expected. After the read it must have changed to
  // binary; after the enumeration below, which starts from the same preset, it must not have
  // changed.
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_MULTI_STRING;
  uint8_t buf[8];
  QXDWORD size = sizeof buf;
  ASSERT_EQ(QXRegistryGetValue(QX_HKEY_CONFIG_64, u"K", u"none", &type, buf, &size), QX_S_OK);
  EXPECT_EQ(type, QX_REG_TYPE_BINARY);
  EXPECT_EQ(size, 3u);

  QXRegEnumHandle h;
  ASSERT_EQ(QXRegistryOpenValueEnum(QX_HKEY_CONFIG_64, u"K", &h), QX_S_OK);
  char16_t name[16];
  // Counts characters and goes both ways: room in the buffer before the call, length of the name
  // without its terminator after it.
  QXDWORD len = 16;
  type = QX_REG_TYPE_MULTI_STRING;
  size = sizeof buf;
  ASSERT_EQ(QXRegistryEnumNextValue(h, name, &len, &type, buf, &size), QX_S_OK);
  EXPECT_EQ(type, QX_REG_TYPE_MULTI_STRING);
  EXPECT_EQ(std::u16string(name, len), u"none");
  QXRegistryCloseEnum(h);
}

TEST_F(RegistryApi, UnknownStoredTypeIsHandedBackUnchanged) {
  const uint8_t q[8] = {1};
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, u"K", u"q", QX_REG_TYPE_BINARY, q, 8), QX_S_OK);
  // Reported as it is, so a caller can receive a number that ENUM_QX_REG_TYPE has no name for;
  // hence the comparison as an integer below.
  forceStoredType(11);
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING;
  uint8_t buf[8];
  QXDWORD size = sizeof buf;
  ASSERT_EQ(QXRegistryGetValue(QX_HKEY_CONFIG_64, u"K", u"q", &type, buf, &size), QX_S_OK);
  EXPECT_EQ(int32_t(type), 11);
}

TEST_F(RegistryApi, ExpandableStringsAreExpandedFromTheEnvironment) {
  std::string var = "QXREG_EXP_" + std::to_string(getpid());
  setenv(var.c_str(), "C:\\Quillet", 1);
  std::u16string v = regtest::widen(var);
  // Changes the first five letters: QXREG_EXP_12 becomes qxreg_EXP_12, a name the environment does
  // not hold in that spelling.
  std::u16string lower = regtest::widen(std::string(var).replace(0, 5, "qxreg"));
  // Text that names no variable stays as written: an undefined name keeps its percent signs, a
  // single "%" stays, and "%%" is not shortened to one. Two references side by side are both
  // replaced.
  struct Case {
    std::u16string stored, expected;
  } cases[] = {
      {u"%" + v + u"%\\bin", u"C:\\Quillet\\bin"},
      {u"[%" + v + u"%%" + v + u"%]", u"[C:\\QuilletC:\\Quillet]"},
      {u"%" + lower + u"%", u"C:\\Quillet"},  // names without regard to case
      {u"%QXREG_UNDEFINED_NAME%x", u"%QXREG_UNDEFINED_NAME%x"},
      {u"100%", u"100%"},
      {u"a%%b", u"a%%b"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(setStr(QX_HKEY_USER, u"Env", u"path", c.stored, QX_REG_TYPE_EXPAND_STRING), QX_S_OK);
    std::u16string got;
    ENUM_QX_REG_TYPE type = QX_REG_TYPE_BINARY;
    ASSERT_EQ(getStr(QX_HKEY_USER, u"Env", u"path", &got, &type), QX_S_OK) << narrow(c.stored);
    // The expanded text is reported as a plain string, so the caller does not expand it a second
    // time.
    EXPECT_EQ(type, QX_REG_TYPE_STRING);
    EXPECT_EQ(narrow(got), narrow(c.expected)) << narrow(c.stored);
  }

  // Enumeration reports it as a string, unexpanded.
  ASSERT_EQ(setStr(QX_HKEY_USER, u"Env", u"path", u"%" + v + u"%", QX_REG_TYPE_EXPAND_STRING),
            QX_S_OK);
  QXRegEnumHandle h;
  ASSERT_EQ(QXRegistryOpenValueEnum(QX_HKEY_USER, u"Env", &h), QX_S_OK);
  char16_t name[16], data[64];
  QXDWORD len = 16, size = sizeof data;
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_BINARY;
  // Nothing is expanded here, so a caller that needs the expanded text must read the value by
  // name.
  ASSERT_EQ(QXRegistryEnumNextValue(h, name, &len, &type, data, &size), QX_S_OK);
  EXPECT_EQ(type, QX_REG_TYPE_STRING);
  EXPECT_EQ(std::u16string(data), u"%" + v + u"%");
  QXRegistryCloseEnum(h);
  unsetenv(var.c_str());
}

TEST_F(RegistryApi, ExpansionLongerThanTheBufferAsksForTheSizeNeeded) {
  std::string var = "QXREG_LONG_" + std::to_string(getpid());
  std::string longValue(300, 'x');
  setenv(var.c_str(), longValue.c_str(), 1);
  std::u16string stored = u"%" + regtest::widen(var) + u"%";
  ASSERT_EQ(setStr(QX_HKEY_USER, u"Env", u"long", stored, QX_REG_TYPE_EXPAND_STRING), QX_S_OK);

  QXDWORD need = 0;
  // Asking for the size already counts the expansion: 300 characters and the terminator, 301 units
  // of 2 bytes, make 602 bytes.
  ASSERT_EQ(QXRegistryGetValue(QX_HKEY_USER, u"Env", u"long", nullptr, nullptr, &need), QX_S_OK);
  EXPECT_EQ(need, 301u * 2);

  // Room for the stored text but not for the expansion.
  std::vector<char16_t> buf(100, u'#');
  buf.push_back(u'!');  // guard behind the buffer
  // 200 bytes. The stored text is a short variable name between percent signs and would fit; its
  // 602-byte expansion does not.
  QXDWORD size = 100 * 2;
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_BINARY;
  EXPECT_EQ(QXRegistryGetValue(QX_HKEY_USER, u"Env", u"long", &type, buf.data(), &size), QX_E_FAIL);
  EXPECT_EQ(size, 301u * 2);
  // The failed call may have touched the buffer, but not the unit behind it.
  EXPECT_EQ(buf[100], u'!');

  std::vector<char16_t> big(301);
  size = QXDWORD(big.size() * 2);
  ASSERT_EQ(QXRegistryGetValue(QX_HKEY_USER, u"Env", u"long", &type, big.data(), &size), QX_S_OK);
  EXPECT_EQ(narrow(big.data()), longValue);
  unsetenv(var.c_str());
}

TEST_F(RegistryApi, BufferSizesFollowTheRegistryRules) {
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"B", u"s", u"hello"), QX_S_OK);
  char16_t buf[8];
  for (auto& c : buf) c = u'#';

  // Too small: E_FAIL, the size needed, the store's own type number.
  QXDWORD size = 4;
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_BINARY;
  EXPECT_EQ(QXRegistryGetValue(QX_HKEY_CONFIG_64, u"B", u"s", &type, buf, &size), QX_E_FAIL);
  EXPECT_EQ(size, 12u);
  // On this failure the type is the store's number, not one of the ENUM_QX_REG_TYPE values a
  // successful read gives. A caller should use the type after success.
  EXPECT_EQ(uint32_t(type), QX_REG_SZ);

  // No buffer: only the size.
  size = 0;
  EXPECT_EQ(QXRegistryGetValue(QX_HKEY_CONFIG_64, u"B", u"s", nullptr, nullptr, &size), QX_S_OK);
  EXPECT_EQ(size, 12u);

  // Neither buffer nor size: whether the value exists.
  EXPECT_EQ(QXRegistryGetValue(QX_HKEY_CONFIG_64, u"B", u"s", nullptr, nullptr, nullptr), QX_S_OK);
  // A missing value and a missing key give the same code, so this call does not tell them apart.
  EXPECT_EQ(QXRegistryGetValue(QX_HKEY_CONFIG_64, u"B", u"x", nullptr, nullptr, nullptr),
            QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(QXRegistryGetValue(QX_HKEY_CONFIG_64, u"Nope", u"s", nullptr, nullptr, nullptr),
            QX_E_FILE_NOT_FOUND);

  // A missing value leaves the buffer as it was.
  size = sizeof buf;
  EXPECT_EQ(QXRegistryGetValue(QX_HKEY_CONFIG_64, u"B", u"x", &type, buf, &size),
            QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(buf[0], u'#');

  // A buffer without a size cannot be bounded.
  EXPECT_TRUE(QX_FAILED(QXRegistryGetValue(QX_HKEY_CONFIG_64, u"B", u"s", &type, buf, nullptr)));
  EXPECT_EQ(buf[0], u'#');
}

TEST_F(RegistryApi, NamesMatchWithoutCaseAndKeepTheirCase) {
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"Software\\MyKey", u"ValueName", u"1"), QX_S_OK);
  // Differs from the line before in case alone, so it must replace the value and not add a second
  // one. The first spelling of key and value is the one listed afterwards.
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"SOFTWARE\\mykey", u"VALUENAME", u"2"), QX_S_OK);
  std::u16string got;
  ASSERT_EQ(getStr(QX_HKEY_CONFIG_64, u"software\\MYKEY", u"valuename", &got), QX_S_OK);
  EXPECT_EQ(got, u"2");
  auto keys = subKeys(QX_HKEY_CONFIG_64, u"SOFTWARE");
  EXPECT_NE(std::find(keys.begin(), keys.end(), u"MyKey"), keys.end());
  EXPECT_EQ(valueNames(QX_HKEY_CONFIG_64, u"SOFTWARE\\MYKEY"),
            std::vector<std::u16string>{u"ValueName"});

  // Case folding is the same under any locale of the host: "i" matches "I"
  // even where the locale's upper case of "i" is a dotted capital.
  locale_t tr = newlocale(LC_ALL_MASK, "tr_TR.UTF-8", locale_t(0));
  locale_t old = tr ? uselocale(tr) : locale_t(0);
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"Turkish\\file", u"id", u"v"), QX_S_OK);
  EXPECT_EQ(getStr(QX_HKEY_CONFIG_64, u"TURKISH\\FILE", u"ID", &got), QX_S_OK);
  // U+0130 is the dotted capital I. It must stay a letter of its own, so a key with that name is
  // not found as "i".
  EXPECT_EQ(setStr(QX_HKEY_CONFIG_64, u"\u0130", u"n", u"dotted"), QX_S_OK);
  EXPECT_EQ(getStr(QX_HKEY_CONFIG_64, u"i", u"n", &got), QX_E_FILE_NOT_FOUND);
  if (tr) {
    // The thread must leave the locale before it is freed.
    uselocale(old);
    freelocale(tr);
  }
}

TEST_F(RegistryApi, EnumerationByIndexEndsWithEFail) {
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"E", u"first", u"1"), QX_S_OK);
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"E", u"second", u"2"), QX_S_OK);
  QXRegEnumHandle h;
  ASSERT_EQ(QXRegistryOpenValueEnum(QX_HKEY_CONFIG_64, u"E", &h), QX_S_OK);
  char16_t name[32], data[32];
  std::vector<QXRESULT> results;
  std::vector<std::u16string> names;
  // Three calls for two values: the third one shows how the end is reported.
  for (int i = 0; i < 3; ++i) {
    // Both are overwritten with the lengths found, so they are set to the full room again before
    // each call.
    QXDWORD len = 32, size = sizeof data;
    ENUM_QX_REG_TYPE type;
    QXRESULT r = QXRegistryEnumNextValue(h, name, &len, &type, data, &size);
    results.push_back(r);
    if (r == QX_S_OK) names.emplace_back(name, len);
  }
  QXRegistryCloseEnum(h);
  // The end gives QX_E_FAIL, the same code as a buffer that is too small, so a caller cannot tell
  // the two by the result alone.
  EXPECT_EQ(results, (std::vector<QXRESULT>{QX_S_OK, QX_S_OK, QX_E_FAIL}));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"first", u"second"}));

  // A name buffer that is too small fails that entry and moves past it.
  ASSERT_EQ(QXRegistryOpenValueEnum(QX_HKEY_CONFIG_64, u"E", &h), QX_S_OK);
  // Room for three characters, too few for "first". The next call must give "second", not the
  // failed entry again.
  QXDWORD len = 3;
  EXPECT_EQ(QXRegistryEnumNextValue(h, name, &len, nullptr, nullptr, nullptr), QX_E_FAIL);
  len = 32;
  ASSERT_EQ(QXRegistryEnumNextValue(h, name, &len, nullptr, nullptr, nullptr), QX_S_OK);
  EXPECT_EQ(std::u16string(name, len), u"second");
  QXRegistryCloseEnum(h);

  // A data buffer that is too small does the same and reports the size.
  ASSERT_EQ(QXRegistryOpenValueEnum(QX_HKEY_CONFIG_64, u"E", &h), QX_S_OK);
  len = 32;
  QXDWORD size = 2;
  EXPECT_EQ(QXRegistryEnumNextValue(h, name, &len, nullptr, data, &size), QX_E_FAIL);
  // "1" and its terminator, two units of 2 bytes.
  EXPECT_EQ(size, 4u);
  QXRegistryCloseEnum(h);

  // Sub-keys in name order without regard to case.
  for (auto k : {u"E\\beta", u"E\\Alpha", u"E\\gamma"})
    ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, k, u"", u"x"), QX_S_OK);
  // "beta" was written before "Alpha", so this order comes from sorting, unlike the values above,
  // which came in the order written.
  EXPECT_EQ(subKeys(QX_HKEY_CONFIG_64, u"E"),
            (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
  // Closing an invalid or zero handle succeeds and does nothing, so cleanup code needs no check
  // after a failed open.
  EXPECT_EQ(QXRegistryCloseEnum(QX_INVALID_HANDLE), QX_S_OK);
  EXPECT_EQ(QXRegistryCloseEnum(0), QX_S_OK);
}

TEST_F(RegistryApi, OpeningMissingKeysAndBadRoots) {
  QXRegEnumHandle h = 1;
  // A missing key is QX_E_FAIL here but QX_E_FILE_NOT_FOUND when its values are opened. Callers
  // may depend on either code, so the difference is kept.
  EXPECT_EQ(QXRegistryOpenKeyEnum(QX_HKEY_CONFIG_64, u"No\\Such\\Key", &h), QX_E_FAIL);
  EXPECT_EQ(h, QX_INVALID_HANDLE);
  h = 1;
  EXPECT_EQ(QXRegistryOpenValueEnum(QX_HKEY_CONFIG_64, u"No\\Such\\Key", &h), QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(h, QX_INVALID_HANDLE);
  // Roots run from 0 to 4; these lie just outside on both sides and far outside. Opening sub-keys
  // and deleting again answer with QX_E_FAIL where the other calls give QX_E_HANDLE.
  for (int32_t root : {-1, 5, 99}) {
    std::u16string got;
    EXPECT_EQ(setStr(ENUM_QX_HKEY(root), u"K", u"v", u"x"), QX_E_HANDLE) << root;
    EXPECT_EQ(getStr(ENUM_QX_HKEY(root), u"K", u"v", &got), QX_E_HANDLE) << root;
    EXPECT_EQ(QXRegistryOpenKeyEnum(ENUM_QX_HKEY(root), u"", &h), QX_E_FAIL) << root;
    EXPECT_EQ(QXRegistryOpenValueEnum(ENUM_QX_HKEY(root), u"", &h), QX_E_HANDLE) << root;
    EXPECT_EQ(QXRegistryDeleteKey(ENUM_QX_HKEY(root), u"K"), QX_E_FAIL) << root;
  }
  // Every root exists from the start.
  for (int32_t root = 0; root <= 4; ++root) {
    EXPECT_EQ(QXRegistryOpenKeyEnum(ENUM_QX_HKEY(root), u"", &h), QX_S_OK) << root;
    QXRegistryCloseEnum(h);
  }
}

TEST_F(RegistryApi, DeleteKeyRemovesThreeLevelsBelowIt) {
  for (auto k : {u"Top\\A", u"Top\\A\\B1", u"Top\\A\\B1\\C", u"Top\\A\\B2", u"Top\\A\\B2\\C\\D"})
    ASSERT_EQ(setStr(QX_HKEY_CONFIG_32, k, u"v", u"x"), QX_S_OK);
  // A sibling of the deleted key, which must be left as the one remaining child.
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_32, u"Top\\Keep", u"v", u"x"), QX_S_OK);
  EXPECT_EQ(QXRegistryDeleteKey(QX_HKEY_CONFIG_32, u"top\\a"), QX_S_OK);
  EXPECT_EQ(subKeys(QX_HKEY_CONFIG_32, u"Top"), std::vector<std::u16string>{u"Keep"});
  std::u16string got;
  // The deepest key, three levels below Top\A. Its parent C was made along with it and holds no
  // value of its own.
  EXPECT_EQ(getStr(QX_HKEY_CONFIG_32, u"Top\\A\\B2\\C\\D", u"v", &got), QX_E_FILE_NOT_FOUND);
  // Recreated keys start empty: nothing of the old tree comes back.
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_32, u"Top\\A", u"w", u"y"), QX_S_OK);
  EXPECT_TRUE(subKeys(QX_HKEY_CONFIG_32, u"Top\\A").empty());
  EXPECT_EQ(valueNames(QX_HKEY_CONFIG_32, u"Top\\A"), std::vector<std::u16string>{u"w"});

  // Deleting a key that is not there is an error, not a silent success.
  EXPECT_EQ(QXRegistryDeleteKey(QX_HKEY_CONFIG_32, u"Top\\Missing"), QX_E_FAIL);
}

TEST_F(RegistryApi, RootsReachTheirOwnHivesAndViews) {
  // root, path, and where the same key must also be seen (-1: nowhere else).
  struct Case {
    ENUM_QX_HKEY root;
    std::u16string path;
    ENUM_QX_HKEY alias;
    std::u16string aliasPath;
  } cases[] = {
      {QX_HKEY_CONFIG_64, u"Apart", ENUM_QX_HKEY(-1), u""},
      {QX_HKEY_CONFIG_32, u"Apart", ENUM_QX_HKEY(-1), u""},
      {QX_HKEY_USER, u"Apart", ENUM_QX_HKEY(-1), u""},
      {QX_HKEY_CLASSES_64, u"Apart", QX_HKEY_CONFIG_64, u"SOFTWARE\\Classes\\Apart"},
      {QX_HKEY_CLASSES_32, u"Apart", QX_HKEY_CONFIG_32, u"software\\classes\\Apart"},
  };
  // All roots are written before one is read. Two roots that wrongly shared a key "Apart" would
  // overwrite each other's mark, and the first would read back the second's.
  for (const auto& c : cases) {
    std::u16string mark = u"root" + regtest::widen(std::to_string(int(c.root)));
    ASSERT_EQ(setStr(c.root, c.path, u"who", mark), QX_S_OK);
  }
  for (const auto& c : cases) {
    std::u16string mark = u"root" + regtest::widen(std::to_string(int(c.root))), got;
    ASSERT_EQ(getStr(c.root, c.path, u"who", &got), QX_S_OK);
    EXPECT_EQ(got, mark);
    // The first three cases have no second place. For the classes roots the same key is read
    // through SOFTWARE\Classes of the matching configuration root, once in lower case.
    if (c.alias >= 0) {
      ASSERT_EQ(getStr(c.alias, c.aliasPath, u"who", &got), QX_S_OK);
      EXPECT_EQ(got, mark);
    }
  }
}

TEST_F(RegistryApi, TextIsKeptAsGivenUnits) {
  // Lone surrogates and characters outside the BMP, in names and data.
  std::u16string odd = u"a\xD800z\xDFFF\U0001F600\u00e9";
  std::u16string keyName = u"K" + odd;
  ASSERT_EQ(setStr(QX_HKEY_USER, keyName, odd, odd), QX_S_OK);
  std::u16string got;
  ASSERT_EQ(getStr(QX_HKEY_USER, keyName, odd, &got), QX_S_OK);
  EXPECT_EQ(got, odd);
  EXPECT_EQ(subKeys(QX_HKEY_USER, u""), std::vector<std::u16string>{keyName});
  EXPECT_EQ(valueNames(QX_HKEY_USER, keyName), std::vector<std::u16string>{odd});

  // A string without terminator is stored as given, too.
  const char16_t raw[] = {u'n', u'o'};
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_USER, u"K", u"raw", QX_REG_TYPE_STRING, raw, 4), QX_S_OK);
  char16_t buf[4];
  QXDWORD size = sizeof buf;
  ASSERT_EQ(QXRegistryGetValue(QX_HKEY_USER, u"K", u"raw", nullptr, buf, &size), QX_S_OK);
  EXPECT_EQ(size, 4u);
}

TEST_F(RegistryApi, OverwriteAndDeleteValues) {
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"V", u"One", u"1"), QX_S_OK);
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"V", u"Two", u"2"), QX_S_OK);
  const uint32_t n = 42;
  // Both the type and the data change, through another spelling of the name.
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, u"V", u"ONE", QX_REG_TYPE_DWORD, &n, 4), QX_S_OK);
  // An overwritten value keeps its place and its first name.
  EXPECT_EQ(valueNames(QX_HKEY_CONFIG_64, u"V"), (std::vector<std::u16string>{u"One", u"Two"}));
  uint32_t got = 0;
  QXDWORD size = 4;
  ENUM_QX_REG_TYPE type;
  ASSERT_EQ(QXRegistryGetValue(QX_HKEY_CONFIG_64, u"V", u"one", &type, &got, &size), QX_S_OK);
  EXPECT_EQ(type, QX_REG_TYPE_DWORD);
  EXPECT_EQ(got, 42u);

  EXPECT_EQ(QXRegistryDeleteValue(QX_HKEY_CONFIG_64, u"V", u"one"), QX_S_OK);
  // The second delete finds nothing and says so, with the same code as for a key that does not
  // exist.
  EXPECT_EQ(QXRegistryDeleteValue(QX_HKEY_CONFIG_64, u"V", u"one"), QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(QXRegistryDeleteValue(QX_HKEY_CONFIG_64, u"Nope", u"one"), QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(valueNames(QX_HKEY_CONFIG_64, u"V"), std::vector<std::u16string>{u"Two"});

  // The default value: a null and an empty name are the same value.
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, u"V", nullptr, QX_REG_TYPE_STRING, u"d", 4),
            QX_S_OK);
  std::u16string s;
  // Reads under the empty name what was written under the null one.
  ASSERT_EQ(getStr(QX_HKEY_CONFIG_64, u"V", u"", &s), QX_S_OK);
  EXPECT_EQ(s, u"d");

  // Data without a pointer is refused, not read.
  EXPECT_TRUE(QX_FAILED(QXRegistrySetValue(QX_HKEY_CONFIG_64, u"V", u"bad", QX_REG_TYPE_BINARY,
                                           nullptr, 16)));
}

TEST_F(RegistryApi, OverlongKeyNamesAreRefused) {
  // The limit is 255 characters for one name, not for the whole path.
  std::u16string ok(255, u'k'), tooLong(256, u'k');
  EXPECT_EQ(setStr(QX_HKEY_CONFIG_64, ok, u"v", u"x"), QX_S_OK);
  EXPECT_TRUE(QX_FAILED(setStr(QX_HKEY_CONFIG_64, u"P\\" + tooLong, u"v", u"x")));
  // The name P is valid by itself, but the refused call must not leave it behind as an empty
  // parent.
  EXPECT_TRUE(subKeys(QX_HKEY_CONFIG_64, u"P").empty());
  QXRegEnumHandle h;
  EXPECT_EQ(QXRegistryOpenKeyEnum(QX_HKEY_CONFIG_64, u"P", &h), QX_E_FAIL);
}

// Joins n copies of the name with backslashes: levels(3) is "L\L\L". Each shorter path is a parent
// of the longer ones. Zero still gives one name.
std::u16string levels(size_t n, const std::u16string& name = u"L") {
  std::u16string p = name;
  for (size_t i = 1; i < n; ++i) p += u"\\" + name;
  return p;
}

TEST_F(RegistryApi, PathsDeeperThan512LevelsOrNamesOver255AreRefusedUnwritten) {
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"Before", u"v", u"x"), QX_S_OK);
  ASSERT_EQ(setStr(QX_HKEY_USER, u"Before", u"v", u"x"), QX_S_OK);
  // Counted after both stores have a key, so the baseline includes whatever a fresh store holds
  // from the start.
  const long long keys = rows("machine.qxreg", "qx_keys");
  const long long userKeys = rows("user.qxreg", "qx_keys");
  // The store's ERROR_INVALID_PARAMETER, which the flat functions report as
  // E_FAIL. Levels count from the hive's top: a classes root starts two
  // below it.
  struct Case {
    ENUM_QX_HKEY root;
    std::u16string path;
    QXRESULT expected;
  } cases[] = {
      {QX_HKEY_CONFIG_64, levels(12000), QX_E_FAIL},
      {QX_HKEY_CONFIG_64, levels(513), QX_E_FAIL},
      {QX_HKEY_USER, levels(513), QX_E_FAIL},
      {QX_HKEY_CLASSES_64, levels(511), QX_E_FAIL},
      {QX_HKEY_CONFIG_32, u"Before\\" + std::u16string(256, u'k'), QX_E_FAIL},
      {QX_HKEY_CONFIG_64, levels(512, u"D"), QX_S_OK},
      {QX_HKEY_CLASSES_64, levels(510, u"C"), QX_S_OK},
      {QX_HKEY_USER, levels(512, u"U"), QX_S_OK},
  };
  for (const auto& c : cases) {
    long long before = rows("machine.qxreg", "qx_keys");
    // Prints the length of the path, since the path itself can run to thousands of characters.
    EXPECT_EQ(setStr(c.root, c.path, u"v", u"x"), c.expected) << int(c.root) << " " << c.path.size();
    if (c.expected != QX_S_OK) {
      EXPECT_EQ(rows("machine.qxreg", "qx_keys"), before);
      // Compared with the count from the start, which holds because the one case that adds user
      // keys comes last. A refused case placed after it would fail here.
      EXPECT_EQ(rows("user.qxreg", "qx_keys"), userKeys);
    }
  }
  // One row per level: 512 for the "D" path and 510 for the "C" path, whose two upper levels
  // existed already. The "U" path goes to the other store.
  EXPECT_EQ(rows("machine.qxreg", "qx_keys"), keys + 512 + 510);
  std::u16string got;
  EXPECT_EQ(getStr(QX_HKEY_CLASSES_64, levels(510, u"C"), u"v", &got), QX_S_OK);
  EXPECT_EQ(getStr(QX_HKEY_CONFIG_64, u"SOFTWARE\\Classes\\" + levels(510, u"C"), u"v", &got),
            QX_S_OK);
}

TEST_F(RegistryApi, TreeOf512LevelsIsDeletedAndMigrated) {
  const std::u16string deep = levels(512);
  // Each path is the start of the next, so the three writes build one chain of 512 keys with
  // values at levels 1, 256 and 512.
  for (size_t at : {1, 256, 512}) {
    std::u16string mark = regtest::widen("level" + std::to_string(at));
    ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, levels(at), u"v", mark), QX_S_OK) << at;
  }
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"Keep", u"v", u"k"), QX_S_OK);
  const long long keys = rows("machine.qxreg", "qx_keys");

  // Out to the INI store and back: every level arrives.
  ASSERT_EQ(QXRegistryMigrate(QX_REG_STORE_NATIVE, nullptr, QX_REG_STORE_INI), QX_S_OK);
  // The migration copied the keys and left the source in place, so the tree is still here to
  // delete. The next count shows all 512 levels gone.
  ASSERT_EQ(QXRegistryDeleteKey(QX_HKEY_CONFIG_64, u"L"), QX_S_OK);
  EXPECT_EQ(rows("machine.qxreg", "qx_keys"), keys - 512);
  EXPECT_EQ(rows("machine.qxreg", "qx_values"), 1);  // Keep's
  std::u16string got;
  EXPECT_EQ(getStr(QX_HKEY_CONFIG_64, deep, u"v", &got), QX_E_FILE_NOT_FOUND);
  EXPECT_EQ(getStr(QX_HKEY_CONFIG_64, u"Keep", u"v", &got), QX_S_OK);

  // Brings the tree back from the copy. "Keep" is present on both sides and must not become a
  // second row, which the key count below checks.
  ASSERT_EQ(QXRegistryMigrate(QX_REG_STORE_INI, nullptr, QX_REG_STORE_NATIVE), QX_S_OK);
  for (size_t at : {1, 256, 512}) {
    ASSERT_EQ(getStr(QX_HKEY_CONFIG_64, levels(at), u"v", &got), QX_S_OK) << at;
    EXPECT_EQ(narrow(got), "level" + std::to_string(at));
  }
  EXPECT_EQ(rows("machine.qxreg", "qx_keys"), keys);

  // A tree goes by the range of its paths, not a sibling's.
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"L\\L]", u"v", u"sibling"), QX_S_OK);
  // Begins with the same letter as the tree but is a separate key, which a plain prefix match
  // would confuse.
  ASSERT_EQ(setStr(QX_HKEY_CONFIG_64, u"LL", u"v", u"other"), QX_S_OK);
  ASSERT_EQ(QXRegistryDeleteKey(QX_HKEY_CONFIG_64, u"L\\L"), QX_S_OK);
  EXPECT_EQ(getStr(QX_HKEY_CONFIG_64, u"L\\L]", u"v", &got), QX_S_OK);
  EXPECT_EQ(getStr(QX_HKEY_CONFIG_64, u"LL", u"v", &got), QX_S_OK);
  EXPECT_EQ(getStr(QX_HKEY_CONFIG_64, u"L", u"v", &got), QX_S_OK);
  EXPECT_EQ(subKeys(QX_HKEY_CONFIG_64, u"L"), std::vector<std::u16string>{u"L]"});
  // Levels 2 to 512 went, 511 keys, and the two siblings were added.
  EXPECT_EQ(rows("machine.qxreg", "qx_keys"), keys - 511 + 2);
}

TEST_F(RegistryApi, DeletingARootIsRefusedBeforeAnyWrite) {
  for (int32_t root = 0; root <= 4; ++root)
    ASSERT_EQ(setStr(ENUM_QX_HKEY(root), u"Child\\Grandchild", u"v", u"x"), QX_S_OK) << root;
  const long long machineKeys = rows("machine.qxreg", "qx_keys");
  const long long userKeys = rows("user.qxreg", "qx_keys");
  // Another connection holds both stores' write locks: a call that began a
  // write transaction would wait for it instead of answering.
  sqlite3* held[2] = {nullptr, nullptr};
  const char* files[2] = {"machine.qxreg", "user.qxreg"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(sqlite3_open((m_dir + "/" + files[i]).c_str(), &held[i]), SQLITE_OK);
    // Takes the write lock at once, not at the first write.
    ASSERT_EQ(sqlite3_exec(held[i], "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  // An empty path, a lone backslash and a null pointer all name the root itself. Each must be
  // refused for each of the five roots.
  for (int32_t root = 0; root <= 4; ++root)
    for (const char16_t* path : {u"", u"\\", static_cast<const char16_t*>(nullptr)})
      EXPECT_EQ(QXRegistryDeleteKey(ENUM_QX_HKEY(root), path), QX_E_ACCESSDENIED) << root;
  // Releases the locks, so that nothing of this connection stands in the way of the checks below.
  for (sqlite3* db : held) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  EXPECT_EQ(rows("machine.qxreg", "qx_keys"), machineKeys);
  EXPECT_EQ(rows("user.qxreg", "qx_keys"), userKeys);
  std::u16string got;
  for (int32_t root = 0; root <= 4; ++root)
    EXPECT_EQ(getStr(ENUM_QX_HKEY(root), u"Child\\Grandchild", u"v", &got), QX_S_OK) << root;
}

}  // namespace
