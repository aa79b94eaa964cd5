/*
 * Exercises a genetic search that arranges shapes on a sheet, first through its rotation, ordering
 * and settings helpers, then through whole runs. A run takes a request, hands candidates (an order
 * of shape indices and a list of rotations) to the fitness callback, and returns the one with the
 * lowest score, plus flags that tell why it ended. The tests drive those endings by supplying the
 * fitness, clock, cancel and stop callbacks themselves. Where a result must not depend on machine
 * speed, the time budget is switched off.
 */
#include "nesting/solvers/genetic_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ryn {
namespace {

// Area is derived from width and height, so tests that sort by size cannot set it out of step. The
// defaults describe a lone part with four quarter turns; copy and copies matter when parts share a
// name.
ContourSolverShape shape(std::string id, std::string name, double w, double h,
                         std::vector<double> rotations = {0, 90, 180, 270}, std::uint64_t copy = 0,
                         std::uint64_t copies = 1) {
  ContourSolverShape s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.width = w;
  s.height = h;
  s.area = w * h;
  s.rotations = std::move(rotations);
  s.copy_index = copy;
  s.copy_count = copies;
  return s;
}

// Sizes repeat with period 12, as widths cycle through 1 to 4 and heights through 1 to 3: shapes 0
// and 12 are both 1 x 1. Names and ids still differ, so no two are copies of one source.
std::vector<ContourSolverShape> distinct(int n) {
  std::vector<ContourSolverShape> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(shape("s" + std::to_string(i), "n" + std::to_string(i), 1 + i % 4, 1 + i % 3));
  }
  return out;
}

// Copies of a source share name, size and copy count but keep their own ids, such as s0#0 and s0#1
// under src0.
std::vector<ContourSolverShape> copies(int sources, int each) {
  std::vector<ContourSolverShape> out;
  for (int s = 0; s < sources; ++s) {
    for (int c = 0; c < each; ++c) {
      out.push_back(shape("s" + std::to_string(s) + "#" + std::to_string(c),
                          "src" + std::to_string(s), 2, 1, {0, 90, 180, 270}, c, each));
    }
  }
  return out;
}

// Leaves the fitness unset: a test that runs the search must add one, unless it wants the missing
// callback error.
ExperimentalContourGeneticSearchRequest request(std::vector<ContourSolverShape> shapes) {
  ExperimentalContourGeneticSearchRequest r;
  r.shapes = std::move(shapes);
  r.settings.sheet_width = 23;
  r.settings.max_length = 120;
  return r;
}

TEST(SearchRotations, Normalisation) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Angles wrap into 0 up to but not including 360, and tiny deviations snap to the near value.
  // 359.99999995 must therefore become 0, not 360, and NaN falls back to 0. The comparison is
  // exact, so 45.0000004 has to give precisely 45.
  const std::vector<std::pair<double, double>> cases = {
      {-90, 270}, {360, 0}, {720, 0}, {359.99999995, 0}, {nan, 0}, {45.0000004, 45}};
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_search_rotation(in), out) << in;
  // 450 wraps to 90 and is dropped as a duplicate; the result is sorted, not in input order.
  EXPECT_EQ(ordered_shape_rotations(shape("a", "", 1, 1, {90, 450, 0})),
            (std::vector<double>{0, 90}));
  // An empty rotation list still yields the unturned position, so callers have at least one
  // rotation to choose.
  EXPECT_EQ(ordered_shape_rotations(shape("a", "", 1, 1, {})), std::vector<double>{0});
  // Quarter turns come first in rising order, then the other angles in rising order, which is why
  // 10 and 45 follow 270.
  EXPECT_EQ(ordered_shape_rotations(shape("a", "", 1, 1, {45, 0, 270, 10, 90})),
            (std::vector<double>{0, 90, 270, 10, 45}));
  // At 0 and 180 the shape is 30 wide and exceeds the sheet width of 23; a quarter turn makes it
  // 10 wide and 30 long, which fits.
  const ContourSolverShape wide = shape("w", "", 30, 10);
  EXPECT_EQ(fitting_rotations(wide, 23, 120), (std::vector<double>{90, 270}));
  // 30 x 130 fits neither way and has one rotation. The initial choice still returns it instead of
  // failing.
  EXPECT_EQ(initial_contour_rotation(shape("w", "", 30, 130, {0}), 23, 120), 0);
  // Given bounds take precedence over computed ones. A 1 x 1 square turned by 30 degrees would
  // span about 1.37 and fit, but the entry for 30 says 50, so that rotation is dropped.
  ContourSolverShape known = shape("k", "", 1, 1, {0, 30});
  known.rotation_bounds = {{30, 50, 1, true}};
  EXPECT_EQ(fitting_rotations(known, 23, 120), std::vector<double>{0});
}

