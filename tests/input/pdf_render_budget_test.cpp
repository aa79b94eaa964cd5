// The budget of one PDF page render: hostile pages are refused in words that name the page and
// the limit, real artwork still renders. Time and memory of the refusals are measured by
// bench/input/bench_pdf.cpp (BM_PdfBomb).

#include <gtest/gtest.h>
#include <time.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "input/decode/image_loader.h"
#include "input/pdf/pdf_poppler_renderer.h"
#include "input/pdf/pdf_render_service.h"
#include "input/sources/raster_source.h"
#include "pdf_bombs.h"
#include "pdf_fixture.h"
#include "raster_fixture.h"
#include "test_util.h"

namespace {

using qelvo_test::build_pdf;
using qelvo_test::error_of;
using qelvo_test::flate;
using qelvo_test::one_page_pdf;
using qelvo_test::pdf_stream;
using qelvo_test::write_text_file;
using ryn::pdf_detail::PdfRenderBudget;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Renders page 1 of bytes through the renderer with the given budget; the error text, or ""
// when the page rendered.
std::string render_error(const std::string& bytes, float dpi, const PdfRenderBudget& budget) {
  return error_of(
      [&] { ryn::pdf_detail::poppler_render_page("budget.pdf", bytes, 0, dpi, budget); }, "");
}

std::string refusal(const std::string& reason) {
  return "PdfRenderer(Poppler): PDF page 1 is refused: " + reason;
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A form XObject whose content is content.
std::string form(const std::string& content, const std::string& entries = "") {
  return pdf_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + entries, content);
}

struct Bomb {
  const char* name;
  std::function<std::string()> build;
  const char* reason;
};

// The four pages of the hostile-input round, each through both roads a page is read on (the
// loader and the raster source). Before the budget they took minutes or gigabytes and then
// rendered, or hung.
TEST(PdfRenderBudget, TheFourBombsAreRefusedInWords) {
  const std::vector<Bomb> bombs = {
      {"huge_image", qelvo_test::pdf_bomb_huge_image,
       "it holds an image of 100000 x 100000 pixels, more than the 268435456 pixels (16384 x "
       "16384) an image may have; placed 8.5 x 11 inches, it prints at 300 dpi from 2550 x 3300 "
       "pixels: make it that size where the PDF is made"},
      {"saved_states", qelvo_test::pdf_bomb_saved_states,
       "its graphics states are nested more than 1024 levels deep"},
      {"flate_image", qelvo_test::pdf_bomb_flate_image,
       "it holds an image of 30000 x 30000 pixels, more than the 268435456 pixels (16384 x "
       "16384) an image may have; placed 8.5 x 11 inches, it prints at 300 dpi from 2550 x 3300 "
       "pixels: make it that size where the PDF is made"},
      {"flate_content", qelvo_test::pdf_bomb_flate_content,
       "its content streams decompress to more than 256 MiB"},
  };
  qelvo_test::TempDir dir("qelvo_pdf_bombs");
  for (const Bomb& bomb : bombs) {
    SCOPED_TRACE(bomb.name);
    const std::string path = dir.file(std::string(bomb.name) + ".pdf");
    write_text_file(path, bomb.build());
    const std::string loaded = error_of([&] { ryn::load_image({path, 0}); });
    EXPECT_EQ(loaded,
              "ImageLoader: failed to rasterize PDF '" + path + "': " + refusal(bomb.reason));
    // The raster source asks again: the same words, from the memory of failed files.
    const std::string opened = error_of([&] { ryn::open_raster_source({path, 0}); });
    EXPECT_TRUE(contains(opened, refusal(bomb.reason))) << opened;
  }
}

// Small pages that took minutes of processor time or gigabytes, rendered at 300 dpi: each
// refused in words naming the page and the limit, before its own raster is made, so that no
// render holds more than the measuring pass's one-pixel raster. The last three are refused
// from their objects alone, before Poppler parses the font or function or draws a group.
TEST(PdfRenderBudget, HostilePagesAreRefusedBeforeTheirRasters) {
  const std::vector<Bomb> bombs = {
      {"54 inch page, eight nested groups", [] { return qelvo_test::pdf_bomb_nested_groups(); },
       "its rasters need more than 3003 MiB at once (the page's own with its transparency "
       "groups, soft masks, pattern tiles and scaled images)"},
      {"20 inch page, eight nested groups",
       [] { return qelvo_test::pdf_bomb_nested_groups(20, 8); },
       "its rasters need more than 411 MiB at once (the page's own with its transparency groups, "
       "soft masks, pattern tiles and scaled images)"},
      {"tiny tiling step", qelvo_test::pdf_bomb_tiny_tiling,
       "its tiling patterns need more than 8415000 tiles (a tile drawn on its own counts 256)"},
      {"patterns drawing each other", qelvo_test::pdf_bomb_mutual_patterns,
       "its tiling patterns need more than 8415000 tiles (a tile drawn on its own counts 256)"},
      {"two million triangles", qelvo_test::pdf_bomb_mesh_triangles,
       "its mesh shading needs more than 64 MiB once read, beside the page's own raster (at most "
       "96 MiB of rasters at once)"},
      {"Type 3 fan-out", qelvo_test::pdf_bomb_type3_fanout,
       "it runs more than 32871 Type 3 glyph procedures"},
      {"an image drawn a million times", qelvo_test::pdf_bomb_image_drawn_often,
       "drawing its images reads more than 536870912 pixels in all (an image drawn again is read "
       "again; each drawing counts the pixels it reads and those it covers at 300 dpi)"},
      {"a stitching function of 100,000 pieces",
       [] { return qelvo_test::pdf_bomb_stitching_function(100000); },
       "its colour functions need more than 64 MiB once read, beside the page's own raster (at "
       "most 96 MiB of rasters at once)"},
      {"a TrueType font inflating to 1 GiB", [] { return qelvo_test::pdf_bomb_inflating_font(); },
       "its embedded fonts decompress to more than 64 MiB"},
      {"10,000 soft-mask groups on a 22 inch page",
       [] { return qelvo_test::pdf_bomb_soft_mask_groups(); },
       "its transparency groups and soft masks need rasters of more than 11151360000 pixels in "
       "all (a soft mask is made the size of the page)"},
  };
  // Each is refused by what it would make, not by the time it takes: the time allowed here is
  // the test's own and far above what any of them needs, so a slow or busy machine (or the
  // sanitizer build) cannot turn the refusal into a time-out.
  PdfRenderBudget patient;
  patient.cpu_seconds = 3600.0;
  qelvo_test::TempDir dir("qelvo_pdf_bombs");
  for (const Bomb& bomb : bombs) {
    SCOPED_TRACE(bomb.name);
    const std::string bytes = bomb.build();
    ryn::pdf_detail::PdfRenderCost cost;
    const std::string error = error_of(
        [&] {
          ryn::pdf_detail::poppler_render_page("bomb.pdf", bytes, 0, 300, patient, &cost);
        },
        "");
    EXPECT_EQ(error, refusal(bomb.reason));
    EXPECT_EQ(cost.peak_raster_bytes, 0u);
    // The loader says the same (shown for the first), with the RIP's limits: its rasters may
    // take the whole of its memory allowance (3 GiB).
    if (&bomb == &bombs.front()) {
      const std::string path = dir.file("bomb.pdf");
      write_text_file(path, bytes);
      EXPECT_EQ(error_of([&] {
                  ryn::load_image({path, 0});
                }),
                "ImageLoader: failed to rasterize PDF '" + path + "': " +
                    refusal("its rasters need more than 3072 MiB at once (the page's own with its "
                            "transparency groups, soft masks, pattern tiles and scaled images)"));
    }
  }
}

// Real heavy artwork is not turned away: a 22 x 40 inch sheet of 22,000 shapes drawn three
// times (66,000 paths), a quarter of them half transparent, through two page-sized transparency
// groups and a soft mask. Rendered here at 30 dpi; bench/input/bench_pdf.cpp renders it at 300.
TEST(PdfRenderBudget, ALargeVectorSheetRenders) {
  const std::string sheet = qelvo_test::pdf_large_vector_sheet();
  // Under the sanitizers drawing is many times slower than in the program; the time a page may
  // take is shown by the benchmark, in the release build.
  PdfRenderBudget budget;
  budget.cpu_seconds = 600;
  ryn::pdf_detail::PdfRenderCost cost;
  ryn::PdfRenderResult result;
  const std::string error = error_of(
      [&] {
        result = ryn::pdf_detail::poppler_render_page("sheet.pdf", sheet, 0, 30, budget, &cost);
      },
      "");
  ASSERT_EQ(error, "");
  ASSERT_EQ(result.page.pixel_width, 660u);
  ASSERT_EQ(result.page.pixel_height, 1200u);
  // Shapes everywhere: a pixel inside an opaque shape of the first row and of the last.
  const auto alpha = [&](std::uint32_t x, std::uint32_t y) {
    return result.pixels[(static_cast<std::size_t>(y) * 660 + x) * 4 + 3];
  };
  EXPECT_EQ(alpha(9, 1197), 255);
  EXPECT_EQ(alpha(333, 3), 255);
  // The page's raster and the two groups, each its size, at most.
  const std::uint64_t page = 660ull * 1200 * 4;
  EXPECT_GE(cost.peak_raster_bytes, 2 * page);
  EXPECT_LE(cost.peak_raster_bytes, 3 * page);
}

TEST(PdfRenderBudget, ImagePixelLimitFollowsThePage) {
  const PdfRenderBudget budget;
  struct Case {
    std::uint64_t page_pixels;
    std::uint64_t limit;
  };
  const Case cases[] = {
      {1, 268435456},                  // a thumbnail: the floor
      {2550ull * 3300, 268435456},     // letter at 300 dpi: 16 x is below the floor
      {16384ull * 16384, 4294967296},  // the largest page: 16 x
      {6600ull * 18000, 1900800000},   // a 22 x 60 inch poster at 300 dpi: 16 x
      {UINT64_MAX / 8, UINT64_MAX},    // no overflow
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ryn::pdf_detail::pdf_image_pixel_limit(budget, c.page_pixels), c.limit)
        << c.page_pixels;
  }
}

