/*
 * Records what a command passes to its neighbours as plain strings in call order, and answers from
 * fields a test can set beforehand. CommandFixture joins the parts: it installs the scripted
 * desktop, gives the hooks to the service and shares both with the test, so a changed answer
 * counts from the next call on. clear_calls goes before the command under test and steps after it,
 * which turns one command into one comparable list. Chooser and box questions are logged apart
 * from the hook calls, in the script's asked list, so the order between the two logs cannot be
 * seen.
 */
#pragma once

// Fakes for the runtime's commands: hooks that record what the commands ask of their
// neighbours, a desktop whose choosers, message boxes and dialogs answer from scripted values,
// and a service built over both with settings files in a private configuration home.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qelvo_test {

using ryn::gui::runtime::ProductQtRuntimeService;
using ryn::qtui::CommandResult;
using ryn::qtui::UiWindowContext;
using Strings = std::vector<std::string>;

// An entry in calls is the hook's short name followed by the arguments worth checking, joined by
// colons. Of the overrides, print_size_in_for_row, removal_message_for_row and
// row_source_meta_usable are pure queries and leave no entry, so a command may ask them any number
// of times without changing the expected list.
struct CommandHooks : ryn::gui::runtime::ProductQtRuntimeHooks {
  Strings calls;
  std::map<std::string, std::pair<double, double>> sizes;  // print sizes by row id
  std::set<std::string> usable_rows;                       // rows whose metadata is usable
  std::string save_name = "sheet_1.prn";
  bool save_ok = true;
  std::string save_error;
  ryn::gui::runtime::UpdateActivityState activity;
  std::optional<CommandResult> block;  // the mandatory-update answer when set

  // Logs the plain name but returns it with "forwarded." in front, so a test can tell that the
  // command handed back the hook's own result and did not make one itself.
  CommandResult forwarded(const std::string& name) {
    calls.push_back(name);
    return {0, "forwarded." + name, ""};
  }

