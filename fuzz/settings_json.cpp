// Outside text reaching the application settings: settings.json documents through the strict
// and the collecting reader, the repair's member lookup, and the writer's document, which must
// read back and be stable after one round.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/logger.h"
#include "settings/settings_file.h"
#include "settings/settings_file_load.h"
#include "settings/settings_value_readers.h"

namespace {

void check(const nlohmann::json& root) {
  ryn::RipSettings strict;
  std::string error;
  const bool strict_ok = ryn::parse_rip_settings_json(root, strict, &error, nullptr);
  if (!strict_ok && error.empty()) std::abort();

  ryn::RipSettings collected;
  std::vector<std::string> unknown;
  error.clear();
  if (!ryn::parse_rip_settings_json(root, collected, &error, &unknown)) {
    if (error.empty()) std::abort();
    nlohmann::json copy = root;
    (void)ryn::erase_json_path(copy, ryn::setting_path_of_message(error));
    return;
  }
  if (strict_ok && (!unknown.empty() || !(strict == collected))) std::abort();

  // What the writer builds from an accepted record must read back, and one more round must
  // not change anything.
  ryn::RipSettings second;
  if (!ryn::parse_rip_settings_json(ryn::rip_settings_to_json(collected), second, &error,
                                    nullptr)) {
    std::abort();
  }
  ryn::RipSettings third;
  if (!ryn::parse_rip_settings_json(ryn::rip_settings_to_json(second), third, &error, nullptr) ||
      !(second == third)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    ryn::Logger::instance().min_level = ryn::LogLevel::ERROR;
    return true;
  }();
  (void)quiet;
  if (size > 1048576) return 0;
  const nlohmann::json root = nlohmann::json::parse(data, data + size, nullptr, false, false);
  if (root.is_discarded()) return 0;
  check(root);
  return 0;
}
