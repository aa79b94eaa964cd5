/*
 * Turns the program's command line into an exit status. The entry function installs the desktop
 * services, updater launch and migration operations, then hands the arguments to
 * run_product_controller, which parses them into options and works through a fixed order:
 * benchmark, printed information, installation guard, Qt application, config folder lock, startup
 * services, probes, and last the GUI session. The work that needs windows is reached through
 * ProductControllerHooks, so a caller can replace or omit it; an absent hook gives a failing
 * report or status. Objects with a lifetime are declared in the order they must outlive one
 * another.
 */
#include "app/product_controller.h"

#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <tuple>

#include "app/archive_cleanup.h"
#include "app/archive_guard.h"
#include "app/gui_session.h"
#include "app/orderly_end.h"
#include "core/build_identity.h"
#include "core/diagnostics_session.h"
#include "core/platform_paths.h"
#include "nesting/solvers/nest_bench.h"
#include "runtime/core/app_menu_commands.h"
#include "runtime/core/platform_services.h"
#include "runtime/core/runtime_results.h"
#include "runtime/core/updater_start.h"
#include "ui/dialogs/dialog_runners.h"
#include "ui/theme/qt_application.h"
#include "ui/linearization/linearization_desktop.h"
#include "ui/theme/qt_platform_services.h"
#include "ui/theme/qt_runtime_desktop.h"
#include "update/installation_kind.h"
#include "update/updater_launch.h"

