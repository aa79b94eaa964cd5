// One production job through the public sheet-RIP entry: a smooth photographic RGBA image of
// 4940 x 8240 px at 300 dpi with a transparent surround, on a 22-inch sheet 27.5 inches long, at
// 720 x 1800 dpi, five channels, 2-bit, white choke on (the job defaults), ICC off.
// Prints the run profile's stages, the wall time, the cores used (process CPU time / wall) and the
// peak RSS and a checksum of the printer file. A second case halves every side (for quick profiles); the smoke run rips the case
// scaled down 16 times on each side. BM_ReducedPhotoSheet places the photograph 2 in wide, eight
// times across a sheet (a big photo placed small: each composition pixel a mean of its samples). BM_LongPhotoSheet repeats the photograph down a 22 x 200 in
// sheet to show that the peak memory does not grow with the sheet's length. BM_NestBenchCommand
// runs the whole `--nest-bench` command in-process on a folder holding the photograph (settings
// read, probe, nest, plan, RIP, write, fsync) and prints wall, CPU, peak RSS and its stages.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_memory.h"
#include "bench_util.h"
#include "core/heap_policy.h"
#include "core/large_block_pool.h"
#include "heap_wait_probe.h"
#include "input/codecs/png_codec.h"
#include "nesting/solvers/nest_bench.h"
#include "rip/pipeline/bench_sources.h"
#include "rip/pipeline/sheet_rip.h"
#include "settings/device_catalog.h"
#include "settings/rip_performance_parallelism.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn;

constexpr std::uint32_t kFullWidth = 4940;
constexpr std::uint32_t kFullHeight = 8240;
constexpr float kSheetWidthIn = 22.0f;
constexpr float kSheetLengthIn = 27.5f;

fs::path work_dir() {
  static const fs::path dir = qelvo_bench::bench_work_dir("photo_sheet_job");
  return dir;
}

// Smooth value noise: a lattice of pseudo-random values every `cell` pixels, interpolated
// bilinearly with a smoothstep.
double lattice(std::uint32_t ix, std::uint32_t iy, std::uint32_t seed) {
  std::uint32_t h = ix * 374761393u + iy * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<double>((h ^ (h >> 16)) & 0xffff) / 65535.0;
}
double value_noise(double x, double y, double cell, std::uint32_t seed) {
  const double fx = x / cell, fy = y / cell;
  const auto ix = static_cast<std::uint32_t>(fx), iy = static_cast<std::uint32_t>(fy);
  double tx = fx - ix, ty = fy - iy;
  tx = tx * tx * (3 - 2 * tx);
  ty = ty * ty * (3 - 2 * ty);
  const double a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
  const double c = lattice(ix, iy + 1, seed), d = lattice(ix + 1, iy + 1, seed);
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// The photograph: broad colour gradients and soft shapes at several scales with a little grain,
// inside a rounded rectangle inset half an inch from the image edge; the surround is transparent
// and the edge is anti-aliased over two pixels.
std::string make_photo(std::uint32_t w, std::uint32_t h) {
  const fs::path path = work_dir() / ("photo_" + std::to_string(w) + "x" + std::to_string(h) + ".png");
  if (fs::exists(path)) return path.string();
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4, 0);
  const double s = static_cast<double>(w) / kFullWidth;  // scale of the features
  const double inset = 150.0 * s, corner = 400.0 * s;
  std::uint32_t grain = 0x9e3779b9u;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      // Signed distance to the rounded rectangle (negative inside).
      const double hx = w / 2.0 - inset - corner, hy = h / 2.0 - inset - corner;
      const double qx = std::abs(x + 0.5 - w / 2.0) - hx, qy = std::abs(y + 0.5 - h / 2.0) - hy;
      const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
      const double dist = outside + std::min(std::max(qx, qy), 0.0) - corner;
      const double alpha = std::clamp(0.5 - dist / 2.0, 0.0, 1.0);
      p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255.0));
      if (p[3] == 0) continue;
      const double u = x / s, v = y / s;
      const double n1 = value_noise(u, v, 900.0, 1), n2 = value_noise(u, v, 260.0, 2);
      const double n3 = value_noise(u, v, 70.0, 3);
      grain = grain * 1664525u + 1013904223u;
      const double g = ((grain >> 24) & 7) - 3.5;
      const double r = 150 + 80 * std::sin(u / 700.0 + 2.0 * n1) + 40 * (n2 - 0.5) + 12 * (n3 - 0.5) + g;
      const double gr = 120 + 90 * std::sin(v / 1100.0 + 3.0 * n2) * n1 + 25 * (n3 - 0.5) + g;
      const double b = 100 + 100 * std::cos((u + v) / 1500.0 + n2) * (1.0 - n1) + 20 * (n3 - 0.5) + g;
      p[0] = static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
      p[1] = static_cast<std::uint8_t>(std::clamp(gr, 0.0, 255.0));
      p[2] = static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
    }
  }
  std::string error;
  if (!write_png_rgba(path.string(), w, h, 300.0f, px, &error)) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
    std::exit(1);
  }
  return path.string();
}

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The last JSON line of the run profile file.
nlohmann::json last_profile(const fs::path& path) {
  std::ifstream in(path);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  if (last.empty()) return {};
  return nlohmann::json::parse(last, nullptr, false);
}

