#pragma once

// The vocabulary the RIP output and Direct Print lists share: state text ids, the colour family
// of a row, the sheet number of a child row, the item data roles and the item predicates every
// list operation classifies items with, and the state text a row shows.

#include <QMetaType>
#include <QString>

#include <cstdint>

#include "core/ui_language.h"
#include "runtime/core/queue_rows.h"

class QListWidgetItem;

namespace ryn::qtui {

// Item data roles of the queue lists.
inline constexpr int kQueueRoleId = Qt::UserRole;  // 256
inline constexpr int kQueueRoleTitle = 257;
inline constexpr int kQueueRoleSendable = 258;
inline constexpr int kQueueRoleSaveToFolder = 259;
inline constexpr int kQueueRoleKind = 260;
inline constexpr int kQueueRoleParent = 261;
inline constexpr int kQueueRoleChildCount = 262;
inline constexpr int kQueueRoleExpanded = 263;
inline constexpr int kQueueRoleOrder = 264;
inline constexpr int kQueueRoleCancellable = 265;
inline constexpr int kQueueRoleStateText = 266;
inline constexpr int kQueueRoleState = 267;
inline constexpr int kQueueRoleRegionEnabled = 268;
inline constexpr int kQueueRoleRegionTop = 269;
inline constexpr int kQueueRoleRegionBottom = 270;
inline constexpr int kQueueRoleSheetsToSend = 271;
// The window's own: the signature of the row the item shows (`queue_row_signature` with the UI
// language), so that a refresh builds again only the rows that changed.
inline constexpr int kQueueRoleRowSignature = 290;
// The window's own: the whole row the item shows (a `QueueRow`), from which its widget is built
// whenever the item comes near the view.
inline constexpr int kQueueRoleRow = 291;

enum class QueueRowTone : std::uint8_t {
  normal = 0,
  child = 1,
  in_progress = 2,
  printing = 3,
  printed = 4,
  finished = 5,
  partially_sent = 6,
  failed = 7,
};

// 338 ("Unknown") .. 349 ("Completed"); 338 for any value outside 1..11.
int queue_item_state_text_id(QueueItemState state);
QueueRowTone queue_row_tone(const QueueRow& row);
// The sheet number of a "rip_output_child" row when positive, else 0.
int queue_row_child_index(const QueueRow& row);
// The state text a row shows in `language`: the runtime's phrases and state labels translated
// (with any blank-separated tail kept), else the catalogue's translation of the text itself.
QString queue_row_state_text(const QueueRow& row, UiLanguage language);

bool has_row_key(const QListWidgetItem* item);
bool is_finished_row(const QListWidgetItem* item);
bool is_cancellable_row(const QListWidgetItem* item);
bool is_direct_print_row(const QListWidgetItem* item);
bool is_rip_output_row(const QListWidgetItem* item);
bool is_rip_output_child(const QListWidgetItem* item);
bool is_rip_output_group(const QListWidgetItem* item);
bool is_sendable_rip_output(const QListWidgetItem* item);
bool is_folder_rip_output(const QListWidgetItem* item);
bool is_printer_rip_output(const QListWidgetItem* item);
bool is_finished_rip_job_row(const QListWidgetItem* item);
QString row_kind(const QListWidgetItem* item);
QString row_parent_id(const QListWidgetItem* item);

// Stores a row's fields on a list item under the roles above.
void set_queue_item_data(QListWidgetItem* item, const QueueRow& row);

}  // namespace ryn::qtui

Q_DECLARE_METATYPE(ryn::qtui::QueueRow)
