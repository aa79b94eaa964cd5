#include "directprint/config/config_read.h"

namespace ryn::direct_print {

namespace {

constexpr const char* kRootAlgorithm = "printexp-qdatastream-firmware-tree-v1";

template <typename T>
ConfigResult<T> fail(const char* text) {
  return ConfigResult<T>{std::nullopt, text};
}

}  // namespace

bool is_xtfx_tree_root(std::span<const std::uint8_t> b, std::uint64_t p) {
  const std::uint64_t size = b.size();
  auto has = [&](std::uint64_t at, std::uint64_t n) { return at <= size && n <= size - at; };
  auto zero32 = [&](std::uint64_t at) { return b[at] == 0 && b[at + 1] == 0 && b[at + 2] == 0 && b[at + 3] == 0; };
  // A length-prefixed string; the last one only needs its bytes to be present.
  auto string_at = [&](std::uint64_t& at) {
    if (!has(at, 2)) return false;
    const std::uint64_t n = (static_cast<std::uint64_t>(b[at]) << 8) | b[at + 1];
    if (n < 1 || n > 255 || !has(at + 2, n)) return false;
    at += 2 + n;
    return true;
  };
  if (!has(p, 4) || b[p] != 0 || b[p + 1] != 0 || b[p + 2] != 0 || b[p + 3] != 2) return false;
  std::uint64_t at = p + 4;
  if (!string_at(at) || !has(at, 5) || b[at] != 0x03 || !zero32(at + 1)) return false;
  at += 5;
  if (!string_at(at) || !has(at, 5) || b[at] != 0x02 || !zero32(at + 1)) return false;
  at += 5;
  return string_at(at);
}

ConfigResult<std::uint64_t> locate_xtfx_tree_root(const DirectPrintConfigWrite& contract,
                                                  std::span<const std::uint8_t> blob, std::uint64_t header_bytes) {
  if (contract.xtfx_root_algorithm != kRootAlgorithm)
    return fail<std::uint64_t>("The Direct Print profile selects an unsupported structural XTFX root parser.");
  if (blob.size() < header_bytes)
    return fail<std::uint64_t>("The Direct Print configuration has an invalid XTFX serializer boundary.");
  for (std::uint64_t p = header_bytes; p + 4 <= blob.size(); ++p) {
    // Cheap first test before the grammar: the big-endian 2 that opens every root.
    if (blob[p + 3] != 2 || blob[p] != 0 || blob[p + 1] != 0 || blob[p + 2] != 0) continue;
    if (is_xtfx_tree_root(blob, p)) return ConfigResult<std::uint64_t>{p, {}};
  }
  return fail<std::uint64_t>(
      "The Direct Print configuration contains no structurally valid PrintExp firmware-parameter tree.");
}

ConfigResult<std::vector<std::uint8_t>> build_xtfx_object(const DirectPrintConfigWrite& contract,
                                                          const ConfigReadReply& reply) {
  const std::uint64_t h = contract.write_blob_header_bytes;
  const std::vector<std::uint8_t>& blob = reply.read_blob;
  if (blob.size() < h)
    return fail<std::vector<std::uint8_t>>("Current Direct Print configuration cannot supply the required serializer header.");
  const ConfigResult<std::uint64_t> root = locate_xtfx_tree_root(contract, blob, h);
  if (!root.ok()) return ConfigResult<std::vector<std::uint8_t>>{std::nullopt, root.error};
  std::vector<std::uint8_t> object(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(h));
  for (const DirectPrintHeaderPatch& patch : contract.header_patches) {
    if (patch.offset >= object.size())
      return fail<std::vector<std::uint8_t>>("Direct Print XTFX serializer header patch is outside the current header.");
    object[patch.offset] = patch.value;
  }
  object.insert(object.end(), blob.begin() + static_cast<std::ptrdiff_t>(*root.value), blob.end());
  return ConfigResult<std::vector<std::uint8_t>>{std::move(object), {}};
}

}  // namespace ryn::direct_print
