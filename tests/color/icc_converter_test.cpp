/*
 * Checks colour conversion to output profiles against Little CMS itself and against hand-worked
 * values. The tests go from the plain RGB to CMYK formula through reading profile files and
 * querying output profiles to building and running an IccConverter. Helpers make the unusual
 * inputs in memory: multichannel, damaged and named-colour profiles, which are then written to a
 * temporary directory or opened straight from bytes. The parameterised suite runs one image
 * through both the tificc tool and the converter and compares the bytes. Tests that need an
 * installed profile skip themselves when it is absent, so a run without those files proves less.
 */
#include "color/icc_converter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "color/icc_profile_check.h"
#include "color_test_util.h"
#include "core/logger.h"
#include "support/require_tool.h"
#include "support/run_quiet.h"

namespace ryn {
namespace {

using qelvo_test::run_quiet;

using color_test::TempDir;

// Namespace-scope strings are initialised from top to bottom within a source file, so kIcc has to
// stay above the paths that are built from it.
const std::string kIcc = "/usr/share/color/icc";
const std::string kSrgb = kIcc + "/sRGB.icc";
const std::string kAdobeCompatible = kIcc + "/compatibleWithAdobeRGB1998.icc";
const std::string kColordSrgb = kIcc + "/colord/sRGB.icc";
const std::string kColordAdobe = kIcc + "/colord/AdobeRGB1998.icc";
const std::string kDefaultCmyk = kIcc + "/ghostscript/default_cmyk.icc";
const std::string kPsCmyk = kIcc + "/ghostscript/ps_cmyk.icc";

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body and not
// in a helper that returns a value. The do/while wrapper makes it a single statement, which lets
// it follow an if without braces. Used inside a loop, it ends the whole test and not just that
// round.
#define REQUIRE_FILE(path)                                                    \
  do {                                                                        \
    if (!color_test::file_exists(path)) GTEST_SKIP() << "missing " << (path); \
  } while (0)

// Profile data travels as std::string in the helpers but as unsigned bytes in the converter. The
// conversion from char is modulo 256, so a negative char such as -1 becomes 255 and binary content
// survives.
std::vector<std::uint8_t> to_bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Little CMS saves in two steps: a call with a null buffer only reports the size needed, and the
// second call fills a buffer of that size. The string is a byte container here and may hold zero
// bytes. The caller still owns the profile and has to close it.
std::string save_profile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  return bytes;
}

// An output profile of `channels` colorants (MCH5..MCHF colour spaces) with constant Lab <->
// device tables and, when `names` is not empty, a colorant-table-out tag holding them.
std::string make_multichannel_output_profile(int channels, const std::vector<std::string>& names) {
  // Indexed by channels - 5, so 5 picks the first entry and 15 the last of the eleven. A count
  // outside 5 to 15 would read beyond the array.
  static const cmsColorSpaceSignature kSpaces[] = {cmsSigMCH5Data, cmsSigMCH6Data, cmsSigMCH7Data,
                                                   cmsSigMCH8Data, cmsSigMCH9Data, cmsSigMCHAData,
                                                   cmsSigMCHBData, cmsSigMCHCData, cmsSigMCHDData,
                                                   cmsSigMCHEData, cmsSigMCHFData};
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 2.1);  // v2 lut16 tables take a bare CLUT
  cmsSetDeviceClass(p, cmsSigOutputClass);
  cmsSetColorSpace(p, kSpaces[channels - 5]);
  cmsSetPCS(p, cmsSigLabData);
  cmsPipeline* b2a = cmsPipelineAlloc(nullptr, 3, static_cast<cmsUInt32Number>(channels));
  // Two grid points on each of the three Lab axes give 2 * 2 * 2 = 8 nodes, each with one value
  // per colorant. Six colorants need 48 entries, the last being 47 * 997 = 46859. Larger products
  // wrap in the 16-bit cast, which does no harm as the values only have to be valid table entries.
  std::vector<cmsUInt16Number> b2a_table(8 * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < b2a_table.size(); ++i)
    b2a_table[i] = static_cast<cmsUInt16Number>(i * 997);
  // The pipeline takes over the inserted stage, so freeing the pipeline also frees the stage.
  cmsPipelineInsertStage(
      b2a, cmsAT_BEGIN,
      cmsStageAllocCLut16bit(nullptr, 2, 3, static_cast<cmsUInt32Number>(channels),
                             b2a_table.data()));
  // cmsWriteTag stores its own copy in the profile, which is why the pipeline can be freed at
  // once. The same holds for the second pipeline and for the name list below.
  cmsWriteTag(p, cmsSigBToA0Tag, b2a);
  cmsPipelineFree(b2a);
  cmsPipeline* a2b = cmsPipelineAlloc(nullptr, static_cast<cmsUInt32Number>(channels), 3);
  // Here the colorants are the inputs, so the node count is 2 to the power of channels: 15
  // colorants already need 32768 nodes of three values. Raising the grid size would make the table
  // explode.
  cmsPipelineInsertStage(
      a2b, cmsAT_BEGIN,
      cmsStageAllocCLut16bit(nullptr, 2, static_cast<cmsUInt32Number>(channels), 3, nullptr));
  cmsWriteTag(p, cmsSigAToB0Tag, a2b);
  cmsPipelineFree(a2b);
  if (!names.empty()) {
    // The list is created with zero device colorants per entry, so only the names matter and a
    // null colorant pointer is accepted when entries are appended. It may hold fewer names than
    // the profile has channels.
    cmsNAMEDCOLORLIST* list =
        cmsAllocNamedColorList(nullptr, static_cast<cmsUInt32Number>(names.size()), 0, "", "");
    for (const auto& name : names) {
      cmsUInt16Number pcs[3] = {0, 0, 0};
      cmsAppendNamedColor(list, name.c_str(), pcs, nullptr);
    }
    cmsWriteTag(p, cmsSigColorantTableOutTag, list);
    cmsFreeNamedColorList(list);
  }
  std::string bytes = save_profile(p);
  cmsCloseProfile(p);
  return bytes;
}

