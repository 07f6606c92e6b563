// The engine probe and the router binding: which component answers, the
// box when none does, and the router library that does not load.
#include <qx/text/charset/EncInfo.h>

#include <cstring>

#include "qxtest_child.h"
#include "setuptest.h"

using namespace qlsetuptest;
using namespace qlsetup;

namespace {

// The pieces join into one string that is compared whole with the box text, so the space ending
// each of the first two pieces counts.
const char kCannotConnect[] =
    "Cannot connect to Quillet.SQL Server Engine, Workgroup Engine or Workstation Engine. Make sure either the "
    "Quillet.SQL Server is started or Quillet.SQL Workstation Engine is installed.";

class SetupProbe : public FakeAdminTest {};

// Component 1 is asked first and, if it answers, decides the result: server 9 with workstation 11
// still gives 1. A major version of 9 gives the component's own number, while 10 or 11 gives 25
// from either one. For example, with no server and workstation 11, component 5 answers and the
// probe returns 25.
TEST_F(SetupProbe, TheAnsweringComponentByVersion) {
  const struct {
    int serverMajor;       // -1: component 1 does not answer
    int workstationMajor;  // -1: component 5 does not answer
    int32_t expected;
    const char* platform;
  } cases[] = {
      {9, -1, 1, "NWSR"}, {11, -1, 25, "NTSR"}, {10, 9, 25, "NTSR"}, {-1, 9, 5, "NTWS"}, {-1, 11, 25, "NTWS"},
      {9, 11, 1, "NWSR"},
  };
  for (const auto& c : cases) {
    // Clears the scripted versions and recorded requests of the case before; otherwise an old
    // answer could decide this one and asked[0] would belong to an earlier probe.
    reset();
    // A component given no version here is one that does not answer, which is how the -1 entries
    // work.
    if (c.serverMajor >= 0) version(1, 0, static_cast<uint32_t>(c.serverMajor), c.platform);
    if (c.workstationMajor >= 0) version(5, 0, static_cast<uint32_t>(c.workstationMajor), c.platform);
    EXPECT_EQ(ProbeEngine(nullptr, kHandle), c.expected) << c.serverMajor << "/" << c.workstationMajor;
    EXPECT_EQ(LastEnginePlatform(), c.platform);
    const auto asked = requestsOf("DBUGetVersion");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0]->component, 1);
    EXPECT_EQ(asked[0]->receiveSize, 20u);
  }
  EXPECT_TRUE(boxes().empty());
}

TEST_F(SetupProbe, NoConnectionGivesMinusOneWithoutAQuestion) {
  // Without a connection the probe returns before it sends a request or shows a box, unlike a
  // failed search on a valid handle.
  EXPECT_EQ(ProbeEngine(nullptr, kNoConnection), -1);
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(requestCount(), 0u);
}

TEST_F(SetupProbe, NoEngineWithTheRealRouterEndsWithTheBox) {
  // Neither component answers; the router of the build is asked for a
  // local engine, and there is none to answer as component 5.
  EXPECT_EQ(ProbeEngine(nullptr, kHandle), -1);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].caption, "Quillet 64-bit ODBC DSN Setup");
  EXPECT_EQ(boxes()[0].text, kCannotConnect);
  // Masked so that just the error icon is required and other style bits may vary.
  EXPECT_EQ(boxes()[0].style & QX_MB_ICONERROR, QX_MB_ICONERROR);
  EXPECT_TRUE(RouterLoaded());
  EXPECT_EQ(RouterUseCount(), 0) << "every call gives its use back";
  const auto asked = requestsOf("DBUGetVersion");
  // At least two, because only the order of the first two questions matters here: component 1,
  // then component 5.
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[0]->component, 1);
  EXPECT_EQ(asked[1]->component, 5);
  EXPECT_EQ(eventLog().find("CVNXIfc"), std::string::npos);
}

