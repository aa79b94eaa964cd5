#pragma once

// Where printer files go and what they are called: the output folder (custom or the source's
// folder), a base name cleaned for the file systems printer files travel to, the File Output
// extension, and the planner that keeps a batch's output paths apart from each other and from
// anything already on disk.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/rip_settings.h"

namespace ryn {

// File systems take names of at most 255 bytes. Output names keep room for what is added to
// them: the planner's "_<n>" or "_auto_<clock>_<n>" (at most 46 bytes), the sheet suffix "_S<n>"
// (at most 22) and the extension. Cuts fall on UTF-8 character boundaries.
inline constexpr std::size_t kFileNameMaxBytes = 255;
inline constexpr std::size_t kOutputSuffixReserveBytes = 72;
// Longest cleaned name: room for the suffixes and an extension of up to 16 bytes.
inline constexpr std::size_t kOutputNameMaxBytes = kFileNameMaxBytes - kOutputSuffixReserveBytes - 16;

// `name` cut to at most `max_bytes` on a character boundary; a cut name loses trailing dots and
// blanks as sanitize_file_name_component removes them.
std::string fit_file_name_component(std::string_view name, std::size_t max_bytes);

struct OutputPathPlan {
  bool single_file = false;  // one file, output_path; otherwise one file per sheet
  std::string output_path;   // the single file, with extension
  std::string output_base;   // base of the sheet files, without extension
  std::uint64_t sheet_count = 0;
  std::string extension;                // sheet files' extension with its dot; empty means ".prt"
  bool name_changed = false;            // set by the planner
  bool existing_file_conflict = false;  // set by the planner
};

// The folder that receives a job's outputs. Fails only for the custom folder.
bool resolve_output_folder(const std::string& source_path, const RipSettings& settings,
                           std::string& folder, std::string* error);
// The stem of the path's last component, else the component, else "job".
std::string output_stem_from_path(const std::string& path);
// A name safe on Windows file systems too (printer files are often copied there); never empty,
// at most kOutputNameMaxBytes bytes.
std::string sanitize_file_name_component(const std::string& name);

// Output folder joined with the cleaned name (or the source's stem), without extension.
bool make_output_base_path(const std::string& source_path, const std::string& name,
                           const RipSettings& settings, std::string& path, std::string* error);
// The same with the File Output extension of `device`.
bool make_output_file_path(const std::string& source_path, const std::string& name,
                           const RipSettings& settings, const DeviceSelection& device,
                           std::string& path, std::string* error);

// The names of the files a RIP of this process is to write, taken when its plan is made: until
// the hold ends (the RIP has ended, its files kept on disk or removed) no other plan of the
// process takes one of them, whatever the disk shows meanwhile (a RIP writes under a temporary
// name and gives the file its name only at its end). Movable; ending it twice is harmless.
class OutputNameHold {
 public:
  OutputNameHold() = default;
  ~OutputNameHold() { release(); }
  OutputNameHold(OutputNameHold&& other) noexcept : keys_(std::move(other.keys_)) { other.keys_.clear(); }
  OutputNameHold& operator=(OutputNameHold&& other) noexcept;
  OutputNameHold(const OutputNameHold&) = delete;
  OutputNameHold& operator=(const OutputNameHold&) = delete;

  void release() noexcept;
  bool empty() const { return keys_.empty(); }

 private:
  friend OutputNameHold make_output_paths_unique(std::vector<OutputPathPlan>& plans);
  std::vector<std::string> keys_;  // output_path_key of each name
};

// Cuts names too long for the suffixes (name_changed is then set), then renames plans in list
// order until none collides with an earlier plan of the batch, with a name another plan of this
// process holds, or with an existing file or folder: name_2, name_3, ... (up to 100000), then
// clock-based tokens. The returned hold keeps the plans' names from other plans of the process
// for as long as it lives; files created by another program after planning are not detected here
// (the writer refuses to write over them).
OutputNameHold make_output_paths_unique(std::vector<OutputPathPlan>& plans);
std::vector<std::string> planned_output_paths(const OutputPathPlan& plan);
// Absolute, lexically normal and ASCII-lower-cased: two names that differ only in ASCII case
// collide, so a batch stays safe on case-insensitive shares.
std::string output_path_key(const std::string& path);
std::string unique_output_token(std::uint64_t index);
std::string numbered_file_path(const std::string& path, std::uint64_t n);
std::string numbered_base_path(const std::string& path, std::uint64_t n);
std::string tokened_file_path(const std::string& path, const std::string& token);
std::string tokened_base_path(const std::string& path, const std::string& token);

}  // namespace ryn
