/*
 * Pulls a configuration blob out of a protocol reply and digs one nozzle graph out of it. The blob
 * is treated as bytes in which tagged property lists may start at any offset, so the search tries
 * the bounds-checked list decoder at many positions and keeps only lists that match an expected
 * pattern. The graph's own list is located through its title; the child count is read right after
 * that list, and the channel and placement lists are gathered from the bytes that follow. Callers
 * extract the blob first and then pass it to the graph search.
 */
#include "directprint/config/native_nozzle_graph.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "directprint/protocol/hoson_codec.h"

namespace ryn::direct_print {

namespace {

// Reads a little-endian number: bytes 2C 01 give 0x2C + 0x100 = 300. There is no bounds check, so
// callers must first make sure that the bytes exist; at most 8 fit in the result.
std::uint64_t le(std::span<const std::uint8_t> b, std::uint64_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(b[at + static_cast<std::uint64_t>(i)]) << (8 * i);
  return v;
}

// The decoder is also run at offsets that are not the start of a list. This cap rejects most
// accidental counts before any property is read.
constexpr std::uint32_t kMaxProperties = 256;
// Same purpose for text lengths, in bytes.
constexpr std::uint32_t kMaxText = 100000;

}  // namespace

// Returns the first property when a key is repeated. The pointer refers into this list and must
// not outlive it.
const BsfxProperty* BsfxPropertyList::find(std::uint8_t key) const {
  for (const BsfxProperty& p : properties)
    if (p.key == key) return &p;
  return nullptr;
}

// A list is a 4-byte count followed by a key byte, a type byte and a value for each property. The
// bytes 01 00 00 00 00 03 2C 01 are one property with key 0, type 3 and value 300, and the list
// ends 8 bytes after its start. Any malformed part drops the whole list.
std::optional<BsfxPropertyList> decode_bsfx_property_list(std::span<const std::uint8_t> blob, std::uint64_t offset) {
  const std::uint64_t size = blob.size();
  // The offset is compared before the subtraction, which would otherwise wrap around for an offset
  // past the end.
  if (offset > size || size - offset < 4) return std::nullopt;
  const std::uint32_t count = static_cast<std::uint32_t>(le(blob, offset, 4));
  if (count < 1 || count > kMaxProperties) return std::nullopt;
  BsfxPropertyList list;
  list.start = offset;
  std::uint64_t at = offset + 4;
  const auto room = [&](std::uint64_t n) { return at <= size && size - at >= n; };
  for (std::uint32_t k = 0; k < count; ++k) {
    if (!room(2)) return std::nullopt;
    BsfxProperty p;
    p.key = blob[at];
    p.type = blob[at + 1];
    at += 2;
    p.value_offset = at;
    switch (p.type) {
      case 1:
        if (!room(1)) return std::nullopt;
        p.integer = blob[at];
        at += 1;
        break;
      case 2:
        if (!room(2)) return std::nullopt;
        // The cast restores the sign: FF FF reads as -1 here and as 65535 under type 3.
        p.integer = static_cast<std::int16_t>(le(blob, at, 2));
        at += 2;
        break;
      case 3:
        if (!room(2)) return std::nullopt;
        p.integer = static_cast<std::uint16_t>(le(blob, at, 2));
        at += 2;
        break;
      case 4:
      case 5:
      case 6:
        if (!room(4)) return std::nullopt;
        // Types 4, 5 and 6 are all read as signed, so a stored value above 2147483647 comes out
        // negative.
        p.integer = static_cast<std::int32_t>(le(blob, at, 4));
        at += 4;
        break;
      case 7: {
        if (!room(4)) return std::nullopt;
        const std::uint32_t bits = static_cast<std::uint32_t>(le(blob, at, 4));
        float f = 0;
        // Copies the bit pattern into the float; a numeric conversion would give a different
        // value.
        std::memcpy(&f, &bits, 4);
        p.number = f;
        at += 4;
        break;
      }
      case 8: {
        if (!room(8)) return std::nullopt;
        const std::uint64_t bits = le(blob, at, 8);
        std::memcpy(&p.number, &bits, 8);
        at += 8;
        break;
      }
      case 0x80: {
        if (!room(4)) return std::nullopt;
        const std::uint32_t length = static_cast<std::uint32_t>(le(blob, at, 4));
        if (length > kMaxText) return std::nullopt;
        at += 4;
        if (!room(length)) return std::nullopt;
        // Moved past the length field to the first character, because the graph search compares
        // this offset with the place where it found the title.
        p.value_offset = at;
        // Trailing zero bytes are dropped from the text but still consumed: a length of 6 holding
        // ABC and three zeros gives 3 characters and advances 6 bytes.
        std::uint32_t kept = length;
        while (kept > 0 && blob[at + kept - 1] == 0) --kept;
        p.text.assign(reinterpret_cast<const char*>(blob.data() + at), kept);
        at += length;
        break;
      }
      default:
        // The size of an unknown type is unknown, so nothing after it could be located.
        return std::nullopt;
    }
    // Integers are mirrored into number, so a reader of number does not need to know which type
    // was stored.
    if (p.is_integer()) p.number = static_cast<double>(p.integer);
    list.properties.push_back(std::move(p));
  }
  // First byte after the last value; the graph search reads the child count from here.
  list.end = at;
  return list;
}

// Compares position by position, so the same keys in another order, or one property more, do not
// match.
bool bsfx_property_list_matches(const BsfxPropertyList& list, std::span<const std::uint8_t> keys,
                                std::span<const std::uint8_t> types) {
  if (keys.size() != types.size() || list.properties.size() != keys.size()) return false;
  for (std::size_t k = 0; k < keys.size(); ++k)
    if (list.properties[k].key != keys[k] || list.properties[k].type != types[k]) return false;
  return true;
}

// On false the caller's count is left unchanged.
bool read_bsfx_child_count(std::span<const std::uint8_t> blob, std::uint64_t offset, std::uint32_t& count) {
  if (offset > blob.size() || blob.size() - offset < 4) return false;
  count = static_cast<std::uint32_t>(le(blob, offset, 4));
  return true;
}

// The profile names the read command, its expected reply tuple and the id of the blob record. The
// reply has to agree with all of them before its bytes are returned.
std::optional<std::vector<std::uint8_t>> extract_live_configuration_blob(const DirectPrintProfile& profile,
                                                                        std::span<const std::uint8_t> reply, std::string& error) {
  const std::optional<DirectPrintConfigWrite>& contract = profile.protocol.config_write;
  if (!contract) {
    error = "The current Direct Print profile has no live configuration contract.";
    return std::nullopt;
  }
  const auto command = profile.protocol.commands.find(contract->read_command);
  if (command == profile.protocol.commands.end() || !command->second.reply_tuple) {
    error = "The current Direct Print profile has no exact configuration reply tuple.";
    return std::nullopt;
  }
  const HosonRecordsParseResult parsed = parse_hoson_records(profile.protocol, reply);
  if (!parsed.message) {
    error = "The live configuration reply is invalid: " + parsed.error;
    return std::nullopt;
  }
  // Keeps a well-formed reply to some other command from being read as configuration.
  if (!(parsed.message->tuple == *command->second.reply_tuple)) {
    error = "The live configuration reply does not match the profile read-reply tuple.";
    return std::nullopt;
  }
  const HosonRecord* blob = nullptr;
  // Runs through all records instead of stopping at the first match, so that a second blob is
  // noticed and refused.
  for (const HosonRecord& r : parsed.message->records) {
    if (r.vid != contract->read_blob_vid) continue;
    if (blob != nullptr) {
      error = "The live configuration reply contains an ambiguous BSFX/XTFX blob record.";
      return std::nullopt;
    }
    blob = &r;
  }
  // The declared element count must equal the number of data bytes, and an empty blob is refused.
  if (blob == nullptr || blob->value_type != contract->blob_value_type || blob->count != blob->data.size() || blob->data.empty()) {
    error = "The live configuration reply does not contain a valid BSFX/XTFX blob record.";
    return std::nullopt;
  }
  error.clear();
  // Returns a copy, since the parsed message ends with this function.
  return blob->data;
}

NativeNozzleGraph find_native_nozzle_graph(const DirectPrintNativeNozzleRaster& native, std::span<const std::uint8_t> blob,
                                           std::string& error) {
  NativeNozzleGraph graph;
  // Hands back a fresh graph, so channels collected before the failure are not returned.
  const auto fail = [&](const char* text) {
    error = text;
    return NativeNozzleGraph{};
  };
  const std::string& title = native.graph_title;
  // An empty title would match at every position without moving the search forward, and the loop
  // below would not end.
  if (title.empty()) return fail("The native nozzle BSFX graph title is empty.");

  // Every occurrence of the title; a property list that starts up to 240 bytes before it, holds it
  // as a text value and carries the profile's two top selectors qualifies.
  std::optional<BsfxPropertyList> object;
  // Requiring the text value to start exactly at the hit and to equal the title rules out longer
  // strings that merely contain it.
  const auto qualifies = [&](const BsfxPropertyList& list, std::uint64_t p) {
    bool titled = false;
    for (const BsfxProperty& q : list.properties)
      if (q.type == 0x80 && q.value_offset == p && q.text == title) titled = true;
    const BsfxProperty* k0 = list.find(0);
    const BsfxProperty* k1 = list.find(1);
    return titled && k0 != nullptr && k1 != nullptr && k0->is_integer() && k1->is_integer() &&
           k0->integer == native.top_selectors[0] && k1->integer == native.top_selectors[1];
  };
  const auto* begin = blob.data();
  const auto* end = blob.data() + blob.size();
  for (const std::uint8_t* hit = std::search(begin, end, title.begin(), title.end()); hit != end;
       hit = std::search(hit + title.size(), end, title.begin(), title.end())) {
    const std::uint64_t p = static_cast<std::uint64_t>(hit - begin);
    // Tries each offset in the window: a hit at 1000 tests 760 to 999, a hit at 100 tests 0 to 99.
    // Most offsets simply fail to decode.
    for (std::uint64_t start = p > 240 ? p - 240 : 0; start < p; ++start) {
      std::optional<BsfxPropertyList> list = decode_bsfx_property_list(blob, start);
      if (!list || !qualifies(*list, p)) continue;
      // The same list may be reached again through another hit and is accepted; a different start
      // means that the choice is ambiguous.
      if (object && object->start != list->start) return fail("The live BSFX contains more than one selected native nozzle graph.");
      object = std::move(list);
    }
  }
  if (!object) return fail("The selected native nozzle graph was not found in the live BSFX configuration.");

  const BsfxProperty* k6 = object->find(6);
  const BsfxProperty* k9 = object->find(9);
  const BsfxProperty* k11 = object->find(11);
  // Key 6 is only validated. The width is taken from key 9 and the row count from key 11, which
  // must fit in 32 bits.
  if (k6 == nullptr || !k6->is_number() || !std::isfinite(k6->number) || k6->number <= 0.0 || k9 == nullptr ||
      !k9->is_integer() || k9->integer < 1 || k11 == nullptr || !k11->is_integer() || k11->integer < 1 ||
      k11->integer > 0xFFFFFFFFLL)
    return fail("The selected native nozzle BSFX graph has invalid live dimensions.");

  std::uint32_t count = 0;
  if (!read_bsfx_child_count(blob, object->end, count)) return fail("The selected native nozzle BSFX graph has no child-count record.");
  // The graph has one child per profile channel plus two label children at the end, so 4 channels
  // require a count of 6. It also guarantees that count is at least 2 for the index arithmetic
  // below.
  if (static_cast<std::uint64_t>(count) != native.channels.size() + 2)
    return fail("The selected native nozzle BSFX graph child count differs from the profile.");

  // These key and type sequences are how child lists are recognized; channel lists have 8
  // properties and placement lists 9.
  static constexpr std::uint8_t kChannelKeys[] = {0, 1, 2, 3, 4, 5, 6, 7};
  static constexpr std::uint8_t kChannelTypes[] = {3, 3, 2, 1, 1, 6, 6, 1};
  static constexpr std::uint8_t kPlacementKeys[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  static constexpr std::uint8_t kPlacementTypes[] = {1, 7, 7, 3, 3, 1, 4, 1, 7};
  std::vector<BsfxPropertyList> channels, placements;
  for (std::uint64_t at = object->end + 4; at + 4 <= blob.size(); ++at) {
    if (channels.size() >= count && placements.size() >= count) break;
    const std::uint64_t v = le(blob, at, 4);
    // Only a count of 8 or 9 can match either pattern, so other offsets are skipped without
    // decoding.
    if (v != 8 && v != 9) continue;
    std::optional<BsfxPropertyList> list = decode_bsfx_property_list(blob, at);
    if (!list) continue;
    if (bsfx_property_list_matches(*list, kChannelKeys, kChannelTypes)) {
      if (channels.size() < count) channels.push_back(std::move(*list));
    } else if (bsfx_property_list_matches(*list, kPlacementKeys, kPlacementTypes)) {
      if (placements.size() < count) placements.push_back(std::move(*list));
    }
  }
  if (channels.size() < count || placements.size() < count)
    return fail("The selected native nozzle BSFX graph child objects are incomplete.");
  // Children are paired by index, which is valid only if the lists alternate: channel 0, placement
  // 0, channel 1, placement 1 and so on.
  for (std::size_t j = 0; j < count; ++j)
    if (channels[j].start >= placements[j].start || (j + 1 < count && placements[j].start >= channels[j + 1].start))
      return fail("The selected native nozzle BSFX graph child ordering is invalid.");

  std::set<std::pair<std::int32_t, std::int32_t>> seen;
  // Leaves out the two label children: with a count of 6 it handles 0 to 3.
  for (std::size_t j = 0; j + 2 < count; ++j) {
    const BsfxProperty* channel = channels[j].find(0);
    const BsfxProperty* head = channels[j].find(1);
    const BsfxProperty* x = placements[j].find(1);
    const BsfxProperty* y = placements[j].find(2);
    const auto int32 = [](const BsfxProperty* p) {
      return p != nullptr && p->is_integer() && p->integer >= -2147483648LL && p->integer <= 2147483647LL;
    };
    // The integer range test makes the casts below lossless. Physical channels must lie on the
    // zero line, with 1e-6 allowed for rounding.
    if (!int32(channel) || !int32(head) || x == nullptr || y == nullptr || !x->is_number() || !y->is_number() ||
        !std::isfinite(x->number) || !std::isfinite(y->number) || std::fabs(y->number) > 1e-6)
      return fail("The selected native nozzle BSFX graph has an invalid physical channel child.");
    const NativeNozzleGraphChannel child{static_cast<std::int32_t>(head->integer), static_cast<std::int32_t>(channel->integer),
                                         x->number};
    // Each head and channel pair may occur once, so a later lookup by that pair has a single
    // answer.
    if (!seen.insert({child.physical_head, child.physical_channel}).second)
      return fail("The selected native nozzle BSFX graph repeats a physical channel.");
    graph.channels.push_back(child);
  }
  // The last two placements must carry the profile's label selectors in the same order.
  for (std::size_t k = 0; k < 2; ++k) {
    const BsfxProperty* selector = placements[count - 2 + k].find(4);
    if (selector == nullptr || !selector->is_integer() || selector->integer != native.label_graph_selectors[k])
      return fail("The selected native nozzle BSFX graph label children differ from the profile.");
  }
  graph.width_units = static_cast<double>(k9->integer);
  graph.height_rows = static_cast<std::uint32_t>(k11->integer);
  // Set only after every check has passed; callers test it before using the dimensions or
  // channels.
  graph.ok = true;
  error.clear();
  return graph;
}

}  // namespace ryn::direct_print
