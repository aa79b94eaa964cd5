#include "input/pdf/pdf_object_reader.h"

#include <gtest/gtest.h>

#include <clocale>
#include <deque>
#include <string>
#include <vector>

#include "pdf_fixture.h"
#include "support/comma_locale.h"
#include "support/require_tool.h"

namespace {

using qelvo_test::build_pdf;
using qelvo_test::flate;
using qelvo_test::pdf_stream;
using ryn::PdfTokenKind;

std::string describe(const std::vector<ryn::PdfToken>& tokens) {
  std::string out;
  for (const auto& t : tokens) {
    if (!out.empty()) out += ' ';
    out += std::to_string(static_cast<int>(t.kind)) + ":" + t.text;
  }
  return out;
}

TEST(PdfTokenizer, TokenKindsStringsAndHexDigits) {
  struct Case {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"<< /Type /Page /W 300 >>", "5:<< 1:/Type 1:/Page 1:/W 0:300 6:>>"},
      {"[1 -2.5 +.5]", "3:[ 0:1 0:-2.5 0:+.5 4:]"},
      // Strings carry no token; a literal string followed by b leaves the keyword b.
      {"(a (nested) \\) string)b", "2:b"},
      // Hexadecimal strings give the tokens of their digit runs.
      {"<48 65>", "0:48 0:65"},
      {"<4A>", "2:4A"},
      {"/A%comment\n/B", "1:/A 1:/B"},
      {"q 1 0 0 1 0 0 cm /Im0 Do Q", "2:q 0:1 0:0 0:0 0:1 0:0 0:0 2:cm 1:/Im0 2:Do 2:Q"},
      {"{ } ) /N#20x", "1:/N#20x"},
      {"1e3 0x10 f*", "0:1e3 0:0x10 2:f*"},
      {"(unterminated /A /B", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(ryn::tokenize_pdf(c.text)), c.tokens) << c.text;
  EXPECT_DOUBLE_EQ(ryn::tokenize_pdf("1e3")[0].number, 1000.0);
}

TEST(PdfTokenizer, NumbersIgnoreTheProcessLocale) {
  std::vector<ryn::PdfToken> tokens;
  {
    qelvo_test::CommaLocale comma_locale(LC_NUMERIC);
    QELVO_REQUIRE_SETUP(comma_locale.active(), comma_locale.missing());
    tokens = ryn::tokenize_pdf("0.85");
  }
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].kind, PdfTokenKind::Number);
  EXPECT_DOUBLE_EQ(tokens[0].number, 0.85);
}

TEST(PdfTokenizer, TokenCapEmptiesTheList) {
  std::string text;
  for (int i = 0; i < 750000; ++i) text += "1 ";
  EXPECT_EQ(ryn::tokenize_pdf(text).size(), 750000u);
  text += "2";
  EXPECT_TRUE(ryn::tokenize_pdf(text).empty());
}

TEST(PdfObjectScan, LaterDefinitionWinsAndMissingEndobjStops) {
  const std::string bytes =
      "%PDF-1.4\n1 0 obj << /A 1 >> endobj\n2 0 obj\n(x) endobj 12 garbage 3 4\n"
      "1 0 obj << /A 2 >> endobj\n% 9 0 obj in a comment endobj\n5 0 obj << /Open";
  const auto objects = ryn::scan_pdf_objects(bytes);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects.at(1).body, " << /A 2 >> ");
  EXPECT_EQ(objects.at(2).body, "\n(x) ");
  EXPECT_EQ(objects.count(5), 0u);
}

TEST(PdfObjectScan, ObjectStreamsAreNotOpened) {
  const std::string objstm = flate("4 0 << /Type /Page >>");
  const std::string bytes = "%PDF-1.5\n" + std::string("7 0 obj\n") +
                            pdf_stream("/Type /ObjStm /N 1 /First 4 /Filter /FlateDecode", objstm) +
                            "\nendobj\n";
  const auto objects = ryn::scan_pdf_objects(bytes);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects.count(4), 0u);
}

