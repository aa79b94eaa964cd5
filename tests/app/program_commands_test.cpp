// The commands of the window reach their code in the program as main builds it: the runtime
// service with the program's hooks and the program's desktop table (offscreen Qt). Where a test
// stands in for the operator at a file chooser, only that one slot is replaced.

#include <gtest/gtest.h>
#include <QFileDialog>
#include <QCheckBox>

#include "core/platform_features.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QDialog>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ai/ai_upscale_cache.h"
#include "ai/ai_upscale_plan.h"
#include "ai/ai_upscale_request.h"
#include "ai/ai_upscale_run.h"
#include "app/gui_session.h"
#include "app/product_controller.h"
#include "app/startup_settings.h"
#include "color/color_package.h"
#include "core/diagnostics_common.h"
#include "core/diagnostics_queue.h"
#include "core/diagnostics_session.h"
#include "core/file_time.h"
#include "hotfolder/hot_folder_settings.h"
#include "input/codecs/png_codec.h"
#include "runtime/core/main_window_service.h"
#include "runtime/core/platform_services.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/selection_summary.h"
#include "runtime/jobs/rip_job_runtime.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/auto_crop.h"
#include "runtime/previews/preview_state.h"
#include "runtime/previews/processed_effects_state.h"
#include "program_road_support.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "runtime/wiring/runtime_updates.h"
#include "settings/job_settings_store.h"
#include "settings/settings_file.h"
#include "settings/settings_file_load.h"
#include "support/dialog_exits.h"
#include "support/file_bytes.h"
#include "support/file_dialog_answer.h"
#include "support/modal_script.h"
#include "support/require_tool.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "ui/dialogs/performance_dialog.h"
#include "ui/dialogs/rip_autotune.h"
#include "ui/theme/qt_runtime_desktop.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using ryn::qtui::MainWindowCommand;

// A picture with a transparent frame of `margin` pixels around an opaque red block.
std::string write_framed_png(const fs::path& path, std::uint32_t w, std::uint32_t h,
                             std::uint32_t margin) {
  // Every byte starts at 0, so the picture is fully transparent until the loops below paint it.
  // `std::size_t{w}` makes the whole product 64-bit on a 64-bit build; three 32-bit factors could
  // wrap for a large picture.
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 0);
  // The bound is `y + margin < h` rather than `y < h - margin`, because the unsigned subtraction
  // would wrap when the margin exceeds the height. With 200 x 100 and a margin of 20, y runs 20 to
  // 79 and x runs 20 to 179, a block of 160 x 60. A margin of 0 paints the whole picture, and one
  // of half the height or more paints nothing.
  for (std::uint32_t y = margin; y + margin < h; ++y) {
    for (std::uint32_t x = margin; x + margin < w; ++x) {
      // Pixels lie row after row, four bytes each, so pixel (x, y) starts at (y * w + x) * 4. Only
      // red and alpha are written; green and blue keep their 0.
      std::uint8_t* p = &rgba[(std::size_t{y} * w + x) * 4];
      p[0] = 220;
      p[3] = 255;
    }
  }
  std::string error;
  // A failed write is reported here and the path is still returned. The fatal ASSERT form cannot
  // be used in a function that returns a value, so the caller goes on and fails again when it
  // reads the file.
  EXPECT_TRUE(ryn::write_png_file(path.string(), w, h, 100.0f, rgba, &error)) << error;
  return path.string();
}

// Closes the first modal dialog that appears and remembers its title.
class ModalCloser {
 public:
  // A modal dialog blocks the command that opened it, so the closer has to exist before that
  // command runs. Its timer fires inside the dialog's own event loop. It keeps running for the
  // life of the object, so a second dialog would also be accepted and listed; comparing `titles()`
  // with a one-element list therefore proves that a single dialog opened.
  ModalCloser() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      // The cast yields null both when no modal widget is active and when the active one is not a
      // QDialog. A dialog that is hidden, not shown yet or already accepted, is passed over, so
      // one dialog is not listed twice.
      if (dialog == nullptr || !dialog->isVisible()) return;
      // The title is copied before `accept()`, which ends the dialog's loop and may let its owner
      // destroy it.
      titles_.push_back(dialog->windowTitle().toStdString());
      dialog->accept();
    });
    timer_.start();
  }
  const std::vector<std::string>& titles() const { return titles_; }

 private:
  QTimer timer_;
  std::vector<std::string> titles_;
};

// Gives each test its own program: a temporary home, configuration and cache folders inside it,
// and a service with the callbacks a window would use. The order of members matters. `home` comes
// first because the environment overrides and `work` are built from it, and members are destroyed
// in reverse, so the service is gone before the environment is put back and the folder removed.
class ProgramCommands : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_program_commands"};
  qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", home.file("config")};
  qelvo_test::ScopedEnv cache_env{"QELVO_CACHE_HOME", home.file("cache")};
  // The comma expression creates the folder first and then yields its path, so `work` exists
  // before any test writes into it.
  fs::path work = (fs::create_directories(home.path() / "work"), home.path() / "work");
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;

  // The desktop table is installed before `start()`, so the service already finds it while it is
  // being built. Tests that need another answer from the desktop install their own table later,
  // over this one.
  void SetUp() override {
    // The desktop table qelvo_product_controller_main installs, and the hooks main gives.
    install_product_gui_runtime_desktop(ryn::app::make_program_runtime_desktop());
    start();
  }
  // The table and the close hook are held for the whole process, and the ones tests install
  // capture locals of the test body by reference. Emptying both slots keeps the next test from
  // calling into locals that no longer exist. The service is stopped first, while the slots are
  // still filled.
  void TearDown() override {
    stop();
    install_product_gui_runtime_desktop({});
    install_main_window_close_hook({});
  }
  void start() {
    // `program_callbacks` also fills `service`, which is null until this call. Tests that need
    // other settings on disk call `stop()`, write the files and call this again, since the files
    // are read while the service is being built.
    callbacks = program_road::program_callbacks(service);
  }
  // The callbacks go first, so none is left to call once its service has been reset. Calling this
  // twice does no harm: an empty set is assigned again and `reset()` on a null pointer does
  // nothing. Tests rely on that when they stop the service themselves before TearDown does.
  void stop() {
    callbacks = {};
    service.reset();
  }
  // Valid only between `start()` and `stop()`; the service pointer is not checked.
  ProductQtRuntimeHooks& hooks() { return service->hooks(); }

  // Takes a snapshot before each check, as a window refreshing itself would, so that whatever the
  // service hands over during a snapshot can arrive. Waiting on `done` alone would leave that step
  // out. The condition is tested after the snapshot and so sees its effects.
  template <class Done>
  bool poll_until(Done done) {
    return qelvo_test::wait_until([&] {
      (void)callbacks.snapshot();
      return done();
    });
  }
  // Imports the paths and waits, as the window does, for their rows (a PDF's come once its pages
  // are counted).
  void import_rows(const std::vector<std::string>& paths) {
    // The count is taken before the import because a row may appear during the call itself.
    // Testing for growth rather than for a non-empty list makes this work for a second import too.
    // The wait ends at the first growth, so a caller that expects several rows relies on their
    // arriving together.
    const std::size_t before = service->preparation_rows.size();
    const ryn::qtui::CommandResult imported = callbacks.import_paths(paths, 7);
    EXPECT_EQ(imported.status, 0) << imported.message;
    EXPECT_TRUE(poll_until([&] { return service->preparation_rows.size() > before; }));
  }
  // Imports the file and waits for its metadata; the row id.
  std::string import(const std::string& path) {
    import_rows({path});
    // `back()` on an empty vector is undefined, so a failed import gives an empty id;
    // `import_rows` has already recorded the failure. Otherwise the last row is taken as the one
    // just added.
    if (service->preparation_rows.empty()) return {};
    const std::string id = service->preparation_rows.back().id;
    // Sizes, crops and effects depend on the metadata, which may arrive after the row. If it does
    // not come, the failure is recorded and the id is returned all the same.
    EXPECT_TRUE(poll_until([&] { return hooks().file_preview_meta_loaded(*service, id); }));
    return id;
  }
  // Compares whole lines, so a caller must give the level prefix where the line has one, as in
  // "[WARN] ..." or "[INFO] ...". A text that is only part of a line is not found.
  bool logged(const std::string& line) const {
    for (const std::string& l : service->runtime_state.log_lines()) {
      if (l == line) return true;
    }
    return false;
  }
  std::string status() const { return service->runtime_state.status_text(); }
};

TEST_F(ProgramCommands, SaveProcessedPngAsksTheDesktopSaveChooserAndWritesTheFile) {
  const std::string id = import(write_framed_png(work / "logo.png", 40, 30, 0));
  const std::string out = (work / "exported.png").string();
  std::vector<std::string> asked;
  ProductGuiRuntimeDesktop desktop = ryn::app::make_program_runtime_desktop();
  desktop.choose_save_file = [&](std::uint64_t parent, const std::string& title,
                                 const std::string& filter, const std::string& suffix,
                                 const std::string&, std::string& path) {
    // The 7 given to `run_text_command` below has to come through unchanged as the chooser's
    // parent.
    EXPECT_EQ(parent, 7u);
    // The filter contains NUL characters, so its length is given; the constructor without a length
    // would stop after "PNG files (*.png)". The count is 17 characters, a NUL, the 5 of "*.png"
    // and two closing NULs: 17 + 1 + 5 + 2 = 25.
    EXPECT_EQ(filter, std::string("PNG files (*.png)\0*.png\0\0", 25));
    EXPECT_EQ(suffix, "png");
    asked.push_back(title);
    // The chooser answers through its last argument, and `true` says that a file was chosen.
    path = out;
    return true;
  };
  install_product_gui_runtime_desktop(std::move(desktop));

  callbacks.run_text_command(id, "export_processed_preview_png", 7);
  EXPECT_EQ(asked, std::vector<std::string>{"Save processed PNG"});
  // Fatal, because decoding a file that is not there would only add a second, less clear failure.
  // The status text is printed, since it is where the command gives its reason.
  ASSERT_TRUE(fs::exists(out)) << status();
  const ryn::RgbaImage written = ryn::decode_png_rgba(out);
  EXPECT_GT(written.width, 0u);
  EXPECT_GT(written.height, 0u);
  EXPECT_TRUE(logged("Processed preview PNG exported.")) << status();
}

