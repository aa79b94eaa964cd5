#pragma once

// The program as the operator runs it, for the program-level tests: the real main window over
// the real runtime service with the program's hooks, offscreen, its configuration in a fresh
// folder, and small artwork written by the test.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/gui_session.h"
#include "app/product_controller.h"
#include "core/diagnostics_crash.h"
#include "hotfolder/hot_folder_ready_file.h"
#include "hotfolder/hot_folder_settings.h"
#include "input/base/source_identity.h"
#include "input/codecs/png_codec.h"
#include "rip/pipeline/printer_file_readback.h"
#include "runtime/core/main_window_service.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/jobs/rip_worker.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "settings/device_catalog.h"
#include "support/child_markers.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "ui/mainwindow/main_window.h"
#include "ui/theme/qt_platform_services.h"

namespace program_road {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;
using ryn::qtui::QtMainWindowPreview;

struct Art {
  const char* name;
  std::uint32_t w, h;
  float dpi;
};

inline void write_art(const fs::path& path, const Art& art, std::uint8_t alpha = 255) {
  std::vector<std::uint8_t> rgba(std::size_t{art.w} * art.h * 4, 0);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = static_cast<std::uint8_t>(i / 4 % 251);
    rgba[i + 1] = 40;
    rgba[i + 2] = 200;
    rgba[i + 3] = alpha;
  }
  std::string error;
  ASSERT_TRUE(ryn::write_png_rgba(path.string(), art.w, art.h, art.dpi, rgba, &error)) << error;
}

// A sprite of noise with a soft alpha, cut after its first 2,000 bytes: its header reads, its
// rows do not (its alpha makes the probe scan them for the transparent margins first).
inline void write_cut_sprite(const fs::path& path) {
  constexpr std::uint32_t kSide = 96;
  std::vector<std::uint8_t> rgba(std::size_t{kSide} * kSide * 4);
  std::uint32_t x = 12345;
  for (std::uint8_t& v : rgba) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(x >> 24);
  }
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = static_cast<std::uint8_t>(rgba[i] | 1);
  std::string error;
  ASSERT_TRUE(ryn::write_png_rgba(path.string(), kSide, kSide, 300.0f, rgba, &error)) << error;
  ASSERT_GT(fs::file_size(path), 2000u);
  fs::resize_file(path, 2000);
}

// An RGB Photoshop document of 16 x 16 pixels; the reader takes CMYK and Multichannel only.
inline void write_rgb_psd(const fs::path& path) {
  std::string psd("8BPS\0\1\0\0\0\0\0\0\0\3", 14);
  const auto be32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) psd += static_cast<char>(v >> shift);
  };
  be32(16);                          // height
  be32(16);                          // width
  psd += std::string("\0\x08\0\x03", 4);  // 8 bits, RGB
  be32(0);                           // colour mode data
  be32(0);                           // image resources
  be32(0);                           // layers and masks
  psd += std::string(2, '\0');       // raw pixels
  psd += std::string(3 * 16 * 16, '\x7f');
  std::ofstream(path, std::ios::binary) << psd;
}

// A folder of the program's (its configuration folder) as it is at this moment, copied to `to`,
// as a kill -9 now leaves it: a file the program's writers take away meanwhile (a temporary of an
// atomic write) is not copied. Any thread.
inline void copy_folder_as_a_kill_leaves_it(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(from, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path target = to / it->path().lexically_relative(from);
    std::error_code skip;
    if (it->is_directory(skip)) {
      fs::create_directories(target, skip);
    } else {
      fs::create_directories(target.parent_path(), skip);
      fs::copy_file(it->path(), target, skip);
    }
  }
}

inline std::vector<fs::path> files_with_extension(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() == extension) found.push_back(entry.path());
  }
  return found;
}

// Hands `path` to the hot-folder session's inbox as a ready file (a ZIP archive by its ".zip"),
// as its scan does.
// The program's desktop, its open-files dialog (File > Add) answered by `paths`; installed for
// the whole test program until another desktop replaces it.
inline void answer_open_files_with(const std::vector<fs::path>& paths) {
  ProductGuiRuntimeDesktop desktop = ryn::app::make_program_runtime_desktop();
  desktop.choose_open_files = [paths](std::uint64_t, const std::string&, const std::string&,
                                      std::vector<std::string>& chosen) {
    for (const fs::path& path : paths) chosen.push_back(path.string());
    return true;
  };
  install_product_gui_runtime_desktop(std::move(desktop));
}

