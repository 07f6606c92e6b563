// The local engine channel the plug-in's local transports use.
#include "transports.h"

namespace QCOMSRB {

namespace {

// Until the router's channel is linked in, no local engine is reachable.
void prepare() {}
uint16_t attach() { return 3012; }
uint16_t acquire(LocalSlot*) { return 95; }
void release(int32_t) {}
uint16_t sendReceive(LocalSlot*) { return 3016; }
void shutdown(uint16_t) {}

const LocalChannel kChannel = {prepare, attach, acquire, release, sendReceive, shutdown};

}  // namespace

const LocalChannel* routerLocalChannel() noexcept { return &kChannel; }

}  // namespace QCOMSRB