// A 1 x 1 inch page at 72 dpi has 5,184 pixels; with no floor, counted at the render's own
// resolution, an image may have 16 times as many (82,944 = 288 x 288). The rule holds for plain
// images, stencil masks and soft masks. A render below the resolution the limits count the
// page at (a preview's) reads the pictures the RIP reads: counted at 300 dpi the page has 90,000
// pixels, and an image 1,440,000 (1,200 x 1,200).
TEST(PdfRenderBudget, ImagesAreMeasuredBeforeTheyAreRead) {
  PdfRenderBudget budget;
  budget.image_pixel_floor = 0;
  budget.image_limit_dpi = 0;
  const auto page = [](int width, int height, const std::string& kind) {
    const std::string size =
        "/Width " + std::to_string(width) + " /Height " + std::to_string(height);
    const std::string samples(static_cast<std::size_t>(width) * height, '\x80');
    std::vector<std::string> extra;
    if (kind == "image") {
      extra = {pdf_stream("/Type /XObject /Subtype /Image " + size +
                              " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                          flate(samples))};
    } else if (kind == "stencil") {
      extra = {pdf_stream(
          "/Type /XObject /Subtype /Image " + size +
              " /ImageMask true /BitsPerComponent 1 /Filter /FlateDecode",
          flate(std::string(static_cast<std::size_t>((width + 7) / 8) * height, '\x55')))};
    } else {  // a small image whose soft mask has the size asked for
      extra = {pdf_stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace "
                          "/DeviceGray /BitsPerComponent 8 /SMask 6 0 R",
                          "\x10\x20\x30\x40"),
               pdf_stream("/Type /XObject /Subtype /Image " + size +
                              " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
                          flate(samples))};
    }
    return one_page_pdf("[0 0 72 72]", "<< /XObject << /Im0 5 0 R >> >>",
                        "q 72 0 0 72 0 0 cm /Im0 Do Q", extra);
  };
  for (const std::string kind : {"image", "stencil", "soft mask"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(render_error(page(288, 288, kind), 72, budget), "");
    // A soft mask is drawn with its image, whose placement the refusal does not name.
    const std::string what_to_do =
        kind == "soft mask"
            ? ": make it smaller in pixels where the PDF is made"
            : "; placed 1 x 1 inches, it prints at 72 dpi from 72 x 72 pixels: make it that size "
              "where the PDF is made";
    EXPECT_EQ(render_error(page(289, 288, kind), 72, budget),
              refusal("it holds an image of 289 x 288 pixels, more than the page can show at 72 "
                      "dpi (at most 82944 pixels per image)" +
                      what_to_do));
  }
  PdfRenderBudget at_print = budget;
  at_print.image_limit_dpi = 300;
  EXPECT_EQ(render_error(page(1200, 1200, "image"), 72, at_print), "");
  EXPECT_EQ(render_error(page(1201, 1200, "image"), 12.5, at_print),
            refusal("it holds an image of 1201 x 1200 pixels, more than the page can show at 300 "
                    "dpi (at most 1440000 pixels per image); placed 1 x 1 inches, it prints at "
                    "300 dpi from 300 x 300 pixels: make it that size where the PDF is made"));
  // With the real budget a photograph of far more pixels than a small page shows still renders:
  // 2,000 x 2,000 pixels on a 1 x 1 inch page at 300 dpi (90,000 pixels).
  EXPECT_EQ(render_error(page(2000, 2000, "image"), 300, PdfRenderBudget{}), "");
}

// A picture of more pixels than any image may have (16,384 x 16,384), on a page too small for
// the page to raise the limit, is refused for that, with what prints it: a 20,000 x 20,000 photo
// placed 2 inches wide prints at 300 dpi from 600 x 600 pixels. (The refusal said the page could
// not show it, which is not why.) Refused before its data is read: the data is a few bytes.
TEST(PdfRenderBudget, APictureOverTheMostAnImageMayHaveIsToldWhatPrintsIt) {
  const std::string photo = one_page_pdf(
      "[0 0 216 216]", "<< /XObject << /Im0 5 0 R >> >>", "q 144 0 0 108 36 36 cm /Im0 Do Q",
      {pdf_stream("/Type /XObject /Subtype /Image /Width 20000 /Height 20000 /ColorSpace "
                  "/DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
                  flate(std::string(64, '\0')))});
  const std::string refused = refusal(
      "it holds an image of 20000 x 20000 pixels, more than the 268435456 pixels (16384 "
      "x 16384) an image may have; placed 2 x 1.5 inches, it prints at 300 dpi from 600 "
      "x 450 pixels: make it that size where the PDF is made");
  EXPECT_EQ(render_error(photo, 300, PdfRenderBudget{}), refused);
  // A preview counts its pictures as the RIP does.
  EXPECT_EQ(render_error(photo, 40, PdfRenderBudget{}), refused);
}

// The renderer saves one level of its own around the page, so the content may nest 1,023.
TEST(PdfRenderBudget, SavedStatesAreCounted) {
  const auto page = [](int depth) {
    return one_page_pdf(
        "[0 0 72 72]", "<< >>",
        repeated("q\n", depth) + "1 0 0 rg 0 0 72 72 re f\n" + repeated("Q\n", depth));
  };
  EXPECT_EQ(render_error(page(1023), 72, PdfRenderBudget{}), "");
  EXPECT_EQ(render_error(page(1024), 72, PdfRenderBudget{}),
            refusal("its graphics states are nested more than 1024 levels deep"));
  // Saved and restored again and again, they never pile up.
  EXPECT_EQ(render_error(one_page_pdf("[0 0 72 72]", "<< >>", repeated("q Q\n", 20000)), 72,
                         PdfRenderBudget{}),
            "");
}

struct ContentCase {
  const char* where;
  std::string resources;
  std::vector<std::string> extra;  // objects 5 on
  std::string page_extra;
  std::uint64_t bytes;  // decompressed content of everything the page can draw
};

// The content the page can draw, wherever it sits, counted once per object.
TEST(PdfRenderBudget, ContentIsCountedWhereverThePageCanDrawIt) {
  const std::string body = "0 0 1 1 re f\n";  // 13 bytes; the page's own content is "/X Do"
  const std::uint64_t page_content = 5;
  const std::vector<ContentCase> cases = {
      {"nothing else", "<< >>", {}, "", page_content},
      {"form in a form",
       "<< /XObject << /X 5 0 R >> >>",
       {form("/Y Do", "/Resources << /XObject << /Y 6 0 R >> >>"), form(body)},
       "",
       page_content + 5 + 13},
      {"one form named twice, forms naming each other",
       "<< /XObject << /X 5 0 R /Z 5 0 R >> >>",
       {form("/Y Do", "/Resources << /XObject << /Y 6 0 R /X 5 0 R >> >>"),
        form(body, "/Resources << /XObject << /X 5 0 R >> >>")},
       "",
       page_content + 5 + 13},
      {"Flate and ASCIIHex filters",
       "<< /XObject << /X 5 0 R /Y 6 0 R >> >>",
       {form(flate(body), "/Filter /FlateDecode"), form("3020 3020>", "/Filter /ASCIIHexDecode")},
       "",
       page_content + 13 + 4},
      {"tiling pattern",
       "<< /Pattern << /P 5 0 R >> >>",
       {pdf_stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 "
                   "/YStep 10 /Resources << >>",
                   body)},
       "",
       page_content + 13},
      {"Type 3 glyph",
       "<< /Font << /F 5 0 R >> >>",
       {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] "
        "/CharProcs << /a 6 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 "
        "/LastChar 97 /Widths [1] >>",
        pdf_stream("", "1 0 0 0 1 1 d1 " + body)},
       "",
       page_content + 15 + 13},
      {"soft-mask group",
       "<< /ExtGState << /G << /SMask << /S /Luminosity /G 5 0 R >> >> >> >>",
       {form(body, "/Group << /S /Transparency >>")},
       "",
       page_content + 13},
      {"annotation appearances",
       "<< >>",
       {"<< /Type /Annot /Subtype /Square /Rect [0 0 9 9] /AP << /N 6 0 R >> >>", form(body),
        "<< /Type /Annot /Subtype /Widget /Rect [0 0 9 9] /AS /On /AP << /N << /On 6 0 R /Off "
        "8 0 R >> >> >>",
        form(body + body)},
       "/Annots [5 0 R 7 0 R]",
       page_content + 13 + 26},
  };
  for (const ContentCase& c : cases) {
    SCOPED_TRACE(c.where);
    const std::string bytes =
        one_page_pdf("[0 0 72 72]", c.resources, "/X Do", c.extra, c.page_extra);
    EXPECT_EQ(ryn::pdf_detail::poppler_page_content_bytes(bytes, 0, 1000), c.bytes);
    // Past the limit the count stops at limit + 1, and the render is refused.
    EXPECT_EQ(ryn::pdf_detail::poppler_page_content_bytes(bytes, 0, c.bytes - 1), c.bytes);
    PdfRenderBudget budget;
    budget.content_bytes = c.bytes;
    EXPECT_EQ(render_error(bytes, 72, budget), "");
    budget.content_bytes = c.bytes - 1;
    EXPECT_EQ(render_error(bytes, 72, budget),
              refusal("its content streams decompress to more than " + std::to_string(c.bytes - 1) +
                      " bytes"));
  }
  // An array of content streams counts each of them.
  const std::string two =
      build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Contents [4 0 R 5 0 R] >>",
                 pdf_stream("", body), pdf_stream("", body + body)});
  EXPECT_EQ(ryn::pdf_detail::poppler_page_content_bytes(two, 0, 1000), 39u);
  EXPECT_EQ(ryn::pdf_detail::poppler_page_content_bytes(two, 1, 1000), std::nullopt);
}

