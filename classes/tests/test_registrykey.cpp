// Registry keys: root names, typed values, iteration.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <qx/lang/Exception.h>
#include <qx/util/RegistryKey.h>

#include "qxtest_text.h"

using qx::String;
using qx::util::RegistryKey;

namespace {

using qxtest::text;

// Checks how registry keys parse their names, store typed values, iterate and report failures.
// Tests that write or read values derive from the fixture, which points QX_REGISTRY_DIR at a new
// temporary directory before the body runs and removes it afterwards, so no test sees another's
// keys. The name tests need no store, because they only build keys, compare them and print them.
// Expected failures are checked in two ways: messageOf turns an exception into text to compare,
// while a try block is used where the result code itself matters.
class RegistryKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/qxregkey.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    setenv("QX_REGISTRY_DIR", m_dir.c_str(), 1);
  }
  void TearDown() override {
    // The variable belongs to the whole process, so leaving it set would point later tests at a
    // directory that is gone.
    unsetenv("QX_REGISTRY_DIR");
    std::filesystem::remove_all(m_dir);
  }
  std::string m_dir;
};

// Runs the body and reduces its outcome to one string. A ResultException becomes the fixed text
// "result", so a test that expects a message also fails when a result code was raised in its
// place. Exceptions of other types pass through to the caller.
template <class F>
std::u16string messageOf(F&& body) {
  try {
    body();
  } catch (const qx::ResultException& e) {
    return u"result";
  } catch (const qx::Exception& e) {
    return text(e.getDescription());
  }
  return u"nothing thrown";
}

}  // namespace

TEST(RegistryKeyNames, FullNamesSplitIntoRootAndPath) {
  struct Case {
    const char16_t* full;
    ENUM_QX_HKEY root;
    const char16_t* path;
    const char16_t* name;
  };
  // Without a suffix the CONFIG and CLASSES roots mean the 64-bit one, and _CROSS means the 32-bit
  // one. Root names match in any case, and forward slashes in the path become backslashes. A bare
  // root has an empty path, and its key name is then the root as written, without the _64 that
  // getKey would print.
  const Case cases[] = {
      {u"QX_HKEY_CONFIG\\SOFTWARE\\Quillet", QX_HKEY_CONFIG_64, u"SOFTWARE\\Quillet", u"Quillet"},
      {u"QX_HKEY_CONFIG_CROSS\\A", QX_HKEY_CONFIG_32, u"A", u"A"},
      {u"QX_HKEY_CONFIG_32\\A", QX_HKEY_CONFIG_32, u"A", u"A"},
      {u"QX_HKEY_CONFIG_64\\A", QX_HKEY_CONFIG_64, u"A", u"A"},
      {u"QX_HKEY_CLASSES\\CLSID", QX_HKEY_CLASSES_64, u"CLSID", u"CLSID"},
      {u"QX_HKEY_CLASSES_CROSS\\CLSID\\X", QX_HKEY_CLASSES_32, u"CLSID\\X", u"X"},
      {u"QX_HKEY_CLASSES_32\\A", QX_HKEY_CLASSES_32, u"A", u"A"},
      {u"QX_HKEY_CLASSES_64\\A", QX_HKEY_CLASSES_64, u"A", u"A"},
      {u"qx_hkey_user\\Software", QX_HKEY_USER, u"Software", u"Software"},
      {u"QX_HKEY_USER/Software/Sub", QX_HKEY_USER, u"Software\\Sub", u"Sub"},
      {u"QX_HKEY_CONFIG", QX_HKEY_CONFIG_64, u"", u"QX_HKEY_CONFIG"},
  };
  for (const Case& c : cases) {
    RegistryKey key{String(c.full)};
    // The label narrows the first ten units of the name, so each entry in the table has to be at
    // least that long.
    EXPECT_EQ(key.getHKEY(), c.root) << std::string(c.full, c.full + 10);
    EXPECT_EQ(text(key.getPath()), c.path);
    EXPECT_EQ(text(key.getKeyName()), c.name);
  }
  // An unknown root and a path with no root at all fail alike; no default root is assumed.
  EXPECT_EQ(messageOf([] { RegistryKey key{String(u"QX_HKEY_MACHINE\\A")}; }), u"Unknown QX_HKEY");
  EXPECT_EQ(messageOf([] { RegistryKey key{String(u"SOFTWARE\\A")}; }), u"Unknown QX_HKEY");
}

