// Send to RIP of a nest through the pre-RIP check, the coordinator, the real RIP worker and the
// job completion, down to the printer files.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "input/codecs/png_codec.h"
#include "input/base/source_identity.h"
#include "rip/pipeline/printer_file_decoder.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/rip_job_completion.h"
#include "runtime/previews/preview_hooks.h"
#include "runtime/previews/preview_state.h"
#include "runtime/previews/processed_effects_state.h"
#include "runtime/previews/processed_previews.h"
#include "runtime/rip_start/send_to_rip.h"
#include "settings/device_catalog.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;

// The preview hooks with one replaced: the removal hook records its reason instead of running the
// base code, so a test can see why rows went.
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

// Packed as 0xRRGGBB. The knockout setting takes the same form, so kGreen serves both as paint and
// as the colour to remove.
constexpr std::uint32_t kRed = 0xC81E28;
constexpr std::uint32_t kGreen = 0x1EC828;

// A square of `side` pixels at 300 dpi: its left half red, its right half green.
std::string write_two_colour_png(const fs::path& path, std::uint32_t side) {
  std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4);
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      // With side 30, columns 0 to 14 are red and 15 to 29 green.
      const std::uint32_t rgb = x < side / 2 ? kRed : kGreen;
      std::uint8_t* p = rgba.data() + (std::size_t{y} * side + x) * 4;
      p[0] = static_cast<std::uint8_t>(rgb >> 16);
      p[1] = static_cast<std::uint8_t>(rgb >> 8);
      p[2] = static_cast<std::uint8_t>(rgb);
      p[3] = 255;
    }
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
  // A missing mode is reported above, and the job then keeps its default mode instead of
  // dereferencing null.
  if (mode != nullptr) job.print_mode = *mode;
  job.white_choke_enabled = false;
  // One 0.1 in item per sheet.
  job.sheet_width_in = 0.15f;
  job.max_length_in = 0.15f;
  // Two items side by side would need 0.1 + 0.02 + 0.1 = 0.22 in, more than the 0.15 in allowed in
  // either direction, so a nest of two fills two sheets.
  job.nesting_gap_in = 0.02f;
  return job;
}

// Runs RIP jobs inside a temporary home. A test calls start first, sends a row with
// start_rip_from_selection, may call take_preparations to look at the prepared requests, and then
// polls until idle, since there is no event loop to poll for it. The home is declared first
// because the environment values are built from its path, and it is therefore destroyed last.
struct SendToRipEndToEnd : ::testing::Test {
  qelvo_test::TempDir home{"qelvo_send_e2e"};
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", home.path().string()};
  qelvo_test::ScopedEnv cache{"QELVO_CACHE_HOME", (home.path() / "cache").string()};
  qelvo_test::ScopedEnv no_sheet_threads{"RYN_RIP_SHEET_THREADS"};
  qelvo_test::ScopedEnv no_parallel_sheets{"RYN_RIP_PARALLEL_SHEETS"};
  std::shared_ptr<EndToEndHooks> hooks = std::make_shared<EndToEndHooks>();
  std::unique_ptr<ProductQtRuntimeService> service;
  std::unique_ptr<RuntimeRipJobCoordinator> coordinator;

