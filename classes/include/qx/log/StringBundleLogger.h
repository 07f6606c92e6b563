// A logger of message keys: the texts come from a string bundle.
#ifndef QX_LOG_STRINGBUNDLELOGGER_H
#define QX_LOG_STRINGBUNDLELOGGER_H

#include <qx/collections/Collections.h>
#include <qx/i18n/StringBundle.h>
#include <qx/log/LogEntry.h>

namespace qx::log {

// A failed lookup never reaches the caller: the key itself is logged then.
// Failures of the target do.
class QXCLASSES_API StringBundleLogger : public Object {
 public:
  // Both are required (qx::ResultException E_POINTER).
  StringBundleLogger(i18n::StringBundle* bundle, ILevelLogger* target);
  ~StringBundleLogger() override;

  // The bundle's text with {0}, {1}, ... replaced by the toString of the
  // arguments (component objects of the class library). A placeholder
  // whose index has no argument leaves the text as the bundle gave it, and
  // so does an argument that cannot be turned into text.
  virtual void log(int level, const String& key, const collections::qcom::List& arguments);
  virtual void log(int level, const String& key);

 private:
  StringBundleLogger(const StringBundleLogger&) = delete;
  StringBundleLogger& operator=(const StringBundleLogger&) = delete;

  Reference<ILevelLogger> m_target;
  Reference<i18n::StringBundle> m_bundle;
};

}  // namespace qx::log

#endif  // QX_LOG_STRINGBUNDLELOGGER_H
