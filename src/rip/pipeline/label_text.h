#pragma once

// One line of label text turned into an 8-bit coverage mask at the composition resolution.
// Used by the strip compositor for sheet and item labels and by the nozzle-check print.

#include <cstdint>
#include <string>
#include <vector>

namespace ryn {

struct LabelMask {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> coverage;  // width * height bytes, top row first; 0 no ink, 255 full
};

// Renders `text` white on black, anti-aliased, on one line, left- and top-aligned in a box of
// box_w x box_h pixels. The returned mask is as tall as the box and as wide as the text (at
// most the box width). Empty text gives an empty mask. Every failure throws std::runtime_error
// "Sheet annotation text rasterization failed: <detail>". An empty or invalid font family means
// "Arial"; font_px below 5 is raised to 5. Safe to call from several threads at once.
LabelMask render_label_mask(const std::string& text, const std::string& font_family, int font_px,
                            std::uint32_t box_w, std::uint32_t box_h, bool bold, bool italic,
                            bool underline);

// The rendering step behind render_label_mask (non-empty text, non-empty box).
LabelMask rasterize_label_text(const std::string& text, const std::string& font_family,
                               int font_px, std::uint32_t box_w, std::uint32_t box_h, bool bold,
                               bool italic, bool underline);

[[noreturn]] void throw_label_raster_error(const std::string& detail);

}  // namespace ryn
