// Peak memory of the RIP and its PDF render workers on the largest honest jobs a shop sends, each
// ripped in a child process of its own through the entries the program's RIP worker calls:
//
// - catalogue: a 60-page catalogue PDF (8.5 x 11 in pages, each with a photograph at 300 dpi and
//   vector art: rules, boxes, curves and text; every fourth page a full-page photograph), nested
//   two across on two 22 in sheets of 30 pages (172 in long), one page of each row turned a
//   quarter as a box nest turns it, and ripped at 360 x 300 dpi (i1600 head) as one layout, its
//   sheets side by side as the performance settings choose;
// - psb: a CMYK Photoshop large document (PSB) of 13,200 x 37,500 pixels at 600 dpi, raw
//   channel data: 1.98 GB, a 22 x 62.5 in poster, ripped as one file at 720 x 1800 dpi;
// - poster: a 22 x 120 in page covered by one 6,600 x 36,000 photograph stored as a JPEG, ripped
//   as one file at 720 x 1800 dpi;
// - catalogue_window: the catalogue in the program's own window (offscreen, 1366 x 768, over the
//   runtime service with the program's hooks and its own worker counts): dropped on the window,
//   its pages listed as a nest and every page's thumbnail drawn, then the nest laid out by the
//   program on the 22 in roll (at most 180 in a sheet: two sheets) and ripped to a folder at
//   360 x 300 dpi (i1600 head), as the operator's "RIP to Folder" does. peak_program_mib is the
//   window's process; the render workers of its previews and probes count with the RIP's;
// - tiled_pages_window: the same road for 30 pages of 8 x 10 in, each drawing its own 3000 x
//   3000 JPEG twenty times, on the default job (the 23 x 120 in roll, 720 x 1800 dpi): two
//   sheets, of 28 pages and of 2; tiled_pages_window_cancel: the same cancelled (as Cancel RIP
//   Job does) once the job's row reads 26 %, about halfway through the first sheet;
// - tiled_pages_twice: 22 of those pages on each of two 23 in sheets (two copies of each page),
//   through the RIP worker's entries: the second sheet reads again what the first read.
//
// The jobs' defaults otherwise (five channels, 2 bits, white generated and choked, ICC off, the
// application's default performance settings). The inputs are made by the benchmark, in a child
// process of their own, into a private temporary folder (in $TMPDIR) that is removed at the end.
//
// Counters, for each case: peak_together_mib, the resident memory of the RIP's process and all
// its children (the render workers) summed, looked at every 10 ms; peak_program_mib, the
// process's own peak (VmHWM, read at its end); peak_worker_mib, the largest peak of one worker;
// peak_bound_mib, the process's peak plus the peak of every worker it started, each at its
// highest (an upper bound that no sampling can miss: at most that much was ever resident at
// once); peak_bound_at_once_mib, the same with only the workers seen alive together (those of a
// listing that ended before the RIP began do not count with the RIP's); wall_s, cpu_s (user + system, the workers' included); output_mb; load_at_start and
// cores; for the window's cases, what the program and its workers hold idle after the RIP's end
// or its cancel (idle_5s_mib, idle_40s_mib, with the workers then and, at 40 s, the source-image
// budget's previews and sources and the large blocks mapped). The label is the FNV-1a hash of
// the printer files, so that a change can show that the same job still rips to the same bytes.
// Never judged on time: the figures are for the report. QELVO_BENCH_SMOKE=1: small versions of
// the inputs. QELVO_BENCH_IN_PROCESS=1 rips in the
// benchmark's own process instead (for a heap profiler such as heaptrack, which follows no fork);
// then only the process's own peak is counted.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <QCoreApplication>
#include <QPushButton>
#include <QSettings>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_pdf_poster.h"
#include "bench_program_window.h"
#include "bench_memory.h"
#include "bench_util.h"
#include "core/hash.h"
#include "core/heap_policy.h"
#include "core/large_block_pool.h"
#include "core/source_image_budget.h"
#include "input/pdf/pdf_render_service.h"
#include "input/pdf_fixture.h"
#include "input/raster_fixture.h"
#include "rip/pipeline/sheet_rip.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/previews/preview_state.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "settings/device_catalog.h"
#include "ui/mainwindow/main_window.h"
#include "ui/theme/qt_application.h"

namespace {

using qelvo_bench::cores_allowed;
using qelvo_bench::load_average;
using qelvo_bench::status_kib;

namespace fs = std::filesystem;

// The private temporary folder of this run, made on first use.
const fs::path& scratch_dir() {
  static const fs::path dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/qelvo_rip_memory_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    return fs::path(pattern);
  }();
  return dir;
}

