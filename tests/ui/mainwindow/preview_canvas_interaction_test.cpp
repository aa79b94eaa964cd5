// The preview canvas's interaction: wheel zoom, pan drags, print-region handles, the eyedropper,
// hit tests and the hint brush, driven by mouse, wheel and key events.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "preview_canvas_test_support.h"

namespace {

using qelvo_test::blend;
using qelvo_test::grab_canvas;
using qelvo_test::make_item;
using qelvo_test::make_sheet;
using qelvo_test::near_colour;
using qelvo_test::solid_image;
using ryn::qtui::PreviewCanvas;
using ryn::qtui::PreviewImage;
using ryn::qtui::PreviewSheet;
using ryn::qtui::PreviewSheetItem;

// Premultiplied overlay pixels come back unpremultiplied: compare with a small tolerance.
bool near_rgba(QColor actual, QColor expected, int tolerance = 3) {
  // At alpha 118 one premultiplied step is worth 255 / 118, about 2.2, in the plain channel, so a
  // tolerance of 3 covers the rounding.
  return std::abs(actual.red() - expected.red()) <= tolerance &&
         std::abs(actual.green() - expected.green()) <= tolerance &&
         std::abs(actual.blue() - expected.blue()) <= tolerance &&
         std::abs(actual.alpha() - expected.alpha()) <= tolerance;
}

// One on_hint_stroke call, copied so that a test can check it after the callback has returned.
struct Stroke {
  std::string mode;
  int size = 0;
  std::vector<PreviewCanvas::HintStrokePoint> points;
  bool final = false;
};

// Drives the canvas with synthetic events and records what it reports. The callbacks only append
// to the lists below and write nothing back to the canvas, so a value it holds after a gesture is
// one it kept by itself. GoogleTest builds a new fixture for each test, so the lists start empty,
// but within a test they grow until that test clears them.
class CanvasInteractionTest : public qelvo_test::PreviewCanvasTest {
 protected:
  void SetUp() override {
    PreviewCanvasTest::SetUp();
    // A skip in the base SetUp only returns from the base, so this must stop too before it touches
    // the canvas.
    if (IsSkipped()) return;
    canvas->on_color_picked = [this](int rgb) { picks.push_back(rgb); };
    canvas->on_fill_hint = [this](double x, double y, bool final) {
      fills.push_back({x, y});
      // The tests expect a fill to arrive complete, so a call that is not final fails right here.
      EXPECT_TRUE(final);
    };
    canvas->on_hint_stroke = [this](const std::string& mode, int size,
                                    const std::vector<PreviewCanvas::HintStrokePoint>& points,
                                    bool final) {
      strokes.push_back({mode, size, points, final});
    };
    canvas->on_brush_size_changed = [this](int size) { sizes.push_back(size); };
    canvas->on_print_region_changed = [this](double top, double bottom) {
      regions.push_back({top, bottom});
    };
  }

  // sendEvent delivers before it returns, so callbacks made while the event is handled have
  // already been recorded. As in Qt, button is the one that changed and buttons is the set still
  // down after the event.
  void send_mouse(QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent event(type, pos, canvas->mapToGlobal(pos), button, buttons, modifiers);
    QApplication::sendEvent(canvas.get(), &event);
  }
  void press(QPointF pos, Qt::MouseButton button = Qt::LeftButton) {
    send_mouse(QEvent::MouseButtonPress, pos, button, button);
    held = button;
  }
  // With nothing held this is a hover, which drives the cursor and the region handles; after press
  // it is a drag step.
  void move(QPointF pos) { send_mouse(QEvent::MouseMove, pos, Qt::NoButton, held); }
  void release(QPointF pos) {
    // held is cleared before the event goes out, and the copy still names the button that went up.
    const Qt::MouseButton button = held;
    held = Qt::NoButton;
    send_mouse(QEvent::MouseButtonRelease, pos, button, Qt::NoButton);
  }
  // Sends two moves, the first to the midpoint, so a gesture has to cope with a step that is not
  // its end. The release repeats the last position.
  void drag(QPointF from, QPointF to, Qt::MouseButton button = Qt::LeftButton) {
    press(from, button);
    move((from + to) / 2);
    move(to);
    release(to);
  }
  // An angle of 120 is one notch of a common wheel. The pointer stays at (300, 200), and the
  // result tells whether the canvas took the event.
  bool wheel(QPoint angle) {
    QWheelEvent event(QPointF(300, 200), canvas->mapToGlobal(QPointF(300, 200)), QPoint(), angle,
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(canvas.get(), &event);
    return event.isAccepted();
  }
  // Sent straight to the canvas, so keyboard focus plays no part.
  void key(QEvent::Type type, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           const QString& text = {}) {
    QKeyEvent event(type, code, modifiers, text);
    QApplication::sendEvent(canvas.get(), &event);
  }
  void key_click(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    key(QEvent::KeyPress, code, modifiers);
    key(QEvent::KeyRelease, code, modifiers);
  }

  // A null image counts as empty, and so does one whose pixels all have alpha 0. Reading rows as
  // QRgb needs a 32-bit format.
  static bool overlay_empty(const QImage& image) {
    if (image.isNull()) return true;
    for (int y = 0; y < image.height(); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        if (qAlpha(row[x]) != 0) return false;
      }
    }
    return true;
  }

