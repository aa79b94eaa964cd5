// The hot folder left alone as a shop leaves it: the real program (qelvo_gui, offscreen, its own
// configuration, cache, log and output folders) watches a folder into which files of every kind it
// takes are dropped at random moments - pictures (PNG, BMP), PDFs of one page, of a few pages and of
// hundreds, folders, ZIP archives, and a few broken files (a truncated PNG, an empty picture, a ZIP
// and a PDF that are neither) - while the program is killed with SIGKILL and started again every few
// minutes, files still coming while it is down. Each start runs in the next of four settings, in
// turn: "Add to RIP list" with the nests' Auto RIP box off, "Add and auto RIP" with the box off,
// "Add and auto RIP" with the box on, "Add to RIP list" with the box on ("Auto-nest pages of
// multi-page PDFs" always on), and each start drops a multi-page PDF first. A loose file is to be
// ripped when it was taken with "Add and auto RIP"; a nest (a folder's, an archive's or a PDF's
// pages) when it was taken with the box on, in either mode. A start that rips ends with an aimed
// kill: a few files dropped, the output folder watched (inotify), and the program killed 0, 50 or
// 150 ms after a printer file is renamed into place. At the end the program is let finish what it
// was given and killed once more, and what it left on disk is counted: every good file listed or
// ripped exactly once (lost: neither; doubled: listed twice, ripped twice, or both), no printer
// file made twice (a second file of the same sheet, or the same file renamed into place again), no
// job left unfinished (a file that was to be ripped only listed), nothing ripped that was not to be
// (a nest taken with the box off), every broken file said once in the log files (once more where
// a kill fell after it was said and before its row was saved with its refusal). The lateness of a
// file is the time from its drop (or from the next start, when it came while the program was down
// or the program was killed before it was taken) until it is first seen on disk, listed or ripped.
//
// Then the TCP/IP leg (class TcpLeg below): the same program sending what it rips to a printer
// port of the soak's own, its kills aimed at the sends, a spell in which the port resets each
// connection once it has read the whole file, and a minute with its Job Settings dialog left open
// (its window on an X server of the soak's own, the dialog opened and closed with the keyboard);
// every picture must reach the port whole exactly once, every stream a kill cut must be said by a
// start, no sheet the port read whole before its reset is said to have failed, and the pictures
// dropped while the dialog is open reach the port before it closes.
//
// BM_HotFolderSoak/<seconds> is the half-hour run (Release program: --program=<path of
// qelvo_gui>; the figures are its counters). `--short` runs the seeded short form, about two
// minutes of drops with three kills (two of them aimed) through the four settings, then half a
// minute of the TCP/IP leg with one kill of each aim (`--tcp-only`: that leg alone), and exits with 1
// unless every count is right: CTest runs it in the sanitizer build (its verdict is the counts
// alone, whatever the machine's speed: the waits for the program have generous deadlines only).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_util.h"
#include "directprint/support/printer_port.h"
#include "virtual_screen.h"
#include "hotfolder/hot_folder_runtime_state.h"
#include "hotfolder/hot_folder_settings.h"
#include "input/codecs/png_codec.h"
#include "input/pdf_fixture.h"
#include "input/zip_test_support.h"
#include "settings/device_catalog.h"
#include "settings/job_settings_store.h"
#include "settings/rip_settings.h"
#include "settings/settings_file.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

struct SoakOptions {
  std::string program = QELVO_GUI_PROGRAM;
  Seconds drops{1800};        // how long files are dropped
  std::uint64_t seed = 1;
  Seconds kill_min{120}, kill_max{300};  // between a start and the kill that ends it
  Seconds mean_gap{4};        // between two drops, on average
  int big_pages = 600;        // a large PDF (more pages than a nest opens with)
  int big_pdfs = 3;
  Seconds aim_limit{300};      // an aimed kill waits at most this long for a printer file
  std::size_t min_aimed_kills = 0;  // a run with fewer fails
  Seconds settle_limit{1800};  // at the end, for the program to finish what it was given
  // The TCP/IP leg: pictures dropped this long, kills aimed at sends (in turn at the last byte of
  // a sheet, in its middle, and while sheets wait queued behind it).
  Seconds tcp_drops{600};
  Seconds tcp_mean_gap{4};
  std::size_t tcp_aimed_kills = 12;
  Seconds tcp_dialog_open{60};  // the Job Settings dialog left open this long
  bool keep = false;           // leave the soak's folder for a look
  bool verbose = false;
};

SoakOptions short_form() {
  SoakOptions o;
  o.drops = Seconds(80);
  o.kill_min = Seconds(18);  // three kills in the drops: every setting has a start
  o.kill_max = Seconds(22);
  o.mean_gap = Seconds(3);
  o.big_pages = 510;
  o.big_pdfs = 1;
  o.min_aimed_kills = 1;
  o.settle_limit = Seconds(900);
  o.tcp_drops = Seconds(30);
  o.tcp_mean_gap = Seconds(4);
  o.tcp_aimed_kills = 3;  // one of each
  return o;
}

enum class Kind { png, bmp, small_pdf, pages_pdf, big_pdf, folder, zip, truncated_png, empty_png, junk_zip, junk_pdf };

bool broken(Kind kind) { return kind >= Kind::truncated_png; }

// What the program makes a nest of (the nests' Auto RIP box decides whether it is ripped).
bool nest_kind(Kind kind) {
  return kind == Kind::pages_pdf || kind == Kind::big_pdf || kind == Kind::folder || kind == Kind::zip;
}

// The four settings the starts take in turn.
struct Setting {
  bool auto_rip;   // "Add and auto RIP" (else "Add to RIP list")
  bool nests_box;  // "Auto RIP nests the hot folder makes"
};
constexpr std::array<Setting, 4> kSettings = {{{false, false}, {true, false}, {true, true}, {false, true}}};
// The delays after a printer file's rename at which the aimed kills fall, in turn.
constexpr std::array<int, 3> kAimDelaysMs = {0, 50, 150};

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::png: return "png";
    case Kind::bmp: return "bmp";
    case Kind::small_pdf: return "pdf";
    case Kind::pages_pdf: return "pagespdf";
    case Kind::big_pdf: return "bigpdf";
    case Kind::folder: return "folder";
    case Kind::zip: return "zip";
    case Kind::truncated_png: return "truncatedpng";
    case Kind::empty_png: return "emptypng";
    case Kind::junk_zip: return "junkzip";
    case Kind::junk_pdf: return "junkpdf";
  }
  return "?";
}

struct Item {
  Kind kind = Kind::png;
  std::string stem;                  // unique, letters and digits: names its rows' nests and printer files
  fs::path path;                     // in the hot folder
  std::vector<std::string> members;  // a folder's pictures
  Clock::time_point available;       // dropped, or the start after it while the program was down
  std::optional<Seconds> lateness;
  Setting taken{};                   // the setting of the program that first had it on disk
  // A broken file is said once, and once more for each kill that fell after it was said and before
  // its row reached the list saved on disk (the start takes it again as new, and says it again).
  std::size_t says_allowed = 1;
};

// What the program left on disk.
struct Seen {
  std::map<std::string, std::set<std::string>> groups_by_source;  // source path -> the rows' nests or rows
  std::map<std::string, std::set<std::string>> sets_by_stem;      // printer-file sets by their name
  std::set<std::string> refusals_saved;  // sources whose saved row holds its read refusal
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A size x size picture of two random channels. With a tag (not 0) its top rows carry the tag's
// 24 bits as black and white bars, so that pictures of different tags differ in their printer
// files too: two random colours alone repeat within a few hundred pictures.
std::string png_bytes(const fs::path& scratch, std::mt19937_64& random, std::uint32_t size,
                      std::uint32_t tag = 0) {
  std::vector<std::uint8_t> rgba(std::size_t{size} * size * 4);
  const std::uint8_t r = static_cast<std::uint8_t>(random()), g = static_cast<std::uint8_t>(random());
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = r;
    rgba[i + 1] = g;
    rgba[i + 2] = static_cast<std::uint8_t>(i / 4);
    rgba[i + 3] = 255;
  }
  constexpr std::uint32_t kTagBits = 24;
  const std::uint32_t bar = size / kTagBits;
  if (tag != 0 && bar > 0) {
    for (std::uint32_t y = 0; y < size / 12; ++y) {
      for (std::uint32_t x = 0; x < bar * kTagBits; ++x) {
        const std::uint8_t v = ((tag >> (x / bar)) & 1u) != 0 ? 0 : 255;
        std::uint8_t* px = &rgba[(std::size_t{y} * size + x) * 4];
        px[0] = px[1] = px[2] = v;
      }
    }
  }
  (void)ryn::write_png_rgba(scratch.string(), size, size, 300.0f, rgba);
  std::string bytes = read_file(scratch);
  fs::remove(scratch);
  return bytes;
}

