// The monitoring face of the administration requests: open files and
// their handles, clients and their handles, usage counts, communication
// statistics and the relational engine's connections, served as chunked
// lists and fixed records from tables the script fills.
//
// Script lines (script.h):
//   admin-files <n> <handles>   n open files FILE0000.MKD ..., each with
//                               that many handles
//   admin-file <name> <handles> [<open time>]   one open file
//   admin-clients <n> <handles> [<name length>]   n clients, each with
//                               that many handles (names "client-N",
//                               padded with "c" to the length, at most 63)
//   admin-sql <n>               n relational connections
//   admin-chunk <n>             at most n entries in one chunk (the rest
//                               answered 4107)
//   admin-entry-len <n>         the first entry of every chunk says length n
//   admin-total <n>             a 5303 reply says n connections in all
//   admin-4086-always [<n>]     a list request wants a larger buffer (the
//                               first n requests, else always)
#ifndef QLRLENGINE_ADMINMONITOR_H
#define QLRLENGINE_ADMINMONITOR_H

#include <cstdint>
#include <string>
#include <vector>

namespace rle {

class MonitorStore {
 public:
  // false when the words are not understood; *mine false when the
  // directive is not this store's.
  bool configure(const std::vector<std::string>& words, bool* mine);
  bool holds(bool get, uint16_t option) const;
  uint16_t serve(bool get, uint16_t option, const uint8_t* send, uint32_t sendSize, uint32_t receiveSize,
                 std::vector<uint8_t>* reply, std::string* why);

 private:
  struct File {
    std::string name;
    uint32_t handles = 0;
    uint32_t openTime = 0;
  };
  uint16_t chunk(const std::vector<std::vector<uint8_t>>& entries, const uint8_t* lastIndexAt,
                 uint32_t receiveSize, std::vector<uint8_t>* reply);
  std::vector<uint8_t> clientId(uint32_t c) const;

  std::vector<File> files_;
  uint32_t clients_ = 0, clientHandles_ = 0, sql_ = 0, clientNameLength_ = 0;
  std::vector<bool> clientGone_, sqlGone_;
  uint32_t chunkMax_ = 0xFFFFFFFFu;
  int64_t entryLength_ = -1, total_ = -1;
  int64_t always4086_ = 0;  // -1 always
};

}  // namespace rle

#endif  // QLRLENGINE_ADMINMONITOR_H