// Overwrites the type signature of every tag: the header and tag directory still open, but no
// tag can be read, so building a transform fails.
std::string damage_all_tags(std::string bytes) {
  // ICC numbers are big-endian. Each byte goes through unsigned char first, because a char of 0x80
  // or above could otherwise be sign-extended and spoil the higher bits.
  auto be32 = [&](std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
  };
  // The header takes 128 bytes, the tag count follows at 128 and the directory starts at 132 with
  // 12 bytes per tag: signature, offset, size. The offset of tag 0 is therefore at 136 and that of
  // tag 1 at 148. The input must contain a complete directory.
  const std::uint32_t count = be32(128);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t offset = be32(132 + 12 * i + 4);
    // The first four bytes of a tag's data name its type. Tags that share one data block are
    // simply overwritten twice with the same result.
    if (offset + 4 <= bytes.size()) std::memcpy(&bytes[offset], "QQQQ", 4);
  }
  return bytes;
}

// Black is 255 minus the largest channel m, and each ink is (m - value) * 255 / m rounded to
// nearest. For 128, 64, 0 the maximum is 128, so black is 127, cyan 0, magenta (64 * 255 + 64) /
// 128 = 128 and yellow 255. A hand-written table comes first, then a sweep over all pairs of
// maximum and smaller value.
TEST(RgbToCmykNaive, Vectors) {
  struct Case {
    std::array<std::uint8_t, 3> rgb;
    std::array<std::uint8_t, 4> cmyk;
  };
  const Case cases[] = {
      {{0, 0, 0}, {0, 0, 0, 255}},       {{255, 255, 255}, {0, 0, 0, 0}},
      {{255, 0, 0}, {0, 255, 255, 0}},   {{128, 64, 0}, {0, 128, 255, 127}},
      {{10, 20, 30}, {170, 85, 0, 225}}, {{1, 0, 0}, {0, 255, 255, 254}},
  };
  std::vector<std::uint8_t> rgb, expected;
  for (const auto& c : cases) {
    rgb.insert(rgb.end(), c.rgb.begin(), c.rgb.end());
    expected.insert(expected.end(), c.cmyk.begin(), c.cmyk.end());
  }
  // One byte more than needed, filled with 0xEE, reveals a write past the last pixel.
  std::vector<std::uint8_t> cmyk(expected.size() + 1, 0xEE);
  rgb_to_cmyk_naive(rgb.data(), cmyk.data(), std::size(cases));
  EXPECT_EQ(std::vector<std::uint8_t>(cmyk.begin(), cmyk.end() - 1), expected);
  EXPECT_EQ(cmyk.back(), 0xEE);
  rgb_to_cmyk_naive(rgb.data(), cmyk.data(), 0);  // writes nothing

  // Every maximum and every channel value up to it against the division the conversion is
  // defined by (the other two channels at 0 and at the maximum).
  for (unsigned m = 0; m < 256; ++m) {
    for (unsigned v = 0; v <= m; ++v) {
      // Two pixels put v in different places: (m, v, 0) has the maximum in red, and (v, m, m) has
      // it in green and blue. This covers a maximum that is unique as well as one that is shared,
      // at least while v is below m.
      const std::uint8_t in[6] = {static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(v), 0,
                                  static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(m),
                                  static_cast<std::uint8_t>(m)};
      std::uint8_t out[8];
      rgb_to_cmyk_naive(in, out, 2);
      // Adding m / 2 before the integer division rounds to nearest with halves going up. For m =
      // 30 and v = 10 that is (20 * 255 + 15) / 30 = 170. Pure black has m = 0 and is handled
      // apart, since it would divide by zero; its inks are all 0 and black is 255.
      const unsigned c = m == 0 ? 0 : ((m - v) * 255 + m / 2) / m;
      const unsigned full = m == 0 ? 0 : 255;
      ASSERT_EQ(out[0], 0u);
      ASSERT_EQ(out[1], c) << m << " " << v;
      ASSERT_EQ(out[2], full);
      ASSERT_EQ(out[3], 255 - m);
      ASSERT_EQ(out[4], c) << m << " " << v;
      ASSERT_EQ(out[5], 0u);
      ASSERT_EQ(out[6], 0u);
    }
  }
}

