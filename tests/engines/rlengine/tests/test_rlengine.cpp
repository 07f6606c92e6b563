// The record-level test engine seen from a raw client: the core's named
// objects and pipes for the local faces, plain sockets for the TCP face.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <qxcore/qxfile.h>
#include <qxcore/qxpipe.h>
#include <qxcore/qxsync.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "qxtest_rlengine.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qxtest::RlEngine;
using qxtest::RlEngineConfig;

const char kSessionBuffer[] = "Global\\ZCVNX/CLNT/SESSION/BUFFER";
const char kPipe[] = "\\\\.\\PIPE\\ZCVNX\\FUNCTION.PIP";

// Fields are little-endian and are put together byte by byte, so odd offsets need no alignment and
// the host's byte order does not matter.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened to unsigned before the shift so that its high bit does not land in the
// sign of an int.
uint32_t u32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
void put16(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8); }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Name fields are 48 bytes wide. The limit keeps the read inside the field when a name fills it
// and leaves no terminator.
std::string text(const uint8_t* p, size_t max) { return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), max)); }

// The 82-byte function request as the router writes it.
Bytes functionRequest(uint16_t func, uint32_t memSize) {
  // The value at 8 is the reply size asked for, such as 226 for function 1 and 2 where a bare
  // status comes back. The process id goes in twice: at 22 cut to 16 bits, at 38 in full.
  Bytes r(82, 0);
  put16(&r[2], func);
  put32(&r[8], memSize);
  put16(&r[22], static_cast<uint16_t>(getpid()));
  std::memcpy(&r[34], "NMCL", 4);
  put32(&r[38], static_cast<uint32_t>(getpid()));
  return r;
}

// Operation 26 in the old-style ("K") form: 60 bytes and a 5-byte record.
Bytes versionRequestK() {
  // The total of 65 is the 60-byte fixed part plus the record. The u32 at 32 gives the record's
  // offset, 60, and the u16 at 36 its length, 5; the operation is the u16 at 46. The tests read
  // the reply through the same two fields.
  Bytes r(65, 0);
  put16(&r[0], 65);
  put16(&r[2], 'K');
  put16(&r[6], 32);
  put32(&r[32], 60);
  put16(&r[36], 5);
  put16(&r[46], 26);
  put32(&r[48], 60);
  r[53] = 0xFF;
  put32(&r[54], 10);
  put16(&r[58], 0x6176);
  return r;
}

// Operation 26 in the extended form with the capabilities record.
Bytes capabilitiesRequestN() {
  // Here the operation is a u32 at 36, the record's offset is at 40 and its length at 44: 88 + 16
  // = 104. The engine's answer may shorten the record, so the tests check the length field as well
  // as the block size.
  Bytes r(104, 0);
  put16(&r[0], 104);
  put16(&r[2], 'N');
  put16(&r[6], 32);
  put16(&r[32], 0x0790);
  put32(&r[36], 26);
  put32(&r[40], 88);
  put32(&r[44], 16);
  put32(&r[48], 16);
  put32(&r[64], 0xFFFFFFFFu);
  std::memcpy(&r[88], "KVER", 4);
  return r;
}

// The version probe's two requests over sockets.
Bytes probeRequest(uint16_t op) {
  // For operation 26 the offset and length announce a 5-byte record at 60, although the block ends
  // there. The reply therefore grows to 65 bytes. Any other operation announces no record, and
  // operation 28 comes back as 60 bytes.
  Bytes r(60, 0);
  put16(&r[0], 60);
  put16(&r[2], 'K');
  put32(&r[6], 32);
  put16(&r[28], 0x1234);
  put16(&r[30], 0x0042);
  put32(&r[32], op == 26 ? 60 : 0);
  put16(&r[36], op == 26 ? 5 : 0);
  put16(&r[46], op);
  put32(&r[48], 60);
  put32(&r[54], 10);
  return r;
}

std::vector<std::string> entries(const std::string& dir, const std::string& prefix = std::string()) {
  std::vector<std::string> found;
  // A directory that cannot be opened gives an empty list, so the checks that nothing is left also
  // pass when the run directory itself is gone.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      // Searching from position 0 alone makes rfind a test for a leading prefix; the empty default
      // prefix matches every name.
      if (n != "." && n != ".." && n.rfind(prefix, 0) == 0) found.push_back(n);
    }
    closedir(d);
  }
  return found;
}

