#include "runtime/wiring/program_runtime_hooks.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "input/import/import_cache.h"
#include "input/codecs/png_codec.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_output_paths.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/workspace_session.h"
#include "settings/device_catalog.h"
#include "settings/settings_paths.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using nlohmann::json;
using ryn::qtui::QueueItemState;
using Strings = std::vector<std::string>;

std::string write_png(const fs::path& path, std::uint32_t side, std::uint8_t red) {
  std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4, 255);
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i] = red;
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
  return job;
}

// The program's callbacks and service over a private configuration folder.
class Wired : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_wiring"};
  qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", home.path().string()};
  qelvo_test::ScopedEnv no_sheet_threads{"RYN_RIP_SHEET_THREADS"};
  qelvo_test::ScopedEnv no_parallel_sheets{"RYN_RIP_PARALLEL_SHEETS"};
  fs::path config = home.path() / "QELVO";
  fs::path work = (fs::create_directories(home.path() / "work"), home.path() / "work");
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;

  void SetUp() override { start(); }
  void TearDown() override { stop(); }

  void start() {
    ProductQtRuntimeServiceOptions options;
    options.hooks = make_program_runtime_hooks();
    options.hardware_concurrency = [] { return 2u; };
    ryn::RipSettings settings;
    settings.image_processing.auto_crop_enabled = false;
    callbacks = make_product_qt_callbacks(settings, small_job(), false, &service, options);
  }
  void stop() {
    callbacks = {};
    service.reset();
  }
  // Polls the window's snapshot until `done` holds (a real RIP runs meanwhile: the limit is
  // generous).
  template <class Done>
  bool poll_until(Done done) {
    return qelvo_test::wait_until([&] {
      (void)callbacks.snapshot();
      return done();
    });
  }
  bool has_log(const std::string& line) const {
    for (const std::string& l : service->runtime_state.log_lines()) {
      if (l == line) return true;
    }
    return false;
  }
  Strings row_ids() const {
    Strings ids;
    for (const auto& row : service->preparation_rows) ids.push_back(row.id);
    return ids;
  }
};

TEST_F(Wired, ImportedPngsAreRippedIntoARegisteredOutputThatSurvivesARestart) {
  const std::string a = write_png(work / "alpha.png", 24, 200);
  const std::string b = write_png(work / "beta.png", 24, 40);

  const ryn::qtui::CommandResult imported = callbacks.import_paths({a, b}, 7);
  ASSERT_EQ(imported.status, 0) << imported.message;
  ASSERT_FALSE(imported.message.empty());
  EXPECT_EQ(service->runtime_state.status_text(), imported.message);
  EXPECT_TRUE(has_log(imported.message));
  ASSERT_EQ(service->preparation_rows.size(), 2u);
  const std::string first = service->preparation_rows[0].id;
  const std::string second = service->preparation_rows[1].id;
  ASSERT_TRUE(poll_until([&] {
    return service->hooks().file_preview_meta_loaded(*service, first) &&
           service->hooks().file_preview_meta_loaded(*service, second);
  }));

  // A RIP of the first row through the coordinator the service holds.
  RuntimeRipJobRequest request;
  request.sequence = 7;
  request.job_id = "queue:7";
  request.row_id = first;
  request.title = "alpha";
  request.single_file = true;
  request.source_path = a;
  request.output_path = make_single_file_rip_output_path(7, "alpha") + ".prt";
  request.rip_settings = service->rip_settings;
  request.job_settings = small_job();
  request.tcp_output = true;  // a printer file kept as a RIP output for sending
  RuntimeRipJobCoordinator& coordinator = rip_job_coordinator(*service);
  ASSERT_EQ(coordinator.submit_with_pre_rip_guard(
                7, {request}, [] { return ryn::PreRipPolicyGuardResult{true, "", {}}; }),
            0);
  const bool registered = poll_until([&] { return !service->rip_outputs.rows.empty(); });
  ASSERT_TRUE(registered);
  EXPECT_TRUE(service->hooks().running_rip_jobs(*service).empty());
  EXPECT_TRUE(service->hooks().queued_rip_row_ids(*service).empty());
  EXPECT_TRUE(service->rip_locked_row_ids.empty());

  ASSERT_EQ(service->rip_outputs.rows.size(), 1u);
  const RuntimeQueueRowState output = service->rip_outputs.rows[0];
  EXPECT_EQ(output.title, "alpha");
  EXPECT_EQ(row_ids(), Strings{second});  // the ripped row left the list
  const json state = json::parse(qelvo_test::read_all(config / "ready_rip_outputs" / "state.json"));
  ASSERT_EQ(state["outputs"].size(), 1u);
  EXPECT_EQ(state["outputs"][0]["id"], output.id);
  const std::string file = state["outputs"][0]["output_paths"][0];
  EXPECT_TRUE(fs::exists(file));

  // The shutdown saves the workspace; a new service restores the list and the output.
  stop();
  EXPECT_TRUE(fs::exists(workspace_session_path()));
  start();
  EXPECT_EQ(row_ids(), Strings{second});
  ASSERT_EQ(service->rip_outputs.rows.size(), 1u);
  EXPECT_EQ(service->rip_outputs.rows[0].id, output.id);
}

