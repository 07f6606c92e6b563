// Registers the test catalog bundle (a few keys) as the "QCatalog"
// bundle of en_US.
#ifndef QLADMIN_TESTS_CATALOGBUNDLE_H
#define QLADMIN_TESTS_CATALOGBUNDLE_H

#include <gtest/gtest.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>

#include <string>

#include "catbundle/catbundle.h"

// Writes two registry entries through which the bundle is found: the ProgID leads to the class id,
// and the class id leads to the plug-in's path.
inline void registerCatalogTestBundle() {
  // A class id in text form takes 38 characters with its braces, 39 with the terminator, so 40 is
  // enough.
  char16_t clsid[40];
  QXComStringFromGUID(kTestCatalogBundle, clsid, 40);
  const std::string path = QLATEST_CATBUNDLE;
  const std::u16string widePath(path.begin(), path.end());
  const std::u16string server = u"CLSID\\" + std::u16string(clsid) + u"\\InprocServer32";
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CLASSES_64, server.c_str(), u"", QX_REG_TYPE_STRING, widePath.c_str(),
                               static_cast<QXDWORD>((widePath.size() + 1) * 2)),
            S_OK);
  const std::u16string progId = u"Quillet.QCatalog.StringBundle.en_US\\CLSID";
  const std::u16string id(clsid);
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CLASSES_64, progId.c_str(), u"", QX_REG_TYPE_STRING, id.c_str(),
                               static_cast<QXDWORD>((id.size() + 1) * 2)),
            S_OK);
}

#endif  // QLADMIN_TESTS_CATALOGBUNDLE_H
