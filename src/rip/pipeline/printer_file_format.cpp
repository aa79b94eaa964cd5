/*
 * Derives the binary layout of a printer file from device, print mode and channel map, and packs
 * the pixel rows that go into it. The slot request made from the channel map feeds the layout
 * choice; the layout's alignment gives the row stride, and stride times slots gives the cycle. The
 * header words are then built from layout, mode and geometry together. The functions keep no
 * state, and sizes that do not fit 32 bits throw instead of wrapping.
 */
#include "rip/pipeline/printer_file_format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace ryn {

namespace {

// For Hoson and Senyang boards with an XP600 head the minimum slot count is the length of the
// device's default channel map (7 and 8); every other device has 5.
std::uint32_t device_minimum_slots(DeviceSelection device) {
  if (device.board != DeviceBoard::BYHX && device.head == PrintHead::xp600) {
    return static_cast<std::uint32_t>(default_output_channel_map(device).size());
  }
  return 5;
}

std::uint32_t passes_word(const PrintMode& mode) { return static_cast<std::uint32_t>(mode.passes); }

// Four pixels (one per byte of `w`, low two bits already masked) to one packed byte. The
// multiplier moves pixel i from bit 8i to bit 30 - 2i; the other partial products land below
// bit 22 at distinct even positions, so nothing carries into the top byte.
inline std::uint8_t pack_four(std::uint32_t w) {
  return static_cast<std::uint8_t>((w * 0x40100401u) >> 24);
}

}  // namespace

// A request of 0 keeps the device's defaults. Otherwise BYHX takes exactly 5 or 10 slots and
// throws for the rest, while the other boards treat the request as a minimum to grow to: with a
// default of 5, asking for 3 gives 5 and asking for 6 gives 6.
PrintFileLayout select_print_file_layout(DeviceSelection device, const PrintMode& mode,
                                         std::uint64_t requested_slots) {
  if (device.board == DeviceBoard::Senyang && device.head != PrintHead::xp600) {
    throw std::invalid_argument("Senyang writer profile requires an XP600 print head");
  }
  PrintFileLayout layout;
  const std::uint32_t default_slots = device_minimum_slots(device);
  layout.slots = default_slots;
  if (device.board == DeviceBoard::BYHX) {
    layout.header_kind = 1;
    layout.header_bytes = kPrintFileByhxHeaderBytes;
    layout.slots = 5;
    layout.head_mode_value = passes_word(mode);
    layout.byhx_constant = kPrintFileByhxConstant;
    layout.stride_alignment = 1;
  } else if (device.head == PrintHead::xp600) {
    layout.head_mode_value = 0;
    layout.stride_alignment = 8;
  } else if (device.head == PrintHead::i1600) {
    layout.head_mode_value = 4;
    layout.stride_alignment = 4;
  } else {
    layout.head_mode_value = passes_word(mode);
    layout.stride_alignment = 4;
  }
  if (requested_slots == 0) return layout;
  // Checked before the narrowing cast below, which would otherwise turn a huge request into a
  // small, plausible slot count.
  if (requested_slots > std::numeric_limits<std::uint32_t>::max()) {
    throw std::overflow_error("HosonWriter channel slot count overflow");
  }
  if (device.board != DeviceBoard::BYHX) {
    layout.slots = std::max(default_slots, static_cast<std::uint32_t>(requested_slots));
    return layout;
  }
  if (requested_slots == 5) return layout;
  // The extended map changes three things together: the slot count, the flag written to the
  // header, and the stride alignment, which goes from 1 to 4 bytes.
  if (requested_slots == 10) {
    layout.slots = 10;
    layout.extended = 1;
    layout.stride_alignment = 4;
    return layout;
  }
  throw std::invalid_argument(
      "BYHX writer requires an exact 5-slot standard or 10-slot extended physical map");
}

// Trailing Off channels are dropped, but an Off between used channels keeps its slot, since
// position in the map is what counts. Eight entries with the last two Off ask for 6 slots where
// the device minimum is 5.
std::uint64_t print_file_slot_request(DeviceSelection device,
                                      std::span<const OutputChannel> output_channel_map) {
  const std::vector<OutputChannel> saved(output_channel_map.begin(), output_channel_map.end());
  std::vector<OutputChannel> effective = effective_output_channel_map(device, saved);
  while (!effective.empty() && effective.back() == OutputChannel::Off) effective.pop_back();
  return std::max<std::uint64_t>(effective.size(), device_minimum_slots(device));
}

