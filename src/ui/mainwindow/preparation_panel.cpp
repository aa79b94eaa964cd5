// The preparation panel: the list, its cards built from the snapshot's rows, card reuse by
// signature, the card states and the quantity shown on a card.

#include <QAccessible>
#include <QAnyStringView>
#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/ui_text_ids.h"
#include "core/utf8.h"
#include "ui/mainwindow/accessibility.h"
#include "ui/mainwindow/card_widgets.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preparation_widgets.h"
#include "ui/mainwindow/queue_signatures.h"
#include "ui/mainwindow/splitters.h"
#include "ui/mainwindow/window_style.h"

namespace ryn::qtui {

namespace id = ui_text_id;

namespace {

// A box layout with no margins and the given spacing, as the card's rows and columns are built.
template <typename Layout>
Layout* bare_layout(int spacing) {
  auto* layout = new Layout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

const QColor kCardIconColor(0xB8, 0xC7, 0xD6);
// The list's first rows always have their cards; later rows get theirs when scrolled into view.
constexpr int kEagerCards = 48;
// Cards built (new or rebuilt) per refresh or pass of the event loop at most: a card takes
// several milliseconds to build, and a frame of dozens of them was visibly late.
constexpr int kCardsPerPass = 6;

QString card_style_sheet() {
  return QStringLiteral(
      "QFrame#prepCard { border: none; border-bottom: 1px solid #2b323a; background: #171b20; }"
      "QFrame#prepCard[rowKind=\"nest\"] { background: #242a31; }"
      "QFrame#prepCard[rowKind=\"nest_file\"] { background: #1d2228; }"
      "QFrame#prepNestChildGuide { border: none; border-radius: 1px; background: #3f7fd6; }"
      "QFrame#prepCard[fitError=\"true\"], QFrame#prepCard[fitError=\"true\"][rowKind=\"nest\"] "
      "{ border-bottom: 1px solid #2b323a; background: #3a2027; }"
      "QFrame#prepCard[selected=\"true\"], QFrame#prepCard[selected=\"true\"][rowKind=\"nest\"], "
      "QFrame#prepCard[selected=\"true\"][rowKind=\"nest_file\"] { background: #2c333b; }"
      "QFrame#prepCard[fitError=\"true\"][selected=\"true\"] { border-bottom: 1px solid #2b323a; background: #56303a; }"
      "QLabel#prepThumb { border: none; border-radius: 3px; background: #14171c; color: #8f99a3; font-size: 10px; }"
      "QLabel#prepTitle { background: transparent; color: #c8d0d8; font-weight: 700; }"
      "QLabel#prepMeta { background: transparent; color: #8f99a3; }"
      "QLabel#prepQty { background: transparent; color: #c8d0d8; font-weight: 700; }"
      "QLabel#prepNestUnreadable { background: transparent; color: #f5c16c; }"
      "QLabel#prepNestTitle { background: transparent; color: #3f7fd6; font-weight: 700; }"
      "QFrame#prepSeparator { border: none; border-top: 1px solid #2b323a; background: #14171c; }"
      // The cards' controls and badges (card_widgets.h mark them): rules by object name outrank
      // the common button rule.
      "QToolButton[cardButton=\"true\"] { border: none; border-radius: 3px; background: transparent; color: #c8d0d8; "
      "font-weight: 400; }"
      "QToolButton[cardButton=\"true\"]:hover { background: #242a31; }"
      "QToolButton#prepDeleteButton { border: none; border-radius: 3px; background: transparent; color: #c8d0d8; }"
      "QToolButton#prepDeleteButton:hover { background: #3a2027; color: #ff9b9b; }"
      "QToolButton#nestModeButton { border: 1px solid transparent; border-radius: 4px; background: transparent; "
      "padding: 1px; }"
      "QToolButton#nestModeButton:hover { background: #242a31; border-color: #2b323a; }"
      "QToolButton#nestModeButton[modeActive=\"true\"] { background: #2c333b; border-color: #3f7fd6; }"
      "QToolButton#prepEditSingleButton { border: 1px solid transparent; border-radius: 3px; background: "
      "transparent; color: #c8d0d8; font-size: 9px; font-weight: 700; }"
      "QToolButton#prepEditSingleButton:hover { background: #242a31; border-color: #2b323a; }"
      "QToolButton#prepEditSingleButton[active=\"true\"] { background: #1d7bbe; border-color: #5ca7ff; color: "
      "#ffffff; }"
      "QSpinBox#prepQtySpin { border: none; background: transparent; color: #c8d0d8; font-weight: 700; }"
      "QSpinBox#prepQtySpin:focus { background: #14171c; border: 1px solid #3f7fd6; border-radius: 3px; }"
      "QLabel[cardBadge=\"text\"] { border: none; padding: 0px 3px; background: transparent; color: #14171c; "
      "font-size: 9px; font-weight: 400; }"
      "QLabel[cardBadge=\"icon\"] { border: none; padding: 1px 3px; background: transparent; }");
}

QString action_description(const char* action, const PreparationRow& row) {
  return QString("qelvo-prep-action|action=%1|id=%2|title=%3")
      .arg(QLatin1String(action), QString::fromStdString(row.id), QString::fromStdString(row.title));
}

bool fit_error(const PreparationRow& row) {
  return ((row.kind == "nest" || row.kind == "nest_file") && row.unplaced_count > 0) || row.does_not_fit_width;
}

void set_fixed_text_height(QLabel* label) { label->setFixedHeight(label->fontMetrics().height() + 1); }

QString six_field_description(QWidget* card, bool selected) {
  return QString("qelvo-prep-state|id=%1|kind=%2|title=%3|path=%4|quantity=%5|selected=%6")
      .arg(card->property("rowId").toString(), card->property("rowKind").toString(),
           card->property("rowTitle").toString(), card->property("rowSubtitle").toString(),
           QString::number(card->property("rowQuantity").toInt()), selected ? "true" : "false");
}

void repolish(QWidget* widget) {
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->update();
}

// A row that holds one widget at its top right, as a card's delete button sits.
QHBoxLayout* top_right_row(QWidget* widget) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  row->addWidget(widget, 0, Qt::AlignRight | Qt::AlignTop);
  return row;
}

}  // namespace

QWidget* QtMainWindowPreview::build_preparation_panel(const std::vector<PreparationRow>& rows) {
  QFrame* panel = main_panel_frame();
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  preparation_header_ = section_title_label(preparation_header_text(rows));
  layout->addWidget(preparation_header_);

  preparation_list_ = new PreparationListWidget;
  PreparationListWidget* list = preparation_list_;
  list->setDragEnabled(true);
  list->setAcceptDrops(true);
  list->viewport()->setAcceptDrops(true);
  list->setDefaultDropAction(Qt::MoveAction);
  list->setDragDropMode(QAbstractItemView::DragDrop);
  list->setDropIndicatorShown(true);
  list->setObjectName("preparationList");
  list->setFrameShape(QFrame::NoFrame);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setSelectionRectVisible(true);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  list->setStyleSheet(
      "QListWidget#preparationList { border: none; background: #171b20; outline: 0; }"
      "QListWidget#preparationList::item { border: none; padding: 0px; }"
      "QListWidget#preparationList::item:selected { background: transparent; color: #c8d0d8; }" +
      card_style_sheet());

  list->rows_action_callback = [this](std::vector<std::string> ids, std::string target) {
    if (callbacks_.run_preparation_action) {
      callbacks_.run_preparation_action(std::move(ids), std::move(target), native_window_id());
    }
    refresh_main_window_slot();
  };
  list->edit_size_callback = [this](std::string id) {
    dispatch_named_preparation_action(QString::fromStdString(id), "edit_size");
  };
  connect(list, &QListWidget::itemSelectionChanged, this, [this] { on_preparation_selection_changed(); });
  connect(list, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { show_preparation_context_menu(pos); });
  connect(list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    if (!is_preparation_item(item)) return;
    const QString kind = item->data(kPrepRoleKind).toString();
    const QString id = item->data(kPrepRoleId).toString();
    if (kind == "nest") {
      dispatch_named_preparation_action(id, "toggle");
    } else if (kind == "file" || kind == "nest_file") {
      dispatch_named_preparation_action(id, "edit_size");
    }
  });

