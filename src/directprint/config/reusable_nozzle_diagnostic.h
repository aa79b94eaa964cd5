#pragma once

// The system's own nozzle diagnostic, built for the live printer: a comb in which every physical
// nozzle of a channel fires one dash, then three control bars of the small, middle and large drop,
// one material lane per physical channel across the safe media area, mapped into one pass raster
// that is printed repeat_count times with zero media feed. The live channel graph is checked
// against the profile's safety descriptors first, and the layout shrinks horizontally until the
// carriage stays inside the printable X zone. Pure functions of their inputs; failures are texts.

#include <cstdint>
#include <optional>
#include <string>

#include "directprint/config/live_graph.h"
#include "directprint/config/nozzle_recipes.h"
#include "directprint/profile/setting_values.h"

namespace ryn::direct_print {

// What a nozzle-check mode asks of the diagnostic; absent members keep the diagnostic's own
// choices. The X-fit members carry one planning attempt into the next.
struct ReusableNozzleDiagnosticRequest {
  std::optional<std::string> physical_channel_id;  // restrict to the channel with this descriptor id
  std::optional<std::int32_t> repeat_count;        // overrides the selected repeat choice
  std::optional<double> x_fit_scale;               // 0 < scale <= 1; absent means 1
  std::optional<double> previous_x_fit_scale;
  std::optional<double> previous_carriage_end_mm;
};

struct ReusableNozzleDiagnosticResult {
  std::optional<ReusableNozzleDiagnostic> diagnostic;
  std::string error;  // empty on success
};

ReusableNozzleDiagnosticResult build_reusable_nozzle_diagnostic(const DirectPrintProfile& profile,
                                                                const DirectPrintSettingValues& settings,
                                                                const LivePrintExpGraph& graph,
                                                                const ReusableNozzleDiagnosticRequest& request);

// The choice's numeric metadata `key` exists, is finite and a whole number within [min, max].
bool choice_metadata_integer(const DirectPrintSettingChoice& choice, const std::string& key, std::int64_t min,
                             std::int64_t max, std::int64_t& out);
// round(mm x dpi / 25.4) for finite mm >= 0, when that is finite and within 0..4294967295.
bool mm_to_dots(double dpi, double mm, std::uint32_t& out);
// "K", "C", "M", "Y", "W" for colour indexes 0..4, else "INK" + the index.
std::string ink_channel_name(std::int32_t colour_index);

struct DropMapSplit {
  std::uint8_t small = 0;
  std::uint8_t middle = 0;
  std::uint8_t large = 0;
  bool valid = false;  // only selectors 0..63
};
DropMapSplit split_drop_map_selector(std::int64_t selector);

}  // namespace ryn::direct_print
