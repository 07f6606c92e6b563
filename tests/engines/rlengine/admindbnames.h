// The database names and engine data sources of the administration face:
// a table of databases (always holding the system database "quilletsysdb")
// and one of engine data sources, read and changed by the requests of the
// administration library's name and data-source exports.
//
// Script lines (script.h):
//   admin-db <name> <dictionary> <data> [<flags> [<code page>]]
//                                a database; flags as the exports' word
//   admin-dbs <prefix> <n>       n databases <prefix>0001 ...
//   admin-dsn <name> <first> <second> <open-mode text> [<value>]
//   admin-names-count <n>        4115, the byte count of 4117 (n x 20) and the
//                                count word of a 4168 chunk say n names,
//                                whatever the table holds
//   admin-chunk-len <n>          the last entry of a 4168 chunk says length n
//   admin-dsn-value <n>          the 5207 reply's value word
// A text "-" is empty.
#ifndef QLRLENGINE_ADMINDBNAMES_H
#define QLRLENGINE_ADMINDBNAMES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rle {

class DbNameStore {
 public:
  DbNameStore();
  // false when the words (from the directive on) are not understood;
  // false with *mine false when the directive is not this store's.
  bool configure(const std::vector<std::string>& words, bool* mine);
  bool holds(uint16_t option) const;
  // The answer to a get (with its reply bytes) or a set; *why names what
  // was wrong with a malformed record.
  uint16_t serve(bool get, uint16_t option, const uint8_t* send, uint32_t sendSize, uint32_t receiveSize,
                 std::vector<uint8_t>* reply, std::string* why);

 private:
  struct Database {
    std::string name, dictionary, data;
    uint8_t flags[5] = {};  // record bytes 4 to 8
    uint16_t codePage = 0;
    uint16_t kept = 0;      // record bytes 12 and 13
  };
  struct Dsn {
    std::string name, first, second, mode;
    uint16_t value = 0;
  };
  Database* find(const std::string& name);
  Dsn* findDsn(const std::string& name);

  std::vector<Database> databases_;
  std::vector<Dsn> dsns_;
  int64_t namesCount_ = -1;
  int64_t chunkLength_ = -1;
  int64_t dsnValue_ = -1;
};

}  // namespace rle

#endif  // QLRLENGINE_ADMINDBNAMES_H
