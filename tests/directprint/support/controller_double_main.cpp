// The printer-controller double as a program of its own, for walking the desktop program by hand
// against it: it serves the synthetic profile's start-up on 127.0.0.1, reports the board's state
// (Ready, or the job it prints) on every new connection, plays the print job as a controller does (print-started status after the JobStart,
// pause, resume, cancel, the job's end after its PassEnd), confirms every Feed Job's motor run with
// the profile's success value and runs a nozzle check's job (printing on its JobStart, done and idle
// after its PassEnd). It prints its port on the first line and serves until standard input closes
// (in the background, give it one that stays open: `sleep infinity | qelvo_controller_double &`).
// While nothing arrives it sleeps.
//
// Options:
//   --status-interval-ms=N  a status of the board every N ms while connected (default 1000; 0: none)
//   --read-reply-bytes=N    the configuration read reply grows to N payload bytes ("max": the limit;
//                           "over": one byte more than the limit)
//   --no-status             no status at all, neither on connection nor by interval
//   --chunk-bytes=N         every answer is written in pieces of N bytes
//   --withhold=COMMAND      the profile command COMMAND is never accepted (statuses go on)
//   --no-print-start        a JobStart is accepted, but the board never reports that printing started
//   --no-idle-after-end     the job's terminal reply comes, but the board never reports idle after it
//   --no-terminal-reply     the board reports idle at the job's end, but the job's terminal reply never comes
//   --drop-raster=N[,M...]  the N-th raster frame (from 1, a replay counted too) is neither accepted
//                           nor answered: the host reconnects and sends it again, and the job goes
//                           on; several, ascending, drop several (a replay too)
//   --media-empty-at-pass=N at the N-th PassInfo (from 1) the board reports the media-empty protective
//                           alarm and keeps reporting it until an alarm reset (Unlock) releases it
//   --alarm-at-pass=N:CODE  the same with the alarm of diagnostic code CODE (status 102 = CODE), for
//                           a profile that declares a protective alarm of that code
//   --no-probe-reply        the start-up probe is accepted but never answered
//   --pass-accept-delay-ms=N every PassInfo is accepted N ms after it arrives (a slow controller;
//                           the double answers nothing else meanwhile)
//   --restart-between-jobs  the first command of the second job resets the connection, as a
//                           controller restarted between two jobs does; the port listens on and the
//                           next connection is served afresh
//   --restart-at-raster=N   the controller restarts when the N-th raster frame (from 1) arrives: the
//                           connection resets, the frame and the job in play are lost, and after
//                           --restart-down-ms=M (default 3000) of refused connections it listens
//                           again, idle, knowing nothing of the job (its frames are frames of no job)
//   --tell                  a line on standard error, with the Unix time in ms, for every PassInfo of
//                           a print job as it arrives and for the job's end as it goes out

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "directprint/support/controller_double.h"
#include "directprint/support/controller_profile.h"

namespace dp = ryn::direct_print;
namespace dw = qelvo_test::dpwire;

namespace {

// The value of `--name=value` among the arguments, if given.
std::optional<std::string> option(int argc, char** argv, const std::string& name) {
  const std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size());
  }
  return std::nullopt;
}

// A line on standard error with the Unix time in milliseconds.
void tell(const std::string& what) {
  static std::mutex mutex;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::lock_guard<std::mutex> lock(mutex);
  std::cerr << ms << " " << what << std::endl;
}

