#include "directprint/client/job_controls.h"

namespace ryn::direct_print {

namespace {

// The operation is declared, available and names a command (and, for pause and resume, the
// status that confirms it).
bool usable(const DirectPrintProfile& profile, const std::string& name, bool needs_terminal) {
  const auto it = profile.operations.find(name);
  return it != profile.operations.end() && it->second.available && it->second.command &&
         (!needs_terminal || it->second.terminal_status);
}

std::string unavailable(const std::string& label) {
  return label + " is unavailable in the selected Direct Print profile.";
}

}  // namespace

std::string job_control_refusal(const DirectPrintProfile& profile, const DirectPrintJobFlow& flow,
                                const std::string& control) {
  if (control == "pause") {
    // A pause that could not be resumed would leave the job stopped on the printer.
    return usable(profile, "pause", true) && usable(profile, "resume", true) ? std::string() : unavailable("Pause");
  }
  if (control == "resume") return usable(profile, "resume", true) ? std::string() : unavailable("Resume");
  if (control == "cancel") {
    if (!flow.cancel_steps.empty()) return {};
    if (!usable(profile, "cancel", false)) return unavailable("Cancel");
    const auto command = profile.protocol.commands.find(*profile.operations.at("cancel").command);
    if (command == profile.protocol.commands.end() || command->second.repeat_ms.value_or(0) == 0)
      return "Direct Print cancel profile has no repeat interval.";
    return {};
  }
  return "Unknown Direct Print job control '" + control + "'.";
}

std::string job_control_refusal_any_dialect(const DirectPrintProfile& profile, const std::string& control) {
  std::string refusal = job_control_refusal(profile, profile.protocol.job_flow, control);
  if (refusal.empty() || control != "cancel") return refusal;
  for (const DirectPrintWireDialect& dialect : profile.wire_protocol_dialects)
    if (dialect.job_flow && !dialect.job_flow->cancel_steps.empty()) return {};
  return refusal;
}

}  // namespace ryn::direct_print
