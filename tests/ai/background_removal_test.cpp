/*
 * Drives remove_background from outside, mostly with a fake AI provider in place of the real one,
 * and checks alpha, method numbers, provider names, warnings and error texts. A test fills a
 * FakeModel, then a FakeFactory puts a factory in the process-wide slot; the providers it makes
 * read that same model by reference. The model must therefore be declared before the factory, so
 * that it is destroyed after the old factory is back. The answers come from flat probabilities or
 * simple pictures, which lets the expected pixels be worked out by hand.
 */
#include "ai/background_removal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "ai/background_flat.h"
#include "ai/background_provider.h"
#include "background_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ryn {
namespace {

using bgtest::alpha_at;
using bgtest::canvas;
using bgtest::paint;
using bgtest::Pixels;

// A provider answering a probability chosen by the test; counts how many were made.
struct FakeModel {
  // Must be set before a run reaches the provider, since calling an empty std::function throws. A
  // test whose configure fails can leave it empty.
  std::function<std::vector<float>(const Pixels&, std::uint32_t, std::uint32_t)> probability;
  std::string configure_error;  // non-empty: configure fails with it
  // This flag alone decides whether configure fails; configure_error only supplies the text, and
  // leaving it empty exercises the caller's default message.
  bool fail_configure = false;
  std::string id = "fake";
  std::string name = "Fake Model";
  // Raised by the factory, not by run, so 0 proves that no provider was even constructed.
  std::atomic<int> made{0};
};

class FakeProvider final : public BackgroundRemovalProvider {
 public:
  explicit FakeProvider(FakeModel& model) : model_(model) {}
  bool available() const override { return true; }
  bool configure(const std::string&, const std::string&, std::string* error) override {
    if (!model_.fail_configure) return true;
    // The error pointer is optional, so it is tested before the write.
    if (error) *error = model_.configure_error;
    return false;
  }
  void release_resources() override {}
  bool run(const Pixels& rgba, std::uint32_t w, std::uint32_t h, const BackgroundRemovalOptions&,
           std::vector<float>& mask, std::string*) override {
    // The mask is passed on at whatever size the test's function returns; WrongSizedProbability
    // relies on there being no check here.
    mask = model_.probability(rgba, w, h);
    return true;
  }
  BackgroundRemovalProviderStatus status() const override { return {model_.id, model_.name, "MIT", true, ""}; }
  BackgroundRemovalModelInfo model_info() const override {
    BackgroundRemovalModelInfo i;
    i.name = model_.name;
    i.id = model_.id;
    return i;
  }

 private:
  // A reference, so a test can change the probability between runs without installing a new
  // factory.
  FakeModel& model_;
};

// Installs the fake for the test's lifetime; restores the built-in factory afterwards.
class FakeFactory {
 public:
  // The setter returns the factory it replaces, and old_ keeps that one for the destructor. The
  // lambda holds the model by reference, so the model has to outlive this object.
  explicit FakeFactory(FakeModel& model)
      : old_(set_background_removal_provider_factory([&model](const std::string&) {
          ++model.made;
          return std::make_unique<FakeProvider>(model);
        })) {}
  ~FakeFactory() { set_background_removal_provider_factory(std::move(old_)); }