// The vector starts with content so that the first refusal has to show it clears old bytes. A
// directory gets the same text as a path that does not exist, because both fail the regular-file
// test. The error pointer may be null when the caller wants only the result.
TEST(ReadIccProfileFile, RefusalsInOrder) {
  TempDir dir;
  std::vector<std::uint8_t> bytes{1, 2, 3};
  std::string error;
  EXPECT_FALSE(read_icc_profile_file("", bytes, &error));
  EXPECT_EQ(error, "path is empty");
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(read_icc_profile_file(dir.file("missing.icc"), bytes, &error));
  EXPECT_EQ(error, "file does not exist or is not a regular file");
  EXPECT_FALSE(read_icc_profile_file(dir.path().string(), bytes, &error));
  EXPECT_EQ(error, "file does not exist or is not a regular file");
  EXPECT_FALSE(read_icc_profile_file(dir.write("empty.icc", ""), bytes, &error));
  EXPECT_EQ(error, "profile file is empty");
  EXPECT_FALSE(read_icc_profile_file(dir.file("none.icc"), bytes, nullptr));  // no text wanted
}

// The limit is 32 * 1024 * 1024 = 33554432 bytes, and a file of exactly that size is still
// accepted. One byte more is refused, and the vector filled by the accepted read must come back
// empty.
TEST(ReadIccProfileFile, SizeCapIsInclusive) {
  TempDir dir;
  const std::string at_cap = dir.file("cap.icc");
  const std::string over_cap = dir.file("over.icc");
  // truncate needs an existing file, so one byte is written first and the file is then extended to
  // the wanted length. The extension reads back as zeros, and no real 32 MiB of data has to be
  // written.
  ASSERT_EQ(truncate(dir.write("cap.icc", "x").c_str(), 33554432), 0);
  ASSERT_EQ(truncate(dir.write("over.icc", "x").c_str(), 33554433), 0);
  std::vector<std::uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(read_icc_profile_file(at_cap, bytes, &error)) << error;
  EXPECT_EQ(bytes.size(), 33554432u);
  EXPECT_FALSE(read_icc_profile_file(over_cap, bytes, &error));
  EXPECT_EQ(error, "profile file exceeds size cap (33554433 bytes > 33554432)");
  EXPECT_TRUE(bytes.empty());
}

// The expected values are worked out here with direct Little CMS calls, then compared with what
// the two query functions return for the same file.
TEST(OutputProfileInfo, MatchesLittleCmsForDebianCmykProfiles) {
  for (const std::string& path : {kDefaultCmyk, kPsCmyk}) {
    REQUIRE_FILE(path);
    SCOPED_TRACE(path);
    const std::string bytes = color_test::read_all(path);
    cmsHPROFILE p = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    ASSERT_NE(p, nullptr);
    const double lcms_tac = cmsDetectTAC(p);
    // The defaults stay in place for any channel the profile does not name, so a partly filled
    // table yields a mix of both.
    std::vector<std::string> lcms_names = {"C", "M", "Y", "K"};
    bool lcms_named = false;
    // The order matters: the output table is preferred and the plain colorant table is only a
    // fallback. An absent or unreadable tag moves on to the next, and the first list that can be
    // read ends the search even if all its names are empty.
    for (cmsTagSignature tag : {cmsSigColorantTableOutTag, cmsSigColorantTableTag}) {
      if (!cmsIsTag(p, tag)) continue;
      auto* list = static_cast<cmsNAMEDCOLORLIST*>(cmsReadTag(p, tag));
      if (list == nullptr) continue;
      for (cmsUInt32Number i = 0; i < std::min<cmsUInt32Number>(4, cmsNamedColorCount(list)); ++i) {
        char name[256] = {};
        if (cmsNamedColorInfo(list, i, name, nullptr, nullptr, nullptr, nullptr) &&
            name[0] != '\0') {
          lcms_names[i] = name;
          lcms_named = true;
        }
      }
      break;
    }
    cmsCloseProfile(p);

    double tac = -1.0;
    std::string error;
    ASSERT_TRUE(output_profile_tac(path, tac, &error)) << error;
    // The comparison of doubles is exact, so the function has to return what cmsDetectTAC computes
    // without rounding it. The upper bound of 400 is four inks at 100 percent each.
    EXPECT_EQ(tac, lcms_tac);
    EXPECT_GT(tac, 100.0);
    EXPECT_LE(tac, 400.0);

    ProfileChannelInfo info;
    ASSERT_TRUE(output_profile_channel_info(path, info, &error)) << error;
    EXPECT_EQ(info.channel_count, 4);
    EXPECT_EQ(info.names, lcms_names);
    EXPECT_EQ(info.names_from_profile, lcms_named);
  }
}

// Results are preset or left over from earlier calls, so the zeros show that a refusal resets
// them. The two queries refuse sRGB for different reasons: the ink limit looks at the profile
// class, the channel query at the count of 3.
TEST(OutputProfileInfo, RefusesDisplayAndDamagedProfiles) {
  REQUIRE_FILE(kSrgb);
  REQUIRE_FILE(kDefaultCmyk);
  double tac = 5.0;
  std::string error;
  EXPECT_FALSE(output_profile_tac(kSrgb, tac, &error));
  EXPECT_EQ(error, "Profile is not an output profile: " + kSrgb);
  EXPECT_EQ(tac, 0.0);

  ProfileChannelInfo info;
  EXPECT_FALSE(output_profile_channel_info(kSrgb, info, &error));
  EXPECT_EQ(error, "Output profile channel count is not supported: 3");
  EXPECT_EQ(info.channel_count, 0);

  TempDir dir;
  const std::string missing = dir.file("none.icc");
  EXPECT_FALSE(output_profile_tac(missing, tac, &error));
  EXPECT_EQ(error, "Cannot open output profile: " + missing +
                       ": file does not exist or is not a regular file");
  // A cut at 100 bytes ends inside the 128-byte header. The file can be read but not opened as a
  // profile, so the message carries no file-level reason after the path, unlike the one for the
  // absent file above.
  const std::string truncated =
      dir.write("truncated.icc", color_test::read_all(kDefaultCmyk).substr(0, 100));
  EXPECT_FALSE(output_profile_channel_info(truncated, info, &error));
  EXPECT_EQ(error, "Cannot open output profile: " + truncated);
}

