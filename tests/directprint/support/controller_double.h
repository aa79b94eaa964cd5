#pragma once

// A printer-controller double for the Direct Print tests: a TCP server on 127.0.0.1 (an ephemeral
// port) on a thread of the test process, served by the loopback sink's loop in its framed mode.
// It parses every host frame with its own codec and by default accepts it (outer type 3 with the
// frame's sequence), answers "read_config" with its current configuration and takes configuration
// writes back. Scripts change the reaction to chosen frames; every received frame and raw chunk is
// recorded in order. Script, configuration and recordings carry over a reconnect.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "directprint/support/controller_wire.h"
#include "directprint/support/loopback_sink.h"
#include "directprint/support/synthetic_printer.h"

namespace qelvo_test::dpwire {

struct ReceivedFrame {
  std::size_t connection = 0;  // 1 for the first connection served
  std::size_t ordinal = 0;     // position among every frame received, from 0
  Bytes bytes;                 // the whole frame
  std::uint32_t sequence = 0;
  std::uint8_t outer_type = 0;
  std::optional<Message> message;  // outer type 1 whose payload parsed
};

struct ReceivedChunk {
  std::size_t connection = 0;
  Bytes bytes;
};

// Which host frames a rule reacts to; every field that is set must match. Rules name only the
// fields they match on ({.tuple = ...}): each field has its own "unset" initializer.
struct FrameMatch {
  std::optional<std::uint8_t> outer_type = std::nullopt;
  std::optional<Tuple> tuple = std::nullopt;
  std::optional<std::uint32_t> sequence = std::nullopt;
  std::optional<std::size_t> ordinal = std::nullopt;
  bool matches(const ReceivedFrame& frame) const;
};

// One thing the double does in answer to a frame.
struct Step {
  enum class Kind {
    standard,          // the default reaction: accept, then answer read_config or a write
    accept,            // outer type 3 with the frame's sequence
    delay,             // wait `delay` before the next step
    retransmit,        // outer type 6 with the frame's sequence
    message,           // an inner message; command id: `command_id` or the frame's
    frame,             // an outer frame of `outer_type` around `bytes`, damaged as `damage` says
    raw,               // `bytes` as they stand
    reset,             // SO_LINGER 0 and close
    close,             // orderly close
    silence,           // answer nothing more on this connection
    stall,             // stop reading this connection (the host's sends fill the buffers and block)
    restart,           // the controller restarts: the connection resets, the job in play is
                       // forgotten and the board is idle (the port listens on)
    board,             // the board's state becomes `board`, reported at once (report_board_status)
  };
  enum class Damage { none, check_byte, payload_crc, cut_short };

  Kind kind = Kind::standard;
  std::chrono::milliseconds delay{0};
  Message content;
  bool own_command_id = false;  // content.command_id as given (else the frame's)
  std::uint8_t outer_type = 1;
  Bytes bytes;
  Damage damage = Damage::none;
  StatusFields board;

  static Step standard() { return {}; }
  static Step accept();
  static Step wait(std::chrono::milliseconds delay);
  static Step retransmit();
  // A reply: the frame's command id unless `command_id` is given.
  static Step reply(Tuple tuple, std::vector<Record> records = {}, std::optional<std::uint32_t> command_id = {});
  static Step raw_bytes(Bytes bytes);
  static Step damaged_frame(std::uint8_t outer_type, Bytes payload, Damage damage);
  static Step reset_connection();
  static Step close_connection();
  static Step go_silent();
  static Step stop_reading();
  static Step restart_controller();
  static Step report_status(StatusFields board);
};

struct Rule {
  FrameMatch match;
  std::vector<Step> steps;
  int times = 1;  // how many frames it answers; below 0: every matching frame
};

// The configuration the double serves.
struct ControllerConfig {
  Bytes read_blob;
  std::uint64_t xtfx_offset = 0;
  std::array<Bytes, 2> signatures;  // 8 bytes each
};
ControllerConfig controller_config_from(const dpcfg::PrinterDescription& description);

enum class AckFault { none, wrong_value, two_records, count_two };
enum class AfterWrite { serve_written, serve_old, serve_changed_byte };

class ControllerDouble {
 public:
  ControllerDouble(ControllerWire wire, ControllerConfig config);
  // The standard synthetic printer on the synthetic profile's wire.
  static std::unique_ptr<ControllerDouble> standard();
  ~ControllerDouble();
  ControllerDouble(const ControllerDouble&) = delete;
  ControllerDouble& operator=(const ControllerDouble&) = delete;

  std::uint16_t port() const { return sink_->port(); }
  const ControllerWire& wire() const { return wire_; }

