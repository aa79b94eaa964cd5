#include "directprint/protocol/protocol_trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/temp_dir.h"

namespace {

using namespace ryn::direct_print;
using nlohmann::json;
namespace fs = std::filesystem;
using Mode = DirectPrintProtocolTraceMode;
using Bytes = std::vector<std::uint8_t>;

// Fixed wall clock (2023-11-14T22:13:20.123Z) and a monotonic clock that counts its calls.
DirectPrintTraceClocks fixed_clocks() {
  auto ticks = std::make_shared<std::uint64_t>(0);
  return {[] { return std::int64_t{1700000000123}; }, [ticks] { return ++*ticks; }};
}

class TraceTest : public ::testing::Test {
 protected:
  // A private folder per test, so that runs of the program side by side never share one.
  void SetUp() override {
    dir_ = std::make_unique<qelvo_test::TempDir>("trace");
    root_ = dir_->path() / "traces";
  }
  void TearDown() override { dir_.reset(); }

  bool open(DirectPrintProtocolTrace& trace, std::string* error = nullptr) {
    return trace.open("dtf", "127.0.0.1", 9100, "", root_, error);
  }
  static std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static std::vector<json> events_of(const DirectPrintProtocolTrace& trace) {
    std::vector<json> out;
    for (const auto& line : lines_of(fs::path(trace.directory_utf8()) / "events.jsonl"))
      out.push_back(json::parse(line));
    return out;
  }
  static Bytes file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  bool tx(DirectPrintProtocolTrace& trace, std::size_t size, std::uint32_t sequence,
          std::uint8_t type = 1, std::uint8_t fill = 0xAB) {
    const Bytes bytes(size, fill);
    return trace.record_wire(false, bytes, "raster", sequence, type, std::nullopt, {}, {}, nullptr);
  }