// Time is processor time of the render, checked between operators by Poppler and, since
// Poppler does not check while it draws a form, soft mask, pattern tile or glyph of few
// operators again and again, also in the drawing calls themselves, and once more when the page
// is drawn. The budget's clock here counts the looks (a millisecond each), so that the refusal
// follows the work and not the speed of the machine: it comes at the first look past the
// budget.
TEST(PdfRenderBudget, TimeIsBoundedAlsoInsideForms) {
  PdfRenderBudget budget;
  budget.cpu_seconds = 0.2;
  budget.cpu_seconds_per_megapixel = 0;
  budget.drawing_seconds_per_measuring_second = 0;
  int looks = 0;
  budget.clock = [&] { return ++looks * 0.001; };
  const std::string fill = "0 0 612 792 re f\n";
  // Forms drawing the next form nine times, twelve deep: 9^12 fills if nothing stopped them.
  std::vector<std::string> chain;
  for (int i = 0; i < 12; ++i) {
    chain.push_back(form(repeated("q /F Do Q\n", 9),
                         "/Resources << /XObject << /F " + std::to_string(6 + i) + " 0 R >> >>"));
  }
  chain.push_back(form(fill));
  // A pattern whose 1 x 1 point tiles, two points apart, each fill the page: Poppler draws
  // them one by one.
  const std::string gapped_tiles = pdf_stream(
      "/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 2 /YStep 2 "
      "/Resources << >>",
      "0 0 612 792 re f");
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"page-sized fills", one_page_pdf("[0 0 612 792]", "<< >>", repeated(fill, 20000))},
      {"forms within forms",
       one_page_pdf("[0 0 612 792]", "<< /XObject << /F 5 0 R >> >>", "/F Do", chain)},
      {"a soft mask drawn again and again",
       one_page_pdf("[0 0 612 792]", "<< /ExtGState << /G 6 0 R >> >>",
                    repeated("q /G gs " + fill + "Q\n", 3000),
                    {form("0.5 g " + fill, "/Group << /S /Transparency >>"),
                     "<< /SMask << /S /Luminosity /G 5 0 R >> >>"})},
      {"pattern tiles drawn one by one",
       one_page_pdf("[0 0 612 792]", "<< /Pattern << /P 5 0 R >> >>",
                    "/Pattern cs /P scn 0 0 200 200 re f", {gapped_tiles})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    looks = 0;
    ryn::pdf_detail::PdfRenderCost cost;
    const std::string error = error_of(
        [&] { ryn::pdf_detail::poppler_render_page("budget.pdf", c.bytes, 0, 300, budget, &cost); },
        "");
    EXPECT_EQ(error, refusal("rendering it took more than 0.2 s of processor time"));
    EXPECT_GE(cost.cpu_seconds, 0.2);
    EXPECT_LT(cost.cpu_seconds, 0.21) << "refused " << looks << " looks into the render";
  }
}

