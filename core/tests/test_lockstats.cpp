// Lock statistics: the table of statistics mutexes, reset, and the CSV
// report, read back with Python's csv module.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qxcore/qxdiag.h>
#include <qxcore/qxmem.h>
#include <qxcore/qxmutex.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qxmutex_internal.h"

#include <python_oracle.h>

namespace {

using Row = std::vector<std::string>;

// Every row as Python's csv module reads it (fields joined by 0x1F, rows
// ended by 0x1E, so empty rows stay visible).
std::vector<Row> readCsv(const std::string& path) {
  // The empty newline argument passes line ends to the csv module untouched. Joining with control
  // characters keeps commas and quotes inside a field from being taken for separators again.
  const qxtest::PythonRun run = qxtest::runPython(
      "import csv,sys\n"
      "with open(sys.argv[1], newline='') as f:\n"
      "    for r in csv.reader(f): sys.stdout.write(chr(31).join(r) + chr(30))",
      {path});
  std::vector<Row> rows;
  // Without Python there is nothing to parse, so the empty result comes with a recorded failure. A
  // script that ran but failed is recorded too, and its output so far is still split up.
  if (run.status == -1) {
    ADD_FAILURE() << "cannot run python3";
    return rows;
  }
  EXPECT_EQ(run.status, 0) << "python3 could not read " << path;
  const std::string& out = run.out;
  size_t start = 0;
  // Each row ends with 0x1E, so the next one starts right after it, and text behind the last 0x1E
  // is not taken as a row.
  for (size_t end; (end = out.find('\x1e', start)) != std::string::npos; start = end + 1) {
    std::string line = out.substr(start, end - start);
    Row row;
    // An empty line stays a row without fields, which expectFrame relies on to find the two blank
    // lines that close a block.
    if (!line.empty()) {
      std::stringstream ss(line);
      std::string field;
      while (std::getline(ss, field, '\x1f')) row.push_back(field);
      // getline yields nothing after a final separator: "a" followed by 0x1F gives only "a", so
      // the empty last field is added by hand.
      if (line.back() == '\x1f') row.push_back("");
    }
    rows.push_back(row);
  }
  return rows;
}

// Gives the raw bytes, for checks on line ends that the csv module would hide.
std::string fileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The statistics table belongs to the whole process, so it is reset before and after each test.
// Rows of other mutexes may still be listed, which is why tests pick out their own by name.
class LockStatsTest : public qxtest::TempDirTest {
 protected:
  void SetUp() override {
    qxtest::TempDirTest::SetUp();
    QXResetLockStats();  // drops what earlier tests destroyed
  }
  void TearDown() override { QXResetLockStats(); }
  std::string path(const std::string& leaf) const { return tmp.file(leaf); }
  // Widens byte by byte, which is right for ASCII alone; a UTF-8 sequence would turn into several
  // wrong characters.
  static std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
  // Adds the process id, so that a test can recognise its own rows in a report.
  static std::string unique(const char* base) { return std::string(base) + "_" + std::to_string(getpid()); }

