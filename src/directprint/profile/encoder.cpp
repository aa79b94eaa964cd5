/*
 * Reads the encoder section of a profile into a DirectPrintEncoder and checks that its row
 * geometry fits together. parse_encoder reads the plain numbers itself and passes the nested
 * objects to one reader each, which fill parts of the same record. Single values are bounded as
 * they are read; the rules that join several fields run at the end, once all of them are known.
 * The margin's setting name is only stored during parsing, and check_encoder_margin_setting
 * resolves it later against the parsed settings. Code after a raise_profile_error call relies on
 * that call not returning.
 */
#include "directprint/profile/encoder.h"

#include <nlohmann/json.hpp>

#include "directprint/profile/profile_readers.h"

namespace ryn::direct_print {

using nlohmann::json;

namespace {

// The bounds are the whole int32 range, so negative entries are accepted; the same holds for
// read_pair and read_anchors below. The key is used twice, to fetch the value and to name it in
// the error path.
std::array<std::int32_t, 4> read_quad(const json& object, const std::string& base, std::string_view key) {
  return read_i32_quad(object.at(key), member_path(base, key), INT32_MIN, INT32_MAX);
}

DirectPrintAnchorPair read_pair(const json& object, const std::string& base, std::string_view key) {
  const auto pair = read_i32_pair(object.at(key), member_path(base, key), INT32_MIN, INT32_MAX);
  return {pair[0], pair[1]};
}

// Differs from read_anchor_quad only in taking the parent object and a key, so that the section
// readers can call it like read_quad and read_pair.
DirectPrintAnchorQuad read_anchors(const json& object, const std::string& base, std::string_view key) {
  return read_anchor_quad(object.at(key), member_path(base, key));
}

void read_process(const json& encoder, const std::string& path, DirectPrintEncoderProcess& out) {
  const std::string p = path + ".process";
  const json& v = read_required_object(encoder, "process", path);
  require_known_keys(v,
                     {"physical_head", "source_slots", "band_starts", "row_deltas", "dir1_low_anchors",
                      "dir0_high_anchors", "dir1_second_plane_anchors", "dir0_second_plane_anchors"},
                     {}, p);
  // The minimum of 0 means that a parsed encoder never keeps the default of -1.
  out.physical_head = read_i32_member(v, p, "physical_head", 0, 1024);
  // One slot index per lane. 63 is the last index of the longest slot_order a profile can have,
  // since default_slots is at most 64; a shorter slot_order does not lower this bound.
  out.source_slots = read_i32_quad(v.at("source_slots"), p + ".source_slots", 0, 63);
  out.band_starts = read_i32_quad(v.at("band_starts"), p + ".band_starts", 0, 1000000);
  out.row_deltas = read_quad(v, p, "row_deltas");
  out.dir1_low_anchors = read_anchors(v, p, "dir1_low_anchors");
  out.dir0_high_anchors = read_anchors(v, p, "dir0_high_anchors");
  out.dir1_second_plane_anchors = read_pair(v, p, "dir1_second_plane_anchors");
  out.dir0_second_plane_anchors = read_pair(v, p, "dir0_second_plane_anchors");
}

// Follows read_process, but white has a single source slot for the head where the process colours
// name one per lane, and it has no band_starts.
void read_white(const json& encoder, const std::string& path, DirectPrintEncoderWhite& out) {
  const std::string p = path + ".white";
  const json& v = read_required_object(encoder, "white", path);
  require_known_keys(v,
                     {"physical_head", "enabled_source_slot", "lane_row_deltas", "dir1_low_anchors", "dir0_high_anchors",
                      "dir1_second_plane_anchors", "dir0_second_plane_anchors"},
                     {}, p);
  out.physical_head = read_i32_member(v, p, "physical_head", 0, 1024);
  out.enabled_source_slot = read_i32_member(v, p, "enabled_source_slot", 0, 63);
  out.lane_row_deltas = read_quad(v, p, "lane_row_deltas");
  out.dir1_low_anchors = read_anchors(v, p, "dir1_low_anchors");
  out.dir0_high_anchors = read_anchors(v, p, "dir0_high_anchors");
  out.dir1_second_plane_anchors = read_pair(v, p, "dir1_second_plane_anchors");
  out.dir0_second_plane_anchors = read_pair(v, p, "dir0_second_plane_anchors");
}

// Direction 1 has two sets of offsets, with and without guard, and a residue pair for the second;
// direction 0 has one set. All of them may be negative.
void read_dot_tuple_offsets(const json& encoder, const std::string& path, DirectPrintDotTupleOffsets& out) {
  const std::string p = path + ".dot_tuple_offsets";
  const json& v = read_required_object(encoder, "dot_tuple_offsets", path);
  require_known_keys(v, {"dir1_guard", "dir1_no_guard", "dir1_no_guard_residues", "dir0"}, {}, p);
  out.dir1_guard = read_quad(v, p, "dir1_guard");
  out.dir1_no_guard = read_quad(v, p, "dir1_no_guard");
  out.dir1_no_guard_residues = read_pair(v, p, "dir1_no_guard_residues");
  out.dir0 = read_quad(v, p, "dir0");
}

void read_margin(const json& encoder, const std::string& path, DirectPrintJobStartXMargin& out) {
  const std::string p = path + ".job_start_x_margin";
  const json& v = read_required_object(encoder, "job_start_x_margin", path);
  require_known_keys(v, {"algorithm", "setting_id"}, {}, p);
  out.algorithm = read_string(v.at("algorithm"), p + ".algorithm", false);
  out.setting_id = read_string(v.at("setting_id"), p + ".setting_id", false);
  // The text must match exactly, including case. Unlike this one, the encoder's own algorithm name
  // is stored without being compared here, so accepting another margin method means changing this
  // test.
  if (out.algorithm != "printexp-live-motion-fun-18001e080-v1") {
    raise_profile_error(p + ".algorithm", "unsupported live PrintExp JobStart margin algorithm");
  }
}

void read_patterns(const json& encoder, const std::string& path, DirectPrintEncoder& out) {
  const std::string p = path + ".direction_patterns";
  const json& patterns = encoder.at("direction_patterns");
  // Both size tests in this function guard the indexing that follows, because reading past the end
  // of a const JSON array is undefined. The outer array holds direction 0, then direction 1.
  if (!patterns.is_array() || patterns.size() != 2) raise_profile_error(p, "expected two patterns");
  for (std::size_t i = 0; i < 2; ++i) {
    const std::string pattern_path = element_path(p, i);
    const json& pattern = patterns[i];
    if (!pattern.is_array() || pattern.size() != 16) raise_profile_error(pattern_path, "expected sixteen entries");
    // Sized before the inner loop, which writes by index and does not append.
    out.direction_patterns[i].assign(16, 0.0f);
    for (std::size_t j = 0; j < 16; ++j) {
      // Values are read as double and stored as float, so 0.1 becomes the nearest float and an
      // exact comparison with the double would fail.
      out.direction_patterns[i][j] = static_cast<float>(read_finite_number(pattern[j], element_path(pattern_path, j)));
    }
  }
}

}  // namespace

// The key comes before the path here, the reverse of read_i32_member. Swapping them still
// compiles, since both convert from strings, and would look up the wrong member.
std::int32_t read_positive_i32_member(const json& object, std::string_view key, const std::string& path) {
  return read_i32_member(object, path, key, 1, 2147483647);
}

// Expects four nested pairs and keeps their order: from [[1,2],[3,4],[5,6],[7,8]], quad[2] becomes
// first 5, second 6.
DirectPrintAnchorQuad read_anchor_quad(const json& value, const std::string& path) {
  if (!value.is_array() || value.size() != 4) raise_profile_error(path, "expected four anchor pairs");
  DirectPrintAnchorQuad quad;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto pair = read_i32_pair(value[i], element_path(path, i), INT32_MIN, INT32_MAX);
    quad[i] = {pair[0], pair[1]};
  }
  return quad;
}

