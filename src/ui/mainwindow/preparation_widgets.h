#pragma once

// The widgets of the preparation panel: the list (with its drag and drop of rows), the size text
// of a card that is also a button for screen readers, and the quantity spin box; plus the pure
// text and id helpers of the panel.

#include <QLabel>
#include <QListWidget>
#include <QSpinBox>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nesting/preview_sheet.h"
#include "runtime/core/preparation_row.h"

class QMimeData;

namespace ryn::qtui {

// Item data roles of the preparation list.
inline constexpr int kPrepRoleId = Qt::UserRole;             // 256
inline constexpr int kPrepRoleTitle = Qt::UserRole + 1;      // 257
inline constexpr int kPrepRoleKind = Qt::UserRole + 2;       // 258
inline constexpr int kPrepRoleParent = Qt::UserRole + 3;     // 259
inline constexpr int kPrepRoleSubtitle = Qt::UserRole + 4;   // 260
inline constexpr int kPrepRoleQuantity = Qt::UserRole + 5;   // 261
inline constexpr int kPrepRoleUnplaced = Qt::UserRole + 6;   // 262
inline constexpr int kPrepRoleUnplacedText = Qt::UserRole + 7;  // 263
// Why the row's source cannot be read (a nest: one of its files); such a row is not sent to RIP.
inline constexpr int kPrepRoleSourceError = Qt::UserRole + 8;  // 264

inline constexpr char kPreparationIdsMimeType[] = "application/x-qelvo-preparation-ids";

class PreparationListWidget : public QListWidget {
 public:
  using QListWidget::QListWidget;
  ~PreparationListWidget() override;

  std::function<void(std::vector<std::string>, std::string)> rows_action_callback;
  std::function<void(std::string)> edit_size_callback;

  // Public for the window's key and menu handling: puts the view back into its idle state.
  void reset_view_state();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void startDrag(Qt::DropActions supported) override;
};

// A card's name: cut with an ellipsis to the width it gets (the full name is its tool tip); it
// asks for no width of its own, so a long name never widens the list. A kept prefix ("Cannot read
// ") is never cut: the ellipsis goes into the rest.
class PreparationTitleLabel : public QLabel {
 public:
  explicit PreparationTitleLabel(const QString& text, QWidget* parent = nullptr);
  // A line of words (a note) cut at its end rather than in its middle.
  PreparationTitleLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent = nullptr);
  PreparationTitleLabel(const QString& kept_prefix, const QString& rest, QWidget* parent = nullptr);
  ~PreparationTitleLabel() override;
  QSize minimumSizeHint() const override;
  const QString& full_text() const { return full_text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString full_text_;
  QString kept_prefix_;
  Qt::TextElideMode mode_ = Qt::ElideMiddle;
};

class PreparationSizeActionLabel : public QLabel {
 public:
  using QLabel::QLabel;
  ~PreparationSizeActionLabel() override;
  std::function<void()> activate_callback;
};

// Return and Enter end the edit here and never reach the list (where they would open the row).
class PreparationQuantitySpinBox : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;
  ~PreparationQuantitySpinBox() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

bool is_preparation_item(const QListWidgetItem* item);
// "file" 1, "nest_file" 2, "nest" 3, anything else 0.
int preparation_row_kind_code(const std::string& kind);
// "FILES (%1)  |  NESTS (%2)": top-level files and nests.
QString preparation_header_text(const std::vector<PreparationRow>& rows);
QString preparation_item_text(const PreparationRow& row);
QString preparation_state_description(const PreparationRow& row, bool selected);
QString preview_details_text(const std::string& message, const std::vector<PreviewSheet>& sheets,
                             const std::string& notice);
std::uint64_t mix_preview_image_signature(std::uint64_t h, const PreviewImage& image);

bool has_preparation_ids(const QMimeData* data);
std::vector<std::string> parse_preparation_ids(const QMimeData* data);
std::vector<std::string> dropped_local_paths(const QMimeData* data);
QMimeData* make_preparation_mime_data(const std::vector<std::string>& ids);
// Every item widget gets the width of its list's viewport (at least 1) and the list is laid out
// again when one of them changed; null lists are skipped.
void fit_list_item_widgets(QListWidget* list);
void reset_list_view_state(QListWidget* list);

}  // namespace ryn::qtui