  std::unique_ptr<qelvo_test::TempDir> dir_;
  fs::path root_;
};

TEST_F(TraceTest, LosslessConnectionWritesGoldenLinesAndBytes) {
  DirectPrintProtocolTrace trace(Mode::Lossless, fixed_clocks());
  std::string error;
  ASSERT_TRUE(open(trace, &error)) << error;
  const fs::path dir = trace.directory_utf8();
  EXPECT_EQ(dir.parent_path(), root_);
  EXPECT_EQ(dir.filename().string().rfind("connection-1700000000123-", 0), 0u) << dir;
  ASSERT_TRUE(trace.record_event("action", "Sending pass 1",
                                 {{"phase", "send"}, {"remote_host", "override"}, {"", "x"}},
                                 {{"pass_index", 3}}, &error));
  const Bytes frame = {1, 2, 3, 4, 5};
  ASSERT_TRUE(
      trace.record_wire(false, frame, "job_start", 7, 1, 42, {{"lifecycle", "READY"}}, {}, &error));
  const Bytes chunk = {9, 8, 7};
  ASSERT_TRUE(trace.record_wire(true, chunk, "socket_receive", std::nullopt, std::nullopt,
                                std::nullopt, {}, {}, &error));
  ASSERT_TRUE(trace.record_replay(7, {}, {}, &error)) << error;
  ASSERT_TRUE(trace.close("clean_disconnect", "", &error)) << error;

  const std::string common = R"("local_bind_address":"",)";
  const std::string id =
      R"("profile_id":"dtf","remote_host":"127.0.0.1","remote_port":9100,"schema_version":1,"utc":"2023-11-14T22:13:20Z")";
  const std::vector<std::string> expected = {
      R"({"event":"connection_trace_opened",)" + common + R"("monotonic_ns":1,"ordinal":0,)" + id +
          "}",
      R"({"detail":"Sending pass 1","event":"action",)" + common +
          R"("monotonic_ns":2,"ordinal":1,"pass_index":3,"phase":"send","profile_id":"dtf","remote_host":"override","remote_port":9100,"schema_version":1,"utc":"2023-11-14T22:13:20Z"})",
      R"({"action":"job_start","direction":"tx","event":"wire","inner_id":42,"lifecycle":"READY",)" +
          common + R"("monotonic_ns":3,"ordinal":2,"outer_sequence":7,"outer_type":1,)" + id +
          R"(,"wire_offset":0,"wire_size":5})",
      R"({"action":"socket_receive","direction":"rx","event":"wire",)" + common +
          R"("monotonic_ns":4,"ordinal":3,)" + id + R"(,"wire_offset":5,"wire_size":3})",
      R"({"action":"outer_replay","direction":"tx","event":"wire",)" + common +
          R"("monotonic_ns":5,"ordinal":4,"outer_sequence":7,)" + id +
          R"(,"wire_offset":0,"wire_reference_ordinal":2,"wire_reused":true,"wire_size":5})",
      R"({"event":"connection_trace_closed",)" + common +
          R"("monotonic_ns":6,"ordinal":5,"profile_id":"dtf","remote_host":"127.0.0.1","remote_port":9100,"result":"clean_disconnect","schema_version":1,"utc":"2023-11-14T22:13:20Z"})",
  };
  EXPECT_EQ(lines_of(dir / "events.jsonl"), expected);

  // Each non-replay wire line selects its bytes; the file is exactly their concatenation.
  const Bytes wire = file_bytes(dir / "wire.bin");
  std::uint64_t sum = 0;
  for (const json& e : events_of(trace)) {
    if (e["event"] != "wire" || e.contains("wire_reused")) continue;
    const auto offset = e["wire_offset"].get<std::size_t>();
    const auto size = e["wire_size"].get<std::size_t>();
    EXPECT_EQ(offset, sum);
    const Bytes& original = e["direction"] == "tx" ? frame : chunk;
    EXPECT_EQ(Bytes(wire.begin() + offset, wire.begin() + offset + size), original);
    sum += size;
  }
  EXPECT_EQ(wire.size(), sum);
}

TEST_F(TraceTest, FailedRecordsUseNoOrdinalAndFailTheClose) {
  for (const Mode mode : {Mode::Lossless, Mode::CompactFailureContext}) {
    DirectPrintProtocolTrace trace(mode, fixed_clocks());
    std::string error;
    EXPECT_FALSE(trace.close("clean_disconnect", "", &error));
    EXPECT_EQ(error, "Direct Print protocol trace is not open.");
    ASSERT_TRUE(open(trace, &error)) << error;
    EXPECT_FALSE(trace.record_event("", "", {}, {}, &error));
    EXPECT_EQ(error, "Direct Print protocol trace event is empty.");
    EXPECT_FALSE(trace.record_wire(false, {}, "x", 1, 1, std::nullopt, {}, {}, &error));
    EXPECT_EQ(error, "Direct Print protocol wire event is empty.");
    EXPECT_FALSE(trace.record_replay(5, {}, {}, &error));
    EXPECT_EQ(error, "Direct Print exact replay has no original TX frame.");
    EXPECT_FALSE(open(trace, &error));
    EXPECT_EQ(error, "Direct Print protocol trace is already open.");
    ASSERT_TRUE(trace.record_event("tcp_connected", "", {}, {}, &error));
    EXPECT_EQ(trace.recorded_failure(), "Direct Print protocol trace event is empty.")
        << "the first failure stays";
    EXPECT_FALSE(trace.close("clean_disconnect", "", &error));
    const auto events = events_of(trace);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1]["ordinal"], 1);
    EXPECT_EQ(events[1]["event"], "tcp_connected");
    EXPECT_EQ(events[2]["event"], "connection_trace_closed");
    EXPECT_EQ(events[2]["result"], "clean_disconnect");
    EXPECT_EQ(events[2]["ordinal"], 2);

    // A second close gives the same verdict and writes nothing.
    const auto before = lines_of(fs::path(trace.directory_utf8()) / "events.jsonl");
    EXPECT_FALSE(trace.close("again", "", &error));
    EXPECT_EQ(lines_of(fs::path(trace.directory_utf8()) / "events.jsonl"), before);
    EXPECT_FALSE(trace.record_event("late", "", {}, {}, &error));
    EXPECT_EQ(error, "Direct Print protocol trace is not open.");
  }
}

