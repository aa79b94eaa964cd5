// What the operator is told and what is done in the operator's name, through the service as the
// program builds it (the window's callbacks over the real service with the program's hooks):
// where the printer files of a ZIP import go, failed colour packages, hot-folder items the
// operator owns, AI upscale without its upscaler, and the log file behind the log panel.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/logger.h"
#include "hotfolder/hot_folder_history.h"
#include "hotfolder/hot_folder_runtime_state.h"
#include "hotfolder/hot_folder_settings.h"
#include "hotfolder/hot_folder_session.h"
#include "input/codecs/png_codec.h"
#include "input/import/import_cache.h"
#include "runtime/core/main_window_command.h"
#include "runtime/core/main_window_service.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/hotfolder/hotfolder_intake.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "support/program_scratch.h"
#include "support/rip_preparations.h"
#include "support/require_tool.h"
#include "support/run_quiet.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "program_service_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using ryn::qtui::MainWindowCommand;
using ryn::qtui::MainWindowSnapshot;

// The hot-folder files as the session's writer leaves them once it has written what it was given.
ryn::HotFolderRuntimeState saved_runtime_state(ProductQtRuntimeService& service) {
  service.hotfolder_session.flush_stores();
  return ryn::load_hotfolder_runtime_state();
}
using ryn::qtui::PreparationRow;
using Strings = std::vector<std::string>;

void write_artwork(const fs::path& path, std::uint32_t w, std::uint32_t h, float dpi) {
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 0);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 200;
    rgba[i + 1] = 40;
    rgba[i + 2] = 90;
    rgba[i + 3] = 255;
  }
  std::string error;
  ASSERT_TRUE(ryn::write_png_rgba(path.string(), w, h, dpi, rgba, &error)) << error;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The desktop as the commands see it: the file the operator picks, the Edit Size answer, and
// every message box shown.
struct Desktop {
  std::string open_file;
  std::string save_file;
  float edit_width_in = 0.0f;
  float edit_height_in = 0.0f;
  std::vector<std::string> boxes;  // "title|text"

  void install() {
    ProductGuiRuntimeDesktop d;
    d.choose_open_file = [this](std::uint64_t, const std::string&, const std::string&,
                                std::string& path) {
      path = open_file;
      return !path.empty();
    };
    d.choose_save_file = [this](std::uint64_t, const std::string&, const std::string&,
                                const std::string&, const std::string&, std::string& path) {
      path = save_file;
      return !path.empty();
    };
    d.show_message_box = [this](std::uint64_t, const std::string& title, const std::string& text,
                                std::int32_t) { boxes.push_back(title + "|" + text); };
    d.show_edit_size_dialog = [this](const EditSizeDialogRequest&, EditSizeDialogResult& result) {
      result.accepted = true;
      result.width_in = edit_width_in;
      result.height_in = edit_height_in;
      return true;
    };
    install_product_gui_runtime_desktop(std::move(d));
  }
  ~Desktop() { install_product_gui_runtime_desktop({}); }
};

class OperatorReports : public ProgramServiceTest {
 protected:
  OperatorReports() : ProgramServiceTest("qelvo_operator_reports") {}

  qelvo_test::ScopedEnv no_upscaler{"RYN_RIP_REALESRGAN_EXE", (home.path() / "none").string()};
  Desktop desktop;

  void SetUp() override {
    desktop.install();
    start();
  }
  void TearDown() override { stop(); }
  void stop() {
    if (service) service->hotfolder_session.shutdown();
    window = {};
    service.reset();
  }

