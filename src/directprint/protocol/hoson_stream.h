#pragma once

// The printer's TCP stream cut into outer frames, and the decoders of the printer's status
// reports (pairs of a key record naming a semantic field and a value record).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "directprint/protocol/hoson_codec.h"

namespace ryn::direct_print {

// One status report: semantic field VID -> value, in ascending VID order.
using PrintExpStatusSnapshot = std::map<std::uint16_t, std::int64_t>;

// What one step of the stream parser produced: a frame, a resynchronisation diagnostic, or both.
struct HosonStreamEvent {
  std::optional<HosonOuterFrame> frame;
  std::string diagnostic;
};

// The header of a frame the parser skipped because it declared more payload than the profile allows.
struct HosonOversizedFrame {
  std::uint32_t sequence = 0;
  std::uint8_t outer_type = 0;
  std::uint32_t declared_bytes = 0;
  std::uint32_t limit_bytes = 0;  // the profile's max_payload_bytes
};

// Buffers what the socket delivers and cuts it into valid outer frames. Bad bytes never end the
// stream: they are dropped with a diagnostic and parsing resumes at the next plausible frame.
// The buffer never holds more than one largest frame (max_payload_bytes + 18 bytes).
// Not locked: one parser belongs to one connection's thread.
class HosonStreamParser {
 public:
  // The protocol section is borrowed and must outlive the parser; nullptr binds none.
  explicit HosonStreamParser(const DirectPrintProtocol* protocol);

  // Adds received bytes; on failure nothing is added. Refuses a chunk that would make the buffer
  // exceed one largest frame.
  bool append(const std::uint8_t* bytes, std::size_t length, std::string* error);
  // The next complete valid frame, consumed from the buffer; nothing when more bytes are needed.
  // The diagnostic is cleared at entry and receives the first resynchronisation event of the call.
  std::optional<HosonOuterFrame> next_frame(std::string* diagnostic);
  void clear() {
    buffer_.clear();
    oversized_.reset();
  }
  // The last frame skipped for its oversized payload since the previous call, taken out: what a
  // caller that waited in vain tells its operator (the diagnostic names no sizes).
  std::optional<HosonOversizedFrame> take_oversized() { return std::exchange(oversized_, std::nullopt); }

  // Bytes the buffer can still take: the most a single read should ask for.
  std::size_t receive_room() const;
  std::size_t buffered() const { return buffer_.size(); }

  // The receive path: appends a read of any size, in pieces that fit the buffer, and cuts frames
  // between the pieces, so that valid frames are never refused because a read straddles them.
  // Returns every frame and diagnostic in stream order; false (with the append text) only for
  // input that no protocol could take (no protocol bound, or no data with a length).
  bool feed(const std::uint8_t* bytes, std::size_t length, std::vector<HosonStreamEvent>& events,
            std::string* error);

 private:
  std::uint64_t limit() const;

  const DirectPrintProtocol* protocol_;
  HosonBytes buffer_;
  std::optional<HosonOversizedFrame> oversized_;
};

std::optional<PrintExpStatusSnapshot> decode_printexp_status_pairs(
    const HosonInnerMessage& message, const DirectPrintProtocol& protocol, bool* complete,
    std::string* error);
// The physical print progress in percent.
std::optional<double> decode_physical_print_progress(const HosonInnerMessage& message,
                                                     const DirectPrintProtocol& protocol,
                                                     std::string* error);
// Every expected (VID, value) is present with an equal value; an empty set matches everything.
bool status_matches_tuple(const PrintExpStatusSnapshot& snapshot,
                          const std::map<std::uint16_t, std::int64_t>& expected);

}  // namespace ryn::direct_print
