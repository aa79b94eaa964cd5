/*
 * Classifies an output target string by its lower-cased text alone, and tells from an old and a
 * new target whether a change crosses into or out of "hoson_direct".
 */
#include "directprint/protocol/tcp_output_endpoint.h"

#include "core/ascii.h"
#include "settings/rip_settings.h"

namespace ryn {

bool is_tcp_output(const RipSettings& settings) {
  return to_ascii_lower(settings.output_target) == "tcp";
}

bool is_hoson_direct_output(const RipSettings& settings) {
  return to_ascii_lower(settings.output_target) == "hoson_direct";
}

bool output_method_enters_hoson_direct(const std::string& old_target, const std::string& new_target) {
  // Going from "HOSON_DIRECT" to "hoson_direct" is no entry: both sides are lower-cased.
  return to_ascii_lower(new_target) == "hoson_direct" && to_ascii_lower(old_target) != "hoson_direct";
}

bool output_method_leaves_hoson_direct(const std::string& old_target, const std::string& new_target) {
  // Never true together with the enter test for the same pair; "tcp" to "" gives false for both.
  return to_ascii_lower(old_target) == "hoson_direct" && to_ascii_lower(new_target) != "hoson_direct";
}

}  // namespace ryn