TEST_F(Wired, SendToRipOfAnImportedPngWritesItsPrinterFile) {
  const fs::path out = work / "out";
  service->rip_settings.custom_output_folder_enabled = true;
  service->rip_settings.custom_output_folder_path = out.string();
  const std::string a = write_png(work / "gamma.png", 24, 120);
  ASSERT_EQ(callbacks.import_paths({a}, 7).status, 0);
  ASSERT_EQ(service->preparation_rows.size(), 1u);
  const std::string id = service->preparation_rows[0].id;
  ASSERT_TRUE(poll_until([&] { return service->hooks().file_preview_meta_loaded(*service, id); }));

  callbacks.send_to_rip({id}, 7);  // slot 6: the pre-RIP check, the coordinator, the real RIP
  ASSERT_TRUE(poll_until([&] {
    return service->preparation_rows.empty() && !service->background_work_active();
  })) << service->runtime_state.status_text();
  std::vector<fs::path> printer_files;
  if (fs::exists(out)) {
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      const std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".prn" || ext == ".prt")) {
        printer_files.push_back(entry.path());
      }
    }
  }
  ASSERT_EQ(printer_files.size(), 1u) << service->runtime_state.status_text();
  EXPECT_GT(fs::file_size(printer_files[0]), 0u);
  EXPECT_NE(printer_files[0].filename().string().find("gamma"), std::string::npos);
}

// A ZIP archive written entry by entry: stored, or raw-deflated when `deflate` is set.
struct ZipEntry {
  std::string name;
  std::string data;
  bool deflate = false;
  std::uint32_t declared_size = 0;  // the uncompressed size written; 0: the data's size
};
std::string zip_archive(const std::vector<ZipEntry>& entries) {
  auto le16 = [](std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  auto le32 = [&](std::string& out, std::uint32_t v) {
    le16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    le16(out, static_cast<std::uint16_t>(v >> 16));
  };
  std::string out, central;
  for (const ZipEntry& e : entries) {
    std::string packed = e.data;
    if (e.deflate) {
      z_stream z{};
      deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      packed.assign(deflateBound(&z, static_cast<uLong>(e.data.size())), '\0');
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(e.data.data()));
      z.avail_in = static_cast<uInt>(e.data.size());
      z.next_out = reinterpret_cast<Bytef*>(packed.data());
      z.avail_out = static_cast<uInt>(packed.size());
      EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
      packed.resize(z.total_out);
      deflateEnd(&z);
    }
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    const auto offset = static_cast<std::uint32_t>(out.size());
    std::string common;
    le16(common, 20);                     // version needed
    le16(common, 0);                      // flags
    le16(common, e.deflate ? 8 : 0);      // method
    le32(common, 0);                      // time and date
    le32(common, crc);
    le32(common, static_cast<std::uint32_t>(packed.size()));
    le32(common, e.declared_size != 0 ? e.declared_size : static_cast<std::uint32_t>(e.data.size()));
    le16(common, static_cast<std::uint16_t>(e.name.size()));
    le16(common, 0);                      // extra length
    le32(out, 0x04034b50);
    out += common + e.name + packed;
    le32(central, 0x02014b50);
    le16(central, 20);                    // made by
    central += common;
    le16(central, 0);                     // comment
    le16(central, 0);                     // disk
    le16(central, 0);                     // internal attributes
    le32(central, 0);                     // external attributes
    le32(central, offset);
    central += e.name;
  }
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  le32(out, 0x06054b50);
  le16(out, 0);
  le16(out, 0);
  le16(out, static_cast<std::uint16_t>(entries.size()));
  le16(out, static_cast<std::uint16_t>(entries.size()));
  le32(out, static_cast<std::uint32_t>(central.size()));
  le32(out, cd_offset);
  le16(out, 0);
  return out;
}

