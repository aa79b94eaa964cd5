/*
 * Runs modal dialogs for picking a folder, one or several files, or a save path, and hands the
 * result back as UTF-8 text. A chooser clears its out value first, gives up when there is no Qt
 * application, turns the window id into a parent widget, and returns true only with a non-empty
 * result. The filter, suffix and path helpers hold no state and prepare the dialog's input or
 * finish its output. The save chooser also reads and writes one settings entry per suffix, so a
 * finished save decides where the next one of that kind opens.
 */
#include "ui/theme/file_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <cstring>

#include "ui/theme/dialog_helpers.h"
#include "ui/theme/qt_application.h"

namespace ryn::qtui {
namespace {

QString text_or_empty(const char* text) { return text != nullptr ? QString::fromUtf8(text) : QString(); }

std::string utf8(const QString& text) { return text.toUtf8().toStdString(); }

// Restores the application's quit-on-last-window-closed setting when the dialog is done.
class QuitOnLastWindowClosedOff {
 public:
  // The old value is read in the initialiser list, before the body overwrites it, so nested guards
  // unwind to the setting each one found.
  QuitOnLastWindowClosedOff() : previous_(QGuiApplication::quitOnLastWindowClosed()) {
    QGuiApplication::setQuitOnLastWindowClosed(false);
  }
  ~QuitOnLastWindowClosedOff() { QGuiApplication::setQuitOnLastWindowClosed(previous_); }
  // A copy would restore the setting a second time, possibly after someone else has changed it.
  QuitOnLastWindowClosedOff(const QuitOnLastWindowClosedOff&) = delete;
  QuitOnLastWindowClosedOff& operator=(const QuitOnLastWindowClosedOff&) = delete;

