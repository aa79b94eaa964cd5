#pragma once

// Whether the selected profile lets the operator pause, resume or cancel a running job. The
// toolbar enables those buttons by it, and the run refuses a request it cannot carry out by the
// same rule, leaving the job running instead of abandoning it on the printer.

#include <string>

#include "directprint/profile/direct_print_profile.h"

namespace ryn::direct_print {

// `control` is "pause", "resume" or "cancel"; `flow` is the job flow the run follows (the wire
// dialect's, once one is selected). Empty when the control is available, else the sentence that
// says why not.
std::string job_control_refusal(const DirectPrintProfile& profile, const DirectPrintJobFlow& flow,
                                const std::string& control);

// The same before a wire dialect is selected: available when it is with the profile's own flow or,
// for Cancel, with any dialect's cancel schedule.
std::string job_control_refusal_any_dialect(const DirectPrintProfile& profile, const std::string& control);

}  // namespace ryn::direct_print
