#include "directprint/protocol/hoson_stream.h"

#include <gtest/gtest.h>

#include <random>

#include "wire_test_support.h"

namespace {

using namespace ryn::direct_print;
using namespace wire_test;

struct Outcome {
  std::vector<HosonBytes> frames;
  std::vector<std::string> diagnostics;  // one per call that reported one
};

// Feeds the stream in the given chunk sizes (the last one repeats), asking for frames after each
// append until none comes.
Outcome run_parser(const DirectPrintProtocol& p, const HosonBytes& stream,
                   const std::vector<std::size_t>& chunks) {
  HosonStreamParser parser(&p);
  Outcome out;
  std::size_t offset = 0;
  std::size_t index = 0;
  while (offset < stream.size()) {
    const std::size_t n =
        std::min(chunks[std::min(index++, chunks.size() - 1)], stream.size() - offset);
    std::string error;
    EXPECT_TRUE(parser.append(stream.data() + offset, n, &error)) << error;
    offset += n;
    for (;;) {
      std::string diagnostic = "stale";
      auto frame = parser.next_frame(&diagnostic);
      if (!diagnostic.empty()) out.diagnostics.push_back(diagnostic);
      if (!frame) break;
      out.frames.push_back(frame->frame);
    }
  }
  return out;
}

std::vector<std::string> without_unframed(const std::vector<std::string>& diagnostics) {
  std::vector<std::string> kept;
  for (const auto& d : diagnostics) {
    if (d.rfind("Hoson TCP stream contained ", 0) != 0) kept.push_back(d);
  }
  return kept;
}

std::vector<std::size_t> random_chunks(std::uint32_t seed, std::size_t total, std::size_t largest) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> size(1, largest);
  std::vector<std::size_t> chunks;
  for (std::size_t sum = 0; sum < total;) sum += chunks.emplace_back(size(rng));
  return chunks;
}

TEST(HosonStreamParser, ResynchronisesTheSameWayWhateverTheChunking) {
  // The whole stream fits one append; the cut frame declares more than the rest of the stream, so
  // whatever the chunking its cut is proven by the next complete frame, never by its CRC.
  const DirectPrintProtocol p = make_protocol(1024);
  const HosonBytes a = outer(p, 1, 1, HosonBytes(20, 0xA1));
  const HosonBytes b = outer(p, 2, 3, {});
  const HosonBytes c = outer(p, 3, 2, HosonBytes(40, 0xC3));
  const HosonBytes d = outer(p, 4, 5, HosonBytes(5, 0xD4));
  const HosonBytes e = outer(p, 5, 1, HosonBytes(9, 0xE5));

  HosonBytes bad_check = outer(p, 90, 1, HosonBytes(6, 0x0B));
  bad_check[17] ^= 0xFF;
  const HosonBytes cut_full = outer(p, 91, 2, HosonBytes(900, 0x0C));
  const HosonBytes cut(cut_full.begin(), cut_full.begin() + 18 + 30);
  HosonBytes bad_crc = outer(p, 92, 1, HosonBytes(12, 0x0D));
  bad_crc.back() ^= 1;

  HosonBytes stream = {0xEE, 0x11, 0x22, 0x00, 0x01,
                       0x02, 0x03, 0x04, 0x05, 0x06};  // 10 unframed bytes
  for (const HosonBytes* part :
       std::initializer_list<const HosonBytes*>{&a, &bad_check, &b, &cut, &c, &bad_crc, &d, &e}) {
    stream.insert(stream.end(), part->begin(), part->end());
  }

  const Outcome whole = run_parser(p, stream, {stream.size()});
  const std::vector<HosonBytes> expected_frames = {a, b, c, d, e};
  EXPECT_EQ(whole.frames, expected_frames);
  const std::vector<std::string> expected_diagnostics = {
      "Hoson TCP stream contained 10 unframed byte(s); parser resynchronized without dropping the "
      "connection.",
      "Hoson outer header checksum mismatch; frame was logged and skipped while retaining the "
      "connection.",
      "Hoson outer sequence 91, type 2 ended after 30 payload byte(s) while declaring 900; parser "
      "resynchronized at "
      "the next complete valid outer frame and retained the connection.",
      "Hoson outer payload CRC mismatch. for outer sequence 92, type 1, declared payload 12 "
      "byte(s), observed prefix "
      "12 byte(s); parser resynchronized at the next valid outer header and retained the "
      "connection.",
  };
  EXPECT_EQ(whole.diagnostics, expected_diagnostics);

  // Pieces drop unframed bytes in smaller runs; every other event and every frame stays the same.
  const std::vector<std::vector<std::size_t>> chunkings = {
      {1}, {7}, {64}, random_chunks(1, stream.size(), 50), random_chunks(2, stream.size(), 9)};
  for (const auto& chunks : chunkings) {
    const Outcome split = run_parser(p, stream, chunks);
    EXPECT_EQ(split.frames, expected_frames) << "first chunk " << chunks[0];
    EXPECT_EQ(without_unframed(split.diagnostics), without_unframed(expected_diagnostics))
        << "first chunk " << chunks[0];
  }
}