TEST(SearchRotations, InitialRotationsAndOrder) {
  std::vector<ContourSolverShape> four = copies(1, 4);
  std::vector<std::uint64_t> order = initial_part_order(four);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  // Copies alternate between a rotation and its half turn, while the single shape below stays at
  // 0.
  EXPECT_EQ(initial_rotations(four, order, 23, 120), (std::vector<double>{0, 180, 0, 180}));
  EXPECT_EQ(initial_contour_rotation(shape("one", "", 2, 1), 23, 120), 0);

  // The alternation runs over the rotations that fit: at 30 x 10 these are 90 and 270, so the pair
  // 0 and 180 is not used.
  std::vector<ContourSolverShape> three;
  for (int c = 0; c < 3; ++c) three.push_back(shape("t", "t", 30, 10, {0, 90, 180, 270}, c, 3));
  EXPECT_EQ(initial_rotations(three, {0, 1, 2}, 23, 120), (std::vector<double>{90, 270, 90}));

  // Larger first; equal shapes of one name keep their copy order; else by id.
  std::vector<ContourSolverShape> mixed = {shape("b", "x", 1, 1), shape("a", "y", 1, 1),
                                           shape("big", "z", 3, 3), shape("c", "x", 1, 1)};
  mixed[0].copy_index = 1;
  mixed[3].copy_index = 0;
  // "a" sorts first by id; the two copies of "x" go by copy index although their ids say otherwise.
  EXPECT_EQ(initial_part_order(mixed), (std::vector<std::uint64_t>{2, 1, 3, 0}));
  std::vector<ContourSolverShape> same_name = {shape("b", "x", 1, 1, {}, 1),
                                               shape("a", "x", 1, 1, {}, 0)};
  EXPECT_EQ(initial_part_order(same_name), (std::vector<std::uint64_t>{1, 0}));

  // The trailing copies start with the flipped rotation, 180, and alternate by position. Shape 2
  // would get 180 but allows just 0 and 90, so it takes 0; shapes 3 and 4 keep the values their
  // positions give them.
  std::vector<ContourSolverShape> five(5, shape("f", "f", 2, 1));
  five[2] = shape("f", "f", 2, 1, {0, 90});
  EXPECT_EQ(seeded_rotations(five, {0, 1, 2, 3, 4}, 0, 180, true, 23, 120),
            (std::vector<double>{180, 0, 0, 0, 180}));
}

TEST(GeneticSearch, ResolvedSettings) {
  struct Case {
    std::vector<ContourSolverShape> shapes;
    std::uint64_t population, generations, budget, stall;
  };
  // The expected budgets fit 1000 ms plus 180 per shape, held within 1500 to 8000: 10 shapes give
  // 2800, 40 would give 8200 and get 8000, and none gets the lower bound. Repeated copies lower
  // the effort: 8 copies of one source resolve to a single generation.
  const std::vector<Case> cases = {{distinct(3), 4, 3, 1540, 2},   {distinct(10), 10, 4, 2800, 2},
                                   {copies(1, 8), 5, 1, 2440, 1},  {copies(4, 5), 10, 2, 4600, 1},
                                   {distinct(40), 12, 6, 8000, 2}, {{}, 1, 1, 1500, 2}};
  for (const Case& c : cases) {
    const auto r = resolve_contour_genetic_settings(request(c.shapes), 8);
    EXPECT_EQ(r.population_size, c.population) << c.shapes.size();
    EXPECT_EQ(r.generations, c.generations) << c.shapes.size();
    EXPECT_EQ(r.time_budget_ms, c.budget) << c.shapes.size();
    EXPECT_EQ(r.stall_generations, c.stall) << c.shapes.size();
  }
  // Requests beyond a limit are clamped, not refused: 16 threads come down to the 4 passed as
  // second argument, and a probability of 3 becomes 1.
  ExperimentalContourGeneticSearchRequest threads = request(distinct(3));
  threads.settings.parallel_fitness_threads = 16;
  EXPECT_EQ(resolve_contour_genetic_settings(threads, 4).parallel_fitness_threads, 4u);
  threads.settings.orthogonal_rotation_probability = 3;
  EXPECT_EQ(resolve_contour_genetic_settings(threads, 4).orthogonal_rotation_probability, 1);
}

