/*
 * Applies background removal, then knockout and halftone, to one RGBA buffer and measures what
 * stays visible. SharedProcessedEffects::run hashes a request into a key, then answers from a kept
 * result, waits for a run with the same key, or becomes the owner that does the work and publishes
 * it. The two-argument pipeline function checks the dimensions and turns exceptions into failed
 * results, which lets an owner go on to publish. The same field hasher also names the preview
 * files in the cache folder, with a different leading text for each kind of key.
 */
#include "ai/processed_effects.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/hash.h"
#include "core/utf8_path.h"
#include "rip/engine/alpha_effects.h"

namespace ryn {
namespace {

// The largest count whose four bytes per pixel still fit 64 bits: (2^62 - 1) * 4 is 2^64 - 4.
constexpr std::uint64_t kMaxPixels = (std::uint64_t{1} << 62) - 1;

// Keeps the width and height but drops pixels and bounds, so no half-processed picture travels
// with an error.
ProcessedEffectsResult failed(ProcessedEffectsResult r, std::string error) {
  r.pixels.clear();
  r.visible_bounds = {};
  r.ok = false;
  r.error = std::move(error);
  return r;
}

// Steps that may throw: background removal, knockout and halftone, the visible-bounds scan.
ProcessedEffectsResult run_effects(ProcessedEffectsRequest& request, const BackgroundRemover& remove,
                                   ProcessedEffectsResult r) {
  const std::uint32_t w = request.width, h = request.height;
  const std::uint64_t bytes = std::uint64_t{w} * h * 4;
  std::vector<std::uint8_t> pixels = std::move(request.pixels);

  if (request.background_removal_enabled) {
    BackgroundRemovalResult removed =
        remove(pixels, w, h, resolve_background_removal_options(std::move(request.background_options), true));
    if (!removed.success) {
      return failed(std::move(r), removed.error.empty() ? "Background Removal failed to produce processed pixels."
                                                        : std::move(removed.error));
    }
    if (removed.rgba.size() != bytes) {
      return failed(std::move(r), "Background Removal returned an invalid processed RGBA size.");
    }
    pixels = std::move(removed.rgba);
  }

  if (request.knockout_enabled || request.halftone_enabled) {
    const ImageProcessingSettings effects = effect_only_image_processing_settings(
        request.settings, request.knockout_enabled, request.halftone_enabled);
    std::string error;
    if (!apply_halftone_effect(pixels, w, h, effects, nullptr, &error)) {
      return failed(std::move(r), error.empty() ? "Knockout/halftone processing failed." : std::move(error));
    }
    if (pixels.size() != bytes) {
      return failed(std::move(r), "Knockout/halftone processing returned an invalid RGBA size.");
    }
  }

  // The minima start past the image and the maxima at 0, so the first visible pixel sets all four.
  // Rows come in rising order, which is why max_y needs no comparison.
  std::uint32_t min_x = w, min_y = h, max_x = 0, max_y = 0;
  bool any = false;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = pixels.data() + std::size_t{y} * w * 4;
    for (std::uint32_t x = 0; x < w; ++x) {
      if (row[std::size_t{x} * 4 + 3] == 0) continue;
      any = true;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = y;
    }
  }
  if (!any) return failed(std::move(r), kProcessedEffectsNothingVisible);
  // Both ends are inclusive, hence the + 1: visible columns 3 to 7 give x 3 and width 5.
  r.visible_bounds = {min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
  r.pixels = std::move(pixels);
  r.ok = true;
  return r;
}

// One key field: its bytes, then "|".
struct KeyHasher {
  std::uint64_t hash = kFnv1a64SystemBasis;

