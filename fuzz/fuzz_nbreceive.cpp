// Feeds arbitrary bytes to the NetBIOS session's reply receive, as pieces
// of lengths the input chooses, into a buffer of exactly the room the
// receive is given. What is kept never exceeds that room nor what the
// header announced; a complete reply is kept whole, a longer one fills the
// room.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cut_stream.h"
#include "netbios.h"

namespace {

// A NetBIOS receive: at least a byte, at most what was asked, or a failure
// once the stream is out.
NL_STATUS readPiece(void* source, uint8_t* buffer, uint32_t* length) {
  if (*length == 0) abort();
  return fuzznet::CutStream::read(source, buffer, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 200000) return 0;
  // Bytes 0-1: the room the receive is given; byte 2: how many cut lengths
  // follow; the rest is the stream.
  const uint32_t limit = (static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8)) % 4096;
  fuzznet::CutStream p = fuzznet::CutStream::fromInput(data, size, 131);
  const uint32_t room = limit > 32 ? limit : 32;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[room]);
  uint32_t received = 0;
  const NL_STATUS status = qln::ReceiveNetbiosReply(&readPiece, &p, buffer.get(), limit, limit, &received);
  if (received > room) abort();
  if (status == 0 || status == NL_REPLY_TOO_LONG) {
    const uint32_t total = buffer[0] | (buffer[1] << 8) | (buffer[14] << 16);
    if (total < 32 || received > total) abort();
    if (std::memcmp(buffer.get(), p.data, received) != 0) abort();
    if (p.consumed < received) abort();
    // Complete: kept whole; too long: the room is full.
    if (status == 0 && received != total) abort();
    if (status == NL_REPLY_TOO_LONG && (received != room || total <= received)) abort();
  }
  return 0;
}
