#include "input/pdf/pdf_spot_drawing.h"

#include <GfxState.h>
#include <Object.h>
// After Object.h, whose inline members Array.h needs.
#include <Array.h>

#include "input/pdf/pdf_spot_colors.h"

namespace ryn::pdf_detail {
namespace {

// A palette's colours are its base space's.
GfxColorSpace* painted_space(GfxColorSpace* space) {
  if (space != nullptr && space->getMode() == csIndexed) {
    return static_cast<GfxIndexedColorSpace*>(space)->getBase();
  }
  return space;
}

std::string separation_name(GfxColorSpace* space) {
  const GooString* name = static_cast<GfxSeparationColorSpace*>(space)->getName();
  return name != nullptr ? name->toStr() : std::string();
}

// The first colorant of a DeviceN space that is named white, as the spot-white look takes it.
int first_white_colorant(GfxColorSpace* space) {
  if (space == nullptr || space->getMode() != csDeviceN) return -1;
  auto* device_n = static_cast<GfxDeviceNColorSpace*>(space);
  for (int i = 0; i < device_n->getNComps(); ++i) {
    if (is_white_colorant(colorant_key(device_n->getColorantName(i)))) return i;
  }
  return -1;
}

}  // namespace

bool marks_nothing(GfxColorSpace* space) {
  space = painted_space(space);
  return space != nullptr && space->isNonMarking();
}

bool may_name_white_ink(GfxColorSpace* space) {
  space = painted_space(space);
  if (space == nullptr) return false;
  const auto white = [](const std::string& name) {
    const std::string key = colorant_key(name);
    return is_white_colorant(key) || may_be_white_ink(key);
  };
  if (space->getMode() == csSeparation) return white(separation_name(space));
  if (space->getMode() != csDeviceN) return false;
  auto* device_n = static_cast<GfxDeviceNColorSpace*>(space);
  for (int i = 0; i < device_n->getNComps(); ++i) {
    if (white(device_n->getColorantName(i))) return true;
  }
  return false;
}

WhiteInkColours::WhiteInkColours(const std::vector<std::string>& colorants,
                                 const std::vector<int>& images)
    : colorants_(colorants.begin(), colorants.end()), images_(images.begin(), images.end()) {}

bool WhiteInkColours::names_white_ink(const std::string& colorant) const {
  return colorants_.count(colorant) != 0;
}

bool WhiteInkColours::only_white_ink(GfxColorSpace* space) const {
  return space != nullptr && space->getMode() == csSeparation &&
         names_white_ink(separation_name(space));
}

int WhiteInkColours::white_component(GfxColorSpace* space) const {
  const int component = first_white_colorant(space);
  if (component < 0) return -1;
  const auto* device_n = static_cast<GfxDeviceNColorSpace*>(space);
  return names_white_ink(device_n->getColorantName(component)) ? component : -1;
}

WhiteInkColours::Picture WhiteInkColours::picture(Object* ref, GfxImageColorMap* map,
                                                  int& white_component) const {
  if (ref == nullptr || !ref->isRef() || map == nullptr || images_.count(ref->getRef().num) == 0) {
    return Picture::as_it_is;
  }
  GfxColorSpace* space = painted_space(map->getColorSpace());
  if (space == nullptr) return Picture::as_it_is;
  if (space->getMode() == csSeparation) return Picture::not_at_all;
  white_component = first_white_colorant(space);
  return white_component >= 0 && space == map->getColorSpace() ? Picture::without_white
                                                               : Picture::as_it_is;
}

std::unique_ptr<GfxImageColorMap> without_component(GfxImageColorMap* map, int component) {
  auto* decode = new Array(nullptr);
  for (int i = 0; i < map->getNumPixelComps(); ++i) {
    const bool dropped = i == component;
    decode->add(Object(dropped ? 0.0 : map->getDecodeLow(i)));
    decode->add(Object(dropped ? 0.0 : map->getDecodeHigh(i)));
  }
  Object ranges(decode);
  auto made =
      std::make_unique<GfxImageColorMap>(map->getBits(), &ranges, map->getColorSpace()->copy());
  if (!made->isOk()) return nullptr;
  return made;
}

}  // namespace ryn::pdf_detail
