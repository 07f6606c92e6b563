// The proxy stub peer: decodes proxy requests of kinds 1 to 6 as an
// engine's host would, keeps objects under 8-byte keys and interfaces
// under 12-byte identities, answers kind 3 with the proxy class of the
// interface, runs the plug-in's stubs for kind 4 over recording fake
// targets, and checks that an object's interfaces go before the object.
// LoopbackTransport puts it behind an IQcomProxyTransport in the test's
// own process.
#ifndef QXTEST_PROXYPEER_H
#define QXTEST_PROXYPEER_H

#include <qlcsi/QcomProxy.h>
#include <qlsecurity/IDBSecurity.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qxpeer {

// One-shot faults for the next reply of the kind they concern.
enum class Inject {
  None,
  NegativeCode,        // the next reply is only `injectCode`
  KeyPastReply,        // kind 1/2: a key length beyond the reply
  IdentityPastReply,   // kind 3: an object identity length beyond the reply
  LongIdentity,        // kind 3: a 13-byte interface identity, all present
  ForeignClsid,        // kind 3: a class that is no proxy's (a stub's)
  ReferencePastReply,  // kind 4: an object reference length beyond the reply
  CountPastReply,      // kind 4, next batch: the capacity as count, no characters
};

class ProxyStubPeer {
 public:
  ProxyStubPeer();
  ~ProxyStubPeer();
  ProxyStubPeer(const ProxyStubPeer&) = delete;
  ProxyStubPeer& operator=(const ProxyStubPeer&) = delete;

  // One request payload in; the reply's length out.
  uint32_t handle(const uint8_t* request, uint32_t length, uint8_t* reply, uint32_t capacity);

  // What the fake targets were called with, one text per call, e.g.
  // "Login(db|ann|secret|1|2|3)"; null strings are "<null>".
  std::vector<std::string> calls;
  // Kinds in order: "1", "2", "3", "4:<method id>", "5", "6".
  std::vector<std::string> traffic;
  // What the fake targets answer, and what Login hands out.
  QXRESULT targetResult = 0;
  int32_t loginToken = 77;
  // The entries the fake enumerations give, in order.
  std::vector<std::u16string> entries = {u"alpha", u"beta"};
  // A count the enumerations report whatever the buffer (0: none).
  uint32_t forcedCount = 0;
  // Whether the enumeration methods hand out a null enumeration.
  bool nullEnumeration = false;
  // When set, objects that kinds 1 and 2 create are this class (by ProgID)
  // in place of the recording fakes.
  std::u16string targetProgId;
  Inject inject = Inject::None;
  QXRESULT injectCode = static_cast<QXRESULT>(0x80040005u);
  // The stub's own result for the last kind 4.
  QXRESULT lastInvoke = 0;
  // Release-order faults seen: an object released before its interfaces.
  std::vector<std::string> orderFaults;

  size_t liveObjects() const { return m_objects.size(); }
  size_t liveInterfaces() const { return m_interfaces.size(); }
  // Objects the stub context registered (every returned enumeration).
  int marshalled() const { return m_marshalled; }

  // For tests that drive a stub themselves: a new fake target (one
  // reference, the caller's) and the peer's stub context.
  IDBAuth* newSecurityTarget();
  IDBEnumeration* newEnumerationTarget();
  IQcomStubContext* stubContext() { return static_cast<IQcomStubContext*>(m_context); }
  // What the context's marshalling answers (S_OK: it works).
  QXRESULT marshalResult = 0;

  using Key = std::array<uint8_t, 8>;
  using Identity = std::array<uint8_t, 12>;
  // Internal: a new object over a target (one reference taken).
  Key addObject(IQXUnknown* target, bool enumeration);

 private:
  struct Object {
    IQXUnknown* target = nullptr;
    bool enumeration = false;
  };
  struct Interface {
    Key object{};
    IQXUnknown* face = nullptr;  // not counted: the object holds the target
    QXCLSID stub{};
  };
  uint32_t query(const uint8_t* p, uint32_t n, uint8_t* reply, uint32_t capacity);
  uint32_t call(const uint8_t* p, uint32_t n, uint8_t* reply, uint32_t capacity);
  IQXUnknown* stub(const QXCLSID& clsid);

  std::map<Key, Object> m_objects;
  std::map<Identity, Interface> m_interfaces;
  std::vector<std::pair<QXCLSID, IQXUnknown*>> m_stubs;
  IQXUnknown* m_context;
  uint32_t m_next = 1;
  int m_marshalled = 0;
  friend class FakeContext;
};

// A transport that hands each request straight to the peer. One request at
// a time: a BeginRequest inside another fails with E_UNEXPECTED.
class LoopbackTransport final : public IQcomProxyTransport {
 public:
  explicit LoopbackTransport(ProxyStubPeer* peer, uint32_t capacity = 65536 - 56);
  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  QXRESULT BeginRequest(uint8_t** area, uint32_t* capacity, int32_t* handle) override;
  QXRESULT EndRequest(int32_t handle) override;
  QXRESULT Send(int32_t handle, uint32_t length) override;
  QXRESULT Receive(int32_t handle, const uint8_t** data, uint32_t* length) override;
  QXRESULT GetTransportFlags(uint32_t* flags) override;

  // The payloads sent, in order.
  std::vector<std::vector<uint8_t>> requests;
  int begun = 0, ended = 0;
  // Replaces the peer's reply when set (for replies the peer never makes).
  std::vector<uint8_t> cannedReply;
  bool useCanned = false;
  // Counted by the objects that hold the transport; 1 is the test's own.
  std::atomic<uint32_t> refs{1};

 private:
  ProxyStubPeer* m_peer;
  std::vector<uint8_t> m_area, m_reply;
  uint32_t m_replyLength = 0, m_readPosition = 0;
  bool m_busy = false;
  int32_t m_handle = 0;
};

}  // namespace qxpeer

#endif  // QXTEST_PROXYPEER_H
