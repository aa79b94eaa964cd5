#pragma once

// How the renderer draws a PDF page's spot colours (private to this folder: the Poppler side of
// the render service). The printer has one spot ink, the white. A page that paints in a colorant
// taken as the white ink is drawn once on plates (Splash's DeviceN raster): its colour, as the
// page's colour render draws it, on three plates; the white ink's tint on a fourth. So the white
// ink, and the colour it leaves, covers or knocks out, are the renderer's for every construct
// (text, forms, groups, soft masks, patterns, shadings, inline pictures, optional content,
// overprint). A colorant named None marks nothing at all, as a PDF's None always does (Splash
// draws its pictures in their alternate).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <GfxState.h>

namespace ryn::pdf_detail {

// Whether painting in the colour space marks nothing: a Separation or DeviceN whose colorants are
// all None, or a palette over one.
bool marks_nothing(GfxColorSpace* space);

// Adds the colorant names the colour space paints in (a Separation's, a DeviceN's, through a
// palette's base), as the file names them.
void add_colorant_names(GfxColorSpace* space, std::set<std::string>& names);

// The colorants of a page taken as the white ink, from those it paints in: every colorant named
// as the white ink is (White, White Ink, Spot White); without one, the page's one spot colorant
// when its name is one a white spot is given (Spot_1, White 2), in a Separation or a DeviceN
// alike. Process colorants (Cyan, Magenta, Yellow, Black), All and None are no spot colorants.
struct WhiteInk {
  std::set<std::string> colorants;
  // The colorant so taken though its name is not the white ink's (for the operator's note).
  std::string lone_spot;
  bool empty() const { return colorants.empty(); }
};
WhiteInk choose_white_ink(const std::set<std::string>& painted);

// Whether any of the colorant names may be the white ink (its name says white, or begins as a
// white spot's does): where a page paints in none, it carries no white spot.
bool may_name_white_ink(const std::set<std::string>& painted);

// The plates of a page drawn with white ink (Splash's DeviceN raster, 8 bytes a pixel): plates
// 0 to 2 hold the colour, 255 less its red, green and blue as the colour render draws them; plate
// 3 (black) is never painted but read as ink; plate 4 holds the white ink's tint. A colour space
// painted on the plates: its colour with the white ink's tints at 0 (a DeviceN colour's other
// colorants in their colour), the white ink's tint on its plate; a colorant that is the white
// ink alone has no colour. Under overprint a colour keeps the plates it does not paint: the
// white ink's colour space its colour plates, any other space the white ink's plate.
inline constexpr int kPlateWhite = 4;
inline constexpr int kPlateBytes = 8;

class PlateColorSpace final : public GfxColorSpace {
 public:
  // alternate_only: read at every conversion; while true the colour space paints in its
  // alternate on the colour plates and nothing of the white ink (a soft mask's group, whose
  // colour is the mask).
  PlateColorSpace(std::unique_ptr<GfxColorSpace> inner, const WhiteInk& white,
                  const bool* alternate_only);
  // Over a colour space it does not own (which outlives it).
  PlateColorSpace(GfxColorSpace* borrowed, const WhiteInk& white, const bool* alternate_only);
  ~PlateColorSpace() override;

  GfxColorSpace* copy() const override;  // owns a copy of the colour space
  // Painted as a process colour by Splash (no mapping of its own, no overprint mode of CMYK).
  GfxColorSpaceMode getMode() const override { return csDeviceRGB; }
  void getGray(const GfxColor* color, GfxGray* gray) const override;
  void getRGB(const GfxColor* color, GfxRGB* rgb) const override;
  void getCMYK(const GfxColor* color, GfxCMYK* cmyk) const override;
  void getDeviceN(const GfxColor* color, GfxColor* device_n) const override;
  void createMapping(std::vector<GfxSeparationColorSpace*>*, int) override {}
  int getNComps() const override { return inner_->getNComps(); }
  // The colour's plates, 0 to 255 each.
  void plates(const GfxColor* color, unsigned char out[kPlateBytes]) const;
  void getDefaultColor(GfxColor* color) const override { inner_->getDefaultColor(color); }
  void getDefaultRanges(double* decode_low, double* decode_range,
                        int max_pixel) const override {
    inner_->getDefaultRanges(decode_low, decode_range, max_pixel);
  }
  bool isNonMarking() const override { return inner_->isNonMarking(); }

 private:
  PlateColorSpace(std::unique_ptr<GfxColorSpace> owned, GfxColorSpace* inner,
                  std::vector<int> white_components, bool only_white, const bool* alternate_only);
  void take_white(const WhiteInk& white);
  // The colour (in the space of the colorants, through a palette) with the white ink's tints
  // at 0, and the largest of those tints.
  void split(const GfxColor* color, GfxColor* colour, GfxColorComp* white) const;
  void colour_rgb(const GfxColor* color, GfxRGB* rgb, GfxColorComp* white) const;

  std::unique_ptr<GfxColorSpace> owned_;
  GfxColorSpace* inner_;
  GfxColorSpace* colorants_;  // inner_, or a palette's base
  std::vector<int> white_components_;
  bool only_white_ = false;  // every colorant is the white ink: no colour at all
  const bool* alternate_only_;
};

// Gives a colour space Poppler paints on plates the overprint mask of its PlateColorSpace (the
// plates it paints when overprinted), in place of a spot mapping of Poppler's own.
void set_plate_overprint(GfxColorSpace* space, const WhiteInk& white);

// The colour map of a picture painted on the plates: the same samples and decoding, in a
// PlateColorSpace over the picture's colour space.
std::unique_ptr<GfxImageColorMap> plate_color_map(GfxImageColorMap* map, const WhiteInk& white,
                                                  const bool* alternate_only);

// One row of plates to straight RGBA (transparent where nothing is painted) and the white ink's
// coverage: the colour is 255 less each colour plate and the black; the coverage is the white
// plate's tint where the pixel is painted, straight as the colour is (the film takes it under the
// pixel's alpha, as it does the colour).
void plates_to_rgba(const unsigned char* plates, const unsigned char* alpha, std::size_t pixels,
                    std::uint8_t* rgba, std::uint8_t* coverage);

}  // namespace ryn::pdf_detail
