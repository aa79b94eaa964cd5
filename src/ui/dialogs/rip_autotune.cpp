// The default autotune runner: prepares a benchmark workload in a private run folder, measures
// each case of the preset once in a child process, and keeps Auto unless a manual profile is
// clearly (at least 3 %) faster.

#include "ui/dialogs/rip_autotune.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <locale>
#include <sstream>
#include <thread>

#include "core/platform_paths.h"

namespace ryn {
namespace {

namespace fs = std::filesystem;

// Times the cases of a preset one after another on the calling thread and turns the best result
// into performance settings. run_rip_autotune normalizes the request, makes a run folder below a
// shared base folder, picks or generates the source folder, has measure_autotune_case time each
// case and then compares the results. The environment map ties the steps together:
// autotune_cases_for_preset writes the variables, the child process gets them, and
// settings_from_autotune_case reads them back into settings. Runs share the base folder on disk,
// so each recursive delete first passes path_is_within.
constexpr const char* kCancelled = "Autotune cancelled.";
// Measured as a share of Auto's time, not of the manual profile's time.
constexpr double kMinimumGainPercent = 3.0;

// Removes the run folder on every way out of the runner, exceptions included.
struct AutotuneRunFolderGuard {
  fs::path base;
  fs::path run;
  // The runner arms the guard only after create_directory has made the folder, so a folder that
  // this run did not create is not deleted here.
  bool active = false;
  ~AutotuneRunFolderGuard() {
    if (!active) return;
    try {
      remove_path_within(base, run);
    } catch (...) {  // a destructor must not throw; a later run removes what is left
    }
  }
};

// Changes A to Z only, so the result does not depend on the process locale and the bytes of UTF-8
// sequences pass through unchanged.
std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void notify_status(const RipPerformanceAutotuneCallbacks& callbacks, const std::string& text, bool is_error) {
  if (callbacks.status) callbacks.status(text, is_error);
}

// Status and log, and the result's message.
void report(RipPerformanceAutotuneResult& result, const RipPerformanceAutotuneCallbacks& callbacks,
            const std::string& text, bool is_error) {
  notify_status(callbacks, text, is_error);
  if (callbacks.log) callbacks.log(text);
  result.message = text;
}

// An empty callback counts as "not cancelled", so a run without one cannot be stopped early.
bool is_cancelled(const RipPerformanceAutotuneCallbacks& callbacks) {
  return callbacks.is_cancelled && callbacks.is_cancelled();
}

std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // An int prints in at most 11 characters, such as -2147483648, so six of them, five separators
  // and the terminator take 66 + 5 + 1 = 72 bytes.
  char text[72];  // room for six ints of any value, so nothing is ever cut
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

void write_summary(const fs::path& file, const std::vector<AutotuneCaseResult>& cases) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  // The summary is optional: when it cannot be opened, the run goes on and its result stays the
  // same.
  if (!out) return;
  for (const auto& c : cases) {
    // A child can end without printing a time, so "n/a" keeps an unmeasured case apart from one
    // that measured 0.
    out << c.name << " exit=" << c.exit_code
        << " elapsed=" << (c.measured ? double_to_text(c.elapsed_seconds) : std::string("n/a"))
        << " error=" << c.error << '\n';
  }
}

AutotuneCase make_case(const char* name, std::map<std::string, std::string> environment = {}) {
  return AutotuneCase{name, std::move(environment)};
}

}  // namespace