  // One 13 x 20 inch sheet drawn at (170, 0, 260, 400), 20 pixels per inch.
  void show_sheet(PreviewSheet sheet) {
    // The last argument names the subject. Calling set_preview again with "k" keeps the zoom and
    // pan, while another key goes back to the fitted view.
    canvas->set_preview("", {std::move(sheet)}, "k");
    // Paints once and drops the picture, so that pointer events meet a canvas that has already
    // drawn this sheet.
    grab_canvas(*canvas);
  }

  // A 10 x 10 inch item at (1, 1) inches: the box (190, 20, 200, 200) with a 200 x 200 picture,
  // so the brush works at one screen pixel per image pixel.
  static PreviewSheet brush_sheet(bool with_source_image = false) {
    PreviewSheet sheet = make_sheet("s1", 13, 20);
    PreviewSheetItem item =
        make_item("a", 1, 1, 10, 10, solid_image(200, 200, QColor(250, 250, 20)));
    // Magenta differs clearly from the yellow picture, so a test can tell which of the two images
    // a brush stroke revealed.
    if (with_source_image) item.hint_keep_image = solid_image(200, 200, QColor(255, 0, 255));
    sheet.items = {item};
    return sheet;
  }

  // The button between press and release; move passes it on as the pressed set.
  Qt::MouseButton held = Qt::NoButton;
  std::vector<int> picks;
  std::vector<QPointF> fills;
  std::vector<Stroke> strokes;
  std::vector<int> sizes;
  std::vector<std::pair<double, double>> regions;
};

// ---- Zoom ----

TEST_F(CanvasInteractionTest, WheelStepsZoomAboutTheCentreWithinTheLimits) {
  show_sheet(make_sheet("s1", 13, 20));
  // Pan a little first so the centre test is not trivial.
  drag(QPointF(300, 200), QPointF(340, 170), Qt::MiddleButton);
  const QPointF c = canvas->rect().center();
  // Inverts screen = c + pan + (layout - c) * zoom for the centre, which comes to c - pan / zoom.
  // The drag above left a pan of (40, -30), so one step to 1.15 must turn it into (46, -34.5) to
  // keep the same layout point there.
  const auto layout_under_centre = [&] { return (c - canvas->pan() - c) / canvas->zoom() + c; };
  const QPointF before = layout_under_centre();
  int views = view_changes;
  double expected = 1.0;
  for (int step = 1; step <= 15; ++step) {
    EXPECT_TRUE(wheel(QPoint(0, 120)));
    // 1.15 to the 14th is about 7.08 and to the 15th about 8.14, so just the last step meets the
    // limit. It still changes the zoom and therefore still counts as a view change.
    expected = std::min(expected * 1.15, 8.0);
    EXPECT_NEAR(canvas->zoom(), expected, 1e-9) << step;
    EXPECT_EQ(view_changes, ++views);
    const QPointF now = layout_under_centre();
    EXPECT_NEAR(now.x(), before.x(), 1e-6);
    EXPECT_NEAR(now.y(), before.y(), 1e-6);
  }
  EXPECT_EQ(canvas->zoom(), 8.0);
  EXPECT_NEAR(std::pow(1.15, 2), 1.3225, 1e-12);

  canvas->fit_view();
  // 1 / 1.15 to the 14th is about 0.141, so the last of the 14 steps is the one held at 0.15.
  for (int step = 1; step <= 14; ++step) wheel(QPoint(0, -120));
  EXPECT_EQ(canvas->zoom(), 0.15);

  canvas->fit_view();
  wheel(QPoint(0, -120));
  EXPECT_NEAR(canvas->zoom(), 0.8696, 1e-4);
  canvas->fit_view();
  wheel(QPoint(120, 0));  // horizontal only: out
  EXPECT_NEAR(canvas->zoom(), 1 / 1.15, 1e-12);
  canvas->fit_view();
  wheel(QPoint(0, 120));
  EXPECT_NEAR(canvas->zoom(), 1.15, 1e-12);
  // Zooming about the centre from a fitted view leaves the pan at zero.
  EXPECT_EQ(canvas->pan(), QPointF(0, 0));

  views = view_changes;
  // Zero, negative and NaN factors are dropped before anything changes, so no view change is
  // reported either.
  for (const double bad : {0.0, -1.0, std::nan("")}) canvas->zoom_by(bad);
  EXPECT_EQ(view_changes, views);
  EXPECT_NEAR(canvas->zoom(), 1.15, 1e-12);
  canvas->fit_view();
  canvas->zoom_by(1.2);
  canvas->zoom_by(1 / 1.2);
  EXPECT_NEAR(canvas->zoom(), 1.0, 1e-12);

  canvas->set_preview("", {}, "none");
  views = view_changes;
  // Without sheets the wheel event is not accepted and the view stays as it was.
  EXPECT_FALSE(wheel(QPoint(0, 120)));
  EXPECT_EQ(view_changes, views);
}

// ---- Pan ----

TEST_F(CanvasInteractionTest, DragsPanTheSheetsAndFitViewBringsThemBack) {
  show_sheet(brush_sheet());
  const QImage fitted = grab_canvas(*canvas);
  enum class Gesture { middle, space_left, plain_left };
  for (const Gesture gesture : {Gesture::middle, Gesture::space_left, Gesture::plain_left}) {
    // Leave marks in both overlays with a short keep stroke, then put the brush away.
    canvas->set_hint_brush("keep", 40, true);
    // From the second round on the view is still panned by (45, 25) here. That puts the item at
    // (235, 45, 200, 200), so both points still land on it.
    drag(QPointF(250, 100), QPointF(280, 100));
    // Both overlays must hold marks now, or the checks for empty overlays after the pan would
    // prove nothing.
    ASSERT_FALSE(overlay_empty(canvas->brush_overlay_a()));
    ASSERT_FALSE(overlay_empty(canvas->brush_overlay_b()));
    // The space gesture leaves the brush on, to show that a held space bar turns a left drag into
    // a pan instead of a stroke.
    if (gesture != Gesture::space_left) canvas->set_hint_brush("off", 40, false);
    canvas->fit_view();
    const int views = view_changes;
    if (gesture == Gesture::space_left) key(QEvent::KeyPress, Qt::Key_Space);
    press(QPointF(300, 200), gesture == Gesture::middle ? Qt::MiddleButton : Qt::LeftButton);
    EXPECT_TRUE(canvas->panning());
    EXPECT_EQ(canvas->cursor().shape(), Qt::ClosedHandCursor);
    move(QPointF(330, 210));
    move(QPointF(345, 225));
    release(QPointF(345, 225));
    if (gesture == Gesture::space_left) key(QEvent::KeyRelease, Qt::Key_Space);
    EXPECT_FALSE(canvas->fit_to_window());
    // The total is (345 - 300, 225 - 200). Each round ends at this same value and not at a growing
    // sum, because fit_view cleared the pan of the round before.
    EXPECT_EQ(canvas->pan(), QPointF(45, 25));
    // Panning alone does not report a view change; the zoom steps in the test above do.
    EXPECT_EQ(view_changes, views);
    EXPECT_TRUE(overlay_empty(canvas->brush_overlay_a()));
    EXPECT_TRUE(overlay_empty(canvas->brush_overlay_b()));
    EXPECT_TRUE(strokes.size() >= 1);
    grab_canvas(*canvas);
    EXPECT_EQ(canvas->sheet_screen_rects()[0], QRectF(215, 25, 260, 400));
    canvas->set_hint_brush("off", 40, false);
  }
  canvas->fit_view();
  // The whole picture must match, so a mark left behind by the strokes or the pans would show
  // here.
  EXPECT_EQ(grab_canvas(*canvas), fitted);
}

// ---- Print region ----

TEST_F(CanvasInteractionTest, PrintRegionIsShadedWithHandlesAndLengths) {
  canvas->set_background_mode("solid", 0xFFFFFF);
  show_sheet(make_sheet("s1", 13, 20));
  canvas->set_print_region(true, true, true, 0.2, 0.8);
  QImage image = grab_canvas(*canvas);
  // Black at alpha 118 over white gives a grey of about 137. The samples at y 40 and 360 lie
  // outside the band of 80 to 320, and the one at y 200 lies inside it.
  const QColor shade = blend(Qt::black, 118, Qt::white);
  EXPECT_TRUE(near_colour(image.pixel(200, 40), shade))
      << QColor(image.pixel(200, 40)).name().toStdString();
  EXPECT_TRUE(near_colour(image.pixel(200, 360), shade));
  EXPECT_EQ(QColor(image.pixel(200, 200)), QColor(Qt::white));
  // Band edges at y 80 and 320.
  EXPECT_TRUE(near_colour(image.pixel(200, 80), blend(QColor(0x5C, 0xA7, 0xFF), 235, Qt::white), 3))
      << QColor(image.pixel(200, 80)).name().toStdString();
  // Handles: 42 x 12 centred on x 300, the first at y 80..92, the second at y 308..320.
  EXPECT_TRUE(near_colour(image.pixel(283, 90), blend(QColor(0x5C, 0xA7, 0xFF), 225, Qt::white), 3))
      << QColor(image.pixel(283, 90)).name().toStdString();
  EXPECT_TRUE(
      near_colour(image.pixel(283, 310), blend(QColor(0x5C, 0xA7, 0xFF), 225, Qt::white), 3));
  // The handle spans x 279 to 321, so x 283 is inside it and x 275 is just past its left end.
  EXPECT_EQ(QColor(image.pixel(275, 90)), QColor(Qt::white));
  // The length is the fraction times the sheet height: 0.2 * 20 is 4 inches, and the band itself
  // is 0.6 * 20, or 12.
  EXPECT_EQ(canvas->format_region_length(0.2, 20), "4.000 in");
  EXPECT_EQ(canvas->format_region_length(0.6, 20), "12.000 in");
  const auto ink_right_of_sheet = [](const QImage& grab) {
    int n = 0;
    for (int y = 0; y < grab.height(); ++y) {
      // The sheet ends at x 430, so starting at 440 leaves it out and counts just what is drawn on
      // the dark surround.
      for (int x = 440; x < grab.width(); ++x)
        n += QColor(grab.pixel(x, y)) != QColor(0x14, 0x17, 0x1C) ? 1 : 0;
    }
    return n;
  };
  EXPECT_GT(ink_right_of_sheet(image), 100);
  image.save(
      QString::fromStdString(qelvo_test::review_png_path("qelvo_preview_canvas_region.png")));

  canvas->set_print_region(true, true, true, 0.0, 1.0);
  image = grab_canvas(*canvas);
  EXPECT_EQ(ink_right_of_sheet(image), 0);
  EXPECT_FALSE(canvas->print_region_visible());

  // Swapped ends, NaN, a value below 0, one above 1 and an empty band. Each must reset the region
  // to the full sheet and not keep or clamp the old one.
  const double bad[][2] = {{0.8, 0.2}, {std::nan(""), 0.5}, {-0.1, 0.5}, {0.2, 1.5}, {0.3, 0.3}};
  for (const auto& values : bad) {
    // Sets a valid band first, so the full range seen afterwards can only come from the bad
    // values.
    canvas->set_print_region(true, true, true, 0.25, 0.75);
    canvas->set_print_region(true, true, true, values[0], values[1]);
    EXPECT_EQ(canvas->region_top_fraction(), 0.0);
    EXPECT_EQ(canvas->region_bottom_fraction(), 1.0);
    EXPECT_FALSE(canvas->print_region_visible());
  }
}

TEST_F(CanvasInteractionTest, DraggingTheHandlesReportsAtTheRelease) {
  show_sheet(make_sheet("s1", 13, 20));
  canvas->set_print_region(true, true, true, 0.2, 0.8);
  grab_canvas(*canvas);
  // No button is down, so this is a hover. y 86 lies in the first handle, which spans 80 to 92.
  move(QPointF(300, 86));
  EXPECT_EQ(canvas->region_hover_handle(), 1);
  EXPECT_EQ(canvas->cursor().shape(), Qt::SizeVerCursor);

  press(QPointF(300, 86));
  EXPECT_TRUE(canvas->region_drag_active());
  move(QPointF(300, 120));
  move(QPointF(300, 160));
  // Moves change the region on the canvas only; the callback waits for the release.
  EXPECT_TRUE(regions.empty());
  release(QPointF(300, 160));
  ASSERT_EQ(regions.size(), 1u);
  // The edge goes to the pointer itself: 160 / 400 is 0.4. The 6 pixels between the edge and the
  // point where the handle was taken are not kept.
  EXPECT_DOUBLE_EQ(regions[0].first, 0.4);
  EXPECT_DOUBLE_EQ(regions[0].second, 0.8);

  // Snap to the top edge within 8 pixels.
  grab_canvas(*canvas);
  // Handle 1 now starts at y 160, so 166 takes hold of it. The callback wrote nothing back, which
  // shows that the canvas kept the dragged value.
  drag(QPointF(300, 166), QPointF(300, 5));
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[1].first, 0.0);
  EXPECT_TRUE(canvas->print_region_visible());  // the bottom is still at 0.8