double ms_field(const nlohmann::json& j, const std::string& key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}

void print_profile(const nlohmann::json& j, double wall_s, double cores, double rss) {
  if (!j.is_object()) {
    std::printf("run profile: none\n");
    return;
  }
  std::printf("run profile: path=%s pipeline=%s parallel_channels=%s strips=%d dev=%dx%d\n",
              j.value("path", "?").c_str(), j.value("final_dropmap_resolved_pipeline", "?").c_str(),
              j.value("parallel_channels", false) ? "yes" : "no", j.value("strip_count", 0),
              j.value("dev_width_px", 0), j.value("dev_height_px", 0));
  std::printf("  %-22s %10.0f ms\n", "total", ms_field(j, "total_ms"));
  for (const char* key : {"compose_ms", "occupancy_ms", "choke_context_ms", "full_buffer_copy_ms"})
    std::printf("  %-22s %10.0f ms\n", key, ms_field(j, key));
  for (int ch = 0; j.contains("rip_ch" + std::to_string(ch) + "_ms"); ++ch) {
    const std::string key = "rip_ch" + std::to_string(ch) + "_ms";
    std::printf("  %-22s %10.0f ms\n", key.c_str(), ms_field(j, key));
  }
  std::printf("  %-22s %10.0f ms (pack %.0f, file %.0f)\n", "writer_ms", ms_field(j, "writer_ms"),
              ms_field(j, "writer_pack_ms"), ms_field(j, "writer_file_ms"));
  std::printf("  %-22s %10.0f ms\n", "finalize_ms", ms_field(j, "finalize_ms"));
  if (ms_field(j, "final_dropmap_active_ms") > 0)
    std::printf("  %-22s %10.0f ms\n", "final_dropmap_active", ms_field(j, "final_dropmap_active_ms"));
  std::printf("  wall %.2f s, cores used %.2f (CPU / wall), peak RSS %.0f MiB\n", wall_s, cores, rss);
}

