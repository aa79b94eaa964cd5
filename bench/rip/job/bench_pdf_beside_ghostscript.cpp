// The RIP beside Ghostscript on the same PDF files, in one run: the picture poster of a gang
// sheet exported as PDF (22 x 40 in, one 6,600 x 12,000 photograph at 300 dpi, Flate, and the
// same photograph as a JPEG) and the 22 x 40 in sheet of 66,000 paths with transparency groups
// and a soft mask (tests/input/pdf_bombs.h), all made by the benchmark. For each file, one case
// each:
//
// - qelvo: the whole RIP to a printer file through the entry the program's "RIP 1 to Folder"
//   runs for one page (on a 22 in sheet, with the job's defaults: Hoson i3200 at
//   720 x 1800 dpi in 6 passes, five channels of 2 bits, white generated and choked, no ICC),
//   the page read by the PDF render workers, in a child process of its own;
// - Ghostscript: `gs -sDEVICE=tiffsep1 -r720x1800` (a 1-bit TIFF file per separation, its
//   default screening), in a process of its own.
//
// Counters: wall time; processor time (user + system, the render workers' included); for qelvo
// the time to the page's last band come from its worker (the page is read whole, band after
// band, before the RIP's later stages start) and the page renders; peak memory of the program,
// of the largest render worker and of both together (the resident sizes of the process and its
// children summed); the bytes written; the load average at the start and the cores the
// benchmark may run on. qelvo's label is the printer file's FNV-1a hash, so that a change can
// show that the same page still rips to the same bytes. Run it pinned (`taskset -c 2,3`) to
// compare on two cores. Ghostscript's cases are skipped, in words, where `gs` is not installed.
// QELVO_BENCH_SMOKE=1: a 2 x 3 inch poster only.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_pdf_poster.h"
#include "bench_memory.h"
#include "bench_util.h"
#include "core/hash.h"
#include "input/pdf/pdf_render_service.h"
#include "input/pdf_bombs.h"
#include "input/pdf_fixture.h"
#include "input/raster_fixture.h"
#include "rip/pipeline/sheet_rip.h"
#include "support/program_scratch.h"

extern char** environ;

namespace {

using qelvo_bench::cores_allowed;
using qelvo_bench::load_average;
using qelvo_bench::status_kib;

namespace fs = std::filesystem;

// A temp folder of this program's own, removed when it ends.
fs::path scratch_dir() {
  static const qelvo_test::ProgramScratch scratch("qelvo_pdf_beside_gs");
  return scratch.path();
}


// Memory of a process and of its children (the render workers), in KiB: the resident sizes
// summed now, and the peaks (VmHWM) of the process and of its largest child so far.
struct Memory {
  std::uint64_t together_kib = 0;
  std::uint64_t own_peak_kib = 0;
  std::uint64_t child_peak_kib = 0;
};

Memory memory_of(pid_t pid) {
  Memory memory;
  const std::string proc = "/proc/" + std::to_string(pid);
  memory.together_kib = status_kib(proc + "/status", "VmRSS:");
  memory.own_peak_kib = status_kib(proc + "/status", "VmHWM:");
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(proc + "/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (long child = 0; children >> child;) {
      const std::string status = "/proc/" + std::to_string(child) + "/status";
      memory.together_kib += status_kib(status, "VmRSS:");
      memory.child_peak_kib = std::max(memory.child_peak_kib, status_kib(status, "VmHWM:"));
    }
  }
  return memory;
}

// What a measured process did. The peaks are looked at every 20 ms while it runs, from its
// /proc files: ru_maxrss would not do, since a process started by posix_spawn (vfork) counts
// the high-water mark of the process that started it (the kernel takes it from the old memory
// map at exec), and that of this program, which made the files, is far above a worker's.
struct Run {
  double seconds = 0;
  double cpu_seconds = 0;
  double peak_together_mib = 0;  // the process and its children at once
  double peak_own_mib = 0;       // the process alone (VmHWM)
  double peak_child_mib = 0;     // its largest child (VmHWM)
  int status = -1;
};