void removeTree(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link is itself unlinked and the tree it points to
  // is left alone.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    for (const auto& e : entries(path)) removeTree(path + "/" + e);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// A mapped view of a named section, closed with the object.
class Mapped {
 public:
  bool open(const std::string& name, bool write) {
    // Call this once per object: a second open would overwrite the handle and the view that the
    // destructor has to release. When the attach fails the handle is kept, and the destructor
    // closes it without a detach.
    if (QX_FAILED(QXSharedMemOpen(name.c_str(), write ? QX_OPEN_READ | QX_OPEN_WRITE : QX_OPEN_READ, 0, 0, &m_handle)))
      return false;
    void* at = nullptr;
    if (QX_FAILED(QXSharedMemAttach(m_handle, write ? QX_OPEN_READ | QX_OPEN_WRITE : QX_OPEN_READ, &at))) return false;
    m_view = static_cast<uint8_t*>(at);
    return true;
  }
  ~Mapped() {
    // The view is detached before the handle it came from is closed.
    if (m_view) QXSharedMemDetach(m_view);
    if (m_handle != QX_INVALID_HANDLE) QXSharedMemClose(m_handle);
  }
  uint8_t* view() const { return m_view; }

 private:
  QXSharedMemHandle m_handle = QX_INVALID_HANDLE;
  uint8_t* m_view = nullptr;
};

class Event {
 public:
  // The constructor cannot report a failure, so callers test ok() before they use get().
  explicit Event(const std::string& name) { QXNamedEventOpen(name.c_str(), &m_handle); }
  ~Event() {
    if (ok()) QXNamedEventClose(m_handle);
  }
  bool ok() const { return m_handle != QX_INVALID_HANDLE; }
  QXNamedEventHandle get() const { return m_handle; }

 private:
  QXNamedEventHandle m_handle = QX_INVALID_HANDLE;
};

class RlEngineTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/qlrle-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    m_run = m_dir + "/run";
    static int count = 0;
    // The process id keeps parallel test processes apart and the counter keeps tests within one
    // process apart. A test therefore sees just its own objects when shm() filters by this prefix.
    m_ns = "rlt" + std::to_string(getpid()) + "n" + std::to_string(++count);
    setenv("QX_IPC_NAMESPACE", m_ns.c_str(), 1);
    setenv("QX_RUN_DIR", m_run.c_str(), 1);
  }
  void TearDown() override {
    // The engine goes first, while its namespace is still set and before its directory is removed.
    m_engine.reset();
    removeTree(m_dir);
    unsetenv("QX_IPC_NAMESPACE");
    unsetenv("QX_RUN_DIR");
  }

  RlEngine* start(const RlEngineConfig& config) {
    std::string error;
    // The new engine is started before the assignment destroys the old one. A test that starts
    // several must therefore stop, kill or reset the old one first if the two must not overlap. A
    // failed start returns null after a non-fatal failure, so callers assert on the pointer.
    m_engine = RlEngine::start(config, m_dir, &error);
    EXPECT_TRUE(m_engine) << error;
    return m_engine.get();
  }
  std::vector<std::string> shm() { return entries("/dev/shm", m_ns + "."); }

  // One function request through the session buffer; the reply's bytes,
  // or nothing when no reply came within the time.
  bool sessionCall(const Bytes& request, Bytes* reply, uint32_t ms = 5000) {
    Mapped sb;
    if (!sb.open(kSessionBuffer, true)) return false;
    uint8_t* v = sb.view();
    // The session buffer names its own objects: the submit event at 4, the return event at 52 and
    // the mutex at 100. The request length is at 152, the reply length at 156, the request at 160
    // and the reply at 242, which leaves 82 bytes for the request.
    Event submit(text(v + 4, 48)), ret(text(v + 52, 48));
    QXNamedMutexHandle mutex = QX_INVALID_HANDLE;
    if (!submit.ok() || !ret.ok() || QX_FAILED(QXNamedMutexOpen(text(v + 100, 48).c_str(), &mutex))) return false;
    // The mutex is held from writing the request until the reply has been copied, because all
    // clients share this one buffer. It is released after a time-out too, so a later call can go
    // on.
    bool ok = QXNamedMutexWait(mutex, 5000) == QX_S_OK;
    if (ok) {
      put32(v + 152, static_cast<uint32_t>(request.size()));
      std::memcpy(v + 160, request.data(), request.size());
      // The event is set once the length and the bytes are in place, since the engine may read
      // them as soon as it wakes.
      QXNamedEventSet(submit.get());
      ok = QXNamedEventWait(ret.get(), ms) == QX_S_OK;
      // The length in shared memory is capped at 226, the largest reply these tests ask for, so a
      // wrong value cannot make the copy run on.
      if (ok) reply->assign(v + 242, v + 242 + std::min<uint32_t>(u32(v + 156), 226));
      QXNamedMutexRelease(mutex);
    }
    QXNamedMutexClose(mutex);
    return ok;
  }
  bool pipeCall(const Bytes& request, Bytes* reply) {
    reply->assign(226, 0);
    uint32_t got = 0;
    const QXRESULT r = QXPipeCall(kPipe, request.data(), static_cast<uint32_t>(request.size()), reply->data(), 226, &got, 5000);
    // The buffer is cut to what arrived, so tests can check the reply's exact size.
    reply->resize(got);
    return r == QX_S_OK;
  }
  bool call(const std::string& mode, const Bytes& request, Bytes* reply) {
    return mode == "pipe" ? pipeCall(request, reply) : sessionCall(request, reply);
  }

  // One request block through slot `index` of the InitData named.
  bool slotCall(const std::string& initName, uint32_t index, const Bytes& request, Bytes* reply, uint32_t ms = 5000) {
    Mapped init;
    if (!init.open(initName, false)) return false;
    // The slot entries are 228 bytes apart, so slot 3 starts 684 bytes in. From there the section
    // name is at 50, the submit event at 98 and the return event at 146. The index is not checked
    // against the number of open slots.
    const uint8_t* s = init.view() + 228 * index;
    Mapped slot;
    if (!slot.open(text(s + 50, 48), true)) return false;
    Event submit(text(s + 98, 48)), ret(text(s + 146, 48));
    if (!submit.ok() || !ret.ok()) return false;
    // The block starts 16 bytes into the slot, and the answer is read back from the same place. No
    // lock is taken, so one slot serves one caller at a time.
    std::memcpy(slot.view() + 16, request.data(), request.size());
    QXNamedEventSet(submit.get());
    if (QXNamedEventWait(ret.get(), ms) != QX_S_OK) return false;
    const uint8_t* b = slot.view() + 16;
    // The size comes from the answer's own header, with byte 14 as the high part, and not from the
    // request, because an answer may be longer or shorter.
    reply->assign(b, b + (u16(b) | (b[14] << 16)));
    return true;
  }

  std::string m_dir, m_run, m_ns;
  std::unique_ptr<RlEngine> m_engine;
};

// ---------------------------------------------------------------------------
// Local faces

class RlEngineLocal : public RlEngineTest, public testing::WithParamInterface<const char*> {};

