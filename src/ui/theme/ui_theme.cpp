/*
 * Looks colours up in a constant table indexed by role and unpacks each into a QColor. The
 * position in the table is the role number, so inserting or removing a value in the middle would
 * shift the colours of the roles after it.
 */
#include "ui/theme/ui_theme.h"

#include <array>
#include <cstdint>

namespace ryn {
namespace {

// 0xRRGGBB by role. Roles 20 and 69, and 33 and 45, share a colour on purpose: each caller keeps
// its own role so one can change alone.
constexpr std::array<std::uint32_t, kUiThemeRoleCount> kRoleColors = {
    0x14171C, 0x171B20, 0x0D1115, 0x11151A, 0x1D2228, 0x242A31, 0x2C333B, 0x2B323A,  // 0-7
    0x3A4149, 0xEEF4FB, 0xC8D0D8, 0x8F99A3, 0x7F8B96, 0x65717E, 0xFFFFFF, 0x111820,  // 8-15
    0xB8C7D6, 0xE5F7FF, 0x96AEC4, 0x34404A, 0x9BA6B4, 0xDC5050, 0x3F7FD6, 0x356FBD,  // 16-23
    0x26384D, 0x71BEFF, 0xEEF6FF, 0x4F8EDB, 0x1D7BBE, 0x5CA7FF, 0x3A2027, 0x56303A,  // 24-31
    0xFF9B9B, 0xFF6B6B, 0x3FB950, 0x20262B, 0xCFE8A8, 0xC2CCD6, 0xA8B2BD, 0x5F8DA8,  // 32-39
    0x1F2C3B, 0x294E70, 0x2F4A69, 0xD7DDE8, 0xD6E8F8, 0xFF6B6B, 0xFFC659, 0x5AD691,  // 40-47
    0xBDD8EF, 0x53606D, 0x8EA4B8, 0x77ACE0, 0x5395DE, 0x21282F, 0x738291, 0x181D22,  // 48-55
    0xCDD6DE, 0xB9BEC4, 0x3F464E, 0x061018, 0x36A1FF, 0x8E74FF, 0xF59E0B, 0xE0525F,  // 56-63
    0x8792A0, 0x272F38, 0x525C68, 0x7D8996, 0x5A6470, 0x9BA6B4, 0x919AA6, 0xDCDCDC,  // 64-71
    0x080A0D,                                                                        // 72
};

}  // namespace

QColor ui_theme_color(unsigned role) {
  // The role is unsigned, so a negative number passed by mistake wraps to a large one and is
  // refused here too.
  if (role >= kUiThemeRoleCount) return QColor();
  const std::uint32_t rgb = kRoleColors[role];
  // Role 34, for example, holds 0x3FB950 and gives red 63, green 185, blue 80.
  return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                static_cast<int>(rgb & 0xFF));
}

}  // namespace ryn
