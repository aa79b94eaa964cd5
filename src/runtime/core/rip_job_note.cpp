/*
 * Writes and reads the small JSON note in a RIP job's folder, and removes the folder once the note
 * is all it holds. Writing, reading and removing turn exceptions into a plain failure result, so
 * callers check the return value. The emptiness check ignores the note, which is why removal has
 * to delete it before the folder.
 */
#include "runtime/core/rip_job_note.h"

#include <exception>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/file_ops.h"
#include "core/json_file_io.h"
#include "core/json_text.h"
#include "core/utf8_path.h"

namespace fs = std::filesystem;

namespace ryn::gui::runtime {
namespace {

// A row id and two titles: a few hundred bytes. A larger file is no note of ours.
constexpr std::uint64_t kNoteReadCap = 64 * 1024;

// A missing key and a value that is not a string both read as empty, so one odd field does not
// spoil the whole note.
std::string text_of(const nlohmann::json& root, const char* key) {
  const auto it = root.find(key);
  return it != root.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool write_rip_job_note(const fs::path& folder, const RipJobNote& note) {
  try {
    nlohmann::json root = nlohmann::json::object();
    root["version"] = 1;
    root["row_id"] = note.row_id;
    root["title"] = note.title;
    // Left out while the folder is not yet an output's; reading the missing key gives the same
    // empty text back.
    if (!note.output_title.empty()) root["output_title"] = note.output_title;
    // Never into a folder made for it: one removed meanwhile (its output deleted) stays removed.
    return atomic_write_file(path_utf8(folder / kRipJobNoteName), json_file_text(root, 2)).ok;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<RipJobNote> read_rip_job_note(const fs::path& folder) {
  try {
    nlohmann::json root;
    if (!try_read_json_file(path_utf8(folder / kRipJobNoteName), kNoteReadCap, root) || !root.is_object()) {
      return std::nullopt;
    }
    RipJobNote note;
    note.row_id = text_of(root, "row_id");
    note.title = text_of(root, "title");
    note.output_title = text_of(root, "output_title");
    // A row id alone does not make a note, since the note serves to give a title.
    if (note.title.empty() && note.output_title.empty()) return std::nullopt;
    return note;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string rip_job_note_title(const std::optional<RipJobNote>& note) {
  if (!note) return {};
  return note->output_title.empty() ? note->title : note->output_title;
}

bool job_folder_unused(const fs::path& folder) {
  std::error_code ec;
  // One level is enough: a subfolder counts as content like a file does. A failed step ends the
  // loop and leaves its error in ec.
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename() != kRipJobNoteName) return false;
  }
  // A folder that is missing or cannot be listed to its end is reported as used, so an error never
  // leads to removal.
  return !ec;
}

bool remove_job_folder_if_unused(const fs::path& folder) {
  try {
    if (!job_folder_unused(folder)) return false;
    std::error_code ec;
    // The result is ignored because the folder may have no note; the next call overwrites ec.
    fs::remove(folder / kRipJobNoteName, ec);
    return fs::remove(folder, ec);  // only an empty folder
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace ryn::gui::runtime
