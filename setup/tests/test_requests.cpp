// The request wrappers against the stand-in administration library: the
// bytes each request sends, what each reply delivers, the list that grows
// and the library that is missing.
#include <cstring>

#include "setuptest.h"

using namespace qlsetuptest;
using namespace qlsetup;

namespace {


class SetupRequests : public FakeAdminTest {
 protected:
  // Returns a copy of the bytes sent in the one recorded request to this function. None or several
  // is a test failure and gives an empty vector, so a test that makes a second request of the same
  // kind calls reset() first.
  std::vector<uint8_t> only(const char* function) {
    auto found = requestsOf(function);
    EXPECT_EQ(found.size(), 1u) << function;
    if (found.size() != 1) return {};
    return std::vector<uint8_t>(found[0]->bytes, found[0]->bytes + found[0]->sendSize);
  }
};

// Takes ints so that tests can write plain numbers; each is narrowed to one byte.
std::vector<uint8_t> bytesOf(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

TEST_F(SetupRequests, DatabaseNamesAreCountedAndFetched) {
  std::vector<uint8_t> countReply;
  // Words are low byte first, so the count goes out as 3, 0.
  appendWord(&countReply, 3);
  answer(kOptCountNames, 0, countReply.data(), 2, 0);
  uint16_t count = 0;
  ASSERT_EQ(CountDatabaseNames(kHandle, kComponent, &count), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(only("DBUGetInfo"), bytesOf({0, 0}));
  EXPECT_EQ(requestAt(0)->option, kOptCountNames);
  EXPECT_EQ(requestAt(0)->component, kComponent);
  EXPECT_EQ(requestAt(0)->receiveSize, 2u);

  // Three names: the second without room for a NUL is taken whole; 2300
  // still delivers them.
  std::vector<uint8_t> reply;
  // The reply is a size word of 60, three name fields of 20 bytes and one closing byte, 63 in all.
  appendWord(&reply, 60);
  const std::string fields[3] = {std::string("DEMODATA") + std::string(12, '\0'), "TWENTYCHARACTERNAMES",
                                 std::string("quilletsysdb") + std::string(8, '\0')};
  for (const auto& f : fields) reply.insert(reply.end(), f.begin(), f.end());
  reply.push_back(0);
  // The wrapper hands kNoMoreNames on unchanged with the names filled in; treating it as success
  // is left to the caller.
  for (uint16_t status : {uint16_t{0}, kNoMoreNames}) {
    reset();
    answer(kOptDatabaseNames, status, reply.data(), static_cast<uint32_t>(reply.size()), 0);
    char names[60];
    // Filled with a visible character so that any byte the wrapper fails to write shows up in the
    // split names.
    std::memset(names, 'x', sizeof names);
    uint32_t size = 60;
    ASSERT_EQ(GetDatabaseNames(kHandle, kComponent, &size, names), status);
    EXPECT_EQ(size, 60u);
    EXPECT_EQ(SplitDatabaseNames(names, size),
              (std::vector<std::string>{"DEMODATA", "TWENTYCHARACTERNAMES", "quilletsysdb"}));
    // The request is as long as the reply it expects: the size word 60, then 61 zero bytes.
    std::vector<uint8_t> expected = bytesOf({60, 0});
    expected.resize(63, 0);
    EXPECT_EQ(only("DBUGetInfo"), expected);
    EXPECT_EQ(requestAt(0)->option, kOptDatabaseNames);
    EXPECT_EQ(requestAt(0)->receiveSize, 63u);
  }
}

TEST_F(SetupRequests, DatabaseInformationIsReadAndCreated) {
  // The reply: the texts' lengths in the first words, which place the
  // fields; the length words in the buffer are not read.
  std::vector<uint8_t> reply;
  // The first word is the length of the data path, 9, and the second that of the dictionary, 7.
  // Data comes first on the wire, although the wrapper takes the dictionary first.
  appendWord(&reply, 9);
  appendWord(&reply, 7);
  // Ten flag bytes: bound at offset 0, the security policy 3 at offset 3, and the code page at
  // offset 5, where A4 03 reads as 0x03A4, or 932.
  const std::vector<uint8_t> flags = bytesOf({1, 0, 0, 3, 1, 0xA4, 0x03, 0, 0, 0});
  reply.insert(reply.end(), flags.begin(), flags.end());
  appendField(&reply, "DEMO");
  // A deliberately absurd length: a wrapper that trusted this word would miss the text that
  // follows.
  appendWord(&reply, 0xEEEE);
  appendText(&reply, "/data/one");
  appendWord(&reply, 0xEEEE);
  appendText(&reply, "/dict/a");
  reply.resize(796, 0);
  answer(kOptDatabaseInfo, 0, reply.data(), static_cast<uint32_t>(reply.size()), 0);

  DatabaseFlags got{};
  char dictionary[300], data[600];
  uint16_t dictionaryLength = sizeof dictionary, dataLength = sizeof data;
  ASSERT_EQ(GetDatabaseInfo(kHandle, kComponent, "DEMO", &got, &dictionaryLength, dictionary, &dataLength, data),
            0);
  EXPECT_EQ(std::string(data), "/data/one");
  EXPECT_EQ(dataLength, 9);
  EXPECT_EQ(std::string(dictionary), "/dict/a");
  EXPECT_EQ(dictionaryLength, 7);
  EXPECT_EQ(got.securityPolicy, 3);
  const uint16_t codePage = got.codePage;  // a packed member
  EXPECT_EQ(codePage, 932);
  EXPECT_EQ(got.bound, 1);

  // The request announces the largest texts it can take, 0x0201 = 513 for data and 0x0100 = 256
  // for the dictionary. The words 516 and 259 further down are those sizes plus 3, and each text
  // area is its size plus 1. Together: 14 + 7 + 2 + 514 + 2 + 257 = 796.
  std::vector<uint8_t> expected = bytesOf({0x01, 0x02, 0x00, 0x01});
  expected.resize(14, 0);
  appendField(&expected, "DEMO");
  appendWord(&expected, 516);
  expected.resize(expected.size() + 514, 0);
  appendWord(&expected, 259);
  expected.resize(expected.size() + 257, 0);
  ASSERT_EQ(expected.size(), 796u);
  EXPECT_EQ(only("DBUGetInfo"), expected);
  EXPECT_EQ(requestAt(0)->receiveSize, 796u);

  // Too small a buffer of the caller: the lengths, nothing copied.
  reset();
  answer(kOptDatabaseInfo, 0, reply.data(), static_cast<uint32_t>(reply.size()), 0);
  std::memset(data, 'q', sizeof data);
  // The data path has 9 characters and needs a tenth byte for its NUL, so 9 is one short. The
  // dictionary buffer is large enough, yet the whole call still fails.
  dataLength = 9;
  dictionaryLength = sizeof dictionary;
  EXPECT_EQ(GetDatabaseInfo(kHandle, kComponent, "DEMO", &got, &dictionaryLength, dictionary, &dataLength, data),
            kTooSmall);
  EXPECT_EQ(dataLength, 9);
  EXPECT_EQ(data[0], 'q');

  // Creation: the flags with the code page at offset 5 of theirs.
  reset();
  answer(kOptCreateDatabase, 0, nullptr, 0, 0);
  DatabaseFlags create{};
  create.integrity = 1;
  create.createDictionary = 1;
  create.securityPolicy = 1;
  create.codePage = 0x04E4;
  ASSERT_EQ(CreateNamedDatabase(kHandle, kComponent, "NEWDB", &create, 5, "/dict", 8, "/d1;/d2x"), 0);
  // The length words are data 8, then dictionary 5, the reverse of the argument order. The flags
  // follow, with 0x04E4 sent as E4 04.
  std::vector<uint8_t> created = bytesOf({8, 0, 5, 0, 0, 1, 1, 1, 0, 0xE4, 0x04, 0, 0, 0});
  appendField(&created, "NEWDB");
  appendField(&created, "/d1;/d2x");
  appendField(&created, "/dict");
  // The three texts have 5, 8 and 5 characters. The other 23 bytes are the 14 of header and flags
  // plus 3 for each field.
  EXPECT_EQ(created.size(), 5u + 8 + 5 + 23);
  EXPECT_EQ(only("DBUSetInfo"), created);
  EXPECT_EQ(requestAt(0)->option, kOptCreateDatabase);
}

TEST_F(SetupRequests, EngineDataSourceRequests) {
  // The three answers are set up together and there is no reset between the calls, so the recorded
  // requests can be compared in order below.
  answer(kOptCreateEngineDsn, 0, nullptr, 0, 0);
  answer(kOptModifyEngineDsn, 0, nullptr, 0, 0);
  answer(kOptDeleteEngineDsn, 0, nullptr, 0, 0);
  ASSERT_EQ(CreateEngineDSN(kHandle, kComponent, 2, "ENG1", "first", "DEMO", "-1"), 0);
  ASSERT_EQ(ModifyEngineDSN(kHandle, kComponent, 1, "ENG1", "changed", "DEMO", "1"), 0);
  ASSERT_EQ(DeleteEngineDSN(kHandle, kComponent, "ENG1"), 0);

  // A zero word, then the mode word, here 2, then name, description, database and open mode as
  // fields.
  std::vector<uint8_t> create = bytesOf({0, 0, 2, 0});
  for (const char* t : {"ENG1", "first", "DEMO", "-1"}) appendField(&create, t);
  // The 16 is the 4 header bytes plus 3 for each of the four fields, which makes 31 bytes for
  // these texts.
  EXPECT_EQ(create.size(), 4u + 5 + 4 + 2 + 16);
  std::vector<uint8_t> modify = bytesOf({0, 0, 1, 0});
  for (const char* t : {"ENG1", "changed", "DEMO", "1"}) appendField(&modify, t);
  std::vector<uint8_t> remove = bytesOf({0, 0});
  appendField(&remove, "ENG1");
  // A delete is sent as the name length plus 14, here 18 bytes. The zero word and name field fill
  // 9 of them and the rest are zero.
  remove.resize(4 + 14, 0);
  const auto sets = requestsOf("DBUSetInfo");
  ASSERT_EQ(sets.size(), 3u);
  const struct {
    uint16_t option;
    // A reference, so the three vectors must outlive this table.
    const std::vector<uint8_t>& bytes;
  } expected[] = {{kOptCreateEngineDsn, create}, {kOptModifyEngineDsn, modify}, {kOptDeleteEngineDsn, remove}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sets[i]->option, expected[i].option);
    EXPECT_EQ(std::vector<uint8_t>(sets[i]->bytes, sets[i]->bytes + sets[i]->sendSize), expected[i].bytes);
  }

  // A read: name + 16 bytes sent, name + 136 received; the reply in the
  // layout of a create.
  reset();
  std::vector<uint8_t> reply = bytesOf({0, 0, 2, 0});
  for (const char* t : {"ENG1", "first", "DEMO", "-1"}) appendField(&reply, t);
  answer(kOptGetEngineDsn, 0, reply.data(), static_cast<uint32_t>(reply.size()), 0);
  // Starts at a value the reply does not contain, so the 2 checked below can come only from the
  // reply.
  uint16_t mode = 9;
  std::string description, database, openMode;
  ASSERT_EQ(GetEngineDSN(kHandle, kComponent, &mode, "ENG1", &description, &database, &openMode), 0);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(description, "first");
  EXPECT_EQ(database, "DEMO");
  EXPECT_EQ(openMode, "-1");
  std::vector<uint8_t> read = bytesOf({0, 0, 0, 0});
  appendField(&read, "ENG1");
  // The name field ends at byte 11 and zeros fill the request up to 20.
  read.resize(4 + 16, 0);
  EXPECT_EQ(only("DBUGetInfo"), read);
  EXPECT_EQ(requestAt(0)->receiveSize, 4u + 136);
}

TEST_F(SetupRequests, EngineDataSourcesAreCountedAndListed) {
  // The reply puts the size needed, 90, before the count, 2, while the wrapper's parameters have
  // the count first.
  const std::vector<uint8_t> counted = bytesOf({90, 0, 2, 0, 0, 0, 0});
  // For this request kReceiveTooSmall still carries both numbers, so the wrapper delivers them and
  // returns 0.
  for (uint16_t status : {uint16_t{0}, kReceiveTooSmall}) {
    reset();
    answer(kOptCountEngineDsns, status, counted.data(), 7, 0);
    uint16_t count = 0, size = 0;
    ASSERT_EQ(CountEngineDSNs(kHandle, kComponent, &count, &size, 1), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(size, 90);
    // The one byte sent is the wrapper's last argument.
    EXPECT_EQ(only("DBUGetInfo"), bytesOf({1}));
    EXPECT_EQ(requestAt(0)->receiveSize, 7u);
  }

  // Two names need 90 bytes, more than 2 x 32: fetched again at 90.
  reset();
  const std::string names = "ENGINE_DATA_SOURCE_ONE;ENGINE_DATA_SOURCE_TWO;ENGINE_DATA_SOURCE_THREE_IS_LONGEST_YET";
  // Two answers wait for the same option and are used in turn. The first refuses and reports the
  // size needed; the second delivers the text.
  answer(FAKE_ADMIN_LIST_OPTION, kTooSmall, nullptr, 0, static_cast<uint32_t>(names.size() + 1));
  answer(FAKE_ADMIN_LIST_OPTION, 0, names.c_str(), static_cast<uint32_t>(names.size() + 1),
         static_cast<uint32_t>(names.size() + 1));
  std::string list;
  ASSERT_EQ(ListEngineDSNs(kHandle, kComponent, 2, &list, 0), 0);
  EXPECT_EQ(list, names);
  const auto calls = requestsOf("DtListDSNs");
  ASSERT_EQ(calls.size(), 2u);
  // The first try allows 32 bytes for each of the 2 names announced, 64 in all. The text has 85
  // characters, 86 bytes with its NUL, so the second call asks with exactly the size reported.
  EXPECT_EQ(calls[0]->sendSize, 64u);
  EXPECT_EQ(calls[1]->sendSize, names.size() + 1);
}

TEST_F(SetupRequests, WithoutTheLibraryEveryWrapperGivesNotBound) {
  // Must come before any wrapper call, so that the first attempt to load the library already uses
  // the name that cannot be found.
  SetBindingLibraryNames(u"qladmin_nowhere.dll", nullptr);
  uint16_t count = 0, size = 0, mode = 0;
  uint32_t bytes = 20;
  char names[20];
  DatabaseFlags flags{};
  char text[600];
  uint16_t l1 = sizeof text, l2 = sizeof text;
  std::string a, b, c;
  int32_t handle = -1;
  uint8_t record[20];
  // The calls in a braced list run in the order written, and the index printed on failure gives
  // the position of the call in it.
  const uint16_t results[] = {
      AdminGetInfo(kHandle, kComponent, 1, 0, nullptr, 0, nullptr),
      AdminSetInfo(kHandle, kComponent, 1, 0, nullptr),
      AdminGetVersion(kHandle, 1, 0, 20, record),
      AdminConnect("server", "user", "secret", &handle),
      AdminDisconnect(&handle),
      AdminStart(),
      AdminStop(),
      AdminListDSNs(kHandle, &bytes, names, 0),
      CountDatabaseNames(kHandle, kComponent, &count),
      GetDatabaseNames(kHandle, kComponent, &bytes, names),
      GetDatabaseInfo(kHandle, kComponent, "DEMO", &flags, &l1, text, &l2, text),
      CreateNamedDatabase(kHandle, kComponent, "DEMO", &flags, 0, "", 0, ""),
      CountEngineDSNs(kHandle, kComponent, &count, &size, 0),
      ListEngineDSNs(kHandle, kComponent, 1, &a, 0),
      GetEngineDSN(kHandle, kComponent, &mode, "E", &a, &b, &c),
      CreateEngineDSN(kHandle, kComponent, 0, "E", "", "DEMO", "0"),
      ModifyEngineDSN(kHandle, kComponent, 0, "E", "", "DEMO", "0"),
      DeleteEngineDSN(kHandle, kComponent, "E"),
  };
  for (size_t i = 0; i < std::size(results); ++i) EXPECT_EQ(results[i], kNotBound) << i;
  EXPECT_FALSE(AdminLoaded());
  EXPECT_EQ(requestCount(), 0u);
}

TEST_F(SetupRequests, TheLibraryIsHeldFromStartToStop) {
  ASSERT_EQ(AdminStart(), 0);
  EXPECT_TRUE(AdminLoaded());
  // AdminStart keeps one use of its own. The count request below must leave the number at 1, so
  // the library stays loaded between requests.
  EXPECT_EQ(AdminUseCount(), 1);
  uint16_t count = 0;
  answer(kOptCountNames, 0, "\x02\x00", 2, 0);
  EXPECT_EQ(CountDatabaseNames(kHandle, kComponent, &count), 0);
  EXPECT_EQ(AdminUseCount(), 1);
  ASSERT_EQ(AdminStop(), 0);
  // AdminStop gives up that last use, and with it the library is unloaded.
  EXPECT_FALSE(AdminLoaded());
  EXPECT_EQ(AdminUseCount(), 0);
  // One start and one stop in total: the request made between them must not start the library a
  // second time.
  EXPECT_EQ(requestsOf("DBUStart").size(), 1u);
  EXPECT_EQ(requestsOf("DBUStop").size(), 1u);
}

}  // namespace