TEST_P(RlEngineLocal, AttachesAnswersVersionAndLeavesNothingAfterStop) {
  const std::string mode = GetParam();
  RlEngineConfig c;
  c.mode = mode;
  c.slots = 2;
  c.maxSlots = 4;
  c.maxData = 1000;
  RlEngine* e = start(c);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->alive());
  // No TCP face was asked for, so its port stays 0.
  EXPECT_EQ(e->port4(), 0);
  EXPECT_FALSE(shm().empty());
  if (mode == "buffer") {
    Mapped sb;
    ASSERT_TRUE(sb.open(kSessionBuffer, false));
    EXPECT_EQ(u16(sb.view()), 0);
    EXPECT_EQ(u16(sb.view() + 2), 1);
  } else {
    EXPECT_EQ(QXPipeProbe(kPipe), QX_S_OK);
  }

  Bytes reply;
  ASSERT_TRUE(call(mode, functionRequest(1, 226), &reply));
  ASSERT_EQ(reply.size(), 226u);
  EXPECT_EQ(u16(&reply[0]), 0);
  // A reply to function 1 is a u16 status followed by the name of the InitData section, which
  // later slot calls need.
  const std::string initName = text(&reply[2], 48);
  {
    Mapped init;
    ASSERT_TRUE(init.open(initName, false)) << initName;
    const uint8_t* v = init.view();
    EXPECT_EQ(u16(v), 0);
    EXPECT_EQ(u16(v + 2), 1);
    EXPECT_NE(u32(v + 8), 0u);
    EXPECT_EQ(u32(v + 26), 1000u);
    EXPECT_EQ(u16(v + 30), 2);
    for (uint32_t i = 0; i < 2; ++i) {
      const uint8_t* s = v + 228 * i;
      EXPECT_EQ(u16(s + 34), 0);
      EXPECT_EQ(u32(s + 42), 0u);
      // The field is read as unsigned, so 0xFFFF has to be cast to a signed 16-bit value before it
      // compares equal to -1.
      EXPECT_EQ(static_cast<int16_t>(u16(s + 246)), -1);
      Mapped slot;
      ASSERT_TRUE(slot.open(text(s + 50, 48), false));
      EXPECT_EQ(u32(slot.view()), 0xFFFFFFFFu);
      EXPECT_FALSE(text(s + 194, 48).empty());
    }
  }
  // Function 4 opens two more slots, then there are no more to open.
  ASSERT_TRUE(call(mode, functionRequest(4, 2), &reply));
  // The start gave two slots and the limit is four, so the first call raises the count in InitData
  // to 4 and the second one is refused with a non-zero status.
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(u16(&reply[0]), 0);
  {
    Mapped init;
    ASSERT_TRUE(init.open(initName, false));
    EXPECT_EQ(u16(init.view() + 30), 4);
  }
  ASSERT_TRUE(call(mode, functionRequest(4, 2), &reply));
  EXPECT_NE(u16(&reply[0]), 0);

  Bytes block;
  // Slot 3 is the last of the four and did not exist at the start, so this shows that an added
  // slot really serves requests.
  ASSERT_TRUE(slotCall(initName, 3, versionRequestK(), &block));
  ASSERT_EQ(block.size(), 65u);
  EXPECT_EQ(u16(&block[10]), 0);
  EXPECT_EQ(u32(&block[32]), 60u);
  EXPECT_EQ(u16(&block[36]), 5);
  // The record is two little-endian u16 numbers and a letter: 7, 90 and 'T', the engine's
  // defaults, since this test sets neither version nor letter.
  EXPECT_EQ(Bytes(block.begin() + 60, block.end()), (Bytes{7, 0, 90, 0, 'T'}));
  ASSERT_TRUE(call(mode, functionRequest(3, 2), &reply));
  EXPECT_EQ(reply, (Bytes{0, 0}));

  const auto got = e->received();
  // The five are function 1, function 4 twice, the slot request and function 3. The refused
  // function 4 is recorded as well, which puts the slot request at index 3.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].face, 'F');
  EXPECT_EQ(got[0].bytes, functionRequest(1, 226));
  EXPECT_EQ(got[3].face, 'S');
  EXPECT_EQ(got[3].bytes, versionRequestK());
  EXPECT_EQ(got[4].face, 'F');

  {
    // A client that still holds the objects sees the engine gone.
    Mapped init, sb;
    // The sections are mapped before the stop because a mapping outlives the removal of its name.
    // That is how a waiting client can still see the state at offset 2 go from 1 to 0.
    ASSERT_TRUE(init.open(initName, false));
    if (mode == "buffer") {
      ASSERT_TRUE(sb.open(kSessionBuffer, false));
    }
    e->stop();
    EXPECT_EQ(u16(init.view() + 2), 0);
    if (mode == "buffer") {
      EXPECT_EQ(u16(sb.view() + 2), 0);
    }
  }
  EXPECT_FALSE(e->alive());
  EXPECT_TRUE(WIFEXITED(e->waitStatus()) && WEXITSTATUS(e->waitStatus()) == 0);
  EXPECT_TRUE(shm().empty()) << shm().front();
  EXPECT_TRUE(entries(m_run).empty());
}

// The tests written with TEST_P run twice, once through the session buffer and once through the
// pipe; call() picks the way from the mode.
INSTANTIATE_TEST_SUITE_P(RlEngine, RlEngineLocal, testing::Values("buffer", "pipe"));

