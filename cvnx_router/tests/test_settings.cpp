// The settings interface on a fresh store with the client bundle of the
// build registered.
#include <qlrouter/qlrouter.h>

#include "router.h"
#include <thread>

#include "routertest.h"

using namespace qlrtest;

namespace {

// Copies the bytes because the records hold numbers at offsets such as 6 and 10, where a direct
// 32-bit read would be misaligned. The value is taken in the machine's byte order.
uint32_t u32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

}  // namespace

ROUTER_TEST(ReadsYesNoSettingsAndWritesDefaultsBack) {
  prepareStore();
  uint8_t record[400] = {};
  EXPECT_EQ(DBUGetInfo(-1, 7, 1905, 0, nullptr, 305, record), 4086);
  // A buffer one byte short is refused, and the size needed is answered in the first four bytes.
  EXPECT_EQ(u32(record), 306u);

  // The refused call must not have stored the default; only the successful read below does that.
  EXPECT_EQ(getString(kRouterKey, u"Local"), "<missing>");
  std::memset(record, 0xEE, sizeof record);
  EXPECT_EQ(DBUGetInfo(-1, 7, 1905, 0, nullptr, 306, record), 0);
  // Byte 6 holds the value and byte 7 the default, equal here because nothing was stored yet.
  EXPECT_EQ(record[6], 1);
  EXPECT_EQ(record[7], 1);
  EXPECT_EQ(getString(kRouterKey, u"Local"), "yes");

  // Yes is recognized in any of these spellings and the other texts count as no. The stored text
  // stays as it was, not rewritten to a standard form, and the default in byte 7 does not follow
  // it.
  struct Case {
    const char* stored;
    uint8_t value;
  } cases[] = {{"YES", 1}, {"yes", 1}, {"Yes", 1}, {"no", 0}, {"maybe", 0}, {"", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    setString(kRouterKey, u"Local", c.stored);
    EXPECT_EQ(DBUGetInfo(-1, 7, 1905, 0, nullptr, 306, record), 0);
    EXPECT_EQ(record[6], c.value);
    EXPECT_EQ(record[7], 1);
    EXPECT_EQ(getString(kRouterKey, u"Local"), c.stored);
  }

  // A requester default of no, written back as the no text.
  EXPECT_EQ(DBUGetInfo(-1, 12, 1913, 0, nullptr, 306, record), 0);
  EXPECT_EQ(record[6], 0);
  EXPECT_EQ(record[7], 0);
  EXPECT_EQ(getString(kRequesterKey, u"Splash Screen"), "no");
}

ROUTER_TEST(NumbersTextsAndStatuses) {
  prepareStore();
  uint8_t record[400] = {};
  // "Load Retries": the range record and its default.
  EXPECT_EQ(DBUGetInfo(-1, 7, 1912, 0, nullptr, 306, record), 0);
  // The value stands at 6, the bounds 0 and 65536 at 10 and 14, and the default at 18. With
  // nothing stored, value and default agree.
  EXPECT_EQ(u32(record + 6), 5u);
  EXPECT_EQ(u32(record + 10), 0u);
  EXPECT_EQ(u32(record + 14), 65536u);
  EXPECT_EQ(u32(record + 18), 5u);

  // The list entry named by the index at offset 4.
  std::memset(record, 0, sizeof record);
  const uint16_t index = 2;
  // The record is input as well as output here: the index must be in place before the call, and it
  // selects the setting name, 2 giving ServNotRunning2.
  std::memcpy(record + 4, &index, 2);
  EXPECT_EQ(DBUGetInfo(-1, 7, 1919, 0, nullptr, 306, record), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(record + 6), "<None>");
  // The default text starts 150 bytes after the value.
  EXPECT_STREQ(reinterpret_cast<char*>(record + 156), "<None>");
  EXPECT_EQ(getString(kRouterKey, u"ServNotRunning2"), "<None>");
  // Reading one entry stores the default for that entry alone.
  EXPECT_EQ(getString(kRouterKey, u"ServNotRunning0"), "<missing>");
  setString(kRouterKey, u"ServNotRunning2", "srv7");
  // The index is not set again, so this read relies on the previous call having left offset 4
  // unchanged.
  EXPECT_EQ(DBUGetInfo(-1, 7, 1919, 0, nullptr, 306, record), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(record + 6), "srv7");

  // An unaccepted component answers 4080, an option the component does not have 4084. Option 1905
  // works for component 7 but not for 12, so the two are checked as a pair.
  struct Case {
    uint16_t component;
    uint16_t option;
    ZLK_STATUS status;
  } cases[] = {{8, 1905, 4080}, {0, 1905, 4080}, {7, 1907, 4084}, {12, 1905, 4084}, {12, 32768, 0}, {7, 32769, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.component) + "/" + std::to_string(c.option));
    EXPECT_EQ(DBUGetInfo(-1, c.component, c.option, 0, nullptr, 306, record), c.status);
  }
}

