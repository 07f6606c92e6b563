#include <qx/log/StringBundleLogger.h>

#include <vector>

#include <qx/lang/Exception.h>
#include <qx/log/Logger.h>

namespace qx::log {

namespace {

String placeholder(int32_t index) {
  String text(u"{");
  text += String::valueOf(index);
  text += u'}';
  return text;
}

// The message formatting's placeholders, filled with the arguments' text;
// the scan stops at the first index whose placeholder is absent. One
// present placeholder without an argument leaves the whole text alone.
String substitute(const String& pattern, const collections::qcom::List& arguments) {
  const int32_t size = arguments.getSize();
  std::vector<String> texts;
  for (int32_t index = 0;; ++index) {
    if (pattern.indexOf(placeholder(index)) < 0) break;
    if (index >= size) return pattern;
    Reference<IQXUnknown> element = arguments.get(index);
    const Object* object = Object::fromUnknown(element.get());
    if (object == nullptr) throw CastFailedException();
    texts.push_back(object->toString());
  }
  std::vector<const QXWCHAR*> pointers;
  pointers.reserve(texts.size());
  for (const String& text : texts) pointers.push_back(text.getData());
  String result;
  result.format(pattern.getData(), pattern.getLength(), pointers.data(), static_cast<int32_t>(pointers.size()));
  return result;
}

}  // namespace

StringBundleLogger::StringBundleLogger(i18n::StringBundle* bundle, ILevelLogger* target)
    : m_target(target), m_bundle(bundle) {
  if (bundle == nullptr || target == nullptr) throw ResultException(E_POINTER);
}

StringBundleLogger::~StringBundleLogger() = default;

void StringBundleLogger::log(int level, const String& key) {
  String text = key;
  try {
    text = m_bundle->getString(key);
  } catch (...) {
    // Logged as the key.
  }
  m_target->log(level, text);
}

void StringBundleLogger::log(int level, const String& key, const collections::qcom::List& arguments) {
  String text = key;
  try {
    text = m_bundle->getString(key);
    text = substitute(text, arguments);
  } catch (...) {
    // Logged as far as it got: the key, or the text without arguments.
  }
  m_target->log(level, text);
}

}  // namespace qx::log