TEST_F(RlEngineTest, RecordFileHoldsFaceLengthAndBytes) {
  RlEngineConfig c;
  c.mode = "pipe";
  RlEngine* e = start(c);
  ASSERT_TRUE(e);
  Bytes reply;
  Bytes odd = functionRequest(7, 2);
  // The request is cut below its usual 82 bytes to show that the record keeps the length received
  // and does not pad it.
  odd.resize(40);
  ASSERT_TRUE(pipeCall(odd, &reply));
  EXPECT_EQ(u16(&reply[0]), 1);  // an unknown function
  qxtest::flushRlRecord(e->recordPath());
  std::ifstream in(e->recordPath(), std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One face byte, a u32 length and 40 bytes of request make 45. The length 40 is 0x28, low byte
  // first, and the expected string needs an explicit size because it holds zero bytes.
  ASSERT_EQ(all.size(), 45u);
  EXPECT_EQ(all.substr(0, 5), std::string("F\x28\0\0\0", 5));
  EXPECT_EQ(all.substr(5), std::string(odd.begin(), odd.end()));
}

TEST_F(RlEngineTest, CapabilitiesFromEightFifteenOnly) {
  // 8.15 itself is the lowest version here that has the capabilities. 10.10 shows that versions
  // are compared as numbers: as text it would sort before 8.15.
  struct Case {
    const char* version;
    bool kver;
  } cases[] = {{"8.15", true}, {"8.50", true}, {"10.10", true}, {"7.90", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.version);
    RlEngineConfig c;
    c.mode = "pipe";
    c.version = k.version;
    c.kverFlags = 0x3;
    RlEngine* e = start(c);
    ASSERT_TRUE(e);
    Bytes reply, block;
    ASSERT_TRUE(pipeCall(functionRequest(1, 226), &reply));
    ASSERT_TRUE(slotCall(text(&reply[2], 48), 0, capabilitiesRequestN(), &block));
    EXPECT_EQ(u16(&block[10]), 0);
    ASSERT_EQ(u32(&block[40]), 88u);
    if (k.kver) {
      // The 16-byte record starts at 88, so the block keeps its 104 bytes, and the scripted flags
      // show up at offset 12 of the record.
      ASSERT_EQ(block.size(), 104u);
      EXPECT_EQ(u32(&block[44]), 16u);
      EXPECT_EQ(std::string(block.begin() + 88, block.begin() + 92), "KVER");
      EXPECT_EQ(block[100], 3);
    } else {
      // The older version answers the same request with the plain 5-byte version record, so the
      // block shrinks to 88 + 5 = 93 bytes.
      ASSERT_EQ(block.size(), 93u);
      EXPECT_EQ(u32(&block[44]), 5u);
      EXPECT_EQ(u16(&block[88]), 7);
    }
    // The old engine must be gone before the next round, because start() would otherwise launch
    // the new one beside it under the same names.
    m_engine.reset();
  }
}

TEST_F(RlEngineTest, ScriptedLocalFailures) {
  RlEngineConfig c;
  c.mode = "buffer";
  c.script =
      "# local failures\n"
      "dsvers 0\n"
      "sessmgrstate 7\n"
      "initdata-dsvers 1\n"
      "funcstatus 1 65533\n"
      "funcreply-len 3 1 always\n"
      "status 5 84 2\n"
      "hang 6\n"
      "enginestate 3 after 4\n";
  RlEngine* e = start(c);
  ASSERT_TRUE(e);
  {
    Mapped sb;
    ASSERT_TRUE(sb.open(kSessionBuffer, false));
    // The scripted state replaces the usual 1. sessionCall does not look at it, so the calls below
    // still go through.
    EXPECT_EQ(u16(sb.view() + 2), 7);
  }
  Bytes reply;
  ASSERT_TRUE(sessionCall(functionRequest(1, 226), &reply));
  // The funcstatus rule is used up by this call, and the same request succeeds next time. The
  // funcreply-len rule has the word always and cuts the reply of function 3 from two bytes to one.
  EXPECT_EQ(u16(&reply[0]), 65533);
  ASSERT_TRUE(sessionCall(functionRequest(1, 226), &reply));
  ASSERT_EQ(u16(&reply[0]), 0);
  const std::string initName = text(&reply[2], 48);
  ASSERT_TRUE(sessionCall(functionRequest(3, 2), &reply));
  EXPECT_EQ(reply.size(), 1u);
  Mapped init;
  ASSERT_TRUE(init.open(initName, false));
  EXPECT_EQ(u16(init.view()), 1);
  EXPECT_EQ(u16(init.view() + 2), 1);

  Bytes get = versionRequestK(), block;
  put16(&get[46], 105);  // the base operation's rule covers 105
  ASSERT_TRUE(slotCall(initName, 0, get, &block));
  EXPECT_EQ(u16(&block[10]), 84);
  // The engine counts function and slot requests together: function 1 twice, function 3, then this
  // one. The state therefore changes from 1 to 3 here.
  EXPECT_EQ(u16(init.view() + 2), 3);  // the fourth request
  put16(&get[46], 5);
  ASSERT_TRUE(slotCall(initName, 0, get, &block));
  // The rule was given two uses. Operation 105 took the first and this one takes the second, so
  // the next request gets the engine's real answer.
  EXPECT_EQ(u16(&block[10]), 84);
  ASSERT_TRUE(slotCall(initName, 0, get, &block));
  EXPECT_EQ(u16(&block[10]), 3);  // the record store's answer: no such open file
  put16(&get[46], 6);
  // The hanging request goes through slot 1 with a short wait. The count of 7 below shows that a
  // request is recorded even though it is not answered: three function requests and four slot
  // requests.
  EXPECT_FALSE(slotCall(initName, 1, get, &block, 500));
  EXPECT_TRUE(e->waitReceived(7));
  EXPECT_TRUE(e->alive());
}

TEST_F(RlEngineTest, PipeBusyForAWhile) {
  RlEngineConfig c;
  c.mode = "pipe";
  c.script = "pipe-busy 600\n";
  RlEngine* e = start(c);
  ASSERT_TRUE(e);
  Bytes reply(226);
  uint32_t got = 0;
  const Bytes f1 = functionRequest(1, 226);
  // While the pipe is busy the call fails with this code at once reported by the client, and the
  // probe gives the same one, so neither is mistaken for a missing engine.
  EXPECT_EQ(QXPipeCall(kPipe, f1.data(), 82, reply.data(), 226, &got, 5000), static_cast<QXRESULT>(0x800700E7u));
  EXPECT_EQ(QXPipeProbe(kPipe), static_cast<QXRESULT>(0x800700E7u));
  QXRESULT r = 0;
  // A hundred tries with 50 ms between them leave about five seconds for the scripted busy time to
  // pass.
  for (int i = 0; i < 100; ++i) {
    r = QXPipeCall(kPipe, f1.data(), 82, reply.data(), 226, &got, 5000);
    if (r == QX_S_OK) break;
    usleep(50000);
  }
  EXPECT_EQ(r, QX_S_OK);
  EXPECT_EQ(got, 226u);
}

TEST_F(RlEngineTest, KillsItselfOnTheScriptedOperation) {
  RlEngineConfig c;
  c.mode = "pipe";
  c.script = "kill 26\n";
  RlEngine* e = start(c);
  ASSERT_TRUE(e);
  Bytes reply, block;
  ASSERT_TRUE(pipeCall(functionRequest(1, 226), &reply));
  // The engine dies while the client waits, so no return event comes and the call ends with its
  // time-out.
  EXPECT_FALSE(slotCall(text(&reply[2], 48), 0, versionRequestK(), &block, 2000));
  for (int i = 0; i < 200 && e->alive(); ++i) usleep(10000);
  EXPECT_FALSE(e->alive());
  // SIGKILL cannot be handled, so the engine had no chance to tidy up. The empty lists below show
  // that its objects are removed all the same.
  EXPECT_TRUE(WIFSIGNALED(e->waitStatus()) && WTERMSIG(e->waitStatus()) == SIGKILL);
  EXPECT_TRUE(shm().empty());
  EXPECT_TRUE(entries(m_run).empty()) << (entries(m_run).empty() ? std::string() : entries(m_run)[0]);
  const auto got = e->received();
  // The fatal request is in the record, so it was written before the engine killed itself.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].bytes, versionRequestK());
}

// A test process that dies without ending its engine: the engine ends by
// itself and takes its objects with it, so nothing keeps the test's output
// open or stays in /dev/shm.
TEST_F(RlEngineTest, EndsWhenTheProcessThatStartedItIsGone) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child inherits the namespace settings through fork, so the parent's shm() also finds the
    // objects of the engine the child starts.
    close(fds[0]);
    RlEngineConfig c;
    c.mode = "buffer";
    std::unique_ptr<RlEngine> e = RlEngine::start(c, m_dir);
    const int32_t pid = e ? e->pid() : -1;
    (void)!write(fds[1], &pid, sizeof pid);
    _exit(0);  // no destructor: the engine is left running
  }
  // The parent closes its write end, so a child that dies without writing gives an end of file
  // here and not an endless read.
  close(fds[1]);
  int32_t engine = -1;
  ASSERT_EQ(read(fds[0], &engine, sizeof engine), static_cast<ssize_t>(sizeof engine));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The child sends -1 when the engine did not start; this check keeps such a value away from the
  // process calls below.
  ASSERT_GT(engine, 0);
  bool gone = false;
  // The engine is a grandchild, so waitpid cannot be used on it. It is polled for up to about five
  // seconds, and ended by hand if it is still there, so that a failed test leaves no engine
  // behind.
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = qxtest::processGone(engine);
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone);
  if (!gone) qxtest::endProcess(engine);
  for (int i = 0; i < 100 && !shm().empty(); ++i) usleep(10000);
  EXPECT_TRUE(shm().empty());
}