// 64-bit FNV-1a of a file's bytes: equal outputs before and after a change print the same value.
std::uint64_t fnv1a(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buf(std::size_t{1} << 20);
  std::uint64_t h = 1469598103934665603ull;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const std::streamsize got = in.gcount();
    for (std::streamsize i = 0; i < got; ++i) h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
  }
  return h;
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) had_ = true, old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) ::setenv(name_, old_.c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// Resident memory now, what glibc's heap holds (its size over all arenas, the free part of it,
// the blocks it mapped apart) and what the large-block pool has mapped.
void print_memory_after(const char* when) {
  const struct mallinfo2 heap = mallinfo2();
  const LargeBlockPool* pool = process_large_block_pool();
  std::printf("  %s: RSS %.0f MiB; heap %.0f MiB, of it free %.0f MiB; heap's mapped blocks %.0f MiB; "
              "large-block pool %.0f MiB\n",
              when, qelvo_bench::current_rss_mib(), heap.arena / 1048576.0, heap.fordblks / 1048576.0,
              heap.hblkhd / 1048576.0, pool != nullptr ? pool->mapped_bytes() / 1048576.0 : 0.0);
}

// Rips `sheets` (items in inches) `sheet_w` wide through the public entry once per iteration and
// prints the run profile, wall time, cores used, peak RSS, the memory left after the job and the
// outputs' checksums. With a probe, the job runs on a thread of below-normal priority, as the
// program's RIP worker does, and the probe's longest heap call is reported for the whole job and
// from the first sheet's "Done" on (the sheet's end).
void rip_job(benchmark::State& state, const std::vector<Sheet>& sheets, float sheet_w, float sheet_len,
             qelvo_bench::HeapWaitProbe* probe = nullptr, const char* mode = "720x1800_6pass") {
  JobSettings job;
  job.device = {DeviceBoard::Hoson, PrintHead::i3200};
  job.print_mode = *find_print_mode(job.device, mode);
  job.icc.enabled = false;
  job.sheet_width_in = sheet_w;

  const fs::path profile = work_dir() / "profile.jsonl";
  const ScopedEnv on("RYN_RIP_PROFILE", "1");
  const ScopedEnv jsonl("RYN_RIP_PROFILE_JSONL", profile.string());
  const fs::path out = work_dir() / "photo_job.prt";
  RipSettings settings;
  double wall = 0.0, cpu = 0.0, rss = 0.0, heap_wait = 0.0, heap_wait_end = 0.0;
  for (auto _ : state) {
    fs::remove(profile);
    qelvo_bench::reset_peak_rss();
    const double c0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (probe != nullptr) std::printf("  job starts at %.0f ms\n", probe->now_ms());
    std::vector<std::string> paths;
    if (probe == nullptr) {
      paths = rip_sheet_layout(sheets, out.string(), settings, job.icc, SheetRipCallbacks{}, &job, "");
    } else {
      SheetRipCallbacks callbacks;
      std::atomic<bool> done{false};
      callbacks.progress = [&](const ProgressInfo& info) {
        if (info.text.size() < 4 || info.text.compare(info.text.size() - 4, 4, "Done") != 0) return;
        std::printf("  at %.0f ms: %s\n", probe->now_ms(), info.text.c_str());
        if (!done.exchange(true)) probe->mark();
      };
      std::atomic<bool> running{true};
      std::thread worker([&] {
        const ScopedWorkerThreadPriority lowered;
        paths = rip_sheet_layout(sheets, out.string(), settings, job.icc, callbacks, &job, "");
        running = false;
      });
      probe->probe_while([&] { return running.load(); });
      worker.join();
      std::printf("  job returns at %.0f ms\n", probe->now_ms());
    }
    const double run_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double run_cpu = process_cpu_seconds() - c0;
    wall += run_wall;
    cpu += run_cpu;
    rss = std::max(rss, qelvo_bench::peak_rss_mib());
    print_profile(last_profile(profile), run_wall, run_wall > 0 ? run_cpu / run_wall : 0.0, qelvo_bench::peak_rss_mib());
    print_memory_after("after the job");
    if (probe != nullptr) {
      // Memory handed back after the job, by whichever thread does it, is probed here too.
      const auto tail_end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      probe->probe_while([&] { return std::chrono::steady_clock::now() < tail_end; });
      print_memory_after("half a second later");
      heap_wait = std::max(heap_wait, probe->longest_ms());
      heap_wait_end = std::max(heap_wait_end, probe->longest_since_mark_ms());
      std::printf("  window stand-in: longest heap call %.1f ms over the job, %.1f ms from the first sheet's "
                  "end; %ld calls, %ld over 10 ms\n",
                  probe->longest_ms(), probe->longest_since_mark_ms(), probe->calls(), probe->calls_over_10ms());
      for (const auto& [at, took] : probe->long_calls()) std::printf("    at %.0f ms: %.1f ms\n", at, took);
    }
    for (const auto& p : paths) {
      std::printf("  output %s: %llu bytes, FNV-1a %016llx\n", fs::path(p).filename().c_str(),
                  static_cast<unsigned long long>(fs::file_size(p)), static_cast<unsigned long long>(fnv1a(p)));
      fs::remove(p);
    }
  }
  state.counters["cores_used"] = wall > 0 ? cpu / wall : 0.0;
  state.counters["peak_rss_MiB"] = rss;
  state.counters["rss_after_MiB"] = qelvo_bench::current_rss_mib();
  if (probe != nullptr) {
    state.counters["heap_wait_max_ms"] = heap_wait;
    state.counters["heap_wait_sheet_end_ms"] = heap_wait_end;
  }
  state.counters["device_px_per_s"] = benchmark::Counter(
      std::floor(sheet_w * 720.0) * std::floor(sheet_len * 1800.0) * state.iterations(),
      benchmark::Counter::kIsRate);
}

SheetItem photo_item(const std::string& photo, std::uint32_t w, std::uint32_t h, float x_in, float y_in) {
  SheetItem item;
  item.id = item.source_id = "photo";
  item.image_path = photo;
  item.width_in = item.content_width_in = static_cast<float>(w) / 300.0f;
  item.height_in = item.content_height_in = static_cast<float>(h) / 300.0f;
  item.x_in = x_in;
  item.y_in = y_in;
  item.page_count = 1;
  return item;
}

// Argument: the scale divisor of the case (1 = the full job).
void BM_PhotoSheetJob(benchmark::State& state) {
  const auto div = static_cast<std::uint32_t>(state.range(0));
  const std::uint32_t w = kFullWidth / div, h = kFullHeight / div;
  const float sheet_w = kSheetWidthIn / static_cast<float>(div);
  const float sheet_len = kSheetLengthIn / static_cast<float>(div);
  const std::string photo = make_photo(w, h);
  Sheet sheet;
  sheet.length_in = sheet_len;
  const float item_w = static_cast<float>(w) / 300.0f, item_h = static_cast<float>(h) / 300.0f;
  sheet.items.push_back(photo_item(photo, w, h, (sheet_w - item_w) / 2.0f, (sheet_len - item_h) / 2.0f));
  rip_job(state, {sheet}, sheet_w, sheet_len);
  state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + " px on " + std::to_string(sheet_w) + " in");
}