TEST_F(TraceTest, InvalidUtf8ThrowsToTheCallerAndUsesItsOrdinal) {
  DirectPrintProtocolTrace trace(Mode::Lossless, fixed_clocks());
  ASSERT_TRUE(open(trace));
  EXPECT_THROW(trace.record_event("action", "\xFF\xFE", {}, {}, nullptr), json::exception);
  ASSERT_TRUE(trace.record_event("action", "ok", {}, {}, nullptr));
  ASSERT_TRUE(trace.close("clean_disconnect", "", nullptr));
  const auto events = events_of(trace);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1]["ordinal"], 2);
}

TEST_F(TraceTest, FoldersPerConnection) {
  DirectPrintProtocolTrace a(Mode::Lossless, fixed_clocks());
  DirectPrintProtocolTrace b(Mode::CompactFailureContext, fixed_clocks());
  std::string error;
  // Incomplete identity: no folder at all.
  EXPECT_FALSE(a.open("dtf", "127.0.0.1", 0, "", root_, &error));
  EXPECT_EQ(error, "Direct Print protocol trace identity is incomplete.");
  EXPECT_FALSE(a.open("", "127.0.0.1", 9100, "", root_, &error));
  EXPECT_EQ(error, "Direct Print protocol trace identity is incomplete.");
  EXPECT_FALSE(fs::exists(root_));

  // Same millisecond, two folders.
  ASSERT_TRUE(open(a, &error)) << error;
  ASSERT_TRUE(open(b, &error)) << error;
  EXPECT_NE(a.directory_utf8(), b.directory_utf8());
  EXPECT_TRUE(fs::is_directory(a.directory_utf8()));
  EXPECT_TRUE(fs::is_regular_file(fs::path(b.directory_utf8()) / "wire.bin"));
  EXPECT_TRUE(fs::is_regular_file(fs::path(b.directory_utf8()) / "events.jsonl"));

  // After close, a new folder that starts again at ordinal 0.
  const std::string first = a.directory_utf8();
  a.record_event("x", "", {}, {}, nullptr);
  ASSERT_TRUE(a.close("clean_disconnect", "", nullptr));
  ASSERT_TRUE(open(a, &error)) << error;
  EXPECT_NE(a.directory_utf8(), first);
  a.flush(nullptr);
  EXPECT_EQ(events_of(a).at(0)["ordinal"], 0);
  EXPECT_EQ(events_of(a).size(), 1u);

  // The default root: "QELVO/direct_print_protocol" of QELVO_LOG_HOME.
  const fs::path log_home = root_ / "logs";
  const char* previous = std::getenv("QELVO_LOG_HOME");
  const std::string saved = previous ? previous : "";
  ::setenv("QELVO_LOG_HOME", log_home.c_str(), 1);
  DirectPrintProtocolTrace c(Mode::Lossless, fixed_clocks());
  const bool opened = c.open("dtf", "printer", 9100, "", "", &error);
  if (previous)
    ::setenv("QELVO_LOG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("QELVO_LOG_HOME");
  ASSERT_TRUE(opened) << error;
  EXPECT_EQ(fs::path(c.directory_utf8()).parent_path(),
            log_home / "QELVO" / "direct_print_protocol");

  // A root that is a file.
  const fs::path file_root = root_ / "plain-file";
  std::ofstream(file_root) << "x";
  DirectPrintProtocolTrace d(Mode::Lossless, fixed_clocks());
  EXPECT_FALSE(d.open("dtf", "printer", 9100, "", file_root, &error));
  EXPECT_EQ(
      error.rfind("Cannot create Direct Print protocol log root '" + file_root.string() + "': ", 0),
      0u)
      << error;
}

TEST_F(TraceTest, CompactRasterFramesFoldIntoOneSummary) {
  DirectPrintProtocolTrace trace(Mode::CompactFailureContext, fixed_clocks());
  ASSERT_TRUE(open(trace));
  for (std::uint32_t s = 10; s < 13; ++s) ASSERT_TRUE(tx(trace, 100, s, 2));
  // Bytes that look like a raster frame, received: never raster payload.
  const Bytes rx(100, 0xAB);
  ASSERT_TRUE(trace.record_wire(true, rx, "socket_receive", std::nullopt, 2, std::nullopt, {}, {},
                                nullptr));
  ASSERT_TRUE(trace.flush(nullptr));
  const auto events = events_of(trace);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["event"], "connection_trace_opened");
  EXPECT_EQ(events[0]["trace_mode"], "compact_failure_context");
  EXPECT_EQ(events[1]["event"], "wire_summary");
  EXPECT_EQ(events[1]["wire_chunks"], 3);
  EXPECT_EQ(events[1]["wire_total_size"], 300);
  EXPECT_EQ(events[1]["first_ordinal"], 1);
  EXPECT_EQ(events[1]["last_ordinal"], 3);
  EXPECT_EQ(events[1]["last_outer_sequence"], 12);
  EXPECT_EQ(events[1]["wire_omission"], "public_raster_payload");
  EXPECT_EQ(events[2]["direction"], "rx");
  EXPECT_EQ(events[2]["wire_persisted"], true);
  EXPECT_EQ(events[2]["wire_offset"], 0);
  EXPECT_EQ(file_bytes(fs::path(trace.directory_utf8()) / "wire.bin"), rx);
}

