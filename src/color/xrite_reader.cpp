/*
 * Turns X-Rite measurement XML into ramps of Lab colour against tone for the four CMYK channels.
 * One walk over the document files Object elements into two maps, ink values of targets and Lab
 * values of measurements, which share the keys made by object_match_key. Both maps must be
 * complete before any ramp is built, because a target and its measurement may come in either
 * order. Each channel then takes the matched pairs whose other three inks are near zero, sorts
 * them by tone and averages those that nearly coincide. A result is ok as soon as one channel has
 * a ramp.
 */
#include "color/xrite_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <locale>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "color/xrite_elements.h"

namespace ryn {
namespace xrite {

// Prefixes are cut off, not resolved: "cc:Object" and "Object" both give "Object". The view points
// into the document's memory and must not outlive it.
std::string_view local_name(const tinyxml2::XMLElement& element) {
  const char* raw = element.Value();
  const std::string_view name = raw != nullptr ? std::string_view(raw) : std::string_view();
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// tinyxml2 refuses documents nested deeper than TINYXML2_MAX_ELEMENT_DEPTH, which bounds the
// recursion of these look-ups.
const tinyxml2::XMLElement* find_descendant_element(const tinyxml2::XMLElement& element,
                                                    std::string_view name) {
  for (const auto* child = element.FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    // A child is tested before its own descendants, and those before its next sibling. The
    // starting element itself is never a match.
    if (local_name(*child) == name) return child;
    if (const auto* found = find_descendant_element(*child, name)) return found;
  }
  return nullptr;
}

// Because a missing ink reads as 0, a target without a "Black" element counts as having no black
// and can still enter the other channels' ramps.
float read_descendant_float(const tinyxml2::XMLElement& element, std::string_view name) {
  const auto* found = find_descendant_element(element, name);
  if (found == nullptr || found->GetText() == nullptr) return 0.0f;
  float value = 0.0f;
  if (!measurement_numbers::parse_stof(found->GetText(), value)) return 0.0f;
  return value;
}

std::string find_tag_value(const tinyxml2::XMLElement& element, std::string_view name) {
  for (const auto* child = element.FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    const char* tag_name = child->Attribute("Name");
    if (local_name(*child) == "Tag" && tag_name != nullptr && name == tag_name) {
      const char* value = child->Attribute("Value");
      return value != nullptr ? std::string(value) : std::string();
    }
    // An empty string stands for "not found", so the search goes on with the next sibling.
    std::string nested = find_tag_value(*child, name);
    if (!nested.empty()) return nested;
  }
  return {};
}

// A target and its measurement pair up only if both give the same text here. Page 1, Row 2, Column
// 3 gives "1_2_3".
std::string object_match_key(const tinyxml2::XMLElement& object_element) {
  const std::string page = find_tag_value(object_element, "Page");
  const std::string row = find_tag_value(object_element, "Row");
  const std::string column = find_tag_value(object_element, "Column");
  if (!page.empty() && !row.empty() && !column.empty()) return page + "_" + row + "_" + column;
  const char* id = object_element.Attribute("Id");
  const char* name = object_element.Attribute("Name");
  const std::string id_text = id != nullptr ? id : "";
  const std::string name_text = name != nullptr ? name : "";
  // The bar stays even when one part is empty, so Id 7 without a name ("7|") differs from Name 7
  // without an id ("|7").
  if (!id_text.empty() || !name_text.empty()) return id_text + "|" + name_text;
  // Neither '_' nor '|': no tag or attribute key can take this form. The element's address is
  // unique while the document lives.
  return "#" + std::to_string(reinterpret_cast<std::uintptr_t>(&object_element));
}

}  // namespace xrite

namespace {

// Cyan, magenta, yellow, black, in the order of the channel index used by channel_ramp.
struct TargetCmyk {
  float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// `rank` only decides between measurements with the same key: 3 for M2, 2 for M1, 1 for M0, 0 for
// a type naming none of them.
struct MeasuredLab {
  int rank = 0;
  float l = 0.0f;
  float a = 0.0f;
  float b = 0.0f;
};

// Both maps are keyed by object_match_key. Values are copied out of the XML, so nothing here
// points into the document.
struct Walk {
  std::map<std::string, TargetCmyk> targets;
  std::map<std::string, MeasuredLab> measurements;
};

// Exactly 36 blank-separated floats read by stream extraction in the classic locale; NaN L*
// when any of them fails.
LabColor spectrum_lab(const char* text) {
  std::istringstream in{std::string(text)};
  // Under a global locale with a decimal comma, "0.5" would otherwise not be read as one number.
  in.imbue(std::locale::classic());
  SpectralSamples samples;
  samples.reserve(36);
  for (int i = 0; i < 36; ++i) {
    float value = 0.0f;
    if (!(in >> value)) {
      const float nan = std::nanf("");
      return {nan, nan, nan};
    }
    // Sample i belongs to wavelength 380 + 10 * i, so the 36 samples run from 380 to 730.
    samples.emplace_back(380.0f + 10.0f * static_cast<float>(i), value);
  }
  return reflectance_to_lab(samples);
}

// Returns false when the element's children must not be walked.
bool visit_object(const tinyxml2::XMLElement& element, Walk& walk) {
  const char* type_attr = element.Attribute("ObjectType");
  if (type_attr == nullptr) return true;
  const std::string type = type_attr;
  const std::string key = xrite::object_match_key(element);
  if (type == "Target") {
    if (const auto* cmyk = xrite::find_descendant_element(element, "ColorCMYK")) {
      TargetCmyk target;
      target.value[0] = xrite::read_descendant_float(*cmyk, "Cyan");
      target.value[1] = xrite::read_descendant_float(*cmyk, "Magenta");
      target.value[2] = xrite::read_descendant_float(*cmyk, "Yellow");
      target.value[3] = xrite::read_descendant_float(*cmyk, "Black");
      // A later target with the same key replaces the earlier one. A target without "ColorCMYK" is
      // not recorded at all.
      walk.targets[key] = target;
    }
    return true;
  }
  if (type.find("Measurement") == std::string::npos) return true;
  const auto* spectrum = xrite::find_descendant_element(element, "ReflectanceSpectrum");
  // Nothing to record, but the children are still walked because they may contain Object elements
  // of their own.
  if (spectrum == nullptr || spectrum->GetText() == nullptr) return true;
  const LabColor lab = spectrum_lab(spectrum->GetText());
  // An unreadable spectrum records nothing, and the whole subtree below this element is skipped.
  if (!std::isfinite(lab.l)) return false;
  int rank = 0;
  // Tested from the highest rank down, so a type naming both M2 and M1 gets 3.
  if (type.find("M2") != std::string::npos) {
    rank = 3;
  } else if (type.find("M1") != std::string::npos) {
    rank = 2;
  } else if (type.find("M0") != std::string::npos) {
    rank = 1;
  }
  auto it = walk.measurements.find(key);
  // Only a strictly higher rank is kept. An M0 after an M2 is dropped, while a second M2 replaces
  // the first, so document order matters.
  if (it != walk.measurements.end() && it->second.rank > rank) return true;
  walk.measurements[key] = MeasuredLab{rank, lab.l, lab.a, lab.b};
  return true;
}

// Depth-first, document order, with an explicit stack so that no input can deepen our own call
// stack beyond tinyxml2's depth limit.
void walk_elements(const tinyxml2::XMLElement& root, Walk& walk) {
  std::vector<const tinyxml2::XMLElement*> stack{&root};
  while (!stack.empty()) {
    const auto* element = stack.back();
    stack.pop_back();
    if (xrite::local_name(*element) == "Object" && !visit_object(*element, walk)) continue;
    const std::size_t first = stack.size();
    for (const auto* child = element->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
      stack.push_back(child);
    }
    // The stack pops from the back: children A, B, C are stored as C, B, A so that A is visited
    // next. Without this, the later of two equally ranked measurements would no longer win.
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
  }
}

struct RampPoint {
  float tone = 0.0f;
  float l = 0.0f;
  float a = 0.0f;
  float b = 0.0f;
};

bool near_zero(float v) { return std::fabs(v) <= 0.15f; }  // NaN is not near zero

// Ramp of one channel, or an empty ramp when fewer than 3 tone levels remain.
MeasurementRamp channel_ramp(const Walk& walk, int channel) {
  std::vector<RampPoint> points;
  for (const auto& [key, target] : walk.targets) {
    auto m = walk.measurements.find(key);
    if (m == walk.measurements.end()) continue;
    // A patch of 50, 0, 0.1, 0 counts for cyan only, since its cyan rules it out for the others. A
    // patch with all inks at zero passes for each channel and gives each ramp its tone 0 point.
    bool others_zero = true;
    for (int j = 0; j < 4; ++j) {
      if (j != channel && !near_zero(target.value[j])) others_zero = false;
    }
    if (!others_zero) continue;
    float tone = target.value[channel];
    if (!(tone >= 0.0f)) tone = 0.0f;  // NaN as well: a clamp that keeps the point
    if (tone > 100.0f) tone = 100.0f;
    points.push_back({tone, m->second.l, m->second.a, m->second.b});
  }
  if (points.size() < 3) return {};
  // Equal tones keep the key order of the map, so the sums below do not depend on how the sort
  // places ties.
  std::stable_sort(points.begin(), points.end(),
                   [](const RampPoint& x, const RampPoint& y) { return x.tone < y.tone; });
  MeasurementRamp ramp;
  std::size_t i = 0;
  // Each pass merges one run of nearly equal tones into one ramp level.
  while (i < points.size()) {
    double st = points[i].tone, sl = points[i].l, sa = points[i].a, sb = points[i].b;
    std::size_t count = 1;
    std::size_t j = i + 1;
    for (; j < points.size(); ++j) {
      const double mean_tone = st / static_cast<double>(count);
      // Compares with the running mean, not with the first tone of the run. For 50.00, 50.04 and
      // 50.08 the first two merge to 50.02; the third is 0.06 away and starts a new level.
      if (!(std::fabs(mean_tone - points[j].tone) < 0.05)) break;
      st += points[j].tone;
      sl += points[j].l;
      sa += points[j].a;
      sb += points[j].b;
      ++count;
    }
    const double n = static_cast<double>(count);
    ramp.tone.push_back(static_cast<float>(st / n));
    ramp.l.push_back(static_cast<float>(sl / n));
    ramp.a.push_back(static_cast<float>(sa / n));
    ramp.b.push_back(static_cast<float>(sb / n));
    // `j` is the first point outside the run and at least i + 1, so the loop always advances.
    i = j;
  }
  // Merging can go below the limit even after the earlier check: patches at 0, 50 and 50 leave
  // only two levels.
  if (ramp.tone.size() < 3) return {};
  return ramp;
}

}  // namespace

// `path` is used only in the error text. On failure `ok` is not set and `message` names the stage
// that stopped the parse.
bool parse_rxf_cmyk_curves_text(std::string_view content, const std::string& path,
                                RxfParseResult& result) {
  result = RxfParseResult{};
  if (content.empty()) {
    result.message = "Empty X-Rite measurement XML";
    return false;
  }
  // Must stay alive during the walk, since fallback keys are element addresses and are unique only
  // that long.
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  if (doc.Parse(content.data(), content.size()) != tinyxml2::XML_SUCCESS) {
    result.message = "Cannot open/parse X-Rite measurement XML: " + path;
    return false;
  }
  const auto* root = doc.RootElement();
  if (root == nullptr) {
    result.message = "Empty X-Rite measurement XML";
    return false;
  }
  Walk walk;
  walk_elements(*root, walk);
  if (walk.targets.empty()) {
    result.message = "No Target objects found in X-Rite measurement file";
    return false;
  }
  // Also reached when measurements exist but none has a readable spectrum, because only usable
  // ones enter the map.
  if (walk.measurements.empty()) {
    result.message = "No Measurement objects found in X-Rite measurement file";
    return false;
  }
  bool matched = false;
  for (int channel = 0; channel < 4; ++channel) {
    MeasurementRamp ramp = channel_ramp(walk, channel);
    if (ramp.tone.empty()) continue;
    // Copied here before the move on the next line; swapping the two would leave this entry with a
    // moved-from ramp.
    result.channel_ramps[static_cast<std::size_t>(channel)] = ramp;
    result.cmyk_ramps[static_cast<std::size_t>(channel)] = std::move(ramp);
    matched = true;
  }
  if (!matched) {
    result.message =
        "X-Rite measurement parsed, but no CMYK single-channel patch sets were matched.";
    return false;
  }
  result.ok = true;
  return true;
}

bool parse_rxf_cmyk_curves(const std::string& path, RxfParseResult& result) {
  // Reset here too, because a failed read returns before parse_rxf_cmyk_curves_text can clear an
  // earlier result.
  result = RxfParseResult{};
  std::string bytes;
  bool cannot_open = false;
  std::string error;
  if (!read_measurement_file_bytes(path, bytes, cannot_open, error)) {
    result.message = cannot_open ? "Cannot open/parse X-Rite measurement XML: " + path : error;
    return false;
  }
  return parse_rxf_cmyk_curves_text(bytes, path, result);
}

}  // namespace ryn