// A LUT tag whose header claims a colour table larger than the tag itself is refused when the
// profile is opened: Little CMS would allocate and clear the table from the header before reading
// it (a profile of 6 KB cost half a gigabyte and seconds for each of its readers). Both LUT kinds
// of a real profile are tried, each with its grid raised to 255 points a side.
TEST(OutputProfileInfo, LutTablesLargerThanTheirTagAreRefused) {
  REQUIRE_FILE(kDefaultCmyk);
  const std::string text = color_test::read_all(kDefaultCmyk);
  const std::vector<std::uint8_t> good(text.begin(), text.end());
  // Returns whether the bytes are accepted as an output profile. A refusal for any other reason
  // than the expected one is reported as a failure, so a false result cannot come from an
  // unrelated check. The set holds only a pointer, so the bytes must outlive the call.
  const auto opens_as_output = [](const std::vector<std::uint8_t>& bytes) {
    IccProfileSet set;
    set.output = &bytes;
    IccProfileRefusal refusal;
    const bool ok = check_icc_profile_set(set, IccSettings{}, &refusal);
    EXPECT_TRUE(ok || refusal.reason == "Little CMS cannot open it") << refusal.reason;
    return ok;
  };
  EXPECT_TRUE(opens_as_output(good));
  auto be32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(good[at]) << 24 |
           static_cast<std::uint32_t>(good[at + 1]) << 16 |
           static_cast<std::uint32_t>(good[at + 2]) << 8 | good[at + 3];
  };
  int tried = 0;
  TempDir dir;
  for (std::uint32_t i = 0; i < be32(128); ++i) {
    const std::size_t offset = be32(132 + 12 * i + 4);
    const std::string type(good.begin() + static_cast<std::ptrdiff_t>(offset),
                           good.begin() + static_cast<std::ptrdiff_t>(offset + 4));
    if (type != "mft1" && type != "mft2") continue;
    SCOPED_TRACE(type);
    // Each round starts from a fresh copy, so exactly one tag block is damaged and a refusal can
    // be traced to it.
    std::vector<std::uint8_t> bad = good;
    // In both LUT types byte 8 is the input count, byte 9 the output count and byte 10 the grid
    // points per side. With three inputs and four outputs, 255 points claim 255 * 255 * 255 * 4 =
    // 66325500 table entries, far more than the tag contains.
    bad[offset + 10] = 255;
    EXPECT_FALSE(opens_as_output(bad));
    const std::string path = dir.write("bad_" + type + ".icc", std::string(bad.begin(), bad.end()));
    ProfileChannelInfo info;
    std::string error;
    EXPECT_FALSE(output_profile_channel_info(path, info, &error));
    EXPECT_EQ(error, "Cannot open output profile: " + path);
    ++tried;
  }
  // Without this the test would pass without checking anything if the profile held no LUT tags of
  // these types.
  EXPECT_GE(tried, 2);
}

// Channels are filled one by one from the table, then from C, M, Y, K for the first four, then
// from a numbered text that counts from 1. With "Cyan", "", "Yellow" on six channels, index 1
// falls back to M, index 3 to K and index 4 to "Profile channel 5". One usable name is enough to
// set names_from_profile.
TEST(OutputProfileInfo, ColorantNamesAndChannelCounts) {
  TempDir dir;
  std::string error;
  ProfileChannelInfo info;
  // Fewer table entries than channels, and an empty entry: defaults stay for those.
  const std::string partial =
      dir.write("six.icc", make_multichannel_output_profile(6, {"Cyan", "", "Yellow"}));
  ASSERT_TRUE(output_profile_channel_info(partial, info, &error)) << error;
  EXPECT_EQ(info.channel_count, 6);
  EXPECT_EQ(info.names, (std::vector<std::string>{"Cyan", "M", "Yellow", "K", "Profile channel 5",
                                                  "Profile channel 6"}));
  EXPECT_TRUE(info.names_from_profile);

  const std::string unnamed = dir.write("five.icc", make_multichannel_output_profile(5, {}));
  ASSERT_TRUE(output_profile_channel_info(unnamed, info, &error)) << error;
  EXPECT_EQ(info.names, (std::vector<std::string>{"C", "M", "Y", "K", "Profile channel 5"}));
  EXPECT_FALSE(info.names_from_profile);

  const std::string fifteen = dir.write("fifteen.icc", make_multichannel_output_profile(15, {}));
  EXPECT_FALSE(output_profile_channel_info(fifteen, info, &error));
  EXPECT_EQ(error, "Output profile channel count is not supported: 15");

  EXPECT_FALSE(profile_channel_names(nullptr, info, &error));
  EXPECT_EQ(error, "Invalid profile");
}

