/*
 * Puts preview sheets, their items and their pictures through the on-disk store and the PNG
 * helpers it relies on. A test either writes with write_preview_sheet_store or places a hand-made
 * preview_sheets.json in the store's folder, then reads it back with read_preview_sheet_store and
 * compares. The id "ripout:12" and the folder ripout_12 stand for the same store, so the two must
 * change together. Pictures lie in PNG files of their own that the index refers to by name, and
 * the size of a picture that loads wins over the number in the index. An unusable index is
 * expected to give an empty list, not an exception.
 */
#include "runtime/jobs/rip_output_preview_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "input/codecs/png_codec.h"
#include "rip_output_support.h"
#include "runtime/core/rip_output_preview_images.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using nlohmann::json;
using qelvo_test::solid_picture;
using ryn::qtui::PreviewImage;
using ryn::qtui::PreviewSheet;
using ryn::qtui::PreviewSheetItem;

// Returns bare file names in a set, because directory_iterator gives entries in no fixed order. It
// throws when the folder does not exist, so a store that wrote nothing fails its test here.
std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Two sheets of three items; items 1 and 3 of each sheet carry a hint overlay.
std::vector<PreviewSheet> two_sheets_of_three() {
  std::vector<PreviewSheet> sheets;
  for (int s = 0; s < 2; ++s) {
    PreviewSheet sheet;
    sheet.id = "sheet-" + std::to_string(s + 1);
    sheet.width_in = 22;
    sheet.height_in = 40 + 20 * s;
    // The sheets get widths 8 and 9, so a reader that mixed up their pictures would be noticed.
    sheet.raster_image = solid_picture(8 + s, 6, 0xFF102030u);
    sheet.raster_width_px = 4;  // a stale stored size: the PNG's wins on reading
    for (int i = 0; i < 3; ++i) {
      PreviewSheetItem item;
      item.id = "item-" + std::to_string(i + 1);
      item.title = "Item";
      // Heights run 2, 3, 4, which ties each thumbnail to its item. The colour is premultiplied:
      // alpha 128 with red 64.
      item.thumbnail_image = solid_picture(3, 2 + i, 0x80400000u);
      if (i != 1) {
        item.background_hint_overlay_image = solid_picture(2, 2, 0xFF00FF00u + i);
        // A fixed number that is not computed from the pixels, so finding 77 after reading proves
        // that a stored signature is kept.
        item.background_hint_overlay_signature = 77;
      }
      sheet.items.push_back(item);
    }
    sheets.push_back(sheet);
  }
  return sheets;
}

// RipOutputHome is a base and so is built before these members, which is why folder can start from
// its ready path. The index path is built from folder and has to stay declared after it.
class PreviewStore : public ::testing::Test, public qelvo_test::RipOutputHome {
 protected:
  fs::path folder = ready / "ripout_12";
  fs::path index = folder / "preview_sheets.json";
  // dump() can only produce well-formed JSON, so tests that need broken text call write on the
  // index directly.
  void write_index(const json& root) { write(index, root.dump()); }
};

