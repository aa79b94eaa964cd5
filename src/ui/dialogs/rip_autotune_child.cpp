// One autotune case: this program's --nest-bench command run as a child process with the case's
// RIP tuning variables, its output read into the autotune log line by line, its elapsed time
// read from the output and its printer files deleted afterwards.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/platform_paths.h"
#include "core/process_runner.h"
#include "settings/device_catalog.h"
#include "settings/job_settings_tokens.h"
#include "ui/dialogs/rip_autotune.h"

// Runs one benchmark case in a child process and reduces it to an exit code, the output and an
// elapsed time. measure_autotune_case builds the arguments and environment, and run_autotune_case
// starts the child and polls it while a second thread drains the pipe. That reader cuts the output
// into lines and queues them under a mutex; the polling thread takes them out and calls the log
// callback. The complete output is read only after the reader is joined, then searched for the
// time. The test override of the program path is the one shared setting and has its own mutex.
extern char** environ;

namespace ryn {
namespace {

namespace fs = std::filesystem;

std::mutex g_program_mutex;
// Guarded by g_program_mutex; empty means the program beside the running one.
fs::path g_program_override;

constexpr std::string_view kCancelledText = "Autotune cancelled.";

// Works on ASCII letters only, so name comparisons do not change with the process locale.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

bool istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// The variables a case sets (or, for Auto, leaves to the RIP's own decision): the operator's
// values of them must not reach the child.
bool is_replaced_variable(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "RYN_RIP_PROFILE",         "RYN_RIP_PROFILE_JSONL", "RYN_RIP_PARALLEL_SHEETS",
      "RYN_RIP_SHEET_THREADS",   "RYN_RIP_PARALLEL_CHANNELS", "RYN_RIP_PARALLEL_ROWS",
      "RYN_RIP_ROW_THREADS",     "RYN_RIP_MAX_CONCURRENT_JOBS"};
  for (const auto known : kNames) {
    if (iequals(name, known)) return true;
  }
  // Everything with this prefix is dropped, while the names above must match in full.
  return istarts_with(name, "RYN_RIP_GUI_AUTOTUNE_");
}

// "error=" + the number + " (" + the C-locale system text + ")".
std::string errno_text(int number) {
  if (number == 0) return "0";
  std::string text = "error=" + std::to_string(number);
  const std::string system = system_error_text(number);
  if (!system.empty()) text += " (" + system + ")";
  return text;
}

// Lines the reader thread cut off the child's output, waiting to be logged on the runner's thread.
struct ChildOutputCapture {
  // Stays open until the reader is joined; run_autotune_case closes it.
  int fd = -1;
  std::string output;  // written by the reader only; read after it is joined
  // The start of a line whose newline has not arrived yet; touched by the reader only.
  std::string partial;
  // Protects `pending` alone, the one member that both threads use while the child runs.
  std::mutex mutex;
  std::vector<std::string> pending;
};

// Drops one trailing carriage return, so lines ending in CR LF are logged like those ending in LF.
void push_line(ChildOutputCapture& capture, std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const std::lock_guard lock(capture.mutex);
  capture.pending.push_back(std::move(line));
}

// Blocks in read() until the pipe's write ends are closed. Chunks need not end at line ends:
// "a=1\nb=" followed by "2\n" queues "a=1", keeps "b=" in `partial` and then queues "b=2".
void read_child_output(ChildOutputCapture& capture) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(capture.fd, buffer, sizeof buffer);
    // A signal can interrupt read() without any data being lost, so the call is repeated; other
    // errors end the loop just like the end of the output.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    capture.output.append(buffer, static_cast<std::size_t>(n));
    capture.partial.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t lf = capture.partial.find('\n'); lf != std::string::npos;
         lf = capture.partial.find('\n', start)) {
      push_line(capture, capture.partial.substr(start, lf - start));
      start = lf + 1;
    }
    capture.partial.erase(0, start);
  }
  // A last line without a newline would otherwise be missing from the log.
  if (!capture.partial.empty()) push_line(capture, std::move(capture.partial));
  capture.partial.clear();
}

// Runs on the thread that waits for the child, so `log` is never called by the reader thread
// nor with the mutex held.
void flush_child_output_lines(ChildOutputCapture& capture, const RipPerformanceAutotuneCallbacks& callbacks) {
  std::vector<std::string> lines;
  {
    const std::lock_guard lock(capture.mutex);
    // Swapping keeps the lock short, so a slow log callback does not hold up the reader.
    lines.swap(capture.pending);
  }
  // Tested after the swap, so the queue is emptied even when nobody logs; the text is still kept
  // in `output`.
  if (!callbacks.log) return;
  for (const auto& line : lines) callbacks.log(line);
}

}  // namespace