// An archive import through the program's own callbacks: only the archive's images reach the
// managed cache (a large file beside them is never written), and an image entry that declares
// a deflate bomb's expansion is refused with the reason in the log, nothing of it extracted.
TEST_F(Wired, ArchiveImportsExtractOnlyImagesAndRefuseBombs) {
  const std::string png = qelvo_test::read_all(write_png(work / "art.png", 8, 120));
  const fs::path mixed = work / "mixed.zip";
  std::ofstream(mixed, std::ios::binary)
      << zip_archive({{"art/a.png", png},
                      {"video.bin", std::string(4u << 20, '\0'), true},
                      {"readme.txt", "hello"}});
  const ryn::qtui::CommandResult imported = callbacks.import_paths({mixed.string()}, 5);
  ASSERT_EQ(imported.status, 0) << imported.message;
  const std::size_t rows = service->preparation_rows.size();  // the image (in a new nest)
  ASSERT_GE(rows, 1u);
  const fs::path cache = ryn::managed_import_cache_root();
  std::vector<std::string> written;
  for (const auto& entry : fs::recursive_directory_iterator(cache)) {
    if (entry.is_regular_file()) written.push_back(fs::relative(entry.path(), cache).string());
  }
  ASSERT_EQ(written.size(), 2u);
  std::sort(written.begin(), written.end());
  EXPECT_EQ(fs::path(written[0]).filename(), ".ready");
  EXPECT_EQ(fs::path(written[1]).filename(), "a.png");

  const fs::path bomb = work / "bomb.zip";
  std::ofstream(bomb, std::ios::binary)
      << zip_archive({{"flat.tif", std::string(4096, '\0'), true, 80u << 20}});
  const ryn::qtui::CommandResult refused = callbacks.import_paths({bomb.string()}, 6);
  EXPECT_EQ(service->preparation_rows.size(), rows);
  // The request goes on; the archive's failure is reported in the log.
  std::string reported;
  for (const std::string& line : service->runtime_state.log_lines()) {
    if (line.rfind("ZIP import failed: ", 0) == 0) reported = line;
  }
  EXPECT_NE(reported.find("(ZIP entry expands beyond the compression ratio limit: flat.tif "
                          "(83886080 bytes from "),
            std::string::npos)
      << reported;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(cache)) files += entry.is_regular_file();
  EXPECT_EQ(files, 2u);
  (void)refused;
}

TEST_F(Wired, ARefusedImportKeepsTheStatusLine) {
  set_runtime_status_text(service->runtime_state, "Ready.");
  std::ofstream(work / "notes.txt") << "not a picture";
  const ryn::qtui::CommandResult refused = callbacks.import_paths({(work / "notes.txt").string()}, 3);
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(service->runtime_state.status_text(), "Ready.");
  EXPECT_TRUE(service->preparation_rows.empty());
  // The import session's own answer, unchanged.
  const ryn::qtui::CommandResult own =
      service->import_session.add_paths({(work / "notes.txt").string()}, {3, "qt"});
  EXPECT_EQ(refused.status, own.status);
  EXPECT_EQ(refused.code, own.code);
  EXPECT_EQ(refused.message, own.message);
  EXPECT_EQ(service->runtime_state.status_text(), "Ready.");
}

TEST_F(Wired, DestroyingTheServiceStopsARunningRip) {
  const std::string a = write_png(work / "big.png", 600, 90);
  RuntimeRipJobRequest request;
  request.sequence = 3;
  request.job_id = "queue:3";
  request.row_id = "file:1";
  request.single_file = true;
  request.source_path = a;
  request.output_path = make_single_file_rip_output_path(3, "big") + ".prt";
  request.job_settings = small_job();
  RuntimeRipJobCoordinator& coordinator = rip_job_coordinator(*service);
  ASSERT_EQ(coordinator.submit_with_pre_rip_guard(
                0, {request}, [] { return ryn::PreRipPolicyGuardResult{true, "", {}}; }),
            0);
  ASSERT_TRUE(poll_until([&] { return !coordinator.running_sessions.empty(); }));
  EXPECT_TRUE(service->background_work_active());
  stop();  // cancels and waits for the worker, which removes its unfinished file
  EXPECT_FALSE(fs::exists(request.output_path));
}

