#pragma once

// The runtime service's stored files (workspace, RIP outputs' state.json, the Direct Print queue):
// each target writes the input as its file in a private configuration folder, restores it into a
// service, saves what was restored and restores that save into a second service, which must take
// it whole: a save the program itself wrote is never refused, in whole or in part.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/logger.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"
#include "stored_file_fuzz.h"

namespace qelvo_fuzz {

// The configuration folder of the process's services; set once, before the first service.
inline const std::filesystem::path& runtime_config_home(const char* target) {
  static const std::filesystem::path home = [&] {
    const std::filesystem::path folder = scratch_folder(target);
    ::setenv("QELVO_CONFIG_HOME", folder.c_str(), 1);
    ryn::Logger::instance().min_level = ryn::LogLevel::ERROR;
    return folder;
  }();
  return home;
}

// A service with every hook empty: nothing is restored at construction.
inline std::unique_ptr<ryn::gui::runtime::ProductQtRuntimeService> make_runtime_service() {
  ryn::gui::runtime::ProductQtRuntimeServiceOptions options;
  options.hardware_concurrency = [] { return 1u; };
  return std::make_unique<ryn::gui::runtime::ProductQtRuntimeService>(ryn::RipSettings{}, ryn::JobSettings{},
                                                                       options);
}

// True when some log line of the service holds `text`.
inline bool logged(const ryn::gui::runtime::ProductQtRuntimeService& service, const std::string& text) {
  for (const std::string& line : service.runtime_state.log_lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace qelvo_fuzz
