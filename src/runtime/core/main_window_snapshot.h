#pragma once

// Everything the main window shows that comes from the runtime, pulled as one value on every
// refresh. A default snapshot is what the window shows before its first pull. Pixel buffers of
// the rows and sheets inside are shared, so copying a snapshot copies no pixels.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "nesting/preview_sheet.h"
#include "runtime/core/preparation_row.h"
#include "runtime/core/queue_rows.h"

namespace ryn::qtui {

// A row's background-removal options as the window shows and edits them: the sanitised options'
// tokens and values in the options' own units (BackgroundRemovalOptions). The minimum opacity is
// the options' fraction, 0.75 to 1; the window shows it in percent and its command
// "set_background_min_opacity:" takes percent.
struct BackgroundRemovalView {
  bool enabled = false;
  std::string method = "auto";
  std::string ai_model;
  std::string device = "auto";
  std::string sample_mode = "auto_edges";
  std::string alpha_mode = "ryn_safe_soft_edge";
  std::uint32_t manual_rgb = 0xFFFFFF;
  float tolerance = 18.0f;
  bool auto_tolerance = true;
  float ai_threshold = 0.5f;
  std::int32_t edge_choke = 1;
  float min_opacity = 0.75f;
  bool remove_holes = true;
  bool remove_specks = true;
  bool fill_holes = true;
  bool keep_largest = false;
  bool mask_overlay = false;
  bool checkerboard = true;
  bool debug = false;
};

// One GPU offered for the background-removal device choice.
struct BackgroundGpuDevice {
  std::int32_t index = 0;
  // "GPU <index>: <name>", then " (<MB> MB VRAM)", " - high performance", " - unavailable"
  std::string label;
  bool high_performance = false;
  bool available = false;
  std::string device_id;
};

struct MainWindowSnapshot {
  // Update indicator.
  bool update_visible = false;
  bool update_enabled = false;
  std::string update_phase = "none";  // "none", "blue", "orange", "red" or "expired"
  std::string update_button_text;
  std::string update_details;
  std::uint64_t update_remaining_seconds = 0;

  // Lists.
  std::vector<PreparationRow> preparation_rows;
  std::vector<std::string> selected_preparation_ids;
  std::vector<QueueRow> queue_rows;
  std::vector<QueueRow> rip_output_rows;
  std::vector<QueueRow> direct_print_rows;

  // Direct Print panel.
  std::string active_direct_print_id;
  std::vector<std::string> selected_direct_print_ids;
  std::string direct_print_message;
  std::map<std::string, std::string> direct_print_setting_values;
  // Per operation of the loaded profile: "" when it is available, else its reason.
  std::map<std::string, std::string> direct_print_action_reasons;
  bool direct_print_available = false;
  bool direct_print_process_interlock = false;
  bool direct_print_connected = false;
  bool direct_print_task_active = false;
  bool direct_print_job_active = false;
  bool direct_print_paused = false;
  bool live_adjustment_available = false;
  std::int64_t live_step = 0;
  double live_bidir = 0.0;
  bool direct_print_progress_known = false;
  double direct_print_progress = 0.0;
  std::string active_job_title;
  bool active_job_is_print = false;
  bool region_editable = false;
  bool region_enabled = false;
  double region_top = 0.0;
  double region_bottom = 1.0;
  bool direct_print_recovery_blocked = false;
  bool direct_print_protective_alarm = false;
  std::uint64_t protective_alarm_serial = 0;
  std::string protective_alarm_code;
  std::string protective_alarm_summary;  // the alarm the printer reported, as the profile names it
  std::string protective_alarm_cause;    // the profile's words for its cause and what to do about it
  std::string protective_alarm_remedy;
  bool protective_alarm_anti_collision = false;  // the printer's anti-collision protection
  std::string protective_alarm_message;

  // Selection and preview.
  std::string current_id;
  std::vector<std::string> selection_ids;
  bool selection_sendable = false;
  PreviewSheetList preview_sheets;  // shared with the runtime: a copy is a pointer
  std::string preview_title;
  // What the previewed file row says of the colour profile its file carries (empty for none).
  std::string preview_colour_note;
  std::string display_units = "in";
  std::string preview_background = "checkerboard";  // or "solid"
  std::uint32_t preview_background_rgb = 0x111820;
  bool background_work_active = false;
  bool nesting_recalculating = false;
  bool rip_preparing = false;  // a Send to RIP waits for its pre-RIP check; no job row yet
  std::string nesting_progress_text;
  bool preview_sheets_shown = false;

  // AI upscale preview.
  std::string ai_upscale_target_id;
  std::string ai_upscale_caption;
  bool ai_upscale_available = false;
  bool ai_upscale_on = false;
  bool ai_upscale_running = false;

  // Halftone preview.
  std::string halftone_target_id;
  std::string halftone_caption;
  bool halftone_available = false;
  bool halftone_on = false;
  bool halftone_busy = false;
  bool halftone_enabled = false;
  std::string halftone_pattern = "grid";
  float halftone_cell_px = 8.0f;
  float halftone_angle_degrees = 45.0f;
  bool halftone_from_center = false;
  float halftone_wave_amplitude_px = 6.0f;
  float halftone_wave_length_px = 200.0f;
  float halftone_wave_phase_degrees = 0.0f;

  // Knockout preview.
  std::string knockout_target_id;
  std::string knockout_caption;
  bool knockout_available = false;
  bool knockout_on = false;
  bool knockout_busy = false;
  bool knockout_enabled = false;
  std::uint32_t knockout_color_rgb = 0;
  float knockout_tolerance_pct = 8.0f;
  float knockout_softness_pct = 18.0f;

  // Background removal preview (the row's sanitised options).
  std::string background_removal_target_id;
  std::string background_removal_caption;
  bool background_removal_available = false;
  bool background_removal_on = false;
  bool background_removal_busy = false;
  bool background_gpu_available = false;
  std::vector<BackgroundGpuDevice> background_gpu_devices;
  BackgroundRemovalView background;
  bool ai_pack_ready = false;
  bool ai_pack_install_active = false;
  std::string ai_pack_status_text = "AI pack missing - not installed";

  // Processed-preview crop.
  std::string crop_target_id;
  std::string crop_caption;
  bool crop_available = false;
  bool crop_on = false;
  bool crop_busy = false;

  // Save processed PNG.
  std::string save_png_target_id;
  std::string save_png_caption;
  bool save_png_available = false;

  // Remaining fields.
  std::string default_nest_mode = "box";
  std::string archive_import_mode = "import_to_new_nest";
  std::string folder_import_mode = "import_to_new_nest";
  bool pdf_auto_nest_pages = true;
  bool archive_auto_rip = false;
  std::string output_mode = "file";  // "file", "tcp" or "hoson_direct"
  // Where RIP to Folder writes its printer files: the custom output folder, or empty when they go
  // beside their artwork.
  std::string rip_to_folder_destination;
  bool output_tcp_auto_send = true;
  std::string log_text;
};

}  // namespace ryn::qtui
