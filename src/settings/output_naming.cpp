/*
 * Works out where a job's output files go and gives each planned job names that clash neither with
 * files on disk nor with other planned jobs. A path is built from folder, sanitised name and
 * extension, with room kept for suffixes added later. make_output_paths_unique then tries numbered
 * and finally time-based variants until the whole plan is free. The chosen names are entered in a
 * process-wide set, guarded by one mutex, and stay there until the OutputNameHold that owns them
 * releases them.
 */
#include "settings/output_naming.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include "core/logger.h"
#include "core/platform_paths.h"
#include "core/utf8.h"
#include "settings/device_catalog.h"
#include "settings/settings_tokens.h"

namespace ryn {
namespace {

namespace fs = std::filesystem;

// Last number tried as a suffix; after it the planner switches to time-based tokens.
constexpr std::uint64_t kMaxNumberedAttempt = 100000;

// The keys every OutputNameHold of the process holds. The planner takes its lock for a whole
// batch, so two batches planned at once never take one name.
std::mutex& held_names_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::unordered_set<std::string>& held_names() {
  static std::unordered_set<std::string> names;
  return names;
}

void set_error(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
}

bool is_trailing_trim(char c) { return c == '.' || c == ' '; }

void trim_trailing_dots_and_blanks(std::string& name) {
  while (!name.empty() && is_trailing_trim(name.back())) name.pop_back();
}

// Looks only at the part before the first dot and ignores case, so "NUL.tar" and "com1" match,
// while "com0" and "com10" do not. These are Windows device names.
bool reserved_device_name(const std::string& name) {
  const std::string head = to_ascii_lower(name.substr(0, name.find('.')));
  if (head == "con" || head == "prn" || head == "aux" || head == "nul") return true;
  return head.size() == 4 && (head.starts_with("com") || head.starts_with("lpt")) &&
         head[3] >= '1' && head[3] <= '9';
}

// Something of any kind (file, folder, link) is at the path. An unreadable state does not
// count: the planner must be able to finish.
bool path_exists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link whose target is gone still occupies the name.
  const fs::file_status status = fs::symlink_status(fs::path(path), ec);
  return !ec && status.type() != fs::file_type::not_found;
}

// A file name cut to `max_bytes` on a character boundary, then trimmed as sanitising does.
std::string cut_name(std::string_view name, std::size_t max_bytes) {
  std::string cut = utf8_truncate(name, max_bytes);
  // Trims only after a real cut. A name that already fits comes back unchanged, trailing dots
  // included.
  if (cut.size() < name.size()) trim_trailing_dots_and_blanks(cut);
  return cut;
}

// `stem` cut so that it, the suffixes the planner may add and `extension` fit into one name.
std::string fit_stem(const std::string& stem, const std::string& extension) {
  const std::size_t tail = kOutputSuffixReserveBytes + extension.size();
  if (stem.size() + tail <= kFileNameMaxBytes) return stem;
  // The sizes are unsigned, so the test prevents the subtraction from wrapping when the tail alone
  // fills the name. A stem cut to nothing becomes "job".
  std::string cut = cut_name(stem, tail < kFileNameMaxBytes ? kFileNameMaxBytes - tail : 0);
  return cut.empty() ? std::string("job") : cut;
}

std::string join_parent(const fs::path& original, const std::string& name) {
  const fs::path parent = original.parent_path();
  return parent.empty() ? name : (parent / name).string();
}

// The suffix goes before the extension: "plot.prt" with "2" gives "plot_2.prt".
std::string file_variant(const std::string& path, const std::string& suffix) {
  const fs::path p(path);
  std::string stem = p.stem().string();
  if (stem.empty()) stem = "job";
  return join_parent(p, stem + "_" + suffix + p.extension().string());
}

// A base path has no extension yet, so a dot belongs to the name: "logo.v2" with "2" gives
// "logo.v2_2", not "logo_2.v2".
std::string base_variant(const std::string& path, const std::string& suffix) {
  const fs::path p(path);
  std::string name = p.filename().string();
  if (name.empty()) name = "job";
  return join_parent(p, name + "_" + suffix);
}

}  // namespace

