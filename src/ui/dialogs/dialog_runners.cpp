#include "ui/dialogs/dialog_runners.h"

#include "ui/dialogs/language_dialog.h"
#include "ui/dialogs/nesting_settings_dialog.h"
#include "ui/dialogs/update_dialogs.h"

namespace ryn {

void add_settings_dialog_runners(gui::runtime::ProductGuiRuntimeDesktop& desktop) {
  desktop.show_language_dialog = [](UiLanguage current, const std::string& units,
                                    UiLanguage dialog_language, UiLanguage& chosen,
                                    std::string& chosen_units) {
    return show_language_dialog(current, units, dialog_language, chosen, chosen_units);
  };
  desktop.show_nesting_settings_dialog =
      [](const gui::runtime::NestingSettingsDialogRequest& request,
         gui::runtime::NestingSettingsDialogResult& result) {
        return show_nesting_settings_dialog(request, result);
      };
  desktop.show_update_dialog = [](const UpdateDialogOps& ops) { return show_update_dialog(ops); };
  desktop.show_whats_new_dialog = [](const WhatsNewViewModel& content) {
    return show_whats_new_dialog(content);
  };
}

}  // namespace ryn