TEST(RegistryKeyNames, KeyTextParentAndSubkey) {
  RegistryKey key(QX_HKEY_CONFIG_64, String(u"SOFTWARE/Quillet"));
  EXPECT_EQ(text(key.getPath()), u"SOFTWARE\\Quillet");
  EXPECT_EQ(text(key.getKey(false)), u"QX_HKEY_CONFIG_64\\SOFTWARE\\Quillet");
  // With true, the root name is dropped but the separator after it stays. An empty path has no
  // separator, so the same call gives an empty string below.
  EXPECT_EQ(text(key.getKey(true)), u"\\SOFTWARE\\Quillet");
  EXPECT_EQ(text(RegistryKey(QX_HKEY_CONFIG_64, String()).getKey(false)), u"QX_HKEY_CONFIG_64");
  EXPECT_EQ(text(RegistryKey(QX_HKEY_CONFIG_64, String()).getKey(true)), u"");
  const std::pair<ENUM_QX_HKEY, const char16_t*> names[] = {
      {QX_HKEY_CLASSES_32, u"QX_HKEY_CLASSES_32"}, {QX_HKEY_CONFIG_32, u"QX_HKEY_CONFIG_32"},
      {QX_HKEY_USER, u"QX_HKEY_USER"},             {QX_HKEY_CLASSES_64, u"QX_HKEY_CLASSES_64"},
      {QX_HKEY_CONFIG_64, u"QX_HKEY_CONFIG_64"}};
  for (const auto& [root, name] : names) {
    // The written name reads back as the same root.
    RegistryKey written(root, String(u"K"));
    RegistryKey parsed{written.getKey(false)};
    EXPECT_EQ(text(written.getKey(false)), std::u16string(name) + u"\\K");
    EXPECT_EQ(parsed.getHKEY(), root);
  }

  RegistryKey parent = key.getParent();
  EXPECT_EQ(parent.getHKEY(), QX_HKEY_CONFIG_64);
  EXPECT_EQ(text(parent.getPath()), u"SOFTWARE");
  // A path of one component has no parent: the call throws and does not return the bare root.
  EXPECT_EQ(messageOf([&] { parent.getParent(); }), u"No parent key");
  RegistryKey sub = key.getSubkey(String(u"Settings"));
  EXPECT_EQ(text(sub.getPath()), u"SOFTWARE\\Quillet\\Settings");
  EXPECT_EQ(text(sub.getKeyName()), u"Settings");
  EXPECT_TRUE(sub.getParent().equals(key));
  // Equality ignores the case of the path but not the root. The hash has to ignore case as well,
  // since equal keys must have equal hashes.
  EXPECT_TRUE(key.equals(RegistryKey(QX_HKEY_CONFIG_64, String(u"software\\QUILLET"))));
  EXPECT_FALSE(key.equals(RegistryKey(QX_HKEY_CONFIG_32, String(u"SOFTWARE\\Quillet"))));
  EXPECT_EQ(key.hashCode(), RegistryKey(QX_HKEY_CONFIG_64, String(u"software\\quillet")).hashCode());
}