  // The separator keeps neighbouring fields apart: "ab" then "c" hashes as ab|c|, "a" then "bc" as
  // a|bc|.
  void text(std::string_view t) {
    hash = fnv1a64_update(hash, t.data(), t.size());
    hash = fnv1a64_update(hash, "|", 1);
  }
  template <class Int>
  void integer(Int v) {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    text(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
  }
  void flag(bool v) { integer(v ? 1 : 0); }
  // printf "%f" of the value, as the classic "C" locale writes it: six decimals, no exponent.
  void real(float v) {
    char buf[400];  // the largest float has 39 integer digits
    const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::fixed, 6);
    text(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
  }
};

std::uint64_t effect_preview_cache_key(const EffectPreviewCacheRequest& q);

}  // namespace

ProcessedEffectsResult run_processed_effects_pipeline(ProcessedEffectsRequest request) {
  static SharedProcessedEffects* shared =  // never destroyed: worker threads may still use it
      new SharedProcessedEffects(BackgroundRemover(remove_background));
  return shared->run(std::move(request));
}

ProcessedEffectsResult run_processed_effects_pipeline(ProcessedEffectsRequest request,
                                                      const BackgroundRemover& remove) {
  ProcessedEffectsResult r;
  r.width = request.width;
  r.height = request.height;
  // Widened before multiplying, so two 32-bit sides cannot overflow. The zero test keeps the scan
  // from running on an empty image, and the size test below makes the indexes into the input
  // pixels valid.
  const std::uint64_t count = std::uint64_t{request.width} * request.height;
  if (count == 0 || count > kMaxPixels) {
    return failed(std::move(r), "Processed effect input dimensions are empty or too large.");
  }
  if (request.pixels.size() != count * 4) {
    return failed(std::move(r), "Processed effect input RGBA size does not match its dimensions.");
  }
  try {
    return run_effects(request, remove, std::move(r));
  } catch (const std::exception& e) {
    // r was moved into run_effects, so the handlers build a fresh result. The dimensions in
    // request are untouched by the moves.
    ProcessedEffectsResult f;
    f.width = request.width;
    f.height = request.height;
    f.error = std::string("Processed effect pipeline failed: ") + e.what();
    return f;
  } catch (...) {
    ProcessedEffectsResult f;
    f.width = request.width;
    f.height = request.height;
    f.error = "Processed effect pipeline failed unexpectedly.";
    return f;
  }
}

namespace {

// The halftone, knockout and background-removal settings that change the picture.
void mix_effect_settings(KeyHasher& k, const ImageProcessingSettings& s, const BackgroundRemovalOptions& o) {
  k.flag(s.halftone_enabled);
  if (s.halftone_enabled) {
    k.text(halftone_pattern_name(s.halftone_pattern));
    k.real(s.halftone_cell_px);
    k.real(s.halftone_angle_degrees);
    k.flag(s.halftone_from_center);
    k.real(s.halftone_wave_amplitude_px);
    k.real(s.halftone_wave_length_px);
    k.real(s.halftone_wave_phase_degrees);
  }
  k.flag(s.color_knockout_enabled);
  if (s.color_knockout_enabled) {
    k.integer(s.knockout_color_rgb);
    k.real(s.knockout_tolerance_pct);
    k.real(s.knockout_softness_pct);
  }

  k.flag(o.enabled);
  if (o.enabled) {
    // Every setting in declaration order; the hint mask's size and content hash come last.
    k.text(background_removal_method_name(static_cast<std::int32_t>(o.method)));
    k.text(background_alpha_mode_name(o.alpha_mode));
    k.real(o.min_opacity);
    k.integer(o.min_edge_alpha);
    k.integer(o.edge_feather_radius);
    k.integer(o.edge_choke);
    k.flag(o.remove_holes);
    k.flag(o.remove_specks);
    k.integer(o.max_speck_pixels);
    k.flag(o.fill_holes);
    k.integer(o.max_hole_pixels);
    k.flag(o.keep_largest);
    k.text(background_sample_mode_name(static_cast<std::int32_t>(o.sample_mode)));
    k.flag(o.has_manual_color);
    for (const std::uint8_t c : o.manual_color_rgb) k.integer(static_cast<int>(c));
    k.real(o.tolerance);
    k.flag(o.auto_tolerance);
    k.real(o.ai_threshold);
    k.real(o.ai_soft_low);
    k.real(o.ai_soft_high);
    k.text(o.model_path);
    k.text(o.device);
    k.flag(o.mask_overlay);
    k.flag(o.checkerboard);
    k.flag(o.debug);
    k.integer(o.hint_width);
    k.integer(o.hint_height);
    k.text(hash_hex16(fnv1a64_bytes(o.hint_mask.data(), o.hint_mask.size())));
  }
}

// The leading text belongs to the hash: altering it, or adding or reordering fields, gives
// previews new file names. Size and write time are included so that a source replaced under the
// same path gets another key.
std::uint64_t effect_preview_cache_key(const EffectPreviewCacheRequest& q) {
  KeyHasher k;
  k.text("effect_preview_v8_hint_tail_cache");
  k.text(q.file_stem);
  k.text(q.source_path);
  k.text(q.preview_source_path);
  k.integer(q.preview_source_size);
  k.integer(q.preview_source_write_time);
  k.integer(q.pixel_width);
  k.integer(q.pixel_height);
  for (const std::uint32_t v : q.reserved) k.integer(v);
  k.integer(q.page_index);

  mix_effect_settings(k, q.settings, q.background_options);
  return k.hash;
}

}  // namespace

// Must be called before the pixels are moved out of the request, as it reads all of them.
std::uint64_t processed_effects_request_key(const ProcessedEffectsRequest& request) {
  KeyHasher k;
  k.text("processed_effects_request_v1");
  k.integer(request.width);
  k.integer(request.height);
  k.integer(request.pixels.size());
  // The pixels eight bytes at a time (FNV-1a's step on words), then the bytes left over.
  std::uint64_t pixels = kFnv1a64SystemBasis;
  // Three pixels make 12 bytes: one word, then 4 bytes through fnv1a64_update. memcpy avoids an
  // unaligned read, and the word takes the machine's byte order.
  const std::size_t words = request.pixels.size() / 8;
  for (std::size_t i = 0; i < words; ++i) {
    std::uint64_t word = 0;
    std::memcpy(&word, request.pixels.data() + i * 8, 8);
    pixels = (pixels ^ word) * 0x100000001B3ULL;
  }
  pixels = fnv1a64_update(pixels, request.pixels.data() + words * 8, request.pixels.size() - words * 8);
  k.integer(pixels);
  k.flag(request.background_removal_enabled);
  k.flag(request.knockout_enabled);
  k.flag(request.halftone_enabled);
  // The settings as the pipeline applies them.
  const ImageProcessingSettings effects = effect_only_image_processing_settings(
      request.settings, request.knockout_enabled, request.halftone_enabled);
  BackgroundRemovalOptions background;
  if (request.background_removal_enabled) {
    // A copy, so that clearing the callback here leaves the request's own one in place for the
    // real run.
    BackgroundRemovalOptions given = request.background_options;
    given.cancel_requested = nullptr;
    background = resolve_background_removal_options(std::move(given), true);
  }
  mix_effect_settings(k, effects, background);
  return k.hash;
}

// State::mutex guards running, kept and the waiters counts; each Run's own mutex guards done and
// result. run() never holds both at once. remove and kept_bytes are set by the constructor and
// only read afterwards.
struct SharedProcessedEffects::State {
  // One run in progress: the requests that wait for it, and its result once done.
  struct Run {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    int waiters = 0;  // counted under State::mutex
    ProcessedEffectsResult result;
  };
  struct Kept {
    std::uint64_t key;
    ProcessedEffectsResult result;
  };

