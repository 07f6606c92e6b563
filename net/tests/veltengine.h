// Pieces of the tests that run the control protocol and wire encryption
// against the record-level test engine: the wire settings and the key
// table, the engine's scripts and records, and a layer with
// auto-reconnect on.
#ifndef QLNET_TESTS_VELTENGINE_H
#define QLNET_TESTS_VELTENGINE_H

#include <qxcore/qxregistry.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "netengine.h"
#include "netlayer.h"
#include "qxtest_plugins.h"
#include "qxtest_text.h"
#include "wirecrypt.h"

namespace qlntest {

// The handshake key table, written to the store for the provider and given
// to the engine.
inline constexpr uint8_t kTable[56] = {3,  1,  4,  1,  5,  9,  2,  6,  5,  3,  5,  8,  9,  7,  9,  3,  2,  3,  8,
                            4,  6,  2,  6,  4,  3,  3,  8,  3,  2,  7,  9,  5,  0,  2,  8,  8,  4,  1,
                            9,  7,  1,  6,  9,  3,  9,  9,  3,  7,  5,  1,  0,  5,  8,  2,  0,  9};

inline void setSecurity(const std::u16string& value, const std::string& text) {
  const std::u16string w = wide(text);
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, kQXCSettingsKey, value.c_str(), QX_REG_TYPE_STRING, w.c_str(),
                               static_cast<QXDWORD>(w.size() * 2)),
            S_OK);
}

inline void setWire(const std::string& mode, const std::string& level) {
  setSecurity(kQXCModeValue, mode);
  setSecurity(kQXCLevelValue, level);
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, kQXCSettingsKey, u"Handshake Key Table", QX_REG_TYPE_BINARY, kTable,
                               sizeof kTable),
            S_OK);
}

inline std::string kxScript(const std::string& extra = "") { return "kx-table " + qxtest::hex(kTable, sizeof kTable) + "\n" + extra; }

inline NL_STATUS transact(uint32_t handle, Bytes& req, Bytes& reply) {
  return nlTransactRequest(handle, req.data(), reply.data(), static_cast<uint32_t>(reply.size()));
}

inline std::vector<qxtest::RlReceived> records(const qxtest::RlEngine& e, char face) {
  std::vector<qxtest::RlReceived> out;
  for (const auto& r : e.received())
    if (r.face == face) out.push_back(r);
  return out;
}

// The engine's requests of an operation (recorded plain), by sequence.
inline std::map<uint16_t, int> executed(const qxtest::RlEngine& e, uint32_t op) {
  std::map<uint16_t, int> out;
  for (const auto& r : records(e, 'T'))
    if (r.bytes.size() >= 40 && r.bytes[15] != 9 && get32(r.bytes.data() + 36) == op) ++out[get16(r.bytes.data() + 12)];
  return out;
}

// Control commands the engine received.
inline std::vector<uint16_t> commands(const qxtest::RlEngine& e) {
  std::vector<uint16_t> out;
  for (const auto& r : records(e, 'T'))
    if (r.bytes.size() >= 36 && r.bytes[15] == 9) out.push_back(get16(r.bytes.data() + 34));
  return out;
}

inline qln::SessData& firstConnection(uint32_t handle) { return qln::g_sessions[handle].conns[0]; }

struct Opened {
  NL_STATUS status = 0;
  uint32_t handle = 0xFFFFFFFFu;
};

inline Opened openEngine(const qxtest::RlEngine& e, const char* name) {
  addEngine(name, e, false);
  Opened o;
  o.status = nlOpenSessionByName(&o.handle, name, 0, 0, 0);
  return o;
}

inline uint32_t replyLength(const Bytes& b) { return get16(b.data()) | (static_cast<uint32_t>(b[14]) << 16); }

// The echo of a request: the engine answers unknown operations with the
// request and status 1.
inline void expectEcho(const Bytes& req, const Bytes& reply) {
  ASSERT_GE(reply.size(), req.size());
  EXPECT_EQ(replyLength(reply), req.size());
  EXPECT_EQ(Bytes(reply.begin() + 32, reply.begin() + static_cast<std::ptrdiff_t>(req.size())),
            Bytes(req.begin() + 32, req.end()));
}

// A layer with auto-reconnect on.
struct VeltLayer {
  explicit VeltLayer(const char* mode = "IF NEEDED", const LayerSettings& settings = {}) {
    setString(u"EventLogDirectory", childDir() + "/logs",
              u"SOFTWARE\\Quillet Software\\Event Log\\Version 11\\Settings");
    setWire(mode, "2");
    setString(u"Enable AutoReconnect", "Yes");
    // The event log opens with the client bundle.
    std::string error;
    EXPECT_TRUE(qxtest::registerInstallPlugin("libqlclientmsgs.so", &error)) << error;
    layer = std::make_unique<Layer>(settings);
  }
  std::unique_ptr<Layer> layer;
};

// The layer's rows of the child's event log.
inline std::string eventLog() {
  std::ifstream in(childDir() + "/logs/qltn.log");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string veltScript(uint32_t keepAlive, uint32_t window, const std::string& extra = "") {
  return kxScript("velt-keepalive " + std::to_string(keepAlive) + "\nvelt-window " + std::to_string(window) + "\n" +
                  extra);
}

}  // namespace qlntest

#endif  // QLNET_TESTS_VELTENGINE_H
