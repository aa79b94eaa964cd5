#pragma once

// The printer's diagnostic messages: which tuple and record VIDs carry them, the error catalogue
// file beside the profile (pinned by its SHA-256) and the catalogued codes the program handles.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "directprint/profile/profile_readers.h"

namespace ryn::direct_print {

struct DirectPrintDiagnosticCatalogEntry {
  std::uint32_t code = 0;
  std::string source_code;
  std::string module;
  std::string type;
  std::string summary;
  std::string reason;    // may be empty
  std::string solution;  // may be empty
};

struct DirectPrintDiagnosticHandling {
  std::string action;                // "pause_active_print"
  std::string operator_message_key;  // "media_empty"
};

struct DirectPrintDiagnostics {
  std::string decoder;  // "printexp-6-0-0-error-catalog-v1"
  DirectPrintSemanticTuple tuple;
  std::uint16_t message_record_vid = 0;
  std::uint16_t level_record_vid = 0;
  std::uint16_t code_record_vid = 0;
  std::uint16_t parameter_record_vid = 0;
  std::filesystem::path catalog_relative_path;  // lexically normal, relative to the profile's folder
  std::string catalog_sha256;
  std::uint32_t expected_entries = 0;
  std::map<std::uint32_t, DirectPrintDiagnosticCatalogEntry> catalog;
  std::map<std::uint32_t, DirectPrintDiagnosticHandling> handling;
};

// True for exactly 64 characters, each 0-9 or a-f.
bool is_lower_sha256_hex(std::string_view text);

// Reads `value` (the `diagnostics` member, of any kind) at `path` and the catalogue file named
// relative to the folder of `profile_file`. A catalogue that is not JSON throws the JSON library's
// parse error.
DirectPrintDiagnostics parse_direct_print_diagnostics(const nlohmann::json& value, const std::string& path,
                                                      const std::filesystem::path& profile_file);

}  // namespace ryn::direct_print