 private:
  BackgroundRemovalProviderFactory old_;
};

BackgroundRemovalOptions enabled(BackgroundRemovalMethod method) {
  BackgroundRemovalOptions o;
  o.enabled = true;
  o.method = method;
  return o;
}

std::function<std::vector<float>(const Pixels&, std::uint32_t, std::uint32_t)> constant(float p) {
  // p is captured by value because the returned function outlives this call. Widening w first
  // makes the product a size_t.
  return [p](const Pixels&, std::uint32_t w, std::uint32_t h) { return std::vector<float>(std::size_t{w} * h, p); };
}

// A busy border: top half black, bottom half white (confidence 0.15).
Pixels busy_page() {
  // The red square covers 10 to 29 on both axes and never touches the border, so only the black
  // and white halves shape the border verdict.
  Pixels p = canvas(40, 40, 255, 255, 255);
  paint(p, 40, 0, 0, 40, 20, 0, 0, 0);
  paint(p, 40, 10, 10, 30, 30, 200, 0, 0);
  return p;
}

TEST(RemoveBackgroundEntry, DisabledReturnsTheInputWithItsCounts) {
  Pixels p = canvas(2, 2, 9, 8, 7);
  // Byte 3 is the alpha of the first pixel and byte 7 that of the second. With 0, 100, 255 and 255
  // the counts come out as one zero, one weak and two solid.
  p[3] = 0;
  p[7] = 100;
  BackgroundRemovalOptions o;
  o.method = BackgroundRemovalMethod::AiBen2Base;
  const auto r = remove_background(p, 2, 2, o);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.rgba, p);
  // The result still reports the requested method as 2, although removal is disabled and the
  // pixels come back unchanged.
  EXPECT_EQ(r.method, 2);
  EXPECT_EQ(r.alpha_stats.alpha_zero, 1u);
  EXPECT_EQ(r.alpha_stats.alpha_weak, 1u);
  EXPECT_EQ(r.alpha_stats.alpha_solid, 2u);

  // A 3 x 2 image needs 24 bytes and the buffer holds 16. The failed result carries no pixels, so
  // a caller can't take the input for an answer.
  const auto wrong = remove_background(p, 3, 2, enabled(BackgroundRemovalMethod::FlatBackground));
  EXPECT_FALSE(wrong.success);
  EXPECT_EQ(wrong.error, "RGBA buffer size does not match image dimensions.");
  EXPECT_TRUE(wrong.rgba.empty());
}

TEST(RemoveBackgroundEntry, ClassicalRunsNeverMakeAProvider) {
  FakeModel model;
  // The fake would work if it were called, so a wrongly chosen AI path shows up in the provider
  // name and the count rather than as an exception.
  model.probability = constant(1.0f);
  FakeFactory factory(model);
  Pixels logo = canvas(40, 40, 255, 255, 255);
  paint(logo, 40, 10, 10, 30, 30, 0, 0, 0);
  for (const auto method : {BackgroundRemovalMethod::FlatBackground, BackgroundRemovalMethod::ManualColor}) {
    const auto r = remove_background(busy_page(), 40, 40, enabled(method));
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.provider, "classical_flat_background");
  }
  // The logo has a plain white border, which is enough for Auto to stay with the classical method
  // even though a working model is installed.
  const auto a = remove_background(logo, 40, 40, enabled(BackgroundRemovalMethod::Auto));
  EXPECT_TRUE(a.success);
  EXPECT_EQ(a.method, 0);
  EXPECT_EQ(a.provider, "classical_flat_background");
  EXPECT_TRUE(a.warnings.empty());
  EXPECT_EQ(alpha_at(a.rgba, 40, 0, 0), 0);
  EXPECT_EQ(alpha_at(a.rgba, 40, 20, 20), 255);
  // Checked once at the end, so it covers the two explicit methods and Auto together.
  EXPECT_EQ(model.made, 0);
}

