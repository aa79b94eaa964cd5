#include "runtime/wiring/program_runtime_hooks.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/logger.h"
#include "core/store_access.h"
#include "hotfolder/hot_folder_history.h"
#include "hotfolder/hot_folder_dialog_ops.h"
#include "hotfolder/hot_folder_intent.h"
#include "hotfolder/hot_folder_runtime_state.h"
#include "hotfolder/hot_folder_state.h"
#include "input/import/import_cache.h"
#include "input/import/import_cache_prune.h"
#include "input/pdf_fixture.h"
#include "core/json_text.h"
#include "input/codecs/png_codec.h"
#include "runtime/core/preparation_selection.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_output_paths.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/hotfolder/hotfolder_intake.h"
#include "runtime/hotfolder/hotfolder_lifecycle.h"
#include "runtime/hotfolder/hotfolder_source_deletions.h"
#include "runtime/jobs/direct_print_queue.h"
#include "runtime/jobs/remove_preparation_row.h"
#include "runtime/jobs/rip_job_coordinator.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/rip_output_registration.h"
#include "runtime/jobs/rip_output_state.h"
#include "runtime/previews/file_preview_queue.h"
#include "runtime/previews/preview_state.h"
#include "runtime/jobs/workspace_restore.h"
#include "runtime/jobs/workspace_session.h"
#include "settings/device_catalog.h"
#include "settings/settings_paths.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/import_preparation_hold.h"
#include "support/require_tool.h"
#include "support/scoped_env.h"
#include "support/small_printer_file.h"
#include "support/prepared_import.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using nlohmann::json;
using ryn::qtui::QueueItemState;
using Strings = std::vector<std::string>;