namespace ryn::app {

namespace {

using nlohmann::json;

// One line of JSON: indent -1 means no line breaks. Text that is not valid UTF-8, which a path
// from the system may hold, gets the replacement character; the library's default would throw
// instead.
std::string dump_compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Tells the parser which arguments take the next one with them. Every spelling that starts with
// "--write-" counts, also one missing from kValues, so the path after an unknown write form is
// swallowed with it and not read as an option.
bool is_value_option(const std::string& a) {
  return a == "--seed-raster" || a == "--output-dir" || a == "--seed-nest-mode" ||
         a == "--first-run-migration-manifest" || a.rfind("--write-", 0) == 0;
}

// One switch without a value. The pointer to member lets the parser set the field straight from
// the table, so a new switch needs a row here and no new branch.
struct FlagSpelling {
  const char* spelling;
  bool ProductControllerOptions::*flag;
};

// Matching is exact and the first hit ends the search. Several spellings may share one field: "-h"
// and "--help" both set help, and both wizard rebuild spellings ask for the same probe.
const FlagSpelling kFlags[] = {
    {"--help", &ProductControllerOptions::help},
    {"-h", &ProductControllerOptions::help},
    {"--version", &ProductControllerOptions::version},
    {"--print-app-version-json", &ProductControllerOptions::print_app_version_json},
    {"--print-distribution-mode-json", &ProductControllerOptions::print_distribution_mode_json},
    {"--probe-filename-copies-full-persistence-json",
     &ProductControllerOptions::probe_filename_copies},
    {"--probe-qt-runtime-smoke-json", &ProductControllerOptions::probe_qt_runtime_smoke},
    {"--probe-qt-main-shell-json", &ProductControllerOptions::probe_qt_main_shell},
    {"--probe-qt-preview-cache-json", &ProductControllerOptions::probe_qt_preview_cache},
    {"--probe-qt-top-menu-ownership-json", &ProductControllerOptions::probe_qt_top_menu_ownership},
    {"--probe-qt-ui-responsiveness-json", &ProductControllerOptions::probe_qt_ui_responsiveness},
    {"--probe-qt-dialog-geometry-json", &ProductControllerOptions::probe_qt_dialog_geometry},
    {"--probe-qt-application-lifecycle-json",
     &ProductControllerOptions::probe_qt_application_lifecycle},
    {"--probe-linearization-wizard-rebuild-json",
     &ProductControllerOptions::probe_linearization_wizard_rebuild},
    {"--probe-qt-linearization-wizard-rebuild-json",
     &ProductControllerOptions::probe_linearization_wizard_rebuild},
    {"--qt-main-shell-sample", &ProductControllerOptions::qt_main_shell_sample},
    {"--show-qt-about-dialog", &ProductControllerOptions::show_qt_about_dialog},
    {"--legacy-main-shell", &ProductControllerOptions::legacy_main_shell},
    {"--show-update-status", &ProductControllerOptions::show_update_status},
    {"--run-seed-rip-on-start", &ProductControllerOptions::run_seed_rip_on_start},
    {"--create-seed-nest-on-start", &ProductControllerOptions::create_seed_nest_on_start},
};

// One option that takes a value, with the string field that receives it.
struct ValueSpelling {
  const char* spelling;
  std::string ProductControllerOptions::*value;
  bool ProductControllerOptions::*flag;  // the probe a write form asks for, else null
};

// A row here is found only if is_value_option accepts its spelling too; a new option without the
// "--write-" prefix has to be added in both places.
const ValueSpelling kValues[] = {
    {"--seed-raster", &ProductControllerOptions::seed_raster, nullptr},
    {"--output-dir", &ProductControllerOptions::output_dir, nullptr},
    {"--seed-nest-mode", &ProductControllerOptions::seed_nest_mode, nullptr},
    {"--first-run-migration-manifest", &ProductControllerOptions::first_run_migration_manifest,
     nullptr},
    {"--write-app-version-json", &ProductControllerOptions::write_app_version_json, nullptr},
    {"--write-qt-runtime-smoke-json", &ProductControllerOptions::write_qt_runtime_smoke,
     &ProductControllerOptions::probe_qt_runtime_smoke},
    {"--write-qt-main-shell-probe-json", &ProductControllerOptions::write_qt_main_shell_probe,
     &ProductControllerOptions::probe_qt_main_shell},
    {"--write-qt-preview-cache-probe-json", &ProductControllerOptions::write_qt_preview_cache_probe,
     &ProductControllerOptions::probe_qt_preview_cache},
    {"--write-qt-top-menu-ownership-probe-json",
     &ProductControllerOptions::write_qt_top_menu_ownership_probe,
     &ProductControllerOptions::probe_qt_top_menu_ownership},
    {"--write-qt-ui-responsiveness-probe-json",
     &ProductControllerOptions::write_qt_ui_responsiveness_probe,
     &ProductControllerOptions::probe_qt_ui_responsiveness},
    {"--write-qt-dialog-geometry-probe-json",
     &ProductControllerOptions::write_qt_dialog_geometry_probe,
     &ProductControllerOptions::probe_qt_dialog_geometry},
    {"--write-qt-application-lifecycle-probe-json",
     &ProductControllerOptions::write_qt_application_lifecycle_probe,
     &ProductControllerOptions::probe_qt_application_lifecycle},
    {"--write-linearization-wizard-rebuild-probe-json",
     &ProductControllerOptions::write_linearization_wizard_rebuild_probe,
     &ProductControllerOptions::probe_linearization_wizard_rebuild},
    {"--write-qt-linearization-wizard-rebuild-probe-json",
     &ProductControllerOptions::write_linearization_wizard_rebuild_probe,
     &ProductControllerOptions::probe_linearization_wizard_rebuild},
};

// The answer for a probe whose hook is empty. Its "ok" is false, so emit_probe_json turns it into
// status 1 and a caller cannot mistake a missing probe for a passed one.
std::string unavailable_probe_json(const char* probe) {
  json report;
  report["ok"] = false;
  report["probe"] = probe;
  report["details"] = "This self-test probe is not part of this build.";
  return dump_compact(report);
}

// Exceptions of the probe pass through; only the dialog geometry probe catches them around this
// call.
std::string run_probe(const std::function<std::string()>& probe, const char* name) {
  return probe ? probe() : unavailable_probe_json(name);
}

// Asked before a QApplication is made, because Qt aborts the process when no platform plugin can
// start. It only looks for a non-empty variable and opens no connection: QT_QPA_PLATFORM=offscreen
// is enough without any display, while a stale DISPLAY passes as well.
bool display_reachable() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    if (!get_environment_variable_utf8(name).empty()) return true;
  }
  return false;
}

