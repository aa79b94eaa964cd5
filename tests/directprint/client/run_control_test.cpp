#include "directprint/client/run_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using ryn::direct_print::DirectPrintControlRequest;
using ryn::direct_print::DirectPrintRunControl;
using R = DirectPrintControlRequest;

std::vector<R> drain(DirectPrintRunControl& control) {
  std::vector<R> taken;
  while (const auto request = control.take_request()) taken.push_back(*request);
  return taken;
}

struct QueueCase {
  const char* label;
  std::vector<R> posted;
  std::vector<R> queued;
  bool latched;
};

TEST(RunControl, QueueingRules) {
  const QueueCase cases[] = {
      {"pause twice queues one", {R::pause, R::pause}, {R::pause}, false},
      {"resume and release once each", {R::resume, R::release_motion, R::resume, R::release_motion},
       {R::resume, R::release_motion}, false},
      {"step presses add up", {R::step_increase, R::step_increase, R::step_increase},
       {R::step_increase, R::step_increase, R::step_increase}, false},
      {"bidir presses keep their order", {R::bidir_increase, R::step_decrease, R::bidir_decrease},
       {R::bidir_increase, R::step_decrease, R::bidir_decrease}, false},
      {"stop drops what came before", {R::pause, R::step_increase, R::stop}, {R::stop}, false},
      {"requests after stop are kept", {R::stop, R::resume}, {R::stop, R::resume}, false},
      {"force_disconnect latches and drops later requests", {R::pause, R::force_disconnect, R::resume},
       {R::force_disconnect}, true},
      {"stop after force_disconnect is dropped", {R::force_disconnect, R::stop, R::force_disconnect},
       {R::force_disconnect}, true},
  };
  for (const QueueCase& c : cases) {
    DirectPrintRunControl control;
    for (R r : c.posted) ryn::direct_print::post_control_request(control, r);
    EXPECT_EQ(drain(control), c.queued) << c.label;
    EXPECT_EQ(control.forced_disconnect_latched(), c.latched) << c.label;
  }
}

TEST(RunControl, TakingEmptiesTheQueueOldestFirstAndTheLatchStays) {
  DirectPrintRunControl control;
  EXPECT_FALSE(control.take_request());
  control.post(R::pause);
  control.post(R::step_decrease);
  EXPECT_EQ(control.take_request(), R::pause);
  control.post(R::pause);  // no longer queued, so it is taken again
  EXPECT_EQ(drain(control), (std::vector<R>{R::step_decrease, R::pause}));
  control.post(R::force_disconnect);
  EXPECT_EQ(control.take_request(), R::force_disconnect);
  EXPECT_FALSE(control.take_request());
  EXPECT_TRUE(control.forced_disconnect_latched());  // taking the request does not clear it
  control.post(R::pause);
  EXPECT_FALSE(control.take_request());
}

TEST(RunControl, NullControlTakesNothing) {
  const std::shared_ptr<DirectPrintRunControl> none;
  ryn::direct_print::post_control_request(none, R::force_disconnect);  // must not crash
  const auto control = std::make_shared<DirectPrintRunControl>();
  ryn::direct_print::post_control_request(control, R::stop);
  EXPECT_EQ(control->take_request(), R::stop);
}

TEST(RunControl, ReaderOnAnotherThreadSeesTheLatchOncePostReturned) {
  DirectPrintRunControl control;
  std::atomic<bool> posted{false};
  bool seen_after_post = false;
  std::thread reader([&] {
    // Reads the latch without the mutex while the post may be under way.
    while (!posted.load()) (void)control.forced_disconnect_latched();
    seen_after_post = control.forced_disconnect_latched();
  });
  control.post(R::step_increase);
  control.post(R::force_disconnect);
  posted.store(true);
  reader.join();
  EXPECT_TRUE(seen_after_post);
}

}  // namespace
