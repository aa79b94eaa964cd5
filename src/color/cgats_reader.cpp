/*
 * Turns measurement text into tone ramps in one pass over its lines. Each line is a block marker,
 * a column name list, a data row or a keyword, told apart by two block flags. When the format
 * block ends, the column names and the ink names gathered from keywords are resolved into column
 * indexes, which every later row is read through. A row adds a sample to the ramps of its single
 * ink, to all ramps when it is bare paper, or to none. After the last line the ramps are sorted,
 * merged and checked for enough tones. The first failure stops the pass and empties the result.
 */
#include "color/cgats_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <vector>

#include "core/ascii.h"
#include "settings/output_channel.h"

namespace ryn {
namespace {

// Stands for "not measured": add_measurement_sample leaves out a/b or density when it gets this
// value.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::string lower(std::string_view s) { return to_ascii_lower(std::string(s)); }

// The pieces are views into `s`, so the text must outlive them. Runs of blanks count as one
// separator and quotes have no meaning here.
std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_ascii_space(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !is_ascii_space(s[i])) ++i;
    // Trailing blanks leave i equal to start, which must not become an empty last piece.
    if (i > start) pieces.push_back(s.substr(start, i - start));
  }
  return pieces;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

// A non-empty run of decimal digits and nothing else.
bool parse_decimal(std::string_view s, long long& value) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  // A run of digits too large for long long gives a range error here and so counts as not a
  // number.
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && ptr == s.data() + s.size();
}

std::string_view strip_matching_quotes(std::string_view s) {
  if (s.size() >= 2 && s.front() == s.back() && (s.front() == '"' || s.front() == '\'')) {
    return s.substr(1, s.size() - 2);
  }
  return s;
}

// Trim, drop one pair of enclosing quotes, cut at the first comma, trim again.
std::string clean_keyword_value(std::string_view s) {
  // The quotes must go before the comma cut: "Orange, spot" in quotes gives Orange, while cutting
  // first would leave an opening quote without its partner.
  s = strip_matching_quotes(trim_ascii_space(s));
  const auto comma = s.find(',');
  if (comma != std::string_view::npos) s = s.substr(0, comma);
  return std::string(trim_ascii_space(s));
}

// One tolerance for C, M, Y, K and the extra inks, so a row is judged alike on both sides: 0.15 is
// no ink, 0.2 is ink.
bool near_zero(float v) { return std::fabs(v) <= 0.15f; }

// Expects a lower-cased name. Keeps identifiers and measured values from being taken for inks when
// they stand left of the first measurement column.
bool is_non_ink_name(std::string_view name) {
  return name == "sampleid" || starts_with(name, "sample_") || starts_with(name, "lab_") ||
         starts_with(name, "xyz_") || starts_with(name, "spectral_") ||
         starts_with(name, "density_");
}

bool is_primary_cmyk_name(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kPrimary = {
      "cmyk_c", "cmyk_cyan",   "cmyk_m", "cmyk_magenta",
      "cmyk_y", "cmyk_yellow", "cmyk_k", "cmyk_black",
      "c",      "m",           "y",      "k"};
  return std::find(kPrimary.begin(), kPrimary.end(), name) != kPrimary.end();
}

// Built on first use (thread-safe static initialisation) and never changed afterwards.
const std::vector<std::string>& extra_ink_names() {
  static const std::vector<std::string> names = {
      "w",  "white",       "o",    "orange", "r",  "red",        "g",  "green",
      "b",  "blue",        "v",    "violet", "lc", "light_cyan", "lm", "light_magenta",
      "lk", "light_black", "gray", "grey"};
  return names;
}

// "pc" + N + "_" + M with 1 <= N <= 64 and 1 <= M <= N; gives M.
bool parse_pc_column(std::string_view r, long long& m_out) {
  if (!starts_with(r, "pc")) return false;
  const std::string_view rest = r.substr(2);
  const auto underscore = rest.find('_');
  if (underscore == std::string_view::npos) return false;
  long long n = 0, m = 0;
  if (!parse_decimal(rest.substr(0, underscore), n)) return false;
  if (!parse_decimal(rest.substr(underscore + 1), m)) return false;
  // "pc6_5" gives 5; "pc4_5" is refused because there is no fifth ink of four.
  if (n < 1 || n > 64 || m < 1 || m > n) return false;
  m_out = m;
  return true;
}