TEST(HosonStreamParser, BufferEdges) {
  const DirectPrintProtocol p = make_protocol(100);
  HosonStreamParser parser(&p);
  std::string diagnostic;
  const HosonBytes three = {1, 2, 3};
  ASSERT_TRUE(parser.append(three.data(), 3, nullptr));
  EXPECT_FALSE(parser.next_frame(&diagnostic));
  EXPECT_EQ(parser.buffered(), 3u);
  EXPECT_EQ(diagnostic, "");

  parser.clear();
  const HosonBytes garbage = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_TRUE(parser.append(garbage.data(), garbage.size(), nullptr));
  EXPECT_FALSE(parser.next_frame(&diagnostic));
  EXPECT_EQ(diagnostic,
            "Hoson TCP stream contained 7 unframed byte(s); parser resynchronized without dropping "
            "the connection.");
  EXPECT_EQ(parser.buffered(), 3u);

  // A frame of exactly the limit fits one append; one byte more is refused and adds nothing.
  parser.clear();
  HosonBytes largest = outer(p, 8, 2, HosonBytes(100, 0x5A));
  std::string error;
  ASSERT_TRUE(parser.append(largest.data(), largest.size(), &error)) << error;
  EXPECT_EQ(parser.next_frame(&diagnostic)->frame, largest);
  largest.push_back(0);
  EXPECT_FALSE(parser.append(largest.data(), largest.size(), &error));
  EXPECT_EQ(error, "Hoson stream buffer exceeds the profile payload limit.");
  EXPECT_EQ(parser.buffered(), 0u);

  HosonStreamParser unbound(nullptr);
  EXPECT_FALSE(unbound.append(three.data(), 3, &error));
  EXPECT_EQ(error, "Invalid Hoson stream parser input.");
  EXPECT_FALSE(parser.append(nullptr, 1, &error));
  EXPECT_TRUE(parser.append(nullptr, 0, &error));

  // A cut frame followed by a frame that is itself incomplete: nothing is dropped or returned.
  parser.clear();
  const HosonBytes cut = outer(p, 1, 2, HosonBytes(90, 1));
  const HosonBytes next = outer(p, 2, 2, HosonBytes(50, 2));
  HosonBytes stream(cut.begin(), cut.begin() + 30);
  stream.insert(stream.end(), next.begin(), next.begin() + 40);
  ASSERT_TRUE(parser.append(stream.data(), stream.size(), nullptr));
  EXPECT_FALSE(parser.next_frame(&diagnostic));
  EXPECT_EQ(diagnostic, "");
  EXPECT_EQ(parser.buffered(), stream.size());
}

