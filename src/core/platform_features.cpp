/*
 * Answers whether a named feature works in this build. A fixed table, built on first use, holds
 * one row per feature with its status and descriptive texts. A second array holds answers set by
 * tests; the query looks there first and falls back to the table when no answer is set. The two
 * are independent, so a test answer changes the query's result but not the row that a reader of
 * the table sees.
 */
#include "core/platform_features.h"

#include <array>
#include <atomic>
#include <stdexcept>

namespace ryn {

// Keys and contract sentences are the system's vocabulary and stay as designed. A row is available
// only where this build has working code behind it; its detail names the Linux facility doing
// the work.
const std::vector<PlatformFeatureInfo>& platform_feature_registry() {
  using F = PlatformFeature;
  constexpr int kAvailable = kPlatformFeatureAvailable;
  constexpr int kUnavailable = kPlatformFeatureUnavailable;
  // Rows are found by id, not by position, so their order is free, but every enumerator needs a
  // row or the query throws for it. The statuses 3 and 4 used below count as not available exactly
  // like 1, since the query compares with 0 only. The table is initialised once, even with several
  // threads, and the returned reference stays valid until static objects are destroyed at exit.
  static const std::vector<PlatformFeatureInfo> kRegistry = {
      {F::windows_updater_helper, kUnavailable, "windows_updater_helper",
       "Windows update apply is implemented by the signed updater helper and shared manifest policy.",
       "unavailable: qelvo_updater applies updates, but this build names no update service or "
       "signing key, so no update reaches it"},
      {F::shared_libpng_png, kAvailable, "shared_libpng_png",
       "PNG decode/probe/write is implemented by the shared libpng path on Windows and macOS.",
       "the project's own PNG codec over libpng"},
      {F::windows_wic_jpeg, kAvailable, "windows_wic_jpeg",
       "Windows JPEG decode/probe is implemented by the WIC ImageDecodeService.",
       "the project's own codecs behind ImageDecodeService: JPEG through libjpeg-turbo"},
      {F::windows_wic_bmp, kAvailable, "windows_wic_bmp",
       "Windows BMP decode/probe is implemented by the WIC ImageDecodeService.",
       "the project's own codecs behind ImageDecodeService: its own BMP reader"},
      {F::windows_wic_webp, kAvailable, "windows_wic_webp",
       "Windows WebP decode/probe is exposed through the WIC ImageDecodeService contract.",
       "the project's own codecs behind ImageDecodeService: WebP through libwebp"},
      {F::shared_tiff_reader, kAvailable, "shared_tiff_reader",
       "TIFF decode, including spot-white handling, is implemented by the shared TiffReader path.",
       "the project's own TiffReader over libtiff"},
      {F::pdfium_or_windows_pdf_renderer, kAvailable, "pdfium_or_windows_pdf_renderer",
       "PDF render is supported through packaged PDFium or the explicit Windows dev renderer path.",
       "the PDF render service over Poppler"},
      {F::pdf_spot_white_best_effort_not_full_contract, 3, "pdf_spot_white_best_effort_not_full_contract",
       "PDF spot-white extraction is best-effort and must not be treated as full PDF separation support.",
       "unavailable: spot-white extraction from PDF is best effort, not full separation support"},
      {F::windows_realesrgan_runtime, kAvailable, "windows_realesrgan_runtime",
       "Windows AI upscaler uses the current RealESRGAN runtime/package contract.",
       "the outside realesrgan-ncnn-vulkan program (not shipped; RYN_RIP_REALESRGAN_EXE or beside "
       "the program) run through ProcessRunner"},
      {F::windows_ben2_winml_runtime, kAvailable, "windows_ben2_winml_runtime",
       "Windows AI background removal uses the BEN2/Windows ML runtime contract when installed.",
       "the AI pack install (signed component list, download with mirror, SHA-256, silent installer "
       "run through posix_spawn) and the BEN2 provider over the pack's ONNX Runtime loaded with dlopen; "
       "sessions run on the CPU (no GPU execution provider on Linux)"},
      {F::windows_createprocess_runner, kAvailable, "windows_createprocess_runner",
       "Process launch is implemented by the shared ProcessRunner interface backed by CreateProcessW.",
       "ProcessRunner over posix_spawn (argv vector, own process group)"},
      {F::windows_winhttp_diagnostics_upload, kAvailable, "windows_winhttp_diagnostics_upload",
       "Diagnostics upload is implemented on Windows through the current WinHTTP uploader.",
       "diagnostics uploader over libcurl (https only, peer and host verification on); reports stay "
       "queued while no service origin is configured"},
      {F::output_model_prn_file_tcp_endpoint_only, 4, "output_model_prn_file_tcp_endpoint_only",
       "QELVO output model is PRN/file output plus TCP/IP endpoint send.",
       "unavailable: a statement of the output model, not a facility to ask for"},
      {F::windows_public_payload_signing_not_current_gate, 3, "windows_public_payload_signing_not_current_gate",
       "Windows signing policy exists, but this registry does not claim the current preview payload is a signed "
       "public release artifact.",
       "unavailable: no payload of this build is a signed public release artifact"},
  };
  return kRegistry;
}

namespace {

// Taken from the last enumerator, which makes 14. An enumerator added after it must replace it
// here, otherwise test answers for the new one are silently ignored.
constexpr std::size_t kFeatureCount =
    static_cast<std::size_t>(PlatformFeature::windows_public_payload_signing_not_current_gate) + 1;

std::array<std::atomic<int>, kFeatureCount>& test_answers() {
  // Filled with -1 (no answer) on first use.
  static std::array<std::atomic<int>, kFeatureCount> answers;
  // The fill is needed because 0 is a real answer, "not available"; a zeroed array would switch
  // off every feature. Tying it to a local static makes it run exactly once, and other threads
  // arriving during the first call wait until it is done.
  static const bool filled = [] {
    for (auto& v : answers) v.store(-1);
    return true;
  }();
  (void)filled;
  return answers;
}

}  // namespace

void set_platform_feature_available_for_testing(PlatformFeature id, int available) {
  const auto index = static_cast<std::size_t>(id);
  // Input is reduced to three states: any negative value clears the answer, 0 means not available,
  // and any other value means available, so 5 is stored as 1. An id beyond the array is ignored.
  if (index < kFeatureCount) test_answers()[index].store(available < 0 ? -1 : (available != 0 ? 1 : 0));
}

bool is_platform_feature_available(PlatformFeature id) {
  const auto index = static_cast<std::size_t>(id);
  // A negative id turns into a very large index in the cast, so this one comparison covers both
  // ends of the range.
  if (index < kFeatureCount) {
    const int answer = test_answers()[index].load();
    // A stored answer of 0 or 1 ends the query here without reading the table; -1 falls through to
    // the row's own status.
    if (answer >= 0) return answer == 1;
  }
  for (const auto& row : platform_feature_registry()) {
    if (row.id == id) return row.status == kPlatformFeatureAvailable;
  }
  // Reached only for an id that has neither a test answer nor a row, such as a number cast to the
  // enum. Callers passing unchecked values must be ready for the exception.
  throw std::out_of_range("Platform feature is missing from registry");
}

}  // namespace ryn