// The drawing pass reads all the content the measuring pass read: it is given again what the
// measuring took, twice over, so that a page measured within its time (as the listing's check
// finds it) is drawn within it as well. The clock counts the looks (a millisecond each); the
// page of 20,000 small fills is given half as much again as its measuring takes, which is less
// than measuring and drawing it take.
TEST(PdfRenderBudget, APageMeasuredWithinItsTimeIsDrawnWithinIt) {
  const std::string bytes =
      one_page_pdf("[0 0 612 792]", "<< >>", repeated("1 1 2 2 re f\n", 20000));
  PdfRenderBudget budget;
  budget.cpu_seconds = 3600;
  budget.cpu_seconds_per_megapixel = 0;
  int looks = 0;
  budget.clock = [&] { return ++looks * 0.001; };
  auto doc = ryn::pdf_detail::PopplerDocument::open("budget.pdf", bytes);
  ryn::pdf_detail::poppler_measure_page(*doc, 0, 300, budget);
  const int measuring = looks;
  ASSERT_GT(measuring, 1000);
  budget.cpu_seconds = 1.5 * measuring * 0.001;
  looks = 0;
  EXPECT_EQ(render_error(bytes, 300, budget), "");
  // Without the drawing's time the same page is refused.
  budget.drawing_seconds_per_measuring_second = 0;
  looks = 0;
  EXPECT_EQ(render_error(bytes, 300, budget).rfind(refusal("rendering it took more than"), 0), 0u);
}

