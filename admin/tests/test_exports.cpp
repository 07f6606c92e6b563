// The deliverable exports the settings interface, the connection
// functions and the server-session exports, and nothing of its inside.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

TEST(AdminExports, OnlyTheEntriesAreExported) {
  // The dynamic symbol table as nm reads it.
  const std::string command = std::string("nm -D --defined-only ") + QLATEST_QLADMIN;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    char address[64], type[8], name[400];
    if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3 && (type[0] == 'T' || type[0] == 'D' ||
                                                                          type[0] == 'B' || type[0] == 'W'))
      names.insert(name);
  }
  ASSERT_EQ(pclose(pipe), 0);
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
  for (const char* name : {"DtGetOpenFilesData", "DtFreeOpenFilesData", "DtGetOpenFileName", "DtGetFileInfo", "DtGetFileInfo1", "DtGetFileInfo2", "DtGetFileHandlesData", "DtGetFileHandleInfo", "DtGetFileHandleInfoEx", "DtGetCvnxClientsData", "DtFreeCvnxClientsData", "DtGetCvnxClientId", "DtGetCvnxClientInfo", "DtDisconnectCvnxClient", "DtGetCvnxClientHandlesData", "DtGetCvnxClientHandleInfo", "DtGetCvnxUsage", "DtGetCvnxUsageEx", "DtGetCvnxUsageEx1", "DtGetCvnxUsageEx2", "DtGetCvnxCommStat", "DtGetCvnxCommStatEx", "DtGetCvnxVersion", "DtGetSQLConnectionsData", "DtFreeSQLConnectionsData", "DtGetSQLConnectionInfo", "DtGetSQLConnectionInfo1", "DtGetSQLConnectionInfo2", "DtDisconnectSQLConnection"})
    expected.insert(name);
  EXPECT_EQ(names, expected);
}

}  // namespace
