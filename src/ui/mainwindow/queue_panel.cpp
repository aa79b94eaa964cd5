// The queue panel: the RIP output list and the Direct Print queue list, their rows and summary
// labels, and the RIP output selection report.

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/ui_text_ids.h"
#include "ui/mainwindow/log_panel.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preparation_widgets.h"
#include "ui/mainwindow/queue_panel_widgets.h"
#include "ui/mainwindow/queue_rows_ui.h"
#include "ui/mainwindow/queue_signatures.h"
#include "ui/mainwindow/window_style.h"
#include "ui/theme/ui_theme.h"

namespace ryn::qtui {

namespace id = ui_text_id;

namespace {

int queue_rows_per_pass_for_testing = 0;
bool queue_lists_rebuilt_for_testing = false;

int queue_rows_per_pass() {
  return queue_rows_per_pass_for_testing > 0 ? queue_rows_per_pass_for_testing : kQueueRowsPerPass;
}

QColor tone_color(const QueueRow& row) {
  switch (queue_row_tone(row)) {
    case QueueRowTone::normal:
      return row.sendable ? QColor("#71beff") : QColor("#c2ccd6");
    case QueueRowTone::child:
      return QColor("#5f8da8");
    case QueueRowTone::in_progress:
      return QColor("#c2ccd6");
    case QueueRowTone::printing:
      return QColor("#71beff");
    case QueueRowTone::printed:
      return QColor("#65717e");
    case QueueRowTone::finished:
      return row.kind.rfind("direct_print_", 0) == 0 ? QColor("#65717e") : QColor("#a8b2bd");
    case QueueRowTone::partially_sent:
      return QColor("#cfe8a8");
    case QueueRowTone::failed:
      return QColor("#ff9b9b");
  }
  return QColor("#c2ccd6");
}

// The row of a RIP job whose contour nest is still laid out, or that waits for its files to be
// read (the kinds the runtime gives them).
bool two_line_rip_row(const QueueRow& row) {
  return row.kind == "rip_job_nest_search" || row.kind == "rip_job_layout" || row.kind == "rip_job_listing";
}

// The row's title, detail and state, each whole, whatever the columns' widths cut.
QString row_tool_tip(const QueueRow& row, const QString& state) {
  QString tip = QString::fromStdString(row.title);
  if (!row.detail.empty()) tip += "\n" + QString::fromStdString(row.detail);
  if (!state.isEmpty()) tip += "\n" + state;
  return tip;
}

// The row's signature as its item shows it: the status column and a sheet's title are texts of
// the UI language.
std::uint64_t queue_row_item_signature(const QueueRow& row, UiLanguage language) {
  return (queue_row_signature(row) ^ static_cast<std::uint64_t>(language)) * kFnvPrime;
}

QString detail_text(const QueueRow& row) {
  if (row.title.empty()) return {};
  QString detail = QString::fromStdString(row.detail);
  if (row.kind == "rip_output_group") {
    const int at = detail.indexOf(" | ");
    if (at >= 0) detail = detail.mid(at + 3);
  }
  return detail;
}

QString list_style(const char* name) {
  return QString("QListWidget#%1 { border: none; background: #171b20; outline: 0; }"
                 "QListWidget#%1::item { border: none; border-bottom: 1px solid #20262d; padding: 6px 8px; "
                 "min-height: 26px; }"
                 "QListWidget#%1::item:hover { background: #1a2027; }"
                 "QListWidget#%1::item:selected, QListWidget#%1::item:selected:active, "
                 "QListWidget#%1::item:selected:!active { background: #26384d; color: #eef6ff; }")
      .arg(QLatin1String(name));
}

const char* kSummaryStyle = "QLabel { border: none; color: #8f99a3; background: transparent; padding: 5px 10px; }";

// What a row widget was built from: the item's row signature, and the item (its index follows the
// item as rows come and go; it turns invalid when the item leaves).
const char* const kWidgetSignatureProperty = "qelvoRowSignature";
const char* const kWidgetIndexProperty = "qelvoRowIndex";

// The rows of `list` whose rectangle meets the viewport's grown by `screens` viewport heights above
// and below, as [first, end). The rows lie top to bottom, so the first is found by halving.
std::pair<int, int> rows_near_view(const QListWidget* list, int screens) {
  const QRect view = list->viewport()->rect();
  const int top = view.top() - screens * view.height();
  const int bottom = view.bottom() + screens * view.height();
  int first = 0;
  for (int end = list->count(); first < end;) {
    const int middle = first + (end - first) / 2;
    if (list->visualItemRect(list->item(middle)).bottom() < top) {
      first = middle + 1;
    } else {
      end = middle;
    }
  }
  int end = first;
  while (end < list->count() && list->visualItemRect(list->item(end)).top() <= bottom) ++end;
  return {first, end};
}

// The item has a widget built from its current row.
bool row_widget_current(const QListWidget* list, QListWidgetItem* item) {
  const QWidget* widget = list->itemWidget(item);
  return widget != nullptr && widget->property(kWidgetSignatureProperty) == item->data(kQueueRoleRowSignature);
}

// The row widgets the list holds (a widget replaced or let go stays a child, hidden, until the
// event loop deletes it).
QList<QWidget*> queue_row_widgets(const QListWidget* list) {
  return list->viewport()->findChildren<QWidget*>(QStringLiteral("ripOutputRow"), Qt::FindDirectChildrenOnly);
}

}  // namespace

QWidget* QtMainWindowPreview::build_queue_panel(const std::vector<QueueRow>& rip_rows,
                                                const MainWindowSnapshot& snapshot) {
  QFrame* panel = main_panel_frame();
  panel->setProperty("qelvoPanelName", QStringLiteral("queuePanel"));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  direct_print_panel_ = new QWidget;
  direct_print_panel_->setObjectName("directPrintPanel");
  auto* dp_layout = new QVBoxLayout(direct_print_panel_);
  dp_layout->setContentsMargins(0, 0, 0, 0);
  dp_layout->setSpacing(4);
  auto* dp_header = new QWidget;
  dp_header->setObjectName("directPrintQueueHeader");
  dp_header->setAttribute(Qt::WA_StyledBackground);
  dp_header->setStyleSheet(
      "QWidget#directPrintQueueHeader { background: #171b20; border: none; border-bottom: 1px solid #2b323a; }");
  auto* header_layout = new QHBoxLayout(dp_header);
  header_layout->setContentsMargins(0, 0, 4, 0);
  header_layout->setSpacing(3);
  QLabel* dp_title = compact_section_title_label(window_ui_text(id::DirectPrintQueueTitle));
  header_layout->addWidget(dp_title, 1);
  add_direct_print_move_buttons(header_layout, dp_title);
  dp_layout->addWidget(dp_header);
  direct_print_status_ = new QLabel;
  direct_print_status_->setObjectName("directPrintStatus");
  direct_print_status_->setWordWrap(true);
  direct_print_status_->setTextFormat(Qt::PlainText);
  direct_print_status_->setStyleSheet(
      "QLabel#directPrintStatus { color: #8f99a3; padding: 4px 8px; }"
      "QLabel#directPrintStatus[processInterlock=\"true\"] { color: #ff6b6b; font-weight: 600; }");
  direct_print_status_->hide();
  dp_layout->addWidget(direct_print_status_);
  auto* dp_summary = new RipOutputColumnHeaderLabel(nullptr, 96);
  dp_summary->setObjectName("directPrintSummary");
  dp_summary->setContentsMargins(0, 0, 0, 0);
  dp_summary->setStyleSheet(kSummaryStyle);
  dp_summary->apply_column_widths(column_widths_.direct_print_detail, column_widths_.direct_print_status);
  dp_summary->widths_changed = [this](int detail, int status) {
    column_widths_.direct_print_detail = detail;
    column_widths_.direct_print_status = status;
    apply_direct_print_column_widths();
  };
  direct_print_summary_ = dp_summary;
  dp_layout->addWidget(dp_summary);
  direct_print_list_ = new QListWidget;
  direct_print_list_->setObjectName("directPrintQueueList");
  direct_print_list_->setFrameShape(QFrame::NoFrame);
  direct_print_list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  direct_print_list_->setSelectionRectVisible(true);
  direct_print_list_->setContextMenuPolicy(Qt::CustomContextMenu);
  direct_print_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  direct_print_list_->setStyleSheet(list_style("directPrintQueueList"));
  dp_layout->addWidget(direct_print_list_, 1);
  // Rows scrolled into view get their widgets before they are painted.
  connect(direct_print_list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { build_waiting_queue_rows(true); });
  apply_queue_list(direct_print_list_, direct_print_summary_, snapshot.direct_print_rows,
                   id::DirectPrintEmpty, id::DirectPrintCount);
  direct_print_rows_signature_ = queue_rows_signature(snapshot.direct_print_rows);
  connect_direct_print_list();
  layout->addWidget(direct_print_panel_, 1);
  direct_print_panel_->setVisible(output_mode_ == "hoson_direct");

  auto* summary = new RipOutputColumnHeaderLabel(nullptr, 96);
  summary->setObjectName("queueSummary");
  summary->setStyleSheet(kSummaryStyle);
  summary->apply_column_widths(column_widths_.rip_output_detail, column_widths_.rip_output_status);
  summary->widths_changed = [this](int detail, int status) {
    column_widths_.rip_output_detail = detail;
    column_widths_.rip_output_status = status;
    apply_rip_output_column_widths();
  };
  queue_summary_ = summary;

  auto* list = new RipOutputListWidget;
  rip_output_list_ = list;
  list->setObjectName("queueList");
  list->setFrameShape(QFrame::NoFrame);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setSelectionRectVisible(true);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setMouseTracking(true);
  list->viewport()->setMouseTracking(true);
  QPalette palette = list->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Highlight, QColor("#26384d"));
    palette.setColor(group, QPalette::HighlightedText, QColor("#eef6ff"));
  }
  list->setPalette(palette);
  list->setStyleSheet(list_style("queueList"));
  rip_section_title_ = section_title_label(window_ui_text(
      output_mode_ == "hoson_direct" ? id::DirectPrintReadyJobsTitle : id::RipOutputSectionTitle));
  layout->addWidget(rip_section_title_, 0);
  layout->addWidget(summary, 0);
  auto* empty_note = new QLabel;
  empty_note->setObjectName("ripOutputEmptyNote");
  empty_note->setWordWrap(true);
  empty_note->setStyleSheet(kSummaryStyle);
  empty_note->setVisible(false);
  rip_output_empty_note_ = empty_note;
  layout->addWidget(empty_note, 0);
  layout->addWidget(list, 1);
  apply_queue_list(list, summary, rip_rows, id::RipOutputEmpty, id::RipOutputCount);
  apply_rip_output_empty_note(snapshot, rip_rows.empty());
  connect(list, &QListWidget::itemSelectionChanged, this, [this] { on_rip_output_selection_changed(); });
  connect(list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { activate_rip_output_item(item); });
  connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { build_waiting_queue_rows(true); });
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& point) { show_rip_output_context_menu(point, false); });
  connect(rip_output_selection_timer_, &QTimer::timeout, this, [this] { report_rip_output_selection(); });
  refresh_queue_column_labels();
  // The toolbar and the Direct Print controls take the initial snapshot's state.
  update_direct_print_controls(snapshot);
  return panel;
}

