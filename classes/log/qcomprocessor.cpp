/*
 * Lets a processor that is reached through an interface with result codes serve where a C++ log
 * processor is expected. For each entry it asks for the interface form, passes that to the wrapped
 * processor and turns a failure code into an exception.
 */
#include <qx/log/QcomProcessor.h>

#include <qx/lang/Exception.h>

namespace qx::log::qcom {

QcomProcessor::QcomProcessor(::qx::log::qcom::ILogProcessor* processor) : m_processor(processor) {
  if (processor == nullptr) throw ResultException(E_POINTER);
}

QcomProcessor::~QcomProcessor() = default;

Reference<::qx::log::ILogProcessor> QcomProcessor::create(::qx::log::qcom::ILogProcessor* processor) {
  Reference<QcomProcessor> self(new QcomProcessor(processor));
  return Reference<::qx::log::ILogProcessor>(static_cast<::qx::log::ILogProcessor*>(self.get()));
}

QXRESULT QcomProcessor::QueryInterface(QXREFIID iid, void** out) { return Object::QueryInterface(iid, out); }
uint32_t QcomProcessor::AddRef() { return Object::AddRef(); }
uint32_t QcomProcessor::Release() { return Object::Release(); }

void QcomProcessor::process(const ::qx::log::ILogEntry* entry) {
  if (entry == nullptr) throw ResultException(E_POINTER);
  void* face = nullptr;
  // QueryInterface changes only the count, which a const entry may do.
  QXRESULT result = const_cast<::qx::log::ILogEntry*>(entry)->QueryInterface(IID_ILogEntry, &face);
  if (QX_FAILED(result) || face == nullptr) throw ResultException(E_NOINTERFACE);
  Reference<::qx::log::qcom::ILogEntry> held;
  // QueryInterface has already counted this reference. attach takes it over without counting
  // again, and it is released on return as well as on a throw.
  held.attach(static_cast<::qx::log::qcom::ILogEntry*>(face));
  result = m_processor->Process(held.get());
  if (QX_FAILED(result)) throw ResultException(result);
}

}  // namespace qx::log::qcom
