// The printer-controller double as a program of its own, for walking the desktop program by hand
// against it: it serves the synthetic profile's start-up on 127.0.0.1, reports Ready on every new
// connection, confirms every Feed Job's motor run with the profile's success value and runs a
// nozzle check's job (printing on its JobStart, done and idle after its PassEnd). It prints
// its port on the first line and serves until standard input closes.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <thread>

#include "directprint/support/controller_double.h"
#include "directprint/support/controller_profile.h"

namespace dp = ryn::direct_print;
namespace dw = qelvo_test::dpwire;

int main() {
  const dp::DirectPrintProfile profile = dw::load_synthetic_profile();
  std::unique_ptr<dw::ControllerDouble> controller = dw::ControllerDouble::standard();
  const auto tuple = [](const dp::DirectPrintSemanticTuple& t) { return dw::Tuple{t.type, t.group, t.value}; };
  const auto& commands = profile.protocol.commands;
  controller->add_rule({{.tuple = tuple(commands.at("probe").tuple)},
                        {dw::Step::standard(), dw::Step::reply(tuple(*commands.at("probe").reply_tuple))}});
  controller->add_rule({{.tuple = tuple(commands.at("read_config").tuple)},
                        {dw::Step::standard(), dw::Step::reply(dw::Tuple{11, 3, 1})}});
  for (const char* name : {"prepare_job", "hello"})
    controller->add_rule({{.tuple = tuple(commands.at(name).tuple)},
                          {dw::Step::standard(), dw::Step::reply(tuple(*commands.at(name).reply_tuple))}});
  controller->add_rule({{.tuple = tuple(commands.at("nozzle_job_start").tuple)},
                        {dw::Step::standard(), dw::Step::reply(controller->wire().status_tuple,
                                                               dw::status_message(controller->wire(), 0, {{100, 1}, {101, 0}, {102, 0}}).records, 0)}});
  std::cout << controller->port() << std::endl;

  std::atomic<bool> done{false};
  std::thread server([&] {
    std::size_t greeted = 0;
    std::size_t seen = 0;
    std::optional<std::uint32_t> nozzle_job;
    std::size_t nozzle_infos = 0, nozzle_passes = 0;
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (controller->connected() && controller->connections() > greeted) {
        greeted = controller->connections();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        controller->send_status({{100, 0}, {101, 0}, {102, 0}});
      }
      const std::vector<dw::ReceivedFrame> frames = controller->frames();
      for (; seen < frames.size(); ++seen) {
        const dw::ReceivedFrame& f = frames[seen];
        // A nozzle job: its PassInfo frames, then the PassEnd (one more of the same command).
        if (f.message && f.message->tuple == tuple(commands.at("nozzle_job_start").tuple)) {
          nozzle_job = f.message->command_id;
          nozzle_infos = 0;
          nozzle_passes = static_cast<std::size_t>(f.message->records.empty() ? 0 : dw::record_int(f.message->records.front()).value_or(0));
        }
        if (nozzle_job && f.message && f.message->tuple == tuple(commands.at("nozzle_pass_info").tuple) &&
            ++nozzle_infos == nozzle_passes + 1) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the pattern takes a moment
          dw::Message done_reply;
          done_reply.prefix = controller->wire().inner_prefix;
          done_reply.command_id = *nozzle_job;
          done_reply.tuple = tuple(profile.protocol.job_terminal_reply_tuple);
          done_reply.records = {dw::int_record(1, 0)};
          (void)controller->send_message(done_reply);
          controller->send_status({{100, 0}, {101, 0}, {102, 0}});
          nozzle_job.reset();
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
  server.join();
  return 0;
}
