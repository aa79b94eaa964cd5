// The native nozzle check's graph search (BSFX property lists, the titled graph object, its child
// count and its channel and placement children) over arbitrary configuration blobs.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "directprint/config/native_nozzle_graph.h"

using namespace ryn::direct_print;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static const DirectPrintNativeNozzleRaster native = [] {
    DirectPrintNativeNozzleRaster n;
    n.graph_title = "Nozzle check";
    n.top_selectors = {0, 1};
    n.label_graph_selectors = {2, 3};
    n.channels.resize(2);
    return n;
  }();
  const std::span<const std::uint8_t> blob(bytes, size);
  std::string error;
  (void)find_native_nozzle_graph(native, blob, error);
  for (std::size_t p = 0; p < size && p < 16; ++p) {
    if (const auto list = decode_bsfx_property_list(blob, p)) {
      std::uint32_t count = 0;
      (void)read_bsfx_child_count(blob, list->end, count);
    }
  }
  return 0;
}
