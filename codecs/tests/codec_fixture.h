// The single-byte codec plug-in of the build, registered by qxregsvr into a
// registry store of the test program's own, and reached as every caller
// reaches it: by ProgID.
#ifndef QX_CODECS_TESTS_CODEC_FIXTURE_H
#define QX_CODECS_TESTS_CODEC_FIXTURE_H

#include <gtest/gtest.h>
#include <iconv.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>

#include <qx/lang/Object.h>
#include <qx/text/charset/IQXCharCodec.h>
#include <qx/util/ByteBuffers.h>

#include "python_oracle.h"
#include "qxtest_child.h"
#include "qxtest_plugins.h"
#include "qxtest_text.h"

namespace codectest {

inline constexpr const char* kPlugin = "libqxeurocodecs.so";

// The plug-ins the test program registers: the single-byte one, unless the
// program names its own before including this header.
#ifndef QX_CODEC_TEST_PLUGINS
#define QX_CODEC_TEST_PLUGINS kPlugin
#endif

// The seventeen pages.
inline const char* const kPages[] = {"CP1250", "CP1251", "CP1253", "CP1254", "CP1255", "CP1256",
                                     "CP1257", "CP1258", "CP737",  "CP775",  "CP850",  "CP852",
                                     "CP855",  "CP857",  "CP858",  "CP862",  "CP866"};

inline std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One store for the whole program, the plug-ins registered into it once.
class RegisteredPlugin : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(m_dir.valid());
    setenv("QX_REGISTRY_DIR", m_dir.path().c_str(), 1);
    for (const char* plugin : {QX_CODEC_TEST_PLUGINS}) {
      std::string error;
      ASSERT_TRUE(qxtest::registerInstallPlugin(plugin, &error)) << error;
    }
  }
  void TearDown() override { QXComFlushFactoryCache(); }

 private:
  qxtest::TempDir m_dir{"qxeurocodecs"};
};

inline ::testing::Environment* const g_registeredPlugin =
    ::testing::AddGlobalTestEnvironment(new RegisteredPlugin);

// A codec of the page by its ProgID, or null (with a failure).
inline qx::Reference<IQXCharCodec> createCodec(const std::string& page) {
  const std::u16string progId = u"Quillet.CharCodec." + wide(page);
  QXCLSID clsid;
  EXPECT_EQ(QXComClassIDFromProgID(progId.c_str(), &clsid), S_OK) << page;
  void* out = nullptr;
  EXPECT_EQ(QXComCreateObject(clsid, nullptr, IID_IQXCharCodec, &out), S_OK) << page;
  qx::Reference<IQXCharCodec> codec(static_cast<IQXCharCodec*>(out));
  if (out != nullptr) static_cast<IQXCharCodec*>(out)->Release();
  return codec;
}

// The default value of a key below the 64-bit classes root.
inline std::u16string readDefault(const std::u16string& key) {
  char16_t value[300] = {};
  QXDWORD size = sizeof(value);
  if (QX_FAILED(QXRegistryGetValue(QX_HKEY_CLASSES_64, key.c_str(), u"", nullptr, value, &size))) return u"(missing)";
  return value;
}

// How many classes the store names the library at `path` for.
inline int classesOfLibrary(const std::u16string& path) {
  QXRegEnumHandle keys = 0;
  if (QXRegistryOpenKeyEnum(QX_HKEY_CLASSES_64, u"CLSID", &keys) != S_OK) return -1;
  int classes = 0;
  for (;;) {
    char16_t name[100];
    QXDWORD length = 100;
    if (QXRegistryEnumNextKey(keys, name, &length) != S_OK) break;
    if (readDefault(u"CLSID\\" + std::u16string(name) + u"\\InprocServer32") == path) ++classes;
  }
  QXRegistryCloseEnum(keys);
  return classes;
}

// What a plug-in must export, and nothing else.
inline const std::set<std::string> kPluginEntryPoints = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                                         "DllUnregisterServer", "QXDllRegisterServer"};

// The dynamic symbols a library of the install folder defines, as nm says.
inline std::set<std::string> exportedSymbols(const std::string& plugin) {
  std::set<std::string> symbols;
  int out = -1;
  const std::string library = std::string(QX_TEST_INSTALL_DIR) + "/" + plugin;
  const pid_t pid = qxtest::spawnProgram({QX_NM, "-D", "--defined-only", library}, &out);
  EXPECT_GT(pid, 0);
  if (pid <= 0) return symbols;
  std::string said;
  char chunk[4096];
  for (ssize_t n; (n = read(out, chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<size_t>(n));
  close(out);
  EXPECT_EQ(qxtest::exitCodeOf(pid), 0) << said;
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string address, kind, name;
    if (words >> address >> kind >> name) symbols.insert(name);
  }
  return symbols;
}

// glibc's answer for one input, or an empty string when it refuses.
inline std::string iconvOne(iconv_t cd, const std::string& in) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char out[16];
  char* src = const_cast<char*>(in.data());
  char* dst = out;
  size_t left = in.size(), room = sizeof out;
  if (iconv(cd, &src, &left, &dst, &room) == static_cast<size_t>(-1)) return {};
  // Characters it keeps back to compose with what follows.
  iconv(cd, nullptr, nullptr, &dst, &room);
  return std::string(out, static_cast<size_t>(dst - out));
}

// A code point as UCS-4BE, glibc's side of the comparisons.
inline std::string ucs4(uint32_t c) {
  return std::string{static_cast<char>(c >> 24), static_cast<char>(c >> 16), static_cast<char>(c >> 8),
                     static_cast<char>(c)};
}

// The outer object of an aggregate: counts its references and answers no
// interface of its own.
struct OuterObject : IQXUnknown {
  QXRESULT QueryInterface(QXREFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return ++count; }
  uint32_t Release() override { return --count; }
  uint32_t count = 1;
};

// Aggregates the class of `progId` into an outer object: asked for anything
// but IQXUnknown the creation fails; the inner unknown hands out the codec
// face, whose references are the outer object's, and `use` gets that face.
template <class Use>
void aggregateCodec(const char16_t* progId, Use&& use) {
  QXCLSID clsid;
  ASSERT_EQ(QXComClassIDFromProgID(progId, &clsid), S_OK);
  OuterObject outer;
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(QXComCreateObject(clsid, &outer, IID_IQXCharCodec, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(QXComCreateObject(clsid, &outer, IID_IQXUnknown, &out), S_OK);
  auto* inner = static_cast<IQXUnknown*>(out);
  void* face = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IQXCharCodec, &face), S_OK);
  auto* codec = static_cast<IQXCharCodec*>(face);
  EXPECT_EQ(outer.count, 2u);
  use(codec);
  codec->Release();
  EXPECT_EQ(outer.count, 1u);
  inner->Release();
}

// A byte buffer holding `content`.
inline qx::Reference<qx::util::RWByteBuffer> bytesOf(const std::string& content) {
  qx::Reference<qx::util::RWByteBuffer> b(new qx::util::RWByteBuffer(32));
  int8_t* data = b->getWriteLock(static_cast<int32_t>(content.size()));
  for (size_t i = 0; i < content.size(); ++i) data[i] = static_cast<int8_t>(content[i]);
  b->releaseWriteLock(static_cast<int32_t>(content.size()));
  return b;
}

inline std::string contentOf(const qx::util::RWByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.getData()), static_cast<size_t>(b.getLength()));
}

}  // namespace codectest

#endif  // QX_CODECS_TESTS_CODEC_FIXTURE_H