// The hot-folder files as the session's writer leaves them once it has written what it was given.
ryn::HotFolderRuntimeState saved_runtime_state(ProductQtRuntimeService& service) {
  service.hotfolder_session.flush_stores();
  return ryn::load_hotfolder_runtime_state();
}
bool saved_history(ProductQtRuntimeService& service, std::vector<ryn::HotFolderEvent>& events) {
  service.hotfolder_session.flush_stores();
  return ryn::load_hot_folder_history(events, 0, "");
}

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

  std::shared_ptr<ProductQtRuntimeHooks> hooks_in_use;  // none: the program's hooks

  void start() {
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks_in_use ? hooks_in_use : make_program_runtime_hooks();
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
  bool any_log_starting(const std::string& prefix) const {
    for (const std::string& l : service->runtime_state.log_lines()) {
      if (l.rfind(prefix, 0) == 0) return true;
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
  EXPECT_TRUE(queued_rip_row_ids(*service).empty());
  EXPECT_TRUE(service->rip_locked_row_ids.empty());

  ASSERT_EQ(service->rip_outputs.rows.size(), 1u);
  const RuntimeQueueRowState output = service->rip_outputs.rows[0];
  EXPECT_EQ(output.title, "alpha");
  EXPECT_EQ(row_ids(), Strings{second});  // the ripped row left the list
  wait_for_rip_output_state_save(*service);  // the registration's save is written apart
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

// The program's start removes what a RIP killed at its half left in the ready-outputs folder (its
// job folder with a finished sheet and the next one half written). The removal runs apart, held
// with the service's other writes: once they are done it has happened.
TEST_F(Wired, TheStartRemovesWhatAKilledRipLeft) {
  stop();
  const fs::path ready = fs::absolute(ready_rip_outputs_dir()).lexically_normal();
  const fs::path killed = ready / "pending_job_14_90011";
  fs::create_directories(killed);
  std::ofstream(killed / "Nest_1_14_90011_S1.prt") << "sheet";
  std::ofstream(killed / "Nest_1_14_90011_S2.prt.ryn_tmp_31337_90022_0") << "half";
  start();
  for (std::future<void>& task : service->rip_output_preview_store_tasks) {
    if (task.valid()) task.wait();
  }
  EXPECT_FALSE(fs::exists(killed)) << "the start left a killed RIP's folder";
  EXPECT_TRUE(has_log("[INFO] Removed what unfinished RIPs left in " + ready.string() +
                      " when QELVO was killed or crashed during them: 1 temporary printer file(s) and 1 "
                      "unfinished job folder(s), 0.0 MB."))
      << ::testing::PrintToString(service->runtime_state.log_lines());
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
  const ryn::qtui::CommandResult imported = qelvo_test::once_prepared(
      service->import_session, callbacks.import_paths({mixed.string()}, 5));
  ASSERT_EQ(imported.status, 0) << imported.message;
  const std::size_t rows = service->preparation_rows.size();  // the image (in a new nest)
  ASSERT_GE(rows, 1u);
  const fs::path cache = ryn::managed_import_cache_root();
  std::vector<std::string> written;
  for (const auto& entry : fs::recursive_directory_iterator(cache)) {
    if (entry.is_regular_file()) written.push_back(fs::relative(entry.path(), cache).string());
  }
  // Beside the image: the ready marker and the record of the archive it came from.
  ASSERT_EQ(written.size(), 3u);
  std::sort(written.begin(), written.end());
  EXPECT_EQ(fs::path(written[0]).filename(), ".ready");
  EXPECT_EQ(fs::path(written[1]).filename(), ryn::kManagedZipOriginFile);
  EXPECT_EQ(fs::path(written[2]).filename(), "a.png");

  const fs::path bomb = work / "bomb.zip";
  std::ofstream(bomb, std::ios::binary)
      << zip_archive({{"flat.tif", std::string(4096, '\0'), true, 80u << 20}});
  const ryn::qtui::CommandResult refused = qelvo_test::once_prepared(
      service->import_session, callbacks.import_paths({bomb.string()}, 6));
  EXPECT_EQ(service->preparation_rows.size(), rows);
  // The request goes on; the archive's failure is reported in the log.
  std::string reported;
  for (const std::string& line : service->runtime_state.log_lines()) {
    if (line.rfind("[WARN] ZIP import failed: ", 0) == 0) reported = line;
  }
  EXPECT_NE(reported.find("(ZIP entry expands beyond the compression ratio limit: flat.tif "
                          "(83886080 bytes from "),
            std::string::npos)
      << reported;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(cache)) files += entry.is_regular_file();
  EXPECT_EQ(files, written.size());  // nothing of the bomb
  (void)refused;
}

// A refused drop answers with the import session's own result and is said as a refusal through
// File > Add is: once in the log, as a warning, and on the status line.
TEST_F(Wired, ARefusedDropIsSaidOnceAsAWarning) {
  set_runtime_status_text(service->runtime_state, "Ready.");
  std::ofstream(work / "notes.txt") << "not a picture";
  const ryn::qtui::CommandResult refused = callbacks.import_paths({(work / "notes.txt").string()}, 3);
  EXPECT_NE(refused.status, 0);
  EXPECT_TRUE(service->preparation_rows.empty());
  service->runtime_state.show_pending_notice();  // as the next snapshot does
  EXPECT_EQ(service->runtime_state.log_lines(), std::vector<std::string>{"[WARN] " + refused.message});
  EXPECT_EQ(service->runtime_state.status_text(), refused.message);
  // The import session's own answer, unchanged.
  const ryn::qtui::CommandResult own =
      service->import_session.add_paths({(work / "notes.txt").string()}, {3, "qt"});
  EXPECT_EQ(refused.status, own.status);
  EXPECT_EQ(refused.code, own.code);
  EXPECT_EQ(refused.message, own.message);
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

  // settings.json (about 5 KB) cannot be written: the disk takes no file that large.
  const std::string settings_before = qelvo_test::read_all(ryn::rip_settings_path());
  const ryn::JobSettings job_before = service->job_settings;
  ryn::LinearizationWizardSession second = ready_session("in");
  {
    const qelvo_test::FileSizeLimit full_disk(3000);
    EXPECT_FALSE(service->apply_linearization_wizard_result(second, error));
  }
  EXPECT_EQ(error, "Linearization wizard result was calculated, but settings could not be saved.");
  EXPECT_EQ(qelvo_test::read_all(ryn::rip_settings_path()), settings_before);
  EXPECT_EQ(service->rip_settings.display_units, "mm");
  EXPECT_EQ(service->runtime_state.display_units, "mm");
  EXPECT_EQ(service->job_settings.print_mode.id, job_before.print_mode.id);

  // settings.json cannot be read: a folder with a file in it stands in its place. Nothing is
  // saved over it, and the text says why.
  const fs::path settings = ryn::rip_settings_path();
  fs::remove(settings);
  fs::create_directories(settings);
  std::ofstream(settings / "keep") << "x";
  ryn::LinearizationWizardSession third = ready_session("in");
  EXPECT_FALSE(service->apply_linearization_wizard_result(third, error));
  EXPECT_EQ(error,
            "Saving the linearization wizard result cannot continue safely: settings file '" +
                settings.string() + "': Path is not a regular file: " + settings.string() +
                ". Repair or replace this file, then retry.");
  EXPECT_EQ(qelvo_test::read_all(settings / "keep"), "x");
  EXPECT_EQ(service->rip_settings.display_units, "mm");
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

  select_single_preparation_row(*service, "nestfile:2:3");
  const ProductGuiRuntimeState& st = service->runtime_state;
  EXPECT_EQ(st.selected_preparation_ids, std::set<std::string>{"nestfile:2:3"});
  EXPECT_EQ(st.selected_nest_id, "nest:2");
  EXPECT_EQ(st.selected_nest_file_id, "nestfile:2:3");
  select_single_preparation_row(*service, "file:1");
  EXPECT_EQ(st.selected_preparation_ids, std::set<std::string>{"file:1"});
  EXPECT_EQ(st.selected_nest_id, "");
  EXPECT_EQ(st.selected_nest_file_id, "");
  select_single_preparation_row(*service, "file:404");  // unknown: nothing changes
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
  EXPECT_EQ(queued_rip_row_ids(*service), (std::set<std::string>{"file:99", "nest:2"}));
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

TEST_F(Wired, TheDirectPrintQueueComesBackFromItsFileAndIsSavedOnSelectionAndExit) {
  stop();
  const fs::path ready = config / "ready_rip_outputs";
  fs::create_directories(ready);
  const std::string prt = (work / "sheet.prt").string();
  std::ofstream(prt) << "prt";
  const json queue = {
      {"version", 2},
      {"next_item_id", 3},
      {"next_order", 3},
      {"items",
       {{{"kind", "print"}, {"id", "direct:1"}, {"title", "sheet.prt"}, {"output_path", prt},
         {"order_index", 1}, {"state_code", "running"}, {"state", "Printing"}},
        {{"kind", "media_feed"}, {"id", "direct:2"}, {"title", "Feed Job 1.500 m @ 30.000 m/h"},
         {"order_index", 2}, {"state_code", "queued"}, {"feed_distance_m", 1.5},
         {"feed_speed_m_per_hour", 30.0}, {"total_length_mm", 1500.0}}}}};
  std::ofstream(ready / "direct_print_queue.json") << queue.dump(2);
  start();

  const ryn::qtui::MainWindowSnapshot snapshot = callbacks.snapshot();
  ASSERT_EQ(snapshot.direct_print_rows.size(), 2u);
  EXPECT_EQ(snapshot.direct_print_rows[0].title, "sheet.prt");
  EXPECT_EQ(snapshot.direct_print_rows[0].state_text, "Waiting");
  EXPECT_EQ(snapshot.direct_print_rows[0].state, QueueItemState::queued);
  EXPECT_EQ(snapshot.direct_print_rows[0].detail,
            "Restored after QELVO closed; press Print to start this job.");
  EXPECT_EQ(snapshot.direct_print_rows[1].title, "Feed Job 1.500 m @ 30.000 m/h");
  EXPECT_EQ(snapshot.direct_print_rows[1].kind, "direct_print_feed_job");
  EXPECT_TRUE(has_log("[INFO] Restored 2 Direct Print queue job(s); printing remains stopped."));

  // Selecting the Feed Job saves the selection; the exit saves the queue again.
  service->select_direct_print_items({"direct:2"});
  wait_for_direct_print_queue_save(*service);
  json saved = json::parse(qelvo_test::read_all(ready / "direct_print_queue.json"));
  EXPECT_EQ(saved["selected_ids"], json({"direct:2"}));
  EXPECT_EQ(service->preview_title, "Feed Job 1.500 m @ 30.000 m/h");
  service->direct_print_queue[0].in_run = true;
  stop();
  saved = json::parse(qelvo_test::read_all(ready / "direct_print_queue.json"));
  ASSERT_EQ(saved["items"].size(), 2u);
  EXPECT_EQ(saved["items"][0]["state_code"], "queued");
  EXPECT_EQ(saved["items"][0]["detail"],
            "Restored after QELVO closed; press Print to start this job.");
  start();
  EXPECT_EQ(service->direct_print_selected_ids, Strings{"direct:2"});
}

TEST_F(Wired, TheHotFolderDialogGetsTheSessionsOperations) {
  ryn::HotFolderSettings hot;
  hot.folder_path = "/srv/hot in";
  ASSERT_TRUE(ryn::save_hotfolder_settings(hot));
  service->hotfolder_session.settings = hot;
  service->hotfolder_session.runtime.telemetry.imported = 3;
  Strings seen;
  ProductGuiRuntimeDesktop desktop;
  desktop.show_hot_folder_dialog = [&](const ryn::HotFolderSettings&, ryn::HotFolderSettings&,
                                       ryn::UiLanguage, const ryn::HotFolderDialogOps* ops) {
    if (ops == nullptr) return false;
    seen.push_back(ops->diagnostics().watched_path);
    std::string error;
    if (!ops->scan_now(&error)) seen.push_back(error);
    if (ops->reset_counters(&error)) seen.push_back("reset");
    const std::string text = ops->snapshot_text();
    seen.push_back(text.substr(text.find("Output policy mode: ")));
    return false;
  };
  install_product_gui_runtime_desktop(std::move(desktop));
  const ryn::qtui::CommandResult result = service->show_hot_folder_settings_with_result({});
  install_product_gui_runtime_desktop({});
  EXPECT_EQ(result.code, "product_gui_runtime.hotfolder_cancelled");
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "/srv/hot in");
  EXPECT_EQ(seen[1], "Hot Folder service is not running.");
  EXPECT_EQ(seen[2], "reset");
  EXPECT_EQ(seen[3].substr(0, seen[3].find("\n\n")),
            "Output policy mode: source-adjacent\nEffective output folder: (source-adjacent)");
  EXPECT_EQ(service->hotfolder_session.runtime.telemetry.imported, 0u);
  EXPECT_TRUE(has_log("[INFO] Hot Folder telemetry counters reset."));
}

TEST_F(Wired, TheManagedImportPruneSeesTheSessionsJournal) {
  // A processed archive known only to the session (its journal file says nothing).
  ryn::HotFolderState journal;
  ryn::hotfolder_state_mark_processed(journal, "/hot/a.zip", 10, 20, "sig");
  service->hotfolder_session.processed_sources = journal.processed_sources;
  const std::string key = "/hot/a.zip|10|20|sig:sig";
  const fs::path extraction =
      fs::path(ryn::managed_import_cache_root()) / *ryn::managed_folder_names_for_keys({key}).begin();
  fs::create_directories(extraction);
  { std::ofstream(extraction / ".ready") << ryn::kManagedZipReadyMarker; }
  ProductQtRuntimeHooks& hooks = service->hooks();
  EXPECT_EQ(hooks.prune_hot_folder_managed_imports(*service, {key}, {}, 60).removed_archive_dirs, 0);
  EXPECT_TRUE(fs::exists(extraction));
  EXPECT_EQ(hooks.prune_hot_folder_managed_imports(*service, {}, {}, 60).removed_archive_dirs, 1);
  EXPECT_FALSE(fs::exists(extraction));
}

// Hot-folder intake adds rows with source identities unattended: a list of 5,000 of them still
// restores whole (a file of this size is restored after the start, a slice at each poll).
TEST_F(Wired, AWorkspaceOfFiveThousandManagedRowsRestoresWhole) {
  const std::string png = write_png(work / "many.png", 8, 1);
  ryn::SourceIdentitySnapshot identity =
      ryn::snapshot_from_observation(png, ryn::snapshot_source_identity(png));
  for (int i = 0; i < 5000; ++i) {
    ryn::qtui::PreparationRow row;
    row.id = "file:" + std::to_string(i + 1);
    row.kind = "file";
    row.title = "customer order " + std::to_string(i) + ".png";
    row.subtitle = row.thumbnail_path = png;
    row.quantity = 1;
    service->preparation_rows.push_back(row);
    RuntimeFilePreviewMeta& meta = service->file_preview_meta[row.id];
    meta.identity = identity;
    meta.has_identity = true;
    meta.source_lifecycle_managed = true;
  }
  save_workspace_session(*service);
  EXPECT_GT(fs::file_size(workspace_session_path()), 2u * 1024 * 1024);
  stop();
  start();
  ASSERT_TRUE(poll_until([&] { return !workspace_restore_pending(*service); }));
  EXPECT_EQ(service->preparation_rows.size(), 5000u);
  ASSERT_TRUE(service->file_preview_meta.count("file:5000"));
  EXPECT_TRUE(service->file_preview_meta.at("file:5000").source_lifecycle_managed);
}

// The program's hooks with the RIP request and the running-job test recorded or scripted.
struct IntakeHooks : ProgramRuntimeHooks {
  bool fake_rip = true;
  bool refuse = false;
  bool rip_running = false;
  std::vector<Strings> rip_requests;
  ryn::qtui::CommandResult start_rip_from_selection(ProductQtRuntimeService& s, Strings ids,
                                                    const ryn::qtui::UiWindowContext& w) override {
    if (!fake_rip) return ProgramRuntimeHooks::start_rip_from_selection(s, std::move(ids), w);
    rip_requests.push_back(ids);
    if (refuse) return {1, "product_gui_runtime.rip_refused", "Auto Crop is not ready for RIP."};
    return {0, "product_gui_runtime.rip_queued", "queued"};
  }
  std::vector<RipJobWorkerState> running_rip_jobs(ProductQtRuntimeService& s) override {
    if (rip_running) return {RipJobWorkerState{}};
    return ProgramRuntimeHooks::running_rip_jobs(s);
  }
  std::vector<std::pair<std::set<std::string>, std::set<std::string>>> prunes;  // keep, finished
  ryn::ManagedImportPruneResult prune_hot_folder_managed_imports(
      ProductQtRuntimeService& s, const std::set<std::string>& keep,
      const std::set<std::string>& finished, int min_age_seconds) override {
    prunes.emplace_back(keep, finished);
    return ProgramRuntimeHooks::prune_hot_folder_managed_imports(s, keep, finished,
                                                                 min_age_seconds);
  }
};

class Intake : public Wired {
 protected:
  std::shared_ptr<IntakeHooks> intake = std::make_shared<IntakeHooks>();
  fs::path hot = (fs::create_directories(work / "hot"), work / "hot");

  void SetUp() override {
    hooks_in_use = intake;
    Wired::SetUp();
    service->hotfolder_session.now_unix_seconds = [] { return std::int64_t{1700000000}; };
  }
  // Saved and read back as at start.
  void use(ryn::HotFolderSettings settings) {
    ASSERT_TRUE(ryn::save_hotfolder_settings(settings));
    service->hooks().load_hotfolder_settings(*service);
  }
  ryn::HotFolderReadyFile ready(const std::string& path, std::int32_t kind = 0) {
    const ryn::SourceObservation seen = ryn::snapshot_source_identity(path);
    ryn::HotFolderReadyFile r;
    r.kind = kind;
    r.path = path;
    r.normalized_path = ryn::normalize_source_path(path);
    r.size_bytes = static_cast<std::uint64_t>(seen.size_bytes);
    r.last_write_unix_seconds = seen.last_write_unix_seconds;
    r.fingerprint = seen.fingerprint;
    r.content_signature = seen.content_signature;
    return r;
  }
  void deliver(const ryn::HotFolderReadyFile& r) {
    service->hotfolder_session.inbox_callbacks().on_ready_file(r);
  }
  // "drop0.png" ... "drop<files - 1>.png": copies of one picture under other names, each
  // handed over as ready.
  void deliver_copies(std::size_t files) {
    const std::string first = write_png(hot / "drop0.png", 8, 10);
    for (std::size_t i = 0; i < files; ++i) {
      const fs::path copy = hot / ("drop" + std::to_string(i) + ".png");
      if (i > 0) fs::copy_file(first, copy);
      deliver(ready(copy.string()));
    }
  }
  HotFolderRuntime& record() { return service->hotfolder_session.runtime; }
  // Polls until every row has had its first read (metadata and thumbnail): until then the
  // auto-RIP queue holds its items back.
  bool poll_until_rows_read() {
    return poll_until([&] {
      for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
        if (service->file_preview_pending_for_row(row.id)) return false;
      }
      return true;
    });
  }
  const RuntimeFilePreviewMeta* meta(const std::string& id) {
    const auto it = service->file_preview_meta.find(id);
    return it == service->file_preview_meta.end() ? nullptr : &it->second;
  }
  std::string zip_of(const std::string& name, int images) {
    std::vector<ZipEntry> entries;
    for (int i = 0; i < images; ++i) {
      const std::string png = write_png(work / ("z" + std::to_string(i) + ".png"), 16,
                                        static_cast<std::uint8_t>(40 * i));
      entries.push_back({"art" + std::to_string(i) + ".png", qelvo_test::read_all(png)});
    }
    const fs::path zip = hot / name;
    std::ofstream(zip, std::ios::binary) << zip_archive(entries);
    return zip.string();
  }
};

TEST_F(Intake, APngBecomesAManagedRowOnceAndADuplicateIsCounted) {
  const std::string png = write_png(hot / "a.png", 16, 10);
  const ryn::HotFolderReadyFile r = ready(png);
  deliver(r);
  (void)callbacks.snapshot();  // the poll drains the inbox
  ASSERT_EQ(service->preparation_rows.size(), 1u);
  const ryn::qtui::PreparationRow row = service->preparation_rows[0];
  EXPECT_EQ(row.kind, "file");
  ASSERT_NE(meta(row.id), nullptr);
  EXPECT_TRUE(meta(row.id)->source_lifecycle_managed);
  EXPECT_EQ(meta(row.id)->identity, ryn::source_identity_from_entry(r));
  EXPECT_EQ(record().telemetry.imported, 1u);
  EXPECT_TRUE(has_log("[INFO] Hot Folder imported source: " + png));
  EXPECT_EQ(saved_runtime_state(*service).telemetry.imported, 1u);

  // Reported again while its row is listed: nothing imported, no intent, even with auto RIP.
  ryn::HotFolderSettings settings;
  settings.incoming_file_mode = ryn::HotFolderIncomingFileMode::auto_rip;
  use(settings);
  EXPECT_TRUE(import_hotfolder_ready_file(*service, r).empty());
  EXPECT_EQ(service->preparation_rows.size(), 1u);
  EXPECT_EQ(record().telemetry.dropped_duplicate, 1u);
  EXPECT_TRUE(has_log("[INFO] Hot Folder skipped already loaded source: " + png + " (same path)"));
  EXPECT_TRUE(record().pending_intents.empty());
  EXPECT_EQ(saved_runtime_state(*service).telemetry.dropped_duplicate, 1u);

  // Another path with the same fingerprint counts as loaded; no path at all is ignored.
  ryn::HotFolderReadyFile moved = r;
  moved.path = moved.normalized_path = (hot / "moved.png").string();
  EXPECT_TRUE(match_ready_file_to_rows(*service, moved, nullptr));
  const std::size_t lines = service->runtime_state.log_lines().size();
  ryn::HotFolderReadyFile nothing = r;
  nothing.path.clear();
  nothing.normalized_path.clear();
  EXPECT_TRUE(import_hotfolder_ready_file(*service, nothing).empty());
  EXPECT_EQ(record().telemetry.dropped_duplicate, 1u);
  EXPECT_EQ(service->runtime_state.log_lines().size(), lines);
}

// Copies of one file under other names (same content, size and modification second) are other
// orders and each becomes a row; a copy renamed after its row was made, or another name of the
// same file (a hard link), is the same source and is skipped with the reason in the log.
TEST_F(Intake, CopiesUnderOtherNamesAreImportedAndOnlyTheSameFileIsSkipped) {
  const std::string first = write_png(hot / "copy0.png", 16, 10);
  const auto when = fs::last_write_time(first);
  std::vector<std::string> copies = {first};
  for (int i = 1; i < 5; ++i) {
    const fs::path copy = hot / ("copy" + std::to_string(i) + ".png");
    fs::copy_file(first, copy);
    fs::last_write_time(copy, when);
    copies.push_back(copy.string());
  }
  for (const std::string& copy : copies) deliver(ready(copy));
  // Each poll takes a batch (bounded by time as well): poll until the inbox is empty.
  for (int poll = 0; poll < 20 && service->preparation_rows.size() < 5; ++poll) {
    (void)callbacks.snapshot();
  }
  EXPECT_EQ(service->preparation_rows.size(), 5u);
  EXPECT_EQ(record().telemetry.imported, 5u);
  EXPECT_EQ(record().telemetry.dropped_duplicate, 0u);

  const fs::path renamed = hot / "renamed.png";
  fs::rename(copies[4], renamed);
  EXPECT_TRUE(import_hotfolder_ready_file(*service, ready(renamed.string())).empty());
  EXPECT_TRUE(has_log("[INFO] Hot Folder skipped already loaded source: " + renamed.string() +
                      " (same content, size and modification time as " + copies[4] +
                      ", which is no longer there (renamed))"));
  const fs::path linked = hot / "linked.png";
  fs::create_hard_link(copies[2], linked);
  EXPECT_TRUE(import_hotfolder_ready_file(*service, ready(linked.string())).empty());
  EXPECT_TRUE(has_log("[INFO] Hot Folder skipped already loaded source: " + linked.string() +
                      " (same content, size and modification time as " + copies[2] +
                      ", the same file under another name)"));
  EXPECT_EQ(service->preparation_rows.size(), 5u);
  EXPECT_EQ(record().telemetry.dropped_duplicate, 2u);
}

// A large drop arrives in blocks, one per poll, written as they come: the runtime state after
// every block, the workspace after the first block and then at least once a second, and after
// the last. A kill during the drop thus loses little, never the whole list. A poll works on the
// rows it adds: each row is made ready for matching once over the whole drop, not the whole list
// again at every poll (at 10,000 rows that was a good part of every poll's time).
TEST_F(Intake, ALargeDropArrivesInBlocksWithTheWorkspaceSavedAsItGrows) {
  constexpr std::size_t kFiles = 500;
  deliver_copies(kFiles);
  fs::remove(workspace_session_path());
  const auto saved_rows = [this] {
    wait_for_workspace_session_save(*service);  // the drain's saves are written apart
    if (!fs::exists(workspace_session_path())) return std::size_t{0};
    return json::parse(qelvo_test::read_all(workspace_session_path()))["rows"].size();
  };
  std::vector<std::size_t> blocks;
  for (int poll = 0; poll < 5000 && service->preparation_rows.size() < kFiles; ++poll) {
    const std::size_t before = service->preparation_rows.size();
    (void)callbacks.snapshot();
    const std::size_t now = service->preparation_rows.size();
    if (now == before) continue;
    blocks.push_back(now - before);
    EXPECT_LE(now - before, 100u);
    EXPECT_EQ(saved_runtime_state(*service).telemetry.imported, now);
    if (blocks.size() == 1) {
      EXPECT_EQ(saved_rows(), now) << "the first block is saved at once";
    } else {
      EXPECT_GE(saved_rows(), blocks[0]);
      EXPECT_LE(saved_rows(), now);
    }
  }
  EXPECT_EQ(service->preparation_rows.size(), kFiles);
  EXPECT_GE(blocks.size(), kFiles / 100);
  EXPECT_EQ(saved_rows(), kFiles) << "the last block is saved";
  EXPECT_EQ(preview_state(*service).hotfolder_row_index.prepared(), kFiles);
  EXPECT_EQ(record().telemetry.imported, kFiles);
  EXPECT_EQ(record().telemetry.dropped_duplicate, 0u);
  // Every row is its own file, managed by the hot folder.
  std::set<std::string> paths;
  for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
    ASSERT_NE(meta(row.id), nullptr);
    EXPECT_TRUE(meta(row.id)->source_lifecycle_managed);
    paths.insert(meta(row.id)->identity.normalized_path);
  }
  EXPECT_EQ(paths.size(), kFiles);
}