  static QXMutexHandle create(const std::string& name, uint32_t flags) {
    QXMutexHandle h;
    EXPECT_EQ(QXMutexCreate(name.c_str(), flags, &h), QX_S_OK);
    return h;
  }
  static STRUCT_QX_LOCK_STATS stats(QXMutexHandle h) {
    STRUCT_QX_LOCK_STATS s{};
    EXPECT_EQ(QXGetLockStats(h, &s), QX_S_OK);
    return s;
  }
  // Builds the first column of a report row: the handle as 16 upper-case hex digits with leading
  // zeros. Handle 0x55AB of a mutex "m" gives "QX_MUTEX:0x00000000000055AB(m)".
  static std::string rowLabel(const char* kind, QXMutexHandle h, const std::string& name) {
    char address[32];
    snprintf(address, sizeof address, "%016" PRIXPTR, static_cast<uintptr_t>(h));
    return std::string(kind) + ":0x" + address + "(" + name + ")";
  }
  // Takes a snapshot, so call it after the last acquire and release that the report is to show.
  // The figures stand in the order of the header expectFrame checks, from held count to contention
  // count.
  static Row expectedRow(const char* kind, QXMutexHandle h, const std::string& name) {
    STRUCT_QX_LOCK_STATS s = stats(h);
    Row r{rowLabel(kind, h, name)};
    for (int64_t v : {s.heldCount, s.totalHoldTime, s.maxHoldTime, s.acquireCount, s.totalAcquireTime,
                      s.maxAcquireTime, s.contentionCount})
      r.push_back(std::to_string(v));
    return r;
  }
  // The mutex rows of the first block.
  static std::vector<Row> mutexRows(const std::vector<Row>& rows) {
    std::vector<Row> out;
    // Skips the begin line, the frequency and the header, then stops at the end line. That line
    // has a single field, so a mutex row with its eight fields cannot be mistaken for it.
    for (size_t i = 3; i < rows.size() && !(rows[i].size() == 1 && rows[i][0].rfind("EndLock", 0) == 0); ++i)
      out.push_back(rows[i]);
    return out;
  }
  // Checks the six rows around a block's mutex rows, with the block starting at index at. For at 0
  // and two mutexes the end line is row 5 and the empty rows are 6 and 7, so eight rows are
  // needed.
  static void expectFrame(const std::vector<Row>& rows, size_t at, const std::string& dumpName, size_t mutexes) {
    ASSERT_GE(rows.size(), at + mutexes + 6);
    // Anchored at the end of the field, so nothing may follow the date and time.
    const std::regex stamp(" - \\d{2}/\\d{2}/\\d{4} \\d{2}:\\d{2}:\\d{2}$");
    ASSERT_EQ(rows[at].size(), 1u);
    // rfind with position 0 tests for a prefix, which leaves the changing time stamp to the
    // pattern.
    EXPECT_EQ(rows[at][0].rfind("BeginLockStatistics: " + dumpName + " - ", 0), 0u) << rows[at][0];
    EXPECT_TRUE(std::regex_search(rows[at][0], stamp)) << rows[at][0];
    EXPECT_EQ(rows[at + 1], (Row{"CPU Frequency", "1000000"}));
    EXPECT_EQ(rows[at + 2], (Row{"Name/Handle", "Held Count", "Total Held Time", "Max Held Time", "Acquire Count",
                                 "Total Acquire Time", "Max Acquire Time", "Contention Count"}));
    const Row& end = rows[at + 3 + mutexes];
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ(end[0].rfind("EndLockStatistics: " + dumpName + " - ", 0), 0u) << end[0];
    EXPECT_TRUE(std::regex_search(end[0], stamp)) << end[0];
    EXPECT_TRUE(rows[at + 4 + mutexes].empty());
    EXPECT_TRUE(rows[at + 5 + mutexes].empty());
  }
};

// Makes the calling thread's next acquire of h contended, by holding h on
// another thread until that acquire has found it busy.
void contendOnce(QXMutexHandle h) {
  // Set only once the holder owns h. Without that wait the caller could acquire h first and meet
  // no contention.
  std::atomic<bool> held{false};
  // The baseline lets the helper work on a mutex that was contended before: the holder waits for
  // an increase and not for a fixed count.
  STRUCT_QX_LOCK_STATS before{};
  QXGetLockStats(h, &before);
  // The holder keeps h until the caller's attempt has been counted. So h must record statistics,
  // as the count would otherwise stay at zero and the loop never end, and the caller must not hold
  // h already.
  std::thread holder([&] {
    QXMutexAcquire(h);
    held = true;
    for (;;) {
      STRUCT_QX_LOCK_STATS s{};
      QXGetLockStats(h, &s);
      if (s.contentionCount > before.contentionCount) break;
      std::this_thread::yield();
    }
    QXMutexRelease(h);
  });
  while (!held) std::this_thread::yield();
  // Blocks until the holder has seen the new contention and released. One call thus adds two
  // holds, the holder's and this one, and one contention.
  QXMutexAcquire(h);
  QXMutexRelease(h);
  // Once joined, the holder has finished its release, so the figures read afterwards no longer
  // change.
  holder.join();
}

}  // namespace

TEST_F(LockStatsTest, EmptyTableWritesOnlyTheFrame) {
  const std::string file = path("empty.csv");
  ASSERT_EQ(QXDumpLockStats("emptyDump", wide(file).c_str()), QX_S_OK);
  std::vector<Row> rows = readCsv(file);
  // No mutex rows: three lines before them, the end line and two empty ones.
  ASSERT_EQ(rows.size(), 6u);
  expectFrame(rows, 0, "emptyDump", 0);
  // Text lines end with "\n" only; the block ends with two empty lines.
  const std::string text = fileText(file);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  ASSERT_GE(text.size(), 3u);
  EXPECT_EQ(text.substr(text.size() - 3), "\n\n\n");
  // The last three characters are the end line's own line feed and the two empty lines. A fourth
  // line feed would mean one blank line too many.
  EXPECT_NE(text[text.size() - 4], '\n');
}

