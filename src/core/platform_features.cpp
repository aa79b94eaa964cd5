#include "core/platform_features.h"

#include <stdexcept>

namespace ryn {

const std::vector<PlatformFeatureInfo>& platform_feature_registry() {
  using F = PlatformFeature;
  static const std::vector<PlatformFeatureInfo> kRegistry = {
      {F::windows_updater_helper, 0, "windows_updater_helper",
       "Windows update apply is implemented by the signed updater helper and shared manifest policy."},
      {F::shared_libpng_png, 0, "shared_libpng_png",
       "PNG decode/probe/write is implemented by the shared libpng path on Windows and macOS."},
      {F::windows_wic_jpeg, 0, "windows_wic_jpeg",
       "Windows JPEG decode/probe is implemented by the WIC ImageDecodeService."},
      {F::windows_wic_bmp, 0, "windows_wic_bmp",
       "Windows BMP decode/probe is implemented by the WIC ImageDecodeService."},
      {F::windows_wic_webp, 0, "windows_wic_webp",
       "Windows WebP decode/probe is exposed through the WIC ImageDecodeService contract."},
      {F::shared_tiff_reader, 0, "shared_tiff_reader",
       "TIFF decode, including spot-white handling, is implemented by the shared TiffReader path."},
      {F::pdfium_or_windows_pdf_renderer, 0, "pdfium_or_windows_pdf_renderer",
       "PDF render is supported through packaged PDFium or the explicit Windows dev renderer path."},
      {F::pdf_spot_white_best_effort_not_full_contract, 3, "pdf_spot_white_best_effort_not_full_contract",
       "PDF spot-white extraction is best-effort and must not be treated as full PDF separation support."},
      {F::windows_realesrgan_runtime, 0, "windows_realesrgan_runtime",
       "Windows AI upscaler uses the current RealESRGAN runtime/package contract."},
      {F::windows_ben2_winml_runtime, 0, "windows_ben2_winml_runtime",
       "Windows AI background removal uses the BEN2/Windows ML runtime contract when installed."},
      {F::windows_createprocess_runner, 0, "windows_createprocess_runner",
       "Process launch is implemented by the shared ProcessRunner interface backed by CreateProcessW."},
      {F::windows_winhttp_diagnostics_upload, 0, "windows_winhttp_diagnostics_upload",
       "Diagnostics upload is implemented on Windows through the current WinHTTP uploader."},
      {F::output_model_prn_file_tcp_endpoint_only, 4, "output_model_prn_file_tcp_endpoint_only",
       "QELVO output model is PRN/file output plus TCP/IP endpoint send."},
      {F::windows_public_payload_signing_not_current_gate, 3, "windows_public_payload_signing_not_current_gate",
       "Windows signing policy exists, but this registry does not claim the current preview payload is a signed "
       "public release artifact."},
  };
  return kRegistry;
}

bool is_platform_feature_available(PlatformFeature id) {
  for (const auto& row : platform_feature_registry()) {
    if (row.id == id) return row.status == 0;
  }
  throw std::out_of_range("Platform feature is missing from registry");
}

}  // namespace ryn