// A poll's drain stops taking files once its time is spent, whatever the count: the rest waits
// for the next poll in the order the files came, and every file becomes its row. The clock here
// moves 1 ms per row listed, so each poll has room for 30 imports.
TEST_F(Intake, APollTakesFilesUntilItsTimeIsSpentAndTheRestKeepTheirOrder) {
  constexpr std::size_t kFiles = 70;
  service->hotfolder_session.now_steady = [this] {
    return std::chrono::steady_clock::time_point{} +
           std::chrono::milliseconds(1) * service->preparation_rows.size();
  };
  deliver_copies(kFiles);
  std::vector<std::size_t> blocks;
  for (int poll = 0; poll < 20 && service->preparation_rows.size() < kFiles; ++poll) {
    const std::size_t before = service->preparation_rows.size();
    (void)callbacks.snapshot();
    blocks.push_back(service->preparation_rows.size() - before);
  }
  EXPECT_EQ(blocks, (std::vector<std::size_t>{30, 30, 10}));
  ASSERT_EQ(service->preparation_rows.size(), kFiles);
  for (std::size_t i = 0; i < kFiles; ++i) {
    const RuntimeFilePreviewMeta* row = meta(service->preparation_rows[i].id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(fs::path(row->identity.normalized_path).filename(), "drop" + std::to_string(i) + ".png");
  }
  EXPECT_TRUE(preview_state(*service).hotfolder_ready_backlog.empty());
  wait_for_workspace_session_save(*service);
  EXPECT_EQ(json::parse(qelvo_test::read_all(workspace_session_path()))["rows"].size(), kFiles);
}

// After a start the scan offers again a dropped folder whose files the list holds, with a file
// put in it since. The files already listed are passed over a slice a poll (the clock moves 1 ms
// at each look at it, so a poll has room for about 30), said in one line once the folder is done,
// and only the new file becomes a row, after the others.
TEST_F(Intake, AListedFolderOfferedAgainIsLookedAtASliceAPollAndSaidOnce) {
  constexpr std::size_t kListed = 80;
  ryn::HotFolderSettings settings;
  settings.folder_import_mode = ryn::HotFolderImportMode::import_to_list;
  use(settings);
  const fs::path dropped = hot / "dropped";
  fs::create_directories(dropped);
  ryn::HotFolderReadyFolder folder;
  folder.path = dropped.string();
  folder.normalized_path = ryn::normalize_source_path(dropped.string());
  folder.fingerprint = "settled";
  for (std::size_t i = 0; i < kListed; ++i) {
    const std::string png = write_png(dropped / ("art" + std::to_string(i) + ".png"), 8,
                                      static_cast<std::uint8_t>(i));
    folder.files.push_back(ready(png));
  }
  service->hotfolder_session.inbox_callbacks().on_ready_folder(folder);
  ASSERT_TRUE(poll_until([&] { return service->preparation_rows.size() == kListed; }));
  const Strings listed = row_ids();

  folder.files.push_back(ready(write_png(dropped / "zz_new.png", 8, 250)));
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  service->hotfolder_session.now_steady = [&now] { return now += std::chrono::milliseconds(1); };
  service->hotfolder_session.inbox_callbacks().on_ready_folder(folder);
  const std::string said = "[INFO] Hot Folder skipped " + std::to_string(kListed) +
                           " already loaded sources (each is named in the log file).";
  int polls = 0;
  for (; polls < 50 && service->preparation_rows.size() == kListed; ++polls) {
    EXPECT_FALSE(has_log(said)) << "said before the folder was looked at whole";
    (void)callbacks.snapshot();
  }
  EXPECT_GE(polls, 3) << "the listed files were looked at in one poll";
  ASSERT_EQ(service->preparation_rows.size(), kListed + 1);
  // Said once the scans have offered nothing more for a while.
  now += std::chrono::seconds(10);
  (void)callbacks.snapshot();
  const Strings now_listed = row_ids();
  EXPECT_EQ(Strings(now_listed.begin(), now_listed.end() - 1), listed);
  const RuntimeFilePreviewMeta* added = meta(service->preparation_rows.back().id);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(fs::path(added->identity.normalized_path).filename(), "zz_new.png");
  const Strings lines = service->runtime_state.log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1);
  EXPECT_FALSE(any_log_starting("[INFO] Hot Folder skipped already loaded source: "));
  EXPECT_TRUE(preview_state(*service).hotfolder_folder_backlog.empty());
  EXPECT_EQ(preview_state(*service).hotfolder_folder_files_checked, 0u);
}

// The drain hands the workspace to its writer and goes on: the file is read here at any moment
// while rows arrive (always whole, never more rows than listed), once the writer is done it
// holds exactly what a save of the list writes, and the service's end writes the last state.
TEST_F(Intake, TheDrainsSavesAreWrittenApartWholeAndTheLastStateAtTheEnd) {
  constexpr std::size_t kFiles = 240;
  deliver_copies(kFiles);
  fs::remove(workspace_session_path());
  const auto text = [] { return qelvo_test::read_all(workspace_session_path()); };
  for (int poll = 0; poll < 5000 && service->preparation_rows.size() < kFiles; ++poll) {
    (void)callbacks.snapshot();
    if (!fs::exists(workspace_session_path())) continue;
    const json saved = json::parse(text(), nullptr, false);
    ASSERT_FALSE(saved.is_discarded()) << "a torn workspace file after poll " << poll;
    EXPECT_LE(saved["rows"].size(), service->preparation_rows.size());
  }
  ASSERT_EQ(service->preparation_rows.size(), kFiles);
  // The file keeps what each row's read measured: once every row is read it catches up with the
  // list, whole.
  ASSERT_TRUE(poll_until_rows_read());
  EXPECT_TRUE(poll_until([&] {
    wait_for_workspace_session_save(*service);
    return text() == ryn::json_file_text(workspace_session_json(*service), 2);
  }));

  // Rows that come just before the end are in the file the end leaves.
  const std::string late = write_png(hot / "late.png", 8, 90);
  deliver(ready(late));
  (void)callbacks.snapshot();
  ASSERT_EQ(service->preparation_rows.size(), kFiles + 1);
  ASSERT_TRUE(poll_until_rows_read());
  const std::string expected = ryn::json_file_text(workspace_session_json(*service), 2);
  stop();
  EXPECT_EQ(text(), expected);
  EXPECT_EQ(json::parse(expected)["rows"].size(), kFiles + 1);
}

TEST_F(Intake, AHandAddedFileIsAdoptedAndACaseTwinIsAnotherFile) {
  const std::string png = write_png(hot / "b.png", 16, 20);
  const std::string twin = write_png(hot / "B.png", 16, 30);
  const std::string dotted = (hot / "sub" / ".." / "." / "b.png").string();
  fs::create_directories(hot / "sub");
  ASSERT_EQ(callbacks.import_paths({dotted}, 7).status, 0);
  ASSERT_EQ(service->preparation_rows.size(), 1u);
  const std::string hand = service->preparation_rows[0].id;
  fs::remove(workspace_session_path());

  EXPECT_TRUE(import_hotfolder_ready_file(*service, ready(png)).empty());
  EXPECT_EQ(service->preparation_rows.size(), 1u);
  ASSERT_NE(meta(hand), nullptr);
  EXPECT_TRUE(meta(hand)->source_lifecycle_managed);
  EXPECT_EQ(meta(hand)->identity.normalized_path, png);
  EXPECT_TRUE(fs::exists(workspace_session_path()));

  EXPECT_EQ(import_hotfolder_ready_file(*service, ready(twin)).size(), 1u);
  EXPECT_EQ(service->preparation_rows.size(), 2u);
}

// The intake's index of the list is matched against the list as it is at the next drain, its
// last row as much as any other: the list's last row (a file added by hand) removed and another
// file added by hand in its place between two drains, then both files dropped. The removed one
// is imported; the one in its place is adopted, not imported a second time.
TEST_F(Intake, TheListsLastRowChangedBetweenTwoDrainsIsMatchedAsItIsNow) {
  const std::string a = write_png(hot / "a.png", 8, 10);
  const std::string b = write_png(hot / "b.png", 8, 20);
  const std::string c = write_png(hot / "c.png", 8, 30);
  const auto rows_of = [&](const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    return std::count_if(service->preparation_rows.begin(), service->preparation_rows.end(),
                         [&](const ryn::qtui::PreparationRow& row) { return row.title == name; });
  };
  deliver(ready(a));
  ASSERT_TRUE(poll_until([&] { return service->preparation_rows.size() == 1; }));
  ASSERT_EQ(callbacks.import_paths({b}, 7).status, 0);
  // A drain whose index holds the list as it now is: a, then b.
  deliver(ready(a));
  ASSERT_TRUE(poll_until([&] { return preview_state(*service).hotfolder_ready_backlog.empty() &&
                                      has_log("[INFO] Hot Folder skipped already loaded source: " + a + " (same path)"); }));
  ASSERT_EQ(service->preparation_rows.size(), 2u);
  ASSERT_EQ(service->preparation_rows.back().title, "b.png");
  service->hooks().remove_preparation_row(*service, service->preparation_rows.back().id, "manual remove", true);
  ASSERT_EQ(callbacks.import_paths({c}, 7).status, 0);
  ASSERT_EQ(service->preparation_rows.size(), 2u);
  ASSERT_EQ(rows_of(c), 1);
  ASSERT_EQ(rows_of(b), 0);

  deliver(ready(b));
  deliver(ready(c));
  int drains = 0;
  for (; drains < 20 && (rows_of(b) == 0 || !preview_state(*service).hotfolder_ready_backlog.empty()); ++drains)
    (void)callbacks.snapshot();
  ASSERT_EQ(rows_of(b), 1) << "the removed picture was not imported again in " << drains << " drains:\n"
                           << ::testing::PrintToString(service->runtime_state.log_lines());
  EXPECT_EQ(rows_of(c), 1);
  EXPECT_EQ(rows_of(a), 1);
  EXPECT_EQ(service->preparation_rows.size(), 3u);
  for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
    if (row.title != "c.png") continue;
    ASSERT_NE(meta(row.id), nullptr);
    EXPECT_TRUE(meta(row.id)->source_lifecycle_managed) << "the file added by hand was not adopted";
  }
}

// A row put in before the one row the index holds (a big folder's nest is listed above the
// list's files at once, before a worker makes its members): the index starts again from the
// first row out of place, so that it catches up with the list and the next drop is taken at the
// next drains.
TEST_F(Intake, ARowPutAboveTheIndexedRowLetsTheIndexCatchUp) {
  const std::string a = write_png(hot / "a.png", 8, 10);
  deliver(ready(a));
  ASSERT_TRUE(poll_until([&] { return service->preparation_rows.size() == 1; }));
  ryn::qtui::PreparationRow nest;
  nest.id = "nest:900";
  nest.kind = "nest";
  nest.title = "Dropped folder";
  service->preparation_rows.insert(service->preparation_rows.begin(), nest);

  // A bounded count of drains, not a wait for a clock: each drain has its time for the index.
  deliver(ready(write_png(hot / "late.png", 8, 50)));
  int drains = 0;
  for (; drains < 20 && service->preparation_rows.size() == 2; ++drains) (void)callbacks.snapshot();
  EXPECT_EQ(service->preparation_rows.size(), 3u) << "the drop was not taken in " << drains << " drains";
  EXPECT_TRUE(preview_state(*service).hotfolder_ready_backlog.empty());
}

// "Auto RIP nests the hot folder makes" alone decides for every nest the drains make, of a dropped
// archive's pictures or of a multi-page PDF's pages (made at once, or by a worker for a book of
// more pages than a nest lists open), whatever the incoming files' mode: off, the nest is listed
// and gets no auto-RIP intent; on, it gets its own once it is whole. A picture and a single-page
// PDF dropped alone get one with "Add and auto RIP" only.
TEST_F(Intake, AutoRipOfImportedNestsDecidesForEveryNestInBothModes) {
  using Mode = ryn::HotFolderIncomingFileMode;
  intake->rip_running = true;  // the intents wait in the queue
  struct Case {
    Mode incoming;
    bool nests;
    const char* tag;
  };
  for (const Case& c : {Case{Mode::add_to_rip, false, "list_off"}, Case{Mode::add_to_rip, true, "list_on"},
                        Case{Mode::auto_rip, false, "auto_off"}, Case{Mode::auto_rip, true, "auto_on"}}) {
    SCOPED_TRACE(c.tag);
    ryn::HotFolderSettings settings;
    settings.incoming_file_mode = c.incoming;
    settings.archive_import_mode = ryn::HotFolderImportMode::import_to_new_nest;
    settings.pdf_auto_nest_pages = true;
    settings.archive_auto_rip = c.nests;
    use(settings);
    const std::string tag = c.tag;
    const Strings before = row_ids();
    const std::uint64_t imported = record().telemetry.imported;
    deliver(ready(zip_of("art_" + tag + ".zip", 2), 1));
    const fs::path book = hot / ("book_" + tag + ".pdf");
    qelvo_test::write_text_file(book.string(), qelvo_test::many_page_pdf(3));
    deliver(ready(book.string()));
    const fs::path big = hot / ("big_" + tag + ".pdf");
    qelvo_test::write_text_file(big.string(), qelvo_test::many_page_pdf(kNestMembersAddedOneByOne + 1));
    deliver(ready(big.string()));
    const fs::path page = hot / ("page_" + tag + ".pdf");
    qelvo_test::write_text_file(page.string(), qelvo_test::many_page_pdf(1));
    deliver(ready(page.string()));
    deliver(ready(write_png(hot / ("alone_" + tag + ".png"), 16, 5)));
    // Three nests of 2, 3 and kNestMembersAddedOneByOne + 1 members, two rows of their own: each row
    // counted as imported once its nest is whole.
    const std::size_t rows = 9 + kNestMembersAddedOneByOne + 2;
    ASSERT_TRUE(poll_until([&] {
      return service->preparation_rows.size() == before.size() + rows && record().telemetry.imported == imported + rows;
    })) << service->preparation_rows.size() - before.size() << " rows, " << record().telemetry.imported - imported
        << " imported";
    std::map<std::string, std::string> expected;  // key -> what it is
    std::map<std::string, std::string> made;
    for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
      if (std::find(before.begin(), before.end(), row.id) != before.end() || row.kind == "nest_file") continue;
      const bool nest = row.kind == "nest";
      made[row.title] = row.kind;
      if (nest ? c.nests : c.incoming == Mode::auto_rip) expected[(nest ? "N:" : "F:") + row.id] = row.title;
    }
    EXPECT_EQ(made, (std::map<std::string, std::string>{{"alone_" + tag + ".png", "file"},
                                                        {"art_" + tag, "nest"},
                                                        {"big_" + tag, "nest"},
                                                        {"book_" + tag, "nest"},
                                                        {"page_" + tag + ".pdf", "file"}}));
    std::map<std::string, std::string> queued;
    for (const ryn::HotFolderAutoRipIntent& intent : record().pending_intents) {
      const std::string key = ryn::hotfolder_intent_key(intent);
      if (const ryn::qtui::PreparationRow* row = service->find_row(intent.id);
          row != nullptr && std::find(before.begin(), before.end(), intent.id) == before.end()) {
        queued[key] = row->title;
      }
    }
    EXPECT_EQ(queued, expected);
  }
}

