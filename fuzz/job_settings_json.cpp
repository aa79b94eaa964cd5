// Outside text reaching the job settings: job_settings.json documents (strict check, then the
// reader with its clamps and device rules) and icc_settings.json documents.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "core/logger.h"
#include "settings/icc_settings_file.h"
#include "settings/job_settings_store.h"

namespace {

void check_job_settings(const nlohmann::json& root) {
  const ryn::JobSettings base;
  std::string error;
  if (!ryn::validate_job_settings_json(root, base, &error)) {
    if (error.empty()) std::abort();  // every refusal names its reason
    return;
  }
  const ryn::JobSettings s = ryn::job_settings_from_json(root, base);
  // The reader hands out only what the device can print and values in range.
  if (!ryn::find_print_mode(s.device, s.print_mode.id)) std::abort();
  if (s.output_channel_map.size() > ryn::max_output_channel_count(s.device)) std::abort();
  if (s.extra_output_channels_enabled && !ryn::supports_extra_output_channels(s.device))
    std::abort();
  if (!(s.white_choke_amount_px_at_300dpi >= 0.0f && s.white_choke_amount_px_at_300dpi <= 2.5f))
    std::abort();
  if (s.white_choke_adaptive_min_width_dots < 1 || s.white_choke_adaptive_min_width_dots > 16)
    std::abort();
  if (!(s.min_white_pct <= s.max_white_pct) || !(s.max_white_pct <= 100.0f)) std::abort();
  if (!(s.sheet_width_in >= 0.01f) || !(s.nesting_gap_in >= 0.0f)) std::abort();
  if (!ryn::validate_icc_settings(s.icc, nullptr)) std::abort();
}

void check_icc_settings(const nlohmann::json& root) {
  ryn::IccSettings settings;
  std::string error;
  if (!ryn::load_icc_settings(root, settings, &error)) {
    if (error.empty()) std::abort();
    return;
  }
  if (!ryn::validate_icc_settings(settings, nullptr)) std::abort();
  // An accepted section writes back and reads again to the same record.
  nlohmann::json written = ryn::icc_settings_to_json(settings);
  written["schema_version"] = 1;
  ryn::IccSettings again;
  if (!ryn::load_icc_settings(written, again, &error) || !(again == settings)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    ryn::Logger::instance().min_level = ryn::LogLevel::ERROR;
    return true;
  }();
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded()) return 0;
  check_job_settings(root);
  check_icc_settings(root);
  return 0;
}
