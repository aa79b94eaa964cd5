/*
 * Merges the runtime's log with the window's own lines and works out how far a log has scrolled
 * between two texts. Each own line stores a count of runtime lines before it; new runtime text
 * first shifts these counts by the lines gone, then the shown text is rebuilt from both.
 */
#include "ui/mainwindow/log_panel_lines.h"

#include <QStringView>

#include <algorithm>

namespace ryn::qtui {

namespace {

qsizetype log_line_count(const QString& text) { return text.isEmpty() ? 0 : text.count(u'\n') + 1; }

}  // namespace

std::optional<LogLinesGone> log_lines_gone_from_top(const QString& before, const QString& after) {
  qsizetype start = 0;
  int gone = 0;
  while (!before.isEmpty()) {
    const QStringView kept = QStringView(before).mid(start);
    // Suffixes are tried longest first, so the fewest lines count as gone. "a\nb\nc" against
    // "b\nc\nd" matches at start 2 with one line gone. An empty suffix would match anything, and
    // the newline test rejects "ab" against "abc".
    if (!kept.isEmpty() && after.startsWith(kept) &&
        (after.size() == kept.size() || after.at(kept.size()) == u'\n')) {
      return LogLinesGone{gone, start};
    }
    const qsizetype next = before.indexOf(u'\n', start);
    if (next < 0) break;
    start = next + 1;
    ++gone;
  }
  return std::nullopt;
}

bool LogPanelLines::take_runtime_text(const QString& text) {
  if (text == runtime_) return false;
  if (!own_.empty()) {
    const std::optional<LogLinesGone> gone = log_lines_gone_from_top(runtime_, text);
    if (!gone && !runtime_.isEmpty()) {
      own_.clear();  // another log altogether: nothing said in the old one has a place in it
    } else if (gone) {
      // A window line whose runtime lines before it have all gone stays at the top; one with
      // lines gone after it has gone with them.
      std::erase_if(own_, [&](const OwnLine& line) { return line.after < gone->lines; });
      for (OwnLine& line : own_) line.after -= gone->lines;
    }
  }
  runtime_ = text;
  if (own_.empty()) {
    shown_ = runtime_;
    return true;
  }
  const qsizetype runtime_lines = log_line_count(runtime_);
  QString shown;
  qsizetype line = 0;
  qsizetype start = 0;
  std::size_t next_own = 0;
  bool first = true;
  const auto put = [&](QStringView piece) {
    if (!first) shown += u'\n';
    shown += piece;
    first = false;
  };
  // Runs one step past the last runtime line to place own lines that follow it. Runtime "a\nb"
  // with "x" at count 1 gives "a\nx\nb".
  for (; line <= runtime_lines; ++line) {
    while (next_own < own_.size() && own_[next_own].after <= line) put(own_[next_own++].text);
    if (line == runtime_lines) break;
    const qsizetype end = runtime_.indexOf(u'\n', start);
    put(QStringView(runtime_).mid(start, end < 0 ? runtime_.size() - start : end - start));
    start = end + 1;
  }
  while (next_own < own_.size()) put(own_[next_own++].text);
  shown_ = std::move(shown);
  return true;
}

void LogPanelLines::add_own_line(const QString& line) {
  own_.push_back({log_line_count(runtime_), line});
  shown_ = shown_.isEmpty() ? line : shown_ + u'\n' + line;
}

}  // namespace ryn::qtui