void QtMainWindowPreview::apply_rip_output_empty_note(const MainWindowSnapshot& s, bool empty) {
  if (rip_output_empty_note_ == nullptr) return;
  // Printer files of a RIP to Folder are not RIP outputs: an empty list after many RIPs says
  // where they went.
  const bool to_folder = s.output_mode != "tcp" && s.output_mode != "hoson_direct";
  QString note;
  if (empty && to_folder) {
    note = s.rip_to_folder_destination.empty()
               ? localized_text("RIP to Folder writes its printer files beside their artwork (or "
                                "to the folder set in Output Settings); they are not listed here.")
               : localized_text("RIP to Folder writes its printer files to %1; they are not "
                                "listed here.")
                     .arg(QString::fromStdString(s.rip_to_folder_destination));
  }
  if (rip_output_empty_note_->text() != note) rip_output_empty_note_->setText(note);
  rip_output_empty_note_->setVisible(!note.isEmpty());
}

void QtMainWindowPreview::refresh_queue_column_labels() {
  const std::pair<const char*, UiTextId> actions[] = {
      {"ripOutputDetailColumnDecrease", id::RipOutputHeaderDetailDecrease},
      {"ripOutputDetailColumnIncrease", id::RipOutputHeaderDetailIncrease},
      {"ripOutputStatusColumnDecrease", id::RipOutputHeaderStatusDecrease},
      {"ripOutputStatusColumnIncrease", id::RipOutputHeaderStatusIncrease},
      {"ripOutputColumnWidthsReset", id::RipOutputHeaderResetWidths}};
  for (QLabel* label : {queue_summary_, direct_print_summary_}) {
    if (label == nullptr) continue;
    label->setToolTip(window_ui_text(id::QueueTooltipRipPrintQueue));
    label->setAccessibleName(window_ui_text(id::RipOutputHeaderAccessibleName));
    label->setAccessibleDescription(window_ui_text(id::RipOutputHeaderAccessibleDescription));
    for (const auto& [name, id] : actions) {
      if (auto* action = label->findChild<QAction*>(QLatin1String(name))) action->setText(window_ui_text(id));
    }
  }
}

