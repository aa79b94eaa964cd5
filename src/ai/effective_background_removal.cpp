#include "ai/effective_background_removal.h"

namespace ryn {

BackgroundRemovalOptions effective_background_removal_settings(BackgroundRemovalOptions options,
                                                               bool ai_runtime_available) {
  if (options.method == BackgroundRemovalMethod::AiBen2Base && !ai_runtime_available) {
    options.method = BackgroundRemovalMethod::FlatBackground;
    options.device = "cpu";
  }
  return options;
}

}  // namespace ryn
