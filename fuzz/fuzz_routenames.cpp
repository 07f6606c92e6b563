// Feeds the router's readers of outside bytes in the routing code: the name
// list of an operation-65 reply and the login-as directive of a caller's
// data. The first byte chooses the reader, the second the room given (the
// data buffer's size, or the authentication part's space); every buffer is
// exactly its size, so the sanitizer sees any byte read or written outside.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "route/route.h"

namespace {

void check(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::getenv("QX_REGISTRY_DIR")) {
    static std::string dir = "/tmp/fuzz_routenames_XXXXXX";
    if (mkdtemp(dir.data())) setenv("QX_REGISTRY_DIR", (dir + "/reg").c_str(), 1);
  }
  qlr::RouterProcessAttach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 2 || size > 70000) return 0;
  const uint8_t which = input[0];
  const uint32_t room = input[1];
  const std::vector<uint8_t> text(input + 2, input + size);
  if (which % 2 == 0) {
    if (text.size() < 9) return 0;
    // The reply's data: exactly the returned bytes, in a buffer of its size
    // plus the extra room.
    std::vector<uint8_t> data(text.size() + room);
    std::memcpy(data.data(), text.data(), text.size());
    uint32_t length = static_cast<uint32_t>(text.size());
    qlr::ZlkOpRequest r{};
    r.dataBuffer = data.data();
    r.dataLength = &length;
    r.maxData = static_cast<uint32_t>(data.size());
    const std::vector<uint8_t> before = data;
    const ZLK_STATUS status = qlr::ConvertNameList(&r);
    if (status) check(data == before && length == text.size());
    else check(length <= data.size() && length >= 8);
    return 0;
  }
  std::vector<uint8_t> part(room);
  uint32_t written = 0;
  ZLK_STATUS status = qlr::getAuth_loginAs(text.data(), static_cast<uint32_t>(text.size()), part.data(), room, &written);
  if (status == 0) check(written <= room);
  status = qlr::Process_LoginAs(text.data(), static_cast<uint32_t>(text.size()), part.data(), room, &written);
  if (status == 0) check(written <= room);
  return 0;
}
