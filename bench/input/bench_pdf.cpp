// PDF page render plus spot-white extraction at 300 dpi, for an A4 page and a 22 x 60 inch
// direct-to-film page, and the extraction alone. Each page carries process-colour artwork and a
// white underbase drawn in a White separation (rectangles and curved shapes), as a prepress
// tool writes it. QELVO_BENCH_SMOKE=1 runs A4 at 36 dpi only.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "input/pdf/pdf_render_service.h"
#include "input/pdf/pdf_spot_white.h"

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
  const std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      std::string("<< /Type /Page /Parent 2 0 R /MediaBox ") + box +
          " /Resources << /ColorSpace << /CS0 [/Separation /White /DeviceCMYK 5 0 R] >> >> "
          "/Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 1] /N 1 >>"};
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof(entry), "%010zu 00000 n \n", offset);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::filesystem::path fixture_dir() {
  return std::filesystem::temp_directory_path() / ("qelvo_bench_pdf_" + std::to_string(::getpid()));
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

const bool kRegistered = [] {
  const bool smoke = qelvo_bench::smoke();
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
