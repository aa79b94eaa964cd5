/*
 * Builds threshold masks by ranking the pixels of a wrap-around tile one at a time, and packs
 * finished masks into a checksummed binary file. generate_blue_noise_mask checks its arguments and
 * hands them to VoidAndCluster, which keeps a pattern of ones and zeros and an integer energy per
 * pixel. Selector reads those vectors by reference but caches the best pixel per tile, so a change
 * to either needs a refresh or a new Selector before the next pick. Seeded draws settle the
 * starting pattern and ties, which makes their order part of the result.
 */
#include "bnmask_generator.h"

#include "core/hash.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace ryn::bnmask {
namespace {

constexpr std::int32_t kWeightScale = 1 << 16;
constexpr std::uint32_t kTileSide = 8;  // selection tiles: an energy update rescans at most 3 x 3
// Marks a tile without candidates. Real keys stay above it: even at sigma 8 the kernel sums to
// about 26 million, so energies fit well inside 32 bits.
constexpr std::int64_t kNoKey = std::numeric_limits<std::int64_t>::min();

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// exp(-x) for x >= 0 with basic IEEE operations only (no libm), so that the rounded integer weights
// cannot differ between C libraries: exp(-x) = exp(-x / 1024)^1024, the small power by its series.
double exp_neg(double x) {
  // The division by 1024 and the ten squarings below belong together, since 2^10 = 1024. The small
  // y is what lets twelve series terms suffice.
  const double y = x / 1024.0;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k <= 12; ++k) {
    term = term * (-y) / k;
    sum = sum + term;
  }
  for (int k = 0; k < 10; ++k) sum = sum * sum;
  return sum;
}

// Picks the pixel of largest key among the candidates of one kind (ones or zeros) through a tree of
// per-tile maxima. A key is (energy << 32 | priority) for the tightest cluster among ones and
// (-energy << 32 | priority) for the largest void among zeros, so equal energies are decided by the
// seeded priority alone.
class Selector {
 public:
  Selector(std::uint32_t w, std::uint32_t h, bool ones, const std::vector<std::uint8_t>& pattern,
           const std::vector<std::int32_t>& energy, const std::vector<std::uint32_t>& prio)
      : w_(w), h_(h), ones_(ones), pattern_(pattern), energy_(energy), prio_(prio) {
    tiles_x_ = (w + kTileSide - 1) / kTileSide;
    tiles_y_ = (h + kTileSide - 1) / kTileSide;
    // Node n has children 2n and 2n + 1, the root is node 1 and the leaves start at leaves_. A
    // 1024 x 1024 mask has 128 x 128 = 16384 tiles, so a refresh climbs 14 levels. Padding leaves
    // keep kNoKey and never beat a real candidate. With a single tile the leaf is the root and no
    // pull runs.
    leaves_ = std::bit_ceil(static_cast<std::size_t>(tiles_x_) * tiles_y_);
    key_.assign(2 * leaves_, kNoKey);
    idx_.assign(2 * leaves_, 0);
    for (std::uint32_t ty = 0; ty < tiles_y_; ++ty)
      for (std::uint32_t tx = 0; tx < tiles_x_; ++tx) scan_leaf(tx, ty);
    for (std::size_t n = leaves_ - 1; n >= 1; --n) pull(n);
  }

  bool empty() const { return key_[1] == kNoKey; }
  // Meaningful only while a candidate remains, because an empty tree also yields index 0. run()
  // keeps to this by counting its picks.
  std::uint32_t best() const { return idx_[1]; }

  void refresh(std::uint32_t tx, std::uint32_t ty) {
    std::size_t n = scan_leaf(tx, ty);
    for (n >>= 1; n >= 1; n >>= 1) pull(n);
  }

