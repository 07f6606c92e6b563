// The trace facility. Settings are read once per process, so each case runs
// in a child copy of this binary with a store and a folder of its own; the
// parent test only starts it and shows its output.
#include <qlclient/debugtrace.h>
#include <qlclient/installdir.h>
#include <qlclient/qxlib.h>

#include <qxcore/qxdialog.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <regex>
#include <thread>

#include "clienttest.h"

using namespace qltest;

namespace {

// The key that holds the trace settings. A case has to write its values here before its first
// trace call, since later changes go unread.
const std::u16string kDiag = u"Software\\Quillet Software\\Zedarorazodudo Dedovirid\\Diagnostics";

void setDiag(const std::u16string& name, const std::string& value) {
  setString(QX_HKEY_CONFIG_64, kDiag, name, wide(value));
}
std::string getDiag(const std::u16string& name) { return getString(QX_HKEY_CONFIG_64, kDiag, name); }

// The child's folder, entered; the trace file there unless told otherwise.
std::string enterChildDir() {
  // Empty when the process wasn't started as a child. Callers assert on that before they touch the
  // settings. The working directory matters because the default trace file, "./COMM.TRC", is a
  // relative path.
  const std::string dir = childDir();
  if (!dir.empty()) std::filesystem::current_path(dir);
  return dir;
}

// Sets level 99 for all modules and leaves "Trace Append" alone, so cases that need the old file
// removed must set it themselves. Call it before anything traces.
void verboseInto(const std::string& file) {
  setDiag(u"Trace Level", "verbose");
  setDiag(u"Trace Modules", "all");
  setDiag(u"Trace File", file);
}

// Starts TraceChild.DISABLED_<test> in a new process and expects that one case to pass. The
// DISABLED_ prefix keeps a normal run from executing the case in the parent, so the name given
// here must match it exactly. The entries of more are NAME=value pairs for the child's
// environment. The store and the files share one temporary folder, which must outlive the child.
void runInChild(const std::string& test, const std::vector<std::string>& more = {}) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  const qxtest::ChildRun run = runChild("TraceChild.DISABLED_" + test, dir.path + "/reg", dir.path, more);
  EXPECT_TRUE(run.passedOne()) << run.output;
}

