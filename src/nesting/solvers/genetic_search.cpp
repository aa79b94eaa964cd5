/*
 * Evolves placement orders and rotations of the solver shapes and returns the best candidate the
 * fitness callback scored. A run checks the request, resolves the settings, seeds a population and
 * then repeats a cycle: score the unscored individuals, merge the scores into the result, and
 * breed the next population from the sorted old one. Scoring may run on several threads, but
 * merging, breeding and random draws stay on the calling thread, which keeps the outcome
 * independent of worker timing. Cancel, stop and the time budget are polled between fitness calls,
 * so a call that has begun is left to return by itself. Cancelling makes the run fail, while a
 * stop, a spent budget or a stall still delivers the best candidate found so far.
 */
#include "nesting/solvers/genetic_search.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>

#include "core/thread_pool.h"

namespace ryn {
namespace {

using Candidate = ExperimentalContourGeneticCandidate;

// Each thread has its own copy, written on entry to the worker loop. A thread that has not entered
// that loop reads 0, the index expected for sequential evaluation.
thread_local std::size_t current_fitness_worker = 0;
using TimePoint = std::chrono::steady_clock::time_point;

// State of one run. The request is held by reference and must outlive the object, and run() moves
// the result out at its end, so an object serves for a single run.
class GeneticSearch {
 public:
  explicit GeneticSearch(const ExperimentalContourGeneticSearchRequest& request)
      : request_(request) {}

  ExperimentalContourGeneticSearchResult run();

 private:
  TimePoint now() const {
    return request_.clock ? request_.clock() : std::chrono::steady_clock::now();
  }
  // A clock that steps backwards gives 0 here. Casting a negative count to unsigned would give a
  // huge value and trip the time budget at once.
  std::uint64_t elapsed_ms() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start_).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  }
  // The comparison is strict: with a budget of 1500 ms, 1500 still passes and 1501 ends the run.
  // Time counts from the start of run(), so building the population uses up budget too.
  bool budget_exceeded() const {
    return settings_.time_budget_enabled && elapsed_ms() > settings_.time_budget_ms;
  }
  bool cancel_requested() const { return request_.cancel && request_.cancel(); }
  bool stop_requested() const { return request_.stop && request_.stop(); }
  // A score taken, unless the stop broke the placement off: it then has no finite score.
  bool counts(double fitness) const { return std::isfinite(fitness) || !stop_requested(); }
  // The counters and any best candidate found so far stay in the result; ok and cancelled tell the
  // caller that the run did not finish.
  ExperimentalContourGeneticSearchResult finish_cancelled() {
    result_.cancelled = true;
    result_.ok = false;
    result_.error.clear();
    return finish();
  }
  ExperimentalContourGeneticSearchResult finish() {
    result_.elapsed_ms = elapsed_ms();
    return std::move(result_);
  }

  bool build_population();  // false when cancelled
  // Gives one slot per pending individual. Slots that were not scored keep ok false, and the
  // caller has to skip them.
  std::vector<ExperimentalContourGeneticEvaluation> evaluate(bool& timed_out, bool& stopped);
  void evaluate_parallel(const std::vector<std::uint64_t>& pending,
                         std::vector<ExperimentalContourGeneticEvaluation>& slots, bool& timed_out,
                         bool& stopped);
  void breed();
  std::uint64_t select_weighted(std::int32_t exclude);
  std::pair<Candidate, Candidate> crossover(const Candidate& male, const Candidate& female);
  Candidate mutate(const Candidate& individual);
  double random_rotation(const ContourSolverShape& shape);

  const ExperimentalContourGeneticSearchRequest& request_;
  ExperimentalContourGeneticResolvedSettings settings_;
  // Filled when the request brings no generator. rng_ points either here or at the borrowed one,
  // and it must be set before the population is built, because mutation draws from it.
  std::unique_ptr<ExperimentalContourGeneticMt19937Rng> own_rng_;
  ExperimentalContourGeneticRng* rng_ = nullptr;
  TimePoint start_;
  ExperimentalContourGeneticSearchResult result_;
  // Evaluation slots refer to individuals by position, so this must not be reordered between
  // evaluate() and the merge of its slots in run().
  std::vector<Candidate> population_;
};