  // Cards of rows scrolled into view (or shown by a larger list) are built as they appear.
  connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { schedule_visible_preparation_cards(); });
  connect(list->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { schedule_visible_preparation_cards(); });

  apply_preparation_rows(rows, true);
  layout->addWidget(list, 1);
  return panel;
}

namespace {

// One item of the preparation list: a row's card, or the separator before the loose files that
// follow the nests (it comes with the row it stands before).
struct PreparationListItem {
  std::size_t row;
  bool separator;
};

std::vector<PreparationListItem> preparation_list_items(const std::vector<PreparationRow>& rows) {
  std::vector<PreparationListItem> items;
  items.reserve(rows.size() + 1);
  bool seen_nest = false, separator = false;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const PreparationRow& row = rows[r];
    if (row.kind == "file" && row.parent_id.empty() && seen_nest && !separator) {
      separator = true;
      items.push_back({r, true});
    }
    if (row.kind == "nest" || row.kind == "nest_file") seen_nest = true;
    items.push_back({r, false});
  }
  return items;
}

// How many leading rows the list shows as they are (their cards and the separator in their
// places); -1 when the list holds anything else.
std::ptrdiff_t list_prefix_rows(const QListWidget& list, const std::vector<PreparationRow>& rows,
                                const std::vector<PreparationListItem>& items) {
  const int count = list.count();
  int i = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    const PreparationListItem& entry = items[k];
    if (i == count) {
      // The list ends at a row, or (no prefix then) between a separator and its row.
      const bool after_own_separator = !entry.separator && k > 0 && items[k - 1].separator;
      return after_own_separator ? -1 : static_cast<std::ptrdiff_t>(entry.row);
    }
    QListWidgetItem* item = list.item(i);
    if (entry.separator) {
      if (item == nullptr || item->flags() != Qt::NoItemFlags) return -1;
    } else {
      const PreparationRow& row = rows[entry.row];
      if (item == nullptr || item->flags() == Qt::NoItemFlags) return -1;
      // Compared as they are stored, without a copy per row: a long list is walked per refresh.
      if (!QAnyStringView::equal(item->data(kPrepRoleId).toString(), QUtf8StringView(row.id))) return -1;
      if (!QAnyStringView::equal(item->data(kPrepRoleKind).toString(), QUtf8StringView(row.kind))) return -1;
    }
    ++i;
  }
  return i == count ? static_cast<std::ptrdiff_t>(rows.size()) : -1;
}

}  // namespace

std::ptrdiff_t QtMainWindowPreview::preparation_list_prefix_rows(
    const std::vector<PreparationRow>& rows) const {
  if (preparation_list_ == nullptr) return rows.empty() ? 0 : -1;
  return list_prefix_rows(*preparation_list_, rows, preparation_list_items(rows));
}

