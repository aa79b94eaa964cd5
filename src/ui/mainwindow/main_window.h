#pragma once

// The operator's main window: it pulls MainWindowSnapshots from the runtime, applies them with
// change detection and sends every action back as a MainWindowCommand or a short text command
// through MainWindowCallbacks. It never holds engine state. GUI thread only, except the refresh
// and close entry points, which any thread may call.

#include <QHash>
#include <QIcon>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/ui_language.h"
#include "core/ui_text_tables.h"
#include "runtime/core/main_window_service.h"
#include "ui/mainwindow/log_panel_lines.h"
#include "ui/mainwindow/preview_effect_state.h"

class QAbstractButton;
class QAction;
class QElapsedTimer;
class QGridLayout;
class QHBoxLayout;
class QToolButton;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMouseEvent;
class QKeyEvent;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTimer;
class QToolButton;
class QFormLayout;
class QVBoxLayout;
class QComboBox;
class QDoubleSpinBox;

#include "ui/mainwindow/guarded_widget.h"

namespace ryn::qtui {

class PreparationListWidget;
class PreviewCanvas;
class WindowStallMonitor;
struct DirectPrintControls;
class RipOutputAnnouncer;

// Builds the window, runs the event loop and returns its exit code; 2 without a QApplication.
int run_main_window_shell(MainWindowSnapshot initial_snapshot, MainWindowCallbacks callbacks);
bool request_main_window_refresh();
// True when the refresh ran or is queued; false without a QApplication or a reachable window.
bool refresh_main_window_from_any_thread();
// Refresh after the delay clamped to 1..1000 ms; one armed delayed refresh at a time.
bool schedule_main_window_refresh(int delay_ms);
bool close_main_window_async();
// The program's end as File > Exit, asked from outside (a logout, a shutdown, `kill`; see
// app/orderly_end.h): the reachable window ends as QtMainWindowPreview::end_as_exit says. GUI
// thread; false when no main window runs.
bool end_main_window(const std::string& line);
// What the program installs in the runtime so that its refresh requests reach the window: a
// request from any thread, also from inside a runtime command or snapshot poll, is posted to the
// event loop (one at a time) and refreshes the window from there, never inside the call that
// asked; a delayed request goes through the window's delayed refresh.
void install_runtime_window_refresh_hooks();
// The row widgets a refresh of the RIP output or Direct Print list builds at most (the rows past
// them are built a pass of the event loop at a time, kQueueRowsPerPass a pass; a scroll builds
// every row it brings into view); a test sets another number, 0 sets kQueueRowsPerPass back.
inline constexpr int kQueueRowsPerPass = 16;
void set_queue_rows_per_pass_for_testing(int rows);
// A test's plain road: every refresh of those lists clears them and makes every item anew, as
// rows without keys do.
void set_queue_lists_rebuilt_for_testing(bool rebuilt);
// Appends a line to the reachable window's log without a refresh: at once on the GUI thread, else
// through one queued call. False without an application or a live window.
bool append_main_window_log_line(const std::string& text);
void fit_main_window_to_screen(QWidget* window);
QIcon main_window_icon();
void style_splitter_handles(QSplitter* splitter);

// Counters a test or the self-test probe reads.
struct MainWindowRefreshStats {
  std::uint64_t timer_attempt_count = 0;
  std::uint64_t refresh_count = 0;
  std::uint64_t deferred_count = 0;
  std::int64_t last_gap_ms = 0;
  std::int64_t max_gap_ms = 0;
  std::int64_t last_refresh_ns = 0;
  std::int64_t total_refresh_ns = 0;
  std::int64_t max_refresh_ns = 0;
};

// What the last snapshot apply replaced.
struct MainWindowApplyReport {
  bool preparation_applied = false;
  bool rip_applied = false;
  bool log_applied = false;
  bool timing_line_written = false;
};

struct MainWindowColumnWidths {
  std::int32_t rip_output_detail = 152;
  std::int32_t rip_output_status = 96;
  std::int32_t direct_print_detail = 152;
  std::int32_t direct_print_status = 96;
};

// One entry of the actions offered for a Direct Print queue item.
struct DirectPrintItemAction {
  std::string command;
  UiTextId text_id = 0;
  bool enabled = false;
  // A separator precedes the entry unless it is the first one shown.
  bool separator_before = false;
};

class QtMainWindowPreview : public QMainWindow {
 public:
  QtMainWindowPreview(const MainWindowSnapshot& initial_snapshot, MainWindowCallbacks callbacks);
  ~QtMainWindowPreview() override;

  bool has_snapshot_source() const;
  NativeWindowId native_window_id();

  // Text lookup in the window's language.
  UiLanguage window_language();
  QString window_ui_text(UiTextId id);
  QString window_ui_text_with_title(UiTextId id, const QString& title);
  QString window_ui_text_with_count(UiTextId id, unsigned count);