// A choice from the File menu that yields nothing to import (an empty folder, a file of another
// kind) is said on the status line, in the log panel and as a notice, not dropped in silence.
TEST_F(ProgramCommands, AMenuImportOfNothingSupportedSaysSo) {
  const fs::path empty = work / "empty";
  fs::create_directories(empty);
  const fs::path text = work / "notes.txt";
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before the import looks at it.
  std::ofstream(text) << "not artwork";
  ProductGuiRuntimeDesktop desktop = ryn::app::make_program_runtime_desktop();
  desktop.choose_existing_directory = [&](std::uint64_t, const std::string&, const std::string&,
                                          std::string& folder) {
    folder = empty.string();
    return true;
  };
  desktop.choose_open_files = [&](std::uint64_t, const std::string&, const std::string&,
                                  std::vector<std::string>& paths) {
    paths = {text.string()};
    return true;
  };
  install_product_gui_runtime_desktop(std::move(desktop));

  for (const MainWindowCommand command : {MainWindowCommand::add_folder, MainWindowCommand::add_files}) {
    SCOPED_TRACE(static_cast<int>(command));
    // The journal keeps growing over both passes. Only events from this index on are searched for
    // a notice, so the one raised for the folder cannot satisfy the check for the file.
    const std::size_t events_before = service->runtime_state.journal().events().size();
    callbacks.run_command(command, 7);
    EXPECT_TRUE(service->preparation_rows.empty());
    // `rfind(text, 0) == 0` means "starts with": the search may only match at position 0. The
    // status may go on after this sentence, so equality would be too strict.
    EXPECT_EQ(status().rfind("No supported image, PDF, folder, or ZIP files were found.", 0), 0u)
        << status();
    bool noticed = false;
    const auto events = service->runtime_state.journal().events();
    for (std::size_t i = events_before; i < events.size(); ++i) noticed = noticed || events[i].has_notice;
    EXPECT_TRUE(noticed);
    // Ties the two places together: the log line has to be the current status text, word for word,
    // behind its level.
    EXPECT_TRUE(logged("[WARN] " + status())) << status();
  }
}

// File > Add image files and Add folder take in no picture that holds nothing or cannot be a
// picture: an empty file, a link met in a folder (to /dev/zero here), a named pipe. Each is named
// once in the log panel, in the hot folder's words for an empty file; the rest is imported, and
// a choice of nothing else fails with the refusal itself.
TEST_F(ProgramCommands, AMenuImportNamesEachFileItPassesOverOnce) {
  const fs::path in = work / "in";
  fs::create_directories(in / "folder");
  fs::create_directories(in / "links");
  // Opening a stream for writing creates the file and closing it at once leaves it at 0 bytes.
  std::ofstream(in / "empty.png").close();
  std::ofstream(in / "folder" / "empty.jpg").close();
  const std::string real = write_framed_png(in / "real.png", 20, 10, 0);
  write_framed_png(in / "folder" / "b.png", 20, 10, 0);
  // /dev/zero delivers bytes without end, so an import that followed this link and read it to its
  // end would not return. The same link sits alone in `links`, where choosing the folder leaves
  // nothing else to import.
  fs::create_symlink("/dev/zero", in / "folder" / "zero.png");
  fs::create_symlink("/dev/zero", in / "links" / "zero.png");
  // A plain open of a named pipe for reading waits until some process opens it for writing, and
  // none does here. The import has to judge the kind of file before it opens it, or the test
  // hangs.
  ASSERT_EQ(::mkfifo((in / "x.pdf").c_str(), 0600), 0);
  // Both chooser slots read this list by reference, so each step below changes the answer by
  // assigning it, without installing the table again. The folder slot uses `front()`, so the list
  // must not be empty when a folder is asked for.
  std::vector<std::string> chosen;
  ProductGuiRuntimeDesktop desktop = ryn::app::make_program_runtime_desktop();
  desktop.choose_open_files = [&](std::uint64_t, const std::string&, const std::string&,
                                  std::vector<std::string>& paths) {
    paths = chosen;
    return true;
  };
  desktop.choose_existing_directory = [&](std::uint64_t, const std::string&, const std::string&,
                                          std::string& folder) {
    folder = chosen.front();
    return true;
  };
  install_product_gui_runtime_desktop(std::move(desktop));
  // The log lines that name `path` with `reason`.
  const auto naming = [&](const fs::path& path, const std::string& reason) {
    std::vector<std::string> lines;
    for (const std::string& line : service->runtime_state.log_lines()) {
      // The reason must follow the path directly, while any text may stand before the path, such
      // as "[WARN] Import refused: ". Counting these lines is how the test tells "named once" from
      // "named again".
      if (line.find(path.string() + reason) != std::string::npos) lines.push_back(line);
    }
    return lines;
  };
  const std::string empty = " is empty (0 bytes): there is no picture to import; copy or save the artwork again, whole, and add it again.";
  const std::string link = " is a link: links inside a folder are not followed.";

  const auto file_titles = [&] {
    std::vector<std::string> titles;
    for (const auto& row : service->preparation_rows) {
      // Importing a folder can add a row for the nest that groups its files. That row has a title
      // of its own, so it is left out; sorting then makes the comparison independent of the order
      // in which files arrive.
      if (row.kind != "nest") titles.push_back(row.title);
    }
    std::sort(titles.begin(), titles.end());
    return titles;
  };
  chosen = {(in / "empty.png").string(), real};
  callbacks.run_command(MainWindowCommand::add_files, 7);
  EXPECT_EQ(file_titles(), std::vector<std::string>{"real.png"});
  EXPECT_EQ(naming(in / "empty.png", empty).size(), 1u);
  // Two files were chosen and one is counted: the empty file is refused before the tally.
  EXPECT_EQ(status(),
            "Import accepted: 1 direct file(s), 0 file(s) from folder(s), 0 ZIP archive(s).");

  chosen = {(in / "folder").string()};
  callbacks.run_command(MainWindowCommand::add_folder, 7);
  // real.png is still listed from the step before, since the service was not restarted and imports
  // add to the list.
  EXPECT_EQ(file_titles(), (std::vector<std::string>{"b.png", "real.png"}));
  EXPECT_EQ(naming(in / "folder" / "empty.jpg", empty).size(), 1u);
  EXPECT_EQ(naming(in / "folder" / "zero.png", link).size(), 1u);

  // Nothing else chosen: the refusal is the failure, said once, as a warning.
  for (const fs::path& alone : {in / "x.pdf", in / "links"}) {
    SCOPED_TRACE(alone.string());
    chosen = {alone.string()};
    callbacks.run_command(
        alone == in / "x.pdf" ? MainWindowCommand::add_files : MainWindowCommand::add_folder, 7);
    // For the pipe, the chosen path itself is refused. For the folder, it is the link inside that
    // is named, as links/zero.png, not the folder that was chosen.
    const fs::path named = alone == in / "x.pdf" ? alone : alone / "zero.png";
    const std::vector<std::string> lines =
        naming(named, alone == in / "x.pdf" ? std::string(" is not a regular file.") : link);
    // Fatal, because the next lines read `lines[0]`.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[WARN] Import refused: ", 0), 0u) << lines[0];
    // A refusal is the operator's to settle, so it carries no error id, unlike a failed RIP, whose
    // log line ends with one.
    EXPECT_EQ(lines[0].find("[Error ID:"), std::string::npos) << lines[0];
    EXPECT_EQ(status().rfind("Import refused: ", 0), 0u) << status();
  }
  EXPECT_EQ(file_titles(), (std::vector<std::string>{"b.png", "real.png"}));
}

TEST_F(ProgramCommands, AboutShowsItsWindowAndOnlyThenReportsSuccess) {
  {
    // The scope ends the closer before the second half, where no window may open. A window that
    // did open there would block the test, as nothing would accept it.
    ModalCloser closer;
    callbacks.run_command(MainWindowCommand::about, 0);
    EXPECT_EQ(closer.titles(), std::vector<std::string>{"About QELVO"});
  }
  EXPECT_EQ(status(), "About dialog completed.");

  // A desktop that cannot show it: no success.
  install_product_gui_runtime_desktop({});
  callbacks.run_command(MainWindowCommand::about, 0);
  EXPECT_EQ(status(), "The About dialog could not be shown.");
}