bool QtMainWindowPreview::preparation_list_matches_rows(const std::vector<PreparationRow>& rows) const {
  return preparation_list_prefix_rows(rows) == static_cast<std::ptrdiff_t>(rows.size());
}

void QtMainWindowPreview::add_preparation_separator(QListWidgetItem* item) {
  item->setFlags(Qt::NoItemFlags);
  item->setSizeHint(QSize(0, 10));
  auto* line = new QFrame;
  line->setObjectName("prepSeparator");
  preparation_list_->setItemWidget(item, line);
}

void QtMainWindowPreview::apply_preparation_rows(const std::vector<PreparationRow>& rows, bool select_first) {
  std::vector<std::uint64_t> signatures;
  signatures.reserve(rows.size());
  for (const PreparationRow& row : rows) signatures.push_back(preparation_card_signature(row));
  apply_preparation_rows(rows, std::move(signatures), select_first);
}

void QtMainWindowPreview::apply_preparation_rows(const std::vector<PreparationRow>& rows,
                                                 std::vector<std::uint64_t> signatures, bool select_first) {
  if (preparation_list_ == nullptr) return;
  const bool saved = suppress_preparation_selection_events_;
  suppress_preparation_selection_events_ = true;
  new_cards_left_ = kCardsPerPass;
  // Rows the list already shows as its leading items keep their cards (rebuilt only where the
  // row changed); rows after them are appended. Anything else rebuilds the list. A list that
  // grows by a batch at a time thus builds each card once.
  const std::vector<PreparationListItem> items = preparation_list_items(rows);
  std::ptrdiff_t prefix = list_prefix_rows(*preparation_list_, rows, items);
  if (prefix < 0) {
    preparation_list_->clear();
    preparation_card_signatures_.clear();
    waiting_cards_.clear();
    prefix = 0;
  }
  const auto kept = static_cast<std::size_t>(prefix);
  // The appended rows (and the separator before the loose files, when it comes with them) go
  // into the list as one block: the view then lays out and places its cards once, not once per
  // row.
  const auto appended = static_cast<int>(
      std::count_if(items.begin(), items.end(),
                    [kept](const PreparationListItem& item) { return item.row >= kept; }));
  if (appended > 0) preparation_list_->model()->insertRows(preparation_list_->count(), appended);
  // The list kept its leading rows as they are, in their places: a kept row's card is built
  // again only when its signature (which holds the row's id) differs from the one applied at its
  // place, and the appended rows get theirs, without a look-up per row of the list.
  int i = 0;
  for (const PreparationListItem& item : items) {
    const bool reuse = item.row < kept;
    if (item.separator) {
      if (!reuse) add_preparation_separator(preparation_list_->item(i));
      ++i;
      continue;
    }
    const bool same = reuse && item.row < preparation_card_signatures_.size() &&
                      preparation_card_signatures_[item.row] == signatures[item.row];
    if (!same) build_preparation_card_into(preparation_list_->item(i), rows[item.row]);
    ++i;
  }
  preparation_card_signatures_ = std::move(signatures);
  if (kept == 0 && !waiting_cards_.empty()) {
    std::unordered_set<std::string> shown;
    for (const PreparationRow& row : rows) shown.insert(row.id);
    for (auto it = waiting_cards_.begin(); it != waiting_cards_.end();) {
      it = shown.count(it->first) == 0 ? waiting_cards_.erase(it) : std::next(it);
    }
  }
  if (select_first && preparation_list_->count() > 0) {
    if (QListWidgetItem* first = first_preparation_item()) first->setSelected(true);
  }
  sync_preparation_card_states();
  update_command_availability();
  schedule_list_width_fit();
  suppress_preparation_selection_events_ = saved;
}

void QtMainWindowPreview::schedule_list_width_fit() {
  QPointer<QtMainWindowPreview> guard(this);
  QTimer::singleShot(0, this, [guard] {
    if (!guard) return;
    fit_list_item_widgets(guard->preparation_list_);
    fit_list_item_widgets(guard->rip_output_list_);
    // A pass already asked for builds the cards (a few per pass, not twice that in one).
    if (!guard->visible_cards_scheduled_) guard->build_visible_preparation_cards();
  });
}

void QtMainWindowPreview::schedule_visible_preparation_cards() {
  if (visible_cards_scheduled_ || waiting_cards_.empty()) return;
  visible_cards_scheduled_ = true;
  QPointer<QtMainWindowPreview> guard(this);
  QTimer::singleShot(0, this, [guard] {
    if (!guard) return;
    guard->visible_cards_scheduled_ = false;
    guard->build_visible_preparation_cards();
  });
}

void QtMainWindowPreview::build_visible_preparation_cards() {
  if (preparation_list_ == nullptr || waiting_cards_.empty()) return;
  QListWidget* list = preparation_list_;
  const QRect view = list->viewport()->rect();
  int left = kCardsPerPass;
  bool more = false;
  // Builds the item's waiting card while this pass may; false once the pass has built its share
  // and a card still waits.
  const auto build = [&](QListWidgetItem* item) {
    if (!is_preparation_item(item)) return true;
    const auto waiting = waiting_cards_.find(item->data(kPrepRoleId).toString().toStdString());
    if (waiting == waiting_cards_.end()) return true;
    if (left == 0) return false;
    --left;
    const PreparationRow row = std::move(waiting->second);
    waiting_cards_.erase(waiting);
    ++cards_built_;
    QWidget* card = build_preparation_card(row);
    card->setFixedWidth(std::max(1, view.width()));
    list->setItemWidget(item, card);
    return true;
  };
  const auto build_within = [&](const QRect& area) {
    int i = std::max(0, list->indexAt(QPoint(1, std::max(0, area.top()))).row());
    for (; i < list->count() && !more; ++i) {
      QListWidgetItem* item = list->item(i);
      const QRect rect = list->visualItemRect(item);
      if (rect.top() > area.bottom()) break;
      if (rect.bottom() >= area.top()) more = !build(item);
    }
  };
  // What is shown first, then a screen above and below it (so that scrolling meets built cards),
  // then the list's first rows.
  build_within(view);
  build_within(view.adjusted(0, -view.height(), 0, view.height()));
  for (int i = 0; i < std::min(kEagerCards, list->count()) && !more; ++i) more = !build(list->item(i));
  if (left < kCardsPerPass) sync_preparation_card_states();
  if (more) schedule_visible_preparation_cards();
}

