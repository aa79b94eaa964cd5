/*
 * Drags rows of the preparation list as ids, and supplies the text, painting and signatures the
 * panel shows. A drag packs the ids of the selected rows into a private MIME format; the drop
 * unpacks them, finds the row under the pointer and hands both to a callback, so the list changes
 * no rows itself. Drags without that format go to the stock list widget. The label and spin box
 * override painting and key handling, while the free functions keep no state between calls.
 */
#include "ui/mainwindow/preparation_widgets.h"

#include <QDrag>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include <algorithm>

#include "core/utf8.h"
#include "ui/mainwindow/queue_signatures.h"

namespace ryn::qtui {

PreparationListWidget::~PreparationListWidget() {
  rows_action_callback = nullptr;
  edit_size_callback = nullptr;
}

// NoState ends a rubber band selection or a drag that the item view still believes is under way;
// the repaint then removes what it had drawn for it.
void PreparationListWidget::reset_view_state() {
  setState(NoState);
  viewport()->update();
}

void PreparationListWidget::mousePressEvent(QMouseEvent* event) {
  // The base class does not get a right press, so pressing the right button here neither changes
  // the selection nor begins a drag.
  if (event->button() == Qt::RightButton) {
    reset_view_state();
    event->accept();
    return;
  }
  if (event->button() == Qt::LeftButton) {
    setSelectionRectVisible(true);
    reset_view_state();
  }
  QListWidget::mousePressEvent(event);
}

void PreparationListWidget::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::RightButton) {
    reset_view_state();
    event->accept();
    return;
  }
  QListWidget::mouseMoveEvent(event);
}

void PreparationListWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    reset_view_state();
    // The right press and release are both withheld from the base class, so the menu request is
    // emitted here, in viewport coordinates as the mouse event carries them.
    emit customContextMenuRequested(event->position().toPoint());
    event->accept();
    return;
  }
  QListWidget::mouseReleaseEvent(event);
}

void PreparationListWidget::contextMenuEvent(QContextMenuEvent* event) {
  reset_view_state();
  QListWidget::contextMenuEvent(event);
  reset_view_state();
}

void PreparationListWidget::dragEnterEvent(QDragEnterEvent* event) {
  if (has_preparation_ids(event->mimeData())) {
    event->acceptProposedAction();
    return;
  }
  QListWidget::dragEnterEvent(event);
}

void PreparationListWidget::dragMoveEvent(QDragMoveEvent* event) {
  if (has_preparation_ids(event->mimeData())) {
    // The action is set to a move whatever the source proposed, which matches the move that
    // startDrag() offers.
    event->setDropAction(Qt::MoveAction);
    event->accept();
    return;
  }
  QListWidget::dragMoveEvent(event);
}

void PreparationListWidget::dropEvent(QDropEvent* event) {
  if (!has_preparation_ids(event->mimeData())) {
    QListWidget::dropEvent(event);
    return;
  }
  std::vector<std::string> ids = parse_preparation_ids(event->mimeData());
  std::string target;
  if (QListWidgetItem* item = itemAt(event->position().toPoint())) {
    const QString kind = item->data(kPrepRoleKind).toString();
    const QString parent = item->data(kPrepRoleParent).toString();
    // A file inside a nest stands for its nest: dropping on a "nest_file" row whose parent is "n7"
    // gives the target "n7", while other rows give their own id.
    target = (kind == "nest_file" && !parent.isEmpty()) ? parent.toStdString()
                                                          : item->data(kPrepRoleId).toString().toStdString();
  }
  // The target stays empty when the drop lands on no item, so the callback has to handle an empty
  // target; an empty id list never reaches it.
  if (!ids.empty() && rows_action_callback) rows_action_callback(std::move(ids), std::move(target));
  // Accepted as a move, but the list never moves an item itself: the next snapshot shows it.
  event->setDropAction(Qt::MoveAction);
  event->accept();
}

void PreparationListWidget::startDrag(Qt::DropActions) {
  std::vector<std::string> ids;
  for (QListWidgetItem* item : selectedItems()) {
    const std::string id = item->data(kPrepRoleId).toString().toStdString();
    // Rows without an id cannot be named in the payload, and a selection made up of such rows
    // starts no drag.
    if (!id.empty()) ids.push_back(id);
  }
  if (ids.empty()) return;
  // Qt deletes the QDrag itself once the drag is over, so it must be on the heap and is not
  // deleted here. The drag also takes ownership of the MIME data.
  auto* drag = new QDrag(this);
  drag->setMimeData(make_preparation_mime_data(ids));
  drag->exec(Qt::MoveAction);
}

