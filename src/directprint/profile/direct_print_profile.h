#pragma once

// ryn::direct_print::DirectPrintProfile: one printer controller's description as read from its
// JSON profile. A plain value record (a tree of section records): copied whole, never changed
// after it was read, shared read-only through std::shared_ptr. A profile that differs from a
// loaded one (the dialect-applied profile) is always a separate copy.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "directprint/profile/eclosion_engine.h"
#include "directprint/profile/encoder.h"
#include "directprint/profile/fingerprint_ready_file.h"
#include "directprint/profile/live_geometry.h"
#include "directprint/profile/nozzle_check.h"
#include "directprint/profile/operations.h"
#include "directprint/profile/profile_commands.h"
#include "directprint/profile/protocol.h"
#include "directprint/profile/service_strip.h"
#include "directprint/profile/settings.h"
#include "directprint/profile/wire_dialects.h"

namespace ryn::direct_print {

struct DirectPrintProfileSupport {
  bool transmission_enabled = false;  // false: an evidence-only profile that never transmits
  std::string evidence_contract;
  std::string evidence_commit;
  std::string scope;
};

struct DirectPrintEndpointSuggestion {
  std::string host;
  std::uint16_t port = 0;
};

struct DirectPrintProcessInterlock {
  // Executable names of the controller's own program, as written; distinct after ASCII lower-casing.
  std::vector<std::string> image_names;
};

struct DirectPrintProfile {
  std::int32_t schema_version = 0;
  std::string profile_id;
  std::string display_name;
  DirectPrintProfileSupport support;
  DirectPrintEndpointSuggestion endpoint_suggestion;
  DirectPrintProcessInterlock process_interlock;
  DirectPrintFingerprint fingerprint;
  DirectPrintReadyFileSpec ready_file;
  DirectPrintNozzleCheck nozzle_check;
  DirectPrintProtocol protocol;
  DirectPrintEncoder encoder;
  DirectPrintServiceStrip service_strip;
  std::vector<DirectPrintRecordTemplate> job_start_records;
  std::vector<DirectPrintRecordTemplate> pass_info_records;
  std::vector<DirectPrintRecordTemplate> pass_end_records;
  std::vector<DirectPrintWireDialect> wire_protocol_dialects;  // file order, never empty once read
  // HardDataFill X traversal and live-provider reversal: set only by the selected wire dialect in
  // the connection's copy of the profile (never read from the file).
  DirectPrintHarddataTraversal harddata_x_traversal = DirectPrintHarddataTraversal::direction0_reverse_direction1_forward;
  bool harddata_live_provider_reversal = false;
  DirectPrintOperationMap operations;
  DirectPrintSettingMap settings;
  DirectPrintEclosionEngine eclosion_engine;
  DirectPrintLivePrintGeometry live_print_geometry;
  std::optional<DirectPrintMediaFeed> media_feed;  // present exactly when the file has `media_feed`
  std::filesystem::path source_path;  // the file the profile was read from
  std::string source_sha256;          // of the file's whole text; empty when hashing failed
};

// The one startup variant for a probe outcome; none when no variant or more than one has it.
const DirectPrintStartupVariant* find_startup_variant(const DirectPrintProtocol& protocol, DirectPrintProbeOutcome outcome);

// find_setting_choice over the profile's settings.
inline const DirectPrintSettingChoice& find_setting_choice(const DirectPrintProfile& profile,
                                                           const std::string& setting_id, const std::string& value,
                                                           const std::string& path) {
  return find_setting_choice(profile.settings, setting_id, value, path);
}

}  // namespace ryn::direct_print
