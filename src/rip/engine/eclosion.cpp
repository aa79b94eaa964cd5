/*
 * Turns feathering settings into pass geometry and then into masks of 2 bits per pixel in which a
 * pixel is either 0 or 3. resolve_eclosion_settings comes first and fits the feathered rows and
 * the step to the passes; generate_mixfog_plus_mask takes its result and serves all modes, not
 * just the one it is named for. MixFog+ yields a single block built from dithered curves and their
 * inverses, so that rows a fixed distance apart complement each other; the other modes yield one
 * ramp dealt out into blocks, plus its complement. Refusals are texts in `error`, to be tested
 * before other fields are used.
 */
#include "rip/engine/eclosion.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ryn {
namespace {

constexpr const char* kIncomplete = "The selected Direct Print profile has incomplete eclosion settings.";
constexpr const char* kLiveGeometry = "The selected live PrintExp mode has invalid eclosion geometry.";
constexpr const char* kFixedAbsent = "The selected fixed eclosion mode is absent from the profile.";
constexpr const char* kFixedRange = "The selected fixed eclosion mode has no valid profile-owned effective range.";
constexpr const char* kGenerator = "The selected profile names an unsupported eclosion generator.";
constexpr const char* kPassGeometry = "The requested eclosion range produces invalid PrintExp pass geometry.";
constexpr const char* kLattice = "The requested eclosion range cannot satisfy the live PrintExp CIns lattice.";
constexpr const char* kSourceAdvance = "The requested eclosion source advance exceeds the PrintExp integer domain.";
constexpr const char* kMaskGeometry = "The selected eclosion mask geometry is invalid.";

using Wide = __int128;

bool fits_int32(Wide value) {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

void set_pixel(std::uint8_t* row, std::size_t pixel) {
  // The first pixel sits in the highest two bits: pixel 0 sets 0xC0 of byte 0 and pixel 5 sets
  // 0x30 of byte 1.
  row[pixel / 4] = static_cast<std::uint8_t>(row[pixel / 4] | (0x3 << (6 - 2 * (pixel % 4))));
}

std::uint8_t* row_at(std::vector<std::uint8_t>& mask, std::int64_t row, std::int64_t row_bytes) {
  return mask.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(row_bytes);
}

// The curve mask of a list of levels: the XMASTE conversion for RIP profiles, else the given dithering.
std::vector<std::uint8_t> curve_mask(const EclosionEngineParams& engine, const std::vector<float>& levels,
                                     bool blocks, std::string& error) {
  // `blocks` has no effect for a RIP profile. Either way the result has one mask row per level.
  if (engine.mixfog_plus.is_rip) {
    return generate_xmaste_mask(engine.strong_a_tables, engine.mask_width_pixels, levels, error);
  }
  return blocks ? dither_blocks(engine, levels) : dither_rows(engine, levels);
}

// Run on a generator's result before row_at forms pointers into it; an empty result fails the test
// as soon as rows are expected.
bool holds(const std::vector<std::uint8_t>& mask, std::int64_t rows, std::int64_t row_bytes) {
  return row_bytes > 0 && rows >= 0 && mask.size() == static_cast<std::size_t>(rows) * static_cast<std::size_t>(row_bytes);
}

std::vector<std::uint8_t> random_ramp(const EclosionEngineParams& engine, std::int64_t rows, std::int32_t row_bytes) {
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(rows) * static_cast<std::size_t>(row_bytes), 0);
  MaskRandom random;
  for (std::int64_t i = 0; i < rows; ++i) {
    // The share of set pixels rises evenly with the row: row 250 of 500 has x = 500 and sets a
    // pixel for draws 0 to 499. Each pixel uses up one draw whether set or not, so changing the
    // loop order changes the whole mask.
    const float x = static_cast<float>(i) / static_cast<float>(rows) * 1000.0f;
    std::uint8_t* row = row_at(mask, i, row_bytes);
    for (std::int32_t j = 0; j < engine.mask_width_pixels; ++j) {
      if (x > static_cast<float>(random.next() % 1000)) set_pixel(row, static_cast<std::size_t>(j));
    }
  }
  return mask;
}

std::vector<std::uint8_t> strong_a_ramp(const EclosionEngineParams& engine, std::int64_t rows, std::int32_t row_bytes,
                                        std::string& error) {
  if (rows <= 0) return {};
  std::vector<std::uint8_t> tones(static_cast<std::size_t>(rows));
  for (std::int64_t i = 0; i < rows; ++i) {
    // Four rows give fractions 0, 63.5, 127 and 190.5 and thus tones 254, 191, 127 and 64. A lower
    // tone byte prints more, so this ramp thickens downwards as random_ramp does.
    const float fraction = static_cast<float>(i) / static_cast<float>(rows) * 254.0f;
    tones[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(254 - static_cast<std::int32_t>(std::trunc(fraction)));
  }
  return generate_strong_a_table(engine.strong_a_tables, tones, engine.mask_width_pixels, row_bytes, 10, error);
}

}  // namespace

std::int32_t eclosion_row_bytes(std::int32_t mask_width_pixels) {
  // Rows are padded to whole 32-bit words: 20 pixels take 40 bits and so 8 bytes. This must agree
  // with the stride that generate_xmaste_mask works out for itself, since its masks are checked
  // and addressed with this row size.
  return static_cast<std::int32_t>(((std::int64_t{mask_width_pixels} * 2 + 31) / 32) * 4);
}

namespace {

// The range in percent of a feathering mode other than "off": a custom mode's own, a fixed mode's
// the profile-owned effective range of its choice. nullptr, or the refusal.
const char* resolve_range(const EclosionEngineParams& engine, const EclosionSettingInputs& inputs, std::int32_t& range) {
  // Reads `mode` and `range_percent` without a test, so the caller must have found both present. A
  // custom range keeps only the low 32 bits of its number.
  if (*inputs.mode == "custom") {
    range = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*inputs.range_percent)));
    return nullptr;
  }
  const auto choice = std::find_if(inputs.mode_choices.begin(), inputs.mode_choices.end(),
                                   [&](const EclosionModeChoice& c) { return c.value == *inputs.mode; });
  if (choice == inputs.mode_choices.end()) return kFixedAbsent;
  const std::optional<double>& effective = choice->effective_range;
  // Presence is tested first, as the other tests read the value. Only whole numbers above 0 and up
  // to range_max pass, so the cast below drops no fraction.
  if (!effective || !std::isfinite(*effective) || std::trunc(*effective) != *effective || *effective <= 0.0 ||
      *effective > engine.range_max)
    return kFixedRange;
  range = static_cast<std::int32_t>(*effective);
  return nullptr;
}

