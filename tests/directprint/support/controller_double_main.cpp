// The printer-controller double as a program of its own, for walking the desktop program by hand
// against it: it serves the synthetic profile's start-up on 127.0.0.1, reports Ready on every new
// connection and confirms every Feed Job's motor run with the profile's success value. It prints
// its port on the first line and serves until standard input closes.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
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
  std::cout << controller->port() << std::endl;

  std::atomic<bool> done{false};
  std::thread server([&] {
    std::size_t greeted = 0;
    std::size_t seen = 0;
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