int QtMainWindowPreview::displayed_preparation_quantity(const PreparationRow& row) const {
  const auto found = pending_quantities_.constFind(QString::fromStdString(row.id));
  if (found != pending_quantities_.constEnd()) return std::clamp(found.value(), 1, 999);
  return row.quantity;
}

std::uint64_t QtMainWindowPreview::preparation_card_signature(const PreparationRow& row) const {
  std::uint64_t h = kSignatureBasis;
  const auto mix = [&h](std::uint64_t value) { h = (h ^ value) * kFnvPrime; };
  const auto text = [&mix](const std::string& value) {
    std::uint64_t t = kSignatureBasis;
    for (unsigned char c : value) t = (t ^ c) * kFnvPrime;
    mix(t);
  };
  const auto non_negative = [](std::int64_t v) { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, v)); };
  for (const std::string* value : {&row.id, &row.parent_id, &row.kind, &row.title, &row.subtitle, &row.nest_mode,
                                   &row.busy_text, &row.copies_text, &row.size_text, &row.dpi_text,
                                   &row.dpi_band_key}) {
    text(*value);
  }
  mix(static_cast<std::uint32_t>(row.page_index));
  mix(static_cast<std::uint32_t>(row.page_count));
  mix(non_negative(displayed_preparation_quantity(row)));
  for (bool flag : {row.multi_copy, row.edit_single_copy_active, row.crop_active, row.has_alpha, row.warning,
                    row.does_not_fit_width, row.picture_reading}) {
    mix(flag ? 1 : 0);
  }
  mix(non_negative(row.unplaced_count));
  text(row.unplaced_text);
  text(row.source_error);
  text(row.preview_note);
  text(row.picture_note);
  text(row.colour_note);
  text(row.resolution_note);
  text(row.spot_note);
  mix(row.expanded ? 1 : 0);
  mix(non_negative(row.thumbnail_width_px));
  mix(non_negative(row.thumbnail_height_px));
  mix(row.thumbnail_serial);
  mix(row.thumbnail.shared_pixels ? row.thumbnail.shared_pixels->size() : 0);
  mix(row.thumbnail.pixels.size());
  return mix_preview_image_signature(h, row.thumbnail);
}

QListWidgetItem* QtMainWindowPreview::first_preparation_item() const {
  if (preparation_list_ == nullptr) return nullptr;
  for (int i = 0; i < preparation_list_->count(); ++i) {
    if (is_preparation_item(preparation_list_->item(i))) return preparation_list_->item(i);
  }
  return nullptr;
}

QListWidgetItem* QtMainWindowPreview::find_preparation_item(const QString& row_id) const {
  if (row_id.isEmpty() || preparation_list_ == nullptr) return nullptr;
  for (int i = 0; i < preparation_list_->count(); ++i) {
    if (preparation_list_->item(i)->data(kPrepRoleId).toString() == row_id) return preparation_list_->item(i);
  }
  return nullptr;
}

void QtMainWindowPreview::build_preparation_card_into(QListWidgetItem* item, const PreparationRow& row) {
  if (preparation_list_ == nullptr || item == nullptr) return;
  ++card_updates_;
  item->setText(preparation_item_text(row));
  item->setData(kPrepRoleId, QString::fromStdString(row.id));
  item->setData(kPrepRoleTitle, QString::fromStdString(row.title));
  item->setData(kPrepRoleKind, QString::fromStdString(row.kind));
  item->setData(kPrepRoleParent, QString::fromStdString(row.parent_id));
  item->setData(kPrepRoleSubtitle, QString::fromStdString(row.subtitle));
  item->setData(kPrepRoleQuantity, row.quantity);
  item->setData(kPrepRoleUnplaced, row.unplaced_count);
  item->setData(kPrepRoleUnplacedText, QString::fromStdString(row.unplaced_text));
  item->setData(kPrepRoleSourceError, QString::fromStdString(row.source_error));
  // A path shown as names are: no bidirectional control of a file's name reorders it.
  QString tip = QString::fromStdString(without_bidi_controls(row.subtitle.empty() ? row.title : row.subtitle));
  if (!row.source_error.empty()) tip += "\n" + QString::fromStdString(row.source_error);
  if (!row.colour_note.empty()) tip += "\n" + QString::fromStdString(row.colour_note);
  if (!row.resolution_note.empty()) tip += "\n" + QString::fromStdString(row.resolution_note);
  if (!row.preview_note.empty()) tip += "\n" + QString::fromStdString(row.preview_note);
  if (!row.picture_note.empty()) tip += "\n" + QString::fromStdString(row.picture_note);
  if (!row.spot_note.empty()) tip += "\n" + QString::fromStdString(row.spot_note);
  if ((row.kind == "nest" || row.kind == "nest_file") && row.unplaced_count > 0) {
    tip += "\n" + window_ui_text(id::ToolbarNotAllItemsFit);
    if (!row.unplaced_text.empty()) tip += ": " + QString::fromStdString(row.unplaced_text);
  }
  item->setToolTip(tip);
  // A nest that names a member it cannot read has a line more.
  const int nest_height = row.source_error.empty() ? 76 : 94;
  item->setSizeHint(QSize(0, row.kind == "nest" ? nest_height : row.kind == "nest_file" ? 60 : 66));
  // A refresh builds a few cards, new or changed; the rest wait for the passes that follow (a
  // changed card shows its old content until then), so that a batch of rows that all changed
  // does not hold the window for a card each.
  const bool later_row = preparation_list_->itemWidget(item) == nullptr && preparation_list_->row(item) >= kEagerCards;
  if (later_row || new_cards_left_ <= 0) {
    waiting_cards_[row.id] = row;
    return;
  }
  --new_cards_left_;
  waiting_cards_.erase(row.id);
  ++cards_built_;
  preparation_list_->setItemWidget(item, build_preparation_card(row));
}