  // Commands.
  void trigger_window_command(MainWindowCommand command);
  bool dispatch_window_command(MainWindowCommand command);
  void update_command_availability();
  void run_main_action();
  bool selection_has_unplaced_nest() const;
  // The selected files and nests a RIP can take: not those whose source cannot be read or
  // placed (a RIP of the selection is sent whole, so those are what its refusal names).
  std::vector<std::string> selected_ripable_preparation_ids() const;
  std::vector<std::string> selected_preparation_ids() const;
  bool direct_print_queue_has_queued_job() const;
  // The first selected Direct Print job ended without being printed whole: Print prints it again.
  bool direct_print_selection_printable_again() const;
  // Collectors of the queue lists; empty while the lists are not built.
  std::vector<std::string> selected_rip_output_ids(bool require_output, bool require_ready_not_saveable) const;
  std::vector<std::string> selected_saveable_rip_output_ids() const;
  std::vector<std::string> selected_direct_print_ids() const;
  // A selected group selects its shown children; one deselected child deselects the group.
  void sync_group_child_selection() const;
  int count_selected_rip_output_files(bool printable_only) const;
  int send_selection_to_rip();
  QAction* command_action(MainWindowCommand command) const;

  // Snapshot loop.
  MainWindowSnapshot fetch_main_window_snapshot();
  void refresh_main_window(int source);
  void refresh_main_window_slot();
  void poll_ui_language();
  void retranslate_main_window();
  void poll_direct_print_interlock();
  void apply_main_window_snapshot(const MainWindowSnapshot& snapshot);
  void refresh_list_accessibility_texts();
  void run_startup_requests(const std::vector<MainWindowCommandRequest>& requests);
  void on_refresh_timer();
  void on_activity_tick();
  void on_update_check_tick();
  const MainWindowRefreshStats& refresh_stats() const { return refresh_stats_; }
  const MainWindowApplyReport& last_apply_report() const { return last_apply_; }
  // The window thread's heartbeat, which reports its stalls in the telemetry.
  const WindowStallMonitor* stall_monitor() const { return stall_monitor_; }
  int retranslation_count() const { return retranslation_count_; }
  const std::string& output_mode() const { return output_mode_; }
  std::int64_t pending_active_seconds() const { return pending_active_seconds_; }

  // Closes as File > Exit does when the program must end (a logout or a shutdown cannot be
  // refused): `line` goes to the log first; a printer operation in progress, for which Exit
  // refuses to close, is stopped (a print job stays in the Direct Print queue, saved as at Exit);
  // then the window closes with Exit's words and steps, and the event loop ends even when a dialog
  // of the window holds it.
  void end_as_exit(const std::string& line);

  // Log panel.
  void set_log_expanded(bool expanded);
  void refresh_log_toggle_state();
  void append_log_line(const std::string& line);
  void log_preview_render_diagnostics(const MainWindowSnapshot& snapshot);
  bool log_expanded() const { return log_expanded_; }
  QPlainTextEdit* log_view() const;
  int saved_log_height() const { return saved_log_height_; }

  // Window state and the status buttons.
  void restore_main_window_state();
  void save_main_window_state();
  void update_update_button(const MainWindowSnapshot& snapshot);
  void update_ai_upscale_button(const MainWindowSnapshot& snapshot);
  const MainWindowColumnWidths& column_widths() const { return column_widths_; }

  // Preparation panel.
  QWidget* build_preparation_panel(const std::vector<PreparationRow>& rows);
  void apply_preparation_rows(const std::vector<PreparationRow>& rows, bool select_first);
  // The same with each row's card signature worked out by the caller (one per row, in order).
  void apply_preparation_rows(const std::vector<PreparationRow>& rows, std::vector<std::uint64_t> signatures,
                              bool select_first);
  // The steps of apply_main_window_snapshot (main_window_apply.cpp).
  void apply_preparation_snapshot(const MainWindowSnapshot& s, MainWindowApplyReport& report);
  std::vector<QueueRow> apply_rip_output_snapshot(const MainWindowSnapshot& s, MainWindowApplyReport& report);
  void select_rip_output_ids(const MainWindowSnapshot& s);
  void apply_log_snapshot(const MainWindowSnapshot& s, MainWindowApplyReport& report);
  std::uint64_t preparation_card_signature(const PreparationRow& row) const;
  int displayed_preparation_quantity(const PreparationRow& row) const;
  void sync_preparation_card_states();
  void show_card_quantity(const QString& row_id, int value);
  QListWidgetItem* first_preparation_item() const;
  QListWidgetItem* find_preparation_item(const QString& row_id) const;
  PreparationListWidget* preparation_list() const;
  // Card widgets made so far (a card scrolled into view for the first time counts when it is made).
  int cards_built() const { return cards_built_; }
  // Rows whose card was set from a row so far, its widget made now or kept waiting for the view.
  int card_updates() const { return card_updates_; }
  // Row widgets of the RIP output and Direct Print lists built so far (a refresh builds only the
  // rows that are new, moved or changed; a row scrolled back near the view counts again).
  int queue_rows_built() const { return queue_rows_built_; }
  // Rows of those lists in view or a screen from it whose widget is still to be built (or built
  // again) by a later pass.
  int queue_rows_waiting() const;