// A dropped folder of more files than a nest lists open is made into its nest by a worker, a
// slice a poll: every member of every slice holds its hot-folder source once the nest is whole,
// the last member of a slice as much as the first.
TEST_F(Intake, EveryMemberOfABigFoldersNestHoldsItsSource) {
  constexpr std::size_t kFiles = kNestMembersAddedOneByOne + 20;
  // Slices of the fewest rows (kListFillSliceRows): three for the nest's members.
  struct Slicing {
    Slicing() { set_list_fill_slicing_for_testing(0, std::chrono::milliseconds(0)); }
    ~Slicing() { set_list_fill_slicing_for_testing(0, std::chrono::milliseconds(-1)); }
  } slicing;
  const fs::path dropped = hot / "big";
  fs::create_directories(dropped);
  ryn::HotFolderReadyFolder folder;
  folder.path = dropped.string();
  folder.normalized_path = ryn::normalize_source_path(dropped.string());
  folder.fingerprint = "settled";
  const std::string first = write_png(dropped / "art0.png", 8, 40);
  for (std::size_t i = 0; i < kFiles; ++i) {
    const fs::path file = dropped / ("art" + std::to_string(i) + ".png");
    if (i > 0) fs::copy_file(first, file);
    folder.files.push_back(ready(file.string()));
  }
  service->hotfolder_session.inbox_callbacks().on_ready_folder(folder);
  ASSERT_TRUE(poll_until([&] { return record().telemetry.imported == kFiles + 1; }))
      << record().telemetry.imported << " imported";
  std::size_t members = 0;
  std::vector<std::string> not_held;
  for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
    if (row.kind != "nest_file") continue;
    ++members;
    const RuntimeFilePreviewMeta* m = meta(row.id);
    if (m == nullptr || !m->source_lifecycle_managed || m->identity.normalized_path.empty()) not_held.push_back(row.title);
  }
  EXPECT_EQ(members, kFiles);
  EXPECT_TRUE(not_held.empty()) << not_held.size() << " members hold no source: " << ::testing::PrintToString(not_held);
}

// The nest of a PDF of more pages than a nest lists open fills a slice at a poll. While it fills,
// a save of the list holds nothing of it: a kill meanwhile leaves the list as it was before the
// PDF came (the hot folder takes the PDF again at the start), never a part of the nest. Once whole
// it is saved whole.
TEST_F(Intake, ABigPdfsNestIsSavedOnlyOnceWhole) {
  constexpr std::size_t kPages = kNestMembersAddedOneByOne + 20;
  struct Slicing {  // a slice of kListFillSliceRows rows at each poll
    Slicing() { set_list_fill_slicing_for_testing(0, std::chrono::milliseconds(0)); }
    ~Slicing() { set_list_fill_slicing_for_testing(0, std::chrono::milliseconds(-1)); }
  } slicing;
  ryn::HotFolderSettings settings;
  settings.pdf_auto_nest_pages = true;
  use(settings);
  deliver(ready(write_png(hot / "one.png", 16, 10)));
  ASSERT_TRUE(poll_until([&] { return service->preparation_rows.size() == 1; }));
  const Strings before = row_ids();
  const fs::path book = hot / "book.pdf";
  qelvo_test::write_text_file(book.string(), qelvo_test::many_page_pdf(kPages));
  deliver(ready(book.string()));
  std::string nest;
  const auto members = [&] {
    std::size_t count = 0;
    for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
      if (row.kind == "nest") nest = row.id;
      count += !nest.empty() && row.parent_id == nest ? 1 : 0;
    }
    return count;
  };
  const auto saved_ids = [&] {
    wait_for_workspace_session_save(*service);
    const json saved = json::parse(qelvo_test::read_all(workspace_session_path()));
    Strings ids;
    for (const json& row : saved["rows"]) {
      ids.push_back(row["id"].get<std::string>());
    }
    return ids;
  };
  ASSERT_TRUE(poll_until([&] { return members() > 0; }));
  ASSERT_LT(members(), kPages) << "the nest was whole at its first slice";
  save_workspace_session_in_background(*service);
  EXPECT_EQ(saved_ids(), before) << "a part of the nest was saved";

  ASSERT_TRUE(poll_until([&] { return members() == kPages; }));
  ASSERT_TRUE(poll_until([&] { return saved_ids() == row_ids(); })) << saved_ids().size() << " rows saved";
}

TEST_F(Intake, ArchivesAndTheirIntents) {
  ryn::HotFolderSettings settings;
  settings.incoming_file_mode = ryn::HotFolderIncomingFileMode::auto_rip;
  settings.archive_import_mode = ryn::HotFolderImportMode::import_to_new_nest;
  settings.archive_auto_rip = true;  // the archive's nest is ripped too
  use(settings);
  intake->rip_running = true;  // the intents wait
  const std::string zip = zip_of("three.zip", 3);
  const ryn::HotFolderReadyFile r = ready(zip, 1);
  const Strings added = import_hotfolder_ready_file(*service, r);
  ASSERT_EQ(added.size(), 4u);
  EXPECT_EQ(record().telemetry.imported, 4u);
  std::string nest;
  for (const std::string& id : added) {
    const ryn::qtui::PreparationRow* row = service->find_row(id);
    ASSERT_NE(row, nullptr);
    if (row->kind == "nest") nest = id;
    ASSERT_NE(meta(id), nullptr) << id;
    EXPECT_TRUE(meta(id)->source_lifecycle_managed);
    EXPECT_EQ(meta(id)->identity.kind, ryn::SourceIdentityKind::zip_archive);
    EXPECT_EQ(meta(id)->identity.fingerprint, r.fingerprint);
  }
  ASSERT_FALSE(nest.empty());
  queue_hotfolder_auto_rip_for_rows(*service, added);
  EXPECT_EQ(record().pending_intent_keys, std::set<std::string>{"N:" + nest});
  EXPECT_TRUE(intake->rip_requests.empty());

  // To the list: one loose-file intent per file row.
  settings.archive_import_mode = ryn::HotFolderImportMode::import_to_list;
  use(settings);
  const Strings listed = import_hotfolder_ready_file(*service, ready(zip_of("two.zip", 2), 1));
  ASSERT_EQ(listed.size(), 2u);
  queue_hotfolder_auto_rip_for_rows(*service, listed);
  EXPECT_EQ(record().pending_intent_keys,
            (std::set<std::string>{"N:" + nest, "F:" + listed[0], "F:" + listed[1]}));
  EXPECT_EQ(record().telemetry.queued_for_rip, 3u);

  // With add_to_rip new rows get no intent, but the queue made earlier still goes at a trigger.
  ASSERT_TRUE(poll_until_rows_read());
  EXPECT_TRUE(intake->rip_requests.empty());
  settings.incoming_file_mode = ryn::HotFolderIncomingFileMode::add_to_rip;
  use(settings);
  intake->rip_running = false;
  const Strings plain = import_hotfolder_ready_file(*service, ready(write_png(hot / "p.png", 16, 5)));
  queue_hotfolder_auto_rip_for_rows(*service, plain);
  EXPECT_TRUE(intake->rip_requests.empty());
  service->hooks().queue_hotfolder_auto_rip(*service);
  ASSERT_EQ(intake->rip_requests.size(), 1u);
  EXPECT_EQ(intake->rip_requests[0], (Strings{nest, listed[0], listed[1]}));
}

TEST_F(Intake, AMultiPagePdfBecomesANestOfPageRows) {
  QELVO_REQUIRE_TOOL("gs", "ghostscript");
  const std::string pdf = (hot / "two pages.pdf").string();
  ASSERT_EQ(qelvo_test::run_quiet({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                                   "-sDEVICE=pdfwrite", "-dDEVICEWIDTHPOINTS=144",
                                   "-dDEVICEHEIGHTPOINTS=72", "-dFIXEDMEDIA", "-o", pdf, "-c",
                                   "0 0 1 setrgbcolor 0 0 144 72 rectfill showpage "
                                   "1 0 0 setrgbcolor 0 0 72 72 rectfill showpage"}),
            0);
  ryn::HotFolderSettings settings;
  settings.pdf_auto_nest_pages = true;
  use(settings);
  const Strings added = import_hotfolder_ready_file(*service, ready(pdf));
  Strings kinds;
  for (const std::string& id : added) {
    kinds.push_back(service->find_row(id)->kind);
    ASSERT_NE(meta(id), nullptr);
    EXPECT_TRUE(meta(id)->source_lifecycle_managed);
  }
  EXPECT_EQ(kinds, (Strings{"nest", "nest_file", "nest_file"}));
}

TEST_F(Intake, TheBacklogLimitAndDuplicateIntents) {
  ryn::HotFolderSettings settings;
  settings.max_pending_auto_rip_intents = 0;  // taken as 1
  use(settings);
  ASSERT_TRUE(enqueue_hotfolder_auto_rip_intent(*service, {0, "file:1", {}, 0}, "one.png"));
  EXPECT_EQ(record().pending_intents.front().created_at_unix_seconds, 1700000000);
  EXPECT_FALSE(enqueue_hotfolder_auto_rip_intent(*service, {0, "file:1", {}, 0}, "one.png"));
  EXPECT_EQ(record().telemetry.dropped_duplicate, 1u);
  EXPECT_FALSE(enqueue_hotfolder_auto_rip_intent(*service, {0, "file:2", {}, 0}, "two.png"));
  EXPECT_EQ(record().telemetry.dropped_invalid, 1u);
  EXPECT_EQ(record().dropped_by_limits_total, 1u);
  const ryn::HotFolderEvent& warning = record().history.events.back();
  EXPECT_EQ(warning.level, ryn::HotFolderEventLevel::warning);
  EXPECT_EQ(warning.kind, ryn::HotFolderEventKind::dropped_invalid);
  EXPECT_EQ(warning.message,
            "Hot Folder auto RIP backlog limit reached (1); skipping intent: two.png");
  // Said at once in the operator's words, in the log and the status line.
  const std::string said =
      "Hot Folder auto RIP skipped two.png: 1 item(s) already wait for auto RIP, the most "
      "allowed. It stays in the list for Send to RIP.";
  EXPECT_TRUE(has_log("[WARN] " + said));
  EXPECT_EQ(service->runtime_state.status_text(), said);
  EXPECT_EQ(record().pending_intents.size(), 1u);
}

// A drop past the auto-RIP backlog's limit (a PDF of thousands of pages brings a row each): the
// drain refuses every row past it with its own warning, the history file holds them all once
// the batch is written (they are written together, at the batch's end), and the log says them at
// once, together.
TEST_F(Intake, RefusalsPastTheBacklogLimitReachTheHistoryFile) {
  ryn::HotFolderSettings settings;
  settings.incoming_file_mode = ryn::HotFolderIncomingFileMode::auto_rip;
  settings.max_pending_auto_rip_intents = 1;
  use(settings);
  deliver_copies(4);
  for (int poll = 0; poll < 100 && service->preparation_rows.size() < 4; ++poll) (void)callbacks.snapshot();
  ASSERT_EQ(service->preparation_rows.size(), 4u);
  EXPECT_EQ(record().pending_intents.size(), 1u);
  EXPECT_EQ(record().dropped_by_limits_total, 3u);
  std::vector<ryn::HotFolderEvent> stored;
  ASSERT_TRUE(saved_history(*service, stored));
  Strings refused;
  for (const ryn::HotFolderEvent& event : stored) {
    if (event.message.rfind("Hot Folder auto RIP backlog limit reached (1); skipping intent: ", 0) == 0) {
      refused.push_back(event.message);
    }
  }
  EXPECT_EQ(refused.size(), 3u);
  EXPECT_EQ(stored.size(), record().history.events.size());
  // The log names each refused item once, in a line per batch (the status line says the last).
  std::string said;
  for (const std::string& line : service->runtime_state.log_lines()) {
    if (line.rfind("[WARN] Hot Folder auto RIP skipped ", 0) == 0) said += line + "\n";
  }
  for (const char* name : {"drop1.png", "drop2.png", "drop3.png"}) {
    const std::size_t at = said.find(name);
    EXPECT_NE(at, std::string::npos) << name << "\n" << said;
    EXPECT_EQ(said.find(name, at + 1), std::string::npos) << name << "\n" << said;
  }
  EXPECT_EQ(service->runtime_state.status_text().rfind("Hot Folder auto RIP skipped ", 0), 0u);
}

