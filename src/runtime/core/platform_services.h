#pragma once

// The desktop services the GUI runtime asks for instead of calling the system or building a
// dialog itself: message boxes, three choice dialogs, opening a folder, moving a folder to the
// trash, the program's own folders, the AI pack installer run, the updater start and an
// optional platform app updater (none here).
//
// product_gui_platform_services() gives the instance the program installed at start (the Qt
// one, which sits with the Qt layer); with none installed, a headless one that gives every
// dialog's safe answer, as the Qt one does without a Qt application.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/ui_language.h"

namespace ryn::gui::runtime {

// ProductGuiMessageKind values.
inline constexpr std::int32_t kProductGuiMessageInformation = 0;
inline constexpr std::int32_t kProductGuiMessageWarning = 1;
inline constexpr std::int32_t kProductGuiMessageCritical = 2;
inline constexpr std::int32_t kProductGuiMessageQuestion = 3;

// Every request that can show a window starts with the parent's native window id (0 none).
struct ProductGuiMessageRequest {
  std::uint64_t parent_window_id = 0;
  std::string title;
  std::string text;
  std::int32_t kind = kProductGuiMessageInformation;
};

enum class ProductGuiArchiveCleanupChoice : std::int32_t {
  open_old_folder = 0,
  delete_old_folder = 1,
  keep_old_folder = 2,
  do_not_remind = 3,
};

struct ProductGuiArchiveCleanupPromptRequest {
  std::uint64_t parent_window_id = 0;
  std::string title;
  std::string heading;  // may be empty
  std::string body;
  std::string open_label;
  std::string delete_label;
  std::string keep_label;
  std::string do_not_remind_label;
  ProductGuiArchiveCleanupChoice default_choice = ProductGuiArchiveCleanupChoice::keep_old_folder;
};

// choose_color_config answers: 0 the first option, 1 the second, 2 skip.
inline constexpr std::int32_t kColorConfigFirstOption = 0;
inline constexpr std::int32_t kColorConfigSecondOption = 1;
inline constexpr std::int32_t kColorConfigSkip = 2;

struct ProductGuiColorConfigChoiceRequest {
  std::uint64_t parent_window_id = 0;
  std::string title;
  std::string text;
  std::string first_option_label;
  std::string second_option_label;
  std::string skip_label;  // "Cancel" when empty
  bool first_option_available = false;
  bool second_option_available = false;
};

enum class ProductGuiSettingsRecoveryChoice : std::int32_t {
  repair_and_load = 0,
  reset_to_defaults = 1,
  use_session_defaults = 2,
  retry = 3,
  exit = 4,
};

struct ProductGuiSettingsRecoveryRequest {
  std::uint64_t parent_window_id = 0;
  std::string title;
  std::string message;
  std::string repair_label;
  std::string reset_label;
  std::string session_defaults_label;
  std::string retry_label;
  std::string exit_label;
  bool repair_offered = false;
  bool reset_offered = false;
  bool session_defaults_offered = false;
};

// One nest entry of the file-row menu: kind 1 the new nest, 0 an existing nest shown by its
// name; other kinds are not shown.
struct ProductGuiNestMenuEntry {
  std::int32_t kind = 0;
  std::string name;
};

// A preparation-row context menu at a physical screen point. The answer is the menu's action
// code, 0 when nothing was chosen; the file-row menu's nest entries answer 1000 with the chosen
// entry's position.
struct ProductGuiRowMenuRequest {
  int x = 0;
  int y = 0;
  UiLanguage language = UiLanguage::English;
  // Why the entries that nest the rows ("Add to new nest", "Add to nest") or size them ("Edit
  // Size...", and a nest's "Send to RIP") cannot act: their files cannot be read. Empty: they can.
  // Such entries are greyed, with this text as their tool tip.
  std::string nest_blocked;
  std::string size_blocked;
  // The row's file (a nest: one of its files) changed since it was read and a RIP was refused for
  // it: the menu offers to take the file as it is now.
  bool source_changed = false;
};

struct ProductGuiDesktopResult {
  bool ok = false;
  std::string error;  // empty on success
};

// Result of the platform-updater operations and of the updater start. The two texts belong to
// the update code that reads them.
struct ProductGuiPlatformUpdateResult {
  bool handled = false;     // the platform service took the request
  bool ok = false;          // and it succeeded
  bool ready = false;       // the platform app updater is ready
  bool busy = false;        // an update check is running
  bool has_result = false;  // a finished check result is present
  bool update_available = false;
  std::uint64_t result_serial = 0;  // a new value marks a new finished check
  std::string latest_version;
  std::string latest_build_id;
  std::string code;  // short status word
  std::string message;
};

// The AI pack installer run: see silent_installer.h.
struct ProductGuiSilentInstallerRequest {
  std::filesystem::path installer_path;
  std::function<bool()> cancel_requested;  // may be empty; true cancels the run
  std::filesystem::path model_path;        // may be empty: a file the installer writes
  std::uint64_t model_expected_bytes = 0;  // its final size; 0 unknown
  std::function<void(const std::string&)> progress;  // may be empty
};

struct ProductGuiUpdaterStartRequest {
  std::uint64_t parent_window_id = 0;  // not read here
  std::string download_url;
  std::string fallback_download_url;
  std::string sha256;
  std::vector<std::string> required_payload_files;
};

class ProductGuiPlatformServices {
 public:
  virtual ~ProductGuiPlatformServices() = default;
  virtual void show_message(const ProductGuiMessageRequest& request) = 0;
  virtual ProductGuiArchiveCleanupChoice choose_archive_cleanup(const ProductGuiArchiveCleanupPromptRequest& request) = 0;
  virtual std::int32_t choose_color_config(const ProductGuiColorConfigChoiceRequest& request) = 0;
  virtual ProductGuiSettingsRecoveryChoice choose_settings_recovery(const ProductGuiSettingsRecoveryRequest& request) = 0;
  virtual ProductGuiDesktopResult open_folder(const std::filesystem::path& folder) = 0;
  virtual bool move_to_recycle_bin(const std::filesystem::path& path, std::string* error) = 0;
  virtual std::filesystem::path executable_directory() = 0;
  virtual std::filesystem::path components_directory(const std::string& component_id) = 0;
  virtual bool run_silent_installer(const ProductGuiSilentInstallerRequest& request, std::string* error) = 0;
  virtual bool has_platform_app_updater() = 0;
  virtual std::string update_check_notice() = 0;
  virtual ProductGuiPlatformUpdateResult start_platform_app_updater() = 0;
  virtual ProductGuiPlatformUpdateResult start_platform_update_check() = 0;
  virtual ProductGuiPlatformUpdateResult platform_update_status() = 0;
  virtual ProductGuiPlatformUpdateResult open_platform_update_check() = 0;
  virtual ProductGuiPlatformUpdateResult start_updater_process(const ProductGuiUpdaterStartRequest& request) = 0;
  // The three preparation-row menus; the headless answer is 0.
  virtual std::int32_t show_file_row_menu(const ProductGuiRowMenuRequest& request,
                                          const std::vector<ProductGuiNestMenuEntry>& nests,
                                          std::size_t& chosen_nest) = 0;
  virtual std::int32_t show_nest_file_row_menu(const ProductGuiRowMenuRequest& request) = 0;
  virtual std::int32_t show_nest_row_menu(const ProductGuiRowMenuRequest& request) = 0;
};

// Every service that needs no window, and the safe answer of every one that does: nothing shown,
// the request's default (archive cleanup), skip (colour config), exit (settings recovery),
// "Qt application is not available." (open folder, trash). The Qt services derive from it.
class HeadlessProductGuiPlatformServices : public ProductGuiPlatformServices {
 public:
  void show_message(const ProductGuiMessageRequest& request) override;
  ProductGuiArchiveCleanupChoice choose_archive_cleanup(const ProductGuiArchiveCleanupPromptRequest& request) override;
  std::int32_t choose_color_config(const ProductGuiColorConfigChoiceRequest& request) override;
  ProductGuiSettingsRecoveryChoice choose_settings_recovery(const ProductGuiSettingsRecoveryRequest& request) override;
  ProductGuiDesktopResult open_folder(const std::filesystem::path& folder) override;
  bool move_to_recycle_bin(const std::filesystem::path& path, std::string* error) override;
  std::filesystem::path executable_directory() override;
  std::filesystem::path components_directory(const std::string& component_id) override;
  bool run_silent_installer(const ProductGuiSilentInstallerRequest& request, std::string* error) override;
  bool has_platform_app_updater() override;
  std::string update_check_notice() override;
  ProductGuiPlatformUpdateResult start_platform_app_updater() override;
  ProductGuiPlatformUpdateResult start_platform_update_check() override;
  ProductGuiPlatformUpdateResult platform_update_status() override;
  ProductGuiPlatformUpdateResult open_platform_update_check() override;
  ProductGuiPlatformUpdateResult start_updater_process(const ProductGuiUpdaterStartRequest& request) override;
  std::int32_t show_file_row_menu(const ProductGuiRowMenuRequest& request,
                                  const std::vector<ProductGuiNestMenuEntry>& nests,
                                  std::size_t& chosen_nest) override;
  std::int32_t show_nest_file_row_menu(const ProductGuiRowMenuRequest& request) override;
  std::int32_t show_nest_row_menu(const ProductGuiRowMenuRequest& request) override;
};

// The installed instance, else the process-wide headless one (created on first use).
ProductGuiPlatformServices& product_gui_platform_services();
// Installs the program's instance (it must outlive every use); null goes back to the headless
// one. Called at start, before any worker asks.
void set_product_gui_platform_services(ProductGuiPlatformServices* services);

// The folder checks of open_folder: "Folder path is empty." / "Folder path does not exist.";
// ok when the path is an existing folder (links followed).
ProductGuiDesktopResult check_folder_to_open(const std::filesystem::path& folder);

}  // namespace ryn::gui::runtime