QString QtMainWindowPreview::rip_output_status_text(const QueueRow& row) {
  QString text = queue_row_state_text(row, window_language());
  if (row.percent >= 1 && row.percent <= 99) {
    text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + QString::number(row.percent) + "%";
  }
  if (row.verified) text += (text.isEmpty() ? QString() : QStringLiteral(" ")) + QString::fromUtf8("\u2713");
  return text;
}

void set_queue_rows_per_pass_for_testing(int rows) { queue_rows_per_pass_for_testing = std::max(rows, 0); }
void set_queue_lists_rebuilt_for_testing(bool rebuilt) { queue_lists_rebuilt_for_testing = rebuilt; }

int QtMainWindowPreview::queue_rows_waiting() const {
  int waiting = 0;
  for (const QListWidget* list : {rip_output_list_.data(), direct_print_list_.data()}) {
    if (list == nullptr) continue;
    const auto [first, end] = rows_near_view(list, 1);
    for (int i = first; i < end; ++i) waiting += row_widget_current(list, list->item(i)) ? 0 : 1;
  }
  return waiting;
}

QWidget* QtMainWindowPreview::build_rip_output_row(const QueueRow& row) {
  auto* widget = new QWidget;
  widget->setObjectName("ripOutputRow");
  widget->setAttribute(Qt::WA_TransparentForMouseEvents);
  widget->setAttribute(Qt::WA_StyledBackground);
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(2, 0, 16, 1);
  layout->setSpacing(8);
  const QString tip = row_tool_tip(row, rip_output_status_text(row));
  widget->setToolTip(tip);
  if (row.kind == "rip_output_child") {
    auto* indent = new RipOutputChildIndentWidget;
    indent->setFixedWidth(28);
    indent->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(indent);
  } else {
    auto* marker = new RipOutputToggleMarkerWidget;
    marker->setObjectName("ripOutputToggleMarker");
    marker->setFixedWidth(10);
    marker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    marker->is_group = row.kind == "rip_output_group";
    marker->expanded = row.expanded;
    marker->setToolTip(tip);
    marker->setAttribute(Qt::WA_TransparentForMouseEvents);
    marker->setAttribute(Qt::WA_NoSystemBackground);
    layout->addWidget(marker);
  }
  const bool direct = row.kind.rfind("direct_print_", 0) == 0;
  const int detail_width = direct ? column_widths_.direct_print_detail : column_widths_.rip_output_detail;
  const int status_width = direct ? column_widths_.direct_print_status : column_widths_.rip_output_status;
  const auto column = [&](const char* name, const QString& text) {
    auto* label = new ElidedQueueColumnLabel;
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    label->set_full_text(text);
    label->setAccessibleName(text);
    label->setToolTip(text.isEmpty() ? tip : text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
  };
  const int sheet = queue_row_child_index(row);
  const QString title =
      sheet >= 1
          ? window_ui_text(id::RipOutputSheetTitle).replace("{index}", QString::number(sheet))
          : QString::fromStdString(row.title.empty() ? row.detail : row.title);
  ElidedQueueColumnLabel* title_label = column("ripOutputTitleText", title);
  title_label->keep_trailing_number(true);
  title_label->setMinimumWidth(96);
  title_label->setSizePolicy(QSizePolicy::Ignored, title_label->sizePolicy().verticalPolicy());
  layout->addWidget(title_label, 2);
  ElidedQueueColumnLabel* detail = column("ripOutputDetailText", detail_text(row));
  // A Direct Print job's detail is a sentence ("Waiting in Direct Print queue."), and a nest
  // search's says what it has placed and its best length: each takes the row's two lines rather
  // than being cut at the column's width.
  if (direct || two_line_rip_row(row)) detail->set_max_lines(2);
  detail->setFixedWidth(detail_width);
  detail->setContentsMargins(0, 0, 10, 0);
  layout->addWidget(detail, 0);
  const QString status_text = rip_output_status_text(row);
  ElidedQueueColumnLabel* status = column("ripOutputStatusText", status_text);
  // A Direct Print job's state with its share ("Cancelled 34%") is broken onto the row's two lines
  // too, so that it reads whole at the column's width.
  if (direct) status->set_max_lines(2);
  status->setFixedWidth(status_width);
  status->setContentsMargins(0, 0, 10, 0);
  layout->addWidget(status, 0);
  // The row's tone as its labels' text colour, through their palette: a style sheet of each row's
  // own was parsed again for every row built, and its widgets styled against it.
  QPalette palette = title_label->palette();
  palette.setColor(QPalette::WindowText, tone_color(row));
  for (ElidedQueueColumnLabel* label : {title_label, detail, status}) label->setPalette(palette);
  return widget;
}

void QtMainWindowPreview::add_queue_row_item(QListWidget* list, const QueueRow& row) {
  if (list == nullptr) return;
  auto* item = new QListWidgetItem;
  list->addItem(item);
  fill_queue_row_item(list, item, row, queue_row_item_signature(row, window_language()));
}

void QtMainWindowPreview::fill_queue_row_item(QListWidget* list, QListWidgetItem* item, const QueueRow& row,
                                              std::uint64_t signature) {
  set_queue_item_data(item, row);
  item->setData(kQueueRoleRowSignature, static_cast<qulonglong>(signature));
  item->setForeground(tone_color(row));
  const QueueRowTone tone = queue_row_tone(row);
  QBrush background;
  if (list == direct_print_list_) {
    if (tone == QueueRowTone::printing) background = QColor("#26384d");
    if (tone == QueueRowTone::printed || tone == QueueRowTone::finished) background = ui_theme_color(2);
  }
  if (row.kind == "rip_output_child") background = ui_theme_color(3);
  item->setBackground(background);
  item->setToolTip(row_tool_tip(row, rip_output_status_text(row)));
  // A new size hint lays the whole list out again: set only when it changes.
  // A Direct Print row and a nest search's are two lines high: the detail is broken onto them
  // (see build_rip_output_row).
  const QSize hint(0, row.kind == "rip_output_child"                          ? 28
                      : list == direct_print_list_ || two_line_rip_row(row) ? 44
                                                                              : 32);
  if (item->sizeHint() != hint) item->setSizeHint(hint);
  item->setFlags((item->flags() & ~Qt::ItemIsEditable) | Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  // Its widget comes from this row once the item is near the view (sync_queue_row_widgets).
  item->setData(kQueueRoleRow, QVariant::fromValue(row));
}

void QtMainWindowPreview::build_queue_row_widget(QListWidget* list, QListWidgetItem* item) {
  ++queue_rows_built_;
  QWidget* widget = build_rip_output_row(item->data(kQueueRoleRow).value<QueueRow>());
  widget->setProperty(kWidgetSignatureProperty, item->data(kQueueRoleRowSignature));
  widget->setProperty(kWidgetIndexProperty, QVariant::fromValue(QPersistentModelIndex(list->indexFromItem(item))));
  // A row built again takes the width the list gave the others (the width fit that follows
  // every apply only touches widgets whose width is not the viewport's).
  widget->setFixedWidth(std::max(1, list->viewport()->width()));
  // The list deletes the widget it replaces only later, when control is back in the event loop
  // that was running at the replacement: inside a modal prompt opened since (the anti-collision
  // box), that is only once the prompt closes. Until then the old row would draw under the new
  // one, so it is hidden now.
  if (QWidget* old = list->itemWidget(item)) old->hide();
  list->setItemWidget(item, widget);
}

// Brings the list's items to `rows` (keys unique and not empty) with as little as possible: the
// items of rows that are gone are taken out, a row that is new gets a new item at its place, a row
// that moved is put at its place, and only a row whose signature changed (or that moved: its
// widget leaves with its place) is set again, its widget to be built again. Items of unchanged
// rows, their widgets and their selection stay as they are. Returns the number of rows set.
int QtMainWindowPreview::sync_queue_list_items(QListWidget* list, const std::vector<QueueRow>& rows) {
  std::unordered_map<std::string, std::size_t> wanted;
  wanted.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) wanted.emplace(rows[i].id, i);
  for (int i = list->count() - 1; i >= 0; --i) {
    const std::string id = list->item(i)->data(kQueueRoleId).toString().toStdString();
    if (wanted.count(id) == 0) delete list->takeItem(i);
  }
  std::unordered_map<std::string, QListWidgetItem*> existing;
  existing.reserve(static_cast<std::size_t>(list->count()));
  for (int i = 0; i < list->count(); ++i) {
    QListWidgetItem* item = list->item(i);
    if (!existing.emplace(item->data(kQueueRoleId).toString().toStdString(), item).second) {
      delete list->takeItem(i--);  // a key twice: the first item stands for it
    }
  }
  int built = 0;
  const UiLanguage language = window_language();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const QueueRow& row = rows[i];
    const std::uint64_t signature = queue_row_item_signature(row, language);
    const int place = static_cast<int>(i);
    QListWidgetItem* item = list->item(place);
    if (item != nullptr && item->data(kQueueRoleId).toString().toStdString() == row.id) {
      if (item->data(kQueueRoleRowSignature).toULongLong() != signature) {
        fill_queue_row_item(list, item, row, signature);
        ++built;
      }
      continue;
    }
    const auto found = existing.find(row.id);
    if (found != existing.end()) {
      item = list->takeItem(list->row(found->second));
      list->insertItem(place, item);
      fill_queue_row_item(list, item, row, signature);
      ++built;
      continue;
    }
    // New rows that follow one another go in as one block: the view lays its rows (and every
    // row widget) out again after each insertion, so one insertion per row made a long list's
    // first build take the square of its length.
    std::size_t end = i + 1;
    while (end < rows.size() && existing.count(rows[end].id) == 0) ++end;
    list->model()->insertRows(place, static_cast<int>(end - i));
    for (std::size_t j = i; j < end; ++j) {
      fill_queue_row_item(list, list->item(static_cast<int>(j)), rows[j],
                          j == i ? signature : queue_row_item_signature(rows[j], language));
      ++built;
    }
    i = end - 1;
  }
  while (list->count() > static_cast<int>(rows.size())) delete list->takeItem(list->count() - 1);
  return built;
}

