// The deliverable exports the settings interface, the connection
// functions and the server-session exports, and nothing of its inside.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "qxtest_exports.h"

namespace {

// Checks the complete list of names that the built admin library exports. The names found in the
// binary go into one sorted set, and a second set is built up by hand, group by group, from the
// literals below. The two are compared once at the end, so the groups may stand in any order but
// must all be inserted before that comparison. Adding, renaming or removing an export means
// changing the matching literal here as well.
TEST(AdminExports, OnlyTheEntriesAreExported) {
  bool ran = false;
  const std::set<std::string> names = qxtest::exportedNames(QLATEST_QLADMIN, "TDBW", &ran);
  // An assertion that ends the test at once: if the names could not be read, comparing them would
  // report the whole list as missing and hide the real cause. The flag starts out false, so a
  // helper that returns without setting it stops here too.
  ASSERT_TRUE(ran);
  std::set<std::string> expected = {"DBUStart",      "DBUStop",    "DBUConnect",    "DBUConnect2",
                                          "DBUDisconnect", "DBUGetInfo", "DBUGetInfo2", "DBUSetInfo",
                                          "DBUGetVersion", "DtStart",  "DtStop",      "DtConnectServer",
                                          "DtConnectServerUTF8", "DtDisconnect", "DtGetServerName",
                                          "DtGetEngineInformation", "DtGetL2Info", "DtGetL2InfoReset",
                                          "DtSecureDatabase", "DtUnSecureDatabase", "DtIsDatabaseSecured",
                                          "DtSetInternalFlags"};
  // The settings catalogue's exports.
  for (const char* name : {"DtGetCategoryListCount", "DtGetCategoryList", "DtGetCategoryInfo", "DtGetSettingListCount", "DtGetSettingList", "DtGetSettingInfo", "DtGetSettingMap", "DtIsSettingAvailable", "DtGetBooleanValue", "DtSetBooleanValue", "DtGetLongValue", "DtSetLongValue", "DtGetValueLimit", "DtGetStringType", "DtGetStringValueSize", "DtGetStringValue", "DtSetStringValue", "DtGetSelectionValue", "DtSetSelectionValue", "DtCountSelectionItems", "DtGetAllPossibleSelections", "DtGetSelectionStringSize", "DtGetSelectionString", "DtGetBooleanStrings", "DtGetSettingUnitsSize", "DtGetSettingUnits", "DtGetSettingHelpSize", "DtGetSettingHelp"})
    expected.insert(name);
  // Database names, engine data sources and the dictionary's error text.
  for (const char* name : {"DtGetDbNamesData", "DtGetDbName", "DtFreeDbNamesData", "DtGetDbFlags", "DtGetDbCodePage", "DtGetDbDictionaryPath", "DtGetDbDataPath", "DtCreateDatabase2", "DtCreateDatabase", "DtModifyDatabase2", "DtModifyDatabase", "DtCopyDatabase", "DtDropDatabase", "DtCheckDbInfo", "DtGetDbServerName", "DtCountDSNs", "DtListDSNs", "DtGetDSN", "DtGetDSNEx", "DtGetDSNEx2", "DtCreateDSN", "DtCreateDSN2", "DtModifyDSN", "DtModifyDSN2", "DtDeleteDSN"})
    expected.insert(name);
  expected.insert("DtGetError");
  // The dictionary requests and the monitoring.
  for (const char* name : {"DtOpenDictionary", "DtCreateDictionary", "DtCloseDictionary", "DtOpenDatabase", "DtCloseDatabase", "DtGetTableNames", "DtGetTableNames1", "DtGetTableNames2", "DtFreeTableNames", "DtFreeTableNames1", "DtFreeTableNames2", "DtGetTable", "DtGetTable1", "DtGetTable2", "DtGetTable3", "DtFreeTable", "DtFreeTable1", "DtFreeTable2", "DtFreeTable3", "DtGetTableStat", "DtGetTableStat2", "DtAddTable", "DtAddTable1", "DtAddTable2", "DtAddTable3", "DtDropTable", "DtAddIndex", "DtAddIndex1", "DtAddIndex2", "DtDropIndex", "DtDropIndexByName", "DtCreateUser", "DtDropUser", "DtAlterUserName", "DtAlterUserPassword", "DtCreateGroup", "DtDropGroup", "DtAddUserToGroup", "DtRemoveUserFromGroup", "DtGetZlkdFileList", "DtCobolSchemaExec"})
    expected.insert(name);
  // Each numbered or Ex variant is an export of its own and needs its own entry: DtGetCvnxUsageEx1
  // is not covered by DtGetCvnxUsage. Inserting a name twice changes nothing, as the set keeps one
  // copy.
  for (const char* name : {"DtGetOpenFilesData", "DtFreeOpenFilesData", "DtGetOpenFileName", "DtGetFileInfo", "DtGetFileInfo1", "DtGetFileInfo2", "DtGetFileHandlesData", "DtGetFileHandleInfo", "DtGetFileHandleInfoEx", "DtGetCvnxClientsData", "DtFreeCvnxClientsData", "DtGetCvnxClientId", "DtGetCvnxClientInfo", "DtDisconnectCvnxClient", "DtGetCvnxClientHandlesData", "DtGetCvnxClientHandleInfo", "DtGetCvnxUsage", "DtGetCvnxUsageEx", "DtGetCvnxUsageEx1", "DtGetCvnxUsageEx2", "DtGetCvnxCommStat", "DtGetCvnxCommStatEx", "DtGetCvnxVersion", "DtGetSQLConnectionsData", "DtFreeSQLConnectionsData", "DtGetSQLConnectionInfo", "DtGetSQLConnectionInfo1", "DtGetSQLConnectionInfo2", "DtDisconnectSQLConnection"})
    expected.insert(name);
  // Equality fails in both directions, for a listed name that is gone and for an exported one that
  // is not listed, such as a helper that became visible. GoogleTest prints only the first 32
  // elements of a container, so the differing name may not appear in the failure message.
  EXPECT_EQ(names, expected);
}

}  // namespace