TEST_F(Intake, QueuedIntentsBecomeOneRipRequest) {
  for (const char* name : {"q1.png", "q2.png", "q3.png"}) {
    ASSERT_EQ(callbacks.import_paths({write_png(work / name, 16, 9)}, 7).status, 0);
  }
  const Strings ids = row_ids();
  ASSERT_EQ(ids.size(), 3u);
  ASSERT_TRUE(poll_until_rows_read());
  for (const std::string& id : ids) {
    ASSERT_TRUE(enqueue_hotfolder_auto_rip_intent(*service, {0, id, {}, 0}, id));
  }
  // Held back while a RIP job runs or the service is paused.
  intake->rip_running = true;
  queue_hotfolder_auto_rip(*service);
  intake->rip_running = false;
  EXPECT_TRUE(intake->rip_requests.empty());

  // A refused request puts all three back in their order.
  intake->refuse = true;
  queue_hotfolder_auto_rip(*service);
  ASSERT_EQ(intake->rip_requests.size(), 1u);
  ASSERT_EQ(record().pending_intents.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(record().pending_intents[i].id, ids[i]);
  EXPECT_TRUE(has_log("[WARN] Hot Folder auto RIP was not queued: Auto Crop is not ready for RIP."));
  EXPECT_EQ(saved_runtime_state(*service).pending_intents.size(), 3u);

  // The second row deleted: one request with the first and third.
  intake->refuse = false;
  service->preparation_rows.erase(service->preparation_rows.begin() + 1);
  queue_hotfolder_auto_rip(*service);
  ASSERT_EQ(intake->rip_requests.size(), 2u);
  EXPECT_EQ(intake->rip_requests[1], (Strings{ids[0], ids[2]}));
  EXPECT_TRUE(record().pending_intents.empty());
  EXPECT_TRUE(record().pending_intent_keys.empty());
  EXPECT_EQ(record().telemetry.dropped_invalid, 1u);
  // The jobs named as the list shows their rows.
  EXPECT_TRUE(has_log("[INFO] Hot Folder auto RIP queued (2 job(s)): q1.png and q3.png."));
  EXPECT_EQ(service->runtime_state.status_text(), "Hot Folder auto RIP queued.");
  EXPECT_EQ(record().history.events.back().kind, ryn::HotFolderEventKind::queued);
  // Saved until their RIP has ended: this RIP holds no row, so the next poll finds it ended.
  EXPECT_EQ(saved_runtime_state(*service).pending_intents.size(), 2u);
  EXPECT_FALSE(enqueue_hotfolder_auto_rip_intent(*service, {0, ids[0], {}, 0}, ids[0]));
  (void)callbacks.snapshot();
  EXPECT_TRUE(saved_runtime_state(*service).pending_intents.empty());

  // A loose-file intent whose row became a nest file is dropped as invalid.
  ASSERT_TRUE(enqueue_hotfolder_auto_rip_intent(*service, {0, ids[0], {}, 0}, ids[0]));
  service->find_row(ids[0])->kind = "nest_file";
  queue_hotfolder_auto_rip(*service);
  EXPECT_EQ(intake->rip_requests.size(), 2u);
  EXPECT_EQ(record().telemetry.dropped_invalid, 2u);
}

TEST_F(Intake, TheDrainKeepsItsOrder) {
  ryn::HotFolderServiceCallbacks in = service->hotfolder_session.inbox_callbacks();
  const std::string png = write_png(hot / "d.png", 16, 50);
  in.on_ready_file(ready(png));
  in.on_missing_source({0, png, "old"});
  in.on_log_line("worker line");
  ryn::HotFolderEvent quiet;
  in.on_event(quiet);
  ryn::HotFolderEvent first;
  first.message = "Hot Folder path unavailable: x";
  in.on_event(first);
  ryn::HotFolderEvent second;
  second.message = "Hot Folder path recovered: x";
  in.on_event(second);
  const std::size_t before = service->runtime_state.log_lines().size();
  hooks_in_use->drain_hotfolder_events(*service);
  // The vanished source was handled before the ready file of the same path was imported: the
  // new row stays.
  EXPECT_EQ(service->preparation_rows.size(), 1u);
  // The scan pass sends each event's line with the log lines; the event adds no second one.
  const Strings& log = service->runtime_state.log_lines();
  ASSERT_EQ(log.size(), before + 2);
  EXPECT_EQ(Strings(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()),
            (Strings{"worker line", "[INFO] Hot Folder imported source: " + png}));
  EXPECT_EQ(record().history.events.size(), 3u);  // the quiet one too
  EXPECT_EQ(service->runtime_state.status_text(), second.message);
}

TEST_F(Intake, AutoRipOfADroppedPngWritesItsPrinterFile) {
  intake->fake_rip = false;
  const fs::path out = work / "out";
  service->rip_settings.custom_output_folder_enabled = true;
  service->rip_settings.custom_output_folder_path = out.string();
  ryn::HotFolderSettings settings;
  settings.enabled = true;
  settings.folder_path = hot.string();
  settings.settle_seconds = 0;
  settings.scan_interval_seconds = 1;
  settings.incoming_file_mode = ryn::HotFolderIncomingFileMode::auto_rip;
  settings.success_source_handling = ryn::HotFolderSuccessSourceHandling::delete_source;
  use(settings);
  service->hotfolder_session.sync_service();
  ASSERT_TRUE(service->hotfolder_session.service);
  const std::string png = write_png(hot / "auto.png", 24, 70);
  // The row comes, is ripped without an operator, and leaves the list with its printer file.
  ASSERT_TRUE(poll_until([&] { return has_log("[INFO] Hot Folder imported source: " +
                                              (hot / "auto.png").string()); }));
  ASSERT_TRUE(poll_until([&] {
    return service->preparation_rows.empty() && !service->background_work_active();
  })) << ::testing::PrintToString(service->runtime_state.log_lines());
  EXPECT_TRUE(has_log("[INFO] Hot Folder auto RIP queued (1 job(s)): auto.png."));
  std::vector<fs::path> printer_files;
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    if (entry.is_regular_file() && entry.path().extension() == ".prt") {
      printer_files.push_back(entry.path());
    }
  }
  ASSERT_EQ(printer_files.size(), 1u);
  EXPECT_NE(printer_files[0].filename().string().find("auto"), std::string::npos);
  EXPECT_EQ(service->hotfolder_session.runtime.telemetry.queued_for_rip, 1u);
  // The successful RIP finished the source: deleted with its row.
  EXPECT_FALSE(fs::exists(png));
  EXPECT_TRUE(has_log("[INFO] Hot Folder source delete (successful RIP cleanup): " + png))
      << ::testing::PrintToString(service->runtime_state.log_lines());
  EXPECT_TRUE(has_log("[INFO] Hot Folder: 1 file deleted from the hot folder after its RIP."));
  EXPECT_EQ(service->hotfolder_session.service->status().telemetry.deleted_source, 1u);
  // Once a save of the list without its row is on disk, the poll after it forgets the job: kept, it
  // would stay in the saved state, and a start would look for its row as one ripped just before a
  // kill.
  save_workspace_session_in_background(*service);
  wait_for_workspace_session_save(*service);
  (void)callbacks.snapshot();
  EXPECT_TRUE(record().ripped_intents.empty());
  service->hotfolder_session.flush_stores();
  EXPECT_TRUE(ryn::load_hotfolder_runtime_state().ripped_intents.empty());
  service->hotfolder_session.shutdown();
}

// An item of the auto-RIP queue is read once before it may be ripped. One whose file fails that
// read (a truncated PNG) never becomes a RIP; one only the operator can fit (a 25 x 25 in poster
// on a 22 in roll) is said as soon as it is read, though a RIP runs. Both leave the queue, each
// said once, and stay listed; the readable file of the same drop is the one RIP request.
TEST_F(Intake, AnItemThatFailsItsFirstReadOrNeedsTheOperatorIsNotRipped) {
  ryn::HotFolderSettings settings;
  settings.incoming_file_mode = ryn::HotFolderIncomingFileMode::auto_rip;
  use(settings);
  intake->rip_running = true;
  std::string bytes = qelvo_test::read_all(write_png(work / "whole.png", 64, 70));
  bytes.resize(bytes.size() / 2);
  std::ofstream(hot / "broken.png", std::ios::binary) << bytes;
  std::vector<std::uint8_t> white(250u * 250u * 4u, 255);
  std::string error;
  ASSERT_TRUE(ryn::write_png_file((hot / "poster.png").string(), 250, 250, 10.0f, white, &error));
  const std::string good = write_png(hot / "good.png", 16, 30);
  for (const char* name : {"broken.png", "poster.png", "good.png"}) {
    deliver(ready((hot / name).string()));
  }
  // The wait is for what decides, the three rows listed and each read once; then both items leave
  // the queue (an item taken as checked while its read was still pending would wait for a look
  // that never comes, and the wait would fail). A read's failure may reach the queue a poll after
  // its row stopped waiting for it, so the wait is for the queue itself.
  ASSERT_TRUE(poll_until([&] { return service->preparation_rows.size() == 3; }));
  ASSERT_TRUE(poll_until_rows_read());
  ASSERT_TRUE(poll_until([&] { return record().pending_intents.size() <= 1; }))
      << record().pending_intents.size() << " items still queued";
  // The broken file is said once, by its read; its leaving the queue goes to the history only.
  EXPECT_TRUE(any_log_starting("[WARN] Cannot read broken.png: it stays in the list, marked, but "
                               "cannot be nested or ripped. Reason: "))
      << ::testing::PrintToString(service->runtime_state.log_lines());
  EXPECT_FALSE(any_log_starting("[WARN] Hot Folder auto RIP left to the operator: broken.png"));
  EXPECT_TRUE(has_log("[WARN] Hot Folder auto RIP left to the operator: poster.png: 25.000 x "
                      "25.000 in does not fit the sheet at its size."));
  EXPECT_TRUE(intake->rip_requests.empty());
  EXPECT_EQ(service->preparation_rows.size(), 3u);
  ASSERT_EQ(record().pending_intents.size(), 1u);
  EXPECT_EQ(record().telemetry.dropped_invalid, 2u);
  EXPECT_EQ(saved_runtime_state(*service).pending_intents.size(), 1u);

  intake->rip_running = false;
  queue_hotfolder_auto_rip(*service);
  ASSERT_EQ(intake->rip_requests.size(), 1u);
  ASSERT_EQ(intake->rip_requests[0].size(), 1u);
  EXPECT_EQ(service->find_row(intake->rip_requests[0][0])->title, "good.png");
}

// A dropped folder's nest with "Auto RIP nests the hot folder makes" on stands with its members:
// one whose file fails its first read (a truncated PNG) or that only the operator can fit (a 25 x
// 25 in poster on a 22 in roll) keeps the whole nest from the RIP, said once in the log with the
// nest named by its folder and the member that holds it; the nest stays listed and its readable
// neighbour is not ripped alone. A nest of readable members that fit is the one RIP request.
TEST_F(Intake, ANestIsLeftToTheOperatorByTheMemberThatCannotBeReadOrFit) {
  ryn::HotFolderSettings settings;
  settings.incoming_file_mode = ryn::HotFolderIncomingFileMode::auto_rip;
  settings.folder_import_mode = ryn::HotFolderImportMode::import_to_new_nest;
  settings.archive_auto_rip = true;
  use(settings);
  std::string cut = qelvo_test::read_all(write_png(work / "whole.png", 64, 70));
  cut.resize(cut.size() / 2);
  const auto drop = [&](const std::string& name, const std::string& odd) {
    const fs::path dropped = hot / name;
    fs::create_directories(dropped);
    ryn::HotFolderReadyFolder folder;
    folder.path = dropped.string();
    folder.normalized_path = ryn::normalize_source_path(dropped.string());
    folder.fingerprint = "settled";
    folder.files.push_back(ready(write_png(dropped / "good.png", 16, 30)));
    if (odd == "broken.png") {
      std::ofstream(dropped / odd, std::ios::binary) << cut;
    } else if (odd == "poster.png") {
      const std::vector<std::uint8_t> white(250u * 250u * 4u, 255);
      std::string error;
      EXPECT_TRUE(ryn::write_png_file((dropped / odd).string(), 250, 250, 10.0f, white, &error)) << error;
    } else {
      write_png(dropped / odd, 16, 90);
    }
    folder.files.push_back(ready((dropped / odd).string()));
    service->hotfolder_session.inbox_callbacks().on_ready_folder(folder);
  };
  drop("shirts", "broken.png");
  drop("posters", "poster.png");
  drop("badges", "badge.png");
  ASSERT_TRUE(poll_until([&] { return service->preparation_rows.size() == 9; }));
  ASSERT_TRUE(poll_until_rows_read());
  ASSERT_TRUE(poll_until([&] { return record().pending_intents.empty() && !intake->rip_requests.empty(); }))
      << record().pending_intents.size() << " items still queued";
  std::map<std::string, std::string> nest_of;  // title -> id
  for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
    if (row.kind == "nest") nest_of[row.title] = row.id;
  }
  ASSERT_EQ(nest_of.size(), 3u);
  EXPECT_EQ(intake->rip_requests, std::vector<Strings>{{nest_of.at("badges")}});
  const Strings lines = service->runtime_state.log_lines();
  const auto said = [&lines](const std::string& start) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
  };
  EXPECT_EQ(said("[WARN] Hot Folder auto RIP left to the operator: the nest shirts is not ripped, as its file "
                 "broken.png cannot be read: "),
            1)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(said("[WARN] Hot Folder auto RIP left to the operator: poster.png: 25.000 x 25.000 in does not fit "
                 "the sheet at its size."),
            1)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(said("[WARN] Hot Folder auto RIP left to the operator: "), 2) << ::testing::PrintToString(lines);
  EXPECT_EQ(record().telemetry.dropped_invalid, 2u);
}

// One item still being read (a large file, a nest of thousands of PDF pages) holds no other item of
// the auto-RIP queue: the picture read behind it is ripped at the first look after its read, and
// the slow one keeps its place until its own read ends.
TEST_F(Intake, AnItemStillBeingReadHoldsNoOtherFromTheAutoRip) {
  ryn::HotFolderSettings settings;
  settings.incoming_file_mode = ryn::HotFolderIncomingFileMode::auto_rip;
  use(settings);
  // A clock that stands: every look at the queue is cheap, so the poll after a read looks again
  // (a look that took long on a busy machine would be spaced out).
  service->hotfolder_session.now_steady = [] { return std::chrono::steady_clock::time_point{}; };
  std::promise<void> release;
  bool released = false;
  const auto open_gate = [&] {
    if (!released) release.set_value();
    released = true;
  };
  struct Opens {
    std::function<void()> open;
    ~Opens() { open(); }  // before the service goes: it waits for its reads
  } opens{open_gate};
  preview_state(*service).file_preview_task =
      [held = release.get_future().share()](const std::string& path, std::uint32_t page, bool thumbnail,
                                            const ryn::ImageProcessingSettings& image) {
        if (fs::path(path).filename() == "slow.png") held.wait();
        return run_file_preview_task(path, page, thumbnail, image);
      };
  const std::string slow = write_png(hot / "slow.png", 16, 20);
  const std::string quick = write_png(hot / "quick.png", 16, 40);
  deliver(ready(slow));
  deliver(ready(quick));
  ASSERT_TRUE(poll_until([&] { return service->preparation_rows.size() == 2; }));
  const std::string slow_id = service->preparation_rows[0].id;
  const std::string quick_id = service->preparation_rows[1].id;
  ASSERT_TRUE(poll_until([&] { return !service->file_preview_pending_for_row(quick_id); }));
  (void)callbacks.snapshot();  // the look after the read
  ASSERT_EQ(intake->rip_requests, std::vector<Strings>{{quick_id}});
  ASSERT_EQ(record().pending_intents.size(), 1u);
  EXPECT_EQ(record().pending_intents.front().id, slow_id);
  EXPECT_TRUE(service->file_preview_pending_for_row(slow_id));

  open_gate();
  ASSERT_TRUE(poll_until([&] { return intake->rip_requests.size() == 2; }));
  EXPECT_EQ(intake->rip_requests[1], Strings{slow_id});
  EXPECT_TRUE(record().pending_intents.empty());
}

// A ready file whose rows would take the list past its limit adds none, on either road (a PDF by
// its page count, an archive by its files), and says so in the log, the status line and the
// history; the drain goes on with the next file (listed while the PDF's pages are counted).
TEST_F(Intake, AnImportPastTheRowLimitIsRefusedInWords) {
  ryn::HotFolderSettings settings;
  settings.archive_import_mode = ryn::HotFolderImportMode::import_to_list;
  use(settings);
  const std::string book = (hot / "book.pdf").string();
  qelvo_test::write_text_file(book, qelvo_test::many_page_pdf(100000));
  qelvo_test::ImportPreparationHold hold;  // the PDF's count waits until the picture is listed
  deliver(ready(book));
  const std::string after = write_png(hot / "after.png", 16, 3);
  deliver(ready(after));
  ASSERT_TRUE(poll_until([&] { return service->preparation_rows.size() == 1; }));
  hold.release();
  const std::string refused =
      "Hot Folder import refused: " + book +
      " would add 100001 row(s) for 100000 page(s) to the 1 row(s) listed; the preparation "
      "list holds at most 20000 rows.";
  ASSERT_TRUE(poll_until([&] { return has_log("[WARN] " + refused); }));
  ASSERT_EQ(service->preparation_rows.size(), 1u);
  EXPECT_EQ(record().history.events.back().message, refused);
  EXPECT_EQ(record().history.events.back().level, ryn::HotFolderEventLevel::warning);
  EXPECT_EQ(service->preparation_rows[0].title, "after.png");
  EXPECT_EQ(record().telemetry.dropped_invalid, 1u);

  // A list one row short of the limit takes no archive of two.
  for (std::size_t i = 1; i < ryn::gui::runtime::kPreparationRowLimit - 1; ++i) {
    ryn::qtui::PreparationRow row = service->preparation_rows[0];
    row.id = "file:" + std::to_string(100000 + i);
    service->preparation_rows.push_back(std::move(row));
  }
  const std::string zip = zip_of("pair.zip", 2);
  EXPECT_TRUE(import_hotfolder_ready_file(*service, ready(zip, 1)).empty());
  EXPECT_TRUE(has_log("[WARN] Hot Folder import refused: " + zip +
                      " would add 2 row(s) for the 2 file(s) it holds to the 19999 row(s) "
                      "listed; the preparation list holds at most 20000 rows."));
  EXPECT_EQ(service->preparation_rows.size(), ryn::gui::runtime::kPreparationRowLimit - 1);

  // Both refusals hold until the files change: the processed-sources journal a start reads keeps
  // them out of the next imports.
  service->hotfolder_session.flush_stores();
  Strings kept_out;
  for (const ryn::HotFolderProcessedSource& source : ryn::load_hotfolder_state().processed_sources) {
    kept_out.push_back(source.source_path_norm);
  }
  EXPECT_EQ(kept_out, (Strings{ready(book).normalized_path, ready(zip, 1).normalized_path}));
}

