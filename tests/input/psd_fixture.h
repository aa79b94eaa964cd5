#pragma once

// Photoshop documents written by the tests themselves, row after row: a large raw CMYK PSB whose
// ink of channel c at (x, y) is psb_ink(c, x, y) (0 = none; the file stores 255 - ink), and a
// raw CMYK PSD with spot channels.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace qelvo_test {

inline std::uint8_t psb_ink(std::uint32_t c, std::uint32_t x, std::uint32_t y) {
  return static_cast<std::uint8_t>((x * 7 + y * 3 + c * 50) & 0xff);
}

// A raw document in CMYK mode of `channels` 8-bit channels (the four process inks, then spot
// channels), PSD or (big) PSB, with the image resources given (the names of its spot channels:
// resources 1045, 1006): the ink of channel c at (x, y) is ink(c, x, y) (0 = none). With
// `merged_alpha`, its layer count is -1, as ImageMagick writes a picture with alpha: channel 4 is
// the merged image's transparency (stored as 255 - ink(4, x, y), so 0 is opaque).
template <typename Ink>
void write_raw_cmyk_document(const std::string& path, bool big, std::uint32_t w, std::uint32_t h,
                             std::uint16_t channels, const std::vector<std::uint8_t>& resources,
                             const Ink& ink, bool merged_alpha = false) {
  std::ofstream out(path, std::ios::binary);
  const auto be = [&out](std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  out.write("8BPS", 4);
  be(big ? 2 : 1, 2);  // PSB or PSD
  be(0, 6);
  be(channels, 2);
  be(h, 4);
  be(w, 4);
  be(8, 2);  // depth
  be(4, 2);  // CMYK
  be(0, 4);  // colour mode data
  be(resources.size(), 4);
  out.write(reinterpret_cast<const char*>(resources.data()),
            static_cast<std::streamsize>(resources.size()));
  if (merged_alpha) {  // layer and mask information: a layer info of no layers, count -1
    be(big ? 8 + 2 : 4 + 2, big ? 8 : 4);
    be(2, big ? 8 : 4);
    be(0xFFFF, 2);
  } else {
    be(0, big ? 8 : 4);  // layer and mask information
  }
  be(0, 2);            // raw
  std::vector<char> row(w);
  for (std::uint32_t c = 0; c < channels; ++c) {
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) row[x] = static_cast<char>(255 - ink(c, x, y));
      out.write(row.data(), static_cast<std::streamsize>(w));
    }
  }
}

inline void write_raw_cmyk_psb(const std::string& path, std::uint32_t w, std::uint32_t h) {
  write_raw_cmyk_document(path, true, w, h, 4, {}, psb_ink);
}

// A raw PSD with spot channels after its four process inks.
template <typename Ink>
void write_raw_cmyk_psd(const std::string& path, std::uint32_t w, std::uint32_t h,
                        std::uint16_t channels, const std::vector<std::uint8_t>& resources,
                        const Ink& ink, bool merged_alpha = false) {
  write_raw_cmyk_document(path, false, w, h, channels, resources, ink, merged_alpha);
}

}  // namespace qelvo_test