TEST(PdfObjectScan, DigitFloodsAndHugeNumbersStayBounded) {
  // A long digit run that is no object header is passed over once, not once per digit.
  std::string bytes(4 << 20, '7');
  bytes += " x 5 0 obj a endobj 99999999999999999999 0 obj y endobj";
  const auto objects = ryn::scan_pdf_objects(bytes);
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects.at(5).body, " a ");
  EXPECT_EQ(objects.rbegin()->first, 2147483647);
}

TEST(PdfValues, IntRefNameAndValueText) {
  const std::string text =
      "<< /Width 300.6 /Height /Big /Height 20 /Parent 7 0 R /Res << /A [1 (s) 2] >> /Ref 9 0 R >>";
  EXPECT_EQ(ryn::pdf_int_value(text, "/Width"), 301);
  EXPECT_EQ(ryn::pdf_int_value("/Width 300", "/Width"), 300);
  EXPECT_EQ(ryn::pdf_int_value(text, "/Height"), 20);  // the first occurrence followed by a number
  EXPECT_FALSE(ryn::pdf_int_value("/Width /Name", "/Width"));
  EXPECT_EQ(ryn::pdf_ref_value(text, "/Parent"), 7);
  EXPECT_FALSE(ryn::pdf_ref_value(text, "/Width"));
  EXPECT_TRUE(ryn::pdf_dict_has_name(text, "/Height", "/Big"));
  EXPECT_FALSE(ryn::pdf_dict_has_name(text, "/Width", "/Big"));

  ryn::PdfObjectTable objects;
  objects[9] = {9, 0, "<< /Body 1 >>", 0};
  EXPECT_EQ(ryn::pdf_value_text(text, "/Res", objects), "<< /A [ 1 2 ] >>");
  EXPECT_EQ(ryn::pdf_value_text(text, "/Ref", objects), "<< /Body 1 >>");
  EXPECT_FALSE(ryn::pdf_value_text(text, "/Parent", objects));  // object 7 is missing
  EXPECT_FALSE(ryn::pdf_value_text(text, "/Width", objects));   // a number is no such value
}

TEST(PdfValues, KeySpansAndReferenceSkip) {
  const auto tokens = ryn::tokenize_pdf("/K [1 [2] 3] /D << /X << >> >> /R 4 0 R /L");
  const auto k = ryn::find_pdf_key(tokens, "/K");
  ASSERT_TRUE(k);
  EXPECT_EQ(tokens[k->last].text, "]");
  EXPECT_EQ(k->last - k->first, 6u);
  const auto d = ryn::find_pdf_key(tokens, "/D");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->last - d->first, 4u);
  const auto r = ryn::find_pdf_key(tokens, "/R");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, r->last);  // a single token for find_pdf_key
  EXPECT_EQ(ryn::skip_pdf_value(tokens, r->first), r->first + 2);
  EXPECT_FALSE(ryn::find_pdf_key(tokens, "/L"));  // the last token has no value
}

TEST(PdfBoxes, MediaBoxFormsAndInheritanceDepth) {
  const auto box = ryn::pdf_media_box("/MediaBox [0 0 612 792]");
  ASSERT_TRUE(box);
  EXPECT_DOUBLE_EQ(box->x1, 612);
  EXPECT_DOUBLE_EQ(box->y1, 792);
  EXPECT_FALSE(ryn::pdf_media_box("/MediaBox [0 0 612]"));
  EXPECT_FALSE(ryn::pdf_media_box("/MediaBox [10 0 5 792]"));
  EXPECT_FALSE(ryn::pdf_media_box("/MediaBox 5 0 R"));
  EXPECT_TRUE(ryn::pdf_media_box("/MediaBox [0 0 1] /MediaBox [0 0 1 1 9]"));

  // A chain of parents: object k has /Parent k + 1; only the top one carries the box. The
  // table views its texts, which the deque keeps in place.
  std::deque<std::string> texts;
  auto chain = [&texts](int depth) {
    ryn::PdfObjectTable objects;
    for (int k = 1; k <= depth; ++k) {
      texts.push_back("<< /Parent " + std::to_string(k + 1) + " 0 R >>");
      objects[k] = {k, 0, texts.back(), 0};
    }
    objects[depth + 1] = {depth + 1, 0, "<< /MediaBox [0 0 10 20] /Resources << /A 1 >> >>", 0};
    return objects;
  };
  const auto at15 = chain(15);
  EXPECT_TRUE(ryn::pdf_inherited_media_box(at15.at(1).body, at15));
  EXPECT_TRUE(ryn::pdf_inherited_value(at15.at(1).body, "/Resources", at15));
  const auto at16 = chain(16);
  EXPECT_FALSE(ryn::pdf_inherited_media_box(at16.at(1).body, at16));
  EXPECT_FALSE(ryn::pdf_inherited_value(at16.at(1).body, "/Resources", at16));

  // A parent cycle ends at the hop limit.
  ryn::PdfObjectTable cycle;
  cycle[1] = {1, 0, "<< /Parent 2 0 R >>", 0};
  cycle[2] = {2, 0, "<< /Parent 1 0 R >>", 0};
  EXPECT_FALSE(ryn::pdf_inherited_media_box(cycle.at(1).body, cycle));
}