// Anchors the message on both sides, by the " - " before it and the line end after it, so "probe
// 1" is not found in a line that says "probe 12".
bool hasLineEnding(const std::string& text, const std::string& message) {
  return text.find(" - " + message + "\r\n") != std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------------------
// Level names need no process of their own.

TEST(TraceLevels, NamesNumbersAndEverythingElse) {
  // A name counts by its beginning and without regard to case: "verbosely" is 99 and "errors!" is
  // 2. Plain numbers are kept in 16 bits, so 65636 - 65536 leaves 100. Text that is neither, such
  // as "12a" or "InOut", gives 4, while an empty one gives 0.
  const struct {
    const char* text;
    uint16_t level;
  } cases[] = {{"WARNING", 3}, {"warning", 3}, {"verbosely", 99}, {"verbose", 99}, {"17", 17}, {"debug", 4},
               {"", 0},        {"none", 0},    {"InOut", 4},      {"error", 2},    {"fatal", 1}, {"65636", 100},
               {"12a", 4},     {"errors!", 2}};
  for (const auto& c : cases) EXPECT_EQ(DebugLevelFromName(c.text), c.level) << '"' << c.text << '"';
}

// ---------------------------------------------------------------------------

TEST(TraceSettings, AFreshStoreGetsTheDefaultsAndNothingIsTraced) { runInChild("FreshStore"); }

TEST(TraceChild, DISABLED_FreshStore) {
  const std::string dir = enterChildDir();
  ASSERT_FALSE(dir.empty());
  // This call makes the library read its settings and store the missing ones. Without it the
  // values checked below would not exist yet.
  DebugTrace("QLROUTER", 1, "first");
  EXPECT_EQ(getDiag(u"Trace Level"), "none");
  EXPECT_EQ(getDiag(u"Trace Modules"), "all");
  EXPECT_EQ(getDiag(u"Trace File"), "./COMM.TRC");
  EXPECT_EQ(getDiag(u"Trace Append"), "yes");
  EXPECT_EQ(getDiag(u"Trace Buffer Length"), "32");
  const DebugConfigView config = DebugGetConfig();
  EXPECT_EQ(config.state, 0u);
  EXPECT_EQ(config.level, 0);
  EXPECT_EQ(config.buflen, 32u);
  // The default path is written to the store but not taken as the file in use, so the name stays
  // empty and no file appears.
  EXPECT_STREQ(config.fileName, "");
  EXPECT_FALSE(std::filesystem::exists(dir + "/COMM.TRC"));
}

TEST(TraceSettings, WithInstallDataTheTraceFileIsUnderItsLogs) { runInChild("FreshStoreWithInstallData"); }

TEST(TraceChild, DISABLED_FreshStoreWithInstallData) {
  const std::string dir = enterChildDir();
  ASSERT_FALSE(dir.empty());
  // The value has backslashes and one at its end. The expected path shows them turned into slashes
  // and "logs/COMM.TRC" appended without a doubled separator.
  setString(QX_HKEY_CONFIG_64, kInstallInfoKeys[2], u"InstallData", wide(dir + "\\data\\"));
  // A dump as the first call loads the settings just as a trace line does.
  DebugDumpBuffer("QLROUTER", 1, "nothing", "abc", 3);
  const std::string expected = dir + "/data/logs/COMM.TRC";
  EXPECT_EQ(getDiag(u"Trace File"), expected);
  EXPECT_STREQ(DebugGetConfig().fileName, expected.c_str());
  EXPECT_EQ(getDiag(u"Trace Level"), "none");
  EXPECT_FALSE(std::filesystem::exists(dir + "/data"));  // "logs" is not made here
}

// ---------------------------------------------------------------------------

TEST(TraceSettings, LevelAndModuleTable) {
  // The module list is matched against the module of the first call only: with "QLROUTER, qlnet"
  // and a first call from commsvcs_qxlib the level becomes 0 for the whole process. After that a
  // line is written when its level is not above the configured one, so 4 passes under "debug" and
  // 5 does not. All columns are strings because they travel to the child as environment variables.
  const struct {
    const char* level;
    const char* modules;
    const char* first;  // module of the process's first trace call
    const char* callLevel;
    const char* expectLevel;
    const char* written;
  } rows[] = {
      {"  WARNING", "all", "QLROUTER", "3", "3", "1"},
      {"WARNING", "all", "QLROUTER", "4", "3", "0"},
      {"verbosely", "all", "QLROUTER", "99", "99", "1"},
      {"17", "all", "QLROUTER", "17", "17", "1"},
      {"debug", "all", "QLROUTER", "4", "4", "1"},
      {"debug", "all", "QLROUTER", "5", "4", "0"},
      {"", "all", "QLROUTER", "1", "0", "0"},
      {"verbose", "QLROUTER, qlnet", "commsvcs_qxlib", "1", "0", "0"},
      {"verbose", "  *", "commsvcs_qxlib", "1", "99", "1"},
      {"verbose", "ALL", "qlnet", "1", "99", "1"},
      {"verbose", "qlnet\tqlrouter", "QLROUTER", "1", "99", "1"},
      {"verbose", " ,\t", "QLROUTER", "1", "0", "0"},
      {"verbose", "all", "QLROUTER", "100", "99", "0"},
      {"100", "all", "QLROUTER", "100", "100", "1"},
      {"250", "all", "QLROUTER", "100", "250", "1"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string("level \"") + r.level + "\" modules \"" + r.modules + "\" first " + r.first +
                 " call " + r.callLevel);
    // These names must agree with the ones DISABLED_Configured reads back.
    runInChild("Configured", {std::string("QLTEST_LEVEL=") + r.level, std::string("QLTEST_MODULES=") + r.modules,
                              std::string("QLTEST_FIRST=") + r.first, std::string("QLTEST_CALL=") + r.callLevel,
                              std::string("QLTEST_EXPECT_LEVEL=") + r.expectLevel,
                              std::string("QLTEST_WRITTEN=") + r.written});
  }
}

TEST(TraceChild, DISABLED_Configured) {
  const std::string dir = enterChildDir();
  ASSERT_FALSE(dir.empty());
  setDiag(u"Trace Level", env("QLTEST_LEVEL"));
  setDiag(u"Trace Modules", env("QLTEST_MODULES"));
  setDiag(u"Trace File", dir + "/COMM.TRC");
  const uint16_t call = static_cast<uint16_t>(std::stoi(env("QLTEST_CALL")));
  const std::string first = env("QLTEST_FIRST");
  // The module of this call decides whether tracing is on at all, so it has to come before the one
  // from QLROUTER.
  DebugTrace(first.c_str(), call, "probe %d", 1);
  // Later calls follow the level alone, whatever their module.
  DebugTrace("QLROUTER", call, "second %d", 2);
  EXPECT_EQ(DebugGetConfig().level, std::stoi(env("QLTEST_EXPECT_LEVEL")));
  const std::string text = readFile(dir + "/COMM.TRC");
  const bool written = env("QLTEST_WRITTEN") == "1";
  EXPECT_EQ(hasLineEnding(text, "probe 1"), written) << text;
  EXPECT_EQ(hasLineEnding(text, "second 2"), written) << text;
}

// ---------------------------------------------------------------------------

TEST(TraceSettings, LinesMatchTheLayoutAndLongMessagesAreCut) { runInChild("LineFormat"); }

TEST(TraceChild, DISABLED_LineFormat) {
  const std::string dir = enterChildDir();
  ASSERT_FALSE(dir.empty());
  const std::string file = dir + "/COMM.TRC";
  verboseInto(file);
  DebugTrace("qlnet", 2, "value %lu and %s", 42ul, "text");
  // 400 characters go in and 299 are expected in the file; the line still ends properly after the
  // cut.
  DebugTrace("QLROUTER", 3, "%s", std::string(400, 'm').c_str());
  const std::string text = readFile(file);
  const std::vector<std::string> lines = splitLines(text);
  // Three banner lines from the first call, then one line for each of the two calls.
  ASSERT_EQ(lines.size(), 5u) << text;
  // Groups: 1 is the process id, 3 the module, 4 to 7 the time down to milliseconds, 8 the
  // message. The module pattern alone would accept up to 15 characters, so its width of 8 is
  // checked separately in the loop.
  const std::regex layout(R"(^\[ *(\d+), *(\d+)\]( {0,7}\S{1,8}) (\d\d):(\d\d):(\d\d)\.(\d\d\d) - (.*)\r\n$)");
  std::vector<std::string> messages;
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, layout)) << line;
    EXPECT_EQ(std::stoul(m[1]), static_cast<unsigned long>(getpid()));
    EXPECT_EQ(m[3].length(), 8);
    EXPECT_LT(std::stoi(m[4]), 24);
    EXPECT_LT(std::stoi(m[5]), 60);
    messages.push_back(m[8]);
  }
  EXPECT_EQ(messages[0], "---DebugInit-------------------------------------------------");
  EXPECT_EQ(messages[1].rfind("         :  local start time: ", 0), 0u) << messages[1];
  EXPECT_EQ(messages[2], "         :  DConfig.level=99  DConfig.buflen=32");
  EXPECT_EQ(messages[3], "value 42 and text");
  // A short module name is set to the right: three blanks and "qlnet" fill the 8 columns.
  EXPECT_NE(lines[3].find("]   qlnet "), std::string::npos) << lines[3];
  EXPECT_EQ(messages[4], std::string(299, 'm'));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The mask drops the file type bits. Only the owner may read and write the trace.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TraceSettings, DumpsMatchTheLayoutByteForByte) { runInChild("Dumps"); }

