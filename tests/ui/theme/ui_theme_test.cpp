#include "ui/theme/ui_theme.h"

#include <gtest/gtest.h>

namespace {

TEST(UiTheme, RoleColours) {
  const std::pair<unsigned, unsigned> cases[] = {
      {0, 0x14171C},  {1, 0x171B20},  {10, 0xC8D0D8}, {16, 0xB8C7D6}, {17, 0xE5F7FF},
      {20, 0x9BA6B4}, {22, 0x3F7FD6}, {33, 0xFF6B6B}, {45, 0xFF6B6B}, {59, 0x061018},
      {60, 0x36A1FF}, {63, 0xE0525F}, {69, 0x9BA6B4}, {71, 0xDCDCDC}, {72, 0x080A0D},
  };
  for (const auto& [role, rgb] : cases) {
    const QColor color = ryn::ui_theme_color(role);
    ASSERT_TRUE(color.isValid()) << role;
    EXPECT_EQ(color.rgb() & 0xFFFFFFu, rgb) << role;
    EXPECT_EQ(color.alpha(), 255) << role;
  }
  EXPECT_FALSE(ryn::ui_theme_color(73).isValid());
  EXPECT_FALSE(ryn::ui_theme_color(~0u).isValid());
}

}  // namespace
