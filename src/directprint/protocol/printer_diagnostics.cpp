/*
 * Pulls the message, level, code and parameter records out of an inner message that carries the
 * profile's diagnostic tuple, then looks the code up in the catalogue. A usable code passes
 * through the catalogue description first and the profile's handling table second, which may
 * attach an action and set the severity to WARN. is_blocking_printer_error judges that finished
 * result, so it relies on the handling step having run. No state is kept between calls.
 */
#include "directprint/protocol/printer_diagnostics.h"

namespace ryn::direct_print {
namespace {

// The catalogue separates lines with "###".
std::string join_catalog_lines(const std::string& text) {
  // "check ink###restart" becomes "check ink; restart"; text without the separator comes back
  // unchanged.
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t hit = text.find("###", at);
    if (hit == std::string::npos) break;
    out.append(text, at, hit - at);
    out += "; ";
    at = hit + 3;
  }
  out.append(text, at, std::string::npos);
  return out;
}

// The line is formatted while code_text is still empty, so it reads "Printer Diagnostic: " plus
// the summary, without a number.
PrinterDiagnosticDescription unknown_description(std::string summary) {
  PrinterDiagnosticDescription d;
  d.severity = "WARN";
  d.module = "Diagnostic";
  d.type = "Unknown";
  d.summary = std::move(summary);
  d.text = format_printer_diagnostic(d);
  return d;
}

// The one record of that VID; a VID that occurs more than once counts as absent.
const HosonRecord* single_record(const HosonInnerMessage& message, std::uint16_t vid) {
  const HosonRecord* found = nullptr;
  for (const HosonRecord& record : message.records) {
    if (record.vid != vid) continue;
    // A repeated VID gives no ground for choosing one value, so the caller sees it as missing and
    // reports an unrecognized layout.
    if (found != nullptr) return nullptr;
    found = &record;
  }
  return found;
}

}  // namespace

// Empty code, reason and solution leave out their part together with its label, so a bare
// description still reads as one sentence.
std::string format_printer_diagnostic(const PrinterDiagnosticDescription& description) {
  std::string text = "Printer " + description.module;
  if (!description.code_text.empty()) text += " " + description.code_text;
  text += ": " + description.summary;
  if (!description.reason.empty())
    text += " | Possible causes: " + join_catalog_lines(description.reason);
  if (!description.solution.empty())
    text += " | Recommended actions: " + join_catalog_lines(description.solution);
  return text;
}

PrinterDiagnosticDescription describe_printer_diagnostic_code(const DirectPrintProfile& profile,
                                                              std::uint32_t code) {
  PrinterDiagnosticDescription d;
  std::string digits = std::to_string(code);
  // Short codes are padded to six digits: 42 becomes "000042", while 1234567 stays as it is.
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  d.code_text = digits;
  const auto& diagnostics = profile.protocol.diagnostics;
  const DirectPrintDiagnosticCatalogEntry* entry = nullptr;
  // A profile without a diagnostics section takes the same path as a code missing from the
  // catalogue.
  if (diagnostics) {
    if (const auto it = diagnostics->catalog.find(code); it != diagnostics->catalog.end())
      entry = &it->second;
  }
  if (entry != nullptr) {
    d.module = entry->module;
    d.type = entry->type;
    d.summary = entry->summary;
    d.reason = entry->reason;
    d.solution = entry->solution;
    // The severity comes from the module name, compared exactly; any module other than "Error" or
    // "Warning" is INFO.
    d.severity = d.module == "Error" ? "ERROR" : d.module == "Warning" ? "WARN" : "INFO";
  } else {
    d.severity = "WARN";
    d.module = "Diagnostic";
    d.type = "Unknown";
    d.summary = "Unknown printer diagnostic code; raw fields were retained in the protocol trace.";
  }
  d.text = format_printer_diagnostic(d);
  return d;
}

PrinterDiagnostic describe_printer_diagnostic(const DirectPrintProfile& profile,
                                              const HosonInnerMessage& message) {
  PrinterDiagnostic result;
  const auto& diagnostics = profile.protocol.diagnostics;
  // Messages with another tuple return with is_diagnostic false and nothing else filled in.
  if (!diagnostics || !(message.tuple == diagnostics->tuple)) return result;
  result.is_diagnostic = true;
  const HosonRecord* message_record = single_record(message, diagnostics->message_record_vid);
  const HosonRecord* level_record = single_record(message, diagnostics->level_record_vid);
  const HosonRecord* code_record = single_record(message, diagnostics->code_record_vid);
  const HosonRecord* parameter_record = single_record(message, diagnostics->parameter_record_vid);
  if (message_record != nullptr) {
    // Two lowercase digits per byte, high half first: 0x3F gives "3f".
    static constexpr char kHex[] = "0123456789abcdef";
    for (const std::uint8_t byte : message_record->data) {
      result.message_hex += kHex[byte >> 4];
      result.message_hex += kHex[byte & 0x0F];
    }
  }
  if (level_record != nullptr) result.level = level_record->as_int64();
  if (code_record != nullptr) result.code = code_record->as_int64();
  if (parameter_record != nullptr) result.parameter = parameter_record->as_int64();

  // All four records are required, and the three numbers must also convert. The fields that could
  // be read stay in the result next to the WARN description.
  if (message_record == nullptr || !result.level || !result.code || !result.parameter) {
    result.decoded = true;
    result.description = unknown_description(
        "Unrecognized printer diagnostic record layout; raw fields were retained in the protocol "
        "trace.");
    result.text = result.description.summary;
    return result;
  }
  const std::int64_t code = *result.code;
  // Code 0 returns with is_diagnostic true but decoded false, so it has no description and cannot
  // block.
  if (code == 0) return result;
  result.decoded = true;
  // The range is checked before the cast to 32 bits; otherwise 0x100000001 would be cut to 1 and
  // looked up as a different code.
  if (code < 0 || code > 0xFFFFFFFFll) {
    result.description = unknown_description("Printer emitted an out-of-range diagnostic code " +
                                             std::to_string(code) + ".");
    result.text = result.description.summary;
    return result;
  }
  const auto code32 = static_cast<std::uint32_t>(code);
  result.description = describe_printer_diagnostic_code(profile, code32);
  result.text = result.description.text;
  if (const auto handling = diagnostics->handling.find(code32);
      handling != diagnostics->handling.end()) {
    result.action = handling->second.action;
    result.description.operator_message_key = handling->second.operator_message_key;
    // This replaces the catalogue's severity after the text was formatted, which is harmless
    // because the text does not contain the severity. An ERROR with a handling entry therefore no
    // longer counts as blocking.
    result.description.severity = "WARN";
  }
  return result;
}

// Unknown codes and unreadable layouts are decoded too, but carry WARN, so blocking needs a
// catalogue entry of module "Error".
bool is_blocking_printer_error(const PrinterDiagnostic& diagnostic) {
  return diagnostic.is_diagnostic && diagnostic.decoded && diagnostic.action.empty() &&
         diagnostic.description.severity == "ERROR";
}

}  // namespace ryn::direct_print