std::optional<EclosionMode> generator_mode(const std::string& type) {
  if (type == "fog") return EclosionMode::fog;
  if (type == "strong_a") return EclosionMode::strong_a;
  if (type == "mixfog") return EclosionMode::mixfog;
  if (type == "fog_plus") return EclosionMode::fog_plus;
  if (type == "mixfog_plus") return EclosionMode::mixfog_plus;
  return std::nullopt;
}

// The feathered rows of a band of n rows at `range` percent, before the pass rounding: the
// mode's ratio up to the pivot, then interpolated towards the above-100 ratio. nullptr, or the
// refusal. Every product is formed exactly; a row count outside 32 bits is refused, never wrapped.
const char* feathered_rows(const EclosionEngineParams& engine, EclosionMode mode, std::int32_t range, std::int64_t n,
                           Wide& m) {
  const EclosionRatio& ratio = mode == EclosionMode::strong_a ? engine.strong_ratio : engine.other_ratio;
  const Wide pivot = engine.range_pivot;
  // With a ratio of 1/2 and a pivot of 100, 1000 rows at 50 percent give 1000 * 1 * 50 / 200 =
  // 250. Strong A keeps to this straight line above the pivot as well.
  if (mode == EclosionMode::strong_a || range <= engine.range_pivot) {
    const Wide divisor = pivot * ratio.second;
    if (divisor == 0) return kPassGeometry;
    m = Wide{n} * ratio.first * range / divisor;
  } else {
    if (engine.range_max == engine.range_pivot || engine.other_ratio.second == 0 || engine.above_100_ratio.second == 0)
      return kPassGeometry;  // the interpolation would have no divisor
    // Continuing with an above-100 ratio of 3/4 and a range_max of 200: at 150 percent b is 500, t
    // is 750 and m is 500 + 250 * 50 / 100 = 625. At the pivot itself both branches would give
    // 500, so the curve has no jump.
    const Wide b = Wide{n} * engine.other_ratio.first / engine.other_ratio.second;
    const Wide t = Wide{n} * engine.above_100_ratio.first / engine.above_100_ratio.second;
    if (!fits_int32(b) || !fits_int32(t)) return kPassGeometry;
    m = b + (t - b) * (Wide{range} - pivot) / (Wide{engine.range_max} - pivot);
  }
  if (!fits_int32(m)) return kPassGeometry;
  return nullptr;
}

// The feathered rows (a whole number of passes) and the step of the band, the band taken one row
// shorter while the step falls on the CIns lattice; s.feather_rows and s.step_rows hold each try.
// nullptr, or the refusal.
const char* fit_feather_to_lattice(EclosionSettings& s, const EclosionEngineParams& engine, std::int32_t band_rows,
                                   std::int32_t passes, std::int32_t integration_channel, Wide& feather, Wide& step) {
  // Say the ratio yields half the band, with 4 passes and an integration_channel of 2. For n = 96,
  // m is 48 and the step 12, which is even, so n falls. From 95 down to 92, m is cut to 44 and the
  // step stays 12; at 91 the step is 47 / 4 = 11 and is taken.
  std::int64_t n = band_rows;
  for (;;) {
    Wide m = 0;
    if (const char* refusal = feathered_rows(engine, s.mode, s.range_percent, n, m)) return refusal;
    // Cutting m to a multiple of `passes` makes the feathered rows a whole number of passes; the
    // step is cut down too, so feather + step * passes may fall short of n.
    m -= m % passes;
    feather = m;
    step = (Wide{n} - m) / passes;
    s.feather_rows = static_cast<std::int32_t>(m);
    s.step_rows = fits_int32(step) ? static_cast<std::int32_t>(step) : 0;
    // Must come before the lattice test and the return: plan_feather_passes divides by the step
    // and relies on it being positive.
    if (m <= 0 || step <= 0) return kPassGeometry;
    // Each step is a multiple of 1, so an integration_channel of 1 is exempt; otherwise no band
    // could be accepted.
    if (integration_channel > 1 && step % integration_channel == 0) {
      --n;
      if (n <= 0) return kLattice;
      continue;
    }
    return nullptr;
  }
}

