// The entries' checks, the stop entries while the router is closed, calls
// after the unload began, the dump's masking of passwords and the text of
// the continuous operation.
#include <qlrouter/qlrouter.h>

#include <cstring>
#include <memory>
#include <regex>

#include "router.h"
#include "routertest.h"
#include "zif/request.h"

using namespace qlrtest;
using qlr::ClientInfo;
using qlr::ZlkOpRequest;

namespace {

// Global because the handlers are plain functions without a context. It holds what got past the
// entry's checks.
struct Seen {
  std::atomic<int> calls{0};
  uint32_t base = 0;
  uint32_t keyLength = 0;
  uint32_t maxKey = 0;
};
Seen g_seen;

// Takes the place of a real handler in g_opHandlers, so a case can tell a request that was refused
// at the entry from one that was passed on, and see the key length after the entry adjusted it.
ZLK_STATUS recorder(ZlkOpRequest* r, ClientInfo*) {
  g_seen.calls.fetch_add(1);
  g_seen.base = r->base;
  g_seen.keyLength = *r->keyLength;
  g_seen.maxKey = r->maxKey;
  return 0;
}

struct EntryCase {
  const char* name;
  uint16_t op;
  bool pos;
  bool open;
  uint8_t pos3;  // key length of key number 1
  bool data;
  uint16_t length;
  const char* key;
  uint8_t keyLength;
  uint8_t keyNumber;
  ZLK_STATUS status;
  bool reaches;
  // Compared with both the key length and the room for the key that the handler received.
  int keyLengthSeen;  // -1: not looked at
};

// An operation is a base plus a bias in hundreds: 1120 is base 20 with bias 1100 and is refused,
// while 1020 is base 20 with bias 1000 and passes. In the last three rows key number 1 is 10 bytes
// long: a stated length of 4 is too short and gives 21, but 0 and 255 pass and reach the handler
// as 10.
const EntryCase kEntryCases[] = {
    {"bias on base 20", 1120, false, false, 0, false, 0, nullptr, 0, 0, 1, false, -1},
    {"1020 passes", 1020, false, false, 0, false, 0, nullptr, 0, 0, 0, true, -1},
    {"17029 passes", 17029, false, false, 0, false, 0, nullptr, 0, 0, 0, true, -1},
    {"bias above 17000", 17100, false, false, 0, false, 0, nullptr, 0, 0, 1, false, -1},
    {"base 5 without data, length 10", 5, true, true, 0, false, 10, nullptr, 0, 0, 1, false, -1},
    {"base 5 without data, length 0", 5, true, true, 0, false, 0, nullptr, 0, 0, 0, true, -1},
    {"base 19 without data, length 10", 19, false, false, 0, false, 10, nullptr, 0, 0, 0, true, -1},
    {"open with an empty key", 0, false, false, 0, false, 0, "", 10, 0, 11, false, -1},
    {"base 2 without position block", 2, false, false, 0, true, 10, nullptr, 0, 0, 8, false, -1},
    {"base 2 on a closed block", 2, true, false, 0, true, 10, nullptr, 0, 0, 3, false, -1},
    {"key length 4 below 10", 6, true, true, 10, true, 10, "k", 4, 1, 21, false, -1},
    {"key length 0", 6, true, true, 10, true, 10, "k", 0, 1, 0, true, 10},
    {"key length 255", 6, true, true, 10, true, 10, "k", 255, 1, 0, true, 10},
};

ZLK_STATUS callCase(const EntryCase& c, bool withId) {
  uint8_t pos[128] = {};
  // Without this mark the entry takes the block for closed and answers 3, as the row for base 2
  // shows.
  if (c.open) pos[QLR_POS_OPEN_MARK_AT] = QLR_POS_OPEN_MARK;
  pos[3] = c.pos3;
  char data[64] = "some data";
  char key[256] = {};
  if (c.key) std::strcpy(key, c.key);
  // A copy, because the entry takes the length by pointer and the table is constant.
  uint16_t length = c.length;
  if (!withId)
    return ZLKCALL(c.op, c.pos ? pos : nullptr, c.data ? data : nullptr, &length, c.key ? key : nullptr, c.keyLength,
                   c.keyNumber);
  T_CLIENTID id{};
  id.tag = 0x5958;  // "XY"
  id.id = 7;
  return ZLKCALLID(c.op, c.pos ? pos : nullptr, c.data ? data : nullptr, &length, c.key ? key : nullptr,
                   c.keyLength, c.keyNumber, &id);
}

}  // namespace