  void rebuild_preview(ProductQtRuntimeService&) override { calls.push_back("rebuild"); }
  // Where the import session hands each file it takes to the preparation list; no row is made.
  std::optional<std::string> add_file_row(ProductQtRuntimeService&,
                                          const ryn::gui::FileImportSpec& spec) override {
    calls.push_back("row:" + spec.path);
    return std::nullopt;
  }
  void save_workspace_session(ProductQtRuntimeService&) override { calls.push_back("save_ws"); }
  std::pair<double, double> print_size_in_for_row(ProductQtRuntimeService&,
                                                  const ryn::qtui::PreparationRow& row) override {
    const auto it = sizes.find(row.id);
    // A row without an entry in sizes is 4 by 2 inches, so tests set a size only where it matters.
    return it == sizes.end() ? std::pair<double, double>{4.0, 2.0} : it->second;
  }
  std::string removal_message_for_row(ProductQtRuntimeService&, const std::string& id) override {
    return "Removed from list: " + id;
  }
  void remove_preparation_row(ProductQtRuntimeService&, const std::string& id,
                              const std::string& reason, bool flag) override {
    // The reason may hold colons itself. With the text from removal_message_for_row for row "a"
    // and the flag set, the entry reads "remove:a:Removed from list: a:1", so compare whole
    // entries and do not split them.
    calls.push_back("remove:" + id + ":" + reason + ":" + (flag ? "1" : "0"));
  }
  CommandResult select_rip_outputs(ProductQtRuntimeService&, Strings ids) override {
    // Only the number of ids is logged, here and in the other hooks that take a list, so a wrong
    // id in a list of the right length goes unnoticed. The two hooks for cancelling jobs and
    // stopping searches log not even the number.
    return forwarded("select_outputs:" + std::to_string(ids.size()));
  }
  void delete_rip_outputs(ProductQtRuntimeService&, const Strings& ids) override {
    calls.push_back("delete:" + std::to_string(ids.size()));
  }
  std::size_t remove_finished_rip_job_rows(ProductQtRuntimeService&, const Strings& ids) override {
    calls.push_back("remove_finished:" + std::to_string(ids.size()));
    // Reports that no row was removed, whatever was asked.
    return 0;
  }
  CommandResult cancel_selected_rip_jobs(ProductQtRuntimeService&, const Strings&) override {
    return forwarded("cancel_jobs");
  }
  CommandResult stop_rip_nest_searches(ProductQtRuntimeService&, const Strings&) override {
    return forwarded("stop_nest_searches");
  }
  CommandResult mandatory_update_block_result(ProductQtRuntimeService&, const UiWindowContext&,
                                              const std::string& operation) override {
    // Logged before the answer is chosen, so the entry shows where in its sequence a command
    // asked, whether it was blocked or not. With block empty the answer is a default
    // CommandResult.
    calls.push_back("guard:" + operation);
    return block ? *block : CommandResult{};
  }
  std::string default_rip_output_save_name(ProductQtRuntimeService&,
                                           const std::string& id) override {
    calls.push_back("save_name:" + id);
    return save_name;
  }
  bool save_rip_output_file_as(ProductQtRuntimeService&, const std::string& id,
                               const std::string& path, std::string& error) override {
    calls.push_back("save_as:" + id + ":" + path);
    // Written on success too, so a test that sets save_error while save_ok is true can see whether
    // the command goes by the return value or by the text.
    error = save_error;
    return save_ok;
  }
  bool copy_rip_output_files_to_folder(ProductQtRuntimeService&, const Strings& ids,
                                       const std::string& folder, std::string& error) override {
    calls.push_back("copy:" + std::to_string(ids.size()) + ":" + folder);
    error = save_error;
    return save_ok;
  }
  bool regroup_rip_outputs(ProductQtRuntimeService&) override {
    calls.push_back("regroup");
    // Reports that regrouping changed nothing; the log entry still shows that it was asked for.
    return false;
  }
  void save_rip_output_state(ProductQtRuntimeService&) override { calls.push_back("save_state"); }
  bool row_source_meta_usable(ProductQtRuntimeService&, const std::string& id) override {
    return usable_rows.count(id) != 0;
  }
  void invalidate_row_preview_state(ProductQtRuntimeService&, const std::string& id) override {
    calls.push_back("invalidate:" + id);
  }
  void clear_preview_cache(ProductQtRuntimeService&) override { calls.push_back("clear_cache"); }
  void refresh_row_processed_state(ProductQtRuntimeService&, const std::string& id) override {
    calls.push_back("refresh_processed:" + id);
  }
  CommandResult apply_preview_effect_command(ProductQtRuntimeService&,
                                             const ryn::gui::runtime::ProductGuiSideEffectPlan&,
                                             const UiWindowContext&) override {
    return forwarded("preview_effect");
  }
  CommandResult toggle_ai_upscale_preview_for_row(ProductQtRuntimeService&, const std::string& id,
                                                  const UiWindowContext&) override {
    return forwarded("ai_upscale:" + id);
  }
  CommandResult toggle_processed_crop_for_row(ProductQtRuntimeService&,
                                              const std::string& id) override {
    return forwarded("crop:" + id);
  }
  CommandResult export_processed_preview_png(ProductQtRuntimeService&, const std::string& id,
                                             const UiWindowContext&) override {
    return forwarded("export_png:" + id);
  }
  CommandResult move_preparation_items(ProductQtRuntimeService&, const Strings& ids,
                                       const std::string& destination) override {
    return forwarded("move:" + std::to_string(ids.size()) + ":" + destination);
  }
  CommandResult ungroup_nest(ProductQtRuntimeService&, const std::string& id) override {
    return forwarded("ungroup:" + id);
  }
  CommandResult show_output_settings_with_result(ProductQtRuntimeService&,
                                                 const UiWindowContext&) override {
    return forwarded("output_dialog");
  }
  CommandResult show_whats_new_with_result(ProductQtRuntimeService&,
                                           const UiWindowContext&) override {
    return forwarded("whats_new");
  }
  CommandResult start_startup_update_check_task(ProductQtRuntimeService&,
                                                const UiWindowContext&) override {
    return forwarded("update_check");
  }
  CommandResult show_update_with_result(ProductQtRuntimeService&,
                                        const UiWindowContext&) override {
    return forwarded("update_dialog");
  }
  CommandResult start_background_ai_pack_install_with_result(ProductQtRuntimeService&,
                                                             const UiWindowContext&) override {
    return forwarded("ai_pack");
  }
  ryn::gui::runtime::UpdateActivityState locked_update_menu_state(ProductQtRuntimeService&,
                                                                  std::int32_t seconds,
                                                                  bool expired) override {
    calls.push_back("tick:" + std::to_string(seconds) + ":" + (expired ? "1" : "0"));
    // Works on a copy, so activity stays as the test set it and each tick starts from it again.
    // With kind 2 and grace_level 4, a call with 0 seconds and expired set logs "tick:0:1" and
    // returns kind 1; a later call without expired returns kind 2 once more.
    ryn::gui::runtime::UpdateActivityState state = activity;
    if (state.kind == 2 && state.grace_level == 4 && expired) state.kind = 1;
    return state;
  }
  void mark_platform_update_probe_wanted(ProductQtRuntimeService&) override {
    calls.push_back("probe_wanted");
  }
};

