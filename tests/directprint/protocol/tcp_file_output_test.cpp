#include "directprint/protocol/tcp_file_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/rip_cancelled_error.h"
#include "directprint/support/loopback_sink.h"
#include "directprint/support/printer_port.h"
#include "support/error_of.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace ryn {
namespace {

using qelvo_test::LoopbackSink;
using qelvo_test::LoopbackSinkScript;
using End = LoopbackSinkScript::End;

std::vector<unsigned char> pattern_bytes(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<unsigned char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

std::string write_file(const qelvo_test::TempDir& dir, const std::string& name,
                       const std::vector<unsigned char>& bytes) {
  const std::string path = dir.file(name);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

TcpOutputEndpoint loopback(std::uint16_t port, std::uint64_t timeout_ms = 0) {
  return TcpOutputEndpoint{"127.0.0.1", port, false, timeout_ms};
}

struct Recorded {
  std::vector<TcpOutputDiagnostic> records;
  std::vector<TcpOutputProgress> progress;
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.stage);
    return out;
  }
  std::vector<std::uint64_t> chunk_sizes() const {
    std::vector<std::uint64_t> out;
    std::uint64_t last = 0;
    for (const auto& p : progress) {
      if (p.bytes != last) out.push_back(p.bytes - last);
      last = p.bytes;
    }
    return out;
  }
};

// Sends `path` and records every callback.
Recorded send(const std::string& path, const TcpOutputEndpoint& endpoint,
              std::function<bool()> cancel = {},
              std::function<void(const TcpOutputProgress&)> on_progress = {},
              std::string* error = nullptr, const TcpOutputEnvironment& environment = {},
              std::function<void(const TcpOutputDiagnostic&)> on_record = {}) {
  Recorded recorded;
  auto run = [&] {
    send_file_over_tcp(
        path, endpoint,
        [&](const TcpOutputProgress& p) {
          recorded.progress.push_back(p);
          if (on_progress) on_progress(p);
        },
        cancel,
        [&](const TcpOutputDiagnostic& d) {
          recorded.records.push_back(d);
          if (on_record) on_record(d);
        },
        environment);
  };
  if (error != nullptr) {
    *error = qelvo_test::error_of(run);
  } else {
    run();
  }
  return recorded;
}

TEST(TcpFileOutput, SendsTheFileByteIdenticalInHeaderAndBufferChunks) {
  qelvo_test::TempDir dir("tcp_out");
  const auto bytes = pattern_bytes(300 * 1024);
  const std::string path = write_file(dir, "job.prn", bytes);
  LoopbackSink sink;
  const Recorded r = send(path, loopback(sink.port()));
  ASSERT_TRUE(qelvo_test::wait_until([&] { return sink.finished_connections() == 1; }));
  EXPECT_EQ(sink.received(), bytes);
  EXPECT_EQ(r.chunk_sizes(), (std::vector<std::uint64_t>{48, 262144, 45008}));
  EXPECT_EQ(r.stages(),
            (std::vector<std::string>{"stat", "open_ok", "connect_ok", "initial_header_split",
                                      "send_complete", "half_close_ok", "printer_eof", "done"}));
  const TcpOutputDiagnostic& done = r.records.back();
  EXPECT_EQ(done.chunks, 3u);
  EXPECT_EQ(done.bytes, bytes.size());
  EXPECT_EQ(done.socket_bytes, bytes.size());
  EXPECT_EQ(done.size_after, bytes.size());
  EXPECT_NE(done.write_before, 0);
  EXPECT_EQ(r.records[2].detail, "127.0.0.1:" + std::to_string(sink.port()));
  EXPECT_EQ(r.records[0].write_before, 0);  // times are carried only from the timestamp check on
}

TEST(TcpFileOutput, SmallFilesFollowTheHeaderRule) {
  struct Case {
    std::size_t size;
    std::vector<std::uint64_t> chunks;
    bool header_split;
  };
  for (const Case& c : {Case{0, {}, false}, Case{48, {48}, false}, Case{49, {48, 1}, true}}) {
    SCOPED_TRACE(c.size);
    qelvo_test::TempDir dir("tcp_out");
    const auto bytes = pattern_bytes(c.size);
    const std::string path = write_file(dir, "job.prn", bytes);
    LoopbackSink sink;
    const Recorded r = send(path, loopback(sink.port()));
    ASSERT_TRUE(qelvo_test::wait_until([&] { return sink.finished_connections() == 1; }));
    EXPECT_EQ(sink.received(), bytes);
    EXPECT_EQ(r.chunk_sizes(), c.chunks);
    EXPECT_EQ(r.records.back().chunks, c.chunks.size());
    const auto stages = r.stages();
    EXPECT_EQ(std::count(stages.begin(), stages.end(), "initial_header_split"),
              c.header_split ? 1 : 0);
    if (c.size == 0) {
      ASSERT_EQ(r.progress.size(), 1u);
      EXPECT_EQ(r.progress[0].percent, 0.0f);
      EXPECT_EQ(r.records.back().writes, 0u);
    } else {
      EXPECT_EQ(r.progress.back().percent, 100.0f);
    }
  }
}

TEST(TcpFileOutput, ControllerEndingsAllSucceed) {
  struct Case {
    LoopbackSinkScript script;
    std::string outcome;
    bool silent;
  };
  const std::size_t size = 4096;
  LoopbackSinkScript reply{End::reply_then_close, "OK\r\nmore bytes", 0, {}, "JOB_01", true};
  // The controller that resets reads to the end of the stream first and resets once the
  // sender has seen all of it acknowledged: one that took the file and then reset.
  LoopbackSinkScript reset{End::reset, "", 0, {}, "JOB_01", true};
  reset.reset_once_acknowledged = true;
  LoopbackSinkScript silent{End::never_close, "", 0, {}, "JOB_01", true};
  for (const Case& c : {Case{reply, "printer_eof", false}, Case{reset, "printer_reset", false},
                        Case{silent, "printer_no_response_timeout", true}}) {
    SCOPED_TRACE(c.outcome);
    qelvo_test::TempDir dir("tcp_out");
    const auto bytes = pattern_bytes(size);
    const std::string path = write_file(dir, "job.prn", bytes);
    LoopbackSink sink(c.script);
    // For the silent controller the deadline clock stands a day later once the sending direction
    // is closed and the controller has acknowledged every byte and the end: its wait is over at
    // once (the wait's bound has its own test).
    bool closed = false;
    TcpOutputEnvironment environment;
    environment.now = [&] {
      const auto now = std::chrono::steady_clock::now();
      return closed ? now + std::chrono::hours(24) : now;
    };
    const Recorded r = send(path, loopback(sink.port()), {}, {}, nullptr, environment,
                            [&](const TcpOutputDiagnostic& d) {
                              if (!c.silent || d.stage != "half_close_ok") return;
                              EXPECT_TRUE(qelvo_test::wait_until([&] {
                                return qelvo_test::unacknowledged_to_loopback_port(sink.port()) ==
                                       std::uint64_t{0};
                              }));
                              closed = true;
                            });
    ASSERT_TRUE(qelvo_test::wait_until([&] { return sink.finished_connections() == 1; }));
    EXPECT_EQ(sink.received(), bytes);
    ASSERT_GE(r.records.size(), 2u);
    EXPECT_EQ(r.records[r.records.size() - 2].stage, c.outcome);
    EXPECT_EQ(r.records.back().stage, "done");
    if (c.outcome == "printer_reset") {
      EXPECT_EQ(r.records[r.records.size() - 2].socket_error, ECONNRESET);
    }
  }
}

// The wait for a silent controller after the half-close ends at the earlier of 90 s after it
// began and the overall deadline, on the deadline clock (stepped by the test: no real waiting for
// the bound).
// From the start of that wait the clock reads the start, then 1 ms short of the bound, then the
// bound, then a day later; the outcome must come exactly when the clock reads the bound.
TEST(TcpFileOutput, TheWaitForTheControllerEndsAtItsBound) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  struct Case {
    std::uint64_t timeout_ms;
    Clock::duration bound;  // from the clock's reading when the send started
  };
  LoopbackSinkScript silent{End::never_close, "", 0, {}, "JOB_01", true};
  for (const Case& c : {Case{0, seconds(90)}, Case{120000, seconds(90)}, Case{60000, seconds(60)},
                        Case{90000, seconds(90)}}) {
    SCOPED_TRACE(c.timeout_ms);
    qelvo_test::TempDir dir("tcp_out");
    const auto bytes = pattern_bytes(4096);
    const std::string path = write_file(dir, "job.prn", bytes);
    LoopbackSink sink(silent);
    // The start follows the real clock, which the connection measures the overall deadline with.
    const Clock::time_point start = Clock::now();
    bool waiting = false;
    int calls_while_waiting = 0;
    Clock::time_point last = start;
    TcpOutputEnvironment environment;
    environment.now = [&] {
      if (!waiting) return last = start;
      const int call = calls_while_waiting++;
      if (call == 0) return last = start;
      if (call < 10) return last = start + c.bound - milliseconds(1);
      // Before the clock reads the bound, the controller has every byte and has acknowledged
      // them and the half close: what this test looks at is when the wait ends, not a loaded
      // machine's late acknowledgement (which at the bound is a failure).
      if (call == 10) {
        EXPECT_TRUE(qelvo_test::wait_until([&] {
          return sink.received_count() == bytes.size() &&
                 qelvo_test::unacknowledged_to_loopback_port(sink.port()) == std::uint64_t{0};
        }));
      }
      if (call < 20) return last = start + c.bound;
      return last = start + std::chrono::hours(24);
    };
    std::vector<std::string> stages;
    Clock::time_point at_outcome{};
    send_file_over_tcp(path, loopback(sink.port(), c.timeout_ms), {}, {},
                       [&](const TcpOutputDiagnostic& d) {
                         stages.push_back(d.stage);
                         if (d.stage == "half_close_ok") waiting = true;
                         if (d.stage == "printer_no_response_timeout") at_outcome = last;
                       },
                       environment);
    ASSERT_GE(stages.size(), 2u);
    EXPECT_EQ(stages[stages.size() - 2], "printer_no_response_timeout");
    EXPECT_EQ(stages.back(), "done");
    EXPECT_EQ(std::chrono::duration_cast<milliseconds>(at_outcome - start).count(),
              std::chrono::duration_cast<milliseconds>(c.bound).count());
    ASSERT_TRUE(qelvo_test::wait_until([&] { return sink.received_count() == bytes.size(); }));
    EXPECT_EQ(sink.received(), bytes);
  }
}