// The rows and passes the feathering covers, the source advance of a step and the planned passes.
// nullptr, or the refusal.
const char* plan_feather_passes(EclosionSettings& s, Wide feather, Wide step, std::int32_t passes,
                                std::int32_t source_stride, std::int32_t adjust_every) {
  // For a feather of 44, a step of 11 and 4 passes, 88 rows are covered, p is 54 / 11 = 4,
  // feather_passes is 8, the span is 44, r is 87 / 44 = 1 and 2 * 8 - 1 + 1 + 4 = 20 passes are
  // planned. Fields are stored as they are found, so after a refusal some are already set.
  const Wide covered = feather + step * passes;
  if (covered <= 0 || !fits_int32(covered)) return kPassGeometry;
  s.covered_rows = static_cast<std::int32_t>(covered);
  // The feather divided by the step, rounded up.
  const Wide p = (feather - 1 + step) / step;
  const Wide feather_passes = passes + p;
  // The limit is one below the largest 32-bit integer, because 1 is added to the product on the
  // next line.
  if (step * source_stride > 2147483646) return kSourceAdvance;
  s.source_advance = static_cast<std::int32_t>(step * source_stride + 1);
  s.adjust_every = adjust_every;
  s.adjust_every_again = adjust_every;
  const Wide span = step * p;
  const Wide period = step * passes;
  const Wide r = period > 0 ? (covered - 1) / period : 0;
  const Wide planned = 2 * feather_passes - 1 + r + passes;
  if (!fits_int32(feather_passes) || !fits_int32(span) || !fits_int32(planned)) return kPassGeometry;
  s.feather_passes = static_cast<std::int32_t>(feather_passes);
  s.feather_span_rows = static_cast<std::int32_t>(span);
  s.planned_passes = static_cast<std::int32_t>(planned);
  return nullptr;
}

// The tests run in this order and the first match wins. Branch 3 catches ranges that fall between
// the others; generate_mixfog_plus_mask builds it the same way as branch 1.
std::int32_t mixfog_plus_branch(const MixFogPlusParams& mp, std::int32_t range) {
  if (range < mp.regular_below) return 1;
  if (range >= mp.transition_min && range <= mp.transition_max) return 2;
  if (range >= mp.above_100_min) return 4;
  return 3;
}

}  // namespace

EclosionSettings resolve_eclosion_settings(const EclosionEngineParams& engine, const EclosionSettingInputs& inputs,
                                           std::int32_t band_rows, std::int32_t passes, std::int32_t source_stride,
                                           std::int32_t integration_x, std::int32_t integration_channel,
                                           std::int32_t adjust_every) {
  EclosionSettings s;
  // The optionals are dereferenced below without another test, so this check must stay first.
  if (!inputs.mode || !inputs.type || !inputs.range_percent || !inputs.first_pass_eclosion) {
    s.error = kIncomplete;
    return s;
  }
  // Several of these values serve as divisors later on, `passes` and `integration_channel` among
  // them.
  if (band_rows <= 0 || passes <= 0 || source_stride <= 0 || integration_x <= 0 || integration_channel <= 0 ||
      adjust_every <= 0) {
    s.error = kLiveGeometry;
    return s;
  }
  s.band_rows = band_rows;
  s.passes = passes;
  s.source_stride = source_stride;
  s.integration_x = integration_x;
  s.phase_passes = passes;
  s.phase_channels = engine.phase_channels;
  s.mask_pass_period = *inputs.first_pass_eclosion ? passes : 1;
  // Without feathering the band is simply split: 100 rows in 8 passes give a step of 12, while
  // covered_rows stays at 100. The range and the generator type are not looked at, so a bad type
  // is no error here.
  if (*inputs.mode == "off") {
    s.mode = EclosionMode::off;
    s.range_percent = 0;
    s.step_rows = static_cast<std::int32_t>(static_cast<std::uint32_t>(band_rows) / static_cast<std::uint32_t>(passes));
    s.covered_rows = band_rows;
    s.feather_passes = passes;
    return s;
  }
  std::int32_t range = 0;
  if (const char* refusal = resolve_range(engine, inputs, range)) {
    s.error = refusal;
    return s;
  }
  s.range_percent = range;
  const std::optional<EclosionMode> mode = generator_mode(*inputs.type);
  if (!mode) {
    s.error = kGenerator;
    return s;
  }
  // fit_feather_to_lattice reads the mode and the range from `s`, so both must be stored before it
  // runs.
  s.mode = *mode;
  Wide feather = 0;
  Wide step = 0;
  const char* refusal = fit_feather_to_lattice(s, engine, band_rows, passes, integration_channel, feather, step);
  // Runs only if the fit succeeded, since it needs the fit's final feather and step.
  if (refusal == nullptr) refusal = plan_feather_passes(s, feather, step, passes, source_stride, adjust_every);
  if (refusal != nullptr) {
    s.error = refusal;
    return s;
  }
  if (s.mode == EclosionMode::mixfog_plus) s.mixfog_branch = mixfog_plus_branch(engine.mixfog_plus, range);
  return s;
}