 private:
  bool previous_;
};

// The folder a save dialog of this kind (its file suffix) last saved into is remembered in the
// program's settings, so that the next one opens there.
QString last_save_folder_key(const QString& suffix) {
  // Reading and writing must both pass the normalized suffix: "pdf" gives
  // "fileDialogs/lastSaveFolder/pdf", while ".pdf" would be a different entry. Dialogs without a
  // suffix share the entry "any".
  return QStringLiteral("fileDialogs/lastSaveFolder/") + (suffix.isEmpty() ? QStringLiteral("any") : suffix);
}

}  // namespace

QString save_dialog_start_folder(const QString& suffix) {
  const QString last = QSettings(QStringLiteral("QELVO"), QStringLiteral("QELVO"))
                           .value(last_save_folder_key(suffix))
                           .toString();
  // A missing entry reads as empty text and falls through. The remembered folder may have been
  // removed since, or its drive unplugged, so it is checked on each call.
  if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
  return QDir::homePath();
}

// "Images\0*.png;*.jpg\0\0" is read as the description "Images" and the pattern "*.png;*.jpg"; the
// ";" becomes a blank and the result is "Images (*.png *.jpg)". Several pairs are joined with
// ";;".
QString convert_file_dialog_filter(const char* filter) {
  const QString all_files = QStringLiteral("All Files (*.*)");
  if (filter == nullptr || *filter == '\0') return all_files;
  QStringList entries;
  const char* cursor = filter;
  while (*cursor != '\0') {
    const char* description_text = cursor;
    // Steps over the text and its NUL to the next string. The loop stops only at an empty string,
    // so the list must end with the extra NUL or reading would run past it.
    cursor += std::strlen(cursor) + 1;
    if (*cursor == '\0') break;  // a description without patterns ends the list
    const char* pattern_text = cursor;
    cursor += std::strlen(cursor) + 1;
    // Qt separates filters with ";;", so no ";" may survive inside an entry, not even in the
    // description.
    QString description = QString::fromUtf8(description_text).trimmed().replace(';', ' ');
    QString pattern = QString::fromUtf8(pattern_text).trimmed().replace(';', ' ');
    if (description.isEmpty() || pattern.isEmpty()) continue;
    // Qt takes the patterns from the parentheses. A description that already has a "(" is used as
    // it stands and its separate pattern text is not added.
    if (!description.contains('(')) description += QStringLiteral(" (") + pattern + ')';
    entries.push_back(description);
  }
  return entries.isEmpty() ? all_files : entries.join(QStringLiteral(";;"));
}

// " ..pdf " becomes "pdf" and ".tar.gz" becomes "tar.gz": only leading dots go, inner ones stay.
QString normalize_default_suffix(const char* suffix) {
  QString text = text_or_empty(suffix).trimmed();
  qsizetype dots = 0;
  while (dots < text.size() && text[dots] == '.') ++dots;
  return text.mid(dots);
}

// With suffix "pdf" and suggested name "plate", "/out/" becomes "/out/plate.pdf" and "/out/job"
// becomes "/out/job.pdf". "/out/job.v2" stays as it is, because "v2" already counts as a suffix.
// An empty path stays empty, so it still means that nothing was chosen.
QString complete_save_path(const QString& path, const QString& suffix, const QString& suggested_file_name) {
  if (path.isEmpty()) return path;
  QString completed = path;
  if (completed.endsWith('/')) {
    QString name = suggested_file_name.trimmed();
    if (name.isEmpty()) name = QStringLiteral("untitled");
    completed += name;
  }
  if (!suffix.isEmpty() && QFileInfo(completed).suffix().isEmpty()) completed += '.' + suffix;
  return completed;
}

bool choose_existing_directory(std::uint64_t parent_window_id, const char* title, const std::string& start_folder,
                               std::string& folder) {
  folder.clear();
  if (qt_application() == nullptr) return false;
  const QString chosen = QFileDialog::getExistingDirectory(
      widget_for_window_id(parent_window_id), text_or_empty(title), QString::fromUtf8(start_folder),
      QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
  if (chosen.isEmpty()) return false;
  folder = utf8(chosen);
  return !folder.empty();
}

bool choose_open_file(std::uint64_t parent_window_id, const char* title, const char* filter, std::string& path) {
  path.clear();
  if (qt_application() == nullptr) return false;
  const QString chosen = QFileDialog::getOpenFileName(widget_for_window_id(parent_window_id), text_or_empty(title),
                                                      QString(), convert_file_dialog_filter(filter));
  if (chosen.isEmpty()) return false;
  path = utf8(chosen);
  return !path.empty();
}

bool choose_open_files(std::uint64_t parent_window_id, const char* title, const char* filter,
                       std::vector<std::string>& paths) {
  paths.clear();
  if (qt_application() == nullptr) return false;
  QFileDialog dialog(widget_for_window_id(parent_window_id));
  dialog.setWindowTitle(text_or_empty(title));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilters(convert_file_dialog_filter(filter).split(QStringLiteral(";;"), Qt::SkipEmptyParts));
  bool accepted = false;
  {
    // While the setting is on, closing the dialog as the last visible window could make the
    // application quit. The block ends the guard as soon as exec returns.
    const QuitOnLastWindowClosedOff keep_running;
    accepted = dialog.exec() == QDialog::Accepted;
  }
  if (!accepted) return false;
  for (const QString& selected : dialog.selectedFiles()) {
    std::string text = utf8(selected);
    if (!text.empty()) paths.push_back(std::move(text));
  }
  return !paths.empty();
}

bool choose_save_file(std::uint64_t parent_window_id, const char* title, const char* filter,
                      const char* default_suffix, const char* suggested_file_name, std::string& path) {
  path.clear();
  if (qt_application() == nullptr) return false;
  QFileDialog dialog(widget_for_window_id(parent_window_id));
  dialog.setWindowTitle(text_or_empty(title));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(convert_file_dialog_filter(filter));
  const QString suffix = normalize_default_suffix(default_suffix);
  // Qt adds the suffix to typed names itself; complete_save_path later covers a result that still
  // has none.
  if (!suffix.isEmpty()) dialog.setDefaultSuffix(suffix);
  const QString suggested = text_or_empty(suggested_file_name);
  // A bare file name would open in the process's working folder: the dialog starts where this
  // kind of file was last saved, else in the user's documents folder.
  if (!suggested.contains('/')) dialog.setDirectory(save_dialog_start_folder(suffix));
  // Comes after setDirectory, so that a bare name is selected inside the start folder.
  if (!suggested.isEmpty()) dialog.selectFile(suggested);
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList selected = dialog.selectedFiles();
  if (selected.isEmpty()) return false;
  const QString chosen = complete_save_path(selected.front(), suffix, suggested);
  path = utf8(chosen);
  if (!path.empty()) {
    // Stores the folder, not the file, and only after an accepted dialog with a usable path; a
    // cancelled dialog leaves the remembered folder alone.
    QSettings(QStringLiteral("QELVO"), QStringLiteral("QELVO"))
        .setValue(last_save_folder_key(suffix), QFileInfo(chosen).absolutePath());
  }
  return !path.empty();
}

}  // namespace ryn::qtui