  // Adds nest:5 with two member squares. It also creates the in folder, which add_row further down
  // writes to without creating it.
  void start(const std::string& target) {
    make_service(target);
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
      add_source(member, write_png(home.path() / "in" / (member.title + ".png"), 30));
    }
  }

  void make_service(const std::string& target) {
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
    // Must follow the creation of both objects: it ties the coordinator's callbacks to this
    // service.
    install_rip_job_coordinator_callbacks(*coordinator, *service);
  }

  // Adds `row` with the 30-pixel, 0.1 in square at `path` as its loaded source.
  void add_source(PreparationRow row, const std::string& path) {
    row.subtitle = path;
    RuntimeFilePreviewMeta meta;
    meta.source_path = path;
    // Entered by hand instead of loading the image: 30 pixels at 300 dpi print as 0.1 in. These
    // numbers must agree with the file on disk.
    meta.pixel_width = meta.pixel_height = 30;
    meta.dpi_x = meta.dpi_y = 300.0f;
    meta.print_width_in = meta.print_height_in = 0.1f;
    meta.loaded = true;
    const std::string normal = ryn::normalize_source_path(path);
    // The identity is observed from the file at this moment, so the file has to be written before
    // add_source is called.
    meta.identity = ryn::snapshot_from_observation(normal, ryn::snapshot_source_identity(normal));
    meta.has_identity = true;
    service->file_preview_meta[row.id] = meta;
    service->preparation_rows.push_back(row);
  }
  ~SendToRipEndToEnd() override {
    // The coordinator goes first because its callbacks were installed over the service; both go
    // before the environment and the folder they ran in.
    coordinator.reset();
    service.reset();
  }

  // Waits for the check's thread to make what the batch's preparations make and takes it into
  // the pending requests, as the verdict's admission would (which then finds nothing to take).
  void take_preparations() {
    while (coordinator->guard_session.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string code;
    std::string message;
    // Results are filled into pending_requests in place. A fatal assertion leaves only this
    // function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(finish_prepared_rip_requests(*service, coordinator->pending_requests, code, message))
        << code << ": " << message;
  }
  // Polls the check and the jobs until nothing waits or runs (about 120 s at most).
  bool poll_until_idle() {
    for (int i = 0; i < 12000; ++i) {
      coordinator->poll_pre_rip_guard();
      poll_rip_jobs(*service, *coordinator);
      // A job can be in the check, pending, queued or running; testing one of them alone could end
      // the wait while it sits in another.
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
  ASSERT_NO_FATAL_FAILURE(take_preparations());
  // A copy, because polling empties pending_requests and the item positions are needed afterwards.
  const std::vector<ryn::Sheet> sheets = coordinator->pending_requests.front().sheets;
  ASSERT_EQ(sheets.size(), 2u);
  ASSERT_TRUE(poll_until_idle());

  // Success takes the nest out of the list, with one removal for the whole batch.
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
  // The files of the nest share one folder directly below ready_rip_outputs.
  const fs::path folder = fs::path(group.output_paths[0]).parent_path();
  EXPECT_EQ(folder.parent_path().filename(), "ready_rip_outputs");
  // Output file s is compared with sheet s, so the group must list its paths in sheet order.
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
            // Inches become dots, with two dots of slack on each side. At 600 dpi an item from 0
            // to 0.1 in covers dots -2 to 61.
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
    // Without this an empty file would pass, having no ink outside either.
    EXPECT_GT(inked, 0u);
    EXPECT_EQ(outside, 0u);
  }
}

// Where the ink of a RIP landed: the inked pixels (any channel) and their columns.
struct InkSpread {
  std::size_t pixels = 0;
  // Starts at the largest value so the first inked column replaces it. With no ink, left and right
  // mean nothing, so check pixels first.
  std::uint32_t left = ~0u;
  std::uint32_t right = 0;  // one past the last inked column
};

InkSpread ink_of(const std::vector<std::string>& outputs) {
  InkSpread ink;
  for (const std::string& output : outputs) {
    const qelvo_test::DecodedPrintFile file = qelvo_test::decode_print_file(output);
    for (std::uint32_t y = 0; y < file.height; ++y) {
      for (std::uint32_t x = 0; x < file.width; ++x) {
        bool inked = false;
        // A dot counts once however many channels print on it, so the totals measure area and not
        // ink volume.
        for (std::uint32_t slot = 0; slot < file.slots; ++slot) inked = inked || file.at(slot, x, y);
        if (!inked) continue;
        ++ink.pixels;
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x + 1);
      }
    }
  }
  return ink;
}