  // Scripting (any time, from the test's thread).
  void add_rule(Rule rule);
  void set_chunk_bytes(std::size_t bytes);  // 0: each answer in one write
  void set_ack_fault(AckFault fault);
  void set_after_write(AfterWrite after);
  void set_config(ControllerConfig config);
  ControllerConfig config() const;
  // Closed listener while refusing: connection attempts are refused.
  void refuse_connections(bool refuse);
  // Plays the job flow in the default reaction: a print-started status after the JobStart, the
  // job's terminal reply and an idle status after its PassEnd, pause, resume and cancel.
  void play_job_flow(JobFlow flow);
  // A status of the board's current state every `interval` while connected (0: none).
  void set_status_interval(std::chrono::milliseconds interval);
  // Every connection opens with a status of the board's current state, as a controller's does
  // (off by default: the tests send the first status themselves).
  void set_status_on_connect(bool on);
  // The configuration read reply grows to exactly this payload (an unknown record carries the
  // extra bytes), beyond the profile's limit too; 0 or a size below its own: the reply as it is.
  void set_read_reply_payload_bytes(std::size_t bytes);
  // Frames of this tuple are neither accepted nor answered (statuses go on flowing).
  void withhold_acceptance(Tuple tuple);
  StatusFields board_status() const;

  // Unsolicited traffic on the current connection, done by the double's thread before these
  // return; false when no connection is open.
  bool send_message(const Message& message);
  bool send_status(const std::vector<std::pair<std::uint16_t, std::int64_t>>& fields, std::uint32_t command_id = 0);
  bool send_raw(const Bytes& bytes);
  // The board's state becomes `fields`, reported at once and by the periodic status from then on.
  bool report_board_status(const StatusFields& fields);
  bool drop_connection(bool reset);

  // The "read_config" reply the double would send now under `command_id` (inner message bytes).
  Bytes read_config_reply(std::uint32_t command_id) const;

  // Recordings.
  std::vector<ReceivedFrame> frames() const;
  std::vector<ReceivedChunk> chunks() const;
  std::size_t connections() const;
  bool connected() const;
  std::vector<std::string> write_breaches() const;
  std::size_t writes_taken() const;
  // True once at least n frames were received (waits with the project's generous guard).
  bool wait_frames(std::size_t n) const;
  // Sleeps until a frame beyond the first `seen` arrives, a connection beyond the first
  // `connections_seen` opens, or `timeout` passes; then the frames from `seen` on (copies of the
  // new ones only: a long job's rasters are not copied again and again).
  std::vector<ReceivedFrame> next_frames(std::size_t seen, std::size_t connections_seen,
                                         std::chrono::milliseconds timeout) const;
  // Ends every wait of next_frames at once, now and later: a program that is ending need not
  // wake on a timer to notice it.
  void release_waiters();

 private:
  struct Command {
    std::function<void()> run;
    bool done = false;
  };
  void serve(int fd, const std::atomic<bool>& stop);
  void on_frame(ReceivedFrame frame);
  void run_step(const Step& step, const ReceivedFrame& frame);
  void standard_reaction(const ReceivedFrame& frame);
  void answer_read(const Message& request);
  void answer_write(const Message& request);
  void send_frame(std::uint8_t outer_type, std::uint32_t sequence, const Bytes& payload);
  void write_out(const Bytes& bytes);
  void end_connection(bool reset);
  bool post(std::function<void()> run);
  Bytes read_reply_payload(std::uint32_t command_id) const;
  void job_flow_reaction(const Message& message);
  void restart();
  void send_board_status(const StatusFields& fields);
  void tick();
  int next_tick_ms() const;

  ControllerWire wire_;
  mutable std::mutex mutex_;
  mutable std::condition_variable done_;
  mutable std::condition_variable arrived_;  // a frame or a connection
  ControllerConfig config_;
  std::vector<Rule> rules_;
  std::size_t chunk_bytes_ = 0;
  AckFault ack_fault_ = AckFault::none;
  AfterWrite after_write_ = AfterWrite::serve_written;
  std::vector<ReceivedFrame> frames_;
  std::vector<ReceivedChunk> chunks_;
  std::vector<std::string> breaches_;
  std::size_t writes_ = 0;
  std::size_t connections_ = 0;
  bool waiters_released_ = false;
  std::deque<std::shared_ptr<Command>> commands_;
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};  // the destructor runs: the serving loop ends
  // Owned by the double's thread while a connection is served.
  int fd_ = -1;
  bool silent_ = false;
  bool stalled_ = false;
  std::uint32_t next_sequence_ = 0;
  std::optional<JobFlow> job_flow_;
  std::chrono::milliseconds status_interval_{0};
  bool status_on_connect_ = false;
  std::size_t read_reply_payload_bytes_ = 0;
  std::vector<Tuple> withheld_;
  StatusFields board_ = kIdleStatus;
  // The job in play (the double's thread).
  std::optional<std::uint32_t> job_id_;
  std::int64_t job_passes_ = 0;
  std::int64_t job_infos_ = 0;
  std::optional<std::chrono::steady_clock::time_point> job_end_at_;
  std::chrono::steady_clock::time_point last_status_{};
  std::unique_ptr<LoopbackSink> sink_;
};

}  // namespace qelvo_test::dpwire
