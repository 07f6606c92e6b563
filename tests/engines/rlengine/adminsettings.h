// The settings components of the administration face: a value record per
// (component, option) in the layouts the administration library reads and
// writes. Gets answer the 306-byte value record, sets take the 158-byte
// update record and change the current value, so that a later get shows
// the write.
//
// Script line (script.h):
//   admin-setting <component> <option> bool <current> <default>
//   admin-setting <component> <option> long <current> <minimum> <maximum> <default>
//   admin-setting <component> <option> sel <current> <default>
//   admin-setting <component> <option> multi <count> [<value>...]
//   admin-setting <component> <option> text <current> <default>
// A text is taken as written, "-" is empty and "hex:<bytes>" gives bytes.
#ifndef QLRLENGINE_ADMINSETTINGS_H
#define QLRLENGINE_ADMINSETTINGS_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rle {

class SettingStore {
 public:
  // false when the words (from "admin-setting" on) are not understood.
  bool configure(const std::vector<std::string>& words);
  bool holds(uint16_t component, uint16_t option) const { return records_.count({component, option}) != 0; }
  // The answer of a get: its status and reply bytes.
  uint16_t get(uint16_t component, uint16_t option, uint32_t receiveSize, std::vector<uint8_t>* reply) const;
  // The answer of a set; `why` says what was wrong with a refused record.
  uint16_t set(uint16_t component, uint16_t option, const uint8_t* data, uint32_t size, std::string* why);

 private:
  struct Record {
    char kind = 0;  // 'b', 'l', 's', 'm', 't'
    std::vector<uint8_t> bytes;  // 306
  };
  std::map<std::pair<uint16_t, uint16_t>, Record> records_;
};

}  // namespace rle

#endif  // QLRLENGINE_ADMINSETTINGS_H
