/*
 * Makes the paths of printer files, creating their folders on the way, and cleans up pending files
 * and folders afterwards. Each path function takes one clock reading and passes it down, so a
 * pending folder and the file in it carry the same job id and clock. Cleanup recognises such a
 * folder by the same name prefix and parent folder, so both sides must change together. The TCP/IP
 * endpoint is derived from the settings here as well.
 */
#include "runtime/core/rip_output_paths.h"

#include <chrono>
#include <string_view>
#include <system_error>

#include "core/platform_paths.h"
#include "core/utf8_path.h"
#include "runtime/core/rip_job_note.h"
#include "settings/device_catalog.h"
#include "settings/job_settings.h"
#include "settings/output_naming.h"
#include "settings/rip_settings.h"

namespace fs = std::filesystem;

namespace ryn::gui::runtime {
namespace {

// Callers get their path whether or not the folder could be made, so a failure shows only when
// something is written there.
void create_folders_quietly(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
}

// The check below relies on the sanitiser's fallback word. For "..." that word is replaced and the
// result is "rip_job", while a title that really is "job" keeps its name.
std::string safe_job_base(const std::string& base) {
  std::string safe = sanitize_file_name_component(base);
  // The sanitiser answers "job" for a name with nothing usable in it (empty, or only forbidden
  // bytes, dots, underscores and blanks). Such a name contains no letter at all, so a "job"
  // from an input without a 'j' is that fallback, and the job takes its own default instead.
  if (safe == "job" && base.find('j') == std::string::npos) safe.clear();
  return safe.empty() ? std::string("rip_job") : safe;
}

// Job 7 at clock 123 with the base "nest" and the suffix "_a" gives "nest_7_123_a" and then the
// device's extension.
std::string device_file_name(std::uint64_t job_id, std::int64_t clock, const JobSettings& job,
                             const char* suffix, const std::string& base) {
  return make_rip_job_name(job_id, clock, base) + (suffix != nullptr ? suffix : "") +
         default_output_extension(job.device);
}

}  // namespace

std::int64_t rip_output_clock_reading() {
  // The steady clock does not jump when the system time is set, but its epoch is arbitrary: the
  // number tells runs apart and is no date.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

fs::path ready_rip_outputs_dir() {
  const AppPathResult config = config_home(product_app_dir_name());
  fs::path base;
  // A folder only reached through the temporary fallback counts as unresolved.
  if (config.ok && !config.used_fallback && !config.path.empty()) {
    base = utf8_path(config.path);
  } else {
    // This overload throws when the current directory cannot be read, so the functions that build
    // on this one can throw too.
    base = fs::current_path() / "QELVO";
  }
  fs::path folder = base / "ready_rip_outputs";
  create_folders_quietly(folder);
  return folder;
}

fs::path make_pending_job_path(std::uint64_t job_id, std::int64_t clock) {
  fs::path folder =
      ready_rip_outputs_dir() /
      (std::string(kPendingJobFolderPrefix) + std::to_string(job_id) + "_" + std::to_string(clock));
  create_folders_quietly(folder);
  return folder;
}

std::string make_rip_job_name(std::uint64_t job_id, std::int64_t clock, const std::string& base) {
  return safe_job_base(base) + "_" + std::to_string(job_id) + "_" + std::to_string(clock);
}

std::string make_single_file_rip_output_path(std::uint64_t job_id, const std::string& base) {
  // Read once and used for both names; a second reading would give the file another number than
  // its folder.
  const std::int64_t clock = rip_output_clock_reading();
  return path_utf8(make_pending_job_path(job_id, clock) / make_rip_job_name(job_id, clock, base));
}

std::string make_sheet_rip_output_path(std::uint64_t job_id, const JobSettings& job,
                                       const char* suffix, const std::string& base) {
  const std::int64_t clock = rip_output_clock_reading();
  return path_utf8(make_pending_job_path(job_id, clock) /
                   device_file_name(job_id, clock, job, suffix, base));
}

fs::path tcp_output_work_dir() {
  const AppPathResult temp = temp_home(product_app_dir_name());
  fs::path base;
  // Unlike ready_rip_outputs_dir, this does not look at used_fallback: a fallback folder will do
  // for work files.
  if (temp.ok && !temp.path.empty()) {
    base = utf8_path(temp.path);
  } else {
    std::error_code ec;
    base = fs::current_path(ec) / "QELVO";  // an unreadable current directory leaves it relative
  }
  fs::path folder = base / "tcp_output";
  create_folders_quietly(folder);
  return folder;
}

std::string make_color_map_rip_output_path(std::uint64_t job_id, const JobSettings& job,
                                           const char* suffix, const std::string& base) {
  // There is no folder per job here, so the job id and clock in the file name alone keep two
  // prints apart.
  const std::int64_t clock = rip_output_clock_reading();
  return path_utf8(tcp_output_work_dir() / device_file_name(job_id, clock, job, suffix, base));
}

std::string sanitize_output_name_component(const std::string& text) {
  std::string out = text;
  // Works on bytes, so a UTF-8 letter outside ASCII becomes several underscores: "A4 ü" gives
  // "A4___".
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    const bool keep = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                      b == '-' || b == '_';
    if (!keep) c = '_';
  }
  return out.empty() ? std::string("ripout") : out;
}

void cleanup_pending_job_files(const std::vector<std::string>& paths) {
  std::error_code ec;
  fs::path ready;
  // The ready-outputs folder is looked up only once a path lies in a folder with the pending
  // prefix, because the lookup creates the folder and can throw. After a success the result serves
  // the remaining entries.
  bool ready_known = false;
  for (const std::string& text : paths) {
    if (text.empty()) continue;
    try {
      const fs::path file = utf8_path(text);
      // The file goes wherever it lies; the checks below protect only its folder. A file already
      // gone is no error, so its folder is still considered.
      fs::remove(file, ec);
      const fs::path folder = file.parent_path();
      if (folder.empty()) continue;
      const std::string name = path_utf8(folder.filename());
      if (name.compare(0, kPendingJobFolderPrefix.size(), kPendingJobFolderPrefix) != 0) continue;
      if (!ready_known) {
        ready = ready_rip_outputs_dir().lexically_normal();
        ready_known = true;
      }
      // This compares normalised path text and does not resolve links, so a folder reached by
      // another spelling stays.
      if (folder.parent_path().lexically_normal() != ready) continue;
      (void)remove_job_folder_if_unused(folder);  // only a folder with nothing of the job left
    } catch (const std::exception&) {
      // Cleanup is best effort: an unreadable current directory or a bad path skips the entry.
    }
  }
}

TcpOutputEndpoint tcp_output_endpoint_from_settings(const RipSettings& settings) {
  TcpOutputEndpoint endpoint;
  // Only an empty setting gets the local default. One made of blanks is trimmed afterwards and
  // leaves the host empty.
  std::string host =
      settings.output_tcp_host.empty() ? std::string("127.0.0.1") : settings.output_tcp_host;
  constexpr std::string_view kBlank = " \t\n\v\f\r";
  const std::size_t first = host.find_first_not_of(kBlank);
  if (first == std::string::npos) {
    host.clear();
  } else {
    // For " rip1 " the first kept character is at 1 and the last at 4, so four characters are
    // taken.
    host = host.substr(first, host.find_last_not_of(kBlank) - first + 1);
  }
  endpoint.host = std::move(host);
  // The range is checked before narrowing to 16 bits, where 70000 would otherwise turn into port
  // 4464.
  endpoint.port = settings.output_tcp_port >= 1 && settings.output_tcp_port <= 65535
                      ? static_cast<std::uint16_t>(settings.output_tcp_port)
                      : std::uint16_t{9100};
  endpoint.safe_transfer_speed = settings.output_tcp_safe_transfer_speed;
  return endpoint;
}

}  // namespace ryn::gui::runtime