TEST_F(ProgramCommands, ShowQtAboutDialogModeShowsTheWindow) {
  ryn::app::ProductControllerHooks controller = ryn::app::default_product_controller_hooks();
  // Qt allows one application object per process and the test run already has one, so the step
  // only reports success instead of creating another.
  controller.create_qt_application = [] { return true; };  // the test's offscreen application
  auto& steps = controller.startup_steps;
  // The chained assignment gives the same empty step to all six slots. The controller then runs
  // its normal sequence without starting a watchdog or shutting down diagnostics that belong to
  // the whole test process.
  steps.initialize_diagnostics = steps.start_diagnostics_services = steps.start_ui_hang_watchdog =
      steps.ui_heartbeat = steps.stop_ui_hang_watchdog = steps.shutdown_diagnostics = [] {};
  steps.record_breadcrumb = [](const std::string&) {};
  steps.report_first_run_archive_migration = [](const std::string&) {};
  steps.prune_processed_preview_cache = [](std::size_t) {};
  ryn::app::ProductControllerLaunch launch;
  // The first entry is the program's name, as in argv, and the mode is read from what follows it.
  launch.args = {"qelvo_gui", "--show-qt-about-dialog"};
  std::ostringstream out;
  std::ostringstream err;
  ModalCloser closer;
  EXPECT_EQ(ryn::app::run_product_controller(launch, out, err, controller), 0);
  EXPECT_EQ(closer.titles(), std::vector<std::string>{"About QELVO"});

  // Without a window to show, the mode does not end as a success.
  install_product_gui_runtime_desktop({});
  EXPECT_EQ(ryn::app::run_product_controller(launch, out, err, controller), 1);
}

using qelvo_test::answer_next_dialog;

// Finds a combo box through the label whose buddy it is, by the label's exact text in the language
// shown. The first label with that text decides. The result is null when no label matches, and
// also when the label has no buddy or its buddy is not a combo box.
QComboBox* combo_labelled(QWidget* root, const QString& text) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->text() == text) return qobject_cast<QComboBox*>(label->buddy());
  }
  return nullptr;
}

// Language / Units and Nesting Settings open from their commands; what OK returns reaches
// settings.json.
TEST_F(ProgramCommands, LanguageAndNestingSettingsDialogsSaveWhatTheOperatorChose) {
  QString title;
  // The answer has to be set up before the command, because `run_command` returns only after the
  // dialog has closed. The lambda runs meanwhile and may therefore write to locals of the test by
  // reference.
  answer_next_dialog([&](QDialog* dialog) {
    title = dialog->windowTitle();
    dialog->findChild<QComboBox*>("displayUnitsCombo")->setCurrentIndex(1);  // Millimeters
    dialog->findChild<QComboBox*>("languageCombo")->setCurrentIndex(2);     // Russian
    dialog->findChild<QAbstractButton*>("languageDialogOkButton")->click();
  });
  callbacks.run_command(MainWindowCommand::language, 0);
  EXPECT_EQ(title, "Language / Units");
  EXPECT_EQ(status(), "Language/units settings saved.");
  // The settings are read back from disk, not taken from the service, so a dialog that only
  // changed the live values would fail here.
  ryn::RipSettings saved = ryn::load_rip_settings();
  EXPECT_EQ(saved.display_units, "mm");
  EXPECT_EQ(saved.ui_language, "ru");

  // Cancel changes nothing.
  answer_next_dialog([](QDialog* dialog) {
    dialog->findChild<QComboBox*>("displayUnitsCombo")->setCurrentIndex(3);
    dialog->reject();
  });
  callbacks.run_command(MainWindowCommand::language, 0);
  EXPECT_EQ(ryn::load_rip_settings().display_units, "mm");

  // The nesting dialog opens in the language just chosen, on the stored mode.
  QString mode_shown;
  answer_next_dialog([&](QDialog* dialog) {
    title = dialog->windowTitle();
    // Looking the combo box up by its Russian label also checks the language: if the dialog had
    // opened in English, no label would match and the result would be null.
    QComboBox* mode = combo_labelled(dialog, "Новые несты:");
    ASSERT_NE(mode, nullptr);
    mode_shown = mode->currentData().toString();
    mode->setCurrentIndex(1);  // Vector
    dialog->accept();
  });
  callbacks.run_command(MainWindowCommand::nesting_settings, 0);
  EXPECT_EQ(title, "Настройки нестинга");
  // An empty stored mode counts as "box". `saved` was read after the language was changed and
  // before this dialog opened, so it holds the mode the dialog had to start from.
  EXPECT_EQ(mode_shown, QString::fromStdString(saved.default_nesting_mode.empty()
                                                   ? std::string("box")
                                                   : saved.default_nesting_mode));
  EXPECT_EQ(ryn::load_rip_settings().default_nesting_mode, "vector");
  // The hot-folder half of the dialog is saved too, so the command reports no failure.
  EXPECT_NE(status(), "Nesting settings could not be saved; live settings were not changed.");
  EXPECT_TRUE(fs::exists(home.path() / "config" / "QELVO" / "hotfolder_settings.json"));
}

// The import switches have one home, the hot-folder settings: what Nesting Settings sets, the
// window shows and the Hot Folder dialog opens on, and what that dialog sets in turn, the window
// shows.
TEST_F(ProgramCommands, NestingAndHotFolderDialogsEditTheSameImportSwitches) {
  // One setting, one label in both dialogs, saying every nest it covers.
  const QString kNestAutoRip =
      "Auto RIP nests the hot folder makes (archives, folders, multi-page PDFs)";
  // The return type is written out because the two returns, a QCheckBox pointer and nullptr, would
  // not deduce to one type.
  const auto box = [](QDialog* dialog, const QString& text) -> QCheckBox* {
    for (QCheckBox* b : dialog->findChildren<QCheckBox*>()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  };
  ryn::qtui::MainWindowSnapshot shown = callbacks.snapshot();
  // Fatal checks of the starting point: one switch on, the other off. The dialog below flips both,
  // so neither later result could come from a value that was never touched.
  ASSERT_TRUE(shown.pdf_auto_nest_pages);
  ASSERT_FALSE(shown.archive_auto_rip);

  answer_next_dialog([&](QDialog* dialog) {
    ASSERT_NE(box(dialog, "Auto-nest pages of multi-page PDFs"), nullptr);
    ASSERT_NE(box(dialog, kNestAutoRip), nullptr);
    box(dialog, "Auto-nest pages of multi-page PDFs")->setChecked(false);
    box(dialog, kNestAutoRip)->setChecked(true);
    dialog->accept();
  });
  callbacks.run_command(MainWindowCommand::nesting_settings, 0);
  EXPECT_EQ(status(), "Nesting settings saved.");
  shown = callbacks.snapshot();
  EXPECT_FALSE(shown.pdf_auto_nest_pages);
  EXPECT_TRUE(shown.archive_auto_rip);

  // Both start as the opposite of what is expected below. If the dialog did not open and the
  // lambda did not run, the two checks on them would fail instead of passing by luck.
  bool nest_pages_shown = true;
  bool auto_rip_shown = false;
  answer_next_dialog([&](QDialog* dialog) {
    QCheckBox* nest_pages = box(dialog, "Auto-nest pages of multi-page PDFs");
    QCheckBox* auto_rip = box(dialog, kNestAutoRip);
    ASSERT_NE(nest_pages, nullptr);
    ASSERT_NE(auto_rip, nullptr);
    nest_pages_shown = nest_pages->isChecked();
    auto_rip_shown = auto_rip->isChecked();
    // Only this switch is changed. The other is left as Nesting Settings stored it, and the checks
    // after OK show that saving one does not put the other back.
    nest_pages->setChecked(true);
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->text() == "OK") button->click();
    }
  });
  callbacks.run_command(MainWindowCommand::hot_folder, 7);
  EXPECT_EQ(status(), "Hot Folder settings saved.");
  EXPECT_FALSE(nest_pages_shown);
  EXPECT_TRUE(auto_rip_shown);
  shown = callbacks.snapshot();
  EXPECT_TRUE(shown.pdf_auto_nest_pages);
  EXPECT_TRUE(shown.archive_auto_rip);
  const ryn::HotFolderSettings saved = ryn::load_hotfolder_settings();
  EXPECT_TRUE(saved.pdf_auto_nest_pages);
  EXPECT_TRUE(saved.archive_auto_rip);
}

// Image Processing and Sheet Labels open from their commands; OK stores their values.
TEST_F(ProgramCommands, ImageProcessingAndSheetLabelsDialogsSaveTheirValues) {
  QString title;
  answer_next_dialog([&](QDialog* dialog) {
    title = dialog->windowTitle();
    for (QDoubleSpinBox* spin : dialog->findChildren<QDoubleSpinBox*>()) {
      if (spin->prefix() == "L ") spin->setValue(7);
    }
    dialog->accept();
  });
  callbacks.run_command(MainWindowCommand::image_processing, 0);
  EXPECT_EQ(title, "Image Processing");
  EXPECT_FLOAT_EQ(ryn::load_rip_settings().image_processing.halftone_wave_length_px, 270.0f);

  answer_next_dialog([&](QDialog* dialog) {
    title = dialog->windowTitle();
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
      // The path is entered with spaces around it and has to be stored without them. The test does
      // not create the file, so saving the label settings does not depend on its presence.
      if (edit->accessibleName() == "Client logo file:") edit->setText("  /srv/logo.png ");
    }
    dialog->accept();
  });
  callbacks.run_command(MainWindowCommand::sheet_annotations, 0);
  EXPECT_EQ(title, "Sheet Labels");
  const ryn::RipSettings saved = ryn::load_rip_settings();
  EXPECT_EQ(saved.sheet_annotations.sheet_label_logo_path, "/srv/logo.png");
  EXPECT_EQ(saved.sheet_annotations.label_font_family, "Arial");
}

