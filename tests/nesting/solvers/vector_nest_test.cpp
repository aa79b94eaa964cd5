/*
 * Runs nest_vector_sheets from request to finished layout, mostly with a backend put in through
 * the options, so that a test can see what the solver receives, hold it back or replace its
 * answer. The tests follow a nest through its stages: the check of the request, the layout,
 * placement and contour caches, the search, and the comparison with the rectangle layout. The
 * caches are shared by the tests of the process, so nest ids, source ids and quantities are chosen
 * to make a lookup hit or miss on purpose. The grouped backend is also called directly, and both
 * backends are run on real artwork whose placed contours must not overlap.
 */
#include "nesting/solvers/vector_nest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/logger.h"
#include "input/decode/image_loader.h"
#include "nesting/box_nest.h"
#include "nesting/clipper_check.h"
#include "nesting/contour_layout_check.h"
#include "nesting/gang_sheet_designs.h"  // tests/nesting
#include "nesting/solvers/contour_backend.h"
#include "nesting/solvers/grouped_vector_backend.h"
#include "nesting/vector_nest_cache.h"
#include "support/wait_until.h"

namespace ryn {
namespace {

using gui::runtime::ProductGuiNestingPreviewCompletion;

// A source with an in-memory RGBA disc (alpha outside the disc is 0).
NestSource disc_source(const std::string& id, std::uint32_t size, float inches, int qty) {
  // Both the source size and the in-memory size are set to the same value, so contour coordinates
  // need no scaling, and no image file is needed.
  NestSource s;
  s.source_id = id;
  s.title = id + " title";
  s.width_in = inches;
  s.height_in = inches;
  s.quantity = qty;
  s.source_width_px = size;
  s.source_height_px = size;
  s.rgba_width = size;
  s.rgba_height = size;
  s.rgba_pixels.assign(std::size_t{size} * size * 4, 0);
  const double r = size / 2.0;
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      // Pixels are tested at their centres against a radius one pixel short of the half size,
      // which leaves a transparent rim: the contour has to come from the alpha, not from the image
      // border.
      if (std::hypot(x + 0.5 - r, y + 0.5 - r) <= r - 1) {
        s.rgba_pixels[(std::size_t{y} * size + x) * 4 + 3] = 255;
      }
    }
  }
  return s;
}

NestLayoutRequest request_of(std::vector<NestSource> sources, const std::string& nest_id) {
  // The title becomes "Nest " plus the id; the log texts expected below are built from it. The
  // sheet is 12 x 40 in with a 0.25 in gap unless a test changes it.
  NestLayoutRequest r;
  r.nest_id = nest_id;
  r.title = "Nest " + nest_id;
  r.job_settings.sheet_width_in = 12.0f;
  r.job_settings.max_length_in = 40.0f;
  r.job_settings.nesting_gap_in = 0.25f;
  r.sources = std::move(sources);
  return r;
}

VectorNestOptions fast() {
  VectorNestOptions o;
  // A short budget keeps the tests quick. Layouts may then vary with the speed of the machine, so
  // the tests using it check limits and counts, or compare layouts that share one placement.
  o.solver_time_budget_ms = 100;
  return o;
}