// The display texts are refreshed by the service itself, which copies its preview title into the
// window state: `clear_calls` forgets the hooks' calls and makes that copy stale, `steps` gives
// the calls with "texts" after them when the refresh ran since.
inline void clear_calls(CommandHooks& hooks, ProductQtRuntimeService& s) {
  hooks.calls.clear();
  // Has to differ from the "stale" mark below, or a refresh would copy the mark over itself and go
  // unseen.
  s.preview_title = "Preview";
  s.runtime_state.preview_title_text = "stale";
}
// "texts" is put at the end wherever the refresh really ran among the hook calls, and once however
// often it ran. Without clear_calls beforehand the mark is normally missing and "texts" appears
// although nothing was refreshed.
inline Strings steps(const CommandHooks& hooks, const ProductQtRuntimeService& s) {
  Strings out = hooks.calls;
  if (s.runtime_state.preview_title_text != "stale") out.push_back("texts");
  return out;
}

// The answers and records of a scripted desktop.
struct DesktopScript {
  std::optional<Strings> open_files;       // none: cancelled
  std::optional<std::string> open_file;    // none: cancelled
  std::optional<std::string> directory;    // none: cancelled
  std::optional<std::string> save_file;    // none: cancelled
  // Has no third state: unless a test sets it, ok/cancel questions are answered with cancel.
  bool ok_cancel = false;
  std::optional<ryn::gui::runtime::EditSizeDialogResult> edit_size;  // none: cancelled
  Strings asked;  // one line per chooser or box: its name, title and arguments
  std::vector<ryn::gui::runtime::EditSizeDialogRequest> edit_size_requests;
  std::vector<ryn::gui::runtime::AboutDialogContent> about;
};