TEST_F(PreviewStore, WritesExactlyTheCompletePicturesAndAnIndexNamingThem) {
  write_preview_sheet_store("ripout:12", two_sheets_of_three());
  // The whole set is compared, so a leftover temporary file fails as surely as a missing picture:
  // 1 index, 2 rasters, 6 thumbnails and 4 hints.
  EXPECT_EQ(files_in(folder),
            (std::set<std::string>{
                "preview_sheets.json", "sheet_1_raster.png", "sheet_2_raster.png",
                "sheet_1_item_1_thumb.png", "sheet_1_item_2_thumb.png", "sheet_1_item_3_thumb.png",
                "sheet_2_item_1_thumb.png", "sheet_2_item_2_thumb.png", "sheet_2_item_3_thumb.png",
                "sheet_1_item_1_hint.png", "sheet_1_item_3_hint.png", "sheet_2_item_1_hint.png",
                "sheet_2_item_3_hint.png"}));
  const json root = json::parse(qelvo_test::read_all(index));
  EXPECT_EQ(root["version"], 1);
  // Gathers every picture name the index mentions. Comparing it with the folder's files catches
  // both a reference without a file and a file without a reference.
  std::set<std::string> named;
  for (const json& sheet : root["sheets"]) {
    named.insert(sheet["raster_image"]["png"].get<std::string>());
    for (const json& item : sheet["items"]) {
      named.insert(item["thumbnail_image"]["png"].get<std::string>());
      if (item.contains("background_hint_overlay_image")) {
        named.insert(item["background_hint_overlay_image"]["png"].get<std::string>());
        // The builder set no overlay width, so this 2 must have come from the picture itself.
        EXPECT_EQ(item["background_hint_overlay_width_px"], 2);
      } else {
        EXPECT_FALSE(item.contains("background_hint_overlay_signature"));
      }
    }
  }
  std::set<std::string> on_disk = files_in(folder);
  on_disk.erase("preview_sheets.json");
  EXPECT_EQ(named, on_disk);

  const std::vector<PreviewSheet> back = read_preview_sheet_store("ripout:12");
  ASSERT_EQ(back.size(), 2u);
  // Sheet 2's raster is 8 + 1 = 9 pixels wide, which replaces the stale 4 that was stored.
  EXPECT_EQ(back[1].raster_width_px, 9);
  EXPECT_EQ(back[1].raster_height_px, 6);
  EXPECT_EQ(back[1].height_in, 60);
  ASSERT_EQ(back[0].items.size(), 3u);
  EXPECT_EQ(back[0].items[2].thumbnail_height_px, 4);
  // The half-transparent pixel has to survive the change to straight alpha in the PNG and back:
  // red 64 becomes 128 in the file and 64 again in memory.
  EXPECT_EQ(back[0].items[2].thumbnail_image.pixel_words()[0], 0x80400000u);
  EXPECT_EQ(back[0].items[0].background_hint_overlay_signature, 77u);
  // These widths were never set before writing. Reading fills them from the loaded overlay, and
  // the item without an overlay stays at 0.
  EXPECT_EQ(back[0].items[0].hint_overlay_width_px, 2u);
  EXPECT_EQ(back[0].items[1].hint_overlay_width_px, 0u);
  EXPECT_EQ(back[0].raster_image.source_path, (folder / "sheet_1_raster.png").string());
}

// Pins the index text byte for byte: keys in alphabetical order, two-space indent, no newline at
// the end. Renaming a key, changing a default or dropping a field shows up here.
TEST_F(PreviewStore, GoldenIndexOfOneSheet) {
  PreviewSheet sheet;
  sheet.id = "s1";
  sheet.title = "Gang \xC3\xA9";
  // The largest 64-bit value. A detour through a signed integer or a double would not bring back
  // these exact digits.
  sheet.content_signature = 18446744073709551615ull;
  sheet.width_in = 22;
  sheet.height_in = 1.5;
  sheet.raster_image = solid_picture(1, 1, 0xFFFFFFFFu);
  // Only the text is set, so the label's other values in the expected index are the struct's
  // defaults, such as color_rgb 922136.
  ryn::qtui::PreviewSheetLabel label;
  label.text = "A";
  sheet.labels.push_back(label);
  PreviewSheetItem item;
  item.id = "i";
  item.page_count = 2;
  sheet.items.push_back(item);  // no pictures: no image keys
  // The expected raster_width_px stays 0 although the raster is 1 x 1: the writer stores the
  // sheet's own field and leaves it to the reader to take the PNG's size.
  write_preview_sheet_store("ripout:12", {sheet});
  EXPECT_EQ(qelvo_test::read_all(index), R"({
  "sheets": [
    {
      "content_signature": 18446744073709551615,
      "draw_item_frames": true,
      "height_in": 1.5,
      "id": "s1",
      "items": [
        {
          "content_height_in": 0.0,
          "content_width_in": 0.0,
          "does_not_fit_width": false,
          "height_in": 0.0,
          "id": "i",
          "image_path": "",
          "page_count": 2,
          "page_index": 0,
          "rotated": false,
          "rotation_degrees": 0.0,
          "show_debug_contours": false,
          "source_id": "",
          "thumbnail_crop_h_px": 0,
          "thumbnail_crop_w_px": 0,
          "thumbnail_crop_x_px": 0,
          "thumbnail_crop_y_px": 0,
          "thumbnail_height_px": 0,
          "thumbnail_width_px": 0,
          "title": "",
          "width_in": 0.0,
          "x_in": 0.0,
          "y_in": 0.0
        }
      ],
      "labels": [
        {
          "bold": false,
          "color_rgb": 922136,
          "font_family": "",
          "font_height_in": 0.0,
          "has_logo": false,
          "height_in": 0.0,
          "italic": false,
          "logo_height_in": 0.0,
          "logo_path": "",
          "text": "A",
          "underline": false,
          "width_in": 0.0,
          "x_in": 0.0,
          "y_in": 0.0
        }
      ],
      "raster_authoritative": false,
      "raster_height_px": 0,
      "raster_image": {
        "png": "sheet_1_raster.png"
      },
      "raster_width_px": 0,
      "source_anchor_key": "",
      "source_anchor_mapping": false,
      "source_crop_h_norm": 1.0,
      "source_crop_w_norm": 1.0,
      "source_crop_x_norm": 0.0,
      "source_crop_y_norm": 0.0,
      "title": "Gang é",
      "width_in": 22.0
    }
  ],
  "version": 1
})");
}