EclosionMask generate_mixfog_plus_mask(const EclosionEngineParams& engine, const EclosionSettings& settings) {
  EclosionMask mask;
  mask.mode = settings.mode;
  mask.mixfog_branch = settings.mixfog_branch;
  // An "off" mode gives an empty mask and no error, so emptiness alone does not tell of a failure.
  if (settings.mode == EclosionMode::off) return mask;
  mask.row_bytes = eclosion_row_bytes(engine.mask_width_pixels);
  mask.rows_per_block = settings.feather_rows;
  mask.blocks = settings.integration_x;
  // Formed in 64 bits and tested before it is narrowed to total_rows.
  const std::int64_t total = std::int64_t{settings.feather_rows} * settings.integration_x;
  if (mask.row_bytes <= 0 || settings.feather_rows <= 0 || total > 2147483647 || total < 0) {
    mask.error = kMaskGeometry;
    return mask;
  }
  mask.total_rows = static_cast<std::int32_t>(total);
  const std::int64_t rb = mask.row_bytes;
  if (settings.mode == EclosionMode::mixfog_plus) {
    // MixFog+ replaces the block layout set above: one block of covered_rows rows, with
    // `complement` left empty because the inverse rows are already inside the mask.
    mask.blocks = 1;
    mask.rows_per_block = mask.total_rows = settings.covered_rows;
    mask.single_block = true;
    switch (settings.mixfog_branch) {
      case 1:
      case 3:
        mask.bytes = build_mixfog_plus_regular_mask(engine, settings, mask.error);
        break;
      case 2:
        mask.bytes = build_mixfog_plus_transition_mask(engine, settings, mask.error);
        break;
      case 4:
        mask.bytes = build_mixfog_plus_above_100_mask(engine, settings, mask.error);
        break;
      default:
        mask.error = "The MixFog+ range branch was not resolved.";
        break;
    }
    if (mask.error.empty() && !holds(mask.bytes, settings.covered_rows, rb)) {
      mask.error = "The recovered MixFog+ generator returned the wrong final-head size.";
    }
    if (!mask.error.empty()) mask.bytes.clear();
    return mask;
  }
  // One long ramp over all blocks together; it is dealt out below.
  std::vector<std::uint8_t> generated = settings.mode == EclosionMode::mixfog
                                            ? random_ramp(engine, total, mask.row_bytes)
                                            : strong_a_ramp(engine, total, mask.row_bytes, mask.error);
  if (!mask.error.empty()) return mask;
  if (!holds(generated, total, rb)) {
    mask.error = "The extracted eclosion generator returned the wrong mask size.";
    return mask;
  }
  const std::int64_t m = settings.feather_rows;
  const std::int64_t c = settings.integration_x;
  mask.bytes.assign(generated.size(), 0);
  for (std::int64_t k = 0; k < c; ++k) {
    for (std::int64_t j = 0; j < m; ++j) {
      // Block k takes every c-th row from row k on. With m = 3 and c = 2, rows 0, 2 and 4 form
      // block 0 and rows 1, 3 and 5 form block 1, so each block runs through the whole ramp.
      const std::uint8_t* from = row_at(generated, j * c + k, rb);
      std::copy(from, from + rb, row_at(mask.bytes, k * m + j, rb));
    }
  }
  // For each pixel exactly one of the two masks is set. The padding bits past the mask width are
  // inverted as well and so are 1 here.
  mask.complement.resize(mask.bytes.size());
  std::transform(mask.bytes.begin(), mask.bytes.end(), mask.complement.begin(),
                 [](std::uint8_t b) { return static_cast<std::uint8_t>(~b); });
  return mask;
}

