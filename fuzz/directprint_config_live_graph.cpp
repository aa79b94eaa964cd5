// The live PrintExp graph, the wire-dialect selection and the media-feed calibration over arbitrary read blobs, each wrapped in
// a well-formed configuration read reply for the synthetic test profile.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "directprint/config/live_graph.h"
#include "directprint/config/wire_dialect.h"
#include "directprint/profile/profile_loader.h"
#include "directprint/support/synthetic_printer.h"

using namespace ryn::direct_print;

namespace {

const DirectPrintProfile& profile() {
  static const DirectPrintProfile loaded =
      *load_direct_print_profile(std::string(QELVO_TEST_DATA_DIR) + "/direct_print_profiles/synthetic_dtf.json").profile;
  return loaded;
}

const qelvo_test::dpcfg::PrinterDescription& envelope() {
  static const qelvo_test::dpcfg::PrinterDescription d = qelvo_test::dpcfg::standard_synthetic_printer();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::vector<std::uint8_t> blob(bytes, bytes + size);
  const std::vector<std::uint8_t> payload = qelvo_test::dpcfg::build_reply_payload(envelope(), blob);
  (void)parse_live_printexp_graph(profile(), payload, 720, 1800);
  const auto graph = parse_live_printexp_graph(profile(), payload, 0, 0);
  if (graph.ok()) (void)select_direct_print_wire_dialect(profile(), payload, {payload}, "direct", *graph.value);
  (void)read_media_feed_calibration(profile(), payload);
  return 0;
}
