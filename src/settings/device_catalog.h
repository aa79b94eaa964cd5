#pragma once

// Static catalogue of the printers a job can target: controller boards, print heads, their
// print-mode tables, default modes, channel limits and printer-file extensions. Nothing here
// changes at run time; every table is built once on first use and lives until process exit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ryn {

enum class DeviceBoard : std::int32_t {
  Hoson = 0,
  BYHX = 1,
  Senyang = 2,
};

enum class PrintHead : std::int32_t {
  i3200 = 0,
  i1600 = 1,
  xp600 = 2,
};

// Hoson accepts every head, BYHX only i3200 and Senyang only xp600. The catalogue functions do
// not check the pair (the strict job settings reader does).
struct DeviceSelection {
  DeviceBoard board = DeviceBoard::Hoson;
  PrintHead head = PrintHead::i3200;

  friend bool operator==(const DeviceSelection&, const DeviceSelection&) = default;
};

struct PrintMode {
  std::string id;
  std::string display_name;
  std::int32_t x_dpi = 0;
  std::int32_t y_dpi = 0;
  std::int32_t passes = 0;
  std::int32_t bits_per_pixel = 2;

  friend bool operator==(const PrintMode&, const PrintMode&) = default;
};

using PrintModeTable = std::vector<PrintMode>;

// The five built-in tables. Ids are unique only within one table ("xp600_720x720" is in both the
// Hoson xp600 and the Senyang table), so a mode is always looked up together with its device.
const PrintModeTable& hoson_i3200_print_modes();
const PrintModeTable& i1600_print_modes();
const PrintModeTable& xp600_print_modes();
const PrintModeTable& senyang_print_modes();
const PrintModeTable& byhx_print_modes();

// Senyang board -> Senyang table; BYHX -> BYHX table; otherwise by head (i1600, xp600, else i3200).
const PrintModeTable& print_modes_for_device(DeviceSelection device);
// The table of the default device (Hoson with i3200).
const PrintModeTable& default_device_print_modes();

const PrintMode& default_print_mode(DeviceSelection device);
const PrintMode& hoson_i3200_default_print_mode();
std::string default_print_mode_id(DeviceSelection device);

// Byte-exact id lookup in the device's table; nullptr when absent.
const PrintMode* find_print_mode(DeviceSelection device, std::string_view id);
const PrintMode* find_hoson_i3200_print_mode(std::string_view id);

// Always returns a copy of a row of the device's table: same id, else same resolution and bits,
// else the device default.
PrintMode map_print_mode_to_device(DeviceSelection device, const PrintMode& mode);

std::size_t max_output_channel_count(DeviceSelection device);
// ".prn" for the i1600 head, ".prt" for every other head, whatever the board.
std::string default_output_extension(DeviceSelection device);

const char* device_board_name(DeviceBoard board);
const char* print_head_name(PrintHead head);

// True for an id of the Hoson i3200, i1600, xp600 or BYHX table (Senyang ids also stand in the
// xp600 table). Accepts the application setting print_mode_id.
bool is_known_print_mode_id(std::string_view id);

}  // namespace ryn