// The order matters: values index kRoleNames and roles_, and the code computes kC + i and
// kDensityC + kind, so both groups of four must stay in C, M, Y, K order.
enum Role {
  kC,
  kM,
  kY,
  kK,
  kL,
  kA,
  kB,
  kDensity,
  kDensityC,
  kDensityM,
  kDensityY,
  kDensityK,
  kRoleCount
};

// One row per Role, in the same order, with lower-case names. The first name present in the file
// wins, and an empty entry ends the row, so no name may follow one.
constexpr std::array<std::array<std::string_view, 4>, kRoleCount> kRoleNames = {{
    {"cmyk_c", "cmyk_cyan", "c", ""},
    {"cmyk_m", "cmyk_magenta", "m", ""},
    {"cmyk_y", "cmyk_yellow", "y", ""},
    {"cmyk_k", "cmyk_black", "k", ""},
    {"lab_l", "lab_l*", "lab_lstar", "lab_luminance"},
    {"lab_a", "lab_a*", "lab_astar", ""},
    {"lab_b", "lab_b*", "lab_bstar", ""},
    {"density", "dens", "status_density", ""},
    {"density_c", "dens_c", "density_cyan", ""},
    {"density_m", "dens_m", "density_magenta", ""},
    {"density_y", "dens_y", "density_yellow", ""},
    {"density_k", "dens_k", "density_black", ""},
}};

// An extra ink that takes part in classifying rows. The patch set is held by index because the
// vector of sets still grows while columns are set up; channel -1 means the ink has a patch set
// but no channel ramp.
struct InkColumn {
  int column = -1;
  int channel = -1;
  std::size_t patch_set = 0;
};

// Good for one text: run moves the result out, and the failure flag, row count and gathered names
// are not reset.
class CgatsParser {
 public:
  CgatsParseResult run(std::string_view text) {
    std::size_t pos = 0;
    // The <= lets empty text and text ending in a line feed yield one last empty line, which
    // line() ignores.
    while (pos <= text.size() && !failed_) {
      const auto lf = text.find('\n', pos);
      const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
      line(trim_ascii_space(text.substr(pos, end - pos)));
      if (lf == std::string_view::npos) break;
      pos = lf + 1;
    }
    if (!failed_) finish();
    // A member is not moved by a plain return, so the move is spelled out to avoid copying all
    // ramps.
    return std::move(out_);
  }

 private:
  // A refused file yields no half-filled ramps.
  void fail(const char* message) {
    out_.error = message;
    out_.result = RxfParseResult{};
    failed_ = true;
  }

  // Markers are tested before block content, so they work inside a block too. A marker must be the
  // whole line, in any letter case.
  void line(std::string_view s) {
    if (s.empty() || s.front() == '#') return;
    const std::string marker = lower(s);
    if (marker == "begin_data_format") {
      names_.clear();
      in_format_ = true;
      return;
    }
    if (marker == "end_data_format") {
      in_format_ = false;
      // Columns are resolved here with the ink names gathered so far; a PROCESSCOLOR_ID or
      // ChannelInfo line further down has no effect on this format.
      set_up_columns();
      return;
    }
    if (marker == "begin_data") {
      in_data_ = true;
      return;
    }
    if (marker == "end_data") {
      in_data_ = false;
      return;
    }
    if (in_format_) {
      // The format may span several lines. Names keep the file's spelling for display and are
      // lower-cased for each lookup.
      for (auto piece : split_ws(s)) names_.emplace_back(piece);
      return;
    }
    if (in_data_) {
      data_row(s);
      return;
    }
    keyword_line(s);
  }