TEST_F(TraceTest, CompactWindowBoundsAndReplays) {
  DirectPrintProtocolTrace trace(Mode::CompactFailureContext, fixed_clocks());
  std::string error;
  ASSERT_TRUE(open(trace));
  ASSERT_TRUE(tx(trace, 65536, 100));
  ASSERT_TRUE(tx(trace, 65537, 101, 1, 0x5C));
  ASSERT_TRUE(trace.flush(nullptr));
  auto events = events_of(trace);
  EXPECT_EQ(events[1]["wire_persisted"], true);
  EXPECT_FALSE(events[1].contains("wire_omission"));
  EXPECT_EQ(events[2]["wire_persisted"], false);
  EXPECT_EQ(events[2]["wire_omission"], "frame_exceeds_compact_limit");
  std::string prefix_hex;
  for (int i = 0; i < 64; ++i) prefix_hex += "5c";
  EXPECT_EQ(events[2]["wire_prefix_hex"], prefix_hex);
  EXPECT_FALSE(events[2].contains("wire_offset"));

  // A sequence only received cannot be replayed; two TX frames of one sequence: the later one.
  const Bytes rx(10, 1);
  ASSERT_TRUE(trace.record_wire(true, rx, "socket_receive", 7, 1, std::nullopt, {}, {}, nullptr));
  EXPECT_FALSE(trace.record_replay(7, {}, {}, &error));
  EXPECT_EQ(error, "Direct Print exact replay has no original TX frame.");

  // Nine kept chunks of 65536 bytes: only the latest eight stay.
  for (std::uint32_t s = 0; s < 9; ++s)
    ASSERT_TRUE(tx(trace, 65536, s, 1, static_cast<std::uint8_t>(s)));
  ASSERT_TRUE(trace.flush(nullptr));
  Bytes wire = file_bytes(fs::path(trace.directory_utf8()) / "wire.bin");
  ASSERT_EQ(wire.size(), 524288u);
  EXPECT_EQ(wire.front(), 1) << "chunk 0 left the window";
  EXPECT_EQ(wire.back(), 8);
  ASSERT_TRUE(tx(trace, 20, 8, 1, 0xEE));  // a second frame under sequence 8
  ASSERT_TRUE(trace.record_replay(0, {}, {}, nullptr));
  ASSERT_TRUE(trace.record_replay(8, {}, {}, nullptr));
  ASSERT_TRUE(trace.flush(nullptr));
  wire = file_bytes(fs::path(trace.directory_utf8()) / "wire.bin");
  EXPECT_EQ(wire.size(), 7u * 65536 + 20);  // chunks 2..8 and the 20-byte frame
  events = events_of(trace);
  const json& replay0 = events[events.size() - 2];
  const json& replay8 = events.back();
  EXPECT_EQ(replay0["wire_omission"], "original_not_in_rolling_window");
  EXPECT_EQ(replay0["wire_persisted"], false);
  EXPECT_FALSE(replay0.contains("wire_offset"));
  EXPECT_EQ(replay8["wire_persisted"], true);
  const json& later = events[events.size() - 3];
  EXPECT_EQ(replay8["wire_reference_ordinal"], later["ordinal"]);
  EXPECT_EQ(replay8["wire_offset"], later["wire_offset"]);
  const auto offset = replay8["wire_offset"].get<std::size_t>();
  EXPECT_EQ(Bytes(wire.begin() + offset, wire.begin() + offset + 20), Bytes(20, 0xEE));
}

