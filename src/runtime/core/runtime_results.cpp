/*
 * Holds the process-wide callbacks through which the runtime reaches the main window, and builds
 * the results, notices and status texts that tell how a command ended. An install function stores
 * a callback under one mutex; the matching request copies it out under that mutex and calls it
 * after unlocking. A request made before installation has no effect. The report functions update
 * the runtime state first and ask for a window refresh afterwards. The remaining helpers normalize
 * paths, clamp percentages, classify status texts and fill preview labels.
 */
#include "runtime/core/runtime_results.h"

#include <cmath>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "ai/ai_upscale_run.h"
#include "ai/background_removal.h"
#include "core/ascii.h"
#include "core/utf8.h"
#include "nesting/label_layout.h"
#include "nesting/preview_sheet.h"
#include "runtime/core/runtime_text_rules.h"

namespace ryn::gui::runtime {
namespace {

// The mutex guards the slots, not the calls made through them. An empty function means that
// nothing is installed; installing again replaces the earlier callback.
struct Hooks {
  std::mutex mutex;
  std::function<void()> refresh;
  std::function<bool(int)> scheduled_refresh;
  std::function<bool()> close;
  std::function<bool(std::function<void()>)> application_exit;
  std::function<void(const std::string&, const DiagnosticsBreadcrumbFields&)> breadcrumb;
};

// Built on first use, so an install made during another file's static initialization still finds
// it ready.
Hooks& hooks() {
  static Hooks instance;
  return instance;
}

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

void install_main_window_refresh_hook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hooks().mutex);
  hooks().refresh = std::move(hook);
}

void install_main_window_scheduled_refresh_hook(std::function<bool(int delay_ms)> hook) {
  std::lock_guard<std::mutex> lock(hooks().mutex);
  hooks().scheduled_refresh = std::move(hook);
}

void install_main_window_close_hook(std::function<bool()> hook) {
  std::lock_guard<std::mutex> lock(hooks().mutex);
  hooks().close = std::move(hook);
}

bool request_main_window_close() {
  std::function<bool()> hook;
  {
    std::lock_guard<std::mutex> lock(hooks().mutex);
    // Copied so that the call happens after the lock is released: std::mutex is not recursive, and
    // a hook that installs or requests another hook would otherwise deadlock.
    hook = hooks().close;
  }
  // False means either that no hook is installed or that the hook refused; the caller cannot tell
  // which.
  return hook && hook();
}

void install_application_exit_hook(std::function<bool(std::function<void()> before)> hook) {
  std::lock_guard<std::mutex> lock(hooks().mutex);
  hooks().application_exit = std::move(hook);
}

bool queue_application_exit(std::function<void()> before) {
  std::function<bool(std::function<void()>)> hook;
  {
    std::lock_guard<std::mutex> lock(hooks().mutex);
    hook = hooks().application_exit;
  }
  // Without a hook, `before` is dropped without being run and the result is false.
  return hook && hook(std::move(before));
}

bool schedule_main_window_refresh(int delay_ms) {
  std::function<bool(int)> hook;
  {
    std::lock_guard<std::mutex> lock(hooks().mutex);
    hook = hooks().scheduled_refresh;
  }
  return hook ? hook(delay_ms) : false;
}

void install_diagnostics_breadcrumb_hook(
    std::function<void(const std::string&, const DiagnosticsBreadcrumbFields&)> hook) {
  std::lock_guard<std::mutex> lock(hooks().mutex);
  hooks().breadcrumb = std::move(hook);
}

void request_main_window_refresh() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(hooks().mutex);
    hook = hooks().refresh;
  }
  if (hook) hook();
}

void record_diagnostics_breadcrumb(const std::string& name,
                                   const DiagnosticsBreadcrumbFields& fields) {
  std::function<void(const std::string&, const DiagnosticsBreadcrumbFields&)> hook;
  {
    std::lock_guard<std::mutex> lock(hooks().mutex);
    hook = hooks().breadcrumb;
  }
  // The hook runs on the caller's thread and gets references, so one that keeps the name or fields
  // for later must copy them.
  if (hook) hook(name, fields);
}

