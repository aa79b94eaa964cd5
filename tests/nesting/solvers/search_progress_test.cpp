// A long contour placement tells where it stands, can be stopped with its best layout kept, and
// never places its winner a second time: the progress reports of the SVGnest-parity strategy,
// its stop, the kept result of the best evaluation for nests of more than 64 copies, and the
// no-fit polygon batch's hooks under it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "nesting/solvers/contour_placement.h"
#include "nesting/solvers/nfp_cache.h"

namespace ryn {
namespace {

NestPolygon rect(double w, double h) { return {{0, 0}, {w, 0}, {w, h}, {0, h}}; }

// 70 sources of one copy each (more than the 64 copies up to which every evaluation is kept):
// a nest of many distinct artworks. Two outlines only, so that the no-fit polygons come from the
// cache after the first few and an evaluation stays short under the sanitizers.
ContourPlacementRequest many_sources(std::uint64_t workers) {
  ContourPlacementRequest r;
  r.strategy = kSvgnestParity;
  r.prepare_contours = true;
  r.vector_settings.sheet_width = 10;
  r.vector_settings.max_length = 100;
  r.vector_settings.gap = 0.1;
  r.vector_settings.max_sheets = 1;
  r.requested_rotations = {0, 90};
  r.time_budget_ms = 3'600'000;  // the search ends by its generations, the stall or a stop
  r.solver_threads = 4;
  r.max_fitness_threads = workers;
  for (int i = 0; i < 70; ++i) {
    ContourBackendPart p;
    p.name = "art" + std::to_string(i);
    p.contour = rect(0.4 + 0.25 * (i % 5), 1.4 - 0.2 * (i % 3));
    r.parts.push_back(std::move(p));
  }
  return r;
}

std::string note_starting(const ContourPlacementResult& r, const std::string& start) {
  for (const std::string& note : r.stats.notes) {
    if (note.rfind(start, 0) == 0) return note;
  }
  return {};
}

std::uint64_t evaluations(const ContourPlacementResult& r) {
  const std::string note = note_starting(r, "Genetic search elapsed_ms=");
  const std::size_t at = note.find("evaluations=");
  return at == std::string::npos ? 0 : std::stoull(note.substr(at + 12));
}

// The film the placed layout takes: on each sheet the reach of its copies' boxes.
double film_length(const ContourPlacementResult& r) {
  double length = 0.0;
  for (const ContourSheet& sheet : r.placement.sheets) {
    double top = std::numeric_limits<double>::infinity();
    double end = -std::numeric_limits<double>::infinity();
    for (const ContourPlacement& p : sheet.placements) {
      top = std::min(top, p.box_y);
      end = std::max(end, p.box_y + p.box_h);
    }
    if (!sheet.placements.empty()) length += end - top;
  }
  return length;
}

struct Reports {
  std::mutex mutex;
  std::vector<NestProgress> all;
  void add(const NestProgress& p) {
    std::lock_guard<std::mutex> lock(mutex);
    all.push_back(p);
  }
};

// Every report counts the run's copies and never more placed than copies; the first layout is
// seen climbing to all its copies after its outline pairs were all made; the best length never
// grows, and the last report names every layout scored and, as its best length, the film the
// kept layout takes.
TEST(ContourSearchProgress, ReportsClimbAndNameTheKeptLayout) {
  ContourPlacementRequest request = many_sources(1);
  Reports reports;
  std::atomic<bool> stop{false};
  ContourPlacementCallbacks callbacks;
  callbacks.progress = [&](const NestProgress& p) {
    reports.add(p);
    if (p.layouts >= 20) stop = true;  // past the first better layout
  };
  callbacks.stop = [&] { return stop.load(); };
  const ContourPlacementResult r = run_nesting_placement(request, callbacks);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_FALSE(reports.all.empty());
  bool all_placed = false;
  bool pairs_made = false;
  double best = -1.0;
  for (const NestProgress& p : reports.all) {
    if (best >= 0.0) {
      EXPECT_LE(p.best_length_in, best) << "a best layout got longer";
    }
    best = p.best_length_in;
    EXPECT_EQ(p.copies, 70u);
    EXPECT_LE(p.placed, p.copies);
    EXPECT_LE(p.outline_pairs_done, p.outline_pairs);
    pairs_made = pairs_made || (p.outline_pairs > 0 && p.outline_pairs_done == p.outline_pairs);
    all_placed = all_placed || p.placed == 70;
    EXPECT_FALSE(p.best_is_rectangles);
  }
  EXPECT_TRUE(pairs_made);
  EXPECT_TRUE(all_placed);
  const NestProgress& last = reports.all.back();
  EXPECT_EQ(last.layouts, evaluations(r));
  EXPECT_EQ(last.best_left_off, 0u);
  EXPECT_EQ(last.best_sheets, 1u);
  // The kept layout is the best one scored, not the last.
  EXPECT_NEAR(last.best_length_in, film_length(r), 1e-9);
}

// For a nest of more than 64 copies only the best evaluation's placement is kept, and the final
// step takes it instead of placing the winner again (for many distinct outlines a placement
// takes minutes); the layout is the one the search scored best, the same for one evaluation
// worker and three, with and without progress reports.
TEST(ContourSearchProgress, TheWinnerIsNotPlacedTwiceAndTheLayoutStaysTheSame) {
  std::vector<ContourPlacementResult> results;
  const struct {
    std::uint64_t workers;
    bool watched;
  } runs[] = {{1, false}, {1, true}, {3, true}};
  for (const auto [workers, watched] : runs) {
    {
      ContourPlacementCallbacks callbacks;
      std::vector<std::string> log;
      callbacks.log = [&log](const std::string& line) { log.push_back(line); };
      if (watched) {
        callbacks.progress = [](const NestProgress&) {};
        callbacks.stop = [] { return false; };
      }
      results.push_back(run_nesting_placement(many_sources(workers), callbacks));
      const ContourPlacementResult& r = results.back();
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(note_starting(r, "Final placement worker result="),
                "Final placement worker result=cached.");
      EXPECT_EQ(std::count_if(log.begin(), log.end(),
                              [](const std::string& line) {
                                return line.find("running final placement worker evaluation.") !=
                                       std::string::npos;
                              }),
                0);
      EXPECT_EQ(r.stats.placed, 70u);
    }
  }
  const ContourPlacementResult& first = results.front();
  for (const ContourPlacementResult& r : results) {
    EXPECT_EQ(evaluations(r), evaluations(first));
    ASSERT_EQ(r.placement.sheets.size(), first.placement.sheets.size());
    for (std::size_t s = 0; s < r.placement.sheets.size(); ++s) {
      const auto& got = r.placement.sheets[s].placements;
      const auto& want = first.placement.sheets[s].placements;
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].copy_id, want[i].copy_id);
        EXPECT_EQ(got[i].x, want[i].x);
        EXPECT_EQ(got[i].y, want[i].y);
        EXPECT_EQ(got[i].rotation, want[i].rotation);
      }
    }
  }
}