inline void deliver_ready_file(ProductQtRuntimeService& service, const fs::path& path) {
  const ryn::SourceObservation seen = ryn::snapshot_source_identity(path.string());
  ryn::HotFolderReadyFile ready;
  ready.path = ready.normalized_path = path.string();
  ready.kind = path.extension() == ".zip" ? 1 : 0;  // as the scan tells an archive
  ready.size_bytes = static_cast<std::uint64_t>(seen.size_bytes);
  ready.last_write_unix_seconds = seen.last_write_unix_seconds;
  ready.fingerprint = seen.fingerprint;
  ready.content_signature = seen.content_signature;
  service.hotfolder_session.inbox_callbacks().on_ready_file(ready);
}

// What the program shows when a step it was asked for has failed: a row whose source cannot be
// read, a log line "[ERROR] ...", a RIP that failed ("[WARN] RIP failed: ..."), an import refused
// ("Import refused: ...", "Hot Folder import refused: ..."). Only what was not shown when the
// watch began counts: a failure the test brought about before is left alone.
class FailureWatch {
 public:
  explicit FailureWatch(const ProductQtRuntimeService& service) : service_(service) {
    for (const std::string& line : service.runtime_state.log_lines()) {
      if (is_failure_line(line)) ++lines_before_[line];
    }
    for (const PreparationRow& row : service.preparation_rows) {
      if (!row.source_error.empty()) rows_before_[row.id] = row.source_error;
    }
  }

  // The first failure shown since the watch began, in words for a test's message; empty when
  // there is none.
  std::string new_failure() const {
    std::map<std::string, std::size_t> seen;
    for (const std::string& line : service_.runtime_state.log_lines()) {
      if (!is_failure_line(line)) continue;
      const auto before = lines_before_.find(line);
      if (++seen[line] > (before == lines_before_.end() ? 0 : before->second)) return "the log says \"" + line + "\"";
    }
    for (const PreparationRow& row : service_.preparation_rows) {
      if (row.source_error.empty()) continue;
      const auto before = rows_before_.find(row.id);
      if (before == rows_before_.end() || before->second != row.source_error) {
        return "the row " + row.id + " (" + row.title + ") says \"" + row.source_error + "\"";
      }
    }
    return {};
  }

  static bool is_failure_line(const std::string& line) {
    return line.rfind("[ERROR] ", 0) == 0 || line.rfind("[WARN] RIP failed: ", 0) == 0 ||
           line.find("Import refused: ") != std::string::npos ||
           line.find("Hot Folder import refused: ") != std::string::npos;
  }

 private:
  const ProductQtRuntimeService& service_;
  std::map<std::string, std::size_t> lines_before_;
  std::map<std::string, std::string> rows_before_;
};

// Polls ready() until it holds, as qelvo_test::wait_until does, but a failure the program shows
// meanwhile (see FailureWatch) ends the wait within a second or so, with the failure in the
// result's message: a state that the failure rules out is not waited for to the limit. The
// failure is given a second to be followed by ready() (a wait for the failure itself, or for a
// state it comes with, still holds). The watch looks every quarter second, as a look walks the
// whole list.
template <class Ready>
::testing::AssertionResult wait_unless_failed(const ProductQtRuntimeService& service, Ready&& ready,
                                              std::chrono::milliseconds limit = qelvo_test::kWaitLimit,
                                              std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
  using Clock = std::chrono::steady_clock;
  const FailureWatch watch(service);
  constexpr auto kLookEvery = std::chrono::milliseconds(250);
  constexpr auto kFollowedWithin = std::chrono::seconds(1);
  Clock::time_point next_look = Clock::now() + kLookEvery;
  std::string failure;
  Clock::time_point failed_at{};
  bool reached = false;
  qelvo_test::wait_until(
      [&] {
        if (ready()) return reached = true;
        const Clock::time_point now = Clock::now();
        if (failure.empty() && now >= next_look) {
          failure = watch.new_failure();
          failed_at = now;
          next_look = now + kLookEvery;
        }
        return !failure.empty() && now - failed_at >= kFollowedWithin;
      },
      limit, poll);
  if (reached) return ::testing::AssertionSuccess();
  if (!failure.empty()) return ::testing::AssertionFailure() << "ended by a failure: " << failure;
  return ::testing::AssertionFailure() << "not reached within " << limit.count() << " ms";
}

struct ScopedWorkingFolder {
  fs::path before = fs::current_path();
  explicit ScopedWorkingFolder(const fs::path& to) { fs::current_path(to); }
  ~ScopedWorkingFolder() { fs::current_path(before); }
};