// rip_job with the whole process pinned to the first two processors it may use, a busy loop of
// normal priority on each and the window's stand-in beside the first; returns the number of busy
// processors.
std::size_t rip_job_beside_busy_loops(benchmark::State& state, const std::vector<Sheet>& sheets, float sheet_w,
                                      float sheet_len, const char* mode) {
  // As the program's main does before any thread starts.
  keep_large_blocks_out_of_the_heap();
  std::vector<int> cpus = qelvo_bench::allowed_cpus();
  cpus.resize(std::min<std::size_t>(cpus.size(), 2));
  const std::vector<int> before = qelvo_bench::pin_whole_process(cpus);
  {
    qelvo_bench::HeapWaitProbe probe(cpus);
    rip_job(state, sheets, sheet_w, sheet_len, &probe, mode);
  }
  qelvo_bench::pin_whole_process(before);
  return cpus.size();
}

// The job as the window sees it on a busy machine: the whole process pinned to the first two
// processors it may use with a busy loop of normal priority on each, the RIP on a thread of
// below-normal priority, and a stand-in for the window thread (`HeapWaitProbe`) beside the first
// busy loop. Reports the stand-in's longest single heap call over the job and from the first
// sheet's end on (`heap_wait_max_ms`, `heap_wait_sheet_end_ms`), and the resident memory after the
// job. Run it alone (`--benchmark_filter`), so that every thread the RIP keeps between jobs is
// started under the pin. Arguments: the scale divisor and the number of copies of the sheet.
void BM_PhotoSheetJobBesideBusyLoops(benchmark::State& state) {
  const auto div = static_cast<std::uint32_t>(state.range(0));
  const auto copies = static_cast<std::size_t>(state.range(1));
  const std::uint32_t w = kFullWidth / div, h = kFullHeight / div;
  const float sheet_w = kSheetWidthIn / static_cast<float>(div);
  const float sheet_len = kSheetLengthIn / static_cast<float>(div);
  const std::string photo = make_photo(w, h);
  Sheet sheet;
  sheet.length_in = sheet_len;
  const float item_w = static_cast<float>(w) / 300.0f, item_h = static_cast<float>(h) / 300.0f;
  sheet.items.push_back(photo_item(photo, w, h, (sheet_w - item_w) / 2.0f, (sheet_len - item_h) / 2.0f));
  const std::size_t busy = rip_job_beside_busy_loops(state, std::vector<Sheet>(copies, sheet), sheet_w, sheet_len,
                                                     "720x1800_6pass");
  state.SetLabel(std::to_string(copies) + " x " + std::to_string(w) + "x" + std::to_string(h) + " px on " +
                 std::to_string(sheet_w) + " in, " + std::to_string(busy) + " busy cores");
}

