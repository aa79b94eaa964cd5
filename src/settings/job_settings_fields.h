#pragma once

// The members of a JobSettings record as JSON: one list of keys, one number form and one set of
// reading rules for every document that holds job settings (job_settings.json and the
// "job_settings" object of a colour-config package). Each document adds only what is its own:
// job_settings.json its schema version, the screening policy and the merge of its "icc" object
// into the one on disk; a package the print mode's display name and its lenient "icc" reader.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "settings/job_settings.h"

namespace ryn {

// Sets every shared key from `normalized` (a record normalised for its device); keys the object
// already holds and this list does not name stay. Floats are written as doubles widened from the
// stored float, so a value reads back to the same float.
void write_job_settings_fields(nlohmann::json& object, const JobSettings& normalized);

// Reads every shared key (and the older names some of them had) over `settings`; a key that is
// missing or of another type keeps the current value, tokens go through the store's parsers,
// numbers through its clamps (finite values beyond the float range saturate). "icc" is not read
// here. Finish with apply_job_settings_read_rules.
void read_job_settings_fields(const nlohmann::json& object, JobSettings& settings);

// The print mode of a "print_mode_id": the device's mode of that id, else a legacy Hoson i3200 id
// mapped to the device; an unknown id keeps the current mode.
void read_print_mode_id(const std::string& id, JobSettings& settings);

// The values of the white choke `object` states beyond their ranges, which a read clamps, in
// words: "white_choke_amount_px_at_300dpi is 5, more than the 2.5 px at 300 dpi the white choke
// takes; 2.5 is used". `read` is the record the object was read into.
std::vector<std::string> job_settings_values_out_of_range(const nlohmann::json& object, const JobSettings& read);

// What follows a read: the ink percentages' clamps, print mode and channel map for the device,
// the extra channels, the choke algorithm and its clamps, linear light off for hard resampling.
void apply_job_settings_read_rules(JobSettings& settings);

}  // namespace ryn
