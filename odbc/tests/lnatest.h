// Request-layer tests against the SQL test engine: a child's store, the
// engine, the connect request with its reply given back, and the engine's
// record and control answers read the way the tests need them.
#ifndef QLODBC_LNATEST_H
#define QLODBC_LNATEST_H

#include <qlclient/eventlog.h>
#include <qlodbcbase/drvmem.h>
#include <qlodbcproto/requests.h>
#include <qxcore/qxregistry.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qxtest_plugins.h"
#include "qxtest_sqlengine.h"
#include "qxtest_text.h"

namespace lnatest {

// The crypto plug-ins (every session loads the manager) and the event-log
// folder of a child's store; the driver's pools and thread error codes.
inline void prepareStore(const std::string& dir) {
  ASSERT_EQ(ThreadErrorInit(), 0);
  MemPoolInit();
  std::string error;
  ASSERT_TRUE(qxtest::registerCryptoPlugins(&error)) << error;
  const std::u16string logs = qxtest::wide(dir + "/logs");
  ASSERT_EQ(QXRegistrySetValue(QX_HKEY_CONFIG_64, QL_EVENTLOG_KEY, u"EventLogDirectory", QX_REG_TYPE_STRING,
                               logs.c_str(), static_cast<QXDWORD>((logs.size() + 1) * 2)),
            S_OK);
}

inline std::unique_ptr<qxtest::SqlEngine> engine(const std::string& dir, const std::string& script) {
  std::string error;
  auto e = qxtest::SqlEngine::start({"{\"resume\": false" + (script.empty() ? "" : ", " + script) + "}"}, dir, &error);
  EXPECT_TRUE(e) << error;
  return e;
}

inline std::string address(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// LnaConnectSP with ServerName=server in front of text; the reply's
// records are given back at once.
inline int32_t connect(LnaConnection* c, const std::string& server, const std::string& text,
                       uint32_t odbcVersion = 3, uint32_t* flags = nullptr) {
  static char returned[kConnectTextMax];
  auto reply = std::make_unique<LnaConnectReply>();
  const LnaOpenOptions options{5, 0, 0};
  uint32_t ignored = 0;
  const std::string whole = server.empty() ? text : "ServerName=" + server + ";" + text;
  const int32_t rc = LnaConnectSP(c, whole.c_str(), &options, odbcVersion, returned, sizeof returned, reply.get(),
                                  flags != nullptr ? flags : &ignored);
  LnaConnectReplyFree(reply.get());
  return rc;
}

// A connection of the list, and a statement of it when a test makes one;
// both go at the end.
struct Conn {
  LnaConnection* c = nullptr;
  LnaStatement* s = nullptr;
  Conn() { EXPECT_EQ(LnaAllocConnect(&c), 0); }
  ~Conn() {
    if (s != nullptr) LnaDropStmt(s);
    if (c->session != nullptr) LnaDisconnectSP(c);
    LnaFreeConnect(c);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
};

// The engine's frames of one procedure, in order.
inline std::vector<qxtest::SqlRecordLine> frames(const qxtest::SqlEngine& e, long procedure) {
  std::vector<qxtest::SqlRecordLine> out;
  for (const auto& l : e.received())
    if (l.kind() == "frame" && l.number("procedure") == procedure) out.push_back(l);
  return out;
}

// The procedures of the engine's frames, in order.
inline std::vector<long> procedures(const qxtest::SqlEngine& e) {
  std::vector<long> out;
  for (const auto& l : e.received())
    if (l.kind() == "frame") out.push_back(l.number("procedure"));
  return out;
}

inline std::string dump(const qxtest::SqlEngine& e) { return e.control(R"({"op": "dump"})"); }

// The columns and rows of a statement's last result, as the engine's JSON.
inline std::string result(const qxtest::SqlEngine& e, uint64_t statement) {
  return e.control("{\"op\": \"result\", \"statement\": " + std::to_string(statement) + "}");
}

// The request layer's records of a handle (the local one or the server's).
inline std::vector<LnaDiagRecord> records(LnaConnection* c, LnaStatement* s, int32_t* rc = nullptr) {
  std::vector<LnaDiagRecord> out(8);
  uint16_t count = 0;
  const int32_t r = LnaGetErrorSP(c, s, out.data(), 8, &count);
  if (rc != nullptr) *rc = r;
  out.resize(count);
  return out;
}

}  // namespace lnatest

#endif  // QLODBC_LNATEST_H