QWidget* QtMainWindowPreview::build_preparation_card(const PreparationRow& row) {
  const QString id = QString::fromStdString(row.id);
  const QString title = QString::fromStdString(row.title);
  const QString kind = QString::fromStdString(row.kind);
  const int quantity = displayed_preparation_quantity(row);

  auto* card = new QFrame;
  card->setObjectName("prepCard");
  card->setProperty("rowId", id);
  card->setProperty("rowKind", kind);
  card->setProperty("rowTitle", title);
  card->setProperty("rowSubtitle", QString::fromStdString(row.subtitle));
  card->setProperty("rowQuantity", quantity);
  card->setProperty("selected", false);
  card->setProperty("fitError", fit_error(row));
  card->setAttribute(Qt::WA_StyledBackground);
  card->setAccessibleName(QString("Preparation row %1").arg(title));
  card->setAccessibleDescription(preparation_state_description(row, false));
  // The card rules live on the list (they select by object name), parsed once for every card.
  auto* layout = new QHBoxLayout(card);
  layout->setContentsMargins(row.kind == "nest_file" ? 8 : 7, 2, 5, 2);
  layout->setSpacing(4);

  if (row.kind == "nest") {
    add_nest_card_content(layout, row);
  } else {
    add_file_card_content(layout, row, quantity);
  }
  install_card_event_filters(card, card);
  return card;
}

// The command a card's control sends for its row.
std::function<void()> QtMainWindowPreview::preparation_action(const QString& id, const char* text) {
  return [this, id, text] { dispatch_named_preparation_action(id, QString::fromLatin1(text)); };
}

// The delete button of a card.
QToolButton* QtMainWindowPreview::preparation_delete_button(const PreparationRow& row,
                                                            UiTextId text_id) {
  const QString id = QString::fromStdString(row.id);
  const QString title = QString::fromStdString(row.title);
  QToolButton* button = make_preparation_delete_button(window_ui_text_with_title(text_id, title));
  button->setAccessibleDescription(action_description("delete", row));
  connect(button, &QToolButton::clicked, this, preparation_action(id, "delete"));
  return button;
}