// Reads the nodes as evenly spaced over the `count` samples and runs a smooth curve through them.
// Fewer than 3 nodes or no samples give an empty vector, which the caller notices by its size.
std::vector<double> resample_mixfog_curve(const std::vector<double>& y, std::int64_t count) {
  const std::size_t n = y.size();
  if (n < 3 || count < 1) return {};
  // The node spacing in samples: 3 nodes over 5 samples lie 2 apart. A single sample would give a
  // spacing of 0 and a division by it, so 1 is used and the result is the first node.
  const double h = count == 1 ? 1.0 : static_cast<double>(count - 1) / static_cast<double>(n - 1);
  // Natural cubic spline slopes: tridiagonal system by the Thomas algorithm.
  std::vector<double> lower(n, 0.0), diag(n, 2.0), upper(n, 0.0), rhs(n, 0.0);
  upper[0] = 1.0;
  rhs[0] = 3.0 * (y[1] - y[0]) / h;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    lower[i] = 0.5;
    upper[i] = 0.5;
    rhs[i] = 1.5 * (y[i + 1] - y[i - 1]) / h;
  }
  lower[n - 1] = 1.0;
  rhs[n - 1] = 3.0 * (y[n - 1] - y[n - 2]) / h;
  // No row exchange is needed: the diagonal starts at 2 and outweighs its neighbours, so the
  // divisors stay well above 0.
  for (std::size_t i = 1; i < n; ++i) {
    const double factor = lower[i] / diag[i - 1];
    diag[i] -= factor * upper[i - 1];
    rhs[i] -= factor * rhs[i - 1];
  }
  std::vector<double> m(n, 0.0);
  m[n - 1] = rhs[n - 1] / diag[n - 1];
  for (std::size_t i = n - 1; i-- > 0;) m[i] = (rhs[i] - upper[i] * m[i + 1]) / diag[i];
  std::vector<double> out(static_cast<std::size_t>(count));
  for (std::int64_t k = 0; k < count; ++k) {
    const double kd = static_cast<double>(k);
    // The last sample falls exactly on the last node, where the quotient is n - 1; the limit puts
    // it at the end of the last segment, since y[s + 1] must exist.
    const auto s = std::min(static_cast<std::size_t>(std::floor(kd / h)), n - 2);
    const double t = kd - static_cast<double>(s) * h;
    const double u = h - t;
    // At t = 0 this is y[s] and at t = h it is y[s + 1]; m holds the slopes at the nodes. Halfway
    // through a segment with h = 2 it comes to (y[s] + y[s + 1]) / 2 + (m[s] - m[s + 1]) / 4.
    const double value = ((3 * t * t - 2 * t * t * t / h) * y[s + 1] + (3 * u * u - 2 * u * u * u / h) * y[s] +
                          (u * u * h - u * u * u) * m[s] - (t * t * h - t * t * t) * m[s + 1]) /
                         (h * h);
    // The curve can swing past its nodes, and a level outside 0 to 1 would make no sense as a
    // density.
    out[static_cast<std::size_t>(k)] = std::clamp(value, 0.0, 1.0);
  }
  return out;
}

std::vector<std::uint8_t> dither_rows(const EclosionEngineParams& engine, const std::vector<float>& levels) {
  const std::int64_t rb = eclosion_row_bytes(engine.mask_width_pixels);
  std::vector<std::uint8_t> mask(levels.size() * static_cast<std::size_t>(rb), 0);
  MaskRandom random;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    // A level of 0.25 sets a pixel for draws 0 to 249. A level that is not a number compares false
    // and leaves its row blank, with no error raised.
    const float x = levels[i] * 1000.0f;
    std::uint8_t* row = row_at(mask, static_cast<std::int64_t>(i), rb);
    for (std::int32_t j = 0; j < engine.mask_width_pixels; ++j) {
      if (x > static_cast<float>(random.next() % 1000)) set_pixel(row, static_cast<std::size_t>(j));
    }
  }
  return mask;
}

std::vector<std::uint8_t> dither_blocks(const EclosionEngineParams& engine, const std::vector<float>& levels) {
  const std::int64_t rb = eclosion_row_bytes(engine.mask_width_pixels);
  const auto c = static_cast<std::int64_t>(levels.size());
  // At least 1, because a unit of 0 would keep the loops below from advancing.
  const std::int64_t uh = std::max(engine.mixfog_plus.unit_height, 1);
  const std::int64_t uw = std::max(engine.mixfog_plus.unit_width, 1);
  const std::int64_t width = engine.mask_width_pixels;
  std::vector<std::uint8_t> mask(levels.size() * static_cast<std::size_t>(rb), 0);
  MaskRandom random;
  // Each cell of uh x uw pixels gets one draw and is set or left blank as a whole; cells at the
  // right and lower edges are cut to the mask. `bw` cancels out of the average, so rows at 0.25
  // and 0.75 give a level of 0.5.
  for (std::int64_t r0 = 0; r0 < c; r0 += uh) {
    const std::int64_t r1 = std::min(r0 + uh, c);
    for (std::int64_t x0 = 0; x0 < width; x0 += uw) {
      const std::int64_t bw = std::min(uw, width - x0);
      float sum = 0.0f;
      float weight = 0.0f;
      for (std::int64_t r = r0; r < r1; ++r) {
        sum += static_cast<float>(bw) * levels[static_cast<std::size_t>(r)];
        weight += static_cast<float>(bw);
      }
      const float level = weight > 0.0f ? sum / weight : 0.0f;
      if (level * 1000.0f > static_cast<float>(random.next() % 1000)) {
        for (std::int64_t r = r0; r < r1; ++r) {
          std::uint8_t* row = row_at(mask, r, rb);
          for (std::int64_t x = x0; x < x0 + bw; ++x) set_pixel(row, static_cast<std::size_t>(x));
        }
      }
    }
  }
  return mask;
}

