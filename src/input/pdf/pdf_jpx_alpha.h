#pragma once

// JPEG 2000 pictures that carry their own transparency (private to this folder: the Poppler side
// of the render service). A picture whose dictionary says /SMaskInData 1 holds an alpha channel
// in its JPEG 2000 data (2: its colours premultiplied by that alpha), and Poppler's decoder then
// gives each pixel's alpha after its colours: one sample more a pixel than the picture's colour
// space reads, so that the picture drawn as it stands shears into a grey checker and its alpha
// is lost. Such a picture is read here whole, its colours and its alpha apart, to be drawn as
// the picture of its colours under the soft mask of its alpha.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class Stream;

namespace ryn::pdf_detail {

// The picture's /SMaskInData where its stream is JPEG 2000 data that carries its alpha: 1, or
// 2 for colours premultiplied by it; else 0 (another filter, no entry, 0, or not 1 or 2).
int jpx_alpha_in_data(Stream* str);

// Whether the picture's stream is JPEG 2000 data of RGB colours and an alpha channel that Poppler's
// decoder reads as CMYK: a picture whose dictionary names no colour space takes its colours from
// its data's colour box, and where that box gives an ICC profile of RGB colours for four
// components (rather than naming sRGB by its number, which Poppler reads as RGB and alpha), the
// decoder takes the four for cyan, magenta, yellow and black, its alpha for black.
bool jpx_rgb_with_alpha(Stream* str);

// What a JPEG 2000 file's header says of its colours: the components of its picture and the
// colour space of the ICC profile its colour box gives ("RGB ", "GRAY", "CMYK"; empty where it
// gives none). Only the boxes before the codestream are read; empty for a bare codestream.
struct Jp2Colours {
  int components = 0;
  std::string icc_colour_space;
};
Jp2Colours jp2_colours(std::string_view head);

struct JpxAlphaPicture {
  std::vector<char> colours;  // `components` bytes a pixel, rows top to bottom
  std::vector<char> alpha;    // a byte a pixel
};

enum class JpxAlphaRead {
  split,       // its colours and alpha are in the picture
  no_alpha,    // its data gives `components` samples a pixel, or none: read it as any picture
  unreadable,  // its data gives some other count of samples
  stopped,     // stop() asked to end the read
};

// Reads the width x height picture of `components` 8-bit colour components from str (from its
// start) into out. premultiplied: the colours are divided by their alpha. stop() is asked after
// each row's worth of samples.
JpxAlphaRead read_jpx_alpha_picture(Stream* str, int width, int height, int components,
                                    bool premultiplied, const std::function<bool()>& stop,
                                    JpxAlphaPicture& out);

}  // namespace ryn::pdf_detail