// A 24-bit BMP of size x size pixels, 300 dpi.
std::string bmp_bytes(std::mt19937_64& random, std::uint32_t size) {
  const std::uint32_t stride = (size * 3 + 3) / 4 * 4;
  const std::uint32_t pixels = stride * size;
  std::string out;
  const auto u16 = [&out](std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  const auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  out += "BM";
  u32(54 + pixels);
  u32(0);
  u32(54);
  u32(40);
  u32(size);
  u32(size);
  u16(1);
  u16(24);
  u32(0);
  u32(pixels);
  u32(11811);  // 300 dpi in pixels per metre
  u32(11811);
  u32(0);
  u32(0);
  const char shade = static_cast<char>(random());
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < stride; ++x) out.push_back(static_cast<char>(x < size * 3 ? shade + static_cast<char>(y) : 0));
  }
  return out;
}

// The printer files that come into the output folder (and the folders made in it) under a name,
// renamed into place or linked there, seen by
// inotify on a thread of its own, which also sends an aimed kill: armed with a process and a delay,
// it kills the process that long after the next printer file's rename.
class PrinterFileWatch {
 public:
  struct Appearance {
    std::string path;
    Clock::time_point at;
  };
  struct AimedKill {
    std::string file;
    int delay_ms = 0;
    double file_to_kill_ms = 0;  // from the rename's event to the kill sent
  };

  explicit PrinterFileWatch(const fs::path& folder) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot watch the output folder");
    add_tree(folder);
    thread_ = std::thread([this] { loop(); });
  }
  ~PrinterFileWatch() {
    const char stop = 's';
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
    ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  PrinterFileWatch(const PrinterFileWatch&) = delete;
  PrinterFileWatch& operator=(const PrinterFileWatch&) = delete;

  // Kills `pid` `delay_ms` after the first printer file renamed into place from now on.
  void arm(pid_t pid, int delay_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_pid_ = pid;
    armed_delay_ms_ = delay_ms;
    fired_.reset();
  }
  // True when the armed kill was given up before it was taken; false when it was taken (it is
  // sent, or about to be: wait for fired()).
  bool disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool untaken = armed_pid_ > 0;
    armed_pid_ = -1;
    return untaken;
  }
  std::optional<AimedKill> fired() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fired_;
  }
  std::vector<Appearance> appearances() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return appearances_;
  }

 private:
  void add_tree(const fs::path& folder) {
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CREATE | IN_ONLYDIR);
    if (wd < 0) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      folders_[wd] = folder;
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (entry.is_directory(ec)) add_tree(entry.path());
    }
  }

  void loop() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if ((fds[1].revents & POLLIN) != 0) return;
      const ssize_t n = ::read(fd_, buffer, sizeof(buffer));
      if (n <= 0) continue;
      const Clock::time_point at = Clock::now();
      for (ssize_t offset = 0; offset < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->len == 0) continue;
        fs::path folder;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          const auto found = folders_.find(event->wd);
          if (found == folders_.end()) continue;
          folder = found->second;
        }
        const fs::path path = folder / event->name;
        if ((event->mask & IN_ISDIR) != 0) {
          if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0) add_tree(path);
          continue;
        }
        // A name that comes into the folder: renamed into place, linked, or created.
        if ((event->mask & (IN_MOVED_TO | IN_CREATE)) == 0 || path.extension() != ".prt") continue;
        seen(path.string(), at);
      }
    }
  }

  void seen(const std::string& path, Clock::time_point at) {
    pid_t pid = -1;
    int delay_ms = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      appearances_.push_back({path, at});
      std::swap(pid, armed_pid_);
      delay_ms = armed_delay_ms_;
    }
    if (pid <= 0) return;
    std::this_thread::sleep_until(at + std::chrono::milliseconds(delay_ms));
    ::kill(pid, SIGKILL);
    AimedKill kill;
    kill.file = path;
    kill.delay_ms = delay_ms;
    kill.file_to_kill_ms = std::chrono::duration<double, std::milli>(Clock::now() - at).count();
    std::lock_guard<std::mutex> lock(mutex_);
    fired_ = kill;
  }

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<int, fs::path> folders_;
  std::vector<Appearance> appearances_;
  pid_t armed_pid_ = -1;
  int armed_delay_ms_ = 0;
  std::optional<AimedKill> fired_;
};

class Soak {
 public:
  Soak(SoakOptions options, fs::path root) : o_(std::move(options)), root_(std::move(root)), random_(o_.seed) {}

  // Runs the soak; the counts of the figures.
  void run();
  std::string report() const;
  bool passed() const {
    return lost_ == 0 && doubled_ == 0 && made_twice_ == 0 && unfinished_ == 0 && ripped_unasked_ == 0 &&
           broken_not_once_ == 0 && settled_ && aimed_.size() >= o_.min_aimed_kills;
  }

  std::size_t good_files() const { return good_; }
  std::size_t broken_files() const { return items_.size() - good_; }
  int kills() const { return kills_; }
  int aimed_kills() const { return static_cast<int>(aimed_.size()); }
  std::size_t lost() const { return lost_; }
  std::size_t doubled() const { return doubled_; }
  std::size_t made_twice() const { return made_twice_; }
  std::size_t unfinished() const { return unfinished_; }
  std::size_t ripped_unasked() const { return ripped_unasked_; }
  std::size_t broken_not_said_once() const { return broken_not_once_; }
  double worst_lateness_s() const { return worst_.count(); }
  double mean_lateness_s() const { return mean_.count(); }

 private:
  fs::path config() const { return root_ / "config" / "QELVO"; }
  fs::path hot() const { return root_ / "hot"; }
  fs::path out() const { return root_ / "out"; }
  void prepare();
  void write_hot_folder_settings(Setting setting);
  void start();
  void kill_program();
  // Drops a few files the setting rips and kills the program just after the next printer file;
  // a plain kill when none comes within the limit.
  void aimed_kill(Clock::time_point& next_drop, std::exponential_distribution<double>& gap);
  void drop_due(Clock::time_point& next_drop, std::exponential_distribution<double>& gap);
  void drop(Kind kind);
  Kind pick_kind();
  void observe(bool force);
  std::size_t count_of(const Item& item, const Seen& seen, bool& ripped_only) const;
  bool settled_on_disk();
  void count();
  std::string logs() const;
  static std::string statement_of(const Item& item);
  static std::size_t said(const Item& item, const std::string& logs);
  void allow_says_lost_with_the_kill();

  SoakOptions o_;
  fs::path root_;
  std::mt19937_64 random_;
  pid_t pid_ = -1;
  Clock::time_point started_at_;
  std::vector<Item> items_;
  int next_id_ = 0;
  std::deque<Kind> planned_;
  int big_left_ = 0;
  Setting setting_{};  // of the program running (or the next to start)
  std::size_t phase_ = 0;
  int kills_ = 0;
  std::optional<PrinterFileWatch> watch_;
  std::vector<PrinterFileWatch::AimedKill> aimed_;
  fs::file_time_type workspace_seen_{};
  Seen seen_;
  std::size_t good_ = 0, lost_ = 0, doubled_ = 0, broken_not_once_ = 0;
  std::size_t made_twice_ = 0, unfinished_ = 0, ripped_unasked_ = 0, printer_files_ = 0;
  std::map<std::string, int> pages_pdfs_;  // the multi-page PDFs by setting: "auto/box" -> count
  bool settled_ = false;
  Seconds worst_{0}, mean_{0};
  std::vector<std::string> problems_;
};

