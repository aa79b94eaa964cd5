// Strategy 1: one instance per copy, a genetic search over order and rotation whose fitness is a
// full ordered placement on no-fit polygons, then the winning placement mapped back onto the
// parts' own rings.
//
// Threads: the fitness function runs on up to four evaluation workers at once. The fitness cache
// and the worker-result cache have one mutex each, never held together and never held while a
// placement runs. No-fit-polygon caches are never shared: with one worker every evaluation uses
// the run's cache; with more, the run owns one cache per worker slot and evaluation worker w of
// every generation uses cache w (the evaluation threads are new each generation, so caches tied to
// a thread's life would be lost after every generation). All of them die with the run. The
// progress board has a mutex of its own, taken with neither cache's; the run's progress callback
// is called under it.
//
// A stop (the operator's "use the best layout found") ends the search at once: placements in
// progress are broken off, and the best layout scored so far, whose worker result is always
// kept, is the run's.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "nesting/solvers/contour_placement.h"
#include "nesting/solvers/part_instances.h"

namespace ryn {
namespace {

using Clock = std::chrono::steady_clock;

long long rounded_rotation(double r) {
  double a = std::fmod(r, 360.0);
  if (a < 0.0) a += 360.0;
  if (a >= 359.999999999) a = 0.0;
  return std::llround(a * 1000.0);
}

std::string format_fixed(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", v);
  return buf;
}

struct WorkerCacheEntry {
  PlacementWorkerResult result;
  std::vector<std::uint64_t> order;
  double fitness = 0.0;
};

// The film a complete layout takes: on each sheet the reach of its copies' print frames, as the
// sheet's alignment moves them to its top (the solver's outlines are grown by half the gap, and
// its used length with them).
double film_length(const PlacementWorkerResult& worker) {
  double length = 0.0;
  for (const PlacementWorkerSheet& sheet : worker.sheets) {
    const PolygonBounds& frames = sheet.local_frame_bounds;
    length += std::max(frames.valid ? frames.max_y - frames.min_y : sheet.used_length, 0.0);
  }
  return length;
}

// What the run tells its progress callback: the placement furthest on among the evaluation
// workers' (each reports to its slot) and the best complete layout so far. Reports arrive from
// every evaluation thread; the callback is called under the board's lock, so in order.
class ProgressBoard {
 public:
  ProgressBoard(const ContourPlacementCallbacks& run, std::size_t slots, std::uint64_t copies)
      : run_(run), slots_(std::max<std::size_t>(slots, 1)) {
    shown_.copies = copies;
  }

  bool wanted() const { return static_cast<bool>(run_.progress); }

  void placement(std::size_t slot, const NestProgress& p) {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[std::min(slot, slots_.size() - 1)] = p;
    emit();
  }