// A single-file row and a nest of one file, each ripped from its knockout-processed source.
class ProcessedRowRip : public SendToRipEndToEnd, public ::testing::WithParamInterface<bool> {
 protected:
  // Starts at 10 to stay clear of nest:5 and its members from start, and goes up so that both rows
  // of a test get their own ids and files.
  int next_row = 10;

  // Adds the two-colour row (in a nest of its own when asked), with green knocked out when
  // `knockout`; returns the id to send and sets the id whose effects apply.
  std::string add_row(bool in_nest, bool knockout, std::string& effect_id) {
    const std::string n = std::to_string(next_row++);
    const std::string path = write_two_colour_png(home.path() / "in" / ("art" + n + ".png"), 30);
    PreparationRow row;
    row.quantity = 1;
    row.title = "art" + n;
    std::string send_id;
    if (in_nest) {
      PreparationRow nest;
      nest.id = "nest:" + n;
      nest.kind = "nest";
      nest.title = "Nest" + n;
      nest.nest_mode = "box";
      nest.quantity = 1;
      service->preparation_rows.push_back(nest);
      row.id = "nestfile:" + n + ":file:" + n;
      row.kind = "nest_file";
      row.parent_id = nest.id;
      // The nest is what gets sent, but the effect belongs to its member, which is why add_row
      // returns one id and sets another.
      send_id = nest.id;
    } else {
      row.id = "file:" + n;
      row.kind = "file";
      send_id = row.id;
    }
    add_source(row, path);
    effect_id = row.id;
    if (knockout) {
      // This switches the knockout on for the row; the settings that follow pick what goes. Red
      // and green differ by 170 of 255 in two channels, so a 10 percent tolerance without softness
      // takes the green half and leaves the red.
      set_row_preview_effect(*service, row.id, kKnockoutRows, true);
      auto& settings = service->preview_effect_settings[row.id].settings;
      settings.auto_crop_enabled = false;  // as the service's settings: no processed crop
      settings.knockout_color_rgb = kGreen;
      settings.knockout_tolerance_pct = 10.0f;
      settings.knockout_softness_pct = 0.0f;
    }
    return send_id;
  }

  std::set<std::string> known_outputs() {
    std::set<std::string> paths;
    for (const auto& [key, record] : service->rip_outputs.records) {
      // When a group and its child name the same file, the set keeps it once, so its ink is not
      // counted twice.
      paths.insert(record.output_paths.begin(), record.output_paths.end());
    }
    return paths;
  }
  std::vector<std::string> new_outputs(const std::set<std::string>& before) {
    std::vector<std::string> outputs;
    for (const std::string& path : known_outputs()) {
      if (before.count(path) == 0 && fs::is_regular_file(path)) outputs.push_back(path);
    }
    return outputs;
  }
  // Rips the row and returns the printer files it produced.
  std::vector<std::string> rip(const std::string& id) {
    // Taken before the job starts, or its own outputs could count as known.
    const std::set<std::string> before = known_outputs();
    const auto result = start_rip_from_selection(*service, *coordinator, {id}, {3, "qt"});
    EXPECT_EQ(result.status, 0) << result.message;
    EXPECT_TRUE(poll_until_idle());
    return new_outputs(before);
  }
};

