/*
 * Turns no-fit polygon requests into text keys and shape fingerprints, then resolves batches of
 * them against a cache and checks both results and counters. The builders make rectangles and two
 * kinds of request: a part inside the sheet, and one part around another. An NfpCache is the state
 * carried from one resolve_nfp_batch call to the next, so a test that expects a hit reuses the
 * same object, while the failure table takes a fresh one per case. Results are read by the index
 * of their request.
 */
#include "nesting/solvers/nfp_cache.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace ryn {
namespace {

// Starts at the minimum corner and goes along x first. The starting vertex matters, because NFP
// positions are positions of a part's first vertex.
NestPolygon rect(double x, double y, double w, double h) {
  return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

// The name, when set, takes the place of the id in the fingerprint, so shapes with different ids
// and one name can share a cache entry.
NfpShape shape(std::string id, std::string name, NestPolygon points) {
  return {std::move(id), std::move(name), "", std::move(points)};
}

const NfpShape kSheet = shape("-1", "bin", rect(0, 0, 10, 20));

// The id is copied into the request before it is moved into the shape; in the opposite order the
// request could be left with an emptied id.
NfpRequest inside(std::string b_id, NestPolygon b, double rotation = 0) {
  NfpRequest r;
  r.a_id = "-1";
  r.b_id = b_id;
  r.inside = true;
  r.b_rotation_deg = rotation;
  r.a_shape = kSheet;
  r.b_shape = shape(std::move(b_id), "part", std::move(b));
  return r;
}

// Both shapes are unit squares named "part" whatever ids are passed, so two of these requests with
// the same rotations describe the same geometry. The sharing tests depend on that.
NfpRequest outside(std::string a_id, std::string b_id, double a_rot = 0, double b_rot = 0) {
  NfpRequest r;
  r.a_id = a_id;
  r.b_id = b_id;
  r.a_rotation_deg = a_rot;
  r.b_rotation_deg = b_rot;
  r.a_shape = shape(std::move(a_id), "part", rect(0, 0, 1, 1));
  r.b_shape = shape(std::move(b_id), "part", rect(0, 0, 1, 1));
  return r;
}

TEST(NfpKeys, ExactTexts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The exact id -1 is written as a bare number. Any difference, such as the trailing space in "-1
  // " or the id -2 below, gives a quoted string.
  EXPECT_EQ(make_nfp_key("-1", "p1", true, 0, 90),
            R"({"A":-1,"B":"p1","inside":true,"Arotation":0,"Brotation":90})");
  // Numbers carry 17 significant digits, enough to tell any two doubles apart, which is why 0.1
  // shows its rounding tail. The rotation -90 is folded to 270 first.
  EXPECT_EQ(
      make_nfp_key("-1 ", "p", false, 0.1, -90),
      R"({"A":"-1 ","B":"p","inside":false,"Arotation":0.10000000000000001,"Brotation":270})");
  EXPECT_EQ(make_nfp_key("-2", "a\x01\"\\\n", false, -0.0, 360),
            R"({"A":"-2","B":"a\u0001\"\\\n","inside":false,"Arotation":0,"Brotation":0})");
  // NaN is keyed as 0, and an angle 5e-10 short of a full turn folds onto 0 as well, so rounding
  // noise does not split an entry.
  EXPECT_EQ(make_nfp_key("a", "b", false, nan, 359.9999999995),
            make_nfp_key("a", "b", false, 0, 0));
  EXPECT_EQ(escape_nfp_key_text("\b\f\r\t\x1f\x7f\xc3\xa9"), "\"\\b\\f\\r\\t\\u001f\x7f\xc3\xa9\"");
  EXPECT_EQ(format_nfp_key_number(std::numeric_limits<double>::infinity()), "invalid");
  EXPECT_EQ(format_nfp_key_number(270.5), "270.5");
  EXPECT_EQ(format_nfp_key_number(1e-5), "1.0000000000000001e-05");
}

TEST(NfpKeys, SignatureAndFingerprint) {
  // The last point repeats the first and is dropped, so the signature counts 3 points, not 4.
  // Coordinates are written as hexadecimal floats, which lose no bits, and -0.0 is written like 0.
  const NfpShape s = shape("id7", "", {{3, 0}, {0, -0.0}, {1, 1}, {3, 0}});
  EXPECT_EQ(nfp_shape_signature(s),
            "3:id7|3|0x1.8000000000000p+1,0x0.0000000000000p+0;0x0.0000000000000p+0,"
            "0x0.0000000000000p+0;0x1.0000000000000p+0,0x1.0000000000000p+0;");
  EXPECT_EQ(nfp_shape_signature(shape("x", "", {})), "");
  EXPECT_EQ(nfp_shape_fingerprint(shape("x", "", {})), "");
  // FNV-1a (standard basis) of the signature in lower-case hex without leading zeros.
  const std::string fp = nfp_shape_fingerprint(s);
  EXPECT_EQ(fp, "f20ee2f1ddd7f9e");
  // Same identity (a name equal to the other's id) and points: same fingerprint.
  EXPECT_EQ(fp, nfp_shape_fingerprint(shape("other-id", "id7", s.points)));
  // The identity is the name when set: copies with different ids share a fingerprint.
  EXPECT_EQ(nfp_shape_fingerprint(shape("a#1", "a", rect(0, 0, 1, 1))),
            nfp_shape_fingerprint(shape("a#2", "a", rect(0, 0, 1, 1))));
  // Same id and same points, but the names differ, so the fingerprints must differ too.
  EXPECT_NE(nfp_shape_fingerprint(shape("a#1", "a", rect(0, 0, 1, 1))),
            nfp_shape_fingerprint(shape("a#1", "b", rect(0, 0, 1, 1))));
}

TEST(NfpCache, BatchCountersAndSharing) {
  NfpCache cache;
  EXPECT_EQ(resolve_nfp_batch(cache, {}).stats.requested, 0u);

  // Three requests for one geometry: the second differs in ids, the third in rotations that equal
  // 0 after folding. One is unique and generated, and the other two count as canonicalized.
  const std::vector<NfpRequest> batch = {outside("a#1", "b#1"), outside("a#2", "b#2"),
                                         outside("a#1", "b#1", 360, -0.0)};
  const NfpBatchResult first = resolve_nfp_batch(cache, batch);
  EXPECT_EQ(first.stats.requested, 3u);
  EXPECT_EQ(first.stats.unique, 1u);
  EXPECT_EQ(first.stats.canonicalized, 2u);
  EXPECT_EQ(first.stats.generated, 1u);
  EXPECT_EQ(first.stats.cache_hits, 0u);
  EXPECT_EQ(first.stats.cache_size, 1u);
  ASSERT_EQ(first.results.size(), 3u);
  EXPECT_TRUE(first.results[0].ok && first.results[0].generated && !first.results[0].shared);
  EXPECT_TRUE(first.results[1].ok && first.results[1].generated && first.results[1].shared);
  EXPECT_EQ(first.results[1].polygons, first.results[0].polygons);
  // A shared result takes over the polygons but keeps the key built from its own ids, so a caller
  // can still look it up by its own request.
  EXPECT_EQ(first.results[1].key, nfp_request_key(batch[1]));
  EXPECT_EQ(first.results[0].key, first.results[2].key);  // 360 and -0 fold onto 0
  EXPECT_GT(polygon_signed_area(first.results[0].polygons[0]), 0);

  // These ids were not in the first batch, yet the entry is found through the shapes. Such a hit
  // raises both cache_hits and canonical_hits, and is not counted as unique.
  const NfpBatchResult second = resolve_nfp_batch(cache, {outside("a#3", "b#3")});
  EXPECT_EQ(second.stats.cache_hits, 1u);
  EXPECT_EQ(second.stats.canonical_hits, 1u);
  EXPECT_EQ(second.stats.unique, 0u);
  EXPECT_TRUE(second.results[0].cache_hit && second.results[0].canonical_hit);
  EXPECT_FALSE(second.results[0].generated);

  // Other rotations are other entries: 270 and -90 share one.
  const NfpBatchResult turned =
      resolve_nfp_batch(cache, {outside("a", "b", 0, 270), outside("a", "b", 0, -90)});
  EXPECT_EQ(turned.stats.unique, 1u);
  EXPECT_EQ(turned.stats.canonicalized, 1u);
  EXPECT_EQ(turned.stats.cache_size, 2u);
  // Searching backwards from position 0 makes this a prefix test, which leaves the measured time
  // at the end of the line unchecked.
  EXPECT_EQ(format_nfp_batch_stats(turned.stats)
                .rfind("requested=2, unique=1, generated=1, cacheHits=0, canonicalHits=0, "
                       "canonicalized=1, cacheSize=2, generation_ms=",
                       0),
            0u);
}

TEST(NfpCache, FailuresTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  NfpRequest bad_rotation = outside("a", "b", nan, 0);
  NfpRequest bad_polygon = outside("a", "b");
  bad_polygon.b_shape.points = {{0, 0}, {1, 1}};
  NfpRequest triangle_sheet = inside("p", rect(0, 0, 1, 1));
  triangle_sheet.a_shape.points = {{0, 0}, {10, 0}, {0, 10}};
  NfpRequest mid_vertex_sheet = inside("p", rect(0, 0, 1, 1));
  // The outline is still a 10 x 20 rectangle, but the fast path looks at the vertices, and (5, 0)
  // is no corner of the bounding box.
  mid_vertex_sheet.a_shape.points = {{0, 0}, {5, 0}, {10, 0}, {10, 20}, {0, 20}};
  NfpRequest near_corner_sheet = inside("p", rect(0, 0, 1, 1));
  near_corner_sheet.a_shape.points = {{0.0005, 0}, {10, 0}, {10, 20}, {0, 20}};
  NfpRequest concave = outside("a", "b");
  concave.explore_concave = true;
  NfpRequest inside_concave = inside("p", rect(0, 0, 1, 1));
  inside_concave.explore_concave = true;

  struct Case {
    std::string name;
    NfpRequest request;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"nan rotation", bad_rotation, "invalid non-finite NFP rotation"},
      {"two-point part", bad_polygon, "invalid NFP input polygon"},
      {"triangular sheet", triangle_sheet,
       "inside NFP currently supports the SVGnest rectangle-bin fast path only"},
      {"sheet with a mid-edge vertex", mid_vertex_sheet,
       "inside NFP currently supports the SVGnest rectangle-bin fast path only"},
      {"sheet vertex 0.0005 off its corner", near_corner_sheet, ""},
      {"outside concave", concave,
       "outside concave orbit NFP is not implemented in the native cache layer"},
      {"inside concave", inside_concave, ""},
      {"part 1e-10 too wide", inside("p", rect(0, 0, 10 + 1e-10, 1)), ""},
      {"part 1e-6 too wide", inside("p", rect(0, 0, 10 + 1e-6, 1)),
       "NFP generation returned no polygons"},
  };
  // A new cache per case makes cache_size speak for this request alone: one entry after a success,
  // none after a failure.
  for (const Case& c : cases) {
    NfpCache cache;
    const NfpBatchResult r = resolve_nfp_batch(cache, {c.request});
    EXPECT_EQ(r.results[0].error, c.error) << c.name;
    EXPECT_EQ(r.results[0].ok, c.error.empty()) << c.name;
    EXPECT_EQ(r.stats.cache_size, c.error.empty() ? 1u : 0u) << c.name;
  }