ROUTER_TEST(EntryChecks) {
  prepareStore();
  // Just the bases of the rows that are expected to get through; the others must be refused before
  // any handler is looked at.
  for (uint32_t base : {5u, 6u, 19u, 20u, 29u}) qlr::g_opHandlers[base] = recorder;
  for (bool withId : {false, true}) {
    for (const EntryCase& c : kEntryCases) {
      SCOPED_TRACE(std::string(c.name) + (withId ? " (ZLKCALLID)" : " (ZLKCALL)"));
      // The table runs twice, once for each entry, so leftovers of the row before would hide a
      // request that never arrived.
      g_seen.calls = 0;
      g_seen.keyLength = 0;
      EXPECT_EQ(callCase(c, withId), c.status);
      EXPECT_EQ(g_seen.calls.load(), c.reaches ? 1 : 0);
      if (c.reaches) {
        EXPECT_EQ(g_seen.base, c.op % 100u);
      }
      if (c.keyLengthSeen >= 0) {
        EXPECT_EQ(g_seen.keyLength, static_cast<uint32_t>(c.keyLengthSeen));
        EXPECT_EQ(g_seen.maxKey, static_cast<uint32_t>(c.keyLengthSeen));
      }
    }
  }
}

ROUTER_TEST(InvalidOperationAfterClientCreated) {
  prepareStore();
  T_CLIENTID id{};
  id.tag = 0x5958;
  id.id = 3;
  EXPECT_EQ(qlr::ActiveClients(), 0u);
  uint16_t length = 0;
  // The operation is refused with 1, but only after the client has been entered and the router
  // started; the two checks below hold on to that order.
  EXPECT_EQ(ZLKCALLID(46, nullptr, nullptr, &length, nullptr, 0, 0, &id), 1);
  EXPECT_EQ(qlr::ActiveClients(), 1u);
  EXPECT_EQ(qlr::g_status.routerState.load(), qlr::kRunning);
}