 private:
  std::size_t scan_leaf(std::uint32_t tx, std::uint32_t ty) {
    std::int64_t best = kNoKey;
    std::uint32_t best_i = 0;
    const std::uint32_t x1 = std::min(w_, (tx + 1) * kTileSide);
    const std::uint32_t y1 = std::min(h_, (ty + 1) * kTileSide);
    const std::uint8_t want = ones_ ? 1 : 0;
    for (std::uint32_t y = ty * kTileSide; y < y1; ++y) {
      std::uint32_t i = y * w_ + tx * kTileSide;
      for (std::uint32_t x = tx * kTileSide; x < x1; ++x, ++i) {
        if (pattern_[i] != want) continue;
        const std::int64_t e = ones_ ? energy_[i] : -static_cast<std::int64_t>(energy_[i]);
        // Multiplying keeps the sign of a negative energy, and the 32-bit priority fills the low
        // half without reaching the energy. Among zeros, energy 90 beats 100 because -90 is
        // larger, whatever the priorities are.
        const std::int64_t key = e * (std::int64_t{1} << 32) + prio_[i];
        // The strict comparison keeps the earlier pixel when energy and priority are both equal;
        // pull() likewise keeps the left child, so even full ties resolve the same way each time.
        if (key > best) {
          best = key;
          best_i = i;
        }
      }
    }
    const std::size_t leaf = leaves_ + static_cast<std::size_t>(ty) * tiles_x_ + tx;
    key_[leaf] = best;
    idx_[leaf] = best_i;
    return leaf;
  }

  void pull(std::size_t n) {
    const std::size_t a = 2 * n;
    const std::size_t b = a + 1;
    const std::size_t s = key_[b] > key_[a] ? b : a;
    key_[n] = key_[s];
    idx_[n] = idx_[s];
  }

  std::uint32_t w_, h_;
  bool ones_;
  const std::vector<std::uint8_t>& pattern_;
  const std::vector<std::int32_t>& energy_;
  const std::vector<std::uint32_t>& prio_;
  std::uint32_t tiles_x_ = 0, tiles_y_ = 0;
  std::size_t leaves_ = 0;
  std::vector<std::int64_t> key_;
  std::vector<std::uint32_t> idx_;
};

