#pragma once

// The log view's line colours, the optional preview render diagnostics switch, the pixmap
// loader the preview shares and the window's timing-telemetry writer.

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QString>
#include <QSyntaxHighlighter>

#include <string>

namespace ryn::qtui {

// One colour per line; the first matching rule wins.
QColor log_line_color(const QString& line);

class LogLineHighlighter : public QSyntaxHighlighter {
 public:
  using QSyntaxHighlighter::QSyntaxHighlighter;

 protected:
  void highlightBlock(const QString& text) override;
};

// Shows `text` in `view`, which shows `applied`: the lines of `applied` that `text` keeps stay
// in place, the lines gone from its top are removed and the new ones appended, so that a long log
// is not laid out and coloured again whenever a line comes. A view that does not show `applied`
// exactly (a line appended behind its back) is given the whole text.
void show_log_text(QPlainTextEdit* view, const QString& applied, const QString& text);

// QELVO_PREVIEW_DIAG set and not "", "0", "false", "off" or "no" (trimmed, any case).
bool preview_diagnostics_enabled();
// EXIF orientation applied; a plain pixmap load when the reader fails; null for "". A picture
// larger than a preview (or than Qt's image allocation limit) is never read whole through Qt:
// the project's scaled decoders read it at preview size (kPreviewFileLongSide on its long side).
QPixmap load_pixmap_file(const std::string& path);
inline constexpr int kPreviewFileLongSide = 2048;
// The same picture as an image: any thread may read it.
QImage load_image_file(const std::string& path);
// True when the picture's header says it is read at preview size by the scaled decoders: those
// go through the whole file, which takes seconds for large artwork.
bool picture_file_is_large(const std::string& path);
// Appends "ts_ms=<ms> source=qt <line>\n" to the runtime's telemetry log
// (runtime/core/runtime_perf_telemetry.h); failures are silent.
void write_qt_perf_telemetry(const std::string& line);

}  // namespace ryn::qtui
