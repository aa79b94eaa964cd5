/*
 * Checks the image metadata probe on two levels. The first tests write small PNG, TIFF, PSD and
 * GIF files into a temporary folder, or put a fake PDF renderer behind the probe, and compare the
 * reported facts. The later ones give a cache a backend made in the test, so that call counts and
 * sizes of the cache show whether an answer was stored, shared or fetched again. The threaded
 * tests hold that backend at a flag and release it once a second thread is known to wait, so their
 * result does not hang on timing. The last test needs Ghostscript and a PDF renderer and is
 * skipped without them.
 */
#include "input/decode/image_metadata_probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "input/loader_test_files.h"
#include "input/pdf/pdf_render_service.h"
#include "input/png_fixture.h"
#include "input/psd_fixture.h"
#include "input/test_util.h"
#include "input/tiff_fixture.h"

namespace ryn {
namespace {

using qelvo_test::error_of;
using qelvo_test::TempDir;

// Sets access and modification time to a whole second, with zero nanoseconds, so that a rewritten
// file can be given exactly the time it had before. The ASSERT leaves this helper alone when it
// fails; the calling test is marked as failed but runs on.
void set_mtime(const std::string& path, std::int64_t seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A backend that counts its calls and answers a fixed size.
struct CountingBackend {
  std::atomic<int> calls{0};
  // The returned function keeps a pointer to this object, so the backend has to outlive the cache
  // built from it and stay where it is. The tests declare it before the cache, which destroys it
  // after the cache.
  ImageMetaProbeCache::Backend fn() {
    return [this](const ImageMetaProbeRequest& r, const std::string& normalized) {
      ++calls;
      ImageMetadata m;
      m.path = r.path;
      m.normalized_path = normalized;
      m.kind = ImageSourceKind::Raster;
      // Both sizes have to be above zero: the cache refuses metadata with a width of zero as
      // empty, as the test of failures below shows.
      m.width = 10;
      m.height = 20;
      return m;
    };
  }
};

TEST(ImageMetaProbe, RealBackendsAndResolutionFallbacks) {
  TempDir dir;
  qelvo_test::PngSpec spec;
  spec.width = 3;
  spec.height = 2;
  // Three pixels of four one-byte channels make the 12 bytes of a row, which is where the four
  // channels and the alpha expected below come from.
  spec.rows = {std::vector<std::uint8_t>(12, 9), std::vector<std::uint8_t>(12, 9)};
  spec.before_idat = {qelvo_test::phys_chunk(11811, 7874, 1)};  // 300 x 200 dpi
  qelvo_test::write_file_bytes(dir.file("a.png"), qelvo_test::build_png(spec));
  const ImageMetadata png = probe_image_metadata_for_path(dir.file("a.png"));
  EXPECT_EQ(png.kind, ImageSourceKind::Raster);
  EXPECT_EQ(png.width, 3u);
  EXPECT_EQ(png.height, 2u);
  // PNG stores whole pixels per metre, so 300 dpi cannot be met exactly: 11811 * 0.0254 is
  // 299.9994, and 7874 * 0.0254 is 199.9996. Hence the tolerance here, where the other resolutions
  // are compared as equal.
  EXPECT_NEAR(png.dpi_x, 300.0f, 0.01f);
  EXPECT_NEAR(png.dpi_y, 200.0f, 0.01f);
  EXPECT_EQ(png.effective_dpi, png.dpi_x);
  EXPECT_EQ(png.channel_count, 4);
  EXPECT_TRUE(png.has_alpha);
  EXPECT_EQ(png.file_name, "a.png");
  EXPECT_EQ(png.page_count, 1);

  qelvo_test::write_pattern_png(dir.file("plain.png"), 4, 4, false);
  const ImageMetadata plain = probe_image_metadata_for_path(dir.file("plain.png"));
  EXPECT_EQ(plain.dpi_x, 96.0f);
  EXPECT_EQ(plain.dpi_y, 96.0f);

  qelvo_test::TiffSpec t;
  // Photometric 5 is the TIFF value for separated inks and extra sample 2 is unassociated alpha:
  // four inks and one alpha give the five samples.
  t.photometric = 5;
  t.samples = 5;
  t.extra_samples = {2};  // CMYK + alpha: five channels, none White or Spot
  qelvo_test::write_tiff(dir.file("t.tif"), t);
  // Page 4 is asked for on purpose. A TIFF is answered as page 0 whatever page the caller names,
  // so the request succeeds and page_index comes back as 0.
  const ImageMetadata tif = probe_image_metadata_for_page(dir.file("t.tif"), 4);
  EXPECT_EQ(tif.kind, ImageSourceKind::Tiff);
  EXPECT_EQ(tif.page_index, 0);
  EXPECT_EQ(tif.dpi_x, 300.0f);
  EXPECT_EQ(tif.dpi_y, 300.0f);
  EXPECT_EQ(tif.channel_count, 5);
  EXPECT_TRUE(tif.has_alpha);
  EXPECT_FALSE(tif.has_white);
  // The flag follows from there being a fifth channel, not from its meaning: it is set here for an
  // alpha and again below for a white.
  EXPECT_TRUE(tif.has_extra_channels);

  // The spec is used again, so photometric 5 still holds from above; the kind of the fifth sample
  // and the resolution are what change.
  t.samples = 5;
  t.extra_samples = {0};  // the unspecified fifth is White
  // Just the horizontal resolution is set here, in pixels per inch (unit 2); the vertical one is
  // expected to come out as the same 150.
  t.x_resolution = 150;
  t.resolution_unit = 2;
  qelvo_test::write_tiff(dir.file("w.tif"), t);
  const ImageMetadata w = probe_image_metadata_for_path(dir.file("w.tif"));
  EXPECT_TRUE(w.has_white);
  EXPECT_TRUE(w.has_extra_channels);
  EXPECT_FALSE(w.has_alpha);
  EXPECT_EQ(w.dpi_x, 150.0f);
  EXPECT_EQ(w.dpi_y, 150.0f);

  // PDF facts through a render service.
  qelvo_test::FakePdfRenderService pdf;
  // The page count and the vertical resolution are left at 0, as a renderer might that does not
  // know them. The probe has to fill them: a count of 0 becomes 1, and dpi_y takes the 300 of
  // dpi_x.
  pdf.result.page.page_count = 0;
  pdf.result.page.page_index = 2;
  pdf.result.page.pixel_width = 600;
  pdf.result.page.pixel_height = 300;
  pdf.result.page.dpi_x = 300;
  pdf.result.page.dpi_y = 0;
  // The test creates no such file, since the fake service supplies the facts. The upper-case
  // extension shows that the choice of backend ignores case.
  const ImageMetadata page = probe_metadata_by_extension({"/x/doc.PDF", 2}, "/x/doc.PDF", pdf);
  EXPECT_EQ(page.kind, ImageSourceKind::Pdf);
  EXPECT_EQ(page.page_count, 1);
  EXPECT_EQ(page.page_index, 2);
  EXPECT_EQ(page.dpi_y, 300.0f);
  EXPECT_EQ(page.channel_count, 4);
  EXPECT_TRUE(page.has_alpha);

  // Unknown extensions fail and leave nothing behind.
  const std::string gif = dir.file("x.gif");
  qelvo_test::write_file_bytes(gif, {1, 2, 3});
  EXPECT_EQ(error_of([&] { probe_image_metadata_for_path(gif); }),
            "ImageMetaProbe: unsupported image extension: " + gif);
  // The process-wide cache may already hold answers from other probes, so its size would prove
  // nothing; the test asks for the key of this one file instead.
  EXPECT_FALSE(ImageMetaProbeCache::process_cache().contains(
      image_meta_probe_key(canonical_probe_path(gif), gif, 0)));

  // The larger of the first two values wins as long as it is positive: 72 and 300 give 300. If
  // neither is positive the third stands in, so -1 and 0 give 5, and if that is not positive
  // either the result is 300.
  EXPECT_EQ(max_positive_dpi(72, 300, 5), 300.0f);
  EXPECT_EQ(max_positive_dpi(0, 150, 5), 150.0f);
  EXPECT_EQ(max_positive_dpi(-1, 0, 5), 5.0f);
  EXPECT_EQ(max_positive_dpi(0, 0, 0), 300.0f);
}

// The channels of a picture in spot inks are named as its file names them (a separated TIFF's
// InkNames, a Photoshop document's alpha channel names), in the order the RIP takes them for
// the printer's spot ink slots; the white is not among them.
TEST(ImageMetaProbe, SpotChannelsAreNamedAsTheFileNamesThem) {
  TempDir dir;
  qelvo_test::TiffSpec t;
  t.photometric = 5;
  // Four process inks plus three more. Of those three the white is left out of the spot list,
  // which is why two names are expected from seven samples.
  t.samples = 7;
  static constexpr char kInks[] = "Cyan\0Magenta\0Yellow\0Black\0PANTONE 185 C\0White\0Gold";
  // The length has to be given: a string made from the literal alone would end at the first NUL
  // and hold just "Cyan". The size of the array also counts the closing NUL of the literal, which
  // ends "Gold".
  t.ink_names = std::string(kInks, sizeof(kInks));  // each name ends with a NUL
  t.number_of_inks = 7;
  qelvo_test::write_tiff(dir.file("inks.tif"), t);
  EXPECT_EQ(probe_image_metadata_for_path(dir.file("inks.tif")).spot_channels,
            (std::vector<std::string>{"PANTONE 185 C", "Gold"}));
  // The names and the number of channels decide these results, so one constant sample value for
  // every pixel is enough.
  const auto no_ink = [](std::uint32_t, std::uint32_t, std::uint32_t) { return 0; };
  // Six channels are the four of CMYK and two more, which take the two names in order. "Underbase"
  // is expected as a spot like any other and is not taken for a white.
  qelvo_test::write_raw_cmyk_psd(dir.file("spots.psd"), 4, 3, 6,
                                 qelvo_test::unicode_alpha_names_resource({"Orange", "Underbase"}),
                                 no_ink);
  EXPECT_EQ(probe_image_metadata_for_path(dir.file("spots.psd")).spot_channels,
            (std::vector<std::string>{"Orange", "Underbase"}));
  qelvo_test::write_raw_cmyk_psd(dir.file("plain.psd"), 4, 3, 4, {}, no_ink);
  EXPECT_TRUE(probe_image_metadata_for_path(dir.file("plain.psd")).spot_channels.empty());
  // Names keep their letters: Unicode names of a Photoshop document and of a TIFF's Photoshop
  // resources, and a Pascal name in Latin-1.
  qelvo_test::write_raw_cmyk_psd(dir.file("letters.psd"), 4, 3, 6,
                                 qelvo_test::unicode_alpha_names_resource({"Grün ☆", "Orange"}),
                                 no_ink);
  EXPECT_EQ(probe_image_metadata_for_path(dir.file("letters.psd")).spot_channels,
            (std::vector<std::string>{"Grün ☆", "Orange"}));
  // The byte FC is ü in Latin-1 and has to come out as the UTF-8 pair C3 BC. The hex escape ends
  // before the n because n is no hex digit; a letter from a to f in that place would be read as
  // part of the number.
  qelvo_test::write_raw_cmyk_psd(dir.file("latin1.psd"), 4, 3, 5,
                                 qelvo_test::pascal_alpha_names_resource({"Gr\xFCn"}), no_ink);
  EXPECT_EQ(probe_image_metadata_for_path(dir.file("latin1.psd")).spot_channels,
            (std::vector<std::string>{"Grün"}));
  qelvo_test::TiffSpec separated;
  separated.photometric = 5;
  separated.samples = 6;
  // Both extra samples are of unspecified kind, like the fifth one of w.tif above that was taken
  // for White. Here the Photoshop resources name them, and they are expected as spots under those
  // names.
  separated.extra_samples = {0, 0};
  separated.photoshop_resources = qelvo_test::unicode_alpha_names_resource({"Grün ☆", "Gold"});
  qelvo_test::write_tiff(dir.file("letters.tif"), separated);
  EXPECT_EQ(probe_image_metadata_for_path(dir.file("letters.tif")).spot_channels,
            (std::vector<std::string>{"Grün ☆", "Gold"}));
  // The merged transparency of a CMYK document (a layer count of -1) is its alpha, no spot.
  qelvo_test::write_raw_cmyk_psd(dir.file("alpha.psd"), 4, 3, 5, {}, no_ink, true);
  const ImageMetadata alpha = probe_image_metadata_for_path(dir.file("alpha.psd"));
  EXPECT_TRUE(alpha.spot_channels.empty());
  EXPECT_TRUE(alpha.has_alpha);
  // As ImageMagick writes a CMYK picture with alpha, opaque or not.
  if (qelvo_test::have_tool("convert")) {
    // This part runs where the convert tool is found; elsewhere the test ends with the files
    // written above. The opacity is part of the file name, so the second round probes a new path
    // and cannot be answered from the first.
    for (const char* opacity : {"1.0", "0.5"}) {
      SCOPED_TRACE(opacity);
      const std::string path = dir.file(std::string("magick-") + opacity + ".psd");
      ASSERT_TRUE(qelvo_test::run_tool({"convert", "-size", "4x3",
                                        std::string("xc:cmyka(10%,20%,30%,0%,") + opacity + ")",
                                        "-colorspace", "cmyk", "-depth", "8", path}));
      const ImageMetadata magick = probe_image_metadata_for_path(path);
      EXPECT_EQ(magick.channel_count, 5);
      EXPECT_TRUE(magick.spot_channels.empty());
      EXPECT_TRUE(magick.has_alpha);
    }
  }
}

// A separated TIFF whose directory comes first, cut in its picture data (a copy that did not
// finish), is refused by its probe as the read of its strips or tiles would refuse it, before
// its spot channel is told; whole, it probes with its spot channel.
TEST(ImageMetaProbe, ATiffCutInItsPictureDataIsRefusedByItsProbe) {
  TempDir dir;
  // A tile size of 0 writes the picture in strips, 16 writes it in tiles of 16 by 16.
  for (const std::uint32_t tile : {0u, 16u}) {
    SCOPED_TRACE(tile);
    qelvo_test::TiffSpec spec = qelvo_test::separated_tiff_spec(40, 36, {"Cyan", "Magenta", "Yellow", "Black", "Orange"});
    // The sizes decide which piece is the last. At eight rows a strip, 36 or 40 rows end in strip
    // 4, counted from 0. Tiles start at 0, 16 and 32 along either side, so the last one sits at
    // 32,32. These are the pieces named in the refusals below.
    spec.rows_per_strip = 8;
    spec.tile = tile;
    qelvo_test::write_tiff(dir.file("written.tif"), spec);
    const std::vector<std::uint8_t> whole =
        qelvo_test::with_directory_first(qelvo_test::read_file_bytes(dir.file("written.tif")));
    qelvo_test::write_file_bytes(dir.file("whole.tif"), whole);
    EXPECT_EQ(probe_image_metadata_for_path(dir.file("whole.tif")).spot_channels,
              std::vector<std::string>{"Orange"});
    const std::string cut = dir.file(tile == 0 ? "cut-strips.tif" : "cut-tiles.tif");
    // With the directory in front, the end of the file is picture data, so losing three bytes
    // shortens the last strip or tile and leaves the directory readable. With the directory at the
    // end, the cut would damage that instead and test something else.
    qelvo_test::write_file_bytes(cut, std::vector<std::uint8_t>(whole.begin(), whole.end() - 3));
    const std::string refusal = error_of([&] { probe_image_metadata_for_path(cut); });
    // Searching backwards from position 0 can match at the start alone, so this is a test for a
    // prefix. The byte offset that follows in the message depends on the file's layout and is left
    // out.
    EXPECT_EQ(refusal.rfind("TiffReader: the file is cut short: its " +
                                std::string(tile == 0 ? "strip 4" : "tile at 32,32") + " ends at byte ",
                            0),
              0u)
        << refusal;
  }
}

TEST(ImageMetaProbe, KeysNormaliseTheSpellingOfAPath) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "sub");
  const std::string file = dir.file("sub/a.png");
  qelvo_test::write_pattern_png(file, 2, 2, false);
  CountingBackend backend;
  ImageMetaProbeCache cache(backend.fn());
  const auto first = cache.probe({file, 0});
  cache.probe({dir.file("sub/../sub/./a.png"), 3});  // any page of a non-PDF is page 0
  const auto cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is changed for this one relative
  // probe and put back at once.
  std::filesystem::current_path(dir.path());
  cache.probe({"sub/a.png", 0});
  std::filesystem::current_path(cwd);
  std::filesystem::create_symlink(file, dir.file("link.png"));
  cache.probe({dir.file("link.png"), 0});
  // Four spellings have been asked by now: the plain path, one with dots and another page, a
  // relative one and a symbolic link. They resolve to one key, hence one call and one entry.
  EXPECT_EQ(backend.calls.load(), 1);
  EXPECT_EQ(cache.size(), 1u);
  // A hit returns the first answer as it was, including the path text it was asked with.
  EXPECT_EQ(cache.probe({dir.file("sub/./a.png"), 0}).path, first.path);

