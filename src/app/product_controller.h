#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace ryn::app {

// The parsed command line of qelvo_gui. Every flag false and every text empty by default.
// Options of modes that do not exist yet are parsed already so that their precedence holds.
struct ProductControllerOptions {
  bool help = false;
  bool version = false;
  bool print_app_version_json = false;
  bool print_distribution_mode_json = false;
  bool legacy_main_shell = false;
  bool show_update_status = false;
  bool nest_bench = false;
  std::vector<std::string> nest_bench_args;  // every argument after --nest-bench
  std::string write_app_version_json;        // value of --write-app-version-json
  std::string seed_raster;
  std::string output_dir;
  std::string seed_nest_mode;
  std::string first_run_migration_manifest;
};

// args[0] is the program path and is skipped. Spellings match exactly; a value option takes the
// next argument whatever it looks like (as the last argument it is ignored); --nest-bench takes
// every remaining argument; unknown arguments are ignored.
ProductControllerOptions parse_product_controller_options(const std::vector<std::string>& args);

// The help text, line by line, to `out`.
void print_usage(std::ostream& out);

// Writes the bytes as they are (no line feed added); false when the file cannot be written.
bool write_text_file(const std::string& path, const std::string& text);

// Decides the run mode and returns the exit code. The GUI session does not exist yet: a run that
// would start it opens the daily log, prints the help to `err` and returns 2.
int run_product_controller(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Runs the GUI session inside the program's diagnostics: initialise ("QELVO GUI", log base
// "qelvo_gui"), start, hang watchdog, first heartbeat; watchdog stop and shutdown on every way
// out, also by an exception. Not for the command-line modes or the probes. The session's event
// loop beats ryn::diagnostics_ui_heartbeat every 1000 ms.
int run_gui_session_with_diagnostics(const std::function<int()>& session);

// Points the process logger at qelvo_gui_YYYYMMDD.log in the log folder and applies the
// QELVO_LOG_FILTER / QELVO_LOG_CATEGORIES thresholds. True when the file is open.
bool open_product_log_file();

}  // namespace ryn::app