// RIP Performance from its command: a smoke autotune with the built qelvo_gui as the benchmark
// child keeps Auto, and OK stores the values with the autotune's record.
TEST_F(ProgramCommands, RipPerformanceAutotuneRunsTheBenchmarkAndOkSavesItsResult) {
  // Temporary files of the program and of the benchmark child it starts go under the test's own
  // folder, which is removed at the end.
  qelvo_test::ScopedEnv tmp_env{"TMPDIR", home.path().string()};
  // The running executable is the test itself, which could not act as the benchmark child, so the
  // built program is named instead. The setting holds for the whole process and is cleared again
  // right after the command.
  ryn::set_autotune_program_for_testing(std::string(QELVO_BUILD_DIR) + "/src/app/qelvo_gui");
  const fs::path bench = work / "bench";
  fs::create_directories(bench);
  const std::vector<std::uint8_t> pixels(100 * 150 * 4, 200);
  for (const char* name : {"a.png", "b.png"}) {
    ASSERT_TRUE(ryn::write_png_rgba((bench / name).string(), 100, 150, 100.0f, pixels));
  }
  service->job_settings.sheet_width_in = 4.0f;
  service->job_settings.max_length_in = 40.0f;
  QString title;
  QString status_after;
  answer_next_dialog([&](QDialog* d) {
    // The cast is not checked at run time. It holds because the only dialog this command is
    // expected to open is the performance dialog, whose buttons and state the test needs directly.
    auto* dialog = static_cast<ryn::PerformanceQtDialog*>(d);
    title = dialog->windowTitle();
    for (QComboBox* combo : dialog->findChildren<QComboBox*>()) {
      if (combo->accessibleName() == "Workload:") combo->setCurrentIndex(3);  // Custom folder
      if (combo->accessibleName() == "Preset:") combo->setCurrentIndex(0);    // Smoke
    }
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
      if (edit->accessibleName() == "Folder:") edit->setText(QString::fromStdString(bench.string()));
    }
    dialog->run_button()->click();
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // The click returns while the benchmark is still running. Its progress reaches the dialog
    // through events of this thread, so the loop has to keep processing them. The deadline turns a
    // hung child into a failed check of the status text; without it the test would wait for ever.
    while (dialog->running() && std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    status_after = dialog->status_label()->text();
    dialog->ok_button()->click();
  });
  callbacks.run_command(MainWindowCommand::rip_performance, 0);
  ryn::set_autotune_program_for_testing({});
  EXPECT_EQ(title, "RIP Performance");
  // Only the beginning is compared, because the measured figures that follow differ from run to
  // run.
  EXPECT_TRUE(status_after.startsWith("Autotune done. Recommendation: keep Auto. Auto measured "))
      << status_after.toStdString();
  EXPECT_EQ(status(), "RIP performance settings saved.");
  const ryn::RipPerformanceSettings saved = ryn::load_rip_settings().rip_performance;
  EXPECT_EQ(saved.mode, ryn::RipPerformanceMode::Auto);
  EXPECT_EQ(saved.autotune.case_name, "auto");
  EXPECT_EQ(saved.autotune_inputs.workload, "custom");
  EXPECT_EQ(saved.autotune_inputs.folder_path, bench.string());
  // The dialog has closed, but a worker may still be finishing. The test waits for the count to
  // reach 0, processing events meanwhile, so that no worker outlives the folders and environment
  // that the fixture is about to take away.
  ASSERT_TRUE(qelvo_test::wait_until([] {
    QCoreApplication::processEvents();
    return ryn::live_autotune_workers() == 0;
  }));
}

// Edit Size for one file and for a two-file selection, and Filename Copies, from their commands.
TEST_F(ProgramCommands, EditSizeAndFilenameCopiesDialogsApplyWhatTheOperatorEntered) {
  const std::string first = import(write_framed_png(work / "first.png", 200, 100, 0));
  const std::string second = import(write_framed_png(work / "second.png", 100, 100, 0));
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  // The spin box is recognised by the label that has it as buddy, since the dialog holds several.
  // If no label reads "Width:", nothing is set and the size checks fail.
  const auto set_width = [](QDialog* dialog, double value) {
    for (QDoubleSpinBox* spin : dialog->findChildren<QDoubleSpinBox*>()) {
      for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->buddy() == spin && label->text() == "Width:") spin->setValue(value);
      }
    }
  };
  QString title;
  answer_next_dialog([&](QDialog* dialog) {
    title = dialog->windowTitle();
    set_width(dialog, 4.0);
    dialog->accept();
  });
  callbacks.run_text_command(first, "edit_size", 7);
  EXPECT_EQ(title, "Edit file size");
  // The picture is 200 x 100 pixels, a ratio of 2 to 1, so a width of 4.0 gives a height of 2.0
  // although only the width was entered.
  EXPECT_EQ(service->find_row(first)->size_text, format_print_size_text(4.0, 2.0, "in")) << status();

  // Both rows selected: one width for both, each keeps its aspect ratio.
  service->runtime_state.selected_preparation_ids = {first, second};
  answer_next_dialog([&](QDialog* dialog) {
    set_width(dialog, 3.0);
    dialog->accept();
  });
  callbacks.run_text_command(second, "edit_size", 7);
  EXPECT_EQ(status(), "Size updated for 2 selected files.");
  EXPECT_EQ(service->find_row(first)->size_text, format_print_size_text(3.0, 1.5, "in"));
  EXPECT_EQ(service->find_row(second)->size_text, format_print_size_text(3.0, 3.0, "in"));

  answer_next_dialog([&](QDialog* dialog) {
    title = dialog->windowTitle();
    // Check boxes and radio buttons share QAbstractButton as their base, so one search reaches
    // both kinds.
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->text() == "Extract copies from filename") button->setChecked(true);
      if (button->text() == "Number before marker") button->setChecked(true);
    }
    dialog->accept();
  });
  callbacks.run_command(MainWindowCommand::filename_copies, 0);
  EXPECT_EQ(title, "Filename Copies");
  const ryn::RipSettings saved = ryn::load_rip_settings();
  EXPECT_TRUE(saved.filename_copies.enabled);
  EXPECT_EQ(saved.filename_copies.position, ryn::FilenameCopiesPosition::NumberBeforeMarker);
}

// Printer Settings from its command: BYHX chosen in the dialog reaches job_settings.json.
TEST_F(ProgramCommands, PrinterSettingsDialogStoresTheDevice) {
  QStringList heads;
  answer_next_dialog([&](QDialog* dialog) {
    QComboBox* board = nullptr;
    for (QComboBox* combo : dialog->findChildren<QComboBox*>()) {
      if (combo->accessibleName() == "Board:") board = combo;
    }
    ASSERT_NE(board, nullptr);
    board->setCurrentIndex(board->findText("BYHX"));
    // The heads are read after the board has been changed, so this is the list for BYHX and not
    // the one the dialog opened with. The test picks no head, yet i3200 is stored below: the
    // dialog has to move to a head the new board offers.
    for (QComboBox* combo : dialog->findChildren<QComboBox*>()) {
      if (combo->accessibleName() == "Head:") {
        for (int i = 0; i < combo->count(); ++i) heads << combo->itemText(i);
      }
    }
    dialog->accept();
  });
  callbacks.run_command(MainWindowCommand::printer_settings, 0);
  EXPECT_EQ(status(), "Printer settings saved.");
  EXPECT_EQ(heads, QStringList({"i3200"}));
  const ryn::JobSettingsLoadResult load = ryn::load_job_settings(ryn::load_rip_settings());
  EXPECT_EQ(load.settings.device.board, ryn::DeviceBoard::BYHX);
  EXPECT_EQ(load.settings.device.head, ryn::PrintHead::i3200);
  // A new device brings its own channel map. Keeping the map of the board chosen before would send
  // channels by a layout made for other hardware.
  EXPECT_EQ(load.settings.output_channel_map,
            ryn::default_output_channel_map({ryn::DeviceBoard::BYHX, ryn::PrintHead::i3200}));
}