// Returns whether the message was logged. One containing either of the two AI setup texts is
// logged only if first_said accepts that text; other messages are logged each time.
bool log_warning(ProductGuiRuntimeState& state, const std::string& message) {
  for (const char* missing : {kAiNotConfigured, kRealEsrganNotFound}) {
    if (message.find(missing) != std::string::npos && !state.first_said(missing)) return false;
  }
  state.append_log_line("[WARN] " + message);
  return true;
}

qtui::CommandResult report_command_failure(ProductGuiRuntimeState& state, std::string message,
                                           std::string code) {
  record_diagnostics_breadcrumb("runtime_command_failed", {{"code", code}});
  RuntimeNotice notice = make_runtime_notice(code, "Runtime command unavailable", message);
  notice.blocking = false;
  notice.warning = true;
  state.set_notice(std::move(notice));
  set_runtime_status_text(state, message);
  // Asked for after the notice and status are set, so a hook that reads the state at once finds
  // both. The strings are moved only in the return below, since the steps above still need them.
  request_main_window_refresh();
  return make_failed_result(std::move(code), std::move(message));
}

qtui::CommandResult report_import_failure(ProductGuiRuntimeState& state, qtui::CommandResult result) {
  // A failed ZIP import gets only the status text and a refresh: no warning line, breadcrumb or
  // notice from here.
  if (result.code == "product_gui_runtime.import_zip_failed") {
    set_runtime_status_text(state, result.message);
    request_main_window_refresh();
    return result;
  }
  state.append_log_line("[WARN] " + result.message);
  return report_command_failure(state, std::move(result.message), std::move(result.code));
}

// Safe to apply to a result that was perhaps reported already: successes, failures without text
// and failures whose message the pending notice shows come back unchanged. Only the message is
// compared, not the code.
qtui::CommandResult report_unsaid_failure(ProductGuiRuntimeState& state, qtui::CommandResult result) {
  if (result.status == 0 || result.message.empty()) return result;
  if (state.notice_pending && state.notice.message == result.message) return result;
  return report_command_failure(state, std::move(result.message), std::move(result.code));
}

qtui::CommandResult report_command_success(ProductGuiRuntimeState& state, std::string message,
                                           std::string code) {
  set_runtime_status_text(state, message);
  state.append_log_line(message);
  request_main_window_refresh();
  qtui::CommandResult result;
  result.status = 0;
  result.code = std::move(code);
  result.message = std::move(message);
  return result;
}

qtui::CommandResult make_ok_result(std::string code) {
  qtui::CommandResult result;
  result.status = 0;
  result.code = std::move(code);
  return result;
}

// For a success with no text to show: the window refreshes, while the status text and log stay as
// they are.
qtui::CommandResult make_success_result(std::string code) {
  request_main_window_refresh();
  return make_ok_result(std::move(code));
}

// The first match wins, so the order of the tests is part of the result: "Sending preview to
// printer" gives "preview_or_nest", and "Printer ready" gives "tcp_output".
std::string runtime_status_text(std::string status_text) {
  ascii_lower_in_place(status_text);
  const std::string& t = status_text;
  if (t.empty()) return "empty";
  if (contains(t, "reading") && contains(t, "file")) return "reading_files";
  if (contains(t, "ripping") || contains(t, "rip job") || contains(t, "rip jobs")) {
    return "ripping";
  }
  if (contains(t, "preview") || contains(t, "calculating nest") || contains(t, "recalculating")) {
    return "preview_or_nest";
  }
  if (contains(t, "printer") || contains(t, "tcp") || contains(t, "sending")) return "tcp_output";
  if (contains(t, "update")) return "updater";
  if (contains(t, "hot folder")) return "hotfolder";
  if (contains(t, "ready")) return "ready";
  return "other";
}

int clamp_percent(float percent) {
  if (!std::isfinite(percent)) return 0;
  const double rounded = std::round(static_cast<double>(percent));  // halves away from zero
  // The range is tested on the double, before the cast, because casting a value outside int's
  // range is undefined. 100.5 rounds to 101 and gives 100; NaN and infinities have already given
  // 0.
  if (rounded >= 101.0) return 100;
  if (rounded < 0.0) return 0;
  return static_cast<int>(rounded);
}

