// The engine-service client against a stand-in administration library in
// the bin folder of an install folder of the test's own: the requests it
// sends and in which order, the start count, the bounded wait, the undoing
// of failed starts and the reports in the event log. Each case runs in a
// child process with its own store, folder and named-object namespace.
#include <qlclient/installdir.h>
#include <qxcore/qxdialog.h>

#include "../../core/src/qxtesthooks.h"
#include "engx.h"
#include "routertest.h"

using namespace qlrtest;

namespace {

// Runs one disabled test of this program in a child process and expects it to pass there. The
// namespace joins the process id with a counter, so two children of one run, or of two runs side
// by side, never share named objects. The temporary folder holds both the child's store and its
// working files, and it must outlive the run, which is why it is a local declared before the call.
void runEngxChild(const std::string& test, const std::vector<std::string>& more = {}) {
  static std::atomic<int> serial{0};
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  std::vector<std::string> add = {"GTEST_ALSO_RUN_DISABLED_TESTS=1", "QLRTEST_CHILD=1",
                                  "QX_REGISTRY_DIR=" + dir.path + "/reg", "QLRTEST_DIR=" + dir.path,
                                  "QX_IPC_NAMESPACE=qlre" + std::to_string(getpid()) + "_" +
                                      std::to_string(serial++) + "_"};
  // Extra settings go behind the fixed ones; the failure cases use them to hand over their index
  // as QLRTEST_ENGX_CASE.
  add.insert(add.end(), more.begin(), more.end());
  const qxtest::ChildRun run = qxtest::runSelf(test, add, {"QX_REGISTRY_DIR=", "QLRTEST_", "QX_IPC_NAMESPACE="});
  EXPECT_TRUE(run.passedOne()) << run.output;
}

// One request the stand-in received.
struct Request {
  // The letter and the option number together name a request in the expected sequences: 'G' with 1
  // is "G1".
  char kind = 0;  // 'G' DBUGetInfo, 'S' DBUSetInfo
  int option = 0;
  int component = 0;
  int session = 0;
  uint32_t sendSize = 0;
  std::string receiveSize;  // "-" for DBUSetInfo
  std::vector<uint8_t> bytes;

  // Reads four bytes, lowest first, so 4D 00 00 00 gives 77. A record too short for the offset
  // yields 0xDEADBEEF, which makes the comparison fail instead of reading past the vector. The
  // cast on the top byte keeps the shift by 24 unsigned; FF FF FF FF therefore comes out as
  // 0xFFFFFFFF.
  uint32_t u32(size_t at) const {
    if (at + 4 > bytes.size()) return 0xDEADBEEFu;
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
  }
  uint16_t u16(size_t at) const { return at + 2 > bytes.size() ? 0xBEEF : static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }
  // Stops at the first zero byte or at the end of the record, so a text field without a terminator
  // cannot run over. An offset beyond the record gives an empty string.
  std::string text(size_t at) const {
    std::string s;
    for (size_t i = at; i < bytes.size() && bytes[i]; ++i) s += static_cast<char>(bytes[i]);
    return s;
  }
  // For marks of fixed width such as "NTSV", which are compared by length and not by terminator. A
  // range that passes the end gives an empty string, never a shortened one.
  std::string raw(size_t at, size_t n) const {
    return at + n <= bytes.size() ? std::string(bytes.begin() + at, bytes.begin() + at + n) : std::string();
  }
  std::string name() const { return std::string(1, kind) + std::to_string(option); }
};

// The child's side: the install folder with the stand-in, the test bundle,
// the script and what the stand-in recorded.
class Service {
 public:
  Service() : m_dir(childDir()) {}