  // Gathers ink names for set_up_columns. Unknown keywords and malformed values are skipped
  // without an error, since the rows may be readable without them.
  void keyword_line(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && !is_ascii_space(s[i])) ++i;
    const std::string keyword = lower(s.substr(0, i));
    const std::string_view value = trim_ascii_space(s.substr(i));
    if (keyword == "processcolor_id") {
      // The outer quotes go first so that a value quoted as a whole still splits: "6 5 Orange" is
      // stored as pc6_5 = Orange.
      const auto pieces = split_ws(strip_matching_quotes(value));
      if (pieces.size() < 3) return;
      const auto n = parse_cgats_number(pieces[0]);
      const auto m = parse_cgats_number(pieces[1]);
      if (!n || !m) return;
      const float nt = std::trunc(*n), mt = std::trunc(*m);
      // The range test comes before the casts to int and has the same limits as parse_pc_column.
      if (!(nt >= 1.0f && nt <= 64.0f && mt >= 1.0f && mt <= nt)) return;
      const std::string name = clean_keyword_value(pieces[2]);
      if (name.empty()) return;
      process_colors_["pc" + std::to_string(static_cast<int>(nt)) + "_" +
                      std::to_string(static_cast<int>(mt))] = name;
      return;
    }
    if (starts_with(keyword, "channelinfo")) {
      // 11 is the length of "channelinfo". Without digits the index stays 0; ChannelInfo4 names
      // the fifth ink.
      const std::string_view digits = std::string_view(keyword).substr(11);
      long long index = 0;
      if (!digits.empty() && !parse_decimal(digits, index)) return;
      if (index < 0 || index > 63) return;
      const std::string info = clean_keyword_value(value);
      if (!info.empty()) channel_infos_[static_cast<int>(index)] = info;
    }
  }

  int role_column(Role role) const { return roles_[role]; }

  // Runs in three steps that build on each other: roles by column name, then the leftmost
  // measurement column, then the ink columns, which need both.
  void set_up_columns() {
    index_.clear();
    // When a column name occurs twice, the later column replaces the earlier one in the index.
    for (std::size_t i = 0; i < names_.size(); ++i) index_[lower(names_[i])] = static_cast<int>(i);
    for (int r = 0; r < kRoleCount; ++r) {
      roles_[r] = -1;
      for (auto name : kRoleNames[r]) {
        if (name.empty()) break;
        auto it = index_.find(std::string(name));
        if (it != index_.end()) {
          roles_[r] = it->second;
          break;
        }
      }
    }
    // inks_ refers to patch sets by position, so the two must be cleared together.
    spectral_.clear();
    inks_.clear();
    out_.result.patch_sets.clear();

    const int column_count = static_cast<int>(names_.size());
    // Columns left of this one may be inks even under unknown names. For SAMPLE_ID CMYK_C CMYK_M
    // CMYK_Y CMYK_K Varnish LAB_L it is 6, so Varnish at 5 gets a patch set. With no measurement
    // column it is the column count.
    int first_measurement = roles_[kL] >= 0 ? roles_[kL] : column_count;
    for (int j = 0; j < column_count; ++j) {
      const std::string r = lower(names_[j]);
      bool measurement = starts_with(r, "xyz_") || starts_with(r, "density_");
      for (std::string_view prefix :
           {std::string_view("spectral_nm_"), std::string_view("spectral_")}) {
        if (!starts_with(r, prefix)) continue;
        long long nm = 0;
        // Bands from 380 to 730 nm in steps of 10 are used. Another wavelength, such as 385, is
        // ignored but still does not become an ink, as its name starts with "spectral_".
        if (parse_decimal(std::string_view(r).substr(prefix.size()), nm) && nm >= 380 &&
            nm <= 730 && (nm - 380) % 10 == 0) {
          spectral_.emplace_back(static_cast<int>(nm), j);
          measurement = true;
          break;
        }
      }
      if (measurement && j < first_measurement) first_measurement = j;
    }

    for (int j = 0; j < column_count; ++j) {
      const std::string r = lower(names_[j]);
      std::optional<std::string> header_name;
      if (auto it = process_colors_.find(r); it != process_colors_.end()) {
        header_name = it->second;
      } else if (long long m = 0; parse_pc_column(r, m)) {
        // Column numbers count from 1 and ChannelInfo from 0, so pc6_5 looks up index 4. A
        // PROCESSCOLOR_ID entry for the column takes precedence.
        if (auto info = channel_infos_.find(static_cast<int>(m - 1));
            info != channel_infos_.end()) {
          header_name = info->second;
        }
      }
      const int sets_so_far = static_cast<int>(out_.result.patch_sets.size());
      std::optional<int> channel;
      if (header_name) {
        // No position fallback here: an ink named by the file that matches no channel keeps its
        // name with channel -1 instead of being given a guessed one.
        channel = measurement_channel_for_name(*header_name, sets_so_far, false);
        // A header name of a process colour makes this column the source of that role, replacing
        // one found by column name, and it gets no patch set.
        if (*channel >= 0 && *channel <= 3) {
          roles_[kC + *channel] = j;
          continue;
        }
      }
      if (j == roles_[kC] || j == roles_[kM] || j == roles_[kY] || j == roles_[kK]) continue;
      const bool extra = is_extra_ink_column(r);
      // A column gets a patch set if its name marks an extra ink, the header names it, or it
      // stands before the measurements without a known non-ink name.
      if (!(extra || header_name || (j < first_measurement && !is_non_ink_name(r)))) continue;
      if (!channel) channel = measurement_channel_for_name(r, sets_so_far, !header_name && extra);
      MeasurementPatchSet set;
      set.column_name = names_[j];
      set.channel_name = header_name ? *header_name : names_[j];
      set.channel = *channel;
      // A channel taken by position counts as known. One found for a column accepted merely
      // because it precedes the measurements does not.
      set.channel_known = *channel >= 0 && *channel <= 19 && (header_name.has_value() || extra);
      out_.result.patch_sets.push_back(std::move(set));
      // Channels 0..4 get a patch set but take no part in classifying rows.
      if ((*channel >= 5 && *channel <= 19) || *channel == -1) {
        inks_.push_back({j, *channel, out_.result.patch_sets.size() - 1});
      }
    }
    std::sort(spectral_.begin(), spectral_.end());
  }

  // Reads one patch and adds it to the ramps it belongs to. Only cells of resolved columns are
  // parsed, so identifiers may be text; a bad number in a required cell refuses the whole file.
  void data_row(std::string_view s) {
    if (names_.empty()) return fail("CGATS data started before DATA_FORMAT.");
    const auto cells = split_ws(s);
    // This keeps every column index valid for `cells`. Surplus cells are ignored.
    if (cells.size() < names_.size()) {
      return fail("CGATS data row has fewer columns than DATA_FORMAT.");
    }
    // Tested with the rows, so a format lacking these columns is refused when its first data row
    // arrives.
    if (roles_[kC] < 0 || roles_[kM] < 0 || roles_[kY] < 0 || roles_[kK] < 0 ||
        (roles_[kL] < 0 && spectral_.empty())) {
      return fail(
          "CGATS DATA_FORMAT must include CMYK_C/M/Y/K plus LAB_L or SPECTRAL_NM_* columns.");
    }
    const auto cell = [&](int column) { return cells[static_cast<std::size_t>(column)]; };
    float cmyk[4];
    for (int i = 0; i < 4; ++i) {
      const auto v = parse_cgats_number(cell(roles_[kC + i]));
      if (!v) return fail("CGATS data row contains invalid numeric values.");
      cmyk[i] = *v;
    }
    float l = kNaN, a = kNaN, b = kNaN;
    // Measured Lab values win over spectra. If only one of a and b has a column, neither is read
    // and both stay NaN.
    if (roles_[kL] >= 0) {
      const auto lv = parse_cgats_number(cell(roles_[kL]));
      if (!lv) return fail("CGATS data row contains invalid numeric values.");
      l = *lv;
      if (roles_[kA] >= 0 && roles_[kB] >= 0) {
        const auto av = parse_cgats_number(cell(roles_[kA]));
        const auto bv = parse_cgats_number(cell(roles_[kB]));
        if (!av || !bv) return fail("CGATS data row contains invalid numeric values.");
        a = *av;
        b = *bv;
      }
    } else {
      SpectralSamples samples;
      samples.reserve(spectral_.size());
      for (const auto& [nm, column] : spectral_) {
        const auto v = parse_cgats_number(cell(column));
        if (!v) return fail("CGATS spectral data row contains invalid numeric values.");
        samples.emplace_back(static_cast<float>(nm), *v);
      }
      const LabColor lab = reflectance_to_lab(samples);
      l = lab.l;
      a = lab.a;
      b = lab.b;
    }
    if (!std::isfinite(l)) return fail("CGATS measurement row did not produce a valid L* value.");
    float density = kNaN;
    if (roles_[kDensity] >= 0) {
      const auto v = parse_cgats_number(cell(roles_[kDensity]));
      if (!v) return fail("CGATS density row contains invalid numeric values.");
      density = *v;
    }
    int non_zero_inks = 0;
    // Points to the last ink found above zero, so it is meaningful only when the count is exactly
    // 1.
    const InkColumn* single_ink = nullptr;
    float ink_value = 0.0f;
    for (const auto& ink : inks_) {
      const auto v = parse_cgats_number(cell(ink.column));
      if (!v) return fail("CGATS extra channel data row contains invalid numeric values.");
      if (near_zero(*v)) continue;
      ++non_zero_inks;
      single_ink = &ink;
      ink_value = *v;
    }
    // Any extra ink makes the kind -1, so a mix of process and extra ink reaches no ramp, while an
    // extra ink alone is picked up by the last branch.
    const auto [kind, tone] =
        classify_cmyk_patch(cmyk[0], cmyk[1], cmyk[2], cmyk[3], non_zero_inks == 0);
    RxfParseResult& result = out_.result;
    if (kind == -2) {
      // Bare paper is the tone 0 point of every ink, so the one row is added to all ramps.
      for (std::size_t j = 0; j < kMeasurementChannelCount; ++j) {
        add_measurement_sample(result.channel_ramps[j], tone, l, a, b, kNaN);
        if (j < 4) add_measurement_sample(result.cmyk_ramps[j], tone, l, a, b, kNaN);
      }
      for (auto& set : result.patch_sets) add_measurement_sample(set.ramp, tone, l, a, b, density);
    } else if (kind >= 0 && kind <= 3) {
      float ink_density = density;
      const int density_column = roles_[kDensityC + kind];
      if (density_column >= 0) {
        // The ink's own density column is preferred. Unlike the other cells read here, one that is
        // not a number does not refuse the file; the general density is used.
        if (const auto v = parse_cgats_number(cell(density_column))) ink_density = *v;
      }
      add_measurement_sample(result.channel_ramps[static_cast<std::size_t>(kind)], tone, l, a, b,
                             ink_density);
      add_measurement_sample(result.cmyk_ramps[static_cast<std::size_t>(kind)], tone, l, a, b,
                             ink_density);
    } else if (near_zero(cmyk[0]) && near_zero(cmyk[1]) && near_zero(cmyk[2]) &&
               near_zero(cmyk[3]) && non_zero_inks == 1 &&
               single_ink->patch_set < result.patch_sets.size()) {
      // With C, M, Y, K at 0 and an orange column at 50, the patch set gets tone 50, and so does
      // channel ramp 5 if the column resolved to channel 5.
      add_measurement_sample(result.patch_sets[single_ink->patch_set].ramp, ink_value, l, a, b,
                             density);
      if (single_ink->channel >= 5 && single_ink->channel <= 19) {
        add_measurement_sample(result.channel_ramps[static_cast<std::size_t>(single_ink->channel)],
                               ink_value, l, a, b, density);
      }
    }
    // Rows that fed no ramp count too, so a file of nothing but overprints is reported as
    // unmatched, not as empty.
    ++rows_;
  }

  void finish() {
    if (names_.empty()) return fail("CGATS DATA_FORMAT not found.");
    if (rows_ == 0) return fail("CGATS DATA block is empty.");
    RxfParseResult& result = out_.result;
    bool usable = false;
    const auto usable_ramp = [](const MeasurementRamp& r) {
      // Tested after merging, so three distinct tones are needed: 0, 50 and 50.02 become two
      // points and are not enough.
      return r.tone.size() >= 3 && r.l.size() == r.tone.size();
    };
    // Not tested for use, because these ramps hold the same samples as channel ramps 0 to 3.
    for (auto& ramp : result.cmyk_ramps) finalize_measurement_ramp(ramp);
    for (auto& ramp : result.channel_ramps) {
      finalize_measurement_ramp(ramp);
      usable = usable || usable_ramp(ramp);
    }
    for (auto& set : result.patch_sets) {
      finalize_measurement_ramp(set.ramp);
      usable = usable || usable_ramp(set.ramp);
    }
    if (!usable) return fail("CGATS parsed, but no single-channel patch sets were matched.");
    out_.ok = true;
    result.ok = true;
  }

  CgatsParseResult out_;
  bool failed_ = false;
  std::vector<std::string> names_;
  std::unordered_map<std::string, int> index_;
  // Column index per Role, -1 when the format has no such column.
  std::array<int, kRoleCount> roles_{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  std::vector<std::pair<int, int>> spectral_;  // (nm, column), sorted
  std::vector<InkColumn> inks_;
  std::map<std::string, std::string> process_colors_;  // "pcN_M" -> ink name
  std::map<int, std::string> channel_infos_;           // 0..63 -> ink name
  bool in_format_ = false;
  bool in_data_ = false;
  std::size_t rows_ = 0;
};

}  // namespace