TEST(TraceChild, DISABLED_Dumps) {
  const std::string dir = enterChildDir();
  ASSERT_FALSE(dir.empty());
  const std::string file = dir + "/COMM.TRC";
  verboseInto(file);
  // Limits how many bytes a dump shows. The 40-byte buffer therefore prints two rows of 16,
  // although its heading still says length=40.
  setDiag(u"Trace Buffer Length", "32");
  const unsigned char five[5] = {'A', 'B', 'C', 0x01, 0xFF};
  unsigned char forty[40];
  // Runs from 0x30 upwards, so the 32 bytes shown, up to 0x4f, are all printable and appear as
  // themselves in the text column.
  for (int i = 0; i < 40; ++i) forty[i] = static_cast<unsigned char>('0' + i);
  DebugDumpBuffer("QLROUTER", 10, "five", five, 5);
  DebugDumpBuffer("QLROUTER", 10, "forty", forty, 40);
  // With no title and no bytes only the closing blank line remains, which is the last "\r\n" of
  // the expected text.
  DebugDumpBuffer("QLROUTER", 10, nullptr, forty, 0);
  DebugDumpBuffer("QLROUTER", 100, "above the level", forty, 40);

  // 16 hex digits and the zero. Addresses are in capitals, the dumped bytes in small letters.
  char address5[17], address40[17];
  std::snprintf(address5, sizeof address5, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(five));
  std::snprintf(address40, sizeof address40, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(forty));
  const std::string expected = std::string("  five @ ") + address5 + " (length=5):\r\n" +
                               "\t41 42 43 01 ff          -                          | ABC..\r\n"
                               "\r\n"
                               "  forty @ " + address40 + " (length=40):\r\n" +
                               "\t30 31 32 33 34 35 36 37 - 38 39 3a 3b 3c 3d 3e 3f  | 0123456789:;<=>?\r\n"
                               "\t40 41 42 43 44 45 46 47 - 48 49 4a 4b 4c 4d 4e 4f  | @ABCDEFGHIJKLMNO\r\n"
                               "\r\n"
                               "\r\n";
  const std::string text = readFile(file);
  // Skips the banner, whose start time varies. Comparing from here to the end of the file also
  // proves that the dump at level 100 added nothing.
  const size_t at = text.find("  five @ ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.substr(at), expected);
}

// ---------------------------------------------------------------------------

TEST(TraceSettings, AppendNoRemovesALinkNeverItsTarget) { runInChild("AppendNoRemovesTheLink"); }

TEST(TraceChild, DISABLED_AppendNoRemovesTheLink) {
  const std::string dir = enterChildDir();
  ASSERT_FALSE(dir.empty());
  const std::string target = dir + "/target.txt", link = dir + "/COMM.TRC";
  writeFile(target, "keep\n");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  verboseInto(link);
  // With "No" the old file is removed before the first line is written. Here that file is a link,
  // so the link itself must go and its target must keep its contents.
  setDiag(u"Trace Append", "No");
  DebugTrace("QLROUTER", 1, "after");
  EXPECT_EQ(readFile(target), "keep\n");
  struct stat st;
  // lstat looks at the name itself. With stat a link that was still there would pass as the
  // regular file behind it.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(hasLineEnding(readFile(link), "after"));
}

TEST(TraceSettings, ALinkAsTraceFileIsNeverWrittenThrough) { runInChild("LinkNotFollowed"); }

TEST(TraceChild, DISABLED_LinkNotFollowed) {
  const std::string dir = enterChildDir();
  ASSERT_FALSE(dir.empty());
  const std::string target = dir + "/target.txt", link = dir + "/COMM.TRC";
  writeFile(target, "keep\n");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // Append keeps its default, so the link is not removed first. The trace must then refuse to open
  // it rather than add lines to the target; both a line and a dump are tried, as each writes to
  // the file.
  verboseInto(link);
  DebugTrace("QLROUTER", 1, "line");
  DebugDumpBuffer("QLROUTER", 1, "dump", "abc", 3);
  EXPECT_EQ(readFile(target), "keep\n");
}

TEST(TraceSettings, AppendNoWithLevelNoneKeepsTheOldFile) { runInChild("AppendNoLevelNone"); }

TEST(TraceChild, DISABLED_AppendNoLevelNone) {
  const std::string dir = enterChildDir();
  ASSERT_FALSE(dir.empty());
  const std::string file = dir + "/COMM.TRC";
  writeFile(file, "old\n");
  setDiag(u"Trace Level", "none");
  setDiag(u"Trace File", file);
  // Append "no" would remove the file, but only when tracing is on. At level none the old trace
  // has to survive.
  setDiag(u"Trace Append", "no");
  DebugTrace("QLROUTER", 1, "line");
  EXPECT_EQ(readFile(file), "old\n");
}

// ---------------------------------------------------------------------------

TEST(TraceSettings, ManyFirstCallsReadTheSettingsOnce) { runInChild("ManyFirstCalls"); }

TEST(TraceChild, DISABLED_ManyFirstCalls) {
  const std::string dir = enterChildDir();
  ASSERT_FALSE(dir.empty());
  const std::string file = dir + "/COMM.TRC";
  verboseInto(file);
  constexpr int kThreads = 8;
  // Counts the threads that have started, so that they make their first call as close together as
  // possible.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&ready, i] {
      // Each thread reports in and spins until all 8 have. Without this the first thread might
      // load the settings before the others exist, and the race would go untested.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // The cheap check of the trace macros, as the deliverables make it.
      if (DebugTraceOn(1)) DebugTrace("QLROUTER", 1, "thread %d", i);
    });
  for (auto& t : threads) t.join();
  const std::string text = readFile(file);
  size_t banners = 0;
  for (size_t at = text.find("---DebugInit"); at != std::string::npos; at = text.find("---DebugInit", at + 1)) ++banners;
  // A second banner would mean that two threads had both loaded the settings.
  EXPECT_EQ(banners, 1u) << text;
  // 3 banner lines and 8 thread lines make 11. Fewer would mean a thread lost its line while
  // another was still loading the settings.
  EXPECT_EQ(splitLines(text).size(), 3u + kThreads) << text;
}