void QtMainWindowPreview::schedule_waiting_queue_rows() {
  if (queue_rows_scheduled_) return;
  queue_rows_scheduled_ = true;
  QPointer<QtMainWindowPreview> guard(this);
  QTimer::singleShot(0, this, [guard] {
    if (!guard) return;
    guard->queue_rows_scheduled_ = false;
    guard->build_waiting_queue_rows(false);
  });
}

// Gives the rows in view, then those a screen above and below it, a widget built from their
// current row, as many as the running refresh or pass may build (with `whole_view` every row in
// view, which the viewport's height bounds), and lets go of the widgets of rows more than three
// screens away: however long the list, it holds widgets for about seven screens of rows.
void QtMainWindowPreview::sync_queue_row_widgets(QListWidget* list, bool whole_view) {
  if (list == nullptr || queue_rows_syncing_) return;
  queue_rows_syncing_ = true;
  const auto build_within = [&](std::pair<int, int> rows, bool all) {
    for (int i = rows.first; i < rows.second && (all || queue_rows_left_ > 0); ++i) {
      QListWidgetItem* item = list->item(i);
      if (row_widget_current(list, item)) continue;
      queue_rows_left_ = std::max(queue_rows_left_ - 1, 0);
      build_queue_row_widget(list, item);
    }
  };
  build_within(rows_near_view(list, 0), whole_view);
  build_within(rows_near_view(list, 1), false);
  const auto [keep_first, keep_end] = rows_near_view(list, 3);
  std::vector<QPersistentModelIndex> far;
  for (QWidget* widget : queue_row_widgets(list)) {
    const auto index = widget->property(kWidgetIndexProperty).value<QPersistentModelIndex>();
    // A row that left the list takes its widget with it; a widget replaced goes by itself.
    if (!index.isValid() || list->indexWidget(index) != widget) continue;
    if (index.row() < keep_first || index.row() >= keep_end) far.push_back(index);
  }
  for (const QPersistentModelIndex& index : far) {
    // The widget let go is deleted only once control is back in the event loop: hidden until then.
    list->indexWidget(index)->hide();
    list->setIndexWidget(index, nullptr);
  }
  queue_rows_syncing_ = false;
}

