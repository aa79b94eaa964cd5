#include "directprint/config/xpv_lookup.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

namespace ryn::direct_print {

namespace {

std::size_t xpv_element_size(std::uint8_t kind) {
  switch (kind) {
    case 2:
      return 2;
    case 3:
    case 4:
    case 7:
      return 4;
    case 8:
      return 8;
    default:
      return 1;  // 0, 1, 5, 6
  }
}

std::uint32_t u32le(ByteView b, std::uint64_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint64_t u64le(ByteView b, std::uint64_t at) {
  return static_cast<std::uint64_t>(u32le(b, at)) | (static_cast<std::uint64_t>(u32le(b, at + 4)) << 32);
}

template <typename T>
XpvResult<T> fail(const char* text) {
  return XpvResult<T>{std::nullopt, text};
}

template <typename T>
XpvResult<T> fail(std::string text) {
  return XpvResult<T>{std::nullopt, std::move(text)};
}

template <typename T>
XpvResult<T> good(T value) {
  return XpvResult<T>{std::move(value), {}};
}

// The occurrence's data lies inside the buffer (it did when it was found; a caller may pass
// another buffer).
bool data_inside(ByteView b, const XpvOccurrence& f) {
  return f.data_offset <= b.size() && f.data_length <= b.size() - f.data_offset;
}

bool is_scalar(ByteView b, const XpvOccurrence& f, std::uint8_t type, std::uint64_t length) {
  return f.wire_type == type && !f.count && f.data_length == length && data_inside(b, f);
}

}  // namespace

std::vector<XpvOccurrence> find_xpv_occurrences(ByteView b, const std::string& name) {
  std::vector<XpvOccurrence> out;
  const std::size_t n = name.size();
  if (n == 0 || n > 255 || b.size() < n) return out;
  const auto searcher = std::boyer_moore_horspool_searcher(name.begin(), name.end());
  auto it = b.begin();
  while (true) {
    it = std::search(it, b.end(), searcher);
    if (it == b.end()) break;
    const std::uint64_t s = static_cast<std::uint64_t>(it - b.begin());
    ++it;
    const std::uint64_t e = s + n;
    if (s < 3 || b[s - 1] != n) continue;
    if (b.size() - e < 14) continue;
    if (b[e] != 0 || b[e + 1] != 0 || b[e + 2] != 0 || b[e + 3] != 0 || b[e + 4] != 0x02 || b[e + 9] != 0x03) continue;
    const std::uint8_t t = b[e + 13];
    const std::uint8_t kind = t & 0x7F;
    if (kind > 8) continue;
    XpvOccurrence o;
    o.name = name;
    o.record_id = static_cast<std::uint16_t>(b[s - 3] | (b[s - 2] << 8));
    o.wire_type = t;
    o.header_offset = e + 4;
    std::uint64_t data = e + 14;
    std::uint64_t elements = 1;
    if ((t & 0x80) != 0) {
      if (b.size() - data < 4) continue;
      o.count = u32le(b, data);
      elements = *o.count;
      data += 4;
    }
    o.data_offset = data;
    o.data_length = xpv_element_size(kind) * elements;  // at most 8 x (2^32 - 1): no overflow
    if (o.data_length > b.size() - data) continue;
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<XpvOccurrence> collect_xpv_candidates(ByteView buffer, const DirectPrintXpvBinding& binding) {
  std::vector<XpvOccurrence> all = find_xpv_occurrences(buffer, binding.name);
  auto add = [&](const std::string& name) {
    std::vector<XpvOccurrence> more = find_xpv_occurrences(buffer, name);
    all.insert(all.end(), more.begin(), more.end());
  };
  for (const std::string& alt : binding.alternative_names) add(alt);
  for (const DirectPrintXpvVariant& v : binding.variants) add(v.name);
  std::stable_sort(all.begin(), all.end(),
                   [](const XpvOccurrence& a, const XpvOccurrence& b) { return a.header_offset < b.header_offset; });
  std::vector<XpvOccurrence> out;
  for (XpvOccurrence& o : all)
    if (out.empty() || out.back().header_offset != o.header_offset) out.push_back(std::move(o));
  return out;
}

bool xpv_matches_binding(const XpvOccurrence& o, const DirectPrintXpvBinding& b) {
  const bool primary_name =
      o.name == b.name || std::find(b.alternative_names.begin(), b.alternative_names.end(), o.name) != b.alternative_names.end();
  const bool primary_type = o.wire_type == b.wire_type ||
                            std::find(b.alternative_wire_types.begin(), b.alternative_wire_types.end(), o.wire_type) !=
                                b.alternative_wire_types.end();
  bool matched = primary_name && o.record_id == b.record_id && primary_type;
  for (const DirectPrintXpvVariant& v : b.variants)
    matched = matched || (v.name == o.name && v.record_id == o.record_id && v.wire_type == o.wire_type);
  if (!matched) return false;
  if (b.count) return o.count == b.count;
  if ((o.wire_type & 0x80) == 0) return !o.count.has_value();
  if (!o.count) return false;
  if (b.minimum_count && *o.count < *b.minimum_count) return false;
  if (b.maximum_count && *o.count > *b.maximum_count) return false;
  return true;
}

XpvResult<XpvOccurrence> select_xpv_field(const std::vector<XpvOccurrence>& candidates,
                                          const DirectPrintXpvBinding& binding) {
  const XpvOccurrence* chosen = nullptr;
  for (const XpvOccurrence& c : candidates) {
    if (!xpv_matches_binding(c, binding)) continue;
    if (chosen != nullptr) return fail<XpvOccurrence>("Live PrintExp geometry field is ambiguous: " + binding.name);
    chosen = &c;
  }
  if (chosen == nullptr)
    return fail<XpvOccurrence>("Live PrintExp geometry field envelope differs from the profile: " + binding.name);
  return good(*chosen);
}

XpvResult<XpvOccurrence> require_xpv_field(ByteView buffer, const DirectPrintXpvBinding& binding) {
  const std::vector<XpvOccurrence> candidates = collect_xpv_candidates(buffer, binding);
  if (candidates.empty()) return fail<XpvOccurrence>("Live PrintExp geometry field is absent: " + binding.name);
  return select_xpv_field(candidates, binding);
}

XpvOptionalField find_optional_xpv_field(ByteView buffer, const DirectPrintXpvBinding& binding) {
  const std::vector<XpvOccurrence> candidates = collect_xpv_candidates(buffer, binding);
  if (candidates.empty()) return XpvOptionalField{false, {}};
  return XpvOptionalField{true, select_xpv_field(candidates, binding)};
}

XpvResult<std::int32_t> read_xpv_uint8(ByteView b, const XpvOccurrence& f) {
  if (!is_scalar(b, f, 1, 1)) return fail<std::int32_t>("XPV field is not a uint8 scalar.");
  return good<std::int32_t>(b[f.data_offset]);
}

XpvResult<std::int32_t> read_xpv_int32(ByteView b, const XpvOccurrence& f) {
  if (!is_scalar(b, f, 4, 4)) return fail<std::int32_t>("XPV field is not an int32 scalar.");
  return good(static_cast<std::int32_t>(u32le(b, f.data_offset)));
}

XpvResult<std::int64_t> read_xpv_uint32(ByteView b, const XpvOccurrence& f) {
  if (!is_scalar(b, f, 3, 4)) return fail<std::int64_t>("XPV field is not a uint32 scalar.");
  const std::uint32_t v = u32le(b, f.data_offset);
  if (v > 0x7FFFFFFFu) return fail<std::int64_t>("XPV uint32 scalar exceeds the supported integer range.");
  return good<std::int64_t>(v);
}

XpvResult<double> read_xpv_float32(ByteView b, const XpvOccurrence& f) {
  if (!is_scalar(b, f, 7, 4)) return fail<double>("XPV field is not a float32 scalar.");
  const double v = std::bit_cast<float>(u32le(b, f.data_offset));
  if (!std::isfinite(v)) return fail<double>("XPV float32 scalar is not finite.");
  return good(v);
}

XpvResult<double> read_xpv_float64(ByteView b, const XpvOccurrence& f) {
  if (!is_scalar(b, f, 8, 8)) return fail<double>("XPV field is not a float64 scalar.");
  const double v = std::bit_cast<double>(u64le(b, f.data_offset));
  if (!std::isfinite(v)) return fail<double>("XPV float64 scalar is not finite.");
  return good(v);
}

XpvResult<std::vector<std::int32_t>> read_xpv_uint8_array(ByteView b, const XpvOccurrence& f) {
  if (f.wire_type != 0x81 || !f.count || f.data_length != *f.count || !data_inside(b, f))
    return fail<std::vector<std::int32_t>>("XPV field is not a uint8 array.");
  std::vector<std::int32_t> out;
  out.reserve(f.data_length);
  for (std::uint64_t i = 0; i < f.data_length; ++i) out.push_back(b[f.data_offset + i]);
  return good(std::move(out));
}

XpvResult<std::vector<std::int32_t>> read_xpv_int_array(ByteView b, const XpvOccurrence& f) {
  if ((f.wire_type != 0x81 && f.wire_type != 0x84) || !f.count)
    return fail<std::vector<std::int32_t>>("XPV field is not a supported integer array.");
  const std::uint64_t size = f.wire_type == 0x81 ? 1 : 4;
  if (f.data_length != size * *f.count || !data_inside(b, f))
    return fail<std::vector<std::int32_t>>("XPV integer array byte length is inconsistent.");
  std::vector<std::int32_t> out;
  out.reserve(*f.count);
  for (std::uint64_t i = 0; i < *f.count; ++i)
    out.push_back(size == 1 ? static_cast<std::int32_t>(b[f.data_offset + i])
                            : static_cast<std::int32_t>(u32le(b, f.data_offset + 4 * i)));
  return good(std::move(out));
}

namespace {

XpvResult<std::vector<double>> read_floats(ByteView b, const XpvOccurrence& f, const char* non_finite) {
  const std::uint64_t size = f.wire_type == 0x87 ? 4 : 8;
  std::vector<double> out;
  out.reserve(*f.count);
  for (std::uint64_t i = 0; i < *f.count; ++i) {
    const std::uint64_t at = f.data_offset + size * i;
    const double v = size == 4 ? static_cast<double>(std::bit_cast<float>(u32le(b, at))) : std::bit_cast<double>(u64le(b, at));
    if (!std::isfinite(v)) return fail<std::vector<double>>(non_finite);
    out.push_back(v);
  }
  return good(std::move(out));
}

}  // namespace

XpvResult<std::vector<double>> read_xpv_float64_array(ByteView b, const XpvOccurrence& f) {
  if (f.wire_type != 0x88 || !f.count || f.data_length != 8ull * *f.count || !data_inside(b, f))
    return fail<std::vector<double>>("XPV field is not the declared float64 array.");
  return read_floats(b, f, "XPV float64 array contains a non-finite value.");
}

XpvResult<std::vector<double>> read_xpv_float_array(ByteView b, const XpvOccurrence& f) {
  const std::uint64_t size = f.wire_type == 0x87 ? 4 : 8;
  if ((f.wire_type != 0x87 && f.wire_type != 0x88) || !f.count || f.data_length != size * *f.count ||
      !data_inside(b, f))
    return fail<std::vector<double>>("XPV field is not a supported floating-point array.");
  return read_floats(b, f, "XPV floating-point array contains a non-finite value.");
}

XpvResult<std::vector<double>> read_xpv_motor_distances_mm(ByteView b, const XpvOccurrence& f,
                                                           const std::vector<double>& gear_ratios) {
  if (f.wire_type == 0x87 || f.wire_type == 0x88) return read_xpv_float_array(b, f);
  if (f.wire_type != 0x84)
    return fail<std::vector<double>>(
        "XPV motor-distance field is neither a metric floating table nor a legacy encoder-count table.");
  XpvResult<std::vector<std::int32_t>> counts = read_xpv_int_array(b, f);
  if (!counts.ok()) return fail<std::vector<double>>(counts.error);
  if (counts.value->size() != gear_ratios.size())
    return fail<std::vector<double>>("Legacy PrintExp motor-distance and gear-ratio tables have different cardinalities.");
  std::vector<double> out;
  out.reserve(gear_ratios.size());
  for (std::size_t i = 0; i < gear_ratios.size(); ++i) {
    const std::int32_t v = (*counts.value)[i];
    if (v <= 0) {
      out.push_back(v);
      continue;
    }
    const double ratio = gear_ratios[i];
    if (!std::isfinite(ratio) || ratio <= 0.0)
      return fail<std::vector<double>>(
          "Legacy PrintExp motor-distance entry has no positive gear ratio for conversion to millimetres.");
    out.push_back(static_cast<double>(v) / ratio);
  }
  return good(std::move(out));
}

std::optional<std::int64_t> exact_int64_from_double(double x) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (!std::isfinite(x) || x != std::trunc(x) || x < -kTwo63 || x >= kTwo63) return std::nullopt;
  return static_cast<std::int64_t>(x);
}

}  // namespace ryn::direct_print
