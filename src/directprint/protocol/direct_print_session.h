#pragma once

// The host's model of what the printer is doing on one retained Direct Print connection. It never
// touches the socket: the client registers every frame it sends, feeds every frame it receives
// through dispatch_inbound and asks for the transitions an operation needs. Whatever the session
// cannot prove ends in UNKNOWN_REMOTE_STATE or RECOVERY_BLOCKED. No lock: the owning client
// serialises every access.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "directprint/profile/direct_print_profile.h"
#include "directprint/protocol/hoson_codec.h"
#include "directprint/protocol/hoson_stream.h"

namespace ryn::direct_print {

enum class DirectPrintSessionState : std::uint32_t {
  DISCONNECTED = 0,
  TCP_CONNECTED = 1,
  STARTING = 2,
  READY = 3,
  JOB_STARTING = 4,
  WAIT_BOARD_START = 5,
  PRINTING = 6,
  PAUSING = 7,
  PAUSED = 8,
  RESUMING = 9,
  CANCELLING = 10,
  CANCEL_DRAIN = 11,
  TX_COMPLETE = 12,
  JOB_COMPLETE = 13,
  CANCELLED = 14,
  PROTECTIVE_ALARM = 15,
  UNKNOWN_REMOTE_STATE = 16,
  RECOVERY_BLOCKED = 17,
};

// Connection, job and alarm counters: one more, skipping 0 on wrap (0 means none yet).
std::uint64_t next_direct_print_generation(std::uint64_t value);

// "FAULT" for a value outside the table.
std::string direct_print_session_state_name(DirectPrintSessionState state);

// What a host frame is for, numbered by the client.
enum class DirectPrintFrameRole : std::uint32_t {
  startup = 0,
  prestart = 1,
  job_start = 2,
  raster = 3,
  pass_info = 4,
  pass_end = 5,
  pause = 6,
  resume = 7,
  cancel = 8,
  maintenance = 9,
  jog = 10,
  jog_release = 11,
  live_calibration = 12,
  disconnect = 13,
};

struct DirectPrintPendingFrame {
  std::uint64_t connection_generation = 0;
  std::uint64_t job_generation = 0;
  std::uint32_t sequence = 0;
  DirectPrintFrameRole role = DirectPrintFrameRole::startup;
  bool has_pass_index = false;  // job frames carry one, control frames do not
  std::uint32_t pass_index = 0;
  HosonBytes frame;  // the exact bytes sent
};

struct DirectPrintInboundResult {
  bool accepted = false;
  std::optional<DirectPrintPendingFrame> accepted_frame;
  bool retained = false;
  HosonBytes replay_bytes;
  std::optional<HosonInnerMessage> message;
  bool status_applied = false;
  std::string text;
};

struct DirectPrintSessionSnapshot {
  DirectPrintSessionState state = DirectPrintSessionState::DISCONNECTED;
  std::uint64_t connection_generation = 0;
  std::uint64_t job_generation = 0;
  std::uint32_t accepted_pass_count = 0;
  std::uint32_t planned_pass_count = 0;
  bool fingerprinted = false;
  bool terminal_reply_seen = false;
  bool cancel_requested = false;
  std::size_t pending_frame_count = 0;
  std::uint64_t status_count = 0;
  std::optional<PrintExpStatusSnapshot> latest_status;
  std::uint64_t alarm_generation = 0;
  std::optional<std::string> retained_alarm;
  std::string reason;
};

class DirectPrintSession {
 public:
  explicit DirectPrintSession(std::shared_ptr<const DirectPrintProfile> profile);

  std::uint64_t begin_connection(std::shared_ptr<const DirectPrintProfile> profile);
  void begin_startup();
  bool select_wire_profile(std::shared_ptr<const DirectPrintProfile> profile, std::string* text);
  bool complete_startup(bool fingerprint_matched, const PrintExpStatusSnapshot& status,
                        std::string* text, const std::vector<std::string>& allowed_predicates);
  bool begin_job(std::uint32_t job_command_id, std::uint32_t planned_pass_count, std::string* text,
                 bool has_postamble);
  bool register_pending_frame(DirectPrintPendingFrame frame, std::string* text);
  DirectPrintInboundResult dispatch_inbound(const HosonOuterFrame& frame);

  bool request_pause(std::string* text);
  bool request_resume(std::string* text);
  bool request_cancel(std::string* text);
  bool on_panel_pause(std::string* text);
  bool on_panel_resume(std::string* text);
  bool on_panel_cancel(std::string* text);

  void on_status(const PrintExpStatusSnapshot& status);
  bool arm_cancel_completion(std::string* text);
  bool arm_postamble_completion(std::string* text);
  bool is_cancel_pending() const;
  bool confirm_cancelled_idle(std::string* text);
  void check_idle();

  std::optional<std::string> find_matching_alarm(const PrintExpStatusSnapshot& status) const;
  void enter_protective_alarm(const std::string& name);
  bool release_protective_alarm(const std::string& name, const PrintExpStatusSnapshot& status,
                                std::string* text);

  bool status_matches(const std::string& predicate, const PrintExpStatusSnapshot& status) const;

  void connection_lost(const std::string& reason);
  void reset();

  DirectPrintSessionSnapshot snapshot() const;
  DirectPrintSessionState state() const { return state_; }

 private:
  void clear_connection_items();
  bool fail(std::string* text, const char* message) const;
  bool block_startup(std::string* text, std::string reason);
  void start_cancel();
  void count_accepted_pass(std::uint32_t pass_index);
  // An acceptance of a PassInfo that a cancel dropped from the pending frames still counts.
  void count_cancelled_pass_info(std::uint32_t sequence);
  std::size_t pending_of_current_job() const;
  void dispatch_semantic(const HosonOuterFrame& frame, DirectPrintInboundResult& result);
  void dispatch_acceptance(const HosonOuterFrame& frame, DirectPrintInboundResult& result);

  std::shared_ptr<const DirectPrintProfile> profile_;
  DirectPrintSessionState state_ = DirectPrintSessionState::DISCONNECTED;
  DirectPrintSessionState resume_state_ = DirectPrintSessionState::PRINTING;
  std::uint64_t connection_generation_ = 0;
  std::uint64_t job_generation_ = 0;
  std::uint32_t job_command_id_ = 0;
  std::uint32_t accepted_pass_count_ = 0;
  std::uint32_t planned_pass_count_ = 0;
  bool fingerprinted_ = false;
  bool terminal_reply_seen_ = false;
  bool completion_armed_ = false;
  bool has_postamble_ = false;
  bool cancel_requested_ = false;
  std::uint64_t status_count_ = 0;
  std::uint64_t alarm_generation_ = 0;
  std::optional<std::string> retained_alarm_;
  std::uint64_t status_mark_ = 0;
  std::uint64_t status_count_at_job_start_ = 0;
  std::optional<PrintExpStatusSnapshot> latest_status_;
  std::map<std::uint32_t, DirectPrintPendingFrame> pending_;
  // The PassInfo frames of the current job that a cancel dropped from pending_ before their
  // acceptance came (sequence to frame): the printer may still accept them, and a pass it
  // accepted counts, whenever its acceptance came.
  std::map<std::uint32_t, DirectPrintPendingFrame> cancelled_pass_infos_;
  std::string reason_;
};

}  // namespace ryn::direct_print
