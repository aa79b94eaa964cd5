// Planning of the print-locked drop-map pipeline: the decision table, the grouping of identical
// placements and the render context token.

#include "rip/pipeline/final_dropmap_planner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "input/base/source_identity.h"
#include "sheet_rip_support.h"
#include "support/error_of.h"

namespace {

using namespace ryn;
using namespace ryn::sheet_test;
using qelvo_test::error_of;

// Baseline in which reuse is possible, so each test changes just the field it is about. As the
// cases below show, `reuse` 0 means auto, 1 disabled and 2 enabled.
FinalDropMapPlannerInput locked(std::uint32_t reuse) {
  FinalDropMapPlannerInput in;
  in.print_locked_policy = true;
  in.reuse_mode = reuse;
  in.eligible = true;
  in.channel_count = 5;
  in.render_context = "fdm-render-context-v1:0";
  return in;
}

TEST(FinalDropMapPlanner, DecisionTable) {
  const fs::path dir = fresh_dir("planner");
  const std::string a = write_png(dir, "a.png", 10, 10, 300.0f, {255, 0, 0, 255});
  const std::string b = write_png(dir, "b.png", 10, 10, 300.0f, {0, 255, 0, 255});
  const SheetItem one = item_at(a, 0.0f, 0.0f, 1.0f, 1.0f);
  SheetItem moved = one;  // position is not part of the key
  moved.x_in = 3.0f;
  SheetItem other = item_at(b, 0.0f, 2.0f, 1.0f, 1.0f);
  using M = FinalDropMapPipelineMode;
  struct Case {
    const char* name;
    std::vector<SheetItem> items;
    FinalDropMapPlannerInput input;
    M resolved;
    const char* reason;
    // Copies beyond the first of their group: three equal items give 2.
    std::uint64_t reusable;
  };
  // The three special inputs start from enabled reuse, so a refusal can only come from the flag
  // that was changed.
  FinalDropMapPlannerInput annotated = locked(2);
  annotated.annotations_on = true;
  FinalDropMapPlannerInput legacy = locked(2);
  legacy.print_locked_policy = false;
  FinalDropMapPlannerInput forced = locked(2);
  forced.forced_legacy = true;
  // In auto mode one reusable placement is not enough, while two are. The legacy rows expect 0
  // even for two copies, because no groups are reported on that path.
  const Case cases[] = {
      {"one item", {one}, locked(0), M::PrintLockedReferenceNoReuse, "no_reusable_groups", 0},
      {"two copies, auto",
       {one, moved},
       locked(0),
       M::PrintLockedReferenceNoReuse,
       "auto_benefit_not_proven",
       1},
      {"two copies, enabled",
       {one, moved},
       locked(2),
       M::PrintLockedHybridReuse,
       "reuse_enabled_structural_candidate",
       1},
      {"three copies, auto",
       {one, moved, one, other},
       locked(0),
       M::PrintLockedHybridReuse,
       "auto_structural_candidate",
       2},
      {"reuse disabled",
       {one, moved},
       locked(1),
       M::PrintLockedReferenceNoReuse,
       "reuse_disabled",
       1},
      {"annotations",
       {one, moved},
       annotated,
       M::PrintLockedReferenceNoReuse,
       "annotations_require_reference",
       1},
      {"screening phase legacy",
       {one, moved},
       legacy,
       M::LegacyFullSheet,
       "screening_phase_legacy",
       0},
      {"forced legacy", {one}, forced, M::LegacyFullSheet, "forced_legacy", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FinalDropMapPlan plan = plan_final_dropmap_pipeline(c.items, c.input);
    EXPECT_EQ(plan.resolved_pipeline, c.resolved);
    // Both fields agree here since every case is eligible. The ineligible sheet further down is
    // where they part.
    EXPECT_EQ(plan.rip_pipeline, c.resolved);
    EXPECT_EQ(plan.decision_reason, c.reason);
    EXPECT_EQ(plan.reusable_placements, c.reusable);
  }

  // Counters and groups of two copies and another source.
  FinalDropMapPlannerInput in = locked(0);
  in.eligible = false;  // a sheet that does not stream keeps the legacy pipeline
  int hooks = 0;
  in.cancel_hook = [&hooks] { ++hooks; };
  // The copy comes last, after the other source, so grouping has to work for items that are not
  // neighbours.
  const FinalDropMapPlan plan = plan_final_dropmap_pipeline({one, other, moved}, in);
  EXPECT_EQ(plan.rip_pipeline, M::LegacyFullSheet);
  // The decision itself is still recorded, although the sheet runs on the legacy pipeline.
  EXPECT_EQ(plan.resolved_pipeline, M::PrintLockedReferenceNoReuse);
  EXPECT_TRUE(plan.planner_ran);
  EXPECT_EQ(plan.planner_items, 3u);
  EXPECT_EQ(plan.unique_render_keys, 2u);
  EXPECT_EQ(plan.reusable_groups, 1u);
  // Each item counts as 300 x 300 pixels, its size on the sheet, not the 10 x 10 of its PNG.
  EXPECT_EQ(plan.estimated_rip_source_pixels, 3u * 300 * 300);
  // Only `moved` can be saved, so one item's worth of pixels.
  EXPECT_EQ(plan.estimated_avoided_source_pixels, 300u * 300);
  // The saved item is copied instead, one byte per pixel in each of the 5 channels: 450000 bytes.
  EXPECT_EQ(plan.estimated_copy_bytes, 5u * 300 * 300);
  ASSERT_EQ(plan.placements.size(), 3u);
  // Index of the first placement with the same key, here `one` at 0.
  EXPECT_EQ(plan.placements[2].reference_index, 0u);
  EXPECT_EQ(plan.placements[2].group_size, 2u);
  // An item without a twin refers to itself.
  EXPECT_EQ(plan.placements[1].reference_index, 1u);
  // The hook runs twice per item plus two times for the whole plan: 8 calls for 3 items.
  EXPECT_EQ(hooks, 2 + 2 * 3);

  // Rotation, crop, page and size each make another key.
  const std::string id = source_file_identity(normalize_source_path(a));
  // The colon sets a real identity apart from the plain word that a missing file gives below.
  EXPECT_NE(id.find(':'), std::string::npos);
  const std::string key = build_final_dropmap_structural_key(one, id);
  // Reset to `one` before every change, so each comparison differs from the base key in a single
  // field.
  SheetItem changed = one;
  changed.rotated = true;
  EXPECT_NE(build_final_dropmap_structural_key(changed, id), key);
  changed = one;
  changed.crop.width = 5;
  EXPECT_NE(build_final_dropmap_structural_key(changed, id), key);
  changed = one;
  changed.page_index = 1;
  EXPECT_NE(build_final_dropmap_structural_key(changed, id), key);
  changed = one;
  changed.width_in = 1.5f;
  EXPECT_NE(build_final_dropmap_structural_key(changed, id), key);
  EXPECT_EQ(source_file_identity((dir / "missing.png").string()), "unavailable");

  FinalDropMapPlannerInput no_token = locked(0);
  // Even a single item, which has nothing to share, is refused without a token.
  no_token.render_context.clear();
  EXPECT_EQ(error_of([&] { plan_final_dropmap_pipeline({one}, no_token); }),
            "Final DropMap planner requires a resolved render context token");
}

TEST(FinalDropMapPlanner, RenderContextTokenFollowsEveryRenderingInput) {
  const fs::path dir = fresh_dir("planner_token");
  const fs::path profile = dir / "out.icc";
  // The stream is a temporary that closes here, so the bytes are on disk before the token is built
  // from them.
  std::ofstream(profile, std::ios::binary) << "profile bytes";
  JobSettings job;
  PrintMode mode = default_print_mode(job.device);
  StripCompositorConfig cc;
  cc.output_channel_map = {OutputChannel::C, OutputChannel::M, OutputChannel::Y, OutputChannel::K,
                           OutputChannel::W};
  IccSettings icc;
  icc.enabled = true;
  icc.output_profile = profile.string();
  RipEngineConfig ec;
  ec.n_channels = 5;
  ec.mask_dir = QELVO_MASK_CACHE_DIR;
  ec.channel_roles = {0, 1, 2, 3, 4};
  ec.linear_lut.assign(5, std::vector<float>(256, 1.0f));
  // Built before the LUT is altered. The later checks keep using this engine, so their tokens
  // differ only by what each of them changes.
  const RipEngine engine(ec);
  const std::string token = build_final_dropmap_render_context(job, mode, cc, icc, engine);
  EXPECT_EQ(token.rfind("fdm-render-context-v1:", 0), 0u);
  // The prefix has 22 characters and the 128-bit hash takes 32 hex digits.
  EXPECT_EQ(token.size(), 22u + 32u);
  EXPECT_EQ(build_final_dropmap_render_context(job, mode, cc, icc, engine), token);  // stable

  ec.linear_lut[2][17] = 0.5f;  // one LUT entry
  EXPECT_NE(build_final_dropmap_render_context(job, mode, cc, icc, RipEngine(ec)), token);
  // The new content has the same 13-byte length, so a token that followed only the file size would
  // not notice.
  std::ofstream(profile, std::ios::binary) << "profile byteZ";  // one ICC profile byte
  EXPECT_NE(build_final_dropmap_render_context(job, mode, cc, icc, engine), token);
  // Has to be switched off before the file is removed, since an enabled ICC with a missing profile
  // throws, as the next check shows.
  icc.enabled = false;  // a disabled ICC reads no profile
  fs::remove(profile);
  EXPECT_NO_THROW(build_final_dropmap_render_context(job, mode, cc, icc, engine));
  icc.enabled = true;
  // rfind with position 0 is a prefix test, needed because the message ends with a path that
  // changes from run to run.
  EXPECT_EQ(error_of([&] {
              build_final_dropmap_render_context(job, mode, cc, icc, engine);
            }).rfind("Final DropMap context: cannot open ICC profile: ", 0),
            0u);
  // The profile is still missing at this point, so this message also shows that the configuration
  // is checked before the profile is opened.
  cc.src_dpi = 0;
  EXPECT_EQ(error_of([&] { build_final_dropmap_render_context(job, mode, cc, icc, engine); }),
            "Final DropMap context: incomplete resolved rendering configuration");

  // High half first, each half padded to 16 digits. Without the padding, different pairs could
  // give the same text.
  EXPECT_EQ(format_hash128_hex(1, 0xabc),
            "0000000000000001"
            "0000000000000abc");
}

}  // namespace