// While files keep coming, a batch saves the workspace only when the last batch's save is at
// least a second old: 0.5 s after it nothing is written, 1.5 s after it the list is. The last
// batch saves whatever its age.
TEST_F(Intake, WhileFilesKeepComingTheWorkspaceIsSavedOncePerSecond) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  service->hotfolder_session.now_steady = [&now] { return now; };  // no batch runs out of time
  deliver_copies(400);
  fs::remove(workspace_session_path());
  const auto saved_rows = [this] {
    wait_for_workspace_session_save(*service);
    if (!fs::exists(workspace_session_path())) return std::size_t{0};
    return json::parse(qelvo_test::read_all(workspace_session_path()))["rows"].size();
  };
  struct Step {
    std::chrono::milliseconds later;  // since the poll before
    std::size_t rows;                 // listed after the poll
    std::size_t saved;                // in the workspace file after it
  };
  const std::vector<Step> steps = {{std::chrono::milliseconds(0), 100, 100},
                                   {std::chrono::milliseconds(500), 200, 100},
                                   {std::chrono::milliseconds(1000), 300, 300},
                                   {std::chrono::milliseconds(100), 400, 400}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.rows);
    now += step.later;
    service->hooks().drain_hotfolder_events(*service);
    EXPECT_EQ(service->preparation_rows.size(), step.rows);
    EXPECT_EQ(saved_rows(), step.saved);
  }
}

// Managed rows that leave the list finish their source; the hot folder here is disabled (no
// service), so the journal and the checked deletion are the session's own.
TEST_F(Intake, RemovedRowsFinishTheirSource) {
  ryn::HotFolderSettings settings;
  settings.success_source_handling = ryn::HotFolderSuccessSourceHandling::keep_and_mark_processed;
  use(settings);
  const std::string png = write_png(hot / "kept.png", 16, 80);
  const Strings added = import_hotfolder_ready_file(*service, ready(png));
  ASSERT_EQ(added.size(), 1u);
  service->hooks().remove_preparation_row(*service, added[0], "manual remove", true);
  settle_hotfolder_source_deletions(*service);
  EXPECT_TRUE(service->preparation_rows.empty());
  EXPECT_TRUE(fs::exists(png));
  ASSERT_EQ(ryn::load_hotfolder_state().processed_sources.size(), 1u);
  EXPECT_EQ(ryn::load_hotfolder_state().processed_sources[0].source_path_norm, png);
  EXPECT_TRUE(has_log("[INFO] Hot Folder source mark processed (manual remove): " + png));
  EXPECT_EQ(record().telemetry.marked_processed, 1u);

  // Replaced at its path by a file of the same size with its time set back: not deleted, with
  // the session's own deletion and with the running service's.
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running ? "service running" : "no service");
    settings.success_source_handling = ryn::HotFolderSuccessSourceHandling::delete_source;
    settings.enabled = running;
    settings.folder_path = running ? hot.string() : std::string();
    use(settings);
    service->hotfolder_session.sync_service();
    ASSERT_EQ(service->hotfolder_session.service != nullptr, running);
    const std::string swapped =
        write_png(hot / (running ? "swapped2.png" : "swapped.png"), 16, 90);
    const ryn::HotFolderReadyFile r = ready(swapped);
    const Strings swapped_rows = import_hotfolder_ready_file(*service, r);
    ASSERT_EQ(swapped_rows.size(), 1u);
    write_png(swapped, 16, 91);
    const timespec times[2] = {{r.last_write_unix_seconds, 0}, {r.last_write_unix_seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, swapped.c_str(), times, 0), 0);
    service->hooks().remove_preparation_row(*service, swapped_rows[0], "successful RIP cleanup",
                                            true);
    settle_hotfolder_source_deletions(*service);
    EXPECT_TRUE(fs::exists(swapped));
    EXPECT_TRUE(service->preparation_rows.empty());
    EXPECT_TRUE(has_log("[WARN] Hot Folder source delete (successful RIP cleanup): " + swapped +
                        " (Source content signature changed.)"));
    EXPECT_TRUE(
        has_log("[WARN] Hot Folder: 1 file could not be deleted after its RIP and stays "
                "in the hot folder (the line above says why)."));
    EXPECT_EQ(record().telemetry.deleted_source, 0u);
  }
  settings.enabled = false;
  use(settings);
  service->hotfolder_session.sync_service();

  // A source already gone counts as deleted.
  const std::string gone = write_png(hot / "gone.png", 16, 92);
  const Strings gone_rows = import_hotfolder_ready_file(*service, ready(gone));
  fs::remove(gone);
  service->hooks().remove_preparation_row(*service, gone_rows[0], "manual remove", true);
  settle_hotfolder_source_deletions(*service);
  EXPECT_EQ(record().telemetry.deleted_source, 1u);
}

TEST_F(Intake, APdfIsDeletedWithItsLastPageRow) {
  QELVO_REQUIRE_TOOL("gs", "ghostscript");
  const std::string pdf = (hot / "pages.pdf").string();
  ASSERT_EQ(qelvo_test::run_quiet({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                                   "-sDEVICE=pdfwrite", "-dDEVICEWIDTHPOINTS=144",
                                   "-dDEVICEHEIGHTPOINTS=72", "-dFIXEDMEDIA", "-o", pdf, "-c",
                                   "0 0 1 setrgbcolor 0 0 144 72 rectfill showpage "
                                   "1 0 0 setrgbcolor 0 0 72 72 rectfill showpage"}),
            0);
  fs::copy_file(pdf, hot / "pages.pdf.bak");
  ryn::HotFolderSettings settings;
  settings.pdf_auto_nest_pages = false;
  settings.success_source_handling = ryn::HotFolderSuccessSourceHandling::delete_source;
  use(settings);
  const Strings pages = import_hotfolder_ready_file(*service, ready(pdf));
  ASSERT_EQ(pages.size(), 2u);
  service->hooks().remove_preparation_row(*service, pages[0], "successful RIP cleanup", true);
  settle_hotfolder_source_deletions(*service);
  EXPECT_TRUE(fs::exists(pdf));
  EXPECT_TRUE(has_log("[INFO] Hot Folder source still has pending item(s) (successful RIP cleanup): 1"));
  EXPECT_FALSE(has_log("[INFO] Hot Folder: 1 file deleted from the hot folder after its RIP."));
  EXPECT_EQ(row_ids(), Strings{pages[1]});
  service->hooks().remove_preparation_row(*service, pages[1], "successful RIP cleanup", true);
  settle_hotfolder_source_deletions(*service);
  EXPECT_FALSE(fs::exists(pdf));
  EXPECT_TRUE(has_log("[INFO] Hot Folder: 1 file deleted from the hot folder after its RIP."));

  // As a nest, removed by hand: the PDF stays until the last page row, which takes the nest along.
  settings.pdf_auto_nest_pages = true;
  use(settings);
  const std::string nested = (hot / "nested.pdf").string();
  fs::copy_file(hot / "pages.pdf.bak", nested);
  const Strings nest_rows = import_hotfolder_ready_file(*service, ready(nested));
  ASSERT_EQ(nest_rows.size(), 3u);  // the nest and its two pages
  service->hooks().remove_preparation_row(*service, nest_rows[1], "manual remove", true);
  settle_hotfolder_source_deletions(*service);
  EXPECT_TRUE(fs::exists(nested));
  EXPECT_TRUE(has_log("[INFO] Hot Folder source still has pending item(s) (manual remove): 1"));
  service->hooks().remove_preparation_row(*service, nest_rows[2], "manual remove", true);
  settle_hotfolder_source_deletions(*service);
  EXPECT_FALSE(fs::exists(nested));
  EXPECT_TRUE(service->preparation_rows.empty());

  // Marked processed instead: journalled with the first page row, as the journal needs no file.
  settings.pdf_auto_nest_pages = false;
  settings.success_source_handling = ryn::HotFolderSuccessSourceHandling::keep_and_mark_processed;
  use(settings);
  const std::string marked = (hot / "marked.pdf").string();
  fs::copy_file(hot / "pages.pdf.bak", marked);
  const Strings marked_rows = import_hotfolder_ready_file(*service, ready(marked));
  ASSERT_EQ(marked_rows.size(), 2u);
  service->hooks().remove_preparation_row(*service, marked_rows[0], "successful RIP cleanup", true);
  settle_hotfolder_source_deletions(*service);
  EXPECT_TRUE(fs::exists(marked));
  ASSERT_EQ(ryn::load_hotfolder_state().processed_sources.size(), 1u);
  EXPECT_EQ(ryn::load_hotfolder_state().processed_sources[0].source_path_norm, marked);
  EXPECT_EQ(row_ids(), Strings{marked_rows[1]});
}

// The sources of rows that leave the list together (a nest's members) are deleted as one batch
// apart from the window. Until the poll applies the deletions, the saved list keeps the rows (a kill then brings them back, and the
// start drops those whose source went) and the sources are not said to be gone; then one count
// and the batch's line in the panel, each source's line in the log file (thousands of them
// flooded the panel past the RIP's own line), and the list is saved without the rows.
TEST_F(Intake, ANestsSourcesAreDeletedApartAndTheListIsSavedOnlyAfter) {
  ryn::HotFolderSettings settings;
  settings.success_source_handling = ryn::HotFolderSuccessSourceHandling::delete_source;
  use(settings);
  Strings pngs;
  Strings rows;
  for (int i = 0; i < 3; ++i) {
    pngs.push_back(write_png(hot / ("n" + std::to_string(i) + ".png"), 16, static_cast<std::uint8_t>(20 + i)));
    const Strings added = import_hotfolder_ready_file(*service, ready(pngs.back()));
    ASSERT_EQ(added.size(), 1u);
    rows.push_back(added[0]);
  }
  const auto saved_rows = [this] {
    wait_for_workspace_session_save(*service);
    return json::parse(qelvo_test::read_all(workspace_session_path()))["rows"].size();
  };
  (void)callbacks.snapshot();
  ASSERT_EQ(saved_rows(), 3u);

  hotfolder_source_deletions(*service).hold(true);
  // As the removal of a nest does: finalised together, then the rows go.
  const std::set<std::string> removed(rows.begin(), rows.end());
  finalize_runtime_hotfolder_sources_for_removed_rows(*service, removed, "successful RIP cleanup");
  for (const std::string& id : rows) remove_preparation_row(*service, id, "successful RIP cleanup", false);
  ASSERT_TRUE(service->preparation_rows.empty());
  for (int poll = 0; poll < 3; ++poll) (void)callbacks.snapshot();
  EXPECT_EQ(saved_rows(), 3u) << "the list was saved without rows whose sources are still there";
  EXPECT_TRUE(service->background_work_active());
  EXPECT_FALSE(any_log_starting("[INFO] Hot Folder source delete"));
  for (const std::string& png : pngs) EXPECT_TRUE(fs::exists(png));

  hotfolder_source_deletions(*service).hold(false);
  ASSERT_TRUE(poll_until([&] { return !service->background_work_active(); }));
  const std::vector<std::string> file = ryn::Logger::instance().recent_lines(0);
  for (const std::string& png : pngs) {
    EXPECT_FALSE(fs::exists(png));
    const std::string line = "Hot Folder source delete (successful RIP cleanup): " + png;
    EXPECT_EQ(std::count_if(file.begin(), file.end(),
                            [&](const std::string& l) { return l.find(line) != std::string::npos; }),
              1)
        << line;
  }
  EXPECT_FALSE(any_log_starting("[INFO] Hot Folder source delete"));
  EXPECT_TRUE(has_log("[INFO] Hot Folder: 3 files deleted from the hot folder after their RIP."));
  EXPECT_EQ(record().telemetry.deleted_source, 3u);
  EXPECT_TRUE(poll_until([&] { return saved_rows() == 0u; }));  // saved a spacing after the last
}