// Channel counts 4 to 12 have a format, looked up here at index n - 4. The counts just outside
// that range give 0, which stands for no format.
TEST(IccConverter, OutputFormatsFollowChannelCount) {
  const std::uint32_t expected[] = {393249,  1245225, 1310769, 1376313, 1441857,
                                    1507401, 1572945, 1638489, 1704033};
  for (int n = 4; n <= 12; ++n) EXPECT_EQ(icc_output_format_for_channels(n), expected[n - 4]) << n;
  EXPECT_EQ(icc_output_format_for_channels(3), 0u);
  EXPECT_EQ(icc_output_format_for_channels(13), 0u);
}

TEST(IccConverter, BuiltInSrgbInputAndLogLine) {
  REQUIRE_FILE(kDefaultCmyk);
  // Declared before the sink whose callback refers to it, so it is destroyed after the sink.
  std::vector<std::string> lines;
  ScopedLogSink sink(Logger::instance(),
                     [&](LogLevel, const std::string& line) { lines.push_back(line); });
  // No input profile is set, and the log line confirms that the converter then uses sRGB as its
  // source.
  IccConverter converter;
  IccSettings settings;
  settings.output_profile = kDefaultCmyk;
  std::string error;
  ASSERT_TRUE(converter.create_rgb_to_output_transform(settings, &error)) << error;
  EXPECT_TRUE(converter.has_transform());
  EXPECT_EQ(converter.output_channel_count(), 4);
  const std::string expected =
      "IccConverter: RGB->output [sRGB -> " + kDefaultCmyk + ", 4 channels]";
  EXPECT_TRUE(std::any_of(
      lines.begin(), lines.end(),
      [&](const std::string& l) { return l.find("[INFO ] " + expected) != std::string::npos; }))
      << "no log line: " << expected;

  const std::uint8_t white[3] = {255, 255, 255};
  std::uint8_t out[4] = {9, 9, 9, 9};
  ASSERT_TRUE(converter.transform(white, out, 1));
  EXPECT_LE(std::max({out[0], out[1], out[2], out[3]}), 2);  // paper white takes no ink
  converter.reset();
  EXPECT_FALSE(converter.has_transform());
  EXPECT_EQ(converter.output_channel_count(), 4);
}

// Both refusals must leave the output buffer untouched, which the preset value 7 shows. A request
// for zero pixels counts as a failure even when a transform is ready.
TEST(IccConverter, TransformRefusesEmptyConverterAndZeroPixels) {
  REQUIRE_FILE(kDefaultCmyk);
  IccConverter converter;
  const std::uint8_t rgb[3] = {1, 2, 3};
  std::uint8_t out[4] = {7, 7, 7, 7};
  EXPECT_FALSE(converter.transform(rgb, out, 1));
  EXPECT_EQ(out[0], 7);
  IccSettings settings;
  settings.output_profile = kDefaultCmyk;
  ASSERT_TRUE(converter.create_rgb_to_output_transform(settings, nullptr));
  EXPECT_FALSE(converter.transform(rgb, out, 0));
  EXPECT_EQ(out[0], 7);
}

TEST(IccConverter, SixChannelOutputWritesSixBytesPerPixel) {
  TempDir dir;
  const std::string six = dir.write("six.icc", make_multichannel_output_profile(6, {"A", "B"}));
  IccConverter converter;
  IccSettings settings;
  settings.output_profile = six;
  // The generated profile has only the tables numbered 0, which are the ones belonging to intent
  // 0.
  settings.intent = 0;
  settings.use_bpc = false;
  std::string error;
  ASSERT_TRUE(converter.create_rgb_to_output_transform(settings, &error)) << error;
  EXPECT_EQ(converter.output_channel_count(), 6);
  const std::uint8_t rgb[6] = {0, 0, 0, 255, 128, 7};
  // Two pixels of six channels fill 12 bytes; the thirteenth keeps 0xEE unless the converter
  // writes too far.
  std::vector<std::uint8_t> out(13, 0xEE);
  ASSERT_TRUE(converter.transform(rgb, out.data(), 2));
  EXPECT_EQ(out[12], 0xEE);
}