TEST(TcpFileOutput, StalledControllerHitsTheOverallDeadline) {
  qelvo_test::TempDir dir("tcp_out");
  const std::string path = dir.file("big.prn");
  {
    std::ofstream out(path, std::ios::binary);
    out.seekp(64 * 1024 * 1024 - 1);
    out.put('\0');
  }
  LoopbackSink sink(LoopbackSinkScript{End::stop_reading, "", 0, {}, "JOB_01", true});
  // The deadline clock follows the real one until the send has made no progress for 20 readings
  // (ten writability waits of at most 50 ms: the controller no longer takes bytes); from then on
  // it stands a day later, past the ten minutes allowed.
  int readings_without_progress = 0;
  TcpOutputEnvironment environment;
  environment.now = [&] {
    const auto now = std::chrono::steady_clock::now();
    return ++readings_without_progress > 20 ? now + std::chrono::hours(24) : now;
  };
  std::string error;
  const Recorded r = send(
      path, loopback(sink.port(), 600000), {},
      [&](const TcpOutputProgress&) { readings_without_progress = 0; }, &error, environment);
  EXPECT_EQ(error, "TCP output: overall deadline exceeded during send");
  EXPECT_EQ(r.records.back().stage, "send_failed");
  EXPECT_LT(r.records.back().bytes, 64u * 1024 * 1024);
}