// ---------------------------------------------------------------- memory of a process tree


// The process ids of the children of `pid` (of every one of its threads).
std::vector<long> children_of(pid_t pid) {
  std::vector<long> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (long child = 0; children >> child;) out.push_back(child);
  }
  return out;
}

struct Watch {
  std::uint64_t together_kib = 0;                // the highest sum seen
  std::map<long, std::uint64_t> worker_peak_kib;  // each worker's VmHWM, at its highest seen
  std::set<std::vector<long>> alive_together;     // the workers seen alive at one look

  // The largest sum of the peaks of workers seen alive together.
  std::uint64_t workers_at_once_kib() const {
    std::uint64_t most = 0;
    for (const std::vector<long>& alive : alive_together) {
      std::uint64_t sum = 0;
      for (const long child : alive) sum += worker_peak_kib.at(child);
      most = std::max(most, sum);
    }
    return most;
  }
};

void look(pid_t pid, Watch& watch) {
  std::uint64_t together = status_kib("/proc/" + std::to_string(pid) + "/status", "VmRSS:");
  std::vector<long> alive = children_of(pid);
  for (const long child : alive) {
    const std::string status = "/proc/" + std::to_string(child) + "/status";
    together += status_kib(status, "VmRSS:");
    std::uint64_t& peak = watch.worker_peak_kib[child];
    peak = std::max(peak, status_kib(status, "VmHWM:"));
  }
  std::sort(alive.begin(), alive.end());
  watch.alive_together.insert(std::move(alive));
  watch.together_kib = std::max(watch.together_kib, together);
}

// What the window holds idle after the RIP's end or its cancel: the program and its render
// workers 5 s after (the RIP's own workers have gone) and 40 s after (past the workers' idle
// time), with the workers alive then (a smoke run looks after 1 s, twice); at the second look,
// what the program's source-image budget has charged to the previews and to the sources, and the
// large blocks mapped.
int idle_look_after_seconds(int look) {
  if (qelvo_bench::smoke()) return 1;
  return look == 0 ? 5 : 40;
}
struct Idle {
  std::uint64_t kib[2] = {};
  std::uint64_t workers[2] = {};
  std::uint64_t previews_bytes = 0;
  std::uint64_t sources_bytes = 0;
  std::uint64_t large_block_bytes = 0;
};

// What the RIP's child tells its parent before it ends.
struct RipReport {
  std::uint64_t program_peak_kib = 0;
  std::uint64_t output_bytes = 0;
  std::uint64_t output_hash = 0;
  Idle idle;  // the window road's
  char error[512] = {};
};

// The program's own and its workers' resident memory now, in KiB.
std::uint64_t resident_with_workers_kib() {
  std::uint64_t kib = status_kib("/proc/self/status", "VmRSS:");
  for (const long child : children_of(::getpid()))
    kib += status_kib("/proc/" + std::to_string(child) + "/status", "VmRSS:");
  return kib;
}

// Set by rip_in_window in the RIP's child, which reports it.
Idle g_idle;

// FNV-1a of the bytes of the files, in the given order; 0 when one cannot be read.
std::uint64_t hash_files(const std::vector<std::string>& files) {
  std::uint64_t hash = ryn::kFnv1a64StandardBasis;
  std::vector<char> chunk(1 << 20);
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
      hash = ryn::fnv1a64_update(hash, chunk.data(), static_cast<std::size_t>(in.gcount()));
    if (!in.eof()) return 0;
  }
  return hash;
}

// ---------------------------------------------------------------- the inputs

// A photograph-like RGB row: smooth gradients with an xor texture, shifted by `seed`.
void photo_row(int w, int h, int y, int seed, std::uint8_t* row) {
  for (int x = 0; x < w; ++x) {
    row[3 * x] = static_cast<std::uint8_t>((x * 255 / w + seed * 37) & 0xff);
    row[3 * x + 1] = static_cast<std::uint8_t>((y * 255 / h + seed * 59) & 0xff);
    row[3 * x + 2] = static_cast<std::uint8_t>(((x ^ y) + seed * 11) & 0xff);
  }
}

