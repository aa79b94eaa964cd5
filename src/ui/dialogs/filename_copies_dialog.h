#pragma once

#include <nlohmann/json_fwd.hpp>

// The "Filename Copies" dialog: whether an imported file's copy count is read from its name, on
// which side of the marker the number stands, and the list of markers (kept normalised: trimmed,
// no blanks, no repeats that differ only in letter case).

#include <QDialog>
#include <QPointer>

#include <string>
#include <vector>

#include "core/ui_language.h"
#include "settings/filename_copies.h"
#include "ui/dialogs/dialog_builders.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace ryn {

class FilenameCopiesQtDialog : public QDialog {
 public:
  FilenameCopiesQtDialog(const FilenameCopiesSettings& settings, UiLanguage language);
  ~FilenameCopiesQtDialog() override;

  FilenameCopiesSettings read_filename_copies() const;
  // The accessible names of the labelled controls, as the self-test probe reports them.
  nlohmann::json accessibility_probe_json() const;
  void add_filename_copy_marker();
  void remove_filename_copy_marker();
  void on_extract_copies_toggled(bool checked);
  void accept_filename_copies();
  const GuardedWidgetList& dependent_widgets() const { return dependent_widgets_; }

 private:
  UiLanguage language_;
  FilenameCopiesSettings settings_;
  QPointer<QCheckBox> extract_box_;
  QPointer<QRadioButton> before_radio_;
  QPointer<QRadioButton> after_radio_;
  QPointer<QListWidget> marker_list_;
  QPointer<QLineEdit> marker_edit_;
  QPointer<QPushButton> add_button_;
  QPointer<QPushButton> remove_button_;
  GuardedWidgetList dependent_widgets_;
};

// True on OK with `result` written; false on Cancel and without a Qt application.
bool show_filename_copies_dialog(const FilenameCopiesSettings& settings, UiLanguage language,
                                 FilenameCopiesSettings& result);

}  // namespace ryn