// The receive path takes reads of any size up to receive_chunk_bytes, even where a read straddles
// a partly buffered large frame (a plain append would refuse the read and lose both frames).
TEST(HosonStreamParser, ReceivePathDecodesValidFramesForAnyReadSize) {
  const DirectPrintProtocol p = make_protocol(100);
  std::vector<HosonBytes> frames;
  for (std::uint32_t i = 0; i < 12; ++i) {
    const std::size_t size = (i % 3 == 0) ? 100 : (i % 3 == 1 ? 0 : 37 + i);
    frames.push_back(outer(p, i, static_cast<std::uint8_t>(1 + i % 3),
                           HosonBytes(size, static_cast<std::uint8_t>(i))));
  }
  HosonBytes stream;
  for (const auto& f : frames) stream.insert(stream.end(), f.begin(), f.end());

  const std::vector<std::vector<std::size_t>> chunkings = {
      {1},      {7},
      {64},     {p.receive_chunk_bytes},
      {72, 64}, random_chunks(3, stream.size(), p.receive_chunk_bytes)};
  for (const auto& chunks : chunkings) {
    HosonStreamParser parser(&p);
    std::vector<HosonStreamEvent> events;
    std::size_t offset = 0;
    std::size_t index = 0;
    while (offset < stream.size()) {
      const std::size_t n =
          std::min(chunks[std::min(index++, chunks.size() - 1)], stream.size() - offset);
      std::string error;
      ASSERT_TRUE(parser.feed(stream.data() + offset, n, events, &error)) << error;
      offset += n;
    }
    std::vector<HosonBytes> got;
    for (const auto& event : events) {
      EXPECT_EQ(event.diagnostic, "") << "first chunk " << chunks[0];
      if (event.frame) got.push_back(event.frame->frame);
    }
    EXPECT_EQ(got, frames) << "first chunk " << chunks[0];
  }

  // A frame claiming one byte more than the limit is still refused.
  HosonBytes claim = outer(p, 1, 2, HosonBytes(10, 1));
  claim[9] = 101;
  claim[17] = hoson_outer_header_check_byte(claim.data());
  HosonStreamParser parser(&p);
  std::vector<HosonStreamEvent> events;
  ASSERT_TRUE(parser.feed(claim.data(), claim.size(), events, nullptr));
  ASSERT_FALSE(events.empty());
  EXPECT_FALSE(events[0].frame);
  EXPECT_EQ(events[0].diagnostic,
            "Hoson TCP stream declared an oversized payload; frame was logged and skipped while "
            "retaining the "
            "connection.");
  // The skipped header is kept once for the caller that waited in vain.
  const std::optional<HosonOversizedFrame> skipped = parser.take_oversized();
  ASSERT_TRUE(skipped.has_value());
  EXPECT_EQ(std::tuple(skipped->sequence, skipped->outer_type, skipped->declared_bytes, skipped->limit_bytes),
            std::tuple(1u, std::uint8_t{2}, 101u, p.max_payload_bytes));
  EXPECT_FALSE(parser.take_oversized().has_value());
}

HosonInnerMessage status_message(std::vector<HosonRecord> records,
                                 HosonTuple tuple = kStatusTuple) {
  return HosonInnerMessage{1, tuple, std::move(records)};
}