// A small, fast print mode keeps the real RIP short under the sanitizers.
inline ryn::JobSettings small_job() {
  ryn::JobSettings job;
  job.device = {ryn::DeviceBoard::Hoson, ryn::PrintHead::i3200};
  if (const ryn::PrintMode* mode = ryn::find_print_mode(job.device, "360x600_1pass")) {
    job.print_mode = *mode;
  }
  job.white_choke_enabled = false;
  return job;
}

// The service's output goes to a printer's raw port on this machine (a test's own), at full speed,
// after each RIP when `auto_send`.
inline void send_to_local_port(ProductQtRuntimeService& service, std::uint16_t port, bool auto_send) {
  ryn::RipSettings& settings = service.rip_settings;
  settings.output_target = "tcp";
  settings.output_tcp_host = "127.0.0.1";
  settings.output_tcp_port = port;
  settings.output_tcp_auto_send = auto_send;
  settings.output_tcp_safe_transfer_speed = false;
  service.runtime_state.output_target = "tcp";
}

// A hot folder on `folder` that takes a file at its first look: scanned every second, no time to
// settle. Its other settings as they come.
inline ryn::HotFolderSettings quick_hot_folder(const fs::path& folder) {
  ryn::HotFolderSettings settings;
  settings.enabled = true;
  settings.folder_path = folder.string();
  settings.scan_interval_seconds = 1;
  settings.settle_seconds = 0;
  return settings;
}

// The program's runtime service (the program's hooks, two worker threads, Auto Crop off) made
// into `service`, and the window's callbacks over it.
inline ryn::qtui::MainWindowCallbacks program_callbacks(
    std::shared_ptr<ProductQtRuntimeService>& service) {
  ProductQtRuntimeServiceOptions options;
  options.hooks = make_program_runtime_hooks();
  options.hardware_concurrency = [] { return 2u; };
  ryn::RipSettings settings;
  settings.image_processing.auto_crop_enabled = false;
  return make_product_qt_callbacks(settings, ryn::JobSettings{}, false, &service, options);
}

// As main: the runtime's refresh requests (posted to the event loop, and delayed ones) reach the
// window, through the program's own hooks. Installed for the whole test program; a test that
// ends takes them away with install_window_refresh_hooks(false).
inline void install_window_refresh_hooks(bool on = true) {
  if (!on) {
    install_main_window_refresh_hook({});
    install_main_window_scheduled_refresh_hook({});
    return;
  }
  ryn::qtui::install_runtime_window_refresh_hooks();
}

// The text of the window's log panel as the operator reads it (the widget's own, not the
// runtime's log behind it: a line the window adds itself stands there too).
inline std::string panel_view_text(const QtMainWindowPreview& window) {
  const auto* view = window.findChild<QPlainTextEdit*>("logView");
  return view == nullptr ? std::string() : view->toPlainText().toStdString();
}

// How many times `words` stand in `text`.
inline std::size_t times_in(const std::string& text, const std::string& words) {
  std::size_t n = 0;
  for (std::size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) ++n;
  return n;
}

// That service with the real main window over it at 1366 x 768, shown. The caller keeps all
// three and lets them go window first, then the callbacks, then the service.
inline std::unique_ptr<QtMainWindowPreview> show_program_window(
    std::shared_ptr<ProductQtRuntimeService>& service, ryn::qtui::MainWindowCallbacks& callbacks) {
  callbacks = program_callbacks(service);
  auto window = std::make_unique<QtMainWindowPreview>(callbacks.snapshot(), callbacks);
  window->resize(1366, 768);
  window->show();
  return window;
}

