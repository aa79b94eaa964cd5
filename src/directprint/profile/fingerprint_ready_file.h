#pragma once

// The fingerprint (how the live printer proves it is the printer the profile was written for)
// and the ready-file contract (which printer files the printer accepts).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "directprint/profile/xpv_fields.h"

namespace ryn::direct_print {

struct DirectPrintFingerprint {
  std::string parser;
  std::vector<DirectPrintXpvMatcher> required_xpv_fields;  // file order, distinct names
};

struct DirectPrintReadyFileSpec {
  std::string reader;
  std::uint32_t header_bytes = 0;
  // Header signatures of readers this profile refuses: each the four bytes of its hex text, in
  // text order (file order).
  std::vector<std::array<std::uint8_t, 4>> recognized_nondefault_dwords_hex;
  std::uint32_t required_x_dpi = 0;
  std::uint32_t required_y_dpi = 0;
  std::uint32_t required_bit_depth = 0;
  std::uint32_t required_pass_mode = 0;
  std::uint32_t default_slots = 0;
  std::uint32_t minimum_slots = 0;
  std::uint32_t maximum_slots = 0;
  std::vector<std::string> slot_order;  // default_slots names; names may repeat
  std::uint64_t max_file_bytes = 0;
};

// root["fingerprint"] at "profile.fingerprint"; its `metadata` object is checked, not kept.
DirectPrintFingerprint parse_fingerprint(const nlohmann::json& root);
// root["ready_file"] at "profile.ready_file".
DirectPrintReadyFileSpec parse_ready_file(const nlohmann::json& root);

}  // namespace ryn::direct_print