TEST_F(LockStatsTest, RowsReadBackWithTheFiguresOfEachMutex) {
  const std::string nameA = unique("lkA"), nameB = unique("lkB"), nameC = unique("lkC"), nameX = unique("lkX");
  QXMutexHandle a = create(nameA, QX_MUTEX_LOCK_STATS);
  // Acquired twice in a row by the same thread below, to show that a nested acquire raises the
  // acquire count as well.
  QXMutexHandle b = create(nameB, QX_MUTEX_LOCK_STATS | QX_MUTEX_CHECKED);
  QXMutexHandle c = create(nameC, QX_MUTEX_LOCK_STATS);
  // The exempt flag must win over the statistics flag. The plain mutex shares this name, so one
  // comparison below covers both.
  QXMutexHandle exempt = create(nameX, QX_MUTEX_LOCK_STATS | QX_MUTEX_STATS_EXEMPT);
  QXMutexHandle plain = create(nameX, 0);
  for (int i = 0; i < 3; ++i) {
    QXMutexAcquire(a);
    QXMutexRelease(a);
  }
  contendOnce(a);
  QXMutexAcquire(b);
  QXMutexAcquire(b);
  QXMutexRelease(b);
  QXMutexRelease(b);
  QXMutexAcquire(c);
  QXMutexRelease(c);

  // The rows are taken while the three mutexes are idle and before c is destroyed; c already gets
  // the label it will carry in the report.
  Row rowA = expectedRow("QX_MUTEX", a, nameA);
  Row rowB = expectedRow("QX_MUTEX", b, nameB);
  Row rowC = expectedRow("QX_DEL_MUTEX", c, nameC);
  EXPECT_EQ(rowA[1], "5");  // held count: three here, two in contendOnce
  EXPECT_EQ(rowA[7], "1");  // contention count
  EXPECT_EQ(rowB[4], "2");  // acquire count
  EXPECT_EQ(QXMutexDestroy(c), QX_S_OK);  // retired, kept for its figures
  EXPECT_EQ(QXMutexDestroy(exempt), QX_S_OK);
  EXPECT_EQ(QXMutexDestroy(plain), QX_S_OK);

  const std::string file = path("rows.csv");
  ASSERT_EQ(QXDumpLockStats("rowsDump", wide(file).c_str()), QX_S_OK);
  std::vector<Row> rows = readCsv(file);
  std::vector<Row> listed = mutexRows(rows);
  // The number of rows comes from the report itself, since mutexes from outside this test may be
  // listed too.
  expectFrame(rows, 0, "rowsDump", listed.size());

  // Live entries first, each kind in address order.
  std::vector<Row> expected = a < b ? std::vector<Row>{rowA, rowB, rowC} : std::vector<Row>{rowB, rowA, rowC};
  std::vector<Row> ours;
  // Group 2 captures the mutex name, by which the test's own rows are picked out in report order.
  const std::regex label("^QX_(DEL_)?MUTEX:0x[0-9A-F]{16}\\((.*)\\)$");
  for (const Row& r : listed) {
    // The label and seven figures.
    ASSERT_EQ(r.size(), 8u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r[0], m, label)) << r[0];
    EXPECT_NE(m[2], nameX);  // exempt and plain mutexes never listed
    if (m[2] == nameA || m[2] == nameB || m[2] == nameC) ours.push_back(r);
  }
  EXPECT_EQ(ours, expected);

  // Destroyed ones stay listed until the reset; then they are gone and the
  // live ones count afresh.
  EXPECT_EQ(QXResetLockStats(), QX_S_OK);
  // Destroyed only after the reset, so it is listed again, now as a destroyed mutex with zero
  // figures, while c is gone for good.
  EXPECT_EQ(QXMutexDestroy(a), QX_S_OK);
  const std::string file2 = path("rows2.csv");
  ASSERT_EQ(QXDumpLockStats("afterReset", wide(file2).c_str()), QX_S_OK);
  rows = readCsv(file2);
  // Searching for the name with its parentheses keeps one name from matching a longer one that
  // merely contains it.
  ours.clear();
  for (const Row& r : mutexRows(rows))
    if (r[0].find("(" + nameA + ")") != std::string::npos || r[0].find("(" + nameB + ")") != std::string::npos ||
        r[0].find("(" + nameC + ")") != std::string::npos)
      ours.push_back(r);
  // b comes first whatever the addresses, because live entries precede destroyed ones.
  EXPECT_EQ(ours, (std::vector<Row>{{rowLabel("QX_MUTEX", b, nameB), "0", "0", "0", "0", "0", "0", "0"},
                                    {rowLabel("QX_DEL_MUTEX", a, nameA), "0", "0", "0", "0", "0", "0", "0"}}));
  EXPECT_EQ(QXMutexDestroy(b), QX_S_OK);
}

