// The BSFX DataMgr readers over arbitrary configuration bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "directprint/config/calibration_group.h"
#include "directprint/config/datamgr.h"
#include "directprint/config/logical_layout.h"
#include "directprint/config/physical_layout.h"
#include "directprint/config/print_modes.h"

using namespace ryn::direct_print;

// Results are discarded on purpose: refusing the bytes is a normal outcome, and only a crash or a
// sanitizer report counts as a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::span<const std::uint8_t> data(bytes, size);
  (void)read_physical_head_layout(data, 1);
  (void)read_process_mode_bindings(data, 1, 0);
  (void)select_live_print_mode(data, 1, 0, 0, {0, 0});
  (void)select_live_print_mode(data, 1, 720, 1800, {0});
  (void)read_named_resolution_dpi_list(data);
  (void)count_live_speed_modes(data);
  (void)read_calibration_group(data, 3);
  (void)scan_field_lists(data, 0, size, {{0, 6}, {1, 6}}, true, false);
  // Start offsets stop at 63, which bounds the work on large inputs to at most 256 header reads:
  // 64 offsets, two counts and both values of the flag.
  for (std::size_t p = 0; p < size && p < 64; ++p) {
    for (std::uint32_t count : {1u, 2u}) {
      // The object reader is called only with a header found in the same bytes, as the optional
      // must hold a value before it is dereferenced.
      if (const auto header = read_channel_object_header(data, p, true, count)) (void)read_logical_channel_object(data, *header);
      if (const auto header = read_channel_object_header(data, p, false, count)) (void)read_logical_channel_object(data, *header);
    }
    if (const auto list = read_datamgr_field_list(data, p)) (void)read_uint8_array_field(data, *list, 9);
  }
  return 0;
}