// The program in `folder` beside its companions (masks, colour configs), its logs in a folder of
// its own; returns its path there.
fs::path place_program(const fs::path& program, const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path own = folder / program.filename();
  std::error_code ec;
  fs::create_hard_link(program, own, ec);
  if (ec) fs::copy_file(program, own);
  for (const auto& entry : fs::directory_iterator(program.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name == "logs" || name == program.filename().string() || name == "crashes") continue;
    fs::create_symlink(fs::absolute(entry.path()), folder / name, ec);
  }
  return own;
}

// A small, fast print mode: many short RIPs.
void write_small_job_settings(const fs::path& config) {
  ryn::JobSettings job;
  job.device = {ryn::DeviceBoard::Hoson, ryn::PrintHead::i3200};
  if (const ryn::PrintMode* mode = ryn::find_print_mode(job.device, "360x600_1pass")) job.print_mode = *mode;
  job.white_choke_enabled = false;
  if (!ryn::save_job_settings((config / "job_settings.json").string(), job)) {
    throw std::runtime_error("cannot write " + (config / "job_settings.json").string());
  }
}

void Soak::prepare() {
  fs::remove_all(root_);
  for (const char* folder : {"config/QELVO", "cache", "logs", "home", "hot", "out", "made", "program"}) {
    fs::create_directories(root_ / folder);
  }
  place_program(o_.program, root_ / "program");
  ryn::RipSettings settings;
  settings.custom_output_folder_enabled = true;
  settings.custom_output_folder_path = out().string();
  settings.image_processing.auto_crop_enabled = false;
  if (!ryn::write_rip_settings(settings, (config() / "settings.json").string())) {
    throw std::runtime_error("cannot write the soak's settings.json");
  }
  write_small_job_settings(config());
  phase_ = 0;
  write_hot_folder_settings(kSettings[0]);
  std::vector<Kind> kinds = {Kind::png,           Kind::bmp,       Kind::small_pdf, Kind::folder,  Kind::zip,
                             Kind::truncated_png, Kind::empty_png, Kind::junk_zip,  Kind::junk_pdf};
  std::shuffle(kinds.begin(), kinds.end(), random_);
  planned_.assign(kinds.begin(), kinds.end());
  if (o_.big_pdfs > 0) planned_.insert(planned_.begin() + static_cast<std::ptrdiff_t>(random_() % 3), Kind::big_pdf);
  big_left_ = std::max(o_.big_pdfs - 1, 0);
}

void Soak::write_hot_folder_settings(Setting setting) {
  ryn::HotFolderSettings settings;
  settings.enabled = true;
  settings.folder_path = hot().string();
  settings.scan_interval_seconds = 1;
  settings.settle_seconds = 1;
  settings.incoming_file_mode =
      setting.auto_rip ? ryn::HotFolderIncomingFileMode::auto_rip : ryn::HotFolderIncomingFileMode::add_to_rip;
  settings.archive_auto_rip = setting.nests_box;
  settings.pdf_auto_nest_pages = true;
  if (!ryn::save_hotfolder_settings((config() / "hotfolder_settings.json").string(), settings)) {
    throw std::runtime_error("cannot write the soak's hotfolder_settings.json");
  }
  setting_ = setting;
}

