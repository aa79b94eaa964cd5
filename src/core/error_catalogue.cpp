#include "core/error_catalogue.h"

#include <stdexcept>

namespace ryn {

const std::array<RecoveryHintRow, 7> g_recovery_hint_catalogue = {{
    {RecoveryErrorFlow::update, "update", "QELVO-UPDATE-CHECK-FAILED",
     "Retry the update check or use the verified public installer."},
    {RecoveryErrorFlow::input, "input", "QELVO-INPUT-RECOVERY-FAILED",
     "Choose a supported readable file and retry the import."},
    {RecoveryErrorFlow::rip_output, "rip_output", "QELVO-RIP-OUTPUT-FAILED",
     "Repair the reported output problem, then retry the RIP."},
    {RecoveryErrorFlow::ai, "ai", "QELVO-AI-RUNTIME-UNAVAILABLE",
     "Install or repair the supported AI runtime, then retry."},
    {RecoveryErrorFlow::diagnostics, "diagnostics", "QELVO-DIAGNOSTICS-UPLOAD-FAILED",
     "Retry the diagnostics upload after network access is restored."},
    {RecoveryErrorFlow::settings, "settings", "QELVO-SETTINGS-RECOVERY-FAILED",
     "Repair, reset, or temporarily use safe default settings."},
    {RecoveryErrorFlow::hotfolder, "hotfolder", "QELVO-HOTFOLDER-UNAVAILABLE",
     "Restore access to the configured Hot Folder, then retry."},
}};

using C = BlockingErrorCode;

const std::array<BlockingErrorRow, 22> g_blocking_error_catalogue = {{
    {C::missing_resource, "missing_resource",
     4, 1, "A required resource is missing. Reinstall or repair the app resources.",
     "Required resource is missing; operation is blocked.", 5, {0, 0, 0, 0, 0}},
    {C::missing_icc_profile, "missing_icc_profile",
     1, 1, "The selected ICC/profile resource is missing or unreadable.",
     "Selected ICC/profile resource is missing or unreadable; RIP is blocked.", 1, {0, 0, 1, 0, 0}},
    {C::corrupt_icc_profile, "corrupt_icc_profile",
     1, 1, "The selected ICC/profile is corrupt or cannot be initialized.",
     "Selected ICC/profile is corrupt or cannot initialize; RIP is blocked.", 1, {0, 0, 1, 0, 0}},
    {C::lcms_unavailable, "lcms_unavailable",
     1, 2, "The color conversion runtime is unavailable.",
     "LCMS/color conversion runtime is unavailable; RIP is blocked.", 1, {0, 0, 1, 0, 0}},
    {C::image_decode_failed, "image_decode_failed",
     1, 1, "The image could not be decoded.",
     "Image decode failed; job is failed before successful output.", 2, {0, 0, 1, 0, 0}},
    {C::unsupported_image_format, "unsupported_image_format",
     1, 1, "This image format is not supported by the current build.",
     "Unsupported image format; job is failed before successful output.", 2, {0, 0, 1, 0, 0}},
    {C::unsupported_feature, "unsupported_feature",
     1, 1, "This feature is not available in the current build.",
     "Unsupported feature requested; job is blocked fail-closed.", 1, {0, 0, 1, 0, 0}},
    {C::stale_config_unsupported_field, "stale_config_unsupported_field",
     1, 1, "Saved settings contain an unsupported or invalid output-affecting field.",
     "Stale/invalid output-affecting settings are blocked fail-closed.", 1, {0, 0, 1, 0, 0}},
    {C::invalid_output_path, "invalid_output_path",
     2, 1, "The output folder is missing or not writable.",
     "Invalid output path; job must not be marked successful.", 3, {0, 0, 0, 1, 0}},
    {C::permission_denied, "permission_denied",
     2, 1, "The app does not have permission for the requested file or folder.",
     "Permission denied; operation is failed without fake success.", 3, {0, 0, 0, 1, 0}},
    {C::disk_full, "disk_full",
     2, 2, "There is not enough disk space to complete the operation.",
     "Disk full or write exhaustion detected; operation is failed.", 3, {0, 0, 0, 1, 0}},
    {C::queue_state_corruption, "queue_state_corruption",
     2, 1, "The queue state is inconsistent and needs recovery.",
     "Queue state corruption detected; processing is blocked.", 4, {0, 0, 0, 1, 0}},
    {C::hotfolder_unavailable, "hotfolder_unavailable",
     2, 1, "The hot folder is unavailable or not configured.",
     "Hot-folder source is unavailable; file is not processed.", 3, {0, 0, 0, 1, 0}},
    {C::printer_send_failed, "printer_send_failed",
     2, 3, "Sending output failed. The job was not marked printed.",
     "Printer/output send failed; successful printed state is blocked.", 3, {0, 0, 0, 1, 0}},
    {C::tcp_connection_failed, "tcp_connection_failed",
     2, 3, "TCP output connection failed. The job was not marked printed.",
     "TCP output connection failed; successful printed state is blocked.", 3, {0, 0, 0, 1, 0}},
    {C::updater_disabled, "updater_disabled",
     3, 0, "Updates are unavailable in this build.",
     "Updater is disabled by product policy; update flow is blocked.", 0, {0, 0, 0, 0, 1}},
    {C::updater_wrong_platform_manifest, "updater_wrong_platform_manifest",
     3, 0, "The update package does not match this platform.",
     "Updater manifest/package platform mismatch; apply is blocked.", 0, {0, 0, 0, 0, 1}},
    {C::signing_delivery_not_runtime, "signing_delivery_not_runtime",
     0, 0, "Signing and notarization are delivery checks, not runtime app actions.",
     "Signing/delivery check is not applicable at runtime.", 0, {1, 1, 0, 0, 0}},
    {C::pdf_renderer_unavailable, "pdf_renderer_unavailable",
     1, 2, "PDF rendering is unavailable in this build.",
     "PDF renderer unavailable; PDF job is failed before successful output.", 2, {0, 0, 1, 0, 0}},
    {C::pdf_spot_white_unsupported, "pdf_spot_white_unsupported",
     1, 1, "PDF spot-white separation is not supported by the current beta.",
     "PDF spot-white request is unsupported; no silent output downgrade allowed.", 1, {0, 0, 1, 0, 0}},
    {C::ai_unavailable_macos, "ai_unavailable_macos",
     1, 1, "AI processing is unavailable on macOS beta.",
     "AI requested on macOS beta; job is blocked before RIP.", 1, {0, 0, 1, 0, 0}},
    {C::unexpected_exception, "unexpected_exception",
     4, 2, "An unexpected error occurred. The operation did not complete.",
     "Unexpected exception; operation is failed without fake success.", 2, {0, 0, 1, 1, 1}},
}};

const char* recovery_error_id(RecoveryErrorFlow flow) {
  for (const auto& row : g_recovery_hint_catalogue) {
    if (row.flow == flow) return row.error_id;
  }
  throw std::invalid_argument("Unknown recovery error flow");
}

std::string format_recovery_error(RecoveryErrorFlow flow, std::string_view message) {
  const std::string_view id = recovery_error_id(flow);
  if (message.find(id) != std::string_view::npos) return std::string(message);
  std::string out(message);
  if (!out.empty()) out += ' ';
  out += "[Error ID: ";
  out += id;
  out += ']';
  return out;
}

}  // namespace ryn
