// The previews' image caches: every cache of a pool charges the previews' share of one
// source-image budget, the least-recently used image of any cache goes first, and what a lookup
// finds is always the image stored under the key.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "runtime/previews/preview_image_cache.h"

namespace ryn::gui::runtime {
namespace {

// An image of `pixels` pixels (4 bytes each) whose pixels tell it apart from other seeds.
qtui::PreviewImage image(std::uint32_t pixels, std::uint32_t seed) {
  qtui::PreviewImage out;
  out.width = static_cast<std::int32_t>(pixels);
  out.height = 1;
  out.stride = out.width * 4;
  out.pixels.assign(pixels, seed);
  return out;
}

TEST(PreviewImageCache, BudgetHoldsAndLeastRecentlyUsedImageOfAnyCacheGoes) {
  // 1000 bytes in all, 400 of them for the previews: four images of 100 bytes.
  auto budget = std::make_shared<SourceImageBudget>(1000, 400);
  ASSERT_TRUE(budget->try_charge(SourceImageHolder::sources, 600));  // a RIP holds the rest
  auto pool = std::make_shared<PreviewImagePool>(budget);
  PreviewImageCache details(pool);
  PreviewImageCache thumbs(pool);

  std::map<std::string, std::uint32_t> stored;  // key -> seed, everything ever stored
  auto put = [&](PreviewImageCache& cache, const std::string& key, std::uint32_t seed) {
    cache[key] = image(25, seed);
    stored[key] = seed;
    EXPECT_LE(budget->used(SourceImageHolder::previews), 400u) << key;
    EXPECT_LE(budget->used(), budget->limit()) << key;
    EXPECT_EQ(pool->bytes(), details.bytes() + thumbs.bytes());
    EXPECT_EQ(budget->used(SourceImageHolder::previews), pool->bytes());
  };
  put(details, "d1", 1);
  put(thumbs, "t1", 2);
  put(details, "d2", 3);
  put(thumbs, "t2", 4);
  ASSERT_NE(details.find("d1"), details.end());  // d1 used again: t1 is now the oldest
  put(details, "d3", 5);
  EXPECT_EQ(thumbs.count("t1"), 0u);
  EXPECT_EQ(details.count("d1"), 1u);
  put(thumbs, "t3", 6);  // d2 is the oldest now
  EXPECT_EQ(details.count("d2"), 0u);
  put(details, "d1", 7);  // replacing an image charges only the new one
  EXPECT_EQ(details.size() + thumbs.size(), 4u);

  // Whatever a lookup still finds is the image last stored under its key.
  for (PreviewImageCache* cache : {&details, &thumbs}) {
    for (const auto& [key, seed] : stored) {
      const auto it = cache->find(key);
      if (it == cache->end()) continue;
      EXPECT_EQ(it->second.pixels, image(25, seed).pixels) << key;
    }
  }

  // An image larger than the whole share is not kept, and the key's old image is gone too.
  EXPECT_FALSE(details.insert_or_assign("d3", image(101, 9)));
  EXPECT_EQ(details.count("d3"), 0u);
  EXPECT_LE(budget->used(SourceImageHolder::previews), 400u);

  // Erasing by prefix, clearing and destroying give every byte back.
  for (auto it = thumbs.begin(); it != thumbs.end();)
    it = it->first.rfind("t", 0) == 0 ? thumbs.erase(it) : std::next(it);
  EXPECT_EQ(thumbs.bytes(), 0u);
  {
    PreviewImageCache extra(pool);
    extra["x"] = image(25, 10);
    EXPECT_EQ(pool->bytes(), details.bytes() + 100);
  }
  EXPECT_EQ(pool->bytes(), details.bytes());
  details.clear();
  EXPECT_EQ(budget->used(SourceImageHolder::previews), 0u);
  EXPECT_EQ(budget->used(), 600u);
}

TEST(SourceImageBudget, EachHolderStaysInsideItsShare) {
  SourceImageBudget budget(1000, 250);
  EXPECT_EQ(budget.share(SourceImageHolder::previews), 250u);
  EXPECT_EQ(budget.share(SourceImageHolder::sources), 750u);
  EXPECT_TRUE(budget.try_charge(SourceImageHolder::sources, 750));
  EXPECT_FALSE(budget.try_charge(SourceImageHolder::sources, 1));
  EXPECT_TRUE(budget.try_charge(SourceImageHolder::previews, 250));
  EXPECT_FALSE(budget.try_charge(SourceImageHolder::previews, 1));
  EXPECT_EQ(budget.used(), 1000u);
  budget.release(SourceImageHolder::previews, 300);  // never below zero
  EXPECT_EQ(budget.used(SourceImageHolder::previews), 0u);
  EXPECT_FALSE(budget.try_charge(SourceImageHolder::previews, UINT64_MAX));
  EXPECT_EQ(SourceImageBudget(10, 50).share(SourceImageHolder::sources), 0u);
}

}  // namespace
}  // namespace ryn::gui::runtime
