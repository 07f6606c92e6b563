// The manager as the communications layer and the ODBC driver see it: a
// library loaded by file name, one symbol, the public header.
#include <gtest/gtest.h>

#include <qlcrypto/qxcapi.h>

#include <cstring>
#include <vector>

#include "mgr_store.h"

// Walks the whole life of a connection through the manager's C table alone, reached by dlopen and
// dlsym: settings, a credential, two contexts, a hello, a reply, the client's second step, then
// bodies encrypted in both directions. The steps depend on each other, since the client's hello
// feeds the server, the server's reply feeds the client, and encryption starts once both statuses
// read 0. Only the provider is registered in the temporary store, because the manager's table
// comes straight from its own library. Objects are released in the reverse order of their making.
TEST(CryptMgrDl, OneTableForEveryVersionAndAHandshakeThroughTheFifteenSlots) {
  TempStore store;
  ASSERT_EQ(registerPlugin("libqlcryptprov.so"), S_OK);
  const QxcapiFunctionTable* table = managerTable(1);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(managerTable(0), table);
  EXPECT_EQ(managerTable(2), table);
  EXPECT_EQ(table->version, 1u);

  ASSERT_EQ(table->InitManager(), 0u);
  const uint32_t ifNeeded = QXC_MODE_IF_NEEDED;
  const uint32_t two = 2;
  ASSERT_EQ(table->SetSystemAttribute(QXC_ATTR_MODE, &ifNeeded), 0u);
  ASSERT_EQ(table->SetSystemAttribute(QXC_ATTR_LEVEL, &two), 0u);
  // 99 is no valid answer, so a getter that returns 0 without writing would fail the comparisons
  // below.
  uint32_t mode = 99;
  uint32_t level = 99;
  EXPECT_EQ(table->GetSystemAttribute(QXC_ATTR_MODE, &mode), 0u);
  EXPECT_EQ(table->GetSystemAttribute(QXC_ATTR_LEVEL, &level), 0u);
  EXPECT_EQ(mode, QXC_MODE_IF_NEEDED);
  EXPECT_EQ(level, 2u);

  IQXCCredential* credential = nullptr;
  ASSERT_EQ(table->CreateCredential(nullptr, &credential, 0, 0), 0u);
  IQXCContext* client = nullptr;
  IQXCContext* server = nullptr;
  ASSERT_EQ(table->CreateContext(credential, &client, nullptr, 3), 0u);  // ALWAYS, level 3
  ASSERT_EQ(table->CreateContext(credential, &server, nullptr, 0), 0u);  // IF NEEDED, level 2
  // Lowering the server to level 1 before the handshake makes the outcome telling: the client's 3
  // must win on both sides.
  const uint32_t one = 1;
  ASSERT_EQ(table->SetContextAttribute(server, QXC_ATTR_LEVEL, &one), 0u);
  ASSERT_EQ(table->GetContextAttribute(server, QXC_ATTR_LEVEL, &level), 0u);
  EXPECT_EQ(level, 1u);

  uint8_t hello[64];
  QxcBufferDesc out = desc(hello, sizeof hello, QXC_BUFFER_EMPTY);
  ASSERT_EQ(table->ConnectContext(client, nullptr, &out), 5006u);
  // 28 bytes are a 4-byte header and one 24-byte hello record.
  ASSERT_EQ(out.buffer.length, 28u);
  uint32_t status = 0;
  ASSERT_EQ(table->GetContextStatus(client, &status), 0u);
  EXPECT_EQ(status, 5006u);

  uint8_t reply[256];
  QxcBufferDesc in = desc(hello, out.buffer.length, QXC_BUFFER_TOKEN);
  QxcBufferDesc answer = desc(reply, sizeof reply, QXC_BUFFER_EMPTY);
  ASSERT_EQ(table->AcceptContext(server, &in, &answer), 0u);
  // 60 is 4 for the header, 24 for the hello record, 8 for the key record's own header and 24 for
  // the encrypted key.
  EXPECT_EQ(answer.buffer.length, 60u);  // ALWAYS at level 3: a 16-byte key in 24 bytes
  EXPECT_EQ(answer.totalLength, 60u);
  EXPECT_EQ(answer.buffer.kind, static_cast<uint32_t>(QXC_BUFFER_TOKEN));

  QxcBufferDesc back = desc(reply, answer.buffer.length, QXC_BUFFER_TOKEN);
  uint8_t none[8];
  QxcBufferDesc empty = desc(none, sizeof none, QXC_BUFFER_EMPTY);
  ASSERT_EQ(table->ConnectContext(client, &back, &empty), 0u);
  // The descriptor went in with a total of 8, so 0 shows that the context itself reported that
  // nothing is left to send.
  EXPECT_EQ(empty.totalLength, 0u);
  for (IQXCContext* context : {client, server}) {
    ASSERT_EQ(table->GetContextStatus(context, &status), 0u);
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(table->GetContextAttribute(context, QXC_ATTR_LEVEL, &level), 0u);
    EXPECT_EQ(level, 3u);
  }

  // Each side decrypts what the other encrypts.
  const char body[] = "thirteen byte";
  for (auto [from, to] : {std::pair{client, server}, std::pair{server, client}}) {
    std::vector<uint8_t> plain(body, body + 13);
    uint8_t sealed[32];
    QxcBufferDesc p = desc(plain.data(), 13, QXC_BUFFER_DATA);
    QxcBufferDesc s = desc(sealed, sizeof sealed, QXC_BUFFER_EMPTY);
    ASSERT_EQ(table->EncryptMessage(from, &p, &s), 0u);
    // Bodies are padded up to the next multiple of 8: (13 + 8) / 8 * 8 = 16.
    EXPECT_EQ(s.buffer.length, 16u);
    EXPECT_EQ(s.totalLength, 16u);
    EXPECT_EQ(s.buffer.kind, static_cast<uint32_t>(QXC_BUFFER_ENCRYPTED));
    EXPECT_NE(std::memcmp(sealed, body, 13), 0);
    uint8_t opened[32];
    QxcBufferDesc e = desc(sealed, s.buffer.length, QXC_BUFFER_ENCRYPTED);
    QxcBufferDesc o = desc(opened, sizeof opened, QXC_BUFFER_EMPTY);
    ASSERT_EQ(table->DecryptMessage(to, &e, &o), 0u);
    ASSERT_EQ(o.buffer.length, 13u);
    EXPECT_EQ(std::memcmp(opened, body, 13), 0);
  }

  // Contexts go first, then the credential, then the manager, as a context must not outlive its
  // manager.
  EXPECT_EQ(table->ReleaseContext(client), 0u);
  EXPECT_EQ(table->ReleaseContext(server), 0u);
  EXPECT_EQ(table->ReleaseCredential(credential), 0u);
  EXPECT_EQ(table->TermManager(nullptr), 0u);
  flushFactoryCache();
}