TEST_F(RegistryKeyTest, TypedValuesRoundTrip) {
  RegistryKey key(QX_HKEY_USER, String(u"Software\\QxKeyTest\\Typed"));
  key.setValue(String(u"Text"), String(u"h\u00e9llo"));
  key.setValue(String(u"Number"), uint32_t(0xDEADBEEF));
  // Zeros at the start and the end show that the length comes from the argument and not from a
  // terminator.
  const unsigned char bytes[] = {0, 1, 2, 0xFF, 0};
  key.setValue(String(u"Bytes"), bytes, int32_t(sizeof bytes));
  key.setValue(String(u"default text"));

  // The value was written as "Text", so this lookup also shows that value names ignore case.
  EXPECT_EQ(text(key.getValueString(String(u"text"))), u"h\u00e9llo");
  EXPECT_EQ(key.getValueUINT32(String(u"Number")), 0xDEADBEEFu);
  // The top bit of 0xDEADBEEF is set, so a sign-extending conversion would fill the upper half
  // with ones.
  EXPECT_EQ(key.getValueUINT64(String(u"Number")), 0xDEADBEEFull);
  unsigned char out[16] = {};
  // The return value is the number of bytes stored, 5, and not the capacity of 16.
  EXPECT_EQ(key.getValue(String(u"Bytes"), out, int32_t(sizeof out)), int32_t(sizeof bytes));
  EXPECT_EQ(0, memcmp(out, bytes, sizeof bytes));
  EXPECT_EQ(text(key.getValueString(String())), u"default text");
  EXPECT_EQ(key.getValueType(String(u"Text")), QX_REG_TYPE_STRING);
  EXPECT_EQ(key.getValueType(String(u"Number")), QX_REG_TYPE_DWORD);
  EXPECT_EQ(key.getValueType(String(u"Bytes")), QX_REG_TYPE_BINARY);
  EXPECT_TRUE(key.valueExists(String(u"Number")));
  EXPECT_FALSE(key.valueExists(String(u"Absent")));

  // The string is written with its terminator: 2 * (length + 1) bytes.
  QXDWORD size = 0;
  ENUM_QX_REG_TYPE type;
  char16_t raw[32];
  // The size goes in as the capacity in bytes, 32 * 2 = 64, and comes back as the stored size:
  // five characters and the terminator, 6 * 2 = 12.
  size = sizeof raw;
  ASSERT_EQ(QXRegistryGetValue(QX_HKEY_USER, u"Software\\QxKeyTest\\Typed", u"Text", &type, raw, &size), QX_S_OK);
  EXPECT_EQ(size, 12u);

  key.deleteValue(String(u"Number"));
  EXPECT_FALSE(key.valueExists(String(u"Number")));
  key.remove();
  // Asking for a value under a removed key answers false and does not throw.
  EXPECT_FALSE(key.valueExists(String(u"Text")));
}

TEST_F(RegistryKeyTest, FailuresAndTypeMismatches) {
  RegistryKey key(QX_HKEY_USER, String(u"Software\\QxKeyTest\\Mismatch"));
  key.setValue(String(u"Text"), String(u"12345678"));
  key.setValue(String(u"Number"), uint32_t(7));
  const unsigned char bytes[40] = {1};
  key.setValue(String(u"Bytes"), bytes, 40);

  EXPECT_EQ(messageOf([&] { key.getValueUINT32(String(u"Text")); }), u"Registry type mismatch");
  EXPECT_EQ(messageOf([&] { key.getValueString(String(u"Number")); }), u"Registry type mismatch");
  EXPECT_EQ(messageOf([&] { key.getValueString(String(u"Bytes")); }), u"Registry type mismatch");
  unsigned char small[4];
  // The text is larger than four bytes, yet the type is what gets reported. The number on the next
  // line would fit exactly, so size cannot be the reason there either.
  EXPECT_EQ(messageOf([&] { key.getValue(String(u"Text"), small, 4); }), u"Registry type mismatch");
  EXPECT_EQ(messageOf([&] { key.getValue(String(u"Number"), small, 4); }), u"Registry type mismatch");

  // A missing value raises the core's result on typed reads.
  try {
    key.getValueString(String(u"Absent"));
    FAIL() << "no exception";
  } catch (const qx::ResultException& e) {
    EXPECT_EQ(e.getResult(), QX_E_FILE_NOT_FOUND);
  }
  try {
    // A missing key gives the same result code as a missing value in an existing key.
    RegistryKey(QX_HKEY_USER, String(u"Software\\QxKeyTest\\NoSuchKey")).getValueUINT32(String(u"X"));
    FAIL() << "no exception";
  } catch (const qx::ResultException& e) {
    EXPECT_EQ(e.getResult(), QX_E_FILE_NOT_FOUND);
  }
  // Into a caller buffer only the mismatch raises: a missing value gives
  // the capacity back.
  EXPECT_EQ(key.getValue(String(u"Absent"), small, 4), 4);
  // The store has no 64-bit numbers.
  try {
    key.setValue(String(u"Wide"), uint64_t(1));
    FAIL() << "no exception";
  } catch (const qx::ResultException& e) {
    EXPECT_EQ(e.getResult(), QX_E_INVALIDARG);
  }
}

