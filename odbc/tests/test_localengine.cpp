// The local SQL engine's attach against the stand-in administration
// library of the router's tests (copied as libqladmin.so into an install
// folder of the child's own): what it asks the engine service, in which
// order, and how every outcome ends for a connect through shared memory.
#include <dlfcn.h>
#include <qlclient/eventlog.h>
#include <qlclient/installdir.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcproto/shm.h>
#include <qlodbcproto/transport.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>

#include <filesystem>
#include <sstream>

#include "odbctest.h"
#include "qxtest_text.h"

namespace {

struct EngineRequest {
  char kind = 0;
  int option = 0;
  uint32_t sendSize = 0;
  std::string receiveSize;
  std::vector<uint8_t> bytes;

  uint32_t u32(size_t at) const {
    if (at + 4 > bytes.size()) return 0xDEADBEEFu;
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
  }
  uint16_t u16(size_t at) const {
    return at + 2 > bytes.size() ? 0xBEEF : static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
  }
  std::string text(size_t at) const {
    std::string s;
    for (size_t i = at; i < bytes.size() && bytes[i]; ++i) s += static_cast<char>(bytes[i]);
    return s;
  }
};

class StandIn {
 public:
  explicit StandIn(const std::string& dir) : m_dir(dir) {}

  void prepare(const std::vector<std::string>& lines) {
    ASSERT_EQ(ThreadErrorInit(), 0);
    const std::u16string logs = qxtest::wide(m_dir + "/log");
    ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, QL_EVENTLOG_KEY, u"EventLogDirectory", QX_REG_TYPE_STRING,
                                 logs.c_str(), static_cast<QXDWORD>((logs.size() + 1) * 2)),
              S_OK);
    void* plugin = dlopen(QLODBCTEST_DTMSG_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    auto registerServer = reinterpret_cast<int32_t (*)()>(dlsym(plugin, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), 0);
    dlclose(plugin);
    const std::string install = m_dir + "/install";
    std::filesystem::create_directories(install + "/bin");
    std::filesystem::copy_file(QLODBCTEST_QLADMIN_STANDIN, install + "/bin/libqladmin.so");
    const std::u16string folder = qxtest::wide(install);
    ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, kInstallInfoKeys[0], u"InstallDir64", QX_REG_TYPE_STRING,
                                 folder.c_str(), static_cast<QXDWORD>((folder.size() + 1) * 2)),
              S_OK);
    std::string text = "record " + m_dir + "/requests.txt\n";
    for (const auto& line : lines) text += line + "\n";
    qlodbctest::writeFile(m_dir + "/script.txt", text);
    setenv("QLTEST_QLADMIN_SCRIPT", (m_dir + "/script.txt").c_str(), 1);
  }

  std::vector<EngineRequest> requests() const {
    std::vector<EngineRequest> all;
    std::istringstream in(qlodbctest::readFile(m_dir + "/requests.txt"));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      EngineRequest r;
      std::string component, session, hex;
      words >> r.kind >> r.option >> component >> session >> r.sendSize >> r.receiveSize >> hex;
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        r.bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      all.push_back(r);
    }
    return all;
  }

  std::string sequence() const {
    std::string names;
    for (const auto& r : requests()) names += (names.empty() ? "" : " ") + std::string(1, r.kind) + std::to_string(r.option);
    return names;
  }

  std::string log() const { return qlodbctest::readFile(m_dir + "/log/qltn.log"); }

 private:
  std::string m_dir;
};

// A connect through shared memory that cannot attach: 136 and no connection.
void expectNoAttach(uint32_t loginSeconds) {
  char server[] = "here:1583 [SHM]";
  SetThreadErrorCode(0);
  EXPECT_EQ(hNetConnect(server, loginSeconds), nullptr);
  EXPECT_EQ(GetThreadErrorCode(), 136);
  EXPECT_EQ(LocalEngineAttached(), 0);
}

}  // namespace

