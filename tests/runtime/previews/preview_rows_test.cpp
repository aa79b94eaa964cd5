/*
 * Checks what the preparation list knows about its rows: ids, titles, copies, print size,
 * resolution, job settings and how far the reading of their files has come, plus the parsing of
 * text commands. Tests that need a service build a PreviewService and fill its state by hand,
 * mostly rows, file_preview_meta and size_overrides keyed by id, then call the runtime functions
 * on it. That stands in for reading real pictures, so paths such as /in/a.png need not exist. A
 * row and its metadata are joined by id alone, so the ids in a test must match exactly.
 */
#include "runtime/previews/preview_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "preview_test_support.h"
#include "runtime/core/preparation_display.h"
#include "runtime/jobs/preparation_rows.h"
#include "runtime/jobs/workspace_session.h"
#include "runtime/previews/file_preview_queue.h"
#include "runtime/previews/preview_state.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::gui::FileImportSpec;
using ryn::qtui::PreparationRow;

// The title stays empty, so a test that expects a file name in a message either sets the title
// itself or relies on the name being taken from the path.
PreparationRow file_row(std::string id, std::string path) {
  PreparationRow row;
  row.id = std::move(id);
  row.kind = "file";
  row.subtitle = path;
  row.thumbnail_path = path;
  row.quantity = 1;
  return row;
}

using qelvo_test::loaded_meta;

// With filename copies enabled, a count written in a file's name becomes the row's quantity.
ryn::RipSettings copies_settings() {
  ryn::RipSettings settings;
  settings.filename_copies.enabled = true;
  return settings;
}

TEST(PreviewRows, NewFileRowsTakeIdsTitlesAndCopies) {
  qelvo_test::PreviewService<> s(8, copies_settings());
  // No request is started: the rows' files do not exist and nothing polls.
  const PreparationRow first =
      make_file_preparation_row(*s, {"/in/logo.png", 0, 0, "logo copies 5"});
  EXPECT_EQ(first.id, "file:1");
  EXPECT_EQ(first.kind, "file");
  // The 5 comes from the display name "logo copies 5", the last field of the import spec, not from
  // the path.
  EXPECT_EQ(first.quantity, 5);
  EXPECT_EQ(first.copies_text, "5 copies");
  EXPECT_TRUE(first.multi_copy);
  EXPECT_EQ(first.size_text, "Loading...");
  EXPECT_TRUE(first.dpi_text.empty());
  // The spec gave a page count of 0, and the row still counts one page.
  EXPECT_EQ(first.page_count, 1);
  EXPECT_EQ(first.nest_mode, "box");

  // An empty display name falls back to the last part of the path, with its inner dot and
  // extension kept. That name holds no count, so the row gets one copy.
  const PreparationRow second =
      make_file_preparation_row(*s, {"/in/dir/badge.final.png", 2, 3, ""});
  EXPECT_EQ(second.id, "file:2");
  EXPECT_EQ(second.title, "badge.final.png");
  EXPECT_EQ(second.copies_text, "1 copy");
  EXPECT_EQ(second.subtitle, "/in/dir/badge.final.png");
  EXPECT_EQ(second.page_index, 2);
  EXPECT_EQ(second.page_count, 3);

  // Restored ids raise the counter past the number after their last ":".
  qelvo_test::PreviewService<> t;
  // Traced: "file:4" raises the counter past 4, "nestfile:1:file:9" past 9 (its last number, not
  // the 1), and "nest:3" must not lower it again. The last two ids end in no number and change
  // nothing, so the next new row is "file:10".
  for (const char* id : {"file:4", "nestfile:1:file:9", "nest:3", "file:", "file:x7"}) {
    PreparationRow restored;
    restored.id = id;
    bump_next_row_id(*t, restored);
  }
  EXPECT_EQ(make_file_preparation_row(*t, {"/in/a.png", 0, 1, ""}).id, "file:10");
}