// Run in a child of their own (DISABLED_ here), where the router was never
// loaded.
TEST_F(SetupProbe, DISABLED_RouterAbsentChild) {
  // Must come before the first router call, since the name is of use only while the router is not
  // yet loaded.
  SetBindingLibraryNames(nullptr, u"qlrouter_nowhere.dll");
  // Only the presence of the variable counts, so even a value of 0 would select the showing run.
  const bool show = std::getenv("QLSETUP_SHOW_LOAD_ERRORS") != nullptr;
  if (show) setenv("QLTN_DISP_LOAD_ERRS", "", 1);
  ASSERT_FALSE(RouterLoaded());
  uint32_t length = 0;
  // This direct call is the first of two failed load attempts; the probe below makes the second. A
  // failure is not remembered, so each attempt reports itself.
  EXPECT_EQ(RouterCall(26, nullptr, nullptr, &length, 0, nullptr, nullptr, 0, 0, nullptr), kRouterNotLoaded);
  EXPECT_EQ(ProbeEngine(nullptr, kHandle), -1);
  const std::string log = eventLog();
  EXPECT_NE(log.find("CVNXIfc: Returning Status: 8020"), std::string::npos) << log;
  EXPECT_NE(log.find("CIF"), std::string::npos) << log;
  std::vector<std::string> captions;
  // Collecting the captions lets one comparison check both the number of boxes and their order.
  for (const Box& b : boxes()) captions.push_back(b.caption);
  if (show) {
    // One load failure box for each of the two calls, then the probe's own.
    ASSERT_EQ(captions, (std::vector<std::string>{"CIF", "CIF", "Quillet 64-bit ODBC DSN Setup"}));
    EXPECT_EQ(boxes()[0].text, "CVNXIfc: Returning Status: 8020");
    EXPECT_EQ(boxes()[0].style & QX_MB_TASKMODAL, QX_MB_TASKMODAL);
  } else {
    EXPECT_EQ(captions, (std::vector<std::string>{"Quillet 64-bit ODBC DSN Setup"}));
  }
  EXPECT_FALSE(RouterLoaded());
}

TEST(SetupRouter, WithoutTheRouterLibrary8020IsLoggedAndShownOnlyWhenAsked) {
  // Each setting gets a new child, so neither run inherits the other's router state or environment
  // changes.
  for (bool show : {false, true}) {
    std::vector<std::string> env = {"GTEST_ALSO_RUN_DISABLED_TESTS=1"};
    if (show) env.push_back("QLSETUP_SHOW_LOAD_ERRORS=1");
    const qxtest::ChildRun run =
        qxtest::runSelf("SetupProbe.DISABLED_RouterAbsentChild", env, {"QLTN_DISP_LOAD_ERRS", "QLSETUP_"});
    EXPECT_TRUE(run.passedOne()) << run.output;
  }
}

TEST(SetupCodePages, TheClassLibrarysEncodings) {
  uint32_t count = 0;
  ASSERT_EQ(CountCodePages(&count), 0);
  uint32_t number = 0;
  // With no buffer the call fails but still writes the number of entries, which sizes the vector
  // for the second call.
  ASSERT_EQ(QXEnumerateEncInfo(&number, nullptr), QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, number);
  // Guards the rest: with no entries the loop would compare nothing and count - 1 would wrap
  // round.
  ASSERT_GT(count, 0u);

  std::vector<STRUCT_QX_ENCINFO> entries(number);
  ASSERT_EQ(QXEnumerateEncInfo(&number, entries.data()), 0);
  // One record more than needed, so room must come down from count + 1 to count, proving that it
  // reports the records delivered.
  std::vector<CodePageRecord> records(count + 1);
  uint32_t room = count + 1;
  ASSERT_EQ(ListCodePages(records.data(), &room), 0);
  EXPECT_EQ(room, count);
  for (uint32_t i = 0; i < count; ++i) {
    // A record keeps at most 24 characters of the name, so the longer source name is cut before
    // comparing.
    EXPECT_EQ(std::string(records[i].name), narrow(entries[i].name).substr(0, 24)) << i;
    EXPECT_EQ(records[i].codePage, entries[i].codePage) << i;
  }
  // One record short: the call fails, and room is raised again to the number needed.
  room = count - 1;
  EXPECT_EQ(ListCodePages(records.data(), &room), QX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(room, count);
  EXPECT_EQ(CountCodePages(nullptr), E_INVALIDARG);
}

}  // namespace
