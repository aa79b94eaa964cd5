#pragma once

// Canonical tokens of the application settings. Every canonicaliser takes the input text and
// an output text, writes the canonical token and returns true when the input is accepted, and
// returns false leaving the output unchanged otherwise. None of them logs or throws.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/ascii.h"  // to_ascii_lower, used with these tokens

namespace ryn {

// "file"; "tcp", "port", "network" -> "tcp"; "hoson_direct", "direct", "direct_print" ->
// "hoson_direct". Only letter case is folded.
bool canonical_output_target(std::string_view text, std::string& out);
// "box"; "vector", "contour", "experimental_contour" -> "vector"; "vector_grouped",
// "grouped_vector", "group", "grouped", "group_nest" -> "vector_grouped". Case folded only.
bool canonical_nesting_mode(std::string_view text, std::string& out);
// Compared after normalize_token: "" or "auto" -> "auto"; "prt"; "prn"; "custom", "user",
// "other" -> "custom".
bool canonical_output_extension_mode(std::string_view text, std::string& out);
// "top", "above" -> "top"; "both", "top_bottom", "top+bottom" -> "both"; "bottom". Case only.
bool canonical_label_placement(std::string_view text, std::string& out);
// Compared after normalize_token: synthetic_small, synthetic_mix, synthetic_large, custom.
bool canonical_autotune_workload(std::string_view text, std::string& out);
// Compared after normalize_token: smoke, quick, full.
bool canonical_autotune_preset(std::string_view text, std::string& out);
// Compared after normalize_token: "auto" -> 0; "manual", "custom", "user" -> 1.
bool parse_rip_performance_mode(std::string_view text, std::int32_t& out);
// Compared after normalize_token: "auto" -> 0; enabled words -> 2; disabled words -> 1.
bool parse_parallel_setting_token(std::string_view text, std::int32_t& out);

// Trims, drops leading dots, trims again (always written to `normalized`), then refuses an
// empty result, control bytes, DEL, any of \ / : * ? " < > | and a trailing dot.
bool validate_custom_output_extension(std::string_view text, std::string& normalized,
                                      std::string& error);

// One optional leading '#', then exactly six hex digits of either case -> 0xRRGGBB.
bool parse_rgb_hex(std::string_view text, std::int32_t& out);

}  // namespace ryn