TEST(TcpFileOutput, CancellingFromProgressStopsTheSend) {
  qelvo_test::TempDir dir("tcp_out");
  const std::string path = write_file(dir, "job.prn", pattern_bytes(600 * 1024));
  LoopbackSink sink;
  bool stop = false;
  try {
    send(
        path, loopback(sink.port()), [&] { return stop; },
        [&](const TcpOutputProgress& p) { stop = p.bytes > 0; });
    FAIL() << "no cancellation";
  } catch (const RipCancelledError& e) {
    EXPECT_STREQ(e.what(), "TCP output cancelled");
  }
}

TEST(TcpFileOutput, FileChangedDuringTheSendFails) {
  struct Case {
    std::string name;
    std::function<void(const std::string&, const TcpOutputProgress&)> change;
    std::string stage;
    std::string text;
  };
  const std::size_t size = 300 * 1024;
  const std::vector<Case> cases = {
      {"grown",
       [](const std::string& path, const TcpOutputProgress& p) {
         if (p.bytes == 48) std::ofstream(path, std::ios::binary | std::ios::app) << "tail";
       },
       "byte_count_mismatch",
       "TCP output: local file read length changed during send: expected 307200 bytes, sent 307204 "
       "bytes"},
      {"shrunk after the last chunk",
       [](const std::string& path, const TcpOutputProgress& p) {
         if (p.bytes == size) ::truncate(path.c_str(), 100);
       },
       "file_changed",
       "TCP output: local file changed during send: expected 307200 bytes, current 100 bytes"},
      {"rewritten in place",
       [](const std::string& path, const TcpOutputProgress& p) {
         if (p.bytes != 48) return;
         std::fstream(path, std::ios::binary | std::ios::in | std::ios::out).put('x');
         const timespec times[2] = {{0, UTIME_OMIT}, {1000000, 5}};
         ::utimensat(AT_FDCWD, path.c_str(), times, 0);
       },
       "file_timestamp_changed", "TCP output: local file changed while sending"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qelvo_test::TempDir dir("tcp_out");
    const std::string path = write_file(dir, "job.prn", pattern_bytes(size));
    LoopbackSink sink;
    std::string error;
    const Recorded r = send(
        path, loopback(sink.port()), {}, [&](const TcpOutputProgress& p) { c.change(path, p); },
        &error);
    EXPECT_EQ(error, c.text);
    ASSERT_FALSE(r.records.empty());
    EXPECT_EQ(r.records.back().stage, c.stage);
  }
}

TEST(TcpFileOutput, RefusalsBeforeAndAtTheConnection) {
  qelvo_test::TempDir dir("tcp_out");
  const std::string path = write_file(dir, "job.prn", pattern_bytes(10));
  const std::uint16_t port = qelvo_test::refused_loopback_port();
  std::string error;
  const Recorded r = send(path, loopback(port), {}, {}, &error);
  EXPECT_EQ(error, "TCP output: connection refused by 127.0.0.1:" + std::to_string(port) +
                       " (nothing accepts print jobs there)");
  EXPECT_EQ(r.records.back().stage, "connect_failed");

  for (const TcpOutputEndpoint& bad :
       {TcpOutputEndpoint{"", 9100, false, 0}, TcpOutputEndpoint{"127.0.0.1", 0, false, 0}}) {
    try {
      send_file_over_tcp(path, bad, {}, {}, {});
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "TCP output: endpoint host/port is empty");
    }
  }
  EXPECT_EQ(qelvo_test::error_of(
                [&] { send_file_over_tcp(dir.file("missing.prn"), loopback(port), {}, {}, {}); }),
            "TCP output: cannot stat file: " + dir.file("missing.prn"));
}