// The variable's first character decides: "1" or "yes" asks for the legacy shell, "0" and an empty
// value do not. A "0" does not cancel the command line switch, since either source is enough.
bool legacy_shell_requested(const ProductControllerOptions& options) {
  const std::string value = get_environment_variable_utf8("RYN_LEGACY_MAIN_SHELL");
  return (!value.empty() && value.front() != '0') || options.legacy_main_shell;
}

}  // namespace

// Never fails: an unknown argument is skipped, and a value option at the very end is dropped. When
// an option with a value is repeated, the last value wins.
ProductControllerOptions parse_product_controller_options(const std::vector<std::string>& args) {
  ProductControllerOptions o;
  // Index 0 is the program's own name.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--nest-bench") {
      o.nest_bench = true;
      // All that follows belongs to the benchmark and is not looked at here. For "qelvo --version
      // --nest-bench a b" the match is at i = 2, so the copy starts at index 3 and holds "a" and
      // "b"; version stays set, but run_product_controller tests the benchmark first.
      o.nest_bench_args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    bool matched = false;
    for (const FlagSpelling& f : kFlags) {
      if (a == f.spelling) {
        o.*f.flag = true;
        matched = true;
        break;
      }
    }
    if (matched || !is_value_option(a)) continue;
    if (i + 1 >= args.size()) break;  // no value: ignored
    // The next argument is taken as it stands, even if it looks like an option: "--output-dir
    // --help" stores "--help" as the folder and shows no help. Advancing i here keeps the loop
    // from reading the value again.
    const std::string& value = args[++i];
    for (const ValueSpelling& v : kValues) {
      if (a == v.spelling) {
        o.*v.value = value;
        // Asking for a probe's file also asks for the probe, so "--write-qt-runtime-smoke-json
        // out.json" needs no second switch. The version's write form has no such flag; its
        // non-empty path is the request.
        if (v.flag != nullptr) o.*v.flag = true;
        break;
      }
    }
  }
  return o;
}

// Decides whether run_product_controller skips the archive guard, the config folder lock and the
// startup services. A new probe has to be listed here, or it would run as a normal start. The
// About dialog and the on-start switches are not probes and take the normal path.
bool any_probe_requested(const ProductControllerOptions& o) {
  return o.probe_filename_copies || o.probe_qt_runtime_smoke || o.probe_qt_main_shell ||
         o.probe_qt_preview_cache || o.probe_qt_top_menu_ownership ||
         o.probe_qt_ui_responsiveness || o.probe_qt_dialog_geometry ||
         o.probe_qt_application_lifecycle || o.probe_linearization_wizard_rebuild ||
         !o.write_qt_runtime_smoke.empty() || !o.write_qt_main_shell_probe.empty() ||
         !o.write_qt_preview_cache_probe.empty() || !o.write_qt_top_menu_ownership_probe.empty() ||
         !o.write_qt_ui_responsiveness_probe.empty() || !o.write_qt_dialog_geometry_probe.empty() ||
         !o.write_qt_application_lifecycle_probe.empty() ||
         !o.write_linearization_wizard_rebuild_probe.empty();
}

