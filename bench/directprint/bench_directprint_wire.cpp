// Throughput of the Direct Print wire: framing and parsing raster payloads (the CRC pass over the
// payload dominates), and the stream parser over a long recorded stream of raster, acceptance and
// status frames with damaged frames and stray bytes mixed in, read in receive-sized chunks.
// QELVO_BENCH_SMOKE=1 runs the smallest size only.
#include <benchmark/benchmark.h>

#include <random>

#include "bench_util.h"
#include "directprint/protocol/hoson_codec.h"
#include "directprint/protocol/hoson_stream.h"

namespace {

using namespace ryn::direct_print;

constexpr std::uint32_t kMaxPayload = 4u << 20;

DirectPrintProtocol protocol() {
  DirectPrintProtocol p;
  p.outer_magic = {0x11, 0x22, 0x33, 0x44};
  p.hspp_magic = {0x48, 0x53, 0x50, 0x50};
  p.inner_message_prefixes = {2};
  p.max_payload_bytes = kMaxPayload;
  p.receive_chunk_bytes = 64 * 1024;
  return p;
}

HosonBytes noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  HosonBytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

void BM_FrameAndParsePayload(benchmark::State& state) {
  const DirectPrintProtocol p = protocol();
  const HosonBytes payload = noise(static_cast<std::size_t>(state.range(0)), 1);
  for (auto _ : state) {
    const HosonBytes frame = encode_hoson_outer_frame(p, 1, 2, payload);
    const auto parsed = parse_hoson_outer_frame(p, frame);
    if (!parsed.frame) state.SkipWithError(parsed.error.c_str());
    benchmark::DoNotOptimize(parsed.frame->payload.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(payload.size()) * state.iterations());
}

// Raster frames of 256 KiB with small frames between them; every 16th raster frame has a damaged
// payload and every 7th gap carries stray bytes.
HosonBytes recorded_stream(std::size_t raster_frames) {
  const DirectPrintProtocol p = protocol();
  const HosonBytes raster = noise(256 * 1024, 2);
  HosonBytes stream;
  for (std::size_t i = 0; i < raster_frames; ++i) {
    HosonBytes frame = encode_hoson_outer_frame(p, static_cast<std::uint32_t>(i), 2, raster);
    if (i % 16 == 15) frame[frame.size() / 2] ^= 0x01;
    stream.insert(stream.end(), frame.begin(), frame.end());
    const HosonBytes ack = encode_hoson_outer_frame(p, static_cast<std::uint32_t>(i), 3, {});
    stream.insert(stream.end(), ack.begin(), ack.end());
    if (i % 7 == 0) stream.insert(stream.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x11});
  }
  return stream;
}

void BM_StreamParserRecordedStream(benchmark::State& state) {
  const DirectPrintProtocol p = protocol();
  const HosonBytes stream = recorded_stream(static_cast<std::size_t>(state.range(0)));
  std::size_t frames = 0;
  for (auto _ : state) {
    HosonStreamParser parser(&p);
    std::vector<HosonStreamEvent> events;
    frames = 0;
    for (std::size_t at = 0; at < stream.size(); at += p.receive_chunk_bytes) {
      const std::size_t n = std::min<std::size_t>(p.receive_chunk_bytes, stream.size() - at);
      parser.feed(stream.data() + at, n, events, nullptr);
      for (const auto& e : events) frames += e.frame ? 1 : 0;
      events.clear();
    }
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.SetBytesProcessed(static_cast<std::int64_t>(stream.size()) * state.iterations());
}

void register_all() {
  const bool smoke = qelvo_bench::smoke();
  auto* framing = benchmark::RegisterBenchmark("BM_FrameAndParsePayload", BM_FrameAndParsePayload);
  framing->Arg(64 * 1024)->Unit(benchmark::kMillisecond);
  if (!smoke) framing->Arg(kMaxPayload);
  auto* stream = benchmark::RegisterBenchmark("BM_StreamParserRecordedStream", BM_StreamParserRecordedStream);
  stream->Arg(16)->Unit(benchmark::kMillisecond);
  if (!smoke) stream->Arg(256);
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_all)