TEST_F(Wired, TheWizardResultIsAdoptedOnlyWhenBothFilesAreSaved) {
  std::string error;
  // A wizard session that has saved both analyses; its result record is what gets applied.
  const auto ready_session = [&](const char* units) {
    ryn::RipSettings result = service->rip_settings;
    result.display_units = units;
    ryn::LinearizationWizardSession session(result, service->job_settings);
    session.save_draft_analysis(result);
    session.record_final_print({});
    session.save_final_analysis(result);
    return session;
  };
  ryn::LinearizationWizardSession first = ready_session("mm");
  ASSERT_TRUE(service->apply_linearization_wizard_result(first, error)) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(service->rip_settings.display_units, "mm");
  EXPECT_EQ(service->runtime_state.display_units, "mm");

  // settings.json cannot be written: a folder with a file in it stands in its place.
  const fs::path settings = ryn::rip_settings_path();
  fs::remove(settings);
  fs::create_directories(settings);
  std::ofstream(settings / "keep") << "x";
  const ryn::JobSettings job_before = service->job_settings;
  ryn::LinearizationWizardSession second = ready_session("in");
  EXPECT_FALSE(service->apply_linearization_wizard_result(second, error));
  EXPECT_EQ(error, "Linearization wizard result was calculated, but settings could not be saved.");
  EXPECT_EQ(service->rip_settings.display_units, "mm");
  EXPECT_EQ(service->runtime_state.display_units, "mm");
  EXPECT_EQ(service->job_settings.print_mode.id, job_before.print_mode.id);
}

TEST_F(Wired, ThePreviewCommandNeverThrows) {
  using Kind = ProductGuiInteractionKind;
  service->interaction_handlers.entry(Kind::preview_navigation) =
      [](const ProductGuiInteractionRequest&, const ryn::qtui::UiWindowContext&)
      -> ryn::qtui::CommandResult { throw std::runtime_error("bad colour"); };
  callbacks.run_preview_command("set_background_color", 0x112233u, 5);
  EXPECT_EQ(service->runtime_state.status_text(), "Preview background was not changed: bad colour");
  EXPECT_EQ(service->runtime_state.notice.code,
            "product_gui_runtime.preview_background_exception");

  service->interaction_handlers.entry(Kind::preview_navigation) =
      [](const ProductGuiInteractionRequest&, const ryn::qtui::UiWindowContext&)
      -> ryn::qtui::CommandResult { throw 7; };
  callbacks.run_preview_command("set_background_color", 1u, 5);
  EXPECT_EQ(service->runtime_state.status_text(),
            "Preview background was not changed because of an unexpected runtime error.");
}

