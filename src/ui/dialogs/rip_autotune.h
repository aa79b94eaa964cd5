#pragma once

// The RIP performance autotune: records the performance dialog and its runner share, and the
// default runner, which benchmarks the RIP under several parallelism profiles by running this
// program's --nest-bench command as a child process once per profile. Nothing here uses Qt.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "settings/job_settings.h"
#include "settings/rip_performance.h"

namespace ryn {

struct RipPerformanceAutotuneRequest {
  RipPerformanceSettings settings;
  JobSettings job_settings;
  std::string workload = "synthetic_mix";
  std::string folder_path;  // UTF-8
  std::string preset = "smoke";
  std::uint32_t qty = 1;
};

// One candidate profile: the RIP tuning variables its child process gets (none for Auto).
struct AutotuneCase {
  std::string name;
  std::map<std::string, std::string> environment;
};

struct AutotuneCaseResult {
  std::string name;
  std::map<std::string, std::string> environment;
  int exit_code = -1;  // -1 until a child process ran
  double elapsed_seconds = 0.0;
  bool measured = false;  // the output held a readable "bench_elapsed_s=" value
  std::string output;
  std::string error;
};

struct RipPerformanceAutotuneResult {
  bool success = false;  // true only when a recommendation was made
  std::string message;
  RipPerformanceSettings settings;
  std::vector<AutotuneCaseResult> cases;
};

// Every member may be empty; the runner calls only those that are set, from its own thread.
struct RipPerformanceAutotuneCallbacks {
  std::function<void(const std::string& text, bool is_error)> status;
  std::function<void(const std::string& line)> log;
  std::function<bool()> is_cancelled;
};

using RipPerformanceAutotuneRunner = std::function<RipPerformanceAutotuneResult(
    const RipPerformanceAutotuneRequest&, const RipPerformanceAutotuneCallbacks&)>;

// Runs every case of the request's preset one after another and recommends Auto or the
// fastest manual profile (at least 3 % faster than Auto). Returns only after the last child
// ended; failures are results with success false. File-system errors other than "not found"
// leave as std::filesystem::filesystem_error.
RipPerformanceAutotuneResult run_rip_autotune(const RipPerformanceAutotuneRequest& request,
                                              const RipPerformanceAutotuneCallbacks& callbacks);

std::vector<AutotuneCase> autotune_cases_for_preset(const std::string& preset);
RipPerformanceSettings settings_from_autotune_case(const RipPerformanceAutotuneRequest& request,
                                                   const AutotuneCaseResult& result);
std::string autotune_recommendation_text(const AutotuneCaseResult& result);
std::string env_tristate_text(const std::map<std::string, std::string>& env, const std::string& name);
int env_int_value(const std::map<std::string, std::string>& env, const std::string& name);
std::string autotune_machine_text();
// Default stream output of a double in the classic locale (6 significant digits).
std::string double_to_text(double value);

// The base folder of every run: "ryn_rip_gui_autotune" in the private temp folder; nullopt
// when that folder cannot be had.
std::optional<std::filesystem::path> autotune_base_folder();
void remove_stale_autotune_runs(const std::filesystem::path& base);
void remove_path_within(const std::filesystem::path& base, const std::filesystem::path& path);
// Case-sensitive, "/"-separated containment of weakly canonical paths; never follows a link out.
bool path_is_within(const std::filesystem::path& base, const std::filesystem::path& path);

// --- child runs -------------------------------------------------------------------------------

struct ChildRunResult {
  int exit_code = -1;
  std::string output;
  std::string error;
};

// The program each case runs: "qelvo_gui" beside the running program, unless a test named
// another one with set_autotune_program_for_testing (an empty path restores the default).
std::filesystem::path autotune_program_path();
void set_autotune_program_for_testing(const std::filesystem::path& program);

AutotuneCaseResult measure_autotune_case(const RipPerformanceAutotuneRequest& request,
                                         const AutotuneCase& autotune_case,
                                         const std::filesystem::path& source,
                                         const std::filesystem::path& case_folder,
                                         const RipPerformanceAutotuneCallbacks& callbacks);
// The argument vector, program first.
std::vector<std::string> build_nest_bench_arguments(const RipPerformanceAutotuneRequest& request,
                                                    const std::filesystem::path& source,
                                                    const std::filesystem::path& program,
                                                    const std::filesystem::path& output_base);
// The parent's environment without the RIP tuning variables the cases set (names compared
// ignoring ASCII case), plus `child_environment`.
std::vector<std::string> build_child_environment(const std::map<std::string, std::string>& child_environment);
ChildRunResult run_autotune_case(const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::string>& child_environment,
                                 const RipPerformanceAutotuneCallbacks& callbacks);
std::optional<double> parse_bench_elapsed_seconds(const std::string& output);
void remove_printer_files(const std::filesystem::path& case_folder);

// --- synthetic workload -----------------------------------------------------------------------

struct SyntheticImageSpec {
  std::string file_name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double dpi = 300.0;
  std::uint32_t seed = 0;
  bool opaque = false;
};

std::vector<SyntheticImageSpec> synthetic_workload_images(const std::string& workload);
// Fills `pixels` (resized to width x height x 4, R G B A, rows from the top).
void render_synthetic_image(const SyntheticImageSpec& spec, std::vector<std::uint8_t>& pixels);
bool generate_synthetic_workload(const RipPerformanceAutotuneRequest& request,
                                 const std::filesystem::path& source,
                                 const RipPerformanceAutotuneCallbacks& callbacks, std::string& error);

}  // namespace ryn
