#pragma once

// ryn::direct_print::DirectPrintProfile: one printer controller's description as read from its
// JSON profile. A plain value record (a tree of section records): copied whole, never changed
// after it was read, shared read-only through std::shared_ptr.

#include <optional>
#include <vector>

#include "directprint/profile/eclosion_engine.h"
#include "directprint/profile/encoder.h"
#include "directprint/profile/fingerprint_ready_file.h"
#include "directprint/profile/live_geometry.h"
#include "directprint/profile/profile_commands.h"
#include "directprint/profile/protocol.h"
#include "directprint/profile/service_strip.h"
#include "directprint/profile/settings.h"
#include "directprint/profile/wire_dialects.h"

namespace ryn::direct_print {

struct DirectPrintProfile {
  DirectPrintFingerprint fingerprint;
  DirectPrintReadyFileSpec ready_file;
  DirectPrintProtocol protocol;
  DirectPrintEncoder encoder;
  DirectPrintServiceStrip service_strip;
  std::vector<DirectPrintRecordTemplate> job_start_records;
  std::vector<DirectPrintRecordTemplate> pass_info_records;
  std::vector<DirectPrintRecordTemplate> pass_end_records;
  std::vector<DirectPrintWireDialect> wire_protocol_dialects;  // file order, never empty once read
  DirectPrintSettingMap settings;
  DirectPrintEclosionEngine eclosion_engine;
  DirectPrintLivePrintGeometry live_print_geometry;
  std::optional<DirectPrintMediaFeed> media_feed;  // present exactly when the file has `media_feed`
};

// find_setting_choice over the profile's settings.
inline const DirectPrintSettingChoice& find_setting_choice(const DirectPrintProfile& profile,
                                                           const std::string& setting_id, const std::string& value,
                                                           const std::string& path) {
  return find_setting_choice(profile.settings, setting_id, value, path);
}

}  // namespace ryn::direct_print