// A nest's card: title, counts and fit badge on the left, delete, nest modes, expand and ungroup
// on the right.
void QtMainWindowPreview::add_nest_card_content(QHBoxLayout* layout, const PreparationRow& row) {
  const QString id = QString::fromStdString(row.id);
  const QString title = QString::fromStdString(row.title);
  const auto send = [this, id](const char* text) { return preparation_action(id, text); };
  auto* left = bare_layout<QVBoxLayout>(0);
  auto* title_line = bare_layout<QHBoxLayout>(5);
  auto* nest_title = new QLabel(title);
  nest_title->setObjectName("prepNestTitle");
  nest_title->setTextFormat(Qt::PlainText);
  nest_title->setToolTip("Double-click to rename");
  set_fixed_text_height(nest_title);
  title_line->addWidget(nest_title, 0, Qt::AlignVCenter);
  if (!row.busy_text.empty()) {
    auto* spinner = new SpinnerLabel;
    spinner->setToolTip(QString::fromStdString(row.busy_text));
    title_line->addWidget(spinner, 0, Qt::AlignVCenter);
  }
  title_line->addStretch(1);
  left->addLayout(title_line);
  auto* meta_line = bare_layout<QHBoxLayout>(4);
  auto* meta = new QLabel(QString::fromStdString(row.copies_text.empty() ? row.subtitle : row.copies_text));
  meta->setObjectName("prepMeta");
  meta->setAttribute(Qt::WA_TransparentForMouseEvents);
  meta->setTextFormat(Qt::PlainText);
  set_fixed_text_height(meta);
  meta_line->addWidget(meta);
  meta_line->addStretch(1);
  left->addLayout(meta_line);
  // A member whose file cannot be read leaves the nest without a size and its RIP greyed: the
  // card names it ("<file>: <reason>" comes with the row), the reason in its tool tip.
  if (!row.source_error.empty()) {
    auto* unreadable_line = bare_layout<QHBoxLayout>(4);
    unreadable_line->addWidget(make_text_badge("!", QColor(0xF5, 0x9E, 0x0B), "warnBadge"));
    const QString whole = QString::fromStdString(row.source_error);
    // Cut in the middle of the name when the card is narrow, so the line keeps its words and both
    // ends of the name ("Cannot read broken_…_v2.png"); the tool tip has it whole.
    auto* unreadable = new PreparationTitleLabel("Cannot read ", whole.section(": ", 0, 0));
    unreadable->setObjectName("prepNestUnreadable");
    unreadable->setTextFormat(Qt::PlainText);
    unreadable->setToolTip("Cannot read " + whole + ". Remove it from the nest to RIP the nest.");
    unreadable->setMinimumWidth(0);
    unreadable->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    set_fixed_text_height(unreadable);
    unreadable_line->addWidget(unreadable, 1);
    left->addLayout(unreadable_line);
  }
  // The badge has a line of its own: beside the count and sheet size it would cut them off.
  if (fit_error(row)) {
    auto* badge_line = new QHBoxLayout;
    badge_line->setContentsMargins(0, 0, 0, 0);
    badge_line->addWidget(
        make_text_badge(window_ui_text(id::ListDoesNotFit), QColor(0xE0, 0x52, 0x5F), "fitBadge"));
    badge_line->addStretch(1);
    left->addLayout(badge_line);
  }
  layout->addLayout(left, 1);

  auto* right = bare_layout<QVBoxLayout>(0);
  right->addLayout(top_right_row(preparation_delete_button(row, id::AccessibilityDeleteNest)));
  right->addStretch(1);
  auto* buttons = bare_layout<QHBoxLayout>(2);
  const bool vector = row.nest_mode == "vector", grouped = row.nest_mode == "vector_grouped";
  const struct {
    int icon;
    UiTextId text;
    bool active;
    const char* action;
  } modes[] = {{9, id::TooltipBoxNestingMode, !vector && !grouped, "set_nest_mode:box"},
               {10, id::TooltipVectorNestingMode, vector, "set_nest_mode:vector"},
               {11, id::TooltipVectorGroupedNestingMode, grouped, "set_nest_mode:vector_grouped"}};
  for (const auto& mode : modes) {
    QToolButton* button = make_nest_mode_button(mode.icon, window_ui_text(mode.text), mode.active);
    connect(button, &QToolButton::clicked, this, send(mode.action));
    buttons->addWidget(button);
  }
  // Says what a click does, open or close: a nest is opened here (a double click on its title
  // renames it).
  QToolButton* expand = make_card_tool_button(
      QString(),
      localized_text(row.expanded ? QStringLiteral("Close the nest: hide its files")
                                  : QStringLiteral("Open the nest: show its files")),
      22, 20, tool_icon(row.expanded ? 1 : 0, kCardIconColor));
  expand->setObjectName("prepNestOpenButton");
  connect(expand, &QToolButton::clicked, this, send("toggle"));
  buttons->addWidget(expand);
  QToolButton* ungroup = make_card_tool_button(QString(), window_ui_text(id::TooltipUngroupNest),
                                               22, 20, tool_icon(2, kCardIconColor));
  connect(ungroup, &QToolButton::clicked, this, send("ungroup"));
  buttons->addWidget(ungroup);
  right->addLayout(buttons);
  layout->addLayout(right, 0);
}

