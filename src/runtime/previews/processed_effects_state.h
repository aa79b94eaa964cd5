#pragma once

// The per-row preview effect state of the runtime service as the processed pipelines read it:
// the row's metadata, whether it has processed effects, its effect record, the background-removal
// options its pipeline runs with and the 64-bit signature that names its processed outputs.
// GUI thread only; the accessors never create a record.

#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "ai/background_removal_options.h"
#include "runtime/core/file_preview_meta.h"
#include "runtime/core/preparation_row.h"
#include "runtime/core/preview_effect_settings.h"
#include "runtime/jobs/workspace_session.h"  // file_preview_meta_for_row

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

// The defaults of a row without its own record.
RuntimePreviewEffectSettings default_preview_effect_settings();

bool row_source_meta_usable(const ProductQtRuntimeService& service, const std::string& row_id);
// Background removal, halftone or knockout on (AI upscale does not count) and loaded metadata
// without spot or extra channels.
bool row_has_processed_effects(const ProductQtRuntimeService& service,
                               const qtui::PreparationRow& row);
bool row_has_processed_effects(const ProductQtRuntimeService& service, const std::string& row_id);
RuntimePreviewEffectSettings preview_effect_settings_for_row(const ProductQtRuntimeService& service,
                                                             const std::string& row_id);
bool row_in_preview_set(const ProductQtRuntimeService& service, std::size_t index,
                        const std::string& row_id);
// Empty id: nothing, false. In the set: removed, false. Otherwise added, true.
bool toggle_row_in_preview_set(std::array<std::set<std::string>, 4>& sets, std::size_t index,
                               const std::string& row_id);
// Switches background removal, halftone or knockout (index 1 to 3) of a row on or off, keeping the
// set, the record's byte and its enabled flag equal; creates the record on first write. False for
// an empty id or another index.
bool set_row_preview_effect(ProductQtRuntimeService& service, const std::string& row_id,
                            std::size_t index, bool on);
// Sanitised options (defaults when not enabled), without hints unless kept, with the AI method's
// fall-back on this machine.
BackgroundRemovalOptions background_removal_options_for_row(
    const RuntimePreviewEffectSettings& record, bool enabled, bool keep_hints);
std::uint64_t processed_effects_signature(const ProductQtRuntimeService& service,
                                          const std::string& row_id, bool include_hints);
std::string row_title_for_id(const ProductQtRuntimeService& service, const std::string& row_id);
// The confirmation text of an effect setting command.
std::string preview_settings_applied_message(const std::string& command);

}  // namespace ryn::gui::runtime
