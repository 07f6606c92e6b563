// Connection strings through the router to the record-level test engine.
#include <qlrouter/qlrouter.h>
#include <qlrouter/srb.h>

#include <unistd.h>

#include "qxtest_resolver.h"
#include "qxtest_rlengine.h"
#include "routetest.h"
#include "router.h"

namespace {

// Registers the environment during static initialisation, before the tests run. The test framework
// owns and deletes the object, so the pointer is never used.
[[maybe_unused]] auto* const s_names = ::testing::AddGlobalTestEnvironment(new qxtest::NoNameService);

using qlsrb::getU16;
using qlsrb::getU32;

}  // namespace

ROUTE_ENGINE_TEST(RouterConnStrRoute, OpenSendsTheNormalisedUri) {
  qlrtest::prepareStore();
  qxtest::RlEngineConfig config;
  config.version = "8.50";
  std::string error;
  auto engine = qxtest::RlEngine::start(config, qlrtest::childDir(), &error);
  ASSERT_TRUE(engine) << error;
  uint8_t attrib[32] = {};
  qlsrb::putU16(attrib, 0x0700);
  qlsrb::putU16(attrib + 2, 0x4B6B);
  qlsrb::putU16(attrib + 16 + 10, static_cast<uint16_t>(getpid()));
  qlsrb::putU16(attrib + 16 + 12, 0x5257);
  qlsrb::putU16(attrib + 16 + 14, 1);
  uint8_t pos[128] = {};
  std::string key = "zlkd://localhost/db?file=/tmp/t/f.dat&pwd=x";
  key.push_back('\0');
  // The length is given because the terminator belongs to the owner name and counts in dataLength.
  std::string owner("owner12\0", 8);
  uint32_t keyLength = static_cast<uint32_t>(key.size()), dataLength = static_cast<uint32_t>(owner.size());
  // The status is ignored on purpose: this case looks only at the bytes the engine received.
  cvnxUTF8PathID(0, pos, owner.data(), &dataLength, dataLength, key.data(), &keyLength, keyLength, 0, attrib);
  bool seen = false;
  for (const auto& r : engine->received()) {
    // The size test comes first because the fields read below reach up to byte 59. Requests other
    // than an open (operation 0) are passed over.
    if (r.face != 'S' || r.bytes.size() < 88 || getU16(&r.bytes[2]) != 'N' || getU32(&r.bytes[36]) != 0) continue;
    const uint32_t at = getU32(&r.bytes[52]);
    const uint32_t length = getU32(&r.bytes[56]);
    // Comparing with what is left behind the offset avoids a sum that could wrap.
    if (at > r.bytes.size() || length > r.bytes.size() - at) continue;
    const std::string path(reinterpret_cast<const char*>(r.bytes.data() + at), length);
    if (path.find("zlkd:") == std::string::npos) continue;
    seen = true;
    EXPECT_NE(path.find("epwd="), std::string::npos) << path;
    // A search for the bare name would also hit epwd=, so the clear form is looked for with each
    // separator in front.
    EXPECT_EQ(path.find("&pwd="), std::string::npos) << path;
    EXPECT_EQ(path.find("?pwd="), std::string::npos) << path;
    EXPECT_NE(path.find("file=/tmp/t/f.dat"), std::string::npos) << path;
  }
  EXPECT_TRUE(seen) << "no open carried the connection string";
}
