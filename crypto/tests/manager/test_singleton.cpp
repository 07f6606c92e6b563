// The one manager of a process: shared by the C table and the component,
// alive while either holds it, initialised once whatever the outcome.
#include <gtest/gtest.h>

#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>

#include <qlcrypto/qxcsp.h>

#include <string>

#include "mgr_store.h"

namespace {

void writeMode(const std::u16string& text) {
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, kQXCSettingsKey, kQXCModeValue, QX_REG_TYPE_STRING, text.c_str(),
                               static_cast<QXDWORD>((text.size() + 1) * 2)),
            S_OK);
}

// The mode a manager holds; a new singleton reads the store again, so a
// value changed behind the manager's back shows which one answers.
uint32_t modeOf(const QxcapiFunctionTable* t) {
  uint32_t mode = 0xDEAD;
  EXPECT_EQ(t->GetSystemAttribute(QXC_ATTR_MODE, &mode), 0u);
  return mode;
}
uint32_t modeOf(IQXCManager* manager) {
  uint32_t mode = 0xDEAD;
  EXPECT_EQ(manager->GetSystemAttribute(QXC_ATTR_MODE, &mode), S_OK);
  return mode;
}

IQXCManager* createByProgId() {
  void* out = nullptr;
  EXPECT_EQ(QXComCreateObjectByProgID(kQXCManagerVersionIndependentProgID, nullptr, IID_IQXCManager, &out), S_OK);
  return static_cast<IQXCManager*>(out);
}

class SingletonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(registerPlugin("libqlcryptprov.so"), S_OK);
    ASSERT_EQ(registerPlugin("libqlcryptmgr.so"), S_OK);
    t = managerTable();
    ASSERT_NE(t, nullptr);
  }
  void TearDown() override { QXComFlushFactoryCache(); }

  TempStore m_store;
  const QxcapiFunctionTable* t = nullptr;
};

}  // namespace

TEST_F(SingletonTest, TheLastTermDestroysItAndAFurtherOneDoesNothing) {
  ASSERT_EQ(t->InitManager(), 0u);
  ASSERT_EQ(t->InitManager(), 0u);
  EXPECT_EQ(modeOf(t), QXC_MODE_IF_NEEDED);
  writeMode(u"ALWAYS");
  EXPECT_EQ(t->TermManager(nullptr), 0u);
  EXPECT_EQ(modeOf(t), QXC_MODE_IF_NEEDED);  // the same singleton
  EXPECT_EQ(t->TermManager(nullptr), 0u);
  // Gone: the table has no manager until the next InitManager.
  uint32_t mode = 0xDEAD;
  EXPECT_EQ(t->GetSystemAttribute(QXC_ATTR_MODE, &mode), static_cast<uint32_t>(E_UNEXPECTED));
  EXPECT_EQ(mode, 0xDEADu);
  EXPECT_EQ(t->TermManager(nullptr), 0u);
  ASSERT_EQ(t->InitManager(), 0u);
  EXPECT_EQ(modeOf(t), QXC_MODE_ALWAYS);  // a new one, which read the store
  EXPECT_EQ(t->TermManager(nullptr), 0u);
}

TEST_F(SingletonTest, TheComponentSharesItAndItOutlivesTheTable) {
  ASSERT_EQ(t->InitManager(), 0u);
  EXPECT_EQ(modeOf(t), QXC_MODE_IF_NEEDED);
  IQXCManager* component = createByProgId();
  ASSERT_NE(component, nullptr);
  // What one changes, the other sees at once.
  const uint32_t never = QXC_MODE_NEVER;
  EXPECT_EQ(component->SetSystemAttribute(QXC_ATTR_MODE, &never), S_OK);
  EXPECT_EQ(modeOf(t), QXC_MODE_NEVER);
  writeMode(u"ALWAYS");
  EXPECT_EQ(t->TermManager(nullptr), 0u);
  EXPECT_EQ(modeOf(component), QXC_MODE_NEVER);  // still the same one
  IQXCCredential* credential = nullptr;
  ASSERT_EQ(component->CreateCredential(nullptr, &credential, 0, 0), S_OK);
  IQXCContext* context = nullptr;
  ASSERT_EQ(component->CreateContext(credential, &context, nullptr, 0), S_OK);
  uint32_t mode = 0xDEAD;
  EXPECT_EQ(context->GetAttribute(QXC_ATTR_MODE, &mode), S_OK);
  EXPECT_EQ(mode, QXC_MODE_NEVER);
  context->Release();
  credential->Release();
  EXPECT_EQ(component->Release(), 0u);

  ASSERT_EQ(t->InitManager(), 0u);
  EXPECT_EQ(modeOf(t), QXC_MODE_ALWAYS);  // a new one
  // The other order: the table lets go first, then the component.
  component = createByProgId();
  ASSERT_NE(component, nullptr);
  writeMode(u"NEVER");
  EXPECT_EQ(t->TermManager(nullptr), 0u);
  EXPECT_EQ(modeOf(component), QXC_MODE_ALWAYS);
  EXPECT_EQ(component->Release(), 0u);
  ASSERT_EQ(t->InitManager(), 0u);
  EXPECT_EQ(modeOf(t), QXC_MODE_NEVER);
  EXPECT_EQ(t->TermManager(nullptr), 0u);
}

TEST(SingletonWithoutProvider, TheFirstFailureIsEveryLaterAnswer) {
  TempStore store;
  const QxcapiFunctionTable* t = managerTable();
  ASSERT_NE(t, nullptr);
  void* none = nullptr;
  const QXRESULT creation = QXComCreateObjectByProgID(u"Quillet.QXCSP", nullptr, IID_IQXCSPProvider, &none);
  ASSERT_TRUE(QX_FAILED(creation));

  ASSERT_EQ(t->InitManager(), 0u);
  auto* untouched = reinterpret_cast<IQXCCredential*>(0x1234);
  IQXCCredential* credential = untouched;
  EXPECT_EQ(t->CreateCredential(nullptr, &credential, 0, 0), static_cast<uint32_t>(creation));
  EXPECT_EQ(credential, untouched);
  // Registered now, but not tried again: the same code, and nothing runs on
  // the missing provider.
  ASSERT_EQ(registerPlugin("libqlcryptprov.so"), S_OK);
  EXPECT_EQ(t->CreateCredential(nullptr, &credential, 0, 0), static_cast<uint32_t>(creation));
  EXPECT_EQ(credential, untouched);
  IQXCContext* context = nullptr;
  EXPECT_EQ(t->CreateContext(nullptr, &context, nullptr, 2), static_cast<uint32_t>(creation));
  EXPECT_EQ(context, nullptr);
  uint32_t mode = 0xDEAD;
  EXPECT_EQ(t->GetSystemAttribute(QXC_ATTR_MODE, &mode), static_cast<uint32_t>(creation));
  EXPECT_EQ(t->TermManager(nullptr), 0u);

  // A new singleton tries again.
  ASSERT_EQ(t->InitManager(), 0u);
  EXPECT_EQ(t->CreateCredential(nullptr, &credential, 0, 0), 0u);
  EXPECT_NE(credential, untouched);
  EXPECT_EQ(t->ReleaseCredential(credential), 0u);
  EXPECT_EQ(t->TermManager(nullptr), 0u);
  QXComFlushFactoryCache();
}
