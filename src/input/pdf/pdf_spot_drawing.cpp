/*
 * Wraps Poppler's colour spaces so that a painted colour comes out as plates: the complements of
 * its red, green and blue, an empty fourth plate, and the white ink on a plate of its own. The
 * colorant names of the painted spaces are gathered first, choose_white_ink picks the white among
 * them, and PlateColorSpace or plate_color_map then wraps the spaces with that choice. Every
 * conversion of the wrapper runs through split, which takes the white components out before the
 * rest is turned into RGB. plates_to_rgba finally turns rows of plates back into RGBA and a
 * separate white coverage.
 */
#include "input/pdf/pdf_spot_drawing.h"

#include <Object.h>
// After Object.h, whose inline members Array.h needs.
#include <Array.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "input/pdf/pdf_spot_colors.h"

namespace ryn::pdf_detail {
namespace {

// A palette's colours are its base space's.
GfxColorSpace* painted_space(GfxColorSpace* space) {
  // A null space is passed through, and callers test for it afterwards.
  if (space != nullptr && space->getMode() == csIndexed) {
    return static_cast<GfxIndexedColorSpace*>(space)->getBase();
  }
  return space;
}

// The cast is unchecked, so the caller must have seen csSeparation first.
std::string separation_name(GfxColorSpace* space) {
  const GooString* name = static_cast<GfxSeparationColorSpace*>(space)->getName();
  return name != nullptr ? name->toStr() : std::string();
}

bool is_process_colorant(const std::string& key) {
  return key == "cyan" || key == "magenta" || key == "yellow" || key == "black";
}

// The components of the colour space (through a palette: of its base) that are the white ink.
std::vector<int> white_components_of(GfxColorSpace* space, const WhiteInk& white) {
  // Names are compared exactly, not by colorant_key; this works because add_colorant_names
  // collects them from Poppler in the same spelling. A DeviceN space of Cyan and White gives {1}.
  space = painted_space(space);
  std::vector<int> components;
  if (space == nullptr || white.empty()) return components;
  if (space->getMode() == csSeparation) {
    if (white.colorants.count(separation_name(space)) != 0) components.push_back(0);
  } else if (space->getMode() == csDeviceN) {
    auto* device_n = static_cast<GfxDeviceNColorSpace*>(space);
    for (int i = 0; i < device_n->getNComps(); ++i) {
      if (white.colorants.count(device_n->getColorantName(i)) != 0) components.push_back(i);
    }
  }
  return components;
}

unsigned char complement_byte(GfxColorComp c) { return static_cast<unsigned char>(255 - colToByte(c)); }

}  // namespace

bool marks_nothing(GfxColorSpace* space) {
  space = painted_space(space);
  return space != nullptr && space->isNonMarking();
}

void add_colorant_names(GfxColorSpace* space, std::set<std::string>& names) {
  space = painted_space(space);
  if (space == nullptr) return;
  if (space->getMode() == csSeparation) {
    names.insert(separation_name(space));
  } else if (space->getMode() == csDeviceN) {
    auto* device_n = static_cast<GfxDeviceNColorSpace*>(space);
    for (int i = 0; i < device_n->getNComps(); ++i) names.insert(device_n->getColorantName(i));
  }
}

// {Cyan, Spot_1} yields Spot_1, because process colours are not counted as spots; {Spot_1, Gold}
// yields nothing; {White, Gold} yields White with lone_spot left empty.
WhiteInk choose_white_ink(const std::set<std::string>& painted) {
  WhiteInk white;
  std::vector<const std::string*> spots;
  for (const std::string& name : painted) {
    const std::string key = colorant_key(name);
    if (!is_real_colorant(key) || is_process_colorant(key)) continue;
    if (is_white_colorant(key)) {
      white.colorants.insert(name);
    } else {
      // The pointers refer to strings inside painted, which stays unchanged for the whole call.
      spots.push_back(&name);
    }
  }
  if (white.empty() && spots.size() == 1 && may_be_white_ink(colorant_key(*spots.front()))) {
    white.colorants.insert(*spots.front());
    white.lone_spot = *spots.front();
  }
  return white;
}

// A wider test than choose_white_ink: false means that function would find no white, but true does
// not promise one, as with {Spot_1, Gold}.
bool may_name_white_ink(const std::set<std::string>& painted) {
  return std::any_of(painted.begin(), painted.end(), [](const std::string& name) {
    const std::string key = colorant_key(name);
    return is_white_colorant(key) || may_be_white_ink(key);
  });
}

namespace {

// Overprinted, the white ink's colour space keeps what is under it on the plates it does not
// paint (its colour plates where it has no colour), and any other keeps the white ink under it;
// knocking out (no overprint) every colour paints every plate.
unsigned plate_overprint_mask(bool white, bool only_white) {
  // Each bit is a plate: 0x0f the four colour plates, 0x10 the white plate, 0x1f all five.
  return !white ? 0x0fu : only_white ? 0x10u : 0x1fu;
}

}  // namespace

PlateColorSpace::PlateColorSpace(std::unique_ptr<GfxColorSpace> inner, const WhiteInk& white,
                                 const bool* alternate_only)
    : PlateColorSpace(std::move(inner), nullptr, {}, false, alternate_only) {
  // The white components can be looked up only once inner_ is set, so the delegated constructor
  // runs first with none and the mask is worked out again here.
  take_white(white);
}

// The borrowed space is not owned and must outlive this object, though not its copies, which hold
// their own.
PlateColorSpace::PlateColorSpace(GfxColorSpace* borrowed, const WhiteInk& white,
                                 const bool* alternate_only)
    : PlateColorSpace(nullptr, borrowed, {}, false, alternate_only) {
  take_white(white);
}

// Each initialiser reads the one before it, so owned_, inner_ and colorants_ have to be declared
// in that order. The parameter owned is already moved from, hence the test on owned_.
PlateColorSpace::PlateColorSpace(std::unique_ptr<GfxColorSpace> owned, GfxColorSpace* inner,
                                 std::vector<int> white_components, bool only_white,
                                 const bool* alternate_only)
    : owned_(std::move(owned)),
      inner_(owned_ ? owned_.get() : inner),
      colorants_(painted_space(inner_)),
      white_components_(std::move(white_components)),
      only_white_(only_white),
      alternate_only_(alternate_only) {
  overprintMask = plate_overprint_mask(!white_components_.empty(), only_white_);
}

void PlateColorSpace::take_white(const WhiteInk& white) {
  white_components_ = white_components_of(inner_, white);
  // Components are found only in a non-null space, so testing for them first also guards the use
  // of colorants_.
  only_white_ = !white_components_.empty() &&
                static_cast<int>(white_components_.size()) == colorants_->getNComps();
  overprintMask = plate_overprint_mask(!white_components_.empty(), only_white_);
}

PlateColorSpace::~PlateColorSpace() = default;

// The components found earlier are handed on, as the WhiteInk itself is not kept. The copy shares
// the alternate_only pointer, so the flag must outlive both.
GfxColorSpace* PlateColorSpace::copy() const {
  return new PlateColorSpace(std::unique_ptr<GfxColorSpace>(inner_->copy()), nullptr,
                             white_components_, only_white_, alternate_only_);
}

void PlateColorSpace::plates(const GfxColor* color, unsigned char out[kPlateBytes]) const {
  GfxColor device_n;
  getDeviceN(color, &device_n);
  for (int i = 0; i < kPlateBytes; ++i) out[i] = colToByte(device_n.c[i]);
}

void set_plate_overprint(GfxColorSpace* space, const WhiteInk& white) {
  // overprintMask is protected in Poppler. Naming it through a derived struct is allowed and gives
  // a pointer to the base's member, which then works on any GfxColorSpace.
  struct Access : GfxColorSpace {
    static unsigned GfxColorSpace::*mask() { return &Access::overprintMask; }
  };
  const std::vector<int> components = white_components_of(space, white);
  GfxColorSpace* painted = painted_space(space);
  if (painted == nullptr) return;
  // For a palette the mask is set on its base space, not on the palette.
  painted->*Access::mask() = plate_overprint_mask(
      !components.empty(), !components.empty() &&
                               static_cast<int>(components.size()) == painted->getNComps());
}

void PlateColorSpace::split(const GfxColor* color, GfxColor* colour, GfxColorComp* white) const {
  if (colorants_ != inner_) {
    // A palette's entry in its base space, as Poppler maps it (its own mapping is not exported).
    auto* palette = static_cast<GfxIndexedColorSpace*>(inner_);
    const int n = colorants_->getNComps();
    const int high = palette->getIndexHigh();
    double low[gfxColorMaxComps];
    double range[gfxColorMaxComps];
    colorants_->getDefaultRanges(low, range, high);
    // With n = 2, index 3 reads table bytes 6 and 7, each scaled from 0..255 into its component's
    // range. An index outside the table gives zero for every component.
    const long index = std::lround(colToDbl(color->c[0]));
    const unsigned char* entries = palette->getLookup();
    for (int i = 0; i < n; ++i) {
      colour->c[i] = index >= 0 && index <= high && entries != nullptr
                         ? dblToCol(low[i] + entries[index * n + i] / 255.0 * range[i])
                         : 0;
    }
  } else {
    *colour = *color;
  }
  *white = 0;
  // While the flag is set the white components stay in the colour and no white is reported, so the
  // space is drawn through its alternate. The flag is read anew at each conversion.
  if (alternate_only_ != nullptr && *alternate_only_) return;
  // Several white components give the strongest tint, not their sum. Setting them to zero leaves
  // the other inks alone for the RGB conversion.
  for (const int k : white_components_) {
    *white = std::max(*white, std::clamp(colour->c[k], 0, gfxColorComp1));
    colour->c[k] = 0;
  }
}

void PlateColorSpace::colour_rgb(const GfxColor* color, GfxRGB* rgb, GfxColorComp* white) const {
  GfxColor colour;
  split(color, &colour, white);
  // The flag is tested again because a space of white alone must still go through getRGB when its
  // alternate is wanted.
  if (only_white_ && (alternate_only_ == nullptr || !*alternate_only_)) {
    rgb->r = rgb->g = rgb->b = gfxColorComp1;  // the white ink alone: no colour
    return;
  }
  colorants_->getRGB(&colour, rgb);
}

// This, getRGB and getCMYK drop the white amount; getDeviceN is the conversion that passes it on.
void PlateColorSpace::getGray(const GfxColor* color, GfxGray* gray) const {
  GfxRGB rgb;
  GfxColorComp white = 0;
  colour_rgb(color, &rgb, &white);
  *gray = static_cast<GfxGray>(0.299 * rgb.r + 0.587 * rgb.g + 0.114 * rgb.b + 0.5);
}

void PlateColorSpace::getRGB(const GfxColor* color, GfxRGB* rgb) const {
  GfxColorComp white = 0;
  colour_rgb(color, rgb, &white);
}

void PlateColorSpace::getCMYK(const GfxColor* color, GfxCMYK* cmyk) const {
  GfxRGB rgb;
  GfxColorComp white = 0;
  colour_rgb(color, &rgb, &white);
  cmyk->c = gfxColorComp1 - rgb.r;
  cmyk->m = gfxColorComp1 - rgb.g;
  cmyk->y = gfxColorComp1 - rgb.b;
  cmyk->k = 0;
}

void PlateColorSpace::getDeviceN(const GfxColor* color, GfxColor* device_n) const {
  GfxRGB rgb;
  GfxColorComp white = 0;
  colour_rgb(color, &rgb, &white);
  // Clearing first leaves the fourth plate at zero, since black is carried by the three
  // complements.
  clearGfxColor(device_n);
  // Through bytes, so that a plate holds exactly 255 less what the colour render draws.
  device_n->c[0] = byteToCol(complement_byte(rgb.r));
  device_n->c[1] = byteToCol(complement_byte(rgb.g));
  device_n->c[2] = byteToCol(complement_byte(rgb.b));
  device_n->c[kPlateWhite] = white;
}

std::unique_ptr<GfxImageColorMap> plate_color_map(GfxImageColorMap* map, const WhiteInk& white,
                                                  const bool* alternate_only) {
  if (map == nullptr || map->getColorSpace() == nullptr) return nullptr;
  auto* decode = new Array(nullptr);
  // The decode ranges are rebuilt from the map's own, so a picture with inverted or narrowed
  // ranges keeps them.
  for (int i = 0; i < map->getNumPixelComps(); ++i) {
    decode->add(Object(map->getDecodeLow(i)));
    decode->add(Object(map->getDecodeHigh(i)));
  }
  Object ranges(decode);
  auto made = std::make_unique<GfxImageColorMap>(
      map->getBits(), &ranges,
      new PlateColorSpace(std::unique_ptr<GfxColorSpace>(map->getColorSpace()->copy()), white,
                          alternate_only));
  if (!made->isOk()) return nullptr;
  if (const GfxColor* matte = map->getMatteColor()) made->setMatteColor(matte);
  return made;
}

void plates_to_rgba(const unsigned char* plates, const unsigned char* alpha, std::size_t pixels,
                    std::uint8_t* rgba, std::uint8_t* coverage) {
  for (std::size_t x = 0; x < pixels; ++x, plates += kPlateBytes, rgba += 4) {
    const unsigned a = alpha[x];
    // All ones for any alpha above 0 and zero otherwise: 1 + 255 shifted by 8 is 1, while 0 + 255
    // gives 0. It clears colour and coverage where nothing was painted.
    const auto painted = static_cast<std::uint8_t>(0u - ((a + 255u) >> 8));
    const unsigned k = plates[3];
    for (int c = 0; c < 3; ++c) {
      // Black is added to each plate and held to 255: plate 55 with no black gives 200, plate 200
      // with black 100 gives 0. The colour is not multiplied by alpha.
      rgba[c] = static_cast<std::uint8_t>(255u - std::min(255u, plates[c] + k)) & painted;
    }
    rgba[3] = static_cast<std::uint8_t>(a);
    coverage[x] = static_cast<std::uint8_t>(plates[kPlateWhite] & painted);
  }
}

}  // namespace ryn::pdf_detail
