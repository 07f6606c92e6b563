// The shared base of the codec components.
#include "charcodec.h"

#include <qx/lang/String.h>
#include <qx/util/IQXBuffer.h>

namespace qxcodecs {

// Supplies the interface tables of the two codec bases and the helper that hands out a codec's
// name. The tables are chained: RunCodec's leads to CharCodec's and that one to qx::ComObject's,
// so a run codec answers the plain codec interface as well.
CharCodec::~CharCodec() = default;

const qx::qcom::InterfaceData* CharCodec::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXCharCodec, qx::qcom::interfaceOffset<IQXCharCodec, CharCodec>()),
      qx::qcom::chainRow<qx::ComObject>(), qx::qcom::endRow()};
  return table;
}

RunCodec::~RunCodec() = default;

const qx::qcom::InterfaceData* RunCodec::GetComIntfMap() {
  static const qx::qcom::InterfaceData table[] = {
      qx::qcom::offsetRow(IID_IQXCharCodecRuns, qx::qcom::interfaceOffset<IQXCharCodecRuns, RunCodec>()),
      qx::qcom::chainRow<CharCodec>(), qx::qcom::endRow()};
  return table;
}

QXRESULT writeName(IQXCharBuffer* to, const char16_t* name) noexcept {
  if (to == nullptr) return E_POINTER;
  // Building the String may throw, which must not leave a noexcept function.
  return qx::callAtBoundary([&]() -> QXRESULT {
    qx::String text(name);
    return QXCopyCharBuffer(to, &text);
  });
}

}  // namespace qxcodecs
