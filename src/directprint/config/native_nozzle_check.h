#pragma once

// The native nozzle check rendered for the live printer: the controller's nozzle graph found in the
// retained configuration read reply, checked against the profile, and drawn into exactly the two
// captured raster passes (a title pass with the graph title and a timestamp, and a comb pass with one
// dash per nozzle, the control bars and the channel labels), with the carriage motion of each pass.
// Pure functions of their inputs; failures are texts.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "directprint/config/job_nozzle_raster.h"
#include "directprint/config/live_graph.h"
#include "directprint/config/nozzle_recipes.h"
#include "directprint/profile/setting_values.h"

namespace ryn::direct_print {

// The reusable-diagnostic channel carrying `channel`'s physical channel id, or null.
const DirectPrintReusableNozzleChannel* find_reusable_nozzle_channel(const DirectPrintProfile& profile,
                                                                     const DirectPrintNativeNozzleChannel& channel);

// The mapper lane that draws a template through `channel`, its first template pixel at
// `source_origin_x`; not bound to a live head and channel.
ReusableNozzleLane make_nozzle_template_channel(const DirectPrintReusableNozzleChannel& channel, std::int64_t source_origin_x,
                                                bool reverse);

// The comb template (rows x width bytes, one semantic level per dot): nozzle r fires one dash at
// (r mod comb_group_modulus) x comb_group_stride_dots, and the control intervals are solid bars
// across every nozzle.
std::optional<std::vector<std::uint8_t>> build_native_nozzle_comb(const DirectPrintNativeNozzleRaster& native, std::uint32_t rows,
                                                                  std::uint32_t& width, std::string& error);

// Renders `text` into `target` (a pass raster of the native check). A header is right-aligned at
// `right_margin_dots` and limited by the header box; a label starts at x. False with the text in
// `error` on failure; `target` is then unchanged.
bool render_native_nozzle_text(const DirectPrintProfile& profile, const LivePrintExpGraph& graph,
                               const DirectPrintNativeNozzleRaster& native, const DirectPrintNativeNozzleChannel& channel,
                               std::uint32_t width_dots, std::uint32_t rows, const std::string& text, std::int64_t x,
                               std::int64_t y, bool is_header, bool mirror, std::vector<std::uint8_t>& target,
                               std::string& error);

// The whole render: no result (and the text in `error`) on the first failing check.
std::optional<NativeNozzleRaster> print_native_nozzle_check(const DirectPrintProfile& profile,
                                                            const DirectPrintSettingValues& settings,
                                                            const LivePrintExpGraph& graph,
                                                            std::span<const std::uint8_t> config_reply,
                                                            const std::string& timestamp, std::string& error);

// The local time as "%Y-%m-%d-%H:%M:%S"; empty when the local time cannot be computed.
std::string native_nozzle_timestamp();

}  // namespace ryn::direct_print