// A raw printer port takes a stream that ends normally as a finished job: only a file sent whole
// ends so, just after the caller was told (the callback comes before the half close). A cancel,
// a failure after the bytes went and the sender's death each reset the connection.
TEST(TcpFileOutput, OnlyAFileSentWholeEndsItsConnectionNormally) {
  using qelvo_test::PortStream;
  qelvo_test::TempDir dir("tcp_out");
  const auto bytes = pattern_bytes(600 * 1024);
  const std::string path = write_file(dir, "job.prn", bytes);
  const std::string whole(bytes.begin(), bytes.end());
  const auto ended = [](const qelvo_test::PrinterPort& port) {
    return qelvo_test::wait_until([&] {
      const auto streams = port.streams();
      return streams.size() == 1 && streams[0].end != PortStream::End::open;
    });
  };

  {
    qelvo_test::PrinterPort port;
    std::vector<std::string> events;
    send_file_over_tcp(
        path, loopback(port.port()), {}, {}, [&](const TcpOutputDiagnostic& d) { events.push_back(d.stage); }, {},
        [&] {
          events.push_back("complete");
          return true;
        });
    ASSERT_TRUE(ended(port));
    EXPECT_EQ(port.streams()[0].end, PortStream::End::normal);
    EXPECT_EQ(port.whole_copies_of(whole), 1u);
    const std::vector<std::string> tail(events.end() - 5, events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"send_complete", "complete", "half_close_ok", "printer_eof", "done"}));
  }
  {
    SCOPED_TRACE("cancelled after its first chunks");
    qelvo_test::PrinterPort port;
    bool stop = false;
    bool completed = false;
    EXPECT_EQ(qelvo_test::error_of([&] {
                send_file_over_tcp(
                    path, loopback(port.port()), [&](const TcpOutputProgress& p) { stop = p.bytes > 48; },
                    [&] { return stop; }, {}, {}, [&] { return completed = true; });
              }),
              "TCP output cancelled");
    ASSERT_TRUE(ended(port));
    EXPECT_EQ(port.streams()[0].end, PortStream::End::reset);
    EXPECT_FALSE(completed);
  }
  {
    SCOPED_TRACE("changed after its last chunk");
    const std::string changing = write_file(dir, "changing.prn", bytes);
    qelvo_test::PrinterPort port;
    EXPECT_EQ(qelvo_test::error_of([&] {
                send_file_over_tcp(
                    changing, loopback(port.port()),
                    [&](const TcpOutputProgress& p) {
                      if (p.bytes == bytes.size()) ::truncate(changing.c_str(), 100);
                    },
                    {}, {});
              }),
              "TCP output: local file changed during send: expected 614400 bytes, current 100 bytes");
    ASSERT_TRUE(ended(port));
    EXPECT_EQ(port.streams()[0].end, PortStream::End::reset);
  }
  {
    SCOPED_TRACE("not taken whole by the send's deadline");
    // The file fits in the sockets' buffers; the port takes part of it and reads on only once the
    // send has failed: it finds the connection reset, not the rest of the file.
    const std::string small = write_file(dir, "small.prn", pattern_bytes(400 * 1024));
    qelvo_test::PrinterPort port;
    port.hold_at(100000);
    const std::string error =
        qelvo_test::error_of([&] { send_file_over_tcp(small, loopback(port.port(), 2000), {}, {}, {}); });
    EXPECT_EQ(error.rfind("TCP output: the printer did not take the whole file: ", 0), 0u) << error;
    port.hold_at(0);
    ASSERT_TRUE(ended(port));
    EXPECT_EQ(port.streams()[0].end, PortStream::End::reset);
    EXPECT_LT(port.streams()[0].count, 400u * 1024);
  }
  {
    SCOPED_TRACE("its process killed as the printer takes the last byte");
    // The note that the file went (the complete callback) takes its time, as a write forced to the
    // disk does: the last byte waits for it, so the printer holds the whole file only once the
    // note is made and the connection's end is a normal one, whenever the process dies.
    qelvo_test::PrinterPort port;
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      try {
        send_file_over_tcp(path, loopback(port.port()), {}, {}, {}, {},
                           [] {
                             std::this_thread::sleep_for(std::chrono::milliseconds(300));
                             return true;
                           });
      } catch (...) {
      }
      ::_exit(0);
    }
    std::atomic<bool> killed{false};
    port.on_read([&](std::size_t, std::uint64_t count) {
      if (count == bytes.size() && !killed.exchange(true)) ::kill(program, SIGKILL);
    });
    ASSERT_TRUE(ended(port));
    ::waitpid(program, nullptr, 0);
    port.on_read({});
    EXPECT_TRUE(killed.load());
    EXPECT_EQ(port.streams()[0].end, PortStream::End::normal);
    EXPECT_EQ(port.whole_copies_of(whole), 1u);
  }
  {
    SCOPED_TRACE("its process killed mid-send");
    // Larger than what the two sockets' buffers hold while the port does not read.
    const std::string big = dir.file("big.prn");
    {
      std::ofstream out(big, std::ios::binary);
      out.seekp(64 * 1024 * 1024 - 1);
      out.put('\0');
    }
    qelvo_test::PrinterPort port(false);
    port.hold_at(100000);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      try {
        send_file_over_tcp(big, loopback(port.port()), {}, {}, {});
      } catch (...) {
      }
      ::_exit(0);
    }
    ASSERT_TRUE(qelvo_test::wait_until([&] {
      const auto streams = port.streams();
      return !streams.empty() && streams[0].count >= 100000;
    }));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    port.hold_at(0);
    ASSERT_TRUE(ended(port));
    EXPECT_EQ(port.streams()[0].end, PortStream::End::reset);
    EXPECT_LT(port.streams()[0].count, 64u * 1024 * 1024);
  }
}