TEST_F(Intake, AnArchiveIsFinishedWithItsLastRow) {
  ryn::HotFolderSettings settings;
  settings.archive_import_mode = ryn::HotFolderImportMode::import_to_list;
  settings.success_source_handling = ryn::HotFolderSuccessSourceHandling::keep_and_mark_processed;
  use(settings);
  const std::string zip = zip_of("three.zip", 3);
  const Strings rows = import_hotfolder_ready_file(*service, ready(zip, 1));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(held_archive_keys(*service, {}), std::set<std::string>{ready(zip, 1).fingerprint});
  service->hooks().remove_preparation_row(*service, rows[0], "manual remove", true);
  settle_hotfolder_source_deletions(*service);
  EXPECT_TRUE(has_log("[INFO] Hot Folder archive source still has pending item(s) (manual remove): 2"));
  EXPECT_TRUE(ryn::load_hotfolder_state().processed_sources.empty());
  service->hooks().remove_preparation_row(*service, rows[1], "manual remove", true);
  settle_hotfolder_source_deletions(*service);
  service->hooks().remove_preparation_row(*service, rows[2], "manual remove", true);
  settle_hotfolder_source_deletions(*service);
  EXPECT_TRUE(
      has_log("[INFO] Hot Folder: 1 ZIP archive removed from the list without a RIP stays in "
              "the hot folder, not imported again."));
  ASSERT_EQ(ryn::load_hotfolder_state().processed_sources.size(), 1u);
  EXPECT_TRUE(held_archive_keys(*service, {}).empty());

  // A second archive still listed: the finished one goes to the prune as finished, the other as
  // kept.
  const std::string other = zip_of("other.zip", 1);
  const std::string other_key = ready(other, 1).fingerprint;
  const std::string last = zip_of("last.zip", 2);
  ASSERT_EQ(import_hotfolder_ready_file(*service, ready(other, 1)).size(), 1u);
  const Strings last_rows = import_hotfolder_ready_file(*service, ready(last, 1));
  ASSERT_EQ(last_rows.size(), 2u);
  intake->prunes.clear();
  service->hooks().remove_preparation_row(*service, last_rows[0], "manual remove", true);
  settle_hotfolder_source_deletions(*service);
  EXPECT_TRUE(intake->prunes.empty());
  service->hooks().remove_preparation_row(*service, last_rows[1], "manual remove", true);
  settle_hotfolder_source_deletions(*service);
  ASSERT_EQ(intake->prunes.size(), 1u);
  EXPECT_EQ(intake->prunes[0].first, std::set<std::string>{other_key});
  EXPECT_EQ(intake->prunes[0].second, std::set<std::string>{ready(last, 1).fingerprint});

  // A ZIP nest removed whole (as after its successful RIP) is finalized once.
  settings.archive_import_mode = ryn::HotFolderImportMode::import_to_new_nest;
  use(settings);
  const std::string nested = zip_of("nested.zip", 2);
  const Strings nest_rows = import_hotfolder_ready_file(*service, ready(nested, 1));
  ASSERT_EQ(nest_rows.size(), 3u);
  ASSERT_EQ(service->find_row(nest_rows[0])->kind, "nest");
  const std::size_t journal = ryn::load_hotfolder_state().processed_sources.size();
  service->hooks().remove_preparation_row(*service, nest_rows[0], "successful RIP cleanup", true);
  settle_hotfolder_source_deletions(*service);
  EXPECT_TRUE(
      has_log("[INFO] Hot Folder: 1 ZIP archive marked as done and kept in the hot "
              "folder after its RIP."));
  EXPECT_EQ(ryn::load_hotfolder_state().processed_sources.size(), journal + 1);
  EXPECT_EQ(row_ids().size(), 1u);  // the other archive's row
}

// Sources that vanish from the watched folder: their rows leave without finalizing, or wait while
// a RIP job holds them.
class Vanished : public Intake {
 protected:
  // A queued job of the row, as the RIP queue holds it (never started: the tests call the poll
  // steps themselves, not the whole poll).
  void hold(const std::string& row_id) {
    RuntimeRipJobRequest request;
    request.job_id = "queue:" + row_id;
    request.row_id = row_id;
    rip_job_coordinator(*service).queued_requests.push_back(request);
  }
  void release() { rip_job_coordinator(*service).queued_requests.clear(); }
  void report_missing(const ryn::HotFolderReadyFile& r) {
    service->hotfolder_session.inbox_callbacks().on_missing_source(
        {r.kind, r.normalized_path, r.fingerprint});
    service->hooks().drain_hotfolder_events(*service);
  }
  void poll_deferred() { service->hooks().apply_deferred_hotfolder_removals(*service); }
  std::string two_page_pdf(const std::string& name) {
    const std::string pdf = (hot / name).string();
    EXPECT_EQ(qelvo_test::run_quiet({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                                     "-sDEVICE=pdfwrite", "-dDEVICEWIDTHPOINTS=144",
                                     "-dDEVICEHEIGHTPOINTS=72", "-dFIXEDMEDIA", "-o", pdf, "-c",
                                     "0 0 1 setrgbcolor 0 0 144 72 rectfill showpage "
                                     "1 0 0 setrgbcolor 0 0 72 72 rectfill showpage"}),
              0);
    return pdf;
  }
};

// What became of the sources of rows that left the list, in the operator's words: counted in
// files and ZIP archives, deleted or marked as done, after the RIP or by the operator's removal,
// and what could not be done as a warning that points at its own lines.
TEST(HotFolderFinalizedLine, SaysWhatBecameOfTheSourcesInWords) {
  struct Case {
    HotFolderFinalizationOutcome outcome;  // ordinary, failed, archive
    bool mark;
    const char* reason;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, {}}, false, "successful RIP cleanup", ""},
      {{2, 0, 0, {}},
       false,
       "successful RIP cleanup",
       "[INFO] Hot Folder: 2 files deleted from the hot folder after their RIP."},
      {{1, 0, 1, {}},
       true,
       "manual remove",
       "[INFO] Hot Folder: 1 file and 1 ZIP archive removed from the list without a RIP stay in "
       "the hot folder, not imported again."},
      {{2, 1, 0, {}},
       false,
       "successful RIP cleanup",
       "[WARN] Hot Folder: 2 files deleted from the hot folder after their RIP; 1 file could not "
       "be deleted and stays in the hot folder (the line above says why)."},
      {{0, 2, 0, {}},
       true,
       "manual remove",
       "[WARN] Hot Folder: 2 files could not be kept out of the next imports as their rows were "
       "removed from the list (the lines above say why)."},
      {{0, 0, 3, {}},
       false,
       "cleanup",
       "[INFO] Hot Folder: 3 ZIP archives deleted from the hot "
       "folder (cleanup)."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hotfolder_finalized_line(c.outcome, c.mark, c.reason), c.line);
  }
}

TEST_F(Vanished, AFileDeletedByHandLosesItsRowsWithoutFinalizing) {
  ryn::HotFolderSettings settings;
  settings.success_source_handling = ryn::HotFolderSuccessSourceHandling::delete_source;
  use(settings);
  const std::string png = write_png(hot / "gone.png", 16, 10);
  const ryn::HotFolderReadyFile r = ready(png);
  const Strings rows = import_hotfolder_ready_file(*service, r);
  ASSERT_EQ(rows.size(), 1u);
  // Another file's report leaves it alone, and so does one with neither path nor fingerprint.
  report_missing(ready(write_png(hot / "other.png", 16, 11)));
  report_missing(ryn::HotFolderReadyFile{});
  EXPECT_EQ(row_ids(), rows);

  // A job that only waits in the queue does not defer the removal: no RIP runs. The row is said
  // to go, by its title, with why.
  hold(rows[0]);
  fs::remove(png);
  report_missing(r);
  EXPECT_TRUE(service->preparation_rows.empty());
  EXPECT_TRUE(has_log("[INFO] Hot Folder: gone.png left the list: its file " + r.normalized_path +
                      " was removed from the hot folder or replaced."));
  EXPECT_TRUE(record().deferred_file_removals.empty());
  EXPECT_FALSE(any_log_starting("[INFO] Applying deferred Hot Folder source removal: "));
  EXPECT_FALSE(any_log_starting("[INFO] Hot Folder: 1 file deleted"));
  EXPECT_FALSE(any_log_starting("[INFO] Hot Folder source delete"));
  EXPECT_EQ(record().telemetry.deferred, 0u);
  EXPECT_EQ(record().telemetry.deleted_source, 0u);
}

TEST_F(Vanished, AHeldPageRowWaitsForItsJobAndStaysWhenTheFileComesBack) {
  QELVO_REQUIRE_TOOL("gs", "ghostscript");
  ryn::HotFolderSettings settings;
  settings.pdf_auto_nest_pages = false;
  use(settings);
  const std::string pdf = two_page_pdf("held.pdf");
  const ryn::HotFolderReadyFile r = ready(pdf);
  const std::string bytes = qelvo_test::read_all(pdf);
  const Strings pages = import_hotfolder_ready_file(*service, r);
  ASSERT_EQ(pages.size(), 2u);
  const std::string title = service->find_row(pages[0])->title;
  const std::string other = service->find_row(pages[1])->title;

  // Deleted while a running job holds the first page: that row waits, the other goes; both said
  // by their titles.
  fs::remove(pdf);
  hold(pages[0]);
  intake->rip_running = true;
  report_missing(r);
  EXPECT_EQ(row_ids(), Strings{pages[0]});
  EXPECT_TRUE(has_log("[INFO] Hot Folder source removal deferred until RIP ends: " + title));
  EXPECT_TRUE(has_log("[INFO] Hot Folder: " + other + " left the list: its file " + r.normalized_path +
                      " was removed from the hot folder or replaced."));
  EXPECT_EQ(record().telemetry.deferred, 1u);
  ASSERT_EQ(record().deferred_file_removals.count(pages[0]), 1u);
  const ryn::SourceIdentitySnapshot& waiting = record().deferred_file_removals.at(pages[0]);
  EXPECT_EQ(waiting.size_bytes, 0);
  EXPECT_EQ(waiting.fingerprint, r.fingerprint);
  EXPECT_EQ(saved_runtime_state(*service).deferred_file_removals.size(), 1u);

  // Still held: nothing happens; cancelled: removed with its title at the next poll.
  poll_deferred();
  EXPECT_EQ(row_ids(), Strings{pages[0]});
  release();
  intake->rip_running = false;
  poll_deferred();
  EXPECT_TRUE(service->preparation_rows.empty());
  EXPECT_TRUE(has_log("[INFO] Applying deferred Hot Folder source removal: " + title));
  EXPECT_TRUE(record().deferred_file_removals.empty());
  EXPECT_TRUE(saved_runtime_state(*service).deferred_file_removals.empty());

  // The same again, but the file is put back unchanged before the job ends: the row stays.
  std::ofstream(pdf, std::ios::binary) << bytes;
  const timespec times[2] = {{r.last_write_unix_seconds, 0}, {r.last_write_unix_seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, pdf.c_str(), times, 0), 0);
  const Strings again = import_hotfolder_ready_file(*service, ready(pdf));
  ASSERT_EQ(again.size(), 2u);
  fs::rename(pdf, pdf + ".away");
  hold(again[0]);
  intake->rip_running = true;
  report_missing(ready(pdf + ".away"));  // another path and fingerprint: matches nothing
  EXPECT_EQ(row_ids().size(), 2u);
  report_missing(r);
  EXPECT_EQ(row_ids(), Strings{again[0]});
  fs::rename(pdf + ".away", pdf);
  ASSERT_EQ(::utimensat(AT_FDCWD, pdf.c_str(), times, 0), 0);
  release();
  intake->rip_running = false;
  const std::size_t lines = service->runtime_state.log_lines().size();
  poll_deferred();
  EXPECT_EQ(row_ids(), Strings{again[0]});
  EXPECT_TRUE(record().deferred_file_removals.empty());
  EXPECT_EQ(service->runtime_state.log_lines().size(), lines);
}

TEST_F(Vanished, AnArchiveDeferralWaitsWhileAnyOfItsRowsIsHeld) {
  ryn::HotFolderSettings settings;
  settings.archive_import_mode = ryn::HotFolderImportMode::import_to_list;
  use(settings);
  const std::string zip = zip_of("pair.zip", 2);
  const ryn::HotFolderReadyFile r = ready(zip, 1);
  const Strings rows = import_hotfolder_ready_file(*service, r);
  ASSERT_EQ(rows.size(), 2u);
  const std::string held_title = service->find_row(rows[1])->title;
  fs::remove(zip);
  hold(rows[1]);
  intake->rip_running = true;
  report_missing(r);
  // The held row waits under the archive's fingerprint; the other went at once.
  EXPECT_EQ(row_ids(), Strings{rows[1]});
  EXPECT_EQ(record().deferred_archive_removals.count(r.fingerprint), 1u);
  EXPECT_TRUE(record().deferred_file_removals.empty());

  // A queued job of it is enough to wait, running or not.
  intake->rip_running = false;
  poll_deferred();
  EXPECT_EQ(row_ids(), Strings{rows[1]});
  release();
  poll_deferred();
  EXPECT_TRUE(service->preparation_rows.empty());
  EXPECT_TRUE(has_log("[INFO] Applying deferred Hot Folder archive source removal: " + held_title));
  EXPECT_TRUE(record().deferred_archive_removals.empty());
}

// The row removal forgets every per-row record the runtime keeps under the removed id.
TEST_F(Vanished, RemovalForgetsEveryRecordOfTheRow) {
  const std::string png = write_png(work / "state.png", 16, 12);
  ASSERT_EQ(callbacks.import_paths({png}, 7).status, 0);
  const std::string id = row_ids().at(0);
  for (const std::string& row : {id, std::string("file:unknown")}) {
    service->size_overrides[row] = {1, 2};
    service->file_preview_meta[row].source_path = png;
    for (auto& rows : service->preview_effect_rows) rows.insert(row);
    service->preview_effect_settings[row] = {};
    service->auto_crop_toggled_rows.insert(row);
    service->ai_upscale_results[row] = {};
    service->job_settings_overrides[row] = {};
    service->runtime_state.selected_preparation_ids.insert(row);
    RuntimePreviewState& p = preview_state(*service);
    p.single_file_preview_sheets[row] = {};
    p.processed_crop_cache[row] = {};
    p.processed_source_cache[row] = {};
    p.processed_source_row_failures[row] = {};
    p.detail_preview_cache[row + "\nkey"] = {};
    p.processed_thumbnails[row + "\nsig\n16x16"] = {};
    p.auto_crop_results[row] = {};
    p.auto_crop_analysed.insert(row);
    p.auto_crop_requested.insert(row);
    p.auto_crop_failures[row] = "failed";
    p.auto_crop_queue.push_back(row);
    p.auto_crop_pending.insert(row);
    p.runtime_cache_files[row] = {};
    remove_preparation_row(*service, row, "manual remove", false);
  }
  EXPECT_TRUE(service->preparation_rows.empty());
  EXPECT_TRUE(service->size_overrides.empty());
  EXPECT_TRUE(service->file_preview_meta.empty());
  for (const auto& rows : service->preview_effect_rows) EXPECT_TRUE(rows.empty());
  EXPECT_TRUE(service->preview_effect_settings.empty());
  EXPECT_TRUE(service->auto_crop_toggled_rows.empty());
  EXPECT_TRUE(service->ai_upscale_results.empty());
  EXPECT_TRUE(service->job_settings_overrides.empty());
  EXPECT_TRUE(service->runtime_state.selected_preparation_ids.empty());
  const RuntimePreviewState& p = preview_state(*service);
  EXPECT_TRUE(p.single_file_preview_sheets.empty());
  EXPECT_TRUE(p.processed_crop_cache.empty());
  EXPECT_TRUE(p.processed_source_cache.empty());
  EXPECT_TRUE(p.processed_source_row_failures.empty());
  EXPECT_TRUE(p.detail_preview_cache.empty());
  EXPECT_TRUE(p.processed_thumbnails.empty());
  EXPECT_TRUE(p.auto_crop_results.empty());
  EXPECT_TRUE(p.auto_crop_analysed.empty());
  EXPECT_TRUE(p.auto_crop_requested.empty());
  EXPECT_TRUE(p.auto_crop_failures.empty());
  EXPECT_TRUE(p.auto_crop_queue.empty());
  EXPECT_TRUE(p.auto_crop_pending.empty());
  EXPECT_TRUE(p.runtime_cache_files.empty());
}

