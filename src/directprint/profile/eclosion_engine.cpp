/*
 * Turns the eclosion engine section of a profile's JSON into a DirectPrintEclosionEngine, checking
 * ranges as it reads. parse_eclosion_engine walks the section object by object and extends the
 * path string at each level, so that a refusal names the exact member; the larger mixfog_plus
 * object goes to read_mixfog_plus. Some lower bounds are values read just before, so the order of
 * those reads matters. check_eclosion_pass_mode compares with another section and therefore runs
 * on two records that are already parsed.
 */
#include "directprint/profile/eclosion_engine.h"

#include <nlohmann/json.hpp>

#include "directprint/profile/profile_readers.h"

namespace ryn::direct_print {

using nlohmann::json;

namespace {

// Fills the caller's record in place. curve_nodes is appended to, not replaced, so out must arrive
// with an empty list, as it does from the fresh engine in parse_eclosion_engine.
void read_mixfog_plus(const json& engine, const std::string& path, DirectPrintMixFogPlus& out) {
  const std::string p = path + ".mixfog_plus";
  const json& v = read_required_object(engine, "mixfog_plus", path);
  // Keep this ahead of the reads: at() reports an absent key with nlohmann's own exception, which
  // does not carry the profile path.
  require_known_keys(v,
                     {"curve_nodes", "unit_width", "unit_height", "is_rip", "transition_over_100", "transition_under",
                      "max_ink", "error_fix", "s_dot_cut_ratio", "drop_templates", "branches"},
                     {}, p);
  const std::string nodes_path = p + ".curve_nodes";
  const json& nodes = v.at("curve_nodes");
  // The type is tested before the size because size() also answers for other JSON values: an
  // object counts its members and a plain number counts as 1.
  if (!nodes.is_array() || nodes.size() < 2) raise_profile_error(nodes_path, "expected at least two curve nodes");
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const double node = read_finite_number(nodes[i], element_path(nodes_path, i));
    // Both ends are allowed, so 0, 0.5, 1 passes and 1.01 is refused. NaN would make both
    // comparisons false, so this test relies on read_finite_number to keep it out. The order of
    // the nodes is not checked.
    if (node < 0.0 || node > 1.0) raise_profile_error(nodes_path, "nodes must be within [0,1]");
    out.curve_nodes.push_back(node);
  }
  out.unit_width = read_i32_member(v, p, "unit_width", 1, 1024);
  out.unit_height = read_i32_member(v, p, "unit_height", 1, 1024);
  out.is_rip = read_bool(v.at("is_rip"), p + ".is_rip");
  // This number and the four after it get no range here, so code that uses them cannot assume a
  // sign or an upper limit.
  out.transition_over_100 = read_finite_number(v.at("transition_over_100"), p + ".transition_over_100");
  out.transition_under = read_finite_number(v.at("transition_under"), p + ".transition_under");
  out.max_ink = read_finite_number(v.at("max_ink"), p + ".max_ink");
  out.error_fix = read_finite_number(v.at("error_fix"), p + ".error_fix");
  out.s_dot_cut_ratio = read_finite_number(v.at("s_dot_cut_ratio"), p + ".s_dot_cut_ratio");
  const std::string templates_path = p + ".drop_templates";
  const json& templates = v.at("drop_templates");
  // Exactly three entries are needed because the loop below indexes 0 to 2 without looking at the
  // size again, and out-of-range access on a const JSON array is undefined.
  if (!templates.is_array() || templates.size() != 3) raise_profile_error(templates_path, "expected three template indices");
  for (std::size_t i = 0; i < 3; ++i) {
    // Entries are checked one at a time, so the same template may serve several drop sizes: 0, 0,
    // 2 is accepted, 0, 1, 3 is not.
    out.drop_templates[i] = static_cast<std::int32_t>(read_bounded_integer(templates[i], element_path(templates_path, i), 0, 2));
  }
  const std::string b = p + ".branches";
  const json& branches = read_required_object(v, "branches", p);
  require_known_keys(branches, {"regular_below", "transition_min", "transition_max", "above_100_min"}, {}, b);
  DirectPrintMixFogPlusBranches& br = out.branches;
  br.regular_below = read_i32_member(branches, b, "regular_below", 1, 1000000);
  br.transition_min = read_i32_member(branches, b, "transition_min", 0, 1000000);
  // The minimum is the value read on the previous line, so the two reads cannot be swapped. With
  // transition_min 90, a transition_max of 90 is accepted and 89 is refused.
  br.transition_max = read_i32_member(branches, b, "transition_max", br.transition_min, 1000000);
  // With transition_max at 1000000 the bounds are empty and every value is refused.
  br.above_100_min = read_i32_member(branches, b, "above_100_min", static_cast<std::int64_t>(br.transition_max) + 1, 1000000);
}

}  // namespace

