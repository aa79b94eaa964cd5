#pragma once

// ryn::direct_print::DirectPrintProfile: one printer controller's description as read from its
// JSON profile. A plain value record (a tree of section records): copied whole, never changed
// after it was read, shared read-only through std::shared_ptr.

#include <optional>
#include <vector>

#include "directprint/profile/fingerprint_ready_file.h"
#include "directprint/profile/live_geometry.h"
#include "directprint/profile/profile_commands.h"
#include "directprint/profile/protocol.h"
#include "directprint/profile/wire_dialects.h"

namespace ryn::direct_print {

struct DirectPrintProfile {
  DirectPrintFingerprint fingerprint;
  DirectPrintReadyFileSpec ready_file;
  DirectPrintProtocol protocol;
  std::vector<DirectPrintRecordTemplate> job_start_records;
  std::vector<DirectPrintRecordTemplate> pass_info_records;
  std::vector<DirectPrintRecordTemplate> pass_end_records;
  std::vector<DirectPrintWireDialect> wire_protocol_dialects;  // file order, never empty once read
  DirectPrintLivePrintGeometry live_print_geometry;
  std::optional<DirectPrintMediaFeed> media_feed;  // present exactly when the file has `media_feed`
};

}  // namespace ryn::direct_print
