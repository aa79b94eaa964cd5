// Writers of colour-config and linearisation packages.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/base64.h"
#include "color/color_package.h"
#include "core/fd_closer.h"
#include "core/json_file_io.h"
#include "core/platform_paths.h"
#include "core/sha256.h"
#include "settings/effective_job_settings.h"
#include "settings/job_settings_fields.h"
#include "settings/linearization_channel.h"

namespace ryn {
namespace {

using nlohmann::json;

// The IccSettings members that hold a file path. Each key also becomes the member name under
// "profiles", and the order decides which unreadable profile is reported first.
constexpr const char* kProfileKeys[] = {"input_rgb_profile", "input_cmyk_profile",
                                        "output_profile"};

// Any key other than the first two selects output_profile, so pass only entries of kProfileKeys.
// The result refers into `icc` and lives no longer than it.
const std::string& profile_path_of(const IccSettings& icc, std::string_view key) {
  if (key == "input_rgb_profile") return icc.input_rgb_profile;
  if (key == "input_cmyk_profile") return icc.input_cmyk_profile;
  return icc.output_profile;
}

// Widening is exact, so reading the number back and narrowing it gives the same float: 0.1f is
// written as 0.10000000149011612.
double widened(float value) { return static_cast<double>(value); }

// The last component of a path written on either platform: after the last '\' or '/', or
// after a drive prefix such as "C:".
std::string_view path_file_name(std::string_view path) {
  // Both separators count on every platform: "C:\icc\a.icc" gives "a.icc". A path ending in a
  // separator gives an empty name, which sanitize_profile_file_name replaces.
  const std::size_t slash = path.find_last_of("\\/");
  if (slash != std::string_view::npos) return path.substr(slash + 1);
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    // Reached only without a separator: "C:a.icc" gives "a.icc", while "1:a.icc" stays whole
    // because a drive is a single letter.
    return path.substr(2);
  }
  return path;
}

// Returns false in every case, so that a caller can set the message and leave in one statement.
// With a null `error` the message is dropped.
bool fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

// Checks the path twice: stat keeps anything but a regular file from being opened, and fstat then
// describes the file that was really opened. The resize can throw, which read_profile_file_bytes
// turns into an ordinary failure.
bool read_profile_file_unguarded(const std::string& path, std::string& bytes, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return fail(error, "Profile file does not exist: " + path);
  }
  if (static_cast<std::uint64_t>(st.st_size) > kPackageProfileSizeCap) {
    return fail(error, "Profile file is too large: " + path);
  }
  // Non-blocking so that a file swapped for a FIFO after the check cannot stall the export.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(error, "Cannot open profile file: " + path);
  const FdCloser closer(fd);
  // Overwrites the result of the earlier stat, since the path may have come to name another file
  // in between. The type and size limits are therefore tested again below.
  if (::fstat(fd, &st) != 0) {
    return fail(error, "Cannot read profile file size: " + system_error_text(errno));
  }
  if (!S_ISREG(st.st_mode)) return fail(error, "Profile file does not exist: " + path);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kPackageProfileSizeCap) return fail(error, "Profile file is too large: " + path);
  // The size is fixed here. Bytes appended to the file later are not read, and a file that shrinks
  // ends in the short-read error.
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A read may return less than was asked for, so each pass continues at offset `done`.
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      // A signal interrupted the call before any data arrived; the same range is asked for again.
      if (errno == EINTR) continue;
      bytes.clear();
      return fail(error, "Cannot read profile file: " + path);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done != bytes.size()) {
    bytes.clear();
    return fail(error, "Short read while reading profile file: " + path);
  }
  return true;
}

// Steps 1 to 4 of both writers: the root without "profiles".
json package_root(std::string_view type, const RipSettings& rip_settings,
                  const JobSettings& normalized) {
  json root = json::object();
  root["type"] = type;
  root["schema_version"] = 1;
  root["created_at"] = package_created_at();
  // The channels come from the job's own inks, so `normalized` must already be normalized for the
  // device, as both writers do before calling.
  root["linearization"] =
      write_linearization_section(rip_settings, job_ink_channel_indices(normalized));
  root["job_settings"] = write_package_job_settings(normalized);
  return root;
}

}  // namespace

// Works byte by byte, so a two-byte UTF-8 letter becomes two underscores. "My Profile.icc" gives
// "My_Profile.icc".
std::string sanitize_profile_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_';
    out += keep ? c : '_';
  }
  // Leading dots, underscores and hyphens go, so the name can be neither ".." nor a hidden file. A
  // name made only of them, or an empty one, becomes "profile.icc".
  const std::size_t first = out.find_first_not_of("._-");
  out.erase(0, first == std::string::npos ? out.size() : first);
  return out.empty() ? std::string("profile.icc") : out;
}

