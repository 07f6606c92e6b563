// A library log processor in front of a processor of another component.
#ifndef QX_LOG_QCOMPROCESSOR_H
#define QX_LOG_QCOMPROCESSOR_H

#include <qx/log/LogEntry.h>

namespace qx::log::qcom {

class QXCLASSES_API QcomProcessor : public Object, public ::qx::log::ILogProcessor {
 public:
  // The processor is required (qx::ResultException E_POINTER).
  static Reference<::qx::log::ILogProcessor> create(::qx::log::qcom::ILogProcessor* processor);
  ~QcomProcessor() override;

  QXRESULT QueryInterface(QXREFIID iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // Hands over the entry's component face: qx::ResultException
  // E_NOINTERFACE when the entry has none, and with the code of a failed
  // Process.
  void process(const ::qx::log::ILogEntry* entry) override;

 private:
  explicit QcomProcessor(::qx::log::qcom::ILogProcessor* processor);
  QcomProcessor(const QcomProcessor&) = delete;
  QcomProcessor& operator=(const QcomProcessor&) = delete;

  Reference<::qx::log::qcom::ILogProcessor> m_processor;
};

}  // namespace qx::log::qcom

#endif  // QX_LOG_QCOMPROCESSOR_H