// On success the extension starts with a dot; on failure it is left empty and `error` says why.
// The stored mode is first brought to canonical form, and whatever is not auto, prt or prn is then
// handled as custom.
bool RipSettings::effective_output_extension(const DeviceSelection& device, std::string& extension,
                                             std::string* error) const {
  extension.clear();
  std::string mode;
  if (!canonical_output_extension_mode(output_file_extension_mode, mode)) {
    set_error(error, "File Output extension mode must be PRT, PRN, or Custom.");
    return false;
  }
  if (mode == "auto") {
    extension = default_output_extension(device);
  } else if (mode == "prt" || mode == "prn") {
    extension = "." + mode;
  } else {
    std::string normalized;
    std::string reason;
    if (!validate_custom_output_extension(output_file_custom_extension, normalized, reason)) {
      set_error(error, reason);
      return false;
    }
    extension = "." + normalized;
  }
  return true;
}

// Without a custom folder this cannot fail: it gives the source file's folder, or "." for a bare
// file name or a path that throws. With one, an existing directory is used as it is and a missing
// one is created, so the call can change the disk.
bool resolve_output_folder(const std::string& source_path, const RipSettings& settings,
                           std::string& folder, std::string* error) {
  folder.clear();
  if (!settings.custom_output_folder_enabled) {
    try {
      const fs::path parent = fs::path(source_path).parent_path();
      folder = parent.empty() ? "." : parent.string();
    } catch (...) {
      folder = ".";
    }
    return true;
  }
  const std::string& custom = settings.custom_output_folder_path;
  if (custom.empty()) {
    set_error(error, "Custom output folder is enabled, but path is empty.");
    return false;
  }
  try {
    std::error_code ec;
    const fs::file_status status = fs::status(fs::path(custom), ec);
    // If the status cannot be read, control goes on to create_directories, whose error then
    // becomes the message.
    if (!ec && status.type() != fs::file_type::not_found) {
      if (!fs::is_directory(status)) {
        set_error(error, "Custom output folder path is not a directory.");
        return false;
      }
      folder = custom;
      return true;
    }
    fs::create_directories(fs::path(custom), ec);
    if (ec) {
      set_error(error, "Cannot create custom output folder: " + system_error_text(ec.value()));
      return false;
    }
    folder = custom;
    return true;
  } catch (const std::exception& e) {
    set_error(error, std::string("Custom output folder path is invalid: ") + e.what());
  } catch (...) {
    set_error(error, "Custom output folder path is invalid.");
  }
  folder.clear();
  return false;
}

// Only the last extension goes, so "logo.v2.pdf" gives "logo.v2". A path that ends in a separator
// has no file name and gives "job".
std::string output_stem_from_path(const std::string& path) {
  try {
    const fs::path p(path);
    std::string stem = p.stem().string();
    if (stem.empty()) stem = p.filename().string();
    if (!stem.empty()) return stem;
  } catch (...) {
  }
  return "job";
}

std::string fit_file_name_component(std::string_view name, std::size_t max_bytes) {
  return cut_name(name, max_bytes);
}

std::string sanitize_file_name_component(const std::string& input) {
  if (input.empty()) return "job";
  // Cutting first is enough, because the replacements below swap one byte for one byte and never
  // lengthen the name.
  std::string name = cut_name(input, kOutputNameMaxBytes);
  trim_trailing_dots_and_blanks(name);
  static constexpr std::string_view kForbidden = "\"*/:<>?\\|";
  for (char& c : name) {
    // Bytes of non-ASCII UTF-8 characters can be negative as plain char and would pass for control
    // characters; the cast keeps them intact.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || kForbidden.find(c) != std::string_view::npos) c = '_';
  }
  trim_trailing_dots_and_blanks(name);
  if (name.find_first_not_of("._") == std::string::npos) return "job";
  if (reserved_device_name(name)) name += '_';
  return name;
}