  bool loaded(const std::string& kind, std::size_t count) {
    return qelvo_test::wait_until([&] {
      (void)poll();
      const std::vector<PreparationRow> rows = rows_of_kind(kind);
      if (rows.size() != count) return false;
      for (const PreparationRow& row : rows) {
        if (!meta_loaded(row.id)) return false;
      }
      return true;
    });
  }
  bool has_log(const std::string& line) const {
    for (const std::string& l : service->runtime_state.log_lines()) {
      if (l == line) return true;
    }
    return false;
  }
  std::size_t log_count_containing(const std::string& part) const {
    std::size_t n = 0;
    for (const std::string& l : service->runtime_state.log_lines()) {
      n += l.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
  }
  const std::vector<RuntimeRipJobRequest>& rip_requests() {
    return rip_job_coordinator(*service).pending_requests;
  }
  // Send to RIP as the operator presses it. A pre-RIP check still running from an earlier send
  // refuses the next one, so the send first waits for that check to end.
  void send_to_rip(const std::string& id) {
    ASSERT_TRUE(qelvo_test::wait_until(
        [&] { return !rip_job_coordinator(*service).guard_session.is_running(); }));
    window.send_to_rip({id}, 0);
    (void)qelvo_test::take_rip_preparations(*service);
  }
};

// ---- Printer files of a ZIP import -----------------------------------------------------------

// The extracted copy lives in the configuration folder; its printer file goes beside the archive
// (or into the custom folder), never into the cache.
TEST_F(OperatorReports, PrinterFilesOfAZipImportGoBesideTheArchive) {
  QELVO_REQUIRE_TOOL("zip", "zip");
  const fs::path art = home.path() / "art";
  const fs::path shop = home.path() / "orders";
  fs::create_directories(art);
  fs::create_directories(shop);
  write_artwork(art / "five.png", 120, 80, 40.0f);
  write_artwork(art / "six.png", 60, 90, 30.0f);
  const fs::path zip = shop / "order.zip";
  ASSERT_EQ(qelvo_test::run_quiet({"zip", "-j", "-q", zip.string(), (art / "five.png").string(),
                                   (art / "six.png").string()}),
            0);
  const fs::path cache = ryn::managed_import_cache_root();
  const fs::path custom = home.path() / "custom";

  struct Case {
    const char* name;
    const char* import_mode;
    bool custom_folder;
  };
  for (const Case c : {Case{"nest beside the archive", "import_to_new_nest", false},
                       Case{"files beside the archive", "import_to_list", false},
                       Case{"nest into the custom folder", "import_to_new_nest", true}}) {
    SCOPED_TRACE(c.name);
    for (const PreparationRow& row : rows_of_kind("nest")) {
      service->hooks().remove_preparation_row(*service, row.id, "manual remove", true);
    }
    for (const PreparationRow& row : rows_of_kind("file")) {
      service->hooks().remove_preparation_row(*service, row.id, "manual remove", true);
    }
    rip_job_coordinator(*service).pending_requests.clear();
    service->hotfolder_session.settings.archive_import_mode =
        *ryn::parse_hotfolder_import_mode(c.import_mode);
    service->rip_settings.custom_output_folder_enabled = c.custom_folder;
    service->rip_settings.custom_output_folder_path = c.custom_folder ? custom.string() : "";
    ASSERT_EQ(window.import_paths({zip.string()}, 0).status, 0);
    const bool nest = std::string(c.import_mode) == "import_to_new_nest";
    ASSERT_TRUE(loaded(nest ? "nest_file" : "file", 2)) << poll().log_text;
    // The rows read the extracted copies.
    for (const PreparationRow& row : rows_of_kind(nest ? "nest_file" : "file")) {
      EXPECT_EQ(fs::path(row.thumbnail_path).lexically_relative(cache).begin()->string().rfind("zip_", 0), 0u)
          << row.thumbnail_path;
    }
    const std::string target = nest ? rows_of_kind("nest")[0].id : rows_of_kind("file")[0].id;
    send_to_rip(target);
    ASSERT_EQ(rip_requests().size(), 1u) << poll().log_text;
    const RuntimeRipJobRequest& request = rip_requests()[0];
    const fs::path written = nest ? fs::path(request.output_base_path) : fs::path(request.output_path);
    EXPECT_EQ(fs::weakly_canonical(written.parent_path()),
              fs::weakly_canonical(c.custom_folder ? custom : shop))
        << written;
  }

  // An extraction whose archive is not known any more is never an output folder.
  service->rip_settings.custom_output_folder_enabled = false;
  rip_job_coordinator(*service).pending_requests.clear();
  for (const auto& entry : fs::directory_iterator(cache)) {
    fs::remove(entry.path() / ryn::kManagedZipOriginFile);
  }
  send_to_rip(rows_of_kind("nest")[0].id);
  EXPECT_TRUE(rip_requests().empty());
  EXPECT_NE(service->runtime_state.status_text().find("choose a custom output folder"),
            std::string::npos)
      << service->runtime_state.status_text();
}

// ---- Colour-config and linearisation packages ------------------------------------------------

// A failed import or export says why: in a message box over the window and in the log, with the
// reader's or writer's own reason.
TEST_F(OperatorReports, PackageFailuresShowTheReasonInAMessageBoxAndTheLog) {
  const fs::path text = home.path() / "notes.rynlin";
  std::ofstream(text) << "this is a plain text file\n";
  const fs::path colour_text = home.path() / "notes.ryncolor";
  std::ofstream(colour_text) << "also plain text\n";
  const fs::path nowhere = home.path() / "missing" / "folder";
  struct Case {
    MainWindowCommand command;
    const char* title;
    std::string open;
    std::string save;
  };
  const Case cases[] = {
      {MainWindowCommand::import_linearization, "Import Linearization", text.string(), ""},
      {MainWindowCommand::import_color_config, "Import Color Config", colour_text.string(), ""},
      {MainWindowCommand::export_linearization, "Export Linearization", "",
       (nowhere / "out.rynlin").string()},
      {MainWindowCommand::export_color_config, "Export Color Config", "",
       (nowhere / "out.ryncolor").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    fs::remove_all(home.path() / "missing");
    std::ofstream(home.path() / "missing") << "a file where the folder would be";
    desktop.boxes.clear();
    desktop.open_file = c.open;
    desktop.save_file = c.save;
    window.run_command(c.command, 0);
    const std::string reason = service->runtime_state.status_text();
    ASSERT_FALSE(reason.empty());
    ASSERT_EQ(desktop.boxes.size(), 1u);
    const std::string file = c.open.empty() ? c.save : c.open;
    EXPECT_EQ(desktop.boxes[0].rfind(std::string(c.title) + "|" + reason, 0), 0u) << desktop.boxes[0];
    EXPECT_NE(desktop.boxes[0].find(file), std::string::npos) << desktop.boxes[0];
    EXPECT_TRUE(has_log(std::string("[ERROR] ") + c.title + " failed for " + file + ": " + reason))
        << poll().log_text;
  }
}

// ---- Hot-folder items the operator owns ------------------------------------------------------

class OperatorOwnedItems : public OperatorReports {
 protected:
  void use_auto_rip() {
    ryn::HotFolderSettings settings;
    settings.incoming_file_mode = ryn::HotFolderIncomingFileMode::auto_rip;
    ASSERT_TRUE(ryn::save_hotfolder_settings(settings));
    service->hooks().load_hotfolder_settings(*service);
  }
  std::string import_one(const fs::path& path) {
    EXPECT_EQ(window.import_paths({path.string()}, 0).status, 0);
    EXPECT_TRUE(loaded("file", rows_of_kind("file").size()));
    return rows_of_kind("file").back().id;
  }
};

// Artwork auto RIP refused because it does not fit waits for the operator: the refusal is said
// once, the intent is gone (also from the state a restart reads), and after the operator resized
// it nothing is ripped at the next start.
TEST_F(OperatorOwnedItems, AnItemThatDoesNotFitIsLeftToTheOperatorAndNotRippedAtTheNextStart) {
  use_auto_rip();
  const fs::path big = home.path() / "banner.png";
  write_artwork(big, 600, 600, 25.0f);  // 24 x 24 in on a sheet of 22 in
  const std::string id = import_one(big);
  queue_hotfolder_auto_rip_for_rows(*service, {id});
  EXPECT_TRUE(rip_requests().empty());
  EXPECT_TRUE(service->hotfolder_session.runtime.pending_intents.empty());
  EXPECT_TRUE(saved_runtime_state(*service).pending_intents.empty());
  EXPECT_EQ(log_count_containing("Hot Folder auto RIP left to the operator: banner"), 1u)
      << poll().log_text;
  EXPECT_EQ(log_count_containing("does not fit the sheet"), 1u) << poll().log_text;

  // The operator resizes it to fit, sends nothing, and the program starts again.
  desktop.edit_width_in = 10.0f;
  desktop.edit_height_in = 10.0f;
  window.run_text_command(id, "edit_size", 0);
  service->hooks().save_workspace_session(*service);
  stop();
  start();
  (void)poll();
  EXPECT_FALSE(rows_of_kind("file").empty());
  EXPECT_TRUE(rip_requests().empty()) << poll().log_text;
  EXPECT_TRUE(rip_job_coordinator(*service).running_sessions.empty());
  EXPECT_EQ(log_count_containing("does not fit"), 0u) << poll().log_text;
}

// An item waiting for auto RIP that the operator changes (Edit Size) becomes the operator's: its
// intent is dropped at once and saved so, and the next start rips nothing.
TEST_F(OperatorOwnedItems, AnItemTheOperatorChangedIsNeverRippedWithoutTheOperator) {
  use_auto_rip();
  const fs::path art = home.path() / "patch.png";
  write_artwork(art, 300, 200, 100.0f);
  const std::string id = import_one(art);
  // Waiting (a RIP was running when it came): the intent is pending and saved.
  ASSERT_TRUE(enqueue_hotfolder_auto_rip_intent(*service, {0, id, {}, 0}, "patch"));
  ASSERT_EQ(saved_runtime_state(*service).pending_intents.size(), 1u);

  desktop.edit_width_in = 2.0f;
  desktop.edit_height_in = 1.333f;
  window.run_text_command(id, "edit_size", 0);
  EXPECT_TRUE(service->hotfolder_session.runtime.pending_intents.empty());
  EXPECT_TRUE(service->hotfolder_session.runtime.pending_intent_keys.empty());
  EXPECT_TRUE(saved_runtime_state(*service).pending_intents.empty());
  EXPECT_TRUE(has_log("[INFO] Hot Folder auto RIP left to the operator: patch.png was changed "
                      "(Edit Size); it is ripped only when the operator sends it."))
      << poll().log_text;

  service->hooks().save_workspace_session(*service);
  stop();
  start();
  (void)poll();
  EXPECT_EQ(rows_of_kind("file").size(), 1u);
  EXPECT_TRUE(rip_requests().empty()) << poll().log_text;
  EXPECT_TRUE(rip_job_coordinator(*service).running_sessions.empty());
}

// ---- AI upscale without its upscaler ---------------------------------------------------------

// The preview's AI upscale switch goes off at once with the upscaler's reason; a RIP of artwork
// that auto AI upscale would upscale says that it goes without it, and why.
TEST_F(OperatorReports, AiUpscaleWithoutItsUpscalerSwitchesOffAndTheRipSaysSo) {
  const fs::path art = home.path() / "small.png";
  write_artwork(art, 100, 100, 50.0f);  // 2 x 2 in at 50 dpi
  ASSERT_EQ(window.import_paths({art.string()}, 0).status, 0);
  ASSERT_TRUE(loaded("file", 1));
  const std::string id = rows_of_kind("file")[0].id;
  window.select_preparation_rows({id}, 0);

  window.run_text_command(id, "toggle_ai_upscale_preview", 0);
  MainWindowSnapshot s = poll();
  EXPECT_FALSE(s.ai_upscale_on);
  EXPECT_FALSE(s.ai_upscale_running);
  EXPECT_NE(s.ai_upscale_caption.find("RealESRGAN runtime not found"), std::string::npos)
      << s.ai_upscale_caption;
  EXPECT_NE(service->runtime_state.status_text().find("RealESRGAN runtime not found"),
            std::string::npos);

  service->image_processing.ai_upscale_enabled = true;
  service->image_processing.ai_upscale_below_dpi = 120.0f;
  send_to_rip(id);
  const std::string title = rows_of_kind("file")[0].title;
  EXPECT_EQ(log_count_containing("[WARN] AI upscale below 120 DPI is on, but " + title +
                                 " (50 DPI) is ripped without it: RealESRGAN runtime not found"),
            1u)
      << poll().log_text;
}

// ---- The log file behind the log panel -------------------------------------------------------

// What the panel shows reaches the log file (WARN and ERROR at once; INFO with the next flush,
// which the program's one-second heartbeat makes), and a hot-folder line shows once.
TEST_F(OperatorReports, PanelLinesReachTheLogFileAndHotFolderLinesShowOnce) {
  // The program's logger keeps its file (and makes its folder again) after the test: a folder that
  // goes with the test program.
  const fs::path logs = qelvo_test::fresh_scratch_folder("operator_logs");
  ASSERT_TRUE(ryn::Logger::instance().set_log_file(logs.string(), "qelvo_gui"));
  const fs::path file = ryn::Logger::instance().current_log_path();

  const fs::path text = home.path() / "bad.rynlin";
  std::ofstream(text) << "not a linearisation\n";
  desktop.open_file = text.string();
  window.run_command(MainWindowCommand::import_linearization, 0);
  const std::string reason = service->runtime_state.status_text();
  EXPECT_NE(read_text(file).find("[ERROR] Import Linearization failed for " + text.string() +
                                 ": " + reason),
            std::string::npos)
      << read_text(file);

  ryn::HotFolderServiceCallbacks in = service->hotfolder_session.inbox_callbacks();
  ryn::HotFolderEvent event;
  event.level = ryn::HotFolderEventLevel::warning;
  event.message = "Hot Folder path unavailable: " + (home.path() / "hot").string();
  in.on_log_line(ryn::format_hot_folder_event_log_line(event));
  in.on_event(event);
  ryn::HotFolderEvent info;
  info.message = "Hot Folder waiting until the file has been unchanged for 3 s: x.png";
  in.on_log_line(ryn::format_hot_folder_event_log_line(info));
  in.on_event(info);
  const MainWindowSnapshot s = poll();
  EXPECT_EQ(log_count_containing(event.message), 1u) << s.log_text;
  EXPECT_EQ(log_count_containing(info.message), 1u) << s.log_text;
  EXPECT_NE(read_text(file).find("[WARN ] " + event.message), std::string::npos) << read_text(file);

  ryn::Logger::instance().flush_file();
  EXPECT_NE(read_text(file).find("[INFO ] " + info.message), std::string::npos) << read_text(file);
}

}  // namespace