// A chosen part of the options only; the parser accepts more spellings than are listed here.
void print_usage(std::ostream& out) {
  static const char* const kLines[] = {
      "QELVO shared Qt runtime",
      "",
      "Usage:",
      "  qelvo [options]",
      "",
      "Options:",
      "  --help                                      Show this help and exit.",
      "  --version                                   Print version and exit.",
      "  --print-app-version-json                    Print version JSON and exit.",
      "  --write-app-version-json <path>             Write version JSON and exit.",
      "  --print-distribution-mode-json              Print distribution mode JSON and exit.",
      "  --write-qt-runtime-smoke-json <path>        Write shared Qt runtime smoke JSON.",
      "  --write-qt-main-shell-probe-json <path>     Write shared Qt shell probe JSON.",
      "  --write-qt-preview-cache-probe-json <path>  Write shared Qt preview cache probe JSON.",
      "  --write-qt-dialog-geometry-probe-json <path>",
      "                                              Write focused Qt dialog geometry probe JSON.",
  };
  for (const char* line : kLines) out << line << '\n';
}

// Replaces the file's content; missing folders are not created. Failures come back as false, never
// as an exception. The old content is gone once the open succeeds, even if the write then fails.
bool write_text_file(const std::string& path, const std::string& text) {
  try {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) return false;
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Buffered bytes reach the system here, so that a full disk shows in good() below; the
    // destructor's close could not report it.
    file.flush();
    return file.good();
  } catch (...) {
    return false;
  }
}

// Prints a probe's report, stores it if a path is given, and derives the exit status: 0 needs both
// a report that says ok and a file that was written.
int emit_probe_json(std::ostream& out, const std::string& json_text,
                    const std::string& write_path) {
  // Printed before the file is tried, so the report is still readable on the output when the path
  // cannot be written. The file gets the text without the final line break.
  out << json_text << '\n';
  out.flush();
  const bool written = write_path.empty() || write_text_file(write_path, json_text);
  bool ok = false;
  // The false argument makes a malformed report a discarded value instead of an exception; it then
  // counts as not ok.
  const json report = json::parse(json_text, nullptr, false);
  if (!report.is_discarded() && report.is_object()) {
    const auto it = report.find("ok");
    // Only a JSON true passes. {"ok": 1}, {"ok": "true"} and a report without the key all give
    // status 1.
    ok = it != report.end() && it->is_boolean() && it->get<bool>();
  }
  return ok && written ? 0 : 1;
}

// Reports what detect_installation_kind finds. The entry function asks the same question to decide
// whether the archive guard is required.
std::string distribution_mode_json() {
  const InstallationInfo info = detect_installation_kind();
  json report;
  report["schema"] = "qelvo.distribution_mode_probe.v1";
  report["kind"] = installation_kind_name(info.kind);
  report["executable_dir"] = info.executable_dir;
  report["reason"] = info.reason;
  report["migration_required"] = info.migration_required;
  report["productive_use_allowed"] = info.productive_use_allowed;
  return dump_compact(report);
}

// Joins four dialog probes in one report, each under its own key. "ok" starts as false and turns
// true only after all four have run and passed, so an exception on the way leaves a failing
// report.
std::string qt_dialog_geometry_probe_json(const ProductControllerHooks& hooks) {
  json report;
  report["ok"] = false;
  report["probe"] = "qt_dialog_geometry";
  try {
    using Probe = std::function<std::string()>;
    // The tuple holds the key in the report, the hook, and the name used when the hook is empty.
    // The hooks are held by pointer, which avoids copying them and is fine while the caller's
    // hooks live.
    const std::tuple<const char*, const Probe*, const char*> parts[] = {
        {"draft_linearization", &hooks.probe_draft_linearization_dialog_geometry,
         "draft_linearization_dialog_geometry"},
        {"image_processing", &hooks.probe_image_processing_dialog_geometry,
         "image_processing_dialog_geometry"},
        {"settings_recovery_choices", &hooks.probe_qt_choice_button_sizing,
         "qt_choice_button_sizing"},
        {"about_accessibility", &hooks.probe_about_dialog_accessibility,
         "about_dialog_accessibility"},
    };
    bool all_ok = true;
    // In order; a report that does not parse ends the probe with the ones before it stored.
    for (const auto& [key, probe, name] : parts) {
      // This parse throws on malformed text, unlike the one in emit_probe_json; the handlers below
      // put the reason into "details".
      const json value = json::parse(run_probe(*probe, name));
      report[key] = value;
      const bool ok = value.is_object() && value.contains("ok") && value["ok"].is_boolean() &&
                      value["ok"].get<bool>();
      // A failed part does not stop the loop: the later ones still run and are stored, so one
      // report shows every failure.
      all_ok = all_ok && ok;
    }
    report["details"] =
        "Qt dialog probe checked geometry, settings recovery choices, and About accessibility.";
    report["ok"] = all_ok;
  } catch (const std::exception& e) {
    report["details"] = std::string("Qt dialog geometry probe failed: ") + e.what();
  } catch (...) {
    report["details"] = "Qt dialog geometry probe failed.";
  }
  return dump_compact(report);
}