std::string jpeg_photo(int w, int h, int seed) {
  return qelvo_test::jpeg_by_rows(
      w, h, [w, h, seed](int y, std::uint8_t* row) { photo_row(w, h, y, seed, row); });
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

// The vector art of a catalogue page below its photograph (points, the page `w` x `h` points):
// a frame, a price box per product, rules, curves and text lines.
std::string page_art(double w, double h, int seed) {
  std::string s = "q 1 0.3 0.1 rg 0 0 1 RG 2 w 18 18 " + number(w - 36) + " " +
                  number(h * 0.45 - 18) + " re S\n";
  for (int i = 0; i < 12; ++i) {
    const double x = 30 + (i % 4) * (w - 60) / 4;
    const double y = 30 + (i / 4) * (h * 0.45 - 40) / 3;
    const double r = ((seed + i) % 7) / 7.0;
    s += number(r) + " " + number(1 - r) + " 0.5 rg " + number(x) + " " + number(y) +
         " 60 40 re f\n";
    // A circle of four Bezier curves beside each box.
    const double cx = x + 80, cy = y + 20, rr = 14, k = rr * 0.5523;
    s += "0.1 0.2 " + number(r) + " rg " + number(cx + rr) + " " + number(cy) + " m " +
         number(cx + rr) + " " + number(cy + k) + " " + number(cx + k) + " " + number(cy + rr) +
         " " + number(cx) + " " + number(cy + rr) + " c " + number(cx - k) + " " +
         number(cy + rr) + " " + number(cx - rr) + " " + number(cy + k) + " " + number(cx - rr) +
         " " + number(cy) + " c " + number(cx - rr) + " " + number(cy - k) + " " +
         number(cx - k) + " " + number(cy - rr) + " " + number(cx) + " " + number(cy - rr) +
         " c " + number(cx + k) + " " + number(cy - rr) + " " + number(cx + rr) + " " +
         number(cy - k) + " " + number(cx + rr) + " " + number(cy) + " c f\n";
  }
  s += "0.3 w 0 0 0 RG";
  for (int i = 0; i < 40; ++i) {
    const double y = 24 + i * (h * 0.45 - 30) / 40;
    s += " 24 " + number(y) + " m " + number(w - 24) + " " + number(y) + " l";
  }
  s += " S\n0 0 0 rg BT /F1 9 Tf";
  for (int i = 0; i < 8; ++i) {
    s += " 1 0 0 1 36 " + number(h * 0.45 - 30 - i * 12) + " Tm (Item " +
         std::to_string(seed * 100 + i) + " - DTF transfer, full colour, white underbase) Tj";
  }
  return s + " ET Q\n";
}

struct Catalogue {
  int pages = 60;
  double page_w_in = 8.5;
  double page_h_in = 11.0;
  int dpi = 300;  // the photographs' resolution on the page
};

// The catalogue's PDF: 1 catalog, 2 page tree, 3 the font; per page its page, content and
// photograph objects.
std::string catalogue_pdf(const Catalogue& c) {
  const double w = c.page_w_in * 72, h = c.page_h_in * 72;
  std::vector<std::string> bodies(3);
  std::string kids;
  for (int i = 0; i < c.pages; ++i) {
    const int page = 4 + 3 * i;
    kids += std::to_string(page) + " 0 R ";
    const bool full_page = i % 4 == 3;
    const int pw = static_cast<int>(c.page_w_in * c.dpi);
    const int ph = static_cast<int>(c.page_h_in * c.dpi * (full_page ? 1.0 : 0.55));
    const double draw_h = full_page ? h : h * 0.55;
    const std::string content =
        "q " + number(w) + " 0 0 " + number(draw_h) + " 0 " + number(h - draw_h) + " cm /Im0 Do Q\n" +
        (full_page ? std::string() : page_art(w, h, i));
    bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(w) + " " +
                     number(h) + "] /Resources << /Font << /F1 3 0 R >> /XObject << /Im0 " +
                     std::to_string(page + 2) + " 0 R >> >> /Contents " +
                     std::to_string(page + 1) + " 0 R >>");
    bodies.push_back(qelvo_test::pdf_stream("/Filter /FlateDecode", qelvo_test::flate(content)));
    bodies.push_back(qelvo_test::pdf_stream(
        "/Type /XObject /Subtype /Image /Width " + std::to_string(pw) + " /Height " +
            std::to_string(ph) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
        jpeg_photo(pw, ph, i)));
  }
  bodies[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(c.pages) + " >>";
  bodies[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  return qelvo_test::build_pdf(bodies);
}

// The catalogue's pages nested on two 22 in sheets as a box nest lays them out: rows 0.5 in apart,
// each of one page upright and one turned a quarter (8.5 + 0.5 + 11 in across).
std::vector<ryn::Sheet> catalogue_sheets(const std::string& pdf, const Catalogue& c) {
  constexpr double kGap = 0.5;
  const int per_sheet = (c.pages + 1) / 2;
  std::vector<ryn::Sheet> sheets;
  for (int i = 0; i < c.pages; ++i) {
    const int on_sheet = i % per_sheet;
    if (on_sheet == 0) sheets.emplace_back();
    const bool turned = on_sheet % 2 == 1;
    ryn::SheetItem item;
    item.id = item.source_id = "catalogue#" + std::to_string(i + 1);
    item.image_path = pdf;
    item.x_in = static_cast<float>(turned ? c.page_w_in + kGap : 0.0);
    item.y_in = static_cast<float>((on_sheet / 2) * (c.page_h_in + kGap));
    item.content_width_in = static_cast<float>(c.page_w_in);
    item.content_height_in = static_cast<float>(c.page_h_in);
    item.width_in = static_cast<float>(turned ? c.page_h_in : c.page_w_in);
    item.height_in = static_cast<float>(turned ? c.page_w_in : c.page_h_in);
    item.rotated = turned;
    item.page_index = i;
    item.page_count = c.pages;
    item.display_name = "catalogue.pdf - page " + std::to_string(i + 1);
    ryn::Sheet& sheet = sheets.back();
    sheet.items.push_back(item);
    sheet.length_in = std::max(sheet.length_in, item.y_in + item.height_in);
  }
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    sheets[s].index = static_cast<std::int32_t>(s);
    sheets[s].count = static_cast<std::int32_t>(sheets.size());
  }
  return sheets;
}

// A nest of pages each drawing one photograph many times: `pages` pages of 8 x 10 in, each with
// its own 3000 x 3000 JPEG drawn twenty times in a grid of 2 in squares (as a sheet of repeated
// designs exported to PDF brings it: every drawing decodes the picture again).
struct TiledPages {
  int pages = 30;
  int picture_px = 3000;
  double page_w_in = 8.0;  // four squares across, five down
  double page_h_in = 10.0;
};

std::string tiled_pages_pdf(const TiledPages& t) {
  std::vector<std::string> bodies(2);
  std::string kids;
  std::string content;
  const double side = t.page_w_in * 72 / 4;
  for (int k = 0; k < 20; ++k) {
    content += "q " + number(side) + " 0 0 " + number(side) + " " + number(k % 4 * side) + " " +
               number(k / 4 * side) + " cm /Im0 Do Q\n";
  }
  const std::string box = "[0 0 " + number(t.page_w_in * 72) + " " + number(t.page_h_in * 72) + "]";
  for (int i = 0; i < t.pages; ++i) {
    const int page = 3 + 3 * i;
    kids += std::to_string(page) + " 0 R ";
    bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + box + " /Resources << "
                     "/XObject << /Im0 " + std::to_string(page + 2) + " 0 R >> >> /Contents " +
                     std::to_string(page + 1) + " 0 R >>");
    bodies.push_back(qelvo_test::pdf_stream("", content));
    bodies.push_back(qelvo_test::pdf_stream(
        "/Type /XObject /Subtype /Image /Width " + std::to_string(t.picture_px) + " /Height " +
            std::to_string(t.picture_px) +
            " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
        jpeg_photo(t.picture_px, t.picture_px, i)));
  }
  bodies[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(t.pages) + " >>";
  return qelvo_test::build_pdf(bodies);
}

// The same pages on every sheet, as a nest of two copies of each page cut into sheets: each of
// `sheets` sheets holds `pages` of them upright, two across, 0.5 in apart.
std::vector<ryn::Sheet> repeated_page_sheets(const std::string& pdf, int pages, int sheets,
                                             const TiledPages& t) {
  constexpr double kGap = 0.5;
  const double kW = t.page_w_in, kH = t.page_h_in;
  const int page_count = t.pages;
  std::vector<ryn::Sheet> out(static_cast<std::size_t>(sheets));
  for (int s = 0; s < sheets; ++s) {
    ryn::Sheet& sheet = out[static_cast<std::size_t>(s)];
    for (int i = 0; i < pages; ++i) {
      ryn::SheetItem item;
      item.id = item.source_id = "tiled#" + std::to_string(i + 1) + "/" + std::to_string(s);
      item.image_path = pdf;
      item.x_in = static_cast<float>((i % 2) * (kW + kGap));
      item.y_in = static_cast<float>((i / 2) * (kH + kGap));
      item.width_in = item.content_width_in = static_cast<float>(kW);
      item.height_in = item.content_height_in = static_cast<float>(kH);
      item.page_index = i;
      item.page_count = page_count;
      item.display_name = "tiled_pages.pdf - page " + std::to_string(i + 1);
      sheet.items.push_back(item);
      sheet.length_in = std::max(sheet.length_in, item.y_in + item.height_in);
    }
    sheet.index = s;
    sheet.count = sheets;
  }
  return out;
}

// A CMYK PSB (version 2) of w x h pixels at `dpi`, raw channel data, written plane by plane.
bool write_cmyk_psb(const std::string& path, std::uint32_t w, std::uint32_t h, std::uint32_t dpi) {
  std::ofstream out(path, std::ios::binary);
  auto be = [&out](std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  out.write("8BPS", 4);
  be(2, 2);  // PSB
  be(0, 6);
  be(4, 2);  // channels
  be(h, 4);
  be(w, 4);
  be(8, 2);  // depth
  be(4, 2);  // CMYK
  be(0, 4);  // colour mode data
  // Image resources: 1005, the resolution (16.16 fixed point, pixels per inch).
  be(4 + 2 + 2 + 4 + 16, 4);
  out.write("8BIM", 4);
  be(1005, 2);
  be(0, 2);  // empty name, padded
  be(16, 4);
  be(std::uint64_t{dpi} << 16, 4);
  be(1, 2);
  be(1, 2);
  be(std::uint64_t{dpi} << 16, 4);
  be(1, 2);
  be(1, 2);
  be(0, 8);  // layer and mask information
  be(0, 2);  // raw
  std::vector<char> row(w);
  for (std::uint32_t c = 0; c < 4; ++c) {
    for (std::uint32_t y = 0; y < h; ++y) {
      // Photoshop stores ink inverted (255 = none): bands of colour with a fine texture.
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint32_t ink = c == 3 ? ((x ^ y) & 0x3f)
                                         : ((x * 255 / w + y * 255 / h + c * 85 + ((x ^ y) & 15)) & 0xff);
        row[x] = static_cast<char>(255 - ink);
      }
      out.write(row.data(), static_cast<std::streamsize>(w));
    }
  }
  return out.good();
}

// Writes a case's input in a child process (the memory it takes never counts in this program,
// which the measured processes are forked from). False when it could not be written.
bool make_in_child(const std::function<bool()>& make) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(make() ? 0 : 1);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

// ---------------------------------------------------------------- the cases

struct Case {
  std::string name;
  // Makes the input in the scratch folder; its path, or empty.
  std::function<std::string()> make_input;
  // Rips it into out_dir; the printer files in sheet order.
  std::function<std::vector<std::string>(const std::string& input, const fs::path& out_dir)> rip;
};

[[noreturn]] void rip_child(int report_fd, const Case& c, const std::string& input,
                            const fs::path& out_dir) {
  RipReport report;
  int code = 0;
  try {
    const std::vector<std::string> outputs = c.rip(input, out_dir);
    for (const std::string& path : outputs) report.output_bytes += fs::file_size(path);
    report.output_hash = hash_files(outputs);
    report.idle = g_idle;
  } catch (const std::exception& e) {
    std::snprintf(report.error, sizeof report.error, "%s", e.what());
    code = 1;
  }
  // The workers end here and are waited for, so that their processor time counts.
  ryn::end_idle_pdf_workers();
  report.program_peak_kib = status_kib("/proc/self/status", "VmHWM:");
  const ssize_t written = ::write(report_fd, &report, sizeof report);
  ::_exit(written == static_cast<ssize_t>(sizeof report) ? code : 2);
}



void BM_RipSourceMemory(benchmark::State& state, const Case& c) {
  const std::string input = c.make_input();
  if (input.empty()) {
    state.SkipWithError("the input could not be written");
    return;
  }
  const fs::path out_dir = scratch_dir() / (c.name + "_out");
  const char* in_process = std::getenv("QELVO_BENCH_IN_PROCESS");
  if (in_process != nullptr && std::string(in_process) == "1") {
    for (auto _ : state) {
      fs::create_directories(out_dir);
      const auto start = std::chrono::steady_clock::now();
      const std::vector<std::string> outputs = c.rip(input, out_dir);
      state.SetIterationTime(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      state.counters["peak_program_mib"] =
          static_cast<double>(status_kib("/proc/self/status", "VmHWM:")) / 1024.0;
      char label[48];
      std::snprintf(label, sizeof label, "printer files %016llx",
                    static_cast<unsigned long long>(hash_files(outputs)));
      state.SetLabel(label);
      std::error_code ec;
      fs::remove_all(out_dir, ec);
    }
    return;
  }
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
      rip_child(pipe_fds[1], c, input, out_dir);
    }
    ::close(pipe_fds[1]);
    Watch watch;
    int status = 0;
    rusage usage{};
    for (;;) {
      const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
      if (done == pid || done < 0) break;
      look(pid, watch);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RipReport report;
    const bool reported = ::read(pipe_fds[0], &report, sizeof report) == sizeof report;
    ::close(pipe_fds[0]);
    std::error_code ec;
    fs::remove_all(out_dir, ec);
    if (!reported || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError(reported && report.error[0] != '\0' ? report.error
                                                              : "the RIP did not finish");
      return;
    }
    const auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    std::uint64_t workers_kib = 0, worker_max_kib = 0;
    for (const auto& [child, kib] : watch.worker_peak_kib) {
      workers_kib += kib;
      worker_max_kib = std::max(worker_max_kib, kib);
    }
    state.SetIterationTime(wall);
    state.counters["wall_s"] = wall;
    state.counters["cpu_s"] = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    state.counters["peak_together_mib"] = static_cast<double>(watch.together_kib) / 1024.0;
    state.counters["peak_program_mib"] = static_cast<double>(report.program_peak_kib) / 1024.0;
    state.counters["peak_worker_mib"] = static_cast<double>(worker_max_kib) / 1024.0;
    state.counters["peak_bound_mib"] =
        static_cast<double>(report.program_peak_kib + workers_kib) / 1024.0;
    state.counters["peak_bound_at_once_mib"] =
        static_cast<double>(report.program_peak_kib + watch.workers_at_once_kib()) / 1024.0;
    const Idle& idle = report.idle;
    for (int look = 0; look < 2 && idle.kib[0] > 0; ++look) {
      const std::string after = std::to_string(idle_look_after_seconds(look)) + "s";
      state.counters["idle_" + after + "_mib"] = static_cast<double>(idle.kib[look]) / 1024.0;
      state.counters["idle_" + after + "_workers"] = static_cast<double>(idle.workers[look]);
    }
    if (idle.kib[0] > 0) {
      state.counters["idle_previews_mib"] = static_cast<double>(idle.previews_bytes) / 1048576.0;
      state.counters["idle_sources_mib"] = static_cast<double>(idle.sources_bytes) / 1048576.0;
      state.counters["idle_large_blocks_mib"] =
          static_cast<double>(idle.large_block_bytes) / 1048576.0;
    }
    state.counters["workers"] = static_cast<double>(watch.worker_peak_kib.size());
    state.counters["output_mb"] = static_cast<double>(report.output_bytes) / 1e6;
    state.counters["load_at_start"] = load;
    state.counters["cores"] = cores_allowed();
    char label[48];
    std::snprintf(label, sizeof label, "printer files %016llx",
                  static_cast<unsigned long long>(report.output_hash));
    state.SetLabel(label);
  }
}

ryn::JobSettings default_job() {
  ryn::JobSettings job;  // Hoson i3200, 720 x 1800 dpi in 6 passes, white choke on
  job.icc.enabled = false;
  job.sheet_width_in = 22.0f;
  return job;
}

std::vector<std::string> rip_one_file(const std::string& input, const fs::path& out_dir) {
  const ryn::JobSettings job = default_job();
  return {ryn::rip_single_source(input, (out_dir / "poster.prt").string(), ryn::RipSettings{},
                                 job.icc, 0.0f, 0.0f, ryn::SheetRipCallbacks{}, &job)};
}

// What a window road does past the listing: the job it rips with, and where it stops.
struct WindowRoad {
  ryn::JobSettings job = default_job();
  // Cancel (as Cancel in the RIP list does) once the job's row is at this percent; 0: rip to the
  // end.
  int cancel_at_percent = 0;
};

// A PDF's road in the program's window: dropped, listed, previewed, laid out and ripped to a
// folder, as the operator does it (see the file's head). Runs in the RIP's child process, where
// the window's application is made: the benchmark's own process has no window.
std::vector<std::string> rip_in_window(const std::string& input, const fs::path& out_dir,
                                       const WindowRoad& road) {
  using namespace ryn::gui::runtime;
  const fs::path home = out_dir / "home";
  fs::create_directories(home);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("QELVO_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("QELVO_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("QELVO_LOG_HOME", (home / "log").c_str(), 1);
  ryn::qtui::ProductQtApplicationHolder application;
  ryn::qtui::create_qt_application(application);
  if (application.application == nullptr) throw std::runtime_error("no Qt application");
  const QString settings_dir = QString::fromStdString((home / "qsettings").string());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir);
  ryn::qtui::install_runtime_window_refresh_hooks();
  auto program = std::make_unique<qelvo_bench::ProgramWindow>();
  const std::shared_ptr<ProductQtRuntimeService>& service = program->service;
  ryn::qtui::QtMainWindowPreview* window = program->window.get();
  service->job_settings = road.job;
  service->rip_settings.max_length_in = road.job.max_length_in;
  service->rip_settings.custom_output_folder_enabled = true;
  service->rip_settings.custom_output_folder_path = out_dir.string();
  // The event loop runs (the window's timers and refreshes) until `done` holds; the road's
  // failures end it in words.
  const auto run_until = [&](const std::function<bool()>& done, const char* step) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::hours(1);
    while (!done()) {
      if (!service->preparation_rows.empty() && !service->preparation_rows[0].source_error.empty()) {
        throw std::runtime_error(step + std::string(": ") + service->preparation_rows[0].source_error);
      }
      if (std::chrono::steady_clock::now() > limit) {
        throw std::runtime_error(step + std::string(" not reached: ") +
                                 service->runtime_state.status_text());
      }
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
  };
  window->import_dropped_paths({input});
  std::string nest_id;
  run_until(
      [&] {
        std::size_t pages = 0;
        for (const auto& row : service->preparation_rows) {
          if (row.kind == "nest") nest_id = row.id;
          if (row.kind != "nest_file") continue;
          if (!service->hooks().file_preview_meta_loaded(*service, row.id) || !row.thumbnail.is_valid()) {
            return false;
          }
          ++pages;
        }
        return pages > 0 && !nest_id.empty() && !service->background_work_active() &&
               preview_state(*service).poll_thumbnail_rows.empty();
      },
      "the pages listed and previewed");
  auto* send = window->findChild<QPushButton*>("sendToRipButton");
  if (send == nullptr) throw std::runtime_error("no RIP button");
  window->select_preparation_row(QString::fromStdString(nest_id), Qt::NoModifier);
  run_until([&] { return send->isEnabled(); }, "the RIP button enabled");
  send->click();
  const auto said = [&](const std::string& start) {
    for (const std::string& line : service->runtime_state.log_lines()) {
      if (line.find(start) != std::string::npos) return line;
    }
    return std::string();
  };
  bool cancelled = false;
  run_until(
      [&] {
        if (const std::string failed = said("[WARN] RIP failed"); !failed.empty()) {
          throw std::runtime_error(failed);
        }
        if (road.cancel_at_percent > 0 && !cancelled) {
          for (const auto& row : service->runtime_state.mirrored_queue_rows) {
            if (row.percent < road.cancel_at_percent) continue;
            service->hooks().cancel_all_rip_jobs(*service);
            cancelled = true;
            break;
          }
        }
        if (cancelled) {
          // A small sheet can end before the cancel reaches its RIP: either end ends the wait.
          return (!said("[INFO] RIP cancelled: ").empty() || !said("[OK] RIP completed: ").empty()) &&
                 !service->background_work_active();
        }
        return !said("[OK] RIP completed: ").empty() && !service->background_work_active();
      },
      "the RIP's end");
  // Idle: the window's own timers run for a while, then what it and its workers hold is read.
  const auto ended = std::chrono::steady_clock::now();
  for (int look = 0; look < 2; ++look) {
    const auto until = ended + std::chrono::seconds(idle_look_after_seconds(look));
    run_until([&] { return std::chrono::steady_clock::now() >= until; }, "idle");
    g_idle.kib[look] = resident_with_workers_kib();
    g_idle.workers[look] = children_of(::getpid()).size();
  }
  const std::shared_ptr<ryn::SourceImageBudget> budget = ryn::program_source_image_budget();
  g_idle.previews_bytes = budget->used(ryn::SourceImageHolder::previews);
  g_idle.sources_bytes = budget->used(ryn::SourceImageHolder::sources);
  if (const ryn::LargeBlockPool* pool = ryn::process_large_block_pool())
    g_idle.large_block_bytes = pool->mapped_bytes();
  // The printer files, in the order of their names (the sheets').
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(out_dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  if (files.empty() && !cancelled) {
    throw std::runtime_error("no printer file: " + said("[OK] RIP completed: "));
  }
  program.reset();
  return files;
}

std::vector<Case> cases() {
  const bool smoke = qelvo_bench::smoke();
  Catalogue catalogue;
  if (smoke) {
    catalogue.pages = 2;
    catalogue.page_w_in = 0.5;
    catalogue.page_h_in = 0.75;
  }
  const std::uint32_t psb_w = smoke ? 200 : 13200, psb_h = smoke ? 300 : 37500;
  const double poster_w = smoke ? 0.5 : 22, poster_h = smoke ? 1 : 120;
  std::vector<Case> out;
  out.push_back(
      {"catalogue",
       [catalogue] {
         const std::string path = (scratch_dir() / "catalogue.pdf").string();
         return make_in_child([&] { return write_file(path, catalogue_pdf(catalogue)); })
                    ? path
                    : std::string();
       },
       [catalogue](const std::string& input, const fs::path& out_dir) {
         ryn::JobSettings job = default_job();
         job.device = {ryn::DeviceBoard::Hoson, ryn::PrintHead::i1600};
         job.print_mode = *ryn::find_print_mode(job.device, "i1600_360x300_1pass");
         return ryn::rip_sheet_layout(catalogue_sheets(input, catalogue),
                                      (out_dir / "catalogue").string(), ryn::RipSettings{},
                                      job.icc, ryn::SheetRipCallbacks{}, &job, "");
       }});
  WindowRoad catalogue_road;
  catalogue_road.job.device = {ryn::DeviceBoard::Hoson, ryn::PrintHead::i1600};
  catalogue_road.job.print_mode = *ryn::find_print_mode(catalogue_road.job.device, "i1600_360x300_1pass");
  catalogue_road.job.max_length_in = 180.0f;
  out.push_back({"catalogue_window", out.back().make_input,
                 [catalogue_road](const std::string& input, const fs::path& out_dir) {
                   return rip_in_window(input, out_dir, catalogue_road);
                 }});
  TiledPages tiled;
  if (smoke) {
    tiled.pages = 2;
    tiled.picture_px = 64;
    tiled.page_w_in = 1.0;
    tiled.page_h_in = 1.25;
  }
  const auto tiled_input = [tiled] {
    const std::string path = (scratch_dir() / "tiled_pages.pdf").string();
    return make_in_child([&] { return write_file(path, tiled_pages_pdf(tiled)); }) ? path
                                                                                    : std::string();
  };
  // The default job (23 x 120 in roll, 720 x 1800 dpi) ripped to its end, and cancelled halfway
  // through its first sheet.
  WindowRoad tiled_road;
  tiled_road.job.sheet_width_in = smoke ? 3.0f : 23.0f;
  out.push_back({"tiled_pages_window", tiled_input,
                 [tiled_road](const std::string& input, const fs::path& out_dir) {
                   return rip_in_window(input, out_dir, tiled_road);
                 }});
  WindowRoad tiled_cancel = tiled_road;
  tiled_cancel.cancel_at_percent = 26;
  out.push_back({"tiled_pages_window_cancel", tiled_input,
                 [tiled_cancel](const std::string& input, const fs::path& out_dir) {
                   return rip_in_window(input, out_dir, tiled_cancel);
                 }});
  // Two sheets that each read the same 22 pages (two copies of each): what the first reads, the
  // second reads again.
  const int repeated = smoke ? 2 : 22;
  out.push_back({"tiled_pages_twice", tiled_input,
                 [tiled_road, repeated, tiled](const std::string& input, const fs::path& out_dir) {
                   const ryn::JobSettings job = tiled_road.job;
                   return ryn::rip_sheet_layout(
                       repeated_page_sheets(input, repeated, 2, tiled),
                       (out_dir / "tiled").string(), ryn::RipSettings{}, job.icc,
                       ryn::SheetRipCallbacks{}, &job, "");
                 }});
  out.push_back({"cmyk_psb",
                 [psb_w, psb_h] {
                   const std::string path = (scratch_dir() / "poster.psb").string();
                   return make_in_child([&] { return write_cmyk_psb(path, psb_w, psb_h, 600); })
                              ? path
                              : std::string();
                 },
                 rip_one_file});
  out.push_back({"jpeg_poster",
                 [poster_w, poster_h] {
                   const std::string path = (scratch_dir() / "poster.pdf").string();
                   const int w = static_cast<int>(poster_w * 300), h = static_cast<int>(poster_h * 300);
                   return make_in_child([&] {
                            return write_file(
                                path, qelvo_bench::poster_page(
                                          poster_w, poster_h, "/DCTDecode",
                                          qelvo_test::jpeg_by_rows(w, h, [w, h](int y, std::uint8_t* row) {
                                            qelvo_bench::poster_row(w, h, y, row);
                                          })));
                          })
                              ? path
                              : std::string();
                 },
                 rip_one_file});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<Case> all = cases();
  for (const Case& c : all) {
    benchmark::RegisterBenchmark(("BM_RipSourceMemory/" + c.name).c_str(), BM_RipSourceMemory, c)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(scratch_dir(), ec);
  return 0;
}