// A stop ends the search: a layout scored before it is the result; a placement it breaks off is
// not counted; with no layout yet the run ends without one, not cancelled.
TEST(ContourSearchProgress, AStopKeepsTheBestLayoutFound) {
  {
    // Stopped while the second layout is placed (sequential, so the moment is exact).
    Reports reports;
    std::atomic<bool> stop{false};
    ContourPlacementCallbacks callbacks;
    callbacks.progress = [&](const NestProgress& p) {
      reports.add(p);
      if (p.layouts == 1 && p.placed == 10) stop = true;
    };
    callbacks.stop = [&] { return stop.load(); };
    const ContourPlacementResult r = run_nesting_placement(many_sources(1), callbacks);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(r.stats.cancelled);
    EXPECT_EQ(evaluations(r), 1u);
    EXPECT_EQ(r.stats.placed, 70u);
    EXPECT_EQ(note_starting(r, "Search stopped"), "Search stopped; the best layout found is kept.");
    EXPECT_NEAR(reports.all.back().best_length_in, film_length(r), 1e-9);
  }
  {
    ContourPlacementCallbacks callbacks;
    callbacks.stop = [] { return true; };
    const ContourPlacementResult r = run_nesting_placement(many_sources(3), callbacks);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.stats.cancelled);
    EXPECT_EQ(r.error, "stopped before a layout was complete");
    EXPECT_EQ(note_starting(r, "Search stopped"), "Search stopped before a layout was complete.");
    EXPECT_TRUE(r.placement.sheets.empty());
  }
}

// The batch's hooks: a report after every polygon generated, and a stop that ends the
// generation where it stands.
TEST(NfpBatchHooks, ProgressAndStop) {
  std::vector<NfpRequest> requests;
  for (int i = 0; i < 6; ++i) {
    NfpRequest r;
    r.a_id = "a" + std::to_string(i);
    r.b_id = "b" + std::to_string(i);
    r.a_shape = {r.a_id, r.a_id, "", rect(1 + i, 1)};
    r.b_shape = {r.b_id, r.b_id, "", rect(1, 1 + i)};
    requests.push_back(std::move(r));
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  NfpBatchHooks hooks;
  hooks.progress = [&](std::uint64_t made, std::uint64_t to_make) { reports.emplace_back(made, to_make); };
  NfpCache all;
  const NfpBatchResult whole = resolve_nfp_batch(all, requests, hooks);
  EXPECT_FALSE(whole.stopped);
  EXPECT_EQ(whole.stats.generated, 6u);
  ASSERT_EQ(reports.size(), 6u);
  EXPECT_EQ(reports.back(), std::make_pair(std::uint64_t{6}, std::uint64_t{6}));

  reports.clear();
  hooks.stop = [&reports] { return reports.size() >= 2; };
  NfpCache part;
  const NfpBatchResult stopped = resolve_nfp_batch(part, requests, hooks);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.stats.generated, 2u);
  EXPECT_EQ(part.entry_count, 2u);
  EXPECT_FALSE(stopped.results[5].ok);
}

}  // namespace
}  // namespace ryn
