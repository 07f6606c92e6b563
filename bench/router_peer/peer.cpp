// The benchmark's yardstick: the least a record-level entry can do. It
// takes the seven arguments of ZLKCALL, holds one process-wide mutex and
// calls the handler of the base operation from a table of 100.
#include <cstdint>
#include <mutex>

namespace {

typedef uint16_t (*PeerHandler)(uint16_t, void*, void*, uint16_t*, void*, uint8_t, uint8_t);

uint16_t invalidOperation(uint16_t, void*, void*, uint16_t*, void*, uint8_t, uint8_t) { return 1; }

struct Table {
  PeerHandler entries[100];
  Table() {
    for (auto& e : entries) e = invalidOperation;
  }
};

Table s_table;
std::mutex s_lock;

}  // namespace

extern "C" __attribute__((visibility("default"))) uint16_t PeerCall(uint16_t operation, void* posBlock, void* data,
                                                                    uint16_t* dataLength, void* key,
                                                                    uint8_t keyLength, uint8_t keyNumber) {
  std::lock_guard<std::mutex> hold(s_lock);
  return s_table.entries[operation % 100](operation, posBlock, data, dataLength, key, keyLength, keyNumber);
}