ROUTER_TEST(SetInfo) {
  prepareStore();
  uint8_t send[64] = {};
  // The none rows take nothing.
  EXPECT_EQ(DBUSetInfo(-1, 12, 32768, sizeof send, send), 0);
  EXPECT_FALSE(valueExists(kRequesterKey, u"Splash Screen"));
  EXPECT_FALSE(valueExists(kRouterKey, u"Local"));

  // The size is signed, and negative values must be refused as too small, not taken as huge
  // unsigned ones. The answer 4 is written into the send buffer even for size 0, so the buffer
  // needs four bytes whatever size is stated.
  struct SizeCase {
    int32_t size;
  } sizes[] = {{-1}, {-100000}, {0}, {3}};
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.size);
    std::memset(send, 0, sizeof send);
    EXPECT_EQ(DBUSetInfo(-1, 7, 1905, c.size, send), 4086);
    EXPECT_EQ(u32(send), 4u);
  }
  EXPECT_FALSE(valueExists(kRouterKey, u"Local"));

  // A yes/no value needs its byte at offset 8.
  std::memset(send, 0, sizeof send);
  // Size 8 ends just before the value byte; 9 is the smallest that includes it. A set takes its
  // value from offset 8, whereas a get returns it at offset 6.
  EXPECT_EQ(DBUSetInfo(-1, 7, 1905, 8, send), 4086);
  send[8] = 0;
  EXPECT_EQ(DBUSetInfo(-1, 7, 1905, 9, send), 0);
  EXPECT_EQ(getString(kRouterKey, u"Local"), "no");
  send[8] = 1;
  EXPECT_EQ(DBUSetInfo(-1, 7, 1905, 9, send), 0);
  EXPECT_EQ(getString(kRouterKey, u"Local"), "yes");

  // A text is taken only when it ends within the send size.
  std::memset(send, 0, sizeof send);
  const uint16_t index = 1;
  std::memcpy(send + 4, &index, 2);
  // Copies the five letters only; the cleared buffer supplies the terminator at offset 13. The
  // text therefore needs 8 + 5 + 1 = 14 bytes, and 13 is refused without storing anything.
  std::memcpy(send + 8, "hostA", 5);
  EXPECT_EQ(DBUSetInfo(-1, 7, 1919, 13, send), 4086);
  EXPECT_FALSE(valueExists(kRouterKey, u"ServNotRunning1"));
  EXPECT_EQ(DBUSetInfo(-1, 7, 1919, 14, send), 0);
  EXPECT_EQ(getString(kRouterKey, u"ServNotRunning1"), "hostA");

  // Numbers.
  std::memset(send, 0, sizeof send);
  const uint32_t retries = 9;
  std::memcpy(send + 8, &retries, 4);
  // Twelve bytes are the 8 before the value and the 4 of the number.
  EXPECT_EQ(DBUSetInfo(-1, 7, 1912, 12, send), 0);
  uint8_t record[306] = {};
  EXPECT_EQ(DBUGetInfo(-1, 7, 1912, 0, nullptr, 306, record), 0);
  EXPECT_EQ(u32(record + 6), 9u);
  EXPECT_EQ(DBUSetInfo(-1, 8, 1905, 9, send), 4080);
  EXPECT_EQ(DBUSetInfo(-1, 7, 1907, 9, send), 4084);
}

