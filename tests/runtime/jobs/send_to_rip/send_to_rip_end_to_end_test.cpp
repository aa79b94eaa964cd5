// Send to RIP of a nest through the pre-RIP check, the coordinator, the real RIP worker and the
// job completion, down to the printer files.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "input/png_codec.h"
#include "input/source_identity.h"
#include "rip/pipeline/printer_file_decoder.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/previews/preview_hooks.h"
#include "runtime/previews/send_to_rip.h"
#include "settings/device_catalog.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;

struct EndToEndHooks : RuntimePreviewHooks {
  std::vector<std::string> removal_reasons;
  void finalize_hotfolder_sources_for_removed_rows(ProductQtRuntimeService&,
                                                   const std::set<std::string>&,
                                                   const std::string& reason) override {
    removal_reasons.push_back(reason);
  }
};

// A solid square PNG of `side` pixels at 300 dpi.
std::string write_png(const fs::path& path, std::uint32_t side) {
  std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 200;
    rgba[i + 1] = 30;
    rgba[i + 2] = 40;
    rgba[i + 3] = 255;
  }
  std::string error;
  EXPECT_TRUE(ryn::write_png_file(path.string(), side, side, 300.0f, rgba, &error)) << error;
  return path.string();
}

ryn::JobSettings small_job() {
  ryn::JobSettings job;
  job.device = {ryn::DeviceBoard::Hoson, ryn::PrintHead::i3200};
  const ryn::PrintMode* mode = ryn::find_print_mode(job.device, "360x600_1pass");
  EXPECT_NE(mode, nullptr);
  if (mode != nullptr) job.print_mode = *mode;
  job.white_choke_enabled = false;
  // One 0.1 in item per sheet.
  job.sheet_width_in = 0.15f;
  job.max_length_in = 0.15f;
  job.nesting_gap_in = 0.02f;
  return job;
}

struct SendToRipEndToEnd : ::testing::Test {
  qelvo_test::TempDir home{"qelvo_send_e2e"};
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", home.path().string()};
  qelvo_test::ScopedEnv no_sheet_threads{"RYN_RIP_SHEET_THREADS"};
  qelvo_test::ScopedEnv no_parallel_sheets{"RYN_RIP_PARALLEL_SHEETS"};
  std::shared_ptr<EndToEndHooks> hooks = std::make_shared<EndToEndHooks>();
  std::unique_ptr<ProductQtRuntimeService> service;
  std::unique_ptr<RuntimeRipJobCoordinator> coordinator;

  void start(const std::string& target) {
    ryn::RipSettings settings;
    settings.output_target = target;
    settings.output_tcp_auto_send = false;
    settings.custom_output_folder_enabled = true;
    settings.custom_output_folder_path = (home.path() / "out").string();
    settings.image_processing.auto_crop_enabled = false;
    fs::create_directories(home.path() / "out");
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    options.hardware_concurrency = [] { return 2u; };
    service = std::make_unique<ProductQtRuntimeService>(settings, small_job(), options);
    coordinator = std::make_unique<RuntimeRipJobCoordinator>();
    install_rip_job_coordinator_callbacks(*coordinator, *service);

    PreparationRow nest;
    nest.id = "nest:5";
    nest.kind = "nest";
    nest.title = "Pair";
    nest.nest_mode = "box";
    nest.quantity = 1;
    service->preparation_rows.push_back(nest);
    for (int i = 1; i <= 2; ++i) {
      PreparationRow member;
      member.id = "nestfile:5:file:" + std::to_string(i);
      member.kind = "nest_file";
      member.parent_id = nest.id;
      member.title = "art" + std::to_string(i);
      member.quantity = 1;
      fs::create_directories(home.path() / "in");
      member.subtitle = write_png(home.path() / "in" / (member.title + ".png"), 30);
      RuntimeFilePreviewMeta meta;
      meta.source_path = member.subtitle;
      meta.pixel_width = meta.pixel_height = 30;
      meta.dpi_x = meta.dpi_y = 300.0f;
      meta.print_width_in = meta.print_height_in = 0.1f;
      meta.loaded = true;
      const std::string normal = ryn::normalize_source_path(member.subtitle);
      meta.identity = ryn::snapshot_from_observation(normal, ryn::snapshot_source_identity(normal));
      meta.has_identity = true;
      service->file_preview_meta[member.id] = meta;
      service->preparation_rows.push_back(member);
    }
  }
  ~SendToRipEndToEnd() override {
    coordinator.reset();
    service.reset();
  }

