// The dialogs' accessibility_probe_json() members: each records its labelled controls, in the
// order a screen reader meets them, with the English label it must carry.

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include <cstdio>
#include <string>

#include "ui/dialogs/compact_font_combo.h"
#include "ui/dialogs/dialog_accessibility.h"
#include "ui/dialogs/filename_copies_dialog.h"
#include "ui/dialogs/job_settings_dialog.h"
#include "ui/dialogs/performance_dialog.h"
#include "ui/dialogs/printer_settings_dialog.h"
#include "ui/dialogs/sheet_annotations_dialog.h"

namespace ryn {
namespace {

// The pass rule shared by the probes that use a tally. The flags start true, so an empty tally
// passes; a probe whose number of controls can vary needs its own count check as well.
bool flags_hold(const DialogAccessibilityTally& tally) {
  return tally.all_non_empty && tally.all_exact && tally.all_unique;
}

}  // namespace

// Each call pairs a stable report key with the label the control must announce. A missing control
// still records an empty name, which clears all_non_empty and all_exact, so no separate count is
// needed for this fixed list.
nlohmann::json PerformanceQtDialog::accessibility_probe_json() const {
  DialogAccessibilityTally t;
  record_dialog_control_accessibility(t, "jobs", jobs_spin_, "Jobs:");
  record_dialog_control_accessibility(t, "sheet_mode", sheets_combo_, "Sheets:");
  record_dialog_control_accessibility(t, "sheet_threads", sheet_threads_spin_, "Sheet threads:");
  record_dialog_control_accessibility(t, "channel_mode", channels_combo_, "Channels:");
  record_dialog_control_accessibility(t, "channel_threads", channel_threads_spin_, "Channel threads:");
  record_dialog_control_accessibility(t, "row_mode", rows_combo_, "Rows:");
  record_dialog_control_accessibility(t, "row_threads", row_threads_spin_, "Row threads:");
  record_dialog_control_accessibility(t, "workload", workload_combo_, "Workload:");
  record_dialog_control_accessibility(t, "preset", preset_combo_, "Preset:");
  record_dialog_control_accessibility(t, "copies", qty_spin_, "Copies:");
  record_dialog_control_accessibility(t, "folder", folder_edit_, "Folder:");
  // The status text and the log are expected without a colon, unlike the rows above. The
  // comparison is exact, so "Autotune status:" would clear all_exact.
  record_dialog_control_accessibility(t, "autotune_status", status_label_, "Autotune status");
  record_dialog_control_accessibility(t, "autotune_log", log_view_, "Autotune log");
  // The report copies the tally as it stands, so every control has to be recorded before this
  // call.
  nlohmann::json report = dialog_accessibility_report("performance_dialog_accessibility", t);
  // The report arrives with "ok" set to false, and without this line the probe would fail whatever
  // the names are.
  report["ok"] = flags_hold(t);
  return report;
}

nlohmann::json JobSettingsQtDialog::accessibility_probe_json() const {
  DialogAccessibilityTally t;
  record_dialog_control_accessibility(t, "input_rgb_icc", input_rgb_edit_, "Input RGB ICC:");
  record_dialog_control_accessibility(t, "input_cmyk_icc", input_cmyk_edit_, "Input CMYK ICC:");
  record_dialog_control_accessibility(t, "output_profile", output_profile_edit_, "Output profile:");
  // The four margin names each state their side and have no colon; a bare "Margin" on two of them
  // would clear both all_exact and all_unique.
  record_dialog_control_accessibility(t, "top_margin", margin_top_spin_, "Top margin");
  record_dialog_control_accessibility(t, "left_margin", margin_left_spin_, "Left margin");
  record_dialog_control_accessibility(t, "right_margin", margin_right_spin_, "Right margin");
  record_dialog_control_accessibility(t, "bottom_margin", margin_bottom_spin_, "Bottom margin");
  record_dialog_control_accessibility(t, "choke_mode", choke_mode_combo_, "Choke mode:");
  // The range is part of the expected name, so a change to the label's wording has to be made here
  // too.
  record_dialog_control_accessibility(t, "choke_level", choke_level_spin_, "Choke level (0-5):");
  record_dialog_control_accessibility(t, "minimum_width", min_width_spin_, "Min width (dots):");
  record_dialog_control_accessibility(t, "lightness_threshold", lightness_spin_, "Lightness threshold:");
  record_dialog_control_accessibility(t, "start_reducing", ink_budget_spin_, "Start reducing:");
  record_dialog_control_accessibility(t, "maximum_white", max_white_spin_, "Max white:");
  record_dialog_control_accessibility(t, "minimum_white", min_white_spin_, "Min white:");
  nlohmann::json report = dialog_accessibility_report("job_settings_dialog_accessibility", t);
  report["ok"] = flags_hold(t);
  return report;
}

nlohmann::json PrinterSettingsQtDialog::accessibility_probe_json() const {
  DialogAccessibilityTally t;
  record_dialog_field_accessibility(t, "board", board_combo_, "Board:");
  record_dialog_field_accessibility(t, "head", head_combo_, "Head:");
  record_dialog_field_accessibility(t, "resolution", mode_combo_, "Resolution:");
  // Channels are numbered from 1 in the order of slot_combos_: the first combo is recorded as
  // "channel_1" and must announce "Channel 1:".
  int channel = 0;
  // The list holds guarded pointers, so a combo that has been destroyed reads as null and is
  // recorded with an empty name, which fails the probe.
  for (const QPointer<QComboBox>& combo : slot_combos_) {
    ++channel;
    record_dialog_field_accessibility(t, "channel_" + std::to_string(channel), combo,
                                      "Channel " + std::to_string(channel) + ":");
  }
  nlohmann::json report = dialog_accessibility_report("printer_settings_dialog_accessibility", t);
  // Three fixed fields plus six channels give 9. The pass rule tests the number of combos
  // separately, because with no combos at all the three fixed fields could still satisfy the
  // flags.
  report["field_count"] = t.seen.size();
  // The default board and head map six channels: one selector each.
  report["ok"] = slot_combos_.size() == 6 && flags_hold(t);
  return report;
}

// Compares its two names directly instead of using a tally, so the members the shared report would
// fill in are written by hand and have to keep the same names and schema version.
nlohmann::json FilenameCopiesQtDialog::accessibility_probe_json() const {
  const std::string markers = dialog_control_accessible_name(marker_list_);
  const std::string new_marker = dialog_control_accessible_name(marker_edit_);
  nlohmann::json report;
  report["schema_version"] = 1;
  report["probe"] = "filename_copies_dialog_accessibility";
  // Each inner pair starts with a string, so the JSON library builds an object from this list and
  // not an array of arrays.
  report["fields"] = {{"markers", markers}, {"new_marker", new_marker}};
  report["field_count"] = 2;
  const bool non_empty = !markers.empty() && !new_marker.empty();
  // An exact match already implies two different, non-empty names; the other flags show in what
  // way a mismatch went wrong.
  const bool exact = markers == "Markers:" && new_marker == "New marker:";
  // Two equal names, empty ones included, are not unique here.
  const bool unique = markers != new_marker;
  report["all_non_empty"] = non_empty;
  report["all_exact"] = exact;
  report["all_unique"] = unique;
  report["ok"] = non_empty && exact && unique;
  return report;
}

nlohmann::json SheetAnnotationsQtDialog::accessibility_probe_json() const {
  DialogAccessibilityTally t;
  // Room for '#', six hex digits and the terminating zero.
  char color[8];
  // The mask keeps the number to six digits so that it fits the buffer, and %06X keeps leading
  // zeros: 0x0E1218 gives "#0E1218". The button's name has to spell the colour held in
  // initial_settings_.
  std::snprintf(color, sizeof color, "#%06X", static_cast<unsigned>(initial_settings_.label_color_rgb & 0xFFFFFFu));
  record_dialog_field_accessibility(t, "label_color", color_button_, std::string("Label color: ") + color);
  record_dialog_field_accessibility(t, "label_offset", edge_margin_spin_, "Label offset:");
  record_dialog_field_accessibility(t, "label_font", font_combo_, "Label font:");
  record_dialog_field_accessibility(t, "item_where", item_placement_combo_, "Item label where:");
  record_dialog_field_accessibility(t, "item_offset", item_offset_spin_, "Item label offset:");
  record_dialog_field_accessibility(t, "item_height", item_height_spin_, "Item label height:");
  record_dialog_field_accessibility(t, "sheet_where", sheet_placement_combo_, "Sheet label where:");
  record_dialog_field_accessibility(t, "sheet_offset", sheet_offset_spin_, "Sheet label offset:");
  record_dialog_field_accessibility(t, "sheet_height", sheet_height_spin_, "Sheet label height:");
  record_dialog_field_accessibility(t, "logo_height", logo_height_spin_, "Logo height:");
  record_dialog_field_accessibility(t, "client_logo_file", logo_path_edit_, "Client logo file:");
  // The button repeats its row's label, which tells a listener what is being browsed for and keeps
  // the name different from the edit field's.
  record_dialog_field_accessibility(t, "client_logo_browse", logo_browse_button_, "Client logo file: Browse...");
  nlohmann::json report = dialog_accessibility_report("sheet_annotations_dialog_accessibility", t);
  report["field_count"] = t.seen.size();
  // Twelve is the number of record calls above; adding or removing one means changing it here, or
  // the probe fails.
  report["ok"] = t.seen.size() == 12 && flags_hold(t);
  return report;
}

}  // namespace ryn