TEST_F(RegistryKeyTest, LargeValuesTakeASecondRead) {
  RegistryKey key(QX_HKEY_CONFIG_64, String(u"SOFTWARE\\QxKeyTest\\Large"));
  std::u16string long600;
  // The running alphabet makes a lost or shifted piece visible, which one repeated letter would
  // hide.
  for (int i = 0; i < 600; ++i) long600.push_back(char16_t(u'A' + i % 26));
  key.setValue(String(u"Long"), String(long600.c_str()));
  EXPECT_EQ(text(key.getValueString(String(u"Long"))), long600);

  std::vector<unsigned char> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  key.setValue(String(u"Blob"), data.data(), 300);
  std::vector<unsigned char> out(300, 0);
  // A buffer that is too small does not throw: the call returns the full size, 300, so the caller
  // can retry with enough room, as the next line does.
  EXPECT_EQ(key.getValue(String(u"Blob"), out.data(), 256), 300);
  EXPECT_EQ(key.getValue(String(u"Blob"), out.data(), 300), 300);
  EXPECT_EQ(out, data);
}

TEST_F(RegistryKeyTest, IteratesSubkeysAndValues) {
  RegistryKey key(QX_HKEY_CONFIG_64, String(u"SOFTWARE\\QxKeyTest\\Walk"));
  // Writing a default value is enough to create each subkey; getSubkey alone only builds the name.
  for (const char16_t* name : {u"One", u"Two", u"Three"}) key.getSubkey(String(name)).setValue(String(u"v"));
  key.setValue(String(u"Alpha"), uint32_t(1));
  key.setValue(String(u"Beta"), String(u"b"));

  // A set is compared because the order of iteration is not part of the check.
  std::set<std::u16string> keys;
  auto subkeys = key.getSubkeyIterator();
  while (subkeys->hasNext()) {
    RegistryKey child = subkeys->nextKey();
    EXPECT_EQ(child.getHKEY(), QX_HKEY_CONFIG_64);
    EXPECT_TRUE(child.getParent().equals(key));
    EXPECT_EQ(text(child.getValueString(String())), u"v");
    keys.insert(text(child.getKeyName()));
  }
  EXPECT_EQ(keys, (std::set<std::u16string>{u"One", u"Two", u"Three"}));
  EXPECT_EQ(messageOf([&] { subkeys->next(); }), u"no more keys");

  std::set<std::u16string> values;
  auto names = key.getValueIterator();
  while (names->hasNext()) values.insert(text(*names->next()));
  EXPECT_EQ(values, (std::set<std::u16string>{u"Alpha", u"Beta"}));
  EXPECT_EQ(messageOf([&] { names->next(); }), u"no more values");

  // next without hasNext fetches by itself.
  auto again = key.getSubkeyIterator();
  EXPECT_FALSE(text(again->nextKey().getKeyName()).empty());

  RegistryKey leaf = key.getSubkey(String(u"One"));
  // An existing key without subkeys gives an empty iterator, whereas a missing key, tried below,
  // already throws when the iterator is requested.
  auto none = leaf.getSubkeyIterator();
  EXPECT_FALSE(none->hasNext());
  EXPECT_EQ(messageOf([&] { none->next(); }), u"no more keys");

  try {
    key.getSubkey(String(u"Missing")).getSubkeyIterator();
    FAIL() << "no exception";
  } catch (const qx::ResultException& e) {
    EXPECT_TRUE(QX_FAILED(e.getResult()));
  }
}