// Time also passes where nothing looks: in Poppler between two looks, in making the page's
// pixels and in the spot-white extraction after the drawing. The time is counted last when the
// page is done, so a page either is refused or cost no more than its budget, whatever the
// budget: here budgets around the page's own cost (its drawing is cheap, the rest of its work
// is not), read from the thread's processor time at every look.
TEST(PdfRenderBudget, APageThatPassedItsTimeIsRefusedAfterItsLastLook) {
  const auto thread_seconds = [] {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  };
  PdfRenderBudget budget;
  budget.cpu_seconds_per_megapixel = 0;
  budget.clock = thread_seconds;
  budget.cpu_seconds = 100;
  const std::string page = one_page_pdf("[0 0 612 792]", "<< >>", "0.5 g 0 0 612 792 re f");
  ryn::pdf_detail::PdfRenderCost whole;
  ryn::pdf_detail::poppler_render_page("budget.pdf", page, 0, 100, budget, &whole);
  // The measuring pass's time earns the drawing more: the limit is what the render was given
  // in the end, not what it began with.
  double granted = 0;
  budget.on_grant = [&](double seconds, std::uint64_t) { granted = seconds; };
  for (int i = 0; i < 20; ++i) {
    budget.cpu_seconds = whole.cpu_seconds * (0.6 + 0.025 * i);
    granted = budget.cpu_seconds;
    SCOPED_TRACE(budget.cpu_seconds);
    ryn::pdf_detail::PdfRenderCost cost;
    const std::string error = error_of(
        [&] { ryn::pdf_detail::poppler_render_page("budget.pdf", page, 0, 100, budget, &cost); },
        "");
    SCOPED_TRACE(granted);
    EXPECT_GE(granted, budget.cpu_seconds);
    if (error.empty()) {
      EXPECT_LE(cost.cpu_seconds, granted + 0.001);
    } else {
      EXPECT_EQ(error, refusal("rendering it took more than " +
                               ryn::pdf_detail::pdf_seconds_text(granted) +
                               " s of processor time"));
    }
  }
}