  // Card actions and quantities.
  void dispatch_preparation_action(const QString& row_id, const QString& text, bool refresh);
  void dispatch_named_preparation_action(const QString& row_id, const QString& text);
  void flush_pending_quantity_commits();
  void set_pending_quantity(const QString& row_id, int value);
  void reconcile_pending_quantities(const std::vector<PreparationRow>& rows, bool recalculating);
  bool activate_preparation_card(const QString& row_id, const QString& kind, QWidget* widget);
  bool activate_preparation_item(QListWidgetItem* item);
  bool rename_nest(const QString& row_id);
  bool handle_preparation_card_mouse_event(QWidget* widget, QEvent* event);
  bool handle_preparation_viewport_mouse_event(QWidget* widget, QEvent* event);
  bool handle_preparation_list_key(QKeyEvent* event);
  const QHash<QString, int>& pending_quantities() const { return pending_quantities_; }

  // Selection, context menu and drag and drop.
  void select_preparation_row(const QString& row_id, Qt::KeyboardModifiers modifiers);
  void apply_preparation_selection(const std::vector<std::string>& ids, bool select_first_when_none);
  bool preparation_selection_is(const std::vector<std::string>& ids) const;
  void on_preparation_selection_changed();
  void clear_rip_output_selection();
  void show_preparation_context_menu(const QPoint& viewport_pos);
  void import_dropped_paths(const std::vector<std::string>& paths);
  std::vector<std::string> drag_source_ids() const;
  bool start_preparation_drag(QWidget* card);

  // Queue panel.
  QWidget* build_queue_panel(const std::vector<QueueRow>& rip_rows, const MainWindowSnapshot& snapshot);
  void apply_queue_list(QListWidget* list, QLabel* summary, const std::vector<QueueRow>& rows, UiTextId empty_text,
                        UiTextId count_text);
  void apply_rip_output_empty_note(const MainWindowSnapshot& s, bool empty);
  QString rip_output_status_text(const QueueRow& row);
  void select_rip_output_items(const QList<QListWidgetItem*>& items, QListWidgetItem* focus);
  void apply_rip_output_column_widths();
  void apply_direct_print_column_widths();
  // Tool tip, accessible texts and action texts of both column header labels.
  void refresh_queue_column_labels();
  QListWidget* rip_output_list() const;
  QListWidget* direct_print_list() const;
  RipOutputAnnouncer& announcer() { return *announcer_; }
  std::vector<std::string> selected_sendable_rip_output_ids() const;
  std::vector<std::string> selected_cancellable_ids() const;
  std::vector<std::string> selected_finished_rip_job_ids() const;
  QListWidgetItem* find_rip_output_action_item(const QPoint& point, bool from_selection, bool first_fallback) const;
  // The menu's entries in order (for tests); empty when no menu would be shown.
  QStringList rip_output_context_menu_entries(const QPoint& point, bool from_keyboard);
  bool show_rip_output_context_menu(const QPoint& point, bool from_keyboard);
  int save_rip_outputs_to_folder(const std::vector<std::string>& keys);
  int send_rip_outputs_to_printer(const std::vector<std::string>& keys);

