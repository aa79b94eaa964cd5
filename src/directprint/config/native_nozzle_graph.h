#pragma once

// The nozzle graph the printer controller keeps in its BSFX configuration object, as the native
// nozzle check reads it: the read blob taken from a retained configuration read reply, the BSFX
// property lists (a count, then key/type/value triples), and the search for the one graph object
// of the profile's title with its channel and placement children. Pure functions of their inputs;
// failures are texts.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "directprint/profile/direct_print_profile.h"

namespace ryn::direct_print {

struct BsfxProperty {
  std::uint8_t key = 0;
  std::uint8_t type = 0;
  std::int64_t integer = 0;  // types 1..6
  double number = 0.0;       // every type but 0x80
  std::string text;          // type 0x80, trailing zero bytes cut
  std::uint64_t value_offset = 0;
  bool is_integer() const { return type >= 1 && type <= 6; }
  bool is_number() const { return type != 0x80; }
};

struct BsfxPropertyList {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // just past the last value
  std::vector<BsfxProperty> properties;
  // The first property with `key`, or null.
  const BsfxProperty* find(std::uint8_t key) const;
};

std::optional<BsfxPropertyList> decode_bsfx_property_list(std::span<const std::uint8_t> blob, std::uint64_t offset);
// Exactly these keys with these types, in this order.
bool bsfx_property_list_matches(const BsfxPropertyList& list, std::span<const std::uint8_t> keys,
                                std::span<const std::uint8_t> types);
bool read_bsfx_child_count(std::span<const std::uint8_t> blob, std::uint64_t offset, std::uint32_t& count);

// The read blob of a retained configuration read reply (its inner message bytes).
std::optional<std::vector<std::uint8_t>> extract_live_configuration_blob(const DirectPrintProfile& profile,
                                                                        std::span<const std::uint8_t> reply, std::string& error);

struct NativeNozzleGraphChannel {
  std::int32_t physical_head = 0;
  std::int32_t physical_channel = 0;
  double x_units = 0.0;
};

struct NativeNozzleGraph {
  double width_units = 0.0;
  std::uint32_t height_rows = 0;
  std::vector<NativeNozzleGraphChannel> channels;
  bool ok = false;
};

NativeNozzleGraph find_native_nozzle_graph(const DirectPrintNativeNozzleRaster& native_raster,
                                           std::span<const std::uint8_t> blob, std::string& error);

}  // namespace ryn::direct_print
