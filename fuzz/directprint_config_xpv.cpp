// XPV lookups, typed readers and fingerprint value readers, and the XTFX tree-root scan, over arbitrary configuration bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "directprint/config/config_read.h"
#include "directprint/config/fingerprint.h"
#include "directprint/config/xpv_lookup.h"

using namespace ryn::direct_print;

namespace {

DirectPrintXpvBinding binding(const char* name, std::uint16_t id, std::uint8_t type) {
  DirectPrintXpvBinding b;
  b.name = name;
  b.record_id = id;
  b.wire_type = type;
  return b;
}

// Each reader runs on the occurrence whatever its wire type, so a reader also meets payloads of a
// type it was not written for. Results are dropped; the run checks only that the reads finish.
void read_all(std::span<const std::uint8_t> data, const XpvOccurrence& o) {
  (void)read_xpv_uint8(data, o);
  (void)read_xpv_int32(data, o);
  (void)read_xpv_uint32(data, o);
  (void)read_xpv_float32(data, o);
  (void)read_xpv_float64(data, o);
  (void)read_xpv_uint8_array(data, o);
  (void)read_xpv_int_array(data, o);
  (void)read_xpv_float64_array(data, o);
  (void)read_xpv_float_array(data, o);
  (void)read_xpv_motor_distances_mm(data, o, {1.0, 0.0, 2.0, -1.0});
  for (DirectPrintXpvMatchKind kind : {DirectPrintXpvMatchKind::integer, DirectPrintXpvMatchKind::number,
                                       DirectPrintXpvMatchKind::string, DirectPrintXpvMatchKind::array_byte_fill})
    (void)read_fingerprint_field_value(data, o, kind);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::span<const std::uint8_t> data(bytes, size);
  // Built on the first call and shared by later ones, so it must stay const: a run that changed it
  // would make a failing input impossible to replay alone.
  static const std::vector<DirectPrintXpvBinding> bindings = [] {
    std::vector<DirectPrintXpvBinding> v{binding("Speed", 106, 4), binding("Table", 122, 0x84),
                                         binding("Widths", 138, 0x87), binding("A", 1, 1)};
    // Gives the first binding a second wire type and a second name, so lookups have alternatives
    // to try beside 4 and "Speed".
    v[0].alternative_wire_types = {3};
    v[0].alternative_names = {"Sp"};
    v[2].minimum_count = 1;
    v[2].maximum_count = 16;
    v[3].variants = {DirectPrintXpvVariant{"B", 2, 8}};
    return v;
  }();
  for (const DirectPrintXpvBinding& b : bindings) {
    for (const XpvOccurrence& o : collect_xpv_candidates(data, b)) read_all(data, o);
    const XpvResult<XpvOccurrence> r = require_xpv_field(data, b);
    // The value is dereferenced only after ok(), since a required field may be absent from the
    // input.
    if (r.ok()) read_all(data, *r.value);
    (void)find_optional_xpv_field(data, b);
  }
  DirectPrintConfigWrite contract;
  contract.xtfx_root_algorithm = "printexp-qdatastream-firmware-tree-v1";
  // The size test keeps an empty input from reading bytes[0]. The remainder gives 0 to 31: a first
  // byte of 71 gives 7, and a one-byte input of 31 declares a header longer than its blob.
  contract.write_blob_header_bytes = size == 0 ? 0 : bytes[0] % 32;
  contract.header_patches = {DirectPrintHeaderPatch{0, 0x7F}};
  ConfigReadReply reply;
  // The blob is the whole input, including the byte that set the header length.
  reply.read_blob.assign(bytes, bytes + size);
  (void)build_xtfx_object(contract, reply);
  return 0;
}