TEST_F(RlEngineTest, BadCommandLineAndScriptAreRefused) {
  RlEngineConfig c;
  // The status rule lacks its status. The script is cleared before the second try so that the
  // version alone can cause that refusal.
  c.script = "status 26\n";
  std::string error;
  EXPECT_FALSE(RlEngine::start(c, m_dir, &error));
  c.script.clear();
  c.version = "seven";
  EXPECT_FALSE(RlEngine::start(c, m_dir, &error));
}

TEST_F(RlEngineTest, StatusDataWantsAStatusAndALength) {
  // In turn: no length, a status that does not fit in 16 bits, a length that is not a number, and
  // an unknown last word.
  for (const char* bad : {"status-data 5 22\n", "status-data 5 70000 10\n", "status-data 5 22 ten\n",
                          "status-data 5 22 10 never\n"}) {
    RlEngineConfig c;
    c.script = bad;
    std::string error;
    EXPECT_FALSE(RlEngine::start(c, m_dir, &error)) << bad;
  }
  RlEngineConfig c;
  // The accepted script also covers the edge cases: a length of 0 and the closing word always.
  c.script = "status-data 5 22 10\nstatus-data 236 60 0 always\n";
  std::string error;
  EXPECT_TRUE(RlEngine::start(c, m_dir, &error)) << error;
}

// --help says what the engine does and does not do, and starts nothing.
TEST_F(RlEngineTest, HelpSaysWhatTheEngineDoes) {
  int out = -1;
  const pid_t pid = qxtest::spawnProgram({qxtest::binDir() + "/qlrlengine", "--help"}, &out);
  ASSERT_GT(pid, 0);
  std::string text;
  // One deadline covers the whole read. The poll gets the time that is left, so a program that
  // writes slowly cannot stretch the test beyond ten seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[512];
    const ssize_t n = read(out, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(out);
  // A program that printed nothing in that time is killed, so that it cannot hold up the wait for
  // its exit status.
  if (text.empty()) kill(pid, SIGKILL);
  EXPECT_EQ(qxtest::exitCodeOf(pid), 0);
  for (const char* said : {"status 22", "What it does not do", "status-data <op> <status> <length>", "103"})
    EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
}

TEST_F(RlEngineTest, OpenScriptDirectivesWantTheirWords) {
  // A login-user line needs a name and a number, below takes exactly one path, and open-position
  // needs a number. The accepted script further down shows that hexadecimal is allowed.
  for (const char* bad : {"login-user\n", "login-user u1 seven\n", "below\n", "below /a /b\n",
                          "open-position\n", "open-position none\n"}) {
    RlEngineConfig c;
    c.script = bad;
    std::string error;
    EXPECT_FALSE(RlEngine::start(c, m_dir, &error)) << bad;
  }
  RlEngineConfig c;
  c.script = "login-user u1 171\nbelow /tmp/owned\nopen-position 0xFFFFFFFF\n";
  std::string error;
  auto engine = RlEngine::start(c, m_dir, &error);
  EXPECT_TRUE(engine) << error;
}

// ---------------------------------------------------------------------------
// TCP face

// A client connection to the engine; every read has a time-out.
class Tcp {
 public:
  Tcp(int family, uint16_t port) {
    m_fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage a{};
    socklen_t len;
    if (family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&a);
      in->sin_family = AF_INET;
      in->sin_port = htons(port);
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *in;
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
      in6->sin6_family = AF_INET6;
      in6->sin6_port = htons(port);
      in6->sin6_addr = in6addr_loopback;
      len = sizeof *in6;
    }
    // A failed connect leaves -1 in the descriptor, which is what ok() tests and what keeps the
    // destructor from closing it twice.
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), len) != 0) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~Tcp() {
    if (m_fd >= 0) close(m_fd);
  }
  bool ok() const { return m_fd >= 0; }
  bool send(const Bytes& b) { return ::send(m_fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size()); }
  // Up to `count` bytes within the time; fewer when the peer closed.
  Bytes read(size_t count, int ms = 5000, size_t* segments = nullptr) {
    Bytes out;
    while (out.size() < count) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) break;
      uint8_t buf[65536];
      // No more than the missing bytes are taken, so what follows, such as the next reply, stays
      // in the socket for the next read.
      const ssize_t n = recv(m_fd, buf, std::min(sizeof buf, count - out.size()), 0);
      if (n <= 0) break;
      // This counts receives, not packets. More than one shows that the data did not arrive in one
      // piece.
      if (segments) ++*segments;
      out.insert(out.end(), buf, buf + n);
    }
    return out;
  }
  // A reply framed by its header.
  Bytes reply(int ms = 5000) {
    // The header is read first because it holds the length. An announced length of 32 or less
    // returns the header alone, and a time-out returns whatever came.
    Bytes h = read(32, ms);
    if (h.size() < 32) return h;
    const size_t total = u16(&h[0]) | (h[14] << 16);
    if (total > 32) {
      Bytes rest = read(total - 32, ms);
      h.insert(h.end(), rest.begin(), rest.end());
    }
    return h;
  }

 private:
  int m_fd = -1;
};

// GetTCPIPSerialNumber as the communications layer sends it.
Bytes serialRequest() {
  Bytes r(36, 0);
  put32(&r[6], 32);
  r[15] = 9;
  std::memcpy(&r[16], "\xFF\xFF\xFF\xFF\x00\x01", 6);
  put16(&r[34], 6);
  auto record = [&](uint32_t tag, const Bytes& value) {
    // The records follow the 36-byte fixed part without padding: 12 + 16 + 13 = 41 bytes. With the
    // 4-byte end tag the message is 81 bytes long, an odd size on purpose of the host name's
    // length.
    const size_t at = r.size();
    r.resize(at + 8 + value.size());
    put32(&r[at], tag);
    put32(&r[at + 4], static_cast<uint32_t>(value.size()));
    std::copy(value.begin(), value.end(), r.begin() + static_cast<long>(at) + 8);
  };
  record(50, {1, 0, 0, 0});
  record(51, {2, 0, 0, 0, 127, 0, 0, 1});
  record(52, {'h', 'o', 's', 't', 0});
  r.resize(r.size() + 4, 0);
  // The total length is known once the records and the end tag are in, so it is written last.
  put16(&r[0], static_cast<uint16_t>(r.size()));
  return r;
}

