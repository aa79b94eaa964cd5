#pragma once

#include <string>
#include <vector>

namespace ryn {

enum class PlatformFeature : int {
  windows_updater_helper,
  shared_libpng_png,
  windows_wic_jpeg,
  windows_wic_bmp,
  windows_wic_webp,
  shared_tiff_reader,
  pdfium_or_windows_pdf_renderer,
  pdf_spot_white_best_effort_not_full_contract,
  windows_realesrgan_runtime,
  windows_ben2_winml_runtime,
  windows_createprocess_runner,
  windows_winhttp_diagnostics_upload,
  output_model_prn_file_tcp_endpoint_only,
  windows_public_payload_signing_not_current_gate,
};

// Row status: 0 available; any other value not available. Rows whose facility this build has no
// working code for carry kPlatformFeatureUnavailable.
inline constexpr int kPlatformFeatureAvailable = 0;
inline constexpr int kPlatformFeatureUnavailable = 1;

struct PlatformFeatureInfo {
  PlatformFeature id;
  int status = kPlatformFeatureAvailable;
  std::string key;
  std::string contract;  // the designed contract sentence, unchanged
  // What this build does for the row: for an available row the Linux facility behind it, for
  // any other row "unavailable: " and the reason.
  std::string detail;
};

const std::vector<PlatformFeatureInfo>& platform_feature_registry();
// Throws std::out_of_range "Platform feature is missing from registry" for an unknown id.
bool is_platform_feature_available(PlatformFeature id);

// Test seam: the answer of is_platform_feature_available for one row (-1 restores the registry's).
void set_platform_feature_available_for_testing(PlatformFeature id, int available);

}  // namespace ryn
