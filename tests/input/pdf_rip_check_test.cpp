// A PDF page is listed as the RIP will treat it: the listing's check (check_raster_source) counts
// the page against the RIP's own limits, band by band as the RIP renders it, without drawing. A
// page the RIP would refuse is refused at listing, in the words the RIP gives; a page listed as
// sound is ripped. Hostile pages that were listed as sound and then refused by the RIP, and the
// biggest honest files a shop sends, through both.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "input/sources/raster_source.h"
#include "pdf_bombs.h"
#include "pdf_fixture.h"
#include "raster_fixture.h"
#include "test_util.h"

namespace {

using qelvo_test::error_of;

// The text with every occurrence of path replaced by "<file>".
std::string without_path(std::string text, const std::string& path) {
  for (std::size_t at = text.find(path); at != std::string::npos; at = text.find(path, at)) {
    text.replace(at, path.size(), "<file>");
  }
  return text;
}

enum class Verdict { refused, ripped, either };

struct ListedPdf {
  const char* what;
  std::function<std::string()> build;
  Verdict verdict;
  std::uint32_t pages = 1;                  // listed, each
  std::vector<std::uint32_t> ripped_pages;  // of those listed as sound; empty: every page
  const char* reason = "";                  // the refusal's words (refused only)
};

void PrintTo(const ListedPdf& c, std::ostream* out) { *out << c.what; }

class PdfListedAsRipped : public ::testing::TestWithParam<ListedPdf> {};

TEST_P(PdfListedAsRipped, TheListingSaysWhatTheRipDoes) {
  const ListedPdf& c = GetParam();
  qelvo_test::TempDir dir("qelvo_pdf_listed");
  const std::string bytes = c.build();
  // The RIP of a copy never listed gives its own words, not the listing's remembered ones.
  const std::string listed = dir.file("listed.pdf");
  const std::string unlisted = dir.file("unlisted.pdf");
  qelvo_test::write_text_file(listed, bytes);
  qelvo_test::write_text_file(unlisted, bytes);
  std::uint32_t refused = 0;
  for (std::uint32_t page = 0; page < c.pages; ++page) {
    SCOPED_TRACE("page " + std::to_string(page + 1));
    const std::string listing = error_of([&] { ryn::check_raster_source({listed, page}); }, "");
    const bool rip_it = c.ripped_pages.empty() ||
                        std::find(c.ripped_pages.begin(), c.ripped_pages.end(), page) !=
                            c.ripped_pages.end();
    if (listing.empty()) {
      if (!rip_it) continue;
      EXPECT_EQ(error_of([&] { ryn::open_raster_source({listed, page}); }, ""), "");
      continue;
    }
    ++refused;
    const std::string rip = error_of([&] { ryn::open_raster_source({unlisted, page}); }, "");
    EXPECT_EQ(without_path(listing, listed), without_path(rip, unlisted));
    if (*c.reason != '\0') {
      EXPECT_EQ(without_path(listing, listed),
                "ImageLoader: failed to rasterize PDF '<file>': PdfRenderer(Poppler): PDF page 1 "
                "is refused: " + std::string(c.reason));
    }
  }
  if (c.verdict == Verdict::refused) {
    EXPECT_EQ(refused, c.pages);
  }
  if (c.verdict == Verdict::ripped) {
    EXPECT_EQ(refused, 0u);
  }
}

const ListedPdf kListed[] = {
    {"a picture of 2^31 - 1 pixels on a side",
     qelvo_test::pdf_bomb_picture_of_int_max_side,
     Verdict::refused,
     1,
     {},
     "it holds an image of 2147483647 x 2147483647 pixels, more than the 268435456 pixels "
     "(16384 x 16384) an image may have; placed 8.5 x 11 inches, it prints at 300 dpi from 2550 "
     "x 3300 pixels: make it that size where the PDF is made"},
    {"a matrix of 1e400",
     qelvo_test::pdf_bomb_matrix_1e400,
     Verdict::refused,
     1,
     {},
     "its rasters need more than 3072 MiB at once (the page's own with its transparency groups, "
     "soft masks, pattern tiles and scaled images)"},
    {"a 2,400 x 3,000 picture drawn 100,000 times",
     [] { return qelvo_test::pdf_picture_drawn_often(2400, 3000, 100000, 576); },
     Verdict::refused,
     1,
     {},
     "drawing its images reads more than 536870912 pixels in all (an image drawn again is read "
     "again; each drawing counts the pixels it reads and those it covers at 300 dpi)"},
    // 10^8 pixels read and as many covered: within the count, so whether it is ripped is the
    // time's to say (a million drawings take Poppler seconds), at listing as at the RIP.
    {"a 10 x 10 picture drawn 1,000,000 times",
     [] { return qelvo_test::pdf_picture_drawn_often(10, 10, 1000000, 2.4); },
     Verdict::either,
     1,
     {}},
    {"a 22 x 40 inch page of one 300 dpi picture",
     [] {
       return qelvo_test::one_picture_pdf(22, 40, 6600, 12000, "/DCTDecode",
                                          qelvo_test::jpeg_striped_picture(6600, 12000));
     },
     Verdict::ripped,
     1,
     {}},
    {"a 400-page logo PDF",
     [] { return qelvo_test::pdf_logo_pages(400); },
     Verdict::ripped,
     400,
     {0, 199, 399}},
};

INSTANTIATE_TEST_SUITE_P(Pages, PdfListedAsRipped, ::testing::ValuesIn(kListed),
                         [](const ::testing::TestParamInfo<ListedPdf>& info) {
                           std::string name;
                           for (const char ch : std::string(info.param.what)) {
                             if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
                           }
                           return name;
                         });

}  // namespace
