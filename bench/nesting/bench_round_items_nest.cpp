// A contour nest of many round items, as a hot folder's archive of stickers brings it: 150
// circles of 1 to 1.5 in, one file each, on a 22 in roll with the job's default gap (0.5 in) and
// sheets (120 in, at most 40 as a RIP asks). Each circle is a picture (RGBA pixels at 150 px an
// inch, transparent round it), so the contour is read from the pixels as the program reads it.
// The contour nest (`nest_vector_sheets`, mixed) is timed beside the rectangle nest of the same
// copies (`nest_raster_sheets`); both report their used length, and the contour nest how many
// progress reports it gave, the most copies one of them said were placed and the best length it
// named last. The second case stops the search once the first layout has made half its outline
// pairs, as the operator's Use Best Layout Found does, and reports how long the nest took from
// the stop to its layout.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "nesting/box_nest.h"
#include "nesting/solvers/vector_nest.h"

namespace {

constexpr float kRollWidthIn = 22.0f;
constexpr double kPixelsPerInch = 150.0;

// A disc of `diameter_in`, opaque inside, transparent outside.
ryn::NestSource circle_source(int index, double diameter_in) {
  ryn::NestSource s;
  s.source_id = "circle-" + std::to_string(index);
  s.title = s.source_id + ".png";
  s.image_path = "/nonexistent/bench/" + s.title;
  s.width_in = s.height_in = static_cast<float>(diameter_in);
  const auto side = static_cast<std::uint32_t>(std::lround(diameter_in * kPixelsPerInch));
  s.source_width_px = s.source_height_px = s.rgba_width = s.rgba_height = side;
  s.rgba_pixels.assign(std::size_t{side} * side * 4, 0);
  const double r = side / 2.0;
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      const double dx = x + 0.5 - r, dy = y + 0.5 - r;
      if (dx * dx + dy * dy > r * r) continue;
      std::uint8_t* p = &s.rgba_pixels[(std::size_t{y} * side + x) * 4];
      p[0] = 200, p[1] = 40, p[2] = 40, p[3] = 255;
    }
  }
  s.rgba_signature = 0x9e3779b97f4a7c15ULL * static_cast<std::uint64_t>(index + 1);
  return s;
}

// `count` circles whose diameters step evenly from 1 to 1.5 in; `name` keeps the cases' sources
// apart, so that no case is answered by another's cached layout.
std::vector<ryn::NestSource> circles(int count, const std::string& name) {
  std::vector<ryn::NestSource> out;
  for (int i = 0; i < count; ++i) {
    const double d = count > 1 ? 1.0 + 0.5 * i / (count - 1) : 1.0;
    out.push_back(circle_source(i, d));
    out.back().source_id = name + "-" + out.back().source_id;
  }
  return out;
}

ryn::NestLayoutRequest request_for(int count, const std::string& name) {
  ryn::NestLayoutRequest r;
  r.nest_id = name + "-" + std::to_string(count);
  r.title = "round items";
  r.job_settings.sheet_width_in = kRollWidthIn;
  r.max_preview_sheets = 40;  // as a RIP asks
  // As the runtime asks: the machine's hardware threads.
  r.solver_threads = std::max(1u, std::thread::hardware_concurrency());
  r.sources = circles(count, name);
  return r;
}

double used_length(const ryn::NestLayoutResult& layout) {
  double length = 0.0;
  for (const ryn::Sheet& sheet : layout.sheets) length += sheet.length_in;
  return length;
}

void BM_RoundItemsNest(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool stopped = state.range(1) != 0;
  ryn::NestLayoutRequest request = request_for(count, stopped ? "stopped" : "whole");
  std::mutex mutex;
  std::uint64_t reports = 0, most_placed = 0;
  ryn::NestProgress last;
  std::atomic<bool> stop{false};
  std::chrono::steady_clock::time_point stopped_at;
  request.progress = [&](const ryn::NestProgress& p) {
    std::lock_guard<std::mutex> lock(mutex);
    ++reports;
    most_placed = std::max(most_placed, p.placed);
    last = p;
    if (stopped && !stop && p.outline_pairs > 0 && p.outline_pairs_done * 2 >= p.outline_pairs) {
      stopped_at = std::chrono::steady_clock::now();
      stop = true;
    }
  };
  request.stop = [&stop] { return stop.load(); };
  double rect_ms = 0, contour_ms = 0, after_stop_ms = 0;
  ryn::gui::runtime::ProductGuiNestingPreviewCompletion boxes, contours;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    boxes = ryn::nest_raster_sheets(request);
    rect_ms = qelvo_bench::ms_since(start);
    start = std::chrono::steady_clock::now();
    contours = ryn::nest_vector_sheets(request);
    contour_ms = qelvo_bench::ms_since(start);
    if (stop) after_stop_ms = qelvo_bench::ms_since(stopped_at);
    benchmark::DoNotOptimize(contours.layout.sheets.data());
  }
  const double rect_length = used_length(boxes.layout);
  const double contour_length = used_length(contours.layout);
  state.counters["rect_ms"] = rect_ms;
  state.counters["rect_length_in"] = rect_length;
  state.counters["contour_ms"] = contour_ms;
  state.counters["contour_length_in"] = contour_length;
  state.counters["ratio"] = rect_length > 0 ? contour_length / rect_length : 0;
  state.counters["contour_unplaced"] = static_cast<double>(contours.layout.unplaced.size());
  state.counters["progress_reports"] = static_cast<double>(reports);
  state.counters["most_placed"] = static_cast<double>(most_placed);
  state.counters["layouts_scored"] = static_cast<double>(last.layouts);
  state.counters["last_best_length_in"] = last.best_length_in;
  if (stopped) state.counters["stop_to_layout_ms"] = after_stop_ms;
  const std::string kept = !contours.ok                               ? contours.error
                           : contour_length < rect_length - 1e-4 ? "contour layout"
                                                                     : "rectangle layout";
  state.SetLabel(kept + (stopped ? (stop ? ", stopped" : ", ended before the stop") : ""));
}

void register_cases() {
  // The smoke run (scripts/test, sanitizers) lays out a handful.
  const int count = qelvo_bench::smoke() ? 6 : 150;
  for (const int stopped : {0, 1}) {
    benchmark::RegisterBenchmark("BM_RoundItemsNest", BM_RoundItemsNest)
        ->Args({count, stopped})
        ->ArgNames({"circles", "stopped"})
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
  }
}

}  // namespace

QELVO_BENCH_MAIN_WITH(register_cases)