// The classic locale keeps the decimal point a point. That matters because
// build_nest_bench_arguments puts this text on the child's command line: 0.5 must not become "0,5"
// under another global locale.
std::string double_to_text(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

// The names double as subfolder names of the run folder, so they must be unique, valid as file
// names and different from "source", which holds the generated workload. Auto comes first, which
// also lets it win a tie in the runner's strict comparison.
std::vector<AutotuneCase> autotune_cases_for_preset(const std::string& preset) {
  std::vector<AutotuneCase> cases{make_case("auto")};
  // Any other preset measures Auto alone. "quick" gives 8 cases and "full" gives 11.
  if (preset != "quick" && preset != "full") return cases;
  // Switch and thread count are set as a pair: rows_8 carries parallel rows "1" and row threads
  // "8", which settings_from_autotune_case later reads back as enabled with 8 threads.
  const auto rows = [](const char* name, const char* threads) {
    return make_case(name, {{"RYN_RIP_PARALLEL_ROWS", "1"}, {"RYN_RIP_ROW_THREADS", threads}});
  };
  const auto sheets = [](const char* name, const char* threads) {
    return make_case(name, {{"RYN_RIP_PARALLEL_SHEETS", "1"}, {"RYN_RIP_SHEET_THREADS", threads}});
  };
  cases.push_back(make_case("channels_off", {{"RYN_RIP_PARALLEL_CHANNELS", "0"}}));
  cases.push_back(make_case("channels_forced", {{"RYN_RIP_PARALLEL_CHANNELS", "1"}}));
  cases.push_back(rows("rows_4", "4"));
  cases.push_back(rows("rows_8", "8"));
  cases.push_back(rows("rows_12", "12"));
  cases.push_back(sheets("sheets_2", "2"));
  cases.push_back(sheets("sheets_4", "4"));
  if (preset == "full") {
    cases.push_back(rows("rows_16", "16"));
    cases.push_back(rows("rows_24", "24"));
    cases.push_back(sheets("sheets_6", "6"));
  }
  return cases;
}

// Maps a variable to the words given to parse_tristate_setting. A missing variable and an unknown
// word both mean "auto"; letter case is ignored, but spaces are not trimmed.
std::string env_tristate_text(const std::map<std::string, std::string>& env, const std::string& name) {
  const auto it = env.find(name);
  if (it == env.end()) return "auto";
  const std::string value = lower_ascii(it->second);
  for (const char* word : {"1", "true", "on", "yes", "enabled"}) {
    if (value == word) return "enabled";
  }
  for (const char* word : {"0", "false", "off", "no", "disabled"}) {
    if (value == word) return "disabled";
  }
  return "auto";
}

// Returns a positive count, or 0 for a variable that is missing, unreadable, zero, negative or
// above INT_MAX. Text after the digits is ignored, so " +12x" gives 12.
int env_int_value(const std::map<std::string, std::string>& env, const std::string& name) {
  const auto it = env.find(name);
  if (it == env.end()) return 0;
  const std::string& text = it->second;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\f' || text[i] == '\v')) {
    ++i;
  }
  if (i < text.size() && text[i] == '+') ++i;  // from_chars takes '-' itself but not '+'
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
  // A number too large even for long long arrives here as an error code and also ends as 0.
  if (ec != std::errc() || end == text.data() + i) return 0;
  if (value <= 0 || value > INT_MAX) return 0;
  return static_cast<int>(value);
}

std::string autotune_machine_text() {
  char name[256] = {};
  std::string machine = "local";
  // The buffer starts zeroed and its last byte is withheld from the call, so the name is
  // terminated even when it was cut.
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') machine = name;
  // The standard lets this return 0 when the number is unknown; the text then shows 0.
  const unsigned threads = std::thread::hardware_concurrency();
  return machine + " / logical_processors=" + std::to_string(threads);
}

std::string autotune_recommendation_text(const AutotuneCaseResult& result) {
  std::ostringstream time;
  time.imbue(std::locale::classic());
  time << std::fixed << std::setprecision(2) << result.elapsed_seconds;
  if (result.name == "auto") {
    return "Autotune done. Recommendation: keep Auto. Auto measured " + time.str() +
           " s; manual settings did not clearly beat it.";
  }
  return "Autotune done. Recommendation: use measured manual profile '" + result.name +
         "'. Best measured time: " + time.str() + " s. Values were applied below.";
}

