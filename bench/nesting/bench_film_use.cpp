// Film used by the program's two nest modes on the same copies: the rectangle nest as the box mode
// runs it (`nest_raster_sheets`) and the contour nest as the vector mode runs it
// (`nest_vector_sheets`, mixed: the contour backend, which keeps the rectangle layout when its
// own search ends longer). The sets: the project's nesting test sets (the 30 Hopper rectangle
// instances and the irregular instances albano, shirts and trousers, each scaled to the roll) and
// a DTF gang sheet of four designs (a 3.3 in splash x4, a 2.48 x 4.04 in sprite x4, a 0.78 x
// 1.28 in sprite x6, a 2.14 in logo x1), all on a 22 in roll, 120 in sheets (40 at most), 0.25 in
// gap, no margins.
//
// Each case reports the used length and density (the copies' art area over the roll width times
// the used length) of both nests, the contour/rectangle length ratio and which layout the vector
// nest kept; after the run the program prints the same as one table.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "core/logger.h"
#include "nesting/box_nest.h"
#include "nesting/gang_sheet_designs.h"   // tests/nesting
#include "nesting/hopper_instances.h"     // tests/nesting
#include "nesting/irregular_instances.h"  // tests/nesting
#include "nesting/part_sources.h"         // tests/nesting
#include "nesting/solvers/vector_nest.h"

