/*
 * Checks the blue-noise mask files from their bytes up to the lookups of MaskCache. The first
 * tests read the prebuilt files and test header, checksum, level counts and noise quality. The
 * middle ones pin the generator, the file names and the parameter limits. The fixture then writes
 * tiny files of known content into a temporary folder, to test wrapping lookups and the refusal of
 * damaged files. A cache loads in its constructor, so failures show up as exceptions:
 * invalid_argument for bad parameters, runtime_error when no valid file is found.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/hash.h"
#include "rip/engine/mask_cache.h"
#include "rip/engine/test_masks.h"
#include "support/file_bytes.h"

namespace ryn {
namespace {

// Reads a little-endian word; the caller must make sure that four bytes exist at `at`. The top
// byte is widened to unsigned first, because shifting an int by 24 could reach the sign bit.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

TEST(MaskFiles, BuildWritesTheThreeDefaultFilesWithExactHeaders) {
  for (std::uint32_t count : {6u, 9u, 12u}) {
    MaskCacheParams p;
    p.n_masks = count;
    const auto path = std::filesystem::path(QELVO_MASK_CACHE_DIR) / mask_file_name(p);
    const auto bytes = qelvo_test::read_all_bytes(path);
    // A fatal check, since the reads below index the buffer without bounds checks. Six masks make
    // 56 + 6 x 1048576 = 6291512 bytes.
    ASSERT_EQ(bytes.size(), 56u + 1024u * 1024u * count) << path;
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "BMSK");
    EXPECT_EQ(u32(bytes, 4), 5u);
    EXPECT_EQ(u32(bytes, 8), 1024u);
    EXPECT_EQ(u32(bytes, 12), 1024u);
    EXPECT_EQ(u32(bytes, 16), count);
    // The header stores the bit pattern of the float, not a rounded decimal.
    EXPECT_EQ(std::bit_cast<float>(u32(bytes, 20)), 1.5f);
    EXPECT_EQ(u32(bytes, 24), 5u);
    std::uint64_t sum = 0;
    // Each byte is widened to 64 bits before shifts of up to 56. The checksum covers only the
    // payload after the 56 header bytes.
    for (int i = 0; i < 8; ++i) sum |= std::uint64_t{bytes[48 + i]} << (8 * i);
    EXPECT_EQ(sum, fnv1a64_bytes(bytes.data() + 56, bytes.size() - 56, kFnv1a64StandardBasis));
    // Every threshold level occurs equally often in every mask.
    for (std::uint32_t m = 0; m < count; ++m) {
      std::vector<std::uint32_t> hist(256, 0);
      const std::uint8_t* mask = bytes.data() + 56 + std::size_t{m} * 1024 * 1024;
      for (std::size_t i = 0; i < 1024 * 1024; ++i) ++hist[mask[i]];
      // 1024 x 1024 pixels over 256 levels gives 4096 of each, so a tint's average coverage is
      // exact.
      for (int t = 0; t < 256; ++t) ASSERT_EQ(hist[t], 4096u) << "mask " << m << " level " << t;
    }
    const MaskCache cache(p, QELVO_MASK_CACHE_DIR);
    EXPECT_TRUE(cache.ready());
    EXPECT_EQ(cache.checksum(), sum);
  }
}

// Dots of a flat tint at `fraction` counted in 16 x 16 windows: blue noise spreads them far more
// evenly than independent random dots (binomial variance).
TEST(MaskFiles, MasksAreBlueNoiseAndIndependent) {
  MaskCacheParams p;
  p.n_masks = 6;
  const MaskCache cache(p, QELVO_MASK_CACHE_DIR);
  for (double fraction : {0.125, 0.25, 0.5}) {
    // At 0.5 the limit is 127.5, so levels 0 to 127 make dots: 128 of 256, exactly half. The other
    // two fractions also hit a whole number of levels (32 and 64), which is why the mean can be
    // held to 0.01.
    const double limit = 255.0 * fraction;
    for (int m = 0; m < 6; ++m) {
      double sum = 0, sum2 = 0;
      int windows = 0;
      for (int wy = 0; wy < 1024; wy += 16)
        for (int wx = 0; wx < 1024; wx += 16) {
          int dots = 0;
          for (int y = wy; y < wy + 16; ++y)
            for (int x = wx; x < wx + 16; ++x) dots += cache.threshold(m, x, y) < limit ? 1 : 0;
          sum += dots;
          sum2 += double(dots) * dots;
          ++windows;
        }
      const double mean = sum / windows;
      const double var = sum2 / windows - mean * mean;
      EXPECT_NEAR(mean, 256 * fraction, 0.01);
      // For 0.5 the binomial variance is 256 x 0.5 x 0.5 = 64, so the windows may vary by less
      // than 6.4.
      EXPECT_LT(var, 0.1 * 256 * fraction * (1 - fraction)) << "mask " << m << " at " << fraction;
    }
  }
  for (int a = 0; a < 6; ++a)
    for (int b = a + 1; b < 6; ++b) {
      // Sums for the Pearson correlation of two masks, over each unordered pair once. The products
      // add up to far more than 32 bits hold, but stay exact in a double.
      double sa = 0, sb = 0, sab = 0, saa = 0, sbb = 0;
      const double n = 1024.0 * 1024.0;
      for (int y = 0; y < 1024; ++y) {
        const std::uint8_t* ra = cache.mask_row(a, y);
        const std::uint8_t* rb = cache.mask_row(b, y);
        for (int x = 0; x < 1024; ++x) {
          sa += ra[x], sb += rb[x], sab += double(ra[x]) * rb[x];
          saa += double(ra[x]) * ra[x], sbb += double(rb[x]) * rb[x];
        }
      }
      const double cov = sab / n - sa / n * sb / n;
      const double r = cov / std::sqrt((saa / n - sa / n * sa / n) * (sbb / n - sb / n * sb / n));
      EXPECT_LT(std::abs(r), 0.01) << a << " vs " << b;
    }
}

TEST(MaskFiles, GeneratorIsDeterministicPerSeed) {
  const auto a = bnmask::generate_blue_noise_mask(32, 24, 1.5f, bnmask::mask_seed(3));
  EXPECT_EQ(a, bnmask::generate_blue_noise_mask(32, 24, 1.5f, bnmask::mask_seed(3)));
  EXPECT_NE(a, bnmask::generate_blue_noise_mask(32, 24, 1.5f, bnmask::mask_seed(4)));
  EXPECT_EQ(bnmask::mask_file_name(5, 1024, 1024, 6, 1.5f), "bnmask_v5_1024x1024_m6_sg15.bin");
}

TEST(MaskCache, FileNames) {
  MaskCacheParams p;
  EXPECT_EQ(mask_file_name(p), "bnmask_v5_1024x1024_m6_sg15.bin");
  p.n_masks = 9;
  EXPECT_EQ(mask_file_name(p), "bnmask_v5_1024x1024_m9_sg15.bin");
  p.sigma = 1.25f;
  // The name holds sigma in whole tenths: 1.25 gives 12 and 0.05 gives 0. Different sigmas can
  // therefore share a name, and only the bits in the header tell their files apart.
  EXPECT_EQ(mask_file_name(p), "bnmask_v5_1024x1024_m9_sg12.bin");
  p.sigma = 0.05f;
  EXPECT_EQ(mask_file_name(p), "bnmask_v5_1024x1024_m9_sg0.bin");
}

TEST(MaskCache, ParameterErrors) {
  struct Case {
    std::uint32_t w, h, n;
    float sigma;
    const char* text;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The rows sit close to the limits: 8192 x 8192 x 9 is refused while 8 masks pass below, and
  // sigma 64.5 is refused while 64 passes.
  const Case cases[] = {
      {0, 4, 1, 1.5f, "MaskCache: tile_w/tile_h/n_masks must be > 0"},
      {4, 4, 0, 1.5f, "MaskCache: tile_w/tile_h/n_masks must be > 0"},
      {2147483648u, 1, 1, 1.5f, "MaskCache: dimensions exceed supported range"},
      {8192, 8192, 9, 1.5f, "MaskCache: requested cache is too large"},
      {1, 1, 1, 1.5f, "MaskCache: tile must contain at least two pixels"},
      {4, 4, 1, 0.0f, "MaskCache: sigma must be finite and within supported range"},
      {4, 4, 1, -1.0f, "MaskCache: sigma must be finite and within supported range"},
      {4, 4, 1, inf, "MaskCache: sigma must be finite and within supported range"},
      {4, 4, 1, std::nanf(""), "MaskCache: sigma must be finite and within supported range"},
      {4, 4, 1, 64.5f, "MaskCache: sigma must be finite and within supported range"},
  };
  for (const auto& c : cases) {
    MaskCacheParams p{c.w, c.h, c.n, c.sigma, 5};
    try {
      // Bad parameters must be refused before the folder is searched. A runtime_error from the
      // search would not match the handler below and would fail the test.
      MaskCache cache(p, "/nonexistent");
      ADD_FAILURE() << c.text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  // Accepted parameters get as far as the search (and fail there with a runtime error).
  for (auto p : {MaskCacheParams{2, 1, 1, 1.5f, 5}, MaskCacheParams{8192, 8192, 8, 1.5f, 5},
                 MaskCacheParams{4, 4, 1, 64.0f, 5}})
    EXPECT_THROW(MaskCache(p, "/nonexistent"), std::runtime_error);
}

// Two masks of 4 x 3 make 24 payload bytes with the distinct values 0, 10 up to 230, so a lookup
// identifies the byte it read. The file is named by mask_file_name, as the cache looks for that
// name.
class MaskFileFixture : public ::testing::Test {
 protected:
  test::TempFolder dir{"maskfile"};
  MaskCacheParams params{4, 3, 2, 1.5f, 5};
  std::vector<std::uint8_t> payload = std::vector<std::uint8_t>(24);
  std::filesystem::path file() const { return dir.path() / mask_file_name(params); }
  void SetUp() override {
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 10);
  }
  std::vector<std::uint8_t> good() const { return bnmask::encode_mask_file(4, 3, 2, 1.5f, 5, payload); }
};

TEST_F(MaskFileFixture, LoadsAndLooksUpWithWrapping) {
  auto bytes = good();
  for (int i = 28; i < 48; ++i) bytes[i] = 0xAB;  // reserved bytes are not examined
  bytes.push_back(7);                               // nor trailing bytes
  test::write_bytes(file(), bytes);
  const MaskCache c(params, dir.path().string());
  ASSERT_TRUE(c.ready());
  EXPECT_EQ(c.threshold(0, 1, 2), payload[2 * 4 + 1]);
  EXPECT_EQ(c.threshold(1, 3, 0), payload[12 + 3]);
  // Negative indexes wrap upwards: mask -1 is 1, x -1 is 3 and y -1 is 2, which is the last
  // payload byte, 23.
  EXPECT_EQ(c.threshold(-1, -1, -1), payload[12 + 2 * 4 + 3]);  // opposite sides, last mask
  EXPECT_EQ(c.threshold(2, 0, 0), payload[0]);                 // m = N reads mask 0
  EXPECT_EQ(c.threshold(0, 4, 3), c.threshold(0, 0, 0));       // not powers of two: remainders
  // These compare pointers, so wrapped rows must be the same memory and not just equal bytes.
  EXPECT_EQ(c.mask_row(1, -1), c.mask_row(1, 2));
  EXPECT_EQ(c.mask_row(3, 1), c.mask_row(1, 1));
  const MaskPhase phase{5, -4};
  // Row 1 with phase -4 is -3, which wraps to row 0. The x phase does not move the returned
  // pointer, so whoever walks the row has to add it.
  EXPECT_EQ(c.mask_row_with_phase(0, 1, phase), c.mask_row(0, 0));
  // x is 2 + 5 = 7, which wraps to 3, and y wraps to 0.
  EXPECT_EQ(c.threshold_with_phase(1, 2, 1, phase), c.threshold(1, 3, 0));
}

TEST_F(MaskFileFixture, RejectsDamagedFilesAndListsEverySearchedPath) {
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
    std::size_t truncate;
  };
  // A nonzero last number cuts the file to that length: 40 ends inside the 56-byte header, 70
  // inside the payload, which ends at 80. The other rows change one byte.
  const Case cases[] = {
      {"magic", 0, 'X', 0},        {"format", 4, 4, 0},     {"width", 8, 5, 0},
      {"mask count", 16, 3, 0},    {"sigma last bit", 20, 0x01, 0}, {"version", 24, 6, 0},
      {"checksum", 48, 0x00, 0},   {"payload byte", 60, 0xEE, 0},
      {"short header", 0, 0, 40},  {"short payload", 0, 0, 70},
  };
  for (const auto& c : cases) {
    auto bytes = good();
    // Sigma is changed by flipping its lowest bit, the smallest difference a float can have, so
    // the comparison must be exact.
    if (c.truncate) bytes.resize(c.truncate);
    else if (c.what == std::string("sigma last bit")) bytes[c.at] ^= c.value;
    else bytes[c.at] = bytes[c.at] == c.value ? static_cast<std::uint8_t>(c.value + 1) : c.value;
    test::write_bytes(file(), bytes);
    try {
      MaskCache cache(params, dir.path().string());
      ADD_FAILURE() << c.what;
    } catch (const std::runtime_error& e) {
      // Every kind of damage gives the same text, which lists the path tried and not the reason.
      EXPECT_EQ(std::string(e.what()),
                "MaskCache: required blue-noise mask resource missing or invalid: \"" +
                    mask_file_name(params) + "\". Searched: " + file().string() +
                    ". Install or bundle bn_cache; runtime mask generation is disabled.")
          << c.what;
    }
  }
}

TEST(MaskCache, DefaultSearchListsProgramAndRoamingFolders) {
  MaskCacheParams p{6, 5, 1, 1.5f, 5};
  const auto folders = MaskCache::default_search_folders();
  ASSERT_FALSE(folders.empty());
  try {
    MaskCache cache(p, "");
    FAIL();
  } catch (const std::runtime_error& e) {
    const std::string text = e.what();
    // The searched paths can be seen only in the exception text. The leading space ties each match
    // to the start of a listed path.
    for (const auto& f : folders) EXPECT_NE(text.find(" " + (f / mask_file_name(p)).string()), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace ryn
