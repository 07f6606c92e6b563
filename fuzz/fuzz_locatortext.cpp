// Feeds arbitrary bytes to the router's readers of files that other
// programs write: the two lines of a locator file, the name a redirection
// leads to, the lines of the hosts list, and the merge of a data path with
// the gateway's share and directory that a locator file gives. The first
// byte chooses the reader; every text that comes out must lie within what
// went in.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/locator.h"

namespace {

void check(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  switch (data[0] % 4) {
    case 0: {
      std::string line1, line2;
      qlr::SplitLocatorText(text, static_cast<uint32_t>(length), &line1, &line2);
      check(line1.size() + line2.size() <= length);
      check(line1.find_first_of("\r\n\x1a") == std::string::npos);
      break;
    }
    case 1: {
      const std::string all(text, length);
      const size_t zero = all.find('\0');
      const std::string current = all.substr(0, zero);
      const std::string target = zero == std::string::npos ? std::string() : all.substr(zero + 1);
      const std::string name = qlr::RedirectLocatorName(current.c_str(), target.c_str());
      // A full path adds the current folder; bytes that are no UTF-8 come
      // back as U+FFFD (three bytes each).
      check(name.size() <= 3 * (current.size() + target.size()) + 4096 + 16);
      break;
    }
    case 3: {
      // Server, data directory, gateway share and gateway directory,
      // separated by zeros; bit 2 of the first byte: redirected.
      std::string parts[4];
      size_t at = 0;
      for (std::string& part : parts) {
        if (at > length) break;
        const void* zero = std::memchr(text + at, 0, length - at);
        const size_t end = zero ? static_cast<size_t>(static_cast<const char*>(zero) - text) : length;
        part.assign(text + at, end - at);
        at = end + 1;
      }
      qlr::LocatorEntry entry{};
      entry.merge = 1;
      entry.redirected = (data[0] >> 2) & 1;
      std::snprintf(entry.gatewayShare, sizeof entry.gatewayShare, "%s", parts[2].c_str());
      std::snprintf(entry.gatewayDirectory, sizeof entry.gatewayDirectory, "%s", parts[3].c_str());
      NL_NORMALIZED_PATH path{};
      path.srv = parts[0].data();
      path.dir = parts[1].data();
      const std::string merged = qlr::MergedGatewayPath(&path, &entry);
      const std::string head = "\\\\" + parts[0] + "\\" + entry.gatewayShare + "\\";
      check(merged.compare(0, head.size(), head) == 0);
      check(merged.size() <= head.size() + std::strlen(entry.gatewayDirectory) + 1 + parts[1].size());
      break;
    }
    default: {
      // As the file is read: lines of at most 511 characters.
      std::string all(text, length);
      for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\n', at);
        end = end == std::string::npos ? all.size() : end + 1;
        if (end - at > 511) end = at + 511;
        const std::string line = all.substr(at, end - at);
        qlr::ParseXDSHOSTSLine(line.c_str());
        at = end;
      }
      for (const XDSHOSTS_ENTRY* e = qlr::GetXDSHOSTSList(); e; e = e->next) {
        check(e->prefixLength == std::strlen(e->prefix) && e->prefixLength > 0 && e->prefixLength <= 511);
        check(e->serverLength == std::strlen(e->server) && e->serverLength > 0);
        check(e->databaseLength == std::strlen(e->database));
      }
      qlr::ShutdownXDSHOSTScache(true);
      break;
    }
  }
  return 0;
}