  // Preview panel and effects.
  QWidget* build_preview_panel(const std::string& message, const std::vector<PreviewSheet>& sheets,
                               const std::string& units_text, const std::string& background_mode,
                               std::uint32_t background_rgb);
  // The steps of build_preview_panel: the canvas, the overlay row's buttons (returning the row's
  // layout), their commands, their order and shown state, the details line under the canvas.
  PreviewCanvas* build_preview_canvas(const std::string& message, const std::vector<PreviewSheet>& sheets,
                                      const std::string& units_text, const std::string& background_mode,
                                      std::uint32_t background_rgb);
  QHBoxLayout* build_preview_overlay_buttons(QWidget* stack);
  void connect_preview_overlay_buttons();
  void arrange_preview_overlay_buttons(QHBoxLayout* row_layout, bool has_sheets);
  QLabel* build_preview_details(const std::string& message, const std::vector<PreviewSheet>& sheets);
  QToolButton* make_preview_overlay_button(int icon_kind, const QString& tooltip, const QString& text, bool arrow);
  void register_tool_tip(QWidget* widget, UiTextId id);
  void fit_preview_toolbar();
  // The canvas's text when it has no sheets: the preview title, or on an empty window the hint
  // how to add artwork.
  std::string preview_canvas_message(const MainWindowSnapshot& s);
  void fill_overflow_menu(QMenu* menu);
  void update_preview_only_controls(const MainWindowSnapshot& snapshot);
  void update_preview_accessibility();
  void apply_preview_snapshot(const MainWindowSnapshot& snapshot);
  // An English text in the window's language, its Russian from the catalogue
  // (core/ui_inline_texts.h).
  QString localized_text(const QString& english);
  // An English text only a language file translates ("InlineUiText"); else the English text.
  QString language_file_text(const QString& english);
  // The status bar and the send button say that a Send to RIP is being prepared, painted at once.
  QString rip_preparing_text();
  void show_rip_preparing();
  void apply_preview_effect_state(const MainWindowSnapshot& snapshot);
  void apply_preview_effect_toggles(const MainWindowSnapshot& snapshot);
  void push_hint_brush_state();
  void disarm_hint_brush();
  void set_brush_size(int size);
  void send_background_command(const QString& text);
  void send_halftone_command(const QString& text);
  void send_knockout_command(const QString& text);
  void send_background_hint_batch(const std::string& mode, int size,
                                  const std::vector<PreviewCanvasHintPoint>& points, bool final);
  void send_background_hint_stroke(double x, double y, bool final);
  void toggle_background_effect(bool checked);
  void toggle_halftone_effect(bool checked);
  void toggle_knockout_effect(bool checked);
  void apply_preview_background(const QString& mode, std::uint32_t rgb);
  void choose_preview_background_color();
  void choose_background_color();
  void choose_knockout_color();
  void refresh_knockout_color_buttons();
  void choose_halftone_pattern(const QString& key);
  void choose_background_ai_model(int index);
  void arm_preview_eyedropper(int purpose);
  void pick_preview_color(std::uint32_t rgb);
  void apply_direct_print_region(double top, double bottom);
  void build_preview_effect_menu(const QPoint& global_pos);
  void build_remove_background_menu();
  void add_ai_pack_install_button(QMenu* menu, QWidget* panel, QVBoxLayout* layout);
  void add_background_hint_tools(QMenu* menu, QWidget* panel, QVBoxLayout* layout);
  void add_background_mode_row(QFormLayout* form, QWidget* panel);
  void add_background_device_row(QFormLayout* form, QWidget* panel);
  void add_background_key_rows(QFormLayout* form, QWidget* panel);
  void add_background_edge_rows(QFormLayout* form, QWidget* panel);
  void build_halftone_menu();
  void build_knockout_menu();
  QMenu* create_effect_menu_frame(QWidget* anchor);
  void popup_effect_menu(QMenu* menu, QWidget* panel, QWidget* anchor);
  const PreviewPanelWidgets& preview_widgets() const { return preview_; }
  // The preview canvas's cache statistics (preview_canvas_cache_stats); null without a canvas.
  nlohmann::json preview_cache_stats_for_probe() const;
  // Hands the selected preparation items (else the first selectable one) off locally: they leave
  // the preparation list and the log says how many moved. Returns that count.
  int hand_off_selected_preparation_items();