// Each row breaks one stage: reading the file, opening the profile, checking its colour space or
// building the transform. The exact text tells which stage refused. After each failure the
// converter has no transform, reports the default of four channels and refuses to convert.
TEST(IccConverter, FailuresAreReportedAndFailClosed) {
  REQUIRE_FILE(kSrgb);
  REQUIRE_FILE(kDefaultCmyk);
  TempDir dir;
  const std::string damaged =
      dir.write("damaged.icc", damage_all_tags(color_test::read_all(kDefaultCmyk)));
  // These 200 bytes include the whole 128-byte header but not the tag data behind it, so this cut
  // lies further in than one within the header.
  const std::string truncated =
      dir.write("truncated.icc", color_test::read_all(kDefaultCmyk).substr(0, 200));
  const std::string missing = dir.file("missing.icc");

  // The cmyk flag selects both the settings field that receives the input path and the create
  // function that is called. An empty input means built-in sRGB for the RGB path but is an error
  // for the CMYK path.
  struct Case {
    const char* name;
    bool cmyk;
    std::string input;
    std::string output;
    std::string error;
  };
  const Case cases[] = {
      {"display profile as output", false, kSrgb, kSrgb,
       "Output profile channel count is not supported: 3"},
      {"damaged output tags", false, "", damaged, "cmsCreateTransform failed"},
      {"truncated output", false, "", truncated, "Cannot open output profile: " + truncated},
      {"missing output", false, "", missing,
       "Cannot open output profile: " + missing + ": file does not exist or is not a regular file"},
      {"missing RGB input", false, missing, kDefaultCmyk,
       "Cannot open input RGB profile: " + missing +
           ": file does not exist or is not a regular file"},
      {"CMYK profile as RGB input", false, kPsCmyk, kDefaultCmyk, "cmsCreateTransform failed"},
      {"CMYK input not set", true, "", kDefaultCmyk, "Input CMYK profile not specified"},
      {"RGB profile as CMYK input", true, kSrgb, kDefaultCmyk,
       "Input profile is not CMYK: " + kSrgb},
      {"truncated CMYK input", true, truncated, kDefaultCmyk,
       "Cannot open input CMYK profile: " + truncated},
      {"CMYK input, damaged output", true, kDefaultCmyk, damaged, "cmsCreateTransform failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IccConverter converter;
    IccSettings settings;
    (c.cmyk ? settings.input_cmyk_profile : settings.input_rgb_profile) = c.input;
    settings.output_profile = c.output;
    std::string error;
    const bool ok = c.cmyk ? converter.create_cmyk_to_output_transform(settings, &error)
                           : converter.create_rgb_to_output_transform(settings, &error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(converter.has_transform());
    EXPECT_EQ(converter.output_channel_count(), 4);
    // Four bytes suffice for one pixel of either input kind, and twelve output bytes hold a pixel
    // of the largest supported channel count.
    const std::uint8_t px[4] = {10, 20, 30, 40};
    std::uint8_t out[12] = {};
    EXPECT_FALSE(converter.transform(px, out, 1));  // no fallback conversion
  }
}

TEST(IccConverter, FailedRebuildEmptiesAndEarlyFailureKeepsTransform) {
  REQUIRE_FILE(kDefaultCmyk);
  TempDir dir;
  const std::string damaged =
      dir.write("damaged.icc", damage_all_tags(color_test::read_all(kDefaultCmyk)));
  IccConverter converter;
  IccSettings settings;
  settings.output_profile = kDefaultCmyk;
  ASSERT_TRUE(converter.create_rgb_to_output_transform(settings, nullptr));
  // A file that cannot be read leaves the converter as it was.
  settings.output_profile = dir.file("missing.icc");
  EXPECT_FALSE(converter.create_rgb_to_output_transform(settings, nullptr));
  EXPECT_TRUE(converter.has_transform());
  // A failure once both profiles are open leaves it empty.
  settings.output_profile = damaged;
  std::string error;
  EXPECT_FALSE(converter.create_rgb_to_output_transform(settings, &error));
  EXPECT_EQ(error, "cmsCreateTransform failed");
  EXPECT_FALSE(converter.has_transform());
  // The returned error is a fixed text, while the detail reported by Little CMS is kept in the
  // converter and stays readable after the transform is gone.
  EXPECT_FALSE(converter.last_icc_message().empty());
}

// Callers hand over both handles whether or not the call succeeds, and must not close them
// afterwards. The other tests that call create_transform rely on the same rule.
TEST(IccConverter, CreateTransformTakesOwnershipOnFailure) {
  REQUIRE_FILE(kDefaultCmyk);
  IccConverter converter;
  const auto bytes = to_bytes(color_test::read_all(kDefaultCmyk));
  std::string error;
  // The non-null profile is closed by the converter (LeakSanitizer would report it otherwise).
  EXPECT_FALSE(converter.create_transform(converter.open_profile_from_memory(bytes), nullptr,
                                          kIccFormatCmyk8, 0, IccSettings{}, &error));
  EXPECT_EQ(error, "Invalid profile");
}

// ---- Byte-for-byte agreement with Little CMS's own tificc ----

bool write_tiff(const std::string& path, const std::vector<std::uint8_t>& pixels, int width,
                int height, int channels) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  // The tags tell a reader how to interpret the samples. Four channels are marked as CMYK inks and
  // anything else as RGB; a wrong mark would make tificc treat the same bytes as another colour
  // space.
  if (channels == 4) {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
    TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
  } else {
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  }
  bool ok = true;
  for (int y = 0; y < height && ok; ++y) {
    // libtiff takes a non-const buffer even for writing, hence the cast. Widening y first makes
    // the whole offset calculation run in size_t.
    ok = TIFFWriteScanline(tif,
                           const_cast<std::uint8_t*>(pixels.data()) +
                               static_cast<std::size_t>(y) * width * channels,
                           static_cast<std::uint32_t>(y), 0) == 1;
  }
  TIFFClose(tif);
  return ok;
}

// Accepts only 8-bit interleaved files, because the row offsets assume width * spp bytes per
// scanline. The vector is sized before any row is read, so after a false result its contents must
// not be used.
bool read_tiff(const std::string& path, std::vector<std::uint8_t>& pixels, int& channels) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return false;
  std::uint32_t width = 0, height = 0;
  std::uint16_t spp = 0, bps = 0, planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  // The defaulted getter supplies the TIFF standard value when a tag is absent from the file, so
  // these variables hold a meaningful value either way.
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  bool ok = bps == 8 && planar == PLANARCONFIG_CONTIG;
  channels = spp;
  pixels.assign(static_cast<std::size_t>(width) * height * spp, 0);
  for (std::uint32_t y = 0; y < height && ok; ++y) {
    ok =
        TIFFReadScanline(tif, pixels.data() + static_cast<std::size_t>(y) * width * spp, y, 0) == 1;
  }
  TIFFClose(tif);
  return ok;
}

