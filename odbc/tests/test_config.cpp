// Settings under registry paths given as text: odbc.ini, odbcinst.ini and
// the core's registry store, each in a child's own folder.
#include <qlodbcbase/textutil.h>

#include <gtest/gtest.h>

#include <qxcore/qxregistry.h>

#include "odbctest.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

namespace {
// Checks that calls naming a setting by root path, section and value name reach the right place
// for each path. The first two tests mostly write on one side and read on the other, through the
// driver's calls and then straight from the core's store or the ini file, so that a wrong mapping
// cannot cancel itself out. Steps within a test build on values left by earlier ones. The last two
// check the root table and a null path.
constexpr const char kOdbcIni[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBC.INI";
constexpr const char kOdbcInstIni[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBCINST.INI";
constexpr const char kProduct[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillet Software\\ODBC Client\\Settings";
}  // namespace

ODBC_CHILD_TEST(DriverConfig, ProductKeysLandInTheCoresStore) {
  char buf[64] = {};
  ASSERT_EQ(WriteConfigValue(kProduct, "Trace", "Level", "7"), 1);
  // Read straight from the store, in the 64-bit view the key is mapped to.
  char16_t value[16] = {};
  QXDWORD size = sizeof value;
  ENUM_QX_REG_TYPE type;
  // The section becomes the last part of the key, so kProduct with Trace ends in Settings\Trace,
  // and the narrow text comes back as UTF-16.
  ASSERT_EQ(QXRegistryGetValue(QX_HKEY_CONFIG_64, u"SOFTWARE\\Quillet Software\\ODBC Client\\Settings\\Trace",
                               u"Level", &type, value, &size),
            0);
  EXPECT_EQ(std::u16string(value), u"7");
  struct stat st;
  EXPECT_EQ(stat((dir + "/reg").c_str(), &st), 0) << "the store of QX_REGISTRY_DIR";
  EXPECT_EQ(ReadConfigValue(kProduct, "Trace", "Level", "0", buf, sizeof buf), 1u);
  EXPECT_STREQ(buf, "7");
  // Missing: the default, written back when asked.
  EXPECT_EQ(ReadConfigValueEx(kProduct, "Trace", "Other", "abc", buf, sizeof buf, true), 3u);
  EXPECT_STREQ(buf, "abc");
  // size is both capacity and result, so it is set to the whole array again before each read; the
  // count left by "7" could be too small for "abc".
  size = sizeof value;
  ASSERT_EQ(QXRegistryGetValue(QX_HKEY_CONFIG_64, u"SOFTWARE\\Quillet Software\\ODBC Client\\Settings\\Trace",
                               u"Other", &type, value, &size),
            0);
  EXPECT_EQ(std::u16string(value), u"abc");
  // The value names of the section, each terminated, ended by an empty one.
  char names[64];
  // Unlike the count of a single value, this one includes the terminators: Level and Other take 6
  // characters each, and the closing empty name makes 13.
  const uint32_t used = ReadConfigValue(kProduct, "Trace", nullptr, nullptr, names, sizeof names);
  EXPECT_EQ(std::string(names, used), std::string("Level\0Other\0", 12) + '\0');
  // A null value deletes the value, a null value name the section.
  ASSERT_EQ(WriteConfigValue(kProduct, "Trace", "Other", nullptr), 1);
  EXPECT_EQ(ReadConfigValue(kProduct, "Trace", "Other", nullptr, buf, sizeof buf), 0u);
  ASSERT_EQ(WriteConfigValue(kProduct, "Trace", nullptr, nullptr), 1);
  // Level was not deleted by itself, so its absence shows that the section's values went with it.
  EXPECT_EQ(ReadConfigValue(kProduct, "Trace", "Level", "", buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(DeleteRegTree(QX_HKEY_CONFIG_64, "SOFTWARE\\Quillet Software\\No Such Key", 0), 0);
  // Other roots: the current user's store.
  ASSERT_EQ(WriteConfigValue("HKEY_CURRENT_USER\\Software\\Test", "S", "V", "user"), 1);
  size = sizeof value;
  ASSERT_EQ(QXRegistryGetValue(QX_HKEY_USER, u"Software\\Test\\S", u"V", &type, value, &size), 0);
  EXPECT_EQ(std::u16string(value), u"user");
}

ODBC_CHILD_TEST(DriverConfig, OdbcSectionsComeFromTheIniFiles) {
  qlodbctest::writeFile(dir + "/odbcinst.ini",
                        "[Marlow Client]\nProtocolTrace = 3\n\n[Quillet ODBC Client Interface]\nDriver = /x.so\n");
  qlodbctest::writeFile(dir + "/odbc.ini", "[SalesDb]\nServerName = db1\nOdbcTrace = 0x2\n");
  char buf[64] = {};
  EXPECT_EQ(ReadConfigValue(kOdbcInstIni, "Marlow Client", "ProtocolTrace", "0", buf, sizeof buf), 1u);
  EXPECT_STREQ(buf, "3");
  EXPECT_EQ(ReadConfigValue(kOdbcIni, "SalesDb", "ServerName", "", buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "db1");
  // Both roots lead to the same odbc.ini, and a number stays text: 0x2 counts as 3 characters.
  EXPECT_EQ(ReadConfigValue("HKEY_CURRENT_USER\\Software\\ODBC\\ODBC.INI", "SalesDb", "OdbcTrace", "", buf,
                            sizeof buf),
            3u);
  EXPECT_STREQ(buf, "0x2");
  EXPECT_EQ(ReadConfigValue(kOdbcIni, "SalesDb", "Missing", "dflt", buf, sizeof buf), 4u);
  EXPECT_STREQ(buf, "dflt");
  // Nothing of these reaches the registry store.
  EXPECT_NE(QXRegistryGetValue(QX_HKEY_CONFIG_64, u"SOFTWARE\\ODBC\\ODBC.INI\\SalesDb", u"ServerName", nullptr,
                               nullptr, nullptr),
            0);
  ASSERT_EQ(WriteConfigValue(kOdbcIni, "SalesDb", "Database", "demo"), 1);
  EXPECT_NE(qlodbctest::readFile(dir + "/odbc.ini").find("demo"), std::string::npos);
  EXPECT_EQ(ReadConfigValue(kOdbcIni, "SalesDb", "Database", "", buf, sizeof buf), 4u);
  // A value cut to the buffer.
  char small[3];
  // Three bytes hold two characters and the terminator, and the count is what was copied, 2, not
  // the 3 of db1.
  EXPECT_EQ(ReadConfigValue(kOdbcIni, "SalesDb", "ServerName", "", small, sizeof small), 2u);
  EXPECT_STREQ(small, "db");
}

TEST(DriverConfig, PseudoRootsMapToRootAndView) {
  const struct {
    uint32_t index;
    ENUM_QX_HKEY root;
    uint32_t view;
  } cases[] = {{0, QX_HKEY_CLASSES_32, 0x200}, {1, QX_HKEY_CONFIG_32, 0x200}, {2, QX_HKEY_USER, 0},
               {3, QX_HKEY_CLASSES_64, 0x100}, {4, QX_HKEY_CONFIG_64, 0x100}};
  for (const auto& c : cases) {
    ENUM_QX_HKEY root;
    // 99 is no view in the table, so the 0 expected for the user root must have been written by
    // the call.
    uint32_t view = 99;
    ASSERT_TRUE(MapPseudoRoot(c.index, &root, &view));
    EXPECT_EQ(root, c.root);
    EXPECT_EQ(view, c.view);
  }
  ENUM_QX_HKEY root;
  uint32_t view = 99;
  // Index 5 is the first past the table; the refusal still clears the view.
  EXPECT_FALSE(MapPseudoRoot(5, &root, &view));
  EXPECT_EQ(view, 0u);
}

TEST(DriverConfig, NoPathGivesTheDefault) {
  char buf[8] = {};
  EXPECT_EQ(ReadConfigValue(nullptr, "S", "V", "abc", buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "abc");
  // Without a path there is nowhere to write, and the call reports 0 where a successful write
  // gives 1.
  EXPECT_EQ(WriteConfigValue(nullptr, "S", "V", "x"), 0);
}
