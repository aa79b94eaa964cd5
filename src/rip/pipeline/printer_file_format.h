#pragma once

// The printer-file layout shared by the writer, the read-back check and the Direct Print reader.
//
// A printer file is a header (48 bytes for Hoson and Senyang boards, 84 bytes beginning with
// "BYHX" for BYHX boards; all words unsigned 32-bit little-endian) followed by `height` row
// cycles. A row cycle is the packed 2-bit row of slot 0, then slot 1, ... (`slots` × `stride`
// bytes). Row cycles are stored bottom to top: the first cycle after the header holds the last
// image row.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/byte_order.h"
#include "settings/device_catalog.h"
#include "settings/output_channel.h"

namespace ryn {

inline constexpr std::uint32_t kPrintFileHosonMagic = 0x5555u;
// "BYHX" as the bytes 42 59 48 58, read as one little-endian word.
inline constexpr std::uint32_t kPrintFileByhxMagic = 0x58485942u;
inline constexpr std::uint32_t kPrintFileHosonHeaderBytes = 48;
inline constexpr std::uint32_t kPrintFileByhxHeaderBytes = 84;
inline constexpr std::uint32_t kPrintFileByhxConstant = 768;

struct PrintFileLayout {
  std::uint32_t header_kind = 0;  // 0: 48-byte header, 1: 84-byte "BYHX" header
  std::uint32_t header_bytes = kPrintFileHosonHeaderBytes;
  std::uint32_t slots = 5;
  std::uint32_t bits_per_pixel = 2;
  std::uint32_t head_mode_value = 0;  // word 36 of the 48-byte header
  std::uint32_t extended = 0;         // 1 for the 10-slot BYHX map
  std::uint32_t byhx_constant = 0;    // 768 for BYHX, else 0
  std::uint32_t stride_alignment = 1;

  friend bool operator==(const PrintFileLayout&, const PrintFileLayout&) = default;
};

// Geometry of one printer file: what the writer means to write and what read-back compares.
struct PrintFileGeometry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  std::uint32_t slots = 0;
};

// Layout of a device for a requested slot count (0 keeps the device default). `mode` must
// already be mapped to the device. Throws std::invalid_argument for a Senyang board without an
// XP600 head or a BYHX slot count other than 5 or 10, std::overflow_error for a slot count that
// does not fit in 32 bits.
PrintFileLayout select_print_file_layout(DeviceSelection device, const PrintMode& mode,
                                         std::uint64_t requested_slots);

// Slot count the writer requests: the effective channel map without trailing Off entries,
// raised to the device minimum (5; the default map length for Hoson/Senyang with XP600).
std::uint64_t print_file_slot_request(DeviceSelection device,
                                      std::span<const OutputChannel> output_channel_map);

// ceil(width / 4) rounded up to `alignment` (1 = none). Throws std::overflow_error
// "HosonWriter stride alignment overflow" when the stride does not fit in 32 bits.
std::uint32_t print_file_stride(std::uint32_t width, std::uint32_t alignment);
// slots × stride; throws std::overflow_error "HosonWriter stride cycle_len overflow".
std::uint32_t print_file_cycle(std::uint32_t stride, std::uint32_t slots);

// The header of a file with this layout and geometry, `layout.header_bytes` long, as the
// little-endian words of the chosen header table. `mode` is the device-mapped print mode.
std::vector<std::uint32_t> print_file_header_words(const PrintFileLayout& layout,
                                                   const PrintMode& mode,
                                                   const PrintFileGeometry& geometry);

// Packs `width` drop codes (low two bits of each byte) into `stride` bytes, four pixels per byte
// with the first in bits 7-6; unused bit pairs and the bytes after ceil(width / 4) are zero.
// `destination` must hold `stride` >= ceil(width / 4) bytes.
void pack_2bit_row(const std::uint8_t* row, std::uint8_t* destination, std::uint32_t width,
                   std::uint32_t stride);

// Little-endian word writer for the header codecs (read_le32 in core/byte_order.h reads them).
inline void store_le32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
  out[2] = static_cast<std::uint8_t>(value >> 16);
  out[3] = static_cast<std::uint8_t>(value >> 24);
}

}  // namespace ryn
