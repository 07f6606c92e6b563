// Registers the test's client bundle plug-in in the test's own store.
#ifndef QLCLIENT_TESTS_BUNDLETEST_H
#define QLCLIENT_TESTS_BUNDLETEST_H

#include <qxcore/qxmodule.h>

#include "bundle/clientbundle.h"
#include "clienttest.h"

namespace qltest {

class BundleStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (HasFatalFailure()) return;
    registerBundle(u"ClientResourceBundle");
  }
  void TearDown() override {
    // The core keeps class objects (and their library) until told to let go.
    EXPECT_EQ(QXComFlushFactoryCache(), S_OK);
    StoreTest::TearDown();
  }
  static void registerBundle(const std::u16string& name) {
    char16_t clsid[40];
    QXComStringFromGUID(kTestClientBundle, clsid, 40);
    setString(QX_HKEY_CLASSES_64, u"CLSID\\" + std::u16string(clsid) + u"\\InprocServer32", u"", wide(QLTEST_BUNDLE_PATH));
    setString(QX_HKEY_CLASSES_64, u"Quillet." + name + u".StringBundle.en_US\\CLSID", u"", clsid);
  }
};

}  // namespace qltest

#endif  // QLCLIENT_TESTS_BUNDLETEST_H