std::vector<std::uint8_t> fill_random_mask(const EclosionEngineParams& engine, float ratio, std::int64_t rows) {
  const std::int64_t rb = eclosion_row_bytes(engine.mask_width_pixels);
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(std::max<std::int64_t>(rows, 0)) * static_cast<std::size_t>(rb), 0);
  MaskRandom random;
  // Draws run in hundredths here, not thousandths: a ratio of 0.305 gives 30.5 and sets a pixel
  // for draws 0 to 30, thus 31 percent.
  const float threshold = ratio * 100.0f;
  for (std::int64_t i = 0; i < rows; ++i) {
    std::uint8_t* row = row_at(mask, i, rb);
    for (std::int32_t j = 0; j < engine.mask_width_pixels; ++j) {
      if (threshold > static_cast<float>(random.next() % 100)) set_pixel(row, static_cast<std::size_t>(j));
    }
  }
  return mask;
}

namespace {

// Row operations over whole rows of rb bytes.
void and_rows(std::uint8_t* dst, const std::uint8_t* src, std::int64_t rb, bool invert) {
  for (std::int64_t i = 0; i < rb; ++i) dst[i] = static_cast<std::uint8_t>(dst[i] & (invert ? ~src[i] : src[i]));
}

}  // namespace

// Lays a random fill over all covered rows, then thins the first m rows by the curve mask and the
// last m rows by its inverse.
std::vector<std::uint8_t> build_mixfog_plus_regular_mask(const EclosionEngineParams& engine,
                                                         const EclosionSettings& settings, std::string& error) {
  const std::int64_t m = settings.feather_rows;
  const std::int64_t o = settings.covered_rows;
  const std::int64_t rb = eclosion_row_bytes(engine.mask_width_pixels);
  // An unusable node list and an m below 1 both end in the size test below.
  const std::vector<double> curve = resample_mixfog_curve(engine.mixfog_plus.curve_nodes, m);
  if (m < 1 || static_cast<std::int64_t>(curve.size()) != m) {
    error = "Cannot interpolate the profile-owned MixFog+ curve.";
    return {};
  }
  const std::vector<float> levels(curve.begin(), curve.end());
  std::vector<std::uint8_t> b = curve_mask(engine, levels, true, error);
  if (!error.empty()) return {};
  if (!holds(b, m, rb)) {
    error = "The recovered regular MixFog+ generator returned the wrong size.";
    return {};
  }
  std::vector<std::uint8_t> f = fill_random_mask(engine, static_cast<float>(engine.mixfog_plus.s_dot_cut_ratio), o);
  // Keeps o - m + j from going negative in the loop.
  if (o < m) {
    error = "The recovered regular MixFog+ generator returned the wrong size.";
    return {};
  }
  for (std::int64_t j = 0; j < m; ++j) {
    // Head row j and tail row o - m + j use the same curve row. A pixel that the head lets through
    // is blocked in the tail and the other way round, so the two together act as one full row of
    // the curve.
    and_rows(row_at(f, j, rb), row_at(b, j, rb), rb, false);
    and_rows(row_at(f, o - m + j, rb), row_at(b, j, rb), rb, true);
  }
  return f;
}

