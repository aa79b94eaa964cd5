#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ryn {

enum class RecoveryErrorFlow : std::int32_t {
  update = 1,
  input = 2,
  rip_output = 3,
  ai = 4,
  diagnostics = 5,
  settings = 6,
  hotfolder = 7,
};

struct RecoveryHintRow {
  RecoveryErrorFlow flow;
  const char* area_name;
  const char* error_id;
  const char* advice;
};

extern const std::array<RecoveryHintRow, 7> g_recovery_hint_catalogue;

// Position of a row in the blocking-error catalogue.
enum class BlockingErrorCode : std::int32_t {
  missing_resource = 0,
  missing_icc_profile,
  corrupt_icc_profile,
  lcms_unavailable,
  image_decode_failed,
  unsupported_image_format,
  unsupported_feature,
  stale_config_unsupported_field,
  invalid_output_path,
  permission_denied,
  disk_full,
  queue_state_corruption,
  hotfolder_unavailable,
  printer_send_failed,
  tcp_connection_failed,
  updater_disabled,
  updater_wrong_platform_manifest,
  signing_delivery_not_runtime,
  pdf_renderer_unavailable,
  pdf_spot_white_unsupported,
  ai_unavailable_macos,
  unexpected_exception,
};

struct BlockingErrorRow {
  BlockingErrorCode code;
  const char* key;
  std::int32_t area;
  std::int32_t kind;
  const char* user_text;
  const char* log_text;
  std::int32_t stage;
  std::uint8_t flags[5];
};

extern const std::array<BlockingErrorRow, 22> g_blocking_error_catalogue;

// The flow's error id, such as "QELVO-UPDATE-CHECK-FAILED". Throws std::invalid_argument
// "Unknown recovery error flow" for a flow without a row.
const char* recovery_error_id(RecoveryErrorFlow flow);
// message + " [Error ID: <id>]" (no blank for an empty message) unless it already holds the id.
std::string format_recovery_error(RecoveryErrorFlow flow, std::string_view message);

}  // namespace ryn