// The whole file is in the socket and its end queued before the printer ends the connection
// having read only part of it: no success, whatever the printer's ending.
TEST(TcpFileOutput, APrinterThatEndsBeforeTakingEveryByteIsAFailure) {
  qelvo_test::TempDir dir("tcp_out");
  const std::string path = write_file(dir, "job.prn", pattern_bytes(400 * 1024));
  qelvo_test::PrinterPort port;
  port.hold_at(100000);
  std::atomic<bool> ended{false};
  std::string error;
  std::thread send([&] {
    error = qelvo_test::error_of([&] {
      send_file_over_tcp(path, loopback(port.port()), {}, {}, [&](const TcpOutputDiagnostic& d) {
        if (d.stage == "half_close_ok") ended = true;
      });
    });
  });
  ASSERT_TRUE(qelvo_test::wait_until([&] { return ended.load(); })) << "the file fits in the sender's socket";
  port.end_next_after(100000, true);
  port.hold_at(0);
  send.join();
  EXPECT_EQ(error.rfind("TCP output: the printer did not take the whole file: ", 0), 0u) << error;
}

// A printer that keeps the connection open past the wait for its close, still taking the file,
// has until the send's deadline to take the rest: the send succeeds once it has.
TEST(TcpFileOutput, APrinterStillTakingTheFileAfterTheWaitGetsItWhole) {
  qelvo_test::TempDir dir("tcp_out");
  const auto bytes = pattern_bytes(400 * 1024);
  const std::string path = write_file(dir, "job.prn", bytes);
  qelvo_test::PrinterPort port;
  port.hold_at(100000);
  // From the half close on, the clock stands past the wait for the close (90 s) and short of the
  // send's deadline (over 300 s for this file).
  std::atomic<bool> ended{false};
  std::atomic<bool> waited{false};
  std::atomic<int> readings{0};
  const auto start = std::chrono::steady_clock::now();
  TcpOutputEnvironment environment;
  environment.now = [&] {
    if (!ended) return start;
    return readings++ == 0 ? start : start + std::chrono::seconds(100);
  };
  std::string error;
  std::thread send([&] {
    error = qelvo_test::error_of(
        [&] {
          send_file_over_tcp(path, loopback(port.port()), {}, {},
                             [&](const TcpOutputDiagnostic& d) {
                               if (d.stage == "half_close_ok") ended = true;
                               if (d.stage == "printer_no_response_timeout") waited = true;
                             },
                             environment);
        },
        "");
  });
  const bool timed_out = qelvo_test::wait_until([&] { return waited.load(); });
  port.hold_at(0);
  send.join();
  ASSERT_TRUE(timed_out) << "the file fits in the sender's socket; " << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(port.whole_copies_of(std::string(bytes.begin(), bytes.end())), 1u);
}