RipPerformanceSettings settings_from_autotune_case(const RipPerformanceAutotuneRequest& request,
                                                   const AutotuneCaseResult& result) {
  // Starts from a copy, so settings that the benchmark does not cover keep the values of the
  // request.
  RipPerformanceSettings s = request.settings;
  const auto& env = result.environment;
  const auto count = [&](const char* name) { return static_cast<std::uint32_t>(env_int_value(env, name)); };
  // Only the Auto case has an empty map. This relies on measure_autotune_case returning the case's
  // own variables without the profiling ones it adds for the child; with those included, Auto
  // would be stored as Manual.
  s.mode = env.empty() ? RipPerformanceMode::Auto : RipPerformanceMode::Manual;
  s.parallel_sheets = parse_tristate_setting(env_tristate_text(env, "RYN_RIP_PARALLEL_SHEETS"));
  s.sheet_threads = count("RYN_RIP_SHEET_THREADS");
  s.parallel_channels = parse_tristate_setting(env_tristate_text(env, "RYN_RIP_PARALLEL_CHANNELS"));
  // No case sets a channel thread count, so a count copied from the request must not remain in the
  // measured profile.
  s.channel_threads = 0;
  s.parallel_rows = parse_tristate_setting(env_tristate_text(env, "RYN_RIP_PARALLEL_ROWS"));
  s.row_threads = count("RYN_RIP_ROW_THREADS");
  s.max_concurrent_jobs = count("RYN_RIP_MAX_CONCURRENT_JOBS");
  const bool custom = request.workload == "custom";
  s.autotune.generated_at = local_time_text();
  s.autotune.machine = autotune_machine_text();
  s.autotune.workload = (custom ? request.folder_path : "generated:" + request.workload) +
                        "; preset=" + request.preset + "; qty=" + std::to_string(request.qty);
  s.autotune.case_name = result.name;
  s.autotune_inputs.workload = request.workload;
  s.autotune_inputs.preset = request.preset;
  s.autotune_inputs.qty = request.qty;
  s.autotune_inputs.folder_path = custom ? request.folder_path : std::string();
  // Normalizes last, so that the fields filled in above go through it too.
  return normalize_rip_performance_settings(s, 0);
}

std::optional<fs::path> autotune_base_folder() {
  const AppPathResult temp = temp_home(product_app_dir_name());
  if (!temp.ok || temp.path.empty()) return std::nullopt;
  return fs::path(temp.path) / "ryn_rip_gui_autotune";
}

// Returns false when either path cannot be resolved, which makes remove_path_within refuse the
// delete. A path equal to the base counts as within it.
bool path_is_within(const fs::path& base, const fs::path& path) {
  std::error_code ec;
  const fs::path b = fs::weakly_canonical(base, ec);
  if (ec) return false;
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  std::string bs = b.string();
  const std::string ps = p.string();
  while (bs.size() > 1 && bs.back() == '/') bs.pop_back();
  // A matching prefix is not enough: "/t/a" is a prefix of "/t/ab", and only the separator test on
  // the next line rejects that neighbour.
  if (ps.size() < bs.size() || ps.compare(0, bs.size(), bs) != 0) return false;
  return ps.size() == bs.size() || ps[bs.size()] == '/' || bs == "/";
}

// Refusals and delete errors are both silent, so callers cannot tell whether anything was removed.
// Passing the base itself as the path deletes the whole base folder.
void remove_path_within(const fs::path& base, const fs::path& path) {
  if (base.empty() || path.empty() || !path_is_within(base, path)) return;
  std::error_code ec;
  // remove_all deletes symbolic links themselves and never follows them.
  fs::remove_all(path, ec);
}

void remove_stale_autotune_runs(const fs::path& base) {
  const auto now = fs::file_time_type::clock::now();
  // Iteration errors throw (construction and increment without an error_code).
  for (const fs::directory_entry& entry : fs::directory_iterator(base)) {
    std::error_code ec;
    // is_directory follows links, so the separate symlink test is needed to leave links to folders
    // alone.
    if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    if (entry.path().filename().string().rfind("run_", 0) != 0) continue;
    const auto written = entry.last_write_time(ec);
    if (ec) continue;
    // A folder's write time moves on when an entry is added or removed directly inside it, so each
    // new case folder makes a running autotune look young again.
    if (now - written > std::chrono::hours(24)) remove_path_within(base, entry.path());
  }
}

