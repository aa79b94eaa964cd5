// Source signature and prepared-raster key texts, ICC fail-closed behaviour, local placement
// errors, the strip channel list and the white classification.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compositor_test_support.h"
#include "rip/pipeline/compositor_internals.h"
#include "core/logger.h"

namespace ryn {
namespace {

using test::FakeSources;
using test::item_at;
using test::make_image;

// Prefixes a text with its length, so "a|b" becomes "3:a|b" and a separator inside a path cannot
// be taken for the end of a field.
std::string len_text(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

TEST(StripCompositorKeys, SignatureTextsAreByteExact) {
  FakeSources src("sig");
  const std::string path = src.add("logo.png", make_image(1, 1, true, {255, 255, 255}, {0, 0, 0}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Counts the time in 100 ns ticks: the seconds are shifted by 11644473600 before scaling, and
  // the nanoseconds are cut to whole hundreds. An mtime of 1 s and 250 ns gives 116444736010000000
  // + 2.
  const std::int64_t ticks =
      (static_cast<std::int64_t>(st.st_mtim.tv_sec) + 11644473600LL) * 10000000LL +
      st.st_mtim.tv_nsec / 100;
  StripCompositor c(test::small_config(4));
  c.set_source_access(src.access());
  const SourceSignature sig = CompositorInternals::source_signature(c, path, 3);
  EXPECT_TRUE(sig.valid);
  // The fast signature carries its own length, 16 for the sixteen hex digits, in the same form as
  // the path.
  EXPECT_EQ(sig.text, "path=" + len_text(path) + "|page_index=3|size=8|mtime=" +
                          std::to_string(ticks) + "|fast_sig=16:0123456789abcdef|");

  // A file that is not there still gets a text, in which one missing field stands in place of
  // size, mtime and fast signature, but the signature is not valid.
  const std::string missing = (src.dir() / "gone.png").string();
  const SourceSignature gone = CompositorInternals::source_signature(c, missing, 0);
  EXPECT_FALSE(gone.valid);
  EXPECT_EQ(gone.text, "path=" + len_text(missing) + "|page_index=0|missing=1:1|");
  // An invalid signature has no lock. Equal signatures must yield the same lock, or two readers of
  // one source would not wait for each other.
  EXPECT_EQ(CompositorInternals::source_lock(c, gone), nullptr);
  EXPECT_NE(CompositorInternals::source_lock(c, sig), nullptr);
  EXPECT_EQ(CompositorInternals::source_lock(c, sig), CompositorInternals::source_lock(c, sig));

  // A failing probe does not invalidate the signature: path, size and mtime still identify the
  // file, and the reason, 30 characters long, is recorded where the fast signature would stand.
  auto access = src.access();
  access.probe_source = [](const std::string&, std::string&, std::string& e) {
    e = "Content signature read failed.";
    return false;
  };
  c.set_source_access(access);
  const SourceSignature partial = CompositorInternals::source_signature(c, path, 0);
  EXPECT_TRUE(partial.valid);
  EXPECT_NE(partial.text.find("|fast_sig_unavailable=30:Content signature read failed.|"),
            std::string::npos);
}

TEST(StripCompositorKeys, PreparedRasterKeyIsByteExact) {
  auto cfg = test::small_config(4);
  // K comes first on purpose: the planes field must follow the configured order, so two
  // configurations with the same channels in another order get different keys.
  cfg.output_channel_map = {OutputChannel::K, OutputChannel::C, OutputChannel::M,
                            OutputChannel::Y, OutputChannel::W, OutputChannel::FL_Orange};
  cfg.white_generation_mode = WhiteGenerationMode::SpotOnly;
  cfg.color_resampling_mode = ResamplingMode::hard;
  StripCompositor c(cfg);
  IccSettings icc;
  icc.enabled = true;
  icc.input_rgb_profile = "in.icc";
  icc.output_profile = "/missing/out.icc";
  // The empty middle name must survive as "FL Orange,,Spot2"; dropping it would move Spot2 to
  // another output position and let two different maps share a key.
  icc.output_profile_extra_channel_map = {"FL Orange", "", "Spot2"};
  icc.intent = 3;
  icc.use_bpc = false;
  c.set_icc_settings(icc);
  // Built by hand, so no file is probed. Its text opens the key as it stands, which is why the
  // expected key has two bars after SIG.
  const SourceSignature sig{"SIG|", true, {}};
  // Rotations are reduced to one turn and written in thousandths of a degree: -90 becomes 270 and
  // then 270000, while 90.0000004 rounds to 90000. The flag alone, with 0 degrees, counts as a
  // quarter turn, so equal placements share one key.
  struct Case {
    double rotation;
    bool flag;
    const char* rot;
  } cases[] = {{0, false, "0"},
               {360, false, "0"},
               {-90, false, "270000"},
               {90.0000004, false, "90000"},
               {0, true, "90000"}};
  for (const Case& k : cases) {
    SheetItem it;
    it.rotation_degrees = k.rotation;
    it.rotated = k.flag;
    it.crop = {1, 2, 0, 4};
    EXPECT_EQ(CompositorInternals::prepared_item_raster_key(c, it, sig, 7, 9),
              std::string("SIG||w=7|h=9|rotdeg=") + k.rot +
                  "|planes=K,C,M,Y,W,FL Orange|icc=1|rgb=in.icc|cmyk=|out=/missing/out.icc"
                  "|out_extra=FL Orange,,Spot2|intent=3|bpc=0|force_cmyk_icc_fail=0|cr=hard|crll=0"
                  "|wr=smooth|wg=SpotOnly|crop_req=1,2,0,4");
  }
  IccSettings plain;
  c.set_icc_settings(plain);
  // The fault switch is part of the key, so a raster prepared while it was off is not found once
  // it is on.
  c.set_force_cmyk_icc_fail(true);
  EXPECT_NE(CompositorInternals::prepared_item_raster_key(c, SheetItem{}, sig, 1, 1)
                .find("|out_extra=|intent=1|bpc=1|force_cmyk_icc_fail=1|"),
            std::string::npos);
}

TEST(StripCompositorKeys, IccFailureThrowsAndCachesNothing) {
  FakeSources src("iccfail");
  const std::string path =
      src.add("p.png", make_image(2, 1, true, {255, 255, 255}, {1, 2, 3, 4, 5, 6}));
  // The text for an empty profile is fixed and compared whole; for a profile that cannot be
  // opened, only the prefix is fixed and some reason must follow it.
  struct Case {
    std::string output;
    std::string expected_prefix;
  } cases[] = {{"", "ICC/profile conversion failed: ICC is enabled but output profile is empty"},
               {(src.dir() / "nope.icc").string(), "ICC/profile conversion failed: "}};
  for (const Case& k : cases) {
    StripCompositor c(test::small_config(2));
    c.set_source_access(src.access());
    Sheet sheet;
    sheet.items = {item_at(path, 0, 0, 2, 1, 100)};
    c.set_sheet_items(sheet);
    IccSettings icc;
    icc.enabled = true;
    icc.output_profile = k.output;
    c.set_icc_settings(icc);
    std::vector<std::string> errors;
    // Declared after the vector it fills, so it is destroyed first and cannot write to a vector
    // that is gone.
    ScopedLogSink sink(Logger::instance(), [&](LogLevel level, const std::string& line) {
      if (level == LogLevel::ERROR) errors.push_back(line);
    });
    try {
      c.compose_strip(0, 1);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(k.expected_prefix, 0), 0u) << what;
      if (k.output.empty())
        EXPECT_EQ(what, k.expected_prefix);
      else
        EXPECT_GT(what.size(), k.expected_prefix.size());
    }
    // A raster left behind by the failed conversion could be blitted by a later strip as if it had
    // been converted.
    EXPECT_EQ(c.cached_raster_count(), 0u);
    // Stops the test here if nothing was logged, because back() on an empty vector is undefined.
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.back().find("StripCompositor: ICC/profile fail-closed: "), std::string::npos);
  }
}

// The fault acts on the CMYK conversion itself. Without an input CMYK profile there is no
// conversion to fail, so the same switch leaves the strip composed and K keeps its sample, 4.
TEST(StripCompositorKeys, CmykFaultInjectionFailsOnlyConvertedItems) {
  const std::string profile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
  FakeSources src("cmykfail");
  const std::string path =
      src.add("c.tif", make_image(1, 1, false, {0, 1, 2, 3}, {1, 2, 3, 4}, image_kind::kTiff));
  for (bool with_input : {true, false}) {
    StripCompositor c(test::small_config(1));
    c.set_source_access(src.access());
    Sheet sheet;
    sheet.items = {item_at(path, 0, 0, 1, 1, 100)};
    c.set_sheet_items(sheet);
    IccSettings icc;
    icc.enabled = true;
    icc.output_profile = profile;
    if (with_input) icc.input_cmyk_profile = profile;
    c.set_icc_settings(icc);
    c.set_force_cmyk_icc_fail(true);
    if (with_input) {
      // The inner handler checks the message and throws again, since EXPECT_THROW only sees an
      // exception that leaves its block.
      EXPECT_THROW(
          {
            try {
              c.compose_strip(0, 1);
            } catch (const std::runtime_error& e) {
              EXPECT_STREQ(
                  e.what(),
                  "ICC/profile conversion failed: CMYK->CMYK ICC conversion failed at runtime");
              throw;
            }
          },
          std::runtime_error);
    } else {
      const ComposedStrip s = c.compose_strip(0, 1);
      EXPECT_EQ(s.planes[3][0], 4);  // used as sampled
    }
  }
}

TEST(StripCompositorKeys, ChannelListAndLocalPlacementErrors) {
  auto cfg = test::small_config(4);
  cfg.output_channel_map.clear();
  cfg.channel_count = 8;
  StripCompositor c(cfg);
  // With no channel map the list comes from the count: the first five are 0 to 4, and the
  // remaining three places all get 20.
  EXPECT_EQ(c.strip_channel_list(), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 20, 20, 20}));
  // Zero rows asks for the configured strip height, 16 here. With no items set, every plane is
  // still allocated in full and zeroed.
  const ComposedStrip empty = c.compose_strip(0, 0);
  EXPECT_EQ(empty.rows, 16u);
  EXPECT_EQ(empty.plane_count, 8u);
  for (const auto& p : empty.planes) EXPECT_EQ(p, std::vector<std::uint8_t>(4 * 16, 0));

