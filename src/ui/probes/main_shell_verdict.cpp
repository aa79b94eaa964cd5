/*
 * Judges a finished probe report, a JSON object of named facts, against a fixed table of numbered
 * rules and returns a verdict with the first rule that fails. evaluate_main_shell_rules walks the
 * table in order and passes over the numbers its caller wants skipped. For the rest, holds finds
 * the fact with fact_at and compares it as the rule's kind says. The read helpers turn a missing
 * or wrongly typed value into a neutral one instead of throwing, so the kind and default of a rule
 * decide what an absent fact means. The report is only read, and the table is built on first use
 * and constant after that.
 */
#include "ui/probes/main_shell_verdict.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace ryn::qtui {
namespace {

using nlohmann::json;

// The kind selects which other fields of a Rule are read: integer kinds use integer and
// default_integer, the two real comparisons use real, text_equals and text_contains use text,
// kinds ending in _fact and text_differs use other, and list_equals uses list. A new kind needs
// its own case in holds, or its rules will always fail.
enum class Kind {
  is_true,
  is_false,
  integer_equals,
  integer_at_least,
  number_greater,
  number_less,
  text_equals,
  not_empty,
  empty,
  text_contains,
  text_differs,
  text_equals_fact,
  number_equals_fact,
  number_greater_fact,
  number_at_least_fact,
  number_at_most_fact,
  list_equals,
};

// A top-level key, or a field of an object fact, or a field of an object inside one.
using FactPath = std::array<const char*, 3>;

// An aggregate filled by position, so adding, removing or reordering a field means changing every
// row of the table. Fields that a kind doesn't read hold 0, 0.0, nullptr or {} as fillers.
struct Rule {
  // The identity of the rule, used for skipping and for reporting a failure. It is stored rather
  // than taken from the row's position, so callers that pass skipped numbers depend on it staying
  // the same when rows move.
  int number;
  // Names that aren't given are null and end the path. {"ok"} is one step, while
  // {"primary_workflow_accessibility_initial", "log", "accessible_name"} uses all three; a deeper
  // fact can't be addressed without widening FactPath.
  FactPath fact;
  Kind kind;
  std::int64_t integer;  // the required integer
  double real;           // the required double
  // Must not be null for text_equals and text_contains, because holds hands it straight to
  // std::string comparison and search.
  const char* text;      // the required or searched text
  // Left as {} when the kind has no second fact. An empty path resolves to the whole report, so a
  // kind that compares two facts must have it filled in.
  FactPath other;        // the fact compared with
  // Elements are compared in order. The pointers are not owned; the rows use string literals,
  // which live as long as the program.
  std::vector<const char*> list;
  // Also used when the field holds something other than an integer. The -1 rows make absence a
  // failure where 0 is expected: without timer_attempt_count rule 56 reads -1, and -1 == 0 is
  // false. With a default of 0 the absent field would read as the expected 0.
  std::int64_t default_integer;  // an integer field that is absent reads as this
};

// Compared character by character, including the two spaces on each side of the bar. Rules 39 and
// 54 share this title, so the update with polling and the one without it must end in the same
// text.
constexpr const char* kTwoFileTitle = "FILES (2)  |  NESTS (0)";
// Expected by rule 69 for the title after the replacement snapshot; only the file count differs
// from the title above.
constexpr const char* kOneFileTitle = "FILES (1)  |  NESTS (0)";

// Returns the one shared table. Being a function-local static, it is built on the first call, and
// that initialization is thread-safe in C++11 and later; the reference stays valid for the rest of
// the program.
const std::vector<Rule>& rules() {
  // Row order decides which failure is reported when several rules fail, so rule 1, the report's
  // own "ok", comes before all detail. Some expectations belong together and must change together:
  // 750 ms in rules 41 and 48, 30000 ms in 44 and 47, and the column widths, where 160 is 8 above
  // the reset width 152 and 88 is 8 below the reset width 96. Rules 169, 170, 176, 178, 179 and
  // 181 compare two texts within the report, so they don't depend on exact wording.
  static const std::vector<Rule> table = {
    {1, {"ok"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {2, {"update_indicator_visible"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {3, {"update_indicator_left_of_rip"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {4, {"update_indicator_click_dispatched"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {5, {"update_indicator_command"}, Kind::text_equals, 0, 0.0, "updates", {}, {}, 0},
    {6, {"update_indicator_command_count"}, Kind::integer_equals, 1, 0.0, nullptr, {}, {}, 0},
    {7, {"update_indicator_phase_blue"}, Kind::text_equals, 0, 0.0, "blue", {}, {}, 0},
    {8, {"update_indicator_phase_orange"}, Kind::text_equals, 0, 0.0, "orange", {}, {}, 0},
    {9, {"update_indicator_phase_red"}, Kind::text_equals, 0, 0.0, "red", {}, {}, 0},
    {10, {"menu_callback_count"}, Kind::number_equals_fact, 0, 0.0, nullptr, {"menu_callback_expected"}, {}, 0},
    {11, {"menu_actions_triggered"}, Kind::number_equals_fact, 0, 0.0, nullptr, {"menu_callback_expected"}, {}, 0},
    {12, {"callback_send_count"}, Kind::integer_equals, 1, 0.0, nullptr, {}, {}, 0},
    {13, {"callback_send_return"}, Kind::integer_equals, 1, 0.0, nullptr, {}, {}, 0},
    {14, {"drop_callback_invoked"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {15, {"drop_callback_count"}, Kind::integer_equals, 1, 0.0, nullptr, {}, {}, 0},
    {16, {"settings_menu_has_filename_copies"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {17, {"platform_menu_contract_ok"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {18, {"context_menu_callback_invoked"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {19, {"context_menu_callback_count"}, Kind::integer_equals, 1, 0.0, nullptr, {}, {}, 0},
    {20, {"context_menu_selected_count"}, Kind::integer_at_least, 1, 0.0, nullptr, {}, {}, 0},
    {21, {"preparation_shift_range_selected_count"}, Kind::integer_at_least, 3, 0.0, nullptr, {}, {}, 0},
    {22, {"preparation_ctrl_add_selected_count"}, Kind::integer_at_least, 2, 0.0, nullptr, {}, {}, 0},
    {23, {"preparation_drag_unselected_source_keeps_selection"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {24, {"context_menu_multi_callback_invoked"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {25, {"context_menu_multi_callback_count"}, Kind::integer_equals, 1, 0.0, nullptr, {}, {}, 0},
    {26, {"context_menu_multi_selected_count"}, Kind::integer_equals, 2, 0.0, nullptr, {}, {}, 0},
    {27, {"runtime_service_command_triggered"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {28, {"runtime_service_command_count"}, Kind::integer_equals, 1, 0.0, nullptr, {}, {}, 0},
    {29, {"runtime_service_command_last"}, Kind::text_equals, 0, 0.0, "about", {}, {}, 0},
    {30, {"runtime_service_send_return"}, Kind::integer_equals, 1, 0.0, nullptr, {}, {}, 0},
    {31, {"runtime_service_send_command"}, Kind::text_equals, 0, 0.0, "send_to_rip", {}, {}, 0},
    {32, {"runtime_service_send_id_count"}, Kind::integer_equals, 1, 0.0, nullptr, {}, {}, 0},
    {33, {"runtime_service_send_first_id"}, Kind::text_equals, 0, 0.0, "file:replacement", {}, {}, 0},
    {34, {"explicit_log_update_delivered"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {35, {"explicit_log_update_seen"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {36, {"explicit_log_update_snapshot_queries"}, Kind::integer_equals, 0, 0.0, nullptr, {}, {}, 0},
    {37, {"explicit_snapshot_update_delivered"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {38, {"explicit_snapshot_update_snapshot_queries"}, Kind::integer_equals, 1, 0.0, nullptr, {}, {}, 0},
    {39, {"explicit_snapshot_update_title"}, Kind::text_equals, 0, 0.0, kTwoFileTitle, {}, {}, 0},
    {40, {"runtime_polling_active_transition_delivered"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {41, {"runtime_polling_active_metrics", "current_interval_ms"}, Kind::integer_equals, 750, 0.0, nullptr, {}, {}, 0},
    {42, {"runtime_polling_active_metrics", "current_mode"}, Kind::text_equals, 0, 0.0, "active_work", {}, {}, 0},
    {43, {"runtime_polling_idle_transition_delivered"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {44, {"runtime_polling_idle_metrics", "current_interval_ms"}, Kind::integer_equals, 30000, 0.0, nullptr, {}, {}, 0},
    {45, {"runtime_polling_idle_metrics", "current_mode"}, Kind::text_equals, 0, 0.0, "recovery_watchdog", {}, {}, 0},
    {46, {"polling_cost_probe_triggered"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {47, {"polling_cost_probe", "interval_ms"}, Kind::integer_equals, 30000, 0.0, nullptr, {}, {}, 0},
    {48, {"polling_cost_probe", "active_work_interval_ms"}, Kind::integer_equals, 750, 0.0, nullptr, {}, {}, 0},
    {49, {"polling_cost_probe", "refresh_count"}, Kind::integer_at_least, 2, 0.0, nullptr, {}, {}, 0},
    {50, {"polling_cost_probe", "max_refresh_ms"}, Kind::number_less, 0, 250.0, nullptr, {}, {}, 0},
    {51, {"polling_disabled_explicit_update_polling_trigger"}, Kind::is_false, 0, 0.0, nullptr, {}, {}, 0},
    {52, {"polling_disabled_explicit_update_delivered"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {53, {"polling_disabled_explicit_update_snapshot_queries"}, Kind::integer_equals, 1, 0.0, nullptr, {}, {}, 0},
    {54, {"polling_disabled_explicit_update_title"}, Kind::text_equals, 0, 0.0, kTwoFileTitle, {}, {}, 0},
    {55, {"polling_disabled_metrics", "fallback_enabled"}, Kind::is_false, 0, 0.0, nullptr, {}, {}, 0},
    {56, {"polling_disabled_metrics", "timer_attempt_count"}, Kind::integer_equals, 0, 0.0, nullptr, {}, {}, -1},
    {57, {"polling_disabled_metrics", "refresh_count"}, Kind::integer_equals, 0, 0.0, nullptr, {}, {}, -1},
    {58, {"central_drop_filter_installed"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {59, {"log_tab_changes_focus"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {60, {"log_tab_focus_advances"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {61, {"log_backtab_focus_retreats"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {62, {"preparation_selection_rect_visible"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {63, {"preparation_card_gesture_restores_selection_rect"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {64, {"preparation_context_menu_cancels_view_gesture"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {65, {"preparation_incremental_initial_updates"}, Kind::integer_equals, 96, 0.0, nullptr, {}, {}, 0},
    {66, {"preparation_incremental_single_change_updates"}, Kind::integer_equals, 1, 0.0, nullptr, {}, {}, 0},
    {67, {"preparation_incremental_noop_updates"}, Kind::integer_equals, 0, 0.0, nullptr, {}, {}, 0},
    {68, {"preparation_incremental_structure_change_updates"}, Kind::integer_equals, 95, 0.0, nullptr, {}, {}, 0},
    {69, {"preparation_title_after_snapshot"}, Kind::text_equals, 0, 0.0, kOneFileTitle, {}, {}, 0},
    {70, {"preparation_selected_after_snapshot"}, Kind::text_equals, 0, 0.0, "file:replacement", {}, {}, 0},
    {71, {"preparation_nested_child_raw_selected_count"}, Kind::integer_equals, 2, 0.0, nullptr, {}, {}, 0},
    {72, {"preparation_nested_child_rip_target_count"}, Kind::integer_equals, 0, 0.0, nullptr, {}, {}, 0},
    {73, {"preparation_nested_child_rip_target_id"}, Kind::empty, 0, 0.0, nullptr, {}, {}, 0},
    {74, {"preparation_nested_child_send_button_text"}, Kind::text_equals, 0, 0.0, "Send to RIP", {}, {}, 0},
    {75, {"preparation_nested_child_send_button_enabled"}, Kind::is_false, 0, 0.0, nullptr, {}, {}, 0},
    {76, {"preparation_keyboard_focusable"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {77, {"preparation_keyboard_file_enter_handled"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {78, {"preparation_keyboard_file_enter_id"}, Kind::text_equals, 0, 0.0, "file:replacement", {}, {}, 0},
    {79, {"preparation_keyboard_file_enter_action"}, Kind::text_equals, 0, 0.0, "edit_size", {}, {}, 0},
    {80, {"preparation_keyboard_nest_enter_handled"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {81, {"preparation_keyboard_nest_enter_id"}, Kind::text_equals, 0, 0.0, "nest:keyboard", {}, {}, 0},
    {82, {"preparation_keyboard_nest_enter_action"}, Kind::text_equals, 0, 0.0, "toggle", {}, {}, 0},
    {83, {"preparation_accessible_file_press_exposed"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {84, {"preparation_accessible_file_press_triggered"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {85, {"preparation_accessible_file_press_id"}, Kind::text_equals, 0, 0.0, "file:replacement", {}, {}, 0},
    {86, {"preparation_accessible_file_press_action"}, Kind::text_equals, 0, 0.0, "edit_size", {}, {}, 0},
    {87, {"preparation_accessible_nest_size_press_exposed"}, Kind::is_false, 0, 0.0, nullptr, {}, {}, 0},
    {88, {"preparation_accessible_nest_size_press_triggered"}, Kind::is_false, 0, 0.0, nullptr, {}, {}, 0},
    {89, {"preparation_accessible_nest_size_action_count"}, Kind::integer_equals, 0, 0.0, nullptr, {}, {}, 0},
    {90, {"preparation_accessible_nest_file_press_exposed"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {91, {"preparation_accessible_nest_file_press_triggered"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {92, {"preparation_accessible_nest_file_press_id"}, Kind::text_equals, 0, 0.0, "nest-file:accessible", {}, {}, 0},
    {93, {"preparation_accessible_nest_file_press_action"}, Kind::text_equals, 0, 0.0, "edit_size", {}, {}, 0},
    {94, {"preparation_accessible_no_current_press_exposed"}, Kind::is_false, 0, 0.0, nullptr, {}, {}, 0},
    {95, {"preparation_accessible_no_current_press_triggered"}, Kind::is_false, 0, 0.0, nullptr, {}, {}, 0},
    {96, {"preparation_accessible_no_current_action_count"}, Kind::integer_equals, 0, 0.0, nullptr, {}, {}, 0},
    {97, {"preparation_keyboard_backspace_handled"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {98, {"preparation_keyboard_backspace_id"}, Kind::text_equals, 0, 0.0, "file:replacement", {}, {}, 0},
    {99, {"preparation_keyboard_backspace_action"}, Kind::text_equals, 0, 0.0, "delete", {}, {}, 0},
    {100, {"preparation_keyboard_modified_enter_handled"}, Kind::is_false, 0, 0.0, nullptr, {}, {}, 0},
    {101, {"preparation_keyboard_modified_enter_action_count"}, Kind::integer_equals, 0, 0.0, nullptr, {}, {}, 0},
    {102, {"preparation_quantity_return_handled"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {103, {"preparation_quantity_return_actions"}, Kind::list_equals, 0, 0.0, nullptr, {}, {"qty_set:40"}, 0},
    {104, {"preparation_quantity_enter_handled"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {105, {"preparation_quantity_enter_actions"}, Kind::list_equals, 0, 0.0, nullptr, {}, {"qty_set:41"}, 0},
    {106, {"ready_output_preparation_selected_count"}, Kind::integer_equals, 0, 0.0, nullptr, {}, {}, 0},
    {107, {"ready_output_sendable_selected_count"}, Kind::integer_equals, 1, 0.0, nullptr, {}, {}, 0},
    {108, {"ready_output_context_save_selected_count"}, Kind::integer_equals, 1, 0.0, nullptr, {}, {}, 0},
    {109, {"ready_output_send_button_text"}, Kind::text_equals, 0, 0.0, "Send to Printer", {}, {}, 0},
    {110, {"ready_output_save_selected_count"}, Kind::integer_equals, 1, 0.0, nullptr, {}, {}, 0},
    {111, {"ready_output_file_mode_sendable_selected_count"}, Kind::integer_equals, 0, 0.0, nullptr, {}, {}, 0},
    {112, {"ready_output_save_button_text"}, Kind::text_equals, 0, 0.0, "Save to Folder", {}, {}, 0},
    {113, {"preview_fit_before_ready_output_selection"}, Kind::is_false, 0, 0.0, nullptr, {}, {}, 0},
    {114, {"ready_output_preview_fit_after_selection"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {115, {"ready_output_group_collapsed_row_count"}, Kind::integer_equals, 1, 0.0, nullptr, {}, {}, 0},
    {116, {"ready_output_group_expanded_row_count"}, Kind::integer_equals, 4, 0.0, nullptr, {}, {}, 0},
    {117, {"ready_output_group_expanded_send_job_count"}, Kind::integer_equals, 3, 0.0, nullptr, {}, {}, 0},
    {118, {"ready_output_group_expanded_visible_selected_count"}, Kind::integer_equals, 4, 0.0, nullptr, {}, {}, 0},
    {119, {"ready_output_group_expanded_send_button_text"}, Kind::text_equals, 0, 0.0, "Send 3 to Printer", {}, {}, 0},
    {120, {"ready_output_multi_selected_count"}, Kind::integer_equals, 2, 0.0, nullptr, {}, {}, 0},
    {121, {"ready_output_multi_send_job_count"}, Kind::integer_equals, 2, 0.0, nullptr, {}, {}, 0},
    {122, {"ready_output_multi_send_button_text"}, Kind::text_equals, 0, 0.0, "Send 2 to Printer", {}, {}, 0},
    {123, {"ready_output_live_order_ids"}, Kind::list_equals, 0, 0.0, nullptr, {}, {"ripout:early", "queue:middle", "ripout:late"}, 0},
    {124, {"rip_output_header_initial", "keyboard_focusable"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {125, {"rip_output_header_initial", "actions_context_menu"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {126, {"rip_output_header_initial", "accessible_name"}, Kind::not_empty, 0, 0.0, nullptr, {}, {}, 0},
    {127, {"rip_output_header_initial", "accessible_description"}, Kind::not_empty, 0, 0.0, nullptr, {}, {}, 0},
    {128, {"rip_output_header_initial", "action_count"}, Kind::integer_equals, 5, 0.0, nullptr, {}, {}, 0},
    {129, {"rip_output_header_initial", "all_actions_named"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {130, {"rip_output_header_initial", "all_action_texts_nonempty"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {131, {"rip_output_header_initial", "all_action_names_unique"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {132, {"rip_output_header_detail_increase_triggered"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {133, {"rip_output_header_after_detail_increase", "header_detail_width"}, Kind::integer_equals, 160, 0.0, nullptr, {}, {}, 0},
    {134, {"rip_output_header_after_detail_increase", "model_detail_width"}, Kind::integer_equals, 160, 0.0, nullptr, {}, {}, 0},
    {135, {"rip_output_header_after_detail_increase", "row_detail_width"}, Kind::integer_equals, 160, 0.0, nullptr, {}, {}, 0},
    {136, {"rip_output_header_status_decrease_triggered"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {137, {"rip_output_header_after_status_decrease", "header_status_width"}, Kind::integer_equals, 88, 0.0, nullptr, {}, {}, 0},
    {138, {"rip_output_header_after_status_decrease", "model_status_width"}, Kind::integer_equals, 88, 0.0, nullptr, {}, {}, 0},
    {139, {"rip_output_header_after_status_decrease", "row_status_width"}, Kind::integer_equals, 88, 0.0, nullptr, {}, {}, 0},
    {140, {"rip_output_header_reset_triggered"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {141, {"rip_output_header_after_reset", "header_detail_width"}, Kind::integer_equals, 152, 0.0, nullptr, {}, {}, 0},
    {142, {"rip_output_header_after_reset", "header_status_width"}, Kind::integer_equals, 96, 0.0, nullptr, {}, {}, 0},
    {143, {"rip_output_header_after_reset", "model_detail_width"}, Kind::integer_equals, 152, 0.0, nullptr, {}, {}, 0},
    {144, {"rip_output_header_after_reset", "model_status_width"}, Kind::integer_equals, 96, 0.0, nullptr, {}, {}, 0},
    {145, {"rip_output_keyboard_focusable"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {146, {"rip_output_keyboard_save_context_target"}, Kind::text_equals, 0, 0.0, "ripout:file:replacement", {}, {}, 0},
    {147, {"rip_output_keyboard_save_enter_handled"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {148, {"rip_output_keyboard_save_action"}, Kind::text_equals, 0, 0.0, "save_to_folder", {}, {}, 0},
    {149, {"rip_output_keyboard_save_id"}, Kind::text_equals, 0, 0.0, "ripout:file:replacement", {}, {}, 0},
    {150, {"rip_output_keyboard_group_context_target"}, Kind::text_equals, 0, 0.0, "ripout:group", {}, {}, 0},
    {151, {"rip_output_keyboard_group_enter_handled"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {152, {"rip_output_keyboard_group_action"}, Kind::text_equals, 0, 0.0, "toggle_group", {}, {}, 0},
    {153, {"rip_output_keyboard_delete_handled"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {154, {"rip_output_keyboard_delete_action"}, Kind::text_equals, 0, 0.0, "delete", {}, {}, 0},
    {155, {"rip_output_keyboard_delete_id"}, Kind::text_equals, 0, 0.0, "ripout:file:replacement", {}, {}, 0},
    {156, {"rip_output_keyboard_active_context_target"}, Kind::text_equals, 0, 0.0, "queue:keyboard-active", {}, {}, 0},
    {157, {"rip_output_keyboard_active_delete_handled"}, Kind::is_false, 0, 0.0, nullptr, {}, {}, 0},
    {158, {"rip_output_keyboard_active_delete_action_count"}, Kind::integer_equals, 0, 0.0, nullptr, {}, {}, 0},
    {159, {"preparation_first_id_initial"}, Kind::text_equals, 0, 0.0, "nests", {}, {}, 0},
    {160, {"primary_workflow_accessibility_initial", "preparation", "keyboard_focusable"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {161, {"primary_workflow_accessibility_initial", "rip_output", "keyboard_focusable"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {162, {"primary_workflow_accessibility_initial", "log", "keyboard_focusable"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {163, {"primary_workflow_accessibility_initial", "preparation", "accessible_name"}, Kind::not_empty, 0, 0.0, nullptr, {}, {}, 0},
    {164, {"primary_workflow_accessibility_initial", "rip_output", "accessible_name"}, Kind::not_empty, 0, 0.0, nullptr, {}, {}, 0},
    {165, {"primary_workflow_accessibility_initial", "log", "accessible_name"}, Kind::not_empty, 0, 0.0, nullptr, {}, {}, 0},
    {166, {"primary_workflow_accessibility_initial", "preparation", "accessible_description"}, Kind::not_empty, 0, 0.0, nullptr, {}, {}, 0},
    {167, {"primary_workflow_accessibility_initial", "rip_output", "accessible_description"}, Kind::not_empty, 0, 0.0, nullptr, {}, {}, 0},
    {168, {"primary_workflow_accessibility_initial", "log", "accessible_description"}, Kind::not_empty, 0, 0.0, nullptr, {}, {}, 0},
    {169, {"primary_workflow_accessibility_initial", "preparation", "accessible_name"}, Kind::text_differs, 0, 0.0, nullptr, {"primary_workflow_accessibility_initial", "rip_output", "accessible_name"}, {}, 0},
    {170, {"primary_workflow_accessibility_after_snapshot", "preparation", "accessible_description"}, Kind::text_differs, 0, 0.0, nullptr, {"primary_workflow_accessibility_initial", "preparation", "accessible_description"}, {}, 0},
    {171, {"preview_canvas_accessibility_initial", "keyboard_focusable"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {172, {"preview_canvas_accessibility_initial", "accessible_name"}, Kind::not_empty, 0, 0.0, nullptr, {}, {}, 0},
    {173, {"preview_canvas_accessibility_initial", "accessible_description"}, Kind::not_empty, 0, 0.0, nullptr, {}, {}, 0},
    {174, {"preview_canvas_accessibility_before_zoom", "fit_mode"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {175, {"preview_canvas_accessibility_after_zoom", "fit_mode"}, Kind::is_false, 0, 0.0, nullptr, {}, {}, 0},
    {176, {"preview_canvas_accessibility_after_zoom", "accessible_description"}, Kind::text_differs, 0, 0.0, nullptr, {"preview_canvas_accessibility_before_zoom", "accessible_description"}, {}, 0},
    {177, {"preview_canvas_accessibility_after_fit", "fit_mode"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {178, {"preview_canvas_accessibility_after_fit", "accessible_description"}, Kind::text_equals_fact, 0, 0.0, nullptr, {"preview_canvas_accessibility_before_zoom", "accessible_description"}, {}, 0},
    {179, {"preview_canvas_accessibility_busy", "accessible_description"}, Kind::text_differs, 0, 0.0, nullptr, {"preview_canvas_accessibility_content", "accessible_description"}, {}, 0},
    {180, {"preview_canvas_accessibility_busy", "accessible_description"}, Kind::text_contains, 0, 0.0, "Accessibility preview busy", {}, {}, 0},
    {181, {"preview_canvas_accessibility_after_busy", "accessible_description"}, Kind::text_equals_fact, 0, 0.0, nullptr, {"preview_canvas_accessibility_content", "accessible_description"}, {}, 0},
    {182, {"preview_details_text"}, Kind::not_empty, 0, 0.0, nullptr, {}, {}, 0},
    {183, {"preview_overlay_single_row_initial"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {184, {"preview_overlay_single_row_many"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {185, {"preview_overlay_visible_count_many"}, Kind::number_greater_fact, 0, 0.0, nullptr, {"preview_overlay_visible_count_initial"}, {}, 0},
    {186, {"preview_overlay_accessibility_initial", "all_named"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {187, {"preview_overlay_accessibility_initial", "all_unique"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {188, {"preview_overlay_accessibility_initial", "all_keyboard_focusable"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {189, {"preview_overlay_accessibility_many", "all_named"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {190, {"preview_overlay_accessibility_many", "all_unique"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {191, {"preview_overlay_accessibility_many", "all_keyboard_focusable"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {192, {"preview_overlay_tab_order_initial", "matches_visual"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {193, {"preview_overlay_tab_order_many", "matches_visual"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    // The overlay strip with every button shown fits inside the preview as it is; a wider button
    // row scrolls inside the strip rather than widening the preview and squeezing the columns.
    {194, {"preview_overlay_shell_width_many"}, Kind::number_at_most_fact, 0, 0.0, nullptr, {"preview_stack_width_many"}, {}, 0},
    {195, {"preview_stack_min_width_after_hidden"}, Kind::number_equals_fact, 0, 0.0, nullptr, {"preview_stack_min_width_initial"}, {}, 0},
    {196, {"status_bar_visible"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {197, {"horizontal_splitter_cursor"}, Kind::integer_equals, 0, 0.0, nullptr, {}, {}, 0},
    {198, {"vertical_splitter_cursor"}, Kind::integer_equals, 0, 0.0, nullptr, {}, {}, 0},
    {199, {"horizontal_resize_zone_cursor"}, Kind::integer_equals, 6, 0.0, nullptr, {}, {}, 0},
    {200, {"vertical_resize_zone_cursor"}, Kind::integer_equals, 5, 0.0, nullptr, {}, {}, 0},
    {201, {"preview_panel_cursor"}, Kind::integer_equals, 0, 0.0, nullptr, {}, {}, 0},
    {202, {"preview_details_cursor"}, Kind::integer_equals, 0, 0.0, nullptr, {}, {}, 0},
    {203, {"preview_canvas_cursor"}, Kind::integer_equals, 17, 0.0, nullptr, {}, {}, 0},
    {204, {"horizontal_splitter_handle_width"}, Kind::integer_equals, 1, 0.0, nullptr, {}, {}, 0},
    {205, {"expanded_log_handle_width"}, Kind::integer_equals, 1, 0.0, nullptr, {}, {}, 0},
    {206, {"resource_qv_logo_small_exists"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {207, {"embedded_qv_logo_loaded"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {208, {"resource_qv_icon_loaded"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {209, {"preview_wheel_over_details_zooms"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {210, {"preview_fit_vertical_padding"}, Kind::number_greater, 0, 0.0, nullptr, {}, {}, 0},
    {211, {"collapsed_log_handle_width"}, Kind::integer_equals, 0, 0.0, nullptr, {}, {}, 0},
    {212, {"collapsed_log_handle_enabled"}, Kind::is_false, 0, 0.0, nullptr, {}, {}, 0},
    {213, {"log_toggle_accessibility_initial", "checkable"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {214, {"log_toggle_accessibility_initial", "checked"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {215, {"log_toggle_accessibility_initial", "expanded"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {216, {"log_toggle_accessibility_initial", "accessible_name"}, Kind::not_empty, 0, 0.0, nullptr, {}, {}, 0},
    {217, {"log_toggle_accessibility_collapsed", "checked"}, Kind::is_false, 0, 0.0, nullptr, {}, {}, 0},
    {218, {"log_toggle_accessibility_collapsed", "expanded"}, Kind::is_false, 0, 0.0, nullptr, {}, {}, 0},
    {219, {"log_toggle_accessibility_expanded", "checked"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {220, {"log_toggle_accessibility_expanded", "expanded"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},
    {221, {"accessibility_announcement_initial", "count"}, Kind::integer_equals, 0, 0.0, nullptr, {}, {}, -1},
    {222, {"accessibility_announcement_progress", "count"}, Kind::integer_equals, 1, 0.0, nullptr, {}, {}, -1},
    {223, {"accessibility_announcement_progress", "priority"}, Kind::text_equals, 0, 0.0, "polite", {}, {}, 0},
    {224, {"accessibility_announcement_progress_deduped", "count"}, Kind::integer_equals, 1, 0.0, nullptr, {}, {}, -1},
    {225, {"accessibility_announcement_failure", "count"}, Kind::integer_equals, 2, 0.0, nullptr, {}, {}, -1},
    {226, {"accessibility_announcement_failure", "priority"}, Kind::text_equals, 0, 0.0, "assertive", {}, {}, 0},
    {227, {"accessibility_announcement_failure_deduped", "count"}, Kind::integer_equals, 2, 0.0, nullptr, {}, {}, -1},
    {228, {"preview_zoom_after_in"}, Kind::number_greater_fact, 0, 0.0, nullptr, {"preview_zoom_initial"}, {}, 0},
    {229, {"preview_fit_after_in"}, Kind::is_false, 0, 0.0, nullptr, {}, {}, 0},
    {230, {"preview_fit_after_fit"}, Kind::is_true, 0, 0.0, nullptr, {}, {}, 0},

  };
  return table;
}

// The value at a path; null when a step is missing or not an object.
const json& fact_at(const json& report, const FactPath& path) {
  // Static because the function returns a reference; a local value would be gone before the caller
  // could read it. All failed lookups share this one constant.
  static const json null_value;
  // A pointer, since it has to move to a new element at each step and a reference can't be
  // rebound. Nothing in the report is copied on the way down.
  const json* value = &report;
  for (const char* name : path) {
    // Unused places of the array are null, so the first null marks the end of a shorter path and
    // the value reached so far is the result.
    if (name == nullptr) break;
    // Only objects have named fields. If "polling_cost_probe" held a number or null, the lookup of
    // "interval_ms" would end here as missing, and the rule would see null.
    if (!value->is_object()) return null_value;
    // find is used because operator[] on a const json object requires the key to exist, and a
    // report may lack it.
    const auto it = value->find(name);
    // A missing key gives the same null as a key that is stored with a null value, so the rules
    // can't tell the two apart.
    if (it == value->end()) return null_value;
    // Points at the element inside the report, so the result is valid only while the report is
    // alive and this element isn't replaced or removed.
    value = &*it;
  }
  // May still be an object or an array when the path stops early. The scalar readers treat that as
  // a wrong type; list_equals expects an array here.
  return *value;
}

// The type test has to come first, because get<bool> throws on another type. The number 1 and the
// text "true" both read as false.
bool read_bool(const json& value) { return value.is_boolean() && value.get<bool>(); }

// Reads an integer fact as a signed 64-bit value, with the fallback for whatever isn't stored as
// an integer. Rules pass their default_integer here, while comparisons of two facts pass 0.
std::int64_t read_integer(const json& value, std::int64_t fallback) {
  // Tested before the signed case because is_number_integer is also true for unsigned values.
  // Counts that come from parsed JSON text take this branch, since the library stores non-negative
  // integers as unsigned.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    // Values above the signed range are clamped instead of wrapping to a negative number:
    // 9223372036854775808 becomes 9223372036854775807. Otherwise a huge count could fail an "at
    // least" rule.
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  // Only signed storage is left at this point, such as a negative value or a count assigned from a
  // C++ int.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // Reached for null, text, booleans, containers and doubles. A double isn't rounded: 750.0 in
  // rule 41 gives the fallback 0, which differs from 750, so the rule fails.
  return fallback;
}

// Integers compare exactly; a double on either side compares as double.
int compare_numbers(const json& a, const json& b) {
  // One double is enough to move both sides to double, so an integer 1 against 1.25 gives -1
  // rather than being compared after truncation. A side that isn't a number counts as 0.0.
  if (a.is_number_float() || b.is_number_float()) {
    const double x = a.is_number() ? a.get<double>() : 0.0;
    const double y = b.is_number() ? b.get<double>() : 0.0;
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // Neither side is a double here. A missing or non-numeric fact reads as 0, so two missing facts
  // compare as equal.
  const std::int64_t x = read_integer(a, 0);
  const std::int64_t y = read_integer(b, 0);
  // Only the sign of the result matters to the callers. Comparing instead of returning x - y
  // avoids signed overflow, for example with INT64_MAX and -1.
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Accepts integers as well as doubles, so a duration stored as 120 reads as 120.0. Everything
// else, a missing fact included, reads as 0.0.
double read_double(const json& value) { return value.is_number() ? value.get<double>() : 0.0; }

// The type test keeps get from throwing on a value that isn't text. Missing and wrongly typed
// facts become the empty string, which not_empty rejects and empty accepts.
std::string read_text(const json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

// Decides one rule without changing anything. Each branch checks the type itself or goes through a
// reader that does, so a fact of an unexpected type produces a result, not an exception.
bool holds(const Rule& rule, const json& report) {
  const json& value = fact_at(report, rule.fact);
  switch (rule.kind) {
    case Kind::is_true:
      return read_bool(value);
    case Kind::is_false:
      // Holds for anything except a stored true, so a missing fact counts as false as well.
      return !read_bool(value);
    case Kind::integer_equals:
      // Rule 6 needs exactly 1: a count of 2 fails, and so does a missing fact, which reads as the
      // default 0.
      return read_integer(value, rule.default_integer) == rule.integer;
    case Kind::integer_at_least:
      // The limit itself is enough: rule 21 asks for 3, so 3 and 4 hold and 2 fails.
      return read_integer(value, rule.default_integer) >= rule.integer;
    case Kind::number_greater:
      // The integer path is separate so that a non-double goes through default_integer. For rule
      // 210 an integer 3 becomes 3.0 and is greater than 0.0, while a missing fact becomes 0.0 and
      // fails, because the comparison is strict.
      return value.is_number_float() ? read_double(value) > rule.real
                                     : static_cast<double>(read_integer(value, rule.default_integer)) > rule.real;
    case Kind::number_less:
      // Strict as well: with the 250.0 of rule 50, 249.9 holds and 250 doesn't. This kind doesn't
      // look at default_integer; what isn't a number reads as 0.0.
      return read_double(value) < rule.real;
    case Kind::text_equals:
      // Exact and case-sensitive, with no trimming, so "Send to RIP" and "Send to rip" differ.
      return read_text(value) == rule.text;
    case Kind::not_empty:
      return !read_text(value).empty();
    case Kind::empty:
      // Rule 73 relies on this for a target id that should be blank. An absent id and a value that
      // isn't text satisfy it too.
      return read_text(value).empty();
    case Kind::text_contains:
      // A case-sensitive search anywhere in the text. Rule 180 uses it so that the description may
      // have other words around "Accessibility preview busy".
      return read_text(value).find(rule.text) != std::string::npos;
    case Kind::text_differs:
      // Two missing texts both read as empty, are therefore equal, and make the rule fail. If only
      // one is missing, the other must be non-empty for the rule to hold.
      return read_text(value) != read_text(fact_at(report, rule.other));
    case Kind::text_equals_fact:
      // Used for states that must return to what they were: rule 178 expects the description after
      // fitting to match the one taken before the zoom.
      return read_text(value) == read_text(fact_at(report, rule.other));
    case Kind::number_equals_fact:
      // Lets a rule follow a number the report itself supplies. Rules 10 and 11 both compare with
      // menu_callback_expected, so a different number of menu actions needs no change in the
      // table.
      return compare_numbers(value, fact_at(report, rule.other)) == 0;
    case Kind::number_greater_fact:
      // Equality isn't enough: in rule 185, 6 visible buttons against 5 at the start hold, but 5
      // against 5 fail.
      return compare_numbers(value, fact_at(report, rule.other)) > 0;
    case Kind::number_at_most_fact:
      // Equality is allowed, so in rule 194 a strip exactly as wide as the preview still holds.
      return compare_numbers(value, fact_at(report, rule.other)) <= 0;
    case Kind::number_at_least_fact:
      return compare_numbers(value, fact_at(report, rule.other)) >= 0;
    case Kind::list_equals: {
      // Both checks come before the loop: a missing fact is null and fails as a non-array, and
      // equal sizes keep value[i] within range. Extra or missing entries therefore fail even if
      // the shared ones match.
      if (!value.is_array() || value.size() != rule.list.size()) return false;
      for (std::size_t i = 0; i < rule.list.size(); ++i) {
        // Compares by content and position. For rule 123, "ripout:early", "ripout:late",
        // "queue:middle" fails at index 1, although the same three ids are present. An element
        // that isn't text fails before get can throw.
        if (!value[i].is_string() || value[i].get<std::string>() != rule.list[i]) return false;
      }
      return true;
    }
  }
  // Every enumerator returns inside the switch, so this is reached only by a kind without a case.
  // Such a rule then fails instead of passing unnoticed. The switch has no default, which lets
  // compilers warn about an enumerator left out.
  return false;
}

}  // namespace

// Evaluates the rules in table order and stops at the first failure, so the verdict names one rule
// even if later ones would fail too. After correcting that one, a new run may report a higher
// number. The skipped list holds rule numbers, not row indexes.
MainShellVerdict evaluate_main_shell_rules(const json& report, const std::vector<int>& skipped) {
  MainShellVerdict verdict;
  for (const Rule& rule : rules()) {
    // Skipped rules aren't evaluated, and their facts may be missing. Order and duplicates in the
    // list don't matter, and a number that no rule has is ignored. With {2, 3} the walk goes from
    // rule 1 straight to rule 4.
    if (std::find(skipped.begin(), skipped.end(), rule.number) != skipped.end()) continue;
    if (!holds(rule, report)) {
      verdict.ok = false;
      // Set together with ok, and taken from the rule itself, so the number matches the table's
      // first column.
      verdict.failed_rule = rule.number;
      return verdict;
    }
  }
  // No rule failed, so the verdict goes back exactly as it was default-constructed; the passing
  // state comes from the defaults of MainShellVerdict. Skipping every rule leads here as well.
  return verdict;
}

// Counts the whole table, whatever a caller skips. The numbers run from 1 to 230 without gaps, so
// the count is also the highest rule number; a gap or a repeated number would end that.
int main_shell_rule_count() { return static_cast<int>(rules().size()); }

}  // namespace ryn::qtui
