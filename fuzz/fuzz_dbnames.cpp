// Feeds arbitrary replies to the readers of the database-name and engine
// data-source exports: byte 0 picks the reader, bytes 1-2 the count asked
// (the 20-byte name array); the rest is the reply as received, in a
// buffer of exactly its size. Nothing may be read outside it, and what is
// handed out must lie within it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dbnames.h"

namespace dbn = qla::dbn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint32_t asked = static_cast<uint32_t>(data[1] | (data[2] << 8));
  const std::vector<uint8_t> reply(data + 3, data + size);
  const uint32_t n = static_cast<uint32_t>(reply.size());
  switch (data[0] % 4) {
    case 0: {
      std::vector<std::string> names;
      if (dbn::ReadNameArray(reply.data(), n, asked, &names) == 0) {
        if (names.size() > asked || names.size() * dbn::kNameBytes > n) __builtin_trap();
        for (const std::string& name : names)
          if (name.size() > dbn::kNameBytes || dbn::IsSystemDatabase(name.data(), static_cast<uint32_t>(name.size())))
            __builtin_trap();
      }
      break;
    }
    case 1: {
      std::vector<std::string> names;
      uint32_t inChunk = 0;
      std::string last;
      if (dbn::ReadNameChunk(reply.data(), n, &names, &inChunk, &last) == 0) {
        size_t bytes = 0;
        for (const std::string& name : names) bytes += name.size() + 3;
        if (bytes + 4 > n || names.size() > inChunk || last.size() > n) __builtin_trap();
        uint8_t key[67];
        dbn::WriteResumeKey(last, key);
      }
      break;
    }
    case 2: {
      dbn::Dsn2Reply out;
      if (dbn::ReadDsn2Reply(reply.data(), n, &out) == 0) {
        if (out.name.size() + out.first.size() + out.second.size() + out.mode.size() + 16 > n) __builtin_trap();
        dbn::OpenModeOf(out.mode.data(), static_cast<uint32_t>(out.mode.size()));
      }
      break;
    }
    default: {
      const uint8_t* list = nullptr;
      uint32_t length = 0;
      if (dbn::ReadDsnList(reply.data(), n, &list, &length) == 0) {
        if (list < reply.data() || list + length > reply.data() + n) __builtin_trap();
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + list[i]);
      }
      break;
    }
  }
  return 0;
}