// Reads a two-element array as numerator, then denominator. Both start at 1, so a ratio from here
// never has a zero denominator. The pair is kept as written, not reduced: [4, 2] stays 4 over 2.
DirectPrintRatio read_ratio_pair(const json& value, const std::string& path) {
  if (!value.is_array() || value.size() != 2) raise_profile_error(path, "expected two positive integers");
  DirectPrintRatio ratio;
  ratio.numerator = static_cast<std::int32_t>(read_bounded_integer(value[0], element_path(path, 0), 1, 1000000));
  ratio.denominator = static_cast<std::int32_t>(read_bounded_integer(value[1], element_path(path, 1), 1, 1000000));
  return ratio;
}

// Builds the whole record in a local and returns it at the end, so a reader that throws leaves the
// caller with no half-filled engine.
DirectPrintEclosionEngine parse_eclosion_engine(const json& value, const std::string& path,
                                                const std::filesystem::path& profile_file) {
  require_known_keys(value,
                     {"mask_width_pixels", "integration", "base_passes", "source_phase", "geometry", "phase",
                      "strong_a_tables", "mixfog_plus", "fog_plus"},
                     {}, path);
  DirectPrintEclosionEngine e;
  e.mask_width_pixels = read_i32_member(value, path, "mask_width_pixels", 1, 1000000);
  // The limit of 1024 also bounds the ready file's pass mode, because check_eclosion_pass_mode
  // demands that the two be equal.
  e.base_passes = read_i32_member(value, path, "base_passes", 1, 1024);

  const std::string ip = path + ".integration";
  const json& integration = read_required_object(value, "integration", path);
  require_known_keys(integration, {"x", "y", "template", "channel"}, {}, ip);
  e.integration.x = read_i32_member(integration, ip, "x", 1, 1024);
  e.integration.y = read_i32_member(integration, ip, "y", 1, 1024);
  e.integration.template_ = read_i32_member(integration, ip, "template", 1, 1024);
  e.integration.channel = read_i32_member(integration, ip, "channel", 1, 1024);

  const std::string sp = path + ".source_phase";
  const json& source_phase = read_required_object(value, "source_phase", path);
  require_known_keys(source_phase, {"adjust_every", "adjust_rows"}, {}, sp);
  // The interval starts at 1 while the row adjustment below may be 0, so a profile can state an
  // adjustment that moves nothing but not an interval of zero.
  e.source_phase.adjust_every = read_i32_member(source_phase, sp, "adjust_every", 1, 1024);
  e.source_phase.adjust_rows = read_i32_member(source_phase, sp, "adjust_rows", 0, 1000000);

  const std::string gp = path + ".geometry";
  const json& geometry = read_required_object(value, "geometry", path);
  require_known_keys(geometry, {"strong_ratio", "other_ratio", "above_100_ratio", "range_pivot", "range_max"}, {}, gp);
  e.geometry.strong_ratio = read_ratio_pair(geometry.at("strong_ratio"), gp + ".strong_ratio");
  e.geometry.other_ratio = read_ratio_pair(geometry.at("other_ratio"), gp + ".other_ratio");
  e.geometry.above_100_ratio = read_ratio_pair(geometry.at("above_100_ratio"), gp + ".above_100_ratio");
  e.geometry.range_pivot = read_i32_member(geometry, gp, "range_pivot", 1, 1000000);
  // range_pivot is the lower bound and must be read first. With a pivot of 100, range_max may be
  // 100 or more; 99 is refused.
  e.geometry.range_max = read_i32_member(geometry, gp, "range_max", e.geometry.range_pivot, 1000000);

  const std::string pp = path + ".phase";
  const json& phase = read_required_object(value, "phase", path);
  require_known_keys(phase, {"groups", "channels", "pass_enabled", "channel_enabled"}, {}, pp);
  e.phase.groups = read_i32_member(phase, pp, "groups", 1, 1024);
  e.phase.channels = read_i32_member(phase, pp, "channels", 1, 1024);
  e.phase.pass_enabled = read_bool(phase.at("pass_enabled"), pp + ".pass_enabled");
  e.phase.channel_enabled = read_bool(phase.at("channel_enabled"), pp + ".channel_enabled");

  e.strong_a_tables = parse_table_asset(value.at("strong_a_tables"), path + ".strong_a_tables", profile_file);
  read_mixfog_plus(value, path, e.mixfog_plus);

  const std::string fp = path + ".fog_plus";
  const json& fog_plus = read_required_object(value, "fog_plus", path);
  require_known_keys(fog_plus, {"real_height_rows"}, {}, fp);
  e.fog_plus.real_height_rows = read_i32_member(fog_plus, fp, "real_height_rows", 1, 1000000);
  return e;
}

// Kept out of the parser because it needs the ready_file section too. The path is spelled out
// since only parsed values arrive here. The cast avoids a signed and unsigned comparison and keeps
// the value, as parsed base_passes is at least 1.
void check_eclosion_pass_mode(const DirectPrintEclosionEngine& engine, const DirectPrintReadyFileSpec& ready_file) {
  if (static_cast<std::uint32_t>(engine.base_passes) != ready_file.required_pass_mode) {
    raise_profile_error("profile.eclosion_engine.base_passes", "must match ready_file.required_pass_mode");
  }
}

}  // namespace ryn::direct_print
