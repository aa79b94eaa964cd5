#pragma once

// The "Nesting Settings" dialog: the nesting mode of new nests and what an import of archives,
// folders and multi-page PDFs produces (four hot-folder settings fields; the others pass through).

#include <QDialog>
#include <QPointer>

#include <string>

#include "runtime/core/runtime_desktop.h"

class QCheckBox;
class QComboBox;

namespace ryn {

// "box", "vector" or "vector_grouped" for a stored mode in any letter case; "box" for anything
// unknown.
std::string normalize_nesting_mode(const std::string& text);

class NestingSettingsQtDialog : public QDialog {
 public:
  explicit NestingSettingsQtDialog(const gui::runtime::NestingSettingsDialogRequest& request);
  ~NestingSettingsQtDialog() override;

  gui::runtime::NestingSettingsDialogResult read_nesting_settings() const;

 private:
  UiLanguage language_;
  std::string saved_mode_;
  HotFolderSettings import_settings_;
  QPointer<QComboBox> mode_combo_;
  QPointer<QComboBox> archive_combo_;
  QPointer<QComboBox> folder_combo_;
  QPointer<QCheckBox> pdf_auto_nest_box_;
  QPointer<QCheckBox> archive_auto_rip_box_;
};

// True on OK with `result` filled; otherwise `result` stays as it was. False without a Qt
// application.
bool show_nesting_settings_dialog(const gui::runtime::NestingSettingsDialogRequest& request,
                                  gui::runtime::NestingSettingsDialogResult& result);

}  // namespace ryn