  // A layout scored: its slot starts afresh; a better one is the best.
  void scored(std::size_t slot, double fitness, const PlacementWorkerResult& worker) {
    if (!wanted()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    slots_[std::min(slot, slots_.size() - 1)] = {};
    ++shown_.layouts;
    if (shown_.best_length_in < 0.0 || fitness < best_fitness_) {
      best_fitness_ = fitness;
      shown_.best_length_in = film_length(worker);
      shown_.best_sheets = worker.sheets.size();
      shown_.best_left_off = worker.unplaced.size();
    }
    emit();
  }

 private:
  void emit() {
    const NestProgress* furthest = &slots_.front();
    for (const NestProgress& p : slots_) {
      if (p.placed > furthest->placed ||
          (p.placed == furthest->placed && p.outline_pairs_done > furthest->outline_pairs_done)) {
        furthest = &p;
      }
    }
    shown_.placed = furthest->placed;
    shown_.outline_pairs_done = furthest->outline_pairs_done;
    shown_.outline_pairs = furthest->outline_pairs;
    run_.progress(shown_);
  }

  const ContourPlacementCallbacks& run_;
  std::mutex mutex_;
  std::vector<NestProgress> slots_;
  NestProgress shown_;
  double best_fitness_ = 0.0;
};

bool is_concave_outline(const ContourPartInstance& instance) {
  if (instance.rings.size() > 1) return false;
  const NestPolygon c = clean_polygon(instance.outline);
  if (c.size() < 5 || c.size() > 16) return false;
  const PolygonBounds b = polygon_bounds(c);
  const double area = polygon_signed_area(c);
  if (b.area() <= 1e-9 || std::abs(area) <= 1e-9) return false;
  const double fill = std::abs(area) / b.area();
  if (fill < 0.2 || fill > 0.85) return false;
  const std::size_t n = c.size();
  for (std::size_t i = 0; i < n; ++i) {
    const NestPoint& prev = c[(i + n - 1) % n];
    const NestPoint& cur = c[i];
    const NestPoint& next = c[(i + 1) % n];
    const double cross =
        (cur.x - prev.x) * (next.y - prev.y) - (cur.y - prev.y) * (next.x - prev.x);
    if (std::abs(cross) > 1e-9 && (area > 0 ? cross < 0 : cross > 0)) return true;
  }
  return false;
}

bool is_single_source_fast_case(const std::vector<ContourPartInstance>& instances) {
  if (instances.size() <= 5) return false;
  for (const ContourPartInstance& i : instances) {
    if (i.source_index != instances.front().source_index) return false;
  }
  const ContourPartInstance& first = instances.front();
  bool straight = false;
  bool turned = false;
  bool free = false;
  for (double r : first.rotations) {
    const long long v = rounded_rotation(r);
    if (v == 0 || v == 180000) {
      straight = true;
    } else if (v == 90000 || v == 270000) {
      turned = true;
    } else {
      free = true;
    }
  }
  if (turned && straight) {
    if (is_concave_outline(first)) return false;
  } else if (!free) {
    return true;
  }
  const double w = first.width;
  const double h = first.height;
  if (std::isfinite(w) && std::isfinite(h) && w > 1e-9 && h > 1e-9) {
    return std::max(w, h) / std::min(w, h) <= 1.15;
  }
  const PolygonBounds b = polygon_bounds(first.outline);
  if (!b.valid || b.width() <= 1e-9 || b.height() <= 1e-9) return false;
  return std::max(b.width(), b.height()) / std::min(b.width(), b.height()) <= 1.15;
}

}  // namespace

std::string candidate_order_key(const ExperimentalContourGeneticCandidate& c) {
  std::string key;
  for (std::size_t i = 0; i < c.order.size(); ++i) {
    key += std::to_string(c.order[i]) + ":" +
           std::to_string(i < c.rotations.size() ? rounded_rotation(c.rotations[i]) : 0) + ",";
  }
  return key;
}

std::string candidate_fitness_key(const ExperimentalContourGeneticCandidate& c,
                                  const std::vector<ContourPartInstance>& instances) {
  std::string key;
  for (std::size_t i = 0; i < c.order.size(); ++i) {
    const std::uint64_t o = c.order[i];
    key += std::to_string(o < instances.size() ? instances[o].source_index : o) + ":" +
           std::to_string(i < c.rotations.size() ? rounded_rotation(c.rotations[i]) : 0) + ",";
  }
  return key;
}

namespace {

ContourPlacementResult cancel_svgnest(ContourPlacementResult result, Clock::time_point start,
                                      ContourSolverLogContext& context) {
  result.ok = false;
  result.error.clear();
  result.stats.cancelled = true;
  result.placement.stats.cancelled = true;
  result.stats.placement_ms = result.stats.solver_ms = whole_ms_since(start);
  result.stats.placement_stats = result.placement.stats;
  result.stats.placement_stats.cancelled = true;
  result.stats.notes.push_back("Placement cancelled.");
  log_contour_solver_line(context, "SVGnest-parity placement cancelled.");
  return result;
}

// The genetic search over order and rotation: its settings, the evaluation workers (from the
// caller's solver threads) and whether evaluations are kept for the final placement.
struct SearchPlan {
  ExperimentalContourGeneticSearchRequest search;
  std::uint64_t threads = 1;
  bool single_source_fast = false;
  bool cache_results = false;
};

SearchPlan plan_genetic_search(const std::vector<ContourPartInstance>& instances,
                               const std::vector<ContourSolverShape>& shapes,
                               const ContourPlacementRequest& request,
                               const VectorNestingSettings& settings,
                               const ContourPlacementCallbacks& callbacks) {
  SearchPlan plan;
  ExperimentalContourGeneticSearchRequest& search = plan.search;
  search.shapes = shapes;
  search.settings.sheet_width = settings.sheet_width;
  search.settings.max_length = settings.max_length;
  search.settings.mutation_rate = 10.0;
  search.settings.orthogonal_rotation_probability = 0.85;
  search.settings.min_improvement = 0.0001;
  search.settings.time_budget_enabled = true;
  search.settings.time_budget_ms = request.time_budget_ms;
  search.settings.stop_on_stall = true;
  search.cancel = callbacks.cancel;
  search.stop = callbacks.stop;

  const std::size_t n = instances.size();
  std::uint64_t& requested_threads = plan.threads;
  bool fast = false;
  bool same_source = true;
  for (const ContourPartInstance& i : instances) {
    same_source = same_source && i.source_index == instances.front().source_index;
  }
  bool straight = false;
  bool turned = false;
  for (double r : instances.front().rotations) {
    const long long v = rounded_rotation(r);
    straight = straight || v == 0 || v == 180000;
    turned = turned || v == 90000 || v == 270000;
  }
  if (n >= 6 && same_source && straight && turned && is_concave_outline(instances.front())) {
    search.settings.population_size = 2;
    search.settings.generations = 1;
    fast = true;
  } else if (is_single_source_fast_case(instances)) {
    search.settings.population_size = 1;
    search.settings.generations = 1;
    requested_threads = 1;
    plan.single_source_fast = true;
    fast = true;
  }
  if (!plan.single_source_fast) {
    const unsigned h = std::max(request.solver_threads, 1u);
    requested_threads = n < 8 ? 1 : (h <= 2 ? 1 : std::min<std::uint64_t>({4, h - 1, n}));
  }
  if (request.max_fitness_threads > 0) {
    requested_threads = std::min(requested_threads, request.max_fitness_threads);
  }
  plan.cache_results = fast || n <= 64;
  search.settings.parallel_fitness_threads = requested_threads;
  return plan;
}

// The search's fitness: one placement-worker run per order and rotation, remembered by key. The
// worker results are kept for the final placement when the plan says so; otherwise the result
// of the best layout so far is kept all the same, so that the winner is never placed a second
// time (for a nest of many distinct outlines a placement takes minutes, nearly all of it in the
// no-fit polygons, which another worker's cache does not hold) and a stopped search has its best
// layout in hand. Thread-safe: several evaluation workers call it, each with a no-fit-polygon
// cache of its own when there are several.
class FitnessEvaluation {
 public:
  FitnessEvaluation(const std::vector<ContourPartInstance>& instances,
                    const VectorNestingSettings& settings,
                    const ContourPlacementCallbacks& callbacks, NfpCache& run_cache,
                    const SearchPlan& plan, ProgressBoard& board)
      : instances_(instances),
        settings_(settings),
        callbacks_(callbacks),
        run_cache_(run_cache),
        cache_results_(plan.cache_results),
        board_(board) {
    if (plan.threads >= 2) {
      for (std::uint64_t w = 0; w < plan.threads; ++w) {
        worker_caches_.push_back(std::make_unique<NfpCache>());
      }
    }
  }

