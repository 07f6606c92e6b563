// Typed put and get of the byte buffers against a plain memcpy with a byte
// swap: what the bounds and read-only checks cost on the hot path.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <qx/io/ByteBuffer.h>
#include <qx/io/CQXByteBuffer.h>

namespace {

// Fills and reads a 4096-byte block as 32-bit integers, through ByteBuffer, through CQXByteBuffer
// by index, and through plain memcpy as the baseline. The byte order or the swap is a template
// parameter, so a baseline carries no run-time test for it. Each pass covers the whole block, and
// throughput is reported in bytes.
constexpr uint32_t kBytes = 4096;
// 4096 / 4 = 1024 values: the last one starts at byte 4092 and ends exactly at the end of the
// block.
constexpr uint32_t kValues = kBytes / 4;

template <ENUM_QX_ENDIAN Order>
void BM_ByteBufferPutInt32(benchmark::State& state) {
  qx::io::ByteBuffer b(kBytes, Order);
  for (auto _ : state) {
    // putInt32 without an index moves the position on, so it has to return to the start before the
    // next 1024 values.
    b.clear();
    for (uint32_t i = 0; i < kValues; ++i) b.putInt32(static_cast<int32_t>(i));
    benchmark::DoNotOptimize(b.getConstBuffer());
    // Together with the escaped pointer this makes the compiler treat the stored bytes as read, so
    // the writes cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

template <ENUM_QX_ENDIAN Order>
void BM_ByteBufferGetInt32(benchmark::State& state) {
  qx::io::ByteBuffer b(kBytes, Order);
  // Four equal bytes read as 0x5A5A5A5A in either byte order, so both instantiations get the same
  // values.
  std::memset(b.getBuffer(), 0x5A, kBytes);
  for (auto _ : state) {
    b.rewind();
    int32_t sum = 0;
    for (uint32_t i = 0; i < kValues; ++i) sum += b.getInt32();
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

void BM_CQXByteBufferPutInt32Indexed(benchmark::State& state) {
  CQXByteBuffer b(kBytes, CQXByteBuffer::ORDER_BIG);
  for (auto _ : state) {
    // The index is a byte offset, 0 to 4092 in steps of 4. No position is involved, hence no
    // clear() between passes.
    for (uint32_t i = 0; i < kValues; ++i) b.putInt32(i * 4, static_cast<int32_t>(i));
    benchmark::DoNotOptimize(b.getConstBuffer());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

template <bool Swap>
void BM_MemcpyPutInt32(benchmark::State& state) {
  std::vector<uint8_t> block(kBytes);
  for (auto _ : state) {
    uint8_t* p = block.data();
    for (uint32_t i = 0; i < kValues; ++i) {
      uint32_t v = Swap ? __builtin_bswap32(i) : i;
      // memcpy has no alignment demand and compiles to a plain store.
      std::memcpy(p + i * 4, &v, 4);
    }
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

template <bool Swap>
void BM_MemcpyGetInt32(benchmark::State& state) {
  std::vector<uint8_t> block(kBytes, 0x5A);
  for (auto _ : state) {
    const uint8_t* p = block.data();
    // Nothing in the loop writes to the block; passing its address here keeps the compiler from
    // computing the sum once for all passes.
    benchmark::DoNotOptimize(p);
    int32_t sum = 0;
    for (uint32_t i = 0; i < kValues; ++i) {
      uint32_t v;
      std::memcpy(&v, p + i * 4, 4);
      sum += static_cast<int32_t>(Swap ? __builtin_bswap32(v) : v);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

}  // namespace

// Each buffer row stands near the memcpy row that does the same work. Little-endian pairs with no
// swap and big-endian with a swap, which holds on a little-endian host.
BENCHMARK(BM_ByteBufferPutInt32<QX_ENDIAN_LITTLE>);
BENCHMARK(BM_MemcpyPutInt32<false>);
BENCHMARK(BM_ByteBufferPutInt32<QX_ENDIAN_BIG>);
BENCHMARK(BM_CQXByteBufferPutInt32Indexed);
BENCHMARK(BM_MemcpyPutInt32<true>);
BENCHMARK(BM_ByteBufferGetInt32<QX_ENDIAN_LITTLE>);
BENCHMARK(BM_MemcpyGetInt32<false>);
BENCHMARK(BM_ByteBufferGetInt32<QX_ENDIAN_BIG>);
BENCHMARK(BM_MemcpyGetInt32<true>);

BENCHMARK_MAIN();
