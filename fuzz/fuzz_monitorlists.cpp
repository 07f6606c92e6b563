// Feeds arbitrary bytes to the monitoring readers: the chunk walker of
// the record-level lists (open files, file handles, clients, client
// handles), the relational connections' reader and the fixed records.
// Byte 0 picks the reader, bytes 1 and 2 a capacity; the rest is the
// reply, in a buffer of exactly its size. Every entry a chunk hands back
// must lie within the reply and be read by the entry readers without
// reading past it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "monitor.h"

namespace mon = qla::mon;

namespace {

void readEntries(const mon::EntryList& list) {
  const uint8_t details[334] = {};
  for (uint32_t i = 0; i < list.count(); ++i) {
    const uint32_t n = list.entryLength(i);
    if (n < 4 || list.offsets[i] + static_cast<uint64_t>(n) > list.bytes.size()) __builtin_trap();
    // Each entry alone, so that a read past it is seen.
    std::vector<uint8_t> entry(list.entry(i), list.entry(i) + n);
    FileInfo2 file;
    std::string name;
    if (mon::ReadOpenFile(entry.data(), n, &file, &name) == 0 && name.size() > n) __builtin_trap();
    FileHandleInfo handle;
    if (mon::ReadFileHandle(entry.data(), n, &handle) == 0 && strnlen(handle.text, 64) > 63) __builtin_trap();
    DtClientId id;
    uint32_t number = 0;
    mon::ReadClientEntry(entry.data(), n, &id, &number);
    ClientInfo client;
    if (mon::ReadClientInfo(entry.data(), n, details, &client) == 0 && strnlen(client.text, 64) > 63)
      __builtin_trap();
    ClientHandleInfo clientHandle;
    if (mon::ReadClientHandle(entry.data(), n, &clientHandle) == 0 && strnlen(clientHandle.text, 1024) > 1023)
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint32_t capacity = data[1] | (data[2] << 8);
  const std::vector<uint8_t> reply(data + 3, data + size);
  const uint32_t received = static_cast<uint32_t>(reply.size());
  switch (data[0] % 4) {
    case 0: {
      // A first chunk takes everything; a later one what its capacity allows.
      mon::EntryList list;
      if (data[0] & 4) list.capacity = capacity;
      bool allFit = true;
      const size_t before = list.bytes.size();
      const uint16_t status = mon::AppendChunk(&list, reply.data(), received, &allFit);
      if (status && list.bytes.size() != before) __builtin_trap();
      if (list.bytes.size() > list.capacity) __builtin_trap();
      if (list.bytes.size() > received) __builtin_trap();
      readEntries(list);
      // The same chunk again goes on from what the list holds.
      if (status == 0 && mon::AppendChunk(&list, reply.data(), received, &allFit) != 0) __builtin_trap();
      readEntries(list);
      break;
    }
    case 1: {
      mon::SqlList list;
      uint32_t total = 0;
      const uint32_t room = capacity & 0x3FF;
      if (mon::AppendSqlChunk(&list, reply.data(), received, room, &total) == 0 &&
          (list.count() > room || list.bytes.size() + 4 > received))
        __builtin_trap();
      if (list.bytes.size() % mon::kSqlEntry) __builtin_trap();
      break;
    }
    case 2: {
      // The fixed records read replies of their full size.
      std::vector<uint8_t> r(reply);
      r.resize(180);
      UsageInfoEx ex;
      mon::FillUsageEx(r.data(), r.data() + 68, &ex);
      UsageInfo cut;
      mon::CutUsage(ex, &cut);
      UsageInfoEx2 ex2;
      mon::FillUsageEx2(r.data(), &ex2);
      CommStat stat;
      CommStatEx statEx;
      const bool layout = mon::CommLayoutIsNew(data[1], data[2]);
      mon::FillCommStat(r.data(), layout, &stat);
      mon::FillCommStatEx(r.data(), layout, &statEx);
      if (stat.word40 != statEx.word40) __builtin_trap();
      break;
    }
    default: {
      // One entry as it stands, and a client's details.
      std::vector<uint8_t> details(reply);
      details.resize(334);
      ClientInfo client;
      mon::ReadClientInfo(reply.data(), received, details.data(), &client);
      FileInfo2 file;
      std::string name;
      mon::ReadOpenFile(reply.data(), received, &file, &name);
      ClientHandleInfo handle;
      mon::ReadClientHandle(reply.data(), received, &handle);
      if (received >= 16) {
        const bool same = mon::SameClient(reply.data(), reply.data() + received - 16);
        if (same != (std::memcmp(reply.data(), reply.data() + received - 16, 16) == 0)) __builtin_trap();
      }
      break;
    }
  }
  return 0;
}