TEST_F(RegistryKeyTest, NamesWithANulInsideAreRefusedUnwritten) {
  // What each name would be cut to exists, so a call that cut it would act.
  RegistryKey probe(QX_HKEY_USER, String(u"Probe\\A"));
  probe.setValue(String(u"v"), String(u"keep"));
  // The explicit length keeps the NUL and what follows it: "Probe\A" is 7 units, and the NUL and B
  // make 9.
  const RegistryKey badPath(QX_HKEY_USER, String(u"Probe\\A\0B", 9));
  const RegistryKey good(QX_HKEY_USER, String(u"Probe\\A"));
  const String badName(u"v\0w", 3);
  unsigned char buf[16];
  const unsigned char bytes[2] = {1, 2};
  // Each entry is one call with the NUL in either the path or the value name. The keys are const,
  // so the calls that modify go through a temporary copy.
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"setValue(path, text)", [&] { RegistryKey(badPath).setValue(String(u"v"), String(u"x")); }},
      {"setValue(path, number)", [&] { RegistryKey(badPath).setValue(String(u"v"), uint32_t(1)); }},
      {"setValue(path, bytes)", [&] { RegistryKey(badPath).setValue(String(u"v"), bytes, 2); }},
      {"setValue(default)", [&] { RegistryKey(badPath).setValue(String(u"x")); }},
      {"getValueString(path)", [&] { badPath.getValueString(String(u"v")); }},
      {"getValueUINT32(path)", [&] { badPath.getValueUINT32(String(u"v")); }},
      {"getValue(path)", [&] { badPath.getValue(String(u"v"), buf, sizeof buf); }},
      {"getValueType(path)", [&] { badPath.getValueType(String(u"v")); }},
      {"valueExists(path)", [&] { badPath.valueExists(String(u"v")); }},
      {"deleteValue(path)", [&] { RegistryKey(badPath).deleteValue(String(u"v")); }},
      {"remove(path)", [&] { RegistryKey(badPath).remove(); }},
      {"getSubkeyIterator(path)", [&] { badPath.getSubkeyIterator(); }},
      {"getValueIterator(path)", [&] { badPath.getValueIterator(); }},
      {"setValue(name, text)", [&] { RegistryKey(good).setValue(badName, String(u"x")); }},
      {"setValue(name, number)", [&] { RegistryKey(good).setValue(badName, uint32_t(1)); }},
      {"setValue(name, bytes)", [&] { RegistryKey(good).setValue(badName, bytes, 2); }},
      {"getValueString(name)", [&] { good.getValueString(badName); }},
      {"getValueUINT32(name)", [&] { good.getValueUINT32(badName); }},
      {"getValue(name)", [&] { good.getValue(badName, buf, sizeof buf); }},
      {"getValueType(name)", [&] { good.getValueType(badName); }},
      {"valueExists(name)", [&] { good.valueExists(badName); }},
      {"deleteValue(name)", [&] { RegistryKey(good).deleteValue(badName); }},
  };
  for (const auto& [what, call] : calls) {
    // Starting from success means that a call which returns normally fails the check below. Even
    // valueExists must raise here and not answer false.
    QXRESULT result = QX_S_OK;
    try {
      call();
    } catch (const qx::ResultException& e) {
      result = e.getResult();
    }
    EXPECT_EQ(result, QX_E_INVALIDARG) << what;
    // Checked after each call, so the label names the one that did damage: a shortened name would
    // have overwritten "keep" or deleted it.
    EXPECT_EQ(text(probe.getValueString(String(u"v"))), u"keep") << what;
  }
  std::set<std::u16string> values;
  auto names = probe.getValueIterator();
  while (names->hasNext()) values.insert(text(*names->next()));
  // Exactly one value may remain, which also rules out an entry stored under the longer name.
  EXPECT_EQ(values, std::set<std::u16string>{u"v"});
  EXPECT_FALSE(RegistryKey(QX_HKEY_USER, String(u"Probe")).getSubkey(String(u"A")).getSubkeyIterator()->hasNext());
  // A full name whose root has a NUL inside names no root.
  EXPECT_EQ(messageOf([] { RegistryKey key{String(u"QX_HKEY_USER\0X\\A", 16)}; }), u"Unknown QX_HKEY");
}
