// What the bundle tests share: a registry store of the test's own, lookups
// through the class library's bundle lookup as every caller makes them, and
// bundles created from many threads at once.
#ifndef QL_BUNDLES_TESTS_BUNDLE_TEST_H
#define QL_BUNDLES_TESTS_BUNDLE_TEST_H

#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <qx/i18n/StringBundle.h>
#include <qx/lang/Exception.h>

#include "plugin_registry.h"
#include "qxtest_text.h"

// The classes of the bundle plug-ins.
// {80DCC8A9-BF10-4E96-B2B7-712C10F855B9}
inline constexpr QXCLSID kClientEnUS = {0x80DCC8A9, 0xBF10, 0x4E96, {0xB2, 0xB7, 0x71, 0x2C, 0x10, 0xF8, 0x55, 0xB9}};
// {A98B5024-3FC2-45B9-B1C5-E3154FA402F0}
inline constexpr QXCLSID kClientJaJP = {0xA98B5024, 0x3FC2, 0x45B9, {0xB1, 0xC5, 0xE3, 0x15, 0x4F, 0xA4, 0x02, 0xF0}};
// {D92A3AF6-69E0-4AE9-B311-7194447C200C}
inline constexpr QXCLSID kZoEnUS = {0xD92A3AF6, 0x69E0, 0x4AE9, {0xB3, 0x11, 0x71, 0x94, 0x44, 0x7C, 0x20, 0x0C}};
// {709EEB57-5508-4016-B7B4-BF91F2C670B1}
inline constexpr QXCLSID kZoJaJP = {0x709EEB57, 0x5508, 0x4016, {0xB7, 0xB4, 0xBF, 0x91, 0xF2, 0xC6, 0x70, 0xB1}};
// {04AECEF8-93E5-4DAD-86BC-617D7151195D}
inline constexpr QXCLSID kUpiEnUS = {0x04AECEF8, 0x93E5, 0x4DAD, {0x86, 0xBC, 0x61, 0x7D, 0x71, 0x51, 0x19, 0x5D}};
// {8B833B71-9CAD-44C6-8B5D-6D2A3100E486}
inline constexpr QXCLSID kUpiJaJP = {0x8B833B71, 0x9CAD, 0x44C6, {0x8B, 0x5D, 0x6D, 0x2A, 0x31, 0x00, 0xE4, 0x86}};
// {CA643EF0-F686-4E32-8586-D49A6055D174}
inline constexpr QXCLSID kDtmsgEnUS = {0xCA643EF0, 0xF686, 0x4E32, {0x85, 0x86, 0xD4, 0x9A, 0x60, 0x55, 0xD1, 0x74}};
// {5B55671F-C21F-4F08-856D-CEEE87075507}
inline constexpr QXCLSID kDtmsgJaJP = {0x5B55671F, 0xC21F, 0x4F08, {0x85, 0x6D, 0xCE, 0xEE, 0x87, 0x07, 0x55, 0x07}};
// {4E9753AC-E423-4FB0-890E-01970FE723AD}
inline constexpr QXCLSID kCatalogEnUS = {0x4E9753AC, 0xE423, 0x4FB0, {0x89, 0x0E, 0x01, 0x97, 0x0F, 0xE7, 0x23, 0xAD}};
// {AB64868F-59D5-47D8-859E-EEA47FAF6724}
inline constexpr QXCLSID kCatalogJaJP = {0xAB64868F, 0x59D5, 0x47D8, {0x85, 0x9E, 0xEE, 0xA4, 0x7F, 0xAF, 0x67, 0x24}};

class BundleTest : public PluginRegistryTest {
 protected:
  void TearDown() override {
    PluginRegistryTest::TearDown();
    if (m_probe != nullptr) dlclose(m_probe);
    m_probe = nullptr;
  }

  // A fresh store, and the plug-in at `path` registering its own classes
  // there, as the set-up does. The plug-in stays open while the test runs.
  void registerByItsEntry(const char* path) {
    openRegistryFor(path);
    if (HasFatalFailure()) return;
    m_probe = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_probe, nullptr) << dlerror();
    auto registerServer = reinterpret_cast<QXRESULT (*)()>(dlsym(m_probe, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
  }

  // registerByItsEntry for a probe copy of a plug-in, whose table build
  // counters builds(table) reads; the core loads the same copy.
  void openProbe(const char* path) {
    registerByItsEntry(path);
    if (HasFatalFailure()) return;
    m_builds = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(m_probe, "QlBundleProbeBuildCount"));
    ASSERT_NE(m_builds, nullptr);
  }
  int32_t builds(int32_t table) const { return m_builds(table); }

  static qx::Reference<qx::i18n::StringBundle> bundle(const char16_t* name, const char16_t* locale) {
    qx::Reference<qx::i18n::Locale> where(new qx::i18n::Locale(locale));
    return qx::i18n::StringBundle::getBundle(qx::String(name), where.get());
  }

