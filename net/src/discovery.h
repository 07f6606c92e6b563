// Parallel server discovery: a pool of threads that look a server up by
// the named pipe, DNS and the bindery side by side, and connect over every
// known address at once, taking the first answer that works.
#ifndef QLNET_SRC_DISCOVERY_H
#define QLNET_SRC_DISCOVERY_H

#include <cstddef>
#include <cstdint>

#include "netlayer.h"

namespace qln {

constexpr uint32_t kDiscoverySlots = 258;
constexpr uint32_t kPipeSlot = 0;
constexpr uint32_t kDnsSlot = 1;
constexpr uint32_t kBinderySlot = 2;
constexpr uint32_t kFirstNetbiosSlot = 3;

// What the threads do. Connects work on a session copy of the thread's
// own: made from the caller's session at hand-over, handed back to the
// caller when it wins, and closed when it comes too late.
struct DiscoveryOps {
  NL_STATUS (*pipe)(const char* name, uint32_t serverType, uint32_t* token, NL_NET_ADDRESS* tcp,
                    NL_NET_ADDRESS* spx);
  NL_STATUS (*dns)(const char* name, uint32_t serverType, NL_NET_ADDRESS* tcp);
  NL_STATUS (*bindery)(const char* name, uint32_t serverType, NL_NET_ADDRESS* spx);
  void* (*copySession)(const void* session);
  void (*freeCopy)(void* copy);
  void (*takeCopy)(void* session, void* copy);
  NL_STATUS (*openSockets)(void* copy, NL_NET_ADDRESS* record);
  void (*closeSockets)(void* copy);
  NL_STATUS (*connectNetbios)(void* copy, NL_NET_ADDRESS* record, uint32_t position);
  void (*closeNetbios)(void* copy);
};
// The layer's own operations.
DiscoveryOps DefaultDiscoveryOps();
// The seam of the layer's tests; only while no thread exists.
void SetDiscoveryOps(const DiscoveryOps& ops);

// 1 ready, 0 failure.
int StartThreads(const NL_NET_ADDRESS* tcp, const NL_NET_ADDRESS* spx, bool connect);
NL_STATUS FindViaThreads(const char* name, uint32_t serverType, uint32_t* token, uint32_t* nosServerType,
                         NL_NET_ADDRESS* tcp, NL_NET_ADDRESS* spx, bool* tcpFound, bool* spxFound);
NL_STATUS ConnectViaThreads(void* session, NL_NET_ADDRESS* tcp, NL_NET_ADDRESS* netbios, NL_NET_ADDRESS* spx,
                            uint32_t* transport);
void StopThreads(bool forced);

// Whether callers use the pool: no thread yet, or some running.
bool DiscoveryThreadsUsable();
// Threads created, threads running (for traces and tests).
uint32_t DiscoveryStartedCount();
uint32_t DiscoveryRunningCount();
// Search and completion records alive (tests).
uint32_t DiscoveryRecordsAlive();
// The number of NetBIOS adapters the pool serves (0 without NetBIOS).
uint32_t DiscoveryNetbiosAdapters();

}  // namespace qln

#endif  // QLNET_SRC_DISCOVERY_H
