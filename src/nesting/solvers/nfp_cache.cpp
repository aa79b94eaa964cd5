/*
 * Answers a batch of NFP requests in two passes. The first builds the keys of each request, takes
 * exact matches from the cache and gathers the rest into groups of equal work; the second
 * generates one NFP per group, stores it if it succeeded and copies the outcome to the group's
 * members. Keys are texts made of shape ids or fingerprints, the inside flag and the normalised
 * rotations, and they merely select a bucket whose contents are then compared field by field. That
 * comparison uses plain equality on rotations, so they have to be normalised before the lookup and
 * before storing.
 */
#include "nesting/solvers/nfp_cache.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <string_view>

#include "core/hash.h"
#include "nesting/solvers/clipper_ops.h"

namespace ryn {
namespace {

using Clock = std::chrono::steady_clock;

// The clock is steady, so the difference is not negative and survives the cast to unsigned.
// Fractions are cut off: 1.9 ms counts as 1.
std::uint64_t whole_ms(Clock::time_point from) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

// Copies with different ids but one name count as the same shape through this. The result refers
// into `shape` and must not outlive it.
const std::string& identity(const NfpShape& shape) {
  return shape.name.empty() ? shape.id : shape.name;
}

// A key prepared by the caller wins and saves hashing the outline. The fallback id is reached when
// the outline has no fingerprint, that is, when cleaning leaves no points or a coordinate is not
// finite.
std::string canonical_shape_id(const NfpShape& shape, const std::string& fallback_id) {
  if (!shape.canonical_key.empty()) return shape.canonical_key;
  std::string fingerprint = nfp_shape_fingerprint(shape);
  return fingerprint.empty() ? fallback_id : fingerprint;
}

// Exact comparison: equal counts and every coordinate equal as a number (NaN never equal).
bool same_nfp_points(const NestPolygon& a, const NestPolygon& b) {
  // Checked first because the loop indexes both outlines by the same `i`. Points are compared by
  // position, so the same ring started at another vertex counts as different.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i].x == b[i].x) || !(a[i].y == b[i].y)) return false;
  }
  return true;
}

// `request` has its rotations normalised.
bool nfp_entry_matches(const NfpCacheEntry& e, const NfpRequest& request) {
  // Compares the points as requested, not the cleaned ones the fingerprint is made from. Two
  // outlines that clean to the same ring therefore share a bucket but get separate entries.
  return e.a_identity == identity(request.a_shape) && e.b_identity == identity(request.b_shape) &&
         same_nfp_points(e.a_points, request.a_shape.points) &&
         same_nfp_points(e.b_points, request.b_shape.points) &&
         e.a_rotation == request.a_rotation_deg && e.b_rotation == request.b_rotation_deg &&
         e.inside == request.inside && e.explore_concave == request.explore_concave;
}

// The same test as for cache entries, applied to work of the running batch that is not cached yet.
// Both field lists must stay in step: an input that changes the NFP but is missing from one of
// them would hand a request the polygons of another.
bool nfp_group_matches(const NfpRequest& group, const NfpRequest& request) {
  return identity(group.a_shape) == identity(request.a_shape) &&
         identity(group.b_shape) == identity(request.b_shape) &&
         same_nfp_points(group.a_shape.points, request.a_shape.points) &&
         same_nfp_points(group.b_shape.points, request.b_shape.points) &&
         group.a_rotation_deg == request.a_rotation_deg &&
         group.b_rotation_deg == request.b_rotation_deg && group.inside == request.inside &&
         group.explore_concave == request.explore_concave;
}

// Thirteen hex digits hold all 52 fraction bits of a double, so different values never get the
// same text. For example, -2.5 becomes -0x1.4000000000000p+1.
std::string hex_double(double v) {
  if (v == 0.0) v = 0.0;  // negative zero is written as positive zero
  char buf[64];
  const bool negative = std::signbit(v);
  // `to_chars` writes no 0x prefix, so the sign is taken off here and put in front of the prefix
  // afterwards.
  const auto r =
      std::to_chars(buf, buf + sizeof buf, negative ? -v : v, std::chars_format::hex, 13);
  std::string out = negative ? "-0x" : "0x";
  out.append(buf, r.ptr);
  return out;
}

// Holds for axis-aligned rectangles only: each vertex must lie within 0.001 of a corner of the
// bounds. On a 100 by 50 sheet an additional vertex at (40, 0) fails, as 40 is near neither 0 nor
// 100.
bool is_rectangle(const NestPolygon& c) {
  if (c.size() < 4) return false;
  const PolygonBounds b = polygon_bounds(c);
  if (!b.valid) return false;
  for (const NestPoint& p : c) {
    const bool x_edge = std::abs(p.x - b.min_x) <= 0.001 || std::abs(p.x - b.max_x) <= 0.001;
    const bool y_edge = std::abs(p.y - b.min_y) <= 0.001 || std::abs(p.y - b.max_y) <= 0.001;
    if (!x_edge || !y_edge) return false;
  }
  return true;
}

// Requests of one batch that share one generation. `request` comes from the member that opened the
// group, which is also the first in `members`.
struct PendingGroup {
  NfpRequest request;  // rotations normalised
  std::string canonical_key;
  std::vector<std::pair<std::string, std::size_t>> members;  // key text, batch position
};

}  // namespace

