#pragma once

// What both ways of ripping one sheet share (the streaming strips and the full-buffer path): the
// sheet's strip geometry, its channels and white handling, and the objects doing the work, all
// owned by the sheet RIP.

#include <cstdint>
#include <vector>

namespace ryn {

class HosonWriter;
class RipEngine;
class StageHashProbe;
class StreamRip;
class StripCompositor;
class ThreadPool;
struct StreamRipProfile;

struct SheetRunContext {
  const StreamRip* rip = nullptr;  // cancel query and progress
  std::uint32_t strip_h_px = 1024;
  std::uint32_t src_dpi = 300;
  std::uint32_t y_dpi = 0;
  std::uint64_t strip_count = 0;
  std::vector<std::uint32_t> channels;
  bool needs_occupancy = false;
  bool device_choke = false;
  bool light_protection = false;
  float lightness_threshold = 85.0f;
  bool hybrid = false;
  bool parallel_channels = false;
  ThreadPool* channel_pool = nullptr;
  StripCompositor* compositor = nullptr;
  const RipEngine* engine = nullptr;
  HosonWriter* writer = nullptr;
  StageHashProbe* probe = nullptr;  // null or disabled: no stage hashing
  StreamRipProfile* profile = nullptr;
};

}  // namespace ryn