RipPerformanceAutotuneResult run_rip_autotune(const RipPerformanceAutotuneRequest& request,
                                              const RipPerformanceAutotuneCallbacks& callbacks) {
  RipPerformanceAutotuneResult result;
  RipPerformanceAutotuneRequest work = request;
  work.settings = normalize_rip_performance_settings(request.settings, 0);
  // The inputs are placed into the settings so that the second normalization covers them; the run
  // then uses the normalized workload, preset and quantity read back below.
  work.settings.autotune_inputs = RipAutotuneInputs{request.workload, request.folder_path, request.preset, request.qty};
  work.settings = normalize_rip_performance_settings(work.settings, 0);
  work.workload = work.settings.autotune_inputs.workload;
  work.preset = work.settings.autotune_inputs.preset;
  work.qty = work.settings.autotune_inputs.qty;
  // Until a winner is found, every return hands back these normalized settings, without a measured
  // profile.
  result.settings = work.settings;

  if (work.workload == "custom") {
    std::error_code ec;
    if (work.folder_path.empty() || !fs::is_directory(fs::path(work.folder_path), ec)) {
      result.message = "Select an existing benchmark folder first.";
      notify_status(callbacks, result.message, true);
      return result;
    }
  }
  report(result, callbacks, "Autotune is running. Progress is shown in the log.", false);

  const std::optional<fs::path> base = autotune_base_folder();
  if (!base) {
    report(result, callbacks, "Cannot locate Windows temp folder for autotune.", true);
    return result;
  }
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Process id and milliseconds keep concurrent runs apart, and the "run_" prefix is what
  // remove_stale_autotune_runs looks for.
  const fs::path run = *base / ("run_" + std::to_string(::getpid()) + "_" + std::to_string(millis));
  std::error_code ec;
  fs::create_directories(*base, ec);
  if (!ec) remove_stale_autotune_runs(*base);
  // create_directory returns false without an error when the folder already exists, so both are
  // tested and a run never adopts an existing folder.
  if (!fs::create_directory(run, ec) || ec) {
    report(result, callbacks, "Cannot create autotune temp folder.", true);
    return result;
  }
  AutotuneRunFolderGuard guard{*base, run, true};

  fs::path source;
  if (work.workload == "custom") {
    source = fs::path(work.folder_path);
  } else {
    source = run / "source";
    std::string error;
    if (!generate_synthetic_workload(work, source, callbacks, error)) {
      report(result, callbacks, error.empty() ? "Synthetic workload generation failed." : error, true);
      return result;
    }
  }

  const std::vector<AutotuneCase> cases = autotune_cases_for_preset(work.preset);
  result.cases.reserve(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const AutotuneCase& c = cases[i];
    if (is_cancelled(callbacks)) {
      report(result, callbacks, kCancelled, true);
      return result;
    }
    const std::string text =
        "Running case " + c.name + " (" + std::to_string(i + 1) + "/" + std::to_string(cases.size()) + ")";
    notify_status(callbacks, text, false);
    if (callbacks.log) {
      callbacks.log("");
      callbacks.log("=== " + text + " ===");
    }
    result.message = text;
    result.cases.push_back(measure_autotune_case(work, c, source, run / c.name, callbacks));
    // A cancel during the child makes measure_autotune_case return normally, so it is noticed
    // here. The interrupted case is already in result.cases, but no recommendation is made.
    if (is_cancelled(callbacks)) {
      report(result, callbacks, kCancelled, true);
      return result;
    }
    const AutotuneCaseResult& r = result.cases.back();
    if (callbacks.log) {
      callbacks.log(r.measured ? "case " + r.name + " elapsed=" + double_to_text(r.elapsed_seconds) +
                                     "s exit=" + std::to_string(r.exit_code)
                               : "case " + r.name + " failed exit=" + std::to_string(r.exit_code) + " " + r.error);
    }
  }
  write_summary(run / "summary.txt", result.cases);

  const AutotuneCaseResult* fastest = nullptr;
  const AutotuneCaseResult* auto_case = nullptr;
  for (const auto& r : result.cases) {
    // Both conditions are needed: a child may print a time and still fail, or exit with 0 without
    // a readable time.
    if (!r.measured || r.exit_code != 0) continue;
    if (fastest == nullptr || r.elapsed_seconds < fastest->elapsed_seconds) fastest = &r;
    if (r.name == "auto" && auto_case == nullptr) auto_case = &r;
  }
  // The margin applies only when Auto has a valid time. If Auto failed, the fastest manual case
  // wins outright.
  if (fastest != nullptr && auto_case != nullptr && fastest != auto_case) {
    // With Auto at 10.0 s, a manual 9.8 s gains 2 % and Auto is kept, while 9.5 s gains 5 % and
    // wins.
    const double gain = (auto_case->elapsed_seconds - fastest->elapsed_seconds) / auto_case->elapsed_seconds * 100.0;
    if (gain < kMinimumGainPercent) fastest = auto_case;
  }
  if (fastest == nullptr) {
    report(result, callbacks, "Autotune failed: all benchmark cases failed.", true);
    return result;
  }
  result.settings = settings_from_autotune_case(work, *fastest);
  result.message = autotune_recommendation_text(*fastest);
  result.success = true;
  if (callbacks.log) {
    callbacks.log("");
    callbacks.log(result.message);
  }
  notify_status(callbacks, result.message, false);
  return result;
}

}  // namespace ryn