  // A NaN rotation changes no counter and is keyed as rotation 0.
  NfpCache cache;
  // The counters are unsigned, so a sum of zero shows that none of the three moved: the request is
  // turned down before it is looked up or generated.
  const NfpBatchResult nan_batch = resolve_nfp_batch(cache, {bad_rotation});
  EXPECT_EQ(nan_batch.stats.unique + nan_batch.stats.cache_hits + nan_batch.stats.canonicalized,
            0u);
  // This key equals that of a valid request at rotation 0, so a key does not tell whether its
  // request succeeded; ok does.
  EXPECT_EQ(nan_batch.results[0].key, nfp_request_key(outside("a", "b")));

  // A failed generation is not cached: the next batch counts it as unique again.
  NfpCache failures;
  EXPECT_EQ(resolve_nfp_batch(failures, {concave}).stats.unique, 1u);
  const NfpBatchResult again = resolve_nfp_batch(failures, {concave});
  EXPECT_EQ(again.stats.unique, 1u);
  EXPECT_EQ(again.stats.cache_hits, 0u);

  // explore_concave keeps otherwise equal inside requests apart.
  NfpCache apart;
  // Ids, shapes and rotations are equal here, so two unique requests show that the flag itself
  // takes part in the sharing decision.
  const NfpBatchResult both =
      resolve_nfp_batch(apart, {inside("p", rect(0, 0, 1, 1)), inside_concave});
  EXPECT_EQ(both.stats.unique, 2u);
  EXPECT_EQ(both.stats.canonicalized, 0u);
}