// Every combination of 16 levels per channel (4096 pixels for RGB), plus a few extremes.
std::vector<std::uint8_t> test_image(int channels, int& width, int& height) {
  std::vector<std::uint8_t> pixels;
  // 16 levels on three channels and 8 levels on four both come to 4096 pixels, which fills an
  // image of 64 by 64 exactly. Other level counts must keep the product divisible by the width.
  const int levels = channels == 3 ? 16 : 8;
  int count = 1;
  for (int c = 0; c < channels; ++c) count *= levels;
  for (int i = 0; i < count; ++i) {
    // The pixel index is read as a number in base levels with channel 0 as the lowest digit. Index
    // 35 with 16 levels has the digits 3, 2, 0 and gives 51, 34, 0. With 8 levels the step is not
    // whole, so digit 1 becomes 255 / 7 = 36 after truncation.
    int v = i;
    for (int c = 0; c < channels; ++c) {
      pixels.push_back(static_cast<std::uint8_t>((v % levels) * 255 / (levels - 1)));
      v /= levels;
    }
  }
  width = 64;
  height = count / width;
  return pixels;
}

// One set of options that drives both the tificc command line and the converter settings. The
// output profile has to have four channels, since the comparison assumes four bytes per result
// pixel.
struct TificcCase {
  std::string input;  // empty: built-in sRGB
  std::string output;
  bool cmyk_input;
  int intent;
  bool bpc;
};

class TificcAgreement : public ::testing::TestWithParam<TificcCase> {};

// Sends the same pixels through tificc and through the converter with equal profiles, intent and
// black point compensation, then demands identical bytes. Any difference in the transform flags or
// pixel formats between the two would show up here.
TEST_P(TificcAgreement, SameBytes) {
  const TificcCase& c = GetParam();
  if (!c.input.empty()) REQUIRE_FILE(c.input);
  REQUIRE_FILE(c.output);
  QELVO_REQUIRE_TOOL("tificc", "liblcms2-utils");
  TempDir dir;
  const int channels = c.cmyk_input ? 4 : 3;
  int width = 0, height = 0;
  const std::vector<std::uint8_t> pixels = test_image(channels, width, height);
  const std::string in_tif = dir.file("in.tif");
  const std::string out_tif = dir.file("out.tif");
  ASSERT_TRUE(write_tiff(in_tif, pixels, width, height, channels));
  std::vector<std::string> args = {"tificc"};
  // Without -i the tool assumes sRGB, which matches the converter when its input path is empty.
  // Option values are attached to their letter, as in -t1.
  if (!c.input.empty()) args.push_back("-i" + c.input);
  args.push_back("-o" + c.output);
  args.push_back("-t" + std::to_string(c.intent));
  if (c.bpc) args.push_back("-b");
  args.push_back(in_tif);
  args.push_back(out_tif);
  ASSERT_EQ(run_quiet(args), 0);
  std::vector<std::uint8_t> reference;
  int ref_channels = 0;
  ASSERT_TRUE(read_tiff(out_tif, reference, ref_channels));
  ASSERT_EQ(ref_channels, 4);

  IccConverter converter;
  IccSettings settings;
  settings.enabled = true;
  (c.cmyk_input ? settings.input_cmyk_profile : settings.input_rgb_profile) = c.input;
  settings.output_profile = c.output;
  settings.intent = c.intent;
  settings.use_bpc = c.bpc;
  std::string error;
  ASSERT_TRUE(c.cmyk_input ? converter.create_cmyk_to_output_transform(settings, &error)
                           : converter.create_rgb_to_output_transform(settings, &error))
      << error;
  const std::size_t count = pixels.size() / static_cast<std::size_t>(channels);
  std::vector<std::uint8_t> ours(count * 4);
  ASSERT_TRUE(converter.transform(pixels.data(), ours.data(), count));
  // The sizes must agree before the loop, which uses one index for both buffers.
  ASSERT_EQ(ours.size(), reference.size());
  // Differences are counted rather than asserted one at a time, so a mismatch gives one line with
  // the total out of 16384 bytes instead of a flood of messages.
  std::size_t differing = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) differing += ours[i] != reference[i];
  EXPECT_EQ(differing, 0u) << "bytes differing from tificc";
}

const std::string kIccBase = "/usr/share/color/icc";
// The cases cover all four rendering intents, compensation on and off, built-in and file-based RGB
// inputs and one CMYK input. Each case skips on its own when one of its profiles is not installed.
INSTANTIATE_TEST_SUITE_P(
    DebianProfiles, TificcAgreement,
    ::testing::Values(TificcCase{"", kIccBase + "/ghostscript/default_cmyk.icc", false, 1, true},
                      TificcCase{kIccBase + "/sRGB.icc", kIccBase + "/ghostscript/default_cmyk.icc",
                                 false, 0, false},
                      TificcCase{kIccBase + "/sRGB.icc", kIccBase + "/ghostscript/ps_cmyk.icc",
                                 false, 1, true},
                      TificcCase{kIccBase + "/colord/sRGB.icc",
                                 kIccBase + "/ghostscript/ps_cmyk.icc", false, 3, false},
                      TificcCase{kIccBase + "/compatibleWithAdobeRGB1998.icc",
                                 kIccBase + "/ghostscript/default_cmyk.icc", false, 1, false},
                      TificcCase{kIccBase + "/compatibleWithAdobeRGB1998.icc",
                                 kIccBase + "/ghostscript/ps_cmyk.icc", false, 0, true},
                      TificcCase{kIccBase + "/colord/AdobeRGB1998.icc",
                                 kIccBase + "/ghostscript/default_cmyk.icc", false, 2, true},
                      TificcCase{kIccBase + "/ghostscript/ps_cmyk.icc",
                                 kIccBase + "/ghostscript/default_cmyk.icc", true, 1, true}));

}  // namespace
}  // namespace ryn

