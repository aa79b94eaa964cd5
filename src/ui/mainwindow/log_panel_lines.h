#pragma once

// The lines of the log view: the runtime's log and the window's own lines among them.

#include <QString>

#include <optional>
#include <vector>

namespace ryn::qtui {

// How many lines went from the top of `before` for the rest of it to begin `after` (at a line's
// end), and where that rest begins in `before`; none when `after` does not go on from any of
// them (another text, or `before` empty).
struct LogLinesGone {
  int lines = 0;
  qsizetype kept_from = 0;
};
std::optional<LogLinesGone> log_lines_gone_from_top(const QString& before, const QString& after);

// The text of the log view: the runtime's log lines and the lines the window says itself (a
// command it did not send, its words when the program ends), each kept where it was said among
// the runtime's lines until the lines before it have left the top of the log. Without them a
// window line would vanish at the runtime's next line, which replaces the view's text.
class LogPanelLines {
 public:
  // What the view shows.
  const QString& shown() const { return shown_; }
  // Takes the runtime's log text; false when it is the one taken last (nothing changed).
  bool take_runtime_text(const QString& text);
  // The window's own line, after the runtime lines shown now.
  void add_own_line(const QString& line);

 private:
  struct OwnLine {
    qsizetype after = 0;  // the runtime lines before it
    QString text;
  };
  QString runtime_;
  QString shown_;
  std::vector<OwnLine> own_;
};

}  // namespace ryn::qtui
