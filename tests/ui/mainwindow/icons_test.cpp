// The vector icon set, the tool icon cache, the halftone pattern icons and the card makers.

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include "main_window_test_support.h"
#include "ui/mainwindow/card_widgets.h"
#include "ui/mainwindow/vector_icons.h"
#include "ui/mainwindow/window_style.h"

// Checks the painted icons and the small card helpers by rendering them into images and comparing
// pixels, sizes and nulls. Vector icons are painted directly, tool icons pass through a cache, and
// halftone icons lay a picture from the Qt resources over a tile and a frame. The two functions
// declared here are those rcc generates for the resource collection; the halftone test calls them
// to take the pictures away and bring them back, so their order matters. They stand outside the
// namespace because the generated definitions are global.
extern int qCleanupResources_mainwindow_icons();
extern int qInitResources_mainwindow_icons();

namespace {

using ryn::qtui::paint_vector_icon;

TEST(VectorIcons, EveryKindIsDrawnInItsColourOnly) {
  const QColor colour(0x3f, 0x7f, 0xd6);
  for (int kind = 0; kind <= 35; ++kind) {
    // Format_ARGB32 holds straight alpha, so the channels compare with the colour itself, not with
    // the colour scaled by alpha.
    const QImage image = paint_vector_icon(kind, colour, 24).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(24, 24));
    int painted = 0;
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 24; ++x) {
        const QColor pixel = image.pixelColor(x, y);
        if (pixel.alpha() == 0) continue;
        ++painted;
        // Within 1 after un-premultiplying, plus the 8-bit rounding of up to two premultiplied
        // blends where strokes overlap, which un-premultiplying magnifies by 255 / alpha.
        const int tolerance = 1 + 2 * 255 / pixel.alpha();
        // The allowance grows as alpha falls: 1 + 510 / 255 = 3 on an opaque pixel, 1 + 510 / 51 =
        // 11 at alpha 51.
        EXPECT_LE(std::abs(pixel.red() - colour.red()), tolerance) << kind << " at " << x << "," << y;
        EXPECT_LE(std::abs(pixel.green() - colour.green()), tolerance) << kind << " at " << x << "," << y;
        EXPECT_LE(std::abs(pixel.blue() - colour.blue()), tolerance) << kind << " at " << x << "," << y;
      }
    }
    // The colour checks skip transparent pixels, so an empty icon would pass them; this count
    // catches it.
    EXPECT_GT(painted, 10) << "kind " << kind << " drew nothing";
  }
  // The nearest kinds outside 0 to 35 give a pixmap of the requested size that is fully
  // transparent, not a null one.
  for (int kind : {36, -1}) {
    const QImage image = paint_vector_icon(kind, colour, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(16, 16));
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) EXPECT_EQ(image.pixelColor(x, y).alpha(), 0) << kind;
    }
  }
  EXPECT_TRUE(paint_vector_icon(8, colour, 0).isNull());
  EXPECT_TRUE(paint_vector_icon(8, colour, QSize(0, 0)).isNull());
}

TEST(VectorIcons, ToolIconsAreCachedPerGlyphAndColour) {
  // An earlier test in the same process may have cached this icon already, so the size may grow by
  // one or not at all.
  const int before = ryn::qtui::tool_icon_cache_size();
  const QIcon first = ryn::qtui::tool_icon(8, QColor("#c8d0d8"));
  const QIcon second = ryn::qtui::tool_icon(8, QColor("#c8d0d8"));
  EXPECT_TRUE(ryn::qtui::tool_icon_cache_contains("8|#c8d0d8"));
  EXPECT_LE(ryn::qtui::tool_icon_cache_size(), before + 1);
  // Equal cache keys mean both icons share the same data: the second call did not paint a new one.
  EXPECT_EQ(first.cacheKey(), second.cacheKey());
  EXPECT_FALSE(first.pixmap(16, 16).isNull());
  ryn::qtui::tool_icon(8, QColor("#ffffff"));
  EXPECT_TRUE(ryn::qtui::tool_icon_cache_contains("8|#ffffff"));
}

TEST(HalftoneIcons, SelectionChangesOnlyTheFrameAndAMissingImageLeavesTileAndFrame) {
  ryn::qtui::register_mainwindow_icon_resources();
  for (const char* key : {"grid", "grid_dots", "lines", "mesh_wave", "dot_mesh_wave", "dot_wave", "line_wave", "noise",
                          "clustered_dot", "bayer8", "line45", "line0", "other"}) {
    const QImage selected = ryn::qtui::build_halftone_pattern_icon(key, true).pixmap(44, 44).toImage();
    const QImage plain = ryn::qtui::build_halftone_pattern_icon(key, false).pixmap(44, 44).toImage();
    ASSERT_EQ(selected.size(), QSize(44, 44)) << key;
    // Inside the frame band (more than 3 px from the edge) both are the same.
    for (int y = 4; y < 40; ++y) {
      for (int x = 4; x < 40; ++x) ASSERT_EQ(selected.pixel(x, y), plain.pixel(x, y)) << key << " " << x << "," << y;
    }
    EXPECT_NE(selected, plain) << key;
    // A key may have no picture; its path is then empty and there is nothing to load.
    if (!ryn::qtui::halftone_pattern_icon_path(key).isEmpty()) {
      EXPECT_FALSE(ryn::qtui::tinted_resource_pixmap(ryn::qtui::halftone_pattern_icon_path(key), QSize(39, 39)).isNull())
          << key;
    }
  }
  EXPECT_TRUE(ryn::qtui::tinted_resource_pixmap(":/qelvo/icons/halftone/none.png", QSize(39, 39)).isNull());

  const QImage drawn = ryn::qtui::build_halftone_pattern_icon("grid", false).pixmap(44, 44).toImage();
  // The reference picture is taken before the resources go. The second build can only differ if
  // the icon is built again from the resources, and they are registered again at once so that
  // later tests find them.
  qCleanupResources_mainwindow_icons();
  const QImage missing = ryn::qtui::build_halftone_pattern_icon("grid", false).pixmap(44, 44).toImage();
  qInitResources_mainwindow_icons();
  EXPECT_NE(drawn, missing);
  // Only the dark tile inside the frame.
  for (int y = 5; y < 39; ++y) {
    for (int x = 5; x < 39; ++x) ASSERT_EQ(missing.pixelColor(x, y).name(), "#181d22") << x << "," << y;
  }
  EXPECT_NE(missing.pixelColor(1, 22).alpha(), 0);
  qelvo_test::save_grab_for_review(ryn::qtui::build_halftone_pattern_icon("noise", true).pixmap(44, 44).toImage(),
                                   "halftone_noise");
}