class VoidAndCluster {
 public:
  VoidAndCluster(std::uint32_t w, std::uint32_t h, float sigma, std::uint64_t seed)
      : w_(w), h_(h), n_(std::size_t{w} * h) {
    // The kernel reaches while its integer weight is non-zero, at most 4 sigma.
    const auto cap = static_cast<std::int32_t>(4.0f * sigma + 1.0f);
    // For sigma 1.5 the cap is 7 and the weight at distance 7 still rounds to 1, so r_ becomes 7
    // and the kernel is 15 x 15.
    r_ = 1;
    while (r_ < cap && gaussian_weight(sigma, std::int64_t{r_ + 1} * (r_ + 1)) > 0) ++r_;
    const std::int32_t side = 2 * r_ + 1;
    kernel_.resize(static_cast<std::size_t>(side) * side);
    for (std::int32_t dy = -r_; dy <= r_; ++dy)
      for (std::int32_t dx = -r_; dx <= r_; ++dx)
        kernel_[(dy + r_) * side + (dx + r_)] = gaussian_weight(sigma, dx * dx + dy * dy);
    // Entry i holds column i - r_ wrapped into the tile, so px + dx with dx from 0 to 2 * r_ needs
    // no further arithmetic. With w = 8 and r_ = 7, entry 0 is column -7, which wraps to 1. The
    // radius must be final before these tables are sized.
    wrap_x_.resize(w + 2 * r_);
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(wrap_x_.size()); ++i)
      wrap_x_[i] = static_cast<std::uint32_t>(((i - r_) % w + w) % w);
    wrap_y_.resize(h + 2 * r_);
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(wrap_y_.size()); ++i)
      wrap_y_[i] = static_cast<std::uint32_t>(((i - r_) % h + h) % h);
    // One generator feeds the priorities first and the shuffle second. Swapping the two, or adding
    // a draw between them, changes the mask for every seed.
    std::uint64_t state = seed;
    prio_.resize(n_);
    for (auto& p : prio_) p = static_cast<std::uint32_t>(splitmix64(state) >> 32);
    // The initial pattern: about a tenth of the pixels, picked by a seeded shuffle.
    std::vector<std::uint32_t> order(n_);
    for (std::size_t i = 0; i < n_; ++i) order[i] = static_cast<std::uint32_t>(i);
    for (std::size_t i = n_ - 1; i > 0; --i) std::swap(order[i], order[splitmix64(state) % (i + 1)]);
    // At least one pixel is set even below ten pixels, and the minimum of two pixels leaves at
    // least one zero to swap with.
    initial_ones_ = std::max<std::size_t>(1, n_ / 10);
    pattern_.assign(n_, 0);
    for (std::size_t i = 0; i < initial_ones_; ++i) pattern_[order[i]] = 1;
    tile_mark_x_.assign((w + kTileSide - 1) / kTileSide, 0);
    tile_mark_y_.assign((h + kTileSide - 1) / kTileSide, 0);
  }

  std::vector<std::uint8_t> run() {
    recompute_energy();
    relax_initial_pattern();
    const std::vector<std::uint8_t> initial = pattern_;
    std::vector<std::uint32_t> rank(n_, 0);

    // Ranks below the initial count: repeatedly remove the tightest cluster.
    {
      Selector ones(w_, h_, true, pattern_, energy_, prio_);
      // Counting down gives the first pixel removed the highest rank of this phase. With 100
      // pixels, 10 start as ones and get ranks 9 to 0; the second phase hands out 10 to 99, so
      // each rank occurs once.
      for (std::size_t count = initial_ones_; count > 0; --count) {
        const std::uint32_t p = ones.best();
        flip(p, ones, nullptr);
        rank[p] = static_cast<std::uint32_t>(count - 1);
      }
    }
    // Ranks from the initial count up: fill the largest void. Past one half this picks the zero with
    // the most zeros around it, which is the tightest cluster of the inverted pattern.
    pattern_ = initial;
    // The removal phase has cleared the pattern and its energies, so both are restored before the
    // new Selector scans them.
    recompute_energy();
    {
      Selector zeros(w_, h_, false, pattern_, energy_, prio_);
      for (std::size_t count = initial_ones_; count < n_; ++count) {
        const std::uint32_t p = zeros.best();
        flip(p, zeros, nullptr);
        rank[p] = static_cast<std::uint32_t>(count);
      }
    }
    std::vector<std::uint8_t> mask(n_);
    for (std::size_t i = 0; i < n_; ++i)
      mask[i] = static_cast<std::uint8_t>(std::uint64_t{rank[i]} * 256 / n_);
    return mask;
  }

 private:
  void recompute_energy() {
    energy_.assign(n_, 0);
    for (std::size_t i = 0; i < n_; ++i)
      if (pattern_[i]) add_kernel(static_cast<std::uint32_t>(i), +1);
  }

  // Swaps the tightest cluster into the largest void until the pattern is stable.
  void relax_initial_pattern() {
    Selector ones(w_, h_, true, pattern_, energy_, prio_);
    Selector zeros(w_, h_, false, pattern_, energy_, prio_);
    // Convergence is normal long before this bound; it only guards against a cycle.
    const std::size_t max_swaps = 4 * n_;
    for (std::size_t s = 0; s < max_swaps; ++s) {
      const std::uint32_t p = ones.best();
      // Both trees are refreshed because each flip moves a pixel from one kind to the other and
      // changes the energies around it. If p was the last one, the ones tree is empty until q is
      // set, and it is not asked in between.
      flip(p, ones, &zeros);
      const std::uint32_t q = zeros.best();
      // The hole left by p is itself the largest void, so no swap would help. Putting p back
      // restores the number of ones that run() relies on.
      if (q == p) {
        flip(p, ones, &zeros);
        return;
      }
      flip(q, ones, &zeros);
    }
  }

  // Integer weights make removal the exact inverse of addition, so incremental updates leave no
  // rounding residue. On a tile narrower than the kernel a pixel is reached more than once and
  // collects each wrapped weight.
  void add_kernel(std::uint32_t p, std::int32_t sign) {
    const std::uint32_t px = p % w_;
    const std::uint32_t py = p / w_;
    const std::int32_t side = 2 * r_ + 1;
    for (std::int32_t dy = 0; dy < side; ++dy) {
      std::int32_t* row = &energy_[std::size_t{wrap_y_[py + dy]} * w_];
      const std::int32_t* k = &kernel_[dy * side];
      for (std::int32_t dx = 0; dx < side; ++dx) row[wrap_x_[px + dx]] += sign * k[dx];
    }
  }

  void flip(std::uint32_t p, Selector& a, Selector* b) {
    // The sign must be read before the toggle. Pattern and energy must both be updated before the
    // refreshes below, which rescan them.
    const std::int32_t sign = pattern_[p] ? -1 : +1;
    pattern_[p] ^= 1;
    add_kernel(p, sign);
    const std::uint32_t px = p % w_;
    const std::uint32_t py = p / w_;
    // A new stamp invalidates all earlier tile marks without clearing the arrays. Marks start at 0
    // and the first stamp is 1, so each touched tile column and row is listed once, even when the
    // kernel wraps.
    ++stamp_;
    tx_.clear();
    ty_.clear();
    for (std::int32_t d = 0; d <= 2 * r_; ++d) {
      const std::uint32_t tx = wrap_x_[px + d] / kTileSide;
      if (tile_mark_x_[tx] != stamp_) tile_mark_x_[tx] = stamp_, tx_.push_back(tx);
      const std::uint32_t ty = wrap_y_[py + d] / kTileSide;
      if (tile_mark_y_[ty] != stamp_) tile_mark_y_[ty] = stamp_, ty_.push_back(ty);
    }
    for (std::uint32_t ty : ty_)
      for (std::uint32_t tx : tx_) {
        a.refresh(tx, ty);
        if (b) b->refresh(tx, ty);
      }
  }

  std::uint32_t w_, h_;
  std::size_t n_;
  std::int32_t r_ = 1;
  std::vector<std::int32_t> kernel_;
  std::vector<std::uint32_t> wrap_x_, wrap_y_;
  std::vector<std::uint32_t> prio_;
  std::vector<std::uint8_t> pattern_;
  std::vector<std::int32_t> energy_;
  std::size_t initial_ones_ = 1;
  std::vector<std::uint64_t> tile_mark_x_, tile_mark_y_;
  std::uint64_t stamp_ = 0;
  std::vector<std::uint32_t> tx_, ty_;
};