// The first record of a control reply: {tag, u32 value}.
std::pair<uint32_t, uint32_t> firstRecord(const Bytes& reply) {
  // The first record needs 36 + 8 + 4 = 48 bytes. A shorter reply, such as one with no records at
  // 40 bytes, gives {0, 0}.
  if (reply.size() < 48) return {0, 0};
  return {u32(&reply[36]), u32(&reply[44])};
}

TEST_F(RlEngineTest, TcpProbeAndFramingRoundTrip) {
  RlEngineConfig c;
  c.mode = "none";
  c.tcp = true;
  c.version = "10.10";
  c.letter = 'N';
  RlEngine* e = start(c);
  ASSERT_TRUE(e);
  ASSERT_NE(e->port4(), 0);
  EXPECT_TRUE(shm().empty());
  Tcp t(AF_INET, e->port4());
  ASSERT_TRUE(t.ok());

  // The probe, its header sent in two pieces.
  const Bytes probe = probeRequest(26);
  // The first piece is 20 bytes, less than a header, so the engine has to wait before it can even
  // read the length. The pause keeps the pieces from arriving together.
  ASSERT_TRUE(t.send(Bytes(probe.begin(), probe.begin() + 20)));
  usleep(20000);
  ASSERT_TRUE(t.send(Bytes(probe.begin() + 20, probe.end())));
  Bytes r = t.reply();
  ASSERT_EQ(r.size(), 65u);
  EXPECT_EQ(u16(&r[0]), 65);
  EXPECT_EQ(r[14], 0);
  EXPECT_EQ(u16(&r[10]), 0);
  // The second half of the header must come back unchanged; a client can match replies to requests
  // by it.
  EXPECT_EQ(Bytes(r.begin() + 16, r.begin() + 32), Bytes(probe.begin() + 16, probe.begin() + 32));
  EXPECT_EQ(u32(&r[32]), 60u);
  EXPECT_EQ(Bytes(r.begin() + 60, r.end()), (Bytes{10, 0, 10, 0, 'N'}));
  ASSERT_TRUE(t.send(probeRequest(28)));
  r = t.reply();
  ASSERT_EQ(r.size(), 60u);
  EXPECT_EQ(u16(&r[10]), 0);

  // A bare 32-byte header, and one announcing less: answered as 32 bytes.
  Bytes bare(32, 0);
  put16(&bare[0], 32);
  // The marker lies in the part of the header that is echoed. The status of 1 at offset 10 shows
  // that an answer was made and the request not merely sent back.
  bare[20] = 0xAB;
  ASSERT_TRUE(t.send(bare));
  r = t.reply();
  ASSERT_EQ(r.size(), 32u);
  EXPECT_EQ(u16(&r[0]), 32);
  EXPECT_EQ(u16(&r[10]), 1);
  EXPECT_EQ(r[20], 0xAB);
  // All 32 bytes are still sent, but the header announces 8. The engine raises that to 32, so the
  // stream stays in step for the blocks that follow.
  put16(&bare[0], 8);
  ASSERT_TRUE(t.send(bare));
  r = t.reply();
  ASSERT_EQ(r.size(), 32u);
  EXPECT_EQ(u16(&r[0]), 32);

  // A block longer than 65535 bytes: byte 14 counts.
  Bytes big(70000, 0x5A);
  // Operation 99 is refused with status 1, yet the block comes back at its full size. The length
  // is split as 4464 in the u16 and 1 in byte 14.
  std::memcpy(big.data(), probeRequest(99).data(), 60);
  put16(&big[0], static_cast<uint16_t>(70000 & 0xFFFF));
  big[14] = 1;
  ASSERT_TRUE(t.send(big));
  r = t.reply();
  ASSERT_EQ(r.size(), 70000u);
  EXPECT_EQ(u16(&r[10]), 1);

  // The serial number of an 11.x engine's client.
  ASSERT_TRUE(t.send(serialRequest()));
  r = t.reply();
  EXPECT_EQ(r[15], 9);
  EXPECT_EQ(u16(&r[34]), 6);
  EXPECT_EQ(firstRecord(r), std::make_pair(53u, 1001u));

  const auto got = e->received();
  // The six are the probe, operation 28, the two bare headers, the long block and the
  // serial-number request. The probe sent in two pieces counts once and is recorded whole.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].face, 'T');
  EXPECT_EQ(got[0].bytes, probe);
  EXPECT_EQ(got[4].bytes.size(), 70000u);
  EXPECT_EQ(got[5].bytes, serialRequest());

  if (e->port6() == 0) {
    std::printf("no ::1 on this machine: the IPv6 face is not tried\n");
  } else {
    Tcp t6(AF_INET6, e->port6());
    ASSERT_TRUE(t6.ok());
    ASSERT_TRUE(t6.send(probeRequest(26)));
    EXPECT_EQ(t6.reply().size(), 65u);
  }
  e->stop();
  EXPECT_TRUE(WIFEXITED(e->waitStatus()) && WEXITSTATUS(e->waitStatus()) == 0);
}

// The proxy's probe (u16 32, u32 0 after the offset; the record read at
// fixed offsets) finds the same record as the communications layer's; its
// proxy requests (class 13) are not the engine's.
TEST_F(RlEngineTest, TcpAnswersBothProbeFormsAndNoProxyRequest) {
  RlEngineConfig c;
  c.mode = "none";
  c.tcp = true;
  c.version = "8.50";
  c.letter = 'C';
  RlEngine* e = start(c);
  ASSERT_TRUE(e);
  Bytes proxy = probeRequest(26);
  // The u16 at 36 now says 32 where the other form says 5, yet the reply must carry the same
  // 5-byte record at 60.
  put16(&proxy[36], 32);
  put32(&proxy[38], 0);
  put32(&proxy[48], 0);
  put32(&proxy[32], 60);
  proxy[28] = 'R', proxy[29] = 'P';
  for (const Bytes& probe : {probeRequest(26), proxy}) {
    Tcp t(AF_INET, e->port4());
    ASSERT_TRUE(t.send(probe));
    const Bytes r = t.reply();
    ASSERT_EQ(r.size(), 65u);
    EXPECT_EQ(u32(&r[32]), 60u);
    EXPECT_EQ(Bytes(r.begin() + 60, r.end()), (Bytes{8, 0, 50, 0, 'C'}));
  }
  Bytes request(40, 0);
  put16(&request[0], 40);
  // Class 13 is not the control class 9, so the block goes to the engine like a normal request and
  // comes back at its own length with status 1.
  request[15] = 13;
  Tcp t(AF_INET, e->port4());
  ASSERT_TRUE(t.send(request));
  const Bytes r = t.reply();
  ASSERT_EQ(r.size(), 40u);
  EXPECT_EQ(u16(&r[10]), 1);
}