TEST(NfpCache, InsideNfpOfARectangleSheet) {
  NfpCache cache;
  const NfpBatchResult r = resolve_nfp_batch(cache, {inside("p", rect(0, 0, 2, 3))});
  // Stops here on failure, since polygon 0 is read next. The expected region is 10 - 2 = 8 wide
  // and 20 - 3 = 17 long.
  ASSERT_TRUE(r.results[0].ok);
  // Positions of the part's first vertex keeping it on the 10 x 20 sheet.
  EXPECT_EQ(r.results[0].polygons[0], rect(0, 0, 8, 17));
  // Turned by 90 degrees about the origin: the part spans x in [-3, 0], y in [0, 2].
  const NfpBatchResult turned = resolve_nfp_batch(cache, {inside("p", rect(0, 0, 2, 3), 90)});
  ASSERT_TRUE(turned.results[0].ok);
  const PolygonBounds b = polygon_bounds(turned.results[0].polygons[0]);
  // The first vertex now sits at the part's right edge, so x runs from 0 + 3 = 3 to 10, and y ends
  // at 20 - 2 = 18. The tolerance allows for rounding in the rotation.
  EXPECT_NEAR(b.min_x, 3, 1e-12);
  EXPECT_NEAR(b.max_x, 10, 1e-12);
  EXPECT_NEAR(b.max_y, 18, 1e-12);
}

}  // namespace
}  // namespace ryn