// Writes the low byte first whatever the host's byte order: 1024 becomes 00 04 00 00.
void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::uint64_t mask_seed(std::uint32_t index) {
  // The multiplier is odd and the mixing is reversible, so different indices give different seeds.
  std::uint64_t state = 0x424D534B00000000ULL ^ (std::uint64_t{index} * 0x2545F4914F6CDD1DULL);
  return splitmix64(state);
}

std::int32_t gaussian_weight(float sigma, std::int64_t d2) {
  const double s = sigma;
  const double e = exp_neg(static_cast<double>(d2) / (2.0 * s * s));
  // Adding 0.5 before the cast rounds to nearest. Distance 0 gives 65536, and sigma 1.5 with d2 =
  // 1 gives 52477.
  return static_cast<std::int32_t>(e * kWeightScale + 0.5);
}

std::vector<std::uint8_t> generate_blue_noise_mask(std::uint32_t w, std::uint32_t h, float sigma,
                                                   std::uint64_t seed) {
  // The upper bound keeps pixel indices and ranks within 32 bits; the product is taken in size_t
  // so that it does not wrap first.
  if (w == 0 || h == 0 || std::size_t{w} * h < 2 || std::size_t{w} * h > (std::size_t{1} << 31))
    throw std::invalid_argument("bnmask: tile must hold 2 to 2^31 pixels");
  // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
  if (!(sigma >= 0.25f && sigma <= 8.0f))
    throw std::invalid_argument("bnmask: sigma must lie within 0.25..8");
  return VoidAndCluster(w, h, sigma, seed).run();
}

std::string mask_file_name(std::uint32_t version, std::uint32_t w, std::uint32_t h,
                           std::uint32_t count, float sigma) {
  // Sigma enters the name in tenths, truncated: 1.5 gives 15.
  const auto s = static_cast<std::int64_t>(sigma * 10.0f);
  return "bnmask_v" + std::to_string(version) + "_" + std::to_string(w) + "x" + std::to_string(h) +
         "_m" + std::to_string(count) + "_sg" + std::to_string(s) + ".bin";
}

std::vector<std::uint8_t> encode_mask_file(std::uint32_t w, std::uint32_t h, std::uint32_t count,
                                           float sigma, std::uint32_t version,
                                           const std::vector<std::uint8_t>& payload) {
  // Zero-filling covers header bytes 28 to 47, which nothing below writes.
  std::vector<std::uint8_t> out(56 + payload.size(), 0);
  std::memcpy(out.data(), "BMSK", 4);
  put_u32(&out[4], 5);
  put_u32(&out[8], w);
  put_u32(&out[12], h);
  put_u32(&out[16], count);
  put_u32(&out[20], std::bit_cast<std::uint32_t>(sigma));
  put_u32(&out[24], version);
  // The hash covers the payload alone, so header fields do not affect it. It sits in bytes 48 to
  // 55, low byte first, directly before the payload.
  const std::uint64_t hash =
      fnv1a64_bytes(payload.data(), payload.size(), kFnv1a64StandardBasis);
  for (int i = 0; i < 8; ++i) out[48 + i] = static_cast<std::uint8_t>(hash >> (8 * i));
  std::memcpy(out.data() + 56, payload.data(), payload.size());
  return out;
}

}  // namespace ryn::bnmask