  // A key is the canonical path, a newline and the page. Page 3 is kept for the PDF and turned
  // into 0 for the TIFF, whose pages would otherwise fill the cache with copies of one answer.
  EXPECT_EQ(image_meta_probe_key("/a/b.pdf", "b.pdf", 3), "/a/b.pdf\npage=3");
  EXPECT_EQ(image_meta_probe_key("/a/b.tif", "b.tif", 3), "/a/b.tif\npage=0");
  // Neither "missing" nor x.png exists, yet the path is still brought into its short form. A key
  // can therefore be made for a file that is not there.
  EXPECT_EQ(canonical_probe_path(dir.file("missing/../x.png")), dir.file("x.png"));
}

TEST(ImageMetaProbe, PdfPagesAreSeparateKeys) {
  TempDir dir;
  const std::string pdf = dir.file("doc.pdf");
  // Five bytes are enough because the counting backend does not read the file. It has to exist all
  // the same: a file without a stamp is not cached, and the repeated page would count as a third
  // call.
  qelvo_test::write_file_bytes(pdf, {'%', 'P', 'D', 'F', '-'});
  CountingBackend backend;
  ImageMetaProbeCache cache(backend.fn());
  cache.probe({pdf, 0});
  cache.probe({pdf, 1});
  cache.probe({pdf, 1});
  EXPECT_EQ(backend.calls.load(), 2);
  EXPECT_EQ(cache.size(), 2u);
}

TEST(ImageMetaProbe, StampsDecideWhatIsStillValid) {
  TempDir dir;
  const std::string file = dir.file("a.png");
  std::vector<std::uint8_t> bytes(1000, 7);
  qelvo_test::write_file_bytes(file, bytes);
  set_mtime(file, 1700000000);
  CountingBackend backend;
  ImageMetaProbeCache cache(backend.fn());
  cache.probe({file, 0});
  cache.probe({file, 0});
  EXPECT_EQ(backend.calls.load(), 1);

  // Same size and time, different head: probed again.
  bytes[0] = 8;
  qelvo_test::write_file_bytes(file, bytes);
  // Writing the file moved its time, so the old time is put back. Size and time then match the
  // stored stamp, and the content signature is what tells the two versions apart.
  set_mtime(file, 1700000000);
  cache.probe({file, 0});
  EXPECT_EQ(backend.calls.load(), 2);
  // Now the bytes stay the same and the time moves by one second, which alone is enough to make
  // the entry stale.
  set_mtime(file, 1700000001);
  cache.probe({file, 0});
  EXPECT_EQ(backend.calls.load(), 3);

  // A missing file has no stamp: never cached, the backend runs every time.
  const std::string gone = dir.file("gone.png");
  cache.probe({gone, 0});
  cache.probe({gone, 0});
  // Three calls came from a.png and two from the missing file, one for each time it was asked.
  EXPECT_EQ(backend.calls.load(), 5);
  EXPECT_FALSE(cache.contains(image_meta_probe_key(canonical_probe_path(gone), gone, 0)));
  EXPECT_FALSE(probe_file_stamp(gone).valid);
  const ImageMetaFileStamp stamp = probe_file_stamp(file);
  EXPECT_TRUE(stamp.valid);
  EXPECT_EQ(stamp.size_bytes, 1000);
  EXPECT_EQ(stamp.last_write_unix_seconds, 1700000001);
  EXPECT_EQ(stamp.content_signature.size(), 16u);
}

TEST(ImageMetaProbe, FailuresAreNotCachedAndRemoveOlderEntries) {
  TempDir dir;
  const std::string file = dir.file("a.png");
  qelvo_test::write_file_bytes(file, {1, 2, 3});
  int calls = 0;
  bool fail = false;
  bool empty = false;
  // The flags are captured by reference, so the test changes what the next probe of the same cache
  // does: answer, throw, or return a width of 0.
  ImageMetaProbeCache cache([&](const ImageMetaProbeRequest& r, const std::string&) {
    ++calls;
    if (fail) throw std::runtime_error("decoder says no");
    ImageMetadata m;
    m.path = r.path;
    m.width = empty ? 0 : 4;
    m.height = 4;
    return m;
  });
  const ImageMetadata ok = cache.probe({file, 0});
  EXPECT_EQ(ok.dpi_x, 300.0f);  // completed once more by the cache
  EXPECT_EQ(ok.dpi_y, 300.0f);
  EXPECT_EQ(ok.effective_dpi, 300.0f);
  EXPECT_EQ(cache.size(), 1u);
  // The content has to change before the backend is made to fail. With the old bytes the stored
  // entry would still be valid and would answer without a call.
  qelvo_test::write_file_bytes(file, {1, 2, 4});
  fail = true;
  EXPECT_EQ(error_of([&] { cache.probe({file, 0}); }), "decoder says no");
  // The failed probe took the earlier good entry with it, so an answer for the old bytes does not
  // outlive them.
  EXPECT_EQ(cache.size(), 0u);
  fail = false;
  empty = true;
  // Here the backend returns normally, and the cache itself turns the width of 0 into an error.
  // That this third call happens at all shows that the failure before it was not remembered.
  EXPECT_EQ(error_of([&] {
              cache.probe({file, 0});
            }),
            "ImageMetaProbe: empty image metadata for " + file);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(calls, 3);
}

// Two threads asking for the same new file: one backend call, both get its answer (or its
// error).
TEST(ImageMetaProbe, ConcurrentRequestsShareOneBackendCall) {
  TempDir dir;
  const std::string file = dir.file("a.png");
  qelvo_test::write_file_bytes(file, {1, 2, 3});
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failing" : "succeeding");
    std::atomic<int> calls{0};
    std::atomic<bool> release{false};
    ImageMetaProbeCache cache([&](const ImageMetaProbeRequest& r, const std::string&) {
      ++calls;
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (failing) throw 42;  // not a standard exception
      ImageMetadata m;
      m.path = r.path;
      m.width = 7;
      m.height = 5;
      return m;
    });
    std::string errors[2];
    ImageMetadata results[2];
    // Both kinds of exception are caught inside the thread, because one that left the thread
    // function would end the whole process. Each thread writes its own slot of the two arrays, and
    // the slots are read after the joins, so no lock is needed.
    auto ask = [&](int i) {
      try {
        results[i] = cache.probe({file, 0});
      } catch (const std::exception& ex) {
        errors[i] = ex.what();
      } catch (int) {
        errors[i] = "int";
      }
    };
    std::thread first(ask, 0);
    while (calls.load() == 0) std::this_thread::yield();
    // The order is what makes the test reliable: the first thread is already inside the backend,
    // the second starts, and the flag is raised once the cache reports a waiter. Released earlier,
    // the second thread could arrive after the probe had ended and, in the failing round, call the
    // backend itself.
    std::thread second(ask, 1);
    const std::string key = image_meta_probe_key(canonical_probe_path(file), file, 0);
    while (cache.waiting_for(key) == 0) std::this_thread::yield();
    release = true;
    first.join();
    second.join();
    EXPECT_EQ(calls.load(), 1);
    if (failing) {
      EXPECT_EQ(errors[0], "int");  // the starter rethrows what it caught
      EXPECT_EQ(errors[1], "ImageMetaProbe: metadata probe failed with unknown exception");
    } else {
      EXPECT_EQ(results[0].width, 7u);
      EXPECT_EQ(results[1].width, 7u);
      EXPECT_EQ(results[1].path, results[0].path);
    }
  }
}