// Starts the program of `program_dir` over the configuration, cache, log and home folders of
// `root`, its output and errors appended to `output`; on the X server of `display` when one is
// given (else offscreen).
pid_t start_program(const fs::path& program, const fs::path& root, const fs::path& output,
                    const std::string& display = {}) {
  std::vector<std::string> env = {
      "PATH=" + std::string(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin"),
      "HOME=" + (root / "home").string(),
      "QELVO_CONFIG_HOME=" + (root / "config").string(),
      "QELVO_CACHE_HOME=" + (root / "cache").string(),
      "QELVO_LOG_HOME=" + (root / "logs").string(),
      "TMPDIR=" + (root / "home").string(),
      display.empty() ? std::string("QT_QPA_PLATFORM=offscreen") : std::string("QT_QPA_PLATFORM=xcb"),
      "LC_ALL=C.UTF-8",
  };
  // On an X server and with no session bus, the D-Bus library Qt's menus call on starts
  // dbus-launch by fork() while the program's other threads run. Under the sanitizers'
  // allocator, which fork() leaves locked when another thread holds it, that child can wait for
  // ever before its exec, holding every descriptor of the program (its configuration folder's
  // lock among them) and the window thread waiting on it: every later start is refused. An
  // address that names no bus fails at once, with no child.
  if (!display.empty()) env.insert(env.end(), {"DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=disabled:"});
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "ASAN_SYMBOLIZER_PATH"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  std::vector<char*> argv = {path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + path);
  return pid;
}

void Soak::start() {
  pid_ = start_program(root_ / "program" / fs::path(o_.program).filename(), root_, root_ / "program" / "output.txt");
  started_at_ = Clock::now();
  planned_.push_front(Kind::pages_pdf);  // each setting takes a multi-page PDF
  // Files that came while it was down, or that the last run did not take, are due from now.
  for (Item& item : items_) {
    if (!item.lateness && (item.available == Clock::time_point::max() || item.available < started_at_)) {
      item.available = started_at_;
    }
  }
}

void Soak::kill_program() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Every kind once first, in a seeded order (a large PDF among the first drops, while the files are
// only listed: its nest of hundreds of pages is not ripped), then at random.
Kind Soak::pick_kind() {
  if (!planned_.empty()) {
    const Kind kind = planned_.front();
    planned_.pop_front();
    return kind;
  }
  const double r = std::uniform_real_distribution<double>(0, 1)(random_);
  if (big_left_ > 0 && r < 0.02 && phase_ % kSettings.size() == 0) {  // listed only, never ripped
    --big_left_;
    return Kind::big_pdf;
  }
  static constexpr std::pair<double, Kind> kWeights[] = {
      {0.30, Kind::png}, {0.40, Kind::bmp}, {0.50, Kind::small_pdf}, {0.55, Kind::pages_pdf}, {0.70, Kind::folder},
      {0.85, Kind::zip}, {0.89, Kind::truncated_png}, {0.92, Kind::empty_png}, {0.96, Kind::junk_zip},
      {1.01, Kind::junk_pdf}};
  for (const auto& [upto, kind] : kWeights) {
    if (r < upto) return kind;
  }
  return Kind::png;
}

void Soak::drop(Kind kind) {
  Item item;
  item.kind = kind;
  char stem[32];
  std::snprintf(stem, sizeof(stem), "s%04d%s", next_id_++, kind_name(kind));
  item.stem = stem;
  const fs::path made = root_ / "made";
  const fs::path scratch = made / "scratch.png";
  std::string bytes;
  std::string name = item.stem;
  switch (kind) {
    case Kind::png:
      bytes = png_bytes(scratch, random_, 48);
      name += ".png";
      break;
    case Kind::bmp:
      bytes = bmp_bytes(random_, 40);
      name += ".bmp";
      break;
    case Kind::small_pdf:
      bytes = qelvo_test::many_page_pdf(1);
      name += ".pdf";
      break;
    case Kind::pages_pdf:  // a nest of its pages
      bytes = qelvo_test::many_page_pdf(2 + static_cast<int>(random_() % 5));
      name += ".pdf";
      break;
    case Kind::big_pdf:
      bytes = qelvo_test::many_page_pdf(o_.big_pages);
      name += ".pdf";
      break;
    case Kind::zip: {
      std::vector<qelvo_test::ZipTestEntry> entries;
      const int count = 2 + static_cast<int>(random_() % 2);
      for (int i = 0; i < count; ++i) {
        entries.push_back(qelvo_test::file("art" + std::to_string(i) + ".png", png_bytes(scratch, random_, 40), true));
      }
      bytes = qelvo_test::build_zip(qelvo_test::archive_of(std::move(entries)));
      name += ".zip";
      break;
    }
    case Kind::truncated_png: {
      const std::string whole = png_bytes(scratch, random_, 64);
      bytes = whole.substr(0, whole.size() / 2);
      name += ".png";
      break;
    }
    case Kind::empty_png:
      name += ".png";
      break;
    case Kind::junk_zip:
      bytes.assign(3000, 'z');
      name += ".zip";
      break;
    case Kind::junk_pdf:
      bytes = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 9 0 R >>\nthis is no PDF\n";
      name += ".pdf";
      break;
    case Kind::folder:
      break;
  }
  item.path = hot() / name;
  if (kind == Kind::folder) {
    const fs::path folder = made / item.stem;
    fs::create_directories(folder);
    const int count = 2 + static_cast<int>(random_() % 3);
    for (int i = 0; i < count; ++i) {
      const std::string member = "art" + std::to_string(i) + ".png";
      write_file(folder / member, png_bytes(scratch, random_, 40));
      item.members.push_back((item.path / member).string());
    }
    fs::rename(folder, item.path);
  } else if (random_() % 10 == 0 && bytes.size() > 2) {
    // Copied in slowly, as over a network: the scan sees it grow.
    std::ofstream file(item.path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
    file.flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    file.write(bytes.data() + bytes.size() / 2, static_cast<std::streamsize>(bytes.size() - bytes.size() / 2));
  } else {
    write_file(made / name, bytes);
    fs::rename(made / name, item.path);
  }
  item.available = Clock::now();
  if (pid_ <= 0) item.available = Clock::time_point::max();  // due from the next start
  if (o_.verbose) std::fprintf(stderr, "soak: dropped %s\n", item.path.c_str());
  items_.push_back(std::move(item));
}

// The rows' sources and the printer files as the program has them on disk now.
void Soak::observe(bool force) {
  const fs::path list = config() / "workspace_session.json";
  std::error_code ec;
  const fs::file_time_type written = fs::last_write_time(list, ec);
  if (!ec && (force || written != workspace_seen_)) {
    workspace_seen_ = written;
    seen_.groups_by_source.clear();
    seen_.refusals_saved.clear();
    const nlohmann::json root = nlohmann::json::parse(read_file(list), nullptr, false);
    if (root.is_object() && root.contains("rows") && root["rows"].is_array()) {
      for (const nlohmann::json& row : root["rows"]) {
        if (!row.is_object()) continue;
        const std::string kind = row.value("kind", "");
        if (kind != "file" && kind != "nest_file") continue;
        std::string source = row.value("thumbnail_path", "");
        if (const auto identity = row.find("source_identity"); identity != row.end() && identity->is_object() &&
                                                               identity->value("source_backed", false)) {
          source = identity->value("normalized_path", source);
        }
        const std::string group = kind == "nest_file" ? row.value("parent_id", "") : row.value("id", "");
        seen_.groups_by_source[source].insert(group);
        if (!row.value("source_read_refusal", std::string()).empty()) seen_.refusals_saved.insert(source);
      }
    }
  }
  seen_.sets_by_stem.clear();
  for (const auto& entry : fs::recursive_directory_iterator(out(), ec)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".prt") continue;
    std::string set = entry.path().stem().string();
    if (const std::size_t sheet = set.rfind("_S"); sheet != std::string::npos && sheet + 2 < set.size() &&
                                                  set.find_first_not_of("0123456789", sheet + 2) == std::string::npos) {
      set.resize(sheet);
    }
    const std::string stem = set.substr(0, set.find('_'));
    seen_.sets_by_stem[stem].insert(set);
  }
  const auto now = Clock::now();
  for (Item& item : items_) {
    if (item.lateness || broken(item.kind) || item.available > now) continue;
    bool ripped_only = false;
    if (count_of(item, seen_, ripped_only) > 0) {
      item.lateness = now - item.available;
      item.taken = setting_;
    }
  }
}

// How many times the item is on disk: its listings (nests or rows) and its printer-file sets.
std::size_t Soak::count_of(const Item& item, const Seen& seen, bool& ripped_only) const {
  std::size_t listed = 0;
  if (item.kind == Kind::folder) {
    for (const std::string& member : item.members) {
      const auto found = seen.groups_by_source.find(member);
      listed = std::max(listed, found == seen.groups_by_source.end() ? 0 : found->second.size());
    }
  } else if (const auto found = seen.groups_by_source.find(item.path.string()); found != seen.groups_by_source.end()) {
    listed = found->second.size();
  }
  const auto sets = seen.sets_by_stem.find(item.stem);
  const std::size_t ripped = sets == seen.sets_by_stem.end() ? 0 : sets->second.size();
  ripped_only = listed == 0 && ripped > 0;
  return listed + ripped;
}

// Every good file is on disk, no auto-RIP intent waits or runs, and the list and the printer
// files did not change since the last look.
bool Soak::settled_on_disk() {
  const Seen before = seen_;
  observe(true);
  for (const Item& item : items_) {
    if (!broken(item.kind) && !item.lateness) return false;
  }
  const ryn::HotFolderRuntimeState state =
      ryn::load_hotfolder_runtime_state((config() / "hotfolder_runtime_state.json").string());
  return state.pending_intents.empty() && before.groups_by_source == seen_.groups_by_source &&
         before.sets_by_stem == seen_.sets_by_stem;
}

// The program's log files, as they stand.
std::string Soak::logs() const {
  std::string logs;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root_ / "program" / "logs", ec)) {
    if (entry.path().extension() == ".log") logs += read_file(entry.path());
  }
  return logs;
}

// Said: the operator's statement of a broken file in the log files (the window's log writes there
// too), whatever the components logged of it besides.
std::string Soak::statement_of(const Item& item) {
  const std::string name = item.path.filename().string();
  return item.kind == Kind::empty_png  ? "Hot Folder import refused: " + item.path.string()
         : item.kind == Kind::junk_zip ? "Hot Folder cannot take " + item.path.string() + ":"
                                       : "Cannot read " + name + ":";
}

std::size_t Soak::said(const Item& item, const std::string& logs) {
  const std::string statement = statement_of(item);
  std::size_t said = 0;
  for (std::size_t at = logs.find(statement); at != std::string::npos; at = logs.find(statement, at + 1)) ++said;
  return said;
}

// Just after a kill, with what the killed program left on disk observed: a file that cannot be read
// stays in the list as a marked row, and that row, saved with its refusal, is what keeps it from
// being taken (and said) again. Said, but its row not yet in the saved list, or saved before its
// read failed, it is new again to the next start.
void Soak::allow_says_lost_with_the_kill() {
  const std::string now = logs();
  for (Item& item : items_) {
    if (item.kind != Kind::truncated_png && item.kind != Kind::junk_pdf) continue;
    if (said(item, now) < item.says_allowed) continue;
    if (seen_.refusals_saved.count(item.path.string()) == 0) ++item.says_allowed;
  }
}