// A deterministic fitness: prefers larger shapes early and rotation 90.
double toy_fitness(const std::vector<ContourSolverShape>& shapes,
                   const ExperimentalContourGeneticCandidate& c) {
  double f = 0;
  for (std::size_t i = 0; i < c.order.size(); ++i) {
    // The weight grows with the position and lower totals win, so big areas cost least in front.
    // Areas 6 and 1 score 0.08 with the larger first and 0.13 the other way round.
    f += static_cast<double>(i + 1) * shapes[c.order[i]].area * 0.01;
    f += std::abs(c.rotations[i] - 90) * 0.001;
  }
  return f;
}

TEST(GeneticSearch, SameOutcomeForAnyWorkerCount) {
  std::vector<ExperimentalContourGeneticSearchResult> results;
  for (std::uint64_t workers : {1, 2, 4}) {
    ExperimentalContourGeneticSearchRequest r = request(distinct(10));
    // With a time budget, a slower run could end after fewer generations and the outcomes would
    // differ for reasons unrelated to the worker count.
    r.settings.time_budget_enabled = false;
    r.settings.parallel_fitness_threads = workers;
    r.settings.generations = 5;
    // Workers may call this at the same time. It needs no lock because it reads its own copy of
    // the shapes and writes nothing shared.
    r.fitness = [shapes = r.shapes](const ExperimentalContourGeneticCandidate& c) {
      return toy_fitness(shapes, c);
    };
    results.push_back(run_contour_genetic_search(r));
    ASSERT_TRUE(results.back().ok);
  }
  for (const auto& r : results) {
    // Scores are compared exactly, so even a different order of summation inside one candidate
    // would show up here.
    EXPECT_EQ(r.best_order, results[0].best_order);
    EXPECT_EQ(r.best_rotations, results[0].best_rotations);
    EXPECT_EQ(r.best_fitness, results[0].best_fitness);
    EXPECT_EQ(r.evaluations, results[0].evaluations);
    EXPECT_EQ(r.generations, results[0].generations);
    EXPECT_EQ(r.best_generation, results[0].best_generation);
  }
}