// One pass over both lists, the RIP output list first; another follows while rows near the view
// still wait for their widgets. A scroll's pass builds every row it brings into view, so that none
// is painted without its widget.
void QtMainWindowPreview::build_waiting_queue_rows(bool whole_view) {
  if (queue_rows_syncing_) {
    schedule_waiting_queue_rows();
    return;
  }
  queue_rows_left_ = queue_rows_per_pass();
  for (QListWidget* list : {rip_output_list_.data(), direct_print_list_.data()}) sync_queue_row_widgets(list, whole_view);
  queue_rows_left_ = 0;
  if (queue_rows_waiting() > 0) schedule_waiting_queue_rows();
}

void QtMainWindowPreview::apply_queue_list(QListWidget* list, QLabel* summary, const std::vector<QueueRow>& rows,
                                           UiTextId empty_text, UiTextId count_text) {
  QElapsedTimer stopwatch;
  stopwatch.start();
  const bool rip = list != nullptr && list == rip_output_list_;
  std::vector<std::string> previous;
  std::string current_id;
  if (list != nullptr) {
    if (QListWidgetItem* current = list->currentItem()) current_id = current->data(kQueueRoleId).toString().toStdString();
    for (QListWidgetItem* item : list->selectedItems()) {
      const std::string id = item->data(kQueueRoleId).toString().toStdString();
      if (!id.empty() && std::find(previous.begin(), previous.end(), id) == previous.end()) previous.push_back(id);
    }
    if (previous.empty() && !current_id.empty()) previous.push_back(current_id);
    if (previous.empty() && rip) {
      for (const std::string& id : rip_output_selection_ids_) {
        if (!id.empty()) previous.push_back(id);
      }
    }
  }
  std::vector<std::string> explicit_ids;
  for (const QueueRow& row : rows) {
    if (row.selected) explicit_ids.push_back(row.id);
  }
  const bool saved = suppress_rip_output_selection_events_;
  suppress_rip_output_selection_events_ = true;
  int built = 0;
  if (list != nullptr) {
    if (rip) rip_output_empty_click_ = false;
    // Rows are matched by their keys; rows without a key, or with one key twice, cannot be, and
    // rebuild the list.
    std::unordered_set<std::string> keys;
    keys.reserve(rows.size());
    bool keyed = true;
    for (const QueueRow& row : rows) keyed = keyed && !row.id.empty() && keys.insert(row.id).second;
    const bool blocked = list->blockSignals(true);
    if (keyed && !queue_lists_rebuilt_for_testing) {
      built = sync_queue_list_items(list, rows);
    } else {
      list->clear();
      list->model()->insertRows(0, static_cast<int>(rows.size()));
      const UiLanguage language = window_language();
      for (std::size_t i = 0; i < rows.size(); ++i) {
        fill_queue_row_item(list, list->item(static_cast<int>(i)), rows[i], queue_row_item_signature(rows[i], language));
      }
      built = static_cast<int>(rows.size());
    }
    list->blockSignals(blocked);
    QList<QListWidgetItem*> selected;
    QListWidgetItem* focus = nullptr;
    const auto& wanted = previous.empty() ? explicit_ids : previous;
    for (int i = 0; i < list->count(); ++i) {
      QListWidgetItem* item = list->item(i);
      const std::string& id = rows[static_cast<std::size_t>(i)].id;
      const bool want = std::find(wanted.begin(), wanted.end(), id) != wanted.end();
      if (!rip && item->isSelected() != want) item->setSelected(want);
      if (!want) continue;
      if (rip) selected << item;
      if (!current_id.empty() && id == current_id) focus = item;
      if (focus == nullptr && (rip ? selected.size() <= 1 : true)) focus = item;
    }
    if (rip) {
      select_rip_output_items(selected, focus);
    } else if (focus != nullptr) {
      list->selectionModel()->setCurrentIndex(list->indexFromItem(focus), QItemSelectionModel::NoUpdate);
    } else if (list->currentItem() != nullptr) {
      const bool quiet = list->blockSignals(true);
      list->selectionModel()->clearCurrentIndex();
      list->blockSignals(quiet);
    }
    list->setVisible(true);
    // The rows in view get their widgets now, as many as a pass may build; the passes after it
    // build the rest near the view.
    queue_rows_left_ = queue_rows_per_pass();
    sync_queue_row_widgets(list, false);
    queue_rows_left_ = 0;
  }
  int count = static_cast<int>(rows.size());
  if (rip) count = count_rip_output_jobs(rows);
  if (summary != nullptr) {
    const QString text = rows.empty() ? window_ui_text(empty_text)
                                      : window_ui_text_with_count(count_text, static_cast<unsigned>(count))
                                            .replace("%1", QString::number(count));
    summary->setText(text);
    if (auto* header = dynamic_cast<RipOutputColumnHeaderLabel*>(summary)) {
      header->apply_column_widths(header->detail_width(), header->status_width());
    }
  }
  suppress_rip_output_selection_events_ = saved;
  QPointer<QtMainWindowPreview> guard(this);
  QTimer::singleShot(0, this, [guard] {
    if (!guard) return;
    fit_list_item_widgets(guard->preparation_list_);
    fit_list_item_widgets(guard->rip_output_list_);
  });
  schedule_waiting_queue_rows();
  const qint64 ms = stopwatch.elapsed();
  if (ms >= 25 || rows.size() >= 75) {
    write_qt_perf_telemetry("event=qt_apply_queue_list list=" + std::string(rip ? "rip_output" : "unknown") +
                            " ms=" + std::to_string(ms) + " rows=" + std::to_string(rows.size()) +
                            " rows_built=" + std::to_string(built) +
                            " logical_count=" + std::to_string(count) +
                            " previous_selected=" + std::to_string(previous.size()) +
                            " explicit_selected=" + std::to_string(explicit_ids.size()));
  }
}