TEST(VectorNest, RefusalTexts) {
  struct Case {
    const char* name;
    NestLayoutRequest request;
    std::string error;
  };
  NestLayoutRequest empty = request_of({}, "e");
  empty.job_settings.sheet_margin_left_in = 50.0f;  // the source check comes first
  // 6 + 6 in of margins use up the whole 12 in sheet, the exact limit at which no width is left.
  NestLayoutRequest margins = request_of({disc_source("a", 16, 1, 1)}, "m");
  margins.job_settings.sheet_margin_left_in = 6.0f;
  margins.job_settings.sheet_margin_right_in = 6.0f;
  NestLayoutRequest nan = request_of({disc_source("a", 16, 1, 1)}, "n");
  nan.sources[0].height_in = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"empty", empty, "Nest has no source files."},
      {"margins", margins, "Sheet margins leave no printable width."},
      {"nan", nan, "Nest source has invalid print size: a title"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cache may already hold entries of other tests, so its size is compared before and after
    // instead of with zero: a refused request must not add a placement.
    const std::size_t placements = placement_cache_size();
    const ProductGuiNestingPreviewCompletion out = nest_vector_sheets(c.request, fast());
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, c.error);
    // A refusal still carries a filled report, so a caller can read the mode even when there is no
    // layout.
    EXPECT_TRUE(out.report.present);
    EXPECT_EQ(out.report.mode, "mixed");
    EXPECT_EQ(placement_cache_size(), placements);
  }

  struct BackendCase {
    const char* name;
    ExperimentalContourBackendResult result;
    std::string error;
  };
  ExperimentalContourBackendResult failed;
  failed.error = "E";
  // The backend reports success, but its only copy belongs to a source the request does not have.
  // Such a copy is left out, which leaves no sheet at all.
  ExperimentalContourBackendResult stranger;
  stranger.ok = true;
  stranger.sheets.resize(1);
  stranger.sheets[0].placements.resize(1);
  stranger.sheets[0].placements[0].part_id = "nobody";
  stranger.sheets[0].placements[0].box_w = 1;
  stranger.sheets[0].placements[0].box_h = 1;
  // Success with no sheets but a list of unplaced copies is told apart from the case above and has
  // its own message.
  ExperimentalContourBackendResult none_placed;
  none_placed.ok = true;
  none_placed.unplaced = {{"a#1", "a", "too big"}};
  const BackendCase backend_cases[] = {
      {"failed", failed, "Vector contour backend failed: E"},
      {"failed silently", ExperimentalContourBackendResult{}, "Vector contour backend failed."},
      {"unknown sources", stranger, "Vector nest produced no sheets."},
      {"nothing placed", none_placed, "Vector nest has no placed items."},
  };
  int run = 0;
  for (const BackendCase& c : backend_cases) {
    SCOPED_TRACE(c.name);
    VectorNestOptions options;
    options.backend = [&](const ExperimentalContourBackendRequest&,
                          const ExperimentalContourBackendCallbacks&) { return c.result; };
    // Each case gets its own nest id, b0 to b3, so that no case is a repeat of another nest.
    NestLayoutRequest request = request_of({disc_source("a", 16, 1, 1)}, "b" + std::to_string(run++));
    const ProductGuiNestingPreviewCompletion out = nest_vector_sheets(request, options);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, c.error);
  }
}

// Three requests go down the cache levels: the same request again is answered by the layout cache,
// new titles need a new layout but not a new placement, and another nest reuses only the contours.
// The test depends on this order, since each step relies on what the first run stored.
TEST(VectorNest, RepeatIsALayoutHitAndATitleChangeAPlacementHit) {
  NestLayoutRequest request =
      request_of({disc_source("a", 32, 2.0f, 3), disc_source("b", 24, 1.5f, 2)}, "cache");
  request.max_preview_sheets = 2;
  ExperimentalContourBackendRequest seen;
  VectorNestOptions options = fast();
  options.backend = [&](const ExperimentalContourBackendRequest& r,
                        const ExperimentalContourBackendCallbacks& c) {
    // Keeps the request as the backend gets it, then runs the real solver, so the settings derived
    // from the job can be checked below.
    seen = r;
    return run_experimental_contour_backend(r, c);
  };
  const ProductGuiNestingPreviewCompletion first = nest_vector_sheets(request, options);
  ASSERT_TRUE(first.ok) << first.error;
  const auto& n1 = first.report.counters;
  EXPECT_EQ(n1[24], 1u);
  EXPECT_EQ(n1[28], 1u);
  EXPECT_EQ(n1[29], 1u);
  EXPECT_EQ(n1[25], 1u);
  EXPECT_EQ(n1[17], 2u);
  // The 3 + 2 copies asked for; counter 47 shows the same 5 after the nest, so all of them were
  // placed.
  EXPECT_EQ(n1[18], 5u);
  EXPECT_EQ(n1[31], 2u);
  EXPECT_EQ(n1[44], 2u);
  EXPECT_EQ(n1[47], 5u);
  EXPECT_EQ(first.report.backend_name, "experimental-contour-native");
  EXPECT_EQ(seen.settings.default_rotations,
            (std::vector<double>{0, 45, 90, 135, 180, 225, 270, 315}));
  EXPECT_EQ(seen.settings.max_candidates, 10000u);
  EXPECT_DOUBLE_EQ(seen.settings.sheet_w, 12.0);
  EXPECT_DOUBLE_EQ(seen.settings.placement_step, 0.125);
  EXPECT_EQ(seen.settings.max_sheets, kNestMaxSheets);  // not the preview sheets asked for

  const ProductGuiNestingPreviewCompletion again = nest_vector_sheets(request, options);
  ASSERT_TRUE(again.ok);
  EXPECT_TRUE(again.report.layout_cache_hit);
  EXPECT_EQ(again.report.counters[23], 1u);
  EXPECT_EQ(again.report.counters[20], 0u);
  EXPECT_EQ(again.preview_sheets.size(), first.preview_sheets.size());

  // Titles are part of what makes a layout the same but not of what makes a placement the same.
  // The copies keep their places while sheet titles and display names must come from the new
  // request.
  NestLayoutRequest renamed = request;
  renamed.title = "Renamed";
  renamed.sources[0].title = "New a";
  const ProductGuiNestingPreviewCompletion hit = nest_vector_sheets(renamed, options);
  ASSERT_TRUE(hit.ok) << hit.error;
  EXPECT_FALSE(hit.report.layout_cache_hit);
  EXPECT_TRUE(hit.report.placement_cache_hit);
  EXPECT_EQ(hit.report.counters[27], 1u);
  EXPECT_EQ(hit.report.counters[24], 1u);
  // A placement hit passes over the contour stage altogether, so neither of the two contour
  // counters moves.
  EXPECT_EQ(hit.report.counters[19] + hit.report.counters[20], 0u);
  EXPECT_TRUE(hit.preview_sheets[0].title.starts_with("Renamed #1"));
  for (const Sheet& sheet : hit.layout.sheets) {
    for (const SheetItem& item : sheet.items) {
      EXPECT_EQ(item.display_name, item.source_id == "a" ? "New a" : "b title");
    }
  }

  // Another nest with the same sources finds its contours in the contour cache.
  NestLayoutRequest other = request;
  other.nest_id = "cache-2";
  // The new quantity makes it a different placement problem, while the pixels, and with them the
  // contours, are unchanged.
  other.sources[1].quantity = 1;
  const ProductGuiNestingPreviewCompletion contours = nest_vector_sheets(other, options);
  ASSERT_TRUE(contours.ok);
  EXPECT_EQ(contours.report.counters[19], 2u);
  EXPECT_EQ(contours.report.counters[20], 0u);
}