  SheetItem it = item_at("x.png", 0, 0, 4, 3, 100);
  // The margin is added on both sides: 4 + 2 * 2 = 8 wide and 3 + 2 * 2 = 7 high.
  const LocalPlacementSize size = c.local_placement_size(it, 2);
  EXPECT_EQ(size.width, 8u);
  EXPECT_EQ(size.height, 7u);
  // Against a height of 7: no rows at all, a start just past the last row, and a start inside
  // whose end, 5 + 3 = 8, runs over. The picture was never added to a source, so the bounds have
  // to be refused before it is read.
  struct Case {
    std::uint32_t first, rows;
  } bad[] = {{0, 0}, {7, 1}, {5, 3}};
  for (const Case& k : bad) {
    try {
      c.compose_local_placement(it, 2, k.first, k.rows);
      ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "StripCompositor: local placement strip bounds are invalid");
    }
  }
  // The row range is valid this time, leaving the zero width as the reason for the refusal.
  SheetItem zero = it;
  zero.width_in = 0;
  try {
    c.compose_local_placement(zero, 0, 0, 1);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "StripCompositor: local placement dimensions must be finite and positive");
  }
}

TEST(StripCompositorKeys, LocalPlacementComposesItemInsideMargin) {
  FakeSources src("local");
  const std::string path = src.add("l.png", make_image(1, 1, true, {255, 255, 255}, {0, 0, 0}));
  StripCompositor c(test::small_config(4));
  c.set_source_access(src.access());
  // The item lies at 50, 50, outside the 4-pixel sheet, yet is composed: a local placement ignores
  // the sheet position. One pixel with a margin of 1 gives 3 x 3, with black at index 1 * 3 + 1 =
  // 4.
  const ComposedStrip s = c.compose_local_placement(item_at(path, 50, 50, 1, 1, 100), 1, 0, 3);
  EXPECT_EQ(s.width, 3u);
  EXPECT_EQ(s.local_height, 3u);
  EXPECT_EQ(s.local_margin, 1u);
  EXPECT_EQ(s.planes[3], (std::vector<std::uint8_t>{0, 0, 0, 0, 255, 0, 0, 0, 0}));
}

