#pragma once

// Widgets of the queue panel: the RIP output list, the column header label that owns the
// detail and status column widths, the elided column labels and the group marker of a row.

#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QString>
#include <QWidget>

#include <functional>

class QAction;

namespace ryn::qtui {

class RipOutputListWidget : public QListWidget {
 public:
  using QListWidget::QListWidget;
  ~RipOutputListWidget() override;
};

class RipOutputColumnHeaderLabel : public QLabel {
 public:
  RipOutputColumnHeaderLabel(QWidget* parent, int min_text_width);
  ~RipOutputColumnHeaderLabel() override;

  int detail_width() const { return detail_width_; }
  int status_width() const { return status_width_; }
  // Clamped to the fixed bounds and to the room the label leaves; reports a change.
  void set_column_widths(int detail, int status);
  // Only the fixed bounds; never reports.
  void apply_column_widths(int detail, int status);
  // 1 near the detail boundary, 2 near the status boundary, else 0.
  int handle_at(int x) const;
  int text_width() const;
  int title_minimum_width() const { return min_text_width_; }
  // The effective title minimum (text_width) and both column widths with their 52 px of gaps.
  int minimum_required_width() const { return text_width() + detail_width_ + status_width_ + 52; }
  // Enables each width action that can still change a width.
  void refresh_action_states() { update_action_states(); }

  std::function<void(int, int)> widths_changed;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int detail_limit(int status) const;
  int status_limit(int detail) const;
  void update_action_states();
  void update_minimum_width();

  int detail_width_ = 152;
  int status_width_ = 96;
  int min_text_width_ = 0;
  int drag_handle_ = 0;
  int drag_start_x_ = 0;
  int drag_start_detail_ = 152;
  int drag_start_status_ = 96;
  QAction* detail_decrease_ = nullptr;
  QAction* detail_increase_ = nullptr;
  QAction* status_decrease_ = nullptr;
  QAction* status_increase_ = nullptr;
  QAction* reset_ = nullptr;
};

class ElidedQueueColumnLabel : public QLabel {
 public:
  using QLabel::QLabel;
  ~ElidedQueueColumnLabel() override;
  void set_full_text(const QString& text);
  const QString& full_text() const { return full_text_; }
  // Up to this many lines, broken between words; the last one shown is elided (default 1).
  void set_max_lines(int lines);
  // A one-line text that ends in a number in brackets ("Shirts (2)", the second output of a
  // title) keeps it whole: the words before it are elided instead, so that rows of one title
  // still tell apart in a narrow column.
  void keep_trailing_number(bool keep);
  void update_elided_text();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString full_text_;
  int max_lines_ = 1;
  bool keep_trailing_number_ = false;
};

// `text` elided at its right to `width` pixels of `metrics`, a trailing " (<digits>)" kept whole
// where the words before it can give way; as Qt elides it where they cannot.
QString elide_keeping_trailing_number(const QString& text, const QFontMetrics& metrics, int width);

class RipOutputToggleMarkerWidget : public QWidget {
 public:
  using QWidget::QWidget;
  ~RipOutputToggleMarkerWidget() override;
  bool is_group = false;
  bool expanded = false;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class RipOutputChildIndentWidget : public QWidget {
 public:
  using QWidget::QWidget;
  ~RipOutputChildIndentWidget() override;
};

}  // namespace ryn::qtui