bool same_individual(const Candidate& a, const Candidate& b) {
  if (a.order != b.order || a.rotations.size() != b.rotations.size()) return false;
  for (std::size_t i = 0; i < a.rotations.size(); ++i) {
    if (!same_rotation(a.rotations[i], b.rotations[i])) return false;
  }
  return true;
}

// Turns NaN and both infinities into plus infinity, the worst score. A NaN would break the
// ordering that the sort in breed() relies on, and a minus infinity would win as the best.
double score(double v) { return std::isfinite(v) ? v : std::numeric_limits<double>::infinity(); }

ExperimentalContourGeneticSearchResult GeneticSearch::run() {
  start_ = now();
  if (!request_.fitness) {
    result_.error = "fitness callback is required";
    return finish();
  }
  const ExperimentalContourGeneticSettings& s = request_.settings;
  // A NaN or an infinity fails the isfinite test, zero and negative values fail the second one. ok
  // is still false at this point, so setting the error text is enough to report failure.
  if (!std::isfinite(s.sheet_width) || !(s.sheet_width > 0.0) || !std::isfinite(s.max_length) ||
      !(s.max_length > 0.0)) {
    result_.error = "sheet_width and max_length must be finite positive values";
    return finish();
  }
  if (cancel_requested()) return finish_cancelled();
  settings_ = resolve_contour_genetic_settings(request_);
  result_.generation_limit = settings_.generations;
  result_.population_size = settings_.population_size;
  result_.source_groups = settings_.source_groups;
  result_.single_source_group = settings_.single_source_group;
  result_.repeated_copies = settings_.repeated_copies;
  result_.parallel_fitness_threads = settings_.parallel_fitness_threads;
  if (request_.rng) {
    rng_ = request_.rng;
  } else {
    own_rng_ = std::make_unique<ExperimentalContourGeneticMt19937Rng>();
    rng_ = own_rng_.get();
  }
  if (!build_population()) return finish_cancelled();

  // has_best and previous exist for stall detection: they hold the best fitness as it stood after
  // the preceding generation.
  bool has_best = false;
  double previous = 0.0;
  for (std::uint64_t g = 0; g < settings_.generations; ++g) {
    if (cancel_requested()) return finish_cancelled();
    if (stop_requested()) {
      result_.stopped = true;
      break;
    }
    ++result_.generations;
    bool timed_out = false;
    bool stopped = false;
    const std::vector<ExperimentalContourGeneticEvaluation> slots = evaluate(timed_out, stopped);
    // A cancel during scoring drops this generation's scores before they are merged.
    if (cancel_requested()) return finish_cancelled();
    if (timed_out) result_.timed_out = true;
    if (stopped) result_.stopped = true;
    // Slots come in ascending population index whatever order the workers finished in, and the
    // comparison below is strict, so of two equal scores the lower index wins on every run.
    for (const ExperimentalContourGeneticEvaluation& slot : slots) {
      if (!slot.ok || slot.index >= population_.size()) continue;
      Candidate& c = population_[slot.index];
      c.fitness = slot.fitness;
      c.evaluated = true;
      ++result_.evaluations;
      // The test on best_generation lets the first scored candidate in even when its fitness is
      // infinite, since infinity is not less than infinity. A search in which nothing could be
      // placed well therefore still returns an order.
      if (result_.best_generation < 0 || slot.fitness < result_.best_fitness) {
        result_.best_order = c.order;
        result_.best_rotations = c.rotations;
        result_.best_fitness = slot.fitness;
        result_.best_generation = static_cast<std::int32_t>(g);
      }
    }
    // Comes after the merge, so scores finished before the stop or the timeout still count.
    if (result_.timed_out || result_.stopped) break;
    if (result_.best_generation >= 0) {
      // With a previous best of 100 and a min_improvement of 0.0001, a new best of 99.99995 counts
      // as a stall and 99.999 resets the count. previous moves on in both cases, so a series of
      // tiny gains does not add up to one improvement.
      if (!has_best || result_.best_fitness < previous - settings_.min_improvement) {
        result_.stall_count = 0;
      } else {
        ++result_.stall_count;
      }
      has_best = true;
      previous = result_.best_fitness;
    }
    // Not tested after the last generation, so stopped_on_stall means that generations were really
    // skipped.
    if (settings_.stop_on_stall && g + 1 < settings_.generations &&
        result_.stall_count >= settings_.stall_generations) {
      result_.stopped_on_stall = true;
      break;
    }
    if (g + 1 < settings_.generations) {
      if (cancel_requested()) return finish_cancelled();
      breed();
    }
  }
  // One scored individual is enough for success, also when the run timed out or was stopped.
  result_.ok = result_.best_generation >= 0;
  if (!result_.ok) result_.error = "no individual was evaluated";
  return finish();
}

