/*
 * Records a fatal signal in the dying process and turns that record into a report later.
 * initialize_diagnostics_with chooses the folders, opens the log, prepares fixed texts for the
 * signal handler and installs the handlers once. On a crash the handler writes key=value lines and
 * a backtrace to a record file, then passes the signal on. recover_crash_records reads such files,
 * writes a text report, queues it, marks the session and deletes the record. Normal code shares
 * g_options_mutex, while the handler reads only g_crash and the saved signal actions, without a
 * lock.
 */
#include "core/diagnostics_crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "core/build_identity.h"
#include "core/diagnostics_redaction.h"
#include "core/diagnostics_report.h"
#include "core/json_file_io.h"
#include "core/logger.h"
#include "core/platform_paths.h"
#include "core/signal_default.h"
#include "core/utf8_path.h"

namespace ryn {
namespace fs = std::filesystem;
namespace {

// Everything the signal handler touches is prepared here, in fixed buffers: the handler takes
// no lock, allocates nothing and calls only async-signal-safe functions (backtrace is warmed up
// once at initialisation so that its first call does not load libgcc inside the handler).
constexpr std::size_t kPathBytes = 4096;
constexpr std::size_t kHeaderBytes = 16384;
constexpr std::size_t kReasonBytes = 2048;
// The position in this list is also the position in g_previous_actions, so the two must stay in
// step.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Each text that can change while the program runs has two halves and an index naming the half to
// read. The terminate reason has one buffer, guarded by a flag that is raised once the text is
// complete.
struct CrashBuffers {
  char record_path[2][kPathBytes] = {};
  char session_path[2][kPathBytes] = {};
  char header[2][kHeaderBytes] = {};
  std::atomic<int> record_index{0};
  std::atomic<int> session_index{0};
  std::atomic<int> header_index{0};
  char terminate_reason[kReasonBytes] = {};
  std::atomic<bool> terminate_reason_set{false};
  // Set by the first crash and not cleared again, so a second fault, in another thread or in the
  // handler itself, does not write over the first record.
  std::atomic_flag writing = ATOMIC_FLAG_INIT;
};

CrashBuffers g_crash;
// Stack for the signal handler, so that a crash caused by an exhausted normal stack can still be
// recorded.
alignas(16) char g_alt_stack[65536];
struct sigaction g_previous_actions[sizeof kCrashSignals / sizeof kCrashSignals[0]];
std::terminate_handler g_previous_terminate = nullptr;
std::once_flag g_install_once;

std::mutex g_options_mutex;  // guards the option texts and the prepared names below
std::string g_app_name = "QELVO";
std::string g_base_name = "qelvo";
std::string g_crash_dir;

// Copies text into a prepared buffer, cut so that a terminating NUL always fits.
void copy_into(char* buffer, std::size_t size, std::string_view text) {
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Writes into the inactive half of a double buffer, then switches, so a crash at any moment
// reads a complete text.
void publish(char (*buffers)[kPathBytes], std::atomic<int>& index, std::string_view text) {
  // With index 0 the text goes into half 1 and the index follows. Calls for one buffer pair must
  // not overlap, since both would pick the same half.
  const int next = 1 - index.load();
  copy_into(buffers[next], kPathBytes, text);
  index.store(next);
}

// --- async-signal-safe output -------------------------------------------------------------

void put(int fd, const char* text) {
  std::size_t n = std::strlen(text);
  // write may take only part of the text, so the loop goes on with the rest. An error ends it, and
  // the record then lacks this piece rather than the handler spinning.
  while (n > 0) {
    const ssize_t w = ::write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

void put_unsigned(int fd, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so 24 bytes hold it with its NUL. Digits are filled in
  // from the end: 42 puts '2' at index 22 and '4' at 21.
  char digits[24];
  int i = 23;
  digits[i] = '\0';
  // The body runs once even for zero, which therefore prints as "0" and not as nothing.
  do {
    digits[--i] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  put(fd, digits + i);
}

void put_hex(int fd, std::uint64_t value) {
  // Sixteen digits, "0x" and the NUL need 19 bytes. 255 comes out as "0xFF".
  char digits[24];
  int i = 23;
  digits[i] = '\0';
  do {
    digits[--i] = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  digits[--i] = 'x';
  digits[--i] = '0';
  put(fd, digits + i);
}

// The record is put together from such small writes because printf-style formatting is not
// async-signal-safe.
void put_line(int fd, const char* key, const char* value) {
  put(fd, key);
  put(fd, value);
  put(fd, "\n");
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

void put_registers(int fd, void* context) {
  // Without a context the record simply has no register lines, which the reader accepts.
  if (context == nullptr) return;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  static const struct {
    const char* name;
    int index;
  } kRegs[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX},
               {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
               {"rdi", REG_RDI}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10},
               {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
               {"r15", REG_R15}, {"efl", REG_EFL}};
  for (const auto& reg : kRegs) {
    put(fd, "register_");
    put(fd, reg.name);
    put(fd, "=");
    // gregs holds signed values; the cast lets a value with its top bit set print as plain hex.
    put_hex(fd, static_cast<std::uint64_t>(uc->uc_mcontext.gregs[reg.index]));
    put(fd, "\n");
  }
#elif defined(__aarch64__)
  put(fd, "register_pc=");
  put_hex(fd, uc->uc_mcontext.pc);
  put(fd, "\nregister_sp=");
  put_hex(fd, uc->uc_mcontext.sp);
  put(fd, "\n");
  // x0 to x30 are the 31 general registers; the stack pointer and program counter are separate
  // members and are written above.
  for (int i = 0; i < 31; ++i) {
    put(fd, "register_x");
    put_unsigned(fd, static_cast<std::uint64_t>(i));
    put(fd, "=");
    put_hex(fd, uc->uc_mcontext.regs[i]);
    put(fd, "\n");
  }
#else
  (void)uc;
#endif
}

// The pieces go to the file directly, without a buffer, and in order of risk: the prepared header
// and simple numbers first, the stack walk last. If walking a damaged stack faults again, what was
// written before it is kept.
void write_crash_record(int sig, const siginfo_t* info, void* context) {
  // A file of its own: whatever stands at the name (a stale record the start did not take, a
  // second name of another file, a FIFO) goes first, and the record never waits to be written.
  const char* path = g_crash.record_path[g_crash.record_index.load()];
  (void)::unlink(path);
  // O_EXCL makes the open fail if something takes the name again after the unlink. Mode 0600
  // limits the record, with its paths and addresses, to its owner.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // recover_crash_records looks for exactly this first line and deletes a record that lacks it, so
  // both places must change together.
  put(fd, "QELVO crash record\n");
  put(fd, g_crash.header[g_crash.header_index.load()]);
  put(fd, "time_unix=");
  put_unsigned(fd, static_cast<std::uint64_t>(now.tv_sec < 0 ? 0 : now.tv_sec));
  // put_unsigned ends without a line feed, so the next key brings the one that closes the line
  // before it.
  put(fd, "\npid=");
  put_unsigned(fd, static_cast<std::uint64_t>(::getpid()));
  put(fd, "\nthread_id=");
  put_unsigned(fd, static_cast<std::uint64_t>(::syscall(SYS_gettid)));
  put(fd, "\nsignal=");
  put_unsigned(fd, static_cast<std::uint64_t>(sig));
  put_line(fd, "\nsignal_name=", signal_name(sig));
  put(fd, "signal_code=");
  // si_code can be negative, as with the -6 (SI_TKILL) of an abort. Going through a 32-bit
  // unsigned it is recorded as 4294967290.
  put_unsigned(
      fd, static_cast<std::uint64_t>(info != nullptr ? static_cast<unsigned>(info->si_code) : 0u));
  put(fd, "\nfault_address=");
  // The address has a meaning for memory, instruction and arithmetic faults; for SIGABRT this part
  // of siginfo holds other data.
  put_hex(fd, reinterpret_cast<std::uintptr_t>(info != nullptr ? info->si_addr : nullptr));
  put(fd, "\n");
  // handle_terminate ends in abort, so its reason belongs to a SIGABRT. Other signals name
  // themselves as the reason.
  if (sig == SIGABRT && g_crash.terminate_reason_set.load()) {
    put_line(fd, "reason=", g_crash.terminate_reason);
  } else {
    put(fd, "reason=Fatal signal ");
    put(fd, signal_name(sig));
    put(fd, "\n");
  }
  // Lets recovery find the session file that belongs to this crash; empty when no session was
  // published.
  put_line(fd, "session_file=", g_crash.session_path[g_crash.session_index.load()]);
  put_registers(fd, context);
  // Must come after the key=value lines, because the reader takes whatever follows this marker as
  // backtrace text.
  put(fd, "=== backtrace ===\n");
  // At most 64 frames, innermost first, so the handler's own frames are at the top.
  // backtrace_symbols_fd writes them straight to the file, whereas backtrace_symbols would
  // allocate memory.
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, fd);
  ::fsync(fd);
  ::close(fd);
}

void crash_signal_handler(int sig, siginfo_t* info, void* context) {
  // The previous handler may return to the interrupted code, which must find errno as it was.
  const int saved_errno = errno;
  if (!g_crash.writing.test_and_set()) write_crash_record(sig, info, context);
  // Hand the signal on: to the handler that was there before, else to the default action.
  std::size_t slot = 0;
  // The handler is installed only for signals in the list, so the search ends on a valid slot.
  while (slot < sizeof kCrashSignals / sizeof kCrashSignals[0] && kCrashSignals[slot] != sig)
    ++slot;
  const struct sigaction& previous = g_previous_actions[slot];
  // SA_SIGINFO tells which of the two function pointers is the valid one; they may share the same
  // storage, so the flag is checked before either is used.
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    errno = saved_errno;
    previous.sa_sigaction(sig, info, context);
    return;
  }
  // SIG_DFL and SIG_IGN are marker values, not functions to call. A signal that was ignored before
  // therefore goes on to the default action as well.
  if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
      previous.sa_handler != SIG_IGN) {
    errno = saved_errno;
    previous.sa_handler(sig);
    return;
  }
  // A fault that re-executes its instruction gets to the default action on its own.
  raise_with_default_action(sig);
  errno = saved_errno;
}

// Runs on the thread that called terminate. It may not allocate either; it only copies the
// reason into the prepared buffer, then carries on to the previous handler and abort, whose
// SIGABRT record carries the reason.
void handle_terminate() {
  char* reason = g_crash.terminate_reason;
  // Each later part is appended by copying to the current end with the remaining size, so a long
  // text is cut and still ends in a NUL. A runtime_error("bad") gives "std::terminate: bad".
  copy_into(reason, kReasonBytes, "std::terminate");
  // terminate can also be called with no exception in flight, for example by destroying a joinable
  // std::thread. A bare throw would then call terminate again.
  if (std::current_exception()) {
    try {
      throw;
    } catch (const std::exception& e) {
      const std::size_t used = std::strlen(reason);
      copy_into(reason + used, kReasonBytes - used, ": ");
      const std::size_t more = std::strlen(reason);
      copy_into(reason + more, kReasonBytes - more, e.what());
    } catch (...) {
      const std::size_t used = std::strlen(reason);
      copy_into(reason + used, kReasonBytes - used, ": unknown non-std exception");
    }
  }
  // The reason is one line in the record.
  for (char* c = reason; *c != '\0'; ++c) {
    if (*c == '\n' || *c == '\r') *c = ' ';
  }
  // Raised only after the text is complete, as the signal handler reads the buffer once it sees
  // the flag.
  g_crash.terminate_reason_set.store(true);
  // The comparison keeps this function from calling itself without end. A previous handler that
  // returns is followed by abort all the same.
  if (g_previous_terminate != nullptr && g_previous_terminate != handle_terminate)
    g_previous_terminate();
  std::abort();
}

void install_crash_handlers() {
  void* warm[4];
  ::backtrace(warm, 4);  // loads the unwinder now, not inside a handler
  stack_t stack{};
  stack.ss_sp = g_alt_stack;
  stack.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&stack, nullptr);
  for (std::size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
    struct sigaction action {};
    action.sa_sigaction = crash_signal_handler;
    // SA_SIGINFO selects the three-argument handler, and SA_ONSTACK makes it run on g_alt_stack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(kCrashSignals[i], &action, &g_previous_actions[i]);
  }
  g_previous_terminate = std::set_terminate(handle_terminate);
}

// Keeps the base name a single path component: "my app/x" becomes "my_app_x". Bytes outside ASCII
// become one underscore each, so a two-byte letter gives two.
std::string sanitized_base(const std::string& base) {
  std::string out = base.empty() ? std::string("qelvo") : base;
  for (char& c : out) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-' || c == '.')) {
      c = '_';
    }
  }
  return out;
}

// The record's name carries the process id; the crash time is written inside.
void prepare_record_path() {
  // The globals are copied under the lock, and the path is built and published after it is
  // released.
  std::string crash_dir, base;
  {
    std::lock_guard<std::mutex> lock(g_options_mutex);
    crash_dir = g_crash_dir;
    base = sanitized_base(g_base_name);
  }
  if (crash_dir.empty()) return;
  // For base "qelvo" and pid 1234 this is "qelvo_crash_pid1234.crashrecord". Recovery relies on
  // "_crash_" and on the extension to find the file, and on "_crash_pid" to get the base back.
  const std::string path = path_utf8(
      utf8_path(crash_dir) / (base + "_crash_pid" + std::to_string(::getpid()) + ".crashrecord"));
  publish(g_crash.record_path, g_crash.record_index, path);
}

void prepare_header(const DiagnosticsFolders& folders) {
  std::string app_name;
  {
    std::lock_guard<std::mutex> lock(g_options_mutex);
    app_name = g_app_name;
  }
  // The texts are fixed in advance because the handler could not build them: string streams
  // allocate.
  const BuildIdentity identity = build_identity();
  std::ostringstream out;
  out << "app_name=" << app_name << "\nversion=" << identity.version
      << "\nbuild_id=" << identity.build_id << "\nchannel=" << identity.channel
      << "\nplatform=" << identity.platform << "\narch=" << identity.arch
      << "\nexe_path=" << folders.exe_path << "\ninstall_dir=" << folders.install_dir
      << "\nlog_path=" << Logger::instance().current_log_path() << "\n";
  std::string text = out.str();
  if (text.size() >= kHeaderBytes) text.resize(kHeaderBytes - 1);
  // The same switch of halves as in publish, which only takes buffers of kPathBytes.
  const int next = 1 - g_crash.header_index.load();
  copy_into(g_crash.header[next], kHeaderBytes, text);
  g_crash.header_index.store(next);
}

// The folder above the configuration folder ("QELVO" inside it), as config_home finds it.
std::string app_data_folder() {
  const std::string override_home = get_environment_variable_utf8("QELVO_CONFIG_HOME");
  // Only absolute paths count; a relative value is passed over and the next variable is tried.
  if (!override_home.empty() && override_home.front() == '/') return override_home;
  const std::string xdg = get_environment_variable_utf8("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  const std::string home = get_environment_variable_utf8("HOME");
  if (!home.empty() && home.front() == '/') return path_utf8(utf8_path(home) / ".config");
  return {};
}

std::string join(const std::string& folder, const char* name) {
  // Without a folder the bare name is returned, which is relative to the current directory.
  return folder.empty() ? std::string(name) : path_utf8(utf8_path(folder) / name);
}

std::string executable_path() {
  char buffer[kPathBytes];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink adds no NUL and does not say when it cuts a path, so a result that fills the buffer
  // is treated as a failure.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

// The crashed process's own log lines: the last 4000 lines of at most the last 1 MiB of its log.
std::vector<std::string> log_file_tail(const std::string& path) {
  std::vector<std::string> lines;
  if (path.empty()) return lines;
  std::ifstream in(utf8_path(path), std::ios::binary);
  if (!in) return lines;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // A log of 3145728 bytes is read from offset 2097152, a shorter one than 1 MiB from its
  // beginning. The jump can land in the middle of a line, hence the dropped first line.
  const std::streamoff start = size > 1048576 ? size - 1048576 : 0;
  in.seekg(start);
  std::string line;
  if (start > 0) std::getline(in, line);  // a cut first line
  while (std::getline(in, line)) lines.push_back(line);
  if (lines.size() > 4000) lines.erase(lines.begin(), lines.end() - 4000);
  return lines;
}

struct CrashRecord {
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::string> registers;
  std::string backtrace;
  // The first field of a name wins, and a missing one reads as empty, so callers need no separate
  // check for records that were cut short.
  std::string get(const std::string& key) const {
    for (const auto& [k, v] : fields) {
      if (k == key) return v;
    }
    return {};
  }
};

// Reads back what write_crash_record wrote. Lines before the marker that have no "=", such as the
// title, are skipped.
CrashRecord parse_crash_record(const std::string& text) {
  CrashRecord record;
  std::istringstream in(text);
  std::string line;
  bool in_backtrace = false;
  while (std::getline(in, line)) {
    if (in_backtrace) {
      record.backtrace += line + "\n";
      continue;
    }
    if (line == "=== backtrace ===") {
      in_backtrace = true;
      continue;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    if (key.rfind("register_", 0) == 0) {
      // 9 is the length of "register_", so "register_rip=0x10" is kept as "rip=0x10"; the report
      // puts the prefix back.
      record.registers.push_back(line.substr(9));
    } else {
      // Split at the first "=", so a value may contain more of them: "reason=a=b" yields "a=b".
      record.fields.emplace_back(key, line.substr(eq + 1));
    }
  }
  return record;
}

// Only a session file of our own folder with our naming is rewritten.
bool is_session_file_of(const std::string& crash_dir, const std::string& session_file) {
  if (session_file.empty()) return false;
  // The path was read from a record on disk, so folder, name prefix and extension must match
  // before the file is rewritten. The comparison is made on the path text and does not resolve
  // links.
  const fs::path path = utf8_path(session_file);
  const std::string name = path_utf8(path.filename());
  return path.parent_path() == utf8_path(crash_dir) / "session_state" &&
         name.rfind("active_", 0) == 0 && path.extension() == ".json";
}

void mark_session_crash_captured(const std::string& crash_dir, const std::string& session_file) {
  if (!is_session_file_of(crash_dir, session_file)) return;
  nlohmann::json document;
  // A file that is missing, larger than the 524288 limit, malformed or not an object is left as it
  // is.
  if (read_json_file(session_file, 524288, document).status != JsonReadStatus::ok ||
      !document.is_object())
    return;
  // One member is set and the whole document written back, so the other contents of the session
  // survive.
  document["termination_state"] = "crash_captured";
  if (!write_json_file_replacing(session_file, document)) {
    log_diagnostics_failure("crash session mark", "write failed");
  }
}

}  // namespace

// Gives the same form as put_hex, 255 as "0xFF" and 0 as "0x0", but builds a std::string and so
// does not belong in the signal handler.
std::string format_hex(std::uint64_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "0x" + digits;
}

void log_crash_report_failure(std::string_view operation, std::string_view detail) {
  try {
    Logger::instance().log(LogCategory::diagnostics, LogLevel::WARN, "Crash report ", operation,
                           " failed: ", detail);
  } catch (...) {
  }
}

bool ensure_directory(const std::string& folder) {
  if (folder.empty()) return false;
  // An existing folder is no error for create_directories; the error code decides, and the check
  // after it confirms that the name really is a folder.
  std::error_code ec;
  fs::create_directories(utf8_path(folder), ec);
  if (ec) return false;
  return fs::is_directory(utf8_path(folder), ec);
}

// The preferred folder is taken when a probe file can be created and written in it. The fallback
// only has to exist or be creatable. If neither works, a name is still returned, so the result is
// empty only when both inputs are.
std::string choose_writable_folder(const std::string& preferred, const std::string& fallback,
                                   bool& preferred_taken) {
  preferred_taken = false;
  if (!preferred.empty() && ensure_directory(preferred)) {
    // A file of its own (mkstemp: created new, never a FIFO, a link or another file's name).
    std::string probe = path_utf8(utf8_path(preferred) / ".write_probe.XXXXXX");
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd >= 0) {
      // Creating a file can succeed where writing does not, for example on a full disc, so two
      // bytes are really written.
      const bool written = ::write(fd, "ok", 2) == 2;
      ::close(fd);
      ::unlink(probe.c_str());
      if (written) {
        preferred_taken = true;
        return preferred;
      }
    }
  }
  if (!fallback.empty() && ensure_directory(fallback)) return fallback;
  if (!preferred.empty()) return preferred;
  return fallback;
}

DiagnosticsFolders initialize_diagnostics(const DiagnosticsOptions& options) {
  return initialize_diagnostics_with(options, executable_path(), app_data_folder());
}

DiagnosticsFolders initialize_diagnostics_with(const DiagnosticsOptions& options,
                                               const std::string& exe_path,
                                               const std::string& app_data_dir) {
  {
    // Stored first, because prepare_header and prepare_record_path read both names from the
    // globals.
    std::lock_guard<std::mutex> lock(g_options_mutex);
    g_app_name = options.app_name;
    g_base_name = options.log_base_name;
  }
  DiagnosticsFolders result;
  result.exe_path = exe_path;
  if (!exe_path.empty()) result.install_dir = path_utf8(utf8_path(exe_path).parent_path());
  const std::string base =
      app_data_dir.empty() ? std::string() : path_utf8(utf8_path(app_data_dir) / "QELVO");
  const std::string install_logs =
      result.install_dir.empty() ? std::string() : join(result.install_dir, "logs");
  const std::string base_logs = base.empty() ? std::string() : join(base, "logs");
  // Logs prefer the folder beside the program and fall back to the user's data folder; the crash
  // folder below has the opposite preference.
  result.log_dir = choose_writable_folder(install_logs.empty() ? std::string("logs") : install_logs,
                                          base_logs.empty() ? std::string("logs") : base_logs,
                                          result.install_dir_logging);
  bool crash_preferred = false;
  result.crash_dir = choose_writable_folder(
      base.empty() ? std::string("crashes") : join(base, "crashes"),
      result.install_dir.empty() ? std::string("crashes") : join(result.install_dir, "crashes"),
      crash_preferred);
  Logger& logger = Logger::instance();
  const std::string log_base =
      options.log_base_name.empty() ? std::string("qelvo") : options.log_base_name;
  // log_path stays empty when the log file cannot be opened, and initialisation carries on.
  if (logger.set_log_file(result.log_dir, log_base)) result.log_path = logger.current_log_path();
  configure_log_filter(logger);
  store_diagnostics_folders(result);
  {
    // Has to precede prepare_record_path, which publishes nothing while the crash folder is empty.
    std::lock_guard<std::mutex> lock(g_options_mutex);
    g_crash_dir = result.crash_dir;
  }
  // Comes after set_log_file, because the header stores the logger's current path.
  prepare_header(result);
  prepare_record_path();
  // Handlers go in after the buffers are filled, so a crash right away finds a path and a header.
  // Once only: a second installation would save our own handler as the previous one, and passing a
  // signal on would then loop.
  std::call_once(g_install_once, install_crash_handlers);
  logger.log(LogLevel::INFO, "Diagnostics initialized: log='", result.log_path, "', crash_dir='",
             result.crash_dir,
             "', install_dir_logging=", result.install_dir_logging ? "true" : "false");
  return result;
}

void update_crash_capture_session(const std::string& session_file) {
  // A process started by fork keeps the parent's prepared names; refresh them with this pid.
  prepare_record_path();
  publish(g_crash.session_path, g_crash.session_index, session_file);
}

std::string crash_record_path() { return g_crash.record_path[g_crash.record_index.load()]; }

// Returns how many records were queued as reports. A record whose report cannot be queued is not
// counted and stays in the folder.
int recover_crash_records(const std::string& crash_dir) {
  const fs::path folder = utf8_path(crash_dir);
  std::error_code ec;
  if (crash_dir.empty() || !fs::is_directory(folder, ec)) return 0;
  std::vector<fs::path> records;
  fs::directory_iterator it(folder, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) throw fs::filesystem_error("directory_iterator::operator++", ec);
      // A separate error code, so that an entry whose type cannot be read is skipped without
      // disturbing the scan's own.
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec) || it->path().extension() != ".crashrecord") continue;
      if (path_utf8(it->path().filename()).find("_crash_") == std::string::npos) continue;
      records.push_back(it->path());
    }
  }
  // Names are collected before anything is deleted, so the scan does not walk a folder that is
  // changing, and sorting makes the order repeatable.
  std::sort(records.begin(), records.end());
  int count = 0;
  for (const fs::path& record_path : records) {
    const std::string text = read_text_prefix(path_utf8(record_path), 1048576);
    if (text.rfind("QELVO crash record\n", 0) != 0) {
      // Nothing was written (the crash happened while the record was opened): nothing to tell.
      std::error_code remove_ec;
      fs::remove(record_path, remove_ec);
      continue;
    }
    const CrashRecord record = parse_crash_record(text);
    long long crash_time = 0;
    // stoll throws on an empty or non-numeric text, as in a record that broke off early; the time
    // of recovery then stands in.
    try {
      crash_time = std::stoll(record.get("time_unix"));
    } catch (...) {
      crash_time = static_cast<long long>(std::time(nullptr));
    }
    std::string stem = path_utf8(record_path.stem());
    // The last match counts, so a base name that itself contains "_crash_pid" is kept whole:
    // "qelvo_crash_pid1234" gives "qelvo".
    const std::size_t pid_mark = stem.rfind("_crash_pid");
    const std::string base =
        pid_mark == std::string::npos ? std::string("qelvo") : stem.substr(0, pid_mark);
    // The name is built from the crash time and pid in the record, so a later attempt at the same
    // record replaces its report instead of adding another.
    const std::string report_path =
        path_utf8(folder / (base + "_crash_" + file_timestamp_at(crash_time) + "_" +
                            record.get("pid") + ".txt"));
    const std::string reason = record.get("reason");
    const std::string log_path = record.get("log_path");
    // Trouble with the text file is only logged; the report is still queued below.
    try {
      std::ofstream out(utf8_path(report_path), std::ios::binary | std::ios::trunc);
      if (!out.is_open()) {
        log_crash_report_failure("text open", "stream open failed");
      } else {
        out << "QELVO crash report\n"
            << "time_local=" << local_time_at(crash_time) << "\n"
            << "app_name=" << record.get("app_name") << "\n";
        for (const char* key :
             {"version", "build_id", "channel", "platform", "arch", "pid", "thread_id"}) {
          out << key << "=" << record.get(key) << "\n";
        }
        // Paths can contain a user's name, so they are redacted, as are the reason, the backtrace
        // and the log lines.
        for (const char* key : {"exe_path", "install_dir", "log_path"}) {
          out << key << "=" << redact_diagnostic_text(record.get(key)) << "\n";
        }
        // No dump file is made here, so these two fields are constant.
        out << "dump_path=\n"
            << "dump_written=false\n"
            << "reason=" << redact_diagnostic_text(reason) << "\n"
            << "signal=" << record.get("signal") << "\n"
            << "signal_name=" << record.get("signal_name") << "\n"
            << "signal_code=" << record.get("signal_code") << "\n"
            << "fault_address=" << record.get("fault_address") << "\n";
        for (const std::string& reg : record.registers) out << "register_" << reg << "\n";
        out << "\n=== backtrace ===\n" << redact_diagnostic_text(record.backtrace);
        out << "\n=== recent log tail ===\n";
        for (const std::string& line : log_file_tail(log_path))
          out << redact_diagnostic_text(line) << "\n";
        // Flushed first, because an error in writing buffered text would otherwise show only after
        // the check.
        out.flush();
        if (!out.good()) log_crash_report_failure("text write", "stream write failed");
      }
    } catch (const std::exception&) {
      log_crash_report_failure("text write", "std::exception");
    }
    DiagnosticsReportRequest request;
    request.kind = "crash";
    request.reason = reason;
    request.report_path = report_path;
    request.log_path = log_path;
    request.details = {{"dump_written", "false"}};
    if (!request.queue()) continue;  // the record stays for the next start
    // Reached only once the report is queued. The record is deleted last, so an interruption
    // before that leaves it for another attempt.
    ++count;
    mark_session_crash_captured(crash_dir, record.get("session_file"));
    std::error_code remove_ec;
    fs::remove(record_path, remove_ec);
  }
  return count;
}

}  // namespace ryn
