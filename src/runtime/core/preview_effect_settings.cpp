/*
 * Hands the options to the core rule of the same name, together with whether this platform offers
 * the BEN2 WinML runtime.
 */
#include "runtime/core/preview_effect_settings.h"

#include <utility>

#include "ai/effective_background_removal.h"
#include "core/platform_features.h"

namespace ryn::gui::runtime {

BackgroundRemovalOptions effective_background_removal_settings(BackgroundRemovalOptions options) {
  return ryn::effective_background_removal_settings(
      std::move(options),
      is_platform_feature_available(PlatformFeature::windows_ben2_winml_runtime));
}

}  // namespace ryn::gui::runtime
