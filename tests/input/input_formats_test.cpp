#include "input/base/input_formats.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/ascii.h"
#include "input/base/source_paths.h"
#include "input/decode/image_loader.h"
#include "input/decode/image_metadata_probe.h"
#include "input/sources/raster_source.h"
#include "input/test_util.h"

namespace ryn {
namespace {

using qelvo_test::error_of;

// The kind every reader's files have: the loader and the probe choose by kind, the raster
// sources by reader, so a row whose pair disagrees would be decoded by two different branches.
ImageSourceKind kind_of_reader(InputReader reader) {
  switch (reader) {
    case InputReader::Tiff:
      return ImageSourceKind::Tiff;
    case InputReader::Png:
    case InputReader::RasterCodec:
      return ImageSourceKind::Raster;
    case InputReader::Pdf:
      return ImageSourceKind::Pdf;
    case InputReader::Photoshop:
      return ImageSourceKind::Photoshop;
  }
  return ImageSourceKind::None;
}

TEST(InputFormats, RowsAreUniqueLowerCaseAndAgreeWithTheirReader) {
  std::set<std::string_view> seen;
  for (const InputFormat& format : input_formats()) {
    SCOPED_TRACE(std::string(format.extension));
    EXPECT_FALSE(format.extension.empty());
    EXPECT_EQ(to_ascii_lower(std::string(format.extension)), format.extension);
    EXPECT_TRUE(seen.insert(format.extension).second);
    EXPECT_EQ(format.kind, kind_of_reader(format.reader));
    EXPECT_EQ(find_input_format(format.extension), &format);
    std::string upper_name = "/art/Name." + std::string(format.extension);
    for (char& c : upper_name) c = is_ascii_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
    EXPECT_EQ(input_format_of_path(upper_name), &format);
    EXPECT_EQ(input_format_of_file_name(upper_name), &format);
    EXPECT_TRUE(is_supported_image_extension(upper_name));
  }
  EXPECT_EQ(find_input_format("xyz"), nullptr);
  EXPECT_EQ(find_input_format("TIF"), nullptr);  // the table's keys are lower case
  EXPECT_EQ(input_format_of_file_name("/art/.png"), nullptr);
  EXPECT_EQ(input_format_of_file_name("/art.png/name"), nullptr);
  EXPECT_EQ(input_format_of_file_name("C:\\art\\x.Png")->reader, InputReader::Png);
}

// Every row reaches a reader in the loader, the metadata probe and the raster sources: a missing
// file fails there with the reader's error, never as an unsupported extension.
TEST(InputFormats, EveryRowReachesItsReaderInEveryDispatch) {
  const std::string unsupported = "unsupported image extension";
  for (const InputFormat& format : input_formats()) {
    const std::string path = "/nonexistent-qelvo-input/missing." + std::string(format.extension);
    SCOPED_TRACE(path);
    const std::string loaded = error_of([&] { load_image(ImageSourceRef{path, 0}); });
    EXPECT_EQ(loaded.find(unsupported), std::string::npos) << loaded;
    EXPECT_NE(loaded, "<no exception>");
    const std::string probed = error_of([&] {
      probe_metadata_by_extension(ImageMetaProbeRequest{path, 0}, path);
    });
    EXPECT_EQ(probed.find(unsupported), std::string::npos) << probed;
    const std::string opened = error_of([&] { open_raster_source(ImageSourceRef{path, 0}); });
    EXPECT_EQ(opened.find(unsupported), std::string::npos) << opened;
  }
  const std::string other = "/nonexistent-qelvo-input/missing.xyz";
  EXPECT_NE(error_of([&] {
              load_image(ImageSourceRef{other, 0});
            }).find(unsupported),
            std::string::npos);
  EXPECT_NE(error_of([&] {
              open_raster_source(ImageSourceRef{other, 0});
            }).find(unsupported),
            std::string::npos);
}

// The Add Files chooser's own entries: each group once, in the order of its first row.
TEST(InputFormats, ChooserGroupsAreListedOnceEach) {
  const std::vector<std::string_view> groups = input_dialog_groups();
  EXPECT_EQ(groups, (std::vector<std::string_view>{"Photoshop Files", "PDF Files"}));
  EXPECT_EQ(input_dialog_group_patterns("Photoshop Files"), "*.psd;*.psb");
  EXPECT_EQ(input_dialog_group_patterns("none"), "");
}

}  // namespace
}  // namespace ryn