// A hot-folder batch as the window sees it beside busy processors (as BM_PhotoSheetJobBesideBusyLoops):
// `sheets` gang sheets 22 in wide, each of `pictures` different pictures of 1,600 to 2,400 px at
// 300 dpi (10 to 22 MiB each decoded), placed in rows, at 720 x 600 dpi (a third of the job's
// device rows: the sheets' pictures, not their screening, are the point). Reports the same
// figures.
void BM_GangSheetsBesideBusyLoops(benchmark::State& state) {
  const auto pictures = static_cast<int>(state.range(0));
  const auto sheet_count = static_cast<int>(state.range(1));
  const bool small = qelvo_bench::smoke();
  const float sheet_w = small ? 4.0f : kSheetWidthIn;
  std::vector<Sheet> sheets;
  for (int s = 0; s < sheet_count; ++s) {
    Sheet sheet;
    float x = 0.1f, y = 0.1f, row = 0.0f;
    for (int k = 0; k < pictures; ++k) {
      const int index = s * pictures + k;
      const std::uint32_t size = small ? 100 + 10 * (index % 9) : 1600 + 100 * (index % 9);
      const std::string path = qelvo_bench::soft_disc_png(work_dir(), "gang", index, size, 300.0f);
      const float side = static_cast<float>(size) / 300.0f;
      if (x + side > sheet_w - 0.1f) x = 0.1f, y += row + 0.1f, row = 0.0f;
      SheetItem item = photo_item(path, size, size, x, y);
      item.id = item.source_id = "gang" + std::to_string(index);
      sheet.items.push_back(item);
      x += side + 0.1f;
      row = std::max(row, side);
    }
    sheet.length_in = y + row + 0.1f;
    sheets.push_back(sheet);
  }
  const std::size_t busy = rip_job_beside_busy_loops(state, sheets, sheet_w, sheets.front().length_in,
                                                     "720x600_2pass");
  state.SetLabel(std::to_string(sheet_count) + " sheets of " + std::to_string(pictures) + " pictures, " +
                 std::to_string(sheets.front().length_in) + " in long, " + std::to_string(busy) + " busy cores");
}

// A long gang sheet: the job's photograph repeated down a sheet of `length_in` inches (second
// argument, at full scale), one copy per 27.5 inches, each centred in its slot; the peak RSS
// it prints must not grow with the length. First argument: the scale divisor.
void BM_LongPhotoSheet(benchmark::State& state) {
  const auto div = static_cast<std::uint32_t>(state.range(0));
  const auto length_in = static_cast<float>(state.range(1));
  const std::uint32_t w = kFullWidth / div, h = kFullHeight / div;
  const float sheet_w = kSheetWidthIn / static_cast<float>(div);
  const float slot = kSheetLengthIn / static_cast<float>(div);
  const float sheet_len = length_in / static_cast<float>(div);
  const std::string photo = make_photo(w, h);
  const float item_w = static_cast<float>(w) / 300.0f, item_h = static_cast<float>(h) / 300.0f;
  Sheet sheet;
  sheet.length_in = sheet_len;
  const auto copies = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(sheet_len / slot));
  for (std::uint32_t k = 0; k < copies; ++k) {
    SheetItem item = photo_item(photo, w, h, (sheet_w - item_w) / 2.0f, k * slot + (slot - item_h) / 2.0f);
    item.id = "photo" + std::to_string(k);
    sheet.items.push_back(item);
  }
  rip_job(state, {sheet}, sheet_w, sheet_len);
  state.SetLabel(std::to_string(copies) + " x " + std::to_string(w) + "x" + std::to_string(h) + " px on " +
                 std::to_string(sheet_w) + " x " + std::to_string(sheet_len) + " in");
}