class ProgramRoad : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_program_road"};
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", (home.path() / "config").string()};
  qelvo_test::ScopedEnv no_override{"RYN_RIP_MAX_CONCURRENT_JOBS"};
  qelvo_test::ScopedEnv no_sheet_threads{"RYN_RIP_SHEET_THREADS"};
  qelvo_test::ScopedEnv no_parallel_sheets{"RYN_RIP_PARALLEL_SHEETS"};
  std::shared_ptr<ProductQtRuntimeService> service;
  std::unique_ptr<QtMainWindowPreview> window;

  // The log panel's text as the window shows it.
  std::string log_text() const { return window->fetch_main_window_snapshot().log_text; }
  // The log panel's lines that hold `text`.
  std::size_t log_lines_with(const std::string& text) const {
    std::size_t n = 0;
    for (const std::string& line : service->runtime_state.log_lines())
      n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  // Every printer file below `folder`, however deep.
  static std::vector<std::filesystem::path> printer_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
      if (entry.path().extension() == ".prt") found.push_back(entry.path());
    }
    return found;
  }

  void SetUp() override {
    const QString settings_dir = QString::fromStdString((home.path() / "qsettings").string());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir);
    ProductQtRuntimeServiceOptions options;
    options.hooks = make_program_runtime_hooks();
    options.hardware_concurrency = [] { return 2u; };
    ryn::RipSettings settings;
    ryn::qtui::MainWindowCallbacks callbacks =
        make_product_qt_callbacks(settings, small_job(), false, &service, options);
    ASSERT_TRUE(service);
    window = std::make_unique<QtMainWindowPreview>(callbacks.snapshot(), callbacks);
    window->resize(1366, 768);
    window->show();
  }
  void TearDown() override {
    window.reset();
    service.reset();
  }

  // One turn of the program's loop: events, then a refresh from a new snapshot.
  void turn() {
    QCoreApplication::processEvents();
    window->refresh_main_window_slot();
  }
  // Turns until ready() holds, one every `poll` (see qelvo_test::wait_until). Unless the test's
  // road has failures of its own (`failures_expected`), a failure the program shows meanwhile
  // ends the wait with it (wait_unless_failed).
  template <class Ready>
  ::testing::AssertionResult wait(Ready&& ready, std::chrono::milliseconds limit = qelvo_test::kWaitLimit,
                                  std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
    const auto turned = [&] {
      turn();
      return ready();
    };
    if (failures_expected) {
      if (qelvo_test::wait_until(turned, limit, poll)) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "not reached within " << limit.count() << " ms";
    }
    return wait_unless_failed(*service, turned, limit, poll);
  }
  // The test makes the program fail on purpose (unreadable sources, refused RIPs): its waits
  // go to their limits.
  bool failures_expected = false;
  // Drops one picture on the window and waits for its file row's metadata; the row's id, or
  // empty (with a failure) when it never came.
  std::string import_one_file(const fs::path& path) {
    window->import_dropped_paths({path.string()});
    const bool loaded = wait([&] {
      const std::vector<PreparationRow> files = rows_of_kind("file");
      return files.size() == 1 && service->file_preview_meta.count(files[0].id) != 0 &&
             service->file_preview_meta.at(files[0].id).loaded;
    });
    EXPECT_TRUE(loaded) << path;
    return loaded ? rows_of_kind("file")[0].id : std::string();
  }
  std::vector<PreparationRow> rows_of_kind(const std::string& kind) const {
    std::vector<PreparationRow> out;
    for (const PreparationRow& row : service->preparation_rows) {
      if (row.kind == kind) out.push_back(row);
    }
    return out;
  }
  QString status_text() const { return window->statusBar()->currentMessage(); }
  // The preview's effect button reading `text` once it is shown and enabled; null until then.
  QToolButton* shown_tool_button(const QString& text) const {
    for (QToolButton* b : window->findChildren<QToolButton*>()) {
      if (b->text() == text && b->isVisible() && b->isEnabled()) return b;
    }
    return nullptr;
  }
  QPushButton* send_button() const { return window->findChild<QPushButton*>("sendToRipButton"); }
};