TEST(PdfBoxes, InheritedCropBoxAndRotateStates) {
  ryn::PdfObjectTable objects;
  objects[2] = {2, 0, "<< /CropBox [0 0 50 60] /Rotate 90 >>", 0};
  const std::string page = "<< /Parent 2 0 R >>";
  const auto crop = ryn::pdf_inherited_box(page, "/CropBox", objects);
  EXPECT_EQ(crop.state, ryn::PdfAttributeState::Found);
  EXPECT_DOUBLE_EQ(crop.box.y1, 60);
  const auto rotate = ryn::pdf_inherited_number(page, "/Rotate", objects);
  EXPECT_EQ(rotate.state, ryn::PdfAttributeState::Found);
  EXPECT_DOUBLE_EQ(rotate.value, 90);
  // The page's own unreadable value hides the parent's.
  EXPECT_EQ(ryn::pdf_inherited_box("<< /CropBox 9 0 R /Parent 2 0 R >>", "/CropBox", objects).state,
            ryn::PdfAttributeState::Unreadable);
  EXPECT_EQ(ryn::pdf_inherited_number("<< /Rotate 9 0 R >>", "/Rotate", objects).state,
            ryn::PdfAttributeState::Unreadable);
  EXPECT_EQ(ryn::pdf_inherited_box("<< >>", "/CropBox", objects).state,
            ryn::PdfAttributeState::Absent);
}

TEST(PdfStrings, NamesAndStrings) {
  EXPECT_EQ(ryn::decode_pdf_name("/Spot#20White"), "Spot White");
  EXPECT_EQ(ryn::decode_pdf_name("/A#2"), "A#2");
  EXPECT_EQ(ryn::decode_pdf_name("/A#zz"), "A#zz");
  EXPECT_EQ(ryn::parse_pdf_string(" <41 42 4>"), "AB@");
  EXPECT_EQ(ryn::parse_pdf_string("(a(b)\\n\\)\\101)"), "a(b)\n)101");
  EXPECT_FALSE(ryn::parse_pdf_string("<< >>"));
  EXPECT_FALSE(ryn::parse_pdf_string("/Name"));
}

TEST(PdfStreams, LengthRulesFiltersAndCaps) {
  // A /Length by reference does not cut the data: it runs to "endstream", end of line included.
  EXPECT_EQ(ryn::pdf_stream_data("<< /Length 5 0 R >>\nstream\nhello world\nendstream", 100, 100),
            "hello world\n");
  EXPECT_EQ(ryn::pdf_stream_data("<< /Length 5 >>\r\nstream\r\nhello world\nendstream", 100, 100),
            "hello");
  // A length past the text falls back to "endstream".
  EXPECT_EQ(ryn::pdf_stream_data("<< /Length 500 >>\nstream\nabc\nendstream", 100, 100), "abc\n");
  EXPECT_FALSE(ryn::pdf_stream_data("<< >>\nstream\nabc", 100, 100));
  EXPECT_FALSE(ryn::pdf_stream_data(pdf_stream("", "abcdef"), 5, 100));  // raw over the limit
  EXPECT_EQ(ryn::pdf_stream_data(pdf_stream("", "abcdef"), 6, 100), "abcdef");

  const std::string data(1000, 'x');
  const std::string packed = pdf_stream("/Filter /FlateDecode", flate(data));
  EXPECT_EQ(ryn::pdf_stream_data(packed, 1000, 1000), data);
  EXPECT_FALSE(ryn::pdf_stream_data(packed, 999, 100000));
  EXPECT_FALSE(ryn::pdf_stream_data(packed, 100000, 999));
  // The filter test is case-insensitive; other filters come back raw.
  EXPECT_EQ(ryn::pdf_stream_data(pdf_stream("/Filter /FLATEDECODE", flate("ab")), 10, 10), "ab");
  EXPECT_EQ(ryn::pdf_stream_data(pdf_stream("/Filter /LZWDecode", "ab"), 10, 10), "ab");
}

