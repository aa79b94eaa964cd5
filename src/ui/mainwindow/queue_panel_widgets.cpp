/*
 * Draws and drives the small widgets of the queue panel. The header label holds two column widths
 * counted from its right edge; dragging a boundary and triggering one of its context actions both
 * end in one clamping setter, which stores the widths, renews the minimum width and the enabled
 * actions, repaints and reports a change. The elided labels keep the full text apart from the
 * shown one and cut it anew when the text, a setting, the size, the font or the style changes. The
 * group marker paints itself from two public flags.
 */
#include "ui/mainwindow/queue_panel_widgets.h"

#include <QAction>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>
#include <QTextLayout>

#include <algorithm>

namespace ryn::qtui {

namespace {
// Equals Qt's QWIDGETSIZE_MAX, the widest a widget may be; it is the upper bound of both columns.
constexpr int kMaxSize = 16777215;
}

RipOutputListWidget::~RipOutputListWidget() = default;

RipOutputColumnHeaderLabel::RipOutputColumnHeaderLabel(QWidget* parent, int min_text_width)
    : QLabel(parent), min_text_width_(min_text_width < 1 ? 0 : min_text_width) {
  const auto make = [this](const char* name, auto effect) {
    auto* action = new QAction(this);
    action->setObjectName(name);
    addAction(action);
    connect(action, &QAction::triggered, this, effect);
    return action;
  };
  detail_decrease_ = make("ripOutputDetailColumnDecrease", [this] { set_column_widths(detail_width_ - 8, status_width_); });
  detail_increase_ = make("ripOutputDetailColumnIncrease", [this] { set_column_widths(detail_width_ + 8, status_width_); });
  status_decrease_ = make("ripOutputStatusColumnDecrease", [this] { set_column_widths(detail_width_, status_width_ - 8); });
  status_increase_ = make("ripOutputStatusColumnIncrease", [this] { set_column_widths(detail_width_, status_width_ + 8); });
  // Must stay the last action made: update_action_states takes a non-null reset_ as the sign that
  // the other four exist too.
  reset_ = make("ripOutputColumnWidthsReset", [this] { set_column_widths(152, 96); });
  // Without tracking, moves arrive only while a button is down, and the cursor could not change on
  // mere hover over a boundary.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setContextMenuPolicy(Qt::ActionsContextMenu);
  update_action_states();
  setMinimumWidth(detail_width_ + status_width_ + text_width() + 52);
}

RipOutputColumnHeaderLabel::~RipOutputColumnHeaderLabel() { widths_changed = nullptr; }

int RipOutputColumnHeaderLabel::text_width() const {
  return std::max(fontMetrics().horizontalAdvance(text()) + 20, min_text_width_);
}

// Widest detail column beside the given status width. With a label of 500 px and a text width of
// 100, the room is 348, so a status of 96 leaves 252. On a narrow label the result stops at 136,
// never below the column's own minimum.
int RipOutputColumnHeaderLabel::detail_limit(int status) const {
  const int room = std::max(0, width() - text_width() - 52);
  return std::clamp(room - status, 136, kMaxSize);
}

int RipOutputColumnHeaderLabel::status_limit(int detail) const {
  const int room = std::max(0, width() - text_width() - 52);
  return std::clamp(room - std::max(detail, 136), 84, kMaxSize);
}

// The status width is settled first, detail gets what it leaves, and status is then cut to what
// detail really left. With 348 px of room, a request for 152 and 300 gives detail 136, its
// minimum, and status 212.
void RipOutputColumnHeaderLabel::set_column_widths(int detail, int status) {
  const int s = std::clamp(status, 84, kMaxSize);
  const int d = std::min(std::max(detail, 136), detail_limit(s));
  const int final_status = std::min(s, status_limit(d));
  // Has to be worked out before apply_column_widths overwrites the fields; the callback comes
  // after it and so gets the stored widths.
  const bool changed = d != detail_width_ || final_status != status_width_;
  apply_column_widths(d, final_status);
  if (changed && widths_changed) widths_changed(detail_width_, status_width_);
}

void RipOutputColumnHeaderLabel::apply_column_widths(int detail, int status) {
  detail_width_ = std::clamp(detail, 136, kMaxSize);
  status_width_ = std::clamp(status, 84, kMaxSize);
  update_minimum_width();
  update_action_states();
  update();
}

void RipOutputColumnHeaderLabel::update_minimum_width() {
  const int minimum = detail_width_ + status_width_ + text_width() + 52;
  // Asks for a new layout only when the minimum really moves, since this runs on each applied
  // width, also during a drag.
  if (minimumWidth() != minimum) {
    setMinimumWidth(minimum);
    updateGeometry();
  }
}

void RipOutputColumnHeaderLabel::update_action_states() {
  if (reset_ == nullptr) return;
  detail_decrease_->setEnabled(detail_width_ > 136);
  detail_increase_->setEnabled(detail_width_ < detail_limit(status_width_));
  status_decrease_->setEnabled(status_width_ > 84);
  status_increase_->setEnabled(status_width_ < status_limit(detail_width_));
  reset_->setEnabled(detail_width_ != 152 || status_width_ != 96);
}

// Boundaries are counted from the right edge: at 500 px wide with 152 and 96, status starts at x =
// 380 and detail at 220, each with 5 px of reach on both sides. paintEvent repeats these formulas,
// so change both together or the lines drift from their grab zones.
int RipOutputColumnHeaderLabel::handle_at(int x) const {
  const int s = std::max(width() - status_width_ - 24, 0);
  const int d = std::max(s - detail_width_ - 8, 0);
  if (std::abs(x - d) <= 5) return 1;
  if (std::abs(x - s) <= 5) return 2;
  return 0;
}

void RipOutputColumnHeaderLabel::mousePressEvent(QMouseEvent* event) {
  const int x = static_cast<int>(event->position().x());
  const int handle = handle_at(x);
  if (handle == 0) {
    QLabel::mousePressEvent(event);
    return;
  }
  drag_handle_ = handle;
  drag_start_x_ = x;
  drag_start_detail_ = detail_width_;
  drag_start_status_ = status_width_;
  event->accept();
}

void RipOutputColumnHeaderLabel::mouseMoveEvent(QMouseEvent* event) {
  const int x = static_cast<int>(event->position().x());
  if (drag_handle_ == 0) {
    setCursor(handle_at(x) != 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
    QLabel::mouseMoveEvent(event);
    return;
  }
  // Measured from the press, not from the last move, so a pointer that ran past a limit picks the
  // boundary up again at the same spot. Moving left widens a column: from 152, a dx of -30 asks
  // for 182.
  const int dx = x - drag_start_x_;
  if (drag_handle_ == 1) {
    set_column_widths(drag_start_detail_ - dx, status_width_);
  } else {
    set_column_widths(detail_width_, drag_start_status_ - dx);
  }
  event->accept();
}

void RipOutputColumnHeaderLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (drag_handle_ == 0) {
    QLabel::mouseReleaseEvent(event);
    return;
  }
  drag_handle_ = 0;
  setCursor(handle_at(static_cast<int>(event->position().x())) != 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
  event->accept();
}

void RipOutputColumnHeaderLabel::leaveEvent(QEvent* event) {
  // During a drag the pointer may leave the label, and the split cursor stays until the release.
  if (drag_handle_ == 0) setCursor(Qt::ArrowCursor);
  QLabel::leaveEvent(event);
}

void RipOutputColumnHeaderLabel::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(QColor(0x2b, 0x32, 0x3a), 1));
  const int s = std::max(width() - status_width_ - 24, 0);
  const int d = std::max(s - detail_width_ - 8, 0);
  // Keeps the lower end from rising above the upper one on a label less than 12 px high.
  const int bottom = std::max(height() - 6, 6);
  painter.drawLine(d, 6, d, bottom);
  painter.drawLine(s, 6, s, bottom);
}

void RipOutputColumnHeaderLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  // The widths stay as they are on a resize, but their limits depend on width(), so the increase
  // actions may switch on or off.
  update_action_states();
}

void RipOutputColumnHeaderLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) update_minimum_width();
}

ElidedQueueColumnLabel::~ElidedQueueColumnLabel() = default;

void ElidedQueueColumnLabel::set_full_text(const QString& text) {
  full_text_ = text;
  update_elided_text();
}

void ElidedQueueColumnLabel::set_max_lines(int lines) {
  max_lines_ = std::max(1, lines);
  update_elided_text();
}

void ElidedQueueColumnLabel::keep_trailing_number(bool keep) {
  keep_trailing_number_ = keep;
  update_elided_text();
}

QString elide_keeping_trailing_number(const QString& text, const QFontMetrics& metrics, int width) {
  const QString whole = metrics.elidedText(text, Qt::ElideRight, width);
  if (whole == text) return text;
  // " (<digits>)" at the end, after some words of its own.
  qsizetype open = text.size() - 2;
  while (open > 0 && text.at(open).isDigit()) --open;
  // The second test also keeps at(open) in range: it returns when no digit was passed, as with
  // "()" or a text too short to hold a number. In "Shirts (12)" the scan stops at index 7, the
  // bracket, and the blank at 6 goes with the number.
  if (!text.endsWith(u')') || open >= text.size() - 2 || text.at(open) != u'(' || open < 2 ||
      text.at(open - 1) != u' ') {
    return whole;
  }
  const QString number = text.mid(open - 1);
  const int room = width - metrics.horizontalAdvance(number);
  const QString words = metrics.elidedText(text.left(open - 1), Qt::ElideRight, room);
  // The words give way to the ellipsis alone at the least: below that the number goes too.
  if (room <= 0 || words.isEmpty()) return whole;
  return words + number;
}

