// PDF page render plus spot-white extraction at 300 dpi, for an A4 page and a 22 x 60 inch
// direct-to-film page, and the extraction alone. Each page carries process-colour artwork and a
// white underbase drawn in a White separation (rectangles and curved shapes), as a prepress
// tool writes it. QELVO_BENCH_SMOKE=1 runs A4 at 36 dpi only.
//
// Then the render budget: the hostile pages (tests/input/pdf_bombs.h) through the loader and
// the raster source until both refuse them, the spot-white extractor alone over the same files,
// a 22 x 60 inch poster with a full-size photograph and a 22 x 40 inch sheet of 66,000 paths
// with transparency, both of which must still render at 300 dpi. Each of these runs in a child
// process: its wall time and peak resident memory are the child's own (getrusage of the child), and
// the render service's memory of failed files starts empty every time.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_pdf_poster.h"
#include "bench_util.h"
#include "input/decode/image_loader.h"
#include "input/pdf/pdf_render_service.h"
#include "input/pdf/pdf_spot_white.h"
#include "input/pdf_bombs.h"
#include "input/pdf_fixture.h"
#include "input/sources/raster_source.h"
#include "support/program_scratch.h"

namespace {

struct Page {
  const char* name;
  double width_points;
  double height_points;
};

constexpr Page kPages[] = {{"A4", 595.0, 842.0}, {"22x60in", 22 * 72.0, 60 * 72.0}};

std::string page_content(const Page& page) {
  std::string out;
  char line[256];
  const int cols = 6;
  const int rows = static_cast<int>(page.height_points / page.width_points * cols);
  const double cell = page.width_points / cols;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const double x = c * cell + cell * 0.1;
      const double y = r * cell + cell * 0.1;
      const double s = cell * 0.8;
      // The underbase first, then the artwork over it.
      std::snprintf(line, sizeof(line), "/CS0 cs 1 scn %.2f %.2f %.2f %.2f re f\n", x, y, s, s);
      out += line;
      std::snprintf(line, sizeof(line),
                    "/CS0 cs 1 scn %.2f %.2f m %.2f %.2f %.2f %.2f %.2f %.2f c h f\n", x, y, x + s,
                    y, x + s, y + s, x, y + s);
      out += line;
      std::snprintf(line, sizeof(line), "%.2f %.2f %.2f %.2f k %.2f %.2f %.2f %.2f re f\n",
                    (c % 3) / 2.0, (r % 4) / 3.0, 0.2, 0.1, x + s * 0.1, y + s * 0.1, s * 0.8,
                    s * 0.8);
      out += line;
    }
  }
  return out;
}

std::string page_pdf(const Page& page) {
  char box[96];
  std::snprintf(box, sizeof(box), "[0 0 %.2f %.2f]", page.width_points, page.height_points);
  const std::string content = page_content(page);
  return qelvo_test::one_page_pdf(
      box, "<< /ColorSpace << /CS0 [/Separation /White /DeviceCMYK 5 0 R] >> >>", content,
      {"<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>"});
}

// A temp folder of this program's own, removed when it ends.
std::filesystem::path fixture_dir() {
  static const qelvo_test::ProgramScratch scratch("qelvo_bench_pdf");
  return scratch.path();
}

