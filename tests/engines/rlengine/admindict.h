// The dictionary requests of the administration face: a table of tables
// with their columns and indexes, served in the record versions the
// requests ask for; each reply starts with a u32 status and a u32 detail.
//
// Script lines (script.h):
//   admin-dict-table <name> <columns> <indexes>   a table
//   admin-dict-fail <option> <status> <detail> [COUNT]   a reply's status
//   admin-dict-cobol <count>    the count of a COBOL statement's result
//   admin-zstring <L>           the length word of every reply's first ZString
#ifndef QLRLENGINE_ADMINDICT_H
#define QLRLENGINE_ADMINDICT_H

#include <cstdint>
#include <string>
#include <vector>

namespace rle {

class DictStore {
 public:
  bool configure(const std::vector<std::string>& words, bool* mine);
  bool holds(bool get, uint16_t option) const { return get && option >= 4132 && option <= 4169; }
  uint16_t serve(uint16_t option, const uint8_t* send, uint32_t sendSize, std::vector<uint8_t>* reply,
                 std::string* why);

 private:
  struct Table {
    std::string name;
    uint32_t columns = 0, indexes = 0;
  };
  struct Fail {
    uint32_t option, status, detail;
    int64_t remaining;
  };
  const Table* find(const std::string& name) const;
  std::vector<Table> tables_;
  std::vector<Fail> fails_;
  uint32_t cobolCount_ = 2;
  int64_t zstringLength_ = -1;  // admin-zstring: every reply's first ZString
};

}  // namespace rle

#endif  // QLRLENGINE_ADMINDICT_H
