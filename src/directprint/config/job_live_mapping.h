#pragma once

// Job encoding, first step: the pass lattice of the live print mode, derived from the live PrintExp
// graph and checked against the profile's qualified reference. The job encoder lives in the
// configuration library because it reads the live graph and the protocol codec (see
// docs/ARCHITECTURE.md); nothing in the profile or protocol library includes it.

#include "directprint/config/live_graph.h"
#include "directprint/profile/direct_print_profile.h"

namespace ryn::direct_print {

// The profile's encoder section with the live lattice fields filled in (the encoder parameters
// the pass schedule and the pass encoder read).
using DirectPrintEncoderParameters = DirectPrintEncoder;

ConfigResult<DirectPrintEncoderParameters> build_mode_lattice(const DirectPrintProfile& profile,
                                                              const LivePrintExpGraph& graph);

}  // namespace ryn::direct_print