// Starts with the unmutated initial candidate, adds seeded rotation patterns when shapes repeat,
// and fills the rest with mutations of the first. With a population size of 5 and four distinct
// seeds, no mutant is added.
bool GeneticSearch::build_population() {
  const std::vector<ContourSolverShape>& shapes = request_.shapes;
  const double w = request_.settings.sheet_width;
  const double l = request_.settings.max_length;
  population_.reserve(settings_.population_size);
  Candidate first;
  first.order = initial_part_order(shapes);
  first.rotations = initial_rotations(shapes, first.order, w, l);
  population_.push_back(first);
  if (cancel_requested()) return false;
  if (settings_.repeated_copies) {
    // Two angle pairs, each tried with both values of the starting flag. The initial order is
    // kept, so these seeds vary rotation alone.
    const struct {
      double a;
      double b;
      bool start_with_b;
    } seeds[] = {{0, 180, false}, {90, 270, false}, {0, 180, true}, {90, 270, true}};
    for (const auto& seed : seeds) {
      if (population_.size() >= settings_.population_size || shapes.empty()) break;
      Candidate c;
      c.order = first.order;
      c.rotations = seeded_rotations(shapes, c.order, seed.a, seed.b, seed.start_with_b, w, l);
      // A seed whose length does not match the shapes is skipped, as order and rotations are read
      // in parallel by position.
      if (c.order.size() != shapes.size() || c.rotations.size() != shapes.size()) continue;
      // Repeats are left out because scoring one costs a full fitness call and brings nothing new.
      const bool duplicate = std::any_of(population_.begin(), population_.end(),
                                         [&](const Candidate& p) { return same_individual(p, c); });
      if (!duplicate) population_.push_back(std::move(c));
    }
  }
  while (population_.size() < settings_.population_size) {
    if (cancel_requested()) return false;
    population_.push_back(mutate(population_.front()));
  }
  return true;
}

// Works in two passes: collect the individuals without a score, then score them. The elite carried
// over by breed() is already marked evaluated and is not scored again.
std::vector<ExperimentalContourGeneticEvaluation> GeneticSearch::evaluate(bool& timed_out,
                                                                          bool& stopped) {
  std::vector<std::uint64_t> pending;
  for (std::size_t i = 0; i < population_.size(); ++i) {
    if (population_[i].evaluated) continue;
    if (cancel_requested()) break;
    if (stop_requested()) {
      stopped = true;
      break;
    }
    if (budget_exceeded()) {
      timed_out = true;
      break;
    }
    pending.push_back(i);
  }
  std::vector<ExperimentalContourGeneticEvaluation> slots(pending.size());
  if (pending.empty() || cancel_requested()) return slots;
  // A single pending individual is scored on the calling thread even when more threads are
  // allowed.
  if (std::min<std::uint64_t>(settings_.parallel_fitness_threads, pending.size()) > 1) {
    evaluate_parallel(pending, slots, timed_out, stopped);
    return slots;
  }
  for (std::size_t k = 0; k < pending.size(); ++k) {
    if (cancel_requested()) break;
    if (stop_requested()) {
      stopped = true;
      break;
    }
    if (budget_exceeded()) {
      timed_out = true;
      break;
    }
    const double fitness = score(request_.fitness(population_[pending[k]]));
    // An infinite score counts as a real result unless a stop has been requested; then it may come
    // from a placement that was broken off, and its slot stays unset.
    if (!counts(fitness)) {
      stopped = true;
      break;
    }
    slots[k].index = pending[k];
    slots[k].fitness = fitness;
    slots[k].ok = true;
  }
  return slots;
}