// The preview of a nest (8 preview sheets) and its RIP (40) lay it out once between them: the one
// that comes while the other searches waits for that search, hearing its progress, and takes its
// placement, whichever number of preview sheets each asks for. A nest of more sheets than the
// preview shows is laid out whole for the preview too: its layout is the one the RIP rips.
TEST(VectorNest, APreviewAndARipOfOneNestMakeOneLayoutBetweenThem) {
  NestLayoutRequest preview = request_of({disc_source("p", 24, 1.0f, 3)}, "one-layout");
  // Two 1 in discs with their gap need 2.25 in, so a 1.5 x 1.5 in sheet holds just one.
  preview.job_settings.sheet_width_in = 1.5f;  // one disc a sheet: three sheets
  preview.job_settings.max_length_in = 1.5f;
  preview.max_preview_sheets = 2;
  NestLayoutRequest rip = preview;
  rip.max_preview_sheets = 40;
  // Counts the calls of the backend. Only the first call waits to be released; a second search
  // would run straight through and show up in the count.
  std::atomic<int> searches{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  VectorNestOptions options = fast();
  options.backend = [&](const ExperimentalContourBackendRequest& r, const ExperimentalContourBackendCallbacks& c) {
    if (++searches == 1) released.wait();
    return run_experimental_contour_backend(r, c);
  };
  std::atomic<int> heard{0};
  // Set on the RIP request only, after the copy was made, so anything heard here comes by way of
  // the RIP's nest. Reports for another number of copies are not counted.
  rip.progress = [&](const NestProgress& p) {
    if (p.copies == 3) ++heard;
  };
  auto shown = std::async(std::launch::async, [&] { return nest_vector_sheets(preview, options); });
  // The RIP may start only once the preview is inside its search; otherwise either of them could
  // be the one that searches.
  ASSERT_TRUE(qelvo_test::wait_until([&] { return searches.load() == 1; }));
  auto ripped = std::async(std::launch::async, [&] { return nest_vector_sheets(rip, options); });
  // The RIP's nest waits, hearing the preview's search (a fault would have it search at once).
  EXPECT_TRUE(qelvo_test::wait_until([&] { return heard.load() > 0 || searches.load() > 1; }));
  // Released only after the RIP has been seen waiting. Released earlier, the preview could finish
  // first and the RIP would take a stored placement without ever having waited.
  release.set_value();
  const ProductGuiNestingPreviewCompletion a = shown.get();
  const ProductGuiNestingPreviewCompletion b = ripped.get();
  ASSERT_TRUE(a.ok) << a.error;
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(searches.load(), 1);
  EXPECT_GT(heard.load(), 0);
  EXPECT_TRUE(b.report.placement_cache_hit);
  EXPECT_TRUE(a.layout.unplaced.empty());
  ASSERT_EQ(a.layout.sheets.size(), 3u);
  ASSERT_EQ(b.layout.sheets.size(), 3u);
  // The number of preview sheets limits only what is shown: the preview asks for 2 and still has
  // all 3 sheets in its layout, while the RIP's limit of 40 leaves its 3 as they are.
  EXPECT_EQ(a.preview_sheets.size(), 2u);
  EXPECT_EQ(b.preview_sheets.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    // Lengths and positions are compared exactly, since both layouts are built from one placement
    // and not from two similar searches.
    EXPECT_EQ(a.layout.sheets[i].length_in, b.layout.sheets[i].length_in);
    ASSERT_EQ(a.layout.sheets[i].items.size(), b.layout.sheets[i].items.size());
    for (std::size_t k = 0; k < a.layout.sheets[i].items.size(); ++k) {
      EXPECT_EQ(a.layout.sheets[i].items[k].x_in, b.layout.sheets[i].items[k].x_in);
      EXPECT_EQ(a.layout.sheets[i].items[k].y_in, b.layout.sheets[i].items[k].y_in);
    }
  }
}

// Collects the process log lines written while it lives.
class LogLines {
 public:
  LogLines() {
    id_ = Logger::instance().add_sink([this](LogLevel, const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~LogLines() { Logger::instance().remove_sink(id_); }
  std::size_t count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts lines, not occurrences: a line that holds the text twice counts once.
    return static_cast<std::size_t>(std::count_if(
        lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
  }

 private:
  std::uint64_t id_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

double total_length(const NestLayoutResult& layout) {
  // Adds the lengths of the sheets along the roll. The lengths are floats, hence the small
  // tolerance wherever two totals are compared.
  double length = 0.0;
  for (const Sheet& sheet : layout.sheets) length += sheet.length_in;
  return length;
}

// The rectangle layout a mixed nest compares itself with, aligned as the nest aligns its sheets.
NestLayoutResult aligned_rectangle_layout(const NestLayoutRequest& request) {
  const JobSettings job = request.job_settings;
  // A fresh generator with the seed the nest itself uses: the rectangle layout depends on the
  // random sequence, so another seed, or a generator used before, could give a different
  // reference.
  std::mt19937 rng(kVectorNestRectangleSeed);
  NestLayoutResult rectangles = rectangle_nest_layout(
      request, job, job.sheet_width_in, static_cast<std::int32_t>(request.max_preview_sheets), &rng);
  // Aligning moves the copies on the sheet; without it the positions could not be compared with
  // those of the finished nest.
  for (Sheet& sheet : rectangles.sheets) sheet = align_sheet_items(sheet, job, job.sheet_width_in);
  return rectangles;
}

// A mixed nest never takes more film than the rectangle layout of the same copies: a search that
// ends longer (here a backend that stands every copy in one column) is replaced by that layout,
// whose copies keep their sources, sizes and turns; a search that ends shorter keeps its own. The
// log says which layout was used.
TEST(VectorNest, ALongerContourLayoutGivesWayToTheRectangleLayout) {
  const auto column = [](double step) {
    return [step](const ExperimentalContourBackendRequest& r,
                  const ExperimentalContourBackendCallbacks&) {
      ExperimentalContourBackendResult out;
      out.ok = true;
      out.sheets.resize(1);
      double y = 0.0;
      for (const ContourPart& part : r.parts)
        for (int k = 0; k < part.qty; ++k) {
          ContourPlacement p;
          // Each copy needs an id of its own, while the part id has to stay that of the source so
          // that the nest can find the artwork again.
          p.copy_id = part.id + "_" + std::to_string(k);
          p.part_id = part.id;
          p.box_w = part.render_w;
          p.box_h = part.render_h;
          p.box_y = y;
          y += step * (part.render_h + r.settings.gap);
          out.sheets[0].placements.push_back(p);
        }
      return out;
    };
  };
  NestLayoutRequest request =
      request_of({disc_source("a", 32, 2.0f, 3), disc_source("b", 24, 1.5f, 4)}, "film");
  // Taken before the nest runs, as the layout that should win against the column.
  const NestLayoutResult rectangles = aligned_rectangle_layout(request);
  ASSERT_EQ(rectangles.sheets.size(), 1u);
  {
    // The log is collected per block, so the lines of the first nest are not counted for the
    // second.
    LogLines log;
    VectorNestOptions options;
    options.backend = column(1.0);  // 13.5 in: 3 x 2 + 4 x 1.5 + 6 gaps of 0.25
    const ProductGuiNestingPreviewCompletion out = nest_vector_sheets(request, options);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(log.count("Vector nest \"Nest film\": contour layout 1 sheet 12.000 x 13.500 in, "
                        "rectangle layout 1 sheet 12.000 x "),
              1u);
    EXPECT_EQ(log.count("; using the rectangle layout."), 1u);
    ASSERT_EQ(out.layout.sheets.size(), 1u);
    EXPECT_FLOAT_EQ(out.layout.sheets[0].length_in, rectangles.sheets[0].length_in);
    EXPECT_LT(out.layout.sheets[0].length_in, 13.5f);
    ASSERT_EQ(out.layout.sheets[0].items.size(), 7u);
    // Copies are compared by index: the nest must take over the rectangle layout in its own order,
    // not merely one of the same length.
    for (std::size_t i = 0; i < 7; ++i) {
      const SheetItem& got = out.layout.sheets[0].items[i];
      const SheetItem& want = rectangles.sheets[0].items[i];
      EXPECT_EQ(got.source_id, want.source_id);
      EXPECT_EQ(got.image_path, want.image_path);
      EXPECT_EQ(got.rotated, want.rotated);
      EXPECT_FLOAT_EQ(got.x_in, want.x_in);
      EXPECT_FLOAT_EQ(got.y_in, want.y_in);
      EXPECT_FLOAT_EQ(got.width_in, want.width_in);
      // The printed size stays that of the source, 2.0 or 1.5 in, whichever way the copy is
      // turned.
      EXPECT_FLOAT_EQ(got.content_width_in, got.source_id == "a" ? 2.0f : 1.5f);
    }
    EXPECT_EQ(out.report.counters[47], 7u);
  }
  {
    // Every copy at the top, on one another: 2 in, shorter than any rectangle layout. (One copy
    // more, so that the placement cache does not answer.)
    request.sources[1].quantity = 5;
    LogLines log;
    VectorNestOptions options;
    options.backend = column(0.0);
    const ProductGuiNestingPreviewCompletion out = nest_vector_sheets(request, options);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(log.count("; using the contour layout."), 1u);
    // The reference is worked out again because the request now has 8 copies instead of 7.
    EXPECT_LT(out.layout.sheets[0].length_in, aligned_rectangle_layout(request).sheets[0].length_in);
  }
}

// The gang sheet of four designs (15 copies, 22 in roll, 0.25 in gap) by contours never takes
// more film than by rectangles.
TEST(VectorNest, TheGangSheetByContoursTakesNoMoreFilmThanByRectangles) {
  NestLayoutRequest request = request_of(test::gang_sheet_sources(), "gang");
  request.job_settings.sheet_width_in = 22.0f;
  request.job_settings.max_length_in = 120.0f;
  // Uses the same sheet settings as the nest, so they have to be set on the request before this
  // call.
  const NestLayoutResult rectangles = aligned_rectangle_layout(request);
  const ProductGuiNestingPreviewCompletion out = nest_vector_sheets(request, fast());
  ASSERT_TRUE(out.ok) << out.error;
  // Checked before the lengths: a layout that left copies off could look shorter without being
  // better.
  EXPECT_TRUE(out.layout.unplaced.empty());
  EXPECT_LE(out.layout.sheets.size(), rectangles.sheets.size());
  EXPECT_LE(total_length(out.layout), total_length(rectangles) + 1e-4);
}

// Stopped before its search has a layout, a contour nest is the rectangle layout of its copies,
// which its first progress report already names as the best. A stopped layout depends on when
// the stop came and is not cached: the same nest again is searched afresh.
TEST(VectorNest, AStoppedNestKeepsTheRectangleLayoutAndIsNotCached) {
  // 3 x 2 in and 4 x 1.5 in discs, 7 copies in all, under source ids no other test uses.
  NestLayoutRequest request =
      request_of({disc_source("s1", 32, 2.0f, 3), disc_source("s2", 24, 1.5f, 4)}, "stopped");
  const NestLayoutResult rectangles = aligned_rectangle_layout(request);
  std::mutex mutex;
  std::vector<NestProgress> reports;
  request.progress = [&](const NestProgress& p) {
    // Reports may come from the threads of the search, so the list is filled under a lock. It is
    // read without one below, after the nest has returned.
    std::lock_guard<std::mutex> lock(mutex);
    reports.push_back(p);
  };
  // Asks for the stop from the first poll on, so the search cannot finish a single layout and the
  // rectangle layout is all there is. Unlike a cancel, a stop still ends with a usable result.
  request.stop = [] { return true; };
  {
    LogLines log;
    const ProductGuiNestingPreviewCompletion out = nest_vector_sheets(request, fast());
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(log.count("Vector nest \"Nest stopped\": stopped before the contour search had a "
                        "layout; using the rectangle layout."),
              1u);
    ASSERT_EQ(out.layout.sheets.size(), rectangles.sheets.size());
    ASSERT_EQ(out.layout.sheets[0].items.size(), rectangles.sheets[0].items.size());
    for (std::size_t i = 0; i < rectangles.sheets[0].items.size(); ++i) {
      EXPECT_EQ(out.layout.sheets[0].items[i].source_id, rectangles.sheets[0].items[i].source_id);
      EXPECT_FLOAT_EQ(out.layout.sheets[0].items[i].x_in, rectangles.sheets[0].items[i].x_in);
      EXPECT_FLOAT_EQ(out.layout.sheets[0].items[i].y_in, rectangles.sheets[0].items[i].y_in);
    }
  }
  ASSERT_FALSE(reports.empty());
  // The first report counts the copies, 3 + 4, before the search has placed anything.
  EXPECT_EQ(reports.front().copies, 7u);
  EXPECT_TRUE(reports.front().best_is_rectangles);
  EXPECT_NEAR(reports.front().best_length_in, total_length(rectangles), 1e-4);

  // With the callbacks gone the nest is otherwise the same request, so a stored layout or
  // placement would be found. Both flags must be false, which shows that the stopped result was
  // not kept.
  request.stop = {};
  request.progress = {};
  const ProductGuiNestingPreviewCompletion again = nest_vector_sheets(request, fast());
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_FALSE(again.report.layout_cache_hit);
  EXPECT_FALSE(again.report.placement_cache_hit);
}

TEST(VectorNest, CancellationLeavesTheContoursCached) {
  // The ids are used by this test alone. A contour of c2 left in the shared cache by another test
  // would make the last check fail.
  NestLayoutRequest request =
      request_of({disc_source("c1", 20, 1.0f, 1), disc_source("c2", 22, 1.0f, 1)}, "cancel");
  // The counter makes the moment of the cancel exact: polls 1 to 5 answer no, the sixth and later
  // ones yes. A poll added to or taken from the nest before the second source shifts that moment,
  // and the number has to follow.
  std::atomic<int> polls{0};
  // Polls: start, layout lookup, placement lookup, first source, after its extraction, then the
  // second source's poll cancels.
  request.cancel = [&] { return ++polls > 5; };
  const ProductGuiNestingPreviewCompletion out = nest_vector_sheets(request, fast());
  EXPECT_FALSE(out.ok);
  // A cancel is not an error: the nest ends without a message and only the report's flag tells
  // what happened.
  EXPECT_TRUE(out.error.empty());
  EXPECT_TRUE(out.report.cancelled);
  EXPECT_TRUE(out.layout.sheets.empty());
  CoverageContour cached;
  // Work finished before the cancel is kept, so a later nest need not extract the first contour
  // again; the second source was never reached.
  EXPECT_TRUE(find_cached_contour(contour_cache_key(request.sources[0]), cached));
  EXPECT_FALSE(find_cached_contour(contour_cache_key(request.sources[1]), cached));
}

TEST(VectorNest, ContourCropOfScaledPixels) {
  // The crop is given in source pixels, but the contour is taken from the decoded pixels, which
  // may be fewer. Here the factor is 200 / 1000 = 0.2 both ways, so {10, 20, 100, 50} becomes {2,
  // 4, 20, 10}.
  NestSource s;
  s.source_width_px = 1000;
  s.source_height_px = 500;
  s.rgba_width = 200;
  s.rgba_height = 100;
  s.crop = {10, 20, 100, 50};
  EXPECT_EQ(rgba_contour_crop(s), (PixelCrop{2, 4, 20, 10}));
  s.rgba_width = 1000;
  s.rgba_height = 500;
  // At equal sizes the crop is passed on as it is.
  EXPECT_EQ(rgba_contour_crop(s), s.crop);
  s.crop = {};
  EXPECT_EQ(rgba_contour_crop(s), PixelCrop{});
  s.crop = {10, 20, 100, 50};
  // With a source width of zero there is no scale to work out, so no crop is applied.
  s.source_width_px = 0;
  EXPECT_EQ(rgba_contour_crop(s), PixelCrop{});
}

TEST(VectorNest, PreviewRingSimplificationBand) {
  const auto circle = [](int n) {
    NestPolygon ring;
    for (int i = 0; i < n; ++i) {
      const double a = i * 2 * M_PI / n;
      ring.push_back({5 + 5 * std::cos(a), 5 + 5 * std::sin(a)});
    }
    return ring;
  };
  // Only rings in a middle band are reduced: 150 vertices stay as they are, 250 come down to at
  // most 192, and 500 are left alone. The tested sizes put the upper end of the band between 250
  // and 500.
  EXPECT_EQ(simplify_preview_ring(circle(500)).size(), 500u);
  EXPECT_LE(simplify_preview_ring(circle(250)).size(), 192u);
  EXPECT_EQ(simplify_preview_ring(circle(150)).size(), 150u);
}

TEST(GroupedVectorBackend, SourceAtomicEmptyAndSharedGroups) {
  ExperimentalContourBackendRequest request;
  request.settings.sheet_w = 10;
  request.settings.max_length = 30;
  request.settings.gap = 0.25;
  request.solver_time_budget_ms = 100;
  // A 2 x 1 in rectangle, four copies: simple enough to be solved within the short budget, and
  // reused below as the shape that two sources share.
  ContourPart part;
  part.id = "a.png";
  part.contour = {{0, 0}, {2, 0}, {2, 1}, {0, 1}};
  part.render_w = 2;
  part.render_h = 1;
  part.qty = 4;
  request.parts = {part};
  ExperimentalContourBackendResult r = gui::calculate_grouped_vector_rows_backend(request, {});
  ASSERT_TRUE(r.ok) << r.error;
  // The name joins the grouping and the solver that worked inside it, so a report shows both.
  EXPECT_EQ(r.backend_name, "grouped-vector-source-atomic/experimental-contour-native");
  EXPECT_TRUE(r.backend_summary.starts_with("groups=1 group_sheets=")) << r.backend_summary;
  EXPECT_NE(r.backend_summary.find(" source_atomic=1"), std::string::npos);

  // With no parts there are no groups: the run fails with its own message, and the summary says
  // that the block solver was skipped instead of run on nothing.
  request.parts.clear();
  r = gui::calculate_grouped_vector_rows_backend(request, {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Grouped vector backend produced no sheets.");
  EXPECT_TRUE(r.backend_summary.starts_with("groups=0 group_sheets=0 row_blocks=0"));
  EXPECT_NE(r.backend_summary.find(" block_solver=skipped"), std::string::npos);

  // Same contour, size and quantity under another id. The group is solved once, which is the one
  // miss, and the second source takes that solution, which is the one hit.
  ContourPart twin = part;
  twin.id = "b.png";
  request.parts = {part, twin};
  r = gui::calculate_grouped_vector_rows_backend(request, {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.backend_summary.find(" group_cache_hits=1 group_cache_misses=1"), std::string::npos)
      << r.backend_summary;
  std::size_t twins = 0;
  for (const ContourSheet& sheet : r.sheets) {
    for (const ContourPlacement& p : sheet.placements) {
      if (p.part_id == "b.png") {
        // A shared solution has to be relabelled for each source: copies that kept the ids of
        // a.png would count for the wrong artwork.
        EXPECT_TRUE(p.copy_id.starts_with("b.png#grouped:"));
        ++twins;
      }
    }
    // The limit is slightly above zero because contours that only touch can show a tiny overlap
    // from rounding.
    EXPECT_LT(test::check_layout(sheet, 0.25).worst_overlap_sq_in, 1e-6);
  }
  // All four copies of the second source are there, so sharing a solution does not lose any.
  EXPECT_EQ(twins, 4u);

  // Cancelled from the first poll on. The request still holds both parts, so the failure comes
  // from the cancel, and the summary holds nothing else.
  ExperimentalContourBackendCallbacks cancel;
  cancel.cancel = [] { return true; };
  r = gui::calculate_grouped_vector_rows_backend(request, cancel);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.backend_summary, "cancelled=1");
  EXPECT_TRUE(r.counters.cancelled);
}

// Alpha PNGs of Debian's openclipart-png, small enough to decode quickly.
std::vector<std::filesystem::path> artwork(std::size_t count) {
  namespace fs = std::filesystem;
  std::vector<fs::path> all;
  // With an error code a missing directory gives an empty list instead of an exception, and the
  // test can then skip itself.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/share/openclipart/png/animals", ec)) {
    if (e.path().extension() == ".png" && e.file_size() < 60000) all.push_back(e.path());
  }
  // A directory is listed in no fixed order; sorting before the cut makes repeated runs on the
  // same files take the same artwork.
  std::sort(all.begin(), all.end());
  if (all.size() > count) all.resize(count);
  return all;
}

// The parameter is true for the grouped backend and false for the mixed one.
class RealArtwork : public ::testing::TestWithParam<bool> {};

TEST_P(RealArtwork, NestsWithoutCollisions) {
  const auto files = artwork(5);
  if (files.size() < 3) GTEST_SKIP() << "openclipart-png is not installed";
  const bool grouped = GetParam();
  std::vector<NestSource> sources;
  double artwork_area = 0.0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    NestSource s;
    s.source_id = "art" + std::to_string(i);
    s.title = files[i].filename().string();
    // Only the path and the print size are given, no pixels, so these sources also go through the
    // decoding of real files, unlike the discs above.
    s.image_path = files[i].string();
    s.width_in = 2.5f;
    s.height_in = 2.0f;
    s.quantity = 2;
    sources.push_back(s);
  }
  // A nest id per mode keeps the two runs apart in the shared caches.
  NestLayoutRequest request = request_of(sources, grouped ? "art-grouped" : "art-mixed");
  request.grouped = grouped;
  request.job_settings.sheet_width_in = 10.0f;
  std::vector<ContourSheet> placed_sheets;
  ExperimentalContourBackendRequest backend_request;
  ExperimentalContourBackendResult backend_result;
  VectorNestOptions options = fast();
  // Keeps copies of what went into and came out of the backend: the finished layout holds items
  // with sizes and positions, while the collision checks need the placed contours. The mode has to
  // select the backend here, because the one given in the options is used as it is.
  options.backend = [&](const ExperimentalContourBackendRequest& r,
                        const ExperimentalContourBackendCallbacks& c) {
    backend_request = r;
    ExperimentalContourBackendResult out = grouped
                                               ? gui::calculate_grouped_vector_rows_backend(r, c)
                                               : run_experimental_contour_backend(r, c);
    placed_sheets = out.sheets;
    backend_result = out;
    return out;
  };
  const ProductGuiNestingPreviewCompletion out = nest_vector_sheets(request, options);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.report.mode, grouped ? "grouped" : "mixed");
  std::size_t placed = 0;
  double sheet_area = 0.0;
  if (!grouped) {
    // The mixed nest's copies, rebuilt from the contours the backend received.
    test::ContourLayoutLimits limits;
    limits.sheet_width = backend_request.settings.sheet_w;
    limits.max_length = backend_request.settings.max_length;
    limits.gap = backend_request.settings.gap;
    limits.max_sheets = backend_request.settings.max_sheets;
    const test::ContourLayoutReport check =
        test::check_contour_layout(backend_result.sheets, backend_result.unplaced,
                                   test::checked_parts(backend_request.parts), limits);
    EXPECT_TRUE(check.problems.empty()) << test::layout_problems(check);
  }
  for (const ContourSheet& sheet : placed_sheets) {
    const test::LayoutCheck check = test::check_layout(sheet, 0.25);
    // Checked for both modes, on the sheets as the backend returned them and with the gap of the
    // request.
    EXPECT_LT(check.worst_overlap_sq_in, 1e-6) << check.worst_pair;
    for (const ContourPlacement& p : sheet.placements) {
      // The sign of the area depends on the winding, so the absolute value is summed.
      artwork_area += std::abs(polygon_signed_area(p.contour));
      ++placed;
    }
  }
  // The 10.0 is the sheet width set on the request above; both have to change together for the
  // printed utilisation to be right.
  for (const Sheet& sheet : out.layout.sheets) sheet_area += 10.0 * sheet.length_in;
  // Each file has two copies, and each copy must be either placed or listed as unplaced: with 5
  // files the two add up to 10. The next check rules out a run that placed nothing.
  EXPECT_EQ(placed + out.layout.unplaced.size(), files.size() * 2);
  EXPECT_GT(placed, 0u);
  // Printed for information and not checked, since the result depends on the installed artwork and
  // the time budget. The lower bound on the sheet area avoids a division by zero.
  std::printf("%s nest of %zu copies: %zu sheet(s), utilisation %.1f%% (%s)\n",
              grouped ? "grouped" : "mixed", placed, out.layout.sheets.size(),
              100.0 * artwork_area / std::max(sheet_area, 1e-9),
              out.report.backend_summary.substr(0, 60).c_str());
}

// Names the two runs Mixed and Grouped, so a failure shows the mode instead of an index.
INSTANTIATE_TEST_SUITE_P(Modes, RealArtwork, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Grouped" : "Mixed"; });

}  // namespace
}  // namespace ryn