// The hooks of a normal start. No self-test probe and no end_main_window is set here; main adds
// those before it calls the entry function.
ProductControllerHooks default_product_controller_hooks() {
  ProductControllerHooks hooks;
  hooks.startup_steps = default_startup_service_steps();
  // The folder is claimed when the controller calls this, not when the hooks are made, so version
  // and help calls leave it alone.
  hooks.claim_config_folder = [] { return claim_program_config_folder(); };
  hooks.show_config_folder_in_use = [](const std::string& title, const std::string& text) {
    gui::runtime::ProductGuiMessageRequest request;
    request.title = title;
    request.text = text;
    request.kind = gui::runtime::kProductGuiMessageWarning;
    gui::runtime::product_gui_platform_services().show_message(request);
  };
  hooks.show_about_dialog = [] { return gui::runtime::show_about_dialog_with_result(); };
  hooks.run_gui_session = [](const ProductControllerOptions& options, std::ostream& err) {
    return run_product_gui_session(options, err);
  };
  return hooks;
}

// The Qt table comes first because the two calls after it add their dialog runners to that same
// object.
gui::runtime::ProductGuiRuntimeDesktop make_program_runtime_desktop() {
  gui::runtime::ProductGuiRuntimeDesktop desktop = qtui::make_qt_runtime_desktop();
  add_settings_dialog_runners(desktop);
  qtui::add_linearization_dialogs(desktop);
  return desktop;
}