PreparationSizeActionLabel::~PreparationSizeActionLabel() { activate_callback = nullptr; }

// QLabel gets the full text too, so its height hint is computed from it, but paintEvent() draws
// full_text_: a later setText() does not change the painted name.
PreparationTitleLabel::PreparationTitleLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent), full_text_(text) {
  setToolTip(text);
}

PreparationTitleLabel::PreparationTitleLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : PreparationTitleLabel(text, parent) {
  // A delegating constructor cannot initialise members as well, so the mode is assigned after the
  // delegated constructor has set its default.
  mode_ = mode;
}

PreparationTitleLabel::PreparationTitleLabel(const QString& kept_prefix, const QString& rest, QWidget* parent)
    : PreparationTitleLabel(kept_prefix + rest, parent) {
  kept_prefix_ = kept_prefix;
}

PreparationTitleLabel::~PreparationTitleLabel() = default;

// A minimum width of 0 lets a layout squeeze the label below its text width; the height still
// comes from QLabel.
QSize PreparationTitleLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void PreparationTitleLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect();
  painter.setPen(palette().color(foregroundRole()));
  painter.setFont(font());
  const QFontMetrics metrics = fontMetrics();
  // The prefix matters only when the whole text is too wide. With 200 px of room and a prefix of
  // 60 px, the rest is elided to 140 px; the max() keeps that width from going negative when the
  // prefix alone does not fit.
  if (!kept_prefix_.isEmpty() && metrics.horizontalAdvance(full_text_) > area.width()) {
    const int kept = metrics.horizontalAdvance(kept_prefix_);
    const QString rest = full_text_.mid(kept_prefix_.size());
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                     kept_prefix_ + metrics.elidedText(rest, Qt::ElideMiddle, std::max(0, area.width() - kept)));
    return;
  }
  painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(full_text_, mode_, area.width()));
}

PreparationQuantitySpinBox::~PreparationQuantitySpinBox() = default;

void PreparationQuantitySpinBox::keyPressEvent(QKeyEvent* event) {
  QSpinBox::keyPressEvent(event);
  // The base class handles the key first, so the value is committed before the event is accepted;
  // an accepted key event is not passed on to the parent widget.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) event->accept();
}

// Null items, unselectable items and items without an id all count as no preparation row.
bool is_preparation_item(const QListWidgetItem* item) {
  return item != nullptr && (item->flags() & Qt::ItemIsSelectable) && !item->data(kPrepRoleId).toString().isEmpty();
}

int preparation_row_kind_code(const std::string& kind) {
  if (kind == "file") return 1;
  if (kind == "nest_file") return 2;
  if (kind == "nest") return 3;
  return 0;
}

QString preparation_header_text(const std::vector<PreparationRow>& rows) {
  int files = 0, nests = 0;
  for (const PreparationRow& row : rows) {
    if (row.kind == "file" && row.parent_id.empty()) ++files;
    if (row.kind == "nest") ++nests;
  }
  return QString("FILES (%1)  |  NESTS (%2)").arg(files).arg(nests);
}

QString preparation_item_text(const PreparationRow& row) {
  QString text = QString::fromStdString(row.title);
  // A quantity of 1 or more wins over copies_text, which is shown just for rows with a quantity
  // below 1.
  if (row.quantity >= 1) {
    text += QString(" | quantity %1").arg(row.quantity);
  } else if (!row.copies_text.empty()) {
    text += " | " + QString::fromStdString(row.copies_text);
  }
  if (!row.subtitle.empty()) text += " | " + QString::fromStdString(without_bidi_controls(row.subtitle));
  return text;
}

QString preparation_state_description(const PreparationRow& row, bool selected) {
  // The arguments go into one arg() call, which replaces the markers in a single pass; with
  // chained calls, a title containing "%4" would be filled in by a later argument.
  return QString("qelvo-prep-state|id=%1|kind=%2|title=%3|path=%4|quantity=%5|selected=%6|unplaced=%7")
      .arg(QString::fromStdString(row.id), QString::fromStdString(row.kind), QString::fromStdString(row.title),
           QString::fromStdString(row.subtitle), QString::number(row.quantity), selected ? "true" : "false",
           QString::number(std::max(0, row.unplaced_count)));
}

