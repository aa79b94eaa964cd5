// Preview effect commands, background hints on a real preview and the AI upscale preview switch
// (with the upscaler run replaced where a test needs it to succeed or to wait).

#include "runtime/previews/preview_effect_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ai/ai_upscale_cache.h"
#include "ai/ai_upscale_plan.h"
#include "ai/background_hints.h"
#include "input/codecs/png_codec.h"
#include "preview_test_support.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_results.h"
#include "runtime/previews/ai_upscale_preview.h"
#include "support/fake_upscaler.h"
#include "runtime/previews/preview_panel.h"
#include "runtime/previews/preview_rows.h"
#include "runtime/previews/processed_effects_state.h"
#include "runtime/previews/processed_previews.h"
#include "runtime/previews/processed_sources.h"
#include "runtime/rip_start/send_to_rip.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;
using ryn::qtui::PreviewImage;

// Returns pixels of four bytes with 255 in each byte, then sets the first byte of each pixel to
// 40, so the picture is one flat colour at full alpha. The width is widened before multiplying,
// which keeps a large size from overflowing 32 bits.
std::vector<std::uint8_t> opaque(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4, 255);
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = 40;
  return px;
}

class EffectTest : public ::testing::Test {
 protected:
  // The order of these members matters. The directory comes first because the two environment
  // settings take their paths from it, and the service comes last so that it is destroyed while
  // the directory and the settings still exist.
  qelvo_test::TempDir dir{"qelvo_effects"};
  qelvo_test::ScopedEnv cache_home{"QELVO_CACHE_HOME", dir.file("cache")};
  qelvo_test::ScopedEnv config_home{"QELVO_CONFIG_HOME", dir.file("config")};
  qelvo_test::PreviewService<> s;

  // A file row with loaded metadata over a real PNG of w x h pixels at 100 DPI.
  PreparationRow add_row(const std::string& id, std::uint32_t w = 200, std::uint32_t h = 100) {
    // The file name is the part of the id after the colon: "file:1" becomes "1.png". The cache
    // test relies on this when it works out the directory of the upscaled file.
    const std::string path = dir.file(id.substr(id.find(':') + 1) + ".png");
    std::string error;
    EXPECT_TRUE(ryn::write_png_rgba(path, w, h, 100.0f, opaque(w, h), &error)) << error;
    PreparationRow row;
    row.id = id;
    row.kind = "file";
    row.title = id;
    row.subtitle = row.thumbnail_path = path;
    s->preparation_rows.push_back(row);
    RuntimeFilePreviewMeta meta;
    meta.source_path = path;
    meta.pixel_width = w;
    meta.pixel_height = h;
    meta.dpi_x = meta.dpi_y = 100.0f;
    // The default 200 x 100 pixels at 100 DPI print as 2 x 1 inches; the later check of 200 DPI
    // after upscaling starts from these 2 inches.
    meta.print_width_in = float(w) / 100.0f;
    meta.print_height_in = float(h) / 100.0f;
    meta.loaded = true;
    // The map gets a copy. The local value still describes the same picture and makes the key of
    // the detail preview below, so its fields must be complete by now.
    s->file_preview_meta[id] = meta;
    // The detail preview is known, so hints have their source pixels.
    preview_state(*s).detail_preview_cache[detail_preview_key(row, meta)] =
        make_preview_image_from_rgba(opaque(w, h), std::int32_t(w), std::int32_t(h), {});
    return row;
  }
  ryn::qtui::CommandResult run(const std::string& id, const std::string& command) {
    return apply_preview_effect_command(*s, id, command);
  }
  RuntimePreviewEffectSettings& record(const std::string& id) {
    // Indexing creates the record when the row has none, so a test may ask for it before any
    // command has run.
    return s->preview_effect_settings[id];
  }
};