// Workers share a counter and write to separate slots, and the population is just read here, so
// the slots need no lock. The locals captured by reference require that the workers have finished
// when run_worker_threads returns.
void GeneticSearch::evaluate_parallel(const std::vector<std::uint64_t>& pending,
                                      std::vector<ExperimentalContourGeneticEvaluation>& slots,
                                      bool& timed_out, bool& stopped) {
  const std::uint64_t workers =
      std::min<std::uint64_t>(settings_.parallel_fitness_threads, pending.size());
  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> worker_timed_out{false};
  std::atomic<bool> worker_stopped{false};
  const auto loop = [&](std::size_t worker) {
    current_fitness_worker = worker;
    for (;;) {
      if (cancel_requested()) return;
      if (stop_requested()) {
        worker_stopped = true;
        return;
      }
      // The atomic increment gives each position to one worker. A position claimed just before the
      // budget check fails stays unscored, with ok false in its slot.
      const std::uint64_t k = next.fetch_add(1);
      if (k >= pending.size()) return;
      if (budget_exceeded()) {
        worker_timed_out = true;
        return;
      }
      const double fitness = score(request_.fitness(population_[pending[k]]));
      if (!counts(fitness)) {
        worker_stopped = true;
        return;
      }
      slots[k].index = pending[k];
      slots[k].fitness = fitness;
      slots[k].ok = true;
    }
  };
  run_worker_threads(static_cast<std::size_t>(workers), loop);
  // The flags are raised but not cleared, so a timeout or stop noted while the pending list was
  // collected survives.
  if (worker_timed_out) timed_out = true;
  if (worker_stopped) stopped = true;
}

// Replaces the population with one of equal size: the best individual unchanged, then mutated
// children of weighted parent pairs.
void GeneticSearch::breed() {
  if (population_.size() < 2) return;
  // select_weighted() favours low positions, so the best must come first. The stable sort keeps
  // ties in place and the result repeatable; individuals without a score hold infinity and go to
  // the end.
  std::stable_sort(population_.begin(), population_.end(),
                   [](const Candidate& a, const Candidate& b) { return a.fitness < b.fitness; });
  std::vector<Candidate> next;
  next.reserve(population_.size());
  next.push_back(population_.front());
  while (next.size() < population_.size()) {
    const std::uint64_t a = select_weighted(-1);
    const std::uint64_t b = select_weighted(static_cast<std::int32_t>(a));
    auto children = crossover(population_[a], population_[b]);
    next.push_back(mutate(children.first));
    // Each pair gives two children, but the second may not fit. A population of 4 takes the elite,
    // two children of the first pair and one of the second.
    if (next.size() < population_.size()) next.push_back(mutate(children.second));
  }
  population_ = std::move(next);
}

// Picks a position with weights that halve along the pool. For a pool of 5 the intervals end at
// 0.2, 0.3, 0.35, 0.375 and 0.3875; a draw beyond the last one, or exactly on a border, returns
// the first entry. An exclude below zero leaves nobody out.
std::uint64_t GeneticSearch::select_weighted(std::int32_t exclude) {
  std::vector<std::uint64_t> pool;
  for (std::size_t i = 0; i < population_.size(); ++i) {
    if (exclude < 0 || i != static_cast<std::size_t>(exclude)) pool.push_back(i);
  }
  if (pool.empty()) return 0;
  const double r = rng_->next_double();
  double w = 1.0 / static_cast<double>(pool.size());
  double lower = 0.0;
  double upper = w;
  for (std::uint64_t j : pool) {
    if (lower < r && r < upper) return j;
    lower = upper;
    w *= 0.5;
    upper += w;
  }
  return pool.front();
}