// Whether `--name` is among the arguments.
bool flag(int argc, char** argv, const std::string& name) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] == "--" + name) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const dp::DirectPrintProfile profile = dw::load_synthetic_profile();
  std::unique_ptr<dw::ControllerDouble> controller = dw::ControllerDouble::standard();
  const auto tuple = [](const dp::DirectPrintSemanticTuple& t) { return dw::Tuple{t.type, t.group, t.value}; };
  const auto& commands = profile.protocol.commands;
  const bool silent = flag(argc, argv, "no-status");
  std::size_t restart_at = 0;  // the raster frame that meets the restart (from 1); 0: none
  std::chrono::milliseconds restart_down{0};
  try {
    dw::JobFlow flow = dw::job_flow_from_profile(profile);
    flow.print_starts = !flag(argc, argv, "no-print-start");
    flow.idle_after_end = !flag(argc, argv, "no-idle-after-end");
    flow.terminal_reply = !flag(argc, argv, "no-terminal-reply");
    if (flag(argc, argv, "tell")) flow.on_end = [] { tell("job end sent (terminal reply and idle as the flow has them)"); };
    controller->play_job_flow(flow);
    if (const auto ms = option(argc, argv, "pass-accept-delay-ms")) {
      controller->add_rule({{.tuple = tuple(commands.at("pass_info").tuple)},
                            {dw::Step::wait(std::chrono::milliseconds(std::stoul(*ms))), dw::Step::standard()},
                            -1});
    }
    if (flag(argc, argv, "restart-between-jobs")) {
      const dw::Tuple first = tuple(commands.at(profile.protocol.job_start_preamble.front()).tuple);
      controller->add_rule({{.tuple = first}, {dw::Step::standard()}});
      controller->add_rule({{.tuple = first}, {dw::Step::reset_connection()}});
    }
    if (const auto list = option(argc, argv, "drop-raster")) {
      // Raster frames counted from 1, a replay included; ascending.
      int after = 0;
      for (std::size_t at = 0; at < list->size();) {
        const std::size_t comma = std::min(list->find(',', at), list->size());
        const int nth = std::stoi(list->substr(at, comma - at));
        if (nth <= after) throw std::invalid_argument("drop-raster counts from 1, in ascending order");
        if (nth - after > 1) controller->add_rule({{.outer_type = std::uint8_t{2}}, {dw::Step::standard()}, nth - after - 1});
        controller->add_rule({{.outer_type = std::uint8_t{2}}, {}});
        after = nth;
        at = comma + 1;
      }
    }
    if (const auto n = option(argc, argv, "restart-at-raster")) {
      const int nth = std::stoi(*n);
      if (nth < 1) throw std::invalid_argument("restart-at-raster counts from 1");
      if (nth > 1) controller->add_rule({{.outer_type = std::uint8_t{2}}, {dw::Step::standard()}, nth - 1});
      controller->add_rule({{.outer_type = std::uint8_t{2}}, {dw::Step::restart_controller()}});
      restart_at = static_cast<std::size_t>(nth);
      restart_down = std::chrono::milliseconds(std::stoul(option(argc, argv, "restart-down-ms").value_or("3000")));
    }
    controller->set_status_on_connect(!silent);
    controller->set_status_interval(std::chrono::milliseconds(
        silent ? 0 : std::stoul(option(argc, argv, "status-interval-ms").value_or("1000"))));
    if (const auto bytes = option(argc, argv, "read-reply-bytes")) {
      const std::size_t limit = profile.protocol.max_payload_bytes;
      controller->set_read_reply_payload_bytes(*bytes == "max" ? limit : *bytes == "over" ? limit + 1 : std::stoul(*bytes));
    }
    if (const auto bytes = option(argc, argv, "chunk-bytes")) controller->set_chunk_bytes(std::stoul(*bytes));
    if (const auto name = option(argc, argv, "withhold")) controller->withhold_acceptance(tuple(commands.at(*name).tuple));
  } catch (const std::exception& e) {
    std::cerr << "qelvo_controller_double: bad option: " << e.what() << std::endl;
    return 2;
  }
  // The "direct" start-up: the probe answered, the configuration read ends with its terminal reply.
  if (flag(argc, argv, "no-probe-reply")) {
    controller->add_rule({{.tuple = tuple(commands.at("probe").tuple)}, {dw::Step::accept()}, -1});
  } else {
    controller->add_rule({{.tuple = tuple(commands.at("probe").tuple)},
                          {dw::Step::standard(), dw::Step::reply(tuple(*commands.at("probe").reply_tuple))}, -1});
  }
  controller->add_rule({{.tuple = tuple(commands.at("read_config").tuple)},
                        {dw::Step::standard(), dw::Step::reply(dw::Tuple{11, 3, 1})}, -1});
  controller->add_rule({{.tuple = tuple(commands.at("nozzle_job_start").tuple)},
                        {dw::Step::standard(), dw::Step::reply(controller->wire().status_tuple,
                                                               dw::status_message(controller->wire(), 0, {{100, 1}, {101, 0}, {102, 0}}).records, 0)}});
  // Media empty at a chosen pass; the reset is answered with a nonzero result and the board idle.
  std::size_t media_empty_at = 0;
  std::int64_t alarm_code = 17;  // media empty
  const std::optional<std::string> media_empty = option(argc, argv, "media-empty-at-pass");
  const std::optional<std::string> alarm = option(argc, argv, "alarm-at-pass");
  if (media_empty || alarm) {
    try {
      media_empty_at = std::stoul(alarm ? alarm->substr(0, alarm->find(':')) : *media_empty);
      if (alarm) {
        if (alarm->find(':') == std::string::npos) throw std::invalid_argument("alarm-at-pass takes N:CODE");
        alarm_code = std::stoll(alarm->substr(alarm->find(':') + 1));
      }
    } catch (const std::exception& e) {
      std::cerr << "qelvo_controller_double: bad option: " << e.what() << std::endl;
      return 2;
    }
    controller->add_rule({{.tuple = tuple(commands.at("alarm_reset").tuple)},
                          {dw::Step::standard(),
                           dw::Step::reply(tuple(*commands.at("alarm_reset").reply_tuple), {dw::int_record(121, 1)})},
                          -1});
  }
  std::cout << controller->port() << std::endl;

  std::atomic<bool> done{false};
  std::thread server([&] {
    std::size_t seen = 0;
    std::size_t rasters = 0;
    bool nozzle_job_open = false;
    std::uint32_t nozzle_job = 0;  // its command id
    std::size_t nozzle_infos = 0, nozzle_passes = 0;
    std::size_t pass_infos = 0;  // of the print job in play
    std::size_t told_infos = 0;  // PassInfo frames of the print job in play, for --tell
    const bool telling = flag(argc, argv, "tell");
    while (!done) {
      // Asleep until a frame or a connection arrives, or the end of standard input releases it.
      const std::vector<dw::ReceivedFrame> frames =
          controller->next_frames(seen, controller->connections(), std::chrono::hours(24));
      for (const dw::ReceivedFrame& f : frames) {
        ++seen;
        if (f.outer_type == 2 && ++rasters == restart_at) {
          // The restarting controller is away for a while: connections are refused meanwhile.
          controller->refuse_connections(true);
          if (telling) tell("restarted at raster " + std::to_string(rasters) + "; back in " +
                            std::to_string(restart_down.count()) + " ms");
          std::this_thread::sleep_for(restart_down);
          controller->refuse_connections(false);
        }
        if (telling && f.message) {
          if (f.message->tuple == tuple(commands.at("job_start").tuple)) told_infos = 0;
          if (f.message->tuple == tuple(commands.at("pass_info").tuple))
            tell("PassInfo " + std::to_string(++told_infos) + " of the job arrived (connection " +
                 std::to_string(f.connection) + ")");
        }
        if (media_empty_at != 0 && f.message) {
          if (f.message->tuple == tuple(commands.at("job_start").tuple)) pass_infos = 0;
          if (f.message->tuple == tuple(commands.at("pass_info").tuple) && ++pass_infos == media_empty_at)
            controller->report_board_status({{100, 1}, {101, 0}, {102, alarm_code}});
          if (f.message->tuple == tuple(commands.at("alarm_reset").tuple)) controller->report_board_status(dw::kIdleStatus);
        }
        // A nozzle job: its PassInfo frames, then the PassEnd (one more of the same command).
        if (f.message && f.message->tuple == tuple(commands.at("nozzle_job_start").tuple)) {
          nozzle_job_open = true;
          nozzle_job = f.message->command_id;
          nozzle_infos = 0;
          nozzle_passes = static_cast<std::size_t>(f.message->records.empty() ? 0 : dw::record_int(f.message->records.front()).value_or(0));
        }
        if (nozzle_job_open && f.message && f.message->tuple == tuple(commands.at("nozzle_pass_info").tuple) &&
            ++nozzle_infos == nozzle_passes + 1) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the pattern takes a moment
          dw::Message done_reply;
          done_reply.prefix = controller->wire().inner_prefix;
          done_reply.command_id = nozzle_job;
          done_reply.tuple = tuple(profile.protocol.job_terminal_reply_tuple);
          done_reply.records = {dw::int_record(1, 0)};
          (void)controller->send_message(done_reply);
          controller->send_status({{100, 0}, {101, 0}, {102, 0}});
          nozzle_job_open = false;
        }
        if (!profile.media_feed || !f.message || f.message->tuple != tuple(profile.media_feed->commands.run)) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the feed takes a moment
        dw::Message reply;
        reply.prefix = controller->wire().inner_prefix;
        reply.command_id = f.message->command_id;
        reply.tuple = tuple(profile.media_feed->commands.run);
        reply.records = {dw::int_record(profile.media_feed->result.record_vid, profile.media_feed->result.success_value)};
        (void)controller->send_message(reply);
      }
    }
  });
  for (std::string line; std::getline(std::cin, line);) {
  }
  done = true;
  controller->release_waiters();
  server.join();
  return 0;
}