// A file's card: the nest guide, the thumbnail, the text column, then the quantity controls or
// the copies text.
void QtMainWindowPreview::add_file_card_content(QHBoxLayout* layout, const PreparationRow& row,
                                                int quantity) {
  if (row.kind == "nest_file") {
    auto* guide = new QFrame;
    guide->setObjectName("prepNestChildGuide");
    guide->setAttribute(Qt::WA_TransparentForMouseEvents);
    guide->setFixedWidth(2);
    guide->setMinimumHeight(48);
    layout->addWidget(guide, 0, Qt::AlignVCenter);
  }
  auto* thumb = new QLabel;
  thumb->setObjectName("prepThumb");
  thumb->setAttribute(Qt::WA_TransparentForMouseEvents);
  const int side = row.kind == "nest_file" ? 44 : 54;
  thumb->setFixedSize(side, side);
  thumb->setAlignment(Qt::AlignCenter);
  QPixmap pixmap = pixmap_from_preview_image(row.thumbnail);
  if (pixmap.isNull() && row.thumbnail.shared_pixels) {
    pixmap = pixmap_from_pixels(*row.thumbnail.shared_pixels, row.thumbnail_width_px, row.thumbnail_height_px);
  }
  if (pixmap.isNull()) pixmap = pixmap_from_pixels(row.thumbnail.pixels, row.thumbnail_width_px, row.thumbnail_height_px);
  if (pixmap.isNull()) {
    // A large picture's thumbnail takes a while to read: the card says it is on its way.
    thumb->setText(row.picture_reading         ? localized_text("Reading\u2026")
                   : !row.preview_note.empty() ? QStringLiteral("No preview")
                                               : QStringLiteral("FILE"));
    thumb->setWordWrap(true);
  } else {
    // Drawn at the screen's device pixels: a thumbnail of twice the side stays sharp at 2.
    const qreal ratio = std::max<qreal>(1.0, devicePixelRatioF());
    const int device_side = static_cast<int>(std::lround(side * ratio));
    QPixmap shown = pixmap.scaled(device_side, device_side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    shown.setDevicePixelRatio(ratio);
    thumb->setPixmap(shown);
  }
  layout->addWidget(thumb, 0, Qt::AlignCenter);

  layout->addLayout(preparation_text_column(row), 1);

  if (quantity > 0) {
    add_quantity_controls(layout, row, quantity);
  } else if (!row.copies_text.empty()) {
    auto* count = new QLabel(QString::fromStdString(row.copies_text));
    count->setObjectName("prepQty");
    count->setAttribute(Qt::WA_TransparentForMouseEvents);
    count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    count->setMinimumWidth(56);
    layout->addWidget(count, 0);
  }
}

// A file card's title, size (an action) and badges.
QVBoxLayout* QtMainWindowPreview::preparation_text_column(const PreparationRow& row) {
  const QString id = QString::fromStdString(row.id);
  const QString title = QString::fromStdString(row.title);
  const auto send = [this, id](const char* text) { return preparation_action(id, text); };
  auto* left = bare_layout<QVBoxLayout>(0);
  auto* title_label = new PreparationTitleLabel(title);
  title_label->setObjectName("prepTitle");
  title_label->setAttribute(Qt::WA_TransparentForMouseEvents);
  title_label->setMinimumWidth(0);
  title_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  title_label->setTextFormat(Qt::PlainText);
  title_label->setToolTip(title);
  set_fixed_text_height(title_label);
  left->addWidget(title_label, 1);

  install_accessibility_factory();
  const QString size_text =
      QString::fromStdString(row.size_text.empty() ? without_bidi_controls(row.subtitle) : row.size_text);
  auto* size_label = new PreparationSizeActionLabel(size_text);
  size_label->setObjectName("prepMeta");
  size_label->setToolTip(size_text);
  size_label->setAttribute(Qt::WA_TransparentForMouseEvents);
  size_label->setMinimumWidth(0);
  size_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  size_label->setTextFormat(Qt::PlainText);
  set_fixed_text_height(size_label);
  size_label->setAccessibleName(window_ui_text(id::ContextEditSize) + " " + title);
  size_label->setAccessibleDescription(action_description("edit_size", row));
  size_label->activate_callback = send("edit_size");
  // QLabel's constructor already announced itself, which made Qt cache its own interface
  // before this object was complete: replace it by ours.
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(size_label);
  if (face != nullptr && dynamic_cast<PreparationSizeActionAccessible*>(face) == nullptr) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(face));
    QAccessible::queryAccessibleInterface(size_label);
  }
  left->addWidget(size_label);
  // A page withheld from its preview is still nested and ripped: the card says why it shows no
  // picture; what of its pictures prints blank (their data ends early); and which of its spot
  // channels the job does not print. A line cut with an ellipsis where the card is narrow; the
  // whole words are in the row's tool tip, which the card shows wherever the pointer rests on
  // it.
  const auto add_note = [&](const std::string& text, const char* name) {
    if (text.empty()) return;
    const QString note = QString::fromStdString(text);
    auto* note_label = new PreparationTitleLabel(note, Qt::ElideRight);
    note_label->setObjectName(name);
    note_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    note_label->setTextFormat(Qt::PlainText);
    note_label->setToolTip(note);
    note_label->setMinimumWidth(0);
    note_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    set_fixed_text_height(note_label);
    left->addWidget(note_label);
  };
  add_note(row.preview_note, "prepPreviewNote");
  add_note(row.picture_note, "prepPictureNote");
  add_note(row.spot_note, "prepSpotNote");

  std::vector<QLabel*> badges;
  if (!row.dpi_text.empty()) {
    badges.push_back(make_text_badge(QString::fromStdString(row.dpi_text),
                                     dpi_badge_color(QString::fromStdString(row.dpi_band_key)), "dpiBadge"));
  }
  if (row.crop_active) {
    badges.push_back(make_icon_badge(3, QColor(0x06, 0x10, 0x18), QColor(0x36, 0xA1, 0xFF), "Crop margin detected",
                                     "cropBadge"));
  }
  if (row.has_alpha) badges.push_back(make_text_badge("alpha", QColor(0x8E, 0x74, 0xFF), "alphaBadge"));
  // The file carries a colour profile that colour conversion does not use: the badge says which.
  if (!row.colour_note.empty()) {
    QLabel* icc = make_text_badge("ICC", QColor(0x2E, 0xA0, 0x8F), "iccBadge");
    icc->setToolTip(QString::fromStdString(row.colour_note));
    badges.push_back(icc);
  }
  if (row.warning) badges.push_back(make_text_badge("!", QColor(0xF5, 0x9E, 0x0B), "warnBadge"));
  if (fit_error(row))
    badges.push_back(
        make_text_badge(window_ui_text(id::ListDoesNotFit), QColor(0xE0, 0x52, 0x5F), "fitBadge"));
  if (!badges.empty()) {
    auto* badge_line = bare_layout<QHBoxLayout>(3);
    for (QLabel* badge : badges) badge_line->addWidget(badge);
    badge_line->addStretch(1);
    left->addLayout(badge_line);
  }
  return left;
}