TEST(PdfStreams, InflateRejectsTruncatedAndDamagedData) {
  const std::string data(100000, 'y');
  const std::string packed = flate(data);
  EXPECT_EQ(ryn::inflate_capped(packed, 100000), data);
  EXPECT_FALSE(ryn::inflate_capped(packed, 99999));
  EXPECT_FALSE(ryn::inflate_capped(packed.substr(0, packed.size() / 2), 100000));
  EXPECT_FALSE(ryn::inflate_capped("not zlib at all", 100000));
  EXPECT_FALSE(ryn::inflate_capped("", 100000));
}

TEST(PdfStreams, GraySamplesWithPredictorsAndDepths) {
  const std::string plain(10000, '\x05');
  const std::string image8 = "/Width 100 /Height 100 /BitsPerComponent 8 /Filter /FlateDecode";
  EXPECT_EQ(ryn::decode_gray_samples(pdf_stream(image8, flate(plain)), 100, 100), plain);
  // PNG-predicted data has one tag byte per row and the wrong length.
  EXPECT_FALSE(ryn::decode_gray_samples(
      pdf_stream(image8 + " /DecodeParms << /Predictor 15 >>", flate(std::string(10100, '\0'))),
      100, 100));
  // TIFF predictor 2: every byte after the first of a row adds the one before it.
  std::string deltas(4, '\x01');
  const auto undone = ryn::decode_gray_samples(
      pdf_stream("/BitsPerComponent 8 /DecodeParms << /Predictor 2 >>", deltas), 2, 2);
  EXPECT_EQ(undone, std::string("\x01\x02\x01\x02", 4));
  // 16-bit samples: big-endian, (v + 128) / 257.
  const std::string wide("\xFF\xFF\x00\x80\x01\x00", 6);
  EXPECT_EQ(ryn::decode_gray_samples(pdf_stream("/BitsPerComponent 16", wide), 3, 1),
            std::string("\xFF\x00\x01", 3));
  EXPECT_FALSE(ryn::decode_gray_samples(pdf_stream("/BitsPerComponent 4", "ab"), 2, 2));
  EXPECT_FALSE(ryn::decode_gray_samples(pdf_stream("/BitsPerComponent 8", "abc"), 2, 2));
  EXPECT_FALSE(ryn::decode_gray_samples(pdf_stream("/BitsPerComponent 8", "a"), 8000, 8001));
}

TEST(PdfStreams, ContentStreamsOfAPage) {
  // The table views the texts.
  const std::string plain = pdf_stream("", "0 0 1 1 re f");
  const std::string compressed = pdf_stream("/Filter /FlateDecode", flate("q Q"));
  const std::string broken = pdf_stream("/Filter /FlateDecode", "broken");
  ryn::PdfObjectTable objects;
  objects[4] = {4, 0, plain, 0};
  objects[5] = {5, 0, compressed, 0};
  objects[6] = {6, 0, broken, 0};
  EXPECT_EQ(ryn::pdf_content_streams("/Contents 4 0 R", objects),
            std::vector<std::string>{"0 0 1 1 re f"});
  EXPECT_EQ(ryn::pdf_content_streams("/Contents [4 0 R 9 0 R 5 0 R]", objects),
            (std::vector<std::string>{"0 0 1 1 re f", "q Q"}));
  EXPECT_TRUE(ryn::pdf_content_streams("/Contents [4 0 R 6 0 R]", objects).empty());
  EXPECT_TRUE(ryn::pdf_content_streams("/Contents 9 0 R", objects).empty());
  EXPECT_TRUE(ryn::pdf_content_streams("/Other 4 0 R", objects).empty());
}