// The service's RIP worker with a stand-in for the pipeline that holds every RIP until it is
// cancelled, for the tests of what happens to a RIP that runs (an exit, a signal): the road from
// the click to the worker and the worker's end are the program's own, the pixels are not made.
// `held` runs on the worker as a RIP starts to be held.
inline void hold_rips_until_cancelled(ProductQtRuntimeService& service, std::function<void()> held = {}) {
  rip_job_coordinator(service).callbacks.launch_worker = [held](RuntimeRipJobRequest request,
                                                                RipJobWorkerState state) {
    return std::async(std::launch::async, [request = std::move(request), state = std::move(state), held]() mutable {
      const auto hold = [cancel = state.cancel_requested, held] {
        if (held) held();
        while (!cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      };
      RipWorkerPipeline pipeline;
      pipeline.single = [hold](const RuntimeRipJobRequest&, const ryn::SheetRipCallbacks&) {
        hold();
        return std::string();
      };
      pipeline.sheets = [hold](const RuntimeRipJobRequest&, const ryn::SheetRipCallbacks&) {
        hold();
        return std::vector<std::string>{};
      };
      return run_runtime_rip_worker(std::move(request), state.cancel_requested, state.percent, state.text_mutex,
                                    state.operation_text, pipeline);
    });
  };
}

// A printer file's rows, decoded: the drop (0 to 3) of each device pixel of each slot (the
// colours, then white last). The file holds the sheet's rows bottom first.
class Film {
 public:
  explicit Film(const ryn::PrintFileInfo& info) : info_(info), in_(info.path, std::ios::binary) {}

  // The drops of sheet row y (counted from the top), slot after slot; empty past the file.
  const std::vector<std::uint8_t>& row(std::uint32_t y) {
    if (y == row_at_) return row_;
    row_at_ = y;
    row_.assign(0, 0);
    if (y >= info_.height) return row_;
    const std::uint64_t cycle = std::uint64_t{info_.stride} * info_.slots;
    std::vector<char> bytes(cycle);
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(info_.header_bytes + cycle * (info_.height - 1 - y)));
    in_.read(bytes.data(), static_cast<std::streamsize>(cycle));
    if (!in_) return row_;
    const std::uint32_t per_byte = 8 / info_.bits_per_pixel;
    const std::uint32_t mask = (1u << info_.bits_per_pixel) - 1;
    row_.resize(std::size_t{info_.slots} * info_.stride * per_byte);
    for (std::size_t i = 0; i < row_.size(); ++i) {
      const auto byte = static_cast<std::uint8_t>(bytes[i / per_byte]);
      const std::uint32_t shift = 8 - info_.bits_per_pixel * (1 + i % per_byte);
      row_[i] = static_cast<std::uint8_t>((byte >> shift) & mask);
    }
    return row_;
  }
  // The drop of slot s at device pixel x of sheet row y.
  std::uint8_t drop(std::uint32_t y, std::uint32_t s, std::uint32_t x) {
    const std::vector<std::uint8_t>& r = row(y);
    const std::size_t at = (std::size_t{s} * info_.stride) * (8 / info_.bits_per_pixel) + x;
    return at < r.size() ? r[at] : 0;
  }
  // Mean coverage in percent (a drop of 3 is full) of each slot over pixels x0 .. x1 - 1 of
  // rows y0 .. y1 - 1.
  std::vector<double> coverage(std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                               std::uint32_t y1) {
    std::vector<double> sums(info_.slots, 0.0);
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t s = 0; s < info_.slots; ++s) {
        for (std::uint32_t x = x0; x < x1; ++x) sums[s] += drop(y, s, x);
      }
    }
    const double pixels = static_cast<double>(x1 - x0) * (y1 - y0);
    for (double& sum : sums) sum = pixels > 0 ? 100.0 * sum / (3.0 * pixels) : 0.0;
    return sums;
  }
  const ryn::PrintFileInfo& info() const { return info_; }

 private:
  ryn::PrintFileInfo info_;
  std::ifstream in_;
  std::uint32_t row_at_ = UINT32_MAX;
  std::vector<std::uint8_t> row_;
};

// The program ripping for the printer in the lowest-resolution mode the product offers (the
// i1600 head's 360 x 300 dpi in one pass, which keeps the RIPs within minutes under the
// sanitizers; a PDF page is read at 300 dpi whatever the mode), its printer files not sent: the
// RIP output keeps its sheets as the RIP laid them out, so that a page's place in the printer
// file is known.
class PrinterFileRoad : public ProgramRoad {
 protected:
  void SetUp() override {
    ProgramRoad::SetUp();
    ryn::JobSettings job = small_job();
    job.device = {ryn::DeviceBoard::Hoson, ryn::PrintHead::i1600};
    const ryn::PrintMode* lowest = ryn::find_print_mode(job.device, "i1600_360x300_1pass");
    ASSERT_NE(lowest, nullptr);
    job.print_mode = *lowest;
    service->job_settings = job;
    service->rip_settings.output_target = "tcp";
    service->runtime_state.output_target = "tcp";
    service->rip_settings.output_tcp_auto_send = false;
  }

  const PreparationRow* row_titled(const std::string& title) const {
    for (const PreparationRow& r : service->preparation_rows) {
      if (r.kind == "file" && r.title == title) return &r;
    }
    return nullptr;
  }