// Bytes per row at four pixels a byte, rounded up to the alignment. Width 1001 needs 251 bytes,
// which becomes 252 at alignment 4 and 256 at alignment 8. The sum is done in 64 bits so that
// `width + 3` cannot wrap.
std::uint32_t print_file_stride(std::uint32_t width, std::uint32_t alignment) {
  std::uint64_t stride = (static_cast<std::uint64_t>(width) + 3) / 4;
  if (alignment > 1) stride = (stride + alignment - 1) / alignment * alignment;
  if (stride > std::numeric_limits<std::uint32_t>::max()) {
    throw std::overflow_error("HosonWriter stride alignment overflow");
  }
  return static_cast<std::uint32_t>(stride);
}

// The product of two 32-bit values always fits 64 bits, so the range check sees the true result:
// stride 256 with 8 slots gives 2048.
std::uint32_t print_file_cycle(std::uint32_t stride, std::uint32_t slots) {
  const std::uint64_t cycle = static_cast<std::uint64_t>(stride) * slots;
  if (cycle > std::numeric_limits<std::uint32_t>::max()) {
    throw std::overflow_error("HosonWriter stride cycle_len overflow");
  }
  return static_cast<std::uint32_t>(cycle);
}

// Word order is the file format, and the two kinds differ: BYHX puts width before height, the
// other kind height before width. Slots and stride come from `geometry`, not from `layout`, so the
// caller has to fill it with values that match the layout.
std::vector<std::uint32_t> print_file_header_words(const PrintFileLayout& layout,
                                                   const PrintMode& mode,
                                                   const PrintFileGeometry& geometry) {
  const auto x_dpi = static_cast<std::uint32_t>(mode.x_dpi);
  const auto y_dpi = static_cast<std::uint32_t>(mode.y_dpi);
  if (layout.header_kind == 1) {
    std::vector<std::uint32_t> words = {kPrintFileByhxMagic,
                                        3,
                                        geometry.width,
                                        geometry.height,
                                        geometry.slots,
                                        layout.bits_per_pixel,
                                        x_dpi,
                                        y_dpi,
                                        0,
                                        geometry.stride,
                                        layout.extended,
                                        passes_word(mode),
                                        0,
                                        layout.byhx_constant};
    // The 14 words above are followed by zeros up to the fixed BYHX header size.
    words.resize(kPrintFileByhxHeaderBytes / 4, 0);
    return words;
  }
  return {kPrintFileHosonMagic,
          x_dpi,
          y_dpi,
          geometry.stride,
          geometry.height,
          geometry.width,
          0,
          geometry.slots,
          layout.bits_per_pixel,
          layout.head_mode_value,
          0,
          0};
}

// The first pixel lands in the top two bits of a byte: pixels 1, 2, 3, 0 pack to 0x6C.
// `destination` must have room for `stride` bytes, and `stride` must be at least width / 4 rounded
// up, as print_file_stride returns, because the packing itself does not check it.
void pack_2bit_row(const std::uint8_t* row, std::uint8_t* destination, std::uint32_t width,
                   std::uint32_t stride) {
  static_assert(std::endian::native == std::endian::little,
                "the packer reads drop-map bytes as little-endian words");
  // Keeps two bits per pixel, as pack_four requires; higher bits would spill into neighbouring
  // pixels.
  constexpr std::uint64_t kLowBits = 0x0303030303030303ull;
  std::uint32_t x = 0;
  std::uint8_t* out = destination;
  for (; x + 8 <= width; x += 8) {
    std::uint64_t v;
    // memcpy because `row + x` need not be aligned for a 64-bit read.
    std::memcpy(&v, row + x, sizeof v);
    v &= kLowBits;
    out[0] = pack_four(static_cast<std::uint32_t>(v));
    out[1] = pack_four(static_cast<std::uint32_t>(v >> 32));
    out += 2;
  }
  // At most seven pixels remain here, so one group of four is enough. Width 13 packs as 8 + 4 + 1
  // pixels into 2 + 1 + 1 bytes.
  if (x + 4 <= width) {
    std::uint32_t v;
    std::memcpy(&v, row + x, sizeof v);
    *out++ = pack_four(v & 0x03030303u);
    x += 4;
  }
  if (x < width) {
    // The last one to three pixels are gathered singly, since a four-byte read would run past the
    // row's end. Missing pixels stay 0.
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; x + i < width; ++i)
      v |= static_cast<std::uint32_t>(row[x + i] & 3) << (8 * i);
    *out++ = pack_four(v);
  }
  // Alignment bytes are cleared so that no old buffer contents remain in the row: width 13 at
  // stride 8 uses 4 bytes and zeroes 4.
  const std::uint32_t used = static_cast<std::uint32_t>(out - destination);
  if (stride > used) std::memset(out, 0, stride - used);
}

}  // namespace ryn