Run wait_watching(pid_t pid, std::chrono::steady_clock::time_point start) {
  Run run;
  Memory peak;
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0) return run;
    const Memory now = memory_of(pid);
    peak.together_kib = std::max(peak.together_kib, now.together_kib);
    peak.own_peak_kib = std::max(peak.own_peak_kib, now.own_peak_kib);
    peak.child_peak_kib = std::max(peak.child_peak_kib, now.child_peak_kib);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  run.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.peak_together_mib = static_cast<double>(peak.together_kib) / 1024.0;
  run.peak_own_mib = static_cast<double>(peak.own_peak_kib) / 1024.0;
  run.peak_child_mib = static_cast<double>(peak.child_peak_kib) / 1024.0;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}



std::uint64_t bytes_below(const fs::path& folder) {
  std::uint64_t bytes = 0;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (entry.is_regular_file(ec)) bytes += entry.file_size(ec);
  }
  return bytes;
}

// FNV-1a of the bytes of the files below the folder, in the order of their paths (the printer
// file: the same page rips to the same bytes); 0 when one cannot be read.
std::uint64_t hash_below(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::uint64_t hash = ryn::kFnv1a64StandardBasis;
  std::vector<char> chunk(1 << 20);
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
      hash = ryn::fnv1a64_update(hash, chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (!in.eof()) return 0;
  }
  return hash;
}

// What the RIP's child tells its parent before it ends.
struct RipReport {
  std::uint64_t program_peak_kib = 0;
  std::uint64_t output_bytes = 0;
  std::uint64_t renders = 0;
  double page_read_seconds = 0;  // from the start to the page's last band come
  char error[512] = {};
};

// The RIP's child: rips the page to a printer file and reports.
[[noreturn]] void rip_child(int report_fd, const std::string& pdf, double width_in,
                            double height_in, const fs::path& out_dir) {
  RipReport report;
  int code = 0;
  const auto start = std::chrono::steady_clock::now();
  ryn::set_pdf_band_hook([&](const std::string&, std::uint32_t) {
    report.page_read_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  try {
    ryn::JobSettings job;  // Hoson i3200, 720 x 1800 dpi in 6 passes, white choke on, no ICC
    job.sheet_width_in = static_cast<float>(width_in);
    const std::string output =
        ryn::rip_single_source(pdf, (out_dir / "page.prt").string(), ryn::RipSettings{}, job.icc,
                               static_cast<float>(width_in), static_cast<float>(height_in),
                               ryn::SheetRipCallbacks{}, &job);
    report.output_bytes = fs::file_size(output);
  } catch (const std::exception& e) {
    std::snprintf(report.error, sizeof report.error, "%s", e.what());
    code = 1;
  }
  report.renders = ryn::pdf_renders_run();
  // The workers end here and are waited for, so that their processor time counts in this
  // process's children's, which the parent is told.
  ryn::end_idle_pdf_workers();
  report.program_peak_kib = status_kib("/proc/self/status", "VmHWM:");
  const ssize_t written = ::write(report_fd, &report, sizeof report);
  ::_exit(written == static_cast<ssize_t>(sizeof report) ? code : 2);
}

void count(benchmark::State& state, const Run& run, double load, std::uint64_t output_bytes) {
  state.SetIterationTime(run.seconds);
  state.counters["cpu_s"] = run.cpu_seconds;
  state.counters["peak_together_mib"] = run.peak_together_mib;
  state.counters["peak_program_mib"] = run.peak_own_mib;
  state.counters["output_mb"] = static_cast<double>(output_bytes) / 1e6;
  state.counters["load_at_start"] = load;
  state.counters["cores"] = cores_allowed();
}

struct PdfFile {
  const char* name;
  double width_in;
  double height_in;
  std::string (*build)();
};

// Writes the case's file to the scratch folder, in a child process: the gigabyte it takes to
// make the poster never counts in this program's memory, which the measured processes start
// from. The path, or empty when it could not be written.
std::string write_pdf(const PdfFile& file) {
  fs::create_directories(scratch_dir());
  const std::string path = (scratch_dir() / (std::string(file.name) + ".pdf")).string();
  if (fs::exists(path)) return path;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string bytes = file.build();
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ::_exit(out.good() ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return {};
  }
  return path;
}

void BM_QelvoRip(benchmark::State& state, PdfFile file) {
  const std::string pdf = write_pdf(file);
  if (pdf.empty()) {
    state.SkipWithError("the PDF file could not be written");
    return;
  }
  const fs::path out_dir = scratch_dir() / "qelvo_out";
  for (auto _ : state) {
    fs::create_directories(out_dir);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    const double load = load_average();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipe_fds[0]);
      rip_child(pipe_fds[1], pdf, file.width_in, file.height_in, out_dir);
    }
    ::close(pipe_fds[1]);
    const Run run = wait_watching(pid, start);
    RipReport report;
    const bool reported = ::read(pipe_fds[0], &report, sizeof report) == sizeof report;
    ::close(pipe_fds[0]);
    const std::uint64_t output_hash = hash_below(out_dir);
    fs::remove_all(out_dir);
    if (!reported || run.status != 0) {
      state.SkipWithError(reported && report.error[0] != '\0' ? report.error
                                                              : "the RIP did not finish");
      return;
    }
    count(state, run, load, report.output_bytes);
    // The child's own peak to its end (the looks every 20 ms may miss the last moments).
    state.counters["peak_program_mib"] = static_cast<double>(report.program_peak_kib) / 1024.0;
    state.counters["peak_worker_mib"] = run.peak_child_mib;
    state.counters["page_renders"] = static_cast<double>(report.renders);
    if (report.page_read_seconds > 0) state.counters["page_read_s"] = report.page_read_seconds;
    char hash[32];
    std::snprintf(hash, sizeof hash, "printer file %016llx",
                  static_cast<unsigned long long>(output_hash));
    state.SetLabel(hash);
  }
}