void QtMainWindowPreview::select_rip_output_items(const QList<QListWidgetItem*>& items, QListWidgetItem* focus) {
  if (rip_output_list_ == nullptr) return;
  QItemSelection selection;
  for (QListWidgetItem* item : items) {
    const QModelIndex index = rip_output_list_->indexFromItem(item);
    selection.select(index, index);
  }
  QItemSelectionModel* model = rip_output_list_->selectionModel();
  model->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  if (focus != nullptr) {
    model->setCurrentIndex(rip_output_list_->indexFromItem(focus), QItemSelectionModel::NoUpdate);
  } else {
    model->clearCurrentIndex();
  }
  rip_output_list_->viewport()->update();
}

void QtMainWindowPreview::apply_rip_output_column_widths() {
  if (auto* header = dynamic_cast<RipOutputColumnHeaderLabel*>(queue_summary_.data())) {
    header->apply_column_widths(column_widths_.rip_output_detail, column_widths_.rip_output_status);
  }
  if (rip_output_list_ == nullptr) return;
  // Rows without a widget take the widths when theirs is built.
  for (QWidget* row : queue_row_widgets(rip_output_list_)) {
    if (auto* detail = row->findChild<QLabel*>("ripOutputDetailText")) detail->setFixedWidth(column_widths_.rip_output_detail);
    if (auto* status = row->findChild<QLabel*>("ripOutputStatusText")) status->setFixedWidth(column_widths_.rip_output_status);
    if (row->layout() != nullptr) row->layout()->activate();
    row->update();
  }
  rip_output_list_->doItemsLayout();
  rip_output_list_->viewport()->update();
}