  // Entry points of the self-test probes (probe_hooks.cpp): they read private widget state or
  // drive one interaction and give a neutral value (-1, 0, false, "" or null) for a missing
  // widget. Product code never calls them.
  int preview_vertical_padding_for_probe() const;
  bool preview_fit_mode_for_probe() const;
  nlohmann::json preview_sheet_content_clip_for_probe();
  std::string preparation_title_for_probe() const;
  int rip_output_row_count_for_probe() const;
  bool update_indicator_visible_for_probe() const;
  std::string update_indicator_text_for_probe() const;
  std::string update_indicator_phase_for_probe() const;
  bool update_indicator_left_of_primary_action_for_probe() const;
  bool click_update_indicator_for_probe();
  nlohmann::json preview_canvas_accessibility_for_probe() const;
  nlohmann::json primary_workflow_accessibility_for_probe() const;
  nlohmann::json log_toggle_accessibility_for_probe() const;
  void reset_preview_view_for_probe();
  void zoom_preview_in_for_probe();
  // The Direct Print side of the window as one JSON object (probe_hooks_direct_print.cpp).
  nlohmann::json direct_print_state_for_probe();
  void set_direct_print_summary_width_for_probe(int width);
  bool trigger_direct_print_summary_action_for_probe(const QString& name);
  int preparation_ctrl_add_selected_count_for_probe();
  bool preparation_drag_unselected_source_keeps_selection_for_probe();
  // Preparation panel.
  bool preparation_list_keyboard_focusable_for_probe() const;
  bool preparation_selection_rect_visible_for_probe() const;
  void clear_preparation_current_for_probe();
  std::vector<std::string> preparation_accessible_action_names_for_probe() const;
  bool trigger_preparation_accessible_press_for_probe();
  bool send_preparation_key_for_probe(int key, Qt::KeyboardModifiers modifiers);
  bool commit_preparation_quantity_key_for_probe(int value, int key);
  bool preparation_card_gesture_restores_selection_rect_for_probe();
  bool preparation_context_menu_cancels_view_gesture_for_probe();
  std::string send_button_text_for_probe() const;
  bool send_button_enabled_for_probe() const;
  // RIP output list and its column header.
  bool rip_output_list_keyboard_focusable_for_probe() const;
  std::string rip_output_context_target_id_for_probe() const;
  bool send_rip_output_key_for_probe(int key, Qt::KeyboardModifiers modifiers);
  int rip_output_visible_selected_count_for_probe() const;
  std::vector<std::string> rip_output_row_ids_for_probe() const;
  std::vector<std::string> sendable_selected_rip_output_ids_for_probe() const;
  void set_rip_output_header_width_for_probe(int width);
  bool trigger_rip_output_header_action_for_probe(const std::string& object_name);
  nlohmann::json rip_output_header_facts_for_probe() const;
  // Preview panel.
  double preview_zoom_for_probe() const;
  bool preview_wheel_over_details_zooms_for_probe();
  std::string preview_details_text_for_probe() const;
  int preview_panel_cursor_for_probe() const;
  int preview_canvas_cursor_for_probe() const;
  int preview_details_cursor_for_probe() const;
  nlohmann::json preview_canvas_center_widget_for_probe() const;
  nlohmann::json preview_panel_center_widget_for_probe() const;
  nlohmann::json preview_splitter_handles_for_probe() const;
  int preview_overlay_visible_count_for_probe() const;
  nlohmann::json preview_overlay_button_rects_for_probe() const;
  nlohmann::json preview_overlay_accessibility_for_probe() const;
  nlohmann::json preview_overlay_tab_order_for_probe();
  bool preview_overlay_single_row_for_probe() const;
  int preview_stack_min_width_for_probe() const;
  int preview_overlay_shell_width_for_probe() const;
  // Splitters, cursors and the widget under a point.
  int horizontal_splitter_cursor_for_probe() const;
  int vertical_splitter_cursor_for_probe() const;
  int horizontal_splitter_handle_width_for_probe() const;
  int vertical_splitter_handle_width_for_probe() const;
  bool vertical_splitter_handle_enabled_for_probe() const;
  int splitter_resize_zone_cursor_for_probe(QSplitter* splitter) const;
  nlohmann::json widget_under_point_facts_for_probe(const QPoint& global_point) const;
  // Seams to the runtime, the refresh timer, the interlock watch and the announcements
  // (probe_hooks_commands.cpp).
  bool deliver_dropped_paths_for_probe(const std::vector<std::string>& paths);
  bool open_preparation_context_menu_for_probe();
  bool open_preparation_multi_context_menu_for_probe();
  int shift_range_select_preparation_for_probe();
  // Triggers the first menu action bound to the command.
  bool trigger_command_action_for_probe(MainWindowCommand command);
  nlohmann::json refresh_timer_stats_for_probe() const;
  bool run_refresh_timer_tick_for_probe();
  nlohmann::json interlock_watch_state_for_probe() const;
  bool run_interlock_watch_tick_for_probe();
  // This shell has no legacy queue table: the row index is -1 and the setters change nothing.
  int add_legacy_queue_table_row(const QueueRow& row);
  void set_queue_table_progress_for_probe(int row, int percent);
  void set_queue_table_status_for_probe(int row, const QString& text);
  void reset_accessibility_announcements_for_probe();
  nlohmann::json accessibility_announcement_facts_for_probe() const;
  bool central_drop_filter_installed_for_probe() const { return drop_filters_installed_; }
  PreviewEffectViewState& effect_state() { return effect_; }
  const std::string& ai_upscale_target() const { return ai_upscale_target_; }

  // Row actions and keys of the queue lists.
  bool activate_rip_output_item(QListWidgetItem* item);
  bool toggle_rip_output_group(QListWidgetItem* item);
  int cancel_queue_rows(const std::vector<std::string>& ids);
  // "Use Best Layout Found": the listed RIP jobs' contour nest searches end with their best.
  int stop_nest_search_rows(const std::vector<std::string>& ids);
  int delete_queue_rows(const std::vector<std::string>& ids);
  bool delete_selected_rip_outputs();
  bool handle_rip_output_list_key(QKeyEvent* event);
  bool handle_direct_print_queue_key(QKeyEvent* event);
  // The RIP output viewport's presses and releases: the group toggle zone, empty clicks and the
  // early selection report after a rubber band.
  bool handle_rip_output_viewport_event(QEvent* event);
  // The window's event filter hands every event of the queue lists here.
  bool handle_queue_list_event(QObject* watched, QEvent* event);
  std::vector<std::string> selected_removable_direct_print_ids() const;
  std::vector<DirectPrintItemAction> direct_print_item_actions(QListWidgetItem* item) const;
  // direction -1 up, +1 down: a waiting job swaps only with another waiting job, never past the
  // job being printed.
  bool can_move_direct_print_item(QListWidgetItem* item, int direction) const;
  bool direct_print_retry_available() const;