// `gs` on PATH, or empty.
std::string find_ghostscript() {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "";
  for (std::size_t at = 0; at <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', at), folders.size());
    const fs::path candidate = fs::path(folders.substr(at, end - at)) / "gs";
    if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return {};
}

void BM_Ghostscript(benchmark::State& state, PdfFile file) {
  const std::string gs = find_ghostscript();
  if (gs.empty()) {
    state.SkipWithError("Ghostscript is not installed (no gs on PATH): its side is not measured");
    return;
  }
  const std::string pdf = write_pdf(file);
  if (pdf.empty()) {
    state.SkipWithError("the PDF file could not be written");
    return;
  }
  const fs::path out_dir = scratch_dir() / "gs_out";
  for (auto _ : state) {
    fs::create_directories(out_dir);
    const std::string out = (out_dir / "page.tif").string();
    std::vector<std::string> args = {gs,           "-q", "-dSAFER", "-sDEVICE=tiffsep1",
                                     "-r720x1800", "-o", out,       pdf};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const double load = load_average();
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, gs.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      state.SkipWithError("posix_spawn failed for gs");
      return;
    }
    const Run run = wait_watching(pid, start);
    const std::uint64_t bytes = bytes_below(out_dir);
    fs::remove_all(out_dir);
    if (run.status != 0) {
      state.SkipWithError("gs failed on the page");
      return;
    }
    count(state, run, load, bytes);
  }
}

void register_cases() {
  const bool smoke = qelvo_bench::smoke();
  std::vector<PdfFile> files;
  if (smoke) {
    files.push_back({"picture_poster_2x3in", 2, 3, +[] { return qelvo_bench::poster_pdf(2, 3); }});
  } else {
    files.push_back(
        {"picture_poster_22x40in", 22, 40, +[] { return qelvo_bench::poster_pdf(22, 40); }});
    files.push_back({"picture_poster_jpeg_22x40in", 22, 40, +[] {
                       return qelvo_bench::poster_page(
                           22, 40, "/DCTDecode",
                           qelvo_test::jpeg_by_rows(6600, 12000, [](int y, std::uint8_t* row) {
                             qelvo_bench::poster_row(6600, 12000, y, row);
                           }));
                     }});
    files.push_back(
        {"vector_sheet_22x40in", 22, 40, +[] { return qelvo_test::pdf_large_vector_sheet(); }});
  }
  for (const PdfFile& file : files) {
    benchmark::RegisterBenchmark(
        (std::string("BM_PdfBesideGhostscript/") + file.name + "/qelvo_rip_720x1800").c_str(),
        BM_QelvoRip, file)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
    benchmark::RegisterBenchmark(
        (std::string("BM_PdfBesideGhostscript/") + file.name + "/gs_tiffsep1_720x1800").c_str(),
        BM_Ghostscript, file)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_cases();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
