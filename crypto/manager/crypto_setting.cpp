#include "crypto_setting.h"

#include <qxcore/qxdiag.h>
#include <qxcore/qxregistry.h>
#include <qxcore/qxstring.h>

#include <qlcrypto/qxcapi.h>

#include <string>

namespace qlcryptmgr {

namespace {

const QXWCHAR* modeText(uint32_t mode) {
  switch (mode) {
    case QXC_MODE_NEVER: return u"NEVER";
    case QXC_MODE_ALWAYS: return u"ALWAYS";
    default: return u"IF NEEDED";
  }
}

// Whole UTF-16 text with its terminator, as every string value is written.
QXRESULT writeText(const QXWCHAR* valueName, const std::u16string& text) {
  return QXRegistrySetValue(QX_HKEY_CONFIG_64, kQXCSettingsKey, valueName, QX_REG_TYPE_STRING, text.c_str(),
                            static_cast<QXDWORD>((text.size() + 1) * sizeof(QXWCHAR)));
}

// The string value, or false when it is missing, not a string or too long.
bool readText(const QXWCHAR* valueName, std::u16string* out) {
  QXWCHAR buffer[128];
  QXDWORD size = sizeof buffer;
  ENUM_QX_REG_TYPE type = QX_REG_TYPE_STRING;
  if (QX_FAILED(QXRegistryGetValue(QX_HKEY_CONFIG_64, kQXCSettingsKey, valueName, &type, buffer, &size))) {
    return false;
  }
  if (type != QX_REG_TYPE_STRING) return false;
  size_t count = size / sizeof(QXWCHAR);
  if (count > 128) count = 128;
  out->assign(buffer, count);
  // A terminator, or a value written with one too many, ends the text.
  size_t end = out->find(u'\0');
  if (end != std::u16string::npos) out->resize(end);
  return true;
}

std::u16string decimalText(uint32_t value) {
  std::string narrow = std::to_string(value);
  return std::u16string(narrow.begin(), narrow.end());
}

// Decimal text as a number; false for anything else (signs included, so
// "-1" is not a level).
bool parseDecimal(const std::u16string& text, uint32_t* out) {
  size_t begin = text.find_first_not_of(u' ');
  size_t end = text.find_last_not_of(u' ');
  if (begin == std::u16string::npos) return false;
  uint64_t value = 0;
  for (size_t i = begin; i <= end; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    value = value * 10 + static_cast<uint64_t>(text[i] - u'0');
    if (value > 0xFFFFFFFFu) return false;
  }
  *out = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

CryptoSetting::CryptoSetting()
    : m_mode(QXC_MODE_IF_NEEDED), m_level(2), m_suites{{1, 253}, {2, 254}, {3, 255}} {
  std::u16string text;
  if (!readText(kQXCModeValue, &text)) {
    writeText(kQXCModeValue, modeText(m_mode));
  } else if (QXStrICmpW(text.c_str(), u"ALWAYS") == 0) {
    m_mode = QXC_MODE_ALWAYS;
  } else if (QXStrICmpW(text.c_str(), u"IF NEEDED") == 0) {
    m_mode = QXC_MODE_IF_NEEDED;
  } else if (QXStrICmpW(text.c_str(), u"NEVER") == 0) {
    m_mode = QXC_MODE_NEVER;
  } else {
    // A typing error must not switch encryption off: the default holds.
    QXTrace(u"Wire Encryption: unknown mode \"%s\", IF NEEDED in force\n", text.c_str());
  }

  if (!readText(kQXCLevelValue, &text)) {
    writeText(kQXCLevelValue, decimalText(m_level));
  } else {
    uint32_t level = 0;
    if (parseDecimal(text, &level) && level >= 1 && level <= 3) m_level = level;
  }
}

CryptoSetting::~CryptoSetting() = default;

QXRESULT CryptoSetting::SetMode(uint32_t mode) {
  if (mode > QXC_MODE_IF_NEEDED) return S_OK;
  const QXRESULT hr = writeText(kQXCModeValue, modeText(mode));
  if (QX_SUCCEEDED(hr)) m_mode = mode;
  return hr;
}

QXRESULT CryptoSetting::SetLevel(uint32_t level) {
  if (level > 3) return S_OK;
  const QXRESULT hr = writeText(kQXCLevelValue, decimalText(level));
  if (QX_SUCCEEDED(hr)) m_level = level;
  return hr;
}

int32_t CryptoSetting::GetSuiteForLevel(uint32_t level) const {
  if (m_mode == QXC_MODE_NEVER) return 0;
  if (level == 0) level = m_level;
  auto it = m_suites.find(static_cast<int32_t>(level));
  return it == m_suites.end() ? 0 : it->second;
}

}  // namespace qlcryptmgr
