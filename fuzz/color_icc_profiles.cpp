// ICC profiles from memory through the profile check and the converter: the first byte picks
// the input pixel format (bit 0: CMYK, else RGB), the intent (bits 1-2) and black-point
// compensation (bit 3); the next two bytes (little-endian) give the length of the input profile,
// which follows; the rest is the output profile. Checking, opening, channel naming, building the
// transform and converting a few pixels must never crash, and a set the check accepts must build
// in the converter. The output profile is also written to a file for the total-area-coverage and
// channel-name questions.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "color/icc_converter.h"
#include "color/icc_profile_check.h"
#include "stored_file_fuzz.h"

namespace {

std::string scratch_path() { return (qelvo_fuzz::scratch_folder("icc") / "output.icc").string(); }

void check_names(const ryn::ProfileChannelInfo& info) {
  if (info.channel_count < 4 || info.channel_count > 12) __builtin_trap();
  if (info.names.size() != static_cast<std::size_t>(info.channel_count)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool cmyk_input = (data[0] & 1) != 0;
  const std::size_t input_length = data[1] | (static_cast<std::size_t>(data[2]) << 8);
  if (3 + input_length > size) return 0;
  const std::vector<std::uint8_t> input(data + 3, data + 3 + input_length);
  const std::vector<std::uint8_t> output(data + 3 + input_length, data + size);

  // The check before a profile is used: whatever it accepts, the RIP's converter must build.
  ryn::IccProfileSet set;
  (cmyk_input ? set.input_cmyk : set.input_rgb) = &input;
  set.output = &output;
  ryn::IccSettings check_settings;
  check_settings.intent = (data[0] >> 1) & 3;
  check_settings.use_bpc = (data[0] & 8) != 0;
  ryn::IccProfileRefusal refusal;
  const bool usable = ryn::check_icc_profile_set(set, check_settings, &refusal);
  if (!usable && refusal.reason.empty()) __builtin_trap();
  if (usable) {
    ryn::IccConverter checked;
    if (!checked.create_transform(
            checked.open_profile_from_memory(input), checked.open_profile_from_memory(output),
            cmyk_input ? ryn::kIccFormatCmyk8 : ryn::kIccFormatRgb8, 0, check_settings, nullptr)) {
      __builtin_trap();
    }
  }

  ryn::IccConverter converter;
  ryn::IccProfileHandle output_handle = converter.open_profile_from_memory(output);
  if (output_handle != nullptr) {
    ryn::ProfileChannelInfo info;
    if (ryn::profile_channel_names(output_handle, info, nullptr)) check_names(info);
  }
  ryn::IccSettings settings;
  settings.intent = (data[0] >> 1) & 3;
  settings.use_bpc = (data[0] & 8) != 0;
  std::string error;
  const bool made = converter.create_transform(
      converter.open_profile_from_memory(input), output_handle,
      cmyk_input ? ryn::kIccFormatCmyk8 : ryn::kIccFormatRgb8, 0, settings, &error);
  if (made && !error.empty()) __builtin_trap();
  if (made) {
    const int channels = converter.output_channel_count();
    if (channels < 4 || channels > 12) __builtin_trap();
    std::vector<std::uint8_t> pixels(cmyk_input ? 4 * 64 : 3 * 64);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 37);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(channels) * 64);
    converter.transform(pixels.data(), out.data(), 64);
  }

  const std::string path = scratch_path();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    const bool written = std::fwrite(output.data(), 1, output.size(), f) == output.size();
    if (std::fclose(f) == 0 && written) {
      ryn::ProfileChannelInfo info;
      if (ryn::output_profile_channel_info(path, info, nullptr)) check_names(info);
      double tac = 0;
      if (ryn::output_profile_tac(path, tac, nullptr) && !(tac >= 0.0)) __builtin_trap();
    }
    std::remove(path.c_str());
  }
  return 0;
}
