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

// The bytes of a profile made with Little CMS, which is closed.
inline std::string saved_profile_bytes(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

// A small real profile (Little CMS's built-in sRGB), for packages whose profiles must open. Its
// header carries the time it was made: compare with the file a package was written from.
inline std::string small_profile_bytes() { return saved_profile_bytes(cmsCreate_sRGBProfile()); }

// An empty profile in CMYK to Lab with a media white point, of the output class unless told.
inline cmsHPROFILE cmyk_output_profile_shell(
    cmsProfileClassSignature device_class = cmsSigOutputClass) {
  cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(profile, 4.3);
  cmsSetDeviceClass(profile, device_class);
  cmsSetColorSpace(profile, cmsSigCmykData);
  cmsSetPCS(profile, cmsSigLabData);
  cmsWriteTag(profile, cmsSigMediaWhitePointTag, const_cast<cmsCIEXYZ*>(cmsD50_XYZ()));
  return profile;
}

// A LUT tag of a grid of two points a side, with identity curves around it (the structure an
// 'mAB ' or 'mBA ' tag is written in).
inline void write_grid_tag(cmsHPROFILE profile, cmsTagSignature tag, int inputs, int outputs,
                           const cmsUInt16Number* table) {
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, static_cast<cmsUInt32Number>(inputs),
                                      static_cast<cmsUInt32Number>(outputs));
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, inputs, nullptr));
  cmsPipelineInsertStage(lut, cmsAT_END,
                         cmsStageAllocCLut16bit(nullptr, 2, inputs, outputs, table));
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, outputs, nullptr));
  cmsWriteTag(profile, tag, lut);
  cmsPipelineFree(lut);
}

// A small CMYK output profile made with Little CMS, for packages whose output profile must
// serve: Lab to CMYK and back through grids of two points a side (black follows lightness, no
// colour), and a media white point. Its header carries the time it was made. The same tables
// under another device class make a CMYK profile of that class.
inline std::string small_cmyk_output_profile_bytes(
    cmsProfileClassSignature device_class = cmsSigOutputClass) {
  cmsHPROFILE profile = cmyk_output_profile_shell(device_class);
  // CMYK to Lab: the last input (K) varies fastest; full black or three full inks are dark.
  cmsUInt16Number to_lab[16 * 3];
  for (int i = 0; i < 16; ++i) {
    const int inks = ((i >> 3) & 1) + ((i >> 2) & 1) + ((i >> 1) & 1);
    const bool dark = (i & 1) != 0 || inks == 3;
    to_lab[i * 3] = static_cast<cmsUInt16Number>(dark ? 0x1000 : 0xFFFF - inks * 0x3000);
    to_lab[i * 3 + 1] = to_lab[i * 3 + 2] = 0x8080;
  }
  write_grid_tag(profile, cmsSigAToB0Tag, 4, 3, to_lab);
  // Lab to CMYK: L (the first input, slowest) decides the black.
  cmsUInt16Number to_cmyk[8 * 4] = {};
  for (int i = 0; i < 4; ++i) to_cmyk[i * 4 + 3] = 0xFFFF;
  write_grid_tag(profile, cmsSigBToA0Tag, 3, 4, to_cmyk);
  return saved_profile_bytes(profile);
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