  // Onto handle 2: one sheet pixel above it.
  canvas->set_print_region(true, true, true, 0.2, 0.8);
  grab_canvas(*canvas);
  drag(QPointF(300, 86), QPointF(300, 390));
  ASSERT_EQ(regions.size(), 3u);
  // The top stops at y 319, a fraction of 0.7975, so a drag cannot make the band empty or turn it
  // over.
  EXPECT_DOUBLE_EQ(regions[2].first, 0.8 - 1.0 / 400);

  // A release where the drag began: nothing, and the visibility comes back.
  canvas->set_print_region(true, true, true, 0.2, 0.8);
  grab_canvas(*canvas);
  press(QPointF(300, 82));
  move(QPointF(300, 3));  // snapped to 0 and back: the region is 0..0.8 while dragging
  move(QPointF(300, 80));
  release(QPointF(300, 80));
  // The ends are compared with those at the press, so passing through other values on the way does
  // not count as a change.
  EXPECT_EQ(regions.size(), 3u);
  EXPECT_TRUE(canvas->print_region_visible());
  EXPECT_DOUBLE_EQ(canvas->region_top_fraction(), 0.2);

  // Escape cancels a drag and restores all three values.
  press(QPointF(300, 314));
  move(QPointF(300, 398));
  // y 398 is 2 pixels from the bottom edge at 400, so the value snaps to 1.
  EXPECT_EQ(canvas->region_bottom_fraction(), 1.0);
  key(QEvent::KeyPress, Qt::Key_Escape);
  EXPECT_FALSE(canvas->region_drag_active());
  EXPECT_DOUBLE_EQ(canvas->region_bottom_fraction(), 0.8);
  EXPECT_DOUBLE_EQ(canvas->region_top_fraction(), 0.2);
  EXPECT_TRUE(canvas->print_region_visible());
  // Escape has already ended the drag, so this release has nothing left to report.
  release(QPointF(300, 398));
  EXPECT_EQ(regions.size(), 3u);
}