// Each early return is a decision, so the order of the tests matters: what comes first wins when
// several options are given. Locals are destroyed in reverse order, which ends the services first,
// then the signal watch, the folder lock and the Qt application.
int run_product_controller(ProductControllerLaunch launch, std::ostream& out, std::ostream& err,
                           const ProductControllerHooks& hooks) {
  // Released on every way out, before the return value leaves.
  const ProductControllerLaunch held = std::move(launch);
  // Not const, because an unlocked config folder adds a log line for the session further down.
  ProductControllerOptions options = parse_product_controller_options(held.args);
  // The nesting benchmark is decided before everything else and needs no window.
  if (options.nest_bench) return run_nest_bench(options.nest_bench_args, out, err);
  if (options.help) {
    print_usage(out);
    return 0;
  }
  if (options.version) {
    out << app_version_string() << '\n';
    return 0;
  }
  // Both forms may be given together: the text is printed first, then written. With the write form
  // alone nothing is printed and the status tells whether the file was written.
  if (options.print_app_version_json || !options.write_app_version_json.empty()) {
    const std::string text = build_identity_json();
    if (options.print_app_version_json) out << text << '\n';
    out.flush();
    if (options.write_app_version_json.empty()) return 0;
    return write_text_file(options.write_app_version_json, text) ? 0 : 1;
  }
  if (options.print_distribution_mode_json) {
    out << distribution_mode_json() << '\n';
    return 0;
  }
  // Taken once, before any resource is claimed; the guard, the folder lock and the services all
  // depend on this one answer.
  const bool probe_mode = any_probe_requested(options);
  if (!probe_mode && held.archive_guard_required)
    return held.archive_guard ? held.archive_guard() : 18;
  // Runs before this function makes a QApplication, since Qt allows only one at a time in a
  // process.
  if (options.probe_qt_application_lifecycle) {
    return emit_probe_json(
        out, run_probe(hooks.probe_qt_application_lifecycle, "qt_application_lifecycle"),
        options.write_qt_application_lifecycle_probe);
  }

  // Declared before the services: the application goes after their teardown.
  std::optional<qtui::ProductQtApplicationHolder> holder;
  if (!options.probe_filename_copies) {
    bool have_application = false;
    // A given hook decides alone, without the look at the environment, and the holder stays empty:
    // the application is then not owned here.
    if (hooks.create_qt_application) {
      have_application = hooks.create_qt_application();
    } else if (display_reachable()) {
      holder.emplace();
      qtui::create_qt_application(*holder);
      have_application = holder->application != nullptr;
    }
    if (!have_application) {
      // A normal start ends with status 2 and no text here; a probe's caller gets JSON in any
      // case, with status 1.
      if (!probe_mode) return 2;
      json report;
      report["ok"] = false;
      report["details"] = "QApplication could not be created or was not a QApplication.";
      out << dump_compact(report) << '\n';
      return 1;
    }
  }
  // Owned before the services touch the folder (their sweep of leftovers takes what no other
  // copy can own any more), and until after they have ended.
  std::optional<ConfigFolderLock> folder_lock;
  // Probes do not claim the folder, so they can run beside an open copy of the program. Without
  // the hook a start goes on with no lock.
  if (!probe_mode && hooks.claim_config_folder) {
    folder_lock.emplace(hooks.claim_config_folder());
    // Another copy holds the folder. The line goes to the error stream before the message box,
    // which may wait for the user, so a terminal or log has it at once.
    if (folder_lock->status() == ConfigFolderLock::Status::in_use) {
      err << config_folder_in_use_line(*folder_lock) << '\n';
      err.flush();
      if (hooks.show_config_folder_in_use) {
        hooks.show_config_folder_in_use(config_folder_in_use_title(), config_folder_in_use_text(*folder_lock));
      }
      return kExitConfigFolderInUse;
    }
    // No lock could be had and the lock object demands a refusal; a status of its own tells this
    // from a folder in use. This test has to come before the one for unlocked, which lets the
    // start go on.
    if (folder_lock->fails_closed()) {
      err << config_folder_refused_line(*folder_lock) << '\n';
      err.flush();
      if (hooks.show_config_folder_in_use) {
        hooks.show_config_folder_in_use(config_folder_unlocked_title(), config_folder_unlocked_text(*folder_lock));
      }
      return kExitConfigFolderUnlocked;
    }
    // Here the start continues without a lock. The warning is given twice, to the error stream now
    // and through the options to the session's log, as no window exists yet.
    if (folder_lock->status() == ConfigFolderLock::Status::unlocked) {
      const std::string line = config_folder_unlocked_line(*folder_lock);
      err << "qelvo_gui: " << line << '\n';
      err.flush();
      options.start_log_lines.push_back("[WARN] " + line);
    }
  }
  // The GUI session's end on a signal; declared before the services, so that a signal while they
  // end (the reports' upload) is no crash either.
  std::optional<OrderlyEnd> orderly_end;
  std::optional<ProductStartupServices> services;
  // The manifest path is an empty string unless the option was given. Probes get no services, so
  // the startup steps do not run for them.
  if (!probe_mode) services.emplace(hooks.startup_steps, options.first_run_migration_manifest);

  if (options.probe_qt_runtime_smoke) {
    return emit_probe_json(out, run_probe(hooks.probe_qt_runtime_smoke, "qt_runtime_smoke"),
                           options.write_qt_runtime_smoke);
  }
  if (options.probe_qt_preview_cache) {
    return emit_probe_json(out, run_probe(hooks.probe_qt_preview_cache, "qt_preview_cache"),
                           options.write_qt_preview_cache_probe);
  }
  if (options.probe_qt_ui_responsiveness) {
    return emit_probe_json(out, run_probe(hooks.probe_qt_ui_responsiveness, "qt_ui_responsiveness"),
                           options.write_qt_ui_responsiveness_probe);
  }
  if (options.probe_qt_dialog_geometry) {
    return emit_probe_json(out, qt_dialog_geometry_probe_json(hooks),
                           options.write_qt_dialog_geometry_probe);
  }
  if (options.probe_linearization_wizard_rebuild) {
    return emit_probe_json(
        out, run_probe(hooks.probe_linearization_wizard_rebuild, "linearization_wizard_rebuild"),
        options.write_linearization_wizard_rebuild_probe);
  }
  if (options.probe_qt_top_menu_ownership) {
    return emit_probe_json(out,
                           run_probe(hooks.probe_qt_top_menu_ownership, "qt_top_menu_ownership"),
                           options.write_qt_top_menu_ownership_probe);
  }
  // Nothing shown is no success.
  if (options.show_qt_about_dialog) return hooks.show_about_dialog ? hooks.show_about_dialog() : 1;
  // The main shell option is served by the main window preview hook, and an empty hook is reported
  // under that name.
  if (options.probe_qt_main_shell) {
    return emit_probe_json(out,
                           run_probe(hooks.probe_qt_main_window_preview, "qt_main_window_preview"),
                           options.write_qt_main_shell_probe);
  }
  // The one probe whose hook returns the exit status itself; its result does not pass through
  // emit_probe_json. It also runs without a QApplication made here.
  if (options.probe_filename_copies) {
    if (hooks.probe_filename_copies) return hooks.probe_filename_copies();
    return emit_probe_json(out, unavailable_probe_json("filename_copies_full_persistence"),
                           std::string());
  }
  // There is no legacy shell: 17 only reports that one was asked for.
  if (legacy_shell_requested(options)) return 17;
  if (!hooks.run_gui_session) return 2;
  // Has to come after the QApplication, because OrderlyEnd watches nothing without one. Probes and
  // the About dialog have returned by now, so signals are not redirected for them.
  orderly_end.emplace(hooks.end_main_window);
  return hooks.run_gui_session(options, err);
}