TEST_F(TraceTest, CompactKeepsTheLatest96EventsAndCutsLongStrings) {
  DirectPrintProtocolTrace trace(Mode::CompactFailureContext, fixed_clocks());
  ASSERT_TRUE(open(trace));
  for (int i = 0; i < 96; ++i)
    ASSERT_TRUE(trace.record_event("action", "", {}, {{"i", i}}, nullptr));
  ASSERT_TRUE(trace.flush(nullptr));
  auto events = events_of(trace);
  ASSERT_EQ(events.size(), 96u);
  EXPECT_EQ(events.front()["ordinal"], 1);
  EXPECT_EQ(events.back()["ordinal"], 96);

  const std::string euro = "\xE2\x82\xAC";            // three bytes
  std::string split = std::string(2046, 'a') + euro;  // the cut at 2048 falls inside the euro sign
  ASSERT_TRUE(trace.record_event("action", std::string(2048, 'k'),
                                 {{"long", std::string(2049, 'c')}, {"split", split}}, {},
                                 nullptr));
  ASSERT_TRUE(trace.flush(nullptr));
  events = events_of(trace);
  const json& last = events.back();
  EXPECT_EQ(last["detail"], std::string(2048, 'k'));
  EXPECT_EQ(last["long"], std::string(2048, 'c') + "...[truncated]");
  EXPECT_EQ(last["split"], std::string(2046, 'a') + "...[truncated]");
}

TEST_F(TraceTest, DestroyingAnOpenTraceWritesTheSnapshot) {
  fs::path dir;
  {
    DirectPrintProtocolTrace trace(Mode::CompactFailureContext, fixed_clocks());
    ASSERT_TRUE(open(trace));
    ASSERT_TRUE(trace.record_event("tcp_connected", "", {}, {}, nullptr));
    dir = trace.directory_utf8();
    EXPECT_TRUE(lines_of(dir / "events.jsonl").empty())
        << "compact mode writes nothing while it runs";
  }
  const auto lines = lines_of(dir / "events.jsonl");
  ASSERT_EQ(lines.size(), 3u);
  const json last = json::parse(lines.back());
  EXPECT_EQ(last["event"], "connection_trace_closed");
  EXPECT_EQ(last["result"], "trace_owner_destroyed");
}