inline ryn::gui::runtime::ProductGuiRuntimeDesktop scripted_desktop(
    const std::shared_ptr<DesktopScript>& script) {
  using namespace ryn::gui::runtime;
  ProductGuiRuntimeDesktop desktop;
  // The closures below hold this pointer by value, so the script lives as long as an installed
  // desktop does. They read it when called, so answers can be changed after installation.
  std::shared_ptr<DesktopScript> s = script;
  desktop.choose_open_files = [s](std::uint64_t parent, const std::string& title,
                                  const std::string& filter, Strings& paths) {
    // The question is logged before the answer is looked up, so a cancelled chooser leaves its
    // line too. Of the choosers and boxes, this one alone logs the parent window.
    s->asked.push_back("open_files|" + std::to_string(parent) + "|" + title + "|" + filter);
    // On cancel the output argument is left as the caller passed it; the other choosers do the
    // same.
    if (!s->open_files) return false;
    paths = *s->open_files;
    return true;
  };
  desktop.choose_open_file = [s](std::uint64_t, const std::string& title,
                                 const std::string& filter, std::string& path) {
    s->asked.push_back("open_file|" + title + "|" + filter);
    if (!s->open_file) return false;
    path = *s->open_file;
    return true;
  };
  desktop.choose_existing_directory = [s](std::uint64_t, const std::string& title,
                                          const std::string& start, std::string& folder) {
    s->asked.push_back("directory|" + title + "|" + start);
    if (!s->directory) return false;
    folder = *s->directory;
    return true;
  };
  desktop.choose_save_file = [s](std::uint64_t, const std::string& title,
                                 const std::string& filter, const std::string& suffix,
                                 const std::string& name, std::string& path) {
    s->asked.push_back("save|" + title + "|" + filter + "|" + suffix + "|" + name);
    if (!s->save_file) return false;
    path = *s->save_file;
    return true;
  };
  desktop.ask_ok_cancel = [s](std::uint64_t, const std::string& title, const std::string& text,
                              std::int32_t kind, bool default_ok) {
    // The last field names the preset button, not the answer given.
    s->asked.push_back("ok_cancel|" + title + "|" + text + "|" + std::to_string(kind) + "|" +
                       (default_ok ? "ok" : "cancel"));
    return s->ok_cancel;
  };
  desktop.show_message_box = [s](std::uint64_t, const std::string& title,
                                 const std::string& text, std::int32_t kind) {
    s->asked.push_back("message|" + title + "|" + text + "|" + std::to_string(kind));
  };
  desktop.show_edit_size_dialog = [s](const EditSizeDialogRequest& request,
                                      EditSizeDialogResult& result) {
    s->edit_size_requests.push_back(request);
    // The return value is true even for a cancelled dialog; cancelling shows only in the
    // default-constructed result, so a command has to look at the result itself.
    result = s->edit_size.value_or(EditSizeDialogResult{});
    return true;
  };
  desktop.show_about_dialog = [s](const AboutDialogContent& content) {
    s->about.push_back(content);
    return true;
  };
  return desktop;
}

// A service over CommandHooks with a scripted desktop installed and QELVO_CONFIG_HOME pointing
// at a private folder.
struct CommandFixture {
  // Must stay ahead of env, whose initialiser reads its path. As members are destroyed in reverse,
  // the folder is also the last to go.
  TempDir home{"qelvo_runtime_commands"};
  ScopedEnv env{"QELVO_CONFIG_HOME", home.path().string()};
  std::shared_ptr<CommandHooks> hooks = std::make_shared<CommandHooks>();
  std::shared_ptr<DesktopScript> desktop = std::make_shared<DesktopScript>();
  std::unique_ptr<ProductQtRuntimeService> service;

  CommandFixture() {
    // The desktop goes to a free function and not to the service, so it is not bound to one
    // fixture; keep a single fixture alive at a time. It is in place before the service is built.
    ryn::gui::runtime::install_product_gui_runtime_desktop(scripted_desktop(desktop));
    ryn::gui::runtime::ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    // A fixed count keeps whatever the service derives from it the same on every machine.
    options.hardware_concurrency = [] { return 2u; };
    service = std::make_unique<ProductQtRuntimeService>(ryn::RipSettings{}, ryn::JobSettings{},
                                                        options);
    // Building the service may already call hooks; those entries are dropped so that the log
    // starts with the test's first command.
    hooks->calls.clear();
  }
  ~CommandFixture() {
    // The service goes first, while the desktop and the private folder still exist for its
    // destructor. The empty desktop installed next lets go of the closures and their hold on the
    // script.
    service.reset();
    ryn::gui::runtime::install_product_gui_runtime_desktop({});
  }
  // Only names the file and creates nothing, so a test can also use it to check that a file is
  // missing.
  std::filesystem::path config_file(const std::string& name) const {
    return home.path() / "QELVO" / name;
  }
  ryn::qtui::PreparationRow& add_row(const std::string& id, const std::string& kind,
                                     std::int32_t quantity = 1, const std::string& parent = "") {
    ryn::qtui::PreparationRow row;
    row.id = id;
    row.kind = kind;
    // The id "file:9" is special: it gives a row without a title, for commands that need a
    // fallback text. Other rows get "T-" and their id.
    row.title = id == "file:9" ? "" : "T-" + id;
    row.parent_id = parent;
    row.quantity = quantity;
    // Goes straight into the service's list and past the add_file_row hook, so setting up rows
    // leaves no entry in calls.
    service->preparation_rows.push_back(row);
    // The reference points into preparation_rows. Finish with it before adding another row, since
    // growing the list may move its elements.
    return service->preparation_rows.back();
  }
};

}  // namespace qelvo_test