// ---- Eyedropper and hit tests ----

TEST_F(CanvasInteractionTest, EyedropperPicksTheTopmostOpaquePixel) {
  PreviewSheet sheet = make_sheet("s1", 13, 20);
  QImage half(20, 20, QImage::Format_ARGB32_Premultiplied);
  half.fill(Qt::transparent);
  // The temporary painter ends with this statement, so the image is no longer being painted on
  // when it is used below.
  QPainter(&half).fillRect(0, 0, 10, 20, Qt::red);
  // "red" covers (190, 20, 100, 100), its right half transparent; "green" overlaps its lower part.
  sheet.items = {make_item("red", 1, 1, 5, 5, qelvo_test::preview_image_from(half)),
                 make_item("green", 1, 4, 5, 5, solid_image(10, 10, Qt::green))};
  show_sheet(sheet);
  struct Case {
    QPointF at;
    bool found;
    int rgb;
  };
  // In order: the red half, the clear half over bare sheet, a point left of the sheet, and a spot
  // in the overlap of y 80 to 120, where the later item wins.
  for (const Case c : {Case{{200, 40}, true, 0xFF0000}, Case{{270, 40}, false, 0},
                       Case{{100, 200}, false, 0}, Case{{200, 110}, true, 0x00FF00}}) {
    picks.clear();
    canvas->set_eyedropper_armed(true);
    EXPECT_EQ(canvas->cursor().shape(), Qt::CrossCursor);
    press(c.at);
    release(c.at);
    // One click disarms the eyedropper even when it finds no colour.
    EXPECT_FALSE(canvas->eyedropper_armed());
    ASSERT_EQ(picks.size(), c.found ? 1u : 0u) << c.at.x() << "," << c.at.y();
    if (c.found) { EXPECT_EQ(picks[0], c.rgb); }
  }
  picks.clear();
  canvas->set_eyedropper_armed(true);
  // Any button but the left one is covered here by a right click: it disarms the eyedropper
  // without picking.
  press(QPointF(200, 40), Qt::RightButton);
  release(QPointF(200, 40));
  EXPECT_FALSE(canvas->eyedropper_armed());
  EXPECT_TRUE(picks.empty());

  // A raster answers even where items lie.
  sheet.raster_width_px = 26;
  sheet.raster_height_px = 40;
  // The raster has 2 pixels per inch and is opaque blue, while the item at (200, 40) is red. The
  // pick drops the alpha byte, so 0xFF0000FF arrives as 0x0000FF.
  sheet.raster_pixels.assign(26 * 40, 0xFF0000FFu);
  show_sheet(sheet);
  canvas->set_eyedropper_armed(true);
  press(QPointF(200, 40));
  release(QPointF(200, 40));
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0], 0x0000FF);
}