// A print server that reads a job's size from its header and resets the connection once it has
// read that much: every byte went out, and the reset may come before the printer acknowledged the
// last of them. Such an end is never a failure: a send said whole where every byte was
// acknowledged, else one the printer may hold whole. Which of the two a stream meets is the
// kernel's timing (the last acknowledgement against the reset), so each is checked when it comes
// and the rule between them below.
TEST(TcpFileOutput, APrinterThatResetsOnceItHasTheWholeFileMayHoldIt) {
  qelvo_test::TempDir dir("tcp_out");
  const auto bytes = pattern_bytes(2 * 1024 * 1024);
  const std::string path = write_file(dir, "job.prn", bytes);
  qelvo_test::PrinterPort port;
  port.end_each_after(bytes.size(), true);
  for (int attempt = 0; attempt < 12; ++attempt) {
    SCOPED_TRACE(attempt);
    bool completed = false;
    std::uint64_t last_acknowledged = 0;
    try {
      send_file_over_tcp(
          path, loopback(port.port()), [&](const TcpOutputProgress& p) { last_acknowledged = p.acknowledged; }, {}, {},
          {}, [&] { return completed = true; });
      EXPECT_EQ(last_acknowledged, bytes.size());
    } catch (const TcpOutputUnconfirmedError& error) {
      EXPECT_EQ(error.total(), bytes.size());
      EXPECT_LT(error.acknowledged(), bytes.size());
      EXPECT_EQ(error.acknowledged(), last_acknowledged);
      EXPECT_EQ(std::string(error.what()),
                "TCP output: the printer reset the connection as the last bytes went (it acknowledged " +
                    std::to_string(error.acknowledged()) + " of 2097152 bytes): it may hold the whole file");
    } catch (const std::exception& error) {
      ADD_FAILURE() << "a printer holding the whole file is said to have failed: " << error.what();
    }
    EXPECT_TRUE(completed) << "noted as sent before the last byte went";
    ASSERT_TRUE(qelvo_test::wait_until([&] {
      const auto streams = port.streams();
      return streams.size() == static_cast<std::size_t>(attempt) + 1 &&
             streams.back().end == qelvo_test::PortStream::End::cut;
    }));
    EXPECT_EQ(port.streams().back().count, bytes.size());
  }
}