namespace ryn {
namespace {

// A named-colour profile of two entries: indexing a third makes Little CMS report an error in
// the middle of cmsDoTransform, which the converter must turn into a failed conversion.
std::string make_named_color_profile() {
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 2.1);
  cmsSetDeviceClass(p, cmsSigNamedColorClass);
  cmsSetColorSpace(p, cmsSigCmykData);
  cmsSetPCS(p, cmsSigLabData);
  cmsNAMEDCOLORLIST* list = cmsAllocNamedColorList(nullptr, 2, 4, "", "");
  cmsUInt16Number pcs[3] = {0x8000, 0x8000, 0x8000};
  // cmsAppendNamedColor expects an array of cmsMAXCHANNELS values even though this list uses four
  // colorants, so a shorter array would be read past its end. Both entries have the same colour;
  // the test depends only on there being two of them.
  cmsUInt16Number colorant[cmsMAXCHANNELS] = {};
  cmsAppendNamedColor(list, "one", pcs, colorant);
  cmsAppendNamedColor(list, "two", pcs, colorant);
  cmsWriteTag(p, cmsSigNamedColor2Tag, list);
  cmsFreeNamedColorList(list);
  std::string bytes = save_profile(p);
  cmsCloseProfile(p);
  return bytes;
}

// TYPE_NAMED_COLOR_INDEX means that a pixel is one 16-bit index, so the arrays are uint16_t and
// are passed as bytes. Indices 0 and 1 exist, while 7 does not. The error fails the whole call
// although index 1 comes first and is valid, and the transform stays usable for the next call.
TEST(IccConverter, ErrorDuringConversionFailsClosed) {
  REQUIRE_FILE(kDefaultCmyk);
  IccConverter converter;
  const auto input = to_bytes(make_named_color_profile());
  const auto output = to_bytes(color_test::read_all(kDefaultCmyk));
  std::string error;
  // Opened one after the other: the order of a call's arguments is not fixed.
  IccProfileHandle named_profile = converter.open_profile_from_memory(input);
  IccProfileHandle cmyk_profile = converter.open_profile_from_memory(output);
  ASSERT_TRUE(converter.create_transform(named_profile, cmyk_profile, TYPE_NAMED_COLOR_INDEX, 0,
                                         IccSettings{}, &error))
      << error;
  const std::uint16_t good[2] = {0, 1};
  std::uint8_t out[8] = {};
  EXPECT_TRUE(converter.transform(reinterpret_cast<const std::uint8_t*>(good), out, 2));
  const std::uint16_t bad[2] = {1, 7};
  EXPECT_FALSE(converter.transform(reinterpret_cast<const std::uint8_t*>(bad), out, 2));
  EXPECT_EQ(converter.last_icc_message(), "Color 7 out of range");
  EXPECT_TRUE(
      converter.transform(reinterpret_cast<const std::uint8_t*>(good), out, 2));  // per call
}

// Each converter has its own Little CMS context: errors of one never fail another's work.
TEST(IccConverter, ErrorsStayWithTheirConverter) {
  REQUIRE_FILE(kDefaultCmyk);
  const auto input = to_bytes(make_named_color_profile());
  const auto output = to_bytes(color_test::read_all(kDefaultCmyk));
  IccConverter failing;
  IccProfileHandle named_profile = failing.open_profile_from_memory(input);
  IccProfileHandle cmyk_profile = failing.open_profile_from_memory(output);
  ASSERT_TRUE(failing.create_transform(named_profile, cmyk_profile, TYPE_NAMED_COLOR_INDEX, 0,
                                       IccSettings{}, nullptr));
  IccConverter healthy;
  IccSettings settings;
  settings.output_profile = kDefaultCmyk;
  ASSERT_TRUE(healthy.create_rgb_to_output_transform(settings, nullptr));
  int healthy_failures = 0;
  // The thread uses only the failing converter and the main thread only the healthy one, so no
  // converter is shared while both run. Between here and the join there must be no ASSERT: its
  // early return would destroy a thread that is still joinable, which terminates the program.
  std::thread noisy([&] {
    const std::uint16_t bad[1] = {9};
    std::uint8_t out[4];
    for (int i = 0; i < 50; ++i)
      failing.transform(reinterpret_cast<const std::uint8_t*>(bad), out, 1);
  });
  const std::uint8_t rgb[3] = {12, 34, 56};
  std::uint8_t cmyk[4];
  // Failures are added up in the main thread and checked after the join. The last check confirms
  // that no message from the other converter has ended up in this one.
  for (int i = 0; i < 200; ++i) healthy_failures += healthy.transform(rgb, cmyk, 1) ? 0 : 1;
  noisy.join();
  EXPECT_EQ(healthy_failures, 0);
  EXPECT_TRUE(healthy.last_icc_message().empty());
}

}  // namespace
}  // namespace ryn