void Soak::count() {
  observe(true);
  const std::string logs = this->logs();
  // Every printer file renamed into place, by the item its name begins with.
  std::map<std::string, std::vector<std::string>> made_by_stem;
  const std::vector<PrinterFileWatch::Appearance> appearances = watch_->appearances();
  printer_files_ = appearances.size();
  if (o_.verbose) {
    for (const PrinterFileWatch::Appearance& made : appearances) std::fprintf(stderr, "soak: came %s\n", made.path.c_str());
  }
  for (const PrinterFileWatch::Appearance& made : appearances) {
    const std::string name = fs::path(made.path).stem().string();
    made_by_stem[name.substr(0, name.find('_'))].push_back(fs::path(made.path).lexically_normal().string());
  }
  Seconds total{0};
  std::size_t timed = 0;
  for (const Item& item : items_) {
    if (broken(item.kind)) {
      const std::size_t times = said(item, logs);
      if (times == 0 || times > item.says_allowed) {
        ++broken_not_once_;
        problems_.push_back(item.path.string() + ": said " + std::to_string(times) + " times");
      }
      continue;
    }
    ++good_;
    bool ripped_only = false;
    const std::size_t found = count_of(item, seen_, ripped_only);
    if (found == 0) {
      ++lost_;
      problems_.push_back(item.path.string() + ": lost");
    } else if (found > 1) {
      ++doubled_;
      problems_.push_back(item.path.string() + ": on disk " + std::to_string(found) + " times");
    }
    // A printer file made twice: a second set of the item's sheets (a name made unique), or the
    // same file renamed into place again.
    const auto sets = seen_.sets_by_stem.find(item.stem);
    const std::size_t ripped = sets == seen_.sets_by_stem.end() ? 0 : sets->second.size();
    const std::vector<std::string>& made = made_by_stem[item.stem];
    const std::size_t distinct = std::set<std::string>(made.begin(), made.end()).size();
    if (ripped > 1 || made.size() > distinct) {
      ++made_twice_;
      problems_.push_back(item.path.string() + ": printer files made twice (" + std::to_string(made.size()) +
                          " renamed into place, " + std::to_string(distinct) + " names, " + std::to_string(ripped) +
                          " sets)");
    }
    if (item.lateness) {
      // A loose file is ripped when taken with "Add and auto RIP"; a nest when taken with "Auto RIP
      // imported nests", in either mode.
      const bool to_rip = nest_kind(item.kind) ? item.taken.nests_box : item.taken.auto_rip;
      const char* setting = item.taken.auto_rip ? (item.taken.nests_box ? "auto RIP, nests box on" : "auto RIP, nests box off")
                                                : (item.taken.nests_box ? "add to list, nests box on" : "add to list, nests box off");
      if (item.kind == Kind::pages_pdf) ++pages_pdfs_[setting];
      if (to_rip && ripped == 0 && found > 0) {
        ++unfinished_;
        problems_.push_back(item.path.string() + ": left unfinished (taken with " + setting + ", listed, not ripped)");
      } else if (!to_rip && ripped > 0) {
        ++ripped_unasked_;
        problems_.push_back(item.path.string() + ": ripped though taken with " + setting);
      }
    }
    if (item.lateness) {
      worst_ = std::max(worst_, *item.lateness);
      total += *item.lateness;
      ++timed;
    }
  }
  if (timed > 0) mean_ = total / static_cast<double>(timed);
}

void Soak::drop_due(Clock::time_point& next_drop, std::exponential_distribution<double>& gap) {
  if (Clock::now() < next_drop) return;
  drop(pick_kind());
  next_drop = Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(gap(random_)));
}