TEST_F(EffectTest, TokenTable) {
  add_row("file:1");
  struct Case {
    const char* command;
    bool supported;
    // Stays null for a refused command. The loop must move on before it gets here, as calling an
    // empty function throws.
    std::function<void(const RuntimePreviewEffectSettings&)> check;
  };
  // The cases run in this order on one row and one record, so settings add up, and each check
  // looks at what its own command should have changed. Numbers out of range are pulled in (1
  // becomes 2, 500 becomes 128, 50 percent becomes 0.75), while text that is not wholly a number,
  // such as "8px", is refused. An unknown pattern name still gets a value, but an unknown switch
  // word does not.
  const Case cases[] = {
      {"set_halftone_cell_px:1", true,
       [](auto& r) { EXPECT_EQ(r.settings.halftone_cell_px, 2.0f); }},
      {"set_halftone_cell_px:500", true,
       [](auto& r) { EXPECT_EQ(r.settings.halftone_cell_px, 128.0f); }},
      {"set_halftone_cell_px:nan", false, nullptr},
      {"set_halftone_cell_px:8px", false, nullptr},
      {"set_knockout_color_rgb:1234567", false, nullptr},
      {"set_knockout_color_rgb:ff", true,
       [](auto& r) { EXPECT_EQ(r.settings.knockout_color_rgb, 0x0000FFu); }},
      {"set_background_min_opacity:50", true,
       [](auto& r) { EXPECT_FLOAT_EQ(r.background.min_opacity, 0.75f); }},
      {"set_background_min_opacity:90", true,
       [](auto& r) { EXPECT_FLOAT_EQ(r.background.min_opacity, 0.9f); }},
      {"set_halftone_pattern:sparkles", true,
       [](auto& r) { EXPECT_EQ(r.settings.halftone_pattern, 6); }},
      // The AI runtime is reported available: an AI method keeps its model and device (the
      // fallback without it is the RIP's rule, tested with it).
      {"set_background_ai_model:ai_ben2_base|ben2-large", true,
       [](auto& r) {
         EXPECT_EQ(r.background.method, ryn::BackgroundRemovalMethod::AiBen2Base);
         EXPECT_EQ(r.background.model_path, "ben2-large");
         EXPECT_EQ(r.background.device, "auto");
         // Choosing a model also switches the removal on, both in the row's record and in the
         // settings themselves.
         EXPECT_TRUE(r.background_on && r.background.enabled);
       }},
      {"set_background_ai_model:", true,
       [](auto& r) {
         // An empty model name goes back to Auto and clears the path that the case before it left
         // behind. The removal itself stays on.
         EXPECT_EQ(r.background.method, ryn::BackgroundRemovalMethod::Auto);
         EXPECT_EQ(r.background.model_path, "");
         EXPECT_TRUE(r.background_on);
       }},
      {"set_background_manual_rgb:00ff00", true,
       [](auto& r) {
         EXPECT_TRUE(r.background.has_manual_color);
         EXPECT_EQ(r.background.manual_color_rgb, (std::array<std::uint8_t, 3>{0, 255, 0}));
         // Giving a colour is enough to change the method, with no second command. The six digits
         // are read as red, green and blue: 00ff00 becomes 0, 255, 0.
         EXPECT_EQ(r.background.method, ryn::BackgroundRemovalMethod::ManualColor);
         EXPECT_TRUE(r.background_on);
       }},
      {"set_halftone_enabled:yes", false, nullptr},
      {"set_halftone_enabled:on", true, [](auto& r) { EXPECT_TRUE(r.halftone_on); }},
  };
  for (const Case& c : cases) {
    const ryn::qtui::CommandResult result = run("file:1", c.command);
    // A refusal has the same code and text whatever was wrong with the command, so one check
    // serves all of them.
    if (!c.supported) {
      EXPECT_EQ(result.code, "product_gui_runtime.preview_effect_setting_unsupported") << c.command;
      EXPECT_EQ(result.message, "Unsupported preview effect setting.") << c.command;
      continue;
    }
    EXPECT_EQ(result.status, 0) << c.command;
    EXPECT_EQ(result.code, "product_gui_runtime.preview_effect") << c.command;
    EXPECT_EQ(result.message, preview_settings_applied_message(c.command)) << c.command;
    c.check(record("file:1"));
  }
  // The record and the set of rows with an effect are kept apart; this checks that switching the
  // halftone on in the last case also entered the row in the set.
  EXPECT_EQ(s->preview_effect_rows[kHalftoneRows].count("file:1"), 1u);

  const ryn::qtui::CommandResult missing = run("file:9", "set_halftone_enabled:on");
  EXPECT_EQ(missing.message, "Preview effect target row is missing.");

  add_row("file:2");
  // The row is put into the knockout set by hand, so the test can see that the refused command
  // also takes it out of the effects it already had.
  s->file_preview_meta["file:2"].has_extra_channels = true;
  s->preview_effect_rows[kKnockoutRows].insert("file:2");
  const ryn::qtui::CommandResult spot = run("file:2", "set_halftone_enabled:on");
  EXPECT_EQ(spot.code, "product_gui_runtime.preview_effect_multichannel_unsupported");
  EXPECT_EQ(spot.message, "Preview effects are disabled for spot or extra-channel files.");
  for (const auto& rows : s->preview_effect_rows) EXPECT_EQ(rows.count("file:2"), 0u);
}

