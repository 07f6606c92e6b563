// The single-byte codec plug-in of the build, registered by qxregsvr into a
// registry store of the test program's own, and reached as every caller
// reaches it: by ProgID.
#ifndef QX_CODECS_TESTS_CODEC_FIXTURE_H
#define QX_CODECS_TESTS_CODEC_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <qxcore/qxmodule.h>

#include <qx/lang/Object.h>
#include <qx/text/charset/IQXCharCodec.h>
#include <qx/util/ByteBuffers.h>

#include "python_oracle.h"
#include "qxtest_plugins.h"
#include "qxtest_text.h"

namespace codectest {

inline constexpr const char* kPlugin = "libqxeurocodecs.so";

// The seventeen pages.
inline const char* const kPages[] = {"CP1250", "CP1251", "CP1253", "CP1254", "CP1255", "CP1256",
                                     "CP1257", "CP1258", "CP737",  "CP775",  "CP850",  "CP852",
                                     "CP855",  "CP857",  "CP858",  "CP862",  "CP866"};

inline std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One store for the whole program, the plug-in registered into it once.
class RegisteredPlugin : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(m_dir.valid());
    setenv("QX_REGISTRY_DIR", m_dir.path().c_str(), 1);
    std::string error;
    ASSERT_TRUE(qxtest::registerInstallPlugin(kPlugin, &error)) << error;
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