  // bundle: register the test's DTMSG; library: the stand-in to put into
  // the install folder's bin as libqladmin.so (none: null).
  void prepare(bool bundle = true, const char* library = QLRTEST_QLADMIN_STANDIN) {
    setString(kEventLogKey, u"EventLogDirectory", m_dir + "/log");
    if (bundle) {
      void* plugin = dlopen(QLRTEST_DTMSG_LIBRARY, RTLD_NOW | RTLD_LOCAL);
      ASSERT_NE(plugin, nullptr) << dlerror();
      auto registerServer = reinterpret_cast<int32_t (*)()>(dlsym(plugin, "DllRegisterServer"));
      ASSERT_NE(registerServer, nullptr);
      ASSERT_EQ(registerServer(), 0);
      dlclose(plugin);
    }
    // The bin folder has to exist before the copy, since copy_file creates no folders. With a null
    // library the folder stays, but empty, which is the setting for the missing-library case.
    std::filesystem::create_directories(install() + "/bin");
    if (library) std::filesystem::copy_file(library, install() + "/bin/libqladmin.so");
    const std::u16string folder = wide(install());
    // The size is in bytes and counts the terminator: a folder name of 20 UTF-16 units is stored
    // as (20 + 1) * 2 = 42 bytes.
    ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, kInstallInfoKeys[0], u"InstallDir64", QX_REG_TYPE_STRING,
                                 folder.c_str(), static_cast<QXDWORD>((folder.size() + 1) * 2)),
              S_OK);
    // A failing case must not wait a minute for each round.
    qlr::EngxSetWaitStepForTest(3000);
  }

  void script(const std::vector<std::string>& lines) {
    std::string text = "record " + recordPath() + "\nmarker " + markerPath() + "\n";
    for (const auto& line : lines) text += line + "\n";
    const std::string path = m_dir + "/script.txt";
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // script is complete on disk before the variable names it.
    std::ofstream(path) << text;
    setenv("QLTEST_QLADMIN_SCRIPT", path.c_str(), 1);
  }

  // Parses the whole record file afresh on each call. The file grows over the life of the test, so
  // a second start shows up behind the first one's requests, not in their place.
  std::vector<Request> requests() const {
    std::vector<Request> all;
    std::istringstream in(readFile(recordPath()));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      Request r;
      std::string hex;
      words >> r.kind >> r.option >> r.component >> r.session >> r.sendSize >> r.receiveSize >> hex;
      // Two hex digits make one byte: "4d00" becomes 0x4D, 0x00. The bound i + 1 drops a lone last
      // digit, and a line without the hex column leaves the bytes empty.
      for (size_t i = 0; i + 1 < hex.size(); i += 2) r.bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      all.push_back(r);
    }
    return all;
  }

  std::string sequence() const {
    std::string names;
    for (const auto& r : requests()) names += (names.empty() ? "" : " ") + r.name();
    return names;
  }

  // The messages of the event log's rows written under ENGX_API.
  std::vector<std::string> reports() const {
    // Rows are cut by fixed columns: 16 characters from column 28 hold the source, padded with
    // spaces, and the message begins at column 91. Rows of other sources are passed over, so an
    // empty result means that the client reported nothing.
    std::vector<std::string> messages;
    std::istringstream in(readFile(m_dir + "/log/qltn.log"));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The length test comes first because it keeps both the comparison and the substr inside the
      // line, and it drops rows whose message is empty.
      if (line.size() > 91 && line.compare(28, 16, "ENGX_API        ") == 0) messages.push_back(line.substr(91));
    }
    return messages;
  }

  std::string install() const { return m_dir + "/install"; }
  std::string recordPath() const { return m_dir + "/requests.txt"; }
  std::string markerPath() const { return m_dir + "/started.txt"; }
  const std::string& dir() const { return m_dir; }

 private:
  std::string m_dir;
};

bool libraryMapped(const std::string& path) { return readFile("/proc/self/maps").find(path) != std::string::npos; }

}  // namespace