TEST_F(EffectTest, HintsOnARealPreview) {
  const PreparationRow row = add_row("file:1", 200, 100);
  ASSERT_EQ(run("file:1", "set_halftone_enabled:on").code, "product_gui_runtime.preview_effect");
  // The row's crop in use: a stroke at (0.5, 0.5) lands at the crop's centre.
  s->file_preview_meta["file:1"].crop = {100, 0, 100, 100};
  // The generation must grow with each change of the hints; it is compared again after the stroke.
  const std::uint64_t before = record("file:1").hint_generation;
  EXPECT_EQ(run("file:1", "add_background_hint:remove:2:0.500000:0.500000:1").code,
            "product_gui_runtime.preview_effect");
  const RuntimePreviewEffectSettings& r = record("file:1");
  ASSERT_EQ(r.background.hint_width, 200u);
  EXPECT_GT(r.hint_generation, before);
  // The stroke is given relative to the crop but stored in pixels of the whole picture: x = 100 +
  // 0.5 * 100 = 150 and y = 0.5 * 100 = 50. The mask is 200 wide, so the index is 50 * 200 + 150 =
  // 10150.
  EXPECT_EQ(r.background.hint_mask[std::size_t(50) * 200 + 150], ryn::kBackgroundHintRemove);
  EXPECT_TRUE(r.background_on);

  ryn::qtui::PreviewSheetItem item;
  item.thumbnail_width_px = 200;
  item.thumbnail_height_px = 100;
  render_row_effect_preview(*s, row, item);
  ASSERT_TRUE(item.hint_overlay_shared_pixels);
  // The overlay covers the crop: the stroke's centre is its centre.
  ASSERT_EQ(item.hint_overlay_width_px, 100u);
  // The same stroke in the overlay, where columns count from the crop's left edge: 150 - 100 = 50
  // in a row 100 wide, which gives index 5050.
  EXPECT_EQ((*item.hint_overlay_shared_pixels)[std::size_t(50) * 100 + 50],
            ryn::kBackgroundHintRemoveOverlay);

  // An unfinished batch repaints only.
  const std::string key =
      processed_cache_key_for_row(*s, row, s->file_preview_meta["file:1"], true);
  // The marker is an entry under a key made up for this test. It vanishes if the command throws
  // the processed images away, and the emptied task list shows whether a new task is started.
  preview_state(*s).processed_preview_images["marker"] = PreviewImage{};
  preview_state(*s).processed_source_tasks.clear();
  const int rebuilds = s.hooks->rebuilds;
  // The trailing 0 says that the stroke goes on. The later command without it counts as final.
  EXPECT_EQ(run("file:1", "add_background_hint_batch:remove:8:0.1,0.1;0.2,0.2:0").code,
            "product_gui_runtime.preview_effect.realtime_hint");
  // Exactly one rebuild is allowed, which brings the new overlay to the view.
  EXPECT_EQ(s.hooks->rebuilds, rebuilds + 1);
  EXPECT_EQ(preview_state(*s).processed_preview_images.count("marker"), 1u);
  EXPECT_TRUE(preview_state(*s).processed_source_tasks.empty());

  // The final batch prepares the processed source under the new key.
  EXPECT_EQ(run("file:1", "add_background_hint_batch:remove:8:0.1,0.1;0.2,0.2").code,
            "product_gui_runtime.preview_effect");
  const std::string new_key =
      processed_cache_key_for_row(*s, row, s->file_preview_meta["file:1"], true);
  // The hints are part of the key, so an image made before the batch cannot be taken for the
  // current one.
  EXPECT_NE(new_key, key);
  ASSERT_EQ(preview_state(*s).processed_source_tasks.count("file:1"), 1u);
  // The path is worked out anew after the command, so the task must already write to the place
  // that the new hints lead to.
  EXPECT_EQ(preview_state(*s).processed_source_tasks.at("file:1").path,
            processed_source_cache_path(*s, row, s->file_preview_meta["file:1"]));

  add_row("file:2");
  const std::uint64_t none = record("file:2").hint_generation;
  run("file:2", "clear_background_hints");
  // Clearing raises the generation by one even when the row had no hints.
  EXPECT_EQ(record("file:2").hint_generation, none + 1);
  // With no mask there is nothing to rescale, and the function says so with false.
  EXPECT_FALSE(rescale_row_background_hints(*s, "file:2"));
}

