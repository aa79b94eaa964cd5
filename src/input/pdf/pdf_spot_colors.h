#pragma once

// Which PDF colour spaces carry white ink, for the spot-white extractor. Colours set in content
// streams and image colour spaces are classified side by side; both accept a colorant named like
// white, and a separation not named white only as the page's lone separation, and only where its
// name is one a file that carries white gives its white (Spot_1, Spot White, White 2): a lone
// spot named after a colour (a PANTONE name, Orange, Gold) is that colour, not the white.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/pdf/pdf_object_reader.h"

namespace ryn {

struct SpotColorSpaceInfo {
  bool is_spot = false;
  int white_component = 0;
  int component_count = 0;
  bool is_white = false;
  std::string colorant;  // the white colorant's name, decoded (Spot_1, White)
};

// Resource name (decoded, without "/") to its spot colour space; only spot entries are kept.
using SpotColorSpaceMap = std::map<std::string, SpotColorSpaceInfo>;

struct ImageColorSpaceInfo {
  bool is_separation = false;
  // A DeviceN space one of whose colorants is named white: its pictures' white is that
  // component's tint, as a white separation's pictures' is theirs.
  bool is_devicen = false;
  bool is_gray = false;
  bool has_lookup = false;
  bool is_white = false;
  std::string lookup;
  std::string colorant;  // the separation's colorant name (a DeviceN's white one), decoded
  int component_count = 1;
  int white_component = 0;
};

struct ResourceSeparationCount {
  int non_white = 0;
  bool white_present = false;
};

// A colorant name reduced to lower-case ASCII letters and digits (/Spot#20White -> spotwhite).
std::string colorant_key(std::string_view name);
bool is_real_colorant(std::string_view key);
bool is_white_colorant(std::string_view key);
// Whether a colorant not named white may be the white ink as the page's lone separation: the
// names the spot-white candidate patterns find (keys that begin with "white" or "spot").
bool may_be_white_ink(std::string_view key);

std::optional<SpotColorSpaceInfo> classify_spot_color_space(const std::vector<PdfToken>& tokens,
                                                            std::size_t first, std::size_t last,
                                                            const PdfObjectTable& objects);
SpotColorSpaceMap build_spot_color_space_map(std::string_view resources_text,
                                             const PdfObjectTable& objects);

std::optional<ImageColorSpaceInfo> classify_image_color_space(const std::vector<PdfToken>& tokens,
                                                              std::size_t first, std::size_t last,
                                                              const PdfObjectTable& objects,
                                                              std::string_view resources_text);
std::optional<ImageColorSpaceInfo> image_color_space(std::string_view image_object_text,
                                                     const PdfObjectTable& objects,
                                                     std::string_view resources_text);
std::optional<ImageColorSpaceInfo> resolve_named_color_space(std::string_view resources_text,
                                                             std::string_view name,
                                                             const PdfObjectTable& objects);
ResourceSeparationCount count_resource_separations(std::string_view resources_text,
                                                   const PdfObjectTable& objects);

}  // namespace ryn
