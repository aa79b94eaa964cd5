// The program's wiring as main builds it: every runtime hook and every desktop slot is either
// filled or on the list of what this version does not have, never both and never neither.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "app/product_controller.h"
#include "runtime/core/not_built.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "ui/theme/qt_runtime_desktop.h"

namespace {

using namespace ryn::gui::runtime;

// The class that declares the member a pointer to member names: the hooks base class for a hook
// the program leaves at its default, a derived class for one it fills.
template <class T>
struct member_owner;
// The type of a pointer to member names the class that declares the member, so for a hook the
// program's class only inherits, C is the base class. The primary template has no body, so a
// member of another shape, such as a const member function, stops the build instead of being
// counted wrongly.
template <class C, class R, class... A>
struct member_owner<R (C::*)(A...)> {
  using type = C;
};
// Since C++17 noexcept is part of a function's type, so a noexcept hook does not match the
// specialization above and needs this one.
template <class C, class R, class... A>
struct member_owner<R (C::*)(A...) noexcept> {
  using type = C;
};

// One row of a wiring table. The name is the key: it is compared with the names read from the
// header and with those on the not-built list, so it must be spelled as the member is.
struct Wire {
  std::string name;
  bool filled;
};

// Types alone settle whether a hook is filled, with no object and no call. If ProgramRuntimeHooks
// declares poll_rip_jobs itself, the owner is that class and filled is true; if it only inherits
// it, the owner is ProductQtRuntimeHooks and filled is false. An override with an empty body still
// counts as filled.
#define HOOK(name)                                                                          \
  Wire {                                                                                    \
    #name, !std::is_same_v<member_owner<decltype(&ProgramRuntimeHooks::name)>::type,        \
                           ProductQtRuntimeHooks>                                           \
  }

// Every virtual hook of ProductQtRuntimeHooks, as the program's hooks class has it.
const std::vector<Wire>& program_hooks() {
  // Built once, on the first call. A name that is no member does not compile, but a hook left out
  // of the table gives no error here; the comparison with the header in the first test catches
  // that.
  static const std::vector<Wire> hooks = {
    HOOK(configure_rip_job_coordinator_callbacks), HOOK(load_hotfolder_settings),
    HOOK(reload_direct_print_profile), HOOK(load_hotfolder_history),
    HOOK(restore_hotfolder_runtime_state), HOOK(restore_workspace_session),
    HOOK(restore_rip_output_state), HOOK(restore_direct_print_queue),
    HOOK(sweep_unfinished_rip_work), HOOK(start_platform_app_updater),
    HOOK(reconcile_hotfolder_sources_at_startup), HOOK(stop_tcp_output_send_at_exit),
    HOOK(stop_held_motion_at_exit),
    HOOK(close_retained_direct_print_connection_at_exit), HOOK(save_direct_print_queue),
    HOOK(shutdown_hotfolder_session), HOOK(persist_hotfolder_runtime_state),
    HOOK(persist_hotfolder_history), HOOK(save_workspace_session), HOOK(wait_pre_rip_guard),
    HOOK(discard_pending_rip_requests), HOOK(discard_queued_rip_jobs),
    HOOK(cancel_running_rip_jobs), HOOK(wait_running_rip_jobs), HOOK(shutdown_ai_pack_install),
    HOOK(clear_preview_state), HOOK(drain_hotfolder_events),
    HOOK(apply_platform_update_check_completion), HOOK(apply_ai_upscale_completions),
    HOOK(apply_startup_update_check_result), HOOK(poll_pre_rip_guard), HOOK(poll_rip_jobs),
    HOOK(apply_deferred_hotfolder_removals), HOOK(apply_tcp_output_send_completion),
    HOOK(apply_direct_print_run_status), HOOK(poll_direct_print_control),
    HOOK(apply_background_ai_pack_install_completion), HOOK(apply_file_preview_completions),
    HOOK(apply_detail_preview_results), HOOK(apply_processed_preview_completions),
    HOOK(apply_processed_source_completions), HOOK(drain_auto_crop_queue),
    HOOK(poll_nesting_preview_task), HOOK(save_workspace_when_changed), HOOK(running_rip_jobs),
    HOOK(queued_rip_jobs),
    HOOK(file_previews_queued), HOOK(file_previews_running), HOOK(detail_preview_tasks),
    HOOK(processed_preview_tasks), HOOK(crop_analysis_tasks), HOOK(auto_crop_fifo_size),
    HOOK(auto_crop_queued_size), HOOK(ai_upscale_tasks), HOOK(ai_pack_install_running),
    HOOK(tcp_send_active), HOOK(tcp_sends_queued), HOOK(nesting_preview_session_running),
    HOOK(nesting_preview_queued), HOOK(startup_update_check_running), HOOK(pre_rip_guard_running),
    HOOK(direct_print_run), HOOK(check_process_interlock),
    HOOK(direct_print_item_progress),
    HOOK(direct_print_queue_item_summary),
    HOOK(show_direct_print_queue_item),
    HOOK(direct_print_setting_values), HOOK(build_update_indicator), HOOK(row_preview_image),
    HOOK(regroup_rip_outputs), HOOK(save_rip_output_state),
    HOOK(queue_tcp_output_send),
    HOOK(start_next_queued_rip_output_send), HOOK(queue_operation_failure_report),
    HOOK(guard_mandatory_update), HOOK(cancel_selected_output_sends),
    HOOK(file_preview_pending_for_row), HOOK(file_metadata_pending_for_row),
    HOOK(nest_metadata_pending_count), HOOK(ai_runtime_available),
    HOOK(ai_upscale_wanted_for_row), HOOK(processed_preview_cached_for_row),
    HOOK(auto_crop_pending_for_row), HOOK(gpu_runtime_usable),
    HOOK(processed_cache_key_for_row),
    HOOK(row_has_processed_effects), HOOK(processed_crop_active_for_row),
    HOOK(file_preview_meta_loaded), HOOK(record_auto_crop_failure), HOOK(record_auto_crop_result),
    HOOK(unqueue_auto_crop_analysis), HOOK(print_size_in_for_row), HOOK(effective_dpi_for_row),
    HOOK(job_settings_for_row), HOOK(probe_file_preview_meta),
    HOOK(apply_file_preview_meta_to_row), HOOK(reset_row_to_source_metadata),
    HOOK(ensure_authoritative_processed_source_ready_for_row), HOOK(find_cached_processed_source),
    HOOK(request_auto_crop_for_row), HOOK(clear_auto_crop_state_for_row),
    HOOK(enqueue_file_preview_task), HOOK(take_row_source_as_it_is_now),
    HOOK(finalize_hotfolder_sources_for_removed_rows),
    HOOK(cancel_ai_upscale_task), HOOK(cleanup_runtime_disk_cache),
    HOOK(forget_row_preview_state), HOOK(clear_preview_cache),
    HOOK(show_preparation_row_menu), HOOK(start_rip_from_selection), HOOK(cancel_all_rip_jobs),
    HOOK(enqueue_rip_output_for_print),
    HOOK(handle_direct_print_queue_command),
    HOOK(set_direct_print_region),
    HOOK(quit_command), HOOK(select_rip_outputs),
    HOOK(add_file_row), HOOK(move_files_to_nest), HOOK(add_nest_whole), HOOK(follow_page_nest_import),
    HOOK(rebuild_preview),
    HOOK(write_runtime_perf_telemetry),
    HOOK(write_runtime_perf_telemetry_lines),
    HOOK(queue_hotfolder_auto_rip),
    HOOK(hotfolder_source_keys_for_rows),
    HOOK(hotfolder_listed_sources),
    HOOK(finish_hotfolder_sources), HOOK(prune_hot_folder_managed_imports),
    HOOK(rekey_area_row_states),
    HOOK(gang_sheet_clock),
    HOOK(removal_message_for_row), HOOK(remove_preparation_row), HOOK(delete_rip_outputs),
    HOOK(remove_finished_rip_job_rows), HOOK(cancel_selected_rip_jobs),
    HOOK(stop_rip_nest_searches),
    HOOK(mandatory_update_block_result), HOOK(default_rip_output_save_name),
    HOOK(save_rip_output_file_as), HOOK(copy_rip_output_files_to_folder),
    HOOK(row_source_meta_usable),
    HOOK(invalidate_row_preview_state),
    HOOK(refresh_row_processed_state), HOOK(apply_preview_effect_command),
    HOOK(toggle_ai_upscale_preview_for_row), HOOK(toggle_processed_crop_for_row),
    HOOK(export_processed_preview_png), HOOK(move_preparation_items), HOOK(ungroup_nest),
    HOOK(show_output_settings_with_result), HOOK(show_whats_new_with_result),
    HOOK(start_startup_update_check_task), HOOK(show_update_with_result),
    HOOK(start_background_ai_pack_install_with_result), HOOK(locked_update_menu_state),
    HOOK(mark_platform_update_probe_wanted), HOOK(describe_auto_crop_unavailable_rows),
    HOOK(reprobe_all_row_metadata), HOOK(refresh_rows_from_meta),
    HOOK(refresh_all_rows_processed_state),
    HOOK(clear_detail_preview_cache), HOOK(output_channel_color_map_with_result),
    HOOK(rebuild_rip_output_previews),
    HOOK(run_linearization_wizard_rip),
  };
  return hooks;
}

#undef HOOK
// Needs a variable called desktop in scope. The slot's own conversion to bool decides, so the
// answer depends on the object handed in, not on types as it does for the hooks.
#define DESKTOP_SLOT(name) \
  Wire { #name, static_cast<bool>(desktop.name) }

// Every slot of the desktop table the program installs.
std::vector<Wire> program_desktop_slots(const ProductGuiRuntimeDesktop& desktop) {
  // A slot added to the struct needs a row here; until it has one, the comparison with
  // runtime_desktop.h fails.
  return {
      DESKTOP_SLOT(choose_open_files),
      DESKTOP_SLOT(choose_open_file),
      DESKTOP_SLOT(choose_existing_directory),
      DESKTOP_SLOT(choose_save_file),
      DESKTOP_SLOT(ask_ok_cancel),
      DESKTOP_SLOT(show_message_box),
      DESKTOP_SLOT(choose_option),
      DESKTOP_SLOT(windows),
      DESKTOP_SLOT(show_edit_size_dialog),
      DESKTOP_SLOT(show_output_dialog),
      DESKTOP_SLOT(show_direct_print_settings_dialog),
      DESKTOP_SLOT(show_direct_print_feed_job_dialog),
      DESKTOP_SLOT(show_draft_linearization_dialog),
      DESKTOP_SLOT(show_about_dialog),
      DESKTOP_SLOT(show_image_processing_dialog),
      DESKTOP_SLOT(show_job_settings_dialog),
      DESKTOP_SLOT(show_printer_settings_dialog),
      DESKTOP_SLOT(show_filename_copies_dialog),
      DESKTOP_SLOT(show_language_dialog),
      DESKTOP_SLOT(show_nesting_settings_dialog),
      DESKTOP_SLOT(show_update_dialog),
      DESKTOP_SLOT(show_whats_new_dialog),
      DESKTOP_SLOT(show_hot_folder_dialog),
      DESKTOP_SLOT(show_performance_dialog),
      DESKTOP_SLOT(show_sheet_annotations_dialog),
      DESKTOP_SLOT(show_linearization_dialog),
      DESKTOP_SLOT(show_linearization_wizard),
  };
}

#undef DESKTOP_SLOT

// The root folder is fixed when the test is compiled. A file that cannot be opened gives an empty
// text and no error, so the tests assert that the part they cut out of it is not empty.
std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(QELVO_SOURCE_ROOT) + "/" + relative);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The result keeps the start marker and stops before the end marker: from "a{b}c" with "{" and "}"
// it is "{b". Without the start marker it is empty; without the end marker it runs to the end of
// the text.
std::string between(const std::string& text, const std::string& start, const std::string& end) {
  const std::size_t a = text.find(start);
  if (a == std::string::npos) return {};
  const std::size_t b = text.find(end, a);
  return text.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// Comments have to go before the patterns below run, or a word before a semicolon in a sentence
// would be read as a member. Only line comments are cut, up to their newline; block comments stay.
std::string without_comments(const std::string& text) {
  return std::regex_replace(text, std::regex("//[^\n]*"), "");
}

// As a set, the names compare with those of the header whatever the order of the table.
std::set<std::string> names_of(const std::vector<Wire>& wires) {
  std::set<std::string> names;
  for (const Wire& wire : wires) names.insert(wire.name);
  return names;
}

// Holds `wires` to the list: `kind` entries are exactly the wires left empty.
void expect_matches_list(const std::vector<Wire>& wires, NotBuiltKind kind, const char* what) {
  // The listed names of this kind, struck off as their wires are met. Entries of another kind are
  // left out, so hooks and slots can each be held to the same list without reporting the other's
  // names.
  std::set<std::string> listed;
  for (const NotBuiltEntry& entry : not_built_entries()) {
    if (entry.kind == kind) listed.insert(std::string(entry.name));
  }
  for (const Wire& wire : wires) {
    // erase returns how many names it removed, 1 or 0, so one call both asks whether the wire is
    // listed and strikes it off. It runs for filled wires too; otherwise a filled wire on the list
    // would be reported again below as one that does not exist.
    const bool on_list = listed.erase(wire.name) > 0;
    if (wire.filled) {
      EXPECT_FALSE(on_list) << what << " " << wire.name
                            << " is filled by the program but listed as not available";
    } else {
      EXPECT_TRUE(on_list) << what << " " << wire.name
                           << " is empty in the program and not on the not-built list";
    }
  }
  // What is left matched no wire, as when a hook was renamed in the code but not on the list.
  for (const std::string& stray : listed) {
    ADD_FAILURE() << "the not-built list names " << what << " " << stray << ", which does not exist";
  }
}

// The checks build on each other: the first ties the compile-time table to the object the factory
// returns, the second shows that the table is complete, and only with both does the comparison
// with the list speak for every hook.
TEST(ProgramWiring, EveryHookIsFilledOrListedAsNotBuilt) {
  // The object main gives the service is exactly the program's hooks class.
  const std::shared_ptr<ProductQtRuntimeHooks> hooks = make_program_runtime_hooks();
  ASSERT_NE(hooks, nullptr);
  // typeid of a reference to a class with virtual functions gives the type of the object itself.
  // The match is exact: an object of a class derived from ProgramRuntimeHooks fails, since
  // overrides added there would not show in the table.
  const ProductQtRuntimeHooks& object = *hooks;
  EXPECT_EQ(typeid(object), typeid(ProgramRuntimeHooks));

  // The table above names every virtual hook the service has.
  const std::string header =
      without_comments(between(read_source("runtime/core/runtime_service_hooks.h"),
                               "class ProductQtRuntimeHooks {", "\n};"));
  // Empty means that the header was not read or its class line no longer matches the marker.
  // Stopping here says so, instead of reporting every hook as undeclared.
  ASSERT_FALSE(header.empty());
  std::set<std::string> declared;
  // Takes the first word followed by a parenthesis after each virtual, without crossing a
  // semicolon or a brace: "virtual void f(int x) {" gives f. A declaration may span lines, but a
  // return type with parentheses of its own would be captured instead of the name.
  const std::regex virtual_member(R"(virtual\s+[^;{]*?\b(\w+)\s*\()");
  for (auto it = std::sregex_iterator(header.begin(), header.end(), virtual_member);
       it != std::sregex_iterator(); ++it) {
    // A virtual destructor matches as well, and as the tilde is no word character it is captured
    // as the bare class name. It is no hook, so it is left out.
    if ((*it)[1] != "ProductQtRuntimeHooks") declared.insert((*it)[1]);
  }
  // Compared both ways: a hook declared but missing from the table fails, and so does a table name
  // that the base class does not declare virtual.
  EXPECT_EQ(declared, names_of(program_hooks()));

  expect_matches_list(program_hooks(), NotBuiltKind::runtime_hook, "hook");
}

// Same plan as for the hooks, but the slots are read from a built table, so this sees what the
// factory really put in.
TEST(ProgramWiring, EveryDesktopSlotIsFilledOrListedAsNotBuilt) {
  // The table qelvo_product_controller_main installs.
  const ProductGuiRuntimeDesktop desktop = ryn::app::make_program_runtime_desktop();
  const std::vector<Wire> slots = program_desktop_slots(desktop);

  const std::string header = without_comments(between(
      read_source("runtime/core/runtime_desktop.h"), "struct ProductGuiRuntimeDesktop {", "\n};"));
  ASSERT_FALSE(header.empty());
  std::set<std::string> declared;
  // Takes the word right before each semicolon, so "std::function<void()> f;" gives f. A member
  // has to end in its name: with "= nullptr" after it, nullptr would be captured.
  const std::regex member(R"((\w+);)");
  for (auto it = std::sregex_iterator(header.begin(), header.end(), member);
       it != std::sregex_iterator(); ++it) {
    declared.insert((*it)[1]);
  }
  EXPECT_EQ(declared, names_of(slots));

  expect_matches_list(slots, NotBuiltKind::dialog_slot, "desktop slot");
  // The About window is the program's own; the command-line mode reaches it too.
  EXPECT_TRUE(desktop.show_about_dialog);
  // These hooks are a record apart from the desktop table, so the filled slot above proves nothing
  // about them.
  EXPECT_TRUE(ryn::app::default_product_controller_hooks().show_about_dialog);
}

TEST(ProgramWiring, TheNotBuiltListSpeaksToTheOperator) {
  std::set<std::string> names;
  for (const NotBuiltEntry& entry : not_built_entries()) {
    // Names must be unique across both kinds, because the lookup below is given a name and no
    // kind. The sets built in expect_matches_list would hide a double entry.
    EXPECT_TRUE(names.insert(std::string(entry.name)).second) << entry.name << " is listed twice";
    const std::string text(entry.text);
    EXPECT_NE(text.find(" not available in this version."), std::string::npos) << text;
    EXPECT_EQ(not_available_text(entry.name), text);
  }
  // This line is expected word for word, so it has to change here as soon as the list makes it
  // name an area.
  EXPECT_EQ(not_built_areas_line(),
            "Not built in this version: none.");
}

// The README's "does not do yet" list holds every area of this list as a bullet of its own
// ("- <area>: ..."), beside the limits of the platform, and names every dialog.
TEST(ProgramWiring, TheReadmeListsWhatIsNotBuilt) {
  const std::string readme = read_source("../README.md");
  // The end marker has a space after its two signs, so deeper headings stay inside the section.
  // The section's own heading cannot end it, as the newline before that heading lies outside the
  // search.
  std::string section = between(readme, "## What qelvo does not do yet", "\n## ");
  ASSERT_FALSE(section.empty());
  for (const std::string& area : not_built_areas()) {
    // The newline in the pattern demands a bullet at the start of a line, so this loop must run
    // before the line breaks are folded away below.
    EXPECT_NE(section.find("\n- " + area + ":"), std::string::npos) << area << " has no bullet in the README";
  }

  // Folds each run of white space into one space, so that a dialog name wrapped over two lines of
  // the README is still found.
  section = std::regex_replace(section, std::regex(R"(\s+)"), " ");
  for (const NotBuiltEntry& entry : not_built_entries()) {
    if (entry.kind != NotBuiltKind::dialog_slot) continue;
    std::string name(entry.text);
    // Both ends go in one pass, and only then can "dialog" be matched at the end: "The Job
    // Settings dialog is not available in this version." becomes "Job Settings dialog", then "Job
    // Settings".
    name = std::regex_replace(name, std::regex(R"(^The | is not available in this version\.$)"), "");
    name = std::regex_replace(name, std::regex(R"( dialog$)"), "");
    EXPECT_NE(section.find(name), std::string::npos) << name << " is missing from the README";
  }
}

}  // namespace