// Every settings dialog from its command, left by Cancel, Escape or the window's close button
// after a value was changed, leaves every settings file byte for byte as it was; OK with the same
// change does write (so the change is one the files would show).
TEST_F(ProgramCommands, SettingsDialogsLeftWithoutOkChangeNoSettingsFile) {
  const auto set_spin = [](QDialog* dialog, const QString& prefix, double value) {
    for (QDoubleSpinBox* spin : dialog->findChildren<QDoubleSpinBox*>()) {
      if (spin->prefix() == prefix || spin->accessibleName() == prefix) spin->setValue(value);
    }
  };
  const auto set_combo = [](QDialog* dialog, const QString& name, const QString& text) {
    for (QComboBox* combo : dialog->findChildren<QComboBox*>()) {
      if (combo->accessibleName() == name) combo->setCurrentIndex(combo->findText(text));
    }
  };
  // One row per settings dialog. `change` runs once for each way of leaving and once more before
  // OK, each time in a newly opened dialog, so it has to differ from whatever value is stored at
  // that moment.
  struct Case {
    const char* name;
    MainWindowCommand command;
    std::function<void(QDialog*)> change;
  };
  const Case cases[] = {
      {"printer", MainWindowCommand::printer_settings,
       [&](QDialog* d) { set_combo(d, "Board:", "BYHX"); }},
      {"nesting", MainWindowCommand::nesting_settings,
       [](QDialog* d) {
         for (QComboBox* combo : d->findChildren<QComboBox*>()) {
           const int vector = combo->findData("vector");
           // Combo boxes without a "vector" entry are passed over. Where the mode is already
           // vector the change goes to box instead, so the value differs from the stored one
           // whichever it is.
           if (vector >= 0) combo->setCurrentIndex(vector == combo->currentIndex() ? combo->findData("box") : vector);
         }
       }},
      {"sheet labels", MainWindowCommand::sheet_annotations,
       [](QDialog* d) {
         for (QLineEdit* edit : d->findChildren<QLineEdit*>()) {
           if (edit->accessibleName() == "Client logo file:") edit->setText("/srv/other_logo.png");
         }
       }},
      {"language", MainWindowCommand::language,
       [](QDialog* d) {
         auto* units = d->findChild<QComboBox*>("displayUnitsCombo");
         // Steps to the next unit and wraps at the end: with four entries, index 3 goes to (3 + 1)
         // % 4 = 0.
         units->setCurrentIndex((units->currentIndex() + 1) % units->count());
       }},
      {"image processing", MainWindowCommand::image_processing, [&](QDialog* d) { set_spin(d, "L ", 9); }},
      {"default job settings", MainWindowCommand::default_job_settings,
       [&](QDialog* d) { set_spin(d, "Sheet width:", 21); }},
      {"filename copies", MainWindowCommand::filename_copies,
       [](QDialog* d) {
         for (QAbstractButton* button : d->findChildren<QAbstractButton*>()) {
           if (button->text() == "Extract copies from filename") button->setChecked(!button->isChecked());
         }
       }},
      {"hot folder", MainWindowCommand::hot_folder,
       [](QDialog* d) {
         QComboBox* incoming = combo_labelled(d, "Incoming files:");
         incoming->setCurrentIndex(incoming->currentIndex() == 0 ? 1 : 0);
       }},
      {"output", MainWindowCommand::output,
       [](QDialog* d) {
         for (QSpinBox* spin : d->findChildren<QSpinBox*>()) {
           // The box is recognised by its upper limit together with its current value. Should the
           // default stop being 9100, no box would match and this case would leave the dialog
           // unchanged.
           if (spin->maximum() == 65535 && spin->value() == 9100) spin->setValue(9300);
         }
       }},
      {"rip performance", MainWindowCommand::rip_performance, [&](QDialog* d) { set_combo(d, "Mode:", "Manual"); }},
  };
  const fs::path folder = home.path() / "config" / "QELVO";
  const auto files = [&] {
    std::map<std::string, std::string> bytes;
    for (const char* name : {"settings.json", "job_settings.json", "hotfolder_settings.json", "icc_settings.json"}) {
      // A missing file gets a marker instead of being left out, so a dialog that creates a file
      // shows up as a change just as one that rewrites it does.
      bytes[name] = fs::exists(folder / name) ? qelvo_test::read_all(folder / name) : "<absent>";
    }
    return bytes;
  };
  const auto press_ok = [](QDialog* d) {
    for (QAbstractButton* button : d->findChildren<QAbstractButton*>()) {
      // Only a visible button counts, and the function returns right after the click, which closes
      // the dialog and may end the life of the remaining pointers in the list.
      if (button->text() == "OK" && button->isVisible()) {
        button->click();
        return;
      }
    }
    ADD_FAILURE() << "no OK button in " << d->windowTitle().toStdString();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const qelvo_test::DialogExit& way : qelvo_test::dialog_exits_without_ok()) {
      SCOPED_TRACE(way.how);
      // Taken anew before each exit, because the OK pass of an earlier case has already written to
      // the files. What counts is that nothing changes from here to the end of this one dialog.
      const std::map<std::string, std::string> before = files();
      bool shown = false;
      answer_next_dialog([&](QDialog* d) {
        shown = true;
        c.change(d);
        way.leave(d);
      });
      callbacks.run_command(c.command, 0);
      // Without this check a command that opened no dialog would pass, since the files would
      // indeed be unchanged.
      ASSERT_TRUE(shown);
      EXPECT_TRUE(files() == before);
    }
    const std::map<std::string, std::string> before = files();
    bool shown = false;
    answer_next_dialog([&](QDialog* d) {
      shown = true;
      c.change(d);
      press_ok(d);
    });
    callbacks.run_command(c.command, 0);
    ASSERT_TRUE(shown);
    EXPECT_FALSE(files() == before) << "OK wrote nothing: " << status();
  }
  // OK in the hot folder case can leave a session service running. It is shut down here, while its
  // folder and settings still exist.
  if (service->hotfolder_session.service) service->hotfolder_session.shutdown();
}

// Start-up finds settings.json unusable and the operator chooses to start once with defaults.
// Importing a colour config and opening the Linearization dialog then leave the file exactly as
// it was, and the window says why.
TEST_F(ProgramCommands, AfterStartingOnceWithDefaultsTheUnreadableSettingsFileIsNotSavedOver) {
  // The service the fixture built has already read good settings. It is dropped so that the one
  // built below starts from the damaged file.
  stop();
  const fs::path settings = home.path() / "config" / "QELVO" / "settings.json";
  fs::create_directories(settings.parent_path());
  // Cut off after the last colon, so it does not parse as JSON. The exact text is kept, because
  // the end of the test compares the file with it byte for byte.
  const std::string broken = "{\"display_units\": \"mm\", \"default_nesting_mode\": ";
  std::ofstream(settings, std::ios::binary) << broken;
  // Takes the operator's part at start-up. It answers the recovery question with "defaults for
  // this session" and collects the titles of question and message in one list, which therefore
  // also shows their order: first the question, then the notice.
  struct SessionDefaults : HeadlessProductGuiPlatformServices {
    std::vector<std::string> titles;
    void show_message(const ProductGuiMessageRequest& request) override {
      titles.push_back(request.title);
    }
    ProductGuiSettingsRecoveryChoice choose_settings_recovery(
        const ProductGuiSettingsRecoveryRequest& r) override {
      titles.push_back(r.title);
      return ProductGuiSettingsRecoveryChoice::use_session_defaults;
    }
  } platform;
  const ProductGuiStartupSettings startup = resolve_product_gui_startup_settings(platform);
  ASSERT_TRUE(startup.ok);
  EXPECT_EQ(platform.titles,
            (std::vector<std::string>{"QELVO settings require attention",
                                      "QELVO is using defaults for this session"}));
  ProductQtRuntimeServiceOptions options;
  options.hooks = make_program_runtime_hooks();
  // A fixed count of processors keeps the service's behaviour the same on every machine that runs
  // the test.
  options.hardware_concurrency = [] { return 2u; };
  callbacks = make_product_qt_callbacks(startup.rip_settings, startup.job_settings, false, &service,
                                        options);
  ASSERT_TRUE(service);

  // The operator chooses a real colour config package.
  const fs::path package = work / "shop.ryncolor";
  ryn::RipSettings packed;
  // The limit has to differ from the default. It is the mark by which the last check of the test
  // tells whether the package got into the live settings in spite of the refusal.
  packed.channels[0].limit = 180.0f;
  ASSERT_TRUE(ryn::write_color_config_package(package.string(), packed, ryn::JobSettings{}));
  ProductGuiRuntimeDesktop desktop = ryn::app::make_program_runtime_desktop();
  desktop.choose_open_file = [&](std::uint64_t, const std::string&, const std::string&,
                                 std::string& path) {
    path = package.string();
    return true;
  };
  install_product_gui_runtime_desktop(std::move(desktop));

  // The expected reason is built from the loader's own message, by loading the file again while it
  // is still damaged. It is the same text in all three places below: the status line, the warning
  // box and the log.
  const std::string why =
      "settings file '" + settings.string() + "': " + ryn::load_rip_settings_result().message;
  QString box_title;
  QString box_text;
  answer_next_dialog([&](QDialog* box) {
    box_title = box->windowTitle();
    for (QLabel* label : box->findChildren<QLabel*>()) box_text += label->text();
    box->accept();
  });
  callbacks.run_command(MainWindowCommand::import_color_config, 7);
  EXPECT_EQ(status().rfind("Color config import cannot continue safely: " + why, 0), 0u)
      << status();
  EXPECT_EQ(box_title.toStdString(), "Import Color Config");
  EXPECT_NE(box_text.toStdString().find(why), std::string::npos) << box_text.toStdString();

  {
    // Only the warning box opens, not the Linearization dialog.
    const ModalCloser closer;
    callbacks.run_command(MainWindowCommand::linearization, 7);
    EXPECT_EQ(closer.titles(), std::vector<std::string>{"Settings file cannot be used"});
  }
  const std::string refused = "Linearization settings editing cannot continue safely: " + why;
  EXPECT_EQ(status().rfind(refused, 0), 0u) << status();
  // `back()` is the newest line, so the refusal also has to be the last thing logged, as an error
  // and with the same beginning as the status.
  EXPECT_EQ(service->runtime_state.log_lines().back().rfind("[ERROR] " + refused, 0), 0u);

  // The refusal has to hold everywhere: the damaged file keeps its bytes, no job settings file
  // appears beside it, and the live channel limit is still the default rather than the package's
  // 180.
  EXPECT_EQ(qelvo_test::read_all(settings), broken);
  EXPECT_FALSE(fs::exists(settings.parent_path() / "job_settings.json"));
  EXPECT_EQ(service->rip_settings.channels[0].limit, ryn::RipSettings{}.channels[0].limit);
}