TEST(CardWidgets, DpiBadgeColoursAndBlends) {
  // Between the fixed points the colour is blended: 225 lies halfway from 150 to 300, so red is
  // (245 + 34) / 2 = 139.5, rounded to 140. Values up to 72 are red, and zero, negative or
  // unreadable values take the neutral blue-grey.
  const std::pair<const char*, QColor> cases[] = {
      {"dpi:300", QColor(34, 197, 94)},  {"dpi:600", QColor(34, 197, 94)},  {"dpi:150", QColor(245, 158, 11)},
      {"dpi:225", QColor(140, 178, 53)}, {"dpi:72", QColor(239, 68, 68)},   {"dpi:71.9", QColor(239, 68, 68)},
      {"dpi:x", QColor(95, 130, 168)},   {"dpi:0", QColor(95, 130, 168)},   {"dpi:-5", QColor(95, 130, 168)},
      {"", QColor(95, 130, 168)},        {"yellow", QColor(245, 158, 11)}, {"green", QColor(34, 197, 94)},
      {"red", QColor(239, 68, 68)},
  };
  for (const auto& [tone, colour] : cases) EXPECT_EQ(ryn::qtui::dpi_badge_color(tone), colour) << tone;
  const QColor a(10, 20, 30), b(110, 120, 130);
  // A blend factor outside 0 to 1 is clamped to the nearer end.
  EXPECT_EQ(ryn::qtui::blend_color(a, b, -1), a);
  EXPECT_EQ(ryn::qtui::blend_color(a, b, 2), b);
}

TEST(CardWidgets, ToolButtonIconSizesAndTextWithoutIcon) {
  const QIcon icon = ryn::qtui::tool_icon(14, QColor("#b8c7d6"));
  // Each side of the icon is 5 px less than the button's but at least 10: 16x18 gives 11x13, while
  // 12x12 would give 7 and is raised to 10.
  const std::pair<QSize, QSize> cases[] = {{{16, 18}, {11, 13}}, {{22, 20}, {17, 15}}, {{12, 12}, {10, 10}}};
  for (const auto& [size, icon_size] : cases) {
    std::unique_ptr<QToolButton> button(
        ryn::qtui::make_card_tool_button("t", "tip", size.width(), size.height(), icon));
    EXPECT_EQ(button->iconSize(), icon_size);
    EXPECT_EQ(button->size(), size);
    EXPECT_TRUE(button->text().isEmpty());
  }
  std::unique_ptr<QToolButton> text(ryn::qtui::make_card_tool_button("+", "tip", 16, 18, QIcon()));
  EXPECT_EQ(text->text(), "+");
  EXPECT_EQ(text->accessibleName(), "tip");
}

TEST(CardWidgets, PixmapsNeedCompleteBuffers) {
  // A 3x2 picture needs six pixels, so five are one short.
  std::vector<std::uint32_t> five(5, 0xFF112233u), six(6, 0xFF112233u);
  EXPECT_TRUE(ryn::qtui::pixmap_from_pixels(five, 3, 2).isNull());
  EXPECT_FALSE(ryn::qtui::pixmap_from_pixels(six, 3, 2).isNull());
  EXPECT_TRUE(ryn::qtui::pixmap_from_pixels(six, 0, 2).isNull());
  ryn::qtui::PreviewImage image;
  image.width = 3;
  image.height = 2;
  // The stride counts bytes: 3 pixels of 4 bytes make 12.
  image.stride = 12;
  image.pixels = six;
  EXPECT_FALSE(ryn::qtui::pixmap_from_preview_image(image).isNull());
  image.stride = 8;  // rows shorter than the width
  EXPECT_TRUE(ryn::qtui::pixmap_from_preview_image(image).isNull());
  // A stride wider than the rows needs more bytes than the six pixels hold: nothing is read past them.
  image.stride = 16;
  EXPECT_TRUE(ryn::qtui::pixmap_from_preview_image(image).isNull());
  // The last row needs only its 12 visible bytes, not a full stride, so seven pixels (28 bytes)
  // are just enough.
  image.pixels.assign(7, 0xFF112233u);  // 16 + 12 = 28 bytes
  EXPECT_FALSE(ryn::qtui::pixmap_from_preview_image(image).isNull());
}

}  // namespace