std::vector<std::uint8_t> build_mixfog_plus_above_100_mask(const EclosionEngineParams& engine,
                                                           const EclosionSettings& settings, std::string& error) {
  const std::int64_t m = settings.feather_rows;
  const std::int64_t o = settings.covered_rows;
  const std::int64_t rb = eclosion_row_bytes(engine.mask_width_pixels);
  // Here the head and tail ramps overlap by e rows. For m = 50 and o = 88, e is 12, g is (88 - 36)
  // / 2 = 26 and f is 24 + 26 = 50, equal to m as required. A negative g means that the overlap is
  // more than half of m.
  const std::int64_t e = 2 * m - o;
  const std::int64_t g = (o - 3 * e) / 2;
  const std::int64_t f = 2 * e + g;
  if (e <= 0 || f != m || f <= 0) {
    error = "The requested MixFog+ above-100 geometry is invalid.";
    return {};
  }
  const double a = engine.mixfog_plus.transition_over_100;
  std::vector<float> levels(static_cast<std::size_t>(m));
  for (std::int64_t i = 0; i < m; ++i) {
    double level = 0.0;
    // With those numbers the level climbs from 0 to `a` over 12 rows, from `a` to 1 - a over 26
    // rows and from 1 - a to 1 over the last 12. Dividing by e - 1 makes the last row reach
    // exactly 1, hence the refusal of e <= 1. With g at 0 or below the middle part is skipped, so
    // g is not a zero divisor.
    if (i < e) {
      level = static_cast<double>(i) / static_cast<double>(e) * a;
    } else if (i < e + g) {
      level = static_cast<double>(i - e) / static_cast<double>(g) * (1 - 2 * a) + a;
    } else {
      if (e <= 1) {
        error = "The recovered MixFog+ tail segment is too short.";
        return {};
      }
      level = static_cast<double>(i - e - g) / static_cast<double>(e - 1) * a + (1 - a);
    }
    levels[static_cast<std::size_t>(i)] = static_cast<float>(level);
  }
  // Uses the random dithering for RIP profiles too, unlike the other two builders.
  std::vector<std::uint8_t> b = dither_rows(engine, levels);
  if (!holds(b, m, rb)) {
    error = "The recovered MixFog+ above-100 template returned the wrong size.";
    return {};
  }
  std::vector<std::uint8_t> x(static_cast<std::size_t>(o) * static_cast<std::size_t>(rb), 0xFF);
  for (std::int64_t j = 0; j < m; ++j) {
    and_rows(row_at(x, j, rb), row_at(b, j, rb), rb, false);
    and_rows(row_at(x, o - m + j, rb), row_at(b, j, rb), rb, true);
  }
  // Let w = o - m, which equals m - e. Row k + w already holds b[k + w] without b[k], and row k +
  // 2w holds the inverse of b[k + w]. Cutting row k down to the pixels in both b[k] and b[k + w]
  // leaves each pixel set in exactly one of the three rows.
  if (g >= 1) {
    for (std::int64_t k = 0; k < e; ++k) {
      std::uint8_t* row = row_at(x, k, rb);
      const std::uint8_t* bk = row_at(b, k, rb);
      const std::uint8_t* bl = row_at(b, m - e + k, rb);
      for (std::int64_t i = 0; i < rb; ++i) row[i] = static_cast<std::uint8_t>(row[i] & (~bk[i] | bl[i]));
    }
  }
  if (g <= 0) {
    const std::int64_t w = o - m;
    const std::int64_t v = -g;
    for (std::int64_t k = 0; k < w; ++k) {
      // Rows w apart belong together, and the first v groups have a fourth row. For m = 60 and o =
      // 88, e is 32, g is -4 and w is 28: k = 3 joins rows 3, 31, 59 and 87, while k = 4 stops at
      // row 60, since row 88 is past the end.
      const bool three = k < v;
      if (k + (three ? 3 : 2) * w >= o) {
        error = "The requested MixFog+ above-100 geometry is invalid.";
        return {};
      }
      std::uint8_t* r0 = row_at(x, k, rb);
      std::uint8_t* r1 = row_at(x, k + w, rb);
      std::uint8_t* r2 = row_at(x, k + 2 * w, rb);
      const std::uint8_t* r3 = three ? row_at(x, k + 3 * w, rb) : nullptr;
      for (std::int64_t i = 0; i < rb; ++i) {
        // A pixel set in several rows of the group stays only in the last of them. The old bytes
        // of r1 and r2 are copied first because both rows are rewritten while the old values are
        // still needed.
        const std::uint8_t d = r1[i];
        const std::uint8_t c2 = r2[i];
        const std::uint8_t c3 = three ? r3[i] : 0;
        r0[i] = static_cast<std::uint8_t>(r0[i] & ~d & ~c2 & ~c3);
        r1[i] = static_cast<std::uint8_t>(d & ~c2 & ~c3);
        if (three) r2[i] = static_cast<std::uint8_t>(c2 & ~c3);
      }
    }
  }
  return x;
}