void QtMainWindowPreview::apply_direct_print_column_widths() {
  if (auto* header = dynamic_cast<RipOutputColumnHeaderLabel*>(direct_print_summary_.data())) {
    header->apply_column_widths(column_widths_.direct_print_detail, column_widths_.direct_print_status);
  }
  if (direct_print_list_ == nullptr) return;
  for (QWidget* row : queue_row_widgets(direct_print_list_)) {
    if (auto* detail = row->findChild<QLabel*>("ripOutputDetailText")) {
      detail->setFixedWidth(column_widths_.direct_print_detail);
    }
    if (auto* status = row->findChild<QLabel*>("ripOutputStatusText")) {
      status->setFixedWidth(column_widths_.direct_print_status);
    }
    row->update();
  }
  direct_print_list_->doItemsLayout();
}

void QtMainWindowPreview::on_rip_output_selection_changed() {
  if (suppress_rip_output_selection_events_) return;
  rip_output_selection_ids_.clear();
  for (QListWidgetItem* item : rip_output_list_->selectedItems()) {
    if (!is_rip_output_row(item)) continue;
    const std::string id = item->data(kQueueRoleId).toString().toStdString();
    if (std::find(rip_output_selection_ids_.begin(), rip_output_selection_ids_.end(), id) ==
        rip_output_selection_ids_.end()) {
      rip_output_selection_ids_.push_back(id);
    }
  }
  rip_output_focus_id_ = rip_output_selection_ids_.empty() ? std::string() : rip_output_selection_ids_.front();
  rip_output_list_->viewport()->update();
  if (preparation_list_ != nullptr) {
    const bool saved = suppress_preparation_selection_events_;
    suppress_preparation_selection_events_ = true;
    preparation_list_->clearSelection();
    preparation_list_->setCurrentItem(nullptr);
    suppress_preparation_selection_events_ = saved;
    sync_preparation_card_states();
  }
  if (callbacks_.select_queue_rows) rip_output_selection_timer_->start();
  update_command_availability();
}

void QtMainWindowPreview::report_rip_output_selection() {
  if (!callbacks_.select_queue_rows) return;
  if (QApplication::mouseButtons() & Qt::LeftButton) {
    rip_output_selection_timer_->start();
    return;
  }
  callbacks_.select_queue_rows(rip_output_selection_ids_, native_window_id());
  refresh_main_window_slot();
}

}  // namespace ryn::qtui
