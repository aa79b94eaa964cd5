#pragma once

// The printer's error and warning messages turned into operator-readable descriptions through the
// profile's diagnostic catalogue. Nothing here fails: unknown codes and unreadable layouts give a
// WARN description saying that the raw fields stay in the protocol trace.

#include <cstdint>
#include <optional>
#include <string>

#include "directprint/profile/direct_print_profile.h"
#include "directprint/protocol/hoson_codec.h"

namespace ryn::direct_print {

struct PrinterDiagnosticDescription {
  std::string severity;  // "ERROR", "WARN" or "INFO"
  std::string code_text;
  std::string module;
  std::string type;
  std::string summary;
  std::string reason;
  std::string solution;
  std::string text;  // the formatted line
  std::string operator_message_key;
};

struct PrinterDiagnostic {
  bool is_diagnostic = false;
  bool decoded = false;
  std::optional<std::int64_t> level;
  std::optional<std::int64_t> code;
  std::optional<std::int64_t> parameter;
  std::string message_hex;
  std::string text;
  std::string action;
  PrinterDiagnosticDescription description;
};

PrinterDiagnostic describe_printer_diagnostic(const DirectPrintProfile& profile,
                                              const HosonInnerMessage& message);
PrinterDiagnosticDescription describe_printer_diagnostic_code(const DirectPrintProfile& profile,
                                                              std::uint32_t code);
std::string format_printer_diagnostic(const PrinterDiagnosticDescription& description);
// A decoded diagnostic of severity "ERROR" without a handling action.
bool is_blocking_printer_error(const PrinterDiagnostic& diagnostic);

}  // namespace ryn::direct_print
