/*
 * Builds Photoshop layer data byte by byte and checks that decode_photoshop_layer_rgba turns it
 * into an RGBA canvas or refuses it. A LayerSpec describes one layer and layer_tag serializes it
 * through Writer, while expected_canvas works out the matching pixels straight from the spec; both
 * take their samples from layer_value. The tests start from the default spec and change a few
 * fields to reach each accepted or refused variant. The last test stores the same bytes in a TIFF
 * and goes through TiffReader::restore_photoshop_layer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "input/codecs/tiff_reader.h"
#include "input/test_util.h"
#include "input/tiff_fixture.h"
#include "support/peak_memory.h"

namespace ryn {
namespace {

// Layer data as Photoshop writes it into tag 37724.
struct LayerSpec {
  bool little = false;
  bool eight = false;  // 8B64 blocks: 8-byte channel lengths and 4-byte PackBits row counts
  // Changes just the number written: layer_tag writes one layer record whatever the count says.
  std::int16_t count = 1;
  // Bottom and right are exclusive: 5 - 2 = 3 columns, 3 - 1 = 2 rows.
  std::int32_t top = 1, left = 2, bottom = 3, right = 5;  // 3 x 2 layer
  std::uint8_t opacity = 255;
  // Needs at least four characters, padded with spaces ("mul "), because Writer::text reads four.
  std::string blend = "norm";
  std::uint16_t compression = 0;  // 0 raw, 1 PackBits, 2 ZIP
  // -1 is transparency, 0 to 2 are red, green and blue. The order here is the order of both the
  // channel records and the channel data.
  std::vector<std::int16_t> ids = {-1, 0, 1, 2};
  bool leading_block = true;  // an unrelated block before Layr
  // When not empty: every channel's data after its compression field, as given.
  std::vector<std::uint8_t> payload;
};

// Appends integers and four-character keys to `out` in one byte order, fixed at construction.
class Writer {
 public:
  Writer(bool little) : little_(little) {}
  void put(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      // Only the low `bytes` bytes of v are kept: put(6, 4) gives 0 0 0 6 big-endian and 6 0 0 0
      // little-endian.
      const int shift = little_ ? 8 * i : 8 * (bytes - 1 - i);
      out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
  }
  void text(const std::string& big) {
    // Keys are passed in big-endian spelling and reversed for little-endian data, so "8BIM" comes
    // out as "MIB8".
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(big[little_ ? 3 - i : i]));
  }
  std::vector<std::uint8_t> out;

 private:
  bool little_;
};

// Channel id c's value at layer pixel i.
std::uint8_t layer_value(int id, std::size_t i) {
  // Each channel gets its own range, so swapped channels show up: in the 3 x 2 layer alpha runs 40
  // to 140, red 50 to 55, green 100 to 105, blue 150 to 155. Larger layers wrap modulo 256, the
  // same way in the encoded data and in the expectation.
  return static_cast<std::uint8_t>(id == -1 ? 40 + i * 20 : (id + 1) * 50 + i);
}

// Assembles the tag from the inside out, because each length precedes the bytes it counts: first
// the channel data, then the layer record that lists their sizes, then the block that states the
// record's size.
std::vector<std::uint8_t> layer_tag(const LayerSpec& s) {
  const std::uint32_t w = static_cast<std::uint32_t>(s.right - s.left);
  const std::uint32_t h = static_cast<std::uint32_t>(s.bottom - s.top);
  std::vector<std::vector<std::uint8_t>> channel_data;
  for (std::int16_t id : s.ids) {
    Writer c(s.little);
    c.put(s.compression, 2);
    if (!s.payload.empty()) {
      c.out.insert(c.out.end(), s.payload.begin(), s.payload.end());
    } else if (s.compression == 1) {
      // Each row: a literal run of w bytes (header w - 1).
      for (std::uint32_t y = 0; y < h; ++y) c.put(w + 1, s.eight ? 4 : 2);
      // The row counts of the whole channel come first, then the rows. For w = 3 a row is the
      // header 2 and 3 samples, hence the count 4. One literal run holds at most 128 bytes, so w
      // must not exceed 128 here.
      for (std::uint32_t y = 0; y < h; ++y) {
        c.out.push_back(static_cast<std::uint8_t>(w - 1));
        for (std::uint32_t x = 0; x < w; ++x) c.out.push_back(layer_value(id, y * w + x));
      }
    } else {
      // Compression 2 without a payload lands here too: the field says ZIP while the samples stay
      // raw.
      for (std::uint32_t i = 0; i < w * h; ++i) c.out.push_back(layer_value(id, i));
    }
    channel_data.push_back(c.out);
  }
  Writer b(s.little);
  b.put(static_cast<std::uint16_t>(s.count), 2);
  b.put(static_cast<std::uint32_t>(s.top), 4);
  b.put(static_cast<std::uint32_t>(s.left), 4);
  b.put(static_cast<std::uint32_t>(s.bottom), 4);
  b.put(static_cast<std::uint32_t>(s.right), 4);
  b.put(s.ids.size(), 2);
  for (std::size_t i = 0; i < s.ids.size(); ++i) {
    b.put(static_cast<std::uint16_t>(s.ids[i]), 2);
    // The length includes the 2-byte compression field: 2 + 6 = 8 for a raw channel of the default
    // layer.
    b.put(channel_data[i].size(), s.eight ? 8 : 4);
  }
  b.text("8BIM");
  b.text(s.blend);
  b.out.insert(b.out.end(), {s.opacity, 0, 0, 0});
  b.put(6, 4);  // extra data
  // A reader has to skip these bytes by their length to reach the channel data that follows.
  b.out.insert(b.out.end(), {1, 2, 3, 4, 5, 6});
  for (const auto& d : channel_data) b.out.insert(b.out.end(), d.begin(), d.end());

  // Already spelled in file order, since it is inserted as raw bytes and does not pass through
  // text().
  const char* sig = s.eight ? (s.little ? "46B8" : "8B64") : (s.little ? "MIB8" : "8BIM");
  Writer t(s.little);
  const char header[] = "Adobe Photoshop Document Data Block";
  // 35 characters and the terminating zero, which belongs to the header.
  t.out.assign(header, header + 36);
  if (s.leading_block) {
    t.out.insert(t.out.end(), sig, sig + 4);
    t.text("Patt");
    t.put(3, s.eight ? 8 : 4);
    t.out.insert(t.out.end(), {9, 9, 9, 0});  // odd length + pad
  }
  t.out.insert(t.out.end(), sig, sig + 4);
  t.text("Layr");
  t.put(b.out.size(), s.eight ? 8 : 4);
  t.out.insert(t.out.end(), b.out.begin(), b.out.end());
  return t.out;
}

// The image description the decoder gets beside the tag: three-sample RGB of the given size.
RasterMeta canvas(std::uint32_t w, std::uint32_t h) {
  RasterMeta m;
  m.width = w;
  m.height = h;
  m.samples_per_pixel = 3;
  m.rgb = 1;
  return m;
}

// The canvas a 6 x 4 image gets from the default layer (3 x 2 at left 2, top 1).
std::vector<std::uint8_t> expected_canvas(const LayerSpec& s) {
  // Pixels outside the layer stay 0 in all four channels. The layer must lie within 6 x 4, as the
  // writes below are not bounds-checked.
  std::vector<std::uint8_t> out(6 * 4 * 4, 0);
  const std::uint32_t w = static_cast<std::uint32_t>(s.right - s.left);
  for (std::int32_t y = s.top; y < s.bottom; ++y) {
    for (std::int32_t x = s.left; x < s.right; ++x) {
      const std::size_t i =
          static_cast<std::size_t>((y - s.top) * static_cast<std::int32_t>(w) + (x - s.left));
      // For the default layer, i = 0 is canvas pixel (2, 1) at byte (1 * 6 + 2) * 4 = 32 and holds
      // 50, 100, 150, 40.
      std::uint8_t* px = &out[(static_cast<std::size_t>(y) * 6 + static_cast<std::size_t>(x)) * 4];
      px[0] = layer_value(0, i);
      px[1] = layer_value(1, i);
      px[2] = layer_value(2, i);
      px[3] = layer_value(-1, i);
    }
  }
  return out;
}

TEST(PhotoshopLayer, RebuildsTheRgbaCanvas) {
  struct Case {
    std::string name;
    std::function<void(LayerSpec&)> change;
  };
  const Case cases[] = {
      {"big-endian raw", [](LayerSpec&) {}},
      {"little-endian", [](LayerSpec& s) { s.little = true; }},
      {"8B64 PackBits",
       [](LayerSpec& s) {
         s.eight = true;
         s.compression = 1;
       }},
      {"46B8 raw",
       [](LayerSpec& s) {
         s.eight = true;
         s.little = true;
       }},
      {"PackBits, layer count -1",
       [](LayerSpec& s) {
         s.compression = 1;
         s.count = -1;
       }},
      {"whole canvas",
       [](LayerSpec& s) {
         s.top = 0;
         s.left = 0;
         s.bottom = 4;
         s.right = 6;
       }},
      {"extra mask channel",
       [](LayerSpec& s) {
         // The mask sits between green and blue, so a decoder that went by position instead of id
         // would take its samples for blue.
         s.ids = {-1, 0, 1, -2, 2};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerSpec spec;
    c.change(spec);
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(decode_photoshop_layer_rgba(layer_tag(spec), canvas(6, 4), out));
    EXPECT_EQ(out, expected_canvas(spec));
  }
}

TEST(PhotoshopLayer, RefusesAnythingButOneNormalOpaqueLayer) {
  struct Case {
    std::string name;
    std::function<void(LayerSpec&)> change;
  };
  const Case cases[] = {
      {"two layers", [](LayerSpec& s) { s.count = 2; }},
      {"past the canvas", [](LayerSpec& s) { s.right = 7; }},
      {"opacity 254", [](LayerSpec& s) { s.opacity = 254; }},
      {"multiply", [](LayerSpec& s) { s.blend = "mul "; }},
      {"ZIP channels", [](LayerSpec& s) { s.compression = 2; }},
      {"no transparency",
       [](LayerSpec& s) {
         s.ids = {0, 1, 2};
       }},
      {"empty layer", [](LayerSpec& s) { s.bottom = s.top; }},
  };
  // A refusal must leave the caller's buffer as it was, so it starts with recognizable contents.
  const std::vector<std::uint8_t> untouched = {7, 7};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayerSpec spec;
    c.change(spec);
    std::vector<std::uint8_t> out = untouched;
    EXPECT_FALSE(decode_photoshop_layer_rgba(layer_tag(spec), canvas(6, 4), out));
    EXPECT_EQ(out, untouched);
  }
  // Every cut of valid data fails cleanly.
  const auto full = layer_tag(LayerSpec{});
  // Layr is the last block and nothing pads it, so even the longest cut loses a sample of the last
  // channel.
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    std::vector<std::uint8_t> part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(decode_photoshop_layer_rgba(part, canvas(6, 4), out)) << cut;
  }
  // A canvas beyond the caps of a full decode is refused before anything is allocated.
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(decode_photoshop_layer_rgba(full, canvas(30000, 20000), out));
}

// A layer whose channel data cannot fill it is refused before its planes exist: ZIP-coded
// channels of a few bytes, and PackBits rows of one 128-byte run each, over a 12000 x 12000
// layer (137 MiB a plane). The peak memory of each refusal stays far below one plane.
TEST(PhotoshopLayer, ChannelsThatCannotFillTheLayerAreRefusedBeforeItsPlanes) {
  LayerSpec zip;
  zip.top = zip.left = 0;
  zip.bottom = zip.right = 12000;
  zip.compression = 2;
  zip.payload = {0x78, 0x9c, 0xed, 0xc1, 0x01, 0x0d, 0x00, 0x00, 0x00, 0xc2, 0xa0, 0xf7, 0x4f};
  LayerSpec runs = zip;
  runs.compression = 1;
  // `runs` was copied from `zip`, so the ZIP bytes have to go before the PackBits ones are added.
  runs.payload.clear();
  // Big-endian row counts of 2, one for each row.
  for (int y = 0; y < 12000; ++y) runs.payload.insert(runs.payload.end(), {0, 2});
  // Header 0x81 repeats the next byte 128 times, so each row yields 128 of the 12000 samples it
  // needs.
  for (int y = 0; y < 12000; ++y) runs.payload.insert(runs.payload.end(), {0x81, 0});
  for (const LayerSpec* spec : {&zip, &runs}) {
    SCOPED_TRACE(spec->compression);
    const std::vector<std::uint8_t> tag = layer_tag(*spec);
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(decode_photoshop_layer_rgba(tag, canvas(12000, 12000), out));
    // The measured call drops its result, which is why the refusal is checked separately above.
    const std::optional<double> growth = qelvo_test::peak_memory_growth_mib(
        [&] { decode_photoshop_layer_rgba(tag, canvas(12000, 12000), out); });
    if (!growth) GTEST_SKIP() << "peak memory cannot be measured here";
    std::printf("compression %u: %zu-byte tag, peak memory +%.1f MiB while refused\n",
                spec->compression, tag.size(), *growth);
    // One plane alone would add about 137 MiB, well past this limit.
    EXPECT_LT(*growth, 32.0);
  }
}

TEST(PhotoshopLayer, RestoresFromATiffOnlyForThreeSampleRgb) {
  qelvo_test::TempDir dir;
  const auto tag = layer_tag(LayerSpec{});
  qelvo_test::TiffSpec spec;
  spec.width = 6;
  spec.height = 4;
  spec.image_source_data = tag;
  qelvo_test::write_tiff(dir.file("layer.tif"), spec);
  TiffReader reader;
  reader.open(dir.file("layer.tif"));
  const RasterMeta meta = reader.meta();
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(reader.restore_photoshop_layer(meta, out));
  EXPECT_EQ(out, expected_canvas(LayerSpec{}));

  // Both variants keep the valid layer tag, so it is the sample layout that gets them refused.
  qelvo_test::TiffSpec with_alpha = spec;
  with_alpha.samples = 4;
  with_alpha.extra_samples = {2};
  qelvo_test::TiffSpec gray = spec;
  gray.samples = 1;
  gray.photometric = 1;
  for (const auto& other : {with_alpha, gray}) {
    qelvo_test::write_tiff(dir.file("other.tif"), other);
    TiffReader r;
    r.open(dir.file("other.tif"));
    std::vector<std::uint8_t> untouched = {1};
    EXPECT_FALSE(r.restore_photoshop_layer(r.meta(), untouched));
    EXPECT_EQ(untouched, std::vector<std::uint8_t>{1});
  }
  // Three-sample RGB again, this time without layer data to restore from.
  qelvo_test::TiffSpec plain = spec;
  plain.image_source_data.clear();
  qelvo_test::write_tiff(dir.file("plain.tif"), plain);
  TiffReader r;
  r.open(dir.file("plain.tif"));
  EXPECT_FALSE(r.restore_photoshop_layer(r.meta(), out));
}

}  // namespace
}  // namespace ryn