// Whether a row's source metadata is loaded: a file row's is kept under its own id, a nest
// file's under its source's id; a row that is gone has none. The snapshot asks this for every
// row of the list at every refresh, so the answer for a file row is found from its id.
TEST(PreviewRows, MetadataLoadedIsAnsweredPerRow) {
  qelvo_test::PreviewService<> s;
  s->preparation_rows.push_back(file_row("file:1", "/art/a.png"));
  s->preparation_rows.push_back(file_row("file:2", "/art/b.png"));
  PreparationRow nest;
  nest.id = "nest:1";
  nest.kind = "nest";
  s->preparation_rows.push_back(nest);
  PreparationRow nested = file_row("nest_file:1", "/art/c.png");
  nested.kind = "nest_file";
  nested.parent_id = "nest:1";
  s->preparation_rows.push_back(nested);
  s->file_preview_meta["file:1"] = loaded_meta(100, 50, 100.0f);
  s->file_preview_meta["file:2"] = loaded_meta(100, 50, 100.0f);
  // The entry stays in the map with its sizes, so this shows that the loaded flag decides and not
  // the mere presence of metadata.
  s->file_preview_meta["file:2"].loaded = false;
  // The key is built by the same function the runtime offers for it, from the row's id and its
  // parent's, so the test does not depend on how that id is spelled.
  s->file_preview_meta[ryn::gui::runtime::source_id_of_nest_file("nest_file:1", "nest:1")] =
      loaded_meta(10, 10, 10.0f);
  // The nest has a row but no metadata of its own, and "file:9" has no row at all; both answer
  // false.
  const std::pair<const char*, bool> cases[] = {
      {"file:1", true}, {"file:2", false}, {"nest_file:1", true}, {"nest:1", false},
      {"file:9", false}};
  for (const auto& [id, loaded] : cases) {
    EXPECT_EQ(s->hooks().file_preview_meta_loaded(*s, id), loaded) << id;
  }
  // The snapshot gives the loaded rows their print size and leaves the others without one.
  const ryn::qtui::MainWindowSnapshot snapshot = s->build_main_window_snapshot();
  // A missing row gives a text of its own, because an empty string here means a row without a
  // size. Without it, a row lost from the snapshot would pass the check for "file:2" unnoticed.
  const auto size_text = [&](const std::string& id) {
    for (const PreparationRow& row : snapshot.preparation_rows) {
      if (row.id == id) return row.size_text;
    }
    return std::string("(no row)");
  };
  EXPECT_NE(size_text("file:1"), "");
  EXPECT_NE(size_text("file:1"), "(no row)");
  EXPECT_EQ(size_text("file:2"), "");
}

TEST(PreviewRows, DisplayNamesAndPaths) {
  struct Case {
    const char* path;
    const char* name;
  };
  // Only the empty path becomes "Untitled"; a path ending in a slash has an empty last part, and
  // that is returned as it is.
  for (const Case& c : {Case{"", "Untitled"}, Case{"/in/a b/Logo.PNG", "Logo.PNG"},
                        Case{"plain.tif", "plain.tif"}, Case{"/in/folder/", ""}}) {
    EXPECT_EQ(file_display_name({c.path, 0, 1, ""}), c.name) << c.path;
  }
  EXPECT_EQ(normalize_path_utf8(""), "");
  EXPECT_EQ(normalize_path_utf8("/in/./a//b/../c.png"), "/in/a/c.png");
  // A relative path is resolved against the current directory, so the expected value is worked out
  // at run time. The folder x need not exist, since "x/.." cancels out in the text.
  const std::string relative = normalize_path_utf8("x/../y.png");
  EXPECT_EQ(relative, (std::filesystem::current_path() / "y.png").lexically_normal().string());
}

// 149.6 takes the key of 150 while 149.4 keeps its own value, so the point where a value is raised
// lies between them. 412 shares the key of 300, and a resolution of 0, meaning unknown, has no
// band.
TEST(PreviewRows, DpiBandKeys) {
  EXPECT_EQ(dpi_band_key(149.6), "dpi:150.000000");
  EXPECT_EQ(dpi_band_key(149.4), "dpi:149.400000");
  EXPECT_EQ(dpi_band_key(412.0), "dpi:300.000000");
  EXPECT_EQ(dpi_band_key(0.0), "");
}