TEST_F(CanvasInteractionTest, HitTestsFollowOutlinesAndTurnedItems) {
  PreviewSheet sheet = make_sheet("s1", 13, 20);
  PreviewSheetItem cut = make_item("cut", 1, 1, 5, 5, solid_image(50, 50, Qt::red));
  cut.contour_polygons = {qelvo_test::octagon_contour(cut)};
  PreviewSheetItem turned = make_item("turned", 7, 1, 4, 8, solid_image(80, 40, Qt::blue));
  turned.rotated = true;
  turned.content_width_in = 8;
  turned.content_height_in = 4;
  sheet.items = {cut, turned};
  show_sheet(sheet);
  EXPECT_FALSE(canvas->map_to_image(QPointF(192, 22)).found);  // box corner, outside the octagon
  EXPECT_TRUE(canvas->map_to_image(QPointF(240, 70)).found);
  // The turned item's box is (310, 20, 80, 160); its own x runs down the screen.
  const auto top = canvas->map_to_image(QPointF(350, 25));
  const auto bottom = canvas->map_to_image(QPointF(350, 175));
  ASSERT_TRUE(top.found);
  ASSERT_TRUE(bottom.found);
  // 5 pixels down a box 160 high is 0.031 along the item's own x, and y 175 below gives 155 / 160,
  // or 0.969.
  EXPECT_LT(top.x, 0.05);
  EXPECT_GT(bottom.x, 0.95);
  EXPECT_NEAR(top.y, 0.5, 0.02);
  // x 315 is 5 of 80 pixels in from the left, and the item's y runs from right to left, so the
  // result is 1 - 0.0625, or 0.9375.
  EXPECT_NEAR(canvas->map_to_image(QPointF(315, 100)).y, 1.0,
              0.1);  // screen left is the item's bottom
}

