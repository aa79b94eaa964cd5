/*
 * Classifies colour spaces by walking lists of PDF tokens, where a value is a pair of indices,
 * first and last, both inclusive. A value that is a reference is followed into a new token list,
 * and the same classifier then runs over that whole list. Spaces set in content streams go through
 * classify_spot and picture spaces through classify_image, which hands DeviceN arrays to the
 * former and looks names up again in the page's resources. A depth counter passed along these
 * calls ends cycles. No state outlives a call, and nullopt covers malformed values as well as
 * spaces of no interest here.
 */
#include "input/pdf/pdf_spot_colors.h"

#include <cmath>
#include <functional>

#include "core/ascii.h"

namespace ryn {
namespace {

// Colour spaces may refer to each other through references and resource names; a chain deeper
// than this is treated as a cycle and left unclassified.
constexpr int kMaxColorSpaceDepth = 8;

// Compares the token's text as it stands, slash included, without decode_pdf_name.
bool is_name(const PdfToken& t, std::string_view text) {
  return t.kind == PdfTokenKind::Name && t.text == text;
}

// Matches the three tokens of a reference such as `12 0 R`. Both ends are tested because a caller
// may pass a last that was computed as first + 2 and lies past the end of the list.
bool is_reference_at(const std::vector<PdfToken>& tokens, std::size_t i, std::size_t last) {
  return i + 2 <= last && i + 2 < tokens.size() && tokens[i].kind == PdfTokenKind::Number &&
         tokens[i + 1].kind == PdfTokenKind::Number &&
         tokens[i + 2].kind == PdfTokenKind::Keyword && tokens[i + 2].text == "R";
}

// Looks the object up by its number alone; the generation number is not used.
std::optional<std::vector<PdfToken>> referenced_tokens(const PdfToken& number_token,
                                                       const PdfObjectTable& objects) {
  const double n = number_token.number;
  // Converting a double outside int's range is undefined behaviour, so NaN, infinities and huge
  // numbers have to be turned away before the cast.
  if (!std::isfinite(n) || n < -2147483648.0 || n > 2147483647.0) return std::nullopt;
  const auto body = pdf_object_body(objects, static_cast<int>(n));
  if (!body) return std::nullopt;
  return tokenize_pdf(*body);
}

using EntryVisitor = std::function<void(const std::string& key, const std::vector<PdfToken>&,
                                        std::size_t, std::size_t)>;

// Walks the entries of the resources' /ColorSpace dictionary, inline or one reference away
// (PDF writers commonly keep the colour-space dictionary in an object of its own).
void for_each_color_space_entry(std::string_view resources_text, const PdfObjectTable& objects,
                                const EntryVisitor& visit) {
  auto tokens = tokenize_pdf(resources_text);
  auto span = find_pdf_key(tokens, "/ColorSpace");
  if (span && is_reference_at(tokens, span->first, span->first + 2)) {
    auto body = referenced_tokens(tokens[span->first], objects);
    // One reference is followed and no more: an object that holds another reference instead of a
    // dictionary ends the walk with nothing visited.
    if (!body || body->empty() || body->front().kind != PdfTokenKind::DictOpen) return;
    // The span indexes into tokens, so the two are replaced together; the old span means nothing
    // in the new list.
    tokens = std::move(*body);
    span = PdfValueSpan{0, skip_pdf_value(tokens, 0)};
  }
  if (!span || tokens[span->first].kind != PdfTokenKind::DictOpen) return;
  std::size_t i = span->first + 1;
  // span->last is the dictionary's closing token and is not visited. In `<< /CS0 5 0 R /CS1 ...`
  // the key is token 1, its value tokens 2 to 4, and the walk goes on at 5.
  while (i < span->last) {
    // A token that is no name, or a last key with no value before the closing token, is stepped
    // over singly until the next key turns up.
    if (tokens[i].kind != PdfTokenKind::Name || i + 1 >= span->last) {
      ++i;
      continue;
    }
    const std::size_t first = i + 1;
    const std::size_t last = skip_pdf_value(tokens, first);
    visit(decode_pdf_name(tokens[i].text), tokens, first, last);
    i = last + 1;
  }
}

// A separation is reported whether or not it is named white, with is_white telling which; a
// DeviceN space is reported only when one of its colorants is white.
std::optional<SpotColorSpaceInfo> classify_spot(const std::vector<PdfToken>& tokens,
                                                std::size_t first, std::size_t last,
                                                const PdfObjectTable& objects, int depth) {
  // Depths 0 to 8 are let through, so an object that refers to itself stops at the ninth step. The
  // range is checked here, which lets callers pass what skip_pdf_value gave them.
  if (depth > kMaxColorSpaceDepth || first > last || last >= tokens.size()) return std::nullopt;
  if (is_reference_at(tokens, first, last)) {
    const auto body = referenced_tokens(tokens[first], objects);
    // An empty body must stop here, since size() - 1 below would wrap round to a huge index.
    if (!body || body->empty()) return std::nullopt;
    return classify_spot(*body, 0, body->size() - 1, objects, depth + 1);
  }
  // Three tokens at least are needed before first + 1 and first + 2 may be read.
  if (first + 2 > last || tokens[first].kind != PdfTokenKind::ArrayOpen) return std::nullopt;
  if (is_name(tokens[first + 1], "/Separation") && tokens[first + 2].kind == PdfTokenKind::Name) {
    const std::string key = colorant_key(tokens[first + 2].text);
    const bool white = is_white_colorant(key);
    if (!white && !is_real_colorant(key)) return std::nullopt;
    return SpotColorSpaceInfo{true, 0, 1, white, decode_pdf_name(tokens[first + 2].text)};
  }
  if (is_name(tokens[first + 1], "/DeviceN") && tokens[first + 2].kind == PdfTokenKind::ArrayOpen) {
    const std::size_t names_first = first + 2;
    const std::size_t names_last = skip_pdf_value(tokens, names_first);
    // For `[ /DeviceN [ /Cyan /White /Gold ] ...` the inner brackets are tokens 2 and 6, which
    // gives 6 - 2 - 1 = 3 components. /White is then found with before at 1, its zero-based
    // component. The first white name ends the search.
    const int count = static_cast<int>(names_last - names_first) - 1;
    int before = 0;
    for (std::size_t k = names_first + 1; k < names_last; ++k) {
      if (tokens[k].kind != PdfTokenKind::Name) continue;
      if (is_white_colorant(colorant_key(tokens[k].text))) {
        return SpotColorSpaceInfo{true, before, count, true, decode_pdf_name(tokens[k].text)};
      }
      ++before;
    }
  }
  return std::nullopt;
}

// Declared ahead because it and classify_image call each other: a name leads to a resource entry,
// whose value may be a name again.
std::optional<ImageColorSpaceInfo> resolve_named(std::string_view resources_text,
                                                 std::string_view name,
                                                 const PdfObjectTable& objects, int depth);

std::optional<ImageColorSpaceInfo> classify_image(const std::vector<PdfToken>& tokens,
                                                  std::size_t first, std::size_t last,
                                                  const PdfObjectTable& objects,
                                                  std::string_view resources_text, int depth) {
  if (depth > kMaxColorSpaceDepth || first > last || last >= tokens.size()) return std::nullopt;
  if (is_reference_at(tokens, first, last)) {
    const auto body = referenced_tokens(tokens[first], objects);
    if (!body || body->empty()) return std::nullopt;
    return classify_image(*body, 0, body->size() - 1, objects, resources_text, depth + 1);
  }
  const PdfToken& head = tokens[first];
  if (head.kind == PdfTokenKind::Name) {
    ImageColorSpaceInfo info;
    if (head.text == "/DeviceGray") {
      info.is_gray = true;
      return info;
    }
    // A default info says the space is known but holds no separation, which differs from nullopt.
    if (head.text == "/DeviceRGB" || head.text == "/DeviceCMYK") return info;
    if (resources_text.empty()) return std::nullopt;
    // The name is decoded because the resource keys it is compared with are decoded too. A name
    // costs two levels, one here and one in resolve_named, so an entry that names itself ends
    // after a few rounds.
    return resolve_named(resources_text, decode_pdf_name(head.text), objects, depth + 1);
  }
  if (head.kind != PdfTokenKind::ArrayOpen || first + 2 > last) return std::nullopt;
  if (is_name(tokens[first + 1], "/Separation") && tokens[first + 2].kind == PdfTokenKind::Name) {
    const std::string key = colorant_key(tokens[first + 2].text);
    if (!is_real_colorant(key)) return std::nullopt;
    ImageColorSpaceInfo info;
    info.is_separation = true;
    info.is_white = is_white_colorant(key);
    info.colorant = decode_pdf_name(tokens[first + 2].text);
    return info;
  }
  if (is_name(tokens[first + 1], "/DeviceN") && tokens[first + 2].kind == PdfTokenKind::ArrayOpen) {
    // classify_spot finds the white component and its index; a DeviceN space without a white
    // colorant is left unclassified.
    const auto spot = classify_spot(tokens, first, last, objects, depth + 1);
    if (!spot || !spot->is_white) return std::nullopt;
    ImageColorSpaceInfo info;
    info.is_devicen = true;
    info.is_white = true;
    info.colorant = spot->colorant;
    info.component_count = spot->component_count;
    info.white_component = spot->white_component;
    return info;
  }
  // In `[ /Indexed 7 0 R 3 9 0 R ]` the base is tokens 2 to 4, the highest index is token 5 (3, so
  // 4 entries) and the table's reference starts at token 6.
  if (!is_name(tokens[first + 1], "/Indexed") || first + 4 > last) return std::nullopt;
  const std::size_t base_first = first + 2;
  const std::size_t base_last = skip_pdf_value(tokens, base_first);
  if (base_last >= last) return std::nullopt;
  const auto base =
      classify_image(tokens, base_first, base_last, objects, resources_text, depth + 1);
  // The table is read as one byte per entry, which fits a base with a single component. A DeviceN
  // base has is_separation false and is turned away here.
  if (!base || !base->is_separation) return std::nullopt;
  const std::size_t hival_at = base_last + 1;
  if (hival_at >= last || tokens[hival_at].kind != PdfTokenKind::Number) return std::nullopt;
  const double hv = tokens[hival_at].number;
  // The highest index is rounded and held to 0 to 255, so size lies between 1 and 256; a value
  // that is not finite counts as 0.
  const double hival = std::isfinite(hv) ? std::min(255.0, std::max(0.0, std::round(hv))) : 0.0;
  const std::size_t size = static_cast<std::size_t>(hival) + 1;
  const std::size_t lookup_at = hival_at + 1;
  // The table is accepted only as a reference; one written inline leaves the space unclassified.
  if (!is_reference_at(tokens, lookup_at, last)) return std::nullopt;
  const double ln = tokens[lookup_at].number;
  if (!std::isfinite(ln) || ln < -2147483648.0 || ln > 2147483647.0) return std::nullopt;
  auto data = pdf_lookup_data(objects, static_cast<int>(ln), size);
  // A short table is refused and a long one is cut below, so lookup holds exactly size bytes and
  // any index from 0 to the highest can be read from it.
  if (!data || data->size() < size) return std::nullopt;
  ImageColorSpaceInfo info;
  info.is_separation = true;
  info.has_lookup = true;
  info.is_white = base->is_white;
  info.lookup = data->substr(0, size);
  info.colorant = base->colorant;
  return info;
}

std::optional<ImageColorSpaceInfo> resolve_named(std::string_view resources_text,
                                                 std::string_view name,
                                                 const PdfObjectTable& objects, int depth) {
  if (depth > kMaxColorSpaceDepth) return std::nullopt;
  std::optional<ImageColorSpaceInfo> result;
  bool found = false;
  for_each_color_space_entry(resources_text, objects,
                             [&](const std::string& key, const std::vector<PdfToken>& tokens,
                                 std::size_t first, std::size_t last) {
                               // The walk cannot be stopped early, so found makes later entries
                               // return at once. It is set before the classification: the first
                               // entry of that name decides, even when its result is nullopt.
                               if (found || key != name) return;
                               found = true;
                               result = classify_image(tokens, first, last, objects, resources_text,
                                                       depth + 1);
                             });
  return result;
}

}  // namespace

// Spaces, punctuation and non-ASCII bytes are dropped, so Spot_1 becomes spot1. A name made of
// nothing else gives an empty key, which is_real_colorant rejects.
std::string colorant_key(std::string_view name) {
  std::string key;
  for (const char c : decode_pdf_name(name)) {
    if (is_ascii_alnum(c)) key.push_back(ascii_lower(c));
  }
  return key;
}

// PDF reserves the separation names All and None for every plate and for no mark at all, so
// neither is an ink of its own. The key must already be reduced by colorant_key.
bool is_real_colorant(std::string_view key) {
  return !key.empty() && key != "all" && key != "none";
}

// The whole key has to match: White 2 gives white2, which is not white here but can still pass
// may_be_white_ink.
bool is_white_colorant(std::string_view key) {
  return key == "white" || key == "spotwhite" || key == "whiteink";
}

// rfind with position 0 tests the start of the key only, so offwhite does not match.
bool may_be_white_ink(std::string_view key) {
  return key.rfind("white", 0) == 0 || key.rfind("spot", 0) == 0;
}

std::optional<SpotColorSpaceInfo> classify_spot_color_space(const std::vector<PdfToken>& tokens,
                                                            std::size_t first, std::size_t last,
                                                            const PdfObjectTable& objects) {
  return classify_spot(tokens, first, last, objects, 0);
}

// Works in two passes: first every entry is classified, then the separations not named white are
// kept or dropped together, since that choice depends on the whole map.
SpotColorSpaceMap build_spot_color_space_map(std::string_view resources_text,
                                             const PdfObjectTable& objects) {
  SpotColorSpaceMap map;
  for_each_color_space_entry(resources_text, objects,
                             [&](const std::string& key, const std::vector<PdfToken>& tokens,
                                 std::size_t first, std::size_t last) {
                               const auto info = classify_spot(tokens, first, last, objects, 0);
                               if (info && info->is_spot) {
                                 map[key] = *info;
                               } else {
                                 map.erase(key);  // a repeated key replaces the earlier value
                               }
                             });
  // A separation not named white is the white ink only when it is the page's only separation,
  // nothing white is declared, and its name is one a white spot is given.
  int plain = 0;
  bool white = false;
  bool lone_may_be_white = false;
  for (const auto& [name, info] : map) {
    if (info.is_white) white = true;
    // A DeviceN entry reaches the map only with is_white set, so what is counted here are
    // separations. lone_may_be_white is overwritten each time and has meaning only when plain ends
    // at 1.
    if (!info.is_white && info.component_count == 1) {
      ++plain;
      lone_may_be_white = may_be_white_ink(colorant_key(info.colorant));
    }
  }
  // Spot_1 alone stays, with is_white still false. Gold alone goes, Spot_1 beside Gold takes both
  // out, and White beside Gold leaves White.
  if (plain >= 1 && (plain >= 2 || white || !lone_may_be_white)) {
    for (auto it = map.begin(); it != map.end();) {
      if (!it->second.is_white && it->second.component_count == 1) {
        // erase returns the next entry, so the iterator moves on only in the other branch.
        it = map.erase(it);
      } else {
        ++it;
      }
    }
  }
  return map;
}

std::optional<ImageColorSpaceInfo> classify_image_color_space(const std::vector<PdfToken>& tokens,
                                                              std::size_t first, std::size_t last,
                                                              const PdfObjectTable& objects,
                                                              std::string_view resources_text) {
  return classify_image(tokens, first, last, objects, resources_text, 0);
}

std::optional<ImageColorSpaceInfo> image_color_space(std::string_view image_object_text,
                                                     const PdfObjectTable& objects,
                                                     std::string_view resources_text) {
  const auto tokens = tokenize_pdf(image_object_text);
  // The first /ColorSpace token followed by another token decides, whatever its result; later ones
  // are not tried.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (!is_name(tokens[i], "/ColorSpace")) continue;
    return classify_image(tokens, i + 1, skip_pdf_value(tokens, i + 1), objects, resources_text, 0);
  }
  return std::nullopt;
}

std::optional<ImageColorSpaceInfo> resolve_named_color_space(std::string_view resources_text,
                                                             std::string_view name,
                                                             const PdfObjectTable& objects) {
  return resolve_named(resources_text, name, objects, 0);
}

ResourceSeparationCount count_resource_separations(std::string_view resources_text,
                                                   const PdfObjectTable& objects) {
  ResourceSeparationCount count;
  for_each_color_space_entry(resources_text, objects,
                             [&](const std::string&, const std::vector<PdfToken>& tokens,
                                 std::size_t first, std::size_t last) {
                               // Names inside these values are not resolved further (empty
                               // resources text).
                               const auto info =
                                   classify_image(tokens, first, last, objects, {}, 0);
                               // A palette over a separation counts like the separation itself. A
                               // DeviceN space has is_separation false, so it neither counts nor
                               // sets white_present.
                               if (!info || !info->is_separation) return;
                               if (info->is_white) {
                                 count.white_present = true;
                               } else {
                                 ++count.non_white;
                               }
                             });
  return count;
}

}  // namespace ryn