void ElidedQueueColumnLabel::update_elided_text() {
  const int width = std::max(0, contentsRect().width());
  QString shown;
  // The trailing number is protected only in one-line labels; with more lines the flag has no
  // effect.
  if (keep_trailing_number_ && max_lines_ <= 1 && width > 0) {
    shown = elide_keeping_trailing_number(full_text_, fontMetrics(), width);
  } else if (max_lines_ <= 1 || width == 0) {
    shown = fontMetrics().elidedText(full_text_, Qt::ElideRight, width);
  } else {
    // The lines are broken here, not by the label, so that the last one is elided when the
    // text needs more lines than the row has.
    QTextLayout layout(full_text_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      // The line has no extent until its width is set, so this must come before textStart and
      // textLength are used.
      line.setLineWidth(width);
      if (lines.size() + 1 == max_lines_) {  // the last line takes the rest, elided
        // Takes all the remaining text rather than this line's share, since elidedText adds the
        // ellipsis only when it sees an overflow.
        lines << fontMetrics().elidedText(full_text_.mid(line.textStart()).trimmed(), Qt::ElideRight, width);
        break;
      }
      lines << full_text_.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    shown = lines.join(QLatin1Char('\n'));
  }
  // Spares the label a repaint and a layout request when the cut comes out the same.
  if (text() != shown) setText(shown);
}

void ElidedQueueColumnLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  update_elided_text();
}

void ElidedQueueColumnLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) update_elided_text();
}

RipOutputToggleMarkerWidget::~RipOutputToggleMarkerWidget() = default;

void RipOutputToggleMarkerWidget::paintEvent(QPaintEvent*) {
  // Both flags are plain fields, so whoever changes them must call update() to have the marker
  // redrawn. Rows that are not groups stay blank.
  if (!is_group) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, false);
  QPen pen(QColor(0x7f, 0x8b, 0x96), 1);
  pen.setCosmetic(true);
  pen.setCapStyle(Qt::FlatCap);
  painter.setPen(pen);
  const int cx = width() / 2, cy = height() / 2;
  painter.drawLine(cx - 3, cy, cx + 3, cy);
  // The upright stroke turns the minus of an expanded group into the plus of a collapsed one.
  if (!expanded) painter.drawLine(cx, cy - 3, cx, cy + 3);
}

RipOutputChildIndentWidget::~RipOutputChildIndentWidget() = default;

}  // namespace ryn::qtui