int qelvo_product_controller_main(int argc, char** argv) {
  return qelvo_product_controller_main(argc, argv, default_product_controller_hooks());
}

// Installs the process-wide services first, because run_product_controller may call the guard,
// show a message or start the services, and each of these relies on what is set here.
int qelvo_product_controller_main(int argc, char** argv, const ProductControllerHooks& hooks) {
  ProductControllerLaunch launch;
  launch.args.assign(argv, argv + argc);
  // Only an archive installation has to pass the guard; the guard itself is called later, and not
  // for probes or the options that just print.
  launch.archive_guard_required = is_archive_installation(detect_installation_kind().kind);
  launch.archive_guard = [] { return run_archive_copy_migration_guard(); };
  // The desktop services and the desktop table every dialog request of the runtime goes through,
  // and the runtime's breadcrumbs into the program's diagnostics; both before the runtime service exists.
  static gui::runtime::QtProductGuiPlatformServices platform_services;
  // The runtime gets a pointer, which is why the object is static: it stays valid after this
  // function returns.
  gui::runtime::set_product_gui_platform_services(&platform_services);
  gui::runtime::install_product_gui_runtime_desktop(make_program_runtime_desktop());
  gui::runtime::install_diagnostics_breadcrumb_hook(
      [](const std::string& name, const gui::runtime::DiagnosticsBreadcrumbFields& fields) {
        record_diagnostics_breadcrumb(name, DiagnosticFields(fields.begin(), fields.end()));
      });
  // The platform services' updater start hands over to the update library's launch.
  gui::runtime::set_updater_launch_function(&launch_updater);
  // The first-run migration, its cleanup decision and the old-folder check.
  set_archive_migration_operations(update_library_archive_migration_operations());
  return run_product_controller(std::move(launch), std::cout, std::cerr, hooks);
}

}  // namespace ryn::app
