// Contour nesting as the program runs it: `nest_vector_sheets` on a mixed vector nest (the
// contour backend, the genetic SVGnest-parity placement, eight angles a multiple of 45 degrees,
// the job's gap, one preview sheet) for the irregular strip instances albano, shirts and
// trousers. The strip is laid on the roll as the program lays a sheet out (x across the 23-inch
// roll, y along it) on one sheet long enough for every copy. Each part is one nest source whose
// contour is the instance polygon itself, handed to the nest through the contour cache as a
// repeated nest finds it, so the layout is that of the exact pieces.
//
// Printed per instance: density (the copies' area over the roll width times the used length; 0
// when a copy is left unplaced), used length, wall time of the call, genetic-search evaluations,
// copies placed, the peak resident memory of the run and the number of problems the independent
// layout check finds (tests/nesting/contour_layout_check.h; 0 for a sound layout). `copies:N` repeats the shirts pieces at
// production size (1.5 inch per unit, pieces of about 5 to 18 inches) until N copies, on
// 23 x 120 inch sheets with up to 40 sheets, as a RIP asks.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_memory.h"
#include "bench_util.h"
#include "nesting/contour_layout_check.h"  // tests/nesting
#include "nesting/irregular_instances.h"    // tests/nesting
#include "nesting/part_sources.h"          // tests/nesting
#include "nesting/solvers/contour_backend.h"
#include "nesting/solvers/vector_nest.h"
#include "nesting/vector_nest_cache.h"