  // Polls the check and the jobs until nothing waits or runs (about 120 s at most).
  bool poll_until_idle() {
    for (int i = 0; i < 12000; ++i) {
      coordinator->poll_pre_rip_guard();
      poll_rip_jobs(*service, *coordinator);
      if (!coordinator->guard_session.is_running() && coordinator->pending_requests.empty() &&
          coordinator->queued_requests.empty() && coordinator->running_sessions.empty()) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(SendToRipEndToEnd, BoxNestBecomesOneOutputGroupWithInkOnlyInsideTheItems) {
  start("tcp");
  const auto result =
      start_rip_from_selection(*service, *coordinator, {"nest:5"}, {3, "qt"}, PreRipUpdateStage{});
  ASSERT_EQ(result.status, 0) << result.message;
  ASSERT_EQ(coordinator->pending_requests.size(), 1u);
  const std::vector<ryn::Sheet> sheets = coordinator->pending_requests.front().sheets;
  ASSERT_EQ(sheets.size(), 2u);
  ASSERT_TRUE(poll_until_idle());

  EXPECT_EQ(service->find_row("nest:5"), nullptr);
  EXPECT_EQ(hooks->removal_reasons, std::vector<std::string>{"successful RIP cleanup"});
  // The group and its two children.
  ASSERT_EQ(service->rip_outputs.rows.size(), 3u) << service->runtime_state.status_text();
  std::vector<std::string> groups;
  for (const auto& [id, record] : service->rip_outputs.records) {
    if (record.record_kind == "rip_output_group") groups.push_back(id);
  }
  ASSERT_EQ(groups.size(), 1u);
  const RipOutputRecord& group = service->rip_outputs.records.at(groups.front());
  ASSERT_EQ(group.child_ids.size(), 2u);
  ASSERT_EQ(group.output_paths.size(), 2u);
  const fs::path folder = fs::path(group.output_paths[0]).parent_path();
  EXPECT_EQ(folder.parent_path().filename(), "ready_rip_outputs");
  for (std::size_t s = 0; s < 2; ++s) {
    SCOPED_TRACE(group.output_paths[s]);
    EXPECT_EQ(fs::path(group.output_paths[s]).parent_path(), folder);
    const qelvo_test::DecodedPrintFile file = qelvo_test::decode_print_file(group.output_paths[s]);
    ASSERT_GT(file.x_dpi, 0u);
    ASSERT_GT(file.y_dpi, 0u);
    std::size_t inked = 0;
    std::size_t outside = 0;
    for (std::uint32_t slot = 0; slot < file.slots; ++slot) {
      for (std::uint32_t y = 0; y < file.height; ++y) {
        for (std::uint32_t x = 0; x < file.width; ++x) {
          if (file.at(slot, x, y) == 0) continue;
          ++inked;
          bool inside = false;
          for (const ryn::SheetItem& item : sheets[s].items) {
            const double x0 = item.x_in * file.x_dpi - 2;
            const double y0 = item.y_in * file.y_dpi - 2;
            const double x1 = (item.x_in + item.width_in) * file.x_dpi + 2;
            const double y1 = (item.y_in + item.height_in) * file.y_dpi + 2;
            inside = inside || (x >= x0 && x < x1 && y >= y0 && y < y1);
          }
          if (!inside) ++outside;
        }
      }
    }
    EXPECT_GT(inked, 0u);
    EXPECT_EQ(outside, 0u);
  }
}

TEST_F(SendToRipEndToEnd, FileOutputWritesIntoTheOutputFolderAndRegistersNothing) {
  start("file");
  ASSERT_EQ(start_rip_from_selection(*service, *coordinator, {"nest:5"}, {3, "qt"}).status, 0);
  ASSERT_TRUE(poll_until_idle());
  EXPECT_TRUE(service->rip_outputs.rows.empty());
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(home.path() / "out")) {
    EXPECT_EQ(entry.path().filename().string().rfind("Pair", 0), 0u) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 2u);
}

}  // namespace