// ---- Hint brush ----

TEST_F(CanvasInteractionTest, StrokesCollectPointsAndSendThemAtTheRelease) {
  show_sheet(brush_sheet());
  canvas->set_hint_brush("keep", 40, true);
  EXPECT_EQ(canvas->cursor().shape(), Qt::CrossCursor);
  press(QPointF(250, 120));
  release(QPointF(250, 120));
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0].mode, "keep");
  EXPECT_EQ(strokes[0].size, 40);
  EXPECT_EQ(strokes[0].points.size(), 1u);
  EXPECT_TRUE(strokes[0].final);
  // Points are fractions of the image: (250 - 190) / 200 is 0.3 and (120 - 20) / 200 is 0.5.
  EXPECT_NEAR(strokes[0].points[0].x, 0.3, 1e-9);
  EXPECT_NEAR(strokes[0].points[0].y, 0.5, 1e-9);
  // The first press painted a dot the size of the brush (radius 20) in the plain mode colour.
  const QImage& a = canvas->brush_overlay_a();
  EXPECT_TRUE(near_rgba(a.pixelColor(250, 120), QColor(43, 214, 146, 118)));
  // 18 pixels from the centre is still inside the radius of 20; the next sample, at 23, is not.
  EXPECT_EQ(a.pixelColor(250, 138).alpha(), 118);
  EXPECT_EQ(a.pixelColor(250, 143).alpha(), 0);

  // One 100 px move at scale 1 with radius 20: steps of 10 px, ten points.
  press(QPointF(200, 120));
  move(QPointF(300, 120));
  release(QPointF(300, 120));
  ASSERT_EQ(strokes.size(), 2u);
  EXPECT_EQ(strokes[1].points.size(), 11u);

  // Out of the image and back in: the last inside point joins the re-entry point.
  press(QPointF(370, 100));
  move(QPointF(450, 100));  // outside the item and the sheet
  move(QPointF(370, 180));
  release(QPointF(370, 180));
  ASSERT_EQ(strokes.size(), 3u);
  const auto& joined = strokes[2].points;
  ASSERT_EQ(joined.size(), 9u);  // 80 px down in 10 px steps, after the first point
  // An x that stays at 0.9 shows that the joining line runs straight between the two inside points
  // and does not detour through (450, 100).
  for (const auto& p : joined) EXPECT_NEAR(p.x, 0.9, 1e-9);
  EXPECT_NEAR(joined.back().y, 0.8, 1e-9);

  // Coordinates beyond the image go out as 0 or 1.
  canvas->add_stroke_point(-0.5, 1.7);
  canvas->add_stroke_point(-0.2, 3.0);  // the same point after clamping: dropped
  canvas->flush_hint_batch(true, true);
  ASSERT_EQ(strokes.size(), 4u);
  ASSERT_EQ(strokes[3].points.size(), 1u);
  EXPECT_EQ(strokes[3].points[0].x, 0.0);
  EXPECT_EQ(strokes[3].points[0].y, 1.0);

  // A press outside every image: nothing starts.
  press(QPointF(100, 100));
  release(QPointF(100, 100));
  EXPECT_EQ(strokes.size(), 4u);
  EXPECT_FALSE(canvas->stroke_active());

  // Switching the mode off ends a stroke without sending it.
  press(QPointF(250, 120));
  move(QPointF(260, 130));
  EXPECT_TRUE(canvas->stroke_active());
  canvas->set_hint_brush("off", 40, true);
  EXPECT_FALSE(canvas->stroke_active());
  // The waiting points are dropped with the stroke, so the release that follows finds nothing to
  // send.
  EXPECT_TRUE(canvas->pending_points().empty());
  release(QPointF(260, 130));
  EXPECT_EQ(strokes.size(), 4u);
}