TEST_F(RlEngineTest, TcpScriptedMisbehaviour) {
  RlEngineConfig c;
  c.mode = "none";
  c.tcp = true;
  c.version = "11.00";
  c.script =
      "tcp-extra 26 100\n"
      "tcp-segments 26\n"
      "tcp-short-header 26\n"
      "tcp-unsolicited 26\n"
      "serial-refuse 4\n"
      "serial-number 77\n"
      "hang 28\n"
      "tcp-die 28 during exit\n";
  RlEngine* e = start(c);
  ASSERT_TRUE(e);
  Tcp t(AF_INET, e->port4());
  ASSERT_TRUE(t.ok());
  // Every rule of operation 26 is used by one request, all together.
  ASSERT_TRUE(t.send(probeRequest(26)));
  size_t segments = 0;
  // The unsolicited message arrives ahead of the real answer. It has no records, so it is 36 + 4 =
  // 40 bytes long.
  Bytes unsolicited = t.read(40);
  ASSERT_EQ(unsolicited.size(), 40u);
  EXPECT_EQ(unsolicited[15], 9);
  EXPECT_EQ(u16(&unsolicited[0]), 40);
  Bytes r = t.read(32, 5000, &segments);
  ASSERT_EQ(r.size(), 32u);
  // The header announces 16 although 32 bytes are sent. The 100 extra bytes are not seen, because
  // the short-header rule sets the sent length after they were added.
  EXPECT_EQ(u16(&r[0]), 16);
  EXPECT_GT(segments, 1u);
  ASSERT_TRUE(t.send(probeRequest(26)));
  EXPECT_EQ(t.reply().size(), 65u);  // each rule served once
  ASSERT_TRUE(t.send(serialRequest()));
  // A refusal carries tag 9 with the scripted 4. It is used up by this request, so the next one
  // gets tag 53 with the scripted number.
  EXPECT_EQ(firstRecord(t.reply()), std::make_pair(9u, 4u));
  ASSERT_TRUE(t.send(serialRequest()));
  EXPECT_EQ(firstRecord(t.reply()), std::make_pair(53u, 77u));
  ASSERT_TRUE(t.send(probeRequest(28)));
  EXPECT_TRUE(t.read(1, 500).empty());  // never answered
  ASSERT_TRUE(t.send(probeRequest(28)));
  // More is asked for than can come, so the read ends when the engine's exit closes the
  // connection.
  r = t.read(1000, 5000);
  EXPECT_EQ(r.size(), 30u);  // half of 60, then the end
  for (int i = 0; i < 200 && e->alive(); ++i) usleep(10000);
  EXPECT_FALSE(e->alive());
  EXPECT_TRUE(WIFEXITED(e->waitStatus()) && WEXITSTATUS(e->waitStatus()) == 3);
}

TEST_F(RlEngineTest, TcpReplyLongerAndOffsetOutside) {
  RlEngineConfig c;
  c.mode = "none";
  c.tcp = true;
  c.script = "tcp-extra 26 300\ntcp-version-offset 0xFFF0\n";
  RlEngine* e = start(c);
  ASSERT_TRUE(e);
  Tcp t(AF_INET, e->port4());
  ASSERT_TRUE(t.send(probeRequest(26)));
  Bytes r = t.reply();
  // The 60-byte block, the 5-byte record and the 300 extra bytes make 365. The header counts them
  // too, which is why reply() reads them in full.
  ASSERT_EQ(r.size(), 365u);
  EXPECT_EQ(u16(&r[0]), 365);
  // The scripted offset, 65520, points far beyond the 365 bytes received, the case a client has to
  // notice before it reads the record.
  EXPECT_EQ(u32(&r[32]), 0xFFF0u);
  ASSERT_TRUE(t.send(probeRequest(26)));
  EXPECT_EQ(t.reply().size(), 65u);  // one use only
}

TEST_F(RlEngineTest, TcpQueueFullLeavesAConnectUnanswered) {
  RlEngineConfig c;
  c.mode = "none";
  c.tcp = true;
  c.script = "tcp-queue-full\n";
  RlEngine* e = start(c);
  ASSERT_TRUE(e);
  // The socket is non-blocking so that connect returns at once with EINPROGRESS; a blocking one
  // would hold the test up.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(e->port4());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int r = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ASSERT_EQ(r, -1);
  EXPECT_EQ(errno, EINPROGRESS);
  pollfd p{fd, POLLOUT, 0};
  // A result of 0 means that the connection was neither completed nor refused within a second,
  // which is what a full queue looks like to a client.
  EXPECT_EQ(poll(&p, 1, 1000), 0);
  close(fd);
  EXPECT_TRUE(e->received().empty());
}

TEST_P(RlEngineLocal, RestartsAfterBeingKilled) {
  RlEngineConfig c;
  c.mode = GetParam();
  RlEngine* e = start(c);
  ASSERT_TRUE(e);
  // The kill comes before the next start because start() would bring up the new engine while the
  // old one still ran.
  e->kill();
  // What the killed engine left is swept away with it.
  EXPECT_TRUE(shm().empty()) << (shm().empty() ? "" : shm().front()) << " of " << shm().size();
  EXPECT_TRUE(entries(m_run).empty());
  e = start(c);
  ASSERT_TRUE(e);
  // A client that still holds the old objects must not stop a new engine.
  Mapped old;
  if (c.mode == "buffer") {
    // The mapping stays open until the test ends, so the second restart happens while a client
    // holds the old section. Pipe mode has no session buffer, and there the object stays empty.
    ASSERT_TRUE(old.open(kSessionBuffer, false));
  }
  e->kill();
  e = start(c);
  ASSERT_TRUE(e);
  Bytes reply, block;
  ASSERT_TRUE(call(c.mode, functionRequest(1, 226), &reply));
  ASSERT_TRUE(slotCall(text(&reply[2], 48), 0, versionRequestK(), &block));
  EXPECT_EQ(block.size(), 65u);
  e->stop();
}

// ---------------------------------------------------------------------------
// Function 11 as a pipe query, and the auto-start stand-in