TEST(RemoveBackgroundEntry, AiUnavailableFallsBackInAutoAndFailsForAi) {
  // No AI pack anywhere: the BEN2 provider finds no model file.
  qelvo_test::TempDir dir("bg_no_pack");
  qelvo_test::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  qelvo_test::ScopedEnv pack("QELVO_BG_AI_PACK_DIR");
  const auto fallback = remove_background(busy_page(), 40, 40, enabled(BackgroundRemovalMethod::Auto));
  ASSERT_TRUE(fallback.success);
  EXPECT_EQ(fallback.method, 0);
  EXPECT_EQ(fallback.provider, "classical_flat_background");
  EXPECT_EQ(fallback.warnings,
            (std::vector<std::string>{
                "Auto mode fell back to classical removal on a complex border because AI removal is unavailable.",
                "AI background removal unavailable; Auto used classical fallback.",
                "AI background removal model file is missing.", "AI background removal model file is missing."}));

  // The same missing model is a hard failure when AI was asked for by name: no pixels, and the
  // error repeated as the only warning.
  const auto ai = remove_background(busy_page(), 40, 40, enabled(BackgroundRemovalMethod::AiBen2Base));
  EXPECT_FALSE(ai.success);
  EXPECT_TRUE(ai.rgba.empty());
  EXPECT_EQ(ai.method, 2);
  EXPECT_EQ(ai.error, "AI background removal model file is missing.");
  EXPECT_EQ(ai.warnings, std::vector<std::string>{ai.error});

  // A provider that fails without a text of its own.
  FakeModel model;
  // The fake is installed only from here on; the runs above need the built-in provider to report
  // its missing file.
  model.fail_configure = true;
  FakeFactory factory(model);
  const auto silent = remove_background(busy_page(), 40, 40, enabled(BackgroundRemovalMethod::AiBen2Base));
  EXPECT_EQ(silent.error, "AI background removal unavailable: local ONNX runtime/model is not configured.");
}

TEST(RemoveBackgroundEntry, ProbabilityBecomesSoftAlpha) {
  struct Case {
    float probability;
    int alpha;
  };
  FakeModel model;
  FakeFactory factory(model);
  // From 0.35 to 0.65 the expected alpha climbs evenly from 191 to 255: 0.5 is halfway, 191 + 32 =
  // 223. Just below the range, 0.34 drops straight to 0 instead of continuing the slope.
  for (const Case c : {Case{0.35f, 191}, Case{0.5f, 223}, Case{0.65f, 255}, Case{0.9f, 255}, Case{0.34f, 0}}) {
    model.probability = constant(c.probability);
    const Pixels red = canvas(12, 12, 220, 30, 30);  // coloured: no matte clean-up
    const auto r = remove_background(red, 12, 12, enabled(BackgroundRemovalMethod::AiBen2Base));
    ASSERT_TRUE(r.success) << r.error;
    EXPECT_EQ(alpha_at(r.rgba, 12, 6, 6), c.alpha) << c.probability;
    EXPECT_EQ(alpha_at(r.rgba, 12, 0, 0), 0) << "the one-pixel choke clears the image edge";
    EXPECT_EQ(r.provider, "fake");
    EXPECT_EQ(r.model, "Fake Model");
    EXPECT_EQ(r.method, 2);
  }
  // Hard binary cuts at ai_threshold.
  model.probability = constant(0.5f);
  auto hard = enabled(BackgroundRemovalMethod::AiBen2Base);
  hard.alpha_mode = kBackgroundAlphaHardBinary;
  // The same probability of 0.5 gave 223 in the soft mode above; here it must be fully opaque.
  EXPECT_EQ(alpha_at(remove_background(canvas(12, 12, 220, 30, 30), 12, 12, hard).rgba, 12, 6, 6), 255);
}

