#pragma once

// No-fit polygons (NFPs) for the ordered placement worker and the cache that answers them. One
// batch per worker evaluation asks for the inside NFP of every part in the sheet rectangle and
// the outside NFP of every later part around every earlier one; canonical keys let copies of one
// part at equal rotations share one generation, within a batch (pending groups) and across
// batches (the cache). An equal canonical key only names a candidate: entries are used after an
// exact match of identities, points, rotations and flags, so a fingerprint collision never yields
// a wrong NFP. Generation covers the rectangle-sheet inside NFP and the Minkowski outside NFP;
// failures are per request and never stop a batch.
//
// A cache has no lock: one thread uses it at a time (its owner decides which).

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "nesting/polygon_geometry.h"

namespace ryn {

struct NfpShape {
  std::string id;
  std::string name;           // "bin" for the sheet; identity when non-empty
  std::string canonical_key;  // canonical id known in advance; may be empty
  NestPolygon points;         // unrotated, not cleaned
};

struct NfpRequest {
  std::string a_id;  // "-1" for the sheet
  std::string b_id;
  bool inside = false;
  double a_rotation_deg = 0.0;
  double b_rotation_deg = 0.0;
  NfpShape a_shape;
  NfpShape b_shape;
  bool explore_concave = false;
};

struct NfpResult {
  bool ok = false;
  bool generated = false;
  bool cache_hit = false;
  bool canonical_hit = false;
  bool shared = false;
  std::string error;
  std::string key;
  std::string canonical_key;
  NestPolygonSet polygons;  // outer ring counter-clockwise; pockets (outside NFPs only) clockwise
};

struct NfpBatchStats {
  std::uint64_t requested = 0;
  std::uint64_t unique = 0;
  std::uint64_t generated = 0;
  std::uint64_t cache_hits = 0;
  std::uint64_t canonical_hits = 0;
  std::uint64_t canonicalized = 0;
  std::uint64_t cache_size = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t generation_ms = 0;
};

struct NfpBatchResult {
  std::vector<NfpResult> results;  // request order
  NfpBatchStats stats;
  bool stopped = false;  // `stop` ended the generation early: some results were never made
};

// Optional hooks of a batch; the generation of a big batch (thousands of outline pairs of
// distinct artwork) is most of a placement's time.
struct NfpBatchHooks {
  // Asked before each polygon to generate; true ends the batch with what it has made.
  std::function<bool()> stop;
  // After each polygon generated: how many of the batch's polygons to generate are made.
  std::function<void(std::uint64_t made, std::uint64_t to_make)> progress;
};

struct NfpCacheEntry {
  std::string a_identity;
  std::string b_identity;
  NestPolygon a_points;
  NestPolygon b_points;
  double a_rotation = 0.0;
  double b_rotation = 0.0;
  bool inside = false;
  bool explore_concave = false;
  NestPolygonSet polygons;
};

struct NfpCache {
  std::unordered_map<std::string, std::vector<NfpCacheEntry>> entries;
  std::uint64_t entry_count = 0;
};

NfpBatchResult resolve_nfp_batch(NfpCache& cache, const std::vector<NfpRequest>& requests,
                                 const NfpBatchHooks& hooks = {});

std::string make_nfp_key(const std::string& a, const std::string& b, bool inside, double a_rotation,
                         double b_rotation);
std::string nfp_request_key(const NfpRequest& request);
std::string nfp_canonical_key(const NfpRequest& request);
std::string nfp_shape_signature(const NfpShape& shape);
std::string nfp_shape_fingerprint(const NfpShape& shape);
std::string format_nfp_batch_stats(const NfpBatchStats& stats);

// Internals, visible for tests.
std::string format_nfp_key_number(double value);
std::string escape_nfp_key_text(const std::string& text);
NfpResult generate_nfp(const NfpRequest& request, const std::string& key,
                       const std::string& canonical_key);
NestPolygonSet rectangle_bin_inside_nfp(const NestPolygon& sheet, const NestPolygon& part);

}  // namespace ryn
