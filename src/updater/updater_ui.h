#pragma once

// What the updater shows the user: the progress window (its phases, the download's progress and
// the Force close button) and the message boxes, the browser and the clipboard. One small
// interface, so the update run does not care whether a Qt window, standard error (no display)
// or a test stands behind it. Every box is titled "QELVO Updater" and has no owner window.

#include <cstdint>
#include <memory>
#include <string>

#include "update/package_download.h"

namespace ryn::updater {

inline constexpr const char* kUpdaterTitle = "QELVO Updater";

enum class UpdaterBoxIcon { error, warning, information };
enum class UpdaterBoxAnswer { ok, yes, no, cancel };

class UpdaterUi : public UpdateProgressView {
 public:
  // The progress window: made by the first phase or progress report.
  void set_phase(const std::string& status, const std::string& detail, int percent) override = 0;
  void report_download_progress(const std::string& origin_role, std::uint64_t done,
                                std::uint64_t total, std::uint64_t bytes_per_second) override = 0;
  // Whether the window was ever made and still stands.
  virtual bool window_shown() const = 0;
  // Removes the window (and drains the events it leaves); nothing when there is none.
  virtual void destroy_window() = 0;
  // The Force close button: shown and enabled while available; a click sets the request, which
  // withdrawing the availability clears.
  virtual void set_force_close_available(bool available) = 0;
  virtual bool force_close_requested() const = 0;
  // Handles what is waiting (clicks, repaints) without blocking.
  virtual void drain_events() = 0;

  // A box with one OK button.
  virtual void show_box(const std::string& text, UpdaterBoxIcon icon) = 0;
  // A box with Yes, No and Cancel; closing it answers Cancel.
  virtual UpdaterBoxAnswer ask_yes_no_cancel(const std::string& text, UpdaterBoxIcon icon) = 0;
  virtual bool open_in_browser(const std::string& url) = 0;
  virtual bool copy_text_to_clipboard(const std::string& text) = 0;
};

// Without a display: each status, detail and progress line goes to standard error, each box
// writes its text there and answers Cancel, Force close is never offered, and neither the
// browser nor the clipboard can be reached.
std::unique_ptr<UpdaterUi> make_stderr_updater_ui();

// "0 B" .. "1023 B", then one decimal and " KB", " MB" or " GB".
std::string format_byte_size(std::uint64_t bytes);

// The status and detail of a progress report for an origin role, and its byte line:
// "<done> of <total>" (or "<done> downloaded" without a total), then "  (<rate>/s)" when the
// rate is known. `percent` is -1 without a total, else done * 100 / total, at most 100.
struct DownloadProgressTexts {
  std::string status;
  std::string detail;
  std::string bytes_line;
  int percent = -1;
};
DownloadProgressTexts download_progress_texts(const std::string& origin_role, std::uint64_t done,
                                              std::uint64_t total, std::uint64_t bytes_per_second);

// True when any of QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY is set and not empty.
bool display_available();

}  // namespace ryn::updater
