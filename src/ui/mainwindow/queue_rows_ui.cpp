/*
 * Turns queue rows into list item data, and that data back into answers about a row.
 * set_queue_item_data writes a row's fields under item roles, and the predicates read those roles
 * alone, so they work without the row itself. The kind of a row comes from the prefix of its key
 * together with its stored kind. Tone and state text are worked out from the row directly, with
 * state numbers outside the known range treated as unknown.
 */
#include "ui/mainwindow/queue_rows_ui.h"

#include <QListWidgetItem>

#include "core/ui_text.h"
#include "core/ui_text_ids.h"

namespace ryn::qtui {

namespace id = ui_text_id;

namespace {

// Lets 1 to 11 through and maps any other number to unknown, so a stray value cannot pick a wrong
// text id further on.
QueueItemState state_of(QueueItemState state) {
  const auto value = static_cast<std::uint8_t>(state);
  return value >= 1 && value <= 11 ? state : QueueItemState::unknown;
}

QString text_of(UiTextId id, UiLanguage language) { return QString::fromStdString(ui_text(id, language)); }

// The phrase's text when `s` is the phrase, or the phrase and one blank followed by a tail.
QString phrase_text(const QString& s, const QString& phrase, UiTextId id, UiLanguage language) {
  if (s == phrase) return text_of(id, language);
  // The blank after the phrase is required: "Send failed 3" gives the translation followed by "
  // 3", while "Send failedX" does not match. An empty result means no match, which is how the
  // callers read it.
  if (s.size() > phrase.size() && s.startsWith(phrase) && s.at(phrase.size()) == ' ') {
    return text_of(id, language) + s.mid(phrase.size());
  }
  return {};
}

// Needs a non-null item; is_finished_row checks that first. Only the low byte counts, so a stored
// 258 reads as 2.
QueueItemState item_state(const QListWidgetItem* item) {
  return state_of(static_cast<QueueItemState>(item->data(kQueueRoleState).toInt() & 0xFF));
}

bool key_starts_with(const QListWidgetItem* item, const char* prefix) {
  // has_row_key comes first and covers the null item, so the prefix predicates below accept null
  // and answer false.
  return has_row_key(item) && item->data(kQueueRoleId).toString().startsWith(QLatin1String(prefix));
}

}  // namespace

// Relies on the state texts having consecutive ids in the order of the states: state 2 gives 340
// and state 11 gives 349. A text inserted between them would shift the labels.
int queue_item_state_text_id(QueueItemState state) { return 338 + static_cast<int>(state_of(state)); }

QueueRowTone queue_row_tone(const QueueRow& row) {
  const QueueItemState state = state_of(row.state);
  // Has to come before the switch, which would give a running row the in-progress tone and a
  // completed one the finished tone. Direct Print rows in other states go on to the shared rules.
  if (row.kind.size() > 12 && row.kind.rfind("direct_print_", 0) == 0) {
    if (state == QueueItemState::running) return QueueRowTone::printing;
    if (state == QueueItemState::completed) return QueueRowTone::printed;
  }
  switch (state) {
    case QueueItemState::waiting:
    case QueueItemState::queued:
    case QueueItemState::running:
    case QueueItemState::sending:
    case QueueItemState::cancelling:
      return QueueRowTone::in_progress;
    case QueueItemState::sent:
    case QueueItemState::cancelled:
    case QueueItemState::completed:
      return QueueRowTone::finished;
    case QueueItemState::partially_sent:
      return QueueRowTone::partially_sent;
    case QueueItemState::failed:
      return QueueRowTone::failed;
    default:
      // The child tone shows only in states not listed above; a failed child, for example, gets
      // the failed tone.
      return row.kind == "rip_output_child" ? QueueRowTone::child : QueueRowTone::normal;
  }
}

// Zero stands for no index: the row is not a child, or its sheet number is not positive.
int queue_row_child_index(const QueueRow& row) {
  return row.kind == "rip_output_child" && row.sheet_index > 0 ? row.sheet_index : 0;
}

// Goes from the most specific source to the least: the fixed phrases, the label of the row's
// state, a lookup of the whole text as a key, and at last the text as it came. An empty state text
// takes the state's own label.
QString queue_row_state_text(const QueueRow& row, UiLanguage language) {
  const QString s = QString::fromStdString(row.state_text).trimmed();
  const std::pair<const char*, UiTextId> phrases[] = {
      {"Waiting printer", id::QueueStateWaitingPrinter},
      {"Cancelling send", id::QueueStateCancellingSend},
      {"Send failed", id::QueueStateSendFailed}};
  for (const auto& [phrase, id] : phrases) {
    const QString text = phrase_text(s, QLatin1String(phrase), id, language);
    if (!text.isEmpty()) return text;
  }
  const QueueItemState state = state_of(row.state);
  if (s.isEmpty()) return text_of(queue_item_state_text_id(state), language);
  // Matches the state's built-in label, so a tail after it, such as a count, survives the
  // translation.
  const QString label =
      phrase_text(s, QLatin1String(queue_item_state_label(state)), queue_item_state_text_id(state), language);
  if (!label.isEmpty()) return label;
  const QString translated = QString::fromStdString(ui_text_by_key(s.toStdString(), language));
  return translated.isEmpty() ? s : translated;
}

bool has_row_key(const QListWidgetItem* item) {
  return item != nullptr && !item->data(kQueueRoleId).toString().isEmpty();
}

bool is_finished_row(const QListWidgetItem* item) {
  if (item == nullptr) return false;
  const QueueItemState state = item_state(item);
  return state == QueueItemState::sent || state == QueueItemState::failed || state == QueueItemState::cancelled ||
         state == QueueItemState::completed;
}

bool is_cancellable_row(const QListWidgetItem* item) {
  return item != nullptr && item->data(kQueueRoleCancellable).toBool();
}

bool is_direct_print_row(const QListWidgetItem* item) { return key_starts_with(item, "direct:"); }

bool is_rip_output_row(const QListWidgetItem* item) { return key_starts_with(item, "ripout:"); }

bool is_rip_output_child(const QListWidgetItem* item) {
  return is_rip_output_row(item) && row_kind(item) == "rip_output_child";
}

bool is_rip_output_group(const QListWidgetItem* item) {
  return is_rip_output_row(item) && row_kind(item) == "rip_output_group";
}

bool is_sendable_rip_output(const QListWidgetItem* item) {
  return is_rip_output_row(item) && item->data(kQueueRoleSendable).toBool();
}

// Together with is_printer_rip_output this splits the sendable outputs in two: for a sendable one
// exactly one of them is true, for others neither.
bool is_folder_rip_output(const QListWidgetItem* item) {
  return is_sendable_rip_output(item) && item->data(kQueueRoleSaveToFolder).toBool();
}

bool is_printer_rip_output(const QListWidgetItem* item) {
  return is_sendable_rip_output(item) && !item->data(kQueueRoleSaveToFolder).toBool();
}

// Tells finished RIP jobs from finished outputs by the "queue:" prefix: "queue:12" in the
// completed state passes, "ripout:12" does not.
bool is_finished_rip_job_row(const QListWidgetItem* item) {
  return has_row_key(item) && is_finished_row(item) && key_starts_with(item, "queue:");
}

QString row_kind(const QListWidgetItem* item) {
  return item == nullptr ? QString() : item->data(kQueueRoleKind).toString();
}

QString row_parent_id(const QListWidgetItem* item) {
  return item == nullptr ? QString() : item->data(kQueueRoleParent).toString();
}

// The one place here that fills the roles, so a new role read by a predicate has to be written
// here too. Calling it again on the same item replaces the earlier values.
void set_queue_item_data(QListWidgetItem* item, const QueueRow& row) {
  if (item == nullptr) return;
  item->setData(kQueueRoleId, QString::fromStdString(row.id));
  item->setData(kQueueRoleTitle, QString::fromStdString(row.title));
  item->setData(kQueueRoleSendable, row.sendable);
  item->setData(kQueueRoleSaveToFolder, row.save_to_folder);
  item->setData(kQueueRoleKind, QString::fromStdString(row.kind));
  item->setData(kQueueRoleParent, QString::fromStdString(row.parent_id));
  item->setData(kQueueRoleChildCount, row.child_count);
  item->setData(kQueueRoleExpanded, row.expanded);
  item->setData(kQueueRoleOrder, static_cast<qulonglong>(row.order_index));
  // is_cancellable_row answers from this role, so a row counts as cancellable exactly when it was
  // busy at the last fill.
  item->setData(kQueueRoleCancellable, row.busy);
  item->setData(kQueueRoleStateText, QString::fromStdString(row.state_text));
  // Stored as a plain int because readers fetch it with toInt; the range check is left to them.
  item->setData(kQueueRoleState, static_cast<int>(row.state));
  item->setData(kQueueRoleRegionEnabled, row.region_enabled);
  item->setData(kQueueRoleRegionTop, row.region_top_fraction);
  item->setData(kQueueRoleRegionBottom, row.region_bottom_fraction);
  item->setData(kQueueRoleSheetsToSend, row.sheets_to_send);
}

}  // namespace ryn::qtui