TEST_F(PreviewStore, ReadingFillsDefaultsAndKeepsStoredSizesOfMissingPictures) {
  const PreviewImage overlay = solid_picture(2, 1, 0xFF0000FFu);
  ASSERT_TRUE(save_preview_image_png_in_folder(overlay, folder, "o.png"));
  // A sparse index: it has no version, its first sheet has no id, its raster names a file that is
  // not there, and its overlay comes without a signature.
  write_index(json{
      {"sheets", json::array({json{{"title", "no id"}},
                              json{{"id", "s"},
                                   {"raster_width_px", 400},
                                   {"raster_image", {{"png", "missing.png"}}},
                                   {"labels", json::array({json{{"text", "only"}}})},
                                   {"items", json::array({json{{"id", "a"},
                                                               {"thumbnail_width_px", 5},
                                                               {"background_hint_overlay_image",
                                                                {{"png", "o.png"}}}}})}}})}});
  const std::vector<PreviewSheet> sheets = read_preview_sheet_store("ripout:12");
  ASSERT_EQ(sheets.size(), 1u);  // the sheet without id is dropped
  const PreviewSheet& sheet = sheets[0];
  // With no picture to measure, the stored 400 is the only size known and must not be reset to 0.
  EXPECT_EQ(sheet.raster_width_px, 400);
  EXPECT_FALSE(preview_image_has_pixels(sheet.raster_image));
  // The defaults for absent keys are not all zero: a crop width of 1.0 and frames switched on, the
  // same values the golden index shows.
  EXPECT_EQ(sheet.source_crop_w_norm, 1.0);
  EXPECT_TRUE(sheet.draw_item_frames);
  ASSERT_EQ(sheet.labels.size(), 1u);
  EXPECT_EQ(sheet.labels[0].color_rgb, 922136u);
  EXPECT_FALSE(sheet.labels[0].bold);
  // A label read from a single key is written with all 14 keys of the golden index, so defaults
  // are spelled out on the next save.
  EXPECT_EQ(write_preview_sheet_label(sheet.labels[0]).size(), 14u);
  ASSERT_EQ(sheet.items.size(), 1u);
  const PreviewSheetItem& item = sheet.items[0];
  EXPECT_EQ(item.page_count, 1);
  EXPECT_EQ(item.thumbnail_width_px, 5);
  EXPECT_EQ(item.hint_overlay_width_px, 2u);
  EXPECT_EQ(item.hint_overlay_shared_pixels, item.background_hint_overlay_image.shared_pixels);
  // The index gave no signature, so the reader has to derive one from the overlay's pixels, with
  // the same function that is called here.
  const std::uint64_t signature = item.background_hint_overlay_signature;
  EXPECT_EQ(signature, preview_overlay_signature(item.background_hint_overlay_image));

  // The computed signature follows every pixel.
  ASSERT_TRUE(save_preview_image_png_in_folder(solid_picture(2, 1, 0xFF0000FEu), folder, "o.png"));
  // The new picture has the same name and size and differs only in the lowest bit of blue, FF
  // against FE, while the index is untouched. Only the pixel values can account for a different
  // signature.
  EXPECT_NE(read_preview_sheet_store("ripout:12")[0].items[0].background_hint_overlay_signature,
            signature);
}