TEST_F(CanvasInteractionTest, FillClicksAndBrushSizeKeys) {
  show_sheet(brush_sheet());
  canvas->set_hint_brush("keep", 4, true);
  key_click(Qt::Key_BracketLeft);
  EXPECT_EQ(canvas->brush_size_px(), 2);
  canvas->set_hint_brush("keep", 500, true);
  key_click(Qt::Key_BracketRight, Qt::ShiftModifier);
  EXPECT_EQ(canvas->brush_size_px(), 512);
  key_click(Qt::Key_BracketRight);  // already at the top: no change, no callback
  // Only key presses that change the size are reported. The sizes given to set_hint_brush, 4 and
  // 500, do not appear.
  EXPECT_EQ(sizes, (std::vector<int>{2, 512}));
  canvas->set_hint_brush("keep_fill", 100, true);
  key_click(Qt::Key_BracketRight);
  key_click(Qt::Key_BracketLeft, Qt::ShiftModifier);
  EXPECT_EQ(canvas->brush_size_px(), 100);
  // The count matters besides the size, since an increase and a decrease that cancelled out would
  // also end at 100.
  EXPECT_EQ(sizes.size(), 2u);

  press(QPointF(290, 70));
  release(QPointF(290, 70));
  ASSERT_EQ(fills.size(), 1u);
  // (290 - 190) / 200 is 0.5 and (70 - 20) / 200 is 0.25. The click goes to the fill callback
  // alone and sends no stroke.
  EXPECT_NEAR(fills[0].x(), 0.5, 1e-9);
  EXPECT_NEAR(fills[0].y(), 0.25, 1e-9);
  EXPECT_TRUE(strokes.empty());
  // The dashed marker: a filled 14 px circle and a cross.
  const QImage& a = canvas->brush_overlay_a();
  // This pixel is about 8.5 from the centre and on neither axis through it, so it tests the filled
  // disc and not just lines; the next one, 19 away, is past the edge.
  EXPECT_GT(a.pixelColor(290 + 8, 70 + 3).alpha(), 0);
  EXPECT_EQ(a.pixelColor(290 + 19, 70).alpha(), 0);
}

TEST_F(CanvasInteractionTest, StrokeFeedbackShowsTheEffectOverItems) {
  PreviewSheet sheet = brush_sheet(true);
  sheet.items.push_back(
      make_item("plain", 1, 12, 5, 5, solid_image(100, 100, Qt::gray)));  // no source image
  show_sheet(sheet);

  canvas->set_hint_brush("remove", 20, true);
  drag(QPointF(240, 60), QPointF(300, 60));
  const QImage& a = canvas->brush_overlay_a();
  QImage background(canvas->size(), QImage::Format_ARGB32_Premultiplied);
  {
    // The inner scope ends the painter before the pixels are read. Painting over the full canvas
    // rectangle gives a background whose pixels can be compared at the same coordinates as the
    // overlay's.
    QPainter painter(&background);
    canvas->paint_preview_background(painter, QRectF(background.rect()));
  }
  // A remove stroke paints the background over the picture, so the item looks cut away there,
  // while a keep stroke below brings up the source image.
  EXPECT_EQ(a.pixel(270, 60), background.pixel(270, 60));
  EXPECT_EQ(a.pixel(270, 63), background.pixel(270, 63));
  // The fill overlay carries the mode colour over the item only.
  EXPECT_TRUE(near_rgba(canvas->brush_overlay_b().pixelColor(270, 60), QColor(255, 92, 92, 132)));

  canvas->set_hint_brush("keep", 20, true);
  drag(QPointF(240, 160), QPointF(300, 160));
  EXPECT_EQ(canvas->brush_overlay_a().pixelColor(270, 160), QColor(255, 0, 255));
  // A segment ending 1 px inside the item's right edge (x 390) reaches x 399 with its radius of
  // 10: the fill colour stops at the item.
  press(QPointF(370, 200));
  move(QPointF(389, 200));
  release(QPointF(389, 200));
  EXPECT_TRUE(near_rgba(canvas->brush_overlay_b().pixelColor(385, 200), QColor(43, 214, 146, 118)));
  EXPECT_EQ(canvas->brush_overlay_b().pixelColor(395, 200).alpha(), 0);
  // Over an item without a source image: a plain line in the mode colour.
  drag(QPointF(200, 290), QPointF(260, 290));
  EXPECT_TRUE(near_rgba(canvas->brush_overlay_a().pixelColor(230, 290), QColor(43, 214, 146, 118)));

  move(QPointF(340, 300));  // the brush cursor: a ring of the brush radius around the pointer
  const QImage marked = grab_canvas(*canvas);
  // The ring of radius 10 around (340, 300) fits in this square. The spot is bare sheet and no
  // earlier stroke reaches it, so the matching pixels come from the cursor.
  EXPECT_GT(qelvo_test::count_colour(marked, QRect(325, 285, 30, 30), QColor(43, 214, 146), 40), 10);
  marked.save(
      QString::fromStdString(qelvo_test::review_png_path("qelvo_preview_canvas_brush.png")));

  canvas->zoom_by(1.15);
  // The overlays are indexed by canvas pixels, so marks made at the old zoom would no longer lie
  // over the places they were painted on.
  EXPECT_TRUE(overlay_empty(canvas->brush_overlay_a()));
  EXPECT_TRUE(overlay_empty(canvas->brush_overlay_b()));
}