ROUTER_TEST(StopEntriesWhileClosed) {
  prepareStore();
  // Even the length pointer is null here: a stop on a closed router succeeds without touching its
  // arguments, opening the router or reading the configuration.
  EXPECT_EQ(ZLKCALL(25, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(qlr::g_status.routerState.load(), qlr::kClosed);
  EXPECT_EQ(WZLKDSTOP(), 0);
  T_CLIENTID id{};
  EXPECT_EQ(WZLKDIDSTOP(&id), 0);
  EXPECT_EQ(qlr::g_status.routerState.load(), qlr::kClosed);
  EXPECT_FALSE(qlr::ConfigWasRead());
}

ROUTER_TEST(CallsAfterUnloadBegan) {
  prepareStore();
  // Refused as an operation, but it brings the router up, so the detach that follows ends a
  // running router.
  EXPECT_EQ(ZLKCALL(46, nullptr, nullptr, nullptr, nullptr, 0, 0), 1);
  qlr::RouterProcessDetach();
  // Taken after the detach, so that the comparison at the end covers the two refused calls alone.
  const uint32_t clients = qlr::ActiveClients();
  const uint32_t created = qlr::g_counters.totalClients.load();
  T_CLIENTID id{};
  id.tag = 0x5257;
  EXPECT_EQ(ZLKCALLID(46, nullptr, nullptr, nullptr, nullptr, 0, 0, &id), 20);
  uint8_t attrib[64] = {};
  uint32_t dataLength = 0, keyLength = 0;
  // The path entry reports the same refusal with a number of its own, 3018 where ZLKCALLID gives
  // 20.
  EXPECT_EQ(cvnxUTF8PathID(46, nullptr, nullptr, &dataLength, 0, nullptr, &keyLength, 0, 0, attrib), 3018);
  EXPECT_EQ(qlr::g_status.routerState.load(), qlr::kShutdown);
  // Refused before the client table is reached.
  EXPECT_EQ(qlr::ActiveClients(), clients);
  EXPECT_EQ(qlr::g_counters.totalClients.load(), created);
}

// The dump shows dots for the values of pwd= and epwd=; the caller's key
// is never written.
ROUTER_TRACE_TEST(TraceMasksPasswords) {
  prepareStore("inout", 256);
  char key[64] = "zlkd://u@h/db?pwd=secret&epwd=ABCD";
  // All 64 bytes are kept, so a change behind the terminator would be noticed too.
  char before[64];
  std::memcpy(before, key, sizeof key);
  uint16_t length = 0;
  uint8_t pos[128] = {};
  // The length counts the terminator: 34 characters and one zero make 35. The returned status is
  // left aside, since only the trace and the caller's key matter here.
  ZLKCALL(0, pos, nullptr, &length, key, static_cast<uint8_t>(std::strlen(key) + 1), 0);
  EXPECT_EQ(std::memcmp(key, before, sizeof key), 0);

  const std::string trace = traceText();
  // Comes first because the checks for absent text would all pass on an empty trace. The row
  // expected further down covers key bytes 16 to 31: "d=", six dots for "secret", "&epwd=" and the
  // first two of four dots.
  ASSERT_NE(trace.find("keybuf"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("secret"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("ABCD"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("73 65 63 72"), std::string::npos) << trace;  // "secr"
  EXPECT_EQ(trace.find("41 42 43 44"), std::string::npos) << trace;  // "ABCD"
  // The dump's character column (the text is cut into rows of 16).
  EXPECT_NE(trace.find("| d=......&epwd=..\r\n"), std::string::npos) << trace;
  // The wide entry's dump shows the whole position block and no more.
  EXPECT_NE(trace.find("op=0, datalen="), std::string::npos) << trace;
  EXPECT_NE(trace.find("(length=128)"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("(length=129)"), std::string::npos) << trace;
}

// Masking works in place with one dot for each character, so the length stays the same. The prefix
// and the names match in either case, a value ends at "&", an empty value stays empty, and a plain
// file path is left alone even when it contains "pwd=".
TEST(KeyMasking, ValuesOfPwdAndEpwdOnlyInConnectionStrings) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"zlkd://u@h/db?pwd=secret&epwd=ABCD", "zlkd://u@h/db?pwd=......&epwd=...."},
      {"ZLKD://h/db?PWD=x", "ZLKD://h/db?PWD=."},
      {"zlkd://h/db?a=1&epwd=Q2&b=2", "zlkd://h/db?a=1&epwd=..&b=2"},
      {"zlkd://h/db?pwd=&x=1", "zlkd://h/db?pwd=&x=1"},
      {"/data/pwd=secret", "/data/pwd=secret"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    qlr::MaskKeyText(text.data(), static_cast<uint32_t>(text.size()));
    EXPECT_EQ(text, c.out);
  }
  // The key length bounds the mask even without a terminator.
  char cut[] = {'z', 'l', 'k', 'd', ':', 'p', 'w', 'd', '=', 'a', 'b', 'X'};
  // The array has 12 characters and the call names 11: 'a' and 'b' become dots, while the 'X'
  // behind the limit stays.
  qlr::MaskKeyText(cut, 11);
  EXPECT_EQ(std::string(cut, 12), "zlkd:pwd=..X");
}

// A quoted path ends at the closing quote. Without quotes it ends at the first space, or, when
// embedded spaces are allowed, loses only the spaces at its end. The result is false when there is
// nothing to cut, and then the copy is not looked at.
TEST(QuotedPath, QuotesSpacesAndTheLimit) {
  struct Case {
    const char* in;
    bool embedded;
    bool copied;
    const char* out;
  } cases[] = {
      {"\"/a b/c\" trailing", false, true, "/a b/c"},
      {"\"\"", true, true, ""},
      {"/a/b rest", false, true, "/a/b"},
      {"/a/b", false, false, ""},
      {"/a b/c   ", true, true, "/a b/c"},
      {"/a b/c", true, false, ""},
      {"/d/\xC3\xA9  ", true, true, "/d/\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    char copy[255] = {};
    const std::string in = c.in;
    EXPECT_EQ(qlr::ParseQuotedPath(in.c_str(), static_cast<uint32_t>(in.size() + 1), c.embedded, copy), c.copied);
    if (c.copied) {
      EXPECT_STREQ(copy, c.out);
    }
  }
  // Cut before the character that would pass 254 bytes.
  std::string longPath(253, 'a');
  // The two-byte character would fill bytes 254 and 255, one more than the limit of 254. It is
  // dropped whole, leaving 253 bytes and no half character.
  longPath += "\xC3\xA9xyz";
  char copy[255] = {};
  EXPECT_TRUE(qlr::ParseQuotedPath(longPath.c_str(), static_cast<uint32_t>(longPath.size() + 1), false, copy));
  EXPECT_EQ(std::strlen(copy), 253u);
}

namespace {
ZLK_STATUS g_continuousStatus = 0;
uint32_t g_continuousSent = 0;
// Answers with its text whatever the status is, so it is the router that must decide whether the
// caller sees it. The length sent is noted before the buffer is overwritten, and the copy is
// bounded by maxData because the 17 bytes of the reply may not fit.
ZLK_STATUS continuous(ZlkOpRequest* r, ClientInfo*) {
  g_continuousSent = *r->dataLength;
  const char reply[] = "ENGINE-TEXT-LONG";
  std::memset(r->dataBuffer, 0, r->maxData);
  std::memcpy(r->dataBuffer, reply, std::min<uint32_t>(sizeof reply, r->maxData));
  return g_continuousStatus;
}
}  // namespace

// The engine's text of operation 42 comes back only on failure, within the
// caller's buffer; the caller's buffer is never cut by the router.
ROUTER_TEST(ContinuousTextBackOnlyOnFailure) {
  prepareStore();
  qlr::g_opHandlers[42] = continuous;
  for (ZLK_STATUS status : {ZLK_STATUS(0), ZLK_STATUS(5)}) {
    SCOPED_TRACE(status);
    g_continuousStatus = status;
    // Full to the last byte, with no terminator. The router sends seven characters and a zero, yet
    // on success the caller's 'h' must still be there, so the cut is made in a copy.
    char data[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    uint16_t length = sizeof data;
    EXPECT_EQ(ZLKCALL(42, nullptr, data, &length, nullptr, 0, 0), status);
    EXPECT_EQ(g_continuousSent, 8u);  // "abcdefg" and its terminator
    if (status == 0) {
      EXPECT_EQ(std::string(data, 8), "abcdefgh");
    } else {
      EXPECT_EQ(std::string(data, 8), std::string("ENGINE-\0", 8));
    }

    char wideData[8] = {'a', 'b', 'c', 0, 'x', 'x', 'x', 'x'};
    // Four bytes are sent, but the buffer is named as eight: on failure the text may fill all
    // eight, and on success the four 'x' stay as they were.
    uint32_t dataLength = 4, keyLength = 0;
    uint8_t attrib[64] = {};
    attrib[QL_ATTRIB_HEADER_SIZE + 12] = 'W';
    attrib[QL_ATTRIB_HEADER_SIZE + 13] = 'R';
    EXPECT_EQ(cvnxID(42, nullptr, wideData, &dataLength, sizeof wideData, nullptr, &keyLength, 0, 0, attrib), status);
    if (status == 0) {
      EXPECT_EQ(std::string(wideData, 8), std::string("abc\0xxxx", 8));
    } else {
      EXPECT_EQ(std::string(wideData, 8), std::string("ENGINE-\0", 8));
    }
  }
}

namespace {
int g_dataCopyCalls = 0;
ZLK_STATUS dataCopyRecorder(ZlkOpRequest*, ClientInfo*) {
  ++g_dataCopyCalls;
  return 0;
}
}  // namespace

// The wide entry copies the data buffer of operation 92 and of a create
// with a second path: a data length above the buffer's size the caller
// names is refused before a byte of the buffer is read.
ROUTER_TEST(WideEntryHoldsTheDataLengthToTheCallersBuffer) {
  prepareStore();
  qlr::g_opHandlers[92] = dataCopyRecorder;
  qlr::g_opHandlers[14] = dataCopyRecorder;
  const struct {
    uint32_t operation, keyNumber;
  } cases[] = {{92, 0}, {14, 129}, {14, 131}};
  for (const auto& c : cases) {
    // Packs both numbers into one label: operation 14 with key number 129 shows as 14129.
    SCOPED_TRACE(c.operation * 1000 + c.keyNumber);
    g_dataCopyCalls = 0;
    // Exactly 100 bytes on the heap, so a memory checker would notice a read of byte 101.
    std::unique_ptr<char[]> data(new char[100]);
    std::memset(data.get(), 'd', 100);
    char key[32] = "/tmp/qlr-wide-copy.dat";
    uint32_t dataLength = 101, keyLength = sizeof key;
    uint8_t attrib[64] = {};
    attrib[QL_ATTRIB_HEADER_SIZE + 12] = 'W';
    attrib[QL_ATTRIB_HEADER_SIZE + 13] = 'R';
    uint8_t pos[128] = {};
    EXPECT_EQ(cvnxID(c.operation, pos, data.get(), &dataLength, 100, key, &keyLength, sizeof key, c.keyNumber, attrib),
              22);
    EXPECT_EQ(g_dataCopyCalls, 0) << "the request went on";
    // The same call with a length equal to the buffer's size passes, which puts the limit at more
    // than 100, not at 100.
    dataLength = 100;
    data[99] = 0;
    EXPECT_EQ(cvnxID(c.operation, pos, data.get(), &dataLength, 100, key, &keyLength, sizeof key, c.keyNumber, attrib),
              0);
    EXPECT_EQ(g_dataCopyCalls, 1);
  }
}

namespace {
std::string g_pathKey;
uint32_t g_pathKeyLength = 0;
ZLK_STATUS pathRecorder(ZlkOpRequest* r, ClientInfo*) {
  g_pathKeyLength = *r->keyLength;
  // Assigned by length, since the key may hold a zero between its two texts and a plain string
  // copy would stop there.
  g_pathKey.assign(static_cast<const char*>(r->keyBuffer), g_pathKeyLength);
  return 0;
}
}  // namespace

// A "##" client's open may carry a second text starting "USER" behind the
// path: it is sent too, and counted in the key length.
ROUTER_TEST(SecondUserTextOfHashClients) {
  prepareStore();
  qlr::g_opHandlers[0] = pathRecorder;
  struct Case {
    const char* kind;
    // Lengths are given because of the zeros inside: "/d/f" and "USER=bob" with their terminators
    // make 5 + 9 = 14. The last case has 15 bytes and no final zero, and is sent as 16 with one
    // added.
    std::string key;
    std::string sent;
  } cases[] = {
      {"##", std::string("/d/f\0USER=bob\0", 14), std::string("/d/f\0USER=bob\0", 14)},
      {"##", std::string("/d/f\0NAME=bob\0", 14), std::string("/d/f\0", 5)},
      {"XY", std::string("/d/f\0USER=bob\0", 14), std::string("/d/f\0", 5)},
      // A second text cut by the key length ends there.
      {"##", std::string("/d/f\0USER=bobby", 15), std::string("/d/f\0USER=bobby\0", 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.key);
    char key[64] = {};
    std::memcpy(key, c.key.data(), c.key.size());
    // Fills everything behind the stated length with 'Z', so reading past the key would show up in
    // the text that was sent.
    std::memset(key + c.key.size(), 'Z', sizeof key - c.key.size());
    T_CLIENTID id{};
    std::memcpy(&id.tag, c.kind, 2);
    uint16_t length = 0;
    EXPECT_EQ(ZLKCALLID(0, nullptr, nullptr, &length, key, static_cast<uint8_t>(c.key.size()), 0, &id), 0);
    EXPECT_EQ(g_pathKey, c.sent);
    EXPECT_EQ(g_pathKeyLength, c.sent.size());
  }
}