Bytes pipeQueryRequest(uint32_t kind) {
  // The same function number as the router's token request, told apart by its fields: here the
  // size at 8 is 802 and the kind at 12 is set, while functionRequest leaves 12 at zero.
  Bytes r(82, 0);
  put16(&r[2], 11);
  put32(&r[8], 802);
  put32(&r[12], kind);
  return r;
}

TEST_F(RlEngineTest, PipeQueryNamesTheTcpPorts) {
  RlEngineConfig c;
  c.mode = "pipe";
  c.tcp = true;
  c.script = "token 0xCAFE\n";
  RlEngine* e = start(c);
  ASSERT_TRUE(e);
  for (uint32_t kind : {1u, 3u}) {
    Bytes reply;
    ASSERT_TRUE(pipeCall(pipeQueryRequest(kind), &reply));
    ASSERT_GE(reply.size(), 10u);
    ASSERT_LE(reply.size(), 82u);
    EXPECT_EQ(u16(&reply[0]), 0);
    EXPECT_EQ(u32(&reply[2]), 0xCAFEu);
    const uint32_t count = u32(&reply[6]);
    EXPECT_EQ(count, e->port6() ? 2u : 1u);
    // Entries start after the status, the token and the count. Each has an 8-byte head, with the
    // address length in its second half, so an IPv4 entry takes 24 bytes and an IPv6 one 36: 10 +
    // 24 + 36 = 70, within the limit of 82.
    size_t at = 10;
    for (uint32_t i = 0; i < count; ++i) {
      ASSERT_LE(at + 8, reply.size());
      const uint32_t length = u32(&reply[at + 4]);
      ASSERT_LE(at + 8 + length, reply.size());
      const uint8_t* sa = &reply[at + 8];
      // The port is in network order, high byte first, unlike the little-endian family before it.
      const uint16_t port = static_cast<uint16_t>((sa[2] << 8) | sa[3]);
      if (i == 0) {
        EXPECT_EQ(length, 16u);
        EXPECT_EQ(u16(sa), 2);
        EXPECT_EQ(port, e->port4());
        EXPECT_EQ(Bytes(sa + 4, sa + 8), (Bytes{127, 0, 0, 1}));
      } else {
        EXPECT_EQ(length, 28u);
        // The family is 23, the Windows number for IPv6, and not the local system's AF_INET6.
        EXPECT_EQ(u16(sa), 23);
        EXPECT_EQ(port, e->port6());
        // The IPv6 address starts at 8, so this is its last byte, the 1 of ::1.
        EXPECT_EQ(sa[8 + 15], 1);
      }
      at += 8 + length;
    }
    EXPECT_EQ(at, reply.size());
  }
  // The router's token request keeps its 226-byte reply.
  Bytes reply;
  ASSERT_TRUE(pipeCall(functionRequest(11, 226), &reply));
  EXPECT_EQ(reply.size(), 226u);
  EXPECT_EQ(u32(&reply[2]), 0xCAFEu);
}

TEST_F(RlEngineTest, PipeQueryScriptedEntries) {
  RlEngineConfig c;
  c.mode = "pipe";
  c.tcp = true;
  c.script = "pipe-query any4 ipx overlong ipv6\npipe-query-count 9\n";
  RlEngine* e = start(c);
  ASSERT_TRUE(e);
  Bytes reply;
  ASSERT_TRUE(pipeCall(pipeQueryRequest(1), &reply));
  // The count is the scripted 9, although three entries are present, so it says nothing about the
  // reply's real size.
  EXPECT_EQ(u32(&reply[6]), 9u);
  ASSERT_EQ(reply.size(), 10u + 24 + 22 + 24);  // IPv6 does not fit in 82 bytes
  // The entries start at 10, 34 and 56, each with its address 8 bytes further on. The third
  // announces 200 bytes but takes 24 in all, which ends the reply at 80.
  EXPECT_EQ(Bytes(&reply[18 + 4], &reply[18 + 8]), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(u16(&reply[34 + 8]), 6);
  EXPECT_EQ(u32(&reply[34 + 4]), 14u);
  EXPECT_EQ(u16(&reply[56 + 8]), 2);
  EXPECT_EQ(u32(&reply[56 + 4]), 200u);
}

TEST_F(RlEngineTest, AutoStartStandInStartsTheEngineInBufferMode) {
  const std::string bin = m_dir + "/install/bin";
  ASSERT_EQ(mkdir((m_dir + "/install").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  std::string error;
  ASSERT_TRUE(qxtest::installW32cvnx(bin, &error)) << error;
  RlEngineConfig c;
  c.mode = "pipe";  // ignored: the stand-in starts buffer mode
  c.version = "8.50";
  const qxtest::RlAutoStart a = qxtest::setRlEngineAutoStart(c, m_dir);

  // Returns the exit status, or -1 when the program could not be started or was ended by a signal.
  // It waits for the program, so the log can be read afterwards.
  auto run = [](const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& s : args) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run({bin + "/W32CVNX"}), 2);
  EXPECT_TRUE(qxtest::w32cvnxEnginePids(a.log).empty());
  ASSERT_EQ(run({bin + "/W32CVNX", "AUTOSTART"}), 0);
  EXPECT_EQ(qxtest::w32cvnxCalls(a.log), (std::vector<std::string>{bin + "/W32CVNX", bin + "/W32CVNX AUTOSTART"}));
  const auto pids = qxtest::w32cvnxEnginePids(a.log);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_FALSE(qxtest::processGone(pids[0]));

  Bytes reply, block;
  ASSERT_TRUE(sessionCall(functionRequest(1, 226), &reply));
  ASSERT_TRUE(slotCall(text(&reply[2], 48), 0, versionRequestK(), &block));
  EXPECT_EQ(Bytes(block.begin() + 60, block.end()), (Bytes{8, 0, 50, 0, 'T'}));
  EXPECT_EQ(qxtest::readRlRecord(a.record).size(), 2u);
  // This engine does not belong to m_engine, so TearDown would not end it and the test has to.
  EXPECT_TRUE(qxtest::endProcess(pids[0], SIGTERM));
  for (int i = 0; i < 100 && !shm().empty(); ++i) usleep(10000);
  EXPECT_TRUE(shm().empty());
  // The variables belong to the whole process, so they are cleared here to keep them from later
  // tests.
  unsetenv("QLTEST_RLENGINE");
  unsetenv("QLTEST_RLENGINE_ARGS");
  unsetenv("QLTEST_W32CVNX_LOG");
}

}  // namespace