// The index is read within its cap: one that takes exactly the cap restores its sheet, one byte
// more restores none (as an unusable index), unread.
TEST_F(PreviewStore, AnIndexOverItsCapRestoresNoSheet) {
  const std::string sheet = json{{"sheets", json::array({json{{"id", "s"}}})}, {"version", 1}}.dump();
  // Spaces after the root value are legal JSON, so the padded text means the same as the short one
  // and size is the only thing that varies. The subtraction is unsigned and needs the sheet text
  // to be shorter than the cap.
  std::string text = sheet + std::string(kPreviewSheetStoreReadCap - sheet.size(), ' ');
  write(index, text);
  EXPECT_EQ(read_preview_sheet_store("ripout:12").size(), 1u);
  text.push_back(' ');
  write(index, text);
  EXPECT_TRUE(read_preview_sheet_store("ripout:12").empty());
}

TEST_F(PreviewStore, AValueOfTheWrongKindDiscardsTheWholeStore) {
  // One bad value costs the good sheets too: in the first entry sheet "a" is fine, but the string
  // signature of "b" must leave nothing. The others put a number for a label, a bare string for a
  // picture reference, an object for the sheet list and an array for the root.
  const std::vector<json> broken = {
      json{{"sheets",
            json::array({json{{"id", "a"}}, json{{"id", "b"}, {"content_signature", "1"}}})}},
      json{{"sheets", json::array({json{{"id", "a"}, {"labels", json::array({1})}}})}},
      json{{"sheets", json::array({json{{"id", "a"}, {"raster_image", "x.png"}}})}},
      json{{"sheets", json::object()}},
      json::array(),
  };
  for (const json& root : broken) {
    SCOPED_TRACE(root.dump());
    write_index(root);
    EXPECT_TRUE(read_preview_sheet_store("ripout:12").empty());
  }
  write(index, "{\"sheets\": [");
  EXPECT_TRUE(read_preview_sheet_store("ripout:12").empty());
  // Text after a complete root value is tolerated, unlike the cut-off index above.
  write(index, R"({"sheets": [{"id": "a"}]} trailing)");
  EXPECT_EQ(read_preview_sheet_store("ripout:12").size(), 1u);
  // An empty id, and an id for which no store was written, both read as no sheets.
  EXPECT_TRUE(read_preview_sheet_store("").empty());
  EXPECT_TRUE(read_preview_sheet_store("ripout:404").empty());
}

TEST_F(PreviewStore, SourceNamesThatAreNotUtf8ComeBack) {
  PreviewSheet sheet;
  sheet.id = "sheet-1";
  // The byte FE occurs in no UTF-8 text, and the C3 in the path below is a lead byte with no
  // continuation after it. The JSON library refuses such strings in its default dump, so the store
  // needs a reversible form for them.
  sheet.title = "bad\xFE";
  PreviewSheetItem item;
  item.id = "item-1";
  item.image_path = "/in/bad\xFE name\xC3.png";
  sheet.items.push_back(item);
  write_preview_sheet_store("ripout:12", {sheet});
  const std::vector<PreviewSheet> back = read_preview_sheet_store("ripout:12");
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].title, sheet.title);
  ASSERT_EQ(back[0].items.size(), 1u);
  EXPECT_EQ(back[0].items[0].image_path, item.image_path);
}