std::optional<float> parse_cgats_number(std::string_view text) {
  float value = 0.0f;
  if (!measurement_numbers::parse_strtod_float(text, value)) return std::nullopt;
  return value;
}

bool is_extra_ink_column(std::string_view name) {
  if (is_non_ink_name(name)) return false;
  // A "cmyk_" name is an extra ink unless it is one of the four process colours: "cmyk_o" is,
  // "cmyk_cyan" is not.
  if (starts_with(name, "cmyk_")) return !is_primary_cmyk_name(name);
  static constexpr std::array<std::string_view, 11> kPrefixes = {
      "rgb_", "cmykog",    "device_", "device", "dev_",   "devclr_",
      "ink_", "colorant_", "pcolor_", "nclr_",  "ncolor_"};
  for (auto prefix : kPrefixes) {
    if (starts_with(name, prefix)) return true;
  }
  const auto& names = extra_ink_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The name without its first removable prefix ("ink_orange" -> "orange"; "rgb_r" -> "red") and
// lower-cased; single letters o/g/b/r are the Orange/Green/Blue/Red extras; otherwise the first
// channel whose output-channel token the name (as given, or trimmed) spells. Unnamed extra
// columns may take channels 5..11 by their position.
int measurement_channel_for_name(std::string_view name, int position, bool allow_fallback) {
  static constexpr std::array<std::string_view, 8> kRemovable = {
      "cmyk_", "rgb_", "device_", "devclr_", "dev_", "ink_", "colorant_", "pcolor_"};
  std::string s(name);
  for (auto prefix : kRemovable) {
    // The strict size test keeps a name that is nothing but a prefix, such as "ink_", from
    // becoming empty.
    if (name.size() > prefix.size() && starts_with(name, prefix)) {
      s = std::string(name.substr(prefix.size()));
      // Spelled out in full, these are matched through the channel tokens below and not by the
      // single-letter rules.
      if (prefix == "rgb_") {
        if (s == "r")
          s = "red";
        else if (s == "g")
          s = "green";
        else if (s == "b")
          s = "blue";
      }
      break;
    }
  }
  s = lower(s);
  // Tested before the tokens, so no other channel's token can claim these letters.
  if (s == "o") return 5;
  if (s == "g") return 6;
  if (s == "b") return 7;
  if (s == "r") return 8;
  for (int id = 0; id < 20; ++id) {
    const auto channel = static_cast<OutputChannel>(id);
    if (output_channel_token_matches(channel, name) || output_channel_token_matches(channel, s)) {
      return id;
    }
  }
  // `position` is the number of patch sets already made: the third such column gets 5 + 2 = 7, and
  // from the eighth on the answer is -1.
  if (allow_fallback && position <= 6) return 5 + position;
  return -1;
}

std::pair<int, float> classify_cmyk_patch(float c, float m, float y, float k, bool no_extra_ink) {
  if (!no_extra_ink) return {-1, 0.0f};
  const float values[4] = {c, m, y, k};
  int non_zero = 0;
  int which = -1;
  for (int i = 0; i < 4; ++i) {
    if (!near_zero(values[i])) {
      ++non_zero;
      which = i;
    }
  }
  // For example 0, 40, 0, 0.1 gives kind 1 with tone 40, since 0.1 counts as zero; 10, 40, 0, 0 is
  // an overprint and gives -1.
  if (non_zero == 0) return {-2, 0.0f};
  if (non_zero == 1) return {which, values[which]};
  return {-1, 0.0f};
}

void add_measurement_sample(MeasurementRamp& ramp, float tone, float l, float a, float b,
                            float density) {
  if (!std::isfinite(tone) || !std::isfinite(l)) return;
  ramp.tone.push_back(std::clamp(tone, 0.0f, 100.0f));
  ramp.l.push_back(std::clamp(l, 0.0f, 100.0f));
  // a and b go in as a pair to keep their lists equally long. Either these or the densities may
  // end up shorter than the tones, which finalize_measurement_ramp checks.
  if (std::isfinite(a) && std::isfinite(b)) {
    ramp.a.push_back(a);
    ramp.b.push_back(b);
  }
  if (std::isfinite(density)) ramp.density.push_back(density);
}

void finalize_measurement_ramp(MeasurementRamp& ramp) {
  struct Patch {
    float tone, l, a, b, density;
  };
  const std::size_t n = std::min(ramp.tone.size(), ramp.l.size());
  // Values are paired with tones by index, which works only for lists of equal length. One patch
  // without a/b or density therefore drops that quantity for the whole ramp: 10 tones with 9
  // densities leave none.
  const bool with_ab = ramp.a.size() == ramp.tone.size() && ramp.b.size() == ramp.tone.size();
  const bool with_density = ramp.density.size() == ramp.tone.size();
  std::vector<Patch> patches;
  patches.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    patches.push_back({ramp.tone[i], ramp.l[i], with_ab ? ramp.a[i] : 0.0f,
                       with_ab ? ramp.b[i] : 0.0f, with_density ? ramp.density[i] : 0.0f});
  }
  // Stable, so patches of equal tone keep their file order. Non-finite tones, which would break
  // the comparison, were kept out by add_measurement_sample.
  std::stable_sort(patches.begin(), patches.end(),
                   [](const Patch& x, const Patch& y) { return x.tone < y.tone; });
  // Everything needed has been copied to `patches`; the ramp is now rebuilt from the averages.
  ramp = MeasurementRamp{};
  std::size_t i = 0;
  while (i < patches.size()) {
    const float first = patches[i].tone;
    double st = patches[i].tone, sl = patches[i].l, sa = patches[i].a, sb = patches[i].b,
           sd = patches[i].density;
    std::size_t j = i + 1;
    // Distance is measured from the group's first tone, not the previous one, so a chain of close
    // tones cannot grow without limit: 10.00, 10.04 and 10.08 give a group at 10.02 and a separate
    // 10.08.
    for (; j < patches.size() && std::fabs(patches[j].tone - first) <= 0.05f; ++j) {
      st += patches[j].tone;
      sl += patches[j].l;
      sa += patches[j].a;
      sb += patches[j].b;
      sd += patches[j].density;
    }
    // The group holds at least its first patch, so the count is never zero and the outer loop
    // advances.
    const double count = static_cast<double>(j - i);
    ramp.tone.push_back(static_cast<float>(st / count));
    ramp.l.push_back(static_cast<float>(sl / count));
    if (with_ab) {
      ramp.a.push_back(static_cast<float>(sa / count));
      ramp.b.push_back(static_cast<float>(sb / count));
    }
    if (with_density) ramp.density.push_back(static_cast<float>(sd / count));
    i = j;
  }
}

CgatsParseResult read_cgats_file(const std::string& path) {
  std::string bytes;
  bool cannot_open = false;
  std::string error;
  CgatsParseResult out;
  if (!read_measurement_file_bytes(path, bytes, cannot_open, error)) {
    out.error = cannot_open ? "Cannot open CGATS file: " + path : error;
    return out;
  }
  // Caught here so that the message names the file; the parser would report a missing DATA_FORMAT
  // instead.
  if (bytes.empty()) {
    out.error = "Empty CGATS file: " + path;
    return out;
  }
  return parse_cgats_measurements(bytes);
}

// A new parser for each call, as its state serves a single text.
CgatsParseResult parse_cgats_measurements(std::string_view text) { return CgatsParser().run(text); }

}  // namespace ryn
