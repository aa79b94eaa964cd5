// Arbitrary bytes through the Direct Print receive side: the stream parser in varying read
// sizes, the inner-record parser, the status and progress decoders, the diagnostic decoder and
// the session's dispatch. The input is also resealed as an inner body so that the record and
// status code sees it past the checksums.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "directprint/profile/direct_print_profile.h"
#include "directprint/protocol/direct_print_session.h"
#include "directprint/protocol/hoson_codec.h"
#include "directprint/protocol/hoson_stream.h"
#include "directprint/protocol/printer_diagnostics.h"

using namespace ryn::direct_print;

namespace {

std::shared_ptr<const DirectPrintProfile> make_profile() {
  auto profile = std::make_shared<DirectPrintProfile>();
  DirectPrintProtocol& p = profile->protocol;
  p.outer_magic = {0x11, 0x22, 0x33, 0x44};
  p.hspp_magic = {0x48, 0x53, 0x50, 0x50};
  p.inner_message_prefixes = {2};
  p.max_payload_bytes = 2048;
  p.receive_chunk_bytes = 2048;
  p.full_status_vids = {3};
  p.status_triplet = {0x10, 0x01, 0x0100};
  p.physical_print_progress = {"printexp-status-pairs-v1", 40, 1, 1, 0.0, 100.0};
  p.job_terminal_reply_tuple = {0x10, 0x02, 0x0200};
  p.status_predicates["idle"].integer_records = {{3, 1}};
  p.status_predicates["print_started"].integer_records = {{3, 2}};
  p.status_predicates["paused"].integer_records = {{3, 3}};
  p.protective_alarms["alarm"].active_statuses = {"idle_alarm"};
  p.status_predicates["idle_alarm"].integer_records = {{3, 9}};
  DirectPrintDiagnostics d;
  d.tuple = {0x10, 0x04, 0x0400};
  d.message_record_vid = 1;
  d.level_record_vid = 2;
  d.code_record_vid = 3;
  d.parameter_record_vid = 4;
  d.catalog[5] = {5, "E5", "Error", "t", "s", "a###b", "c"};
  p.diagnostics = d;
  return profile;
}

void take_message(const DirectPrintProfile& profile, const HosonInnerMessage& message) {
  bool complete = false;
  std::string error;
  (void)decode_printexp_status_pairs(message, profile.protocol, &complete, &error);
  (void)decode_physical_print_progress(message, profile.protocol, &error);
  (void)is_blocking_printer_error(describe_printer_diagnostic(profile, message));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto profile = make_profile();
  const DirectPrintProtocol& protocol = profile->protocol;
  if (size == 0) return 0;

  DirectPrintSession session(profile);
  session.begin_connection(profile);
  session.begin_startup();
  session.complete_startup(true, {{3, 1}}, nullptr, {"idle"});
  session.begin_job(7, 4, nullptr, (data[0] & 1) != 0);
  for (std::uint32_t seq = 0; seq < 6; ++seq) {
    DirectPrintPendingFrame frame{session.snapshot().connection_generation,
                                  session.snapshot().job_generation,
                                  seq,
                                  static_cast<DirectPrintFrameRole>(2 + seq % 4),
                                  seq % 2 == 0,
                                  seq,
                                  {1}};
    session.register_pending_frame(frame, nullptr);
  }

  // The stream, in reads whose size the first byte picks.
  HosonStreamParser parser(&protocol);
  const std::size_t chunk = 1 + data[0] % 97;
  std::vector<HosonStreamEvent> events;
  for (std::size_t at = 1; at < size; at += chunk) {
    const std::size_t n = std::min(chunk, size - at);
    if (!parser.feed(data + at, n, events, nullptr)) __builtin_trap();
  }
  if (parser.buffered() > protocol.max_payload_bytes + kHosonOuterHeaderBytes) __builtin_trap();
  for (const HosonStreamEvent& event : events) {
    if (!event.frame) continue;
    const auto result = session.dispatch_inbound(*event.frame);
    if (result.message) take_message(*profile, *result.message);
  }

  // The input as an inner body behind valid checksums, and as the payload of a semantic frame.
  const std::vector<std::uint8_t> body(data, data + size);
  const auto payload = append_hspp_trailer(protocol, body);
  const auto parsed = parse_hoson_records(protocol, payload);
  if (parsed.message) take_message(*profile, *parsed.message);
  const auto frame = encode_hoson_outer_frame(protocol, 3, 1, payload);
  if (!frame.empty()) {
    const auto outer = parse_hoson_outer_frame(protocol, frame);
    if (!outer.frame) __builtin_trap();
    (void)session.dispatch_inbound(*outer.frame);
  }
  return 0;
}
