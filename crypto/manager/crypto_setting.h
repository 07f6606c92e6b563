// The machine's wire-encryption settings: the mode and the level, read from
// the registry when the manager initialises, and the cipher suite of a
// level.
#ifndef QLCRYPTMGR_CRYPTOSETTING_H
#define QLCRYPTMGR_CRYPTOSETTING_H

#include <qx/lang/Object.h>

#include <cstdint>
#include <map>

namespace qlcryptmgr {

class CryptoSetting : public qx::ComObject {
 public:
  // Reads both values; a missing one is written back with its default.
  CryptoSetting();
  ~CryptoSetting() override;

  uint32_t GetMode() const noexcept { return m_mode; }
  uint32_t GetLevel() const noexcept { return m_level; }
  // 0 to 2: writes the mode's text and, when that worked, keeps the mode;
  // the write's result. Any other value: nothing, 0.
  virtual QXRESULT SetMode(uint32_t mode);
  // 0 to 3, likewise with the decimal text. Above 3: nothing, 0.
  virtual QXRESULT SetLevel(uint32_t level);
  // 0 when the mode is NEVER; level 0 asks for the stored level's suite;
  // a level without a suite gives 0.
  virtual int32_t GetSuiteForLevel(uint32_t level) const;

 private:
  uint32_t m_mode;
  uint32_t m_level;
  std::map<int32_t, int32_t> m_suites;
};

}  // namespace qlcryptmgr

#endif  // QLCRYPTMGR_CRYPTOSETTING_H