// Printer > Job Settings... saves the defaults; a file row's job settings keep its override;
// the dialog's printer button opens the Printer Settings dialog.
TEST_F(ProgramCommands, JobSettingsDialogStoresDefaultsAndRowOverrides) {
  const auto spin_named = [](QDialog* dialog, const QString& name) -> QDoubleSpinBox* {
    for (QDoubleSpinBox* spin : dialog->findChildren<QDoubleSpinBox*>()) {
      if (spin->accessibleName() == name) return spin;
    }
    return nullptr;
  };
  const auto click_ok = [](QDialog* dialog) {
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->text() == "OK" && button->isVisible()) {
        button->click();
        return;
      }
    }
  };
  QStringList titles;
  answer_next_dialog([&](QDialog* dialog) {
    titles << dialog->windowTitle();
    // The inner answer is set up before the button is clicked, because the click returns only when
    // the printer dialog has closed. The outer lambda then goes on in the job settings dialog,
    // which has stayed open underneath.
    answer_next_dialog([&](QDialog* printer) {
      titles << printer->windowTitle();
      // A board chosen and then cancelled does not reach the job settings.
      for (QComboBox* combo : printer->findChildren<QComboBox*>()) {
        if (combo->accessibleName() == "Board:") combo->setCurrentIndex(combo->findText("BYHX"));
      }
      printer->reject();
    });
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->text() == "Printer Settings...") button->click();
    }
    spin_named(dialog, "Sheet width:")->setValue(20);
    click_ok(dialog);
  });
  callbacks.run_command(MainWindowCommand::default_job_settings, 0);
  EXPECT_EQ(titles, QStringList({"Default Job Settings", "Printer Settings"}));
  EXPECT_EQ(status(), "Default job settings saved.");
  EXPECT_FLOAT_EQ(ryn::load_job_settings(ryn::load_rip_settings()).settings.sheet_width_in, 20.0f);
  EXPECT_EQ(ryn::load_job_settings(ryn::load_rip_settings()).settings.device.board, ryn::JobSettings{}.device.board);

  const std::string id = import(write_framed_png(work / "row.png", 40, 30, 0));
  answer_next_dialog([&](QDialog* dialog) {
    titles << dialog->windowTitle();
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      // The override is switched on before a field is set, in the order an operator would follow.
      if (button->text() == "Use custom settings") button->setChecked(true);
    }
    spin_named(dialog, "Nest gap:")->setValue(0.25);
    click_ok(dialog);
  });
  (void)service->show_job_settings_for_row(id, {});
  EXPECT_EQ(titles.back(), "File Job Settings Override");
  EXPECT_EQ(status(), "Job settings override applied.");
  // Fatal, because `operator[]` on the next line would add an empty entry for a missing id. The
  // gap is an optional, so an override that sets it can be told from one that leaves it alone;
  // 0.25 is exact in binary, which makes the plain comparison sound.
  ASSERT_EQ(service->job_settings_overrides.count(id), 1u);
  EXPECT_EQ(service->job_settings_overrides[id].nesting_gap_in, std::optional<float>(0.25f));
}

// Workflow > Hot Folder... opens the settings dialog over the session's operations; its
// folder chooser answers, the switch disables the rows, and OK saves hotfolder_settings.json
// and starts the service on the chosen folder.
TEST_F(ProgramCommands, HotFolderSettingsAreEditedSavedAndFollowed) {
  const fs::path hot = work / "watched";
  fs::create_directories(hot);
  QString title;
  QString chooser_title;
  bool rows_disabled = false;
  bool pdf_enabled = false;
  answer_next_dialog([&](QDialog* dialog) {
    title = dialog->windowTitle();
    QCheckBox* enable = nullptr;
    QLineEdit* folder = nullptr;
    for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
      if (box->text() == "Enable Hot Folder") enable = box;
    }
    for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
      if (edit->accessibleName() == "Folder:") folder = edit;
    }
    ASSERT_NE(enable, nullptr);
    ASSERT_NE(folder, nullptr);
    // The switch is turned off first to see which controls follow it. The folder and the mode have
    // to be disabled, while the PDF switch stays usable, since it also governs imports made
    // without a hot folder. The switch is then turned on again before the rest is filled in.
    enable->setChecked(false);
    rows_disabled = !folder->isEnabled() && !combo_labelled(dialog, "Incoming files:")->isEnabled();
    for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
      if (box->text() == "Auto-nest pages of multi-page PDFs") pdf_enabled = box->isEnabled();
    }
    enable->setChecked(true);
    // Set up before the Browse click, which blocks until the folder chooser has been answered.
    answer_next_dialog([&](QDialog* chooser) {
      chooser_title = chooser->windowTitle();
      qelvo_test::type_into_file_dialog(chooser, hot.string());
    });
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->accessibleName() == "Folder: Browse...") button->click();
    }
    QComboBox* incoming = combo_labelled(dialog, "Incoming files:");
    // The entry is chosen by its data value, not its position or its text. The saved mode is
    // compared with `auto_rip` below, which ties this value to that mode.
    incoming->setCurrentIndex(incoming->findData(1));
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->text() == "OK") button->click();
    }
  });
  callbacks.run_command(MainWindowCommand::hot_folder, 7);
  EXPECT_EQ(title, "Hot Folder Settings");
  EXPECT_EQ(chooser_title, "Select Hot Folder");
  EXPECT_TRUE(rows_disabled);
  EXPECT_TRUE(pdf_enabled);
  EXPECT_EQ(status(), "Hot Folder settings saved.");
  const ryn::HotFolderSettings saved = ryn::load_hotfolder_settings();
  EXPECT_TRUE(saved.enabled);
  EXPECT_EQ(saved.folder_path, hot.string());
  EXPECT_EQ(saved.incoming_file_mode, ryn::HotFolderIncomingFileMode::auto_rip);
  ASSERT_TRUE(service->hotfolder_session.service);
  EXPECT_TRUE(logged("[INFO] Hot Folder service started: " + absolute_normal_path_utf8(hot.string())));

  // Cancel: nothing saved.
  answer_next_dialog([](QDialog* dialog) { dialog->reject(); });
  callbacks.run_command(MainWindowCommand::hot_folder, 7);
  // The whole settings object is compared, so a change to any field it compares would show, not
  // only to the ones set above.
  EXPECT_EQ(ryn::load_hotfolder_settings(), saved);
  service->hotfolder_session.shutdown();
}

// Help > Update and Help > What's New open the program's own dialogs: the update dialog shows
// the offered mandatory update with its notes after its "Check now", and What's New the notes
// beside the program (here: why they cannot be read).
TEST_F(ProgramCommands, UpdateAndWhatsNewOpenTheirDialogs) {
  ryn::UpdateCheckResult offer;
  offer.response_received = offer.manifest_verified = offer.ok = true;
  offer.http_status = 200;
  offer.update_available = offer.mandatory = true;
  offer.latest_version = "2.0.0";
  offer.latest_build_id = "b7";
  offer.download_url = "https://downloads.example/qelvo.pkg";
  offer.sha256 = std::string(64, 'a');
  offer.release_notes = "Sheets ripen sooner.";
  // The offer is captured by value, because the update state keeps the function and may call it
  // after the local is gone. No request leaves the test; the check returns this answer at once.
  service->updates = std::make_shared<RuntimeUpdateState>(
      [offer](const ryn::UpdateCheckRequest&) { return offer; });
  // The folder is not created, so opening the notes has to fail and the dialog has to say why. The
  // setting holds for the whole process and is cleared after the last dialog.
  set_release_notes_directory_for_testing(home.file("no-notes"));

  QString latest;
  QString notes;
  bool install_enabled = false;
  QString title;
  answer_next_dialog([&](QDialog* dialog) {
    title = dialog->windowTitle();
    // The fields are read straight after this click, so the result has to be on show by the time
    // `click()` returns. `latest` is filled only if some field reads 2.0.0; otherwise it stays
    // empty and the check below fails.
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->text() == "Check now") button->click();
    }
    for (QLineEdit* field : dialog->findChildren<QLineEdit*>()) {
      if (field->text() == "2.0.0") latest = field->text();
    }
    for (QTextEdit* text : dialog->findChildren<QTextEdit*>()) notes = text->toPlainText();
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->text() == "Update now") install_enabled = button->isEnabled();
    }
    dialog->reject();
  });
  callbacks.run_command(MainWindowCommand::updates, 7);
  EXPECT_EQ(title, "Update Status");
  EXPECT_EQ(latest, "2.0.0");
  EXPECT_EQ(notes, "Sheets ripen sooner.");
  EXPECT_TRUE(install_enabled);
  EXPECT_EQ(status(), "Update dialog completed.");
  // A mandatory offer puts a countdown on the button. Read right after the check, it still shows
  // the full 24 hours.
  EXPECT_EQ(callbacks.snapshot().update_button_text, "Update · 24h 00m");

  QString body;
  answer_next_dialog([&](QDialog* dialog) {
    title = dialog->windowTitle();
    for (QTextEdit* text : dialog->findChildren<QTextEdit*>()) body = text->toPlainText();
    dialog->accept();
  });
  callbacks.run_command(MainWindowCommand::whats_new, 7);
  set_release_notes_directory_for_testing({});
  EXPECT_EQ(title, "What's New");
  EXPECT_TRUE(body.startsWith("Cannot open release notes file: ")) << body.toStdString();
  EXPECT_EQ(status(), "What's New dialog completed.");
}