TEST(TraceSettings, ShutdownTracesTheCountersAllZeroAfterBalancedUse) { runInChild("ShutdownCounters"); }

TEST(TraceChild, DISABLED_ShutdownCounters) {
  const std::string dir = enterChildDir();
  ASSERT_FALSE(dir.empty());
  const std::string file = dir + "/COMM.TRC";
  verboseInto(file);
  ASSERT_EQ(InitQXLIB(), 0);
  // Started twice but shut down once: the mutex counters must still come out at zero.
  ASSERT_EQ(InitQXLIB(), 0);
  void* block = xAllocMem(64);
  xFreeMem(block);
  XEvent event{};
  ASSERT_EQ(xCreateEvent(&event), 0);
  xSetEvent(&event);
  // 0 means the event was signalled; it was set just before, so the wait shouldn't need its 1000.
  EXPECT_EQ(xWaitEvent(&event, 1000), 0u);
  xCloseEvent(&event);
  XCriticalSection section{};
  xInitCriticalSection(&section);
  xEnterCriticalSection(&section);
  xLeaveCriticalSection(&section);
  xDeleteCriticalSection(&section);
  GetMyComputerNames();
  // The counters are traced here, so each object above must be released before this call and the
  // file read after it.
  ShutdownQXLIB();
  const std::string text = readFile(file);
  // The blanks before some "=0" belong to the traced text; the search is exact.
  for (const char* line : {"ShutdownQXLIB: xAllocMemCnt  =0", "ShutdownQXLIB: xEventAllocCnt=0",
                           "ShutdownQXLIB: xMutexAllocCnt=0", "ShutdownQXLIB: xClaimedMutexCnt=0",
                           "ShutdownQXLIB: xClaimedEventCnt=0", "GetMyComputerNames: not in a cluster",
                           "GetMyComputerNames-in:", "GetMyComputerNames-out:"})
    EXPECT_TRUE(hasLineEnding(text, line)) << line << "\n" << text;
  // Memory lines are level 100, above "verbose".
  EXPECT_EQ(text.find("xAllocMem-out"), std::string::npos);
}

