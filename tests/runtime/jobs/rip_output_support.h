#pragma once

// A runtime service over a private configuration folder for the RIP output tests, with the
// restore hook that reads state.json, and helpers for files, pictures and the telemetry log.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/rip_output_state.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qelvo_test {

struct RipOutputRestoreHooks : ryn::gui::runtime::ProductQtRuntimeHooks {
  void restore_rip_output_state(ryn::gui::runtime::ProductQtRuntimeService& s) override {
    ryn::gui::runtime::restore_rip_output_state(s);
  }
};

class RipOutputHome {
 public:
  TempDir home{"qelvo_ripout"};
  ScopedEnv env{"QELVO_CONFIG_HOME", home.path().string()};
  std::filesystem::path config = home.path() / "QELVO";
  std::filesystem::path ready = config / "ready_rip_outputs";

  std::unique_ptr<ryn::gui::runtime::ProductQtRuntimeService> make_service(
      ryn::RipSettings settings = {}) const {
    ryn::gui::runtime::ProductQtRuntimeServiceOptions options;
    options.hooks = std::make_shared<RipOutputRestoreHooks>();
    options.hardware_concurrency = [] { return 2u; };
    return std::make_unique<ryn::gui::runtime::ProductQtRuntimeService>(
        std::move(settings), ryn::JobSettings{}, options);
  }

  // Writes `bytes` to the file, creating its folder; returns the path as UTF-8.
  static std::string write(const std::filesystem::path& path, const std::string& bytes = "x") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  std::vector<std::string> telemetry_lines() const {
    std::istringstream in(read_all(config / "runtime_perf_telemetry.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// A complete picture of one colour word, its pixels in a shared buffer.
inline ryn::qtui::PreviewImage solid_picture(std::int32_t width, std::int32_t height,
                                             std::uint32_t word) {
  ryn::qtui::PreviewImage image;
  image.width = width;
  image.height = height;
  image.stride = width * 4;
  image.shared_pixels = std::make_shared<const std::vector<std::uint32_t>>(
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height), word);
  return image;
}

inline void wait_for_preview_stores(ryn::gui::runtime::ProductQtRuntimeService& service) {
  for (auto& task : service.rip_output_preview_store_tasks) {
    if (task.valid()) task.wait();
  }
}

}  // namespace qelvo_test
