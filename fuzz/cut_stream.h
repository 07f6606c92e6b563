// A peer's byte stream for the communications layer's receive fuzzers,
// read in pieces the input chooses: byte 2 of the input counts the cut
// lengths that follow it (at most 15), the rest is the stream. A read takes
// the next cut length (times `scale`, plus one; without cuts all that was
// asked), never more than was asked nor than is left, and fails once the
// stream is out.
#ifndef FUZZ_CUT_STREAM_H
#define FUZZ_CUT_STREAM_H

#include <cstdint>
#include <cstring>

#include "netlayer.h"

namespace fuzznet {

struct CutStream {
  const uint8_t* data;
  size_t size;
  size_t at;
  const uint8_t* cuts;
  size_t cutCount;
  size_t cut;
  uint32_t scale;
  uint32_t consumed;  // bytes handed out

  // `input` holds at least 3 bytes.
  static CutStream fromInput(const uint8_t* input, size_t size, uint32_t scale) {
    size_t count = input[2] % 16;
    if (count > size - 3) count = size - 3;
    return CutStream{input + 3 + count, size - 3 - count, 0, input + 3, count, 0, scale, 0};
  }

  // The receive function the layer's readers call, `source` the stream.
  static NL_STATUS read(void* source, uint8_t* buffer, uint32_t* length) {
    auto* s = static_cast<CutStream*>(source);
    if (s->at >= s->size) return NL_RECEIVE_FAILED;
    uint32_t n = s->cutCount ? static_cast<uint32_t>(s->cuts[s->cut++ % s->cutCount]) * s->scale + 1u : *length;
    if (n > *length) n = *length;
    if (n > s->size - s->at) n = static_cast<uint32_t>(s->size - s->at);
    std::memcpy(buffer, s->data + s->at, n);
    s->at += n;
    s->consumed += n;
    *length = n;
    return 0;
  }
};

}  // namespace fuzznet

#endif