// Seventeen significant digits tell any two doubles apart, so rotations that differ in the last
// bit get different keys: 90 gives 90, 0.1 gives 0.10000000000000001.
std::string format_nfp_key_number(double value) {
  if (!std::isfinite(value)) return "invalid";
  // Also catches negative zero, which would otherwise be written as -0 and split equal rotations
  // over two keys.
  if (value == 0.0) return "0";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 17);
  return std::string(buf, r.ptr);
}

// Quotes the text as a JSON string. Since quotes and backslashes inside an id are escaped, an id
// cannot close its own field and imitate the rest of a key.
std::string escape_nfp_key_text(const std::string& text) {
  std::string out = "\"";
  // Unsigned, because bytes from 0x80 up would be negative in a signed char and fall into the
  // control character case instead of being copied.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// A sheet "-1", a part "p", inside, and rotations that normalise to 0 and 90 give
// {"A":-1,"B":"p","inside":true,"Arotation":0,"Brotation":90}. The concave flag is not part of the
// key; requests that differ in it alone meet in one bucket and are told apart by the match
// functions.
std::string make_nfp_key(const std::string& a, const std::string& b, bool inside, double a_rotation,
                         double b_rotation) {
  std::string key = "{\"A\":";
  key += a == "-1" ? std::string("-1") : escape_nfp_key_text(a);
  key += ",\"B\":" + escape_nfp_key_text(b);
  key += ",\"inside\":";
  key += inside ? "true" : "false";
  key += ",\"Arotation\":" + format_nfp_key_number(normalize_rotation_degrees(a_rotation));
  key += ",\"Brotation\":" + format_nfp_key_number(normalize_rotation_degrees(b_rotation));
  key += "}";
  return key;
}

std::string nfp_request_key(const NfpRequest& r) {
  return make_nfp_key(r.a_id, r.b_id, r.inside, r.a_rotation_deg, r.b_rotation_deg);
}

// Differs from the request key in using shape fingerprints for the ids, so copies of a part whose
// own ids differ arrive at the same bucket.
std::string nfp_canonical_key(const NfpRequest& r) {
  return make_nfp_key(canonical_shape_id(r.a_shape, r.a_id), canonical_shape_id(r.b_shape, r.b_id),
                      r.inside, r.a_rotation_deg, r.b_rotation_deg);
}

// The id is preceded by its length so that its characters cannot be mistaken for the fields after
// it: id "ab" with four points starts with 2:ab|4|. An empty result means the shape cannot be
// fingerprinted.
std::string nfp_shape_signature(const NfpShape& shape) {
  const NestPolygon ring = clean_polygon(shape.points);
  if (ring.empty()) return {};
  const std::string& id = identity(shape);
  std::string sig = std::to_string(id.size()) + ":" + id + "|" + std::to_string(ring.size()) + "|";
  for (const NestPoint& p : ring) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {};
    sig += hex_double(p.x) + "," + hex_double(p.y) + ";";
  }
  return sig;
}

std::string nfp_shape_fingerprint(const NfpShape& shape) {
  const std::string sig = nfp_shape_signature(shape);
  if (sig.empty()) return {};
  std::uint64_t h = fnv1a64(sig, kFnv1a64StandardBasis);
  // A 64-bit hash has at most 16 hex digits. No terminating zero is written, so the string is
  // built up to `r.ptr`.
  char buf[17];
  const auto r = std::to_chars(buf, buf + sizeof buf, h, 16);
  return std::string(buf, r.ptr);
}