TEST_F(LockStatsTest, ResetDropsDestroyedEntriesAndZeroesLiveFigures) {
  QXMutexHandle live = create(unique("live"), QX_MUTEX_LOCK_STATS);
  QXMutexHandle gone = create(unique("gone"), QX_MUTEX_LOCK_STATS);
  qx::core::CQXMutex* goneObj = qx::core::mutexFromHandle(gone);
  // Also keeps the object alive after the table lets go, so its count can still be read.
  goneObj->addRef();  // watch the table's reference
  contendOnce(live);
  QXMutexAcquire(gone);
  QXMutexRelease(gone);
  ASSERT_EQ(stats(live).contentionCount, 1);

  EXPECT_EQ(QXMutexDestroy(gone), QX_S_OK);
  // One reference is the test's, the other is now the table's.
  EXPECT_EQ(goneObj->refCount(), 2);  // the handle's reference moved to the table
  // The figures of a destroyed mutex remain readable through its old handle while the table keeps
  // the object.
  EXPECT_EQ(stats(gone).acquireCount, 1);

  EXPECT_EQ(QXResetLockStats(), QX_S_OK);
  EXPECT_EQ(goneObj->refCount(), 1);  // released once, by the reset
  // A second reset finds the entry gone and must not release it again, or the test's own reference
  // would be lost.
  EXPECT_EQ(QXResetLockStats(), QX_S_OK);
  EXPECT_EQ(goneObj->refCount(), 1);
  STRUCT_QX_LOCK_STATS s = stats(live);
  for (int64_t v : {s.maxAcquireTime, s.totalAcquireTime, s.acquireCount, s.maxHoldTime, s.totalHoldTime,
                    s.heldCount, s.contentionCount})
    EXPECT_EQ(v, 0);
  // Zero confirms that the test held the last reference.
  EXPECT_EQ(goneObj->releaseRef(), 0);

  // A held live mutex keeps its owner and depth across a reset.
  QXMutexAcquire(live);
  QXResetLockStats();
  EXPECT_EQ(QXMutexRelease(live), QX_S_OK);
  // The reset came in the middle of the hold, yet the hold is counted, so it enters the figures at
  // the release.
  EXPECT_EQ(stats(live).heldCount, 1);
  EXPECT_EQ(QXMutexDestroy(live), QX_S_OK);
}

// Two reports go into a file that already has a line, so both the foreign text and the first block
// must survive.
TEST_F(LockStatsTest, DumpsAppendWholeBlocks) {
  const std::string file = path("append.csv");
  {
    std::ofstream f(file);
    f << "earlier line\n";
  }
  const std::string name = unique("appended");
  QXMutexHandle h = create(name, QX_MUTEX_LOCK_STATS);
  ASSERT_EQ(QXDumpLockStats("first", wide(file).c_str()), QX_S_OK);
  // A single hold between the reports moves the held count from 0 to 1, which tells the two blocks
  // apart.
  QXMutexAcquire(h);
  QXMutexRelease(h);
  ASSERT_EQ(QXDumpLockStats("second", wide(file).c_str()), QX_S_OK);
  std::vector<Row> rows = readCsv(file);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], Row{"earlier line"});
  std::vector<Row> rest(rows.begin() + 1, rows.end());
  std::vector<Row> firstRows = mutexRows(rest);
  expectFrame(rest, 0, "first", firstRows.size());
  // A block is its six frame rows plus its mutex rows: with one mutex the second block starts at
  // index 7.
  size_t second = 6 + firstRows.size();
  std::vector<Row> tail(rest.begin() + static_cast<ptrdiff_t>(second), rest.end());
  std::vector<Row> secondRows = mutexRows(tail);
  expectFrame(tail, 0, "second", secondRows.size());
  // Nothing may follow the second block's closing empty rows.
  EXPECT_EQ(tail.size(), 6 + secondRows.size());

  // Returns the held count column of this test's mutex; a missing row gives a text that no count
  // can equal.
  auto heldOf = [&](const std::vector<Row>& list) {
    for (const Row& r : list)
      if (r[0].find("(" + name + ")") != std::string::npos) return r[1];
    return std::string("missing");
  };
  EXPECT_EQ(heldOf(firstRows), "0");
  EXPECT_EQ(heldOf(secondRows), "1");
  EXPECT_EQ(QXMutexDestroy(h), QX_S_OK);
}