// Each child takes the head of one parent and then the missing shapes in the order of the other.
// With male 0 1 2 3, female 3 1 0 2 and a cut of 2, the children are 0 1 3 2 and 3 1 0 2. A shape
// brings along the rotation it had in the parent it was taken from.
std::pair<Candidate, Candidate> GeneticSearch::crossover(const Candidate& male,
                                                         const Candidate& female) {
  const std::size_t n = male.order.size();
  if (n == 0 || female.order.size() != n || male.rotations.size() != n ||
      female.rotations.size() != n) {
    return {};
  }
  const double r = rng_->next_double();
  // Keeps the cut away from the ends when there are enough shapes: for n = 10 it lies between 1
  // and 8. With n = 1 the cut is 0 and each child copies the other parent.
  const double t = std::isfinite(r) ? std::clamp(r, 0.1, 0.9) : 0.1;
  const auto cut = static_cast<std::size_t>(std::round(static_cast<double>(n - 1) * t));
  const std::size_t s = request_.shapes.size();
  Candidate one;
  Candidate two;
  std::vector<bool> used_one(s, false);
  std::vector<bool> used_two(s, false);
  // Skips shapes the child already has, which keeps its order free of duplicates, and indices
  // outside the request, which would overrun the used flags.
  const auto take = [&](Candidate& child, std::vector<bool>& used, std::uint64_t shape,
                        double rotation) {
    if (shape >= s || used[shape]) return;
    child.order.push_back(shape);
    child.rotations.push_back(rotation);
    used[shape] = true;
  };
  for (std::size_t i = 0; i < cut && i < n; ++i) {
    take(one, used_one, male.order[i], male.rotations[i]);
    take(two, used_two, female.order[i], female.rotations[i]);
  }
  for (std::size_t i = 0; i < n; ++i) take(one, used_one, female.order[i], female.rotations[i]);
  for (std::size_t i = 0; i < n; ++i) take(two, used_two, male.order[i], male.rotations[i]);
  return {std::move(one), std::move(two)};
}

// Works on a copy and resets its score, so that evaluate() picks the child up even if its parent
// was scored.
Candidate GeneticSearch::mutate(const Candidate& individual) {
  Candidate c = individual;
  c.fitness = std::numeric_limits<double>::infinity();
  c.evaluated = false;
  // The rate is in percent: 10 becomes a chance of 0.1 per position for each of the two mutations.
  const double p = settings_.mutation_rate * 0.01;
  const std::size_t n = c.order.size();
  for (std::size_t i = 0; i < n; ++i) {
    const double r1 = rng_->next_double();
    if (r1 < p && i + 1 < n) {
      // The rotation moves with its shape. The swapped shape is now at the next position and can
      // be swapped again there, so it may travel several places in one pass.
      std::swap(c.order[i], c.order[i + 1]);
      if (i + 1 < c.rotations.size()) std::swap(c.rotations[i], c.rotations[i + 1]);
    }
    // Drawn after the swap, so the new rotation is picked for the shape that now stands at this
    // position.
    const double r2 = rng_->next_double();
    if (r2 < p && c.order[i] < request_.shapes.size() && i < c.rotations.size()) {
      c.rotations[i] = random_rotation(request_.shapes[c.order[i]]);
    }
  }
  return c;
}

// Picks among the rotations at which the shape fits the sheet, or gives 0 when there is none. With
// a probability of 0.85, draws below 0.85 choose from the orthogonal ones and the rest from the
// whole fitting list.
double GeneticSearch::random_rotation(const ContourSolverShape& shape) {
  const std::vector<double> f =
      fitting_rotations(shape, request_.settings.sheet_width, request_.settings.max_length);
  if (f.empty()) return 0.0;
  const std::vector<double> o = orthogonal_rotations(f);
  if (o.empty()) return f[rng_->uniform_index(f.size())];
  const double r = rng_->next_double();
  if (settings_.orthogonal_rotation_probability > r) return o[rng_->uniform_index(o.size())];
  return f[rng_->uniform_index(f.size())];
}

}  // namespace

std::size_t genetic_fitness_worker_index() { return current_fitness_worker; }

