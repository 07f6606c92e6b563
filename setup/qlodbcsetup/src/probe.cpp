// Which engine answers on a connection: a server engine (component 1, or
// 25 from version 10 on) or a workstation engine (5), which the router is
// asked to bring up when nothing answers at first.
#include <qlodbcsetup/adminreq.h>
#include <qlrouter/qlrouter.h>
#include <qlutilui/qlutilui.h>
#include <qxcore/qxdialog.h>
#include <qxcore/qxutf8.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "texts.h"

namespace qlsetup {
namespace {

constexpr uint16_t kServerEngine = CVNX_SRVR_ENGINE_CID;
constexpr uint16_t kWorkstationEngine = CVNX_CLNT_ENGINE_CID;
constexpr int32_t kNewEngine = CVNX_XLT_CID;
constexpr uint32_t kVersionOperation = 26;
constexpr size_t kProbeDataSize = 57000;
constexpr uint32_t kProbeLength = 75;

char g_platform[5] = {};

// The component that answers as `component`, or 0.
int32_t askVersion(int32_t handle, uint16_t component) {
  // 20 bytes: the major version at offset 4, the platform code at 16.
  uint8_t record[20] = {};
  if (AdminGetVersion(handle, component, 0, sizeof record, record) != 0) return 0;
  uint32_t major = 0;
  std::memcpy(&major, record + 4, 4);
  std::memcpy(g_platform, record + 16, 4);
  return major >= 10 ? kNewEngine : component;
}

}  // namespace

std::string LastEnginePlatform() { return std::string(g_platform, strnlen(g_platform, 4)); }

int32_t ProbeEngine(void* window, int32_t handle) {
  (void)window;  // boxes have no owner here
  if (handle == kNoConnection) return -1;
  if (int32_t found = askVersion(handle, kServerEngine)) return found;
  if (int32_t found = askVersion(handle, kWorkstationEngine)) return found;

  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[kProbeDataSize]());
  if (!data) return -1;
  CvnxIDClientAttrib client{};
  initCvnxIDClientAttrib(&client, nullptr);
  uint8_t posBlock[128] = {};
  uint32_t length = kProbeLength;
  uint32_t keyLength = 0;
  const uint16_t status =
      RouterCall(kVersionOperation, posBlock, data.get(), &length, kProbeLength, nullptr, &keyLength, 0, 0, &client);
  data.reset();
  if (status == 0) {
    if (int32_t found = askVersion(handle, kWorkstationEngine)) return found;
  }
  const std::u16string caption = qxcore::utf8ToUtf16(Text(kStrCaption));
  const std::u16string text = qxcore::utf8ToUtf16(Text(kStrNoEngine));
  QXDialogMessageBox(caption.c_str(), text.c_str(), QX_MB_OK | QX_MB_ICONERROR);
  return -1;
}

}  // namespace qlsetup