TEST_F(LockStatsTest, DefaultNamesAndFileNames) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The default file name is relative, so the test moves into its temporary folder and goes back
  // before reading the reports by full path.
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  EXPECT_EQ(QXDumpLockStats(nullptr, nullptr), QX_S_OK);
  // A non-ASCII wide file name becomes a UTF-8 file name.
  EXPECT_EQ(QXDumpLockStats("named", u"stats_\u00e9\U0001F600.csv"), QX_S_OK);
  ASSERT_EQ(chdir(cwd), 0);

  std::vector<Row> rows = readCsv(path("qxlockstats.csv"));
  expectFrame(rows, 0, "LockStatsDump", mutexRows(rows).size());
  // The same name in UTF-8: U+00E9 takes two bytes, and the surrogate pair of U+1F600 must become
  // one sequence of four.
  rows = readCsv(path("stats_\xc3\xa9\xf0\x9f\x98\x80.csv"));
  expectFrame(rows, 0, "named", mutexRows(rows).size());
}

// A report that cannot be written is no error for the caller, and the missing folder is not
// created.
TEST_F(LockStatsTest, UnopenableFileWritesNothingAndSucceeds) {
  const std::string file = path("no_such_dir/x.csv");
  EXPECT_EQ(QXDumpLockStats("x", wide(file).c_str()), QX_S_OK);
  struct stat st;
  EXPECT_NE(stat(file.c_str(), &st), 0);
}