std::string format_nfp_batch_stats(const NfpBatchStats& s) {
  return "requested=" + std::to_string(s.requested) + ", unique=" + std::to_string(s.unique) +
         ", generated=" + std::to_string(s.generated) +
         ", cacheHits=" + std::to_string(s.cache_hits) +
         ", canonicalHits=" + std::to_string(s.canonical_hits) +
         ", canonicalized=" + std::to_string(s.canonicalized) +
         ", cacheSize=" + std::to_string(s.cache_size) +
         ", generation_ms=" + std::to_string(s.generation_ms) +
         ", elapsed_ms=" + std::to_string(s.elapsed_ms);
}

// The ring bounds the positions of the part's first point that keep its box within the sheet. A 30
// by 20 part whose first point is its lower corner (0, 0), in a 100 by 50 sheet at the origin,
// gives corners (0, 0), (70, 0), (70, 30) and (0, 30).
NestPolygonSet rectangle_bin_inside_nfp(const NestPolygon& sheet, const NestPolygon& part) {
  const PolygonBounds s = polygon_bounds(sheet);
  const PolygonBounds p = polygon_bounds(part);
  if (!s.valid || !p.valid || part.empty()) return {};
  // An exact fit passes, with the tolerance absorbing rounding, and yields a ring of zero width or
  // height. A part that is too large returns an empty set, which `generate_nfp` turns into an
  // error.
  if (p.width() - s.width() > 1e-9 || p.height() - s.height() > 1e-9) return {};
  const double rx = part.front().x;
  const double ry = part.front().y;
  const NestPolygon ring = {{s.min_x - p.min_x + rx, s.min_y - p.min_y + ry},
                            {s.max_x - p.max_x + rx, s.min_y - p.min_y + ry},
                            {s.max_x - p.max_x + rx, s.max_y - p.max_y + ry},
                            {s.min_x - p.min_x + rx, s.max_y - p.max_y + ry}};
  return {orient_polygon_ccw(ring)};
}

// Works without the cache; both keys are just copied into the result. Shapes are cleaned, then
// rotated about the origin, so the NFP belongs to these rotations and cannot serve others.
NfpResult generate_nfp(const NfpRequest& request, const std::string& key,
                       const std::string& canonical_key) {
  NfpResult r;
  r.key = key;
  r.canonical_key = canonical_key;
  if (!std::isfinite(request.a_rotation_deg) || !std::isfinite(request.b_rotation_deg)) {
    r.error = "invalid non-finite NFP rotation";
    return r;
  }
  const NestPolygon a = rotate_polygon(clean_polygon(request.a_shape.points),
                                       normalize_rotation_degrees(request.a_rotation_deg), {0, 0});
  const NestPolygon b = rotate_polygon(clean_polygon(request.b_shape.points),
                                       normalize_rotation_degrees(request.b_rotation_deg), {0, 0});
  if (a.size() < 3 || b.size() < 3) {
    r.error = "invalid NFP input polygon";
    return r;
  }
  if (request.inside) {
    // The test sees the sheet after rotation, so a quarter turn still qualifies while a sheet at
    // 45 degrees does not.
    if (!is_rectangle(clean_polygon(a))) {
      r.error = "inside NFP currently supports the SVGnest rectangle-bin fast path only";
      return r;
    }
    r.polygons = rectangle_bin_inside_nfp(a, b);
  } else if (request.explore_concave) {
    r.error = "outside concave orbit NFP is not implemented in the native cache layer";
    return r;
  } else {
    r.polygons = outside_nfp_by_minkowski(a, b);
    if (r.polygons.empty()) {
      r.error = "Minkowski difference returned no NFP";
    } else if (std::abs(polygon_signed_area(r.polygons.front())) <
               std::abs(polygon_signed_area(a))) {
      // Sliding B around A cannot enclose less area than A itself has, so an outer ring of 80
      // around an A of 100 is refused. Clearing the polygons is what makes `ok` false below.
      r.polygons.clear();
      r.error = "outside NFP failed SVGnest area guard";
    } else {
      // The outer boundary counter-clockwise; pockets where B fits inside A stay clockwise, so
      // the non-zero union of the free region leaves them open.
      for (std::size_t i = 0; i < r.polygons.size(); ++i) {
        NestPolygon& ring = r.polygons[i];
        // Every ring is made counter-clockwise first, so the reversal gives clockwise pockets
        // whatever direction they arrived in.
        ring = orient_polygon_ccw(ring);
        if (i > 0) std::reverse(ring.begin(), ring.end());
      }
    }
  }
  r.ok = !r.polygons.empty();
  if (!r.ok && r.error.empty()) r.error = "NFP generation returned no polygons";
  return r;
}

