#pragma once

// Values of a settings file that cannot be read, each taken out alone so that every other value
// of the file is kept. A value cannot be read when the file holds, for it:
// - a string with a byte that is not UTF-8 (the settings are written as strict UTF-8, so such a
//   value could never be saved again),
// - a number too large for a double ("1e999999"),
// - a JSON value of another type than the setting takes (a string where a number belongs, an
//   array where a section object belongs).
// Such a value takes its default and is named with its place in the file. Everything else a
// reader refuses (a number outside its range, an unknown token, a rule between two settings) is
// a value that was read and found wrong: the file stays refused, as before, and start-up offers
// its repair.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/json_file_io.h"

namespace ryn {

struct UnreadableSettingValue {
  std::string setting;  // the dotted path that now has its default ("channels.C.gamma")
  // What the file holds there and where: "holds a number out of range (1e999999) at line 3,
  // column 12, byte offset 40".
  std::string fault;
};

// "<setting> <fault>".
std::string unreadable_setting_value_text(const UnreadableSettingValue& value);

// Reads `path` (at most `cap` bytes) as JSON; a string with bytes that are not UTF-8 or a number
// too large for a double does not refuse the text: the member holding it is taken out of `root`
// (a member holding an array goes whole, as a setting never holds half an array) and listed in
// `unreadable`. `text` receives the file's text, to name the places of values found mistyped
// later. Everything else as read_json_file.
JsonReadResult read_settings_document(const std::string& path, std::uint64_t cap, nlohmann::json& root,
                                      std::string& text, std::vector<UnreadableSettingValue>& unreadable);

// True when a value reader's message says that the member holds another JSON type than its
// setting takes ("gamma must be a finite number.", "Job settings field 'nesting_gap_in' must be a
// finite number.").
bool is_setting_type_message(const std::string& message);

// When `message` is such a message, takes the member it names out of `root` (its default then
// stands), lists it with its place in `text`, and returns true. False, with `root` unchanged, for
// any other message.
bool drop_mistyped_setting(nlohmann::json& root, std::string_view text, const std::string& message,
                           std::vector<UnreadableSettingValue>& unreadable);

// Keeps the file at `path` as it was before a rewrite takes its unreadable values out:
// "<path>.unreadable-<time>" (core/json_file_io.h). A copy of the same bytes already beside it
// (an earlier load that could not rewrite the file) is taken instead of a new one. Empty when no
// copy could be made.
std::string keep_unreadable_settings_copy(const std::string& path);

// Says each unreadable value of the file at `path` through `warn` ("<component>: '<path>': <value>;
// it takes its default."), appending its text to `texts`.
void log_unreadable_setting_values(const std::string& path, std::string_view component,
                                   const std::vector<UnreadableSettingValue>& unreadable,
                                   std::vector<std::string>& texts,
                                   const std::function<void(const std::string&)>& warn);

// Keeps the file as it was (keep_unreadable_settings_copy), then has `rewrite` write it without
// its unreadable values, saying through `warn` what became of it. Returns the copy's path, empty
// when none could be made (the file is then left as it is).
std::string keep_and_rewrite_settings_file(const std::string& path, std::string_view component,
                                           const std::function<bool()>& rewrite,
                                           const std::function<void(const std::string&)>& warn);

}  // namespace ryn