TEST(GeneticSearch, EdgeCases) {
  // No shapes: one generation of one empty individual.
  int calls = 0;
  ExperimentalContourGeneticSearchRequest empty = request({});
  empty.fitness = [&calls](const ExperimentalContourGeneticCandidate& c) {
    ++calls;
    return static_cast<double>(c.order.size());
  };
  const auto none = run_contour_genetic_search(empty);
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(none.generations, 1u);

  // Not-a-number scores count as +infinity; the first individual of generation 0 is best.
  ExperimentalContourGeneticSearchRequest nan = request(distinct(3));
  nan.fitness = [](const ExperimentalContourGeneticCandidate&) {
    return std::numeric_limits<double>::quiet_NaN();
  };
  const auto nan_result = run_contour_genetic_search(nan);
  EXPECT_TRUE(nan_result.ok);
  EXPECT_TRUE(std::isinf(nan_result.best_fitness));
  EXPECT_EQ(nan_result.best_generation, 0);
  EXPECT_EQ(nan_result.best_order, initial_part_order(nan.shapes));

  // The injected clock jumps past the budget after the start: nothing is scored.
  ExperimentalContourGeneticSearchRequest late = request(distinct(3));
  late.fitness = [](const ExperimentalContourGeneticCandidate&) { return 1.0; };
  // The first reading is 0 s and each later one 10 s, past the 1540 ms that three shapes resolve
  // to. That also fixes elapsed_ms at 10000 whatever the real time.
  int ticks = 0;
  late.clock = [&ticks] {
    return std::chrono::steady_clock::time_point{} + std::chrono::seconds(ticks++ == 0 ? 0 : 10);
  };
  const auto timed = run_contour_genetic_search(late);
  EXPECT_TRUE(timed.timed_out);
  EXPECT_FALSE(timed.ok);
  EXPECT_EQ(timed.error, "no individual was evaluated");
  EXPECT_EQ(timed.elapsed_ms, 10000u);

  ExperimentalContourGeneticSearchRequest no_fitness = request(distinct(3));
  EXPECT_EQ(run_contour_genetic_search(no_fitness).error, "fitness callback is required");
  // A valid fitness is set so that the sheet width is the one thing left to reject.
  ExperimentalContourGeneticSearchRequest bad_sheet = request(distinct(3));
  bad_sheet.fitness = late.fitness;
  bad_sheet.settings.sheet_width = 0;
  EXPECT_EQ(run_contour_genetic_search(bad_sheet).error,
            "sheet_width and max_length must be finite positive values");

  ExperimentalContourGeneticSearchRequest cancelled = request(distinct(3));
  cancelled.fitness = late.fitness;
  cancelled.cancel = [] { return true; };
  // Cancelling is not reported as an error: ok is false but the text stays empty, unlike a timeout
  // or stop before the first score.
  const auto c = run_contour_genetic_search(cancelled);
  EXPECT_TRUE(c.cancelled);
  EXPECT_FALSE(c.ok);
  EXPECT_TRUE(c.error.empty());

  // A constant fitness stalls after generation 1 with stall 1.
  ExperimentalContourGeneticSearchRequest flat = request(distinct(3));
  flat.fitness = late.fitness;
  flat.settings.stall_generations = 1;
  flat.settings.generations = 5;
  flat.settings.time_budget_enabled = false;
  const auto stalled = run_contour_genetic_search(flat);
  EXPECT_TRUE(stalled.stopped_on_stall);
  EXPECT_EQ(stalled.generations, 2u);
  EXPECT_EQ(stalled.best_generation, 0);

  // With one shape the mutants can only change the rotation.
  ExperimentalContourGeneticSearchRequest single = request(distinct(1));
  std::vector<std::vector<std::uint64_t>> orders;
  single.fitness = [&orders](const ExperimentalContourGeneticCandidate& cand) {
    orders.push_back(cand.order);
    return 1.0;
  };
  single.settings.generations = 1;
  run_contour_genetic_search(single);
  ASSERT_EQ(orders.size(), 4u);
  for (const auto& o : orders) EXPECT_EQ(o, std::vector<std::uint64_t>{0});
}

TEST(GeneticSearch, ParallelWorkersReportTheirSlot) {
  // Per-worker state (the strategy's no-fit polygon caches) is indexed by the worker slot: every
  // call must see an index below the worker count, and no slot may run on two threads at once.
  ExperimentalContourGeneticSearchRequest r = request(distinct(12));
  r.settings.time_budget_enabled = false;
  r.settings.parallel_fitness_threads = 3;
  std::mutex mutex;
  std::vector<int> busy(3, 0);
  bool overlap = false;
  std::size_t largest = 0;
  r.fitness = [&](const ExperimentalContourGeneticCandidate& c) {
    const std::size_t w = genetic_fitness_worker_index();
    {
      std::lock_guard<std::mutex> lock(mutex);
      largest = std::max(largest, w);
      // The post-increment reads the count before this call joined, so any value above 0 means
      // another call still holds the slot. The bounds check keeps a bad index from corrupting
      // memory; largest reports it instead.
      if (w < busy.size() && busy[w]++ > 0) overlap = true;
    }
    // Sleeping outside the lock lets calls run side by side. Under the lock, they would be
    // serialised and an overlap could never be seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (w < busy.size()) --busy[w];
    }
    return static_cast<double>(c.order.front());
  };
  const auto result = run_contour_genetic_search(r);
  EXPECT_TRUE(result.ok);
  EXPECT_LT(largest, 3u);
  EXPECT_FALSE(overlap);
}