// The mask is laid out as seven parts of i, f, i, f, i, f and i rows, so that m = 2i + f and o =
// 4i + 3f. For m = 40 and o = 88, i is 16 and f is 8, and the parts start at rows 0, 16, 24, 40,
// 48, 64 and 72. Rows i + f apart belong together, and their densities are tuned to add up to
// about 2.
std::vector<std::uint8_t> build_mixfog_plus_transition_mask(const EclosionEngineParams& engine,
                                                            const EclosionSettings& settings, std::string& error) {
  const std::int64_t m = settings.feather_rows;
  const std::int64_t o = settings.covered_rows;
  const std::int64_t rb = eclosion_row_bytes(engine.mask_width_pixels);
  // An odd difference would cut i down, and the seven parts would no longer add up to o rows.
  if ((3 * m - o) % 2 != 0) {
    error = "The MixFog+ transition geometry is not even.";
    return {};
  }
  const std::int64_t i = (3 * m - o) / 2;
  const std::int64_t f = o - 2 * m;
  if (i < 1 || f < 1 || i > o || f > o) {
    error = "The requested MixFog+ 70-95 transition geometry is invalid.";
    return {};
  }
  const auto g = static_cast<float>(engine.mixfog_plus.transition_under);
  const auto h = static_cast<float>(engine.mixfog_plus.max_ink);
  const auto x = static_cast<float>(engine.mixfog_plus.error_fix);
  std::vector<std::uint8_t> n(static_cast<std::size_t>(o) * static_cast<std::size_t>(rb), 0);
  const float fi = static_cast<float>(i);
  std::vector<float> prefix(static_cast<std::size_t>(i));
  for (std::int64_t k = 0; k < i; ++k) prefix[static_cast<std::size_t>(k)] = static_cast<float>(k) * g / fi;
  std::vector<std::uint8_t> b1 = curve_mask(engine, prefix, false, error);
  if (!error.empty()) return {};
  if (!holds(b1, i, rb)) {
    error = "The recovered MixFog+ transition prefix returned the wrong size.";
    return {};
  }
  for (std::int64_t k = 0; k < i; ++k) {
    std::copy_n(row_at(b1, k, rb), rb, row_at(n, k, rb));
    // Starts as the inverse of the prefix and is corrected further down.
    std::uint8_t* tail = row_at(n, 2 * i + 2 * f + k, rb);
    const std::uint8_t* src = row_at(b1, k, rb);
    for (std::int64_t c = 0; c < rb; ++c) tail[c] = static_cast<std::uint8_t>(~src[c]);
  }
  const float q = 1.0f - h;
  std::vector<float> r2(static_cast<std::size_t>(i)), r3(static_cast<std::size_t>(i));
  for (std::int64_t k = 0; k < i; ++k) {
    const float fk = static_cast<float>(k);
    // The tail is to have a density of 1 - v, while the inverted prefix has 1 - s. Where v is
    // above s, level2 tells which share of its pixels to remove; where v is below s, level3 tells
    // which share of the prefix's pixels to add. With h = 0.9 and g = 0.3, the first row has v =
    // 0.1 and s = 0, so level2 is 0.1 and the density becomes 0.9.
    const float v = q + (h + g - 1.0f - q) * fk / fi;
    const float s = fk * g / fi;
    const float level2 = (v - s) / (1.0f - s);
    // A level that is not a number is handed on and refused by the XMASTE conversion.
    r2[static_cast<std::size_t>(k)] = level2 < 0.0f ? 0.0f : level2;
    // Where S is 0 (always at k = 0, and everywhere with transition_under 0) the level is 0.
    if (s == 0.0f) {
      r3[static_cast<std::size_t>(k)] = 0.0f;
    } else {
      const float level3 = (s - v) / s;
      r3[static_cast<std::size_t>(k)] = level3 < 0.0f ? 0.0f : level3;
    }
  }
  // The corrections and the bridge below go through Strong A whatever the profile, so this branch
  // needs that asset even where curve_mask uses the random dithering.
  std::vector<std::uint8_t> c2 = generate_xmaste_mask(engine.strong_a_tables, engine.mask_width_pixels, r2, error);
  if (!error.empty()) return {};
  std::vector<std::uint8_t> c3 = generate_xmaste_mask(engine.strong_a_tables, engine.mask_width_pixels, r3, error);
  if (!error.empty()) return {};
  if (!holds(c2, i, rb) || !holds(c3, i, rb)) {
    error = "The recovered MixFog+ transition correction returned the wrong size.";
    return {};
  }
  for (std::int64_t k = 0; k < i; ++k) {
    std::uint8_t* row = row_at(n, 2 * i + 2 * f + k, rb);
    const std::uint8_t* a2 = row_at(c2, k, rb);
    const std::uint8_t* a3 = row_at(c3, k, rb);
    const std::uint8_t* bb = row_at(b1, k, rb);
    for (std::int64_t c = 0; c < rb; ++c) row[c] = static_cast<std::uint8_t>((row[c] & ~a2[c]) | (a3[c] & bb[c]));
  }
  // Fills the third and seventh parts by mirroring the fifth and first. It must follow the
  // correction above, or the third part would be a copy of the uncorrected tail.
  for (std::int64_t k = 0; k < i; ++k) {
    std::copy_n(row_at(n, k, rb), rb, row_at(n, o - 1 - k, rb));
    std::copy_n(row_at(n, 2 * i + 2 * f + k, rb), rb, row_at(n, 2 * i + f - 1 - k, rb));
  }
  // The middle part has the constant density h; `d` is kept, as the bridge is built against it.
  std::vector<float> centre(static_cast<std::size_t>(f), h);
  std::vector<std::uint8_t> d = curve_mask(engine, centre, false, error);
  if (!error.empty()) return {};
  if (!holds(d, f, rb)) {
    error = "The recovered MixFog+ transition center returned the wrong size.";
    return {};
  }
  for (std::int64_t k = 0; k < f; ++k) std::copy_n(row_at(d, k, rb), rb, row_at(n, m + k, rb));
  // With h = 0.9, g = 0.3 and x = 0, the bridge levels start at 0.25 and climb towards 0.75, which
  // the last row stops one step short of.
  const float s0 = g - (1.0f - h) / 2.0f - x;
  const float s1 = 2.0f - h - g - (1.0f - h) / 2.0f + x;
  std::vector<float> bridge(static_cast<std::size_t>(f));
  for (std::int64_t l = 0; l < f; ++l) {
    bridge[static_cast<std::size_t>(l)] = static_cast<float>(l) * (s1 - s0) / static_cast<float>(f) + s0;
  }
  std::vector<std::uint8_t> e = generate_xmaste_mask(engine.strong_a_tables, engine.mask_width_pixels, bridge, error);
  if (!error.empty()) return {};
  if (!holds(e, f, rb)) {
    error = "The recovered MixFog+ transition bridge returned the wrong size.";
    return {};
  }
  for (std::int64_t l = 0; l < f; ++l) {
    std::uint8_t* upper = row_at(n, i + l, rb);
    std::uint8_t* lower = row_at(n, 3 * i + 2 * f + l, rb);
    const std::uint8_t* er = row_at(e, l, rb);
    const std::uint8_t* dr = row_at(d, l, rb);
    for (std::int64_t c = 0; c < rb; ++c) {
      // Where the middle row has a pixel, exactly one of `upper` and `lower` has it too; where it
      // has none, both do. Each pixel is therefore set in exactly two of these three rows.
      upper[c] = static_cast<std::uint8_t>(er[c] | ~dr[c]);
      lower[c] = static_cast<std::uint8_t>(~er[c] | ~dr[c]);
    }
  }
  return n;
}

}  // namespace ryn