// A waiter whose own stamp differs from the probe it waited for (the file changed in between)
// does not take that answer: it probes again.
TEST(ImageMetaProbe, WaiterWithANewerStampProbesAgain) {
  TempDir dir;
  const std::string file = dir.file("a.png");
  qelvo_test::write_file_bytes(file, {1, 2, 3});
  std::atomic<int> calls{0};
  std::atomic<bool> release{false};
  ImageMetaProbeCache cache([&](const ImageMetaProbeRequest& r, const std::string&) {
    // The number is taken once, so just the first call is held at the flag. It is also used as the
    // width, which tells from a result which call produced it.
    const int call = ++calls;
    while (call == 1 && !release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ImageMetadata m;
    m.path = r.path;
    m.width = static_cast<std::uint32_t>(call);
    m.height = 1;
    return m;
  });
  ImageMetadata results[2];
  std::thread first([&] { results[0] = cache.probe({file, 0}); });
  while (calls.load() == 0) std::this_thread::yield();
  // The file grows from three to four bytes while the first probe is held, so the stamps differ in
  // size even if both writes fall within the same second.
  qelvo_test::write_file_bytes(file, {1, 2, 3, 4});
  std::thread second([&] { results[1] = cache.probe({file, 0}); });
  const std::string key = image_meta_probe_key(canonical_probe_path(file), file, 0);
  while (cache.waiting_for(key) == 0) std::this_thread::yield();
  release = true;
  first.join();
  second.join();
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(results[0].width, 1u);
  EXPECT_EQ(results[1].width, 2u);
  EXPECT_EQ(cache.probe({file, 0}).width, 2u);  // the newer answer is the cached one
}

TEST(ImageMetaProbe, LeastRecentlyUsedEntryIsEvicted) {
  TempDir dir;
  CountingBackend backend;
  ImageMetaProbeCache cache(backend.fn());
  std::vector<std::string> files;
  // One file more than the 64 entries the cache keeps, so that the last probe has to push one out.
  for (int i = 0; i <= 64; ++i) {
    files.push_back(dir.file("f" + std::to_string(i) + ".png"));
    qelvo_test::write_file_bytes(files.back(), {static_cast<std::uint8_t>(i)});
  }
  auto key = [&](int i) {
    return image_meta_probe_key(canonical_probe_path(files[i]), files[i], 0);
  };
  for (int i = 0; i < 64; ++i) cache.probe({files[i], 0});
  EXPECT_EQ(cache.size(), 64u);
  cache.probe({files[0], 0});  // a hit: f0 becomes the most recently used
  // Entry 64 is new and the cache is full. Since f0 was just used, f1 is now the one unused for
  // longest and has to go; by order of insertion it would have been f0.
  cache.probe({files[64], 0});
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_TRUE(cache.contains(key(0)));
  EXPECT_FALSE(cache.contains(key(1)));
  EXPECT_TRUE(cache.contains(key(64)));
  EXPECT_EQ(backend.calls.load(), 65);
}

}  // namespace
}  // namespace ryn