// A stop ends the search as a spent budget does, on one evaluation worker or several: no
// generation follows, the scores taken before it count and the best of them is the result, and
// a call it broke off (no finite score) is not counted.
TEST(GeneticSearch, AStopKeepsTheBestScoredSoFar) {
  for (std::uint64_t workers : {1, 3}) {
    SCOPED_TRACE(workers);
    ExperimentalContourGeneticSearchRequest r = request(distinct(12));
    // Budget and stall checks are off, so an early end can come from the stop alone.
    r.settings.time_budget_enabled = false;
    r.settings.stop_on_stall = false;
    r.settings.generations = 6;
    r.settings.parallel_fitness_threads = workers;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    int calls = 0;
    std::vector<double> scores;
    r.stop = [&stop] { return stop.load(); };
    r.fitness = [&, shapes = r.shapes](const ExperimentalContourGeneticCandidate& c) {
      std::lock_guard<std::mutex> lock(mutex);
      if (++calls == 5) {  // the stop comes while this call runs and breaks it off
        stop = true;
        return std::numeric_limits<double>::infinity();
      }
      scores.push_back(toy_fitness(shapes, c));
      return scores.back();
    };
    const auto result = run_contour_genetic_search(r);
    EXPECT_TRUE(result.stopped);
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.generations, 1u);
    // With three workers, calls already waiting on the mutex may still score after the stop, so
    // the count is taken from the recorded scores instead of a fixed 4.
    EXPECT_EQ(result.evaluations, scores.size());
    EXPECT_EQ(result.best_fitness, *std::min_element(scores.begin(), scores.end()));
    if (workers == 1) {
      EXPECT_EQ(calls, 5);  // none starts after the stop
    }
  }
  // A stop that is set from the start leaves nothing to return, so the run fails with the same
  // text as a spent budget.
  ExperimentalContourGeneticSearchRequest at_once = request(distinct(4));
  int calls = 0;
  at_once.fitness = [&calls](const ExperimentalContourGeneticCandidate&) { return ++calls; };
  at_once.stop = [] { return true; };
  const auto none = run_contour_genetic_search(at_once);
  EXPECT_TRUE(none.stopped);
  EXPECT_FALSE(none.ok);
  EXPECT_FALSE(none.cancelled);
  EXPECT_EQ(none.error, "no individual was evaluated");
  EXPECT_EQ(calls, 0);
}

// Returns a constant and counts its draws, which makes visible when the inherited uniform_index
// consumes a random number.
class FixedRng : public ExperimentalContourGeneticRng {
 public:
  double next_double() override {
    ++draws;
    return 0.75;
  }
  int draws = 0;
};

TEST(GeneticSearch, RandomSources) {
  FixedRng rng;
  // With zero or one choice the answer is 0 and no draw is spent, so the random sequence does not
  // shift. For four choices 0.75 * 4 gives index 3.
  EXPECT_EQ(rng.uniform_index(0), 0u);
  EXPECT_EQ(rng.uniform_index(1), 0u);
  EXPECT_EQ(rng.draws, 0);
  EXPECT_EQ(rng.uniform_index(4), 3u);
  EXPECT_EQ(rng.draws, 1);
  // A default generator must equal one seeded with kSearchSeed, or unseeded searches would stop
  // being repeatable.
  ExperimentalContourGeneticMt19937Rng a;
  ExperimentalContourGeneticMt19937Rng b(ExperimentalContourGeneticMt19937Rng::kSearchSeed);
  for (int i = 0; i < 5; ++i) {
    const double v = a.next_double();
    EXPECT_EQ(v, b.next_double());
    EXPECT_GE(v, 0.0);
    EXPECT_LT(v, 1.0);
  }
}

}  // namespace
}  // namespace ryn
