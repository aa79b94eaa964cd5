#pragma once

// The log panel's header names the file the log goes to; the name changes with the date.

class QLabel;
class QWidget;

namespace ryn::qtui {

// The label, object name "logFilePath", made for the header.
QLabel* make_log_file_label(QWidget* parent);
// Shows the logger's current file in the label below `root` (nothing when there is none).
void refresh_log_file_label(QWidget* root);

}  // namespace ryn::qtui
