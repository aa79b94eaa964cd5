#pragma once

// Shared pieces of the updater tests: a UpdaterUi that records what it is asked, ZIP archives
// written entry by entry (with the host and mode a Unix zip gives), small executable scripts
// that record how they were started, and a run of the built program with its own environment.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/file_bytes.h"
#include "support/wait_until.h"
#include "updater/closing.h"
#include "updater/updater_ui.h"

extern char** environ;

namespace updater_test {

namespace fs = std::filesystem;
using ryn::updater::UpdaterBoxAnswer;
using ryn::updater::UpdaterBoxIcon;

struct FakeUi : ryn::updater::UpdaterUi {
  struct Phase {
    std::string status, detail;
    int percent;
  };
  std::vector<Phase> phases;
  std::vector<std::string> progress;  // "role done/total"
  std::vector<std::string> boxes;     // every box's text, in order
  std::vector<UpdaterBoxIcon> icons;
  UpdaterBoxAnswer answer = UpdaterBoxAnswer::cancel;
  bool browser_works = true;
  bool clipboard_works = true;
  std::vector<std::string> opened;
  std::vector<std::string> copied;
  bool shown = false;
  int destroyed = 0;
  bool force_available = false;
  bool force_requested = false;
  std::function<void(const std::string& status)> on_phase;  // after a phase was recorded

  void set_phase(const std::string& s, const std::string& d, int p) override {
    shown = true;
    phases.push_back({s, d, p});
    if (on_phase) on_phase(s);
  }
  void report_download_progress(const std::string& role, std::uint64_t done, std::uint64_t total,
                                std::uint64_t) override {
    shown = true;
    progress.push_back(role + " " + std::to_string(done) + "/" + std::to_string(total));
  }
  bool window_shown() const override { return shown; }
  void destroy_window() override {
    if (!shown) return;
    shown = false;
    ++destroyed;
  }
  void set_force_close_available(bool a) override {
    force_available = a;
    if (!a) force_requested = false;
  }
  bool force_close_requested() const override { return force_requested; }
  void drain_events() override {}
  void show_box(const std::string& text, UpdaterBoxIcon icon) override {
    boxes.push_back(text);
    icons.push_back(icon);
  }
  UpdaterBoxAnswer ask_yes_no_cancel(const std::string& text, UpdaterBoxIcon icon) override {
    boxes.push_back(text);
    icons.push_back(icon);
    return answer;
  }
  bool open_in_browser(const std::string& url) override {
    opened.push_back(url);
    return browser_works;
  }
  bool copy_text_to_clipboard(const std::string& text) override {
    copied.push_back(text);
    return clipboard_works;
  }
};

struct ZipItem {
  std::string name;
  std::string data;
  std::uint32_t unix_mode = 0;  // 0: made on a FAT host without a mode
  bool deflate = true;
};

inline std::string zip_bytes(const std::vector<ZipItem>& items) {
  auto le16 = [](std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  auto le32 = [&](std::string& out, std::uint32_t v) {
    le16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    le16(out, static_cast<std::uint16_t>(v >> 16));
  };
  std::string out, central;
  for (const ZipItem& e : items) {
    std::string packed;
    const std::string* body = &e.data;  // stored entries are not copied
    if (e.deflate) {
      z_stream z{};
      deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      packed.assign(deflateBound(&z, static_cast<uLong>(e.data.size())), '\0');
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(e.data.data()));
      z.avail_in = static_cast<uInt>(e.data.size());
      z.next_out = reinterpret_cast<Bytef*>(packed.data());
      z.avail_out = static_cast<uInt>(packed.size());
      deflate(&z, Z_FINISH);
      packed.resize(z.total_out);
      deflateEnd(&z);
      body = &packed;
    }
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    const auto offset = static_cast<std::uint32_t>(out.size());
    std::string common;
    le16(common, 20);
    le16(common, 0);
    le16(common, e.deflate ? 8 : 0);
    le32(common, 0);
    le32(common, crc);
    le32(common, static_cast<std::uint32_t>(body->size()));
    le32(common, static_cast<std::uint32_t>(e.data.size()));
    le16(common, static_cast<std::uint16_t>(e.name.size()));
    le16(common, 0);
    le32(out, 0x04034b50);
    out += common;
    out += e.name;
    out += *body;
    le32(central, 0x02014b50);
    le16(central, static_cast<std::uint16_t>(e.unix_mode != 0 ? (3 << 8) | 30 : 20));
    central += common;
    le16(central, 0);  // comment
    le16(central, 0);  // disk
    le16(central, 0);  // internal attributes
    le32(central, e.unix_mode << 16);
    le32(central, offset);
    central += e.name;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  le32(out, 0x06054b50);
  le16(out, 0);
  le16(out, 0);
  le16(out, static_cast<std::uint16_t>(items.size()));
  le16(out, static_cast<std::uint16_t>(items.size()));
  le32(out, static_cast<std::uint32_t>(central.size()));
  le32(out, central_offset);
  le16(out, 0);
  return out;
}

inline void write_file(const fs::path& path, const std::string& bytes, mode_t mode = 0644) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  ::chmod(path.c_str(), mode);
}

// A shell script that writes its arguments, one a line, to `record` when it starts.
inline void write_recording_script(const fs::path& path, const fs::path& record) {
  write_file(path,
             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                 ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() + "'\n",
             0755);
}

#ifdef QELVO_UPDATER_PROGRAM  // in the updater's own test program
struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the built updater with exactly `arguments` and `environment`; waits for it.
inline ProgramRun run_program(const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment, const fs::path& scratch) {
  fs::create_directories(scratch);
  const std::string out_path = (scratch / "stdout.txt").string();
  const std::string err_path = (scratch / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> args = arguments;
  args.insert(args.begin(), QELVO_UPDATER_PROGRAM);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = environment;
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  ProgramRun run;
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = qelvo_test::read_all(out_path);
  run.err = qelvo_test::read_all(err_path);
  return run;
}
#endif

// Stand-in programs the test starts (each leading its own process group) and ends with their
// whole group, so a shell's background child cannot outlive the test and hold its output pipe.
class StandIns {
 public:
  StandIns() = default;
  StandIns(const StandIns&) = delete;
  StandIns& operator=(const StandIns&) = delete;
  ~StandIns() {
    for (const pid_t pid : started_) {
      ::kill(-pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
  }
  // Starts `program` with `args` and waits until it runs that file; SIGTERM stays blocked in it
  // when `ignore_term`.
  pid_t start(const fs::path& program, std::vector<std::string> args, bool ignore_term = false) {
    args.insert(args.begin(), program.string());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t mask;
    sigemptyset(&mask);
    if (ignore_term) sigaddset(&mask, SIGTERM);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ) != 0) pid = 0;
    posix_spawnattr_destroy(&attr);
    if (pid == 0) return 0;
    started_.push_back(pid);
    const std::string image = fs::weakly_canonical(program).string();
    qelvo_test::wait_until([&] { return ryn::updater::query_process_image_path(pid) == image; });
    return pid;
  }
  // Reaps an ended stand-in; true when it ended by `signal`.
  static bool ended_by(pid_t pid, int signal) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == signal;
  }

 private:
  std::vector<pid_t> started_;
};

}  // namespace updater_test