  // What ripping one row alone made: its printer file's header and the sheet's one item (the
  // page as the RIP laid it out, not turned).
  struct RippedRow {
    ryn::PrintFileInfo info;
    ryn::qtui::PreviewSheetItem item;
  };
  // Selects the row of the file at path, clicks "RIP 1 to Folder" and waits (up to limit, looking
  // every poll) for its printer file.
  void rip_row(const PreparationRow& row, const std::string& path, RippedRow& out,
               std::chrono::milliseconds limit, std::chrono::milliseconds poll) {
    window->select_preparation_row(QString::fromStdString(row.id), Qt::NoModifier);
    turn();
    ASSERT_NE(send_button(), nullptr);
    ASSERT_TRUE(send_button()->isEnabled()) << log_text();
    send_button()->click();
    const RipOutputRecord* output = nullptr;
    ASSERT_TRUE(wait(
        [&] {
          output = output_of(path);
          return output != nullptr && !service->background_work_active();
        },
        limit, poll))
        << status_text().toStdString() << "\n"
        << log_text();
    ASSERT_EQ(output->output_paths.size(), 1u) << log_text();
    out.info = ryn::verify_printer_file_header(output->output_paths[0]);
    ASSERT_TRUE(out.info.header_read && out.info.sizes_ok) << out.info.error;
    ASSERT_GT(out.info.bits_per_pixel, 0u);
    ASSERT_LE(out.info.bits_per_pixel, 8u);
    ASSERT_EQ(output->preview_sheets.size(), 1u);
    ASSERT_EQ(output->preview_sheets[0].items.size(), 1u);
    out.item = output->preview_sheets[0].items[0];
    ASSERT_FALSE(out.item.rotated);
  }

  // The RIP output made of the file at path: its sheets as the RIP laid them out, and its
  // printer file; null until there is one.
  const RipOutputRecord* output_of(const std::string& path) const {
    for (const auto& [id, record] : service->rip_outputs.records) {
      for (const ryn::qtui::PreviewSheet& sheet : record.preview_sheets) {
        for (const ryn::qtui::PreviewSheetItem& item : sheet.items) {
          if (item.image_path == path) return &record;
        }
      }
    }
    return nullptr;
  }
};

// The operator's File > Exit in whichever window shows the menu; false when none does.
inline bool trigger_file_exit() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    for (QAction* action : widget->findChildren<QAction*>()) {
      if (action->text() == "E&xit") {
        action->trigger();
        return true;
      }
    }
  }
  return false;
}

// A Direct Print item of the printer file `sheet` at the end of the queue, as the window shows it.
inline void queue_direct_print_sheet(ProductQtRuntimeService& service, const std::string& sheet) {
  const std::uint64_t order = service.next_direct_print_order;
  DirectPrintQueueItem item;
  item.id = "direct:" + std::to_string(order);
  item.title = "sheet";
  item.output_path = sheet;
  item.order_index = order;
  service.direct_print_queue.push_back(item);
  service.next_direct_print_order = order + 1;
  ++service.runtime_state.revision;
}

// What main installs before the controller runs, and the controller of a child program that
// runs the real window in this test program's own QApplication (its session still to be set).
// Its diagnostics take `program` (by default `dir` / "program" / "qelvo_gui") as the program's
// path, so that the log a program keeps beside itself lies in the test's own folder, never
// beside the test program.
inline ryn::app::ProductControllerHooks child_program_controller(const fs::path& dir,
                                                                 fs::path program = {}) {
  if (program.empty()) program = dir / "program" / "qelvo_gui";
  static QtProductGuiPlatformServices platform;
  set_product_gui_platform_services(&platform);
  install_product_gui_runtime_desktop(ryn::app::make_program_runtime_desktop());
  ryn::qtui::install_runtime_window_refresh_hooks();
  install_main_window_close_hook(&ryn::qtui::close_main_window_async);
  ryn::app::ProductControllerHooks controller = ryn::app::default_product_controller_hooks();
  controller.create_qt_application = [] { return true; };  // the test program's own
  controller.startup_steps.initialize_diagnostics = [program] {
    ryn::DiagnosticsOptions options;
    options.app_name = "QELVO GUI";
    options.log_base_name = "qelvo_gui";
    ryn::initialize_diagnostics_with(options, program.string(),
                                     qelvo_test::env_or_empty("QELVO_CONFIG_HOME"));
  };
  controller.end_main_window = &ryn::qtui::end_main_window;
  return controller;
}

// The window session such a child runs: the program's own runtime hooks, and no offer of a
// bundled colour configuration to wait for (the child sets its own window shell).
inline ryn::app::GuiSessionHooks child_session_hooks() {
  ryn::app::GuiSessionHooks session = ryn::app::gui_session_hooks();
  session.runtime_hooks = &make_program_runtime_hooks;
  session.should_offer_bundled_color_config = [](const ryn::RipSettings&) { return false; };
  return session;
}

}  // namespace program_road