// Seconds since the clock's epoch as decimal text, so "created_at" is a JSON string and not a
// number.
std::string package_created_at() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // duration_cast truncates toward zero, as the count of whole seconds should.
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// Whenever this returns false, `bytes` is empty: it is cleared first, and again on each failure
// after it may have grown.
bool read_profile_file_bytes(const std::string& path, std::string& bytes, std::string* error) {
  bytes.clear();
  try {
    return read_profile_file_unguarded(path, bytes, error);
  } catch (const std::exception& e) {
    bytes.clear();
    return fail(error, e.what());
  }
}

json write_linearization_channel_entry(const LinearizationChannel& channel) {
  json entry = json::object();
  entry["limit"] = widened(channel.limit);
  entry["gamma"] = widened(channel.gamma);
  // Only a table of exactly 256 entries is written. With any other size "lut" is still present,
  // but null.
  if (channel.lut.size() == 256) {
    json lut = json::array();
    for (const float v : channel.lut) lut.push_back(widened(v));
    entry["lut"] = std::move(lut);
  } else {
    entry["lut"] = nullptr;
  }
  return entry;
}

json write_linearization_section(const RipSettings& rip_settings,
                                 const std::vector<int>& ink_channel_ids) {
  json channels = json::object();
  for (const int id : ink_channel_ids) {
    // The range test must come before the id is used as an index. A repeated id just rewrites the
    // same member, and an empty list gives an empty "channels" object.
    if (id < 0 || id >= kInkChannelCount) continue;
    channels[std::string(ink_channel_name(id))] =
        write_linearization_channel_entry(rip_settings.channels[static_cast<std::size_t>(id)]);
  }
  json section = json::object();
  section["channels"] = std::move(channels);
  return section;
}

json write_package_icc_settings(const IccSettings& icc_settings) {
  // The job-settings store writes its "icc" object the same way: validated, the preserved
  // extension fields first, the known keys over them.
  return icc_settings_to_json(icc_settings);
}

json write_package_job_settings(const JobSettings& job_settings) {
  const JobSettings s = normalize_job_settings_for_device(job_settings);
  // The fields and number form of job_settings.json; the package adds the mode's display name.
  json o = json::object();
  write_job_settings_fields(o, s);
  o["print_mode_display"] = s.print_mode.display_name;
  // Assigned after write_job_settings_fields, so this is the "icc" value that ends up in the
  // package.
  o["icc"] = write_package_icc_settings(s.icc);
  return o;
}

// All or nothing: one unreadable profile gives a JSON null, while settings without any profile
// path give an empty object. The caller tells failure from "nothing to embed" by that difference.
json embed_icc_profiles(const IccSettings& icc_settings, std::string* error) {
  json profiles = json::object();
  for (const char* key : kProfileKeys) {
    const std::string& path = profile_path_of(icc_settings, key);
    if (path.empty()) continue;
    std::string bytes;
    std::string message;
    if (!read_profile_file_bytes(path, bytes, &message)) {
      if (!message.empty() && error != nullptr) {
        *error = std::string("Cannot export ICC profile (") + key + "): " + message;
      }
      return nullptr;
    }
    json entry = json::object();
    entry["original_path"] = path;
    entry["file_name"] = sanitize_profile_file_name(path_file_name(path));
    // The hash covers the raw file bytes, not their base64 text, so it must be compared after
    // decoding.
    entry["sha256"] = sha256_hex(bytes);
    entry["bytes_base64"] = encode_base64(bytes);
    profiles[key] = std::move(entry);
  }
  return profiles;
}

// The profiles are read before anything is written, so an unreadable one leaves the destination
// untouched.
bool write_color_config_package(const std::string& path, const RipSettings& rip_settings,
                                const JobSettings& job_settings, std::string* error) {
  try {
    const JobSettings normalized = normalize_job_settings_for_device(job_settings);
    json root = package_root(kColorConfigPackageType, rip_settings, normalized);
    json profiles = embed_icc_profiles(normalized.icc, error);
    // embed_icc_profiles has already dealt with `error`; calling fail here would overwrite its
    // message.
    if (profiles.is_null()) return false;
    root["profiles"] = std::move(profiles);
    // The operator chose where: a link there is written through, as any program saving a file would.
    return write_json_file_atomically(path, root, 2, error, LinkAtName::written_through);
  } catch (const std::exception& e) {
    const std::string reason = e.what();
    return fail(error, "Cannot export color config: " +
                           (reason.empty() ? std::string("unknown serialization error.") : reason));
  } catch (...) {
    return fail(error, "Cannot export color config: unknown serialization error.");
  }
}

// The same root under another type and without "profiles". embed_icc_profiles is not called, so no
// profile bytes are carried.
bool write_linearization_package(const std::string& path, const RipSettings& rip_settings,
                                 const JobSettings& job_settings, std::string* error) {
  const JobSettings normalized = normalize_job_settings_for_device(job_settings);
  const json root = package_root(kLinearizationPackageType, rip_settings, normalized);
  return write_json_file_atomically(path, root, 2, error, LinkAtName::written_through);
}

}  // namespace ryn