namespace {

struct NestCase {
  std::string instance;
  double gap = 0.0;
  double scale = 0.0;            // inches per unit; 0: the strip on the 23-inch roll
  int copies = 0;                // 0: the instance's own demand
  double max_length = 200.0;     // one sheet holds the strip
  std::uint64_t max_sheets = 1;  // preview sheets asked for
};

std::uint64_t summary_number(const std::string& summary, const std::string& name) {
  const std::size_t at = summary.find(name + "=");
  if (at == std::string::npos) return 0;
  return std::strtoull(summary.c_str() + at + name.size() + 1, nullptr, 10);
}

void BM_ContourNest(benchmark::State& state, const NestCase& c) {
  ryn::test::IrregularInstance instance;
  if (!ryn::test::load_irregular_instance(c.instance, instance, c.scale)) {
    state.SkipWithError("reference instance missing");
    return;
  }
  ryn::NestLayoutRequest request;
  request.nest_id = "bench-" + c.instance;
  request.title = c.instance;
  request.job_settings.sheet_width_in = static_cast<float>(ryn::test::kIrregularStripWidthIn);
  request.job_settings.max_length_in = static_cast<float>(c.max_length);
  request.job_settings.nesting_gap_in = static_cast<float>(c.gap);
  request.max_preview_sheets = c.max_sheets;
  // With a copy count, each part's demand is scaled to share it (the first parts take the
  // remainder); the sources stay one per part, so copies share their shapes.
  std::vector<int> qty;
  for (const ryn::ContourPart& part : instance.parts) {
    qty.push_back(c.copies > 0 ? part.qty * c.copies / instance.copies : part.qty);
  }
  int copies = 0;
  for (int q : qty) copies += q;
  for (std::size_t i = 0; c.copies > 0 && copies < c.copies; i = (i + 1) % qty.size()) {
    ++qty[i];
    ++copies;
  }
  double area = 0.0;
  for (std::size_t i = 0; i < instance.parts.size(); ++i) {
    request.sources.push_back(ryn::test::source_of_part(instance.parts[i], qty[i]));
    area += std::abs(ryn::polygon_signed_area(instance.parts[i].contour)) * qty[i];
  }
  // The backend the program runs, wrapped only to keep its request and result for the check.
  ryn::ExperimentalContourBackendRequest backend_request;
  ryn::ExperimentalContourBackendResult backend_result;
  ryn::VectorNestOptions options;
  options.backend = [&](const ryn::ExperimentalContourBackendRequest& r,
                        const ryn::ExperimentalContourBackendCallbacks& callbacks) {
    backend_request = r;
    backend_result = ryn::run_experimental_contour_backend(r, callbacks);
    return backend_result;
  };
  ryn::gui::runtime::ProductGuiNestingPreviewCompletion out;
  double seconds = 0.0;
  qelvo_bench::reset_peak_rss();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    out = ryn::nest_vector_sheets(request, options);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(out.layout.sheets.data());
  }
  double length = 0.0;
  std::size_t placed = 0;
  for (const ryn::Sheet& sheet : out.layout.sheets) {
    length += sheet.length_in;
    placed += sheet.items.size();
  }
  const bool complete = out.ok && out.layout.unplaced.empty();
  state.counters["density"] =
      complete && length > 0 ? area / (ryn::test::kIrregularStripWidthIn * length) : 0.0;
  state.counters["length_in"] = length;
  state.counters["sheets"] = static_cast<double>(out.layout.sheets.size());
  state.counters["wall_s"] = seconds;
  state.counters["evaluations"] =
      static_cast<double>(summary_number(out.report.backend_summary, "evaluations"));
  state.counters["copies"] = copies;
  state.counters["placed"] = static_cast<double>(placed);
  state.counters["peak_mib"] = qelvo_bench::peak_rss_mib();
  // Outside the timed call: the independent layout check (overlap deeper than 0.001 inch, gap,
  // containment, every copy once, sheet limit); a sound layout reports 0.
  ryn::test::ContourLayoutLimits limits;
  limits.sheet_width = backend_request.settings.sheet_w;
  limits.max_length = backend_request.settings.max_length;
  limits.gap = backend_request.settings.gap;
  limits.max_sheets = backend_request.settings.max_sheets;
  const ryn::test::ContourLayoutReport check = ryn::test::check_contour_layout(
      backend_result.sheets, backend_result.unplaced,
      ryn::test::checked_parts(backend_request.parts), limits);
  state.counters["layout_problems"] = static_cast<double>(check.problems.size());
  // The layout's signature (FNV-1a over copy ids, positions to a millionth of an inch and
  // rotations): equal signatures mean the same layout.
  std::uint64_t signature = 14695981039346656037ull;
  const auto mix = [&signature](const std::string& text) {
    for (unsigned char ch : text) signature = (signature ^ ch) * 1099511628211ull;
  };
  for (const ryn::ContourSheet& sheet : backend_result.sheets) {
    mix("|sheet");
    for (const ryn::ContourPlacement& p : sheet.placements) {
      mix(p.copy_id + ":" + std::to_string(std::llround(p.x * 1e6)) + "," +
          std::to_string(std::llround(p.y * 1e6)) + "," +
          std::to_string(std::llround(p.rotation * 1e6)) + ";");
    }
  }
  char label[32];
  std::snprintf(label, sizeof label, "layout %016llx", static_cast<unsigned long long>(signature));
  state.SetLabel(out.ok ? label : out.error);
}

int register_cases() {
  std::vector<std::pair<std::string, NestCase>> cases;
  if (qelvo_bench::smoke()) {
    cases.push_back({"albano/gap:0", {"albano"}});
  } else {
    for (const char* name : {"albano", "shirts", "trousers"}) {
      cases.push_back({std::string(name) + "/gap:0", {name}});
    }
    for (const char* name : {"albano", "shirts", "trousers"}) {
      cases.push_back({std::string(name) + "/gap:0.5", {name, 0.5}});
    }
    for (int n : {100, 500}) {
      cases.push_back({"shirts_production/copies:" + std::to_string(n),
                       {"shirts", 0.5, 1.5, n, 120.0, 40}});
    }
  }
  for (const auto& [name, c] : cases) {
    benchmark::RegisterBenchmark(("BM_ContourNest/" + name).c_str(), BM_ContourNest, c)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
  }
  return 0;
}

const int registered = register_cases();

}  // namespace

BENCHMARK_MAIN();
