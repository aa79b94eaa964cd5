#pragma once

// ICC colour conversion of 8-bit RGB or CMYK pixels into the ink channels of an output profile
// (4 to 12 channels), plus three questions about output profiles: can it be read, what are its
// channels called, and what is its total area coverage. Little CMS stays behind this header:
// profile handles are opaque pointers here.
//
// Every operation that can fail returns false with a text in `error` (when given) and never
// throws for a bad file or profile. Nothing falls back to another conversion: the caller decides
// what a failure means (a job stops).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "settings/icc_settings.h"

namespace ryn {

// An opened Little CMS profile (cmsHPROFILE).
using IccProfileHandle = void*;

// Profile files are read whole; larger files are refused.
inline constexpr std::uint64_t kIccProfileSizeCap = 33554432;

// Little CMS pixel formats (8 bits per channel, interleaved, no alpha).
inline constexpr std::uint32_t kIccFormatRgb8 = 262169;   // TYPE_RGB_8
inline constexpr std::uint32_t kIccFormatCmyk8 = 393249;  // TYPE_CMYK_8
// TYPE_CMYK_8, TYPE_CMYK5_8 ... TYPE_CMYK12_8 for 4..12 channels; 0 for other counts.
std::uint32_t icc_output_format_for_channels(int channel_count);

struct ProfileChannelInfo {
  int channel_count = 0;            // 0 until known; then 4..12
  std::vector<std::string> names;   // one per channel, in the profile's order
  bool names_from_profile = false;  // at least one name came from a colorant table
};

// "C", "M", "Y", "K" for 0..3, "Profile channel <index + 1>" for the others.
std::string default_profile_channel_name(int index);

// Reads a profile file whole (at most kIccProfileSizeCap bytes). `bytes` is emptied first.
bool read_icc_profile_file(const std::string& path, std::vector<std::uint8_t>& bytes,
                           std::string* error);

// Channel count (4..12) and names of an opened profile; names come from its colorant tables
// ('clot', else 'clrt') where present.
bool profile_channel_names(IccProfileHandle profile, ProfileChannelInfo& info, std::string* error);

// profile_channel_names of the profile file at `path`.
bool output_profile_channel_info(const std::string& path, ProfileChannelInfo& info,
                                 std::string* error);

// Total area coverage of an output ('prtr') profile in percent of one channel (300 = 300 %
// total ink). `tac` is 0 on failure.
bool output_profile_tac(const std::string& path, double& tac, std::string* error);

// Profile-free conversion of interleaved R, G, B into C, M, Y, K (integer arithmetic).
void rgb_to_cmyk_naive(const std::uint8_t* rgb, std::uint8_t* cmyk, std::size_t pixel_count);

// One conversion direction (RGB or CMYK into the output profile). It owns its Little CMS context
// (with its own error handler: no process-wide error state), both profiles and the transform.
// Not safe for concurrent use: keep it private to one worker or call it under the owner's lock.
class IccConverter {
 public:
  IccConverter();
  ~IccConverter();
  IccConverter(const IccConverter&) = delete;
  IccConverter& operator=(const IccConverter&) = delete;

  // Builds the transform from two opened profiles and takes ownership of both, whether it
  // succeeds or not. Output format 0 derives the format from the output profile's channels.
  bool create_transform(IccProfileHandle input_profile, IccProfileHandle output_profile,
                        std::uint32_t input_format, std::uint32_t output_format,
                        const IccSettings& settings, std::string* error);

  // Input: settings.input_rgb_profile, or the built-in sRGB profile when empty.
  bool create_rgb_to_output_transform(const IccSettings& settings, std::string* error);
  // Input: settings.input_cmyk_profile, which must be set and be a CMYK profile.
  bool create_cmyk_to_output_transform(const IccSettings& settings, std::string* error);

  // Converts pixel_count pixels (3 bytes each for RGB input, 4 for CMYK) into
  // output_channel_count() bytes each. False, writing nothing, without a transform or for 0
  // pixels; false also when Little CMS reported an error during the conversion (the output is
  // then not to be used).
  bool transform(const std::uint8_t* input, std::uint8_t* output, std::size_t pixel_count);

  // Releases the transform and both profiles; the output channel count goes back to 4.
  void reset();

  bool has_transform() const;
  // 4 while there is no transform, else the output profile's channel count (4..12).
  int output_channel_count() const;
  // The last message Little CMS reported through this converter's context (empty when none).
  std::string last_icc_message() const;

  // Opens a profile from memory in this converter's own context (for create_transform).
  IccProfileHandle open_profile_from_memory(const std::vector<std::uint8_t>& bytes);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ryn
