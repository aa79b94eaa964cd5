/*
 * Checks ink channel names, the mapping from output channels to ink channels, and which ink
 * channels a job uses.
 */
#include "settings/linearization_channel.h"

#include <gtest/gtest.h>

#include "settings/job_settings.h"
#include "settings/output_channel.h"

namespace ryn {
namespace {

TEST(InkChannels, NamesAndOutputChannelMapping) {
  EXPECT_EQ(ink_channel_name(0), "C");
  EXPECT_EQ(ink_channel_name(10), "Light Magenta");
  EXPECT_EQ(ink_channel_name(19), "FL Purple");
  // Ink channels run from 0 to 19. Outside that range the name is empty and the mapping gives -1.
  EXPECT_EQ(ink_channel_name(20), "");
  EXPECT_EQ(ink_channel_name(-1), "");
  EXPECT_EQ(ink_channel_of_output_channel(7), 7);
  EXPECT_EQ(ink_channel_of_output_channel(20), -1);
  EXPECT_EQ(ink_channel_of_output_channel(-3), -1);
  EXPECT_TRUE(is_base_ink_channel(4));
  EXPECT_FALSE(is_base_ink_channel(5));
  EXPECT_FALSE(is_base_ink_channel(-1));
}

TEST(InkChannels, JobChannelsFollowTheEffectiveMap) {
  JobSettings job;
  EXPECT_EQ(job_ink_channel_indices(job), (std::vector<int>{0, 1, 2, 3, 4}));

  // The expected list below holds only on a device with room for extra channels, so stop here
  // otherwise.
  ASSERT_TRUE(supports_extra_output_channels(job.device));
  job.extra_output_channels_enabled = true;
  job.output_channel_map = {OutputChannel::C,     OutputChannel::M,   OutputChannel::Y,
                            OutputChannel::K,     OutputChannel::W,   OutputChannel::Spot2,
                            OutputChannel::Spot2, OutputChannel::Off, OutputChannel::Violet};
  // Spot2 is routed twice but listed once as 6, Off adds nothing, and Violet gives 18.
  EXPECT_EQ(job_ink_channel_indices(job), (std::vector<int>{0, 1, 2, 3, 4, 6, 18}));
  // Normalisation turns extras on for a map that routes extra channels.
  job.extra_output_channels_enabled = false;
  EXPECT_EQ(job_ink_channel_indices(job), (std::vector<int>{0, 1, 2, 3, 4, 6, 18}));
}

}  // namespace
}  // namespace ryn
