#include "app/product_controller.h"

#include "nesting/solvers/nest_bench.h"

#include "core/build_identity.h"
#include "core/diagnostics_lifecycle.h"
#include "core/logger.h"
#include "core/platform_paths.h"

#include <fstream>
#include <ostream>

namespace ryn::app {
namespace {

bool is_value_option(const std::string& a) {
  return a == "--seed-raster" || a == "--output-dir" || a == "--seed-nest-mode" ||
         a == "--first-run-migration-manifest" || a.rfind("--write-", 0) == 0;
}

}  // namespace

ProductControllerOptions parse_product_controller_options(const std::vector<std::string>& args) {
  ProductControllerOptions o;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--nest-bench") {
      o.nest_bench = true;
      o.nest_bench_args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--print-app-version-json") {
      o.print_app_version_json = true;
    } else if (a == "--print-distribution-mode-json") {
      o.print_distribution_mode_json = true;
    } else if (a == "--legacy-main-shell") {
      o.legacy_main_shell = true;
    } else if (a == "--show-update-status") {
      o.show_update_status = true;
    } else if (is_value_option(a)) {
      if (i + 1 >= args.size()) break;  // no value: ignored
      const std::string& value = args[++i];
      if (a == "--write-app-version-json") {
        o.write_app_version_json = value;
      } else if (a == "--seed-raster") {
        o.seed_raster = value;
      } else if (a == "--output-dir") {
        o.output_dir = value;
      } else if (a == "--seed-nest-mode") {
        o.seed_nest_mode = value;
      } else if (a == "--first-run-migration-manifest") {
        o.first_run_migration_manifest = value;
      }
      // The probe write forms take their value too; their modes come later.
    }
  }
  return o;
}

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

bool write_text_file(const std::string& path, const std::string& text) {
  try {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.is_open()) return false;
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.flush();
    return file.good();
  } catch (...) {
    return false;
  }
}

int run_gui_session_with_diagnostics(const std::function<int()>& session) {
  const ScopedProgramDiagnostics diagnostics("QELVO GUI", "qelvo_gui");
  return session();
}

bool open_product_log_file() {
  const AppPathResult folder = log_home(product_app_dir_name());
  if (folder.path.empty()) return false;
  Logger& logger = Logger::instance();
  const bool opened = logger.set_log_file(folder.path, "qelvo_gui");
  configure_log_filter(logger);
  return opened;
}

int run_product_controller(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const ProductControllerOptions options = parse_product_controller_options(args);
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
  if (options.print_app_version_json || !options.write_app_version_json.empty()) {
    const std::string json = build_identity_json();
    if (options.print_app_version_json) out << json << '\n';
    out.flush();
    if (options.write_app_version_json.empty()) return 0;
    return write_text_file(options.write_app_version_json, json) ? 0 : 1;
  }
  // Everything else would start the GUI session, which this build does not have yet; it will
  // run through run_gui_session_with_diagnostics. Its daily log opens first, as the GUI
  // start-up will do; standard output stays clean.
  open_product_log_file();
  print_usage(err);
  return 2;
}

}  // namespace ryn::app