  static std::u16string lookup(const char16_t* name, const char16_t* locale, const char16_t* key) {
    return qxtest::text(bundle(name, locale)->getString(qx::String(key)));
  }

  // The description of the qx::Exception that the lookup throws, or
  // "(no exception)".
  static std::u16string failureOf(qx::i18n::StringBundle* b, const char16_t* key) {
    try {
      b->getString(qx::String(key));
    } catch (const qx::Exception& e) {
      return qxtest::text(e.getDescription());
    }
    return u"(no exception)";
  }

  static std::u16string readDefault(const std::u16string& key) {
    char16_t value[200] = {};
    QXDWORD size = sizeof(value);
    if (QX_FAILED(QXRegistryGetValue(QX_HKEY_CLASSES_64, key.c_str(), u"", nullptr, value, &size)))
      return u"(missing)";
    return value;
  }

  // One class as the registration wrote it: ProgID and description both
  // ways, served by `library`, no version-independent ProgID.
  static void expectRegistered(const QXCLSID& clsid, const std::u16string& progId, const char16_t* description,
                               const std::string& library) {
    SCOPED_TRACE(qxtest::ascii(progId));
    const std::u16string clsidKey = u"CLSID\\" + guidText(clsid);
    EXPECT_EQ(readDefault(progId + u"\\CLSID"), guidText(clsid));
    EXPECT_EQ(readDefault(progId), description);
    EXPECT_EQ(readDefault(clsidKey + u"\\ProgID"), progId);
    EXPECT_EQ(readDefault(clsidKey + u"\\InprocServer32"), std::u16string(library.begin(), library.end()));
    EXPECT_EQ(readDefault(clsidKey + u"\\VersionIndependentProgID"), u"(missing)");
  }

  // The locale a bundle component reports, or "(none)".
  static std::u16string localeOf(IQXResourceBundle* face) {
    IQXLocale* locale = nullptr;
    if (QX_FAILED(face->GetLocale(&locale)) || locale == nullptr) return u"(none)";
    qx::String name;
    locale->ToString(&name);
    locale->Release();
    return qxtest::text(name);
  }

  // One class registered as expectRegistered says, and created by its
  // ProgID ("...<locale>") as a bundle of that locale.
  static void expectServedByProgId(const QXCLSID& clsid, const std::u16string& progId, const char16_t* description,
                                   const std::string& library) {
    SCOPED_TRACE(qxtest::ascii(progId));
    expectRegistered(clsid, progId, description, library);
    void* out = nullptr;
    ASSERT_EQ(QXComCreateObjectByProgID(progId.c_str(), nullptr, IID_IQXResourceBundle, &out), S_OK);
    qx::Reference<IQXResourceBundle> face;
    face.attach(static_cast<IQXResourceBundle*>(out));
    EXPECT_EQ(localeOf(face.get()), progId.substr(progId.size() - 5));
  }

  // Bundles `name` created on many threads at once, en_US and ja_JP in
  // turn, each answering as `answers` accepts: the probe built each of its
  // tables 0 (en_US) and 1 (ja_JP) once.
  void expectBothTablesBuiltOnce(const char16_t* name, const std::function<bool(qx::i18n::StringBundle*)>& answers) {
    EXPECT_EQ(builds(0), 0);
    EXPECT_EQ(builds(1), 0);
    constexpr int kThreads = 16;
    const int good = inThreadsAtOnce(kThreads, [&](int i) {
      qx::Reference<qx::i18n::StringBundle> b = bundle(name, i % 2 ? u"ja_JP" : u"en_US");
      return answers(b.get());
    });
    EXPECT_EQ(good, kThreads);
    EXPECT_EQ(builds(0), 1);
    EXPECT_EQ(builds(1), 1);
  }

  // Runs work(i) on `threads` threads released at once; how many answered
  // true (a throw counts as false). Threads that do not come back within a
  // minute end the process: they cannot be joined.
  static int inThreadsAtOnce(int threads, const std::function<bool(int)>& work) {
    std::latch start(threads);
    std::mutex lock;
    std::condition_variable changed;
    int finished = 0;
    int good = 0;
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) {
      running.emplace_back([&, i] {
        bool ok = false;
        start.arrive_and_wait();
        try {
          ok = work(i);
        } catch (...) {
        }
        std::lock_guard<std::mutex> guard(lock);
        ++finished;
        if (ok) ++good;
        changed.notify_all();
      });
    }
    {
      std::unique_lock<std::mutex> guard(lock);
      if (!changed.wait_for(guard, std::chrono::seconds(60), [&] { return finished == threads; })) {
        std::fprintf(stderr, "bundle creation did not finish: %d of %d threads\n", finished, threads);
        std::_Exit(1);
      }
    }
    for (std::thread& t : running) t.join();
    return good;
  }

 private:
  void* m_probe = nullptr;
  int32_t (*m_builds)(int32_t) = nullptr;
};

#endif  // QL_BUNDLES_TESTS_BUNDLE_TEST_H
