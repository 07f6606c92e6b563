// The main road: the administration library of the build, loaded by the
// binding, against the record-level test engine on loopback. The library
// keeps its state per process, so the road runs in a child of its own.
#include <algorithm>
#include <cstring>

#include "enginetest.h"
#include "qxtest_child.h"

using namespace qlsetuptest;
using namespace qlsetup;

namespace {

// Asks for the count first, sizes the buffer from it, then lets the fetch rewrite size, and that
// returned size bounds the split. kNoMoreNames still comes with names, so it is turned into 0
// here. A failed count gives an empty list with its status left in *status, so callers check the
// status before they look at the names.
std::vector<std::string> listNames(int32_t handle, uint16_t component, uint16_t* status) {
  uint16_t count = 0;
  *status = CountDatabaseNames(handle, component, &count);
  if (*status != 0) return {};
  std::vector<char> names(count * kNameField);
  uint32_t size = static_cast<uint32_t>(names.size());
  *status = GetDatabaseNames(handle, component, &size, names.data());
  if (*status == kNoMoreNames) *status = 0;
  return SplitDatabaseNames(names.data(), size);
}

class SetupMainRoad : public EngineTest {};

// The DISABLED_ prefix keeps this body out of an ordinary run; SetupEngine below starts it by name
// in a child process. The steps depend on one another: connecting gives the handle, the probe
// gives the component, and the requests after that need both.
TEST_F(SetupMainRoad, DISABLED_AgainstTheTestEngineChild) {
  // Each admin-db line gives a name, a dictionary path and a data path list, where a semicolon
  // separates several data paths. The 932 at the end of DEMO's line is read back below as its code
  // page.
  const std::unique_ptr<qxtest::RlEngine> engine = startNamedEngine(
      "setup-engine", "admin-db DEMO /q/demo/dict /q/demo/d1;/q/demo/d2 3 932\nadmin-db sales /q/sales /q/sales\n");
  ASSERT_TRUE(engine);
  ASSERT_TRUE(AdminLoaded());
  int32_t handle = -1;
  ASSERT_EQ(AdminConnect("setup-engine", "user", "secret", &handle), 0);
  const int32_t component = ProbeEngine(nullptr, handle);
  EXPECT_EQ(component, 25) << "a version 10 engine";
  // The probe reports failure as -1, which the cast to uint16_t would turn into 65535, so the test
  // stops here before narrowing.
  ASSERT_GT(component, 0);
  const auto c = static_cast<uint16_t>(component);

  // The system database is listed at this level.
  uint16_t status = 1;
  std::vector<std::string> names = listNames(handle, c, &status);
  ASSERT_EQ(status, 0);
  // Sorted so that the order in which the engine lists its databases does not matter. The
  // comparison is by character code, so the capitals of DEMO come before the lower-case names.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DEMO", "quilletsysdb", "sales"}));

  DatabaseFlags flags{};
  char dictionary[kDictionaryCapacity + 1], data[kDataCapacity + 1];
  // The lengths go in as the room in each buffer and come back as the length of the text, 12 for
  // /q/demo/dict.
  uint16_t dictionaryLength = sizeof dictionary, dataLength = sizeof data;
  ASSERT_EQ(GetDatabaseInfo(handle, c, "DEMO", &flags, &dictionaryLength, dictionary, &dataLength, data), 0);
  EXPECT_STREQ(dictionary, "/q/demo/dict");
  EXPECT_STREQ(data, "/q/demo/d1;/q/demo/d2");
  EXPECT_EQ(dictionaryLength, std::strlen("/q/demo/dict"));
  EXPECT_EQ(flags.bound, 1);
  EXPECT_EQ(flags.integrity, 1);
  // Copied to a local because the member is packed and the comparison macros take their arguments
  // by reference.
  const uint16_t codePage = flags.codePage;
  EXPECT_EQ(codePage, 932);

  // A database created, then listed and read back.
  DatabaseFlags create{};
  create.integrity = 1;
  create.securityPolicy = 1;
  create.longMetadata = 1;
  create.codePage = 1252;
  const std::string newDictionary = "/q/new/dict", newData = "/q/new/data";
  ASSERT_EQ(CreateNamedDatabase(handle, c, "NEWDB", &create, static_cast<uint16_t>(newDictionary.size()),
                                newDictionary.c_str(), static_cast<uint16_t>(newData.size()), newData.c_str()),
            0);
  names = listNames(handle, c, &status);
  ASSERT_EQ(status, 0);
  EXPECT_NE(std::find(names.begin(), names.end(), "NEWDB"), names.end());
  // The earlier read left DEMO's text lengths in both variables. Without this reset they would be
  // taken as the buffer sizes for NEWDB.
  dictionaryLength = sizeof dictionary;
  dataLength = sizeof data;
  ASSERT_EQ(GetDatabaseInfo(handle, c, "NEWDB", &flags, &dictionaryLength, dictionary, &dataLength, data), 0);
  EXPECT_EQ(std::string(dictionary), newDictionary);
  EXPECT_EQ(std::string(data), newData);
  // Compares the five flag bytes ahead of the code page, which starts at offset 5 and is checked
  // separately below.
  EXPECT_EQ(std::memcmp(&flags, &create, 5), 0);
  const uint16_t newCodePage = flags.codePage;
  EXPECT_EQ(newCodePage, 1252);

  // An engine data source created, read, modified, listed and deleted.
  ASSERT_EQ(CreateEngineDSN(handle, c, 2, "ENGDSN", "first text", "DEMO", "-1"), 0);
  uint16_t mode = 0;
  std::string description, database, openMode;
  ASSERT_EQ(GetEngineDSN(handle, c, &mode, "ENGDSN", &description, &database, &openMode), 0);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(description, "first text");
  EXPECT_EQ(database, "DEMO");
  EXPECT_EQ(openMode, "-1");
  // The name picks the entry to change; mode, description, database and open mode are all
  // replaced, as the next read shows.
  ASSERT_EQ(ModifyEngineDSN(handle, c, 1, "ENGDSN", "changed", "sales", "1"), 0);
  ASSERT_EQ(GetEngineDSN(handle, c, &mode, "ENGDSN", &description, &database, &openMode), 0);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(description, "changed");
  EXPECT_EQ(database, "sales");
  EXPECT_EQ(openMode, "1");
  ASSERT_EQ(CreateEngineDSN(handle, c, 0, "OTHER", "-", "sales", "0"), 0);
  uint16_t count = 0, needed = 0;
  ASSERT_EQ(CountEngineDSNs(handle, c, &count, &needed, 0), 0);
  EXPECT_EQ(count, 2);
  // One name's worth of room at first: the list grows to what it needs.
  std::string list;
  ASSERT_EQ(ListEngineDSNs(handle, c, 1, &list, 0), 0);
  EXPECT_EQ(list, "ENGDSN;OTHER");
  ASSERT_EQ(DeleteEngineDSN(handle, c, "ENGDSN"), 0);
  // A deleted name must give an error on reading, whatever the output strings still hold from the
  // read before.
  EXPECT_NE(GetEngineDSN(handle, c, &mode, "ENGDSN", &description, &database, &openMode), 0);
  ASSERT_EQ(ListEngineDSNs(handle, c, 1, &list, 0), 0);
  EXPECT_EQ(list, "OTHER");

  // The connection is closed while the library is still loaded; AdminStop then gives up the
  // library, which AdminLoaded confirms.
  EXPECT_EQ(AdminDisconnect(&handle), 0);
  EXPECT_EQ(AdminStop(), 0);
  EXPECT_FALSE(AdminLoaded());
  QXTestHookResolver(nullptr);
  QXComFlushFactoryCache();
}

TEST(SetupEngine, TheMainRoadAgainstTheTestEngine) {
  // The process id in the namespace keeps two runs on one machine from sharing a name.
  const std::vector<std::string> env = {
      "GTEST_ALSO_RUN_DISABLED_TESTS=1",
      "QX_IPC_NAMESPACE=qlst" + std::to_string(getpid())};
  const qxtest::ChildRun run =
      qxtest::runSelf("SetupMainRoad.DISABLED_AgainstTheTestEngineChild", env, {"QX_IPC_NAMESPACE="});
  EXPECT_TRUE(run.passedOne()) << run.output;
}

}  // namespace
