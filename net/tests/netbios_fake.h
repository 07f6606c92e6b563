// An NCB executor of the tests: adapters, names and sessions of a make-
// believe NetBIOS, each session a socket pair whose far end the test
// serves. Time-outs run in 5-ms units instead of 500-ms ones.
#ifndef QLNET_TESTS_NETBIOS_FAKE_H
#define QLNET_TESTS_NETBIOS_FAKE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <qxcore/qxsync.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "netbios.h"

namespace qlntest {

// Plays NetBIOS for the tests: execute() logs each NCB and answers it from tables the test fills
// in. A call opens a session under a new LSN, backed by a socket pair or, with bridgePort set, by
// a TCP connection; send, receive and hang-up then find the session by that LSN. The test reads
// the results through logOf() and serverEnd(). One mutex guards the state, and execute() lets go
// of it during a call's delay and a receive's wait so that other threads can proceed.
struct FakeNetbios {
  struct Logged {
    uint8_t command;
    uint8_t lana;
    uint16_t length;
    std::string name;  // name (ADDNAME, DELNAME, CALL: ours)
    std::vector<uint8_t> bytes;  // what a send carried
  };
  std::mutex mutex;
  bool enumFails = false;
  std::vector<uint8_t> adapters = {3, 5};
  // Names added through NCBADDNAME land here too, so adding one twice gives NRC_DUPNAME until it
  // is deleted.
  std::set<std::string> taken;              // names other processes hold
  std::map<uint8_t, uint8_t> callResult;    // by adapter; default success
  std::map<uint8_t, uint8_t> astatResult;   // by adapter; default success
  std::map<uint8_t, uint32_t> callDelayMs;  // by adapter
  uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
  std::vector<Logged> log;
  std::map<uint8_t, int> clientEnds;  // by LSN
  std::map<uint8_t, int> serverEnds;  // by LSN, for the test
  // What is left of a message, by LSN, when the receiver's buffer was too small for it.
  std::map<uint8_t, std::vector<uint8_t>> pending;
  // Counted in units of unitMs: a value of 20 waits 20 * 5 = 100 ms.
  std::map<uint8_t, uint8_t> sessionRto;  // the receive time-out of the call
  uint8_t nextLsn = 1;
  uint32_t unitMs = 5;
  uint16_t bridgePort = 0;  // calls go to this TCP port of 127.0.0.1
  int failSends = 0;            // so many next sends fail (nothing goes out)
  int failRecvs = 0;            // so many next receives fail
  bool failSendAfterTimeout = false;  // a receive that times out makes the next send fail

  ~FakeNetbios() {
    for (auto& e : clientEnds) close(e.second);
    for (auto& e : serverEnds) close(e.second);
  }
  // Give the command without its top bit; asynchronous and plain requests both match. The entries
  // are copies, so they can be read without the lock.
  std::vector<Logged> logOf(uint8_t command) {
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<Logged> out;
    for (const Logged& l : log)
      if ((l.command & 0x7F) == command) out.push_back(l);
    return out;
  }
  // Gives -1 for an unknown session and for a bridged one, which has no server end here. The
  // descriptor remains the fake's, whose destructor closes it.
  int serverEnd(uint8_t lsn) {
    std::lock_guard<std::mutex> hold(mutex);
    auto it = serverEnds.find(lsn);
    return it == serverEnds.end() ? -1 : it->second;
  }

