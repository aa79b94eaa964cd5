#pragma once

// The configuration read reply: the read blob holds the BSFX object (serializer header included)
// followed by the XTFX firmware-parameter tree, which has no header of its own. The XTFX object
// that the write-back sends is the blob's serializer header, patched, followed by the tree.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "directprint/profile/direct_print_profile.h"
#include "directprint/profile/startup_config.h"
#include "directprint/protocol/hoson_codec.h"

namespace ryn::direct_print {

struct ConfigReadReply {
  std::uint32_t reply_inner_id = 0;
  std::array<std::vector<std::uint8_t>, 2> signature_values;  // 8 bytes each
  std::vector<std::uint8_t> read_blob;
};

template <typename T>
struct ConfigResult {
  std::optional<T> value;
  std::string error;  // set exactly when value is empty
  bool ok() const { return value.has_value(); }
};

// A result that failed with `text`.
template <typename T>
ConfigResult<T> config_refusal(std::string text) {
  return ConfigResult<T>{std::nullopt, std::move(text)};
}

struct ConfigReadSplit {
  std::uint32_t reply_inner_id = 0;
  std::uint64_t xtfx_offset = 0;
  std::vector<std::uint8_t> read_blob;
  std::vector<std::uint8_t> bsfx_object;
  std::vector<std::uint8_t> xtfx_header;
  std::vector<std::uint8_t> xtfx_object;
};

// The one record with `vid`; `what` names it in the texts.
ConfigResult<HosonRecord> find_unique_config_record(const HosonInnerMessage& message, std::uint16_t vid,
                                                    const std::string& what);
// `payload` is the reply frame's payload: the inner message bytes.
ConfigResult<ConfigReadReply> parse_config_read_reply(const DirectPrintProfile& profile,
                                                      std::span<const std::uint8_t> payload);
ConfigResult<ConfigReadSplit> split_config_read_reply(const DirectPrintProfile& profile,
                                                      std::span<const std::uint8_t> payload);

// The XTFX tree root grammar at p (big-endian structure): 00000002, a string, 03 00000000, a
// string, 02 00000000, a string; string lengths 1..255, all inside the buffer.
bool is_xtfx_tree_root(std::span<const std::uint8_t> buffer, std::uint64_t p);

// The first root at or after H (the scan never looks inside the header).
ConfigResult<std::uint64_t> locate_xtfx_tree_root(const DirectPrintConfigWrite& contract,
                                                  std::span<const std::uint8_t> read_blob, std::uint64_t header_bytes);

// The header with the profile's patches applied, followed by the blob from the root to its end.
ConfigResult<std::vector<std::uint8_t>> build_xtfx_object(const DirectPrintConfigWrite& contract,
                                                          const ConfigReadReply& reply);

}  // namespace ryn::direct_print