// Returns a copy made under the lock, so a later change of the override does not affect a case
// that already has its path.
fs::path autotune_program_path() {
  {
    const std::lock_guard lock(g_program_mutex);
    if (!g_program_override.empty()) return g_program_override;
  }
  const AppPathResult folder = executable_directory();
  return fs::path(folder.ok ? folder.path : std::string()) / "qelvo_gui";
}

void set_autotune_program_for_testing(const fs::path& program) {
  const std::lock_guard lock(g_program_mutex);
  g_program_override = program;
}

// Source folder and output base are positional and directly follow the command; the rest are
// options. ICC and choke get an argument only when they are switched off.
std::vector<std::string> build_nest_bench_arguments(const RipPerformanceAutotuneRequest& request,
                                                    const fs::path& source, const fs::path& program,
                                                    const fs::path& output_base) {
  const JobSettings& job = request.job_settings;
  std::vector<std::string> args{program.string(), "--nest-bench", source.string(), output_base.string(),
                                "--qty", std::to_string(request.qty), "--head", print_head_name(job.device.head),
                                "--mode",
                                job.print_mode.id.empty() ? default_print_mode_id(job.device) : job.print_mode.id,
                                "--sheet-width", double_to_text(job.sheet_width_in),
                                "--max-length", double_to_text(job.max_length_in),
                                "--gap", double_to_text(job.nesting_gap_in)};
  if (!job.icc.enabled) args.emplace_back("--no-icc");
  if (!job.white_choke_enabled) args.emplace_back("--no-choke");
  std::string white = white_generation_mode_name(job.white_generation_mode);
  std::transform(white.begin(), white.end(), white.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  // The lowercased mode name has no hyphen, but the option's value is spelled with one.
  if (white == "spotonly") white = "spot-only";
  args.emplace_back("--white-generation");
  args.push_back(white);
  return args;
}

std::vector<std::string> build_child_environment(const std::map<std::string, std::string>& child_environment) {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // The search starts at position 1, so an entry that begins with "=" keeps that sign in its
    // name instead of getting an empty name.
    const std::size_t eq = entry.find('=', 1);
    const std::string_view name = eq == std::string_view::npos ? entry : entry.substr(0, eq);
    if (is_replaced_variable(name)) continue;
    // A case's own variable replaces an inherited one of the same name.
    if (child_environment.count(std::string(name)) != 0) continue;
    entries.emplace_back(entry);
  }
  // Appended after the filtering, so a variable set by the case does not appear next to an
  // inherited one of the same name.
  for (const auto& [name, value] : child_environment) entries.push_back(name + "=" + value);
  return entries;
}

// Starts the child, logs its output while waiting and returns once it has ended or was cancelled.
// A failed start leaves the exit code at -1 and puts the reason in `error`; an empty argument list
// gives -1 without a text.
ChildRunResult run_autotune_case(const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::string>& child_environment,
                                 const RipPerformanceAutotuneCallbacks& callbacks) {
  ChildRunResult result;
  if (arguments.empty()) return result;
  ProcessRequest request;
  request.executable = arguments.front();
  request.arguments.assign(arguments.begin() + 1, arguments.end());
  request.capture_output = true;
  request.inherit_stdin = true;
  request.environment = build_child_environment(child_environment);
  ProcessStart start = ProcessRunner::start(request);
  if (!start.child.started()) {
    const std::string call = start.error == "pipe2 failed." ? "pipe2" : "posix_spawn";
    result.error = call + " failed: " + errno_text(start.spawn_errno);
    return result;
  }
  ChildOutputCapture capture;
  capture.fd = start.output_fd;
  // A separate reader is needed because a pipe holds a limited amount: with nobody reading, a
  // talkative child would block and never end. `capture` is declared before the thread and
  // outlives it, because the join comes before the return.
  std::thread reader([&capture] { read_child_output(capture); });
  ChildProcess& child = start.child;
  for (;;) {
    // The 100 ms wait sets the pace for log lines and for noticing a cancel.
    const bool ended = child.wait_for(std::chrono::milliseconds(100));
    flush_child_output_lines(capture, callbacks);
    // A child that has already ended keeps its real exit code, even if a cancel arrives at the
    // same moment.
    if (!ended && callbacks.is_cancelled && callbacks.is_cancelled()) {
      // Ends the whole process group, since any process still holding the pipe open would keep the
      // join below waiting.
      child.kill_group();
      flush_child_output_lines(capture, callbacks);
      result.exit_code = static_cast<int>(kProcessCancelledExitCode);
      result.error = kCancelledText;
      break;
    }
    if (ended) {
      result.exit_code = static_cast<int>(child.exit_code());
      break;
    }
  }
  // The child's group is gone, so the pipe's write ends are closed and the reader sees its end.
  reader.join();
  // Picks up the lines queued after the last poll, including an unterminated last one.
  flush_child_output_lines(capture, callbacks);
  ::close(capture.fd);
  result.output = std::move(capture.output);
  return result;
}

