// The procedure stubs against the SQL test engine: a child's store with the
// crypto plug-ins (every session loads the manager), names of the
// communications layer's table pointing at the engine's loopback port, and
// the engine's record of what it decoded.
#ifndef QLODBC_STUBTEST_H
#define QLODBC_STUBTEST_H

#include <qlclient/installdir.h>
#include <qlcrypto/qxcapi.h>
#include <qlnet/qlnet.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcproto/stubs.h>
#include <qxcore/qxmodule.h>
#include <qxcore/qxregistry.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "odbctest.h"
#include "qxtest_nladdress.h"
#include "qxtest_plugins.h"
#include "qxtest_sqlengine.h"
#include "qxtest_text.h"

namespace stubtest {

// Plain frames unless the engine insists: wire encryption IF NEEDED.
inline void prepareStore() {
  ThreadErrorInit();
  std::string error;
  EXPECT_TRUE(qxtest::registerCryptoPlugins(&error)) << error;
  const std::u16string mode = qxtest::wide("IF NEEDED");
  EXPECT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, kQXCSettingsKey, kQXCModeValue, QX_REG_TYPE_STRING, mode.c_str(),
                               static_cast<QXDWORD>((mode.size() + 1) * 2)),
            S_OK);
}

inline std::unique_ptr<qxtest::SqlEngine> startEngine(const std::string& dir, const std::string& script = "") {
  std::string error;
  auto e = qxtest::SqlEngine::start({"{\"resume\": false" + (script.empty() ? "" : ", " + script) + "}"}, dir, &error);
  EXPECT_TRUE(e) << error;
  return e;
}

// `name` in the communications layer's table: never a name lookup.
inline void mapName(const char* name, uint16_t port, bool v6 = false) {
  ASSERT_EQ(NetNameServiceBind(), 1);
  QXHandle lib = QX_INVALID_HANDLE;
  ASSERT_EQ(LoadLibraryFromInstallDir(u"qlnet.dll", &lib), 0);
  void* add = nullptr;
  ASSERT_FALSE(QX_FAILED(QXLibGetSymbol(lib, u"nlAddCacheEntryASCII", &add)));
  const NL_NET_ADDRESS record = qxtest::tcpAddress(port, v6);
  using AddFn = NL_STATUS (*)(const char*, uint32_t, uint32_t, const NL_NET_ADDRESS*);
  ASSERT_EQ(reinterpret_cast<AddFn>(add)(name, 3, 0, &record), 0u);
  QXLibClose(lib);
}

inline LnaSession* openSession(const std::string& name) {
  std::vector<char> text(name.begin(), name.end());
  text.push_back(0);
  const LnaOpenOptions options{2, 0, 0};
  return LnaSessionOpen(text.data(), &options);
}

// A port on 127.0.0.1 where nobody listens.
inline uint16_t deadPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// The request frames the engine decoded (procedure 68 left out).
inline std::vector<qxtest::SqlRecordLine> requests(const qxtest::SqlEngine& e) {
  std::vector<qxtest::SqlRecordLine> out;
  for (const auto& l : e.received())
    if (l.kind() == "frame" && l.number("procedure") != 68) out.push_back(l);
  return out;
}

// A block the stub may free (blocks a caller sends belong to the stub).
inline LnaDataBlock dataBlock(const std::string& bytes) {
  LnaDataBlock b{static_cast<uint32_t>(bytes.size()), static_cast<uint8_t*>(MemCalloc(bytes.size() + 1))};
  std::memcpy(b.bytes, bytes.data(), bytes.size());
  return b;
}

}  // namespace stubtest

#endif  // QLODBC_STUBTEST_H
