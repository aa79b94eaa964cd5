#pragma once

// The background-removal options a run really uses on this machine: an AI method (Auto or BEN2)
// needs the AI runtime; without it the classical flat-background removal runs on the CPU and no
// model is named. The one rule for previews and the RIP alike. Pure; any thread.

#include "ai/background_removal_options.h"

namespace ryn {

BackgroundRemovalOptions effective_background_removal_settings(BackgroundRemovalOptions options,
                                                               bool ai_runtime_available);

}  // namespace ryn
