// The transports and discovery that do not exist here: each call answers
// as the layer does where it is unavailable. The control protocol and
// wire encryption are in velt.cpp.
#include "netlayer.h"

namespace qln {

// NetBIOS is unavailable from start-up.
NL_STATUS NetbiosConnect(CstEntry*, SessData*, const NL_NET_ADDRESS*) { return NL_NO_TRANSPORT; }
NL_STATUS SendRecvNetbios(SessData*, uint8_t*, uint8_t*, uint32_t) { return NL_UNKNOWN_SESSION_TRANSPORT; }
void CloseNetbiosSession(CstEntry* e, uint32_t, uint32_t) {
  e->inUse = 0;
  e->gotSession = 0;
  e->firstRequest = 0;
  e->netProvider = kProviderNone;
}

// No discovery thread exists: resolution and connect run in sequence.
bool DiscoveryAvailable() { return false; }

}  // namespace qln
