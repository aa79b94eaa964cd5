// Interim: the device-setting comparison until the printer-service work lands with its own.

#include <algorithm>

#include "directprint/profile/direct_print_profile.h"
#include "directprint/profile/setting_values.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/wiring/direct_print_state.h"

namespace ryn::gui::runtime {

namespace dp = ryn::direct_print;

namespace {
// Compares the target without regard to letter case. The fold covers A to Z by character
// arithmetic, so the result does not depend on the process locale; other bytes are compared as
// they are.
bool is_direct(const std::string& target) {
  std::string t = target;
  for (char& c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return t == "hoson_direct";
}
}  // namespace

// A true result with an empty list means there is nothing to report, which includes a new target
// that is not direct. False comes with a text in `error`. Ids found before a failure stay in
// `changed_ids`, so read the list after a true result.
bool collect_changed_direct_print_device_settings(ProductQtRuntimeService& service,
                                                  const OutputSettingsDialogRequest& old_request,
                                                  const OutputSettingsDialogRequest& new_request,
                                                  std::vector<std::string>& changed_ids, std::string& error) {
  changed_ids.clear();
  error.clear();
  if (!is_direct(new_request.output_target)) return true;
  RuntimeDirectPrintState& dps = direct_print_state(service);
  if (!dps.profile) {
    error = dps.profile_error.empty() ? "The selected Direct Print profile is unavailable." : dps.profile_error;
    return false;
  }
  const dp::DirectPrintSettingResolution next = dp::resolve_setting_value(*dps.profile, new_request.output_direct_options);
  if (!next.values) {
    error = next.error;
    return false;
  }
  // Values are compared between two requests for the same profile, host, port and local bind
  // address. If the old target was not direct or one of these differs, the call succeeds with an
  // empty list.
  if (!is_direct(old_request.output_target) || old_request.output_direct_profile_id != new_request.output_direct_profile_id ||
      old_request.output_direct_host != new_request.output_direct_host ||
      old_request.output_direct_port != new_request.output_direct_port ||
      old_request.output_direct_local_bind_address != new_request.output_direct_local_bind_address)
    return true;
  // Old options that do not resolve are not an error: `before` then stays empty for each id, and
  // every apply-on-change setting is listed as changed.
  const dp::DirectPrintSettingResolution previous =
      dp::resolve_setting_value(*dps.profile, old_request.output_direct_options);
  for (const auto& [id, setting] : dps.profile->settings) {
    if (!dp::setting_applies_on_change(setting)) continue;
    const std::optional<std::string> now = next.values->get_text(id);
    if (!now) {
      error = "Device-side Direct Print setting '" + id + "' has no resolved value.";
      return false;
    }
    const std::optional<std::string> before = previous.values ? previous.values->get_text(id) : std::nullopt;
    if (!before || *before != *now) changed_ids.push_back(id);
  }
  return true;
}

}  // namespace ryn::gui::runtime