// What was restored at start, checked against the disk.
class Reconcile : public Vanished {
 protected:
  ryn::HotFolderSettings enabled() {
    ryn::HotFolderSettings settings;
    settings.enabled = true;
    settings.folder_path = hot.string();
    settings.incoming_file_mode = ryn::HotFolderIncomingFileMode::add_to_rip;
    return settings;
  }
  // The session's settings without starting a worker.
  void adopt(const ryn::HotFolderSettings& settings) { service->hotfolder_session.settings = settings; }
  std::vector<std::string> event_messages() const {
    std::vector<std::string> out;
    for (const auto& e : service->hotfolder_session.runtime.history.events) out.push_back(e.message);
    return out;
  }
  // Made now, so that the restore does not drop it as stale.
  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  ryn::HotFolderAutoRipIntent intent_for(const std::string& id, const ryn::HotFolderReadyFile& r) {
    return {0, id, ryn::source_identity_from_entry(r), now()};
  }
};

TEST_F(Reconcile, DisabledOnlyReportsTheRestore) {
  record().restored_intent_count = 2;
  record().restore_stale_count = 1;
  reconcile_hotfolder_sources_at_startup(*service);
  EXPECT_EQ(event_messages(),
            Strings{"Hot Folder runtime restore: queued=2, unresolved=0, dropped_stale=1, "
                    "dropped_invalid=0."});
  EXPECT_EQ(record().history.events.back().kind, ryn::HotFolderEventKind::other);

  // All counts 0: no event, even with unresolved intents.
  record().history.events.clear();
  record().restored_intent_count = 0;
  record().restore_stale_count = 0;
  record().unresolved_intent_count = 3;
  reconcile_hotfolder_sources_at_startup(*service);
  EXPECT_TRUE(event_messages().empty());
}

TEST_F(Reconcile, AnUnavailableFolderChangesNothing) {
  const std::string png = write_png(hot / "wait.png", 16, 13);
  const ryn::HotFolderReadyFile r = ready(png);
  const Strings rows = import_hotfolder_ready_file(*service, r);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_TRUE(enqueue_hotfolder_auto_rip_intent(*service, intent_for(rows[0], r), "wait"));
  fs::remove(png);  // would remove the row if it were checked
  ryn::HotFolderSettings settings = enabled();
  settings.folder_path = (work / "not there").string();
  adopt(settings);
  reconcile_hotfolder_sources_at_startup(*service);
  ASSERT_FALSE(record().history.events.empty());
  const ryn::HotFolderEvent& warning = record().history.events.back();
  EXPECT_EQ(warning.kind, ryn::HotFolderEventKind::path_unavailable);
  EXPECT_EQ(warning.level, ryn::HotFolderEventLevel::warning);
  EXPECT_EQ(warning.message,
            "Hot Folder startup root unavailable, reconcile deferred: " + settings.folder_path);
  EXPECT_EQ(service->runtime_state.status_text(),
            "Hot Folder startup reconcile deferred: path unavailable.");
  EXPECT_EQ(row_ids(), rows);
  EXPECT_EQ(record().pending_intents.size(), 1u);
  EXPECT_TRUE(intake->rip_requests.empty());
}

TEST_F(Reconcile, ChangedSourcesLoseTheirRowsAndRestoredIntentsAreSettled) {
  ryn::HotFolderSettings settings = enabled();
  settings.success_source_handling = ryn::HotFolderSuccessSourceHandling::delete_source;
  ASSERT_TRUE(ryn::save_hotfolder_settings(settings));
  const std::string changed = write_png(hot / "changed.png", 16, 14);
  const std::string kept = write_png(hot / "kept.png", 16, 15);
  const std::string orphan = write_png(hot / "orphan.png", 16, 16);
  const ryn::HotFolderReadyFile changed_r = ready(changed);
  const ryn::HotFolderReadyFile kept_r = ready(kept);
  const Strings changed_rows = import_hotfolder_ready_file(*service, changed_r);
  const Strings kept_rows = import_hotfolder_ready_file(*service, kept_r);
  ASSERT_EQ(changed_rows.size(), 1u);
  ASSERT_EQ(kept_rows.size(), 1u);
  save_workspace_session(*service);
  // What the closed program left: an intent whose row comes back, one whose row is gone though
  // its file is unchanged, and a deferred archive removal whose ZIP is still gone.
  ryn::HotFolderRuntimeState state;
  state.pending_intents = {intent_for(kept_rows[0], kept_r), intent_for("file:404", ready(orphan))};
  ryn::SourceIdentitySnapshot zip_identity;
  zip_identity.source_backed = true;
  zip_identity.kind = ryn::SourceIdentityKind::zip_archive;
  zip_identity.normalized_path = (hot / "away.zip").string();
  zip_identity.fingerprint = "zipfp";
  state.deferred_archive_removals = {{"zipfp", zip_identity, now()}};
  stop();
  ASSERT_TRUE(ryn::save_hotfolder_runtime_state(state));
  write_png(hot / "changed.png", 17, 99);  // overwritten while the program was closed
  const std::int64_t journal_before = ryn::load_hotfolder_state().processed_sources.size();
  intake->rip_requests.clear();
  start();  // reconcile runs as the service's last construction step
  service->hotfolder_session.shutdown();
  EXPECT_TRUE(intake->rip_requests.empty()) << "the restored row is read first";
  ASSERT_TRUE(poll_until([&] { return !intake->rip_requests.empty(); }));

  EXPECT_EQ(row_ids(), kept_rows);
  EXPECT_TRUE(fs::exists(changed));
  EXPECT_EQ(static_cast<std::int64_t>(ryn::load_hotfolder_state().processed_sources.size()),
            journal_before);
  const Strings events = event_messages();
  auto has_event = [&events](const std::string& m) {
    return std::find(events.begin(), events.end(), m) != events.end();
  };
  EXPECT_TRUE(has_event("Hot Folder startup reconcile removed invalid source-backed items: 1."));
  EXPECT_TRUE(has_log("[INFO] Hot Folder: changed.png left the list: its file is no longer in the hot "
                      "folder as it was listed."));
  EXPECT_TRUE(has_event("Hot Folder runtime restore: queued=0, unresolved=2, startup requeued=1."))
      << ::testing::PrintToString(events);
  // The requeued intent became a RIP request although new files are only added to the list.
  ASSERT_EQ(intake->rip_requests.size(), 1u);
  EXPECT_EQ(intake->rip_requests[0], kept_rows);
  // The orphan waits unresolved and is written again.
  ASSERT_EQ(record().unresolved_intents.size(), 1u);
  EXPECT_EQ(record().unresolved_intents[0].id, "file:404");
  const ryn::HotFolderRuntimeState saved = saved_runtime_state(*service);
  ASSERT_EQ(saved.pending_intents.size(), 1u);
  EXPECT_EQ(saved.pending_intents[0].id, "file:404");
  // The archive's key was released to the prune as finished.
  EXPECT_TRUE(record().deferred_archive_removals.empty());
  ASSERT_FALSE(intake->prunes.empty());
  EXPECT_EQ(intake->prunes.back().second, std::set<std::string>{"zipfp"});
  EXPECT_FALSE(any_log_starting("[INFO] Managed imports prune (startup reconcile"));
}

// A kill after the hot folder saved a file's job but before the list held its row: the start
// finds the job without its row and the scan takes the file again under a new row. The job left
// over is then for nothing, and goes (it read as waiting for good); a job left for a file not
// taken again stays.
TEST_F(Reconcile, AJobLeftWithoutItsRowGoesWhenItsFileIsTakenAgain) {
  ASSERT_TRUE(ryn::save_hotfolder_settings(enabled()));
  const ryn::HotFolderReadyFile again = ready(write_png(hot / "again.png", 16, 41));
  const ryn::HotFolderReadyFile waits = ready(write_png(hot / "waits.png", 16, 42));
  ryn::HotFolderRuntimeState state;
  state.pending_intents = {intent_for("file:404", again), intent_for("file:405", waits)};
  stop();
  ASSERT_TRUE(ryn::save_hotfolder_runtime_state(state));
  start();
  service->hotfolder_session.shutdown();
  ASSERT_TRUE(poll_until([&] { return record().unresolved_intents.size() == 2; }));

  const Strings rows = import_hotfolder_ready_file(*service, again);
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(record().unresolved_intents.size(), 1u);
  EXPECT_EQ(record().unresolved_intents[0].id, "file:405");
  const ryn::HotFolderRuntimeState saved = saved_runtime_state(*service);
  ASSERT_EQ(saved.pending_intents.size(), 1u);
  EXPECT_EQ(saved.pending_intents[0].id, "file:405");
  EXPECT_TRUE(any_log_starting("[INFO] Hot Folder: " + again.normalized_path + " is in the list again"));
}

// A job's output reaches the RIP outputs' store (state.json, with the mark of the job it was made
// for) before the hot folder's own state notes the job as ripped: after a kill between the two
// saves the start takes the job as ripped by its output, and rips it no second time (its sheet
// would reach the printer twice). An output of the row's earlier job is no output of this one.
TEST_F(Reconcile, AJobWhoseOutputTheStoreHoldsIsNotRippedAgain) {
  ASSERT_TRUE(ryn::save_hotfolder_settings(enabled()));
  const std::string done_png = write_png(hot / "done.png", 16, 31);
  const std::string again_png = write_png(hot / "again.png", 16, 32);
  const ryn::HotFolderReadyFile done_r = ready(done_png);
  const ryn::HotFolderReadyFile again_r = ready(again_png);
  const Strings done_rows = import_hotfolder_ready_file(*service, done_r);
  const Strings again_rows = import_hotfolder_ready_file(*service, again_r);
  ASSERT_EQ(done_rows.size(), 1u);
  ASSERT_EQ(again_rows.size(), 1u);
  save_workspace_session(*service);
  ryn::HotFolderRuntimeState state;
  state.pending_intents = {intent_for(done_rows[0], done_r), intent_for(again_rows[0], again_r)};
  ryn::HotFolderAutoRipIntent earlier = state.pending_intents[1];
  earlier.created_at_unix_seconds -= 60;
  for (const auto& [title, made_for] :
       {std::pair{std::string("done.png"), ryn::hotfolder_intent_output_mark(state.pending_intents[0])},
        std::pair{std::string("again.png"), ryn::hotfolder_intent_output_mark(earlier)}}) {
    const std::string prt = (work / (title + ".prt")).string();
    qelvo_test::write_small_printer_file(prt);
    ASSERT_FALSE(register_rip_job_outputs(*service, title, {prt}, {}, ryn::qtui::QueueItemState::ready,
                                          true, false, 0, made_for)
                     .empty());
  }
  stop();
  ASSERT_TRUE(ryn::save_hotfolder_runtime_state(state));
  intake->rip_requests.clear();
  start();
  service->hotfolder_session.shutdown();
  ASSERT_TRUE(poll_until([&] { return !intake->rip_requests.empty(); }));
  EXPECT_EQ(intake->rip_requests, std::vector<Strings>{again_rows});
  EXPECT_EQ(row_ids(), again_rows);
  EXPECT_TRUE(has_log("[INFO] Hot Folder: 1 auto-RIP job(s) had written their printer files just before QELVO "
                      "closed; their items leave the list as after their RIP: done.png."));
  EXPECT_EQ(service->rip_outputs.records.size(), 2u) << "both outputs come back as they were";
}

// The start's look at every restored source (both ends of each file read and hashed) runs apart
// from the window thread, and the poll applies its plan: a list of 11,000 hot-folder rows held
// the window for 7 s, longer with the files on a network share. The looks apart from the window
// wait here until the test lets them go: until then the rows the plan removes stay and Send to
// RIP waits for the check, saying so.
TEST_F(Reconcile, TheStartLooksAtTheRestoredSourcesApartFromTheWindowAndThePollApplies) {
  ASSERT_TRUE(ryn::save_hotfolder_settings(enabled()));
  constexpr std::size_t kFiles = 12;
  std::set<std::string> paths;
  Strings kept_rows;
  std::vector<std::string> changed;
  for (std::size_t i = 0; i < kFiles; ++i) {
    const std::string png =
        write_png(hot / ("art" + std::to_string(i) + ".png"), 16, static_cast<std::uint8_t>(20 + i));
    const Strings rows = import_hotfolder_ready_file(*service, ready(png));
    ASSERT_EQ(rows.size(), 1u);
    paths.insert(ryn::normalize_source_path(png));
    if (i % 3 == 0) {
      changed.push_back(png);
    } else {
      kept_rows.push_back(rows[0]);
    }
  }
  save_workspace_session(*service);
  stop();
  for (const std::string& png : changed) write_png(png, 17, 99);  // overwritten while closed

  struct Looks {
    std::mutex mutex;
    std::condition_variable released;
    bool go = false;
    std::size_t on_window = 0;
    std::size_t apart = 0;
    void release() {
      const std::lock_guard<std::mutex> lock(mutex);
      go = true;
      released.notify_all();
    }
  };
  const auto looks = std::make_shared<Looks>();
  ryn::set_store_access_handler_for_testing(
      [looks, paths, window = std::this_thread::get_id()](const std::string& path) {
        if (paths.count(path) == 0) return;
        std::unique_lock<std::mutex> lock(looks->mutex);
        if (std::this_thread::get_id() == window) {
          ++looks->on_window;
          return;
        }
        ++looks->apart;
        looks->released.wait(lock, [&] { return looks->go; });
      });
  struct Unset {
    std::shared_ptr<Looks> looks;
    ~Unset() {
      looks->release();
      ryn::set_store_access_handler_for_testing({});
    }
  } unset{looks};

  start();
  for (int i = 0; i < 3; ++i) (void)callbacks.snapshot();
  EXPECT_EQ(row_ids().size(), kFiles) << "the plan was applied before its looks were made";
  intake->fake_rip = false;
  const ryn::qtui::CommandResult refused =
      service->hooks().start_rip_from_selection(*service, {kept_rows[0]}, ryn::qtui::UiWindowContext{});
  intake->fake_rip = true;
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.message.find("the hot folder's sources are still being checked"), std::string::npos)
      << refused.message;

  looks->release();
  ASSERT_TRUE(poll_until([&] { return row_ids() == kept_rows; })) << ::testing::PrintToString(row_ids());
  {
    const std::lock_guard<std::mutex> lock(looks->mutex);
    EXPECT_EQ(looks->on_window, 0u) << "sources looked at on the window thread";
    EXPECT_GE(looks->apart, kFiles);
  }
  const Strings events = event_messages();
  EXPECT_NE(std::find(events.begin(), events.end(),
                      "Hot Folder startup reconcile removed invalid source-backed items: " +
                          std::to_string(changed.size()) + "."),
            events.end())
      << ::testing::PrintToString(events);
}

}  // namespace
