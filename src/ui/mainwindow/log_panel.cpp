/*
 * Edits a log view in place, picks a colour for each log line from the words in it, and loads
 * pictures for the preview. When old and new log text overlap, only the two ends of the document
 * are touched. Picture loading asks for the size first and then chooses between Qt's reader and
 * the scaled decoders; the pixmap loader only converts what the image loader returns.
 */
#include "ui/mainwindow/log_panel.h"

#include <QDateTime>
#include <QImageReader>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "input/decode/image_decode_service.h"
#include "runtime/core/runtime_perf_telemetry.h"
#include "ui/mainwindow/log_panel_lines.h"

namespace ryn::qtui {

void show_log_text(QPlainTextEdit* view, const QString& applied, const QString& text) {
  if (view == nullptr) return;
  QTextDocument* document = view->document();
  // The document counts one paragraph separator more than its plain text holds.
  if (!applied.isEmpty() && document->characterCount() == applied.size() + 1) {
    if (const std::optional<LogLinesGone> gone = log_lines_gone_from_top(applied, text)) {
      if (gone->lines > 0) {
        QTextCursor cursor(document);
        cursor.movePosition(QTextCursor::Start);
        // Moving with the anchor kept selects whole lines including their separators, so no empty
        // line stays at the top.
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, gone->lines);
        cursor.removeSelectedText();
      }
      // Going from "a\nb\nc" to "b\nc\nd" gives kept_from 2 and kept 3. mid(4) skips the newline
      // and yields "d", since appendPlainText starts a new paragraph itself.
      const qsizetype kept = applied.size() - gone->kept_from;
      if (text.size() > kept) view->appendPlainText(text.mid(kept + 1));
      return;
    }
  }
  view->setPlainText(text);
}

QColor log_line_color(const QString& line) {
  const QString lower = line.toLower();
  const auto any = [&](std::initializer_list<const char*> tags) {
    for (const char* tag : tags) {
      if (lower.contains(QLatin1String(tag))) return true;
    }
    return false;
  };
  // The order of the rules matters: "[ok] 2 warnings" is amber and "[progress] done" is blue,
  // because the green rule comes later. Tags must be lower case to match the lowered line.
  if (any({"[fail", "[error", "error:"})) return QColor(0xFF, 0x6B, 0x6B);
  if (any({"[warn", "warning"})) return QColor(0xFF, 0xC6, 0x59);
  if (any({"[progress", "rip progress"})) return QColor(0x71, 0xBE, 0xFF);
  if (any({"[ok", "done"})) return QColor(0x5A, 0xD6, 0x91);
  if (any({"[info"})) return QColor(0xBD, 0xD8, 0xEF);
  if (any({"selection updated", "preview navigation routed", "preview background updated",
           "preview effect settings applied", "state updated", "command routed", "dialog completed"})) {
    return QColor(0x53, 0x60, 0x6D);
  }
  if (line.startsWith('[') && line.contains(QLatin1String("%]"))) return QColor(0x71, 0xBE, 0xFF);
  return QColor(0xD6, 0xE8, 0xF8);
}

void LogLineHighlighter::highlightBlock(const QString& text) {
  setFormat(0, static_cast<int>(text.size()), log_line_color(text));
}

bool preview_diagnostics_enabled() {
  const QString value = QString::fromUtf8(qgetenv("QELVO_PREVIEW_DIAG")).trimmed().toLower();
  return !(value.isEmpty() || value == "0" || value == "false" || value == "off" || value == "no");
}

namespace {

// The picture at preview size through the project's decoders; null when they cannot read it.
QImage scaled_image_file(const std::string& path, const QSize& size) {
  const int long_side = std::max(size.width(), size.height());
  const int short_side = std::min(size.width(), size.height());
  // The short side is scaled by the ratio that brings the long side to 2048: 8000x4000 gives 4000
  // * 2048 / 8000 = 1024. The floor of 1 keeps a very thin picture from rounding to 0.
  const auto target = static_cast<std::int32_t>(
      std::max<qint64>(1, static_cast<qint64>(short_side) * kPreviewFileLongSide / std::max(1, long_side)));
  try {
    const RgbaImage image = decode_raster_file_scaled(path, target, nullptr, 0);
    // QImage cannot check the buffer it is handed; one shorter than width * height * 4 would be
    // read past its end.
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() < std::size_t{image.width} * image.height * 4) {
      return {};
    }
    const QImage view(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                      static_cast<qsizetype>(image.width) * 4, QImage::Format_RGBA8888);
    // The view only borrows image.pixels, which is freed on return; copy() gives the result its
    // own memory.
    return view.copy();
  } catch (const std::exception&) {
    return {};
  }
}

// Larger than a preview, or than Qt's image allocation limit.
bool larger_than_a_preview(const QSize& size) {
  // An unknown size counts as not large, which leaves the picture to Qt's reader.
  if (!size.isValid()) return false;
  const qint64 bytes = static_cast<qint64>(size.width()) * size.height() * 4;
  // Qt gives the limit in MiB, hence the shift to bytes; 0 means no limit.
  const qint64 limit = static_cast<qint64>(QImageReader::allocationLimit()) << 20;
  return std::max(size.width(), size.height()) > kPreviewFileLongSide || (limit > 0 && bytes > limit);
}

}  // namespace

bool picture_file_is_large(const std::string& path) {
  if (path.empty()) return false;
  return larger_than_a_preview(QImageReader(QString::fromStdString(path)).size());
}

QImage load_image_file(const std::string& path) {
  if (path.empty()) return {};
  const QString file = QString::fromStdString(path);
  QImageReader reader(file);
  reader.setAutoTransform(true);
  // A null image from the scaled decoders is returned as it is; the Qt fallback below serves only
  // the other path.
  if (const QSize size = reader.size(); larger_than_a_preview(size)) return scaled_image_file(path, size);
  const QImage image = reader.read();
  if (!image.isNull()) return image;
  QImage fallback;
  fallback.load(file);
  return fallback;
}

QPixmap load_pixmap_file(const std::string& path) {
  const QImage image = load_image_file(path);
  return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

void write_qt_perf_telemetry(const std::string& line) {
  ryn::gui::runtime::write_runtime_perf_telemetry_lines({line}, "qt");
}

}  // namespace ryn::qtui
