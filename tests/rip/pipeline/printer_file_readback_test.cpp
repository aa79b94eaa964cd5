/*
 * Writes small sheets with HosonWriter, or builds headers by hand, and checks how two readers
 * treat them. The general reader reports header fields and size agreement for both header layouts,
 * and validate_print_file turns its findings into exceptions. The Direct Print reader applies a
 * profile's rules and, on acceptance, hands back an open file whose packed slot rows can be read
 * by slot and row. Damaged inputs each carry an expected message, so a change in wording or in
 * which check fires first shows up here.
 */
#include "rip/pipeline/printer_file_readback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "printer_file_decoder.h"
#include "printer_test_support.h"
#include "rip/pipeline/hoson_writer.h"

namespace {

using qelvo_test::StripMaps;
using qelvo_test::TempDir;
using ryn::DeviceBoard;
using ryn::PrintHead;
namespace dp = ryn::direct_print;

// Builds a file image from header words in little-endian order, followed by `body` filler bytes.
// For example 720, which is 0x2D0, becomes D0 02 00 00.
std::vector<std::uint8_t> words_file(std::initializer_list<std::uint32_t> words, std::size_t body) {
  std::vector<std::uint8_t> out;
  for (const std::uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  }
  // The filler is non-zero, so it also lands in stride padding. The "wider_stride" case built from
  // it is still accepted, which shows that padding contents are not a reason for rejection.
  out.resize(out.size() + body, 0x5A);
  return out;
}

// A Hoson 48-byte header: x dpi, y dpi, stride, height, width, slots.
std::vector<std::uint8_t> hoson_file(std::uint32_t x_dpi, std::uint32_t y_dpi, std::uint32_t stride,
                                     std::uint32_t height, std::uint32_t width, std::uint32_t slots,
                                     std::int64_t body_delta = 0) {
  // The product is taken in 64 bits, starting from the stride, so that large test dimensions do
  // not wrap at 32.
  const std::uint64_t body = std::uint64_t{stride} * height * slots;
  return words_file({0x5555, x_dpi, y_dpi, stride, height, width, 0, slots, 2, 6, 0, 0},
                    static_cast<std::size_t>(static_cast<std::int64_t>(body) + body_delta));
}

// Writes a sheet with five drop planes in the device's default mode and channel map, and returns
// its path. The same writer produces the 48-byte and the 84-byte layout, depending on the device.
// `maps` owns the pixels that its views point to, so it has to outlive the write call.
std::string write_sheet(const TempDir& dir, const std::string& name, ryn::DeviceSelection device,
                        std::uint32_t width, std::uint32_t height) {
  ryn::HosonWriter writer;
  qelvo_test::configure_default(writer, device);
  const StripMaps maps(5, width, height, 0, qelvo_test::golden_value);
  writer.write_dropmaps(maps.views, dir.file(name));
  return dir.file(name);
}

// Returns the exception text, or an empty string when the file passes. A caller expecting a reason
// therefore fails on its comparison if the file is wrongly accepted. Exceptions other than
// std::runtime_error and its subclasses are not caught and fail the test.
std::string validation_error(const std::string& path, const ryn::PrintFileGeometry& g,
                             std::string_view stage) {
  try {
    ryn::HosonWriter::validate_print_file(path, g, stage);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

TEST(PrintFileReadBack, ReadsBothHeaderLayouts) {
  TempDir dir;
  const std::string hoson = write_sheet(dir, "h.prt", {DeviceBoard::Hoson, PrintHead::i1600}, 5, 2);
  const ryn::PrintFileInfo h = ryn::verify_printer_file_header(hoson);
  EXPECT_TRUE(h.header_read);
  EXPECT_TRUE(h.sizes_ok);
  EXPECT_TRUE(h.error.empty());
  EXPECT_EQ(h.header_bytes, 48u);
  // Five pixels take two bytes, aligned to a stride of 4. Five slots make a 20-byte cycle, two
  // rows make a 40-byte body, and the 48-byte header brings the file to 88.
  EXPECT_EQ(h.file_size, 88u);
  EXPECT_EQ(h.expected_body_bytes, 40u);
  EXPECT_EQ(h.actual_body_bytes, 40u);
  EXPECT_EQ(h.magic, 0x5555u);
  EXPECT_EQ(h.width, 5u);
  EXPECT_EQ(h.height, 2u);
  EXPECT_EQ(h.stride, 4u);
  EXPECT_EQ(h.slots, 5u);
  EXPECT_EQ(h.head_mode_value, 4u);  // i1600
  EXPECT_EQ(h.bits_per_pixel, 2u);
  EXPECT_NO_THROW(ryn::HosonWriter::validate_print_file(hoson, {5, 2, 4, 5}, "check"));

  const std::string byhx = write_sheet(dir, "b.prt", {DeviceBoard::BYHX, PrintHead::i3200}, 10, 3);
  const ryn::PrintFileInfo b = ryn::verify_printer_file_header(byhx);
  EXPECT_TRUE(b.sizes_ok);
  EXPECT_EQ(b.header_bytes, 84u);
  EXPECT_EQ(b.magic, 0x58485942u);
  EXPECT_EQ(b.x_dpi, 720u);
  EXPECT_EQ(b.y_dpi, 1800u);
  EXPECT_EQ(b.width, 10u);
  EXPECT_EQ(b.height, 3u);
  // Ten pixels need three bytes, and the standard BYHX layout adds no alignment, so the stride
  // stays 3 where a Hoson i3200 file would use 4.
  EXPECT_EQ(b.stride, 3u);
  EXPECT_EQ(b.word_6, 3u);
  EXPECT_EQ(b.head_mode_value, 0u);  // offset 32 of the BYHX header
  EXPECT_EQ(b.word_10, 0u);          // extended flag
  EXPECT_EQ(b.word_11, 6u);          // passes
}

TEST(PrintFileReadBack, DamagedFilesFailWithReasons) {
  TempDir dir;
  const std::string good =
      write_sheet(dir, "good.prt", {DeviceBoard::Hoson, PrintHead::i3200}, 5, 2);
  std::vector<std::uint8_t> appended = qelvo_test::read_file_bytes(good);
  appended.push_back(0);
  // Sixty bytes pass the 48-byte minimum, so the first word can be read and selects the BYHX
  // layout, whose 84-byte header is then incomplete.
  std::vector<std::uint8_t> byhx_short = words_file({0x58485942, 3, 10, 3, 5}, 40);  // 60 bytes

  // `header_read` separates two kinds of failure: the header could not be read at all, or it was
  // read but its sizes don't agree with the file. The overflow case is of the second kind. Its
  // stride times height, (2^32 - 1)^2, still fits in 64 bits, and it is the multiplication by the
  // slot count that overflows.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;  // not written when empty and `missing`
    bool missing;
    bool header_read;
    const char* reason;
  } cases[] = {
      {"tiny", std::vector<std::uint8_t>(47, 0x55), false, false,
       "file is smaller than 48-byte header"},
      {"byhx_short", byhx_short, false, false, "file is smaller than 84-byte BYHX header"},
      {"missing", {}, true, false, "cannot stat file: No such file or directory"},
      {"appended", appended, false, true,
       "header/body size mismatch, expected body 40 bytes, actual body 41 bytes"},
      {"overflow",
       words_file({0x5555, 720, 1800, 0xFFFFFFFF, 0xFFFFFFFF, 8, 0, 0xFFFFFFFF, 2, 6, 0, 0}, 0),
       false, true, "expected body size overflows 64-bit range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".prt");
    if (!c.missing) qelvo_test::write_bytes(path, c.bytes);
    const ryn::PrintFileInfo info = ryn::verify_printer_file_header(path);
    EXPECT_EQ(info.header_read, c.header_read);
    EXPECT_FALSE(info.sizes_ok);
    // When the file can't be examined, its size is reported as all ones, which can't be mistaken
    // for an empty file of size 0.
    if (c.missing) {
      EXPECT_EQ(info.file_size, ~std::uint64_t{0});
    }
    // The geometry matches the good file, so the reason reported must come from the damage and not
    // from a field comparison.
    EXPECT_EQ(validation_error(path, {5, 2, 4, 5}, "check"),
              std::string("HosonWriter::validate_print_file check: ") + c.reason + ": " + path);
  }
  // The file is intact but its stride is 4, so asking for 8 reaches the comparison with the
  // writer's geometry. An empty stage also drops the space before the colon.
  EXPECT_EQ(validation_error(good, {5, 2, 8, 5}, ""),
            "HosonWriter::validate_print_file: header fields do not match writer state: " + good);
}

// Baseline profile that the good Hoson sheet satisfies; table cases change one rule at a time on a
// copy.
dp::ReadyFileRules default_rules() {
  dp::ReadyFileRules rules;
  rules.reader = "printexp-default-01hs-v1";
  rules.header_bytes = 48;
  // The hex text lists bytes in file order, so this is the word 0x58485942 that opens a BYHX file.
  // Listing it makes such a file fail with a message about the reader and not about its
  // dimensions. Dereferencing the result relies on the literal being eight valid hex digits, since
  // malformed text gives nullopt.
  rules.recognized_nondefault_dwords = {*dp::parse_ready_file_dword_hex("42594858")};
  rules.required_bit_depth = 2;
  rules.minimum_slots = 4;
  rules.maximum_slots = 12;
  rules.max_file_bytes = 1 << 20;
  return rules;
}

// Each case breaks one rule by a small margin where it can: 87 bytes allowed for an 88-byte sheet,
// 3 or 13 slots against a range of 4 to 12, or nine pixels, which need three bytes, in a stride of
// 2. A stride of 9 for five pixels is accepted, so the reader asks for enough room and not for the
// writer's alignment. Depth 3 fails with the stride message because its row size is computed as 0.
TEST(DirectPrintReadyFile, AcceptsWriterFilesAndRejectsAlteredOnes) {
  TempDir dir;
  const std::string good =
      write_sheet(dir, "sheet.prt", {DeviceBoard::Hoson, PrintHead::i3200}, 5, 2);
  const std::vector<std::uint8_t> good_bytes = qelvo_test::read_file_bytes(good);
  std::vector<std::uint8_t> appended = good_bytes;
  appended.push_back(1);
  std::vector<std::uint8_t> truncated(good_bytes.begin(), good_bytes.end() - 1);
  const std::string byhx =
      write_sheet(dir, "byhx.prt", {DeviceBoard::BYHX, PrintHead::i3200}, 10, 3);

  struct Case {
    const char* name;
    std::string file_name;
    std::vector<std::uint8_t> bytes;  // empty: use an existing file of that name
    std::function<void(dp::ReadyFileRules&)> adjust;
    const char* error;  // "" = accepted
  } cases[] = {
      {"writer_file", "sheet.prt", {}, nullptr, ""},
      {"upper_case_prn", "SHEET.PRN", good_bytes, nullptr, ""},
      {"wider_stride", "wide.prn", hoson_file(720, 1800, 9, 2, 5, 5), nullptr, ""},
      {"backup_name", "sheet.prn.bak", good_bytes, nullptr,
       "Direct Print accepts only ready .prt or .prn files."},
      {"other_reader",
       "sheet.prt",
       {},
       [](dp::ReadyFileRules& r) { r.reader = "printexp-byhx"; },
       "The selected Direct Print profile names an unsupported ready-file reader: printexp-byhx"},
      {"missing",
       "absent.prt",
       {},
       nullptr,
       "Cannot determine direct-print file size: No such file or directory"},
      {"too_big",
       "sheet.prt",
       {},
       [](dp::ReadyFileRules& r) { r.max_file_bytes = 87; },
       "Direct-print file exceeds the selected profile's maximum size."},
      {"header_84",
       "sheet.prt",
       {},
       [](dp::ReadyFileRules& r) { r.header_bytes = 84; },
       "The selected profile's ready-file header size is unsupported by its reader."},
      {"tiny", "tiny.prt", std::vector<std::uint8_t>(47, 0), nullptr,
       "Direct-print file is smaller than its required header."},
      {"byhx_signature",
       "byhx.prt",
       {},
       nullptr,
       "The ready file selects a PrintExp reader that this Direct Print profile does not support."},
      {"zero_dpi", "dpi.prt", hoson_file(720, 0, 4, 2, 5, 5), nullptr,
       "Ready-file resolution must be positive."},
      {"too_few_slots", "slots.prt", hoson_file(720, 1800, 4, 2, 5, 3), nullptr,
       "Ready-file slot count is outside the selected printer profile range."},
      {"too_many_slots", "slots.prt", hoson_file(720, 1800, 4, 2, 5, 13), nullptr,
       "Ready-file slot count is outside the selected printer profile range."},
      {"zero_width", "w.prt", hoson_file(720, 1800, 4, 2, 0, 5), nullptr,
       "Ready-file dimensions and stride must be positive."},
      {"narrow_stride", "s.prt", hoson_file(720, 1800, 2, 2, 9, 5), nullptr,
       "Ready-file stride cannot contain the profile's declared bit depth and width."},
      {"bad_depth",
       "sheet.prt",
       {},
       [](dp::ReadyFileRules& r) { r.required_bit_depth = 3; },
       "Ready-file stride cannot contain the profile's declared bit depth and width."},
      {"overflow", "o.prt",
       words_file({0x5555, 720, 1800, 0xFFFFFFFF, 0xFFFFFFFF, 8, 0, 12, 2, 6, 0, 0}, 0), nullptr,
       "Ready-file dimensions overflow the supported size domain."},
      {"truncated", "t.prt", truncated, nullptr, "Ready-file body is truncated."},
      {"trailing", "a.prt", appended, nullptr, "Ready-file contains unexpected trailing bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases without bytes use the sheets written above, or no file at all for "absent.prt".
    // Writing truncates, so the two cases that share slots.prt each see their own content.
    if (!c.bytes.empty()) qelvo_test::write_bytes(dir.file(c.file_name), c.bytes);
    // Rules are rebuilt for every case so that one adjustment can't leak into the next.
    dp::ReadyFileRules rules = default_rules();
    if (c.adjust) c.adjust(rules);
    const dp::DirectPrintReadyFileResult result =
        dp::validate_direct_print_ready_file(dir.file(c.file_name), rules);
    EXPECT_EQ(result.error, c.error);
    // A file is returned exactly when the error is empty.
    EXPECT_EQ(result.file != nullptr, std::string(c.error).empty());
  }
}

// One open file is shared by eight threads and read in scattered order, so an implementation that
// depended on a common file position would return rows from the wrong place. The later part covers
// the limits of the coordinates and a file that shrinks after it was validated.
TEST(DirectPrintReadyFile, RowsReadFromManyThreadsMatchTheFile) {
  TempDir dir;
  const std::uint32_t width = 23, height = 40;
  const std::string path =
      write_sheet(dir, "sheet.prt", {DeviceBoard::Hoson, PrintHead::i3200}, width, height);
  const std::vector<std::uint8_t> bytes = qelvo_test::read_file_bytes(path);
  dp::DirectPrintReadyFileResult opened =
      dp::validate_direct_print_ready_file(path, default_rules());
  ASSERT_TRUE(opened.file) << opened.error;
  dp::DirectPrintReadyFile& file = *opened.file;
  // 23 pixels at two bits need six bytes, while the stride is 8. Reads deliver the whole stride
  // including padding, as the size check in the threads requires.
  EXPECT_EQ(dp::ready_file_row_bytes(file.header, file.bit_depth), 6u);
  const std::uint32_t stride = file.header.stride, slots = file.header.slots;
  ASSERT_EQ(stride, 8u);

  // Row 0 is the bottom image row: its packed slot rows equal a fresh pack of that image row.
  const qelvo_test::DecodedPrintFile decoded = qelvo_test::decode_print_file_bytes(bytes);
  std::vector<std::uint8_t> row;
  ASSERT_TRUE(dp::read_direct_print_rows(file, 2, 0, row));
  std::vector<std::uint8_t> image_row(width);
  for (std::uint32_t x = 0; x < width; ++x)
    image_row[x] = qelvo_test::golden_value(2, x, height - 1);
  std::vector<std::uint8_t> packed(stride);
  ryn::pack_2bit_row(image_row.data(), packed.data(), width, stride);
  EXPECT_EQ(row, packed);
  // The decoder has already turned the image upright, so file row 0 appears at y = height - 1. The
  // mask removes the noise that golden_value puts in the high bits.
  EXPECT_EQ(decoded.at(2, 0, height - 1), image_row[0] & 3);

  // Workers count failures here and leave the assertion to the main thread after the join.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while the threads run. The other
    // captures are references, which stay valid because the threads are joined before these locals
    // go away.
    threads.emplace_back([&, t] {
      std::vector<std::uint8_t> out;
      for (int pass = 0; pass < 4; ++pass) {
        for (std::uint32_t i = 0; i < height * slots; ++i) {
          // There are 40 * 5 = 200 slot rows, and 7 shares no factor with 200, so each pass visits
          // every slot row once. The term with `t` gives each thread another starting point:
          // thread 1 begins at k = 13, which is row 2, slot 3.
          const std::uint32_t k = (i * 7 + static_cast<std::uint32_t>(t) * 13) % (height * slots);
          const std::uint32_t r = k / slots, s = k % slots;
          std::string error;
          if (!dp::read_direct_print_rows(file, s, r, out, &error)) {
            ++mismatches;
            continue;
          }
          // Slot rows lie next to each other within a row cycle. Row 2, slot 3 starts at 48 + 13 *
          // 8 = 152.
          const std::size_t offset = 48 + (static_cast<std::size_t>(r) * slots + s) * stride;
          if (!std::equal(out.begin(), out.end(), bytes.begin() + offset) || out.size() != stride) {
            ++mismatches;
          }
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(mismatches.load(), 0);

  // The last slot of the last row ends exactly at the end of the file.
  ASSERT_TRUE(dp::read_direct_print_rows(file, slots - 1, height - 1, row));
  EXPECT_TRUE(std::equal(row.begin(), row.end(), bytes.end() - stride));
  std::string error;
  // Rows end at height - 1 and slots at slots - 1, so the first value past either limit is
  // refused.
  EXPECT_FALSE(dp::read_direct_print_rows(file, slots - 1, height, row, &error));
  EXPECT_EQ(error, "Direct-print row coordinates are out of range.");
  EXPECT_FALSE(dp::read_direct_print_rows(file, slots, 0, row, &error));
  EXPECT_EQ(error, "Direct-print row coordinates are out of range.");
  EXPECT_FALSE(dp::read_direct_print_rows(file, slots, 0, row));  // no error destination

  // A file that shrank after validation.
  std::filesystem::resize_file(path, 48 + stride * slots);
  // The disk now holds 88 bytes, the header and one 40-byte cycle, while the recorded size says
  // 96. Slot 0 of row 1 covers bytes 88 to 95, so it passes the check against the recorded size
  // and fails in the read itself.
  file.file_size = 48 + stride * slots + stride;  // as if validated one row longer
  EXPECT_FALSE(dp::read_direct_print_rows(file, 0, 1, row, &error));
  EXPECT_EQ(error, "Cannot read a complete row from direct-print ready file.");
  // A short read leaves no partial bytes behind in the output.
  EXPECT_TRUE(row.empty());
  // Row 5 is within the header's 40 rows, but it starts at 48 + 5 * 40 = 248, beyond the recorded
  // 96 bytes, so the range check refuses it.
  EXPECT_FALSE(dp::read_direct_print_rows(file, 0, 5, row, &error));
  EXPECT_EQ(error, "Direct-print row range exceeds the validated file.");
}

// The extension comes from the last path component, with both slash kinds as separators, and is
// cut at a colon after the name. A leading dot does not start an extension, so ".prn" has none,
// while "name." yields a bare dot.
TEST(ReadyFileHelpers, ExtensionsRowBytesAndSignatures) {
  struct Case {
    const char* path;
    const char* extension;
  } cases[] = {
      {"sheet.prt", ".prt"},
      {"/a/b/SHEET.PRN", ".prn"},
      {"sheet.prn.bak", ".bak"},
      {".prn", ""},
      {"..", ""},
      {".", ""},
      {"name", ""},
      {"name.", "."},
      {"a.b/c", ""},
      {"C:\\jobs\\Sheet.Prt", ".prt"},
      {"sheet.prt:stream", ".prt"},
      {"x.tar.GZ", ".gz"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ryn::lowercase_path_extension(c.path), c.extension) << c.path;

  dp::ReadyFileHeader header;
  // Nine pixels expose the rounding: at 2 bits they take 18 bits, so three bytes. Depths 0, 3 and
  // 16 return 0, which callers have to treat as unsupported.
  header.width = 9;
  EXPECT_EQ(dp::ready_file_row_bytes(header, 1), 2u);
  EXPECT_EQ(dp::ready_file_row_bytes(header, 2), 3u);
  EXPECT_EQ(dp::ready_file_row_bytes(header, 4), 5u);
  EXPECT_EQ(dp::ready_file_row_bytes(header, 8), 9u);
  EXPECT_EQ(dp::ready_file_row_bytes(header, 3), 0u);
  EXPECT_EQ(dp::ready_file_row_bytes(header, 16), 0u);
  EXPECT_EQ(dp::ready_file_row_bytes(header, 0), 0u);

  // The first pair of digits is the lowest byte, as in the file. Seven digits or a character
  // outside hex give nullopt, not a partial value.
  EXPECT_EQ(dp::parse_ready_file_dword_hex("42594858"), 0x58485942u);
  EXPECT_EQ(dp::parse_ready_file_dword_hex("55550000"), 0x5555u);
  EXPECT_EQ(dp::parse_ready_file_dword_hex("5555000"), std::nullopt);
  EXPECT_EQ(dp::parse_ready_file_dword_hex("5555000g"), std::nullopt);
}

}  // namespace