  double operator()(const ExperimentalContourGeneticCandidate& candidate) {
    const double inf = std::numeric_limits<double>::infinity();
    if (is_cancel_requested(callbacks_)) return inf;
    const std::string key = candidate_fitness_key(candidate, instances_);
    {
      std::lock_guard<std::mutex> lock(fitness_mutex_);
      const auto it = fitness_cache_.find(key);
      if (it != fitness_cache_.end()) {
        ++cached_fitness_hits_;
        return it->second;
      }
    }
    std::vector<std::uint64_t> order;
    const PlacementWorkerRequest worker_request =
        build_placement_worker_request(instances_, candidate, settings_, &order, true, true);
    const std::size_t slot = genetic_fitness_worker_index();
    // A stop breaks the placement off: the search keeps the layouts already scored.
    ContourPlacementCallbacks evaluation = board_callbacks(board_, slot);
    evaluation.cancel = [this] {
      return is_cancel_requested(callbacks_) || (callbacks_.stop && callbacks_.stop());
    };
    NfpCache& cache = worker_caches_.empty()
                          ? run_cache_
                          : *worker_caches_[std::min(slot, worker_caches_.size() - 1)];
    PlacementWorkerResult worker = run_placement_worker(worker_request, cache, evaluation);
    if (is_cancel_requested(callbacks_) || worker.stats.cancelled) return inf;
    if (!worker.ok) {
      std::lock_guard<std::mutex> lock(fitness_mutex_);
      fitness_cache_.emplace(key, inf);
      return inf;
    }
    double fitness = worker.fitness;
    if (settings_.max_sheets > 0 &&
        worker.sheets.size() > static_cast<std::size_t>(settings_.max_sheets)) {
      fitness += static_cast<double>(worker.sheets.size() -
                                     static_cast<std::size_t>(settings_.max_sheets)) *
                 1000.0;
    }
    {
      std::lock_guard<std::mutex> lock(fitness_mutex_);
      fitness_cache_.emplace(key, fitness);
    }
    board_.scored(slot, fitness, worker);
    keep(candidate, std::move(worker), std::move(order), fitness);
    return fitness;
  }

  std::uint64_t cached_fitness_hits() const { return cached_fitness_hits_.load(); }

