#pragma once

// What the colour render of a PDF page draws of its spot colours (private to this folder: the
// Poppler side of the render service). The printer has one spot ink, the white: where the
// spot-white look took a colour space's tints for that ink, the colour render leaves them out
// rather than drawing them in the colour space's alternate (a white spot whose alternate is a
// light cyan printed cyan over its white), and a colorant named None marks nothing at all, as a
// PDF's None always does (Splash draws its pictures in their alternate).

#include <memory>
#include <set>
#include <string>
#include <vector>

class GfxColorSpace;
class GfxImageColorMap;
class Object;

namespace ryn::pdf_detail {

// Whether painting in the colour space marks nothing: a Separation or DeviceN whose colorants are
// all None, or a palette over one.
bool marks_nothing(GfxColorSpace* space);

// Whether the colour space names a colorant that may be the white ink (its name says white, or
// begins as a white spot's does: Spot_1): where a page draws none, it carries no white spot.
bool may_name_white_ink(GfxColorSpace* space);

// The colour spaces and pictures whose tints the page's white ink takes (the extraction's
// white_ink_colorants and white_ink_images), for the colour render of the page's own content.
class WhiteInkColours {
 public:
  WhiteInkColours() = default;
  WhiteInkColours(const std::vector<std::string>& colorants, const std::vector<int>& images);

  bool empty() const { return colorants_.empty() && images_.empty(); }
  // A path painted in the space paints only the white ink: a white-ink separation.
  bool only_white_ink(GfxColorSpace* space) const;
  // The component of a DeviceN space that is the white ink, its first colorant named white
  // (-1 for none, and for any other space).
  int white_component(GfxColorSpace* space) const;

  // How a picture of the page's content is drawn in colour.
  enum class Picture {
    as_it_is,      // its tints are not the white ink's
    not_at_all,    // its one colorant is the white ink (a separation, or a palette over one)
    without_white  // a DeviceN picture: drawn with its white component's tint at 0
  };
  // white_component: set to the component for without_white.
  Picture picture(Object* ref, GfxImageColorMap* map, int& white_component) const;

 private:
  bool names_white_ink(const std::string& colorant) const;

  std::set<std::string> colorants_;
  std::set<int> images_;
};

// The colour map of a DeviceN picture with the tint of its component `component` read as 0 (its
// decode range [0 0]), so that its other colorants print as they are.
std::unique_ptr<GfxImageColorMap> without_component(GfxImageColorMap* map, int component);

}  // namespace ryn::pdf_detail
