#pragma once

// Answering a Qt file dialog as an operator does: the path typed into its file-name field and
// the dialog's button pressed. (QFileDialog::selectFile leaves a field that has the focus alone
// and selects only what the dialog's folder listing has loaded by then, so on a busy machine it
// may choose nothing, or the folder shown.) Qt test programs only (header only).

#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace qelvo_test {

inline void type_into_file_dialog(QWidget* w, const QString& path) {
  auto* files = qobject_cast<QFileDialog*>(w);
  ASSERT_NE(files, nullptr) << (w != nullptr ? w->metaObject()->className() : "no window");
  auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  name->setText(path);
  static_cast<QDialog*>(files)->accept();  // the dialog's own accept, as its button calls
}

inline void type_into_file_dialog(QWidget* w, const std::string& path) {
  type_into_file_dialog(w, QString::fromStdString(path));
}

}  // namespace qelvo_test
