#pragma once

// Job encoding, first step: the pass lattice of the live print mode, derived from the live PrintExp
// graph and checked against the profile's qualified reference. The job encoder lives in the
// configuration library because it reads the live graph and the protocol codec (see
// docs/ARCHITECTURE.md); nothing in the profile or protocol library includes it.

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "directprint/config/live_graph.h"
#include "directprint/profile/direct_print_profile.h"

namespace ryn::direct_print {

// The profile's encoder section with the live lattice fields filled in (the encoder parameters
// the pass schedule and the pass encoder read).
using DirectPrintEncoderParameters = DirectPrintEncoder;

ConfigResult<DirectPrintEncoderParameters> build_mode_lattice(const DirectPrintProfile& profile,
                                                              const LivePrintExpGraph& graph);

// Physical channels fed from one ready-file slot within one logical group; symmetric channel
// pairs (c and channels_per_head - 1 - c on one head) share an owner, the lower channel.
struct SourceCohortEntry {
  std::size_t channel = 0;        // index into graph.physical_channels
  std::size_t owner_channel = 0;  // index of the owning channel
  bool symmetric = false;
};

struct SourceCohort {
  std::vector<SourceCohortEntry> entries;
  std::size_t reference_channel = 0;
  std::int32_t reference_head = 0;
  std::int32_t reference_channel_number = 0;
  std::int32_t lane = 0;
  std::int32_t source_slot = 0;
  std::int32_t logical_group = 0;
};

ConfigResult<std::vector<SourceCohort>> build_source_cohorts(const LivePrintExpGraph& graph);

struct YRegistration {
  std::int32_t registration = 0;
  std::int32_t phase = 0;
};

ConfigResult<YRegistration> resolve_y_registration(const DirectPrintEncoderParameters& encoder, const LivePrintExpGraph& graph,
                                                   const PhysicalChannel& channel, std::int32_t direction);
std::optional<double> find_provider_x_offset(const LivePrintExpGraph& graph, const PhysicalChannel& channel,
                                             std::int32_t direction);

struct FourLaneLayout {
  std::array<std::optional<std::size_t>, 4> direction_reference;     // indices into graph.physical_channels
  std::array<std::optional<std::size_t>, 4> source_phase_reference;
  std::array<std::int32_t, 4> distance{};
  std::array<std::int32_t, 4> white_groups{};  // white variant: the four logical groups, ascending
  bool valid = false;
  std::string error;
};

FourLaneLayout build_four_lane_layout(const LivePrintExpGraph& graph, bool white);

struct AnchorPlace {
  std::int32_t plane = 0;
  std::int64_t position = 0;
};

// The place of even input byte x for (lane, direction, member) under the anchors; nothing when the
// arguments are outside their domains.
std::optional<AnchorPlace> map_fixed_anchor(const std::array<std::array<std::array<std::int32_t, 2>, 4>, 2>& anchors,
                                            const std::array<std::array<std::int32_t, 2>, 2>& second_plane,
                                            std::int32_t lane, std::int32_t direction, std::int32_t member, std::int64_t x,
                                            std::int64_t width_bytes, std::int64_t window);

struct XMappingEntry {
  std::int64_t x = 0;       // even input byte index
  std::int64_t offset = 0;  // byte offset in the pass buffer
};

// [direction][lane][member][plane]
using XMappingTable = std::array<std::array<std::array<std::array<std::vector<XMappingEntry>, 2>, 2>, 4>, 2>;

ConfigResult<XMappingTable> build_live_x_mapper(const DirectPrintEncoderParameters& encoder, const LivePrintExpGraph& graph,
                                                const FourLaneLayout& layout, std::int64_t width_bytes,
                                                std::int64_t fire_window, std::int64_t output_window);
ConfigResult<XMappingTable> build_fixed_x_mapper(const DirectPrintEncoderParameters& encoder, bool white,
                                                 std::int64_t width_bytes, std::int64_t plane_window);

}  // namespace ryn::direct_print