bool make_output_base_path(const std::string& source_path, const std::string& name,
                           const RipSettings& settings, std::string& path, std::string* error) {
  path.clear();
  std::string folder;
  if (!resolve_output_folder(source_path, settings, folder, error)) return false;
  // A given name takes precedence over the source file's stem, and both are sanitised.
  const std::string base =
      sanitize_file_name_component(name.empty() ? output_stem_from_path(source_path) : name);
  path = (fs::path(folder) / base).string();
  return true;
}

bool make_output_file_path(const std::string& source_path, const std::string& name,
                           const RipSettings& settings, const DeviceSelection& device,
                           std::string& path, std::string* error) {
  path.clear();
  std::string base;
  if (!make_output_base_path(source_path, name, settings, base, error)) return false;
  std::string extension;
  if (!settings.effective_output_extension(device, extension, error)) return false;
  // Requires at least one byte for the stem beside the suffix reserve and the extension, so
  // fit_stem below has room to work with.
  if (extension.size() + kOutputSuffixReserveBytes + 1 > kFileNameMaxBytes) {
    set_error(error, "File Output extension is too long for a file name.");
    return false;
  }
  const fs::path p(base);
  // Uses filename(), not stem(): the base has no extension yet, and stem() would drop ".v2" from
  // "logo.v2".
  path = join_parent(p, fit_stem(p.filename().string(), extension)) + extension;
  return true;
}

std::vector<std::string> planned_output_paths(const OutputPathPlan& plan) {
  if (plan.single_file) {
    if (plan.output_path.empty()) return {};
    return {plan.output_path};
  }
  const std::string extension = plan.extension.empty() ? ".prt" : plan.extension;
  const std::uint64_t n = std::max<std::uint64_t>(1, plan.sheet_count);
  if (n == 1) return {plan.output_base + extension};
  std::vector<std::string> paths;
  // The cap limits only the memory asked for in advance; a larger count still gets all its paths.
  paths.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, 1u << 20)));
  for (std::uint64_t k = 1; k <= n; ++k) {
    paths.push_back(plan.output_base + "_S" + std::to_string(k) + extension);
  }
  return paths;
}

// Brings different spellings of one path to one key: "Out/../A.prt" and "a.prt" agree. The file
// need not exist, since the normalising is purely textual. Only ASCII letters are folded, so names
// that differ in the case of other letters stay distinct.
std::string output_path_key(const std::string& path) {
  try {
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(path), ec);
    if (ec) absolute = fs::path(path);
    return to_ascii_lower(absolute.lexically_normal().string());
  } catch (...) {
    return to_ascii_lower(path);
  }
}

std::string unique_output_token(std::uint64_t index) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  // The index separates tokens made within one clock tick. The steady clock does not promise
  // values that are unique across restarts, so the planner checks these names like any others.
  return "auto_" + std::to_string(ns) + "_" + std::to_string(index);
}

std::string numbered_file_path(const std::string& path, std::uint64_t n) {
  return file_variant(path, std::to_string(n));
}

std::string numbered_base_path(const std::string& path, std::uint64_t n) {
  return base_variant(path, std::to_string(n));
}

std::string tokened_file_path(const std::string& path, const std::string& token) {
  return file_variant(path, token);
}

std::string tokened_base_path(const std::string& path, const std::string& token) {
  return base_variant(path, token);
}

OutputNameHold& OutputNameHold::operator=(OutputNameHold&& other) noexcept {
  if (this != &other) {
    // The old keys must leave the shared set before they are overwritten, or nothing would ever
    // free those names. Clearing `other` leaves the new keys with one owner.
    release();
    keys_ = std::move(other.keys_);
    other.keys_.clear();
  }
  return *this;
}

// Takes the mutex itself, so it must not be called by code that already holds it. An empty hold
// returns without locking, and a second call does nothing.
void OutputNameHold::release() noexcept {
  if (keys_.empty()) return;
  std::lock_guard<std::mutex> lock(held_names_mutex());
  for (const std::string& key : keys_) held_names().erase(key);
  keys_.clear();
}

