#pragma once

// A preparation row's preview effects in the workspace file, so that a row comes back after a
// restart showing and ripping what it did before: the row object's "preview_effects" object.
//
//   "background_removal", "halftone", "knockout"  the row is in that effect's set (booleans)
//   "processed_crop"                              the processed crop is on (boolean)
//   "hint_generation"                             the background-hint edit counter (unsigned)
//   "image_processing"                            the row's halftone and knockout parameters, in
//                                                 the form of settings.json's section
//   "background_removal_options"                  the row's background-removal options, the hint
//                                                 mask run-length coded in Base64 ("hint_mask")
//
// A row without the object has no effects, as in files written before. GUI thread.

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "runtime/core/preview_effect_settings.h"

namespace ryn::gui::runtime {

class ProductQtRuntimeService;

struct StoredRowEffects {
  bool background_removal = false;
  bool halftone = false;
  bool knockout = false;
  RuntimePreviewEffectSettings record;
};

// What the row holds of effects; none when it never had any (no record and in no effect set).
std::optional<StoredRowEffects> stored_row_effects(const ProductQtRuntimeService& service, const std::string& row_id);
// Whether stored_row_effects would give what `saved` holds, read without copying (the save's
// test whether the list changed). Every value the file holds of the effects is compared.
bool row_effects_unchanged(const ProductQtRuntimeService& service, const std::string& row_id,
                           const std::optional<StoredRowEffects>& saved);
nlohmann::json row_effects_json(const StoredRowEffects& effects);
// Reads the object the writer makes; throws StrictJsonFieldError (core/strict_json_fields.h)
// naming the key of a value it cannot take.
StoredRowEffects row_effects_from_json(const nlohmann::json& object);
// Puts the effects on the row: its effect sets and its record, the record's flags following the
// sets.
void install_row_effects(ProductQtRuntimeService& service, const std::string& row_id, StoredRowEffects effects);

}  // namespace ryn::gui::runtime