// How a send's end is judged from what the socket still holds once the printer closed, reset or
// kept the connection past its wait.
TEST(TcpFileOutput, TheEndOfASendIsJudgedByWhatThePrinterAcknowledged) {
  struct Case {
    bool reset;
    std::uint64_t unacknowledged;
    std::uint64_t never_sent;
    TcpSendEnd end;
  };
  const Case cases[] = {
      {false, 0, 0, TcpSendEnd::whole},          // closed once every byte was acknowledged
      {true, 0, 0, TcpSendEnd::whole},           // reset after the last acknowledgement
      {true, 1, 0, TcpSendEnd::may_hold_whole},  // reset as the last byte went
      {true, 70000, 0, TcpSendEnd::may_hold_whole},
      {true, 70000, 1, TcpSendEnd::cut},         // reset with bytes that never left the socket
      {false, 1, 0, TcpSendEnd::cut},            // closed (or kept open) short of the last byte
      {false, 70000, 70000, TcpSendEnd::cut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.reset << " " << c.unacknowledged << " " << c.never_sent);
    EXPECT_EQ(tcp_send_end(c.reset, c.unacknowledged, c.never_sent), c.end);
  }
}

// The counts of a send are of what the printer acknowledged, not of what the socket took: with
// the printer holding at 1 MB of an 8 MB file, the sender's socket takes megabytes more. Checked
// while it waits, and as a cancel or the printer's reset leaves it.
TEST(TcpFileOutput, CountsAreOfWhatThePrinterAcknowledged) {
  qelvo_test::TempDir dir("tcp_out");
  const auto bytes = pattern_bytes(8 * 1024 * 1024);
  const std::string path = write_file(dir, "job.prn", bytes);
  constexpr std::uint64_t kHeld = 1000000;
  // What the port's kernel acknowledges beyond what the port read: its receive buffer.
  constexpr std::uint64_t kPortBuffer = 256 * 1024;
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "cut by the printer");
    qelvo_test::PrinterPort port;
    port.hold_at(kHeld);
    std::mutex mutex;
    TcpOutputProgress last;
    std::atomic<bool> stop{false};
    std::string error;
    std::thread send([&] {
      error = qelvo_test::error_of([&] {
        send_file_over_tcp(
            path, loopback(port.port()),
            [&](const TcpOutputProgress& p) {
              std::lock_guard<std::mutex> lock(mutex);
              last = p;
            },
            [&] { return stop.load(); }, {});
      });
    });
    const auto latest = [&] {
      std::lock_guard<std::mutex> lock(mutex);
      return last;
    };
    ASSERT_TRUE(qelvo_test::wait_until([&] { return latest().acknowledged >= kHeld; }));
    const TcpOutputProgress waiting = latest();
    EXPECT_LE(waiting.acknowledged, kHeld + kPortBuffer);
    EXPECT_GE(waiting.bytes, waiting.acknowledged);
    if (cancel) {
      stop = true;
    } else {
      port.end_next_after(kHeld, true);
    }
    send.join();
    EXPECT_FALSE(error.empty());
    if (cancel) {
      EXPECT_EQ(error, "TCP output cancelled");
    }
    const TcpOutputProgress ended = latest();
    EXPECT_GE(ended.acknowledged, kHeld);
    EXPECT_LE(ended.acknowledged, kHeld + kPortBuffer) << "the socket took " << ended.bytes;
    port.hold_at(0);
    ASSERT_TRUE(qelvo_test::wait_until([&] {
      const auto streams = port.streams();
      return streams.size() == 1 && streams[0].end != qelvo_test::PortStream::End::open;
    }));
  }
}

