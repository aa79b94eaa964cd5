// The run's one reading of the machine and the RIP variables.

#include "settings/rip_performance_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>

namespace ryn {
namespace {

// The variables are removed right after the read, so the checks also show that the snapshot keeps
// its own texts. RYN_RIP_WRITER_THREADS is left unset to show that absence reads as no value at
// all.
TEST(RipRunEnvironment, ReadsEveryVariableAndTheMachineOnce) {
  const char* set[][2] = {{"RYN_RIP_COMPOSE_THREADS", "3"},
                          {"RYN_RIP_PARALLEL_WRITER_ROWS", "force"},
                          {"RYN_RIP_PROFILE", "YES"},
                          {"RYN_RIP_STAGE_HASH_JSON", "/tmp/s.json"},
                          {"RYN_RIP_FORCE_FULL_LOAD_IMAGES", "1"},
                          {"RYN_RIP_FORCE_LOW_MEMORY_IMAGES", "off"},
                          {"RYN_RIP_ROW_THREADS", "5"}};
  for (const auto& [name, value] : set) ::setenv(name, value, 1);
  ::unsetenv("RYN_RIP_WRITER_THREADS");
  const RipRunEnvironment env = read_rip_run_environment();
  for (const auto& [name, value] : set) ::unsetenv(name);

  EXPECT_EQ(env.compose_threads, "3");
  EXPECT_EQ(env.parallel_writer_rows, "force");
  EXPECT_FALSE(env.writer_threads.has_value());
  // The word is matched without regard to case, so YES switches the profile on.
  EXPECT_TRUE(env.profile_enabled());
  EXPECT_EQ(env.stage_hash_json, "/tmp/s.json");
  EXPECT_TRUE(env.refused_overrides.force_full_load_images);
  EXPECT_FALSE(env.refused_overrides.force_low_memory_images);
  EXPECT_EQ(env.parallelism.row_threads, "5");
  EXPECT_EQ(env.hardware_threads, platform_hardware_threads());
  EXPECT_EQ(env.output_send_reservations, active_output_send_reservations());
  // The budget must follow from the two stored numbers, so that it agrees with the rest of the
  // snapshot.
  EXPECT_EQ(env.budget(),
            hardware_thread_budget_for(env.hardware_threads, env.output_send_reservations));
}

TEST(RipRunEnvironment, WorkerCapAndProfileSwitch) {
  RipRunEnvironment env;
  // The cap is the hardware thread count held between 2 and 12: a count of 0 gives 2, 6 stays 6
  // and 64 gives 12.
  for (const auto& [hardware, cap] :
       {std::pair{0u, 2u}, {1u, 2u}, {6u, 6u}, {12u, 12u}, {64u, 12u}}) {
    env.hardware_threads = hardware;
    EXPECT_EQ(env.worker_cap(), cap) << hardware;
  }
  // Known words switch the profile on; 2 is a nonzero number but counts as off, and so does an
  // empty text.
  for (const auto& [text, on] : {std::pair{"1", true},
                                 {"On", true},
                                 {"true", true},
                                 {"2", false},
                                 {"", false},
                                 {"off", false}}) {
    env.profile = text;
    EXPECT_EQ(env.profile_enabled(), on) << text;
  }
  env.profile.reset();
  EXPECT_FALSE(env.profile_enabled());
  EXPECT_TRUE(is_env_flag_set("enable"));
  EXPECT_FALSE(is_env_flag_set("No"));
  // getenv returns null for an unset variable, so null has to read as off.
  EXPECT_FALSE(is_env_flag_set(nullptr));
}

}  // namespace
}  // namespace ryn