TEST(PdfPageTree, LeavesInKidsOrderFromTheTrailerRoot) {
  // Object 3 is the second kid and object 4 the first: page 0 is object 4.
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R 5 0 R] /Count 3 >>",
      "<< /Type /Page /Parent 5 0 R >>", "<< /Type /Page /Parent 2 0 R >>",
      "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1 >>"};
  const std::string bytes = build_pdf(bodies);
  const auto objects = ryn::scan_pdf_objects(bytes);
  EXPECT_EQ(ryn::pdf_page_tree_leaves(bytes, objects, 10), (std::vector<int>{4, 3}));

  // Without a trailer the only catalog is used; two catalogs leave no root.
  std::string no_trailer = bytes.substr(0, bytes.find("xref"));
  EXPECT_EQ(ryn::pdf_page_tree_leaves(no_trailer, objects, 10), (std::vector<int>{4, 3}));
  bodies.push_back("<< /Type /Catalog /Pages 5 0 R >>");
  const std::string two = build_pdf(bodies);
  const std::string two_no_trailer = two.substr(0, two.find("xref"));
  EXPECT_TRUE(
      ryn::pdf_page_tree_leaves(two_no_trailer, ryn::scan_pdf_objects(two_no_trailer), 10).empty());
  // The last trailer picks the second catalog.
  const std::string second = build_pdf(bodies, 6);
  EXPECT_EQ(ryn::pdf_page_tree_leaves(second, ryn::scan_pdf_objects(second), 10),
            (std::vector<int>{3}));
}

TEST(PdfPageTree, BrokenTreesCannotBeWalked) {
  const std::vector<std::vector<std::string>> trees = {
      // A kid that refers back to its parent.
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [2 0 R] >>"},
      // A missing kid.
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [7 0 R] >>"},
      // A node of an unknown type.
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>",
       "<< /Type /Font >>"},
      // No /Pages in the catalog.
      {"<< /Type /Catalog >>"},
  };
  for (const auto& bodies : trees) {
    const std::string bytes = build_pdf(bodies);
    EXPECT_TRUE(ryn::pdf_page_tree_leaves(bytes, ryn::scan_pdf_objects(bytes), 10).empty())
        << bodies.back();
  }
}

// The walk of every page at once (what a document's renders share) finds each page as the walk to
// that page alone does, its ancestors included; a tree broken further on still gives the pages
// before the break, as the walk to one of them does, and none after it.
TEST(PdfPageTree, EveryPageInOneWalkIsThePageWalkedToAlone) {
  struct Case {
    const char* name;
    std::vector<std::string> bodies;
    std::size_t pages;
  };
  const std::vector<Case> cases = {
      {"nested",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R 5 0 R 6 0 R] >>",
        "<< /Type /Page /Parent 5 0 R >>", "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R 7 0 R] >>", "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Page /Parent 5 0 R >>"},
       4},
      {"broken after two pages",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R 9 0 R 5 0 R] >>",
        "<< /Type /Page /Parent 2 0 R >>", "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Page /Parent 2 0 R >>"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = build_pdf(c.bodies);
    const auto objects = ryn::scan_pdf_objects(bytes);
    const std::vector<ryn::PdfTreePage> pages = ryn::pdf_page_tree_pages(bytes, objects);
    ASSERT_EQ(pages.size(), c.pages);
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const auto alone = ryn::pdf_page_tree_page(bytes, objects, i);
      ASSERT_TRUE(alone.has_value()) << i;
      EXPECT_EQ(pages[i].number, alone->number) << i;
      EXPECT_EQ(pages[i].ancestors, alone->ancestors) << i;
    }
    EXPECT_FALSE(ryn::pdf_page_tree_page(bytes, objects, pages.size()).has_value());
  }
}

}  // namespace