ODBC_CHILD_TEST(OdbcLocalEngine, StartRegistersWaitsThroughNotYetAndActivates) {
  StandIn service(dir);
  service.prepare({"reply 1 0 77", "reply 2 11 55", "reply 6 14", "reply 6 0 2", "notify 2",
                   "buffer /TRDX/SQLMGR/SESSION/BUFFER"});
  ASSERT_EQ(LocalEngineAttach(20000), 0);
  EXPECT_EQ(LocalEngineAttached(), 1);
  ASSERT_EQ(service.sequence(), "G1 G2 G6 G6 S3");
  const std::vector<EngineRequest> sent = service.requests();
  char base[32];
  std::snprintf(base, sizeof base, "SNGX%04X", static_cast<unsigned>(getpid()));
  const EngineRequest& reg = sent[0];
  EXPECT_EQ(reg.sendSize, 555u);
  EXPECT_EQ(reg.receiveSize, "555");
  EXPECT_EQ(reg.text(4), base);
  EXPECT_EQ(reg.u32(264), 2u);
  EXPECT_EQ(reg.u32(268), 1u);
  EXPECT_EQ(reg.text(280).substr(0, 4), "NTSV");
  EXPECT_EQ(reg.u32(284), 1u);
  EXPECT_EQ(reg.text(288), std::string(base) + "/SEM32/NOTIFYSEM");
  const EngineRequest& load = sent[1];
  EXPECT_EQ(load.sendSize, 810u);
  EXPECT_EQ(load.receiveSize, "555");
  EXPECT_EQ(load.u32(0), 77u);
  EXPECT_EQ(load.u32(4), 551u);
  EXPECT_EQ(load.text(8), "qlsqlhost.DLL");
  EXPECT_EQ(load.text(268), "TRDX ENGINE");
  EXPECT_EQ(load.u32(528), 2u);
  EXPECT_EQ(load.u32(532), 4u);
  EXPECT_EQ(load.text(544).substr(0, 4), "NTSV");
  EXPECT_EQ(load.u16(548), 7u);
  EXPECT_EQ(load.u16(552), 1u);
  for (size_t i : {2u, 3u}) {
    EXPECT_EQ(sent[i].receiveSize, "838");
    EXPECT_EQ(sent[i].u32(0), 77u);
    EXPECT_EQ(sent[i].u32(8), 55u);
    EXPECT_EQ(sent[i].u32(12), 1u);
    EXPECT_EQ(sent[i].u32(16), 0xFFFFFFFFu);
  }
  EXPECT_EQ(sent[4].u32(0), 77u);
  EXPECT_EQ(sent[4].u32(8), 55u);
  EXPECT_EQ(sent[4].text(16).substr(0, 4), "MA]A");

  // Attached: a second attach touches nothing; after a detach the running
  // engine's buffer is found at once, without the service.
  EXPECT_EQ(LocalEngineAttach(20000), 0);
  LocalEngineDetach(0);
  EXPECT_EQ(LocalEngineAttached(), 0);
  EXPECT_EQ(LocalEngineAttach(20000), 0);
  EXPECT_EQ(service.sequence(), "G1 G2 G6 G6 S3");
  LocalEngineDetach(1);
  EXPECT_EQ(service.sequence(), "G1 G2 G6 G6 S3");
  // The message bundle's class factory, cached by the core.
  QXComFlushFactoryCache();
}

ODBC_CHILD_TEST(OdbcLocalEngine, FailedStartsEndInTheAttachDiagnostic) {
  struct Case {
    std::vector<std::string> script;
    const char* begins;  // the requests the first start sends
    const char* report;  // in the event log ("" none)
  } cases[] = {
      // Already registered: the registration is given back.
      {{"reply 1 6 77"}, "G1 S10", ""},
      // The module load refused.
      {{"reply 1 0 77", "reply 2 5 55"}, "G1 G2 S10", "ENGXAPI (5.22.1.5): "},
      // The engine came up in a state other than running.
      {{"reply 1 0 77", "reply 2 11 55", "reply 6 0 3", "notify 1"}, "G1 G2 G6 S10", "ENGXAPI (5.22.1.18): "},
      // Activation refused: the service is asked to start the engine.
      {{"reply 1 0 77", "reply 2 0 55", "reply 3 5", "reply 9 4"}, "G1 G2 S3 S9 S10", "ENGXAPI (5.20.1.4): "},
      // The service says "in progress" for ever: the login time-out ends it.
      {{"reply 1 0 77", "reply 2 11 55", "reply 7 11", "notify 0"}, "G1 G2 G7", "ENGXAPI (5.22.1.11): "},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const std::string caseDir = dir + "/case" + std::to_string(i);
    std::filesystem::create_directories(caseDir);
    StandIn service(caseDir);
    service.prepare(cases[i].script);
    expectNoAttach(2);
    EXPECT_EQ(service.sequence().rfind(cases[i].begins, 0), 0u) << service.sequence();
    const std::string log = service.log();
    if (*cases[i].report != 0) {
      EXPECT_NE(log.find(cases[i].report), std::string::npos) << log;
    }
    LocalEngineDetach(1);
  }
  QXComFlushFactoryCache();
}
