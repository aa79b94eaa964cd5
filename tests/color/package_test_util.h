#pragma once

// Settings fixtures and small helpers shared by the package tests.

#include <lcms2.h>

#include <nlohmann/json.hpp>
#include <string>

#include "color/color_package.h"
#include "color_test_util.h"

namespace color_test {

inline constexpr const char* kSrgbProfile = "/usr/share/color/icc/colord/sRGB.icc";
inline constexpr const char* kCmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// A small real profile (Little CMS's built-in sRGB), for packages whose profiles must open. Its
// header carries the time it was made: compare with the file a package was written from.
inline std::string small_profile_bytes() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

// Linearisation records with the values whose written form the format fixes: a gamma of 1.1
// (widened float), limit 255, a table of 100 values (written as null) and one of 256.
inline ryn::RipSettings fixed_rip_settings() {
  ryn::RipSettings rip;
  for (std::size_t i = 0; i < rip.channels.size(); ++i) {
    rip.channels[i].limit = 200.0f + static_cast<float>(i);
    rip.channels[i].gamma = 1.0f;
    rip.channels[i].lut.clear();
  }
  rip.channels[0].gamma = 1.1f;            // C
  rip.channels[1].limit = 255.0f;          // M
  rip.channels[2].lut.assign(100, 12.5f);  // Y: not a full table
  rip.channels[3].lut.assign(256, 0.0f);   // K: a full table
  for (std::size_t i = 0; i < 256; ++i) rip.channels[3].lut[i] = static_cast<float>(i) * 0.75f;
  rip.channels[4].limit = 127.5f;  // W
  return rip;
}

// Hoson i3200 with the default mode and map, extras off, colour management through the two
// Debian profiles and one unknown "icc" key that must travel through.
inline ryn::JobSettings fixed_job_settings() {
  ryn::JobSettings job;
  job.device = {ryn::DeviceBoard::Hoson, ryn::PrintHead::i3200};
  job.print_mode = ryn::default_print_mode(job.device);
  job.sheet_width_in = 22.5f;
  job.max_length_in = 100.0f;
  job.sheet_margin_left_in = 0.25f;
  job.white_choke_algorithm = ryn::WhiteChokeAlgorithm::adaptive;
  job.white_choke_adaptive_min_width_dots = 3;
  job.icc.enabled = true;
  job.icc.input_rgb_profile = kSrgbProfile;
  job.icc.output_profile = kCmykProfile;
  job.icc.intent = 0;
  job.icc.preserved_extension_fields = R"({"vendor_note":"kept"})";
  return job;
}

inline bool debian_profiles_present() {
  return file_exists(kSrgbProfile) && file_exists(kCmykProfile);
}

inline nlohmann::json read_json(const std::string& path) {
  return nlohmann::json::parse(read_all(path));
}

inline void write_json(const std::string& path, const nlohmann::json& value) {
  const std::string text = value.dump(2);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace color_test