TEST_F(Wired, RowSelectionHeldRowsAndFinishedJobRows) {
  auto add = [&](std::string id, std::string kind, std::string parent = "") {
    ryn::qtui::PreparationRow row;
    row.id = std::move(id);
    row.kind = std::move(kind);
    row.parent_id = std::move(parent);
    row.quantity = 1;
    service->preparation_rows.push_back(row);
  };
  add("file:1", "file");
  add("nest:2", "nest");
  add("nestfile:2:3", "nest_file", "nest:2");
  add("nestfile:2:4", "nest_file", "nest:2");
  ProductQtRuntimeHooks& hooks = service->hooks();

  // The row state the side-effect plans read.
  service->preparation_rows[0].quantity = 0;
  const ProductGuiPreparationRowState file = service->preparation_row_state("file:1");
  EXPECT_TRUE(file.found);
  EXPECT_EQ(file.kind, ProductGuiPreparationRowKind::file);
  EXPECT_EQ(file.quantity, 1);  // a stored 0 reads as 1
  EXPECT_EQ(service->preparation_row_state("nest:2").kind, ProductGuiPreparationRowKind::nest);
  EXPECT_EQ(service->preparation_row_state("nestfile:2:4").kind,
            ProductGuiPreparationRowKind::nest_file);
  const ProductGuiPreparationRowState unknown = service->preparation_row_state("file:404");
  EXPECT_FALSE(unknown.found);
  EXPECT_EQ(unknown.kind, ProductGuiPreparationRowKind::none);
  EXPECT_EQ(unknown.quantity, 1);

  // Hot-folder auto-RIP intents: a nest intent needs a nest, a loose-file intent a file.
  const auto& matches = service->hotfolder_session.callbacks.intent_row_exists;
  ASSERT_TRUE(matches);
  EXPECT_TRUE(matches({1, "nest:2", {}, 0}));
  EXPECT_TRUE(matches({0, "file:1", {}, 0}));
  EXPECT_FALSE(matches({1, "file:1", {}, 0}));
  EXPECT_FALSE(matches({0, "nest:2", {}, 0}));
  EXPECT_FALSE(matches({0, "nestfile:2:3", {}, 0}));
  EXPECT_FALSE(matches({0, "file:77", {}, 0}));  // removed row

  hooks.select_single_preparation_row(*service, "nestfile:2:3");
  const ProductGuiRuntimeState& st = service->runtime_state;
  EXPECT_EQ(st.selected_preparation_ids, std::set<std::string>{"nestfile:2:3"});
  EXPECT_EQ(st.selected_nest_id, "nest:2");
  EXPECT_EQ(st.selected_nest_file_id, "nestfile:2:3");
  hooks.select_single_preparation_row(*service, "file:1");
  EXPECT_EQ(st.selected_preparation_ids, std::set<std::string>{"file:1"});
  EXPECT_EQ(st.selected_nest_id, "");
  EXPECT_EQ(st.selected_nest_file_id, "");
  hooks.select_single_preparation_row(*service, "file:404");  // unknown: nothing changes
  EXPECT_EQ(st.selected_preparation_ids, std::set<std::string>{"file:1"});

  // A queued nest holds its files, not itself; a queued id without a row holds nothing.
  RuntimeRipJobCoordinator& coordinator = rip_job_coordinator(*service);
  RuntimeRipJobRequest nest;
  nest.job_id = "queue:1";
  nest.row_id = "nest:2";
  RuntimeRipJobRequest gone;
  gone.job_id = "queue:2";
  gone.row_id = "file:99";
  coordinator.queued_requests = {nest, gone};
  EXPECT_EQ(rows_held_by_rip_jobs(*service),
            (std::set<std::string>{"nestfile:2:3", "nestfile:2:4"}));
  EXPECT_EQ(hooks.queued_rip_row_ids(*service), (std::set<std::string>{"file:99", "nest:2"}));
  EXPECT_EQ(hooks.queued_rip_jobs(*service), 2u);
  coordinator.queued_requests.clear();

  // Only ended rows that can no longer be cancelled go.
  auto job_row = [](std::string id, QueueItemState state, bool busy) {
    RuntimeQueueRowState row;
    row.id = std::move(id);
    row.state = state;
    row.busy = busy;
    return row;
  };
  service->runtime_state.mirrored_queue_rows = {
      job_row("queue:1", QueueItemState::failed, true),
      job_row("queue:2", QueueItemState::failed, false),
      job_row("queue:3", QueueItemState::running, false),
      job_row("queue:4", QueueItemState::cancelled, false),
      job_row("queue:5", QueueItemState::completed, false)};
  const auto revision = service->runtime_state.revision;
  EXPECT_EQ(hooks.remove_finished_rip_job_rows(
                *service, {"queue:1", "queue:2", "queue:3", "queue:4", "queue:9"}),
            2u);
  Strings left;
  for (const auto& row : service->runtime_state.mirrored_queue_rows) left.push_back(row.id);
  EXPECT_EQ(left, (Strings{"queue:1", "queue:3", "queue:5"}));
  EXPECT_EQ(service->runtime_state.revision, revision + 1);
  EXPECT_EQ(hooks.remove_finished_rip_job_rows(*service, {"queue:3"}), 0u);
  EXPECT_EQ(service->runtime_state.revision, revision + 1);
}

TEST_F(Wired, DirectPrintRowsShowTheItemsProgress) {
  DirectPrintQueueItem feed;
  feed.kind = DirectPrintQueueItemKind::media_feed;
  feed.id = "direct:1";
  feed.title = "Feed Job 1.500 m @ 30.000 m/h";
  feed.feed_distance_m = 1.5;
  feed.feed_speed_m_per_hour = 30.0;
  feed.total_length_mm = 1500.0;
  feed.order_index = 1;
  feed.state_code = QueueItemState::running;
  feed.state_text = "Printing";
  feed.printing_started_at = std::chrono::steady_clock::now() - std::chrono::seconds(90);
  DirectPrintQueueItem waiting;
  waiting.id = "direct:2";
  waiting.title = "sheet.prt";
  waiting.output_path = (work / "sheet.prt").string();
  waiting.order_index = 2;
  service->direct_print_queue = {feed, waiting};
  service->direct_print_selected_id = "direct:1";
  service->runtime_state.revision += 1;
  const ryn::qtui::MainWindowSnapshot snapshot = callbacks.snapshot();
  ASSERT_EQ(snapshot.direct_print_rows.size(), 2u);
  EXPECT_EQ(snapshot.direct_print_rows[0].percent, 50);  // 0.75 of 1.5 m after 90 s at 30 m/h
  EXPECT_EQ(snapshot.direct_print_rows[1].percent, 0);   // a print item without physical progress
  // 0.75 m left, 2 of 3 minutes (rounded up), at 30 m/h.
  EXPECT_EQ(snapshot.active_job_title.rfind("0.7 m (0.8 / 1.5) \xC2\xB7 2 min (2 / 3) \xC2\xB7 30.0 m/h", 0), 0u)
      << snapshot.active_job_title;
}

}  // namespace
