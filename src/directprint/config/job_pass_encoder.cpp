/*
 * Builds the payload of one print pass: source rows are read, recoded, thinned, masked and framed
 * by the ColorBar strip, then transposed into column-major order. encode_direct_print_pass drives
 * this in two stages joined by a ProviderRows buffer, first filling rows by output channel and
 * nozzle row, then copying them into the payload. The raster geometry has to be resolved
 * beforehand by resolve_colorbar, since build_colorbar_parts cuts the strip from those numbers and
 * checks that the lengths add up. map_harddata_row, harddata_column and build_imgloader_row also
 * serve the nozzle-check rasters, so a change to them alters both outputs. Failures come back as
 * text.
 */
#include "directprint/config/job_pass_encoder.h"

#include <algorithm>
#include <cmath>

#include "directprint/profile/eclosion_adapters.h"

namespace ryn::direct_print {

namespace {

constexpr double kMmPerInch = 25.4;

// Accepts whole numbers alone. Doubles hold integers exactly up to 2^53, about 9.007e15, so the
// 9.0e15 limit keeps the cast exact. A missing entry, NaN, infinity or 2.5 gives an empty result.
std::optional<std::int64_t> integral_wire_value(const DirectPrintSettingChoice& choice) {
  const auto it = choice.metadata.numbers.find("wire_value");
  if (it == choice.metadata.numbers.end()) return std::nullopt;
  const double v = it->second;
  if (!std::isfinite(v) || v != std::trunc(v) || v < -9.0e15 || v > 9.0e15) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// The depths that divide a byte evenly, so that 8 / b pixels fill one byte with no remainder.
bool valid_bit_depth(std::uint32_t b) { return b == 1 || b == 2 || b == 4 || b == 8; }

// The provider-row buffer of one pass: output channels x band rows, each data_row_bytes long.
class ProviderRows {
 public:
  // Starts zeroed with no row marked, so a row that is never written reaches the payload as blank.
  ProviderRows(std::int32_t channels, std::int32_t rows, std::uint32_t row_bytes)
      : channels_(channels), rows_(rows), row_bytes_(row_bytes),
        bytes_(static_cast<std::size_t>(channels) * static_cast<std::size_t>(rows) * row_bytes, 0),
        written_(static_cast<std::size_t>(channels) * static_cast<std::size_t>(rows), false) {}

  // The written flag turns two writes to the same channel and row into an error, where a plain
  // copy would let the later one win. The index is channel * rows + row: channel 2, row 5 with 400
  // rows is 805.
  std::optional<std::string> write(std::int32_t channel, std::int32_t row, const std::vector<std::uint8_t>& data,
                                   const std::string& label) {
    if (channel < 0 || channel >= channels_ || row < 0 || row >= rows_ || data.size() != row_bytes_)
      return "Direct-print " + label + " row is outside the recovered HardDataFill provider geometry.";
    const std::size_t index = static_cast<std::size_t>(channel) * static_cast<std::size_t>(rows_) + static_cast<std::size_t>(row);
    if (written_[index]) return "Direct-print " + label + " writes one HardDataFill provider row twice.";
    written_[index] = true;
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(index * row_bytes_));
    return std::nullopt;
  }
  // Doesn't check its arguments, and neither does row(); the caller has to keep both indices in
  // range.
  bool written(std::int32_t channel, std::int32_t row) const {
    return written_[static_cast<std::size_t>(channel) * static_cast<std::size_t>(rows_) + static_cast<std::size_t>(row)];
  }
  const std::uint8_t* row(std::int32_t channel, std::int32_t row) const {
    return bytes_.data() + (static_cast<std::size_t>(channel) * static_cast<std::size_t>(rows_) + static_cast<std::size_t>(row)) * row_bytes_;
  }

 private:
  std::int32_t channels_;
  std::int32_t rows_;
  std::uint32_t row_bytes_;
  std::vector<std::uint8_t> bytes_;
  std::vector<bool> written_;
};

}  // namespace

// Turns the ColorBar settings from millimetres into byte sizes in geo. It returns the reason on
// failure, and geo may then be partly written, so its values count only after an empty result.
std::optional<std::string> resolve_colorbar(const DirectPrintProfile& profile, const DirectPrintSettingValues& settings,
                                            const LivePrintExpGraph& graph, std::uint32_t file_row_bytes,
                                            DirectPrintRasterGeometry& geo) {
  const DirectPrintServiceStrip& strip = profile.service_strip;
  const std::optional<bool> enabled = settings.get_bool(strip.enabled_setting_id);
  if (!enabled) return "The profile-owned ColorBar enable setting is unresolved.";
  geo.colorbar_enabled = *enabled;
  geo.row_units = file_row_bytes;
  geo.file_row_units = file_row_bytes;
  if (strip.algorithm != "printexp-passdataproc-wetting-v1")
    return "The selected profile names an unsupported ColorBar service-strip algorithm.";
  // With the strip off, the row units stay at the file's own width and the strip fields are left
  // as they came; build_colorbar_parts returns empty parts without reading them.
  if (!*enabled) {
    if (profile.encoder.band_rows < 1) return "The recovered PassDataProc physical row count is invalid.";
    geo.passdataproc_rows = profile.encoder.band_rows;
    return std::nullopt;
  }
  if (graph.internal_x_dpi < 1) return "ColorBar requires the current live PrintExp material DPI.";
  const std::optional<double> width = settings.get_number(strip.width_setting_id);
  const std::optional<double> distance = settings.get_number(strip.distance_setting_id);
  const std::uint32_t b = profile.ready_file.required_bit_depth;
  if (!width || !distance || !std::isfinite(*width) || !std::isfinite(*distance) || *width <= 0.0 || *distance < 0.0 || b == 0)
    return "The live ColorBar width/distance geometry is invalid.";
  if (!valid_bit_depth(b)) return "The live ColorBar bit depth has no recovered PrintExp byte group.";
  const std::uint32_t q = 8 / b;
  const double dpi = graph.internal_x_dpi;
  // At 600 dpi and 2 bits, a width of 5 mm is 118.1 pixels or 29.5 bytes, and a distance of 2 mm
  // is 47.2 pixels. The range test comes before the integer casts, because converting an
  // out-of-range double is undefined.
  const double strip_units = dpi * *width / kMmPerInch / q;
  const double distance_px = dpi * *distance / kMmPerInch;
  if (!std::isfinite(strip_units) || !std::isfinite(distance_px) || strip_units < 0.0 || distance_px < 0.0 ||
      strip_units > 4294967295.0 || distance_px > 4294967295.0)
    return "The live ColorBar millimetre geometry exceeds the PrintExp pixel domain.";
  // Truncated to whole bytes: 29.5 becomes 29, which is 116 pixels. A very thin strip is raised to
  // a minimum, so at 2 bits 0 to 3 bytes become 4.
  std::uint64_t strip_bytes = static_cast<std::uint64_t>(strip_units);
  if (strip_bytes * b < 8) strip_bytes = q;
  const std::uint64_t width_px = strip_bytes * q;
  if (width_px >= 4294967296ULL || profile.encoder.band_rows < 1)
    return "The live ColorBar normalized geometry exceeds the direct-print domain.";
  const std::uint64_t distance_whole = static_cast<std::uint64_t>(distance_px);
  // Rounded up to whole bytes so the gap covers the whole-pixel distance: 47 pixels at 2 bits are
  // 94 bits, which take 12 bytes.
  const std::uint64_t gap_bytes = (distance_whole * b + 7) / 8;
  if (width_px > 2147483647ULL || strip_bytes > 2147483647ULL || distance_whole > 2147483647ULL || gap_bytes > 2147483647ULL)
    return "The live ColorBar byte geometry exceeds the direct-print domain.";
  geo.colorbar_strip_bytes = static_cast<std::int32_t>(strip_bytes);
  geo.colorbar_width_px = static_cast<std::int32_t>(width_px);
  geo.colorbar_stride = static_cast<std::int32_t>(strip_bytes);
  geo.colorbar_distance_px = static_cast<std::int32_t>(distance_whole);
  geo.colorbar_gap_bytes = static_cast<std::int32_t>(gap_bytes);
  geo.passdataproc_rows = profile.encoder.band_rows;

  if (graph.wetting_group_count < 1 || graph.colorbar_deepness_rates.empty())
    return "ColorBar requires the current live PrintExp wetting-channel count and deepness-rate array.";
  const DirectPrintSettingChoice* mode = settings.get_choice(strip.mode_setting_id);
  if (mode == nullptr || mode->value != strip.wetting_mode_value)
    return "The selected ColorBar mode has no recovered PassDataProc generator.";
  // wire[0] is the position and wire[1] the concentration, in the order of named, whose texts also
  // go into the messages.
  std::array<std::int64_t, 2> wire{};
  const std::array<std::pair<const char*, const std::string*>, 2> named{
      {{"position", &strip.position_setting_id}, {"concentration", &strip.concentration_setting_id}}};
  for (std::size_t k = 0; k < 2; ++k) {
    const DirectPrintSettingChoice* choice = settings.get_choice(*named[k].second);
    if (choice == nullptr) return std::string("The selected ColorBar ") + named[k].first + " is unresolved.";
    const std::optional<std::int64_t> value = integral_wire_value(*choice);
    if (!value) return std::string("The selected ColorBar ") + named[k].first + " has no exact PrintExp wire value.";
    wire[k] = *value;
  }
  if (wire[0] < 1 || wire[0] > 3) return "The selected ColorBar position is outside PrintExp's Left/Right/Both domain.";
  // The concentration is an index into the live rate array, so 0 is valid and the array's size is
  // the first value refused.
  if (wire[1] < 0 || static_cast<std::uint64_t>(wire[1]) >= graph.colorbar_deepness_rates.size())
    return "The selected ColorBar concentration exceeds the live PrintExp deepness-rate array.";
  geo.colorbar_position = static_cast<std::int32_t>(wire[0]);
  geo.colorbar_deepness = graph.colorbar_deepness_rates[static_cast<std::size_t>(wire[1])];
  geo.wetting_group_count = graph.wetting_group_count;
  // Row units count bytes before the loader's halving, while strip and gap are added after it, so
  // each side counts twice: factor 2 for one side, 4 for both. A file row of 1001 bytes is rounded
  // to 1002; a strip of 29 and a gap of 12 on one side add 82, giving 1084.
  const std::uint64_t k = geo.colorbar_position == 3 ? 4 : 2;
  const std::uint64_t units = (static_cast<std::uint64_t>(file_row_bytes) + 1) / 2 * 2 + k * (strip_bytes + gap_bytes);
  if (units >= 4294967296ULL) return "The live ColorBar byte geometry exceeds the direct-print domain.";
  geo.row_units = static_cast<std::uint32_t>(units);
  geo.file_row_units = geo.row_units;
  return std::nullopt;
}

// Gives the position of provider row n in the payload's band; k is the provider's index. Within
// its valid rows each algorithm here is its own inverse for a fixed k and reversal, and the
// nozzle-check raster relies on that. reversed has an effect in 0x60 and the default case, and the
// other cases ignore it.
ConfigResult<std::int32_t> map_harddata_row(std::int32_t algorithm, std::int32_t k, bool reversed, std::int32_t n,
                                            std::int32_t rows) {
  if (k < 0 || rows <= 0 || n < 0 || n >= rows) return config_refusal<std::int32_t>("HardDataFill received an invalid provider row.");
  std::int32_t out = 0;
  bool check = true;
  switch (algorithm) {
    case 0x11:
    case 0x12:
      if (rows != 256) return config_refusal<std::int32_t>("HardDataFill algorithm 0x11/0x12 requires 256 nozzle rows.");
      out = 255 - n;
      break;
    case 0x31:
      if (rows != 320) return config_refusal<std::int32_t>("HardDataFill algorithm 0x31 requires 320 nozzle rows.");
      // Odd providers keep their row order and even ones are mirrored: row 0 of provider 2 goes to
      // 319.
      out = (k % 2) == 1 ? n : 319 - n;
      break;
    case 0x60: {
      if (rows != 400) return config_refusal<std::int32_t>("HardDataFill algorithm 0x60 requires 400 nozzle rows.");
      // Reversal is applied first, then the band is cut into quarters of 100 rows. Providers with
      // bit 2 of k set, such as 4 to 7, are mirrored; the others swap quarter 0 with 3 and 1 with
      // 2, keeping the order inside a quarter. Row 50 goes to 350, or with reversal becomes 349
      // and goes to 49.
      const std::int32_t d = reversed ? 399 - n : n;
      if ((k & 4) != 0) {
        out = 399 - d;
      } else if (d < 100) {
        out = d + 300;
      } else if (d < 200) {
        out = d + 100;
      } else if (d < 300) {
        out = d - 100;
      } else {
        out = d - 300;
      }
      break;
    }
    case 0x33:
      out = n;
      check = false;
      break;
    default:
      out = reversed ? rows - 1 - n : n;
      check = reversed;
      break;
  }
  if (check && (out < 0 || out >= rows)) return config_refusal<std::int32_t>("HardDataFill produced a provider row outside the live nozzle domain.");
  return {out, {}};
}

// Picks the source column for an output column. The carriage direction decides whether the row is
// read backwards, and the two traversal kinds reverse opposite directions: in a reversed row of
// width 10, column 2 reads 7.
std::int64_t harddata_column(DirectPrintHarddataTraversal traversal, std::int32_t direction, std::int64_t width,
                             std::int64_t column) {
  const bool reverse = traversal == DirectPrintHarddataTraversal::direction0_reverse_direction1_forward ? direction == 0
                                                                                                       : direction == 1;
  return reverse ? width - 1 - column : column;
}

// map packs the new codes for 1, 2 and 3 in two bits each, lowest first, and code 0 stays 0. 57 is
// binary 11 10 01, which maps each code to itself, so the row is returned as it came. 27 is 01 10
// 11 and swaps 1 with 3, turning byte 0x1B into 0x39.
std::vector<std::uint8_t> remap_drop_codes(std::vector<std::uint8_t> row, std::int32_t map) {
  if (map == 57) return row;
  const std::uint8_t value[4] = {0, static_cast<std::uint8_t>(map & 3), static_cast<std::uint8_t>((map >> 2) & 3),
                                 static_cast<std::uint8_t>((map >> 4) & 3)};
  // A whole byte is translated by one lookup, in place of four shifts per byte of the row.
  std::uint8_t table[256];
  for (int b = 0; b < 256; ++b)
    table[b] = static_cast<std::uint8_t>(value[(b >> 6) & 3] << 6 | value[(b >> 4) & 3] << 4 | value[(b >> 2) & 3] << 2 |
                                         value[b & 3]);
  for (std::uint8_t& b : row) b = table[b];
  return row;
}

// Thins a 2-bit row to half its bytes: of each group of 8 pixels, four are picked by the offsets
// in t and packed into one byte, first pick in the top bits. Offsets of 0, 2, 4 and 6 would keep
// the even pixels. Bytes of row past L are ignored, and an odd L rounds up, so 101 bytes give 51.
ConfigResult<std::vector<std::uint8_t>> build_imgloader_row(const DirectPrintEncoderParameters& e,
                                                            const std::vector<std::uint8_t>& row, std::int64_t L,
                                                            std::int64_t row_units, std::int32_t direction) {
  if (L <= 0 || row.size() < static_cast<std::size_t>(L))
    return config_refusal<std::vector<std::uint8_t>>("ImgLoader logical-row input geometry is invalid.");
  const std::int64_t out_len = (L + 1) / 2;
  if (out_len - 1 > 1073741823) return config_refusal<std::vector<std::uint8_t>>("ImgLoader logical-row coordinate exceeds the host domain.");
  std::array<std::int32_t, 4> t = e.dot_tuple_offsets.dir0;
  if (direction == 1) {
    // Direction 1 has two sets of offsets, chosen by the row width's remainder on the source
    // lattice. row_units supplies that width when positive, so it may differ from L without
    // changing how many pixels are read. A modulus of 0 or less selects the guard set.
    const std::int64_t basis = row_units > 0 ? row_units : L;
    const std::int64_t m = e.source_lattice_modulus;
    const std::int64_t residue = m > 0 ? basis % m : -1;
    const bool no_guard = m > 0 && (residue == e.dot_tuple_offsets.dir1_no_guard_residues.first ||
                                    residue == e.dot_tuple_offsets.dir1_no_guard_residues.second);
    t = no_guard ? e.dot_tuple_offsets.dir1_no_guard : e.dot_tuple_offsets.dir1_guard;
  }
  const std::int64_t pixels = L * 4;
  // An offset may point before the row or past its end, at the last group for instance; such
  // pixels read as blank.
  const auto pixel = [&](std::int64_t j) -> std::uint8_t {
    if (j < 0 || j >= pixels) return 0;
    return static_cast<std::uint8_t>((row[static_cast<std::size_t>(j / 4)] >> (6 - 2 * (j % 4))) & 3);
  };
  std::vector<std::uint8_t> out(static_cast<std::size_t>(out_len));
  for (std::int64_t i = 0; i < out_len; ++i) {
    const std::int64_t base = 8 * i;
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(pixel(base + t[0]) << 6 | pixel(base + t[1]) << 4 |
                                                                 pixel(base + t[2]) << 2 | pixel(base + t[3]));
  }
  return {std::move(out), {}};
}

// Cuts row n out of the job's halftone raster, keeps the pixels of wetting group g and returns the
// bytes to put before and after the image data.
ConfigResult<ColorBarParts> build_colorbar_parts(const DirectPrintProfile& profile, const DirectPrintRasterGeometry& geo,
                                                 const std::vector<std::uint8_t>& halftone, std::int32_t n, std::int32_t g) {
  ColorBarParts parts;
  if (!geo.colorbar_enabled) return {std::move(parts), {}};
  // This also rejects a group count of 0, which would otherwise divide by zero below.
  if (g < 0 || g >= geo.wetting_group_count) return config_refusal<ColorBarParts>("A physical route has no valid live ColorBar data group.");
  const std::uint64_t strip = static_cast<std::uint64_t>(std::max(geo.colorbar_strip_bytes, 0));
  const std::uint64_t start = static_cast<std::uint64_t>(std::max(n, 0)) * static_cast<std::uint64_t>(std::max(geo.colorbar_stride, 0));
  if (n < 0 || start + strip > halftone.size()) return config_refusal<ColorBarParts>("The recovered ColorBar halftone row exceeds its job raster.");
  const std::uint32_t b = profile.ready_file.required_bit_depth;
  // The strip is shared evenly between the groups, in whole pixels. With 116 pixels, 8 groups and
  // 2 bits, a group has 14 pixels or 28 bits, and group 3 owns bits 84 to 111. The 4 pixels left
  // over belong to no group and stay blank.
  const std::uint64_t B = static_cast<std::uint64_t>(geo.colorbar_width_px / geo.wetting_group_count) * b;
  const std::uint64_t first_bit = static_cast<std::uint64_t>(g) * B, end_bit = first_bit + B;
  if (end_bit > strip * 8) return config_refusal<ColorBarParts>("The live ColorBar group interval exceeds its PassDataProc row.");
  std::vector<std::uint8_t> piece(halftone.begin() + static_cast<std::ptrdiff_t>(start),
                                  halftone.begin() + static_cast<std::ptrdiff_t>(start + strip));
  // Clears the bits outside the group's interval, counting from the top bit of each byte, so other
  // groups' pixels don't print on this channel.
  for (std::uint64_t bit = 0; bit < strip * 8; ++bit)
    if (bit < first_bit || bit >= end_bit) piece[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
  const std::vector<std::uint8_t> gap(static_cast<std::size_t>(std::max(geo.colorbar_gap_bytes, 0)), 0);
  // Position 2 puts the strip before the data, 1 after it and 3 on both sides. The gap lies
  // between strip and image either way.
  if (geo.colorbar_position == 2 || geo.colorbar_position == 3) {
    parts.left = piece;
    parts.left.insert(parts.left.end(), gap.begin(), gap.end());
  }
  if (geo.colorbar_position == 1 || geo.colorbar_position == 3) {
    parts.right = gap;
    parts.right.insert(parts.right.end(), piece.begin(), piece.end());
  }
  // Compares the inserted bytes with what the row units leave free. With row units of 1084 and a
  // 1001-byte source row, 542 - 501 = 41, which is a strip of 29 plus a gap of 12.
  const std::int64_t expected =
      static_cast<std::int64_t>(geo.row_units / 2) - static_cast<std::int64_t>((geo.source_row_bytes() + 1) / 2);
  if (static_cast<std::int64_t>(parts.left.size() + parts.right.size()) != expected)
    return config_refusal<ColorBarParts>("ColorBar row insertion did not consume the resolved geometry.");
  return {std::move(parts), {}};
}

// Returns the payload, or an empty vector with the reason in error. plan.profile and
// plan.ready_file must be set. stop may be empty; otherwise it is polled per nozzle row and per
// output column, so a cancel takes effect in the middle of a pass.
std::vector<std::uint8_t> encode_direct_print_pass(const DirectPrintJobPlan& plan, std::uint32_t pass_index,
                                                   const EncoderStop& stop, std::string& error) {
  const auto failed = [&](std::string text) {
    error = std::move(text);
    return std::vector<std::uint8_t>{};
  };
  const auto stopped = [&] { return stop && stop(); };
  error.clear();
  const DirectPrintEncoderParameters& e = plan.encoder;
  const DirectPrintRasterGeometry& geo = plan.geometry;
  const DirectPrintProfile& profile = *plan.profile;
  if (stopped()) return failed(kEncoderStopped);
  if (pass_index >= plan.passes.size()) return failed("Direct-print pass index is out of range.");
  if (plan.output_channel_count < 1) return failed("Direct-print HardDataFill output-channel geometry is empty.");
  if (plan.providers.empty() || plan.data_row_bytes == 0 || e.band_rows <= 0)
    return failed("Direct-print HardDataFill provider geometry is empty.");
  const std::int32_t band = e.band_rows;
  // An eclosion schedule brings its own swath height. The swath may be shorter than the physical
  // band but not taller, and the difference shifts the last quarter further down.
  const std::int32_t swath = plan.schedule.eclosion ? plan.schedule.swath_rows : e.swath_rows;
  if (geo.colorbar_enabled && (swath <= 0 || geo.passdataproc_rows != band))
    return failed("The recovered ColorBar must cover every physical nozzle row.");
  if (band % 4 != 0 || band < swath) return failed("The recovered PassDataProc provider-row geometry is invalid.");
  const std::int32_t q4 = band / 4;
  const DirectPrintPass& pass = plan.passes[pass_index];
  const std::int32_t p = static_cast<std::int32_t>(pass_index);
  const std::int32_t dir = pass.direction;
  // Equals the length build_imgloader_row returns, so blank rows made without it fit the same
  // composition.
  const std::uint32_t data_part_bytes = (geo.source_row_bytes() + 1) / 2;

  ProviderRows rows(plan.output_channel_count, band, plan.data_row_bytes);
  std::vector<std::uint8_t> file_row;
  // Puts the strip parts around the image data. With ColorBar off the parts are empty and the data
  // passes through, but the length must still equal data_row_bytes, which ProviderRows needs.
  const auto colorbar_row = [&](std::int32_t provider_row, std::int32_t wetting_group,
                                const std::vector<std::uint8_t>& data) -> ConfigResult<std::vector<std::uint8_t>> {
    ConfigResult<ColorBarParts> parts = build_colorbar_parts(profile, geo, plan.colorbar_halftone, provider_row, wetting_group);
    if (!parts.ok()) return config_refusal<std::vector<std::uint8_t>>(parts.error);
    std::vector<std::uint8_t> composed = std::move(parts.value->left);
    composed.insert(composed.end(), data.begin(), data.end());
    composed.insert(composed.end(), parts.value->right.begin(), parts.value->right.end());
    if (composed.size() != plan.data_row_bytes)
      return config_refusal<std::vector<std::uint8_t>>("The post-ECL ColorBar composition differs from the recovered PrintExp logical-row geometry.");
    return {std::move(composed), {}};
  };

  for (const DirectPrintSourceMapper& mapper : plan.mappers) {
    if (stopped()) return failed(kEncoderStopped);
    if (mapper.source_slot < 0 || static_cast<std::uint32_t>(mapper.source_slot) >= plan.ready_file->header.slots)
      return failed("A Direct Print physical mapper has no ready-file source slot.");
    for (const DirectPrintRoute& route : mapper.routes[static_cast<std::size_t>(dir)]) {
      // Negative values are refused here because several of them serve as indices or offsets
      // further on.
      if ((route.direction != 0 && route.direction != 1) || route.output_channel < 0 || route.logical_group < 0 ||
          route.wetting_group < 0 || route.x_ins < 0 || route.drop_code_map < 0)
        return failed("A Direct Print physical mapper route is incomplete.");
      for (const RowSegment& seg : pass_row_segments(e, plan.schedule, p, dir, route.direction)) {
        for (std::int32_t u = seg.start; u < seg.end; ++u) {
          if (stopped()) return failed(kEncoderStopped);
          // u is the nozzle row and l the logical row it prints. For a segment with start 100,
          // base 7 and stride 4, u = 102 gives l = 15.
          const std::int32_t l = seg.base + (u - seg.start) * seg.stride;
          const std::int32_t src =
              source_row_of(e, plan.schedule, p, dir, route.direction, route.y_registration, route.phase, u, l);
          // Moves the source row into the coordinates of the plan's image rows. Rows before 0 or
          // from row_count on hold no image; the read below adds first_row to reach the ready
          // file.
          const std::int64_t s = src == kNoSourceRow
                                     ? -1
                                     : static_cast<std::int64_t>(src) + e.source_y_start - geo.source_row_origin;
          const bool inside = src != kNoSourceRow && s >= 0 && s < static_cast<std::int64_t>(plan.row_count);
          std::int32_t provider_row = band - 1 - u;
          // A route that matches the pass direction is mirrored over the whole band; otherwise the
          // four quarters change places but keep their inner order. With a band of 400, u = 130
          // goes to 269 or to 230. The last quarter also moves by band - swath, so with a swath of
          // 392, u = 310 goes to 18 and 391 to 99.
          if (route.direction != dir) {
            provider_row = (3 - u / q4) * q4 + u % q4;
            if (u / q4 == 3) provider_row += band - swath;
          }
          // Without the strip, a row outside the image is left unwritten and therefore blank. With
          // it, the row is still composed, because the strip prints beside blank data.
          if (!inside && !geo.colorbar_enabled) continue;
          if (provider_row >= geo.passdataproc_rows)
            return failed("A ColorBar row falls outside the recovered PassDataProc logical record.");
          std::vector<std::uint8_t> data;
          if (inside) {
            std::string read_error;
            if (!read_direct_print_rows(*plan.ready_file, static_cast<std::uint32_t>(mapper.source_slot),
                                        plan.first_row + static_cast<std::uint32_t>(s), file_row, &read_error))
              return failed(read_error);
            std::vector<std::uint8_t> source = remap_drop_codes(file_row, route.drop_code_map);
            source.resize(geo.file_row_bytes);          // the image's own bytes,
            source.resize(geo.source_row_bytes(), 0);  // then the row's blank padding
            // The source width sets how many pixels are read, while file_row_units chooses the
            // guard offsets. resolve_colorbar includes the strips in that figure, so turning
            // ColorBar on can change the dots picked in direction 1.
            ConfigResult<std::vector<std::uint8_t>> loaded =
                build_imgloader_row(e, source, geo.source_row_bytes(), geo.file_row_units, dir);
            if (!loaded.ok()) return failed(loaded.error);
            data = std::move(*loaded.value);
            // Masked before the strip is added: i counts bytes from the start of the image data,
            // and a left strip would shift it and be masked along with it.
            for (std::size_t i = 0; i < data.size(); ++i)
              data[i] = ryn::apply_eclosion_mask(plan.eclosion_phase, plan.eclosion, plan.eclosion_mask, data[i], l, i, p,
                                                 route.x_ins, route.logical_group);
          } else {
            data.assign(data_part_bytes, 0);
          }
          ConfigResult<std::vector<std::uint8_t>> composed = colorbar_row(provider_row, route.wetting_group, data);
          if (!composed.ok()) return failed(composed.error);
          if (auto write_error = rows.write(route.output_channel, provider_row, *composed.value, "physical mapper"))
            return failed(*write_error);
        }
      }
      // Fills the channel's remaining nozzle rows with strip and blank data, skipping rows the
      // route has written. The channel is then full, so a later route to the same output channel
      // is refused as a double write.
      if (geo.colorbar_enabled) {
        if (route.output_channel >= plan.output_channel_count)
          return failed("A ColorBar provider row is outside the recovered physical layout.");
        const std::vector<std::uint8_t> zero(data_part_bytes, 0);
        for (std::int32_t r = 0; r < band; ++r) {
          if (rows.written(route.output_channel, r)) continue;
          ConfigResult<std::vector<std::uint8_t>> composed = colorbar_row(r, route.wetting_group, zero);
          if (!composed.ok()) return failed(composed.error);
          if (auto write_error = rows.write(route.output_channel, r, *composed.value, "ColorBar")) return failed(*write_error);
        }
      }
    }
  }

  // Packing.
  const std::uint32_t b = profile.ready_file.required_bit_depth;
  if (!valid_bit_depth(b) || plan.channels_per_head < 1 || plan.channels_per_head % 2 != 0 || plan.harddata_algorithm < 0)
    return failed("Direct-print HardDataFill packing geometry is invalid.");
  const std::uint64_t C = static_cast<std::uint64_t>(plan.output_channel_count);
  // The payload has to match the length planned for this pass, so a difference stops the encode
  // before the payload is allocated.
  const std::uint64_t size = static_cast<std::uint64_t>(plan.output_row_bytes) * static_cast<std::uint64_t>(band) * C;
  if (size != pass.payload_len) return failed("Direct-print HardDataFill output size disagrees with PassInfo.");
  const std::uint32_t q = 8 / b;

  // Transposition into column-major HardDataFill order.
  std::vector<std::uint8_t> payload(size, 0);
  std::vector<std::int32_t> mapped(static_cast<std::size_t>(band));
  const std::uint64_t width = plan.data_row_bytes;
  for (std::size_t k = 0; k < plan.providers.size(); ++k) {
    if (stopped()) return failed(kEncoderStopped);
    const HardDataFillProvider& provider = plan.providers[k];
    const std::int32_t x_offset = provider.x_offset[static_cast<std::size_t>(dir)];
    if (provider.output_channel < 0 || static_cast<std::uint64_t>(provider.output_channel) >= C || provider.channel_in_head < 0 ||
        provider.channel_in_head >= plan.channels_per_head || provider.provider_index < 0 || x_offset < 0)
      return failed("A Direct Print HardDataFill provider is incomplete.");
    // The pixel offset becomes whole bytes: 10 pixels at 4 a byte give 2. Subtracting in the test
    // below avoids an overflow in xb + width.
    const std::uint64_t xb = static_cast<std::uint64_t>(x_offset) / q;
    if (xb > plan.output_row_bytes || plan.output_row_bytes - xb < width)
      return failed("A Direct Print HardDataFill X offset exceeds the output window.");
    const bool reversed = profile.harddata_live_provider_reversal && provider.reversal;
    // The row order doesn't depend on the column, so it is worked out once per provider. k is the
    // position in the provider list, while the data is looked up by output channel.
    for (std::int32_t r = 0; r < band; ++r) {
      ConfigResult<std::int32_t> m = map_harddata_row(plan.harddata_algorithm, static_cast<std::int32_t>(k), reversed, r, band);
      if (!m.ok()) return failed(m.error);
      mapped[static_cast<std::size_t>(r)] = *m.value;
    }
    const std::int32_t o = provider.output_channel;
    for (std::uint64_t c = 0; c < width; ++c) {
      if (stopped()) return failed(kEncoderStopped);
      const std::uint64_t column =
          static_cast<std::uint64_t>(harddata_column(profile.harddata_x_traversal, dir, static_cast<std::int64_t>(width),
                                                     static_cast<std::int64_t>(c)));
      // Payload order is output column, then channel, then nozzle row. With 4 channels, a band of
      // 400, xb = 2, c = 3 and channel 1, the bytes start at (5 * 4 + 1) * 400 = 8400. Columns
      // outside the shifted row stay zero.
      std::uint8_t* out = payload.data() + ((xb + c) * C + static_cast<std::uint64_t>(o)) * static_cast<std::uint64_t>(band);
      for (std::int32_t r = 0; r < band; ++r) out[mapped[static_cast<std::size_t>(r)]] = rows.row(o, r)[column];
    }
  }
  return payload;
}

}  // namespace ryn::direct_print