// Maps a draw to 0 .. n - 1; n = 4 with a draw of 0.99 gives 3. Out-of-range or NaN values from a
// custom generator are pulled into range first. For n below 2 nothing is drawn, so the random
// sequence does not advance.
std::uint64_t ExperimentalContourGeneticRng::uniform_index(std::uint64_t n) {
  if (n < 2) return 0;
  double u = next_double();
  if (!std::isfinite(u) || u < 0.0) u = 0.0;
  if (u >= 1.0) u = std::nextafter(1.0, 0.0);
  // The product can round up to n when n is very large; the minimum keeps the index valid.
  return std::min(static_cast<std::uint64_t>(std::floor(static_cast<double>(n) * u)), n - 1);
}

double ExperimentalContourGeneticMt19937Rng::next_double() {
  return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
}

// Replaces zero settings by values derived from the shape count and its repetition. Nine shapes of
// one name give a population of 5, 1 generation, a budget of 1000 + 180 * 9 = 2620 ms and a stall
// limit of 1.
ExperimentalContourGeneticResolvedSettings resolve_contour_genetic_settings(
    const ExperimentalContourGeneticSearchRequest& request, unsigned thread_cap) {
  const ExperimentalContourGeneticSettings& s = request.settings;
  ExperimentalContourGeneticResolvedSettings r;
  const std::uint64_t n = request.shapes.size();
  std::map<std::string, std::uint64_t> groups;
  for (std::uint64_t i = 0; i < n; ++i) {
    const ContourSolverShape& shape = request.shapes[i];
    // Copies are recognised by name, then by id; a shape with neither is keyed by its index and so
    // is not grouped with other unnamed shapes.
    ++groups[!shape.name.empty() ? shape.name : !shape.id.empty() ? shape.id : std::to_string(i)];
  }
  std::uint64_t largest = 0;
  for (const auto& [key, count] : groups) largest = std::max(largest, count);
  r.source_groups = groups.size();
  r.single_source_group = r.source_groups == 1 && n >= 6;
  r.repeated_copies = n >= 6 && largest >= 3;
  // Without shapes there is nothing to vary, so even explicit counts from the request give way to
  // a single trial.
  if (n == 0) {
    r.population_size = 1;
    r.generations = 1;
  } else {
    const std::uint64_t cap = r.single_source_group ? 5 : r.repeated_copies ? 10 : 12;
    r.population_size =
        s.population_size != 0 ? s.population_size : std::min(std::max<std::uint64_t>(n, 4), cap);
    // Distinct shapes get about one generation per three shapes, held between 3 and 6: 12 shapes
    // give 4, 20 shapes give 6.
    r.generations = s.generations != 0      ? s.generations
                    : r.single_source_group ? 1
                    : r.repeated_copies
                        ? 2
                        : std::min<std::uint64_t>(std::max<std::uint64_t>((n + 2) / 3, 3), 6);
  }
  // The automatic budget stays between 1500 and 8000 ms: 2 shapes get 1500, 20 get 4600 and 39 or
  // more get 8000.
  r.time_budget_ms =
      s.time_budget_ms != 0
          ? s.time_budget_ms
          : std::max<std::uint64_t>(std::min<std::uint64_t>(1000 + 180 * n, 8000), 1500);
  r.stall_generations =
      s.stall_generations != 0 ? s.stall_generations : (r.repeated_copies ? 1 : 2);
  r.mutation_rate = s.mutation_rate;
  r.orthogonal_rotation_probability = std::isfinite(s.orthogonal_rotation_probability)
                                          ? std::clamp(s.orthogonal_rotation_probability, 0.0, 1.0)
                                          : 0.0;
  r.min_improvement = s.min_improvement >= 0.0 ? s.min_improvement : 0.0;  // NaN gives 0
  if (s.parallel_fitness_threads <= 1) {
    r.parallel_fitness_threads = 1;
  } else {
    r.parallel_fitness_threads =
        thread_cap != 0 ? std::min<std::uint64_t>(s.parallel_fitness_threads, thread_cap)
                        : s.parallel_fitness_threads;
  }
  r.time_budget_enabled = s.time_budget_enabled;
  r.stop_on_stall = s.stop_on_stall;
  return r;
}

ExperimentalContourGeneticSearchResult run_contour_genetic_search(
    const ExperimentalContourGeneticSearchRequest& request) {
  GeneticSearch search(request);
  return search.run();
}

}  // namespace ryn