  // Callbacks of a placement whose progress goes to `slot` of the board.
  static ContourPlacementCallbacks board_callbacks(ProgressBoard& board, std::size_t slot) {
    ContourPlacementCallbacks callbacks;
    if (board.wanted()) {
      callbacks.progress = [&board, slot](const NestProgress& p) {
        board.placement(slot, p);
      };
    }
    return callbacks;
  }

  // The kept evaluation of `best`, taken out of the cache; false when there is none.
  bool take(const ExperimentalContourGeneticCandidate& best, PlacementWorkerResult& worker,
            std::vector<std::uint64_t>& order) {
    std::lock_guard<std::mutex> lock(worker_mutex_);
    const auto it = worker_cache_.find(candidate_order_key(best));
    if (it == worker_cache_.end()) return false;
    worker = std::move(it->second.result);
    order = std::move(it->second.order);
    worker_cache_.erase(it);
    return true;
  }

 private:
  const std::vector<ContourPartInstance>& instances_;
  const VectorNestingSettings& settings_;
  const ContourPlacementCallbacks& callbacks_;
  NfpCache& run_cache_;
  const bool cache_results_;
  std::mutex fitness_mutex_;
  std::map<std::string, double> fitness_cache_;
  std::mutex worker_mutex_;
  std::map<std::string, WorkerCacheEntry> worker_cache_;
  std::atomic<std::uint64_t> cached_fitness_hits_{0};
  // One no-fit-polygon cache per evaluation worker slot when several run.
  std::vector<std::unique_ptr<NfpCache>> worker_caches_;
  ProgressBoard& board_;