// Handles the plans in order, so the first keeps its name and later ones with the same name move
// to _2, _3 and so on. No file is created: until the files exist, only the returned hold keeps
// other batches off these names, so the caller must keep it.
OutputNameHold make_output_paths_unique(std::vector<OutputPathPlan>& plans) {
  const auto log_cut = [](const std::string& from, const std::string& to) {
    Logger::warn("Output name too long for the file-name limit (", from.size(), " bytes); cut to ",
                 to.size(), " bytes: '", to, "' (was '", from, "')");
  };
  // Declared before the lock, so if an exception unwinds this function the mutex is freed before
  // the hold is destroyed; release() locks the same non-recursive mutex.
  OutputNameHold hold;
  std::lock_guard<std::mutex> lock(held_names_mutex());
  std::unordered_set<std::string>& held = held_names();
  std::unordered_set<std::string> taken;
  for (OutputPathPlan& plan : plans) {
    // Names too long for the suffixes below are cut first, so every variant keeps its suffix
    // and fits the file-name limit.
    if (plan.single_file && !plan.output_path.empty()) {
      const fs::path p(plan.output_path);
      const std::string extension = p.extension().string();
      const std::string stem = p.stem().string();
      const std::string fitted = fit_stem(stem, extension);
      if (fitted != stem) {
        log_cut(stem + extension, fitted + extension);
        plan.output_path = join_parent(p, fitted + extension);
        plan.name_changed = true;
      }
    } else if (!plan.single_file && !plan.output_base.empty()) {
      const fs::path p(plan.output_base);
      const std::string name = p.filename().string();
      const std::string fitted =
          fit_stem(name, plan.extension.empty() ? std::string(".prt") : plan.extension);
      if (!name.empty() && fitted != name) {
        log_cut(name, fitted);
        plan.output_base = join_parent(p, fitted);
        plan.name_changed = true;
      }
    }
    // Attempt 1 is the unchanged name, so the first variant is _2.
    std::uint64_t attempt = 1;
    std::uint64_t token_index = 0;
    bool conflict_on_disk = false;
    while (true) {
      // Each try starts from the plan again, not from the last candidate, which gives "out_3"
      // rather than "out_2_3".
      OutputPathPlan candidate = plan;
      if (attempt > kMaxNumberedAttempt) {
        const std::string token = unique_output_token(token_index);
        if (plan.single_file)
          candidate.output_path = tokened_file_path(plan.output_path, token);
        else
          candidate.output_base = tokened_base_path(plan.output_base, token);
      } else if (attempt > 1) {
        if (plan.single_file)
          candidate.output_path = numbered_file_path(plan.output_path, attempt);
        else
          candidate.output_base = numbered_base_path(plan.output_base, attempt);
      }
      const std::vector<std::string> paths = planned_output_paths(candidate);
      std::vector<std::string> keys;
      keys.reserve(paths.size());
      bool collides = false;
      // One clash rejects the whole candidate, so the sheets of a job keep a common base: if
      // out_S2.prt exists, all of them move to out_2_S1.prt, out_2_S2.prt and so on.
      for (const std::string& path : paths) {
        keys.push_back(output_path_key(path));
        if (taken.count(keys.back()) != 0 || held.count(keys.back()) != 0) collides = true;
        if (path_exists(path)) {
          collides = true;
          // Stays set through later tries, so the plan records that a file on disk was in the way
          // even though the final name is free.
          conflict_on_disk = true;
        }
      }
      if (collides) {
        if (attempt < kMaxNumberedAttempt) {
          ++attempt;
        } else {
          // A clash at 100000 moves the counter to 100001, where it stays; from then on only
          // token_index grows, giving a new token each time.
          attempt = kMaxNumberedAttempt + 1;
          ++token_index;
        }
        continue;
      }
      // Keeps a flag set earlier, for instance when the name was cut above.
      candidate.name_changed = plan.name_changed || attempt != 1;
      candidate.existing_file_conflict = plan.existing_file_conflict || conflict_on_disk;
      plan = std::move(candidate);
      for (std::string& key : keys) {
        taken.insert(key);
        // The hold takes only keys it added to the shared set itself, since release() erases every
        // key it owns.
        if (held.insert(key).second) hold.keys_.push_back(std::move(key));
      }
      break;
    }
  }
  return hold;
}

}  // namespace ryn
