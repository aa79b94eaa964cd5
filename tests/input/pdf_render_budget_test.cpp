// The budget of one PDF page render: hostile pages are refused in words that name the page and
// the limit, real artwork still renders. Time and memory of the refusals are measured by
// bench/input/bench_pdf.cpp (BM_PdfBomb).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "input/decode/image_loader.h"
#include "input/pdf/pdf_poppler_renderer.h"
#include "input/sources/raster_source.h"
#include "pdf_bombs.h"
#include "pdf_fixture.h"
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
       "it holds an image of 100000 x 100000 pixels, more than the page can show at 300 dpi (at "
       "most 268435456 pixels per image)"},
      {"saved_states", qelvo_test::pdf_bomb_saved_states,
       "its graphics states are nested more than 1024 levels deep"},
      {"flate_image", qelvo_test::pdf_bomb_flate_image,
       "it holds an image of 30000 x 30000 pixels, more than the page can show at 300 dpi (at "
       "most 268435456 pixels per image)"},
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

// A 1 x 1 inch page at 72 dpi has 5,184 pixels; with no floor an image may have 16 times as
// many (82,944 = 288 x 288). The rule holds for plain images, stencil masks and soft masks.
TEST(PdfRenderBudget, ImagesAreMeasuredBeforeTheyAreRead) {
  PdfRenderBudget budget;
  budget.image_pixel_floor = 0;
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
    EXPECT_EQ(render_error(page(289, 288, kind), 72, budget),
              refusal("it holds an image of 289 x 288 pixels, more than the page can show at 72 "
                      "dpi (at most 82944 pixels per image)"));
  }
  // With the real budget a photograph of far more pixels than a small page shows still renders:
  // 2,000 x 2,000 pixels on a 1 x 1 inch page at 300 dpi (90,000 pixels).
  EXPECT_EQ(render_error(page(2000, 2000, "image"), 300, PdfRenderBudget{}), "");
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
// Poppler does not check while it draws a form or soft mask of few operators again and again,
// also in the drawing calls themselves.
TEST(PdfRenderBudget, TimeIsBoundedAlsoInsideForms) {
  PdfRenderBudget budget;
  budget.cpu_seconds = 0.2;
  const std::string fill = "0 0 612 792 re f\n";
  // Forms drawing the next form nine times, twelve deep: 9^12 fills if nothing stopped them.
  std::vector<std::string> chain;
  for (int i = 0; i < 12; ++i) {
    chain.push_back(form(repeated("q /F Do Q\n", 9),
                         "/Resources << /XObject << /F " + std::to_string(6 + i) + " 0 R >> >>"));
  }
  chain.push_back(form(fill));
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(render_error(c.bytes, 300, budget),
              refusal("rendering it took more than 0.2 s of processor time"));
  }
}

// Nested transparency groups each draw into a raster of their own, all held at once; soft masks
// set at nested levels are all kept. Eight page-sized rasters fit the budget.
TEST(PdfRenderBudget, GroupsAndSoftMasksShareTheMemoryBudget) {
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
  // Letter at 72 dpi: 612 x 792 pixels of 4 bytes, eight times.
  const std::string over = refusal(
      "its transparency groups and soft masks need more than 14 MiB at once (8 times the "
      "page's raster)");
  EXPECT_EQ(render_error(nested_groups(8), 72, PdfRenderBudget{}), "");
  EXPECT_EQ(render_error(nested_groups(9), 72, PdfRenderBudget{}), over);
  const auto soft_masks = [](int levels) {
    return one_page_pdf("[0 0 612 792]", "<< /ExtGState << /G 6 0 R >> >>",
                        repeated("q /G gs 0 0 9 9 re f\n", levels),
                        {form("0.5 g 0 0 612 792 re f", "/Group << /S /Transparency >>"),
                         "<< /SMask << /S /Luminosity /G 5 0 R >> >>"});
  };
  EXPECT_EQ(render_error(soft_masks(8), 72, PdfRenderBudget{}), "");
  EXPECT_EQ(render_error(soft_masks(100), 72, PdfRenderBudget{}), over);
}

}  // namespace