TEST(StripCompositorKeys, AlphaClassificationIsTwoLevelOnlyNearEnds) {
  FakeSources src("classify");
  StripCompositor c(test::small_config(4));
  c.set_source_access(src.access());
  // Makes a one-row RGBA image of black pixels, one for each alpha given.
  auto alpha_image = [](std::vector<std::uint8_t> alphas) {
    std::vector<std::uint8_t> px;
    for (std::uint8_t a : alphas) px.insert(px.end(), {0, 0, 0, a});
    return make_image(static_cast<std::uint32_t>(alphas.size()), 1, true, {255, 255, 255, 6}, px);
  };
  const LoadedImage two = alpha_image({0, 3, 252, 255});
  const LoadedImage mid = alpha_image({0, 5, 255});
  const SourceSignature none{"", false, {}};
  // Alphas 3 and 252 still count as the two ends, but a single 5 makes the coverage more than
  // two-level.
  EXPECT_TRUE(CompositorInternals::white_coverage_is_two_level(c, none, nullptr, &two, WhiteGenerationMode::Alpha));
  EXPECT_FALSE(CompositorInternals::white_coverage_is_two_level(c, none, nullptr, &mid, WhiteGenerationMode::Alpha));
  // None and SpotOnly do not take white from alpha, so the same soft image passes.
  EXPECT_TRUE(CompositorInternals::white_coverage_is_two_level(c, none, nullptr, &mid, WhiteGenerationMode::None));
  EXPECT_TRUE(CompositorInternals::white_coverage_is_two_level(c, none, nullptr, &mid, WhiteGenerationMode::SpotOnly));
  // Here the pixels come from a row source with no decoded image, and the verdict must match the
  // one for the whole image.
  auto rows = std::make_shared<test::FakeRasterSource>(std::make_shared<const LoadedImage>(mid));
  EXPECT_FALSE(CompositorInternals::white_coverage_is_two_level(c, none, rows.get(), nullptr, WhiteGenerationMode::Auto));
}

}  // namespace
}  // namespace ryn

namespace ryn {
namespace {

// A machine with 8 GiB gets 2 GiB; one with 2 GiB would get 512 MiB and is raised to 1 GiB.
TEST(StripCompositorKeys, CacheByteBudgetIsAQuarterOfMemoryAtLeastOneGiB) {
  const std::uint64_t quarter = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES)) *
                                static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE)) / 4;
  StripCompositor c(test::small_config(4));
  EXPECT_EQ(c.cache_byte_budget(), std::max<std::uint64_t>(quarter, 1ull << 30));
  // An explicit budget is taken as given, even far below the 1 GiB floor, while 0 brings the
  // default back instead of meaning no room at all.
  c.set_cache_byte_budget(5);
  EXPECT_EQ(c.cache_byte_budget(), 5u);
  c.set_cache_byte_budget(0);
  EXPECT_GE(c.cache_byte_budget(), 1ull << 30);
}

}  // namespace
}  // namespace ryn
