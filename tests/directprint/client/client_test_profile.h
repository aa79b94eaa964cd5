/*
 * Assembles a DirectPrintProfile in memory, with no socket or printer involved. profile_with
 * parses the caller's settings first and then adds a fixed set of commands, predicates, one
 * watchdog and operations, built by the two factories. The parser receives only the JSON, so it
 * cannot check the names a setting refers to; a test's settings must use the names added here.
 */
#pragma once

// A small profile for the client's pure decisions: settings from JSON text, and by hand the
// commands, status predicates, watchdogs and operations they refer to.

#include <nlohmann/json.hpp>

#include "directprint/profile/direct_print_profile.h"

namespace client_test {

using namespace ryn::direct_print;

inline DirectPrintCommand command(std::uint8_t type, std::uint8_t group, std::uint16_t value, bool with_reply = true) {
  DirectPrintCommand c;
  c.tuple = {type, group, value};
  // The reply is the command's tuple with the next value: {7, 2, 10} is answered by {7, 2, 11}.
  // The values below step by two so that no reply equals another command.
  if (with_reply) c.reply_tuple = DirectPrintSemanticTuple{type, group, static_cast<std::uint16_t>(value + 1)};
  return c;
}

inline DirectPrintOperation operation(bool available, std::string reason, std::optional<std::string> command = {}) {
  DirectPrintOperation op;
  op.available = available;
  op.reason = std::move(reason);
  op.command = std::move(command);
  return op;
}

// Settings as the JSON object of "profile.settings".
inline DirectPrintProfile profile_with(const std::string& settings) {
  DirectPrintProfile profile;
  profile.settings = parse_profile_settings(nlohmann::json{{"settings", nlohmann::json::parse(settings)}});
  profile.protocol.commands["heater_on"] = command(7, 2, 10);
  profile.protocol.commands["heater_off"] = command(7, 2, 12);
  profile.protocol.commands["no_reply"] = command(7, 2, 14, false);
  profile.protocol.commands["live_cal"] = command(9, 1, 40);
  profile.protocol.status_predicates["idle"] = {};
  profile.protocol.status_predicates["heating"] = {};
  profile.protocol.status_predicates["warm"] = {};
  profile.protocol.watchdogs_ms["warmup"] = 30000;
  profile.operations["clean_light"] = operation(true, "", "heater_on");
  // One refusal carries a reason and the next an empty one.
  profile.operations["clean_strong"] = operation(false, "Strong cleaning needs the service key.");
  profile.operations["clean_silent"] = operation(false, "");
  profile.operations["step_adjust"] = operation(true, "", "live_cal");
  profile.operations["bidir_adjust"] = operation(true, "", "live_cal");
  return profile;
}

}  // namespace client_test
