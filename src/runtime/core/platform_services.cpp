#include "runtime/core/platform_services.h"

#include <atomic>
#include <system_error>

#include "core/platform_paths.h"
#include "runtime/core/silent_installer.h"
#include "runtime/core/updater_start.h"

namespace ryn::gui::runtime {
namespace {

constexpr const char* kNoQtApplication = "Qt application is not available.";

std::atomic<ProductGuiPlatformServices*> installed_services{nullptr};

}  // namespace

void HeadlessProductGuiPlatformServices::show_message(const ProductGuiMessageRequest&) {}

ProductGuiArchiveCleanupChoice HeadlessProductGuiPlatformServices::choose_archive_cleanup(
    const ProductGuiArchiveCleanupPromptRequest& request) {
  return request.default_choice;
}

std::int32_t HeadlessProductGuiPlatformServices::choose_color_config(const ProductGuiColorConfigChoiceRequest&) {
  return kColorConfigSkip;
}

ProductGuiSettingsRecoveryChoice HeadlessProductGuiPlatformServices::choose_settings_recovery(
    const ProductGuiSettingsRecoveryRequest&) {
  return ProductGuiSettingsRecoveryChoice::exit;
}

ProductGuiDesktopResult HeadlessProductGuiPlatformServices::open_folder(const std::filesystem::path& folder) {
  ProductGuiDesktopResult result = check_folder_to_open(folder);
  if (!result.ok) return result;
  return {false, kNoQtApplication};
}

bool HeadlessProductGuiPlatformServices::move_to_recycle_bin(const std::filesystem::path& path, std::string* error) {
  if (error != nullptr) error->clear();
  const char* text = path.empty() ? "Archive root path is empty." : kNoQtApplication;
  if (error != nullptr) *error = text;
  return false;
}

std::filesystem::path HeadlessProductGuiPlatformServices::executable_directory() {
  const AppPathResult folder = ryn::executable_directory();
  if (!folder.ok) return {};
  return std::filesystem::path(folder.path);
}

std::filesystem::path HeadlessProductGuiPlatformServices::components_directory(const std::string& component_id) {
  const std::string local_data = local_data_home();
  if (local_data.empty()) return {};
  return std::filesystem::path(local_data) / "QELVO" / "components" / component_id;
}

bool HeadlessProductGuiPlatformServices::run_silent_installer(const ProductGuiSilentInstallerRequest& request,
                                                              std::string* error) {
  return run_ai_pack_silent_installer(request, error);
}

bool HeadlessProductGuiPlatformServices::has_platform_app_updater() { return false; }

std::string HeadlessProductGuiPlatformServices::update_check_notice() {
  return "Application update checks are handled by the shared updater.";
}

ProductGuiPlatformUpdateResult HeadlessProductGuiPlatformServices::start_platform_app_updater() { return {}; }
ProductGuiPlatformUpdateResult HeadlessProductGuiPlatformServices::start_platform_update_check() { return {}; }
ProductGuiPlatformUpdateResult HeadlessProductGuiPlatformServices::platform_update_status() { return {}; }
ProductGuiPlatformUpdateResult HeadlessProductGuiPlatformServices::open_platform_update_check() { return {}; }

ProductGuiPlatformUpdateResult HeadlessProductGuiPlatformServices::start_updater_process(
    const ProductGuiUpdaterStartRequest& request) {
  return start_updater_helper(request);
}

std::int32_t HeadlessProductGuiPlatformServices::show_file_row_menu(
    const ProductGuiRowMenuRequest&, const std::vector<ProductGuiNestMenuEntry>&, std::size_t&) {
  return 0;
}

std::int32_t HeadlessProductGuiPlatformServices::show_nest_file_row_menu(
    const ProductGuiRowMenuRequest&) {
  return 0;
}

std::int32_t HeadlessProductGuiPlatformServices::show_nest_row_menu(
    const ProductGuiRowMenuRequest&) {
  return 0;
}

ProductGuiPlatformServices& product_gui_platform_services() {
  if (ProductGuiPlatformServices* services = installed_services.load(std::memory_order_acquire)) return *services;
  static HeadlessProductGuiPlatformServices headless;  // thread-safe one-time initialisation
  return headless;
}

void set_product_gui_platform_services(ProductGuiPlatformServices* services) {
  installed_services.store(services, std::memory_order_release);
}

ProductGuiDesktopResult check_folder_to_open(const std::filesystem::path& folder) {
  if (folder.empty()) return {false, "Folder path is empty."};
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec) || ec) return {false, "Folder path does not exist."};
  return {true, ""};
}

}  // namespace ryn::gui::runtime