TEST_P(ProcessedRowRip, KnockedOutHalfIsNotPrinted) {
  const bool in_nest = GetParam();
  // The tcp target matters: outputs are found through rip_outputs, and the file target registers
  // nothing there.
  start("tcp");
  std::string plain_id;
  const InkSpread plain = ink_of(rip(add_row(in_nest, false, plain_id)));
  ASSERT_GT(plain.pixels, 0u);

  std::string effect_id;
  const std::string id = add_row(in_nest, true, effect_id);
  // Before its processed source is ready the row is refused, and says why.
  const auto refused = start_rip_from_selection(*service, *coordinator, {id}, {3, "qt"});
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(refused.message,
            "Processed RIP source is still preparing. Wait for the preview to finish.");
  EXPECT_TRUE(coordinator->pending_requests.empty());

  std::string error;
  // False with no error text means that the processed source is not ready yet; text would mean
  // that it failed.
  EXPECT_FALSE(
      service->hooks().ensure_authoritative_processed_source_ready_for_row(*service, effect_id,
                                                                           error));
  ASSERT_EQ(error, "");
  for (int i = 0; i < 12000 && !service->hooks().find_cached_processed_source(*service, effect_id);
       ++i) {
    // Takes in finished background work, after which the loop condition looks in the cache again.
    // 12000 rounds of 10 ms give up after about 120 s.
    service->hooks().apply_processed_source_completions(*service);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(service->hooks().find_cached_processed_source(*service, effect_id).has_value())
      << service->runtime_state.status_text();
  const PreparationRow row = *service->find_row(effect_id);
  const std::string processed =
      processed_source_cache_path(*service, row, service->file_preview_meta.at(effect_id));

  const std::set<std::string> before = known_outputs();
  const auto result = start_rip_from_selection(*service, *coordinator, {id}, {3, "qt"});
  ASSERT_EQ(result.status, 0) << result.message;
  ASSERT_EQ(coordinator->pending_requests.size(), 1u);
  ASSERT_NO_FATAL_FAILURE(take_preparations());
  // A reference into pending_requests, to be used only before the polling below empties it.
  const RuntimeRipJobRequest& request = coordinator->pending_requests.front();
  // A nest carries the processed path on its sheet item, a single file on the request itself.
  if (in_nest) {
    ASSERT_EQ(request.sheets.size(), 1u);
    ASSERT_EQ(request.sheets[0].items.size(), 1u);
    EXPECT_EQ(request.sheets[0].items[0].image_path, processed);
  } else {
    EXPECT_EQ(request.source_path, processed);
  }
  ASSERT_TRUE(poll_until_idle());
  const std::vector<std::string> outputs = new_outputs(before);
  ASSERT_FALSE(outputs.empty());
  const InkSpread knocked = ink_of(outputs);
  // Only the red half is printed: half the ink, from the same left edge.
  EXPECT_GT(knocked.pixels, plain.pixels * 35 / 100);
  // The band around one half leaves room for dots at the cut: with 1000 plain dots, 351 to 649
  // pass.
  EXPECT_LT(knocked.pixels, plain.pixels * 65 / 100);
  EXPECT_NEAR(double(knocked.left), double(plain.left), 2.0);
  // With 60 plain columns the red half may span 27 to 33. No crop is applied, so the left edge
  // stays where it was.
  EXPECT_NEAR(double(knocked.right - knocked.left), double(plain.right - plain.left) / 2.0, 3.0);
}

INSTANTIATE_TEST_SUITE_P(SingleFileAndNest, ProcessedRowRip, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Replaces the default numeric suffix with a readable name; true is the
                           // nest.
                           return info.param ? std::string("Nest") : std::string("SingleFile");
                         });

TEST_F(SendToRipEndToEnd, FileOutputWritesIntoTheOutputFolderAndRegistersNothing) {
  start("file");
  // Leaves take_preparations out, so polling alone has to carry the request from the check to the
  // files.
  ASSERT_EQ(start_rip_from_selection(*service, *coordinator, {"nest:5"}, {3, "qt"}).status, 0);
  ASSERT_TRUE(poll_until_idle());
  EXPECT_TRUE(service->rip_outputs.rows.empty());
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(home.path() / "out")) {
    EXPECT_EQ(entry.path().filename().string().rfind("Pair", 0), 0u) << entry.path();
    ++files;
  }
  // One file for each of the nest's two sheets, and nothing else in the folder.
  EXPECT_EQ(files, 2u);
}

}  // namespace