// Uses the first occurrence of the key and returns nullopt when the key is missing or no number
// follows it.
std::optional<double> parse_bench_elapsed_seconds(const std::string& output) {
  static constexpr std::string_view kKey = "bench_elapsed_s=";
  const std::size_t at = output.find(kKey);
  if (at == std::string::npos) return std::nullopt;
  std::size_t end = at + kKey.size();
  // Cuts out the run of characters a number can contain: "bench_elapsed_s=12.5s" leaves "12.5".
  while (end < output.size() && std::string_view("0123456789.eE+-").find(output[end]) != std::string_view::npos) {
    ++end;
  }
  const std::string number = output.substr(at + kKey.size(), end - at - kKey.size());
  if (number.empty()) return std::nullopt;
  // strtod semantics in the C locale, whatever the process locale is.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  char* stop = nullptr;
  // strtod_l sets errno only on a range error, so an older value must be cleared first.
  errno = 0;
  const double value = ::strtod_l(number.c_str(), &stop, c_locale);
  // Rejects text without a number, such as a lone "-", and values out of range, such as "1e999".
  if (stop == number.c_str() || errno == ERANGE) return std::nullopt;
  return value;
}

// Runs after each case, so large print data does not pile up in the run folder while later cases
// are measured. Files that cannot be deleted are skipped, and a missing folder is no error.
void remove_printer_files(const fs::path& case_folder) {
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(case_folder, ec);
  if (ec) return;
  // The closing slash keeps a neighbour such as "rows_40" from matching the folder "rows_4".
  const std::string prefix = base.string() + "/";
  for (fs::recursive_directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    std::string ext = it->path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (ext != ".prt" && ext != ".prn") continue;
    // is_regular_file follows links, so the resolved path is checked as well: a link to a file
    // outside the case folder is left alone.
    const fs::path file = fs::weakly_canonical(it->path(), ignored);
    if (ignored || file.string().rfind(prefix, 0) != 0) continue;
    fs::remove(it->path(), ignored);
  }
  if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("cannot walk autotune case folder", base, ec);
}

// A failure before the child starts returns with `measured` false and exit code -1, which the
// runner logs as a failed case before it goes on to the next one.
AutotuneCaseResult measure_autotune_case(const RipPerformanceAutotuneRequest& request,
                                         const AutotuneCase& autotune_case, const fs::path& source,
                                         const fs::path& case_folder,
                                         const RipPerformanceAutotuneCallbacks& callbacks) {
  AutotuneCaseResult result;
  result.name = autotune_case.name;
  result.environment = autotune_case.environment;
  const fs::path program = autotune_program_path();
  // exists() throws for failures other than "not found".
  if (!fs::exists(program)) {
    result.error = "qelvo_gui not found for the embedded autotune workload.";
    return result;
  }
  std::error_code ec;
  fs::create_directories(case_folder, ec);
  if (ec || !fs::is_directory(case_folder, ec)) {
    result.error = "cannot create autotune output directory";
    return result;
  }
  // The profiling variables go into a copy. result.environment must hold only the case's own
  // variables, because an empty map there marks the Auto case.
  std::map<std::string, std::string> environment = autotune_case.environment;
  environment["RYN_RIP_PROFILE"] = "1";
  environment["RYN_RIP_PROFILE_JSONL"] = (case_folder / "profile.jsonl").string();
  const auto arguments = build_nest_bench_arguments(request, source, program, case_folder / "out");
  ChildRunResult child = run_autotune_case(arguments, environment, callbacks);
  result.exit_code = child.exit_code;
  result.output = std::move(child.output);
  result.error = std::move(child.error);
  if (const auto elapsed = parse_bench_elapsed_seconds(result.output)) {
    result.elapsed_seconds = *elapsed;
    // Set even when the exit code is not 0; the runner checks both before it compares times.
    result.measured = true;
  }
  remove_printer_files(case_folder);
  return result;
}

}  // namespace ryn
