#pragma once

// The platform services on Qt: the message and choice dialogs in the dark look, opening folders
// through the desktop, the freedesktop trash. Without a Qt application each dialog gives the
// headless safe answer. The program installs one instance at start
// (set_product_gui_platform_services); dialogs run on the GUI thread only.

#include "runtime/core/platform_services.h"

namespace ryn::gui::runtime {

class QtProductGuiPlatformServices : public HeadlessProductGuiPlatformServices {
 public:
  void show_message(const ProductGuiMessageRequest& request) override;
  ProductGuiArchiveCleanupChoice choose_archive_cleanup(const ProductGuiArchiveCleanupPromptRequest& request) override;
  std::int32_t choose_color_config(const ProductGuiColorConfigChoiceRequest& request) override;
  ProductGuiSettingsRecoveryChoice choose_settings_recovery(const ProductGuiSettingsRecoveryRequest& request) override;
  ProductGuiDesktopResult open_folder(const std::filesystem::path& folder) override;
  // Moves the path to the freedesktop trash (QFile::moveToTrash); works without a Qt application.
  bool move_to_recycle_bin(const std::filesystem::path& path, std::string* error) override;
  // The row menus of row_context_menus.h (the file-row menu with its settings entries).
  std::int32_t show_file_row_menu(const ProductGuiRowMenuRequest& request,
                                  const std::vector<ProductGuiNestMenuEntry>& nests,
                                  std::size_t& chosen_nest) override;
  std::int32_t show_nest_file_row_menu(const ProductGuiRowMenuRequest& request) override;
  std::int32_t show_nest_row_menu(const ProductGuiRowMenuRequest& request) override;
};

}  // namespace ryn::gui::runtime