TEST(RemoveBackgroundEntry, InputAlphaGuardHintsAndNames) {
  bgtest::LogCapture log;
  FakeModel model;
  // With an empty id and name from the provider, the result falls back to "ben2" and "BEN2 Base
  // FP16", as checked below.
  model.id.clear();
  model.name.clear();
  model.probability = constant(0.99f);
  FakeFactory factory(model);
  Pixels p = canvas(12, 12, 220, 30, 30);
  // Makes pixel (6, 6) transparent: 6 * 12 + 6 = 78, and its alpha is byte 78 * 4 + 3 = 315.
  p[(6 * 12 + 6) * 4 + 3] = 0;
  auto o = enabled(BackgroundRemovalMethod::AiBen2Base);
  // Hole filling is off so that it can't close the one-pixel gap this test looks for.
  o.fill_holes = false;
  const auto r = remove_background(p, 12, 12, o);
  ASSERT_TRUE(r.success);
  // The model says 0.99 here, yet transparency in the input wins. The colour is cleared too: red
  // was 220 and ends as 0.
  EXPECT_EQ(alpha_at(r.rgba, 12, 6, 6), 0);
  EXPECT_EQ(r.rgba[(6 * 12 + 6) * 4], 0);
  EXPECT_EQ(r.provider, "ben2");
  EXPECT_EQ(r.model, "BEN2 Base FP16");
  EXPECT_EQ(log.with("Background removal AI input alpha guard: transparent_pixels=1").size(), 1u);

  // A keep stroke where the model said background ends opaque, edge included.
  model.probability = constant(0.05f);
  o.hint_width = 12;
  o.hint_height = 12;
  // One entry for each pixel, 12 * 12 = 144. The stroke then covers 3 to 7 on both axes, so (7, 5)
  // is its last column and (8, 5) the first pixel outside.
  o.hint_mask.assign(144, kBackgroundHintNone);
  for (std::uint32_t y = 3; y < 8; ++y) {
    for (std::uint32_t x = 3; x < 8; ++x) o.hint_mask[y * 12 + x] = kBackgroundHintKeep;
  }
  const auto hinted = remove_background(canvas(12, 12, 220, 30, 30), 12, 12, o);
  ASSERT_TRUE(hinted.success);
  EXPECT_EQ(alpha_at(hinted.rgba, 12, 3, 3), 255);
  EXPECT_EQ(alpha_at(hinted.rgba, 12, 7, 5), 255);
  EXPECT_EQ(alpha_at(hinted.rgba, 12, 8, 5), 0);
  // The hint also rewrites the reported probability, from the model's 0.05 to 1, not just the
  // final alpha.
  EXPECT_FLOAT_EQ(hinted.probability[3 * 12 + 3], 1.0f);
}

TEST(RemoveBackgroundEntry, AutoWithAModelUsesItOnBusyBorders) {
  FakeModel model;
  model.probability = [](const Pixels& rgba, std::uint32_t w, std::uint32_t h) {
    std::vector<float> p(std::size_t{w} * h);
    // Red is 200 only in the square; the black half has 0 and the white half 255, so the test on
    // one channel separates all three.
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = rgba[i * 4] == 200 ? 1.0f : 0.0f;  // the red square
    return p;
  };
  FakeFactory factory(model);
  const auto r = remove_background(busy_page(), 40, 40, enabled(BackgroundRemovalMethod::Auto));
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.method, 2);
  // Confidence and verdict describe the border, so they stay in the result even though the AI
  // method made the mask.
  EXPECT_NEAR(r.confidence, 0.15f, 1e-5f);
  EXPECT_EQ(r.border_verdict, "complex or inconsistent border");
  EXPECT_EQ(alpha_at(r.rgba, 40, 20, 20), 255);
  EXPECT_EQ(alpha_at(r.rgba, 40, 2, 2), 0);
  EXPECT_TRUE(r.warnings.empty());
}

TEST(RemoveBackgroundEntry, WrongSizedProbability) {
  FakeModel model;
  model.probability = [](const Pixels&, std::uint32_t w, std::uint32_t h) {
    // One value short: 1599 for the 1600 pixels of a 40 x 40 page.
    return std::vector<float>(std::size_t{w} * h - 1, 1.0f);
  };
  FakeFactory factory(model);
  const std::string text = "AI background removal probability mask size does not match image dimensions.";
  const auto ai = remove_background(busy_page(), 40, 40, enabled(BackgroundRemovalMethod::AiBen2Base));
  EXPECT_FALSE(ai.success);
  EXPECT_EQ(ai.error, text);
  // The same bad mask only costs Auto its AI result: it succeeds by the classical method and puts
  // the size error last among its warnings.
  const auto autom = remove_background(busy_page(), 40, 40, enabled(BackgroundRemovalMethod::Auto));
  ASSERT_TRUE(autom.success);
  ASSERT_EQ(autom.warnings.size(), 3u);
  EXPECT_EQ(autom.warnings[1], "AI background removal unavailable; Auto used classical fallback.");
  EXPECT_EQ(autom.warnings[2], text);
}

}  // namespace
}  // namespace ryn