TEST(PreviewRows, EffectiveResolutionAndLabels) {
  qelvo_test::PreviewService<> s;
  s->preparation_rows.push_back(file_row("file:1", "/in/a.png"));
  EXPECT_EQ(effective_dpi_for_row(*s, s->preparation_rows[0]), 0.0);  // no metadata yet

  s->file_preview_meta["file:1"] = loaded_meta(3000, 2000, 300.0f);
  // 3000 px over 5 in is 600 dpi, while 2000 px over 3.333 in is about 600.06. The tolerance of
  // 0.01 tells them apart, so averaging the two sides would fail here.
  s->size_overrides["file:1"] = {5.0, 3.333};
  EXPECT_NEAR(effective_dpi_for_row(*s, s->preparation_rows[0]), 600.0, 0.01);

  // The crop's pixels replace the file's while the size override stays: 1500 px over 5 in is 300
  // dpi.
  s->file_preview_meta["file:1"].crop = {100, 100, 1500, 1000};
  EXPECT_NEAR(effective_dpi_for_row(*s, s->preparation_rows[0]), 300.0, 0.01);

  // The labels of a loaded row through the service's hooks.
  update_row_dpi_labels(*s, s->preparation_rows[0]);
  EXPECT_EQ(s->preparation_rows[0].dpi_text, "300+");
  EXPECT_EQ(s->preparation_rows[0].dpi_band_key, "dpi:300.000000");
}

// A row whose file is still being read, or cannot be read, has no size: none is made up from its
// thumbnail (a 4 in high guess once showed on cards, previews and in layouts as the file's own).
TEST(PreviewRows, PrintSizeIsTheOverridesOrTheFilesAndElseUnknown) {
  qelvo_test::PreviewService<> s;
  PreparationRow row = file_row("file:1", "/in/a.png");
  // The pairs include a zero height and a zero width, which would matter to any size worked out
  // from the thumbnail's proportions.
  for (const auto& [w, h] : {std::pair{1000, 250}, std::pair{1000, 0}, std::pair{0, 0}}) {
    row.thumbnail_width_px = w;
    row.thumbnail_height_px = h;
    EXPECT_EQ(print_size_in_for_row(*s, row), (std::pair{0.0f, 0.0f})) << w << "x" << h;
  }
  row.source_error = "RasterSource(PNG): libpng row read failed.";
  EXPECT_EQ(print_size_in_for_row(*s, row), (std::pair{0.0f, 0.0f}));
  EXPECT_EQ(unreadable_source_refusal(*s, row), "a.png: RasterSource(PNG): libpng row read failed.");
  s->size_overrides["file:1"] = {0.0, 5.0};  // ignored: both must be positive
  EXPECT_EQ(print_size_in_for_row(*s, row), (std::pair{0.0f, 0.0f}));
  // A full override gives a size even though source_error is still set on the row.
  s->size_overrides["file:1"] = {3.0, 5.0};
  EXPECT_EQ(print_size_in_for_row(*s, row), (std::pair{3.0f, 5.0f}));
  s->size_overrides.clear();
  // 600 px at 300 dpi is 2 in and 300 px is 1 in. The override had to be cleared first, as it
  // would win over the file's size.
  s->file_preview_meta["file:1"] = loaded_meta(600, 300, 300.0f);
  EXPECT_EQ(print_size_in_for_row(*s, row), (std::pair{2.0f, 1.0f}));
  s->file_preview_meta["file:1"].loaded = false;  // read again, not yet done
  EXPECT_EQ(print_size_in_for_row(*s, row), (std::pair{0.0f, 0.0f}));
}

TEST(PreviewRows, NestFilesTakeTheirNestsJobSettings) {
  qelvo_test::PreviewService<> s;
  PreparationRow nest;
  nest.id = "nest:1";
  nest.kind = "nest";
  PreparationRow member = file_row("nestfile:1:file:2", "/in/a.png");
  member.kind = "nest_file";
  member.parent_id = "nest:1";
  ryn::JobSettingsOverride nest_override;
  nest_override.sheet_width_in = 13.0f;
  ryn::JobSettingsOverride own;
  own.sheet_width_in = 30.0f;
  s->job_settings_overrides["nest:1"] = nest_override;
  // The member gets a different override under its own id, so the 13 in expected below can only
  // have come through parent_id.
  s->job_settings_overrides["nestfile:1:file:2"] = own;
  EXPECT_FLOAT_EQ(job_settings_for_row(*s, member).sheet_width_in, 13.0f);
  EXPECT_FLOAT_EQ(job_settings_for_row(*s, nest).sheet_width_in, 13.0f);
  // A row with neither a nest nor an override falls back to the service's job settings.
  EXPECT_FLOAT_EQ(job_settings_for_row(*s, file_row("file:5", "/x.png")).sheet_width_in,
                  s->job_settings.sheet_width_in);
}

