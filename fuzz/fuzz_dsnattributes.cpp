// Attribute strings of the fuzzer's choosing through the setup library's
// parser and the checks of the values (nothing is written): the block
// holds what the string gave, within its slots, and what the checks pass
// is safe to store.
#include <qlodbcsetup/configdsn.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The list ends with an empty entry whatever the input holds.
  std::string attributes(reinterpret_cast<const char*>(data), size);
  attributes.append(2, '\0');
  qlsetup::SetupBlock block{};
  qlsetup::ParseAttributeString(attributes.c_str(), &block);
  for (const qlsetup::SetupValue& v : block.slot) {
    if (v.set && strnlen(v.value, qlsetup::kValueSize) >= qlsetup::kValueSize) std::abort();
    if (!v.set && v.value[0] != '\0') std::abort();
  }
  qlsetup::ValidDSNName(block.slot[qlsetup::kSlotDsn].value);
  if (qlsetup::CheckSetupValues(&block)) return 0;
  for (const qlsetup::SetupValue& v : block.slot) {
    if (!v.set) continue;
    for (const char* p = v.value; *p; ++p) {
      const auto c = static_cast<unsigned char>(*p);
      if (c < 0x20 || c == 0x7F) std::abort();
    }
  }
  const qlsetup::SetupValue& port = block.slot[qlsetup::kSlotTcpPort];
  if (port.set) {
    const long n = std::strtol(port.value, nullptr, 10);
    if (n < 1 || n > 65535 || std::strspn(port.value, "0123456789") != std::strlen(port.value)) std::abort();
  }
  const qlsetup::SetupValue& server = block.slot[qlsetup::kSlotServerName];
  if (server.set && server.value[0] != '[') {
    const char* colon = std::strchr(server.value, ':');
    if (colon && !std::strchr(colon + 1, ':')) std::abort();  // "host:port" was taken apart
  }
  if (block.slot[qlsetup::kSlotDsn].set && std::strpbrk(block.slot[qlsetup::kSlotDsn].value, "[]")) std::abort();
  return 0;
}
