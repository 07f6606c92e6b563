// Parts of the router that later work builds: the local channel and the
// remote road. Their starts succeed and do
// nothing; the remote road answers that the communications library is not
// loaded, the local engine that it cannot be reached.
#include "srbint.h"

namespace qlr {

void ShutdownLocalIPC(bool) {}
bool LocalIPCRunning() { return false; }
void ShutdownRemoteAccess(bool) {}
ZLK_STATUS SendReceiveIPCLocalRequest(ZlkOpRequest*) { return 0; }
ZLK_STATUS SendReceiveIPCRemote(ZlkOpRequest*, void*, void*) { return CVERR_NO_REMOTE; }

LocalEngineRoad g_localEngineRoad{};

ZLK_STATUS InitLocalEngine() {
  if (g_localEngineRoad.attach) return g_localEngineRoad.attach();
  return CVERR_LOCAL_INACCESSIBLE;
}
ZLK_STATUS GetSharedMemSrbBuffer(T_SRBBUF* descriptor) {
  if (g_localEngineRoad.claim) return g_localEngineRoad.claim(descriptor);
  return CVERR_LOCAL_INACCESSIBLE;
}
void ReleaseSharedMemSrbBuffer(T_SRBBUF* descriptor) {
  if (g_localEngineRoad.release) g_localEngineRoad.release(descriptor);
}
ZLK_STATUS ConnectToEngineIPC(ZlkOpRequest*, ClientInfo*, RouterSession** session) {
  *session = nullptr;
  return CVERR_LOCAL_INACCESSIBLE;
}
ZLK_STATUS SendToEngine(ZlkOpRequest* request, RouterSession* session, T_SRBBUF* buffer) {
  if (g_localEngineRoad.send) return g_localEngineRoad.send(request, session, buffer);
  return CVERR_LOCAL_INACCESSIBLE;
}
ZLK_STATUS checkPastUseOfStoredCredentials(EngineInfo*) { return 0; }

}  // namespace qlr
