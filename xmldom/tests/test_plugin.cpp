// The plug-in as callers reach it: registered by qxregsvr into a store of
// the test's own and created by its ProgID.
#include <dlfcn.h>

#include <cstring>

#include <qxcore/qxmodule.h>

#include "domtest.h"
#include "plugin_registry.h"
#include "qxtest_plugins.h"

namespace {

using namespace domtest;

// Checks a plug-in library from registration to unloading. Before each test the fixture opens the
// test registry and registers the library in it, so that objects can then be created by ProgID.
// The tests read back the registered keys, use a created component, follow the module's unload
// answer while nodes are still held, and create the component inside an outer object. The unload
// test depends on its order of releases and cache flushes.
class DomPlugin : public PluginRegistryTest {
 protected:
  void SetUp() override {
    openRegistryFor(QXDOM_LIBRARY);
    // A fatal assertion inside the helper returns only from the helper, so SetUp has to stop by
    // itself.
    if (HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(qxtest::registerInstallPlugin("libqxdom.so", &error)) << error;
  }

  // Reads the unnamed value of a key. A failed read gives a marker text instead of an error, so
  // absence can be tested with the same comparison as a value.
  static std::u16string readDefault(const std::u16string& key) {
    char16_t value[200] = {};
    QXDWORD size = sizeof(value);
    if (QX_FAILED(QXRegistryGetValue(QX_HKEY_CLASSES_64, key.c_str(), u"", nullptr, value, &size)))
      return u"(missing)";
    return value;
  }

  static Reference<IQXXmlDOMImplementation> create() {
    void* out = nullptr;
    // A fatal ASSERT needs a void function, so a failure is only recorded here and callers have to
    // check the result.
    EXPECT_EQ(QXComCreateObjectByProgID(u"Quillet.XmlDOMImplemenation.1", nullptr, IID_IQXXmlDOMImplementation, &out),
              S_OK);
    return adopt(static_cast<IQXXmlDOMImplementation*>(out));
  }

  // The loaded plug-in's own answer.
  static QXRESULT canUnloadNow() {
    // RTLD_NOLOAD yields a handle only if the library is already loaded, so asking does not load
    // it. The handle still counts as an open and needs the dlclose below.
    void* library = dlopen(QXDOM_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return E_UNEXPECTED;
    auto entry = reinterpret_cast<QXRESULT (*)()>(dlsym(library, "DllCanUnloadNow"));
    QXRESULT hr = entry ? entry() : E_UNEXPECTED;
    dlclose(library);
    return hr;
  }
};

TEST_F(DomPlugin, RegistersItsOneClassSpelledAsItIs) {
  const std::u16string clsid = guidText(CLSID_CQXXmlDOMImplementation);
  EXPECT_EQ(clsid, u"{A90A8FEE-30C9-4FC2-A2C5-7AE72E7EB282}");
  EXPECT_EQ(readDefault(u"Quillet.XmlDOMImplemenation.1\\CLSID"), clsid);
  EXPECT_EQ(readDefault(u"Quillet.XmlDOMImplemenation.1"), u"Quillet XmlDOMImplemenation 1.0");
  EXPECT_EQ(readDefault(u"CLSID\\" + clsid + u"\\ProgID"), u"Quillet.XmlDOMImplemenation.1");
  EXPECT_EQ(readDefault(u"CLSID\\" + clsid + u"\\VersionIndependentProgID"), u"(missing)");
  const std::u16string server = readDefault(u"CLSID\\" + clsid + u"\\InprocServer32");
  EXPECT_NE(server.find(u"libqxdom.so"), std::u16string::npos);
}

TEST_F(DomPlugin, CreatedByProgIdMakesEmptyDocuments) {
  Reference<IQXXmlDOMImplementation> dom = create();
  ASSERT_TRUE(dom);
  EXPECT_EQ(dom->Reserved3(), E_NOTIMPL);
  EXPECT_EQ(dom->Reserved4(), E_NOTIMPL);
  IQXXmlDocument* made = nullptr;
  ASSERT_EQ(dom->CreateDocument(u"urn:ignored", u"ignored", nullptr, &made), S_OK);
  Reference<IQXXmlDocument> doc = adopt(made);
  EXPECT_EQ(typeOf(doc.get()), QX_XML_DOCUMENT_NODE);
  EXPECT_EQ(nameOf(doc.get()), u"#DOCUMENT");
  IQXXmlDocument* owner = nullptr;
  EXPECT_EQ(doc->GetOwnerDocument(&owner), S_OK);
  EXPECT_EQ(adopt(owner).get(), doc.get());
  // The invalid start value shows that the failing call itself sets the pointer to null.
  IQXXmlElement* root = reinterpret_cast<IQXXmlElement*>(0x1);
  EXPECT_EQ(doc->GetDocumentElement(&root), E_FAIL);
  EXPECT_EQ(root, nullptr);
  // Every other face of the component is refused.
  void* other = nullptr;
  EXPECT_EQ(dom->QueryInterface(IID_IQXXmlNode, &other), E_NOINTERFACE);
}

TEST_F(DomPlugin, LiveNodesKeepThePluginLoaded) {
  Reference<IQXXmlDocument> doc;
  Reference<IQXXmlElement> e;
  {
    Reference<IQXXmlDOMImplementation> dom = create();
    IQXXmlDocument* made = nullptr;
    ASSERT_EQ(dom->CreateDocument(nullptr, nullptr, nullptr, &made), S_OK);
    doc = adopt(made);
    e = element(doc.get(), u"e");
  }
  // The cache lets go of its class object; the nodes keep the code loaded.
  EXPECT_EQ(QXComFlushFactoryCache(), S_OK);
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  doc.reset();
  EXPECT_EQ(QXComFlushFactoryCache(), S_OK);
  // With the document gone, the single element must be enough to keep the library in memory.
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  EXPECT_EQ(nameOf(e.get()), u"e");
  e.reset();
  // The library is still loaded here and merely agrees to go; the flush that follows has to unload
  // it, which the null handle then proves.
  EXPECT_EQ(canUnloadNow(), S_OK);
  EXPECT_EQ(QXComFlushFactoryCache(), S_OK);
  void* library = dlopen(QXDOM_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(library, nullptr);
  if (library != nullptr) dlclose(library);
}

// An outer object that owns the component: counts its references and
// records what its faces were asked.
struct Outer final : IQXUnknown {
  // Starts at 1 for the test's own hold. Release never deletes, because the object lives on the
  // stack.
  uint32_t refs = 1;
  int asked = 0;
  QXRESULT QueryInterface(QXREFIID iid, void** out) override {
    ++asked;
    if (std::memcmp(&iid, &IID_IQXUnknown, sizeof iid) == 0) {
      *out = this;
      ++refs;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
};

TEST_F(DomPlugin, AggregatedComponentAnswersThroughItsOuterObject) {
  Outer outer;
  void* out = nullptr;
  ASSERT_EQ(QXComCreateObjectByProgID(u"Quillet.XmlDOMImplemenation.1", &outer, IID_IQXUnknown, &out), S_OK);
  IQXUnknown* inner = static_cast<IQXUnknown*>(out);
  // The component must not count a reference on its outer object, or the two would keep each other
  // alive.
  EXPECT_EQ(outer.refs, 1u);
  // The inner unknown is its own identity.
  void* self = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IQXUnknown, &self), S_OK);
  EXPECT_EQ(self, static_cast<void*>(inner));
  inner->Release();

  void* face = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IQXXmlDOMImplementation, &face), S_OK);
  auto* dom = static_cast<IQXXmlDOMImplementation*>(face);
  // References on the other faces are counted by the outer object: 1 becomes 2 here, and the final
  // dom->Release brings it back to 1.
  EXPECT_EQ(outer.refs, 2u);
  void* viaFace = nullptr;
  EXPECT_EQ(dom->QueryInterface(IID_IQXUnknown, &viaFace), S_OK);
  EXPECT_EQ(viaFace, static_cast<void*>(&outer));
  EXPECT_EQ(outer.asked, 1);
  // Gives back the reference that viaFace received from the outer object.
  outer.Release();
  IQXXmlDocument* made = nullptr;
  ASSERT_EQ(dom->CreateDocument(nullptr, nullptr, nullptr, &made), S_OK);
  adopt(made);
  dom->Release();
  EXPECT_EQ(outer.refs, 1u);
  EXPECT_EQ(inner->Release(), 0u);
}

}  // namespace
