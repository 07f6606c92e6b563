// Shared pieces of the proxy plug-in's tests.
#ifndef QLCSI_TESTS_PROXYTEST_H
#define QLCSI_TESTS_PROXYTEST_H

#include <python_oracle.h>
#include <gtest/gtest.h>

#include <qxcore/qxmodule.h>

#include <cstdio>
#include <string>
#include <vector>

#include "csiproxy.h"
#include "plugin_registry.h"
#include "proxypeer.h"

using Bytes = std::vector<uint8_t>;

inline std::string hexOf(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}
inline std::string hexOf(const Bytes& b) { return hexOf(b.data(), b.size()); }

inline Bytes fromHex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

// The lines python3 prints for a program.
inline std::vector<std::string> pythonLines(const std::string& code) {
  const qxtest::PythonRun run = qxtest::runPython(code);
  EXPECT_EQ(run.status, 0) << run.out;
  return run.lines();
}

// A test with the plug-in of the build registered into its own store, a
// peer and a loopback transport to it.
class ProxyPeerTest : public PluginRegistryTest {
 protected:
  void SetUp() override {
    m_library = QL_CSIPROXY_LIBRARY;
    char dir[] = "/tmp/qlcsi_reg_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
    const char* old = std::getenv("QX_REGISTRY_DIR");
    m_hadOld = old != nullptr;
    if (old) m_old = old;
    setenv("QX_REGISTRY_DIR", m_dir.c_str(), 1);
    for (const QXCLSID* c : {&CLSID_CDBAuthStub, &CLSID_CDBRightsManagerStub, &CLSID_CDBPolicyManagerStub,
                             &CLSID_CDBEnumerationStub})
      registerServer(*c);
    peer = new qxpeer::ProxyStubPeer();
    transport = new qxpeer::LoopbackTransport(peer);
  }
  void TearDown() override {
    // Every object let go of the transport; only the test's reference is left.
    if (transport != nullptr) {
      EXPECT_EQ(transport->refs.load(), 1u);
    }
    if (peer != nullptr) {
      EXPECT_TRUE(peer->orderFaults.empty());
    }
    delete peer;
    peer = nullptr;
    delete transport;
    transport = nullptr;
    PluginRegistryTest::TearDown();
  }

  // A remote security object made by CLSID, and one interface of it.
  QCOMSRB::CQcomProxyObject* createObject() {
    QCOMSRB::CQcomProxyObject* object = nullptr;
    const QXCLSID someClass = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    EXPECT_EQ(QCOMSRB::CQcomProxyObject::CreateByClsid(transport, someClass, &object), S_OK);
    return object;
  }
  template <class Face>
  Face* face(QCOMSRB::CQcomProxyObject* object, const QXIID& iid) {
    void* out = nullptr;
    EXPECT_EQ(object->QueryInterface(iid, &out), S_OK);
    return static_cast<Face*>(out);
  }

  qxpeer::ProxyStubPeer* peer = nullptr;
  qxpeer::LoopbackTransport* transport = nullptr;
};

#endif  // QLCSI_TESTS_PROXYTEST_H