TEST_F(PreviewStore, SavedPngHoldsStraightRgba) {
  PreviewImage image;
  image.width = 2;
  image.height = 1;
  // The stride counts bytes: 2 pixels of 4 bytes each.
  image.stride = 8;
  // Alpha 128 with premultiplied red 64 (straight 128), then a transparent pixel.
  image.pixels = {0x80400000u, 0x00000000u};
  const fs::path path = home.path() / "two.png";
  // Starts non-empty to show that a successful save clears the message.
  std::string error = "stale";
  ASSERT_TRUE(save_preview_image_png(image, path, &error));
  EXPECT_EQ(error, "");
  const ryn::RgbaImage decoded = ryn::decode_png_rgba(path.string());
  // Bytes run red, green, blue, alpha. Red is 64 * 255 / 128 = 127.5, rounded to 128.
  EXPECT_EQ(decoded.pixels, (std::vector<std::uint8_t>{128, 0, 0, 128, 0, 0, 0, 0}));

  // A link at the picture's name is replaced, never written through.
  const fs::path outside = home.path() / "outside.png";
  qelvo_test::RipOutputHome::write(outside, "theirs");
  const fs::path linked = home.path() / "linked.png";
  fs::create_symlink(outside, linked);
  ASSERT_TRUE(save_preview_image_png(image, linked, &error)) << error;
  EXPECT_FALSE(fs::is_symlink(linked));
  EXPECT_EQ(ryn::decode_png_rgba(linked.string()).pixels, decoded.pixels);
  EXPECT_EQ(qelvo_test::read_all(outside), "theirs");

  // Aimed at the path that already holds a picture. The load further down still finds that
  // picture, so a refused save must leave the file alone.
  EXPECT_FALSE(save_preview_image_png(PreviewImage{}, path, &error));
  EXPECT_EQ(error, "preview image is empty");
  PreviewImage short_buffer = image;
  // Leaves one word where a 2 x 1 picture needs two.
  short_buffer.pixels.pop_back();
  EXPECT_FALSE(preview_image_has_pixels(short_buffer));
  PreviewImage narrow_stride = image;
  // One byte less than the 8 that a row of two pixels takes.
  narrow_stride.stride = 7;
  EXPECT_FALSE(preview_image_has_pixels(narrow_stride));

  const PreviewImage loaded = load_preview_image_png(path);
  // Loading premultiplies again: 128 * 128 / 255 is about 64, or 0x40, so the words equal those
  // that were saved.
  EXPECT_EQ(loaded.pixel_words(), (std::vector<std::uint32_t>{0x80400000u, 0u}));
  EXPECT_EQ(loaded.stride, 8);
  EXPECT_EQ(loaded.pixel_format, "ui-preview-bgra");
  EXPECT_FALSE(preview_image_has_pixels(load_preview_image_png(home.path() / "none.png")));
}

TEST(PreviewStoreNames, TitlesNamesAndReferences) {
  PreviewSheet sheet;
  sheet.width_in = 22;
  sheet.height_in = 40;
  // The index counts from 0 and the title from 1. An empty name becomes "Nest", and sizes get
  // three decimals.
  EXPECT_EQ(preview_sheet_title_text("", 1, sheet, "in"), "Nest #2  22.000 x 40.000 in");
  sheet.width_in = 0;
  // The height is still 40, so a zero width alone is enough to drop the size from the title.
  EXPECT_EQ(preview_sheet_title_text("Job", 0, sheet, "in"), "Job #1");
  EXPECT_EQ(preview_item_png_name(0, 0, "thumb"), "sheet_1_item_1_thumb.png");
  EXPECT_EQ(preview_item_png_name(1, 9, "hint"), "sheet_2_item_10_hint.png");
  EXPECT_EQ(make_preview_png_json("a.png").dump(), R"({"png":"a.png"})");
  // An empty file name gives null instead of an object that points at nothing.
  EXPECT_TRUE(make_preview_png_json("").is_null());

  PreviewSheet two_items;
  two_items.items.resize(2);
  for (PreviewSheetItem& item : two_items.items.for_change())
    item.thumbnail_image = solid_picture(1, 1, 1);
  // Both items have valid pixels, so it is their number that makes this false. Removing one turns
  // it true.
  EXPECT_FALSE(preview_sheet_single_item_pixels_valid(two_items));
  two_items.items.pop_back();
  EXPECT_TRUE(preview_sheet_single_item_pixels_valid(two_items));
}

}  // namespace