// A big photo placed small, the everyday case of a picture finer than the composition: the job's
// photograph (4,940 x 8,240 px, stated at 300 dpi) placed 2 in wide (2,470 dpi; each composition
// pixel the mean of 8.2 x 8.2 samples) eight times across a 22 x 3.5 in sheet. Argument: the
// scale divisor of the case (1 = the full job).
void BM_ReducedPhotoSheet(benchmark::State& state) {
  const auto div = static_cast<std::uint32_t>(state.range(0));
  const std::uint32_t w = kFullWidth / div, h = kFullHeight / div;
  const float sheet_w = kSheetWidthIn / static_cast<float>(div);
  const float item_w = 2.0f / static_cast<float>(div);
  const float item_h = item_w * static_cast<float>(h) / static_cast<float>(w);
  const float sheet_len = item_h + 0.2f / static_cast<float>(div);
  const std::string photo = make_photo(w, h);
  Sheet sheet;
  sheet.length_in = sheet_len;
  for (int k = 0; k < 8; ++k) {
    SheetItem item = photo_item(photo, w, h, (0.25f + 2.7f * static_cast<float>(k)) / static_cast<float>(div),
                                0.1f / static_cast<float>(div));
    item.width_in = item.content_width_in = item_w;
    item.height_in = item.content_height_in = item_h;
    item.id = "photo" + std::to_string(k);
    sheet.items.push_back(item);
  }
  rip_job(state, {sheet}, sheet_w, sheet_len);
  state.SetLabel("8 x " + std::to_string(w) + "x" + std::to_string(h) + " px at " +
                 std::to_string(item_w) + " in on " + std::to_string(sheet_w) + " x " +
                 std::to_string(sheet_len) + " in");
}

// An output stream that notes when each line of the command's report arrives.
class TimedLines : public std::streambuf {
 public:
  using Clock = std::chrono::steady_clock;
  struct Line {
    Clock::time_point at;
    std::string text;
  };
  std::vector<Line> lines;

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    put(static_cast<char>(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) put(s[i]);
    return n;
  }

 private:
  void put(char c) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (c != '\n') {
      current_ += c;
      return;
    }
    lines.push_back({Clock::now(), current_});
    current_.clear();
  }
  std::mutex mutex_;
  std::string current_;
};