ROUTER_TEST(GatewayDurabilityOffClearsTheServerList) {
  prepareStore();
  setString(kRouterKey, u"Gateway Durability", "yes");
  // The store must already say yes at this point, because the deletion below depends on the
  // setting being on in the loaded configuration.
  EXPECT_EQ(ZLKCALL(46, nullptr, nullptr, nullptr, nullptr, 0, 0), 1);  // reads the configuration
  ASSERT_EQ(qlr::g_config.gatewayDurability, 1);
  // The count decides what is deleted: with 2, entries 0 and 1 go, and entry 2 stays although it
  // exists.
  setDword(kRouterKey, u"NumServNotRunning", 2);
  for (const char16_t* name : {u"ServNotRunning0", u"ServNotRunning1", u"ServNotRunning2"})
    setString(kRouterKey, name, "srv");
  uint8_t send[16] = {};
  send[8] = 0;
  EXPECT_EQ(DBUSetInfo(-1, 7, 1918, sizeof send, send), 0);
  EXPECT_FALSE(valueExists(kRouterKey, u"NumServNotRunning"));
  EXPECT_FALSE(valueExists(kRouterKey, u"ServNotRunning0"));
  EXPECT_FALSE(valueExists(kRouterKey, u"ServNotRunning1"));
  EXPECT_TRUE(valueExists(kRouterKey, u"ServNotRunning2"));
  EXPECT_EQ(getString(kRouterKey, u"Gateway Durability"), "no");
  // The set changes the loaded configuration along with the store, so no new read of the
  // configuration is needed.
  EXPECT_EQ(qlr::g_config.gatewayDurability, 0);

  // Off already: nothing more is deleted.
  setDword(kRouterKey, u"NumServNotRunning", 3);
  EXPECT_EQ(DBUSetInfo(-1, 7, 1918, sizeof send, send), 0);
  EXPECT_TRUE(valueExists(kRouterKey, u"ServNotRunning2"));
  EXPECT_TRUE(valueExists(kRouterKey, u"NumServNotRunning"));
}

TEST(DBUGetVersion, RecordAndSizes) {
  uint8_t record[24];
  std::memset(record, 0xEE, sizeof record);
  EXPECT_EQ(DBUGetVersion(-1, 12, 0, 20, record), 0);
  EXPECT_EQ(u32(record), 1u);
  EXPECT_EQ(u32(record + 4), 11u);
  EXPECT_EQ(u32(record + 8), 30u);
  EXPECT_EQ(u32(record + 12), 41u);
  // The four characters have no terminator, so the length is given explicitly; the byte after them
  // must keep its fill.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 16), 4), "W32X");
  EXPECT_EQ(record[20], 0xEE);
  std::memset(record, 0, sizeof record);
  EXPECT_EQ(DBUGetVersion(-1, 12, 0, 19, record), 4086);
  EXPECT_EQ(u32(record), 20u);
  EXPECT_EQ(DBUGetVersion(-1, 7, 0, 20, record), 0);
  EXPECT_EQ(DBUGetVersion(-1, 9, 0, 20, record), 4080);
  // With a null record the status is the only answer, as there is no place to write the needed
  // size.
  EXPECT_EQ(DBUGetVersion(-1, 12, 0, 0, nullptr), 4086);
}

// Readers and a stop of the interface at the same time: every read sees
// the interface whole (AddressSanitizer watches the bundle's handle).
ROUTER_TEST(ReadsWhileTheInterfaceStops) {
  prepareStore();
  // The threads only count failures, and the single check follows after all of them have been
  // joined. The counter is captured by reference, so it must outlive the threads.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Left uninitialized on purpose of order: byte 6 is looked at only after the call has
      // answered 0.
      uint8_t record[306];
      for (int i = 0; i < 200; ++i)
        if (DBUGetInfo(-1, 7, 1905, 0, nullptr, sizeof record, record) != 0 || record[6] != 1) ++failures;
    });
  }
  // The 200 stops run against 800 reads. A read that comes after a stop must still succeed, so the
  // interface has to come up again by itself.
  threads.emplace_back([] {
    for (int i = 0; i < 200; ++i) DBUStop();
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}