namespace {

// An absolute path with neither an empty, a "." nor a ".." part, nor a backslash, is its own
// normal form: the list's paths mostly are, and a removal of thousands of rows asks for each.
bool already_absolute_and_normal(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.find('\\') != std::string::npos) return false;
  std::size_t part = 1;  // where the part after the last separator begins
  // Runs one step past the last character so that the final part is checked like the others. In
  // "/a/../b" the part ending at index 5 is "..", which sends the path to the full normalization;
  // "/a/" passes, as a trailing separator belongs to the normal form.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    const std::size_t length = i - part;
    const bool last = i == path.size();
    if (length == 0 && !last) return false;  // "//"
    if (length == 1 && path[part] == '.') return false;
    if (length == 2 && path[part] == '.' && path[part + 1] == '.') return false;
    part = i + 1;
  }
  return true;
}

}  // namespace

// Works on the text alone, apart from asking for the current folder: "/a/../b" becomes "/b"
// without resolving links or needing the file to exist. If the absolute path cannot be found, the
// path is normalized as given.
std::string absolute_normal_path_utf8(const std::string& path) {
  if (path.empty()) return {};
  if (already_absolute_and_normal(path)) return path;
  std::filesystem::path value(path);
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(value, ec);
  if (ec) absolute = value;
  std::string text = absolute.lexically_normal().string();
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

// True only for paths strictly below the folder; the folder itself and empty input give false.
bool path_is_within_folder(const std::string& path, const std::string& folder) {
  std::string p = absolute_normal_path_utf8(path);
  std::string f = absolute_normal_path_utf8(folder);
  // A folder written with its trailing separator is still that folder, not inside it.
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || f.empty() || p == f) return false;
  // The separator makes the prefix end at a whole part: "/jobs/ab" begins with "/jobs/a" but not
  // with "/jobs/a/". The root already ends in one.
  if (f.back() != '/') f += '/';
  return p.compare(0, f.size(), f) == 0;
}

// A result of 0 covers an empty file, an empty path and a size that could not be read alike.
std::uint64_t file_size_or_zero(const std::string& path) {
  if (path.empty()) return 0;
  std::error_code ec;
  const std::uintmax_t bytes = std::filesystem::file_size(std::filesystem::path(path), ec);
  return ec ? 0 : static_cast<std::uint64_t>(bytes);
}

// Appends to the labels already present, so a second call for the same preview would double them.
// The scale only enters the layout; its results are copied field by field.
void build_preview_sheet_labels(qtui::PreviewSheet& sheet_preview, const Sheet& sheet,
                                const SheetAnnotationSettings& settings, float scale) {
  const std::vector<SheetLabel> labels = layout_file_name_labels(sheet, settings, scale);
  sheet_preview.labels.reserve(sheet_preview.labels.size() + labels.size());
  for (const SheetLabel& label : labels) {
    qtui::PreviewSheetLabel preview;
    preview.text = label.text;
    preview.logo_path = label.logo_path;
    preview.x_in = label.x_in;
    preview.y_in = label.y_in;
    preview.width_in = label.width_in;
    preview.height_in = label.height_in;
    preview.font_height_in = label.font_height_in;
    preview.logo_height_in = label.logo_height_in;
    preview.color_rgb = label.color_rgb;
    preview.font_family = label.font_family;
    preview.bold = label.bold;
    preview.italic = label.italic;
    preview.underline = label.underline;
    preview.has_logo = label.has_logo;
    sheet_preview.labels.push_back(std::move(preview));
  }
}

// A label that is not complete UTF-8 is passed over for the entry's id, then for a fixed text.
std::string color_config_display_name(const ColorConfigPresetEntry& entry) {
  if (is_complete_utf8(entry.label)) return entry.label;
  if (!entry.choice_id.empty()) return entry.choice_id;
  return "Color config";
}

}  // namespace ryn::gui::runtime
