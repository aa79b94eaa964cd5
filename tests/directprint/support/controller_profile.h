#pragma once

// The controller double's wire settings filled from a loaded Direct Print profile (the product's
// loader reads the profile; the double copies the plain constants it needs and nothing else).

#include "directprint/profile/direct_print_profile.h"
#include "directprint/support/controller_wire.h"

namespace qelvo_test::dpwire {

// Throws std::runtime_error when the profile lacks a command or section the double needs.
ControllerWire controller_wire_from_profile(const ryn::direct_print::DirectPrintProfile& profile);
// The job flow of a profile's printer: its print commands, and the commands of the job preamble
// answered with their reply tuples.
JobFlow job_flow_from_profile(const ryn::direct_print::DirectPrintProfile& profile);

// The synthetic profile as the product's loader reads it (throws when it does not load).
ryn::direct_print::DirectPrintProfile load_synthetic_profile();

}  // namespace qelvo_test::dpwire
