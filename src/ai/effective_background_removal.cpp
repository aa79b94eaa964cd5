/*
 * Without an AI runtime, Auto and BEN2 requests are rewritten to flat background on the CPU;
 * manual colour and all remaining fields, such as tolerance and hints, pass through unchanged.
 */
#include "ai/effective_background_removal.h"

namespace ryn {

BackgroundRemovalOptions effective_background_removal_settings(BackgroundRemovalOptions options,
                                                               bool ai_runtime_available) {
  const bool ai_method = options.method == BackgroundRemovalMethod::Auto ||
                         options.method == BackgroundRemovalMethod::AiBen2Base;
  if (ai_method && !ai_runtime_available) {
    options.method = BackgroundRemovalMethod::FlatBackground;
    options.model_path.clear();
    options.device = "cpu";
  }
  return options;
}

}  // namespace ryn