  uint8_t execute(qln::Ncb* n) {
    std::unique_lock<std::mutex> hold(mutex);
    const uint8_t command = n->command & 0x7F;
    log.push_back({n->command, n->lana, n->length, std::string(reinterpret_cast<char*>(n->name), 16), {}});
    // The bytes are logged before the session is looked up, so a send that fails shows up in the
    // log as well.
    if (command == qln::NCBSEND && n->buffer) log.back().bytes.assign(n->buffer, n->buffer + n->length);
    switch (command) {
      case qln::NCBENUM:
        if (enumFails) return 0x23;
        n->buffer[0] = static_cast<uint8_t>(adapters.size());
        std::memcpy(n->buffer + 1, adapters.data(), adapters.size());
        return 0;
      case qln::NCBASTAT: {
        const uint8_t rc = astatResult.count(n->lana) ? astatResult[n->lana] : 0;
        // The code is given once; the next status query on this adapter succeeds.
        if (rc == qln::NRC_ENVNOTDEF) astatResult[n->lana] = 0;  // a reset mends it
        if (rc == 0) std::memcpy(n->buffer, mac, 6);
        return rc;
      }
      case qln::NCBRESET: return 0;
      case qln::NCBADDNAME: {
        const std::string name(reinterpret_cast<char*>(n->name), 16);
        if (taken.count(name)) return qln::NRC_DUPNAME;
        taken.insert(name);
        return 0;
      }
      case qln::NCBDELNAME: taken.erase(std::string(reinterpret_cast<char*>(n->name), 16)); return 0;
      case qln::NCBCALL: {
        // Delay and result are both fixed before the lock is released, so a change made during the
        // sleep does not affect this call. A call set to fail waits out its delay too.
        const uint32_t delay = callDelayMs.count(n->lana) ? callDelayMs[n->lana] : 0;
        const uint8_t rc = callResult.count(n->lana) ? callResult[n->lana] : 0;
        if (delay) {
          hold.unlock();
          usleep(delay * 1000);
          hold.lock();
        }
        if (rc != 0) return rc;
        if (bridgePort) {
          // The session is a TCP connection to an engine.
          const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_port = htons(bridgePort);
          to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            if (fd >= 0) close(fd);
            return qln::NRC_NOCALL;
          }
          n->lsn = nextLsn++;
          sessionRto[n->lsn] = n->rto;
          clientEnds[n->lsn] = fd;
          return 0;
        }
        int pair[2];
        // SOCK_SEQPACKET keeps message boundaries, so each send arrives at the test's end as one
        // message. The bridged TCP stream has no such boundaries.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return 0x11;
        n->lsn = nextLsn++;
        sessionRto[n->lsn] = n->rto;
        clientEnds[n->lsn] = pair[0];
        serverEnds[n->lsn] = pair[1];
        return 0;
      }
      // Only the client end is closed; the server end stays open so that the test can still read
      // from it and see the session end.
      case qln::NCBHANGUP: {
        auto it = clientEnds.find(n->lsn);
        if (it == clientEnds.end()) return 0x08;
        close(it->second);
        clientEnds.erase(it);
        return 0;
      }
      case qln::NCBSEND: {
        auto it = clientEnds.find(n->lsn);
        uint8_t rc = 0;
        // An unknown session is reported first and does not use up one of the planned failures.
        if (it == clientEnds.end()) rc = 0x0A;
        else if (failSends > 0 && failSends--) rc = 0x18;
        else if (send(it->second, n->buffer, n->length, MSG_NOSIGNAL) != n->length) rc = 0x18;
        n->cmdCplt = rc;
        // The result must be in cmdCplt before the gate opens, since the waiting thread may read
        // it at once. The returned 0 only says that the request was accepted.
        if (n->command & qln::ASYNCH) {
          QXGateOpen(n->event);
          return 0;
        }
        return rc;
      }
      case qln::NCBRECV: {
        auto it = clientEnds.find(n->lsn);
        if (it == clientEnds.end()) return 0x0A;
        if (failRecvs > 0) {
          --failRecvs;
          return 0x0A;
        }
        std::vector<uint8_t>& have = pending[n->lsn];
        // Bytes left from an earlier message are handed out first; the socket is read only when
        // none remain.
        if (have.empty()) {
          const int fd = it->second;
          const uint8_t rto = sessionRto[n->lsn];
          // The descriptor and time-out are copied before unlocking, because other threads may
          // change the maps during the wait. The reference to the pending bytes survives
          // insertions, as std::map does not move its elements.
          hold.unlock();
          pollfd p{fd, POLLIN, 0};
          const int r = poll(&p, 1, static_cast<int>(rto * unitMs));
          hold.lock();
          if (r == 0) {
            if (failSendAfterTimeout) {
              // Clears itself, so one time-out makes exactly one later send fail, on whichever
              // session that comes.
              failSendAfterTimeout = false;
              failSends = 1;
            }
            return qln::NRC_CMDTMO;
          }
          // Larger than any 16-bit send length, so a packet sent through an NCB is never cut by
          // recv.
          std::vector<uint8_t> message(70000);
          const ssize_t got = recv(fd, message.data(), message.size(), 0);
          if (got <= 0) return 0x0A;
          message.resize(static_cast<size_t>(got));
          have = std::move(message);
        }
        // A 1000-byte message read with a 400-byte buffer comes as 400 and 400 with NRC_INCOMP,
        // then 200 with 0.
        const size_t take = have.size() < n->length ? have.size() : n->length;
        std::memcpy(n->buffer, have.data(), take);
        have.erase(have.begin(), have.begin() + static_cast<long>(take));
        n->length = static_cast<uint16_t>(take);
        return have.empty() ? 0 : qln::NRC_INCOMP;
      }
      default: return 0x03;
    }
  }
};

// The executor is a plain function without a context argument, so it finds the fake here; only one
// can be in use at a time.
inline FakeNetbios* g_fakeNetbios = nullptr;
inline uint8_t fakeExecutor(qln::Ncb* ncb) { return g_fakeNetbios->execute(ncb); }

// The fake installed through the layer's seam, with the transport started.
struct FakeNetbiosScope {
  FakeNetbios fake;
  NL_STATUS init = 0;
  explicit FakeNetbiosScope(bool start = true) {
    // The pointer has to be set before the executor is installed, as fakeExecutor follows it
    // unchecked.
    g_fakeNetbios = &fake;
    qln::SetNcbExecutor(&fakeExecutor);
    qln::g_netbiosAvailable = 1;
    if (start) init = qln::InitNCBQueue();
  }
  ~FakeNetbiosScope() {
    // The queue is shut down while the executor and the fake can still answer; the pointer goes
    // last.
    qln::DeinitNCBQueue(false);
    qln::g_netbiosAvailable = 0;
    qln::SetNcbExecutor(nullptr);
    g_fakeNetbios = nullptr;
  }
};

// The name may have at most 15 characters, because byte 15 holds the suffix. "AB" becomes AB, 13
// blanks and Z.
inline NL_NET_ADDRESS netbiosRecord(const char* name, uint32_t lana = NL_NETBIOS_LANA_ANY) {
  NL_NET_ADDRESS a{};
  a.addressFamily = NL_NETBIOS;
  a.addressLength = a.addressLength2 = 16;
  std::memset(a.address, ' ', 15);
  std::memcpy(a.address, name, std::strlen(name));
  a.address[15] = 'Z';
  std::memcpy(reinterpret_cast<uint8_t*>(&a) + NL_NETBIOS_LANA_OFFSET, &lana, 4);
  a.addrResolutionType = NL_NETBIOS_ADDR_RES;
  return a;
}

}  // namespace qlntest

#endif  // QLNET_TESTS_NETBIOS_FAKE_H
