// The server's side of an ODBC client connection for the transport
// fuzzers: the bytes of the input, read exactly as asked; a read past
// their end finds the peer closed.
#ifndef FUZZ_ODBC_PEER_STREAM_H
#define FUZZ_ODBC_PEER_STREAM_H

#include <cstdint>
#include <cstring>

namespace fuzzodbc {

struct PeerStream {
  const uint8_t* data;
  size_t size;
  size_t at;

  // A transport's recv over the stream: `count` bytes or none.
  int32_t recv(void* area, int32_t count) {
    const size_t left = size - at;
    if (count <= 0) return 0;
    if (static_cast<size_t>(count) > left) {
      at = size;
      return 0;  // the peer closed within the read
    }
    memcpy(area, data + at, static_cast<size_t>(count));
    at += static_cast<size_t>(count);
    return count;
  }
};

}  // namespace fuzzodbc

#endif