// Every member is read before any cross-field rule is tested, so a range error in one value is
// reported ahead of a geometry error.
DirectPrintEncoder parse_encoder(const json& value, const std::string& path) {
  require_known_keys(value,
                     {"algorithm", "nozzle_rows", "band_rows", "swath_rows", "advance_rows", "plateau_start_pass",
                      "pass_source_advance", "pass_source_adjust_every", "pass_source_adjust_rows",
                      "pass_count_guard_rows", "pass_count_tail", "base_phase_rows", "family1_offset_rows",
                      "family_stride_rows", "family_wrap_rows", "split_segments", "max_plane_bytes",
                      "output_extra_bytes", "source_service_bytes", "plane_alignment", "source_lattice_modulus",
                      "source_lattice_residue", "source_lattice_guard_bytes", "source_y_start", "start_direction",
                      "process", "white", "dot_tuple_offsets", "feed_margin_mm", "job_start_x_margin",
                      "direction_patterns"},
                     {}, path);
  DirectPrintEncoder e;
  e.algorithm = read_string(value.at("algorithm"), path + ".algorithm", false);
  e.nozzle_rows = read_positive_i32_member(value, "nozzle_rows", path);
  e.band_rows = read_positive_i32_member(value, "band_rows", path);
  e.swath_rows = read_positive_i32_member(value, "swath_rows", path);
  e.advance_rows = read_positive_i32_member(value, "advance_rows", path);
  e.plateau_start_pass = read_i32_member(value, path, "plateau_start_pass", 0, 1000000);
  e.pass_source_advance = read_positive_i32_member(value, "pass_source_advance", path);
  e.pass_source_adjust_every = read_positive_i32_member(value, "pass_source_adjust_every", path);
  e.pass_source_adjust_rows = read_i32_member(value, path, "pass_source_adjust_rows", 0, 1000000);
  e.pass_count_guard_rows = read_i32_member(value, path, "pass_count_guard_rows", 0, 1000000);
  e.pass_count_tail = read_i32_member(value, path, "pass_count_tail", 0, 1000000);
  e.base_phase_rows = read_i32_member(value, path, "base_phase_rows", INT32_MIN, INT32_MAX);
  e.family1_offset_rows = read_i32_member(value, path, "family1_offset_rows", INT32_MIN, INT32_MAX);
  e.family_stride_rows = read_positive_i32_member(value, "family_stride_rows", path);
  e.family_wrap_rows = read_positive_i32_member(value, "family_wrap_rows", path);
  // Each segment is at least 1 and at most 1000000. As their sum must equal swath_rows, a valid
  // swath has 4 to 4000000 rows.
  e.split_segments = read_i32_quad(value.at("split_segments"), path + ".split_segments", 1, 1000000);
  e.max_plane_bytes = read_positive_i32_member(value, "max_plane_bytes", path);
  e.output_extra_bytes = read_i32_member(value, path, "output_extra_bytes", 0, 1000000);
  e.source_service_bytes = read_i32_member(value, path, "source_service_bytes", 0, 1000000);
  e.plane_alignment = read_positive_i32_member(value, "plane_alignment", path);
  // Must be read before the residue, whose upper bound is derived from it, and must be at least 1
  // so that this bound does not drop below zero.
  e.source_lattice_modulus = read_positive_i32_member(value, "source_lattice_modulus", path);
  // A residue lies below its modulus: modulus 8 allows 0 to 7, and modulus 1 allows only 0.
  e.source_lattice_residue =
      read_i32_member(value, path, "source_lattice_residue", 0, static_cast<std::uint64_t>(e.source_lattice_modulus) - 1);
  e.source_lattice_guard_bytes = read_i32_member(value, path, "source_lattice_guard_bytes", 0, 1000000);
  e.source_y_start = read_i32_member(value, path, "source_y_start", INT32_MIN, INT32_MAX);
  // Limited to 0 and 1, the same two directions that direction_patterns is indexed by.
  e.start_direction = read_i32_member(value, path, "start_direction", 0, 1);
  read_process(value, path, e.process);
  read_white(value, path, e.white);
  read_dot_tuple_offsets(value, path, e.dot_tuple_offsets);
  e.feed_margin_mm = read_finite_number(value.at("feed_margin_mm"), path + ".feed_margin_mm");
  read_margin(value, path, e.job_start_x_margin);
  read_patterns(value, path, e);

  // Widening the first term makes the whole sum 64-bit, so the additions cannot overflow.
  const std::int64_t segment_sum = static_cast<std::int64_t>(e.split_segments[0]) + e.split_segments[1] +
                                   e.split_segments[2] + e.split_segments[3];
  if (segment_sum != e.swath_rows) raise_profile_error(path + ".split_segments", "sum must equal swath_rows");
  // The band must divide into four equal quarters, and the swath may fall short of the band by
  // less than one quarter. With band_rows 400, a swath of 320 leaves 80 and passes, while 300
  // leaves exactly 100 and is refused. Testing for a swath larger than the band first keeps the
  // difference from being negative.
  if (e.band_rows % 4 != 0 || e.band_rows < e.swath_rows || e.band_rows - e.swath_rows >= e.band_rows / 4) {
    raise_profile_error(path + ".split_segments", "physical block geometry cannot place swath_rows inside band_rows");
  }
  // Multiplied in 64 bits because band_rows alone may be as large as int32 allows. For a band of
  // 400, nozzle_rows has to be 1600.
  if (static_cast<std::int64_t>(e.nozzle_rows) != 4 * static_cast<std::int64_t>(e.band_rows)) {
    raise_profile_error(path, "four band_rows must equal nozzle_rows");
  }
  return e;
}

// Runs after both the encoder and the settings are parsed. A name that matches no setting and a
// name of a setting of another kind give the same error, because the lookup returns null for
// either.
void check_encoder_margin_setting(const DirectPrintEncoder& encoder, const DirectPrintSettingMap& settings) {
  if (find_setting_of_kind(settings, encoder.job_start_x_margin.setting_id, DirectPrintSettingKind::number) == nullptr) {
    raise_profile_error("profile.encoder.job_start_x_margin.setting_id", "must reference a numeric profile setting");
  }
}

}  // namespace ryn::direct_print