// Results keep the position of their request. After an early stop, requests of groups not reached
// have their keys but `ok` false and an empty error, which tells them from failed ones.
NfpBatchResult resolve_nfp_batch(NfpCache& cache, const std::vector<NfpRequest>& requests,
                                 const NfpBatchHooks& hooks) {
  const Clock::time_point t0 = Clock::now();
  NfpBatchResult batch;
  batch.results.resize(requests.size());
  batch.stats.requested = requests.size();

  std::vector<PendingGroup> groups;
  std::unordered_map<std::string, std::vector<std::size_t>> groups_by_key;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    NfpResult& result = batch.results[i];
    result.key = nfp_request_key(requests[i]);
    result.canonical_key = nfp_canonical_key(requests[i]);
    // Such a request joins neither lookup nor group, so the equality tests on rotations see finite
    // input.
    if (!std::isfinite(requests[i].a_rotation_deg) || !std::isfinite(requests[i].b_rotation_deg)) {
      result.error = "invalid non-finite NFP rotation";
      continue;
    }
    NfpRequest normalized = requests[i];
    normalized.a_rotation_deg = normalize_rotation_degrees(normalized.a_rotation_deg);
    normalized.b_rotation_deg = normalize_rotation_degrees(normalized.b_rotation_deg);

    if (const auto found = cache.entries.find(result.canonical_key); found != cache.entries.end()) {
      bool hit = false;
      for (const NfpCacheEntry& entry : found->second) {
        if (!nfp_entry_matches(entry, normalized)) continue;
        result.ok = true;
        result.cache_hit = true;
        result.canonical_hit = true;
        result.polygons = entry.polygons;
        ++batch.stats.cache_hits;
        ++batch.stats.canonical_hits;
        hit = true;
        break;
      }
      if (hit) continue;
    }
    // Groups are referred to by index because `groups` may move its elements as it grows.
    std::vector<std::size_t>& same_key = groups_by_key[result.canonical_key];
    bool joined = false;
    for (std::size_t g : same_key) {
      if (!nfp_group_matches(groups[g].request, normalized)) continue;
      groups[g].members.emplace_back(result.key, i);
      result.shared = true;
      ++batch.stats.canonicalized;
      joined = true;
      break;
    }
    if (joined) continue;
    // The index is taken before the group is appended, when the current size is still the position
    // it will get.
    same_key.push_back(groups.size());
    groups.push_back({std::move(normalized), result.canonical_key, {{result.key, i}}});
    // Five equal requests on an empty cache end as unique 1, canonicalized 4 and, if generation
    // succeeds, generated 1.
    ++batch.stats.unique;
  }

  const Clock::time_point t1 = Clock::now();
  std::uint64_t made = 0;
  for (const PendingGroup& group : groups) {
    // Asked between groups, never within one. What was generated before the stop stays in the
    // cache for later batches.
    if (hooks.stop && hooks.stop()) {
      batch.stopped = true;
      break;
    }
    const NfpResult generated =
        generate_nfp(group.request, group.members.front().first, group.canonical_key);
    // Failures are not stored, so a later batch tries them again.
    if (generated.ok) {
      NfpCacheEntry entry;
      entry.a_identity = identity(group.request.a_shape);
      entry.b_identity = identity(group.request.b_shape);
      entry.a_points = group.request.a_shape.points;
      entry.b_points = group.request.b_shape.points;
      entry.a_rotation = group.request.a_rotation_deg;
      entry.b_rotation = group.request.b_rotation_deg;
      entry.inside = group.request.inside;
      entry.explore_concave = group.request.explore_concave;
      entry.polygons = generated.polygons;
      cache.entries[group.canonical_key].push_back(std::move(entry));
      // Counts entries over all buckets, which `entries.size()` does not; code that adds or
      // removes entries has to keep it in step.
      ++cache.entry_count;
      ++batch.stats.generated;
    }
    for (std::size_t m = 0; m < group.members.size(); ++m) {
      NfpResult& result = batch.results[group.members[m].second];
      // Overwrites the whole slot, including the flags of the first pass, so the member's own key
      // and `shared` are set again after it. A failure reaches every member with the same error.
      result = generated;
      result.key = group.members[m].first;
      result.canonical_key = group.canonical_key;
      result.generated = generated.ok;
      result.shared = m > 0;
    }
    // Failed groups count as made too, and the total leaves out requests answered by the cache.
    if (hooks.progress) hooks.progress(++made, groups.size());
  }
  batch.stats.generation_ms = whole_ms(t1);
  batch.stats.cache_size = cache.entry_count;
  batch.stats.elapsed_ms = whole_ms(t0);
  return batch;
}

}  // namespace ryn