// ---- set_preview with interaction ----

TEST_F(CanvasInteractionTest, RelaidNestKeepsTheZoomAndAStrokeSurvivesAChange) {
  PreviewSheet sheet = brush_sheet();
  show_sheet(sheet);
  canvas->zoom_by(1.6);
  drag(QPointF(300, 200), QPointF(320, 190), Qt::MiddleButton);
  const double zoom = canvas->zoom();
  const QPointF pan = canvas->pan();
  PreviewSheet relaid = sheet;
  relaid.items[0].x_in = 2;
  relaid.items[0].y_in = 3;
  // The item has moved but the key is the same, so this counts as a new layout of the same subject
  // and the view stays.
  canvas->set_preview("", {relaid}, "k");
  EXPECT_FALSE(canvas->fit_to_window());
  EXPECT_EQ(canvas->zoom(), zoom);
  EXPECT_EQ(canvas->pan(), pan);

  canvas->set_preview("", {sheet}, "k2");  // another subject: back to fit
  grab_canvas(*canvas);
  ASSERT_TRUE(canvas->fit_to_window());
  canvas->set_hint_brush("keep", 40, true);
  press(QPointF(250, 120));
  move(QPointF(280, 120));
  // 30 pixels in steps of 10 after the first point give four points.
  const auto pending = canvas->pending_points().size();
  ASSERT_GT(pending, 1u);
  PreviewSheet changed = sheet;
  changed.content_signature = 5;
  // The content changes in mid-stroke under an unchanged key. Waiting points and marks must both
  // survive, and the release must send the same points with none lost or doubled.
  canvas->set_preview("", {changed}, "k2");
  EXPECT_EQ(canvas->pending_points().size(), pending);
  EXPECT_FALSE(overlay_empty(canvas->brush_overlay_a()));
  release(QPointF(280, 120));
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0].points.size(), pending);
}

TEST_F(CanvasInteractionTest, CursorRule) {
  show_sheet(brush_sheet());
  EXPECT_EQ(canvas->cursor().shape(), Qt::OpenHandCursor);  // neither eyedropper nor brush
  canvas->set_hint_brush("remove", 30, true);
  EXPECT_EQ(canvas->cursor().shape(), Qt::CrossCursor);
  key(QEvent::KeyPress, Qt::Key_Space);
  // A held space bar outranks the brush: open hand while waiting, closed hand while dragging, and
  // the cross again once space is up.
  EXPECT_EQ(canvas->cursor().shape(), Qt::OpenHandCursor);
  press(QPointF(300, 300));
  EXPECT_EQ(canvas->cursor().shape(), Qt::ClosedHandCursor);
  release(QPointF(300, 300));
  key(QEvent::KeyRelease, Qt::Key_Space);
  EXPECT_EQ(canvas->cursor().shape(), Qt::CrossCursor);
  canvas->set_hint_brush("off", 30, false);
  canvas->set_eyedropper_armed(true);
  EXPECT_EQ(canvas->cursor().shape(), Qt::CrossCursor);
  canvas->set_eyedropper_armed(false);
  canvas->set_print_region(true, true, true, 0.2, 0.8);
  grab_canvas(*canvas);
  // y 316 lies in the second handle, which spans 308 to 320; the next move leaves the sheet and
  // brings back the open hand.
  move(QPointF(300, 316));
  EXPECT_EQ(canvas->cursor().shape(), Qt::SizeVerCursor);
  move(QPointF(100, 316));
  EXPECT_EQ(canvas->cursor().shape(), Qt::OpenHandCursor);
}

}  // namespace
