/*
 * Feeds media with one motor command and holds the caller until the printer answers it. feed sets
 * up the run, then run_feed resolves the live settings, derives the motor geometry, gets payload
 * and timeout from run_media_feed, sends the payload and loops over reply, panel cancel, pause
 * state, operator requests and watchdog, in that order. The command id drawn for the motor run
 * ties the steps together, as only the reply carrying it completes the feed. Pause, resume and
 * stop travel as separate messages without records, while feed_paused, printer_paused and
 * feed_stop_sent keep both sides in step.
 */
#include "directprint/client/media_feed.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <limits>

#include "directprint/client/client_impl.h"
#include "directprint/client/run_control.h"
#include "directprint/protocol/hoson_codec.h"

namespace ryn::direct_print {

namespace {

constexpr const char* kNoContract = "The selected Direct Print profile has no exact media-feed contract.";
constexpr const char* kWireDomain = "The live media-feed calibration cannot be represented by PrintExp's MotorRun wire domain.";
constexpr const char* kWatchdog = "Direct Print media-feed completion watchdog expired before the correlated board reply.";

// A media_feed block alone is not enough: the record layout, units and timing below fit this one
// algorithm name. run_feed tests only that the block is present and leaves the name to
// run_media_feed.
bool has_contract(const DirectPrintProfile& profile) {
  return profile.media_feed && profile.media_feed->algorithm == "printexp-device-motor-run-v1";
}

// Least significant byte first and eight bytes whatever the value: 0x0102 becomes 02 01 followed
// by six zero bytes.
std::vector<std::uint8_t> le64(std::uint64_t bits) {
  std::vector<std::uint8_t> out(8);
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
  return out;
}

// A negative value goes out as its 64-bit two's complement pattern. The 1 is the element count,
// which read_media_feed_result also demands of the result record.
HosonRecord make_integer_record(std::uint16_t vid, std::uint16_t value_type, std::int64_t value) {
  return HosonRecord{vid, value_type, 1, le64(static_cast<std::uint64_t>(value))};
}

// Carries the raw bits of the double, so a fractional distance reaches the wire unrounded.
HosonRecord make_number_record(std::uint16_t vid, std::uint16_t value_type, double value) {
  return HosonRecord{vid, value_type, 1, le64(std::bit_cast<std::uint64_t>(value))};
}

// Units per second (or second²) on the wire: a whole count of at least 1 within signed 32 bits.
std::optional<std::int64_t> wire_units(double units) {
  // NaN, infinity and out-of-range values have to go before the cast below, which is undefined for
  // a value the integer cannot hold.
  if (!std::isfinite(units) || units < 1.0 || units > 2147483647.0) return std::nullopt;
  // Rounds toward zero: 1250.9 becomes 1250, so the wire value does not exceed the computed one.
  // 0.9 was refused above instead of going out as 0.
  const double whole = std::trunc(units);
  if (whole < 1.0 || whole > 2147483647.0) return std::nullopt;
  return static_cast<std::int64_t>(whole);
}

// Starts from a fresh object, so a refusal that comes after encoding does not hand out the
// finished payload beside its error.
MediaFeedMotorRun refuse(std::string text) {
  MediaFeedMotorRun r;
  r.error = std::move(text);
  return r;
}

// now + ms, clamped to the clock's largest time point when the sum leaves its range.
SteadyTime deadline_after(std::uint64_t ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  // The room is measured first because adding a huge ms to now could overflow the clock's count.
  // Once ms is below room_ms, both the signed cast and the sum fit.
  const auto room = Clock::time_point::max() - now;
  const auto room_ms = std::chrono::duration_cast<std::chrono::milliseconds>(room).count();
  if (room_ms < 0 || ms >= static_cast<std::uint64_t>(room_ms)) return Clock::time_point::max();
  return now + std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

// Adds a non-negative span to a deadline, clamped alike.
void extend_deadline(SteadyTime& deadline, SteadyTime::duration span) {
  if (span <= SteadyTime::duration::zero()) return;
  // Compares the remaining room instead of the sum, which could overflow before it was tested.
  if (SteadyTime::max() - deadline <= span)
    deadline = SteadyTime::max();
  else
    deadline += span;
}

}  // namespace

// Works in millimetres and seconds, then scales by the gear ratio. For 1 m at 180 m/h and a ratio
// of 10, d is 1000 mm and v is 50 mm/s, so the distance goes out as 10000 and the speed as 500.
// Nothing is sent here; the caller gets the payload and the time to wait for its reply.
MediaFeedMotorRun run_media_feed(const DirectPrintProfile& profile, const MediaFeedCalibration& calibration,
                                 double distance_m, double speed_m_per_hour, std::uint32_t command_id) {
  if (!has_contract(profile)) return refuse(kNoContract);
  const DirectPrintMediaFeed& F = *profile.media_feed;
  const double ratio = calibration.gear_ratio;
  const double accel = calibration.acceleration_mm_s2;
  auto positive = [](double v) { return std::isfinite(v) && v > 0.0; };
  // Motor index 0 is valid, but command id 0 is refused, as it is for the control messages.
  if (command_id == 0 || !positive(distance_m) || !positive(speed_m_per_hour) || calibration.motor_index < 0 ||
      !positive(ratio) || !positive(calibration.max_speed_mm_s) || !positive(accel))
    return refuse("The media-feed request or live motor geometry is invalid.");
  const double d = distance_m * 1000.0;
  const double v = speed_m_per_hour * 1000.0 / 3600.0;
  // Finite inputs can still overflow to infinity when scaled, so d and v are tested again. A speed
  // equal to the motor limit passes.
  if (!std::isfinite(d) || !std::isfinite(v) || v > calibration.max_speed_mm_s)
    return refuse("The requested feed speed exceeds the live printer motor limit.");
  const double distance_units = ratio * d;
  const std::optional<std::int64_t> speed_units = wire_units(ratio * v);
  const std::optional<std::int64_t> accel_units = wire_units(ratio * accel);
  // Catches a distance that the ratio drove to infinity or zero, and a speed or acceleration below
  // one unit: with a ratio of 0.01, 50 mm/s gives 0.5 and is refused.
  if (!positive(distance_units) || !speed_units || !accel_units) return refuse(kWireDomain);

  const std::uint16_t it = F.wire.integer_value_type;
  // The distance is the one floating-point record. Direction comes from the profile and the
  // distance is positive, so the caller cannot reverse the feed through its arguments.
  const std::vector<HosonRecord> records = {
      make_integer_record(0, it, F.wire.run_kind),
      make_integer_record(1, it, calibration.motor_index),
      make_integer_record(2, it, F.wire.run_mode),
      make_number_record(3, F.wire.number_value_type, distance_units),
      make_integer_record(4, it, F.wire.run_direction),
      make_integer_record(5, it, *speed_units),
      make_integer_record(6, it, *accel_units),
      make_integer_record(7, it, F.wire.final_flag),
  };
  DirectPrintCommand command;
  command.tuple = F.commands.run;
  std::string error;
  MediaFeedMotorRun out;
  out.payload = encode_hoson_inner_message(profile.protocol, command, command_id, records, &error);
  if (out.payload.empty()) return refuse(error.empty() ? "PrintExp MotorRun payload construction failed." : error);

  // Speeding up and braking together cover v²/accel. With v 50 and accel 100 that is 25 mm, so
  // 1000 mm takes 0.5 + 20 = 20.5 s. A feed of 16 mm is too short to reach full speed and takes
  // 2·sqrt(0.16) = 0.8 s.
  const double t = d >= v * v / accel ? v / accel + d / v : 2.0 * std::sqrt(d / accel);
  if (!std::isfinite(t) || t <= 0.0 || t > 9223372036854776.0)
    return refuse("The requested media-feed duration is outside the supported clock domain.");
  const double ms = std::ceil(t * 1000.0);
  // Must precede the cast, since a double of 2^64 or more has no uint64 value.
  if (!(ms < 18446744073709551616.0)) return refuse("The requested media-feed timeout overflows.");
  out.motion_ms = static_cast<std::uint64_t>(ms);
  // Tested by subtraction because the sum itself would wrap around to a small timeout.
  if (out.motion_ms > std::numeric_limits<std::uint64_t>::max() - F.completion_margin_ms)
    return refuse("The requested media-feed timeout overflows.");
  // 20500 ms of motion and a margin of 5000 ms give 25500 ms; a profile minimum of 30000 ms would
  // raise that to 30000 ms.
  out.completion_timeout_ms =
      std::max<std::uint64_t>(out.motion_ms + F.completion_margin_ms, F.minimum_completion_timeout_ms);
  out.command_id = command_id;
  return out;
}

std::vector<std::uint8_t> build_media_feed_control_payload(const DirectPrintProfile& profile,
                                                           const DirectPrintSemanticTuple& tuple,
                                                           std::uint32_t command_id, std::string* error) {
  if (!profile.media_feed || command_id == 0) {
    if (error) *error = "The media-feed control contract or correlation is missing.";
    return {};
  }
  DirectPrintCommand command;
  command.tuple = tuple;
  return encode_hoson_inner_message(profile.protocol, command, command_id, {}, error);
}

// Returns the integer the board reported, even one that means failure; run_feed compares it with
// the profile's success value. No value therefore means an unusable reply, not an unsuccessful
// feed.
std::optional<std::int64_t> read_media_feed_result(const DirectPrintProfile& profile,
                                                   const std::vector<std::uint8_t>& payload,
                                                   std::uint32_t command_id, std::string* error) {
  auto refuse_with = [&](std::string text) -> std::optional<std::int64_t> {
    if (error) *error = std::move(text);
    return std::nullopt;
  };
  if (!profile.media_feed) return refuse_with("The media-feed result contract is missing.");
  const DirectPrintMediaFeed& F = *profile.media_feed;
  HosonRecordsParseResult parsed = parse_hoson_records(profile.protocol, payload);
  if (!parsed.message) return refuse_with("The media-feed completion reply is invalid: " + parsed.error);
  const HosonInnerMessage& m = *parsed.message;
  // run_feed picks the queued reply by the same three fields; this repeats the check on the parsed
  // message, so a payload that disagrees with its queue entry is refused.
  if (m.command_id != command_id || m.tuple.group != F.commands.run.group || m.tuple.value != F.commands.run.value)
    return refuse_with("The media-feed completion reply correlation changed unexpectedly.");
  const HosonRecord* found = nullptr;
  std::size_t matches = 0;
  for (const HosonRecord& r : m.records)
    if (r.vid == F.result.record_vid) {
      found = &r;
      ++matches;
    }
  std::optional<std::int64_t> value;
  // Two records with the result's vid are as unusable as none, because nothing tells which one
  // counts. The count comes first in the condition as it also guards the pointer, which is null
  // without a match.
  if (matches == 1 && found->value_type == F.result.value_type && found->count == 1) value = found->as_int64();
  if (!value) return refuse_with("The printer returned an invalid media-feed result record.");
  return value;
}

// Draws a separate command id, while run_feed goes on waiting for the id of the original motor
// run. Success means the frame was sent, not that the motor has reacted.
bool DirectPrintClient::Impl::send_media_feed_control(const DirectPrintSemanticTuple& tuple, DirectPrintFrameKind kind) {
  const std::uint32_t id = next_command_id();
  std::string error;
  std::vector<std::uint8_t> payload = build_media_feed_control_payload(active_profile(), tuple, id, &error);
  if (payload.empty())
    return fail_run(error.empty() ? "The media-feed control payload could not be built." : error, false);
  SteadyTime deadline = watchdog_deadline("outer_accept");
  return send_outer_frame(std::move(payload), 1, kind, 0, false, 0, deadline);
}

// With send_command the operator's wish goes to the printer; without it a change already seen on
// the printer is adopted and no frame is sent. An unchanged target returns at once, so a repeated
// pause neither sends again nor restarts the pause clock. The profile must have a media_feed
// block, which run_feed checks beforehand.
bool DirectPrintClient::Impl::set_media_feed_paused(bool target, bool send_command, SteadyTime& completion_deadline,
                                                    std::optional<SteadyTime>& paused_at) {
  if (target == feed_paused) return true;
  const DirectPrintMediaFeed& F = *active_profile().media_feed;
  // Sending comes before any state change, so after a failed send feed_paused and the deadline are
  // as they were.
  if (send_command &&
      !send_media_feed_control(target ? F.commands.pause : F.commands.resume,
                               target ? DirectPrintFrameKind::pause : DirectPrintFrameKind::resume))
    return false;
  // The printer now holds the commanded state; without this the next pass would take the unchanged
  // printer-side state for a change and undo the operator's pause without a command.
  if (send_command) printer_paused = target;
  feed_paused = target;
  if (target) {
    paused_at = std::chrono::steady_clock::now();
    report_progress("feed_paused", "Media feed is paused; completion remains bound to the original MotorRun reply.");
  } else {
    // Gives the paused time back on resume: a pause from second 10 to second 14 moves the deadline
    // 4 seconds later.
    if (paused_at) extend_deadline(completion_deadline, std::chrono::steady_clock::now() - *paused_at);
    paused_at.reset();
    report_progress("feed_resumed", "Media feed resumed on the original correlated MotorRun operation.");
  }
  return true;
}

// Ends in finish_run with true, false for a confirmed feed and false, true for a cancelled one;
// failures end with false, false or through fail_and_finish.
DirectPrintRunResult& DirectPrintClient::Impl::run_feed(DirectPrintRunResult& result, double distance_m,
                                                        double speed_m_per_hour) {
  if (!check_transmission_preconditions()) return finish_run(result, false, false);
  if (!resolve_settings_for_run({})) return finish_run(result, false, false);
  const DirectPrintProfile& P = active_profile();
  if (!P.media_feed) return fail_and_finish(result, kNoContract, false);
  const DirectPrintMediaFeed& F = *P.media_feed;
  ConfigResult<MediaFeedCalibration> calibration = read_media_feed_calibration(P, live_config_read);
  if (!calibration.ok())
    return fail_and_finish(result, "Direct Print could not derive the live media-feed motor geometry: " + calibration.error,
                           false);
  // One id for the whole run: it is encoded in the payload and later selects the reply.
  const std::uint32_t run_id = next_command_id();
  MediaFeedMotorRun run = run_media_feed(P, *calibration.value, distance_m, speed_m_per_hour, run_id);
  if (run.payload.empty()) return fail_and_finish(result, run.error, false);
  if (run.completion_timeout_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return fail_and_finish(result, "The requested media-feed timeout is outside the steady-clock domain.", false);

  total_length_mm = distance_m * 1000.0;
  print_width_mm = 0.0;
  // From here on each way out has to clear feed_active: failed and fail_text do so for early
  // returns, the normal path once the result has been read.
  feed_active = true;
  feed_paused = feed_stop_sent = false;
  auto failed = [&]() -> DirectPrintRunResult& {
    feed_active = false;
    return finish_run(result, false, false);
  };
  auto fail_text = [&](const std::string& text, bool reconnect) -> DirectPrintRunResult& {
    feed_active = false;
    return fail_and_finish(result, text, reconnect);
  };
  report_progress("feed_starting", "Sending PrintExp's exact MotorRun command with live motor calibration.");
  SteadyTime accept = watchdog_deadline("outer_accept");
  if (!send_outer_frame(std::move(run.payload), 1, DirectPrintFrameKind::maintenance, 0, false, 0, accept))
    return failed();
  // Counted from the moment the send has returned, so time spent on handing over the frame is not
  // taken from the motion's allowance.
  SteadyTime completion = deadline_after(run.completion_timeout_ms);
  std::optional<SteadyTime> paused_at;
  std::string watchdog_failure;
  bool cancel_seen = false;
  report_progress("feeding", "Media feed is running; completion will be accepted only from the correlated printer reply.");
  if (!handle_protocol_frame()) return failed();

  // Searched afresh at each use, as handling frames in between may change the queue and leave an
  // older iterator invalid.
  const auto find_reply = [&] {
    for (auto it = semantic_replies.begin(); it != semantic_replies.end(); ++it)
      if (it->command_id == run_id && it->tuple_group == F.commands.run.group && it->tuple_value == F.commands.run.value)
        return it;
    return semantic_replies.end();
  };
  for (;;) {
    // Tested first, so a reply that came in during the last wait wins over a late stop request or
    // an expired deadline.
    if (find_reply() != semantic_replies.end()) break;
    // The cancel came from the printer itself, so feed_stop_sent is set without sending a stop;
    // that also keeps a later operator stop or the watchdog from sending one. The loop still waits
    // for the reply.
    if (panel_cancel_requested) {
      panel_cancel_requested = false;
      feed_stop_sent = cancel_seen = true;
      report_progress("feed_cancelling", "Printer-panel cancel received; waiting for the original MotorRun completion reply.");
    }
    if (printer_paused != feed_paused && !set_media_feed_paused(printer_paused, false, completion, paused_at))
      return failed();
    // Handles the waiting requests before the next wait. A second stop sends nothing, and pause or
    // resume after a cancel is dropped, so a late resume cannot contradict the stop.
    while (const std::optional<std::int32_t> request = take_held_or_new_request()) {
      if (*request == static_cast<std::int32_t>(DirectPrintControlRequest::stop)) {
        cancel_seen = true;
        if (!feed_stop_sent) {
          feed_stop_sent = true;
          if (!send_media_feed_control(F.commands.stop, DirectPrintFrameKind::cancel)) return failed();
        }
        report_progress("feed_cancelling", "Media-feed stop was sent; waiting for the original MotorRun completion reply.");
      } else if ((*request == static_cast<std::int32_t>(DirectPrintControlRequest::pause) ||
                  *request == static_cast<std::int32_t>(DirectPrintControlRequest::resume)) &&
                 !cancel_seen) {
        const bool target = *request == static_cast<std::int32_t>(DirectPrintControlRequest::pause);
        if (!set_media_feed_paused(target, true, completion, paused_at)) return failed();
      }
    }
    observe_process_interlock("media_feed");
    // Expiry does not end the run at once: a stop goes out unless one was already noted, and the
    // reply gets one more window. If it arrives, its result is still read, but the stored text
    // makes the run fail.
    if (std::chrono::steady_clock::now() >= completion) {
      watchdog_failure = kWatchdog;
      if (!feed_stop_sent) {
        feed_stop_sent = true;
        if (!send_media_feed_control(F.commands.stop, DirectPrintFrameKind::cancel)) return failed();
      }
      SteadyTime last = deadline_after(F.minimum_completion_timeout_ms);
      if (!await_control_reply(last, [&] { return find_reply() != semantic_replies.end(); }, false, true)) {
        // Without a reply even after the stop, the state of the motor is unknown, so the
        // connection is not kept for further use.
        reconnect_required = true;
        return failed();
      }
      if (find_reply() == semantic_replies.end())
        return fail_text("The correlated media-feed completion reply disappeared.", true);
      break;
    }
    // Capped at the completion deadline, so a long poll interval does not delay the watchdog.
    SteadyTime slice = std::min(watchdog_deadline("control_poll"), completion);
    if (!await_control_reply(
            slice,
            [&] {
              if (find_reply() != semantic_replies.end() || printer_paused != feed_paused || panel_cancel_requested)
                return true;
              // The request is parked, not acted on, because sending belongs in the loop body, not
              // inside a wait's predicate. One already parked is not overwritten.
              if (!held_request) held_request = take_held_or_new_request();
              return held_request.has_value();
            },
            false, false))
      return failed();
    if (!handle_protocol_frame()) return failed();
  }

  const auto it = find_reply();
  // The payload is moved out first because erasing the entry invalidates the iterator.
  const std::vector<std::uint8_t> payload = std::move(it->payload);
  semantic_replies.erase(it);
  std::string error;
  const std::optional<std::int64_t> value = read_media_feed_result(P, payload, run_id, &error);
  feed_active = feed_paused = feed_stop_sent = printer_paused = false;
  // A reply that cannot be read leaves the outcome open, hence the reconnect; a readable failure
  // code further down does not ask for one.
  if (!value) return fail_text(error, true);
  // Runs before the outcome is judged, so success, cancel and watchdog failure all get the
  // suspended setting restored.
  if (!restore_idle_suspended_setting()) return finish_run(result, false, false);
  // Ranks above the cancel and the board's value: a feed that overran its time fails even when the
  // late reply reports success.
  if (!watchdog_failure.empty()) return fail_and_finish(result, watchdog_failure, false);
  // A cancelled feed is reported as cancelled whatever the value says, even if the motor finished
  // before the stop took effect.
  if (cancel_seen) {
    cancelled = true;
    report_progress("feed_cancelled",
                    "Media feed was cancelled and the original MotorRun operation returned a correlated terminal result.");
    return finish_run(result, false, true);
  }
  if (*value == F.result.success_value) {
    report_progress("feed_completed", "Media feed completed and the exact correlated board result was confirmed.");
    return finish_run(result, true, false);
  }
  return fail_and_finish(result, "The printer did not confirm successful media-feed completion.", false);
}

DirectPrintRunResult DirectPrintClient::feed(double distance_m, double speed_m_per_hour,
                                             std::shared_ptr<DirectPrintRunControl> control,
                                             DirectPrintProgressCallback callback) {
  DirectPrintRunResult result;
  // Has to come before run_feed, which takes operator requests and reports progress through what
  // is handed over here.
  impl_->begin_run(std::move(control), std::move(callback));
  impl_->run_feed(result, distance_m, speed_m_per_hour);
  return result;
}

}  // namespace ryn::direct_print