QString preview_details_text(const std::string& message, const std::vector<PreviewSheet>& sheets,
                             const std::string& notice) {
  QStringList titles;
  // Five titled sheets give three titles and "+2 more". The surplus is counted from the sheets,
  // not the titles, so untitled sheets among the first three are not included in it.
  for (std::size_t i = 0; i < std::min<std::size_t>(sheets.size(), 3); ++i) {
    if (!sheets[i].title.empty()) titles << QString::fromStdString(sheets[i].title);
  }
  QString result;
  if (!titles.isEmpty()) {
    result = titles.join("   |   ");
    if (sheets.size() > 3) result += QString("   |   +%1 more").arg(sheets.size() - 3);
  }
  if (result.isEmpty() && !message.empty()) result = QString::fromStdString(message);
  const QString trimmed = QString::fromStdString(notice).trimmed();
  if (trimmed.isEmpty()) return result;
  if (result.isEmpty()) return trimmed;
  return result + "\n" + trimmed;
}

std::uint64_t mix_preview_image_signature(std::uint64_t h, const PreviewImage& image) {
  const auto mix = [&h](std::uint64_t value) { h = (h ^ value) * kFnvPrime; };
  const auto non_negative = [](std::int64_t v) { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, v)); };
  mix(image.is_valid() ? 1 : 0);
  std::uint64_t text = kSignatureBasis;
  // The path is hashed on its own and enters as one value, so its length cannot shift how the
  // numbers after it are mixed.
  for (unsigned char c : image.source_path) text = (text ^ c) * kFnvPrime;
  mix(text);
  mix(image.page_index);
  mix(non_negative(image.page_count));
  mix(non_negative(image.width));
  mix(non_negative(image.height));
  mix(non_negative(image.stride));
  mix(static_cast<std::uint32_t>(image.format_code));
  mix(static_cast<std::uint32_t>(image.format_flags));
  // The number of pixel words is mixed, not their contents, so the cost does not grow with the
  // picture.
  mix(image.pixel_words().size());
  return h;
}

bool has_preparation_ids(const QMimeData* data) {
  return data != nullptr && data->hasFormat(kPreparationIdsMimeType);
}

std::vector<std::string> parse_preparation_ids(const QMimeData* data) {
  std::vector<std::string> ids;
  if (!has_preparation_ids(data)) return ids;
  const QString text = QString::fromUtf8(data->data(kPreparationIdsMimeType));
  // The newline is the separator, so an id must not contain one: "a\nb" comes back as the two ids
  // "a" and "b".
  for (const QString& part : text.split('\n', Qt::SkipEmptyParts)) ids.push_back(part.toStdString());
  return ids;
}

std::vector<std::string> dropped_local_paths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (!path.isEmpty()) paths.push_back(path.toStdString());
  }
  return paths;
}

// The caller owns the returned object until it passes it on, as startDrag() does to its QDrag.
QMimeData* make_preparation_mime_data(const std::vector<std::string>& ids) {
  QByteArray payload;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) payload += '\n';
    payload += QByteArray::fromStdString(ids[i]);
  }
  auto* data = new QMimeData;
  data->setData(kPreparationIdsMimeType, payload);
  return data;
}

void fit_list_item_widgets(QListWidget* list) {
  if (list == nullptr) return;
  const int width = std::max(1, list->viewport()->width());
  // The items' widgets are the viewport's children; a long list has widgets for the rows that
  // were shown only, so this goes through those, not through every item. The items are laid out
  // again only when a width changed.
  bool changed = false;
  for (QObject* child : list->viewport()->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget == nullptr || widget->isWindow()) continue;
    // setFixedWidth() sets both limits, so a widget fitted earlier is recognised here and costs no
    // new layout.
    if (widget->minimumWidth() == width && widget->maximumWidth() == width) continue;
    widget->setFixedWidth(width);
    changed = true;
  }
  if (changed) list->doItemsLayout();
}

void reset_list_view_state(QListWidget* list) {
  if (list == nullptr) return;
  // Any list may be passed: setState() is protected in Qt, so a plain QListWidget can just be
  // repainted.
  if (auto* preparation = dynamic_cast<PreparationListWidget*>(list)) {
    preparation->reset_view_state();
    return;
  }
  list->viewport()->update();
}

}  // namespace ryn::qtui