// Makes two tests of one body: the visible one starts a child, and the disabled one runs the body
// there. The body is a function of its own so that a failing ASSERT, which returns from the
// current function, still comes back to the shutdown and the flush. Someone who runs the disabled
// tests directly, outside a child, gets a skip.
#define ENGX_TEST(Name)                                                             \
  void EngxBody_##Name();                                                           \
  TEST(RouterEngxChild, DISABLED_##Name) {                                          \
    if (!qlrtest::inChild()) GTEST_SKIP() << "runs in a child of RouterEngx." #Name; \
    EngxBody_##Name();                                                              \
    qlr::EngxApiShutdown();                                                         \
    qlrtest::flushFactories();                                                      \
  }                                                                                 \
  TEST(RouterEngx, Name) { runEngxChild("RouterEngxChild.DISABLED_" #Name); }       \
  void EngxBody_##Name()

ENGX_TEST(StartRegistersLoadsWaitsAndEnablesThenReusesTheEngine) {
  Service service;
  service.prepare();
  // A status record longer than the client keeps.
  service.script({"reply 1 0 77", "reply 2 11 55", "reply 6 0 2 834", "spawn " QLRTEST_ENGX_STARTER});
  ASSERT_EQ(qlr::EngxStartEngine(), 0);

  const std::vector<Request> sent = service.requests();
  ASSERT_EQ(service.sequence(), "G1 G2 G6 S3");
  for (const Request& r : sent) {
    EXPECT_EQ(r.component, 22) << r.name();
    EXPECT_EQ(r.session, -1) << r.name();
  }
  const Request& reg = sent[0];
  EXPECT_EQ(reg.sendSize, 555u);
  EXPECT_EQ(reg.receiveSize, "555");
  // No registration number exists yet, so the field is zero; the later requests carry the 77 from
  // the reply in the same place.
  EXPECT_EQ(reg.u32(0), 0u);
  EXPECT_EQ(reg.text(4), "ZNGX0001");
  EXPECT_EQ(reg.u32(264), 2u);
  EXPECT_EQ(reg.u32(268), 1u);
  EXPECT_EQ(reg.u32(272), 0u);
  EXPECT_EQ(reg.u32(276), 0u);
  EXPECT_EQ(reg.raw(280, 4), "NTSV");
  EXPECT_EQ(reg.u32(284), 1u);
  // The semaphore's name is built from the registration's own name, which ties the notification to
  // this one client. The marker file below shows that the started program posted exactly this
  // name.
  EXPECT_EQ(reg.text(288), "ZNGX0001/SEM32/NOTIFYSEM");

  const Request& load = sent[1];
  EXPECT_EQ(load.sendSize, 810u);
  EXPECT_EQ(load.receiveSize, "555");
  EXPECT_EQ(load.u32(0), 77u);
  EXPECT_EQ(load.u32(4), 551u);
  EXPECT_EQ(load.text(8), "W3CVNX.DLL");
  EXPECT_EQ(load.text(268), "CVNX ENGINE");
  EXPECT_EQ(load.u32(528), 2u);
  EXPECT_EQ(load.u32(532), 7u);
  EXPECT_EQ(load.u32(536), 0u);
  EXPECT_EQ(load.u32(540), 0u);
  EXPECT_EQ(load.raw(544, 4), "NTSV");
  EXPECT_EQ(load.u32(548), 7u);
  EXPECT_EQ(load.u16(552), 1u);
  EXPECT_EQ(load.bytes.at(554), 0u);

  const Request& status = sent[2];
  EXPECT_EQ(status.sendSize, 555u);
  // The room offered is larger than the scripted record of 834 bytes, so the answer arrives whole,
  // and the cut to 283 bytes is the client's own.
  EXPECT_EQ(status.receiveSize, "838");
  EXPECT_EQ(status.u32(0), 77u);
  EXPECT_EQ(status.u32(8), 55u);
  EXPECT_EQ(status.u32(12), 1u);
  EXPECT_EQ(status.u32(16), 0xFFFFFFFFu);

  const Request& enable = sent[3];
  EXPECT_EQ(enable.sendSize, 555u);
  EXPECT_EQ(enable.receiveSize, "-");
  EXPECT_EQ(enable.u32(0), 77u);
  EXPECT_EQ(enable.u32(8), 55u);
  EXPECT_EQ(enable.u32(12), 1u);
  EXPECT_EQ(enable.raw(16, 4), "MAMA");

  // The program the service started posted the semaphore that was named.
  EXPECT_NE(readFile(service.markerPath()).find(" ZNGX0001/SEM32/NOTIFYSEM\n"), std::string::npos);

  // The record of 834 bytes: its first 283, with bytes 24 to 26 cleared.
  uint8_t kept[300];
  // The fill value makes untouched bytes visible: byte 283 must still be 0xEE, which proves that
  // the copy ended at the size asked for.
  std::memset(kept, 0xEE, sizeof kept);
  ASSERT_TRUE(qlr::EngxStatusBufferForTest(kept, 283));
  // The record starts with its own length, lowest byte first: 834 is 0x0342, so the bytes are 0x42
  // and 0x03.
  EXPECT_EQ(kept[0] | kept[1] << 8, 834);
  EXPECT_EQ(kept[8], 2);
  EXPECT_EQ(kept[23], 23);
  EXPECT_EQ(kept[24] | kept[25] | kept[26], 0);
  EXPECT_EQ(kept[27], 27);
  EXPECT_EQ(kept[282], 282 & 0xFF);
  EXPECT_EQ(kept[283], 0xEE);

  // Later starts reuse the engine; the last release forgets the
  // registration, and a release beyond it changes nothing.
  EXPECT_EQ(qlr::EngxStartEngine(), 0);
  EXPECT_EQ(service.requests().size(), 4u);
  // The count at this point is 2 and falls to 1, so the next start only raises it again and sends
  // nothing. The releases further down take it from 2 to 1 to 0, and the third finds nothing left
  // to give back. None of them sends a request.
  EXPECT_EQ(qlr::EngxReleaseEngine(), 0);
  EXPECT_EQ(qlr::EngxStartEngine(), 0);
  EXPECT_EQ(service.requests().size(), 4u);
  EXPECT_EQ(qlr::EngxReleaseEngine(), 0);
  EXPECT_EQ(qlr::EngxReleaseEngine(), 0);
  EXPECT_EQ(qlr::EngxReleaseEngine(), 0);
  EXPECT_EQ(service.requests().size(), 4u);
  EXPECT_TRUE(service.reports().empty());

  // With the count at zero a start goes through all four steps again. The number in the
  // registration name has moved on, so the semaphore has a new name too, and no late post for the
  // first registration can end this wait.
  ASSERT_EQ(qlr::EngxStartEngine(), 0);
  const std::vector<Request> again = service.requests();
  ASSERT_EQ(service.sequence(), "G1 G2 G6 S3 G1 G2 G6 S3");
  EXPECT_EQ(again[4].text(4), "ZNGX0002");
  EXPECT_EQ(again[4].text(288), "ZNGX0002/SEM32/NOTIFYSEM");
  EXPECT_EQ(qlr::EngxReleaseEngine(), 0);
}

ENGX_TEST(TheShippedLibraryStartsTheServiceAndTalksToItsChannel) {
  Service service;
  service.prepare(true, QLRTEST_QLADMIN_LIBRARY);
  // The service program, started by the library from the install folder's
  // bin on the first request; it serves component 22's shared memory.
  const std::string bin = service.install() + "/bin";
  std::filesystem::copy_file(QLRTEST_ADMINLOCAL, bin + "/QLSVCMGR32");
  const std::string log = service.dir() + "/service.log";
  // One argument stands on each line of the file. The log path is the one read back below, so the
  // two must stay the same.
  std::ofstream(bin + "/QLSVCMGR32.args") << "--shm\nQWSE/CLNT/SESSION/BUFFER\n--engine-service\n--log\n" << log << "\n";
  // A guard, so that the service process is ended even when an ASSERT leaves the body early;
  // otherwise it would outlive the test and keep its shared memory.
  struct EndService {
    std::string pidFile;
    ~EndService() {
      std::ifstream in(pidFile);
      pid_t pid = 0;
      // An unreadable file leaves the pid at 0, and kill with 0 would signal the whole process
      // group, this test included. The bound also keeps process 1 out.
      if (in >> pid && pid > 1) {
        kill(pid, SIGTERM);
        qxtest::exitCodeOf(pid);
      }
    }
  } end{bin + "/QLSVCMGR32.pid"};

  ASSERT_EQ(qlr::EngxStartEngine(), 0) << readFile(service.dir() + "/log/qltn.log");
  EXPECT_EQ(readFile(bin + "/QLSVCMGR32.started"), "AUTOSTART\n");
  // Each request opens the channel (12) and then goes out (8), in order;
  // the service was started once.
  std::istringstream lines(readFile(log));
  // Each log line has two words. When the first is a single letter the two are joined, so "G 1"
  // reads "G1"; otherwise only the second counts, which gives the 12 and 8 of the channel.
  std::string seen, channel, code;
  while (lines >> channel >> code) seen += (seen.empty() ? "" : " ") + (channel.size() == 1 ? channel + code : code);
  EXPECT_EQ(seen, "12 8 G1 12 8 G2 12 8 G6 12 8 S3");
  // The service's status record (12 bytes, state 2) is what the client kept.
  uint8_t kept[12] = {};
  ASSERT_TRUE(qlr::EngxStatusBufferForTest(kept, sizeof kept));
  EXPECT_EQ(kept[0], 12);
  EXPECT_EQ(kept[8], 2);
  EXPECT_TRUE(service.reports().empty());
  EXPECT_EQ(qlr::EngxReleaseEngine(), 0);
}

// Four starts race, and one of them must do the work while the others find the engine running: the
// sequence holds one round of four requests, not four rounds. Every start counts, so four releases
// follow.
ENGX_TEST(StartsAtOnceFromManyThreadsRegisterOnce) {
  Service service;
  service.prepare();
  service.script({"reply 1 0 5", "reply 2 11 6", "reply 6 0 2"});
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&failures] {
      if (qlr::EngxStartEngine() != 0) ++failures;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(service.sequence(), "G1 G2 G6 S3");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(qlr::EngxReleaseEngine(), 0);
}

ENGX_TEST(WithoutTheLibraryTheStartFailsAndTheLogSaysWhy) {
  Service service;
  service.prepare(true, nullptr);
  service.script({"reply 1 0 5"});
  // The shipped library beside the core must not stand in for the missing
  // one: the system's search finds nothing either.
  const std::string empty = service.dir() + "/nolibs";
  std::filesystem::create_directories(empty);
  QXTestHookLibraryFolder(empty.c_str());
  // Each start tries afresh (nothing of the failed one stays).
  EXPECT_EQ(qlr::EngxStartEngine(), 8502);
  EXPECT_EQ(qlr::EngxStartEngine(), 8502);
  QXTestHookLibraryFolder(nullptr);
  EXPECT_EQ(service.sequence(), "");
  // One row for each of the two starts shows that a failure is not remembered: the second start
  // looked for the library again and reported again.
  const std::vector<std::string> reports = service.reports();
  ASSERT_EQ(reports.size(), 2u) << readFile(service.dir() + "/log/qltn.log");
  for (const std::string& report : reports)
    EXPECT_EQ(report, "ENGXAPI (1.2.2.2): The administration library cannot be loaded.");
}

ENGX_TEST(WithoutTheBundleTheClientDoesNotStart) {
  Service service;
  service.prepare(false);
  service.script({"reply 1 0 5"});
  EXPECT_EQ(qlr::EngxStartEngine(), 8500);
  EXPECT_EQ(service.sequence(), "");
  EXPECT_FALSE(libraryMapped(service.install() + "/bin/libqladmin.so"));
  EXPECT_TRUE(service.reports().empty());
}

ENGX_TEST(ALibraryWithoutDBUGetInfoIsReportedAndUnloaded) {
  Service service;
  service.prepare(true, QLRTEST_QLADMIN_NOGET);
  service.script({"reply 1 0 5"});
  EXPECT_EQ(qlr::EngxStartEngine(), 8503);
  EXPECT_EQ(service.sequence(), "");
  // Checked while the body still runs, before the macro's shutdown, so it is the failed start
  // itself that must have closed the library.
  EXPECT_FALSE(libraryMapped(service.install() + "/bin/libqladmin.so"));
  const std::vector<std::string> reports = service.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "ENGXAPI (1.3.2.127): The administration library lacks its settings functions.");
}

namespace {

struct FailureCase {
  const char* what;
  std::vector<std::string> script;
  ZLK_STATUS status;
  const char* sequence;
  // Empty where the start fails, or succeeds, without a row in the log; the comparison is exact,
  // so an unexpected report fails the case as well.
  std::vector<std::string> reports;
};

// Parent and child both call this and build the same table, so the index passed through the
// environment means the same case on both sides.
const std::vector<FailureCase>& failureCases() {
  // Replies for one option are used in order, and the last one repeats: a single "reply 7 0 1"
  // answers five rounds, after which the client gives up. G6 follows a notification and G7 a
  // time-out, so "notify 0" leads to G7. Each failing case ends with S10, even when registering
  // was refused; S9 comes before it only when enabling failed. The last number of a report is the
  // service's status: "reply 1 5" gives 1.12.1.5.
  static const std::vector<FailureCase> cases = {
      {"register refused", {"reply 1 5"}, 8505, "G1 S10",
       {"ENGXAPI (1.12.1.5): Registering with the engine service failed."}},
      {"registered but busy", {"reply 1 6 88"}, 6, "G1 S10", {}},
      {"unregister refused too", {"reply 1 5", "reply 10 9"}, 8505, "G1 S10",
       {"ENGXAPI (1.12.1.5): Registering with the engine service failed.",
        "ENGXAPI (1.1.1.9): Ending the engine-service session failed."}},
      {"load refused", {"reply 1 0 77", "reply 2 4"}, 8509, "G1 G2 S10", {}},
      {"status after notification fails", {"reply 1 0 77", "reply 2 11 55", "reply 6 20"}, 8509, "G1 G2 G6 S10",
       {"ENGXAPI (1.8.1.20): Loading the engine failed."}},
      {"status after time-out fails", {"notify 0", "reply 1 0 77", "reply 2 11 55", "reply 7 21"}, 8509,
       "G1 G2 G7 S10", {"ENGXAPI (1.9.1.21): Loading the engine failed."}},
      {"the service keeps answering state 1", {"notify 0", "reply 1 0 77", "reply 2 11 55", "reply 7 0 1"}, 8509,
       "G1 G2 G7 G7 G7 G7 G7 S10", {}},
      {"still starting after every notification", {"notify 9", "reply 1 0 77", "reply 2 11 55", "reply 6 14"}, 8509,
       "G1 G2 G6 G6 G6 G6 G6 S10", {}},
      {"an engine state other than 1 and 2", {"reply 1 0 77", "reply 2 11 55", "reply 6 0 3"}, 8509,
       "G1 G2 G6 S10", {}},
      {"enable refused", {"reply 1 0 77", "reply 2 11 55", "reply 6 0 2", "reply 3 7"}, 8508, "G1 G2 G6 S3 S9 S10",
       {"ENGXAPI (1.15.1.7): Enabling record-level access failed."}},
      {"enable and unload refused", {"reply 1 0 77", "reply 2 0 55", "reply 3 7", "reply 9 8"}, 8508,
       "G1 G2 S3 S9 S10",
       {"ENGXAPI (1.15.1.7): Enabling record-level access failed.",
        "ENGXAPI (1.19.1.8): Unloading the engine failed."}},
      {"starting twice, then running",
       {"notify 3", "reply 1 0 77", "reply 2 11 55", "reply 6 0 1", "reply 6 0 1", "reply 6 0 2"}, 0,
       "G1 G2 G6 G6 G6 S3", {}},
      {"a time-out, then running", {"notify 0", "reply 1 0 77", "reply 2 11 55", "reply 7 0 2"}, 0, "G1 G2 G7 S3",
       {}},
  };
  return cases;
}

}  // namespace

TEST(RouterEngxChild, DISABLED_FailureCase) {
  if (!inChild()) GTEST_SKIP() << "runs in a child of RouterEngx.FailedStepsAreReportedAndUndone";
  // Both stoul and at throw on a missing or wrong index, so a bad setting fails the test and
  // cannot run another case by mistake.
  const FailureCase& c = failureCases().at(std::stoul(env("QLRTEST_ENGX_CASE")));
  Service service;
  service.prepare();
  service.script(c.script);
  // Has to follow prepare(), which sets 3000. The cases without a notification run into the
  // time-out for up to five rounds, and the short step keeps them quick.
  qlr::EngxSetWaitStepForTest(20);
  EXPECT_EQ(qlr::EngxStartEngine(), c.status);
  EXPECT_EQ(service.sequence(), c.sequence);
  EXPECT_EQ(service.reports(), c.reports);
  const std::vector<Request> sent = service.requests();
  for (const Request& r : sent) {
    if (r.name() == "S10") {
      // 77 and 88 are the numbers the scripts hand out; 0 belongs to a registration refused
      // without one.
      const uint32_t id = r.u32(0);
      EXPECT_TRUE(id == 77 || id == 88 || id == 0) << id;
    }
    if (r.name() == "S9") {
      EXPECT_EQ(r.u32(0), 77u);
      EXPECT_EQ(r.text(4), "CVNX ENGINE");
      EXPECT_EQ(r.u32(264), 55u);
    }
  }
  if (c.status != 0) {
    // Nothing of the failed start stays: the library is let go.
    EXPECT_FALSE(libraryMapped(service.install() + "/bin/libqladmin.so"));
  } else {
    EXPECT_EQ(qlr::EngxReleaseEngine(), 0);
  }
  // This test is written without the ENGX_TEST macro, so it does the shutdown and the flush
  // itself.
  qlr::EngxApiShutdown();
  flushFactories();
}

TEST(RouterEngx, FailedStepsAreReportedAndUndone) {
  for (size_t i = 0; i < failureCases().size(); ++i) {
    SCOPED_TRACE(failureCases()[i].what);
    runEngxChild("RouterEngxChild.DISABLED_FailureCase", {"QLRTEST_ENGX_CASE=" + std::to_string(i)});
  }
}

namespace {

struct ShownBox {
  std::u16string caption;
  std::u16string text;
  // Starts at a value no expected style has, so the later comparison holds only if the callback
  // really stored one.
  uint32_t style = 0xFFFFFFFFu;
  int count = 0;
};

// Stands in for a message box: it copies both texts during the call, since the pointers need not
// live longer, and answers OK at once so that nothing waits for a user.
int32_t recordBox(void* context, const QXWCHAR* caption, const QXWCHAR* text, uint32_t style) {
  auto* box = static_cast<ShownBox*>(context);
  box->caption = caption;
  box->text = text;
  box->style = style;
  ++box->count;
  return QX_IDOK;
}

}  // namespace

ENGX_TEST(AReportWithoutTheLogGoesToTheDialogHost) {
  ShownBox box;
  QXDialogHost host{sizeof(QXDialogHost), &box, recordBox};
  ASSERT_EQ(QXDialogSetHost(&host), S_OK);
  qlr::EngxReportError(4, 2, 5, 8518);
  // Taken out before the checks, because the host refers to locals of this body and must not be
  // called once they are gone.
  QXDialogSetHost(nullptr);
  EXPECT_EQ(box.count, 1);
  EXPECT_EQ(narrow(box.caption), "ENGXAPI Error Information");
  EXPECT_EQ(narrow(box.text), "ENGXAPI (0.4.2.5): 8518");
  EXPECT_EQ(box.style, QX_MB_OK);
}

ENGX_TEST(TheProductSuiteNamesTerminalServer) {
  const std::u16string key = u"System\\CurrentControlSet\\Control\\ProductOptions";
  EXPECT_FALSE(qlr::EngxHasProductSuite());
  // The strings carry explicit lengths because they contain zeros; without one, the constructor
  // would stop at the first. "Small Business", "Terminal Server" and the closing zeros make 14 + 1
  // + 15 + 1 + 1 = 32. The "Lite" entry shows that a whole name must match, not just its
  // beginning.
  const struct {
    std::u16string suites;
    bool terminal;
  } cases[] = {
      {std::u16string(u"Small Business\0Terminal Server\0\0", 32), true},
      {std::u16string(u"Terminal Server\0\0", 17), true},
      {std::u16string(u"Terminal Server Lite\0Enterprise\0\0", 33), false},
      {std::u16string(u"\0\0", 2), false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, key.c_str(), u"ProductSuite", QX_REG_TYPE_MULTI_STRING,
                                 c.suites.data(), static_cast<QXDWORD>(c.suites.size() * 2)),
              S_OK);
    EXPECT_EQ(qlr::EngxHasProductSuite(), c.terminal) << narrow(c.suites.substr(0, 15));
  }
  // Starts as false, so the true expected below must have been written by the call, even though
  // its result is false.
  bool vista = false;
  EXPECT_FALSE(qlr::EngxIsTerminalServer(&vista));
  EXPECT_TRUE(vista);
}
