#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <ostream>

namespace ryn {

// Starts the hang watchdog thread (every 5 s it compares the monotonic clock with the last UI
// heartbeat and reports a stall of 45000 ms or more once) unless it runs already.
void start_hang_watchdog();
// Stops and joins the thread (detaches when called on the watchdog thread itself).
void stop_hang_watchdog();
// One check of the loop: clears the stall flag on a fresh heartbeat, reports a new stall once.
// True when this check wrote a hang report.
bool hang_watchdog_check();
// Breadcrumb, forced checkpoint, hang report text and a queued "hang" report.
void write_hang_report(std::uint64_t stalled_ms);
// The session-state section of report texts. Throws the JSON library's type error for members
// of the wrong type.
void write_session_state_text(std::ostream& out, const nlohmann::json& document);

// Replaces the 5-second check interval (tests); 0 restores it.
void set_hang_watchdog_interval_for_testing(std::uint64_t interval_ms);

}  // namespace ryn