TEST_F(TraceTest, CompactFailureContext) {
  DirectPrintProtocolTrace lossless(Mode::Lossless, fixed_clocks());
  EXPECT_EQ(lossless.build_compact_failure_context(), "");

  DirectPrintProtocolTrace empty(Mode::CompactFailureContext, fixed_clocks());
  const json none = json::parse(empty.build_compact_failure_context());
  EXPECT_EQ(none["records"], json::array());
  EXPECT_EQ(none["retained_record_count"], 0);
  EXPECT_FALSE(none.contains("raster_summary"));
  EXPECT_EQ(none["schema_name"], "qelvo.direct_print.protocol_context");
  EXPECT_EQ(none["wire_prefix_bytes"], 64);

  DirectPrintProtocolTrace thirty(Mode::CompactFailureContext, fixed_clocks());
  ASSERT_TRUE(open(thirty));
  for (int i = 1; i < 30; ++i) ASSERT_TRUE(thirty.record_event("action", "", {}, {}, nullptr));
  const json latest = json::parse(thirty.build_compact_failure_context());
  EXPECT_EQ(latest["retained_record_count"], 30);
  ASSERT_EQ(latest["records"].size(), 24u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(latest["records"][i]["ordinal"], 6 + i);

  DirectPrintProtocolTrace trace(Mode::CompactFailureContext, fixed_clocks());
  ASSERT_TRUE(open(trace));
  ASSERT_TRUE(tx(trace, 10, 1));      // ordinal 1, its bytes leave the window below
  ASSERT_TRUE(tx(trace, 70000, 2));   // too large to keep
  ASSERT_TRUE(tx(trace, 100, 3, 2));  // raster
  for (int i = 0; i < 96; ++i)
    ASSERT_TRUE(trace.record_event("action", "", {}, {{"i", i}}, nullptr));
  ASSERT_TRUE(trace.record_replay(1, {}, {}, nullptr));
  ASSERT_TRUE(tx(trace, 12, 4));
  ASSERT_TRUE(trace.record_replay(4, {}, {}, nullptr));
  std::string text = trace.build_compact_failure_context();
  json context = json::parse(text);
  EXPECT_EQ(context["retained_record_count"], 96);
  const json& records = context["records"];
  ASSERT_EQ(records.size(), 24u);
  for (std::size_t i = 1; i < records.size(); ++i)
    EXPECT_LT(records[i - 1]["ordinal"], records[i]["ordinal"]);
  EXPECT_EQ(records.back()["wire_persisted"], true);
  EXPECT_FALSE(records.back().contains("wire_offset"));
  const json& lost_replay = records[records.size() - 3];
  EXPECT_EQ(lost_replay["wire_reused"], true);
  EXPECT_EQ(lost_replay["wire_persisted"], false);
  EXPECT_EQ(lost_replay["wire_omission"], "original_not_in_rolling_window");
  EXPECT_EQ(context["raster_summary"]["wire_chunks"], 1);

  // An own chunk too large to keep stays described as such.
  DirectPrintProtocolTrace big(Mode::CompactFailureContext, fixed_clocks());
  ASSERT_TRUE(open(big));
  ASSERT_TRUE(tx(big, 70000, 2));
  const json big_context = json::parse(big.build_compact_failure_context());
  EXPECT_EQ(big_context["records"][1]["wire_omission"], "frame_exceeds_compact_limit");
  EXPECT_EQ(big_context["records"][1]["wire_persisted"], false);

  // Long records are dropped oldest first until the text fits 32768 bytes.
  DirectPrintProtocolTrace wordy(Mode::CompactFailureContext, fixed_clocks());
  ASSERT_TRUE(open(wordy));
  for (int i = 0; i < 30; ++i)
    ASSERT_TRUE(wordy.record_event("action", std::string(2048, 'w'), {}, {}, nullptr));
  text = wordy.build_compact_failure_context();
  ASSERT_LE(text.size(), 32768u);
  context = json::parse(text);
  EXPECT_EQ(context["retained_record_count"], 31);
  EXPECT_LT(context["records"].size(), 24u);
  EXPECT_GT(text.size() + 2200, 32768u) << "only as many records as needed are dropped";
  EXPECT_EQ(context["records"].back()["ordinal"], 30);

  // A raster summary too large on its own goes, but only after every record.
  DirectPrintProtocolTrace huge(Mode::CompactFailureContext, fixed_clocks());
  ASSERT_TRUE(open(huge));
  ASSERT_TRUE(huge.record_event("tcp_connected", "", {}, {}, nullptr));
  TraceStringFields fields;
  for (int i = 0; i < 20; ++i) fields["f" + std::to_string(i)] = std::string(2048, 'r');
  const Bytes raster(8, 1);
  ASSERT_TRUE(huge.record_wire(false, raster, "raster", 1, 2, std::nullopt, fields, {}, nullptr));
  text = huge.build_compact_failure_context();
  context = json::parse(text);
  EXPECT_EQ(context["records"], json::array());
  EXPECT_FALSE(context.contains("raster_summary"));
  EXPECT_EQ(context["retained_record_count"], 2);
}

}  // namespace