// "Update now" in the real dialog starts the updater (the platform's start faked): the program
// asks its window to close and, although the window refuses, its event loop ends with 0.
TEST_F(ProgramCommands, AnAcceptedUpdateEndsTheEventLoopEvenWhenTheCloseIsRefused) {
  struct StartingPlatform : HeadlessProductGuiPlatformServices {
    int starts = 0;
    ProductGuiPlatformUpdateResult start_updater_process(
        const ProductGuiUpdaterStartRequest&) override {
      ++starts;
      ProductGuiPlatformUpdateResult r;
      r.handled = r.ok = true;
      return r;
    }
  } platform;
  // The service keeps only a pointer to this local object. It is taken out again before the checks
  // at the end, so the pointer is gone before the object is, even if a check fails.
  set_product_gui_platform_services(&platform);
  ryn::UpdateCheckResult offer;
  offer.response_received = offer.manifest_verified = offer.ok = true;
  offer.http_status = 200;
  offer.update_available = true;
  offer.latest_version = "2.0.0";
  offer.latest_build_id = "b7";
  offer.download_url = "https://downloads.example/qelvo.pkg";
  offer.sha256 = std::string(64, 'a');
  service->updates = std::make_shared<RuntimeUpdateState>(
      [offer](const ryn::UpdateCheckRequest&) { return offer; });
  int close_requests = 0;
  // Returning false refuses the close, as a window with unfinished work might. The test needs
  // that, since otherwise the closing window could be what ended the loop.
  install_main_window_close_hook([&] {
    ++close_requests;
    return false;
  });
  install_application_exit_hook(&ryn::app::queue_qt_application_exit);
  answer_next_dialog([&](QDialog* dialog) {
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->text() == "Check now") button->click();
    }
    // A second search, after the check has run. `click()` does nothing on a disabled button, so
    // the update cannot be started before an offer has made the button usable.
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->text() == "Update now") button->click();
    }
  });
  callbacks.run_command(MainWindowCommand::updates, 7);
  QTimer safety_net;  // only ends a loop that nothing else would end
  safety_net.setSingleShot(true);
  QObject::connect(&safety_net, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  safety_net.start(60000);
  // The command has already returned, so the exit it asked for is waiting as a queued event. That
  // is why it is queued: asking a Qt loop to exit before `exec()` has started it has no effect.
  // The program's exit gives 0 and the safety timer gives 1, so the code tells which of the two
  // ended the loop.
  const int code = QCoreApplication::exec();
  install_application_exit_hook({});
  set_product_gui_platform_services(nullptr);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(platform.starts, 1);
  EXPECT_EQ(close_requests, 1);
  bool warned = false;
  for (const std::string& line : service->runtime_state.log_lines()) {
    warned |= line == "[WARN] Updater started, but the main-window close request could not be "
                      "delivered; application quit remains queued.";
  }
  EXPECT_TRUE(warned);
  EXPECT_EQ(service->runtime_state.update_message, "Updater started. Closing...");
}

TEST_F(ProgramCommands, QuitAsksTheWindowToClose) {
  int asked = 0;
  install_main_window_close_hook([&] {
    ++asked;
    return true;
  });
  callbacks.run_command(MainWindowCommand::quit, 7);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(status(), "Close requested.");
}

TEST_F(ProgramCommands, TheWindowStateReachesDiagnosticsUntilTheServiceEnds) {
  // This state belongs to the process and may hold entries from an earlier test, so it is emptied
  // first. What is found afterwards was put there by the snapshot.
  ryn::clear_diagnostics_runtime_state();
  (void)callbacks.snapshot();
  bool has_output_target = false;
  for (const auto& [key, value] : ryn::copy_diagnostics_runtime_state()) {
    if (key == "ui.output.target") has_output_target = !value.empty();
  }
  EXPECT_TRUE(has_output_target);
  // Nothing clears the state between here and the next check except the end of the service, so the
  // entries must not outlive it.
  stop();
  EXPECT_TRUE(ryn::copy_diagnostics_runtime_state().empty());
}