  // Direct Print toolbar and controls.
  QWidget* build_direct_print_toolbar();
  void add_direct_print_move_buttons(QHBoxLayout* header_layout, QWidget* title);
  void connect_direct_print_list();
  QToolButton* make_tool_button(QWidget* parent, UiTextId text_id, const char* object_name, int icon_kind);
  void send_direct_print_command(const std::string& command);
  void begin_direct_print_motion(const std::string& action);
  void release_direct_print_hold();
  // The application-wide releases of a held motion: a left release, a deactivation, an ungrab.
  void release_direct_print_hold_on(QEvent* event);
  const std::string& held_direct_print_command() const;
  void toggle_direct_print_pause();
  void retry_or_force_disconnect();
  void apply_panel_action_state(QToolButton* button, const std::string& action);
  void update_direct_print_controls(const MainWindowSnapshot& snapshot);
  // The steps of update_direct_print_controls, in its order.
  void run_interlock_poll(bool interlock_engaged);
  void copy_direct_print_flags(const MainWindowSnapshot& snapshot);
  void schedule_protective_alarm_prompt(const MainWindowSnapshot& snapshot);
  void show_direct_print_region(const MainWindowSnapshot& snapshot, bool direct);
  void show_direct_print_panel(bool direct);
  void update_direct_print_status(const MainWindowSnapshot& snapshot, bool direct);
  void sync_direct_print_list(const MainWindowSnapshot& snapshot);
  void select_direct_print_rows(const MainWindowSnapshot& snapshot);
  void update_direct_print_buttons(bool direct);
  void retranslate_direct_print_panel();
  void show_direct_print_queue_context_menu(const QPoint& point);
  void on_direct_print_selection_changed();
  void on_protective_alarm_prompt_due(std::uint64_t sequence);
  void show_protective_alarm_prompt();