// ---- AI upscale ---------------------------------------------------------------------------

template <class Done>
bool poll_ai(qelvo_test::PreviewService<>& s, Done done) {
  // Completions are applied before the condition is checked, so it sees their effect. The sleeps
  // add up to at least 30 seconds before the wait is given up.
  for (int i = 0; i < 3000; ++i) {
    s->hooks().apply_ai_upscale_completions(*s);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(EffectTest, AiUpscaleRefusals) {
  add_row("file:1");
  // The two refusals differ. Here the metadata is loaded but source kind 3 cannot be upscaled; the
  // second row fails earlier because its metadata is not loaded.
  s->file_preview_meta["file:1"].source_kind = 3;
  ryn::qtui::CommandResult result = toggle_ai_upscale_preview_for_row(*s, "file:1");
  EXPECT_EQ(result.code, "product_gui_runtime.preview_ai_unavailable");
  EXPECT_EQ(result.message, "AI upscale preview is unavailable.");
  add_row("file:2");
  s->file_preview_meta["file:2"].loaded = false;
  result = toggle_ai_upscale_preview_for_row(*s, "file:2");
  EXPECT_EQ(result.message, "AI upscale target row is missing or has no metadata.");
}

TEST_F(EffectTest, AiUpscaleWithoutAnUpscalerFails) {
  // No program is given, so the variable leads to no upscaler while this object lives.
  qelvo_test::ScopedEnv no_upscaler("RYN_RIP_REALESRGAN_EXE");
  add_row("file:1");
  s->image_processing.ai_upscale_below_dpi = 1.0f;  // the decision is forced anyway
  // The switch fails at once with the reason: no task is started and the row stays off.
  ryn::qtui::CommandResult result = toggle_ai_upscale_preview_for_row(*s, "file:1");
  // The upscaler's own text, then what it means for the picture.
  EXPECT_EQ(result.message, std::string(ryn::kRealEsrganNotFound) +
                                " AI upscale is not installed on this computer: the preview and "
                                "the RIP use the picture's own pixels.");
  EXPECT_EQ(ai_upscale_task_count(*s), 0u);
  EXPECT_FALSE(s->ai_upscale_results["file:1"].enabled);
  // The row must not be left in the set of effect rows either, or it would look switched on
  // without an upscaled picture.
  EXPECT_EQ(s->preview_effect_rows[kAiUpscaleRows].count("file:1"), 0u);
}

TEST_F(EffectTest, AiUpscaleRunsTheUpscalerOnceThenServesTheCache) {
  // Created before the variable that points to its program, and so destroyed after it.
  const qelvo_test::FakeUpscaler fake(dir.path() / "upscaler");
  qelvo_test::ScopedEnv exe("RYN_RIP_REALESRGAN_EXE", fake.exe().string());
  add_row("file:1", 40, 20);
  EXPECT_EQ(toggle_ai_upscale_preview_for_row(*s, "file:1").message, "AI upscale preview started.");
  // The count reaches 0 after a failed run as well, so success is asserted separately through
  // enabled.
  ASSERT_TRUE(poll_ai(s, [&] { return ai_upscale_task_count(*s) == 0; }));
  const RuntimeAiUpscalePreviewState& state = s->ai_upscale_results["file:1"];
  ASSERT_TRUE(state.enabled) << state.error;
  // The result is four times as wide as the source: 4 * 40 = 160.
  EXPECT_EQ(state.image.width, 160);
  EXPECT_EQ(fake.run_count(), 1u);
  EXPECT_EQ(s->runtime_state.log_lines().back(),
            "[OK] AI upscale preview completed: " + state.output_path);
  // The upscaled file lies in a directory derived from the path of the source picture, which is
  // how a later switch finds it again.
  EXPECT_EQ(fs::path(state.output_path).parent_path(),
            fs::path(ryn::ai_upscale_source_cache_dir(dir.file("1.png"))));

  EXPECT_EQ(toggle_ai_upscale_preview_for_row(*s, "file:1").message,
            "AI-upscaled preview disabled.");
  EXPECT_EQ(toggle_ai_upscale_preview_for_row(*s, "file:1").message,
            "AI-upscaled preview loaded from cache.");
  // Still 1 after switching off and on: the second picture came from the file and not from another
  // run.
  EXPECT_EQ(fake.run_count(), 1u);
  EXPECT_EQ(s->ai_upscale_results["file:1"].image.width, 160);
}

// An upscaler run held until released; it writes a 2x PNG of the source size, or, cancelled
// meanwhile, answers cancelled and writes nothing, as the real upscaler does. (Whether the task
// reaches the run before the cancel is up to the scheduler; both ways must leave no file. A test
// that needs the run under way waits for `entered`.)
struct HeldRun {
  std::shared_ptr<std::promise<void>> gate = std::make_shared<std::promise<void>>();
  std::shared_ptr<std::promise<void>> entered_gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> entered = entered_gate->get_future().share();
  // Works once per object. A promise hands out its future a single time and can be fulfilled a
  // single time, so a second call of this method, or a second run of the returned function, would
  // throw. A test that needs two runs makes two objects.
  std::function<ryn::AiUpscaleResult(const ryn::AiUpscaleRequest&)> function() {
    std::shared_future<void> wait = gate->get_future().share();
    // The lambda owns what it waits on and what it signals, so it does not depend on this object
    // while it runs.
    return [wait, entered_gate = entered_gate](const ryn::AiUpscaleRequest& request) {
      // Signalled before the wait, so a test knows that the run has begun while it is still held.
      entered_gate->set_value();
      wait.wait();
      ryn::AiUpscaleResult result;
      if (request.is_cancelled && request.is_cancelled()) {
        result.cancelled = true;
        return result;
      }
      const std::uint32_t w = request.source_width_px * 2;
      const std::uint32_t h = request.source_height_px * 2;
      // The 96 here is just what the file states. The effective DPI checked later comes from the
      // pixels and the print size of the row.
      result.ok = ryn::write_png_rgba(request.output_path, w, h, 96.0f, opaque(w, h));
      result.output_path = request.output_path;
      return result;
    };
  }
};

TEST_F(EffectTest, AiUpscaleSwitchingGenerationsAndSuccess) {
  const PreparationRow row = add_row("file:1");
  set_row_preview_effect(*s, "file:1", kHalftoneRows, true);
  HeldRun first;
  // Must be in place before the switch, which starts the task.
  preview_state(*s).ai_upscale_run = first.function();
  const std::uint64_t g0 = s->ai_upscale_results["file:1"].generation;
  EXPECT_EQ(toggle_ai_upscale_preview_for_row(*s, "file:1").message, "AI upscale preview started.");
  // The run is under way, so the cancelled task still holds the row until the upscaler answers.
  ASSERT_EQ(first.entered.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const std::string key =
      processed_cache_key_for_row(*s, row, s->file_preview_meta["file:1"], true);
  // While the run is under way the key says that it is loading and stands on the fallback source.
  // Effects made from the picture's own pixels are thus kept apart from those made from the
  // upscaled ones.
  EXPECT_NE(key.find("\nloading:1\n"), std::string::npos);
  EXPECT_NE(key.find("fallback-source"), std::string::npos);

  EXPECT_EQ(toggle_ai_upscale_preview_for_row(*s, "file:1").message,
            "AI upscale preview cancelled.");
  // The cancelled run still sits at the gate and its task still counts, so the switch is refused
  // and no second run is started beside it.
  const ryn::qtui::CommandResult busy = toggle_ai_upscale_preview_for_row(*s, "file:1");
  EXPECT_EQ(busy.code, "product_gui_runtime.preview_ai_busy");
  EXPECT_EQ(busy.message, "AI upscale is still finishing for this print.");
  // Starting and cancelling have moved the number on by at least two, so a completion that carries
  // the number of the first start no longer matches.
  EXPECT_GT(s->ai_upscale_results["file:1"].generation, g0 + 1);
  first.gate->set_value();
  ASSERT_TRUE(poll_ai(s, [&] { return ai_upscale_task_count(*s) == 0; }));
  EXPECT_FALSE(s->ai_upscale_results["file:1"].enabled);  // the late completion was dropped

  // Now the run succeeds and its file is the cache.
  HeldRun second;
  preview_state(*s).ai_upscale_run = second.function();
  EXPECT_EQ(toggle_ai_upscale_preview_for_row(*s, "file:1").message, "AI upscale preview started.");
  // The path is known as soon as the run starts. It is kept here to compare with the log line
  // written at the end.
  const std::string output = s->ai_upscale_results["file:1"].output_path;
  second.gate->set_value();
  ASSERT_TRUE(poll_ai(s, [&] { return ai_upscale_task_count(*s) == 0; }));
  const RuntimeAiUpscalePreviewState& state = s->ai_upscale_results["file:1"];
  EXPECT_TRUE(state.enabled);
  EXPECT_EQ(state.image.width, 400);
  EXPECT_EQ(s->runtime_state.log_lines().back(), "[OK] AI upscale preview completed: " + output);
  // The key changes once the upscaled picture is in use, so effects made during loading are not
  // shown for it.
  EXPECT_NE(processed_cache_key_for_row(*s, row, s->file_preview_meta["file:1"], true), key);
  EXPECT_DOUBLE_EQ(effective_dpi_for_row(*s, row), 200.0);  // 400 pixels over 2 inches

  // Off and on again: the file answers at once from the cache, no task starts.
  toggle_ai_upscale_preview_for_row(*s, "file:1");
  EXPECT_EQ(toggle_ai_upscale_preview_for_row(*s, "file:1").message,
            "AI-upscaled preview loaded from cache.");
  EXPECT_EQ(ai_upscale_task_count(*s), 0u);
  EXPECT_TRUE(s->ai_upscale_results["file:1"].enabled);
}

// A RIP of a row with AI upscale waits for the run, then reads the upscaled file, page 0 of 1.
TEST_F(EffectTest, AiUpscaleBecomesTheRipSourceOnceDone) {
  const PreparationRow row = add_row("file:1");
  // A copy taken before anything is switched on. It goes into each call below, so a different
  // answer comes from the upscale state and not from the metadata.
  const RuntimeFilePreviewMeta meta = s->file_preview_meta["file:1"];
  RipSourceResolution source = resolve_rip_job_source(*s, row, meta);
  EXPECT_EQ(source.path, row.subtitle);
  EXPECT_FALSE(source.uses_ai_upscale);

  HeldRun run;
  preview_state(*s).ai_upscale_run = run.function();
  ASSERT_EQ(toggle_ai_upscale_preview_for_row(*s, "file:1").message, "AI upscale preview started.");
  // While the run is under way the answer is an error and not the row's own file, so a RIP cannot
  // start from the wrong pixels.
  EXPECT_EQ(resolve_rip_job_source(*s, row, meta).error, "RIP is waiting for AI upscale to finish.");
  run.gate->set_value();
  ASSERT_TRUE(poll_ai(s, [&] { return ai_upscale_task_count(*s) == 0; }));
  ASSERT_TRUE(s->ai_upscale_results["file:1"].enabled);

  source = resolve_rip_job_source(*s, row, meta);
  // The error is checked first: the same row and metadata that had to wait a moment ago must now
  // resolve.
  EXPECT_TRUE(source.error.empty()) << source.error;
  EXPECT_EQ(source.path, s->ai_upscale_results["file:1"].output_path);
  EXPECT_EQ(source.page_index, 0);
  EXPECT_EQ(source.page_count, 1);
  EXPECT_TRUE(source.uses_ai_upscale);

  // Switched off, the row rips its own file again.
  toggle_ai_upscale_preview_for_row(*s, "file:1");
  source = resolve_rip_job_source(*s, row, meta);
  EXPECT_EQ(source.path, row.subtitle);
  EXPECT_FALSE(source.uses_ai_upscale);
}

TEST_F(EffectTest, RemovedRowLeavesNoStateAndItsUpscaleFileGoes) {
  add_row("file:1");
  HeldRun run;
  preview_state(*s).ai_upscale_run = run.function();
  toggle_ai_upscale_preview_for_row(*s, "file:1");
  // Read before the row's state is erased, since the path is kept there.
  const std::string output = s->ai_upscale_results["file:1"].output_path;
  // The row, its result and its cache entry are removed by hand while the run is held, so the
  // completion arrives for a row that is gone.
  s->preparation_rows.clear();
  s->ai_upscale_results.erase("file:1");
  preview_state(*s).runtime_cache_files.erase("file:1");
  run.gate->set_value();
  ASSERT_TRUE(poll_ai(s, [&] { return ai_upscale_task_count(*s) == 0; }));
  // Uses count because indexing would create the entry. A late completion must not bring back the
  // state of a removed row.
  EXPECT_EQ(s->ai_upscale_results.count("file:1"), 0u);
  // No row owns the file any more, so it must not stay on disk after the completion has been
  // handled.
  EXPECT_FALSE(fs::exists(output));
}

}  // namespace