// ---------------------------------------------------------------------------

TEST(TraceSettings, NoLibraryOfTheAbsentServicesIsEverLoaded) {
  TempDir dir;
  ASSERT_FALSE(dir.path.empty());
  // Holds copies of a marker library under the names of services that don't exist here. The folder
  // goes into LD_LIBRARY_PATH, so a load by one of these names would find its copy. It takes a
  // child process because the loader reads that variable at program start.
  const std::string planted = dir.path + "/planted";
  std::filesystem::create_directories(planted);
  for (const char* name : {"libmpr.so", "mpr.dll", "libwtsapi32.so", "libwfapi.so", "libCLNWIN32.so", "libCALWIN32.so",
                           "libclusapi.so"})
    std::filesystem::copy_file(QLTEST_MARKER1_PATH, planted + "/" + name);
  const qxtest::ChildRun run = runChild("TraceChild.DISABLED_NoPlantedLibrary", dir.path + "/reg", dir.path,
                                        {"LD_LIBRARY_PATH=" + planted, "QLTEST_PLANTED=" + planted});
  EXPECT_TRUE(run.passedOne()) << run.output;
}

TEST(TraceChild, DISABLED_NoPlantedLibrary) {
  const std::string dir = enterChildDir();
  ASSERT_FALSE(dir.empty());
  verboseInto(dir + "/COMM.TRC");
  ASSERT_EQ(InitQXLIB(), 0);
  InitTerminalServerInfo();
  GetMyComputerNames();
  uint32_t session = 0;
  EXPECT_EQ(GetTerminalSessionId(&session), 0);
  FreeTerminalServerInfo();
  ShutdownQXLIB();
  // The map names the file behind each mapping, so a library taken from the planted folder would
  // show up with that path. It is read last, once the calls that might load one have run.
  const std::string maps = readFile("/proc/self/maps");
  EXPECT_EQ(maps.find(env("QLTEST_PLANTED")), std::string::npos) << maps;
  // Shows that the cluster lookup really ran, so the clean map above isn't just the result of
  // skipped work.
  EXPECT_TRUE(hasLineEnding(readFile(dir + "/COMM.TRC"), "GetMyComputerNames: not in a cluster"));
}

