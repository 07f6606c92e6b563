// A test over the manager plug-in's table, with both crypto plug-ins
// registered into the test's own store.
#ifndef QLCRYPTMGR_TESTS_MGR_FIXTURE_H
#define QLCRYPTMGR_TESTS_MGR_FIXTURE_H

#include <gtest/gtest.h>

#include <qxcore/qxmodule.h>

#include <qlcrypto/qxcapi.h>

#include <cstring>
#include <memory>
#include <vector>

#include "mgr_store.h"

class ManagerTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(registerPlugin("libqlcryptprov.so"), S_OK);
    ASSERT_EQ(registerPlugin("libqlcryptmgr.so"), S_OK);
    t = managerTable();
    ASSERT_NE(t, nullptr);
  }
  void TearDown() override {
    for (IQXCContext* c : m_contexts) t->ReleaseContext(c);
    if (m_credential != nullptr) t->ReleaseCredential(m_credential);
    for (int i = 0; i < m_inits; ++i) t->TermManager(nullptr);
    // The core keeps the provider's class object until told to let go.
    QXComFlushFactoryCache();
  }

  void init() {
    ASSERT_EQ(t->InitManager(), 0u);
    ++m_inits;
    ASSERT_EQ(t->CreateCredential(nullptr, &m_credential, 0, 0), 0u);
  }
  void setSystem(uint32_t attribute, uint32_t value) { ASSERT_EQ(t->SetSystemAttribute(attribute, &value), 0u); }

  // A context of the settings' mode (levelOverride 0) or ALWAYS at a level.
  IQXCContext* context(int32_t levelOverride = 0) {
    IQXCContext* c = nullptr;
    EXPECT_EQ(t->CreateContext(m_credential, &c, nullptr, levelOverride), 0u);
    if (c != nullptr) m_contexts.push_back(c);
    return c;
  }
  uint32_t status(IQXCContext* c) {
    uint32_t s = 0xDEAD;
    EXPECT_EQ(t->GetContextStatus(c, &s), 0u);
    return s;
  }
  uint32_t attribute(IQXCContext* c, uint32_t which) {
    uint32_t v = 0xDEAD;
    EXPECT_EQ(t->GetContextAttribute(c, which, &v), 0u);
    return v;
  }

  // One handshake step; the bytes the context wrote (empty for none).
  using Step = uint32_t (*)(IQXCContext*, QxcBufferDesc*, QxcBufferDesc*);
  std::vector<uint8_t> step(Step fn, IQXCContext* c, const std::vector<uint8_t>* input, uint32_t* result,
                            uint32_t capacity = 2048) {
    std::vector<uint8_t> out(capacity);
    // The message sits in memory of its own size, so a read past it is seen.
    std::unique_ptr<uint8_t[]> in(new uint8_t[input ? input->size() : 0]);
    if (input && !input->empty()) std::memcpy(in.get(), input->data(), input->size());
    QxcBufferDesc i = desc(in.get(), input ? static_cast<uint32_t>(input->size()) : 0, QXC_BUFFER_TOKEN);
    QxcBufferDesc o = desc(out.data(), capacity, QXC_BUFFER_EMPTY);
    *result = fn(c, input ? &i : nullptr, &o);
    if (o.totalLength == 0 || o.buffer.length == capacity) return {};
    EXPECT_EQ(o.totalLength, o.buffer.length);
    EXPECT_EQ(o.buffer.kind, static_cast<uint32_t>(QXC_BUFFER_TOKEN));
    EXPECT_EQ(o.count, 1u);
    out.resize(o.buffer.length);
    return out;
  }

  // Encrypts with one context, decrypts with the other.
  void roundTrip(IQXCContext* from, IQXCContext* to, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> plain(body);
    std::vector<uint8_t> sealed(body.size() + 8);
    QxcBufferDesc p = desc(plain.data(), static_cast<uint32_t>(plain.size()), QXC_BUFFER_DATA);
    QxcBufferDesc s = desc(sealed.data(), static_cast<uint32_t>(sealed.size()), QXC_BUFFER_EMPTY);
    ASSERT_EQ(t->EncryptMessage(from, &p, &s), 0u);
    ASSERT_EQ(s.buffer.length, (body.size() + 8) / 8 * 8);
    std::vector<uint8_t> opened(body.size() + 8);
    QxcBufferDesc e = desc(sealed.data(), s.buffer.length, QXC_BUFFER_ENCRYPTED);
    QxcBufferDesc o = desc(opened.data(), static_cast<uint32_t>(opened.size()), QXC_BUFFER_EMPTY);
    ASSERT_EQ(t->DecryptMessage(to, &e, &o), 0u);
    opened.resize(o.buffer.length);
    EXPECT_EQ(opened, body);
  }

  TempStore m_store;
  const QxcapiFunctionTable* t = nullptr;
  IQXCCredential* m_credential = nullptr;
  std::vector<IQXCContext*> m_contexts;
  int m_inits = 0;
};

inline uint32_t le32(const std::vector<uint8_t>& m, size_t at) {
  return m[at] | (m[at + 1] << 8) | (m[at + 2] << 16) | (static_cast<uint32_t>(m[at + 3]) << 24);
}
inline uint32_t le16(const std::vector<uint8_t>& m, size_t at) { return m[at] | (m[at + 1] << 8); }

#endif  // QLCRYPTMGR_TESTS_MGR_FIXTURE_H