// The delete button over the quantity: a single-copy edit switch, minus, the count and plus.
void QtMainWindowPreview::add_quantity_controls(QHBoxLayout* layout, const PreparationRow& row,
                                                int quantity) {
  const QString id = QString::fromStdString(row.id);
  const QString title = QString::fromStdString(row.title);
  const auto send = [this, id](const char* text) { return preparation_action(id, text); };
  auto* right = bare_layout<QVBoxLayout>(1);
  right->addLayout(top_right_row(preparation_delete_button(row, id::AccessibilityRemoveFile)));
  auto* controls = bare_layout<QHBoxLayout>(1);
  controls->setAlignment(Qt::AlignRight | Qt::AlignTop);
  if (row.multi_copy) {
    QToolButton* single = make_card_tool_button(QString(), window_ui_text(id::TooltipEditOneCopy),
                                                22, 18, tool_icon(12, kCardIconColor));
    single->setObjectName("prepEditSingleButton");
    single->setAccessibleName(window_ui_text_with_title(id::AccessibilityEditOneCopy, title));
    single->setAccessibleDescription(action_description("toggle_single_copy_edit", row));
    single->setCheckable(true);
    single->setChecked(row.edit_single_copy_active);
    single->setProperty("active", row.edit_single_copy_active);
    connect(single, &QToolButton::clicked, this, send("toggle_single_copy_edit"));
    controls->addWidget(single);
  }
  QToolButton* minus = make_card_tool_button(
      QString(), window_ui_text_with_title(id::AccessibilityDecreaseCopies, title), 16, 18,
      tool_icon(13, kCardIconColor));
  minus->setObjectName("prepQtyMinus");
  minus->setAccessibleDescription(action_description("qty_minus", row));
  auto* spin = new PreparationQuantitySpinBox;
  spin->setObjectName("prepQtySpin");
  spin->setFixedWidth(34);
  spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
  spin->setAlignment(Qt::AlignCenter);
  spin->setKeyboardTracking(false);
  spin->setFocusPolicy(Qt::StrongFocus);
  spin->setToolTip(window_ui_text(id::TooltipCopies));
  spin->setAccessibleName(window_ui_text_with_title(id::AccessibilityQuantityCopies, title));
  spin->setAccessibleDescription(preparation_state_description(row, false));
  spin->setRange(1, 999);
  spin->setValue(std::clamp(quantity, 1, 999));
  spin->setProperty("committedValue", quantity);
  QToolButton* plus = make_card_tool_button(
      QString(), window_ui_text_with_title(id::AccessibilityIncreaseCopies, title), 16, 18,
      tool_icon(14, kCardIconColor));
  plus->setObjectName("prepQtyPlus");
  plus->setAccessibleDescription(action_description("qty_plus", row));
  const auto step = [this, id, spin](int delta) {
    const int value = spin->value();
    const int next = std::clamp(value + delta, 1, 999);
    if (next == value) return;
    spin->setValue(next);
    spin->setProperty("committedValue", next);
    set_pending_quantity(id, next);
  };
  connect(minus, &QToolButton::clicked, this, [step] { step(-1); });
  connect(plus, &QToolButton::clicked, this, [step] { step(1); });
  connect(spin, &QSpinBox::editingFinished, this, [this, id, spin] {
    const int value = spin->value();
    if (value == spin->property("committedValue").toInt()) return;
    spin->setProperty("committedValue", value);
    set_pending_quantity(id, value);
  });
  controls->addWidget(minus);
  controls->addWidget(spin);
  controls->addWidget(plus);
  right->addLayout(controls);
  right->addStretch(1);
  layout->addLayout(right, 0);
}

void QtMainWindowPreview::install_card_event_filters(QWidget* card, QWidget* widget) {
  // The window filters the whole application, so every card event already reaches it once;
  // here only the context-menu policy of the card's passive parts is set.
  const auto interactive = [card](QWidget* w) {
    for (QWidget* p = w; p != nullptr && p != card; p = p->parentWidget()) {
      if (qobject_cast<QAbstractButton*>(p) || qobject_cast<QAbstractSpinBox*>(p) || qobject_cast<QComboBox*>(p) ||
          qobject_cast<QLineEdit*>(p)) {
        return true;
      }
    }
    return false;
  };
  widget->setContextMenuPolicy(Qt::DefaultContextMenu);
  for (QWidget* child : widget->findChildren<QWidget*>()) {
    if (!interactive(child)) child->setContextMenuPolicy(Qt::DefaultContextMenu);
  }
  (void)card;
}

void QtMainWindowPreview::sync_preparation_card_states() {
  if (preparation_list_ == nullptr) return;
  // The cards are the viewport's children (a long list has cards for the rows shown so far only),
  // matched to the selection by their row id.
  QSet<QString> selected_ids;
  for (const QListWidgetItem* item : preparation_list_->selectedItems()) {
    selected_ids.insert(item->data(kPrepRoleId).toString());
  }
  for (QObject* child : preparation_list_->viewport()->children()) {
    auto* card = qobject_cast<QWidget*>(child);
    if (card == nullptr || card->objectName() != "prepCard") continue;
    // The description follows the selection once it changes; a card just built keeps the full
    // state text it was built with.
    // Only a changed state needs the style re-applied.
    const bool selected = selected_ids.contains(card->property("rowId").toString());
    if (card->property("selected").toBool() != selected) {
      card->setProperty("selected", selected);
      const QString description = six_field_description(card, selected);
      if (card->accessibleDescription() != description) card->setAccessibleDescription(description);
      repolish(card);
    }
  }
}

void QtMainWindowPreview::show_card_quantity(const QString& row_id, int value) {
  if (row_id.isEmpty() || preparation_list_ == nullptr) return;
  value = std::clamp(value, 1, 999);
  for (int i = 0; i < preparation_list_->count(); ++i) {
    QListWidgetItem* item = preparation_list_->item(i);
    QWidget* card = preparation_list_->itemWidget(item);
    if (card == nullptr || card->property("rowId").toString() != row_id) continue;
    card->setProperty("rowQuantity", value);
    if (auto* spin = card->findChild<QSpinBox*>("prepQtySpin")) {
      const bool blocked = spin->blockSignals(true);
      spin->setValue(value);
      spin->setProperty("committedValue", value);
      spin->blockSignals(blocked);
    }
    card->setAccessibleDescription(six_field_description(card, item->isSelected()));
    card->update();
    return;
  }
}

}  // namespace ryn::qtui