TEST(TcpFileOutput, DeadlineDerivation) {
  EXPECT_EQ(tcp_output_deadline_ms(0, 0), 300000u);
  EXPECT_EQ(tcp_output_deadline_ms(0, 1), 301000u);
  EXPECT_EQ(tcp_output_deadline_ms(0, 262145), 302000u);
  EXPECT_EQ(tcp_output_deadline_ms(0, 86101ull * 262144), 86400000u);
  EXPECT_EQ(tcp_output_deadline_ms(100000000, 5), 86400000u);
  EXPECT_EQ(tcp_output_deadline_ms(1500, 1ull << 40), 1500u);
}

TEST(TcpFileOutput, PacingWaitsForTheSafeRateAfterEveryChunk) {
  qelvo_test::TempDir dir("tcp_out");
  const std::size_t size = 300 * 1024;
  const std::string path = write_file(dir, "job.prn", pattern_bytes(size));
  LoopbackSink sink;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start{};
  Clock::time_point now = start;
  std::vector<std::int64_t>
      reached;  // pacing clock when each chunk's progress arrives (ns from start)
  std::vector<std::uint64_t> reached_bytes;
  TcpOutputEnvironment environment;
  environment.pacing_now = [&] { return now; };
  environment.pacing_sleep = [&](std::chrono::milliseconds ms) { now += ms; };
  std::vector<std::string> stages;
  send_file_over_tcp(
      path, TcpOutputEndpoint{"127.0.0.1", sink.port(), true, 0},
      [&](const TcpOutputProgress& p) {
        // Once per chunk: the reports of what the printer acknowledged since carry no new bytes.
        if (p.bytes > 0 && (reached_bytes.empty() || reached_bytes.back() != p.bytes)) {
          reached.push_back((now - start).count());
          reached_bytes.push_back(p.bytes);
        }
      },
      {}, [&](const TcpOutputDiagnostic& d) { stages.push_back(d.stage); }, environment);
  EXPECT_NE(std::find(stages.begin(), stages.end(), "safe_transfer_speed"), stages.end());
  ASSERT_EQ(reached.size(), 3u);
  // Progress of chunk k comes before its pacing: the clock then stands at the target of chunk k-1
  // (sleeps are whole milliseconds, so at most 1 ms past it).
  const std::vector<std::uint64_t> ends = {48, 48 + 262144};
  for (std::size_t k = 1; k < reached.size(); ++k) {
    const double target = static_cast<double>(ends[k - 1]) * 1e9 / 62914560.0;
    EXPECT_GE(static_cast<double>(reached[k]), target);
    EXPECT_LT(static_cast<double>(reached[k]), target + 1e6);
  }
  const double last_target = static_cast<double>(size) * 1e9 / 62914560.0;
  EXPECT_GE(static_cast<double>((now - start).count()), last_target);
  EXPECT_LT(static_cast<double>((now - start).count()), last_target + 1e6);
}

}  // namespace
}  // namespace ryn
