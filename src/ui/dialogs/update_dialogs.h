#pragma once

// The "Update Status" dialog over the runtime's update operations, and the What's New window.
// Neither holds update logic: the content and both actions come from the caller.

#include <QDialog>
#include <QPointer>

#include "runtime/core/update_dialog_records.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;

namespace ryn {

class UpdateQtDialog : public QDialog {
 public:
  explicit UpdateQtDialog(const UpdateDialogOps& ops);
  ~UpdateQtDialog() override;

  bool update_requested() const { return update_requested_; }

  void refresh_from_view_model();
  void on_check_now();
  void on_update_now();

 private:
  QLineEdit* make_read_only_line_edit(QWidget* parent);
  void warn(const std::string& error);

  UpdateDialogOps ops_;
  UiLanguage language_ = UiLanguage::English;
  bool update_requested_ = false;
  QPointer<QLineEdit> fields_[6];
  QPointer<QLabel> details_;
  QPointer<QLabel> notes_heading_;
  QPointer<QTextEdit> notes_;
  QPointer<QPushButton> check_button_;
  QPointer<QPushButton> update_button_;
  QPointer<QPushButton> close_button_;
};

class WhatsNewQtDialog : public QDialog {
 public:
  explicit WhatsNewQtDialog(const WhatsNewViewModel& content);
  ~WhatsNewQtDialog() override;
};

// True only when the dialog closed after "Update now" started the updater; false otherwise and
// without a Qt application.
bool show_update_dialog(const UpdateDialogOps& ops);
// True when closed by its Close button; false by the window's close button and without a Qt
// application.
bool show_whats_new_dialog(const WhatsNewViewModel& content);

}  // namespace ryn
