#include "updater/updater_ui.h"

#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace ryn::updater {

std::string format_byte_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.setf(std::ios::fixed);
  out.precision(1);
  if (bytes >= 1073741824ULL) {
    out << static_cast<double>(bytes) / 1073741824.0 << " GB";
  } else if (bytes >= 1048576ULL) {
    out << static_cast<double>(bytes) / 1048576.0 << " MB";
  } else {
    out << static_cast<double>(bytes) / 1024.0 << " KB";
  }
  return out.str();
}

DownloadProgressTexts download_progress_texts(const std::string& origin_role, std::uint64_t done,
                                              std::uint64_t total, std::uint64_t bytes_per_second) {
  DownloadProgressTexts t;
  if (origin_role == kFallbackDownloadLabel) {
    t.status = "Downloading update from RF mirror...";
    t.detail = "Primary server was unavailable. Using RF fallback.";
  } else {
    t.status = "Downloading update...";
    t.detail = "Please wait while the update package is downloaded.";
  }
  if (total > 0) {
    const std::uint64_t percent = done >= total ? 100 : done * 100 / total;
    t.percent = static_cast<int>(percent);
    t.bytes_line = format_byte_size(done) + " of " + format_byte_size(total);
  } else {
    t.percent = -1;
    t.bytes_line = format_byte_size(done) + " downloaded";
  }
  if (bytes_per_second != 0) t.bytes_line += "  (" + format_byte_size(bytes_per_second) + "/s)";
  return t;
}

bool display_available() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

namespace {

class StderrUpdaterUi final : public UpdaterUi {
 public:
  void set_phase(const std::string& status, const std::string& detail, int percent) override {
    shown_ = true;
    std::string line = "[QELVO Updater] " + status;
    if (!detail.empty()) line += " " + detail;
    if (percent >= 0) line += " (" + std::to_string(percent > 100 ? 100 : percent) + "%)";
    write(line);
  }
  void report_download_progress(const std::string& origin_role, std::uint64_t done,
                                std::uint64_t total, std::uint64_t bytes_per_second) override {
    shown_ = true;
    const DownloadProgressTexts t = download_progress_texts(origin_role, done, total, bytes_per_second);
    if (t.status != last_status_) {
      last_status_ = t.status;
      write("[QELVO Updater] " + t.status + " " + t.detail);
    }
    write("[QELVO Updater] " + t.bytes_line);
  }
  bool window_shown() const override { return shown_; }
  void destroy_window() override { shown_ = false; }
  void set_force_close_available(bool) override {}
  bool force_close_requested() const override { return false; }
  void drain_events() override {}
  void show_box(const std::string& text, UpdaterBoxIcon) override {
    write(std::string(kUpdaterTitle) + ": " + text);
  }
  UpdaterBoxAnswer ask_yes_no_cancel(const std::string& text, UpdaterBoxIcon) override {
    write(std::string(kUpdaterTitle) + ": " + text);
    return UpdaterBoxAnswer::cancel;
  }
  bool open_in_browser(const std::string&) override { return false; }
  bool copy_text_to_clipboard(const std::string&) override { return false; }

 private:
  static void write(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  bool shown_ = false;
  std::string last_status_;
};

}  // namespace

std::unique_ptr<UpdaterUi> make_stderr_updater_ui() { return std::make_unique<StderrUpdaterUi>(); }

}  // namespace ryn::updater
