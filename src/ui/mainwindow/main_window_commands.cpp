// Menus, window commands and the main action button.

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QLabel>

#include <algorithm>
#include <functional>
#include <map>

#include "core/ui_text.h"
#include "core/ui_text_ids.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preparation_widgets.h"
#include "ui/mainwindow/queue_rows_ui.h"
#include "ui/mainwindow/window_style.h"

namespace ryn::qtui {

namespace id = ui_text_id;

namespace {

// Short names for the item data roles shared with the code that fills the rows, so both sides read
// and write the same slots.
constexpr int kRoleId = kPrepRoleId;
constexpr int kRoleKind = kPrepRoleKind;
constexpr int kRoleParent = kPrepRoleParent;
constexpr int kRoleUnplaced = kPrepRoleUnplaced;
constexpr int kRoleQueueState = kQueueRoleState;
// These are compared with the number stored under kRoleQueueState and have to agree with what is
// stored there.
constexpr int kQueueStateQueued = 2;
constexpr int kQueueStateFailed = 8;
constexpr int kQueueStateCancelled = 10;

// Keeps the order of first appearance, which callers rely on when they visit the current row
// first. The search is linear, which suits lists the size of a selection.
void add_unique(std::vector<std::string>& ids, const std::string& id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

// rfind() with position 0 can only match at the start, so this is a prefix test: "ripout:7" is
// kept and "job:7" is dropped. The order stays and duplicates go.
std::vector<std::string> ripout_ids(const std::vector<std::string>& ids) {
  std::vector<std::string> result;
  for (const std::string& id : ids) {
    if (id.rfind("ripout:", 0) == 0) add_unique(result, id);
  }
  return result;
}

}  // namespace

// Asks the service, then the callback, and falls back to English. The answer is read anew at each
// call, while current_ui_language_ only records the language of the last retranslation.
UiLanguage QtMainWindowPreview::window_language() {
  if (callbacks_.runtime_service != nullptr) return callbacks_.runtime_service->language();
  if (callbacks_.language) return callbacks_.language();
  return UiLanguage::English;
}

// Looks the text up in the language of the moment, so a text that stays on screen has to be set
// again after a change; the registries serve that for menus and actions.
QString QtMainWindowPreview::window_ui_text(UiTextId id) {
  return QString::fromStdString(ui_text(id, window_language()));
}

QString QtMainWindowPreview::window_ui_text_with_title(UiTextId id, const QString& title) {
  return window_ui_text(id).replace("{title}", title);
}

// Fills the {count} placeholder: a text of "Send {count}" with 3 gives "Send 3". A text without
// the placeholder comes back unchanged.
QString QtMainWindowPreview::window_ui_text_with_count(UiTextId id, unsigned count) {
  return window_ui_text(id).replace("{count}", QString::number(count));
}

// The menu is registered with its text id, otherwise its title would keep the language it was
// created in.
QMenu* QtMainWindowPreview::add_menu(UiTextId text_id) {
  QMenu* menu = menuBar()->addMenu(window_ui_text(text_id));
  menu_registry_.emplace_back(menu, text_id);
  return menu;
}

// Enters the action in two registries: one lets command_action() find it by command, the other
// lets a language change rewrite its text. The lambda holds its own copy of the command, and the
// connection ends with the window because this is its context.
QAction* QtMainWindowPreview::add_command_action(QMenu* menu, UiTextId text_id, MainWindowCommand command) {
  QAction* action = menu->addAction(window_ui_text(text_id));
  command_registry_.emplace_back(action, command);
  action_registry_.emplace_back(action, text_id);
  connect(action, &QAction::triggered, this, [this, command] { trigger_window_command(command); });
  return action;
}

// Gives the first action registered for the command, or null when no menu holds it, so callers
// have to check.
QAction* QtMainWindowPreview::command_action(MainWindowCommand command) const {
  for (const auto& [action, value] : command_registry_) {
    if (value == command) return action;
  }
  return nullptr;
}

// The registries are emptied before they are filled, because retranslation walks them without
// checking menus and actions. Each entry made below adds itself through add_menu() or
// add_command_action().
void QtMainWindowPreview::build_menus() {
  menu_registry_.clear();
  action_registry_.clear();
  command_registry_.clear();
  using C = MainWindowCommand;
  // The menu bar is drawn inside the window on every platform: no global menu takes it over.
  menuBar()->setNativeMenuBar(false);

  QMenu* file = add_menu(id::MenuFile);
  add_command_action(file, id::MenuFileAddImageFiles, C::add_files);
  add_command_action(file, id::MenuFileAddFolder, C::add_folder);
  file->addSeparator();
  add_command_action(file, id::MenuFileAddArchive, C::add_archive);
  file->addSeparator();
  // Exit closes the window directly and is no MainWindowCommand. It is therefore entered by hand
  // in the text registry alone, and command_action() cannot find it.
  QAction* exit = file->addAction(window_ui_text(id::MenuFileExit));
  action_registry_.emplace_back(exit, id::MenuFileExit);
  connect(exit, &QAction::triggered, this, [this] { close(); });

  QMenu* printer = add_menu(id::MenuPrinter);
  add_command_action(printer, id::MenuSettingsJobSettings, C::default_job_settings);
  printer->addSeparator();
  add_command_action(printer, id::MenuSettingsPrinterSettings, C::printer_settings);
  add_command_action(printer, id::MenuSettingsOutput, C::output);

  QMenu* color = add_menu(id::MenuColor);
  add_command_action(color, id::MenuColorDraftLinearization, C::draft_linearization);
  add_command_action(color, id::MenuColorLinearization, C::linearization);
  add_command_action(color, id::MenuColorLinearizationWizard, C::linearization_wizard);
  color->addSeparator();
  add_command_action(color, id::MenuColorExportLinearization, C::export_linearization);
  add_command_action(color, id::MenuColorImportLinearization, C::import_linearization);
  color->addSeparator();
  add_command_action(color, id::MenuColorExportColorConfig, C::export_color_config);
  add_command_action(color, id::MenuColorImportColorConfig, C::import_color_config);

  QMenu* workflow = add_menu(id::MenuWorkflow);
  add_command_action(workflow, id::MenuSettingsNesting, C::nesting_settings);
  add_command_action(workflow, id::MenuSettingsHotFolder, C::hot_folder);
  add_command_action(workflow, id::MenuSettingsFilenameCopies, C::filename_copies);
  add_command_action(workflow, id::MenuSettingsSheetAnnotations, C::sheet_annotations);
  add_command_action(workflow, id::MenuSettingsImageProcessing, C::image_processing);

  QMenu* settings = add_menu(id::MenuSettings);
  add_command_action(settings, id::MenuSettingsPerformance, C::rip_performance);
  add_command_action(settings, id::MenuSettingsLanguage, C::language);

  QMenu* help = add_menu(id::MenuHelp);
  add_command_action(help, id::MenuSettingsWhatsNew, C::whats_new);
  add_command_action(help, id::MenuSettingsUpdate, C::updates);
  add_command_action(help, id::MenuHelpSendDiagnostics, C::send_diagnostics);
  help->addSeparator();
  add_command_action(help, id::MenuSettingsAbout, C::about);

  // Comes after all entries are registered, so that a retranslation set off here reaches every one
  // of them.
  poll_ui_language();
}

// The view is refreshed only if the command found a receiver; otherwise nothing can have changed.
void QtMainWindowPreview::trigger_window_command(MainWindowCommand command) {
  // The zoom commands act on the preview canvas alone once it is built; until then they go out
  // like every other command.
  if (dispatch_window_command(command)) refresh_main_window_slot();
}

// Sends the command to the service or, without one, to the callback, and returns false when
// neither is there. It leaves the refresh to the caller, which on_update_check_tick() does
// without.
bool QtMainWindowPreview::dispatch_window_command(MainWindowCommand command) {
  MainWindowCommandRequest request;
  request.command = command;
  request.active_seconds = 60;
  if (callbacks_.runtime_service != nullptr) {
    callbacks_.runtime_service->dispatch(request, native_window_id());
    return true;
  }
  if (callbacks_.run_command) {
    callbacks_.run_command(command, native_window_id());
    return true;
  }
  return false;
}

// Skips rows that are not selectable or have no id, and names each id once. No list and no
// selection both give an empty result, which callers take to mean that nothing is selected here.
std::vector<std::string> QtMainWindowPreview::selected_preparation_ids() const {
  std::vector<std::string> ids;
  if (preparation_list_ == nullptr) return ids;
  for (QListWidgetItem* item : preparation_list_->selectedItems()) {
    if (!(item->flags() & Qt::ItemIsSelectable)) continue;
    const std::string id = item->data(kRoleId).toString().toStdString();
    if (!id.empty()) add_unique(ids, id);
  }
  return ids;
}

// One selected nest with at least one unplaced item is enough. update_command_availability() then
// withholds the RIP action for the whole selection, even if the other rows fit.
bool QtMainWindowPreview::selection_has_unplaced_nest() const {
  if (preparation_list_ == nullptr) return false;
  for (QListWidgetItem* item : preparation_list_->selectedItems()) {
    if (!(item->flags() & Qt::ItemIsSelectable)) continue;
    if (item->data(kRoleId).toString().isEmpty()) continue;
    if (item->data(kRoleKind).toString() == "nest" && item->data(kRoleUnplaced).toInt() > 0) return true;
  }
  return false;
}

namespace {

// The selected rows a RIP of the selection is made of (nests and files of no nest), split by
// whether their source can be ripped as it stands.
struct SelectedRipRows {
  // Rows without a source error, each id once, in the order the list reports its selection.
  std::vector<std::string> ripable;
  // Rows with a source error. The button shows their number out of both lists together: 2 here and
  // 3 ripable ones read as 2 of 5.
  std::vector<std::string> unripable;
};

SelectedRipRows selected_rip_rows(const QListWidget* list) {
  SelectedRipRows rows;
  if (list == nullptr) return rows;
  for (QListWidgetItem* item : list->selectedItems()) {
    if (!(item->flags() & Qt::ItemIsSelectable)) continue;
    const std::string id = item->data(kRoleId).toString().toStdString();
    if (id.empty()) continue;
    // A file with a parent belongs to a nest and is passed over, so a nest selected together with
    // its three files counts as one row.
    const QString kind = item->data(kRoleKind).toString();
    if (kind != "nest" && (kind != "file" || !item->data(kRoleParent).toString().isEmpty()))
      continue;
    // Cannot be read, or cannot be placed on the sheet at its size.
    const bool unripable = !item->data(kPrepRoleSourceError).toString().isEmpty();
    std::vector<std::string>& into = unripable ? rows.unripable : rows.ripable;
    if (std::find(into.begin(), into.end(), id) == into.end()) into.push_back(id);
  }
  return rows;
}

}  // namespace

// Uses the same split as the main button's label, so the action and the label judge the selection
// alike.
std::vector<std::string> QtMainWindowPreview::selected_ripable_preparation_ids() const {
  return selected_rip_rows(preparation_list_).ripable;
}

// Looks at the entire queue, not at the selection: one queued job is enough to offer Print.
bool QtMainWindowPreview::direct_print_queue_has_queued_job() const {
  if (direct_print_list_ == nullptr) return false;
  for (int i = 0; i < direct_print_list_->count(); ++i) {
    if (direct_print_list_->item(i)->data(kRoleQueueState).toInt() == kQueueStateQueued) return true;
  }
  return false;
}

bool QtMainWindowPreview::direct_print_selection_printable_again() const {
  // The ids come with the current row first if it is selected, so front() is that row's id and
  // otherwise that of the topmost selected job.
  const std::vector<std::string> ids = selected_direct_print_ids();
  if (direct_print_list_ == nullptr || ids.empty()) return false;
  // The job Print acts on is the first selected one; it ended without being printed whole.
  for (int i = 0; i < direct_print_list_->count(); ++i) {
    QListWidgetItem* item = direct_print_list_->item(i);
    if (!is_direct_print_row(item) || item->data(kQueueRoleId).toString().toStdString() != ids.front()) continue;
    const int state = item->data(kRoleQueueState).toInt();
    return state == kQueueStateFailed || state == kQueueStateCancelled;
  }
  return false;
}

// Brings the selection of nest rows and their sheets into line before it is read. It is const
// because it changes the list widget and none of the window's members. Running it again right away
// changes nothing more.
void QtMainWindowPreview::sync_group_child_selection() const {
  if (rip_output_list_ == nullptr) return;
  // Groups and children are gathered over the whole list first, so it does not matter which of
  // them comes earlier.
  std::map<QString, QListWidgetItem*> groups;
  std::map<QString, std::vector<QListWidgetItem*>> children;
  for (int i = 0; i < rip_output_list_->count(); ++i) {
    QListWidgetItem* item = rip_output_list_->item(i);
    if (is_rip_output_group(item)) groups[item->data(kQueueRoleId).toString()] = item;
    if (is_rip_output_child(item) && !row_parent_id(item).isEmpty()) children[row_parent_id(item)].push_back(item);
  }
  if (groups.empty() || children.empty()) return;
  // Without the block, every setSelected() below would set off the selection handlers while the
  // list is only half in line. The earlier state is restored, so an outer block stays in force.
  const bool blocked = rip_output_list_->blockSignals(true);
  for (const auto& [parent, kids] : children) {
    const auto found = groups.find(parent);
    if (found == groups.end()) continue;
    QListWidgetItem* group = found->second;
    const std::size_t n = kids.size();
    const std::size_t s = static_cast<std::size_t>(
        std::count_if(kids.begin(), kids.end(), [](QListWidgetItem* kid) { return kid->isSelected(); }));
    // With three sheets: if all three are selected, their unselected nest becomes selected. If the
    // nest is selected with one or two sheets, the nest is deselected and the sheets stand alone.
    // If it is selected with none of them, all three are selected along with it.
    if (!group->isSelected()) {
      if (n > 0 && s == n) group->setSelected(true);
    } else if (s > 0 && s < n) {
      group->setSelected(false);
    } else {
      for (QListWidgetItem* kid : kids) kid->setSelected(true);
    }
  }
  rip_output_list_->blockSignals(blocked);
}

// Gathers the ids of the selected rows that pass the filter, with a selected nest standing for its
// sheets. The current row leads the result if it qualifies; the others follow in list order.
std::vector<std::string> QtMainWindowPreview::collect_rip_outputs(
    const std::function<bool(const QListWidgetItem*)>& filter) const {
  std::vector<std::string> ids;
  if (rip_output_list_ == nullptr) return ids;
  sync_group_child_selection();
  std::vector<QString> groups;
  for (QListWidgetItem* item : rip_output_list_->selectedItems()) {
    if (is_rip_output_group(item)) groups.push_back(item->data(kQueueRoleId).toString());
  }
  // A sheet whose nest is selected is left out, since the nest's id already covers it: a nest with
  // four selected sheets gives one id.
  const auto visit = [&](QListWidgetItem* item) {
    if (item == nullptr || !item->isSelected() || !filter(item)) return;
    if (is_rip_output_child(item) &&
        std::find(groups.begin(), groups.end(), row_parent_id(item)) != groups.end()) {
      return;
    }
    add_unique(ids, item->data(kQueueRoleId).toString().toStdString());
  };
  // Visited ahead of the loop to put it first. The loop meets it again, and add_unique() drops the
  // repeat.
  visit(rip_output_list_->currentItem());
  for (int i = 0; i < rip_output_list_->count(); ++i) visit(rip_output_list_->item(i));
  // A row that passes the filter without an id has added an empty string, which must not reach a
  // command.
  ids.erase(std::remove(ids.begin(), ids.end(), std::string()), ids.end());
  return ids;
}

// The two flags only narrow the result: with both false, any selected row with a key counts.
// run_main_action() sets both to get the outputs that can go to the printer.
std::vector<std::string> QtMainWindowPreview::selected_rip_output_ids(bool require_output,
                                                                      bool require_ready_not_saveable) const {
  return collect_rip_outputs([=](const QListWidgetItem* item) {
    if (!has_row_key(item)) return false;
    if (require_output && !is_rip_output_row(item)) return false;
    if (require_ready_not_saveable && !is_printer_rip_output(item)) return false;
    return true;
  });
}

// The counterpart of the printer selection: these rows are the ones the main button offers to save
// to a folder.
std::vector<std::string> QtMainWindowPreview::selected_saveable_rip_output_ids() const {
  return collect_rip_outputs([](const QListWidgetItem* item) { return is_folder_rip_output(item); });
}

// Counts files and not ids, so the figure can be larger than the number of selected rows: one nest
// of five sheets counts as five.
int QtMainWindowPreview::count_selected_rip_output_files(bool printable_only) const {
  if (rip_output_list_ == nullptr) return 0;
  sync_group_child_selection();
  std::vector<QString> groups;
  int count = 0;
  const QList<QListWidgetItem*> selected = rip_output_list_->selectedItems();
  for (QListWidgetItem* item : selected) {
    // A nest that fails the printable test is not entered in groups either, so its selected sheets
    // are still judged one by one in the second loop.
    if (!is_rip_output_group(item) || (printable_only && !is_printer_rip_output(item))) continue;
    groups.push_back(item->data(kQueueRoleId).toString());
    // A partly sent nest sends only the sheets the printer lacks.
    const int sheets = item->data(kQueueRoleSheetsToSend).toInt();
    // With 5 children and 2 sheets to send, the nest adds 2; with none given to send it adds 5. A
    // nest with no child count adds 1, so a selected nest never counts as nothing.
    count += sheets > 0 ? sheets : std::max(1, item->data(kQueueRoleChildCount).toInt());
  }
  // A second pass, because all selected nests must be known before a sheet can be passed over as
  // already counted. Rows whose id lacks the "ripout:" prefix are not output files and do not
  // count.
  for (QListWidgetItem* item : selected) {
    if (!item->data(kQueueRoleId).toString().startsWith("ripout:") || is_rip_output_group(item)) continue;
    if (printable_only && !is_printer_rip_output(item)) continue;
    if (is_rip_output_child(item) && std::find(groups.begin(), groups.end(), row_parent_id(item)) != groups.end()) {
      continue;
    }
    ++count;
  }
  return count;
}

// The current row is visited first, so it leads the list when it is selected.
// direct_print_selection_printable_again() depends on this order, as it judges the first id only.
std::vector<std::string> QtMainWindowPreview::selected_direct_print_ids() const {
  std::vector<std::string> ids;
  if (direct_print_list_ == nullptr) return ids;
  const auto visit = [&](QListWidgetItem* item) {
    if (item == nullptr || !item->isSelected() || !is_direct_print_row(item)) return;
    add_unique(ids, item->data(kQueueRoleId).toString().toStdString());
  };
  visit(direct_print_list_->currentItem());
  for (int i = 0; i < direct_print_list_->count(); ++i) visit(direct_print_list_->item(i));
  return ids;
}

// Uses the service, then the callback, and last the plain hand-off that just removes the rows. The
// result is the number of rows passed on, not of those that were ripped; 0 means that nothing was
// selected or there is no list.
int QtMainWindowPreview::send_selection_to_rip() {
  if (preparation_list_ == nullptr) return 0;
  // Every selected row goes; the runtime decides which of them it can rip.
  const std::vector<std::string> ids = selected_preparation_ids();
  if (ids.empty()) {
    append_log_line("Nothing selected for RIP queue.");
    return 0;
  }
  if (callbacks_.runtime_service != nullptr) {
    // Loading the sources and nesting run inside the command: say so before it blocks.
    show_rip_preparing();
    MainWindowCommandRequest request;
    request.command = MainWindowCommand::send_to_rip;
    request.ids = ids;
    request.active_seconds = 60;
    UiWindowContext context;
    context.native_window_id = native_window_id();
    // The runtime says a refusal in its log, with its level, as the log file has it: said here
    // as well, it would stand twice in the panel.
    (void)callbacks_.runtime_service->execute(request, context);
    // Also ends the state show_rip_preparing() began: the fetched snapshot sets rip_preparing_
    // anew, and the apply then gives the button its proper text.
    refresh_main_window_slot();
  } else if (callbacks_.send_to_rip) {
    callbacks_.send_to_rip(ids, native_window_id());
    refresh_main_window_slot();
  } else {
    return hand_off_selected_preparation_items();
  }
  return static_cast<int>(ids.size());
}

int QtMainWindowPreview::hand_off_selected_preparation_items() {
  if (preparation_list_ == nullptr) return 0;
  QList<QListWidgetItem*> items = preparation_list_->selectedItems();
  // With nothing selected, the first selectable row that has an id is taken instead, so one call
  // moves at least one row if there is such a row.
  if (items.isEmpty()) {
    for (int i = 0; i < preparation_list_->count(); ++i) {
      QListWidgetItem* item = preparation_list_->item(i);
      if ((item->flags() & Qt::ItemIsSelectable) && !item->data(Qt::UserRole).toString().isEmpty()) {
        item->setSelected(true);
        items = {item};
        break;
      }
    }
  }
  int moved = 0;
  for (QListWidgetItem* item : items) {
    // No queue table takes the rows in this shell: the items only leave the preparation list.
    delete preparation_list_->takeItem(preparation_list_->row(item));
    ++moved;
  }
  if (moved > 0)
    append_log_line(
        window_ui_text_with_count(id::RipMovedItemsToOutput, static_cast<unsigned>(moved))
            .toStdString());
  return moved;
}

QString QtMainWindowPreview::rip_preparing_text() { return localized_text("Preparing RIP..."); }

// Uses repaint() and not update(), because the caller goes on to block the event loop and a queued
// paint would show only after the work is done. The flag keeps the button disabled for a RIP until
// a snapshot says otherwise.
void QtMainWindowPreview::show_rip_preparing() {
  rip_preparing_ = true;
  const QString text = rip_preparing_text();
  if (QStatusBar* bar = statusBar()) {
    bar->showMessage(text);
    bar->repaint();
  }
  if (send_button_ != nullptr) {
    send_button_->setText(button_label_text(text));
    send_button_->setEnabled(false);
    send_button_->repaint();
  }
}

void QtMainWindowPreview::append_log_text_id(UiTextId id) {
  append_log_line(window_ui_text(id).toStdString());
}

// Works out the main button's text, state and tip from the selections and the printer flags. The
// cases are tried in an order of precedence that run_main_action() follows as well, so a change to
// one has to be matched in the other. Reading the RIP outputs also brings the nest and sheet
// selection into line.
void QtMainWindowPreview::update_command_availability() {
  if (send_button_ == nullptr) return;
  const bool hoson = output_mode_ == "hoson_direct";
  const SelectedRipRows rip_rows = selected_rip_rows(preparation_list_);
  const std::vector<std::string>& ripable = rip_rows.ripable;
  const bool unplaced = selection_has_unplaced_nest();
  const std::vector<std::string> saveable = selected_saveable_rip_output_ids();
  const int ready_count = count_selected_rip_output_files(true);
  const QString status_tip = direct_print_status_ != nullptr ? direct_print_status_->toolTip() : QString();

  QString text;
  bool enabled = false;
  QString tip;
  // Connect is offered only when there is nothing selected that could be sent or ripped, since a
  // RIP needs no connected printer.
  if (hoson && !direct_print_connected_ && ready_count == 0 && ripable.empty()) {
    text = window_ui_text(id::DirectPrintConnect);
    enabled = direct_print_available_ && !direct_print_task_active_ && !direct_print_recovery_blocked_;
    tip = status_tip;
  } else if (hoson && ready_count == 0 && ripable.empty() &&
             (direct_print_queue_has_queued_job() || direct_print_selection_printable_again() ||
              (direct_print_job_active_ && !selected_direct_print_ids().empty()))) {
    // Reached when a job waits in the queue, the selected job failed or was cancelled, or a job is
    // active with a row selected. The button still needs an available, connected printer with no
    // blocking recovery or task.
    text = window_ui_text(id::DirectPrintPrint);
    enabled = direct_print_available_ && direct_print_connected_ && !direct_print_task_active_ &&
              !direct_print_recovery_blocked_;
    tip = status_tip;
  } else {
    // Outside hoson_direct mode, a ready output is enough. In that mode a running task bars
    // sending unless it is a print job, so that outputs can be added to the queue while printing.
    const bool send = ready_count > 0 &&
                      (!hoson || (direct_print_available_ && !direct_print_recovery_blocked_ &&
                                  (!direct_print_task_active_ || direct_print_job_active_)));
    const unsigned n = static_cast<unsigned>(ready_count);
    // Saving comes first, then sending, and only then the preparation rows. A selection with both
    // a folder output and a printable one therefore reads as a save.
    if (!saveable.empty()) {
      text = window_ui_text(id::ToolbarSaveToFolder);
    } else if (send && ready_count > 1) {
      text = window_ui_text_with_count(
          hoson ? id::DirectPrintAddCountToQueue : id::ToolbarSendCountToPrinter, n);
    } else if (send) {
      text = window_ui_text(hoson ? id::DirectPrintAddToQueue : id::ToolbarSendToPrinter);
    } else if (unplaced) {
      text = window_ui_text(id::ToolbarNotAllItemsFit);
    } else if (!rip_rows.unripable.empty()) {
      // The selection goes whole or not at all: the button counts the rows its refusal names,
      // and the press names them and selects them, so that they can be set right or left out.
      text = localized_text("%1 of %2 cannot be ripped")
                 .arg(rip_rows.unripable.size())
                 .arg(rip_rows.unripable.size() + ripable.size());
    } else if (!ripable.empty() && rip_preparing_) {
      text = rip_preparing_text();
    } else if (!ripable.empty()) {
      // The text says where the result goes. For three rows in "tcp" mode it is the count with
      // sending when automatic sending is on, and the count with the TCP queue when it is off.
      const unsigned count = static_cast<unsigned>(ripable.size());
      if (hoson) {
        text = window_ui_text_with_count(id::ToolbarRipCountToReadyJobs, count);
      } else if (output_mode_ == "tcp") {
        text = window_ui_text_with_count(
            tcp_auto_send_ ? id::ToolbarRipCountAndSendToPrinter : id::ToolbarRipCountToTcpQueue,
            count);
      } else {
        text = window_ui_text_with_count(id::ToolbarRipCountToFolder, count);
      }
    } else {
      text = window_ui_text(id::ToolbarSendToRip);
    }
    // Unripable rows next to ripable ones do not disable the button, because the press is what
    // gets them named. A selection of unripable rows alone does leave it disabled, as does an
    // unplaced nest or a RIP in preparation, unless there is something to save or send.
    enabled = !saveable.empty() || send || (!ripable.empty() && !unplaced && !rip_preparing_);
    tip = unplaced ? window_ui_text(id::ToolbarNotAllItemsFit)
          : !rip_rows.unripable.empty() && !ripable.empty()
              ? localized_text(
                    "The selection is ripped whole or not at all: press to have the rows "
                    "that cannot be ripped named and selected.")
              : QString();
  }
  const QString label = button_label_text(text);
  // Text, state and tip are written only when they differ, as this runs after every snapshot.
  if (send_button_->text() != label) send_button_->setText(label);
  if (send_button_->isEnabled() != enabled) send_button_->setEnabled(enabled);
  if (send_button_->toolTip() != tip) send_button_->setToolTip(tip);
  // Makes the style look at the button again, so that style rules which depend on its state take
  // effect.
  send_button_->style()->unpolish(send_button_);
  send_button_->style()->polish(send_button_);
  fit_top_strip_columns();
}

// Carries out what the button offers. The printer's own actions come first and need both lists
// free of anything to send or rip; then come saving, sending and finally the RIP.
void QtMainWindowPreview::run_main_action() {
  const bool hoson = output_mode_ == "hoson_direct";
  const std::vector<std::string> send_list = selected_rip_output_ids(true, true);
  const std::vector<std::string> ripable = selected_ripable_preparation_ids();
  if (hoson && !direct_print_connected_ && send_list.empty() && ripable.empty()) {
    if (callbacks_.run_direct_print_queue_command) {
      callbacks_.run_direct_print_queue_command(selected_direct_print_ids(), "connect", native_window_id());
    }
    update_command_availability();
    return;
  }
  // An empty id list can be passed on here: a queued job anywhere in the queue is enough to get
  // this far, without a selected one.
  if (hoson && send_list.empty() && ripable.empty() &&
      (direct_print_queue_has_queued_job() || direct_print_selection_printable_again())) {
    if (callbacks_.run_direct_print_queue_command) {
      callbacks_.run_direct_print_queue_command(selected_direct_print_ids(), "print", native_window_id());
    }
    update_command_availability();
    return;
  }
  const std::vector<std::string> save_list = selected_saveable_rip_output_ids();
  // Once there is something to save, the method ends in this block. If the callback is missing or
  // no id has the "ripout:" prefix, it logs a message and does not go on to send or rip.
  if (!save_list.empty()) {
    if (callbacks_.run_queue_action) {
      std::vector<std::string> ids = ripout_ids(save_list);
      if (!ids.empty()) {
        // ids has been moved away by this call and must not be used after it. The refresh comes
        // before the button update, so the button is worked out from the new rows.
        callbacks_.run_queue_action(std::move(ids), "save_to_folder", native_window_id());
        refresh_main_window_slot();
        update_command_availability();
        return;
      }
    }
    append_log_text_id(id::RipOutputNotReadyToSave);
    update_command_availability();
    return;
  }
  // Built like the save case: either the outputs go to the callback or a message is logged, and
  // the preparation rows are not touched.
  if (!send_list.empty()) {
    if (callbacks_.print_rip_outputs) {
      std::vector<std::string> ids = ripout_ids(send_list);
      if (!ids.empty()) {
        callbacks_.print_rip_outputs(std::move(ids), native_window_id());
        refresh_main_window_slot();
        update_command_availability();
        return;
      }
    }
    append_log_text_id(id::RipOutputNotReadyToSend);
    update_command_availability();
    return;
  }
  // Tests all selected rows and not just the ripable ones, because send_selection_to_rip() passes
  // the whole selection on and leaves the refusal to the runtime.
  if (!selected_preparation_ids().empty()) {
    send_selection_to_rip();
    return;
  }
  append_log_text_id(id::RipOutputNothingSelectedToSend);
  update_command_availability();
}

}  // namespace ryn::qtui