// Where the reading of a row's files stands, with nothing read on the calling thread: a file
// not read yet is asked for once (its metadata task), a file that cannot be read is named, and a
// nest answers for its members.
TEST(PreviewRows, SourcesReadAreCountedAndAskedForWithoutReading) {
  // The directory only supplies paths: no file is written into it, so "gone.png" cannot be found
  // by accident.
  qelvo_test::TempDir dir("qelvo_rows");
  qelvo_test::PreviewService<> s;
  PreparationRow no_path = file_row("file:1", "");
  PreparationRow unread = file_row("file:2", dir.file("gone.png"));
  PreparationRow broken = file_row("file:3", dir.file("cut.png"));
  broken.title = "cut.png";
  broken.source_error = "the file is cut short";
  PreparationRow nest;
  nest.id = "nest:4";
  nest.kind = "nest";
  PreparationRow member = file_row("nestfile:4:file:5", dir.file("m.png"));
  member.kind = "nest_file";
  member.parent_id = "nest:4";
  s->preparation_rows = {no_path, unread, broken, nest, member};
  s->file_preview_meta["nestfile:4:file:5"] = loaded_meta(10, 10, 300.0f);
  struct Case {
    const char* id;
    std::size_t sources;
    std::size_t reading;
    std::string error;
  };
  // A row that is gone counts no source, while a row without a path or with a broken file counts
  // one that is not being read, and reports why. The nest counts its single member, whose metadata
  // is loaded, so nothing is left to read.
  const Case cases[] = {{"file:9", 0, 0, "Selected source is missing."},
                        {"file:1", 1, 0, "Selected source has no file path."},
                        {"file:2", 1, 1, ""},
                        {"file:3", 1, 0, "cut.png: the file is cut short"},
                        {"nest:4", 1, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const RowSourcesRead read = row_sources_read(*s, c.id);
    EXPECT_EQ(read.sources, c.sources);
    EXPECT_EQ(read.reading, c.reading);
    EXPECT_EQ(read.error, c.error);
  }
  // The file not read is asked for, once; it is not read here.
  EXPECT_TRUE(preview_metadata_pending(*s, "file:2"));
  EXPECT_EQ(s->file_preview_meta.count("file:2"), 0u);
  // The loop above already queued this row, so a second request is refused while the first is
  // pending. Asking for the state again still reports one file being read.
  EXPECT_FALSE(enqueue_file_preview_task(*s, s->preparation_rows[1], false));
  EXPECT_EQ(row_sources_read(*s, "file:2").reading, 1u);
}

TEST(PreviewRows, CropSettingRefreshesLoadedRows) {
  qelvo_test::PreviewService<> s;
  s->preparation_rows = {file_row("file:1", "/in/a.png"), file_row("file:2", "/in/b.png")};
  for (const char* id : {"file:1", "file:2"}) {
    RuntimeFilePreviewMeta meta = loaded_meta(300, 300, 300.0f);
    // The content covers the left half of a 300 x 300 px picture. Cropped to it, the print is 150
    // / 300 = 0.5 in wide and still 1 in high, and the resolution stays at 300.
    meta.content_bounds = {0, 0, 150, 300};
    s->file_preview_meta[id] = meta;
  }
  s->size_overrides["file:2"] = {3.0, 3.0};
  // A text no size formatting would produce, so any rewrite of this row's size shows up.
  s->preparation_rows[1].size_text = "kept";
  refresh_rows_from_meta(*s, true);
  const PreparationRow& row = s->preparation_rows[0];
  EXPECT_EQ(s->file_preview_meta["file:1"].crop.width, 150u);
  EXPECT_FLOAT_EQ(s->file_preview_meta["file:1"].print_width_in, 0.5f);
  EXPECT_TRUE(row.crop_active);
  EXPECT_EQ(row.size_text, "0.500 x 1.000 in");
  EXPECT_EQ(row.dpi_text, "300+");
  EXPECT_EQ(s->preparation_rows[1].size_text, "kept");  // its size is the operator's

  // Turning the crop off sets its width back to 0, which stands for no crop, and the size returns
  // to the full 1 x 1 in. The change is undone from the stored metadata, without reading the file
  // again.
  refresh_rows_from_meta(*s, false);
  EXPECT_EQ(s->file_preview_meta["file:1"].crop.width, 0u);
  EXPECT_FALSE(s->preparation_rows[0].crop_active);
  EXPECT_EQ(s->preparation_rows[0].size_text, "1.000 x 1.000 in");
}

TEST(PreviewRows, EffectCommandValues) {
  bool flag = false;
  EXPECT_TRUE(parse_prefixed_bool("set_knockout_enabled:on", "set_knockout_enabled:", flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(parse_prefixed_bool("set_knockout_enabled:0", "set_knockout_enabled:", flag));
  EXPECT_FALSE(flag);
  // The output is set to the opposite of the last result, so the check after the two refusals
  // proves that a failed parse leaves it alone. "True" is refused for its spelling, the other
  // command for its prefix.
  flag = true;
  EXPECT_FALSE(parse_prefixed_bool("set_knockout_enabled:True", "set_knockout_enabled:", flag));
  EXPECT_FALSE(parse_prefixed_bool("set_halftone_enabled:1", "set_knockout_enabled:", flag));
  EXPECT_TRUE(flag);

  float value = -1.0f;
  EXPECT_TRUE(parse_prefixed_float("set_halftone_cell_px:2.5", "set_halftone_cell_px:", value));
  EXPECT_FLOAT_EQ(value, 2.5f);
  // An empty value, trailing characters and non-finite numbers are refused. The last two matter
  // because the standard conversions accept "inf" and "nan" as floats.
  for (const char* bad : {"set_halftone_cell_px:", "set_halftone_cell_px:2.5x",
                          "set_halftone_cell_px:inf", "set_halftone_cell_px:nan"}) {
    EXPECT_FALSE(parse_prefixed_float(bad, "set_halftone_cell_px:", value)) << bad;
  }
  EXPECT_FLOAT_EQ(value, 2.5f);

  std::uint32_t rgb = 0;
  EXPECT_TRUE(parse_prefixed_rgb("set_knockout_color_rgb:ff00aa", "set_knockout_color_rgb:", rgb));
  EXPECT_EQ(rgb, 0xFF00AAu);
  // Fewer than six digits are allowed and read as a plain hex number, so "F" is 0x00000F. Seven
  // digits are refused although they would fit in 32 bits, and "fg" is refused although it starts
  // with a valid digit.
  EXPECT_TRUE(parse_prefixed_rgb("set_knockout_color_rgb:F", "set_knockout_color_rgb:", rgb));
  EXPECT_EQ(rgb, 0xFu);
  EXPECT_FALSE(
      parse_prefixed_rgb("set_knockout_color_rgb:ff00aa0", "set_knockout_color_rgb:", rgb));
  EXPECT_FALSE(parse_prefixed_rgb("set_knockout_color_rgb:fg", "set_knockout_color_rgb:", rgb));
  EXPECT_EQ(rgb, 0xFu);

  std::int32_t choke = 0;
  EXPECT_TRUE(
      parse_prefixed_int("set_background_edge_choke:-3", "set_background_edge_choke:", choke));
  EXPECT_EQ(choke, -3);
  // A whole number must use up the entire text: "3.0" is not cut down to 3, and an empty value is
  // not taken as 0.
  EXPECT_FALSE(
      parse_prefixed_int("set_background_edge_choke:3.0", "set_background_edge_choke:", choke));
  EXPECT_FALSE(
      parse_prefixed_int("set_background_edge_choke:", "set_background_edge_choke:", choke));
  EXPECT_EQ(choke, -3);
}

}  // namespace