// The whole command as an operator runs it: `--nest-bench <folder> <out> --sheet-width W --head
// i3200 --mode 720x1800_6pass --no-icc` over a folder holding the job's photograph, with the
// program's default settings (an empty configuration folder). White choke stays on (the default).
void BM_NestBenchCommand(benchmark::State& state) {
  const auto div = static_cast<std::uint32_t>(state.range(0));
  const std::uint32_t w = kFullWidth / div, h = kFullHeight / div;
  const float sheet_w = kSheetWidthIn / static_cast<float>(div);
  const std::string photo = make_photo(w, h);
  const fs::path folder = work_dir() / ("command_" + std::to_string(w) + "x" + std::to_string(h));
  const fs::path input = folder / "input";
  fs::create_directories(input);
  if (!fs::exists(input / "photo.png")) fs::copy_file(photo, input / "photo.png");
  const fs::path config = folder / "config";
  fs::create_directories(config);
  const ScopedEnv config_home("QELVO_CONFIG_HOME", config.string());
  const fs::path profile = folder / "profile.jsonl";
  const ScopedEnv on("RYN_RIP_PROFILE", "1");
  const ScopedEnv jsonl("RYN_RIP_PROFILE_JSONL", profile.string());
  char width_text[32];
  std::snprintf(width_text, sizeof width_text, "%g", static_cast<double>(sheet_w));
  const std::vector<std::string> command{input.string(), (folder / "out").string(), "--sheet-width",
                                         width_text, "--head", "i3200", "--mode", "720x1800_6pass",
                                         "--no-icc"};
  double wall = 0.0, cpu = 0.0, rss = 0.0;
  for (auto _ : state) {
    fs::remove(profile);
    qelvo_bench::reset_peak_rss();
    TimedLines report;
    std::ostream out(&report);
    std::ostringstream err;
    const double c0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    const int code = run_nest_bench(command, out, err);
    const auto t1 = std::chrono::steady_clock::now();
    const double run_wall = std::chrono::duration<double>(t1 - t0).count();
    const double run_cpu = process_cpu_seconds() - c0;
    if (code != 0) {
      for (const TimedLines::Line& line : report.lines) std::printf("  %s\n", line.text.c_str());
      state.SkipWithError(("nest-bench failed: " + err.str()).c_str());
      break;
    }
    wall += run_wall;
    cpu += run_cpu;
    rss = std::max(rss, qelvo_bench::peak_rss_mib());
    // Start-up to the nest's report line: settings, the folder, the probes and the nest.
    double nested_ms = 0.0;
    std::vector<std::string> outputs;
    for (const TimedLines::Line& line : report.lines) {
      if (line.text.rfind("nest sheets=", 0) == 0)
        nested_ms = std::chrono::duration<double, std::milli>(line.at - t0).count();
      if (line.text.rfind("output \"", 0) == 0)
        outputs.push_back(line.text.substr(8, line.text.size() - 9));
    }
    const nlohmann::json p = last_profile(profile);
    std::printf("whole command: wall %.2f s, CPU %.2f s (%.2f cores), peak RSS %.0f MiB\n", run_wall,
                run_cpu, run_wall > 0 ? run_cpu / run_wall : 0.0, qelvo_bench::peak_rss_mib());
    std::printf("  %-22s %10.0f ms\n", "settings, probe, nest", nested_ms);
    std::printf("  %-22s %10.0f ms\n", "rest after the RIP",
                run_wall * 1000.0 - nested_ms - ms_field(p, "total_ms"));
    print_profile(p, run_wall, run_wall > 0 ? run_cpu / run_wall : 0.0, qelvo_bench::peak_rss_mib());
    for (const std::string& path : outputs) {
      std::printf("  output %s: %llu bytes, FNV-1a %016llx\n", fs::path(path).filename().c_str(),
                  static_cast<unsigned long long>(fs::file_size(path)),
                  static_cast<unsigned long long>(fnv1a(path)));
      fs::remove(path);
    }
  }
  state.counters["cpu_s"] = state.iterations() ? cpu / state.iterations() : 0.0;
  state.counters["cores_used"] = wall > 0 ? cpu / wall : 0.0;
  state.counters["peak_rss_MiB"] = rss;
  state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + " px, --sheet-width " + width_text);
}

void args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"scale_div"});
  if (qelvo_bench::smoke()) {
    b->Arg(16);
    return;
  }
  // The full job, and a quarter-size case (half each side) for quick profiling runs.
  b->Arg(1);
  b->Arg(2);
}

void busy_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"scale_div", "sheets"});
  if (qelvo_bench::smoke()) {
    b->Args({16, 1});
    return;
  }
  b->Args({1, 1});
  b->Args({1, 2});
  b->Args({2, 2});
}

void gang_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"pictures", "sheets"});
  if (qelvo_bench::smoke()) {
    b->Args({3, 2});
    return;
  }
  b->Args({25, 2});
}

void long_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"scale_div", "length_in"});
  if (qelvo_bench::smoke()) {
    b->Args({16, 200});
    return;
  }
  // 22 x 200 in at full scale; at half scale each side, the same sheet and one twice as long
  // (the two peaks should match).
  b->Args({1, 200});
  b->Args({2, 200});
  b->Args({2, 400});
}

BENCHMARK(BM_PhotoSheetJob)->Apply(args)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestBenchCommand)->Apply(args)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoSheetJobBesideBusyLoops)->Apply(busy_args)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GangSheetsBesideBusyLoops)->Apply(gang_args)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongPhotoSheet)->Apply(long_args)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReducedPhotoSheet)->Apply(args)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