std::string fixture(const Page& page) {
  const auto dir = fixture_dir();
  std::filesystem::create_directories(dir);
  const std::string path = (dir / (std::string(page.name) + ".pdf")).string();
  if (!std::filesystem::exists(path)) {
    std::ofstream out(path, std::ios::binary);
    const std::string bytes = page_pdf(page);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  return path;
}

void BM_PdfRenderWithExtraction(benchmark::State& state, Page page, float dpi) {
  const std::string path = fixture(page);
  ryn::PdfRenderService& service = ryn::pdf_render_service();
  std::uint64_t pixels = 0;
  for (auto _ : state) {
    ryn::PdfRenderResult result = service.render(path, 0, dpi);
    if (!result.spot_white_present) state.SkipWithError(result.extraction_status.c_str());
    pixels = static_cast<std::uint64_t>(result.page.pixel_width) * result.page.pixel_height;
    benchmark::DoNotOptimize(result.pixels.data());
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(pixels) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void BM_PdfSpotWhiteExtraction(benchmark::State& state, Page page, float dpi) {
  const std::string path = fixture(page);
  const ryn::PdfPageInfo info = ryn::pdf_render_service().probe(path, 0, dpi);
  for (auto _ : state) {
    const ryn::PdfSpotWhiteExtraction extraction =
        ryn::extract_pdf_spot_white(path, 0, info.pixel_width, info.pixel_height);
    benchmark::DoNotOptimize(extraction.spot_white_coverage.data());
  }
  state.counters["MP/s"] =
      benchmark::Counter(static_cast<double>(info.pixel_width) * info.pixel_height / 1e6,
                         benchmark::Counter::kIsIterationInvariantRate);
}

// What a child process did: its wall time, peak resident memory and exit status.
struct ChildRun {
  double seconds = 0;
  double cpu_seconds = 0;
  double peak_rss_mib = 0;
  int status = -1;
};

// Runs work in a child process; work's return value is the child's exit status.
ChildRun run_in_child(const std::function<int()>& work) {
  ChildRun run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int status = work();
    // The render workers end with the child and are waited for, so that their time and
    // memory count in the child's.
    ryn::cancel_pdf_renders();
    ::_exit(status);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_rss_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  run.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

void report(benchmark::State& state, const ChildRun& run) {
  state.SetIterationTime(run.seconds);
  state.counters["peak_rss_mib"] = run.peak_rss_mib;
  state.counters["cpu_s"] = run.cpu_seconds;
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Exit status 0 when the call threw (the page was refused), 1 when it returned.
int refused(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception&) {
    return 0;
  }
  return 1;
}

// A hostile page through both roads a page is read on: the loader, then the raster source.
void BM_PdfBomb(benchmark::State& state, std::string (*build)()) {
  const std::string path = (fixture_dir() / "bomb.pdf").string();
  std::filesystem::create_directories(fixture_dir());
  write_bytes(path, build());
  for (auto _ : state) {
    const ChildRun run = run_in_child([&] {
      return refused([&] {
               ryn::load_image({path, 0});
             }) +
             refused([&] {
               ryn::open_raster_source({path, 0});
             });
    });
    if (run.status != 0) state.SkipWithError("the page was not refused on both roads");
    report(state, run);
  }
}

// The spot-white extractor alone over a hostile file, at the page's size at 300 dpi.
void BM_PdfBombSpotWhite(benchmark::State& state, std::string (*build)()) {
  const std::string bytes = build();
  for (auto _ : state) {
    report(state, run_in_child([&] {
             const auto extraction = ryn::extract_pdf_spot_white_from_bytes(bytes, 0, 2550, 3300);
             return extraction.spot_white_coverage.empty() ? 0 : 1;
           }));
  }
}

// A 22 x 60 inch poster (6,600 x 18,000 pixels at 300 dpi) filled by one photograph of the
// same pixel size, as a direct-to-film job brings it; smoke: 2 x 6 inches.
void BM_PdfPosterWithPhoto(benchmark::State& state, double inches_wide, double inches_high) {
  const std::string path = (fixture_dir() / "poster.pdf").string();
  std::filesystem::create_directories(fixture_dir());
  write_bytes(path, qelvo_bench::poster_pdf(inches_wide, inches_high));
  for (auto _ : state) {
    const ChildRun run = run_in_child([&] {
      return refused([&] { ryn::load_image({path, 0}); }) ? 0 : 1;
    });
    if (run.status != 0) state.SkipWithError("the poster did not render");
    report(state, run);
  }
}

// The 22 x 40 inch sheet of tests/input/pdf_bombs.h (66,000 paths, a quarter of them half
// transparent, two page-sized transparency groups and a soft mask) through the loader, as the
// preview and the RIP read it: at 300 dpi, 6,600 x 12,000 pixels.
void BM_PdfLargeVectorSheet(benchmark::State& state) {
  const std::string path = (fixture_dir() / "sheet.pdf").string();
  std::filesystem::create_directories(fixture_dir());
  write_bytes(path, qelvo_test::pdf_large_vector_sheet());
  for (auto _ : state) {
    const ChildRun run = run_in_child([&] {
      return refused([&] { ryn::load_image({path, 0}); }) ? 0 : 1;
    });
    if (run.status != 0) state.SkipWithError("the sheet did not render");
    report(state, run);
  }
}

// The resolution the window's previews render the page at.
float preview_dpi(const std::string& path) {
  return ryn::pdf_preview_dpi(ryn::pdf_render_service().probe(path, 0, 72), ryn::kPdfLoadDpi);
}

// One page as the preview renders it (at most 4 megapixels, the preview's limits) and as the
// RIP reads it (300 dpi in bands, the RIP's limits), each in its own child: the page either
// renders or is refused in words; "refused" says which. Wall time, processor time and peak
// memory include the render workers'.
void BM_PdfUse(benchmark::State& state, std::string (*build)(), bool preview) {
  const std::string path = (fixture_dir() / "use.pdf").string();
  std::filesystem::create_directories(fixture_dir());
  write_bytes(path, build());
  for (auto _ : state) {
    const ChildRun run = run_in_child([&] {
      return refused([&] {
        if (preview) {
          ryn::open_pdf_raster_source(path, 0, ryn::pdf_render_service(), preview_dpi(path),
                                      ryn::PdfRenderUse::preview);
        } else {
          ryn::open_raster_source({path, 0});
        }
      });
    });
    report(state, run);
    state.counters["refused"] = run.status == 0 ? 1 : 0;
  }
}

// Pages of 4 x 4 in as plain objects under one /Pages node listing them all, one content stream
// a page: a whole book as some layout programs write it (the compact file above hides its
// objects in object streams, which the spot-white look does not read).
std::string flat_tree_pdf(int pages) {
  std::vector<std::string> bodies{"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    const int content = 3 + 2 * i;
    bodies.push_back(qelvo_test::pdf_stream("", "0.2 0.4 0.6 rg 18 18 252 252 re f 0 0 0 rg 72 72 144 144 re f"));
    bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 288] /Contents " + std::to_string(content) +
                     " 0 R >>");
    kids += std::to_string(content + 1) + " 0 R ";
  }
  bodies[1] = "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>";
  return qelvo_test::build_pdf(bodies);
}

// A 19,000-page PDF as the hot folder reads it: the page count once, then page after page its
// size at 300 dpi and its thumbnail (at most 2 megapixels). The first pages_read pages are
// read; pages per second is the figure.
void BM_PdfManyPages(benchmark::State& state, int pages, int pages_read, bool flat_tree) {
  const std::string path = (fixture_dir() / (flat_tree ? "flat.pdf" : "many.pdf")).string();
  std::filesystem::create_directories(fixture_dir());
  write_bytes(path, flat_tree ? flat_tree_pdf(pages) : qelvo_test::many_page_pdf(pages));
  for (auto _ : state) {
    const ChildRun run = run_in_child([&] {
      try {
        ryn::PdfRenderService& service = ryn::pdf_render_service();
        if (service.probe(path, 0, 300).page_count != pages) return 1;
        for (int page = 0; page < pages_read; ++page) {
          const auto index = static_cast<std::uint32_t>(page);
          service.probe(path, index, 300);
          ryn::open_pdf_raster_source(path, index, service, 36, ryn::PdfRenderUse::preview);
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
      }
      return 0;
    });
    if (run.status != 0) state.SkipWithError("the pages were not read");
    report(state, run);
    state.counters["pages_per_s"] = pages_read / run.seconds;
  }
}

const bool kRegistered = [] {
  const bool smoke = qelvo_bench::smoke();
  struct BombCase {
    const char* name;
    std::string (*build)();
    bool slow = false;  // seconds in the sanitizer build: left out of the smoke run
  };
  const BombCase bombs[] = {
      {"huge_image", qelvo_test::pdf_bomb_huge_image},
      {"saved_states", qelvo_test::pdf_bomb_saved_states},
      {"flate_image", qelvo_test::pdf_bomb_flate_image},
      {"flate_content", qelvo_test::pdf_bomb_flate_content},
      {"nested_groups_54in", +[] { return qelvo_test::pdf_bomb_nested_groups(); }},
      {"tiny_tiling", qelvo_test::pdf_bomb_tiny_tiling},
      {"mutual_patterns", qelvo_test::pdf_bomb_mutual_patterns},
      {"mesh_triangles", qelvo_test::pdf_bomb_mesh_triangles, true},
      {"type3_fanout", qelvo_test::pdf_bomb_type3_fanout, true},
      {"image_drawn_often", qelvo_test::pdf_bomb_image_drawn_often, true}};
  for (const BombCase& bomb : bombs) {
    if (smoke && bomb.slow) continue;
    if (!smoke) {
      // As the previews render the page.
      benchmark::RegisterBenchmark((std::string("BM_PdfUse/preview/") + bomb.name).c_str(),
                                   BM_PdfUse, bomb.build, true)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(1);
    }
    benchmark::RegisterBenchmark((std::string("BM_PdfBomb/") + bomb.name).c_str(), BM_PdfBomb,
                                 bomb.build)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(smoke ? 1 : 3);
    benchmark::RegisterBenchmark((std::string("BM_PdfBombSpotWhite/") + bomb.name).c_str(),
                                 BM_PdfBombSpotWhite, bomb.build)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(smoke ? 1 : 3);
  }
  benchmark::RegisterBenchmark(
      smoke ? "BM_PdfPosterWithPhoto/2x6in" : "BM_PdfPosterWithPhoto/22x60in",
      BM_PdfPosterWithPhoto, smoke ? 2.0 : 22.0, smoke ? 6.0 : 60.0)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1);
  struct UseCase {
    const char* name;
    std::string (*build)();
  };
  const UseCase uses[] = {
      {"nested_calculator", +[] { return qelvo_test::pdf_bomb_nested_calculator(); }},
      {"one_rectangle_54in", +[] { return qelvo_test::pdf_one_rectangle_page(54); }},
      {"one_group_54in", +[] { return qelvo_test::pdf_bomb_nested_groups(54, 1); }},
      {"two_groups_54in", +[] { return qelvo_test::pdf_bomb_nested_groups(54, 2); }},
      {"fine_dash_50in", +[] { return qelvo_test::pdf_fine_dash_page(50); }},
      {"vector_sheet_22x40in", +[] { return qelvo_test::pdf_large_vector_sheet(); }},
      {"stitching_function_1m", +[] { return qelvo_test::pdf_bomb_stitching_function(); }},
      {"inflating_font_1gib", +[] { return qelvo_test::pdf_bomb_inflating_font(); }},
      {"soft_mask_groups_10k_22in", +[] { return qelvo_test::pdf_bomb_soft_mask_groups(); }}};
  for (const UseCase& use : uses) {
    // The smoke run previews one plain page: the other uses run into the render limits or draw
    // 50 inch sheets, which takes minutes in the sanitizer build.
    if (smoke && std::string(use.name) != "one_rectangle_54in") continue;
    for (const bool preview : {true, false}) {
      if (smoke && !preview) continue;
      benchmark::RegisterBenchmark(
          (std::string("BM_PdfUse/") + (preview ? "preview/" : "rip/") + use.name).c_str(),
          BM_PdfUse, use.build, preview)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(1);
    }
  }
  for (const bool flat_tree : {false, true}) {
    const std::string name = std::string(smoke ? "BM_PdfManyPages/40/10" : "BM_PdfManyPages/19000/300") +
                             (flat_tree ? "/flat_tree_4in" : "");
    benchmark::RegisterBenchmark(name.c_str(), BM_PdfManyPages, smoke ? 40 : 19000, smoke ? 10 : 300, flat_tree)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
  }
  if (!smoke) {
    benchmark::RegisterBenchmark("BM_PdfLargeVectorSheet/22x40in/300dpi", BM_PdfLargeVectorSheet)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3);
  }
  for (const Page& page : kPages) {
    if (smoke && std::string(page.name) != "A4") continue;
    const float dpi = smoke ? 36.0f : 300.0f;
    const std::string suffix =
        std::string(page.name) + "/" + std::to_string(static_cast<int>(dpi)) + "dpi";
    benchmark::RegisterBenchmark(("BM_PdfRenderWithExtraction/" + suffix).c_str(),
                                 BM_PdfRenderWithExtraction, page, dpi)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_PdfSpotWhiteExtraction/" + suffix).c_str(),
                                 BM_PdfSpotWhiteExtraction, page, dpi)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(fixture_dir(), ec);
  return 0;
}