void Soak::aimed_kill(Clock::time_point& next_drop, std::exponential_distribution<double>& gap) {
  const int delay_ms = kAimDelaysMs[aimed_.size() % kAimDelaysMs.size()];
  watch_->arm(pid_, delay_ms);
  // What the setting rips: loose pictures with "Add and auto RIP", else a folder's nest.
  if (setting_.auto_rip) {
    for (int i = 0; i < 4; ++i) drop(Kind::png);
  } else {
    drop(Kind::folder);
  }
  const auto limit = Clock::now() + std::chrono::duration_cast<Clock::duration>(o_.aim_limit);
  auto next_look = Clock::now();
  while (!watch_->fired()) {
    if (Clock::now() >= limit && watch_->disarm()) break;
    drop_due(next_drop, gap);
    if (Clock::now() >= next_look) {
      observe(false);
      next_look = Clock::now() + std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (const std::optional<PrinterFileWatch::AimedKill> fired = watch_->fired()) {
    aimed_.push_back(*fired);
    if (o_.verbose) {
      std::fprintf(stderr, "soak: killed %.0f ms after %s\n", fired->file_to_kill_ms, fired->file.c_str());
    }
  } else {
    problems_.push_back("no printer file within the aimed kill's limit: a plain kill");
  }
  kill_program();  // reaps the aimed kill's process, or kills it now
}

void Soak::run() {
  prepare();
  watch_.emplace(out());
  std::exponential_distribution<double> gap(1.0 / o_.mean_gap.count());
  std::uniform_real_distribution<double> life(o_.kill_min.count(), o_.kill_max.count());
  const auto begin = Clock::now();
  const auto drops_end = begin + std::chrono::duration_cast<Clock::duration>(o_.drops);
  start();
  auto next_drop = begin + std::chrono::duration_cast<Clock::duration>(Seconds(gap(random_)));
  auto next_kill = begin + std::chrono::duration_cast<Clock::duration>(Seconds(life(random_)));
  auto next_look = begin;
  while (Clock::now() < drops_end) {
    const auto now = Clock::now();
    drop_due(next_drop, gap);
    if (now >= next_kill) {
      // A start whose setting rips ends just after a printer file.
      if (setting_.auto_rip || setting_.nests_box) {
        aimed_kill(next_drop, gap);
      } else {
        kill_program();
      }
      ++kills_;
      observe(true);  // what the killed program left is its setting's
      allow_says_lost_with_the_kill();
      // Down for a moment, as a machine restarting its program; files still come.
      const auto down_until = Clock::now() + std::chrono::milliseconds(500 + random_() % 2500);
      while (Clock::now() < down_until) {
        drop_due(next_drop, gap);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      phase_ = static_cast<std::size_t>(kills_) % kSettings.size();
      write_hot_folder_settings(kSettings[phase_]);
      start();
      next_kill = Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(life(random_)));
    }
    if (now >= next_look) {
      observe(false);
      next_look = now + std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The program finishes what it was given: settled twice in a row, five seconds apart.
  const auto settle_end = Clock::now() + std::chrono::duration_cast<Clock::duration>(o_.settle_limit);
  int quiet = 0;
  while (Clock::now() < settle_end && quiet < 2) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    quiet = settled_on_disk() ? quiet + 1 : 0;
  }
  settled_ = quiet >= 2;
  if (!settled_) problems_.push_back("the program did not settle within the limit");
  if (aimed_.size() < o_.min_aimed_kills) problems_.push_back("fewer aimed kills than the run asks for");
  kill_program();  // what a kill leaves is what is counted
  count();
  watch_.reset();
  if (!o_.keep) fs::remove_all(root_);
}

std::string Soak::report() const {
  std::map<std::string, int> kinds;
  for (const Item& item : items_) ++kinds[kind_name(item.kind)];
  std::string text = "hot-folder soak: seed " + std::to_string(o_.seed) + ", " + std::to_string(items_.size()) +
                     " files (" + std::to_string(good_) + " good, " + std::to_string(items_.size() - good_) +
                     " broken:";
  for (const auto& [kind, n] : kinds) text += " " + kind + "=" + std::to_string(n);
  char figures[512];
  std::snprintf(figures, sizeof(figures),
                "), %zu printer files, %d kills (%zu aimed), lost %zu, doubled %zu, printer files made twice %zu, left unfinished %zu, "
                "ripped unasked %zu, broken not said once %zu, lateness worst %.1f s mean %.1f s",
                printer_files_, kills_, aimed_.size(), lost_, doubled_, made_twice_, unfinished_, ripped_unasked_, broken_not_once_,
                worst_.count(), mean_.count());
  text += figures;
  for (const PrinterFileWatch::AimedKill& kill : aimed_) {
    std::snprintf(figures, sizeof(figures), "\n  aimed kill: %d ms after %s (sent %.1f ms after its rename)",
                  kill.delay_ms, fs::path(kill.file).filename().c_str(), kill.file_to_kill_ms);
    text += figures;
  }
  for (const auto& [setting, n] : pages_pdfs_) text += "\n  multi-page PDFs taken with " + setting + ": " + std::to_string(n);
  for (const std::string& problem : problems_) text += "\n  " + problem;
  return text;
}

// The TCP/IP leg: the same program, "Add and auto RIP" with "Auto send after RIP" on and the safe
// transfer speed (as they come), sending each picture it rips to a printer port of the soak's own
// (it keeps no bytes, only each stream's length, hash and end), while pictures of 2 x 2 in, each
// of its own content, are dropped at random moments. Its kills are aimed at the sends, in turn:
// at the last byte of a sheet (the port's read that completes it), in the middle of a sheet (the
// port holding there), and while sheets wait queued behind one being sent (held at its first
// 64 KiB until the saved RIP outputs show one queued); after each the program is down for a moment
// and started again. Then, for a spell of the drops, the port is a print server that resets each
// connection (SO_LINGER 0) once it has read the whole file: the program may or may not have its
// last bytes acknowledged by then, and must never take such a sheet for failed nor send it again.
// Then its Job Settings dialog is left open for a while (leave_a_dialog_open), the drops going on
// in its first third: every picture dropped meanwhile is to be ripped and sent before the dialog
// closes (the program's window is on an X server of the leg's own for this; the dialog is opened
// with Alt+P, J and closed with Escape, as an operator does). At the end it is let finish and what
// reached the port is counted: every picture ripped once (made twice: a second printer file), at
// the port whole exactly once (lost: never; doubled: twice or more; whole means every byte, and
// the sender's normal end or, in the spell, the port's reset after the last), every stream the
// port got cut short (a reset, or still open when its sender died) said by a start, no sheet of
// the spell said failed, and the lateness from a picture's drop to its whole copy at the port.
class TcpLeg {
 public:
  TcpLeg(const SoakOptions& options, fs::path root)
      : o_(options), root_(std::move(root)), random_(options.seed + 1), port_(false) {}

  void run();
  bool passed() const {
    return lost_ == 0 && doubled_ == 0 && made_twice_ == 0 && settled_ && cut_said_ >= cut_ &&
           aimed_.size() >= o_.tcp_aimed_kills && reset_whole_ > 0 && reset_said_failed_ == 0 &&
           dialog_opened_ && sent_while_open_ == dropped_while_open_;
  }
  std::string report() const;
  std::size_t pictures() const { return pictures_.size(); }
  std::size_t aimed_kills() const { return aimed_.size(); }
  std::size_t lost() const { return lost_; }
  std::size_t doubled() const { return doubled_; }
  std::size_t made_twice() const { return made_twice_; }
  std::size_t cut() const { return cut_; }
  std::size_t sent_while_the_dialog_was_open() const { return sent_while_open_; }
  double worst_lateness_s() const { return worst_.count(); }

 private:
  enum class Aim { last_byte, mid_send, queued };
  struct Picture {
    std::string stem;
    Clock::time_point dropped;
  };
  fs::path config() const { return root_ / "config" / "QELVO"; }
  void prepare();
  void start();
  void kill_program();
  void drop_due();
  void drop();
  void wait_dropping(Seconds how_long);
  // Waits, dropping what is due, until `ready` holds or the aim's limit passed; false then.
  template <class Ready>
  bool wait_for(Ready&& ready, Seconds limit);
  void aimed_kill(Aim aim);
  void leave_a_dialog_open();
  void drain();
  // The streams that hold every byte of `bytes`: ended normally, or by the port once it read the
  // last (the reset spell).
  std::size_t whole_copies_of(const std::string& bytes) const;
  // The printer files of the RIP output store by picture, and their bytes.
  std::map<std::string, std::vector<std::string>> printer_files() const;
  std::uint64_t printer_file_size() const;
  bool state_shows(const char* state_code) const;
  bool settled();
  void count();
  std::string output() const { return read_file(root_ / "output.txt"); }

  SoakOptions o_;
  fs::path root_;
  fs::path program_;
  std::mt19937_64 random_;
  qelvo_test::PrinterPort port_;
  pid_t pid_ = -1;
  std::vector<Picture> pictures_;
  Clock::time_point next_drop_{};
  std::exponential_distribution<double> gap_{1.0};
  struct Aimed {
    Aim aim;
    std::uint64_t at = 0;  // the bytes of the stream the port had
  };
  std::vector<Aimed> aimed_;
  int kills_ = 0;
  std::size_t streams_ = 0, cut_ = 0, cut_said_ = 0, lost_ = 0, doubled_ = 0, made_twice_ = 0;
  // Of the reset spell: streams the port read whole and then reset, and the sheets said to have
  // failed or said to hold unconfirmed ends.
  std::size_t reset_whole_ = 0, reset_said_failed_ = 0, reset_said_unconfirmed_ = 0;
  bool settled_ = false;
  Seconds worst_{0}, mean_{0};
  // The program's window is on this screen; the dialog was open from `dialog_opened_` to
  // `dialog_closed_` (none when it never opened). Of the pictures dropped meanwhile, how many
  // reached the port whole before it closed.
  std::unique_ptr<qelvo_bench::VirtualScreen> screen_;
  std::optional<Clock::time_point> dialog_opened_, dialog_closed_;
  std::size_t dropped_while_open_ = 0, sent_while_open_ = 0;
  std::vector<std::string> problems_;
};

void TcpLeg::prepare() {
  fs::remove_all(root_);
  for (const char* folder : {"config/QELVO", "cache", "logs", "home", "hot", "made"}) fs::create_directories(root_ / folder);
  program_ = place_program(o_.program, root_ / "program");
  ryn::RipSettings settings;
  settings.output_target = "tcp";
  settings.output_tcp_host = "127.0.0.1";
  settings.output_tcp_port = port_.port();
  settings.output_tcp_auto_send = true;
  settings.image_processing.auto_crop_enabled = false;
  if (!ryn::write_rip_settings(settings, (config() / "settings.json").string())) {
    throw std::runtime_error("cannot write the TCP/IP leg's settings.json");
  }
  write_small_job_settings(config());
  ryn::HotFolderSettings hot;
  hot.enabled = true;
  hot.folder_path = (root_ / "hot").string();
  hot.scan_interval_seconds = 1;
  hot.settle_seconds = 1;
  hot.incoming_file_mode = ryn::HotFolderIncomingFileMode::auto_rip;
  if (!ryn::save_hotfolder_settings((config() / "hotfolder_settings.json").string(), hot)) {
    throw std::runtime_error("cannot write the TCP/IP leg's hotfolder_settings.json");
  }
  gap_ = std::exponential_distribution<double>(1.0 / o_.tcp_mean_gap.count());
  screen_ = std::make_unique<qelvo_bench::VirtualScreen>(root_ / "screen");
  if (!screen_->ok()) problems_.push_back("no X server for the program's window: " + screen_->why());
}

void TcpLeg::start() {
  pid_ = start_program(program_, root_, root_ / "output.txt", screen_->ok() ? screen_->display() : std::string());
}

// The operator opens Printer > Job Settings... and leaves it open for a while, pictures still
// coming; then Cancel (Escape). The sends and the RIPs go on behind it.
void TcpLeg::leave_a_dialog_open() {
  if (!screen_->ok() || pid_ <= 0) return;
  const std::string window = screen_->window_of(pid_, "^QELVO v", std::chrono::seconds(120));
  if (window.empty()) {
    problems_.push_back("the program's window did not show");
    return;
  }
  // Alt+P opens the Printer menu, J its Job Settings... entry.
  (void)screen_->xdotool({"windowfocus", "--sync", window});
  (void)screen_->xdotool({"key", "alt+p"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  (void)screen_->xdotool({"key", "j"});
  const std::string dialog = screen_->window_of(pid_, "^Default Job Settings$", std::chrono::seconds(30));
  if (dialog.empty()) {
    problems_.push_back("Printer > Job Settings... did not open its dialog");
    return;
  }
  // Pictures come in the dialog's first third (one at once); the rest of the time is for what they
  // make: nothing else then asks the window for a refresh, and every one of them is to reach the
  // port before the dialog closes.
  dialog_opened_ = Clock::now();
  drop();
  wait_dropping(o_.tcp_dialog_open / 3);
  std::this_thread::sleep_until(*dialog_opened_ + std::chrono::duration_cast<Clock::duration>(o_.tcp_dialog_open));
  dialog_closed_ = Clock::now();
  (void)screen_->xdotool({"windowfocus", "--sync", dialog});
  (void)screen_->xdotool({"key", "Escape"});
  const auto gone_by = Clock::now() + std::chrono::seconds(30);
  while (screen_->window_of(pid_, "^Default Job Settings$", std::chrono::milliseconds(0)) != "") {
    if (Clock::now() >= gone_by) {
      problems_.push_back("the Job Settings dialog did not close on Escape");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void TcpLeg::kill_program() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  ++kills_;
}

void TcpLeg::drop() {
  char stem[32];
  std::snprintf(stem, sizeof(stem), "t%04zupic", pictures_.size());
  const fs::path made = root_ / "made" / (std::string(stem) + ".png");
  write_file(made, png_bytes(root_ / "made" / "scratch.png", random_, 600,
                             static_cast<std::uint32_t>(pictures_.size() + 1)));
  fs::rename(made, root_ / "hot" / (std::string(stem) + ".png"));
  pictures_.push_back({stem, Clock::now()});
}

void TcpLeg::drop_due() {
  if (Clock::now() < next_drop_) return;
  drop();
  next_drop_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(gap_(random_)));
}

void TcpLeg::wait_dropping(Seconds how_long) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(how_long);
  while (Clock::now() < until) {
    drop_due();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

template <class Ready>
bool TcpLeg::wait_for(Ready&& ready, Seconds limit) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
  while (!ready()) {
    if (Clock::now() >= until) return false;
    drop_due();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::map<std::string, std::vector<std::string>> TcpLeg::printer_files() const {
  std::map<std::string, std::vector<std::string>> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(config() / "ready_rip_outputs", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".prt") continue;
    const std::string name = it->path().stem().string();
    files[name.substr(0, 8)].push_back(read_file(it->path()));
  }
  return files;
}

std::uint64_t TcpLeg::printer_file_size() const {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(config() / "ready_rip_outputs", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".prt") return fs::file_size(it->path(), ec);
  }
  return 0;
}

// A RIP output saved in that state ("queued", "sending").
bool TcpLeg::state_shows(const char* state_code) const {
  const nlohmann::json state = nlohmann::json::parse(read_file(config() / "ready_rip_outputs" / "state.json"), nullptr, false);
  if (!state.is_object() || !state.contains("outputs") || !state["outputs"].is_array()) return false;
  for (const nlohmann::json& entry : state["outputs"]) {
    if (entry.is_object() && entry.value("state_code", "") == state_code) return true;
  }
  return false;
}

// The port reads what its streams still hold, to their ends: it takes one connection after the
// other.
void TcpLeg::drain() {
  port_.on_read({});
  port_.hold_at(0);
  (void)wait_for(
      [&] {
        for (const qelvo_test::PortStream& stream : port_.streams()) {
          if (stream.end == qelvo_test::PortStream::End::open) return false;
        }
        return true;
      },
      Seconds(60));
}

void TcpLeg::aimed_kill(Aim aim) {
  const std::uint64_t size = printer_file_size();
  bool fired = false;
  std::uint64_t at = 0;
  if (aim == Aim::last_byte) {
    std::atomic<bool> killed{false};
    const pid_t program = pid_;
    port_.on_read([&killed, program, size](std::size_t, std::uint64_t count) {
      if (count == size && !killed.exchange(true)) ::kill(program, SIGKILL);
    });
    fired = wait_for([&] { return killed.load(); }, o_.aim_limit);
    port_.on_read({});
    at = size;
  } else {
    at = aim == Aim::mid_send ? size / 2 : 65536;
    port_.hold_at(at);
    if (aim == Aim::queued) {
      drop();
      drop();
    }
    fired = wait_for(
        [&] {
          const std::vector<qelvo_test::PortStream> streams = port_.streams();
          const bool held = !streams.empty() && streams.back().count == at &&
                            streams.back().end == qelvo_test::PortStream::End::open;
          return held && (aim != Aim::queued || state_shows("queued"));
        },
        o_.aim_limit);
  }
  if (fired) {
    aimed_.push_back({aim, at});
  } else {
    problems_.push_back("an aimed kill found no moment within its limit: a plain kill");
  }
  kill_program();
  drain();
}

std::size_t TcpLeg::whole_copies_of(const std::string& bytes) const {
  const std::uint64_t hash = qelvo_test::PrinterPort::hash_of(bytes);
  std::size_t copies = 0;
  for (const qelvo_test::PortStream& stream : port_.streams()) {
    const bool ended = stream.end == qelvo_test::PortStream::End::normal || stream.end == qelvo_test::PortStream::End::cut;
    copies += ended && stream.count == bytes.size() && stream.hash == hash ? 1 : 0;
  }
  return copies;
}

bool TcpLeg::settled() {
  const std::map<std::string, std::vector<std::string>> files = printer_files();
  for (const Picture& picture : pictures_) {
    const auto found = files.find(picture.stem);
    if (found == files.end() || whole_copies_of(found->second.front()) == 0) return false;
  }
  const ryn::HotFolderRuntimeState hot = ryn::load_hotfolder_runtime_state((config() / "hotfolder_runtime_state.json").string());
  return hot.pending_intents.empty() && !state_shows("queued") && !state_shows("sending");
}

void TcpLeg::count() {
  const std::map<std::string, std::vector<std::string>> files = printer_files();
  const std::vector<qelvo_test::PortStream> streams = port_.streams();
  streams_ = streams.size();
  const std::uint64_t size = printer_file_size();
  for (const qelvo_test::PortStream& stream : streams) {
    // The port's own reset after the last byte is the spell's print server, not a cut stream.
    const bool reset_whole = stream.end == qelvo_test::PortStream::End::cut && stream.count == size;
    reset_whole_ += reset_whole ? 1 : 0;
    cut_ += stream.end != qelvo_test::PortStream::End::normal && stream.count > 0 && !reset_whole ? 1 : 0;
  }
  const std::string out = output();
  for (std::size_t at = out.find(" was cut at "); at != std::string::npos; at = out.find(" was cut at ", at + 1)) ++cut_said_;
  for (std::size_t at = out.find(" reset the connection as the last bytes of "); at != std::string::npos;
       at = out.find(" reset the connection as the last bytes of ", at + 1)) {
    ++reset_said_unconfirmed_;
  }
  Seconds total{0};
  std::size_t timed = 0;
  for (const Picture& picture : pictures_) {
    const auto found = files.find(picture.stem);
    if (found == files.end()) {
      ++lost_;
      problems_.push_back(picture.stem + ": never ripped");
      continue;
    }
    if (found->second.size() > 1) {
      ++made_twice_;
      problems_.push_back(picture.stem + ": " + std::to_string(found->second.size()) + " printer files");
    }
    const std::string& bytes = found->second.front();
    const std::size_t whole = whole_copies_of(bytes);
    if (whole == 0) {
      ++lost_;
      problems_.push_back(picture.stem + ": never at the port whole");
    } else if (whole > 1) {
      ++doubled_;
      problems_.push_back(picture.stem + ": at the port whole " + std::to_string(whole) + " times");
    }
    const std::uint64_t hash = qelvo_test::PrinterPort::hash_of(bytes);
    const bool while_open =
        dialog_opened_ && picture.dropped >= *dialog_opened_ && picture.dropped < *dialog_closed_;
    dropped_while_open_ += while_open ? 1 : 0;
    for (const qelvo_test::PortStream& stream : streams) {
      if (stream.hash != hash || stream.count != bytes.size()) continue;
      if (stream.end == qelvo_test::PortStream::End::cut &&
          out.find("RIP output send failed for " + picture.stem) != std::string::npos) {
        ++reset_said_failed_;
        problems_.push_back(picture.stem + ": read whole by the port before its reset, and said to have failed");
      }
      if (stream.end != qelvo_test::PortStream::End::normal && stream.end != qelvo_test::PortStream::End::cut) continue;
      sent_while_open_ += while_open && stream.ended < *dialog_closed_ ? 1 : 0;
      const Seconds late = std::chrono::duration_cast<Seconds>(stream.ended - picture.dropped);
      worst_ = std::max(worst_, late);
      total += late;
      ++timed;
      break;
    }
  }
  if (timed > 0) mean_ = total / static_cast<double>(timed);
  if (cut_said_ < cut_) problems_.push_back("cut streams not said by a start");
  if (dialog_opened_ && sent_while_open_ < dropped_while_open_) {
    problems_.push_back("of the " + std::to_string(dropped_while_open_) +
                        " pictures dropped while the Job Settings dialog was open only " +
                        std::to_string(sent_while_open_) + " reached the port before it closed: the work waited for the "
                        "dialog");
  }
}

void TcpLeg::run() {
  prepare();
  const auto drops_end = Clock::now() + std::chrono::duration_cast<Clock::duration>(o_.tcp_drops);
  next_drop_ = Clock::now();
  start();
  // The first printer file tells the size of them all (the pictures are alike in size).
  if (!wait_for([&] { return printer_file_size() > 0; }, o_.aim_limit)) problems_.push_back("no printer file came");
  static constexpr Aim kAims[] = {Aim::last_byte, Aim::mid_send, Aim::queued};
  while (aimed_.size() < o_.tcp_aimed_kills && kills_ < static_cast<int>(o_.tcp_aimed_kills) * 2) {
    aimed_kill(kAims[static_cast<std::size_t>(kills_) % 3]);
    // Down for a moment, pictures still coming.
    wait_dropping(Seconds(0.5 + static_cast<double>(random_() % 2500) / 1000.0));
    start();
    wait_dropping(Seconds(2));
  }
  // The print server that resets each connection once it has read the whole file: for half of
  // the drops left, at least 10 s.
  const Seconds left = std::chrono::duration_cast<Seconds>(drops_end - Clock::now());
  const std::uint64_t size = printer_file_size();
  port_.end_each_after(size, true);
  drop();
  wait_dropping(std::max(Seconds(10), left / 2));
  // Until a sheet has met the spell, however slow the RIP.
  if (!wait_for(
          [&] {
            const std::vector<qelvo_test::PortStream> streams = port_.streams();
            return std::any_of(streams.begin(), streams.end(), [&](const qelvo_test::PortStream& stream) {
              return stream.end == qelvo_test::PortStream::End::cut && stream.count == size;
            });
          },
          o_.aim_limit)) {
    problems_.push_back("no sheet was sent while the port reset each connection once it had read the file");
  }
  port_.end_each_after(0, true);
  leave_a_dialog_open();
  wait_dropping(std::chrono::duration_cast<Seconds>(drops_end - Clock::now()));
  const auto settle_end = Clock::now() + std::chrono::duration_cast<Clock::duration>(o_.settle_limit);
  int quiet = 0;
  while (Clock::now() < settle_end && quiet < 2) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    quiet = settled() ? quiet + 1 : 0;
  }
  settled_ = quiet >= 2;
  if (!settled_) problems_.push_back("the TCP/IP leg did not settle within the limit");
  kill_program();
  drain();
  count();
  screen_.reset();
  if (!o_.keep) fs::remove_all(root_);
}

std::string TcpLeg::report() const {
  std::size_t by_aim[3] = {0, 0, 0};
  for (const Aimed& a : aimed_) ++by_aim[static_cast<int>(a.aim)];
  char text[768];
  std::snprintf(text, sizeof(text),
                "\ntcp/ip leg: %zu pictures, %d kills (%zu aimed: %zu at the last byte, %zu mid-send, %zu with sheets "
                "queued), %zu streams (%zu cut, %zu said cut; %zu read whole and reset by the port, %zu said "
                "unconfirmed, %zu said failed), lost %zu, doubled %zu, printer files made twice %zu, lateness to the "
                "port worst %.1f s mean %.1f s",
                pictures_.size(), kills_, aimed_.size(), by_aim[0], by_aim[1], by_aim[2], streams_, cut_, cut_said_,
                reset_whole_, reset_said_unconfirmed_, reset_said_failed_, lost_, doubled_, made_twice_,
                worst_.count(), mean_.count());
  std::string out = text;
  if (dialog_opened_) {
    std::snprintf(text, sizeof(text),
                  "\n  Job Settings dialog open %.0f s: %zu pictures dropped meanwhile, %zu of them at the port before "
                  "it closed",
                  std::chrono::duration_cast<Seconds>(*dialog_closed_ - *dialog_opened_).count(), dropped_while_open_,
                  sent_while_open_);
    out += text;
  }
  for (const std::string& problem : problems_) out += "\n  " + problem;
  return out;
}

fs::path soak_root() {
  const char* tmp = std::getenv("TMPDIR");
  return fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / ("qelvo_hot_folder_soak_" + std::to_string(::getpid()));
}

fs::path tcp_leg_root() { return soak_root().string() + "_tcp"; }

SoakOptions g_options;

bool g_tcp_only = false;  // --tcp-only: the TCP/IP leg alone

void BM_HotFolderSoak(benchmark::State& state) {
  SoakOptions options = g_options;
  options.drops = Seconds(static_cast<double>(state.range(0)));
  Soak soak(options, soak_root());
  for (auto _ : state) {
    if (!g_tcp_only) soak.run();
  }
  state.counters["files"] = static_cast<double>(soak.good_files() + soak.broken_files());
  state.counters["broken"] = static_cast<double>(soak.broken_files());
  state.counters["kills"] = soak.kills();
  state.counters["aimed_kills"] = soak.aimed_kills();
  state.counters["lost"] = static_cast<double>(soak.lost());
  state.counters["doubled"] = static_cast<double>(soak.doubled());
  state.counters["made_twice"] = static_cast<double>(soak.made_twice());
  state.counters["unfinished"] = static_cast<double>(soak.unfinished());
  state.counters["ripped_unasked"] = static_cast<double>(soak.ripped_unasked());
  state.counters["broken_not_said_once"] = static_cast<double>(soak.broken_not_said_once());
  state.counters["worst_lateness_s"] = soak.worst_lateness_s();
  state.counters["mean_lateness_s"] = soak.mean_lateness_s();
  TcpLeg tcp(options, tcp_leg_root());
  tcp.run();
  state.counters["tcp_pictures"] = static_cast<double>(tcp.pictures());
  state.counters["tcp_aimed_kills"] = static_cast<double>(tcp.aimed_kills());
  state.counters["tcp_cut_streams"] = static_cast<double>(tcp.cut());
  state.counters["tcp_lost"] = static_cast<double>(tcp.lost());
  state.counters["tcp_doubled"] = static_cast<double>(tcp.doubled());
  state.counters["tcp_made_twice"] = static_cast<double>(tcp.made_twice());
  state.counters["tcp_worst_lateness_s"] = tcp.worst_lateness_s();
  state.counters["tcp_sent_while_a_dialog_was_open"] = static_cast<double>(tcp.sent_while_the_dialog_was_open());
  std::fprintf(stderr, "%s%s\n", g_tcp_only ? "" : soak.report().c_str(), tcp.report().c_str());
  if (!g_tcp_only && !soak.passed()) {
    state.SkipWithError("files were lost, doubled, made twice, left unfinished, ripped unasked or not said once");
  } else if (!tcp.passed()) {
    state.SkipWithError(
        "TCP/IP leg: pictures were lost, sent twice, made twice or cut without a word, or waited for a dialog");
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool short_run = false;
  bool& tcp_only = g_tcp_only;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--short") {
      short_run = true;
    } else if (arg.rfind("--program=", 0) == 0) {
      g_options.program = arg.substr(10);
    } else if (arg.rfind("--seed=", 0) == 0) {
      g_options.seed = std::stoull(arg.substr(7));
    } else if (arg == "--keep") {
      g_options.keep = true;
    } else if (arg == "--verbose") {
      g_options.verbose = true;
    } else if (arg == "--tcp-only") {
      tcp_only = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (short_run) {
    SoakOptions options = short_form();
    options.program = g_options.program;
    options.seed = g_options.seed;
    options.keep = g_options.keep;
    options.verbose = g_options.verbose;
    Soak soak(options, soak_root());
    if (!tcp_only) soak.run();
    TcpLeg tcp(options, tcp_leg_root());
    tcp.run();
    const bool passed = (tcp_only || soak.passed()) && tcp.passed();
    std::printf("%s%s\n", tcp_only ? "" : soak.report().c_str(), tcp.report().c_str());
    std::printf("%s\n", passed ? "soak: passed" : "soak: FAILED");
    return passed ? 0 : 1;
  }
  // The half-hour run. The smoke run of the benchmarks has none: the short form is the CI's run,
  // as the test hot_folder_soak_short.
  if (qelvo_bench::smoke()) {
    std::printf("bench_hot_folder_soak: no smoke run (its short form is the test hot_folder_soak_short)\n");
    return 0;
  }
  benchmark::RegisterBenchmark("BM_HotFolderSoak", BM_HotFolderSoak)
      ->Arg(1800)
      ->Iterations(1)
      ->Unit(benchmark::kSecond)
      ->UseRealTime();
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
