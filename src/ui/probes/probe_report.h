#pragma once

// What every probe report shares: the compact serialisation (keys in ascending byte order, no
// blanks, UTF-8 written as it is and checked strictly), the report time and the platform name.

#include <nlohmann/json.hpp>
#include <string>

namespace ryn::qtui {

// Compact text of a report. Invalid UTF-8 in a text throws nlohmann::json::type_error.
std::string dump_probe_json(const nlohmann::json& report);

// The current UTC time as Qt's ISO text with seconds ("2026-12-14T20:42:59Z").
std::string probe_generated_at_utc();

// The name of the platform plug-in in use (QGuiApplication::platformName()); "" without an
// application.
std::string probe_qpa_platform_name();

// The text of QT_QPA_PLATFORM as the caller set it; "" when unset.
std::string probe_qpa_platform_environment();

// Delivers pending events `times` times.
void process_probe_events(int times = 1);

}  // namespace ryn::qtui
