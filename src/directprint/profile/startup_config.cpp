#include "directprint/profile/startup_config.h"

#include <nlohmann/json.hpp>

namespace ryn::direct_print {

using nlohmann::json;

DirectPrintReconnectPolicy parse_reconnect_policy(const json& value, const std::string& path) {
  require_known_keys(value,
                     {"algorithm", "maximum_attempts", "disconnect_wait_ms", "connect_timeout_ms", "settle_ms",
                      "type6_replay_delay_ms"},
                     {}, path);
  DirectPrintReconnectPolicy policy;
  policy.algorithm = read_string(value.at("algorithm"), path + ".algorithm", false);
  if (policy.algorithm != "printexp-same-sequence-raster-reconnect-v1") {
    raise_profile_error(path + ".algorithm", "unsupported recovery algorithm");
  }
  const auto u32 = [&](std::string_view key, std::int64_t minimum, std::uint64_t maximum) {
    return static_cast<std::uint32_t>(read_bounded_integer(value.at(key), member_path(path, key), minimum, maximum));
  };
  policy.maximum_attempts = u32("maximum_attempts", 0, 1000);
  policy.disconnect_wait_ms = u32("disconnect_wait_ms", 1, 60000);
  policy.connect_timeout_ms = u32("connect_timeout_ms", 1, 60000);
  policy.settle_ms = u32("settle_ms", 0, 60000);
  policy.type6_replay_delay_ms = u32("type6_replay_delay_ms", 0, 1000);
  return policy;
}

DirectPrintStartupStep parse_startup_step(const DirectPrintCommandMap& commands, const json& value,
                                          const std::string& path) {
  require_known_keys(value, {"command", "wait_reply"}, {"correlation", "reuse_correlation", "fingerprint_source"}, path);
  DirectPrintStartupStep step;
  const std::string command_path = path + ".command";
  step.command = read_string(value.at("command"), command_path, false);
  const auto command = commands.find(step.command);
  if (command == commands.end()) raise_profile_error(command_path, "references an unknown command");
  if (value.contains("correlation")) step.correlation = read_string(value.at("correlation"), path + ".correlation", false);
  if (value.contains("reuse_correlation")) {
    step.reuse_correlation = read_string(value.at("reuse_correlation"), path + ".reuse_correlation", false);
  }
  if (step.correlation && step.reuse_correlation) {
    raise_profile_error(path, "cannot set correlation and reuse_correlation together");
  }
  step.wait_reply = read_bool(value.at("wait_reply"), path + ".wait_reply");
  if (step.wait_reply && !command->second.declares_exact_reply()) {
    raise_profile_error(command_path, "wait_reply requires an exact semantic reply tuple");
  }
  if (value.contains("fingerprint_source")) {
    step.fingerprint_source = read_bool(value.at("fingerprint_source"), path + ".fingerprint_source");
    if (step.fingerprint_source && !step.wait_reply) {
      raise_profile_error(path + ".fingerprint_source", "requires wait_reply=true");
    }
  }
  return step;
}

}  // namespace ryn::direct_print