  // Shell.
  void fit_top_strip_columns();
  void set_splitter_cursor(Qt::CursorShape shape);
  bool splitter_handle_at(QSplitter* splitter, const QPoint& global_point, bool visible_only) const;
  void clear_all_selections();
  QSplitter* horizontal_splitter() const;
  QSplitter* vertical_splitter() const;
  Qt::CursorShape shown_splitter_cursor() const { return override_cursor_shape_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_menus();
  void build_shell(const MainWindowSnapshot& snapshot);
  QWidget* build_log_panel(const QString& initial_text);
  QAction* add_command_action(QMenu* menu, UiTextId text_id, MainWindowCommand command);
  QMenu* add_menu(UiTextId text_id);
  void install_drop_filters(QWidget* root);
  void send_activity_seconds(std::int64_t seconds);
  // The refresh timer's pace: 750 ms while background work goes on, else 30 s.
  void follow_background_work(bool busy);
  void append_log_text_id(UiTextId id);
  // Sets the item's data from the row; its card is built again now when it has one, built now
  // when the item is among the list's first rows and the refresh may build more, otherwise later
  // (a few per pass of the event loop, for the rows shown and the list's first rows).
  void build_preparation_card_into(QListWidgetItem* item, const PreparationRow& row);
  QWidget* build_preparation_card(const PreparationRow& row);
  // Builds a few of the cards still waiting that the viewport (and a screen beyond it) shows or
  // that are among the list's first rows, and asks for another pass while such cards remain.
  void build_visible_preparation_cards();
  void schedule_visible_preparation_cards();
  void add_preparation_separator(QListWidgetItem* item);
  std::function<void()> preparation_action(const QString& id, const char* text);
  QToolButton* preparation_delete_button(const PreparationRow& row, UiTextId text_id);
  void add_nest_card_content(QHBoxLayout* layout, const PreparationRow& row);
  void add_file_card_content(QHBoxLayout* layout, const PreparationRow& row, int quantity);
  QVBoxLayout* preparation_text_column(const PreparationRow& row);
  void add_quantity_controls(QHBoxLayout* layout, const PreparationRow& row, int quantity);
  bool preparation_list_matches_rows(const std::vector<PreparationRow>& rows) const;
  // How many leading rows the list shows as its whole content, in order: the rest can be
  // appended. -1 when the list holds anything else.
  std::ptrdiff_t preparation_list_prefix_rows(const std::vector<PreparationRow>& rows) const;
  void install_card_event_filters(QWidget* card, QWidget* widget);
  void reset_card_press(bool show_rubber_band);
  void forget_last_click();
  bool is_double_click(const QString& row_id, const QPoint& global, qint64 now_ms) const;
  void select_single_row_and_report(const QString& row_id, Qt::KeyboardModifiers modifiers);
  void report_preparation_selection();
  void select_card_for_context(const QString& row_id, Qt::KeyboardModifiers modifiers);
  void open_context_menu_for_item(QListWidgetItem* item);
  // Queues a zero-delay fit of the preparation and RIP output item widgets to their viewports.
  void schedule_list_width_fit();
  bool handle_drop_event(QEvent* event);
  void add_queue_row_item(QListWidget* list, const QueueRow& row);
  void fill_queue_row_item(QListWidget* list, QListWidgetItem* item, const QueueRow& row, std::uint64_t signature);
  int sync_queue_list_items(QListWidget* list, const std::vector<QueueRow>& rows);
  void build_queue_row_widget(QListWidget* list, QListWidgetItem* item);
  void sync_queue_row_widgets(QListWidget* list, bool whole_view);
  void schedule_waiting_queue_rows();
  void build_waiting_queue_rows(bool whole_view);
  QWidget* build_rip_output_row(const QueueRow& row);
  void on_rip_output_selection_changed();
  void report_rip_output_selection();
  struct RipOutputMenuPlan {
    QListWidgetItem* item = nullptr;
    std::vector<std::string> cancel, save, send, remove;
    // RIP jobs whose contour nest is still searching: "Use Best Layout Found" ends the search.
    std::vector<std::string> stop_search;
    bool cancelling_send = false;
  };
  RipOutputMenuPlan plan_rip_output_menu(const QPoint& point, bool from_keyboard);
  int run_queue_keys(const std::vector<std::string>& keys, const char* action);
  std::vector<std::string> collect_rip_outputs(const std::function<bool(const QListWidgetItem*)>& filter) const;

  MainWindowCallbacks callbacks_;
  bool auto_refresh_ = true;
  std::string output_mode_ = "file";
  bool tcp_auto_send_ = true;

  // Copies of the snapshot's Direct Print flags.
  bool direct_print_available_ = false;
  bool direct_print_connected_ = false;
  // A Send to RIP waits for its pre-RIP check: the button says so and takes no second batch.
  bool rip_preparing_ = false;
  bool direct_print_task_active_ = false;
  bool direct_print_job_active_ = false;
  bool direct_print_paused_ = false;
  bool direct_print_recovery_blocked_ = false;
  bool direct_print_protective_alarm_ = false;

  std::int64_t pending_active_seconds_ = 0;
  bool override_cursor_installed_ = false;
  Qt::CursorShape override_cursor_shape_ = Qt::ArrowCursor;
  bool event_filter_installed_ = false;
  bool ending_ = false;  // end_as_exit: the close is not refused
  bool drop_filters_installed_ = false;
  bool log_expanded_ = true;
  int saved_log_height_ = 170;
  MainWindowColumnWidths column_widths_;
  std::string ai_upscale_target_;

  GuardedWidget<QWidget> root_;
  GuardedWidget<QWidget> top_strip_;
  QGridLayout* top_strip_layout_ = nullptr;
  GuardedWidget<QPushButton> update_button_;
  GuardedWidget<QPushButton> send_button_;
  GuardedWidget<QSplitter> horizontal_splitter_;
  GuardedWidget<QSplitter> vertical_splitter_;
  GuardedWidget<QWidget> log_panel_;
  GuardedWidget<QPushButton> log_toggle_button_;
  GuardedWidget<QPlainTextEdit> log_view_;
  // Panels the later builders fill; null until then.
  GuardedWidget<PreparationListWidget> preparation_list_;
  GuardedWidget<QListWidget> rip_output_list_;
  GuardedWidget<QListWidget> direct_print_list_;
  GuardedWidget<QLabel> preparation_header_;
  GuardedWidget<QLabel> queue_summary_;
  // Under an empty RIP output list when printer files go to a folder: where RIP to Folder writes
  // them, as they are not listed.
  GuardedWidget<QLabel> rip_output_empty_note_;
  GuardedWidget<QLabel> direct_print_status_;
  GuardedWidget<QLabel> direct_print_summary_;
  GuardedWidget<QWidget> direct_print_panel_;
  GuardedWidget<QLabel> rip_section_title_;
  std::uint64_t direct_print_rows_signature_ = 0;
  std::unique_ptr<RipOutputAnnouncer> announcer_;
  GuardedWidget<QLabel> preview_details_;
  GuardedWidget<QAbstractButton> ai_upscale_button_;
  PreviewEffectViewState effect_;
  PreviewPanelWidgets preview_;

  QTimer* quantity_commit_timer_ = nullptr;
  QTimer* rip_output_selection_timer_ = nullptr;
  QTimer* refresh_timer_ = nullptr;
  QTimer* interlock_poll_timer_ = nullptr;
  QTimer* activity_timer_ = nullptr;
  QTimer* update_check_timer_ = nullptr;
  WindowStallMonitor* stall_monitor_ = nullptr;
  QElapsedTimer* refresh_clock_ = nullptr;
  std::int64_t last_tick_ms_ = -1;
  MainWindowRefreshStats refresh_stats_;
  MainWindowApplyReport last_apply_;

  std::uint64_t preparation_rows_signature_ = 0;
  std::uint64_t rip_output_rows_signature_ = 0;
  LogPanelLines log_lines_;
  QString last_preview_diag_key_;
  std::vector<std::string> rip_output_selection_ids_;
  std::string rip_output_focus_id_;
  bool suppress_preparation_selection_events_ = false;
  bool suppress_rip_output_selection_events_ = false;
  // A left press on the RIP output list's empty space that has not turned into a drag.
  bool rip_output_empty_click_ = false;
  QPoint rip_output_empty_press_;
  std::unique_ptr<DirectPrintControls> direct_print_;

  // Preparation panel state.
  // The card signature of each row last applied, by its place in the list's rows.
  std::vector<std::uint64_t> preparation_card_signatures_;
  QHash<QString, int> pending_quantities_;
  QHash<QString, int> pending_quantity_misses_;
  bool committing_quantities_ = false;
  QString card_press_row_id_;
  QPoint card_press_position_;
  Qt::KeyboardModifiers card_press_modifiers_;
  bool card_press_dragged_ = false;
  QString last_card_click_row_id_;
  QPoint last_card_click_position_;
  qint64 last_card_click_time_ms_ = 0;
  // A press completed a double click: the toolkit's double-click event that follows it is
  // swallowed, so one double click acts once.
  bool double_click_taken_by_press_ = false;
  int cards_built_ = 0;
  int card_updates_ = 0;
  int queue_rows_built_ = 0;
  // Every item of the RIP output and Direct Print lists holds its row (its data, size and colours
  // set); only the rows in view and a screen above and below it have a widget, built from the
  // item's row: the view places every row widget again on each layout and paints past each one,
  // so a widget for every row of a long list held the window for minutes. A refresh or a scroll
  // builds kQueueRowsPerPass of the missing or changed ones, at about a millisecond each, and the
  // passes after it the rest, those in view first (a scroll builds all it brings into view); rows
  // three screens away lose their widgets.
  bool queue_rows_scheduled_ = false;
  // A pass is giving rows their widgets (a scroll it causes waits for the next pass).
  bool queue_rows_syncing_ = false;
  // Row widgets the running refresh or pass may still build.
  int queue_rows_left_ = 0;
  // Rows whose cards wait until they are scrolled into view, by row id: a list of thousands of
  // rows holds cards only for what was shown, so adding rows stays cheap (every card is a widget
  // the view places again on each layout).
  std::map<std::string, PreparationRow> waiting_cards_;
  bool visible_cards_scheduled_ = false;
  // Cards a refresh of the list may still build for items that have none: a few per refresh
  // (about 7 ms each), the rest a few per pass of the event loop, so no frame waits for dozens.
  int new_cards_left_ = 0;

  UiLanguage current_ui_language_ = UiLanguage::English;
  bool ui_language_read_ = false;
  int retranslation_count_ = 0;
  std::vector<std::pair<QMenu*, UiTextId>> menu_registry_;
  std::vector<std::pair<QAction*, UiTextId>> action_registry_;
  std::vector<std::pair<QAction*, MainWindowCommand>> command_registry_;
  std::vector<std::pair<QPointer<QWidget>, UiTextId>> widget_registry_;
};

// Probe entry points beside the window (probe_hooks.cpp): a widget's accessible name and
// description and whether Tab reaches it ({} for null); whether Tab (or Shift+Backtab) moves the
// focus out of the window's log view.
nlohmann::json widget_accessibility_for_probe(QWidget* widget);
// JSON of a point ([x, y]) and a rectangle ([x, y, width, height]); a widget's class name with
// "#" and its object name when it has one ("" for null); whether the status bar shows; whether the
// global rectangles of the buttons share one row without overlapping (false for none).
nlohmann::json point_json(const QPoint& point);
nlohmann::json rect_json(const QRect& rect);
std::string widget_descriptor(const QObject* object);
bool status_bar_visible_for_probe(const QMainWindow* window);
bool rects_form_single_row_for_probe(const std::vector<QRect>& rects);
bool log_focus_moves_for_probe(QtMainWindowPreview* window, bool backtab);
// A button's texts, state and icon lightness (empty texts, false and -1 for null); the largest
// HSL lightness of the opaque pixels of its icon in a mode (-1 without icon or opaque pixel); a
// QLabel child's text, tool tip and width by object name ("" or 0 when absent); whether a queue
// row's title, detail and status labels exist and stand apart left to right.
nlohmann::json button_state_for_probe(QAbstractButton* button);
int icon_lightness_for_probe(QAbstractButton* button, QIcon::Mode mode);
std::string child_label_text_for_probe(QWidget* widget, const char* name);
std::string child_label_tooltip_for_probe(QWidget* widget, const char* name);
int child_label_width_for_probe(QWidget* widget, const char* name);
bool queue_row_columns_separate_for_probe(QWidget* row);
class PreviewCanvas;
// Whether the printing progress grows from the print region's bottom (false for null).
bool preview_progress_bottom_to_top_for_probe(const PreviewCanvas* canvas);

// Registers the accessible interfaces of the window's own widgets once per process.
void install_accessibility_factory();
// The row id the preparation list's press action edits: its current (else its only selected)
// item when that is a file or a nest file; "" otherwise.
QString size_action_target_id(PreparationListWidget* list);
bool activate_current_preparation_row(PreparationListWidget* list);

}  // namespace ryn::qtui