namespace ryn {
namespace {

TEST(ImageMetaProbe, RenderedPdfPages) {
  if (!qelvo_test::have_tool("gs")) GTEST_SKIP() << "ghostscript missing";
  if (!pdf_render_service().status().available) GTEST_SKIP() << "no PDF renderer";
  TempDir dir;
  const std::string ps = dir.file("pages.ps");
  // Page sizes are in points, 72 to the inch: the first page is 1 by 0.5 inch, the second 0.5 by
  // 1. At 300 dpi that makes 300 by 150 and 150 by 300 pixels, so a mix-up of the pages would show
  // in the sizes.
  const std::string text =
      "%!PS\n<< /PageSize [72 36] >> setpagedevice 0 0 1 setrgbcolor 0 0 9 9 rectfill showpage\n"
      "<< /PageSize [36 72] >> setpagedevice 1 0 0 setrgbcolor 0 0 9 9 rectfill showpage\n";
  qelvo_test::write_file_bytes(ps, std::vector<std::uint8_t>(text.begin(), text.end()));
  const std::string pdf = dir.file("doc.pdf");
  ASSERT_TRUE(qelvo_test::run_tool({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER",
                                    "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, ps}));
  const ImageMetadata first = probe_image_metadata_for_page(pdf, 0);
  const ImageMetadata second = probe_image_metadata_for_page(pdf, 1);
  EXPECT_EQ(first.kind, ImageSourceKind::Pdf);
  EXPECT_EQ(first.page_count, 2);
  EXPECT_EQ(first.width, 300u);
  EXPECT_EQ(first.height, 150u);
  EXPECT_EQ(first.dpi_x, 300.0f);
  EXPECT_EQ(first.effective_dpi, 300.0f);
  EXPECT_TRUE(first.has_alpha);
  EXPECT_EQ(second.page_index, 1);
  EXPECT_EQ(second.width, 150u);
  EXPECT_EQ(second.height, 300u);
}

}  // namespace
}  // namespace ryn
