// Ring-buffer throughput against copying the same bytes with memcpy. The ring buffer costs
// two copies per byte (in and out), so the baseline does two copies as well.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <span>
#include <thread>

#include "core/LoopByteBuffer.h"

namespace {

using vexa::core::LoopByteBuffer;

constexpr int64_t kStreamBytes = 64 << 20;  // per iteration of the two-thread cases
constexpr int32_t kWindow = 4 << 20;        // the send side's buffer size

// Page-aligned bytes: with malloc's placement the copy routine can hit its 4 KiB-aliasing slow
// path on one side and not the other, which would measure the allocator, not the buffer.
struct Bytes {
  explicit Bytes(size_t n, uint8_t fill = 0)
      : size(n), data(static_cast<uint8_t*>(std::aligned_alloc(4096, (n + 4095) / 4096 * 4096))) {
    std::memset(data, fill, n);
  }
  ~Bytes() { std::free(data); }
  std::span<uint8_t> span() { return {data, size}; }
  size_t size;
  uint8_t* data;
};

void BM_Memcpy_InAndOut(benchmark::State& state) {
  const auto chunk = static_cast<size_t>(state.range(0));
  Bytes src(chunk, 0x5A), mid(kWindow), dst(chunk);
  // The same positions the ring uses below: the reader trails the writer by
  // half a chunk.
  const size_t lag = chunk / 2;
  size_t at = lag;
  for (auto _ : state) {
    if (at + chunk > mid.size) at = lag;
    std::memcpy(mid.data + at, src.data, chunk);
    std::memcpy(dst.data, mid.data + at - lag, chunk);
    at += chunk;
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk));
}

void BM_LoopByteBuffer_SingleThread(benchmark::State& state) {
  const auto chunk = static_cast<int32_t>(state.range(0));
  Bytes src(chunk, 0x5A), dst(chunk);
  LoopByteBuffer ring(kWindow);
  // Keep some bytes held so reads and writes cross the wrap point regularly.
  ring.WriteBytes(src.span(), 0, chunk / 2);
  for (auto _ : state) {
    ring.WriteBytes(src.span(), 0, chunk);
    ring.ReadBytes(dst.span(), chunk);
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * chunk);
}

// A producer thread writes, this thread reads, as the socket workers use the buffer.
void BM_LoopByteBuffer_OneProducerOneConsumer(benchmark::State& state) {
  const auto chunk = static_cast<int32_t>(state.range(0));
  Bytes dst(chunk);
  for (auto _ : state) {
    LoopByteBuffer ring(kWindow);
    std::thread producer([&] {
      Bytes src(chunk, 0x5A);
      for (int64_t sent = 0; sent < kStreamBytes; sent += chunk) {
        while (ring.AviliableSize() < chunk) std::this_thread::yield();  // no growth: a steady window
        ring.WriteBytes(src.span(), 0, chunk);
      }
    });
    for (int64_t got = 0; got < kStreamBytes; got += chunk) {
      while (ring.Count() < chunk) std::this_thread::yield();
      ring.ReadBytes(dst.span(), chunk);
    }
    producer.join();
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kStreamBytes);
}

}  // namespace

BENCHMARK(BM_Memcpy_InAndOut)->Arg(4 << 10)->Arg(64 << 10);
BENCHMARK(BM_LoopByteBuffer_SingleThread)->Arg(4 << 10)->Arg(64 << 10);
BENCHMARK(BM_LoopByteBuffer_OneProducerOneConsumer)
    ->Arg(4 << 10)
    ->Arg(64 << 10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