namespace {

constexpr float kRollWidthIn = 22.0f;
constexpr float kGapIn = 0.25f;

struct FilmCase {
  std::string name;
  std::vector<ryn::NestSource> sources;
  double art_area = 0.0;  // square inches over all copies
  int copies = 0;
};

struct FilmRow {
  std::string name;
  int copies = 0;
  double rect_length = 0, rect_density = 0, contour_length = 0, contour_density = 0;
  std::size_t rect_unplaced = 0, contour_unplaced = 0;
  std::string kept;
  std::string search;
};

std::vector<FilmRow>& rows() {
  static std::vector<FilmRow> all;
  return all;
}

ryn::ContourPart rectangle_part(const std::string& id, double w, double h) {
  ryn::ContourPart part;
  part.id = id;
  part.contour = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  return part;
}

FilmCase hopper_case(const std::string& name) {
  const ryn::test::StripInstance instance = ryn::test::read_hopper_instance(name);
  const double scale = kRollWidthIn / instance.width;
  FilmCase c;
  c.name = "hopper " + name;
  for (const ryn::NestItem& item : instance.items) {
    const ryn::ContourPart part =
        rectangle_part(item.source_id, item.width_in * scale, item.height_in * scale);
    c.sources.push_back(ryn::test::source_of_part(part, item.quantity));
    c.copies += item.quantity;
  }
  c.art_area = instance.total_area * scale * scale;
  return c;
}

FilmCase irregular_case(const std::string& name) {
  ryn::test::IrregularInstance instance;
  FilmCase c;
  c.name = name;
  if (!ryn::test::load_irregular_instance(name, instance)) return c;
  // From the instances' 23-inch roll to this one.
  const double scale = kRollWidthIn / ryn::test::kIrregularStripWidthIn;
  for (ryn::ContourPart part : instance.parts) {
    for (ryn::NestPoint& p : part.contour) p = {p.x * scale, p.y * scale};
    c.sources.push_back(ryn::test::source_of_part(part, part.qty));
    c.copies += part.qty;
  }
  c.art_area = instance.total_area * scale * scale;
  return c;
}

FilmCase gang_sheet_case() {
  FilmCase c;
  c.name = "gang sheet (4 designs)";
  c.sources = ryn::test::gang_sheet_sources();
  c.art_area = ryn::test::gang_sheet_art_area(c.sources);
  for (const ryn::NestSource& s : c.sources) c.copies += s.quantity;
  return c;
}

ryn::NestLayoutRequest request_for(const FilmCase& c) {
  ryn::NestLayoutRequest r;
  r.nest_id = "film-" + c.name;
  r.title = c.name;
  r.job_settings.sheet_width_in = kRollWidthIn;
  r.job_settings.max_length_in = 120.0f;
  r.job_settings.nesting_gap_in = kGapIn;
  r.job_settings.sheet_margin_left_in = r.job_settings.sheet_margin_right_in = 0.0f;
  r.job_settings.sheet_margin_top_in = r.job_settings.sheet_margin_bottom_in = 0.0f;
  r.max_preview_sheets = 40;  // as a RIP asks
  // As the runtime asks: the machine's hardware threads.
  r.solver_threads = std::max(1u, std::thread::hardware_concurrency());
  r.sources = c.sources;
  return r;
}

double used_length(const ryn::NestLayoutResult& layout) {
  double length = 0.0;
  for (const ryn::Sheet& sheet : layout.sheets) length += sheet.length_in;
  return length;
}

void BM_FilmUse(benchmark::State& state, const FilmCase& c) {
  if (c.sources.empty()) {
    state.SkipWithError("reference instance missing");
    return;
  }
  const ryn::NestLayoutRequest request = request_for(c);
  // The vector nest logs which layout it kept.
  std::mutex mutex;
  std::string kept = "?";
  std::string search;  // what the contour search itself ended with
  const std::uint64_t sink = ryn::Logger::instance().add_sink([&](ryn::LogLevel, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::size_t at = line.find(": contour layout ");
    if (at == std::string::npos) return;
    kept = line.find("using the rectangle layout") != std::string::npos ? "rectangles" : "contours";
    const std::size_t from = at + 17, to = line.find(", rectangle layout", from);
    search = line.substr(from, to == std::string::npos ? std::string::npos : to - from);
  });
  ryn::gui::runtime::ProductGuiNestingPreviewCompletion boxes, contours;
  for (auto _ : state) {
    boxes = ryn::nest_raster_sheets(request);
    contours = ryn::nest_vector_sheets(request);
    benchmark::DoNotOptimize(contours.layout.sheets.data());
  }
  ryn::Logger::instance().remove_sink(sink);
  FilmRow row;
  row.name = c.name;
  row.copies = c.copies;
  row.rect_length = used_length(boxes.layout);
  row.contour_length = used_length(contours.layout);
  row.rect_unplaced = boxes.layout.unplaced.size();
  row.contour_unplaced = contours.layout.unplaced.size();
  const double film = kRollWidthIn;
  row.rect_density = row.rect_length > 0 && row.rect_unplaced == 0 ? c.art_area / (film * row.rect_length) : 0;
  row.contour_density =
      row.contour_length > 0 && row.contour_unplaced == 0 ? c.art_area / (film * row.contour_length) : 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    row.kept = contours.ok ? kept : contours.error;
    row.search = search;
  }
  state.counters["rect_length_in"] = row.rect_length;
  state.counters["rect_density"] = row.rect_density;
  state.counters["contour_length_in"] = row.contour_length;
  state.counters["contour_density"] = row.contour_density;
  state.counters["ratio"] = row.rect_length > 0 ? row.contour_length / row.rect_length : 0;
  state.SetLabel("kept " + row.kept);
  rows().push_back(row);
}

void register_cases() {
  std::vector<FilmCase> cases;
  cases.push_back(gang_sheet_case());
  if (!qelvo_bench::smoke()) {
    for (const char* name : {"albano", "shirts", "trousers"}) cases.push_back(irregular_case(name));
    for (const std::string& name : ryn::test::hopper_instance_names()) cases.push_back(hopper_case(name));
  }
  for (const FilmCase& c : cases) {
    benchmark::RegisterBenchmark(("BM_FilmUse/" + c.name).c_str(), BM_FilmUse, c)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
  }
}

void print_table() {
  std::printf("\nFilm use on a %.0f in roll, %.2f in gap (lengths in inches)\n", kRollWidthIn, kGapIn);
  std::printf("| set | copies | rectangles length | rectangles density | contours length | "
              "contours density | contour/rectangle | vector nest kept | contour search ended with |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---|---|\n");
  for (const FilmRow& r : rows()) {
    std::printf("| %s | %d | %.3f | %.3f | %.3f | %.3f | %.3f | %s | %s |\n", r.name.c_str(),
                r.copies, r.rect_length, r.rect_density, r.contour_length, r.contour_density,
                r.rect_length > 0 ? r.contour_length / r.rect_length : 0.0, r.kept.c_str(),
                r.search.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_cases();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_table();
  return 0;
}