TEST(PrintExpStatus, DecodesPairsWithTheirTexts) {
  DirectPrintProtocol p = make_protocol();
  struct Case {
    const char* name;
    HosonInnerMessage message;
    const char* error;  // nullptr: decoded
    bool complete;
    std::size_t entries;
  };
  const Case cases[] = {
      {"full", status_message(status_pairs({{kStateVid, 1}, {kMotionVid, 0}, {99, -4}})), nullptr,
       true, 3},
      {"partial", status_message(status_pairs({{kStateVid, 1}})), nullptr, false, 1},
      {"empty", status_message({}), nullptr, false, 0},
      {"other tuple", status_message({}, kOtherTuple),
       "Hoson inner message is not the profile's status tuple.", false, 0},
      {"odd", status_message({int_record(1, kStateVid)}),
       "PrintExp status-pair payload has an odd record count.", false, 0},
      {"key type", status_message({int_record(1, kStateVid, 3), int_record(2, 1)}),
       "PrintExp status-pair key uses an unexpected value type.", false, 0},
      {"key 70000", status_message(status_pairs({{70000, 1}})),
       "PrintExp status-pair key is outside the semantic field domain.", false, 0},
      {"key -1", status_message(status_pairs({{-1, 1}})),
       "PrintExp status-pair key is outside the semantic field domain.", false, 0},
      {"duplicate", status_message(status_pairs({{kStateVid, 1}, {kStateVid, 2}})),
       "PrintExp status-pair payload contains a duplicate semantic field.", false, 0},
      {"bytes value then duplicate",
       status_message({int_record(1, kStateVid), bytes_record(2, {1}), int_record(3, kStateVid),
                       int_record(4, 2)}),
       "PrintExp status-pair payload contains a duplicate semantic field.", false, 0},
      {"bytes value",
       status_message({int_record(1, kStateVid), bytes_record(2, {1}), int_record(3, kMotionVid),
                       int_record(4, 0)}),
       nullptr, false, 1},
  };
  for (const Case& c : cases) {
    bool complete = true;
    std::string error = "stale";
    const auto snapshot = decode_printexp_status_pairs(c.message, p, &complete, &error);
    EXPECT_EQ(complete, c.complete) << c.name;
    if (c.error == nullptr) {
      ASSERT_TRUE(snapshot) << c.name << ": " << error;
      EXPECT_EQ(snapshot->size(), c.entries) << c.name;
      EXPECT_EQ(error, "") << c.name;
    } else {
      EXPECT_FALSE(snapshot) << c.name;
      EXPECT_EQ(error, c.error) << c.name;
    }
  }

  // An empty status is complete only when no full-status VIDs are declared.
  p.full_status_vids.clear();
  bool complete = false;
  EXPECT_TRUE(decode_printexp_status_pairs(status_message({}), p, &complete, nullptr));
  EXPECT_TRUE(complete);

  // A float64 key whose expected key type is also float64 is still outside the domain.
  p.physical_print_progress.key_value_type = 2;
  std::string error;
  EXPECT_FALSE(decode_printexp_status_pairs(
      status_message({float_record(1, 3.0), int_record(2, 1)}), p, &complete, &error));
  EXPECT_EQ(error, "PrintExp status-pair key is outside the semantic field domain.");

  p.physical_print_progress.decoder = "other";
  EXPECT_FALSE(decode_printexp_status_pairs(status_message({}), p, &complete, &error));
  EXPECT_EQ(error, "Direct Print profile uses an unsupported status decoder.");

  const PrintExpStatusSnapshot snapshot = {{3, 1}, {17, 0}};
  EXPECT_TRUE(status_matches_tuple(snapshot, {}));
  EXPECT_TRUE(status_matches_tuple(snapshot, {{3, 1}}));
  EXPECT_FALSE(status_matches_tuple(snapshot, {{3, 2}}));
  EXPECT_FALSE(status_matches_tuple(snapshot, {{4, 0}}));
}

TEST(PrintExpStatus, PhysicalProgress) {
  const DirectPrintProtocol base = make_protocol();
  const auto progress_of = [](std::int64_t v) {
    return status_pairs({{kStateVid, 2}, {kProgressVid, v}});
  };
  struct Case {
    const char* name;
    std::vector<HosonRecord> records;
    double minimum, maximum;
    std::uint16_t value_type;
    std::optional<double> value;
    const char* error;
  };
  const Case cases[] = {
      {"50 in 0..100", progress_of(50), 0, 100, 1, 50.0, nullptr},
      {"50 in 0..40", progress_of(50), 0, 40, 1, std::nullopt,
       "PrintExp physical progress field is outside the profile bounds."},
      {"no records",
       {},
       0,
       100,
       1,
       std::nullopt,
       "PrintExp status-pair payload is missing the physical progress field."},
      {"field absent", status_pairs({{kStateVid, 2}}), 0, 100, 1, std::nullopt,
       "PrintExp status-pair payload is missing the physical progress field."},
      {"float wanted", progress_of(50), 0, 100, 2, std::nullopt,
       "PrintExp physical progress field uses an unexpected value type."},
      {"float value",
       {int_record(1, kProgressVid), float_record(2, 12.5)},
       0,
       100,
       2,
       12.5,
       nullptr},
      {"NaN",
       {int_record(1, kProgressVid), float_record(2, std::nan(""))},
       0,
       100,
       2,
       std::nullopt,
       "PrintExp physical progress field is not a finite scalar."},
  };
  for (const Case& c : cases) {
    DirectPrintProtocol p = base;
    p.physical_print_progress.minimum_percent = c.minimum;
    p.physical_print_progress.maximum_percent = c.maximum;
    p.physical_print_progress.value_type = c.value_type;
    std::string error;
    const auto value = decode_physical_print_progress(status_message(c.records), p, &error);
    EXPECT_EQ(value, c.value) << c.name;
    EXPECT_EQ(error, c.error ? c.error : "") << c.name;
  }
}

}  // namespace