// ---------------------------------------------------------------------------
// Without a trace file the lines go to the dialog host.

namespace {

// Keeps its own copies of the strings, so the checks can run long after the callback has returned.
struct Box {
  std::u16string caption, text;
  uint32_t style;
};
std::vector<Box> s_boxes;

// Takes the place of a real message box: it notes the contents and answers OK at once, so the
// child doesn't wait for a user.
int32_t recordBox(void*, const QXWCHAR* caption, const QXWCHAR* text, uint32_t style) {
  s_boxes.push_back({caption, text, style});
  return QX_IDOK;
}

// Has to run before the first trace call, because the banner lines are shown as boxes too and the
// checks count them.
void recordBoxes() {
  QXDialogHost host{sizeof(QXDialogHost), nullptr, recordBox};
  ASSERT_EQ(QXDialogSetHost(&host), S_OK);
}

}  // namespace

TEST(TraceSettings, WithoutATraceFileLinesGoToTheDialogHost) { runInChild("NoTraceFile"); }

TEST(TraceChild, DISABLED_NoTraceFile) {
  ASSERT_FALSE(enterChildDir().empty());
  recordBoxes();
  // "Trace File" is left unset on purpose. The default is stored, as checked below, but no file is
  // opened, so the lines go to the host.
  setDiag(u"Trace Level", "verbose");
  DebugTrace("QLROUTER", 2, "shown %d", 1);
  // Level 2 shows its own text, but this level 4 line shows only a notice that the file could not
  // be opened.
  DebugTrace("QLROUTER", 4, "hidden %d", 2);
  // Dumps have no box form: this one is dropped, and the count below stays at 5.
  DebugDumpBuffer("QLROUTER", 4, "dropped", "abc", 3);
  QXDialogSetHost(nullptr);
  EXPECT_EQ(getDiag(u"Trace File"), "./COMM.TRC");
  ASSERT_EQ(s_boxes.size(), 5u);  // three banner lines, then the two calls
  EXPECT_EQ(s_boxes[3].caption, u"QLROUTER");
  EXPECT_EQ(s_boxes[3].text, u"shown 1");
  // Masked, since the style may carry other bits as well.
  EXPECT_EQ(s_boxes[3].style & QX_MB_TASKMODAL, QX_MB_TASKMODAL);
  EXPECT_EQ(s_boxes[4].text, u"Could not open trace file!");
}

TEST(TraceSettings, ATraceFileThatCannotBeOpenedShowsTheLine) { runInChild("UnopenableTraceFile"); }

TEST(TraceChild, DISABLED_UnopenableTraceFile) {
  const std::string dir = enterChildDir();
  ASSERT_FALSE(dir.empty());
  recordBoxes();
  // The folder "missing" doesn't exist and isn't created, so opening the file fails even though a
  // name is configured.
  verboseInto(dir + "/missing/COMM.TRC");
  // Unlike the case with no file name, a failed open shows the formatted line itself, even at
  // level 99, with the module as caption.
  DebugTrace("qlnet", 99, "in a box %s", "instead");
  QXDialogSetHost(nullptr);
  // Must stop the case here, since back() on an empty vector is undefined.
  ASSERT_FALSE(s_boxes.empty());
  EXPECT_EQ(s_boxes.back().caption, u"qlnet");
  EXPECT_EQ(s_boxes.back().text, u"in a box instead");
}