  BackgroundRemover remove;
  std::uint64_t kept_bytes;
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<Run>> running;
  std::deque<Kept> kept;  // newest first

  // The caller holds State::mutex. A result larger than the whole budget is refused, so the entry
  // just added always fits, and the list is cut at the first entry that passes the limit. With 64
  // MiB and entries of 30, 30 and 10 MiB, the sum reaches 70 at index 2 and two remain.
  void keep(std::uint64_t key, const ProcessedEffectsResult& result) {
    if (!result.ok || result.pixels.size() > kept_bytes) return;
    kept.push_front({key, result});
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      bytes += kept[i].result.pixels.size();
      if (bytes > kept_bytes) {
        kept.resize(i);
        break;
      }
    }
  }
};

SharedProcessedEffects::SharedProcessedEffects(BackgroundRemover remove, std::uint64_t kept_bytes)
    : state_(std::make_unique<State>()) {
  state_->remove = std::move(remove);
  state_->kept_bytes = kept_bytes;
}

SharedProcessedEffects::~SharedProcessedEffects() = default;

ProcessedEffectsResult SharedProcessedEffects::run(ProcessedEffectsRequest request) {
  State& s = *state_;
  const std::uint64_t key = processed_effects_request_key(request);
  std::shared_ptr<State::Run> run;
  bool owner = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const State::Kept& kept : s.kept) {
      if (kept.key == key) return kept.result;
    }
    const auto it = s.running.find(key);
    if (it != s.running.end()) {
      run = it->second;
      // Counted under the lock the owner takes to remove the run, so nobody can join after the
      // owner reads the count.
      ++run->waiters;
    } else {
      run = std::make_shared<State::Run>();
      s.running.emplace(key, run);
      owner = true;
    }
  }
  if (!owner) {
    std::unique_lock<std::mutex> lock(run->mutex);
    run->done_signal.wait(lock, [&] { return run->done; });
    if (run->result.ok) return run->result;
    lock.unlock();
    // The shared run failed, perhaps through its owner's cancellation, so this request tries with
    // its own options.
    return run_processed_effects_pipeline(std::move(request), s.remove);
  }
  ProcessedEffectsResult result = run_processed_effects_pipeline(std::move(request), s.remove);
  bool waited_for = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // Removing the run and keeping its result happen under one lock: a later equal request finds
    // either the run or the kept copy, unless the result failed or was too large to keep, in which
    // case it starts a new run.
    s.running.erase(key);
    waited_for = run->waiters > 0;
    s.keep(key, result);
  }
  {
    std::lock_guard<std::mutex> lock(run->mutex);
    // The copy of a whole picture is made just when someone waits for it. done is set under the
    // mutex so that a waiter cannot miss the signal.
    if (waited_for) run->result = result;
    run->done = true;
  }
  run->done_signal.notify_all();
  return result;
}

std::string effect_preview_cache_path(const EffectPreviewCacheRequest& request) {
  const std::string name = request.file_stem + "_" + hash_hex16(effect_preview_cache_key(request)) + ".png";
  const std::filesystem::path folder = utf8_path(request.cache_dir);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // a failure shows when the caller writes
  return path_utf8(folder / utf8_path(name));
}

}  // namespace ryn
