#pragma once

// The RIP output state file "state.json" in the ready-outputs folder: the store's top-level rows
// and records, the id counter and the selected output. Saved after every change that must
// survive a restart, read once when the runtime service starts. GUI thread.
//
// The save replaces the file atomically (same folder temporary file, fsync, rename), so a crash
// or a full disk during a save leaves the previous file whole. An entry holding a value of another
// JSON type than the format gives, or a number out of range, is left out alone, with a line naming
// it; a byte that is not UTF-8 is read by the escape rule of core/json_text.h. A file the restore
// cannot take completely is kept (runtime/jobs/stored_files.h): copied byte for byte to
// "state.json.unreadable-<time>", or, when it cannot be read at all, left untouched while this
// session saves beside it, so later saves, which write only what was restored, never destroy the
// entries the restore left out.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "nesting/preview_sheet.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

inline constexpr const char* kRipOutputStateFileName = "state.json";
inline constexpr const char* kRipOutputRestoreWarning =
    "[WARN] Could not restore persisted runtime RIP outputs.";

// The most of state.json a start reads, and a save writes. The entry of an output of one sheet
// takes about 730 bytes (its id, titles, state, detail and printer file's path, with the keys and
// their indent), one of a group of 40 sheets about 6 KB: 64 MiB holds some 90,000 single outputs
// or 11,000 such groups, many times a busy shop's outputs of months (5,000 outputs take 3.7 MB),
// and is the cap of the workspace and the Direct Print queue too. A file over it is set aside as
// a store nothing could be restored from (runtime/jobs/stored_files.h), and the start goes on
// with an empty list.
inline constexpr std::uint64_t kRipOutputStateReadCap = 64ull * 1024 * 1024;
std::uint64_t rip_output_state_cap();
// 0 restores kRipOutputStateReadCap.
void set_rip_output_state_cap_for_testing(std::uint64_t bytes);

// ready_rip_outputs_dir() / "state.json".
std::filesystem::path rip_output_state_path();

// The number after the last ':' (leading blanks and a sign accepted, digits up to the first
// other character); 0 when there is none or it is out of range.
std::uint64_t trailing_id_number(const std::string& id);

// The root object the save writes: "next_id", "selected_id" and one "outputs" entry per
// top-level output that has files (children are rebuilt from their group's files).
nlohmann::json rip_output_state_json(const ProductQtRuntimeService& service);
// Hands state.json, as the store stands now, to the service's rip_output_writer: the GUI thread
// makes the document, the writer writes it (atomically; failures are silent and leave the
// previous file whole). A workspace save handed over later is written after it, so a kill never
// leaves a list without a row whose output the outputs' file does not hold yet. `written`, when
// given, runs once this state (or a newer one) is written or could not be: on the writer's
// thread, or at once when nothing is handed over, with why it was not written (empty: it was).
void save_rip_output_state(ProductQtRuntimeService& service,
                           std::function<void(const std::string& failure)> written = {});
// Returns once every save handed over so far is written.
void wait_for_rip_output_state_save(ProductQtRuntimeService& service);
// Reads state.json into the store (rows, records, preview sheets, groups, order, selection and
// the shown preview), dropping outputs whose files are gone.
void restore_rip_output_state(ProductQtRuntimeService& service);

// Copies the view state's preview title and first sheet into the runtime state's preview
// summary.
void refresh_runtime_preview_summary(ProductQtRuntimeService& service);

}  // namespace ryn::gui::runtime