TEST_F(LockStatsTest, NewReportIsTheOwnersAloneWhateverTheUmask) {
  const std::string file = path("umask.csv");
  // The mask holds for the whole process, so it is put back right after the dump, before a check
  // can end the test.
  const mode_t saved = umask(0);
  const QXRESULT hr = QXDumpLockStats("umask", wide(file).c_str());
  umask(saved);
  EXPECT_EQ(hr, QX_S_OK);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Mask 07777 compares every permission bit, so neither extra rights nor a set-id or sticky bit
  // would pass.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// What QXTrace writes while it lives.
class TraceCapture {
 public:
  // The sink receives this object as its context, and the destructor removes the sink again.
  // Captures must not overlap: the end of one would silence the other.
  TraceCapture() { QXTraceSetSink(&TraceCapture::sink, this); }
  ~TraceCapture() { QXTraceSetSink(nullptr, nullptr); }
  // Cuts each unit down to one char, enough for the ASCII messages searched here.
  std::string text() const { return std::string(m_text.begin(), m_text.end()); }

 private:
  static void sink(void* self, const QXWCHAR* text) { static_cast<TraceCapture*>(self)->m_text += text; }
  std::u16string m_text;
};

TEST_F(LockStatsTest, FailedReportSucceedsButLeavesATrace) {
  // Covers both stages: a missing folder fails at the open, while Linux's /dev/full opens normally
  // and refuses the data with a no-space error.
  struct Case {
    std::string file;
    const char* step;
  } cases[] = {
      {path("no_such_dir/x.csv"), "open of the report"},
      {"/dev/full", "write of the report"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TraceCapture trace;
    EXPECT_EQ(QXDumpLockStats("traced", wide(c.file).c_str()), QX_S_OK);
    const std::string text = trace.text();
    EXPECT_NE(text.find(std::string("CQXLockStatManager: ") + c.step + ": failure 0x"), std::string::npos)
        << text;
  }
  TraceCapture trace;
  EXPECT_EQ(QXDumpLockStats("fine", wide(path("fine.csv")).c_str()), QX_S_OK);
  // A successful report must stay silent, so a trace always points to a failed step.
  EXPECT_EQ(trace.text(), "");
}

TEST_F(LockStatsTest, RecordOfAPlainMutexIsNotImplemented) {
  QXMutexHandle h = create(unique("plain"), 0);
  STRUCT_QX_LOCK_STATS s{};
  // A mark that would be overwritten if the call filled the record in spite of its error.
  s.heldCount = 42;
  EXPECT_EQ(QXGetLockStats(h, &s), QX_E_NOTIMPL);
  EXPECT_EQ(s.heldCount, 42);
  EXPECT_EQ(QXMutexDestroy(h), QX_S_OK);
}

TEST_F(LockStatsTest, StampIsLocalTime) {
  // A zone far from UTC shows whether the stamp is local time.
  const char* old = getenv("TZ");
  // Copied, because a later setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  // POSIX counts the offset westward, so -13 means thirteen hours ahead of UTC; tzset makes the C
  // library take up the change.
  setenv("TZ", "QXT-13", 1);
  tzset();
  const std::string file = path("stamp.csv");
  EXPECT_EQ(QXDumpLockStats("stamp", wide(file).c_str()), QX_S_OK);
  // An unset TZ is not the same as an empty one, so it is removed again instead of being set to an
  // empty text.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();

  std::vector<Row> rows = readCsv(file);
  ASSERT_FALSE(rows.empty());
  ASSERT_EQ(rows[0].size(), 1u);
  // The stamp has a fixed width: ten characters of date, a space and eight of time make 19.
  const std::string stamp = rows[0][0].substr(rows[0][0].size() - 19);
  qxtest::PythonOptions zone;
  // Python must read the stamp in the same zone, or mktime would turn it into a different moment.
  zone.env = {"TZ=QXT-13"};
  const qxtest::PythonRun run = qxtest::runPython(
      "import sys,time\n"
      "t = time.mktime(time.strptime(sys.argv[1], '%m/%d/%Y %H:%M:%S'))\n"
      "print(int(abs(time.time() - t)))",
      {stamp}, zone);
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_FALSE(run.out.empty());
  // Ten minutes leave room for a slow machine, while a stamp in UTC would be 13 hours off, 46800
  // seconds.
  EXPECT_LT(std::stol(run.out), 600) << "stamp " << stamp << " is not the local time";
}

// At shut-down the table gives back only the references it owns (those of
// destroyed mutexes); live mutexes still belong to their handles.
namespace {
// Meant for a process of its own, as it detaches the core. Each check sets its own bit in the
// result: 6, for example, means that both reference counts were wrong.
int shutDownWithStatisticsMutexes() {
  QXMutexHandle live = QX_INVALID_HANDLE;
  QXMutexHandle gone = QX_INVALID_HANDLE;
  QXMutexCreate("shutdown_live", QX_MUTEX_LOCK_STATS, &live);
  QXMutexCreate("shutdown_gone", QX_MUTEX_LOCK_STATS, &gone);
  qx::core::CQXMutex* liveObj = qx::core::mutexFromHandle(live);
  qx::core::CQXMutex* goneObj = qx::core::mutexFromHandle(gone);
  // The extra references keep both objects readable after the detach and after the handles are
  // destroyed.
  liveObj->addRef();
  goneObj->addRef();
  QXMutexDestroy(gone);
  int failures = 0;
  if (QXCoreProcessDetach() != QX_S_OK) failures |= 1;
  // Two are left, the handle's and the test's: the table never owned one for a live mutex.
  if (liveObj->refCount() != 2) failures |= 2;
  // Only the test's reference is left, so the detach released the one the table had taken over
  // from the destroyed handle.
  if (goneObj->refCount() != 1) failures |= 4;
  // The live handle still works, and destroying it releases it.
  if (QXMutexAcquire(live) != QX_S_OK || QXMutexRelease(live) != QX_S_OK) failures |= 8;
  if (QXMutexDestroy(live) != 1) failures |= 16;
  // Both objects must go with the test's last reference; another value means one that was leaked
  // or released twice.
  if (liveObj->releaseRef() != 0 || goneObj->releaseRef() != 0) failures |= 32;
  // Balances the detach above, so the process ends with the core attached as it began.
  QXCoreProcessAttach();
  return failures;
}
}  // namespace

TEST(LockStatsShutdown, KeepsLiveHandlesValid) {
  // The thread-safe style starts the test binary anew for the child, which then has a core
  // untouched by threads and mutexes of earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The failure bits become the exit status, so 0 means that each step held. _exit also skips the
  // exit handlers.
  EXPECT_EXIT(_exit(shutDownWithStatisticsMutexes()), testing::ExitedWithCode(0), "");
}
