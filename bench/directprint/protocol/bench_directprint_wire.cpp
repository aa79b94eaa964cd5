// Throughput of the Direct Print wire: framing and parsing raster payloads (the CRC pass over the
// payload dominates), and the stream parser over a long recorded stream of raster, acceptance and
// status frames with damaged frames and stray bytes mixed in, read in receive-sized chunks.
// The compact protocol trace over a long job: raster frames between control frames and status
// receives, time per record and peak memory (bounded by the rolling window, not by the job).
// QELVO_BENCH_SMOKE=1 runs the smallest size only.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "bench_memory.h"
#include "bench_util.h"
#include "directprint/protocol/hoson_codec.h"
#include "directprint/protocol/hoson_stream.h"
#include "directprint/protocol/protocol_trace.h"
#include "support/temp_dir.h"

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

// Per pass: one 256 KiB raster frame, a pass_info frame, its acceptance and a status receive.
void BM_CompactTraceLongJob(benchmark::State& state) {
  const auto passes = static_cast<std::size_t>(state.range(0));
  const HosonBytes raster = noise(256 * 1024, 3);
  const HosonBytes control = noise(120, 4);
  const HosonBytes status = noise(600, 5);
  const qelvo_test::TempDir scratch{"qelvo_bench_trace"};
  const std::filesystem::path root = scratch.path() / "trace";
  qelvo_bench::reset_peak_rss();
  std::size_t records = 0;
  for (auto _ : state) {
    DirectPrintProtocolTrace trace(DirectPrintProtocolTraceMode::CompactFailureContext);
    trace.open("bench", "127.0.0.1", 9100, "", root, nullptr);
    records = 0;
    std::uint32_t sequence = 0;
    for (std::size_t pass = 0; pass < passes; ++pass) {
      const TraceStringFields fields = {{"lifecycle", "PRINTING"}};
      const TraceIntegerFields numbers = {{"pass_index", static_cast<std::int64_t>(pass)}};
      trace.record_wire(false, raster, "raster", sequence++, 2, std::nullopt, fields, numbers,
                        nullptr);
      trace.record_wire(false, control, "pass_info", sequence++, 1, 77, fields, numbers, nullptr);
      trace.record_wire(true, control, "socket_receive", std::nullopt, std::nullopt, std::nullopt,
                        fields, {}, nullptr);
      trace.record_wire(true, status, "idle_poll", std::nullopt, std::nullopt, std::nullopt, fields,
                        {}, nullptr);
      records += 4;
    }
    benchmark::DoNotOptimize(trace.build_compact_failure_context().size());
    trace.close("clean_disconnect", "", nullptr);
  }
  state.counters["records"] = static_cast<double>(records);
  state.counters["s_per_record"] = benchmark::Counter(
      static_cast<double>(records),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["peak_rss_mib"] = qelvo_bench::peak_rss_mib();
}

void register_all() {
  const bool smoke = qelvo_bench::smoke();
  auto* framing = benchmark::RegisterBenchmark("BM_FrameAndParsePayload", BM_FrameAndParsePayload);
  framing->Arg(64 * 1024)->Unit(benchmark::kMillisecond);
  if (!smoke) framing->Arg(kMaxPayload);
  auto* stream =
      benchmark::RegisterBenchmark("BM_StreamParserRecordedStream", BM_StreamParserRecordedStream);
  stream->Arg(16)->Unit(benchmark::kMillisecond);
  if (!smoke) stream->Arg(256);
  auto* trace = benchmark::RegisterBenchmark("BM_CompactTraceLongJob", BM_CompactTraceLongJob);
  trace->Arg(100)->Unit(benchmark::kMillisecond);
  if (!smoke) trace->Arg(10000)->Arg(40000);
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_all)
