// Feeds arbitrary bytes to the communications layer's reply readers: the
// reply assembly from a byte stream cut at points the input chooses, the
// version-probe reply and the client-number reply. Nothing may be read or
// written outside the buffers; what is kept never exceeds the buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cut_stream.h"
#include "netlayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // Byte 0-1: the buffer size; byte 2: how many cut lengths follow.
  const uint32_t bufferSize = (static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8)) % 4096;
  fuzznet::CutStream s = fuzznet::CutStream::fromInput(data, size, 37);
  std::vector<uint8_t> buffer(bufferSize);
  uint32_t kept = 0;
  const NL_STATUS status = qln::ReceiveReply(&fuzznet::CutStream::read, &s, buffer.data(), bufferSize, &kept);
  if (kept > bufferSize) abort();
  if (status == 0 || status == NL_REPLY_TOO_LONG) {
    if (bufferSize >= 15 && (buffer[0] | (buffer[1] << 8) | (buffer[14] << 16)) != static_cast<int>(kept)) abort();
    if (status == 0 && kept < 32) abort();
  } else if (kept != 0) {
    abort();
  }

  // The same bytes as a whole reply.
  const uint8_t* reply = data;
  const uint32_t length = static_cast<uint32_t>(size > 0xFFFFFF ? 0xFFFFFF : size);
  uint16_t major = 0, minor = 0;
  uint8_t letter = 0;
  if (qln::ReadProbeVersion(reply, length, &major, &minor, &letter)) {
    uint32_t at = static_cast<uint32_t>(reply[32]) | static_cast<uint32_t>(reply[33]) << 8 |
                  static_cast<uint32_t>(reply[34]) << 16 | static_cast<uint32_t>(reply[35]) << 24;
    if (at > length || length - at < 5) abort();
  }
  uint32_t number = 0;
  (void)qln::ReadSerialNumberReply(reply, length, &number);
  (void)qln::GetCommCtlError(reply, length);
  return 0;
}
