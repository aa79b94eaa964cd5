#include "input/decode/read_failure_words.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include "core/logger.h"
#include "hostile_files.h"
#include "input/decode/image_loader.h"
#include "input/import/import_cache.h"
#include "input/import/import_session.h"
#include "input/decode/image_metadata_probe.h"
#include "input/sources/raster_source.h"
#include "loader_test_files.h"
#include "pdf_fixture.h"
#include "psd_fixture.h"
#include "support/temp_dir.h"
#include "raster_fixture.h"
#include "tiff_fixture.h"
#include "zip_test_support.h"

namespace {

namespace fs = std::filesystem;

// The readers' own names, which the operator's words never carry.
bool names_a_reader(const std::string& text) {
  for (const char* name : {"RasterSource", "WIC", "libpng", "libjpeg", "libtiff", "libwebp", "Reader",
                           "CopyPixels", "row read"}) {
    if (text.find(name) != std::string::npos) return true;
  }
  return false;
}

struct Case {
  const char* detail;  // as the readers write it
  const char* said;    // as the operator reads it
};

class ReadFailureWords : public ::testing::TestWithParam<Case> {};

constexpr const char* kIncomplete =
    "the file is incomplete: it ends before the whole picture (a copy or download that did not "
    "finish?); copy it again whole and add it again";
constexpr const char* kIncompletePdf =
    "the file is incomplete: it ends before the whole PDF (a copy or download that did not "
    "finish?); copy it again whole and add it again";

TEST_P(ReadFailureWords, InTheOperatorsWords) {
  const Case& c = GetParam();
  const std::string said = ryn::operator_read_failure_reason(c.detail);
  EXPECT_EQ(said, c.said);
  EXPECT_EQ(ryn::operator_read_failure_reason(said), said) << "said twice, it stays";
}

INSTANTIATE_TEST_SUITE_P(
    ReaderTexts, ReadFailureWords,
    ::testing::Values(
        Case{"RasterSource(PNG): libpng row read failed: unexpected end of PNG stream", kIncomplete},
        Case{"libpng decode failed: libpng reported an error (unexpected end of PNG stream): /a/b.png",
             kIncomplete},
        Case{"WIC CopyPixels failed: JPEG data is damaged or cut short at row 96 of 200 (Corrupt "
             "JPEG data: premature end of data segment)",
             kIncomplete},
        Case{"WIC CopyPixels failed: WebP data is cut short (the header declares 6468 bytes, the file "
             "has 3234)",
             kIncomplete},
        Case{"RasterSource(WIC): metadata changed while reading",
             "the file changed while it was read: add it again once it is written completely"},
        Case{"libpng cannot open: /art/ogre.png: Permission denied",
             "the file cannot be opened: Permission denied; make sure the file is where it was "
             "added from and can be read, or add it again from where it is now"},
        Case{"TiffReader: cannot open '/art/cut.tif'",
             "the file cannot be opened as a picture: it is damaged, incomplete or of another "
             "kind; save it again and add it again"},
        Case{"TiffReader: cannot open '/art/cut.tif': the file is cut short: its first directory "
             "lies at byte 582782, past its end at byte 291391",
             kIncomplete},
        Case{"TiffReader: cannot open '/art/notes.tif': not a TIFF file (it does not begin as one)",
             "the file is not a TIFF picture, whatever its name says; save the artwork as TIFF and "
             "add it again"},
        Case{"PsdReader: failed to read Photoshop file '/art/photo.psd': unsupported Photoshop color "
             "mode RGB (only CMYK and Multichannel are supported)",
             "unsupported Photoshop color mode RGB (only CMYK and Multichannel are supported); "
             "save it as TIFF or PNG, or convert it to CMYK, and add it again"},
        Case{"libpng metadata probe failed: libpng reported an error (Not a PNG file): /a/notes.png",
             "the file is not a PNG picture, whatever its name says; save the artwork as PNG and "
             "add it again"},
        Case{"PsdReader: failed to read Photoshop metadata '/a/notes.psd': not a Photoshop PSD/PSB file",
             "the file is not a Photoshop file, whatever its name says; save the artwork as PSD "
             "and add it again"},
        Case{"RasterSource(PNG): libpng row read failed: IDAT: CRC error",
             "the file is damaged: its picture data cannot be decoded; save it again and add it "
             "again"},
        Case{"cannot open raster source: ImageLoader: failed to rasterize PDF '/a/b.pdf': "
             "PdfRenderer(Poppler): PDF page 1 is refused: its graphics states are nested more "
             "than 1024 levels deep",
             "PDF page 1 is refused: its graphics states are nested more than 1024 levels "
             "deep; make the PDF again more simply (print it to a new PDF, or flatten its "
             "transparency and use fewer or smaller images) and add it again"},  // the PDF renderer's own words, without the readers it came through
        // A refusal kept from an earlier try of this run reads as the first did (the operator
        // may not have seen that try); one found when the program ran before says so.
        Case{"ImageLoader: failed to rasterize PDF '/a/b.pdf': PdfRenderer(Poppler): previous "
             "Poppler render failed for '/a/b.pdf'; no other PDF renderer is used: "
             "PdfRenderer(Poppler): PDF page 2 is refused: the PDF renderer crashed on it "
             "(signal 11)",
             "PDF page 2 is refused: the PDF renderer crashed on it (signal 11); make the PDF again more simply (print it to a new PDF, or flatten its "
             "transparency and use fewer or smaller images) and add it again"},
        Case{"ImageLoader: failed to rasterize PDF '/a/b.pdf': PdfRenderer(Poppler): previous "
             "Poppler render failed for '/a/b.pdf' at an earlier start; no other PDF renderer "
             "is used: PdfRenderer(Poppler): PDF page 2 is refused: the PDF renderer crashed on "
             "it (signal 11)",
             "PDF page 2 is refused: the PDF renderer crashed on it (signal 11); make the PDF again more simply (print it to a new PDF, or flatten its "
             "transparency and use fewer or smaller images) and add it again (found "
             "when the program ran before; the file has not changed since)"},
        Case{"PdfRenderer(Poppler): failed to load PDF '/a/b.pdf': file format error",
             "the file is damaged: it cannot be opened as a PDF; save it again and add it again"},
        Case{"PdfRenderer(Poppler): failed to load PDF '/a/b.pdf': password required or incorrect "
             "password",
             "the PDF is protected by a password: save it again without one and add it again"},
        Case{"PdfRenderer(Poppler): previous Poppler probe failed for '/a/job-85.pdf'; no other "
             "PDF renderer is used: PdfRenderer(Poppler): PDF file is cut short: it ends before its "
             "end-of-file marker (%%EOF): /a/job-85.pdf",
             kIncompletePdf},
        Case{"PdfRenderer: file is not a valid PDF or is corrupted (missing %PDF header): "
             "/a/notes.pdf",
             "the file is not a PDF, whatever its name says; save the artwork as PDF and add it "
             "again"},
        // A header that gives the picture no size; a decode over the memory a picture may take.
        Case{"Empty image: /art/zero.bmp",
             "the file holds no picture: its header says it is 0 pixels wide or high; save the "
             "artwork again and add it again"},
        Case{"PsdReader: failed to read Photoshop metadata '/art/zero.psd': empty Photoshop image "
             "geometry",
             "the file holds no picture: its header says it is 0 pixels wide or high; save the "
             "artwork again and add it again"},
        Case{"WIC CopyPixels (scaled) failed: WebP picture is too large to decode: its 16384 x "
             "16384 pixels take 2149580800 bytes of memory to decode, more than the 2048000000 "
             "one picture may take",
             "the picture is too large to decode: its 16384 x 16384 pixels take 2149580800 bytes "
             "of memory to decode, more than the 2048000000 one picture may take; save it with "
             "fewer pixels, or as PNG or TIFF, and add it again"},
        // The fixed caps of a decoded picture and of a TIFF's strips: too large, not damaged.
        Case{"WIC full decode: image exceeds pixel cap (30000 x 20000 pixels: 600000000 > "
             "512000000)",
             "the picture is too large to decode: its 30000 x 20000 pixels are more than one "
             "picture may have; save it with fewer pixels, or as PNG or TIFF, and add it again"},
        Case{"libpng decode failed: image exceeds RGBA buffer cap (40000 x 30000 pixels): /a/b.png",
             "the picture is too large to decode: its 40000 x 30000 pixels are more than one "
             "picture may have; save it with fewer pixels, or as PNG or TIFF, and add it again"},
        Case{"TiffReader: strip buffer of 3600000000 bytes exceeds the 2147483648-byte cap (image "
             "of 60000 x 60000 pixels)",
             "the picture is too large to read: each of its strips takes 3600000000 bytes, more "
             "than one strip may take; save it again as a TIFF with the strips most programs "
             "write (or tiles) and add it again"},
        // Rows of a Photoshop document that do not decode are damaged data.
        Case{"PsdReader: failed to read Photoshop file '/a/b.psd': RLE literal row overrun",
             "the file is damaged: its picture data cannot be decoded; save it again and add it "
             "again"},
        Case{"PdfRenderer: PDF file exceeds 512 MiB safety cap: /a/big.pdf",
             "the PDF cannot be read: it is larger than the 512 MiB a PDF may be, or its file "
             "could not be read whole; save it smaller (fewer pages in each file, compressed "
             "pictures), or copy it again, and add it again"},
        Case{"PdfRenderer(Poppler): failed to load PDF '/a/b.pdf': security error",
             "the file cannot be opened as a PDF: security error; save it again and add it again"},
        // Already the operator's words (a refusal made for the operator): kept as they are.
        Case{"the page is 300 inches wide, more than the 200 inches a sheet can hold.",
             "the page is 300 inches wide, more than the 200 inches a sheet can hold"}));

// The first failure the program meets reading a file (the probe, else the row read), as the row
// and the log panel say it.
std::string operator_words_for(const std::string& path) {
  std::string detail;
  try {
    (void)ryn::probe_image_metadata_for_path(path);
    const std::shared_ptr<ryn::RasterSource> source = ryn::open_raster_source({path, 0});
    if (source == nullptr) return "<no source>";
    std::vector<std::uint8_t> rows;
    if (source->read_rows(0, source->metadata().height, rows, &detail)) return "<read>";
  } catch (const std::exception& e) {
    detail = e.what();
  }
  return ryn::operator_read_failure_reason(detail, path);
}

// Headers that claim what the file does not hold are refused before anything is allocated, and
// the refusal reaches the operator saying what is wrong, not that the file "cannot be opened".
TEST(ReadFailureWordsOfRealFiles, AHeaderClaimingTooMuchIsSaidInWords) {
  qelvo_test::TempDir dir("read_failure_words_claims");
  // JPEG tables of 60 MB, a hole of the file.
  const std::string tiff = dir.file("tables.tif");
  qelvo_test::write_jpeg_tables_tiff(tiff, 60u << 20, true);
  // An extended WebP whose header claims the largest canvas, 2^24 x 2^24, and holds no image.
  const std::string webp = dir.file("canvas.webp");
  {
    const std::vector<std::uint8_t> bytes = {
        'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0,
        0,   0,   0,   0,   0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    std::ofstream(webp, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const struct {
    std::string path;
    std::string said;
  } cases[] = {
      {tiff,
       "the file is damaged: its JPEGTables tag claims 62914560 bytes, far more than JPEG tables "
       "take (at most 65536 bytes are read)"},
      {webp,
       "the file is damaged: it holds no picture, only a header that claims a canvas of 16777216 x "
       "16777216 pixels; save the artwork again and add it again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string said = operator_words_for(c.path);
    EXPECT_EQ(said, c.said);
    EXPECT_FALSE(names_a_reader(said)) << said;
  }
}

// A TIFF of a kind that is not read (a palette picture, as image programs save small-palette
// art) is no damaged file: the operator reads what kind it is and what to save it as.
TEST(ReadFailureWordsOfRealFiles, ATiffKindThatIsNotReadSaysWhatToDo) {
  qelvo_test::TempDir dir("read_failure_words_kinds");
  qelvo_test::TiffSpec palette;
  palette.photometric = 3;
  palette.samples = 1;
  palette.colormap = true;
  qelvo_test::TiffSpec deep;
  deep.bits = 16;
  const struct {
    const char* name;
    qelvo_test::TiffSpec spec;
    const char* said;
  } cases[] = {
      {"palette.tif", palette,
       "the picture is a palette (indexed colour) TIFF, a kind that is not read: save it as an "
       "RGB TIFF and add it again"},
      {"deep.tif", deep,
       "the picture is a 16-bit TIFF, a kind that is not read: save it with 8 bits per channel "
       "and add it again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    qelvo_test::write_tiff(path, c.spec);
    const std::string said = operator_words_for(path);
    EXPECT_EQ(said, c.said);
    EXPECT_FALSE(names_a_reader(said)) << said;
  }
}

// The RIP's failure names the file and says why, without the components it came through.
TEST(ReadFailureWords, TheRipsFailureNamesTheFileAndTheReason) {
  EXPECT_EQ(ryn::operator_source_failure(
                "StripCompositor: cannot render source '/art/poster.pdf': ImageLoader: failed to "
                "rasterize PDF '/art/poster.pdf': PdfRenderer(Poppler): previous Poppler render "
                "failed for '/art/poster.pdf' at an earlier start; no other PDF renderer is "
                "used: PdfRenderer(Poppler): PDF page 1 is refused: rendering it needs more than "
                "3072 MiB of memory"),
            "poster.pdf: PDF page 1 is refused: rendering it needs more than 3072 MiB of memory "
            "(found when the program ran before; the file has not changed since)");
  EXPECT_EQ(ryn::operator_source_failure("StripCompositor: cannot render source '/art/cut.png': "
                                         "RasterSource(PNG): libpng row read failed: unexpected "
                                         "end of PNG stream"),
            std::string("cut.png: ") + kIncomplete);
  // A source removed after it was listed: the reader's own words stay out.
  EXPECT_EQ(ryn::operator_source_failure("libpng cannot open: /art/gone.png: No such file or directory"),
            "gone.png: the file cannot be opened: No such file or directory; make sure the file is "
            "where it was added from and can be read, or add it again from where it is now");
  EXPECT_EQ(ryn::operator_source_failure("Disk full."), "Disk full.");
}

// Each format's reader, on a file cut in half, fails in words that name no reader once said to
// the operator: the first failure the program meets (the probe, else the row read) decides.
TEST(ReadFailureWordsOfRealFiles, EveryFormatCutShortIsSaidWithoutItsReader) {
  qelvo_test::TempDir dir("read_failure_words");
  for (const qelvo_test::FormatFile& file : qelvo_test::write_format_files(dir, 64, 48)) {
    if (file.path.empty() || file.label == "psd" || file.label == "psb") continue;
    SCOPED_TRACE(file.label);
    fs::resize_file(file.path, fs::file_size(file.path) / 2);
    std::string detail;
    try {
      (void)ryn::probe_image_metadata_for_path(file.path);
      const std::shared_ptr<ryn::RasterSource> source = ryn::open_raster_source({file.path, 0});
      ASSERT_NE(source, nullptr);
      std::vector<std::uint8_t> rows;
      EXPECT_FALSE(source->read_rows(0, source->metadata().height, rows, &detail));
    } catch (const std::exception& e) {
      detail = e.what();
    }
    ASSERT_FALSE(detail.empty());
    const std::string said = ryn::operator_read_failure_reason(detail);
    EXPECT_FALSE(names_a_reader(said)) << detail << " -> " << said;
    EXPECT_TRUE(said.rfind("the file is incomplete", 0) == 0 ||
                said.rfind("the file cannot be opened", 0) == 0)
        << detail << " -> " << said;
  }
}

// A broken file of each kind, as the operator adds it: it is said once, in the operator's words
// (what is wrong with the file and what to do), and the libraries it passed through say nothing
// where the operator reads (their lines are DEBUG, for the log file): the import (its PDF page
// count, its refusal of an empty file, an archive's extraction), then the file's first read (the
// probe, then its rows). Each format cut in half, empty and holding text; an archive empty and
// holding text; headers of a picture of no size; archives of no entry or of no picture; a WebP,
// and a TIFF's WebP strip, whose decode would take more memory than a picture may; kinds of
// picture that are not read (Photoshop documents in RGB, of 16 bits, of 70 channels, of another
// version, with ZIP-compressed data; TIFFs of a coding that is not read or of 70 channels; an
// animated WebP), a Photoshop document too large to read, one whose PackBits rows are damaged,
// a PDF of no pages; archives the ZIP reader refuses (LZMA-compressed, encrypted, cut short, with
// a name outside the archive, nested too deep, split in parts, damaged data).
TEST(ReadFailureWordsOfRealFiles, EachKindOfBrokenFileIsOneLineInTheOperatorsWords) {
  qelvo_test::TempDir dir("read_failure_words_table");
  std::map<std::string, std::string> good;  // by extension
  for (const qelvo_test::FormatFile& file : qelvo_test::write_format_files(dir, 64, 48)) {
    const std::string extension = fs::path(file.path).extension().string().substr(1);
    if (!file.path.empty() && good.count(extension) == 0 && file.label.find('_') == std::string::npos) {
      good[extension] = file.path;
    }
  }
  good["tif"] = dir.file("stripped.tif");
  good["pdf"] = dir.file("picture.pdf");
  qelvo_test::write_raw_picture_pdf(good["pdf"], 2.0, 1.5, 120, 90);
  for (const char* extension : {"png", "jpg", "bmp", "webp", "tif", "psd", "pdf"}) {
    ASSERT_EQ(good.count(extension), 1u) << extension << " (ImageMagick missing?)";
  }
  const auto bytes_of = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto not_a = [](const std::string& kind, const std::string& holds, const std::string& then) {
    return "the file is not " + kind + ", whatever its name says: it holds " + holds + "; " + then;
  };
  const std::string text = "Order 4711: two shirts, front and back.\n";
  struct Case {
    std::string name;
    std::string bytes;
    std::string said;
  };
  std::vector<Case> cases;
  for (const auto& [extension, path] : good) {
    const std::string whole = bytes_of(path);
    cases.push_back({"cut." + extension, whole.substr(0, whole.size() / 2),
                     extension == "pdf" ? kIncompletePdf : kIncomplete});
    cases.push_back({"empty." + extension, "",
                     "Import refused: " + dir.file("empty." + extension) +
                         " is empty (0 bytes): there is no picture to import; copy or save the artwork "
                         "again, whole, and add it again."});
  }
  // An extended WebP whose colour profile comes before its picture, cut in half: the picture's
  // chunk is in the half that is missing (it read as a file of no picture, with nothing to do).
  {
    const std::string extended = dir.file("extended.webp.whole");
    qelvo_test::write_webp_with_metadata(extended, 64, 48, std::vector<std::uint8_t>(64 * 48 * 4, 128), 4096, 0,
                                         false);
    const std::string whole = bytes_of(extended);
    cases.push_back({"cut-extended.webp", whole.substr(0, whole.size() / 2), kIncomplete});
  }
  // Under an archive's name: nothing, and a text.
  cases.push_back({"empty.zip", "",
                   "[WARN] ZIP import failed: " + dir.file("empty.zip") +
                       ": it is empty (0 bytes); copy or download the archive again, whole, and add it again."});
  const std::vector<std::pair<std::string, std::string>> named = {
      {"png", "a PNG picture"}, {"jpg", "a JPEG picture"}, {"bmp", "a BMP picture"}, {"webp", "a WebP picture"},
      {"tif", "a TIFF picture"}, {"psd", "a Photoshop file"}, {"pdf", "a PDF"}};
  const std::vector<std::pair<std::string, std::string>> formats = {
      {"png", "PNG"}, {"jpg", "JPEG"}, {"bmp", "BMP"}, {"webp", "WebP"}, {"tif", "TIFF"}, {"psd", "PSD"}, {"pdf", "PDF"}};
  for (std::size_t i = 0; i < named.size(); ++i) {
    cases.push_back({"text." + named[i].first, text,
                     not_a(named[i].second, "text", "save the artwork as " + formats[i].second + " and add it again")});
  }
  cases.push_back({"text.zip", text,
                   "[WARN] ZIP import failed: " + dir.file("text.zip") +
                       ": it is not a ZIP archive, whatever its name says: it holds text; copy or download the "
                       "archive again, whole, and add it again."});
  // A picture under another kind's name.
  cases.push_back({"png-named.pdf", bytes_of(good["png"]),
                   not_a("a PDF", "a PNG picture", "give it the .png extension and add it again")});
  cases.push_back({"jpeg-named.png", bytes_of(good["jpg"]),
                   not_a("a PNG picture", "a JPEG picture", "give it the .jpg extension and add it again")});
  cases.push_back({"pdf-named.tif", bytes_of(good["pdf"]),
                   not_a("a TIFF picture", "a PDF", "give it the .pdf extension and add it again")});
  cases.push_back({"tiff-named.psd", bytes_of(good["tif"]),
                   not_a("a Photoshop file", "a TIFF picture", "give it the .tif extension and add it again")});

  // A TIFF whose directory comes first (as many programs save it), cut in its picture data; and
  // one whole whose LZW data is damaged, which libtiff finds (and says, to the log file).
  const auto directory_first_tiff = [](std::uint32_t compression) {
    std::string tiff = std::string("II*\0", 4);
    const auto put = [&tiff](std::uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) tiff.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const std::vector<std::pair<std::uint16_t, std::uint32_t>> tags = {
        {256, 64}, {257, 48}, {258, 8}, {259, compression}, {262, 1}, {273, 134}, {277, 1}, {278, 48}, {279, 64 * 48},
        {284, 1}};
    put(8, 4);
    put(static_cast<std::uint32_t>(tags.size()), 2);
    for (const auto& [tag, value] : tags) {
      put(tag, 2);
      put(tag == 273 || tag == 279 ? 4 : 3, 2);  // LONG, else SHORT
      put(1, 4);
      put(value, 4);
    }
    put(0, 4);
    tiff.resize(134 + 64 * 48, '\xFF');
    return tiff;
  };
  // Headers that give the picture no size: a BMP and a Photoshop document of 0 x 0 pixels.
  const std::string empty_picture =
      "the file holds no picture: its header says it is 0 pixels wide or high; save the artwork "
      "again and add it again";
  {
    const std::vector<std::uint8_t> bmp = qelvo_test::bmp_header(0, 0, 24, 2835);
    cases.push_back({"zero.bmp", std::string(bmp.begin(), bmp.end()), empty_picture});
    const std::string psd = bytes_of(good["psd"]);
    std::string zero = psd;
    for (std::size_t at = 14; at < 22; ++at) zero[at] = '\0';  // height and width
    cases.push_back({"zero.psd", zero, empty_picture});
  }
  // Archives that add nothing: one of no entries, one holding a text alone.
  const auto nothing_to_import = [&](const std::string& name) {
    return "[WARN] ZIP import has no supported images: " + dir.file(name) +
           ": it holds no picture or PDF that can be imported (TIFF, PNG, JPEG, BMP, WebP, PDF, "
           "PSD or PSB); put the artwork into the archive and add it again.";
  };
  cases.push_back({"no-entries.zip", qelvo_test::build_zip({}), nothing_to_import("no-entries.zip")});
  cases.push_back({"notes-only.zip",
                   qelvo_test::build_zip(qelvo_test::archive_of({qelvo_test::file("notes.txt", text)})),
                   nothing_to_import("notes-only.zip")});
  // A lossless WebP of 16000 x 15985 pixels in a few bytes: its decode would take more memory
  // than one picture may.
  {
    const std::vector<std::uint8_t> webp = qelvo_test::lossless_webp_without_data(16000, 15985);
    cases.push_back({"too-large.webp", std::string(webp.begin(), webp.end()),
                     "the picture is too large to decode: its 16000 x 15985 pixels take 2048128000 "
                     "bytes of memory to decode, more than the 2048000000 one picture may take; "
                     "save it with fewer pixels, or as PNG or TIFF, and add it again"});
  }
  // Kinds of Photoshop document that are not read, one read of each header field changed.
  {
    qelvo_test::write_raw_cmyk_psd(dir.file("cmyk.psd.whole"), 20, 10, 4, {},
                                   [](std::uint32_t, std::uint32_t, std::uint32_t) { return 7; });
    const std::string psd = bytes_of(dir.file("cmyk.psd.whole"));
    const auto with = [&psd](std::size_t at, std::uint16_t value) {
      std::string changed = psd;
      changed[at] = static_cast<char>(value >> 8);
      changed[at + 1] = static_cast<char>(value & 0xFF);
      return changed;
    };
    constexpr std::size_t kVersion = 4, kChannels = 12, kDepth = 22, kMode = 24, kCompression = 38;
    cases.push_back({"rgb.psd", with(kMode, 3),
                     "unsupported Photoshop color mode RGB (only CMYK and Multichannel are "
                     "supported); save it as TIFF or PNG, or convert it to CMYK, and add it again"});
    cases.push_back({"deep.psd", with(kDepth, 16),
                     "unsupported Photoshop bit depth 16 (only 8-bit is supported); save it with 8 "
                     "bits per channel and add it again"});
    cases.push_back({"inks.psd", with(kChannels, 70),
                     "unsupported Photoshop channel count 70; save it with 4 to 64 channels (CMYK "
                     "and at most 60 spot channels) and add it again"});
    cases.push_back({"version.psd", with(kVersion, 3),
                     "unsupported Photoshop file version 3; save it again as a PSD or PSB file and "
                     "add it again"});
    cases.push_back({"zip.psd", with(kCompression, 3),
                     "Photoshop ZIP-compressed image data is not supported yet; save it again with "
                     "its image data uncompressed or RLE-compressed (as Photoshop saves it with "
                     "\"Maximize Compatibility\" on) and add it again"});
    std::string huge = psd;
    for (std::size_t at : {14u, 18u}) huge.replace(at, 4, std::string("\0\1\0\0", 4));  // 65536
    cases.push_back({"huge.psd", huge,
                     "the picture is too large to read: its 65536 x 65536 pixels of 4 channels are "
                     "more than one picture may have; save it with fewer pixels or fewer channels "
                     "and add it again"});
    // PackBits rows of 2 bytes each whose run asks for 6 bytes.
    std::string rle = with(kCompression, 1).substr(0, kCompression + 2);
    for (int row = 0; row < 4 * 10; ++row) rle += std::string("\0\2", 2);
    for (int row = 0; row < 4 * 10; ++row) rle += std::string("\5\0", 2);
    cases.push_back({"rle.psd", rle,
                     "the file is damaged: its picture data cannot be decoded; save it again and "
                     "add it again"});
  }
  // Kinds of TIFF that are not read: a coding this program has no decoder for (JPEG XL), one
  // that codes no 8-bit samples (fax), 70 channels.
  const std::string no_coding =
      "save it with LZW or ZIP compression, or none, and add it again";
  cases.push_back({"jpeg-xl.tif", directory_first_tiff(50002),
                   "the picture is a TIFF of a compression that is not read (compression 50002): " +
                       no_coding});
  cases.push_back({"fax.tif", directory_first_tiff(3),
                   "the picture is a TIFF of a compression that is not read (compression 3): " +
                       no_coding});
  {
    qelvo_test::TiffSpec inks;
    inks.photometric = 5;
    inks.samples = 70;
    qelvo_test::write_tiff(dir.file("inks.tif.whole"), inks);
    cases.push_back({"inks.tif", bytes_of(dir.file("inks.tif.whole")),
                     "the picture has 70 channels, more than the 64 that are read: save it with "
                     "fewer channels (merge or delete spot channels) and add it again"});
    qelvo_test::write_webp_tiff(dir.file("webp.tif.whole"), 16383, 16383, 4, 16383, {},
                                qelvo_test::lossless_webp_without_data(16383, 16383));
    cases.push_back({"webp.tif", bytes_of(dir.file("webp.tif.whole")),
                     "the picture is too large to decode: its 16383 x 16383 pixels of WebP data "
                     "take 2149318536 bytes of memory to decode, more than the 2048000000 one "
                     "picture may take; save it with fewer pixels, or as a TIFF with LZW or ZIP "
                     "compression and the strips most programs write, and add it again"});
  }
  {
    const std::vector<std::uint8_t> animated = qelvo_test::animated_webp(64, 48, 2, true, true);
    cases.push_back({"animated.webp", std::string(animated.begin(), animated.end()),
                     "the picture is an animated WebP, a kind that is not read: save one frame of "
                     "it as a still picture (PNG, or WebP without animation) and add it again"});
  }
  cases.push_back({"no-pages.pdf",
                   qelvo_test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                          "<< /Type /Pages /Kids [] /Count 0 >>"}),
                   "the PDF has no pages: there is nothing in it to print; save the artwork as a "
                   "PDF again and add it again"});
  // Archives the ZIP reader refuses, each with what to do.
  {
    const auto refused = [&](const std::string& name, const std::string& why, const std::string& then) {
      return "[WARN] ZIP import failed: " + dir.file(name) + " (" + why + "); " + then + ".";
    };
    const std::string again = "copy or download the archive again, whole, and add it again";
    qelvo_test::ZipTestEntry lzma = qelvo_test::file("a.png");
    lzma.method = 14;
    cases.push_back({"lzma.zip", qelvo_test::build_zip(qelvo_test::archive_of({lzma})),
                     refused("lzma.zip", "unsupported ZIP compression method",
                             "make the archive again with ordinary (Deflate) compression and add it again")});
    qelvo_test::ZipTestEntry locked = qelvo_test::file("a.png");
    locked.flags = 1;
    cases.push_back({"locked.zip", qelvo_test::build_zip(qelvo_test::archive_of({locked})),
                     refused("locked.zip", "encrypted ZIP entries are not supported",
                             "make the archive again without a password and add it again")});
    const std::string whole =
        qelvo_test::build_zip(qelvo_test::archive_of({qelvo_test::file("a.png", std::string(3000, 'p'))}));
    cases.push_back({"cut.zip", whole.substr(0, whole.size() / 2),
                     refused("cut.zip", "ZIP end record not found", again)});
    cases.push_back({"outside.zip", qelvo_test::build_zip(qelvo_test::archive_of({qelvo_test::file("../a.png")})),
                     refused("outside.zip", "unsafe ZIP entry path: ../a.png",
                             "make the archive again from its files and add it again")});
    std::string deep;
    for (int level = 0; level < 65; ++level) deep += "d/";
    cases.push_back({"deep.zip", qelvo_test::build_zip(qelvo_test::archive_of({qelvo_test::file(deep + "a.png")})),
                     refused("deep.zip",
                             "ZIP entry is nested 65 folders deep; at most 64 folders are extracted: " +
                                 deep + "a.png",
                             "make the archive again with fewer folders in each path and shorter "
                             "names, and add it again")});
    qelvo_test::ZipTestEntry part = qelvo_test::file("a.png");
    part.disk_number = 1;
    cases.push_back({"part.zip", qelvo_test::build_zip(qelvo_test::archive_of({part})),
                     refused("part.zip", "multi-disk ZIP is not supported",
                             "make it again as one archive, not split in parts, and add it again")});
    qelvo_test::ZipTestEntry damaged = qelvo_test::file("a.png");
    damaged.crc = 1234;
    cases.push_back({"damaged.zip", qelvo_test::build_zip(qelvo_test::archive_of({damaged})),
                     refused("damaged.zip", "ZIP entry CRC mismatch", again)});
  }
  cases.push_back({"cut-directory-first.tif", directory_first_tiff(1).substr(0, 134 + 64 * 20), kIncomplete});
  cases.push_back({"damaged-lzw.tif", directory_first_tiff(5),
                   "the file is damaged: its picture data cannot be decoded; save it again and add it again"});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    {
      std::ofstream out(path, std::ios::binary);
      out << c.bytes;
    }
    std::vector<std::string> lines;
    std::string said;
    {
      ryn::ScopedLogSink sink(ryn::Logger::instance(), [&](ryn::LogLevel, const std::string& line) {
        lines.push_back(line);
      });
      ryn::gui::runtime::ProductGuiImportSession import;
      ryn::gui::runtime::ProductGuiImportSessionCallbacks callbacks;
      std::vector<ryn::gui::FileImportSpec> rows;
      callbacks.add_file_row = [&](const ryn::gui::FileImportSpec& spec) -> std::optional<std::string> {
        rows.push_back(spec);
        return "row";
      };
      std::string reported;  // an archive's refusal, said in the log panel
      callbacks.report_status = [&](const std::string& text) { reported = text; };
      callbacks.extract_zip = [&](const std::string& archive) {
        return ryn::extract_zip_to_managed_cache_in(dir.file("imports"), archive, c.name);
      };
      import.set_callbacks(callbacks);
      const ryn::qtui::CommandResult result = import.add_paths({path}, {});
      said = !rows.empty() ? operator_words_for(path) : reported.empty() ? result.message : reported;
    }
    EXPECT_EQ(said, c.said);
    EXPECT_FALSE(names_a_reader(said)) << said;
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
  }
}

}  // namespace
