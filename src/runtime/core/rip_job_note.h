#pragma once

// The note a RIP job keeps in its folder inside the ready-outputs folder, "rip_job.json": the row
// the job was made from and its title as the list showed them, written before the job writes a
// printer file there, and the title of the RIP output the folder became, once it is one. The
// folder's files are the operator's work under names the operator never gave (a sanitised title,
// the job's number and a clock reading): a start that finds such a folder no store names (the
// program killed during the RIP, or before the RIP output state held its output) removes it and
// names the job by its note (rip_work_sweep.h); a start that cannot read the RIP output state
// names an output it left by its note (rip_outputs_left.h). A note is never a printer file, and a
// folder that holds nothing else counts as empty.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ryn::gui::runtime {

inline constexpr std::string_view kRipJobNoteName = "rip_job.json";

struct RipJobNote {
  std::string row_id;        // the preparation row the job was made from
  std::string title;         // the job's title: the row's as the list showed it
  std::string output_title;  // the RIP output's, once the folder is an output's own
};

// Any thread. Written whole or not at all, only into a folder that is there; false when it could
// not be written. Never throws.
bool write_rip_job_note(const std::filesystem::path& folder, const RipJobNote& note);
// Any thread. None for a folder without a note that reads as one. Never throws.
std::optional<RipJobNote> read_rip_job_note(const std::filesystem::path& folder);
// The title a note names its folder's files by: the output's, else the job's; empty for none.
std::string rip_job_note_title(const std::optional<RipJobNote>& note);

// Whether `folder` holds nothing, or nothing but its note.
bool job_folder_unused(const std::filesystem::path& folder);
// Removes `folder` when job_folder_unused holds (its note first); true when it went. Never
// throws.
bool remove_job_folder_if_unused(const std::filesystem::path& folder);

}  // namespace ryn::gui::runtime
