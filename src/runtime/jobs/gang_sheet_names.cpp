/*
 * Picks the next name of the day and claims its number on disk before handing it out. The clock
 * value gives the date and label, the titles already in the lists give a floor, and the
 * reservation gets both along with the path of the state file. A missing folder and a refused
 * reservation end in the same place: a log line, a critical box and an empty result. A caller may
 * therefore create the nest once a name has come back, not before.
 */
#include "runtime/jobs/gang_sheet_names.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>

#include "core/platform_paths.h"
#include "rip/pipeline/item_naming.h"
#include "runtime/core/platform_services.h"
#include "runtime/core/product_qt_runtime_service.h"

namespace ryn::gui::runtime {

namespace {

// Counts steps of 100 ns since the system_clock epoch, so one second is 10,000,000. A value from
// the gang_sheet_clock hook must be in the same unit, since either one goes straight to
// format_gang_sheet_date.
std::int64_t system_clock_ticks() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The highest number of today's label among nest titles and the titles of RIP output rows other
// than per-sheet children (their group row carries the name).
std::uint32_t highest_used_number(const ProductQtRuntimeService& service,
                                  const std::string& label) {
  // Stays 0 when no title parses under this label, so empty lists need no case of their own.
  // Titles numbered 2, 7 and 5 give 7.
  std::uint32_t highest = 0;
  const auto consider = [&](const std::string& title) {
    if (const auto number = parse_gang_sheet_name(title, label))
      highest = std::max(highest, *number);
  };
  for (const qtui::PreparationRow& row : service.preparation_rows) {
    if (row.kind == "nest") consider(row.title);
  }
  for (const RuntimeQueueRowState& row : service.rip_outputs.rows) {
    if (row.kind != "rip_output_child") consider(row.title);
  }
  return highest;
}

}  // namespace

std::optional<std::string> reserve_new_gangsheet_name(ProductQtRuntimeService& service) {
  const std::int64_t now = service.hooks().gang_sheet_clock(service).value_or(system_clock_ticks());
  const GangSheetDate date = format_gang_sheet_date(now);
  const std::uint32_t highest = highest_used_number(service, date.day_label);

  // Without a folder just the error text is filled in below, so a fresh reservation has to start
  // out as not ok.
  GangSheetReservation reservation;
  const AppPathResult folder = config_home(product_app_dir_name());
  if (folder.ok) {
    GangSheetReservationRequest request;
    request.state_path = (std::filesystem::path(folder.path) / "gangsheet_sequence").string();
    request.local_date = date.local_date;
    request.day_label = date.day_label;
    request.min_ordinal = highest;
    reservation = reserve_gang_sheet_number(request);
  } else {
    reservation.error = "QELVO user configuration directory is unavailable";
    if (!folder.error.empty()) reservation.error += ": " + folder.error;
  }
  if (reservation.ok) return reservation.name;

  const std::string message =
      reservation.error.empty() ? "unknown persistent storage error" : reservation.error;
  service.runtime_state.append_log_line("GangSheet creation failed: " + message);
  ProductGuiMessageRequest box;
  box.kind = kProductGuiMessageCritical;
  box.title = "Cannot create GangSheet";
  box.text = "QELVO could not reserve a unique GangSheet number for today.\n\n" + message +
             "\n\nNo files were moved.";
  product_gui_platform_services().show_message(box);
  return std::nullopt;
}

}  // namespace ryn::gui::runtime