// A render another thread stops: refused within milliseconds, in words.
TEST(PdfRenderBudget, ARunningRenderCanBeStopped) {
  std::atomic<bool> stop{false};
  PdfRenderBudget budget;
  budget.cancel = &stop;
  const std::string slow =
      one_page_pdf("[0 0 612 792]", "<< >>", repeated("0 0 612 792 re f\n", 200000));
  std::string error;
  ryn::pdf_detail::PdfRenderCost cost;
  std::thread render([&] {
    error = error_of(
        [&] { ryn::pdf_detail::poppler_render_page("slow.pdf", slow, 0, 300, budget, &cost); }, "");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true;
  render.join();
  EXPECT_EQ(error, refusal("rendering was stopped because the program is ending"));
  EXPECT_LT(cost.cpu_seconds, budget.cpu_seconds);
}

// Nested transparency groups each draw into a raster of their own, all held at once; soft masks
// set at nested levels are all kept. The page's own raster and two more of its size fit.
TEST(PdfRenderBudget, GroupsAndSoftMasksShareTheMemoryBudget) {
  PdfRenderBudget budget;
  budget.raster_bytes_floor = 0;
  const auto nested_groups = [](int depth) {
    std::vector<std::string> forms;
    for (int i = 0; i < depth; ++i) {
      const bool last = i + 1 == depth;
      forms.push_back(
          form(last ? "1 0 0 rg 0 0 612 792 re f" : "/F Do",
               "/Group << /S /Transparency /I true >> /Resources " +
                   (last ? std::string("<< >>")
                         : "<< /XObject << /F " + std::to_string(6 + i) + " 0 R >> >>")));
    }
    return one_page_pdf("[0 0 612 792]", "<< /XObject << /F 5 0 R >> >>", "/F Do", forms);
  };
  // Letter at 72 dpi: 612 x 792 pixels of 4 bytes, three times.
  const std::uint64_t page = 612 * 792 * 4;
  const std::string over = refusal(
      "its rasters need more than 5 MiB at once (the page's own with its transparency groups, "
      "soft masks, pattern tiles and scaled images)");
  ryn::pdf_detail::PdfRenderCost cost;
  EXPECT_EQ(error_of(
                [&] {
                  ryn::pdf_detail::poppler_render_page("g.pdf", nested_groups(2), 0, 72, budget,
                                                       &cost);
                },
                ""),
            "");
  EXPECT_EQ(cost.peak_raster_bytes, 3 * page);
  EXPECT_EQ(render_error(nested_groups(3), 72, budget), over);
  // A soft mask is one byte a pixel, made through a group of the page's size.
  const auto soft_masks = [](int levels) {
    return one_page_pdf("[0 0 612 792]", "<< /ExtGState << /G 6 0 R >> >>",
                        repeated("q /G gs 0 0 9 9 re f\n", levels),
                        {form("0.5 g 0 0 612 792 re f", "/Group << /S /Transparency >>"),
                         "<< /SMask << /S /Luminosity /G 5 0 R >> >>"});
  };
  EXPECT_EQ(render_error(soft_masks(5), 72, budget), "");
  EXPECT_EQ(render_error(soft_masks(6), 72, budget), over);
  // Refused before the page's own raster is made: the groups are measured first.
  EXPECT_EQ(error_of(
                [&] {
                  ryn::pdf_detail::poppler_render_page("g.pdf", nested_groups(9), 0, 72, budget,
                                                       &cost);
                },
                ""),
            over);
  EXPECT_EQ(cost.peak_raster_bytes, 0u);
  // The floor lets a small page hold more.
  EXPECT_EQ(render_error(nested_groups(9), 72, PdfRenderBudget{}), "");
  // Splash scales an image to its whole extent before drawing it, also where the page does not
  // show it: a 2 x 2 image drawn 2,000 points wide takes 16 MB, 10,000 points 400 MB.
  const auto scaled_image = [](int points) {
    const std::string size = std::to_string(points);
    return one_page_pdf("[0 0 612 792]", "<< /XObject << /I 5 0 R >> >>",
                        "q " + size + " 0 0 " + size + " 0 0 cm /I Do Q",
                        {pdf_stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 "
                                    "/ColorSpace /DeviceGray /BitsPerComponent 8",
                                    "\x10\x20\x30\x40")});
  };
  EXPECT_EQ(render_error(scaled_image(2000), 72, PdfRenderBudget{}), "");
  EXPECT_EQ(render_error(scaled_image(10000), 72, PdfRenderBudget{}),
            refusal("its rasters need more than 64 MiB at once (the page's own with its "
                    "transparency groups, soft masks, pattern tiles and scaled images)"));
}

TEST(PdfRenderBudget, LimitsFollowThePage) {
  struct Case {
    const char* page;
    std::uint64_t pixels;
    ryn::pdf_detail::PdfRenderLimits limits;
  };
  const Case cases[] = {
      {"a thumbnail: the floors", 100 * 100, {5.004, 67108864, 1048576, 20000, 536870912}},
      {"letter at 300 dpi", 2550ull * 3300, {8.366, 100980000, 8415000, 32871, 536870912}},
      {"22 x 40 inches at 300 dpi",
       6600ull * 12000,
       {36.68, 950400000, 79200000, 309375, 2534400000}},
      {"the largest page",
       16384ull * 16384,
       {112.3741824, 3221225472, 268435456, 1048576, 8589934592}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const ryn::pdf_detail::PdfRenderLimits got =
        ryn::pdf_detail::pdf_render_limits(PdfRenderBudget{}, c.pixels);
    EXPECT_NEAR(got.cpu_seconds, c.limits.cpu_seconds, 1e-9);
    EXPECT_EQ(got.raster_bytes, c.limits.raster_bytes);
    EXPECT_EQ(got.pattern_tiles, c.limits.pattern_tiles);
    EXPECT_EQ(got.type3_glyphs, c.limits.type3_glyphs);
    EXPECT_EQ(got.image_pixels_drawn, c.limits.image_pixels_drawn);
  }
}

// Splash converts a path to fill it, or the outline of its stroke, into structures of its own:
// the points of one path are measured against the memory left beside the page's raster.
TEST(PdfRenderBudget, LongPathsAreMeasured) {
  PdfRenderBudget budget;
  budget.raster_bytes_floor = 8388608;  // a 7 x 7 pixel page at 5 dpi: the floor counts
  const auto path = [](int points, const char* paint) {
    std::string content = "0 0 m\n";
    for (int i = 1; i < points; ++i) content += std::to_string(i % 90) + " 50 l\n";
    return one_page_pdf("[0 0 100 100]", "<< >>", content + paint);
  };
  // 8 MiB less the page's 196 bytes: 131,068 points filled, 32,767 stroked.
  EXPECT_EQ(render_error(path(131068, "f"), 5, budget), "");
  EXPECT_EQ(render_error(path(131069, "f"), 5, budget),
            refusal("it draws a path of 131069 points, more than its rendering memory holds (8 "
                    "MiB with the page's raster, 64 bytes a point)"));
  EXPECT_EQ(render_error(path(32767, "S"), 5, budget), "");
  EXPECT_EQ(render_error(path(32768, "S"), 5, budget),
            refusal("it draws a path of 32768 points, more than its rendering memory holds (8 "
                    "MiB with the page's raster, 256 bytes a point)"));
  // However full the memory is, a path of 16,384 points is drawn.
  budget.raster_bytes_floor = 0;
  EXPECT_EQ(render_error(path(16384, "S"), 5, budget), "");
}

// Work that multiplies without more content: pattern tiles, Type 3 glyph procedures and images
// drawn again are counted, each at the edge of its limit.
TEST(PdfRenderBudget, RepeatedWorkIsCounted) {
  const auto tiling = [](const std::string& step) {
    // Tiles of 10 x 10 points over a fill from 5 to 95 points each way.
    return one_page_pdf("[0 0 100 100]", "<< /Pattern << /P 5 0 R >> >>",
                        "/Pattern cs /P scn 5 5 90 90 re f",
                        {pdf_stream("/PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] "
                                    "/XStep " +
                                        step + " /YStep " + step + " /Resources << >>",
                                    "0 0 5 5 re f")});
  };
  const auto type3 = [](int glyphs) {
    return one_page_pdf(
        "[0 0 100 100]", "<< /Font << /F 5 0 R >> >>",
        "BT /F 1 Tf (" + std::string(static_cast<std::size_t>(glyphs), 'a') + ") Tj ET",
        {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] "
         "/CharProcs << /a 6 0 R >> /Encoding << /Differences [97 /a] >> /FirstChar 97 "
         "/LastChar 97 /Widths [0] >>",
         pdf_stream("", "0 0 d0 0 0 1 1 re f")});
  };
  const auto images = [](int draws) {
    return one_page_pdf("[0 0 100 100]", "<< /XObject << /I 5 0 R >> >>",
                        repeated("q 9 0 0 9 0 0 cm /I Do Q\n", draws),
                        {pdf_stream("/Type /XObject /Subtype /Image /Width 8 /Height 8 "
                                    "/ColorSpace /DeviceGray /BitsPerComponent 8",
                                    std::string(64, '\x80'))});
  };
  struct Case {
    const char* what;
    std::function<void(PdfRenderBudget&, std::uint64_t)> limit;
    std::string bytes;
    std::uint64_t count;  // what the page needs: it renders at this limit, not one below
    std::string reason;   // at one below
  };
  // Poppler fills with the tiles that touch the fill's box: 10 x 10 of the abutting ones (the
  // tiles from 0 to 9 each way), 8 x 8 of those 12 points apart (0 to 7).
  const std::vector<Case> cases = {
      {"abutting tiles", [](PdfRenderBudget& b, std::uint64_t n) { b.pattern_tiles_floor = n; },
       tiling("10"), 100,
       "its tiling patterns need more than 99 tiles (a tile drawn on its own counts 256)"},
      {"tiles drawn one by one",
       [](PdfRenderBudget& b, std::uint64_t n) { b.pattern_tiles_floor = n; }, tiling("12"),
       64 * 256,
       "its tiling patterns need more than 16383 tiles (a tile drawn on its own counts 256)"},
      {"Type 3 glyphs", [](PdfRenderBudget& b, std::uint64_t n) { b.type3_glyphs_floor = n; },
       type3(100), 100, "it runs more than 99 Type 3 glyph procedures"},
      // Each drawing reads the image's 64 pixels and covers one (9 points are less than a
      // pixel at 5 dpi).
      {"images drawn again",
       [](PdfRenderBudget& b, std::uint64_t n) { b.image_pixels_drawn_floor = n; }, images(100),
       100 * (64 + 1),
       "drawing its images reads more than 6499 pixels in all (an image drawn again is read "
       "again; each drawing counts the pixels it reads and those it covers at 5 dpi)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PdfRenderBudget edge;
    edge.image_limit_dpi = 0;
    // At 5 dpi the page has 7 x 7 pixels: only the floors count.
    c.limit(edge, c.count);
    EXPECT_EQ(render_error(c.bytes, 5, edge), "");
    c.limit(edge, c.count - 1);
    EXPECT_EQ(render_error(c.bytes, 5, edge), refusal(c.reason));
  }
}

// A gang sheet exported as one picture: a 22 x 40 inch page holding one 6,600 x 12,000 picture
// at 300 dpi, is read by the RIP in bands of 2,542 rows. A band draws
// only the rows of the picture it shows, so the page keeps within the rasters of a band (the
// page's own and three times it at most), never the 316 MB of the picture at its full size;
// the band's rows are the picture's.
TEST(PdfRenderBudget, ABandOfAPageOfOneLargePictureDrawsOnlyTheRowsItShows) {
  constexpr int kWidth = 6600;
  constexpr int kHeight = 12000;
  constexpr std::uint32_t kFirst = 5084;  // the third band
  constexpr std::uint32_t kRows = 2542;
  struct Case {
    const char* what;
    std::string filter;
    std::string data;
    int tolerance;  // per channel
  };
  // As JPEG, the common export (the Flate road is the same; the RIP's test of the service
  // reads both).
  const std::vector<Case> cases = {
      {"JPEG", "/DCTDecode", qelvo_test::jpeg_striped_picture(kWidth, kHeight), 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes =
        qelvo_test::one_picture_pdf(22, 40, kWidth, kHeight, c.filter, c.data);
    ryn::pdf_detail::PdfRenderCost cost;
    ryn::PdfRenderResult band;
    const std::string error = error_of([&] {
      band = ryn::pdf_detail::poppler_render_page("poster.pdf", bytes, 0, 300, PdfRenderBudget{},
                                                  &cost, {kFirst, kRows});
    }, "");
    ASSERT_EQ(error, "");
    ASSERT_EQ(band.pixels.size(), std::size_t{kWidth} * kRows * 4);
    const std::uint64_t band_raster = std::uint64_t{kWidth} * kRows * 4;
    EXPECT_LE(cost.peak_raster_bytes, 3 * band_raster);
    for (const std::uint32_t row : {0u, 1u, 1000u, kRows - 2, kRows - 1}) {
      for (const int x : {10, kWidth / 4, 3 * kWidth / 4, kWidth - 10}) {
        const std::uint8_t* pixel = band.pixels.data() + (std::size_t{row} * kWidth + x) * 4;
        const int y = static_cast<int>(kFirst + row);
        const std::array<std::uint8_t, 3> want =
            qelvo_test::striped_picture_colour(x, y, kWidth, kHeight);
        for (int i = 0; i < 3; ++i) {
          EXPECT_NEAR(pixel[i], want[i], c.tolerance) << "at " << x << ", " << y;
        }
        EXPECT_EQ(pixel[3], 255) << "at " << x << ", " << y;
      }
    }
  }
}

}  // namespace