TEST_F(ProgramCommands, AFailedRipQueuesAnOperationFailureReport) {
  const ryn::DiagnosticsFolders saved = ryn::diagnostics_folders();
  ryn::DiagnosticsFolders folders = saved;
  // The folders are process-wide as well. Pointing the crash folder into the test's home keeps the
  // report away from the real one and leaves a place where nothing else writes.
  folders.crash_dir = home.file("crash");
  ryn::store_diagnostics_folders(folders);

  RuntimeRipJobRequest request;
  request.sequence = 9;
  request.job_id = "queue:9";
  request.row_id = "file:missing";
  request.title = "missing";
  request.single_file = true;
  request.source_path = (work / "missing.png").string();
  request.output_path = (work / "missing.prt").string();
  request.rip_settings = service->rip_settings;
  request.job_settings = service->job_settings;
  RuntimeRipJobCoordinator& coordinator = rip_job_coordinator(*service);
  // The guard lets the job through, so the missing source is met by the worker and not turned down
  // beforehand. The 0 says only that the job was accepted; the failure comes later, in the
  // background.
  ASSERT_EQ(coordinator.submit_with_pre_rip_guard(
                9, {request}, [] { return ryn::PreRipPolicyGuardResult{true, "", {}}; }),
            0);
  const fs::path reports = fs::path(folders.crash_dir) / "pending_reports";
  // Waits for the report and for the work to end. A report alone could be seen while the job is
  // still finishing, before its log line is there. The overloads with an error code are used
  // because the folder does not exist until the first report, and the others could throw.
  const bool queued = poll_until([&] {
    std::error_code error;
    return fs::exists(reports, error) && !fs::is_empty(reports, error) &&
           !service->background_work_active();
  });
  // Put back before the fatal check, so that a failure does not leave later tests with this
  // folder. `reports` was built from the changed copy and still points to the right place.
  ryn::store_diagnostics_folders(saved);
  (void)ryn::drain_diagnostics_uploader(5000);  // the queue woke the upload worker
  ASSERT_TRUE(queued) << status();
  std::string text;
  for (const auto& entry : fs::directory_iterator(reports)) {
    std::ifstream in(entry.path());
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(text.find("operation_failure"), std::string::npos) << text;
  EXPECT_NE(text.find("RIP worker failed"), std::string::npos) << text;
  // The panel names the file and why in the operator's words, never the reader's.
  const std::string said =
      "[WARN] RIP failed: missing.png: the file cannot be opened: No such file or directory; make "
      "sure the file is where it was added from and can be read, or add it again from where it is "
      "now [Error ID: QELVO-RIP-OUTPUT-FAILED]";
  EXPECT_TRUE(logged(said)) << status();
}

// Pixel effects on, processed crop off: the row shows its source again, no stale crop.
TEST_F(ProgramCommands, AnEffectRowWithoutItsCropReturnsToItsSourceMetadata) {
  const std::string id = import(write_framed_png(work / "framed.png", 200, 100, 20));
  const std::string source_size = service->find_row(id)->size_text;
  ASSERT_FALSE(source_size.empty());
  const RuntimeFilePreviewMeta& meta = *file_preview_meta_for_row(*service, *service->find_row(id));
  const bool source_alpha = meta.content_bounds.width != 0 && meta.content_bounds.height != 0;
  // These are the true numbers of the picture: a margin of 20 on 200 x 100 leaves a block of 160 x
  // 60 at (20, 20). The row now holds a crop that has to disappear again.
  hooks().record_auto_crop_result(*service, id, 20, 20, 160, 60, 200, 100);
  // The size and the alpha flag are set to values that cannot be right. They can only match the
  // source again if the refresh really writes them.
  service->find_row(id)->size_text = "stale";
  service->find_row(id)->has_alpha = !source_alpha;
  set_row_preview_effect(*service, id, kHalftoneRows, true);
  RuntimePreviewEffectSettings& effects = service->preview_effect_settings[id];
  // The crop is switched off in the effect settings and in the row's own flag, while the halftone
  // effect stays on. The fatal check below makes sure the service agrees that no crop is active
  // before the refresh is tried.
  effects.settings.auto_crop_enabled = false;
  effects.processed_crop_on = false;
  ASSERT_FALSE(hooks().processed_crop_active_for_row(*service, id));

  hooks().refresh_row_processed_state(*service, id);
  EXPECT_EQ(auto_crop_result_for_row(*service, id), nullptr);
  EXPECT_EQ(service->find_row(id)->size_text, source_size);
  EXPECT_EQ(service->find_row(id)->has_alpha, source_alpha);
}

TEST_F(ProgramCommands, EffectTogglesWorkOnAnOrdinaryPng) {
  const std::string id = import(write_framed_png(work / "plain.png", 40, 30, 0));
  const struct {
    const char* command;
    std::size_t set;
  } cases[] = {{"toggle_halftone_preview", kHalftoneRows},
               {"toggle_knockout_preview", kKnockoutRows},
               {"toggle_background_removal_preview", kBackgroundRemovalRows}};
  for (const auto& c : cases) {
    // The toggles add up: the row keeps the earlier effects while the next one is switched on.
    // Each has its own set of rows, and the row has to be found in the one that belongs to the
    // command.
    callbacks.run_text_command(id, c.command, 7);
    EXPECT_EQ(service->preview_effect_rows[c.set].count(id), 1u) << c.command << ": " << status();
    EXPECT_EQ(status().find("disabled for spot or extra-channel files"), std::string::npos)
        << status();
  }
}

TEST_F(ProgramCommands, SmallHooksDoTheirWork) {
  const std::string id = import(write_framed_png(work / "small.png", 40, 30, 0));

  // Auto Crop names a row whose metadata is not there.
  std::string message;
  // Removing the metadata puts the row back into the state it has while its file is still being
  // read.
  service->file_preview_meta.erase(id);
  EXPECT_FALSE(hooks().describe_auto_crop_unavailable_rows(*service, message));
  EXPECT_NE(message.find(": source metadata is still loading."), std::string::npos) << message;

  preview_state(*service).detail_preview_cache["key"] = ryn::qtui::PreviewImage{};
  hooks().clear_detail_preview_cache(*service);
  EXPECT_TRUE(preview_state(*service).detail_preview_cache.empty());
}

// hotfolder_settings.json beside settings.json decides at start whether the pages of a
// multi-page PDF go into a nest.
TEST_F(ProgramCommands, HotFolderSettingsFileDecidesHowPdfPagesAreImported) {
  QELVO_REQUIRE_TOOL("gs", "ghostscript");
  const std::string pdf = (work / "two pages.pdf").string();
  // The page is 144 x 72 points, which is 2 x 1 inches. The two `showpage` calls make two pages,
  // one blue all over and one red on its left half.
  ASSERT_EQ(qelvo_test::run_quiet({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                                   "-sDEVICE=pdfwrite", "-dDEVICEWIDTHPOINTS=144",
                                   "-dDEVICEHEIGHTPOINTS=72", "-dFIXEDMEDIA", "-o", pdf, "-c",
                                   "0 0 1 setrgbcolor 0 0 144 72 rectfill showpage "
                                   "1 0 0 setrgbcolor 0 0 72 72 rectfill showpage"}),
            0);
  for (const bool nest_pages : {true, false}) {
    SCOPED_TRACE(nest_pages);
    // The service is stopped before the file is written, so that the next start is the one that
    // reads it. That is the point of the test: the switch is taken from disk and not from what the
    // last service knew.
    stop();
    ryn::HotFolderSettings settings;
    settings.pdf_auto_nest_pages = nest_pages;
    ASSERT_TRUE(ryn::save_hotfolder_settings(settings));
    ASSERT_TRUE(fs::exists(home.path() / "config" / "QELVO" / "hotfolder_settings.json"));
    start();
    EXPECT_EQ(callbacks.snapshot().pdf_auto_nest_pages, nest_pages);
    import_rows({pdf});
    std::vector<std::string> kinds;
    for (const auto& row : service->preparation_rows) kinds.push_back(row.kind);
    // With the switch on, two pages give three rows, the nest and its two files. With it off they
    // give two separate file rows.
    const std::vector<std::string> expected =
        nest_pages ? std::vector<std::string>{"nest", "nest_file", "nest_file"}
                   : std::vector<std::string>{"file", "file"};
    EXPECT_EQ(kinds, expected);
    // The next start restores no rows.
    service->preparation_rows.clear();
    service->file_preview_meta.clear();
  }
}

// An enabled hot folder starts its worker with the program: a PNG written into the folder
// becomes a managed row of the preparation list; the worker stops with the program.
TEST_F(ProgramCommands, AReadyFileInAWatchedFolderReachesThePreparationList) {
  stop();
  const fs::path hot = work / "hot";
  fs::create_directories(hot);
  ryn::HotFolderSettings settings = program_road::quick_hot_folder(hot);
  ASSERT_TRUE(ryn::save_hotfolder_settings(settings));
  start();
  const std::string shown = absolute_normal_path_utf8(hot.string());
  EXPECT_TRUE(logged("[INFO] Hot Folder service started: " + shown));
  ASSERT_TRUE(service->hotfolder_session.service);
  // The folder is empty at the start, so the row that comes next can only be from the file written
  // after it.
  EXPECT_TRUE(service->preparation_rows.empty());

  const std::string png = write_framed_png(hot / "drop.png", 40, 30, 0);
  ASSERT_TRUE(poll_until([&] { return !service->preparation_rows.empty(); }));
  // Copied rather than referenced, because the list may be rebuilt while the worker is running.
  const ryn::qtui::PreparationRow row = service->preparation_rows.front();
  EXPECT_EQ(service->preparation_rows.size(), 1u);
  EXPECT_EQ(row.kind, "file");
  EXPECT_EQ(row.subtitle, png);
  const RuntimeFilePreviewMeta& meta = service->file_preview_meta.at(row.id);
  EXPECT_TRUE(meta.source_lifecycle_managed);
  EXPECT_TRUE(meta.identity.source_backed);
  EXPECT_EQ(meta.identity.normalized_path, png);
  EXPECT_TRUE(logged("[INFO] Hot Folder imported source: " + absolute_normal_path_utf8(png)));
  EXPECT_EQ(service->hotfolder_session.runtime.telemetry.imported, 1u);
  // add_to_rip: the row waits for the operator.
  EXPECT_TRUE(service->hotfolder_session.runtime.pending_intents.empty());
  EXPECT_TRUE(hooks().running_rip_jobs(*service).empty());
  // Ends the worker while the watched folder still exists. The `stop()` in TearDown then finds
  // nothing left to do.
  stop();
}

// Rows in Auto and in BEN2 mode are previewed with the options the RIP uses, with the AI
// runtime reported unavailable (flat background on the CPU) and available (unchanged).
TEST_F(ProgramCommands, BackgroundRemovalFallsBackByOneRule) {
  const std::string id = import(write_framed_png(work / "auto.png", 40, 30, 0));
  struct Case {
    const char* token;
    ryn::BackgroundRemovalMethod method;
    int runtime;
  };
  // The two cases without the runtime come first. The two with it then use the same row, so they
  // also show that a fallback does not stick: the AI method has to come back once the runtime is
  // there.
  const Case cases[] = {
      {"auto", ryn::BackgroundRemovalMethod::Auto, 0},
      {"ai_ben2_base", ryn::BackgroundRemovalMethod::AiBen2Base, 0},
      {"auto", ryn::BackgroundRemovalMethod::Auto, 1},
      {"ai_ben2_base", ryn::BackgroundRemovalMethod::AiBen2Base, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.token) + " runtime " + std::to_string(c.runtime));
    ryn::set_platform_feature_available_for_testing(ryn::PlatformFeature::windows_ben2_winml_runtime,
                                                    c.runtime);
    // The command carries its arguments in its text: the method's token, a bar, then the model
    // path, as in "set_background_ai_model:auto|/models/ben2.onnx".
    callbacks.run_text_command(id, std::string("set_background_ai_model:") + c.token + "|/models/ben2.onnx", 7);
    const ryn::BackgroundRemovalOptions previewed =
        preview_effect_settings_for_row(*service, id).background;
    // The previewed options may already have been reduced to the fallback. The method and path
    // that were asked for are put back, so the RIP's rule is applied to the request itself and not
    // to its own result.
    ryn::BackgroundRemovalOptions asked = previewed;
    asked.method = c.method;
    asked.model_path = "/models/ben2.onnx";
    const ryn::BackgroundRemovalOptions ripped =
        ryn::gui::runtime::effective_background_removal_settings(asked);
    EXPECT_EQ(previewed.method, ripped.method);
    EXPECT_EQ(previewed.model_path, ripped.model_path);
    EXPECT_EQ(previewed.device, ripped.device);
    // Without the runtime both methods come down to the flat background on "cpu". With it, the
    // method and the device stay as they were.
    EXPECT_EQ(ripped.method, c.runtime != 0 ? c.method : ryn::BackgroundRemovalMethod::FlatBackground);
    EXPECT_EQ(ripped.device, c.runtime != 0 ? previewed.device : "cpu");
  }
  ryn::set_platform_feature_available_for_testing(ryn::PlatformFeature::windows_ben2_winml_runtime, -1);
}

// The upscale cache key counts the source's write time in file-time ticks.
TEST_F(ProgramCommands, AiUpscaleCacheKeyUsesTheFileTimeCount) {
  const std::string png = write_framed_png(work / "small_art.png", 64, 48, 0);
  // Sets access and write time to a whole second, so the expected key can be computed exactly.
  // This has to come before the import, which is when the program may read the time.
  const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, png.c_str(), times, 0), 0);
  const std::string id = import(png);
  // The run is replaced by one that fails at once, so no model is needed. The cache path is
  // settled from the key and does not depend on the upscale succeeding.
  preview_state(*service).ai_upscale_run = [](const ryn::AiUpscaleRequest&) {
    ryn::AiUpscaleResult result;
    result.error = "no upscaler in the test";
    return result;
  };
  callbacks.run_text_command(id, "toggle_ai_upscale_preview", 7);

  const ryn::qtui::PreparationRow& row = *service->find_row(id);
  ryn::AiUpscaleCacheKey key;
  key.source_path = png;
  key.source_file_size = fs::file_size(png);
  // A file-time tick is 100 nanoseconds, 10,000,000 to the second, so 1,700,000,000 seconds make
  // 17,000,000,000,000,000 ticks. The constant moves the start from 1970 to the file-time epoch.
  // The ULL suffixes keep the product in 64 bits.
  key.source_write_time = 1700000000ULL * 10000000ULL + ryn::kFileTimeTicksAtUnixEpoch;
  key.source_width_px = 64;
  key.source_height_px = 48;
  // The print size is asked from the program instead of being worked out here, so the key uses the
  // same figures as the command did.
  const auto [w, h] = hooks().print_size_in_for_row(*service, row);
  key.print_width_in = w;
  key.print_height_in = h;
  key.settings = ryn::ai_upscale_only_image_processing_settings(service->image_processing);
  // The model and scale in the key are the ones the planner settles on, which need not be the ones
  // requested.
  const ryn::AiUpscaleOutputPlan plan = ryn::check_ai_upscale_output_size(64, 48, 4, 4, 0, 0);
  key.model = plan.model;
  key.scale = plan.scale;
  // Fatal, because `operator[]` below would otherwise add an empty result and compare its empty
  // path.
  ASSERT_EQ(service->ai_upscale_results.count(id), 1u) << status();
  EXPECT_EQ(service->ai_upscale_results[id].output_path, ryn::ai_upscale_cache_path(key))
      << status();
  (void)poll_until([&] { return hooks().ai_upscale_tasks(*service) == 0; });
}

}  // namespace