  // Every result when the plan caches them; else only those of the best fitness so far (equal
  // scores each keep theirs: the search keeps the earliest of them, which this cannot tell).
  void keep(const ExperimentalContourGeneticCandidate& candidate, PlacementWorkerResult worker,
            std::vector<std::uint64_t> order, double fitness) {
    std::lock_guard<std::mutex> lock(worker_mutex_);
    if (!cache_results_) {
      if (!worker_cache_.empty() && fitness > kept_fitness_) return;
      if (worker_cache_.empty() || fitness < kept_fitness_) worker_cache_.clear();
      kept_fitness_ = fitness;
    }
    worker_cache_.emplace(candidate_order_key(candidate),
                          WorkerCacheEntry{std::move(worker), std::move(order), fitness});
  }
  double kept_fitness_ = 0.0;  // of the kept results when the plan does not cache them all
};

}  // namespace

ContourPlacementResult run_svgnest_parity_placement(ContourPlacementResult result,
                                                    const ContourPlacementRequest& request,
                                                    const VectorNestingSettings& settings,
                                                    const std::vector<ContourBackendPart>& parts,
                                                    const ContourPlacementCallbacks& callbacks,
                                                    ContourSolverLogContext& context) {
  log_contour_solver_line(context, "running native SVGnest-parity placement strategy.");
  const Clock::time_point start = Clock::now();
  if (is_cancel_requested(callbacks)) return cancel_svgnest(std::move(result), start, context);
  const std::vector<ContourPartInstance> instances =
      build_contour_part_instances(parts, request, settings);
  if (is_cancel_requested(callbacks)) return cancel_svgnest(std::move(result), start, context);
  result.stats.notes.push_back(
      "Native SVGnest parity strategy selected: genetic search over order and rotation, "
      "NFP cache and ordered placement worker.");
  if (instances.empty()) {
    result.placement.stats.input_parts = parts.size();
    result.stats.placement_ms = result.stats.solver_ms = whole_ms_since(start);
    result.stats.placement_stats = result.placement.stats;
    result.stats.sheets = result.stats.placed = result.stats.unplaced = 0;
    result.ok = true;
    log_contour_solver_line(context, "SVGnest-parity placement skipped; no part instances.");
    return result;
  }

  NfpCache run_cache;
  const std::vector<ContourSolverShape> shapes = build_contour_solver_shapes(instances, settings);
  SearchPlan plan = plan_genetic_search(instances, shapes, request, settings, callbacks);
  const bool single_source_fast = plan.single_source_fast;
  ProgressBoard board(callbacks, static_cast<std::size_t>(plan.threads), instances.size());
  FitnessEvaluation evaluate(instances, settings, callbacks, run_cache, plan, board);
  ExperimentalContourGeneticSearchRequest& search = plan.search;
  search.fitness = [&evaluate](const ExperimentalContourGeneticCandidate& candidate) {
    return evaluate(candidate);
  };

  log_contour_solver_line(context, "starting genetic search for " + std::to_string(shapes.size()) +
                                       " part instance(s).");
  const ExperimentalContourGeneticSearchResult found = run_contour_genetic_search(search);
  if (is_cancel_requested(callbacks) || found.cancelled) {
    return cancel_svgnest(std::move(result), start, context);
  }
  if (found.stopped) {
    result.stats.notes.push_back(found.ok ? "Search stopped; the best layout found is kept."
                                          : "Search stopped before a layout was complete.");
    log_contour_solver_line(context, "genetic search stopped after " +
                                         std::to_string(found.evaluations) + " evaluation(s).");
  }
  if (!found.ok) {
    result.error = found.stopped ? "stopped before a layout was complete"
                   : found.error.empty() ? "native SVGnest parity genetic search failed"
                                         : found.error;
    result.stats.placement_ms = result.stats.solver_ms = whole_ms_since(start);
    result.stats.notes.push_back("Genetic search failed before final placement.");
    log_contour_solver_line(context, "genetic search failed: " + result.error + ".");
    return result;
  }
  result.stats.notes.push_back(
      "Genetic search elapsed_ms=" + std::to_string(found.elapsed_ms) +
      ", evaluations=" + std::to_string(found.evaluations) +
      ", cached_fitness_hits=" + std::to_string(evaluate.cached_fitness_hits()) +
      ", generations=" + std::to_string(found.generations) +
      ", parallel_fitness_threads=" + std::to_string(found.parallel_fitness_threads) +
      ", single_source_fast=" + (single_source_fast ? "1" : "0") +
      ", best_fitness=" + format_fixed(found.best_fitness) + ".");
  log_contour_solver_line(context, "genetic search finished in " +
                                       std::to_string(found.elapsed_ms) +
                                       "ms; evaluations=" + std::to_string(found.evaluations) +
                                       ", best_fitness=" + format_fixed(found.best_fitness) + ".");

  ExperimentalContourGeneticCandidate best;
  best.order = found.best_order;
  best.rotations = found.best_rotations;
  PlacementWorkerResult worker;
  std::vector<std::uint64_t> order;
  const bool cached = evaluate.take(best, worker, order);
  PlacementWorkerRequest final_request;
  if (!cached) {
    final_request = build_placement_worker_request(instances, best, settings, &order, true, true);
  }
  if (is_cancel_requested(callbacks)) return cancel_svgnest(std::move(result), start, context);
  if (cached) {
    log_contour_solver_line(context, "reusing cached placement worker evaluation.");
  } else {
    log_contour_solver_line(context, "running final placement worker evaluation.");
    ContourPlacementCallbacks final_callbacks = FitnessEvaluation::board_callbacks(board, 0);
    final_callbacks.log = callbacks.log;
    final_callbacks.ping = callbacks.ping;
    final_callbacks.cancel = callbacks.cancel;
    worker = run_placement_worker(final_request, run_cache, final_callbacks);
  }
  if (is_cancel_requested(callbacks) || worker.stats.cancelled) {
    return cancel_svgnest(std::move(result), start, context);
  }
  if (!worker.ok) {
    result.error =
        worker.error.empty() ? "native SVGnest parity placement worker failed" : worker.error;
    result.stats.placement_ms = result.stats.solver_ms = whole_ms_since(start);
    result.stats.notes.push_back("Final placement worker failed before materialization.");
    log_contour_solver_line(context, "final placement worker failed: " + result.error + ".");
    return result;
  }
  result.stats.notes.push_back(std::string("Final placement worker result=") +
                               (cached ? "cached" : "evaluated") + ".");
  result.placement = materialize_worker_result(worker, instances, order, parts.size());
  // The search only weighs extra sheets; the layout itself never exceeds the limit.
  const std::size_t beyond = limit_sheet_count(result.placement, settings.max_sheets);
  if (beyond > 0) {
    result.stats.notes.push_back("Sheet limit " + std::to_string(settings.max_sheets) + " left " +
                                 std::to_string(beyond) + " placed copies unplaced.");
  }
  result.stats.placement_ms = result.stats.solver_ms = whole_ms_since(start);
  result.stats.placement_stats = result.placement.stats;
  result.stats.sheets = result.placement.sheets.size();
  result.stats.placed = count_placed_parts(result.placement);
  result.stats.unplaced = result.placement.unplaced.size();
  result.stats.notes.push_back("Placement worker: " + format_placement_worker_stats(worker.stats) +
                               ".");
  log_contour_solver_line(context, "SVGnest-parity placement finished in " +
                                       std::to_string(result.stats.placement_ms) +
                                       "ms; placed=" + std::to_string(result.stats.placed) +
                                       ", unplaced=" + std::to_string(result.stats.unplaced) + ".");
  result.ok = true;
  return result;
}

}  // namespace ryn
