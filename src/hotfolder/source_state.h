#pragma once

// What a source check means for a queued or imported hot-folder source, and the JSON form of a
// source identity that the workspace and the hot-folder runtime state share.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "input/base/source_identity.h"

namespace ryn {

enum class SourceStateClass : std::int32_t {
  unchanged = 0,
  missing = 1,
  changed_at_same_path = 2,
  unprobeable = 3,
  not_applicable = 4,
};

struct SourceStateClassification {
  SourceStateClass state = SourceStateClass::unchanged;
  bool invalidated = false;            // the recorded version no longer matches the disk
  bool replaced_at_same_path = false;  // only for changed_at_same_path
  std::string reason;
};

// By validity state: valid -> unchanged, not applicable -> not_applicable, missing -> missing,
// changed -> changed_at_same_path, probe failed -> unprobeable with the check's own text (or
// "Source probe failed." without one); anything else unprobeable.
SourceStateClassification classify_source_state(const SourceValidityResult& validity);

// The seven keys, all written; "kind" is "zip_archive" for an archive, else "image_file"; a
// negative size is written as 0.
nlohmann::json source_identity_to_json(const SourceIdentitySnapshot& identity);

}  // namespace ryn
