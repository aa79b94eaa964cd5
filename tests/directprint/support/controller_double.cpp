/*
 * Plays a printer controller over loopback TCP: one serving thread reads the host's bytes, cuts
 * them into frames, records them and answers each by the first matching rule or by a default
 * reaction. Test threads set scripts and read recordings under mutex_. Traffic they start
 * themselves is queued by post and run by the serving loop, so socket writes and sequence numbers
 * stay on one thread. The same loop acts as the clock that ends a job and repeats the board
 * status. Helpers that send take mutex_ themselves, so the mutex must be released before they are
 * called.
 */
#include "directprint/support/controller_double.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <thread>

#include "directprint/support/controller_profile.h"
#include "support/wait_until.h"

namespace qelvo_test::dpwire {

namespace {
// A record the configuration read does not know: the printer's own extra data.
constexpr std::uint16_t kPaddingVid = 0x7FFE;
}  // namespace

// An unset field matches everything, so a default FrameMatch accepts every frame. A match on tuple
// fails for a frame without a parsed message, whatever its bytes were.
bool FrameMatch::matches(const ReceivedFrame& frame) const {
  if (outer_type && *outer_type != frame.outer_type) return false;
  if (sequence && *sequence != frame.sequence) return false;
  if (ordinal && *ordinal != frame.ordinal) return false;
  if (tuple && (!frame.message || frame.message->tuple != *tuple)) return false;
  return true;
}

Step Step::accept() {
  Step s;
  s.kind = Kind::accept;
  return s;
}

Step Step::wait(std::chrono::milliseconds delay) {
  Step s;
  s.kind = Kind::delay;
  s.delay = delay;
  return s;
}

Step Step::retransmit() {
  Step s;
  s.kind = Kind::retransmit;
  return s;
}

// own_command_id keeps an explicit id of 0 apart from no id at all: reply(t, {}, 0) sends 0, while
// reply(t) makes run_step copy the id of the frame being answered.
Step Step::reply(Tuple tuple, std::vector<Record> records, std::optional<std::uint32_t> command_id) {
  Step s;
  s.kind = Kind::message;
  s.content.tuple = tuple;
  s.content.records = std::move(records);
  s.own_command_id = command_id.has_value();
  s.content.command_id = command_id.value_or(0);
  return s;
}

Step Step::raw_bytes(Bytes bytes) {
  Step s;
  s.kind = Kind::raw;
  s.bytes = std::move(bytes);
  return s;
}

// Holds the bare payload; run_step puts the outer header around it and only then applies the
// damage, so the rest of the frame stays well formed.
Step Step::damaged_frame(std::uint8_t outer_type, Bytes payload, Damage damage) {
  Step s;
  s.kind = Kind::frame;
  s.outer_type = outer_type;
  s.bytes = std::move(payload);
  s.damage = damage;
  return s;
}

Step Step::reset_connection() {
  Step s;
  s.kind = Kind::reset;
  return s;
}

Step Step::close_connection() {
  Step s;
  s.kind = Kind::close;
  return s;
}

Step Step::go_silent() {
  Step s;
  s.kind = Kind::silence;
  return s;
}

Step Step::stop_reading() {
  Step s;
  s.kind = Kind::stall;
  return s;
}

Step Step::restart_controller() {
  Step s;
  s.kind = Kind::restart;
  return s;
}

Step Step::report_status(StatusFields board) {
  Step s;
  s.kind = Kind::board;
  s.board = std::move(board);
  return s;
}

// xtfx_offset splits the blob for answer_write: bytes before it survive a configuration write,
// bytes from it on are replaced.
ControllerConfig controller_config_from(const dpcfg::PrinterDescription& description) {
  const dpcfg::BuiltConfiguration built = dpcfg::build_configuration(description);
  ControllerConfig c;
  c.read_blob = built.blob;
  c.xtfx_offset = built.xtfx_offset;
  c.signatures = description.signatures;
  return c;
}

ControllerDouble::ControllerDouble(ControllerWire wire, ControllerConfig config)
    : wire_(std::move(wire)), config_(std::move(config)) {
  // Must exist before the sink, whose handler polls it as soon as a connection is served. Being
  // non-blocking, a read without a pending wake returns instead of hanging the loop.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::runtime_error("eventfd failed");
  sink_ = std::make_unique<LoopbackSink>(
      LoopbackConnectionHandler([this](int fd, const std::atomic<bool>& stop) { serve(fd, stop); }));
}

std::unique_ptr<ControllerDouble> ControllerDouble::standard() {
  return std::make_unique<ControllerDouble>(controller_wire_from_profile(load_synthetic_profile()),
                                            controller_config_from(dpcfg::standard_synthetic_printer()));
}

ControllerDouble::~ControllerDouble() {
  // Set before the wake, so the loop that wakes finds the flag and leaves. The descriptor is
  // closed last because the loop polls it until the sink has joined its thread.
  stopping_ = true;
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);  // a serving loop asleep in poll wakes and ends
  sink_.reset();  // stops and joins the serving thread
  ::close(wake_fd_);
}

// Order counts: on_frame takes the first rule that matches and is not used up, so a broad rule
// added early hides narrower ones added later.
void ControllerDouble::add_rule(Rule rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.push_back(std::move(rule));
}

void ControllerDouble::set_chunk_bytes(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  chunk_bytes_ = bytes;
}

void ControllerDouble::set_ack_fault(AckFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  ack_fault_ = fault;
}

void ControllerDouble::set_after_write(AfterWrite after) {
  std::lock_guard<std::mutex> lock(mutex_);
  after_write_ = after;
}

// Later reads serve this configuration and later writes are checked against its signatures and
// blob length.
void ControllerDouble::set_config(ControllerConfig config) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_ = std::move(config);
}

ControllerConfig ControllerDouble::config() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_;
}

void ControllerDouble::refuse_connections(bool refuse) { sink_->set_refusing(refuse); }

void ControllerDouble::play_job_flow(JobFlow flow) {
  std::lock_guard<std::mutex> lock(mutex_);
  job_flow_ = std::move(flow);
}

void ControllerDouble::set_status_interval(std::chrono::milliseconds interval) {
  {
    // The lock ends before the wake, so the loop can read the new interval in next_tick_ms without
    // waiting for this thread.
    std::lock_guard<std::mutex> lock(mutex_);
    status_interval_ = interval;
  }
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);  // a loop asleep without a due status looks again
}

void ControllerDouble::set_status_on_connect(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_on_connect_ = on;
}

void ControllerDouble::set_read_reply_payload_bytes(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  read_reply_payload_bytes_ = bytes;
}

// Tuples are only ever added, so one withheld here stays withheld for the life of the double. A
// matching rule still comes first, since only standard_reaction looks at this list.
void ControllerDouble::withhold_acceptance(Tuple tuple) {
  std::lock_guard<std::mutex> lock(mutex_);
  withheld_.push_back(tuple);
}

StatusFields ControllerDouble::board_status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return board_;
}

std::vector<ReceivedFrame> ControllerDouble::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

std::vector<ReceivedChunk> ControllerDouble::chunks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return chunks_;
}

std::size_t ControllerDouble::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

bool ControllerDouble::connected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_ >= 0;
}

std::vector<std::string> ControllerDouble::write_breaches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return breaches_;
}

std::size_t ControllerDouble::writes_taken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

// The result is empty after a timeout, a release or a new connection that has brought no frame
// yet. With seen = 3 and five frames recorded it returns the frames with ordinals 3 and 4.
std::vector<ReceivedFrame> ControllerDouble::next_frames(std::size_t seen, std::size_t connections_seen,
                                                         std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  arrived_.wait_for(lock, timeout,
                    [&] { return frames_.size() > seen || connections_ > connections_seen || waiters_released_; });
  if (frames_.size() <= seen) return {};
  return std::vector<ReceivedFrame>(frames_.begin() + static_cast<std::ptrdiff_t>(seen), frames_.end());
}

void ControllerDouble::release_waiters() {
  {
    // Set under the mutex so that a waiter between its check and its sleep cannot miss the change.
    // The flag is never cleared, which makes later waits return at once as well.
    std::lock_guard<std::mutex> lock(mutex_);
    waiters_released_ = true;
  }
  arrived_.notify_all();
}

bool ControllerDouble::wait_frames(std::size_t n) const {
  // The lock is taken anew for each check, leaving the serving thread free to record frames in
  // between.
  return wait_until([&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size() >= n;
  });
}

bool ControllerDouble::send_message(const Message& message) {
  // The sequence number is drawn inside the lambda, on the serving thread, because next_sequence_
  // has no lock of its own.
  return post([this, message] { send_frame(1, next_sequence_++, encode_inner(wire_, message)); });
}

// Sends the fields without storing them: board_ and the periodic status stay as they were, unlike
// after report_board_status.
bool ControllerDouble::send_status(const std::vector<std::pair<std::uint16_t, std::int64_t>>& fields,
                                   std::uint32_t command_id) {
  return send_message(status_message(wire_, command_id, fields));
}

bool ControllerDouble::report_board_status(const StatusFields& fields) {
  return post([this, fields] { send_board_status(fields); });
}

bool ControllerDouble::send_raw(const Bytes& bytes) {
  return post([this, bytes] { write_out(bytes); });
}

bool ControllerDouble::drop_connection(bool reset) {
  return post([this, reset] { end_connection(reset); });
}

// Hands work to the serving thread and blocks until it is done. Must not be called on that thread,
// for instance from a job flow's on_end: it would wait for a loop that is itself waiting here. The
// command is shared because the loop drops it from the queue while the caller still needs its
// result.
bool ControllerDouble::post(std::function<void()> run) {
  auto command = std::make_shared<Command>();
  command->run = std::move(run);
  std::unique_lock<std::mutex> lock(mutex_);
  if (fd_ < 0) return false;
  commands_.push_back(command);
  const std::uint64_t one = 1;
  if (::write(wake_fd_, &one, sizeof one) != sizeof one) return false;
  // Waiting releases the mutex, which the loop needs to fetch the command. A null run afterwards
  // means the connection ended before the command's turn, and the caller gets false.
  done_.wait(lock, [&] { return command->done; });
  return command->run != nullptr;
}

void ControllerDouble::serve(int fd, const std::atomic<bool>& stop) {
  // Turns off Nagle's algorithm, so small pieces from write_out leave at once instead of being
  // held back and merged.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::size_t connection = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connection = ++connections_;
    // fd_ changes only on this thread and only under the mutex. This thread may therefore read it
    // without the lock; others must take it.
    fd_ = fd;
  }
  arrived_.notify_all();
  // Silence and stall last for one connection; a host that reconnects is answered again.
  silent_ = false;
  stalled_ = false;
  // The job in play is the board's, not the connection's: a host that reconnects in the middle
  // of a job (to send a frame again) finds it going on.
  last_status_ = std::chrono::steady_clock::now();
  bool greet = false;
  StatusFields board;
  {
    // Copied out first because send_board_status locks the same mutex, which is not recursive.
    std::lock_guard<std::mutex> lock(mutex_);
    greet = status_on_connect_;
    board = board_;
  }
  if (greet) send_board_status(board);
  Bytes buffer;
  std::vector<std::uint8_t> chunk(65536);
  while (!stop.load() && !stopping_.load() && fd_ >= 0) {
    // A stalled connection asks for no input, so received bytes stay in the kernel's buffer. The
    // wake descriptor is polled regardless, which keeps commands working on a stalled or silent
    // connection.
    pollfd p[2] = {{fd_, static_cast<short>(stalled_ ? 0 : POLLIN), 0}, {wake_fd_, POLLIN, 0}};
    const int ready = ::poll(p, 2, next_tick_ms());
    // Runs before the check of ready, since a timeout (ready = 0) is how a job's end or a periodic
    // status falls due.
    tick();
    if (ready <= 0 || fd_ < 0) continue;
    if (p[1].revents & POLLIN) {
      // One read sets the counter back to zero however many wakes it gathered: three posts may
      // give a single wake-up. Hence the loop below empties the whole queue instead of taking one
      // command.
      std::uint64_t count = 0;
      (void)::read(wake_fd_, &count, sizeof count);
      for (;;) {
        std::shared_ptr<Command> command;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (commands_.empty()) break;
          command = commands_.front();
          commands_.pop_front();
        }
        // Runs without the mutex because the commands lock it themselves. After a command that
        // closes the connection, those queued behind it are marked as not run, so their callers
        // are released with false.
        if (fd_ >= 0) command->run();
        else command->run = nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        command->done = true;
        done_.notify_all();
      }
      if (fd_ < 0) break;
    }
    if (stalled_ || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    // Hang-ups and errors also lead here: recv then yields 0 or an error, which ends the loop.
    const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded before any cutting, so chunks_ also keeps bytes that never become a frame, such
      // as garbage before a magic.
      chunks_.push_back(ReceivedChunk{connection, Bytes(chunk.begin(), chunk.begin() + n)});
    }
    buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
    // Cut the host's frames: anything before a magic is skipped byte by byte.
    while (buffer.size() >= 4 && fd_ >= 0) {
      if (!std::equal(wire_.outer_magic.begin(), wire_.outer_magic.end(), buffer.begin())) {
        buffer.erase(buffer.begin());
        continue;
      }
      // The outer header takes 18 bytes; with fewer the length cannot be relied on to be complete,
      // so the loop waits for more input.
      if (buffer.size() < 18) break;
      // The length is little-endian in bytes 9 to 12: 00 01 00 00 gives 256, a frame of 274 bytes
      // with its header. Held in 64 bits, it cannot wrap when 18 is added.
      std::uint64_t length = 0;
      for (int i = 3; i >= 0; --i) length = (length << 8) | buffer[9 + i];
      // Waiting for a payload of this size could swallow everything that follows. Only the magic
      // is dropped, and the search goes on in the bytes behind it.
      if (length > wire_.max_payload_bytes) {
        buffer.erase(buffer.begin(), buffer.begin() + 4);
        continue;
      }
      if (buffer.size() < length + 18) break;
      Bytes bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length + 18));
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length + 18));
      const std::optional<OuterFrame> outer = parse_outer(wire_, bytes);
      // A frame that fails to parse is already cut from the buffer. It gets no ordinal, no record
      // in frames_ and no answer.
      if (!outer) continue;
      ReceivedFrame frame;
      frame.connection = connection;
      frame.bytes = std::move(bytes);
      frame.sequence = outer->sequence;
      frame.outer_type = outer->outer_type;
      // A payload that does not parse leaves message empty, yet the frame is still recorded and
      // can be accepted.
      if (outer->outer_type == 1) frame.message = parse_inner(wire_, outer->payload);
      on_frame(std::move(frame));
    }
  }
  if (fd_ >= 0) ::close(fd_);
  // Clearing fd_ and failing the queued commands under one lock leaves no gap: a post before it is
  // released here with false, a post after it sees no connection.
  std::lock_guard<std::mutex> lock(mutex_);
  fd_ = -1;
  for (const auto& command : commands_) {
    command->run = nullptr;
    command->done = true;
  }
  commands_.clear();
  done_.notify_all();
}

// Recording and rule matching happen even on a silent connection, so a silent double still uses up
// rules. The steps are copied so they can run unlocked while a test adds rules.
void ControllerDouble::on_frame(ReceivedFrame frame) {
  std::optional<std::vector<Step>> steps;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frame.ordinal = frames_.size();
    frames_.push_back(frame);
    arrived_.notify_all();
    for (Rule& rule : rules_) {
      // A rule with times = 2 answers two matching frames; the third passes on to later rules or
      // the default reaction. A negative count is never lowered and so never runs out.
      if (rule.times == 0 || !rule.match.matches(frame)) continue;
      if (rule.times > 0) --rule.times;
      steps = rule.steps;
      break;
    }
  }
  if (silent_) return;
  // A matched rule without steps is not the same as no rule: it answers nothing, not even an
  // acceptance.
  if (!steps) {
    standard_reaction(frame);
    return;
  }
  for (const Step& step : *steps) {
    // An earlier step may have closed the connection or silenced it; the remaining steps are then
    // dropped.
    if (fd_ < 0 || silent_) return;
    run_step(step, frame);
  }
}

void ControllerDouble::run_step(const Step& step, const ReceivedFrame& frame) {
  switch (step.kind) {
    case Step::Kind::standard:
      standard_reaction(frame);
      break;
    case Step::Kind::accept:
      send_frame(3, frame.sequence, {});
      break;
    case Step::Kind::delay:
      // Sleeps on the serving thread, so reading, posted commands and periodic statuses all wait
      // too.
      std::this_thread::sleep_for(step.delay);
      break;
    case Step::Kind::retransmit:
      send_frame(6, frame.sequence, {});
      break;
    case Step::Kind::message: {
      Message m = step.content;
      m.prefix = wire_.inner_prefix;
      // A frame without a parsed message has no id to copy, so the reply carries 0.
      if (!step.own_command_id) m.command_id = frame.message ? frame.message->command_id : 0;
      send_frame(1, next_sequence_++, encode_inner(wire_, m));
      break;
    }
    case Step::Kind::frame: {
      Bytes bytes = encode_outer(wire_, next_sequence_++, step.outer_type, step.bytes);
      // Byte 17 is the header's check byte and byte 16 belongs to the payload CRC. Inverting all
      // bits of a byte always changes it, so the damage cannot cancel out.
      if (step.damage == Step::Damage::check_byte) bytes[17] ^= 0xFF;
      if (step.damage == Step::Damage::payload_crc) bytes[16] ^= 0xFF;  // outside the check byte's sum
      // Cut short: the header and half of the payload (a bare header loses its last bytes).
      if (step.damage == Step::Damage::cut_short) bytes.resize(step.bytes.empty() ? 10 : 18 + step.bytes.size() / 2);
      write_out(bytes);
      break;
    }
    case Step::Kind::raw:
      write_out(step.bytes);
      break;
    case Step::Kind::reset:
      end_connection(true);
      break;
    case Step::Kind::close:
      end_connection(false);
      break;
    case Step::Kind::silence:
      silent_ = true;
      break;
    case Step::Kind::stall:
      // Stalling implies silence, which also stops the job clock and periodic statuses in tick.
      stalled_ = silent_ = true;
      break;
    case Step::Kind::restart:
      restart();
      break;
    case Step::Kind::board:
      send_board_status(step.board);
      break;
  }
}

// What a controller that restarts keeps of the job in play: nothing. Frames of that job that
// reach it later are frames of no job (accepted, never played); its board comes back idle.
void ControllerDouble::restart() {
  // The job fields belong to the serving thread and need no lock, unlike board_, which tests read
  // through board_status. Rules, recordings, configuration and the sequence counter are left
  // alone.
  job_id_.reset();
  job_passes_ = 0;
  job_infos_ = 0;
  job_end_at_.reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    board_ = kIdleStatus;
  }
  end_connection(true);
}

// The acceptance goes out before any reply. A withheld tuple returns ahead of both, and a frame
// without a parsed message is accepted and nothing more. Configuration reads and writes are
// answered whether or not a job flow is set.
void ControllerDouble::standard_reaction(const ReceivedFrame& frame) {
  bool play = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (frame.message && std::find(withheld_.begin(), withheld_.end(), frame.message->tuple) != withheld_.end()) return;
    play = job_flow_.has_value();
  }
  send_frame(3, frame.sequence, {});
  if (!frame.message) return;
  if (frame.message->tuple == wire_.read_config_tuple) answer_read(*frame.message);
  else if (frame.message->tuple == wire_.write_config_tuple) answer_write(*frame.message);
  else if (play) job_flow_reaction(*frame.message);
}

void ControllerDouble::send_board_status(const StatusFields& fields) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored before sending, so periodic statuses and a greeting on the next connection repeat
    // this state. Sending also restarts the interval through last_status_.
    board_ = fields;
  }
  send_frame(1, next_sequence_++, encode_inner(wire_, status_message(wire_, 0, fields)));
  last_status_ = std::chrono::steady_clock::now();
}

// Needs job_flow_ to be set, which standard_reaction has checked. Works on a copy, since the sends
// below take the mutex.
void ControllerDouble::job_flow_reaction(const Message& message) {
  JobFlow flow;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    flow = *job_flow_;
  }
  // The search does not stop at the first hit: a command listed twice gets both replies, in list
  // order. They are sent even when no job is in play.
  for (const auto& [command, reply] : flow.replies) {
    if (message.tuple != command) continue;
    Message m;
    m.prefix = wire_.inner_prefix;
    m.command_id = message.command_id;
    m.tuple = reply;
    send_frame(1, next_sequence_++, encode_inner(wire_, m));
  }
  // A start while another job is in play replaces it; the earlier job's end is then never
  // reported.
  if (message.tuple == flow.job_start) {
    job_id_ = message.command_id;
    job_passes_ = message.records.empty() ? 0 : record_int(message.records.front()).value_or(0);
    job_infos_ = 0;
    job_end_at_.reset();
    if (flow.print_starts) send_board_status(kPrintingStatus);  // the print has started
  } else if (!job_id_) {
    return;
  } else if (message.tuple == flow.pass_info) {
    // The end is set by one message more than the job has passes: with 3 passes, the fourth starts
    // the print_time countdown. Further ones do not move it, as the count matches only once.
    if (++job_infos_ == job_passes_ + 1) job_end_at_ = std::chrono::steady_clock::now() + flow.print_time;
  } else if (message.tuple == flow.pause) {
    send_board_status(kPausedStatus);
  } else if (message.tuple == flow.resume) {
    send_board_status(kResumedStatus);
  } else if (message.tuple == flow.cancel) {
    // The end is due now, and calling tick directly sends the final messages at once instead of
    // after the loop's next poll.
    job_end_at_ = std::chrono::steady_clock::now();
    tick();
  }
}

// How long the serving loop may sleep: until the end of the job in play or the next periodic
// status, whichever comes first; with neither due (-1) until traffic, a command, a new status
// interval or the destructor wakes it. The sink stops only inside the destructor, after its wake.
int ControllerDouble::next_tick_ms() const {
  using namespace std::chrono;
  const auto now = steady_clock::now();
  std::optional<milliseconds> wait;
  // The cast cuts off fractions, so 2.7 ms left becomes 2 + 1 = 3. Without the extra millisecond
  // the loop would wake early and poll again with no wait until the time came.
  if (job_end_at_ && job_id_) wait = duration_cast<milliseconds>(*job_end_at_ - now) + milliseconds(1);
  milliseconds interval{0};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    interval = status_interval_;
  }
  if (interval.count() > 0) {
    const milliseconds status = duration_cast<milliseconds>(last_status_ + interval - now) + milliseconds(1);
    wait = wait ? std::min(*wait, status) : status;
  }
  if (!wait) return -1;
  // An overdue time is negative and must become 0, because poll takes a negative timeout as
  // waiting without end.
  return static_cast<int>(std::clamp<std::int64_t>(wait->count(), 0, INT32_MAX));
}

// The double's clock: the end of a job in play and the periodic status.
void ControllerDouble::tick() {
  if (fd_ < 0 || silent_) return;
  const auto now = std::chrono::steady_clock::now();
  if (job_end_at_ && now >= *job_end_at_ && job_id_) {
    Message done;
    done.prefix = wire_.inner_prefix;
    done.command_id = *job_id_;
    done.tuple = wire_.job_terminal_reply_tuple;
    done.records = {int_record(1, 0)};
    // Cleared before anything is sent, so the job's end is reported once only.
    job_id_.reset();
    job_end_at_.reset();
    bool idle = true;
    bool reply = true;
    std::function<void()> on_end;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      idle = !job_flow_ || job_flow_->idle_after_end;
      reply = !job_flow_ || job_flow_->terminal_reply;
      // Copied out so that on_end runs without the mutex and may itself call the setters and
      // getters that lock it. It runs last, after the terminal reply and the idle status.
      if (job_flow_) on_end = job_flow_->on_end;
    }
    if (reply) send_frame(1, next_sequence_++, encode_inner(wire_, done));
    if (idle) send_board_status(kIdleStatus);
    if (on_end) on_end();
  }
  std::chrono::milliseconds interval{0};
  StatusFields board;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    interval = status_interval_;
    board = board_;
  }
  // If the idle status has just gone out, last_status_ is later than now, the difference is not
  // positive and no second status follows in this call.
  if (interval.count() > 0 && now - last_status_ >= interval) send_board_status(board);
}

// The caller must hold the mutex, as config_ and the target size are read here without locking.
Bytes ControllerDouble::read_reply_payload(std::uint32_t command_id) const {
  Message m;
  m.prefix = wire_.inner_prefix;
  m.command_id = command_id;
  m.tuple = wire_.read_config_reply_tuple;
  for (int i = 0; i < 2; ++i)
    m.records.push_back(Record{wire_.read_signature_vids[i], wire_.scalar_value_type, 1, config_.signatures[i]});
  m.records.push_back(bytes_record(wire_.read_blob_vid, config_.read_blob, wire_.blob_value_type));
  Bytes payload = encode_inner(wire_, m);
  const std::size_t target = read_reply_payload_bytes_;
  if (target <= payload.size()) return payload;
  // An unknown record takes the rest: its header first, then as many bytes as are missing.
  m.records.push_back(bytes_record(kPaddingVid, {}, wire_.blob_value_type));
  // Encoding the message with an empty extra record shows what that record costs by itself. If the
  // reply has 300 bytes, the record costs 12 and the target is 400, the filler is 400 - 300 - 12 =
  // 88 bytes. A target from 301 to 311 has no room for the record, so the plain reply is returned.
  const std::size_t header = encode_inner(wire_, m).size() - payload.size();
  if (target < payload.size() + header) return payload;
  m.records.back() = bytes_record(kPaddingVid, Bytes(target - payload.size() - header, 0xA5), wire_.blob_value_type);
  return encode_inner(wire_, m);
}

Bytes ControllerDouble::read_config_reply(std::uint32_t command_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return read_reply_payload(command_id);
}

void ControllerDouble::answer_read(const Message& request) {
  Bytes payload;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    payload = read_reply_payload(request.command_id);
  }
  send_frame(1, next_sequence_++, payload);
}

// Checks the write against the current configuration, applies it only if nothing is wrong, and
// acknowledges it either way. Mismatches reach the test through write_breaches, not through the
// reply.
void ControllerDouble::answer_write(const Message& request) {
  Message ack;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++writes_;
    std::vector<std::string> found;
    const auto& r = request.records;
    const Bytes zeros(8, 0);
    // Only the part from xtfx_offset on is written, behind a header. With a blob of 1000 bytes, an
    // offset of 200 and a header of 16, the write must carry 16 + 800 = 816 bytes.
    const std::uint64_t expected_length =
        wire_.write_blob_header_bytes + (config_.read_blob.size() - config_.xtfx_offset);
    if (r.size() != 5) {
      found.push_back("the write carries " + std::to_string(r.size()) + " records, not 5");
    } else {
      auto scalar = [&](std::size_t i, std::uint16_t vid, const Bytes& data, const char* what) {
        if (r[i].vid != vid || r[i].value_type != wire_.scalar_value_type || r[i].count != 1 || r[i].data != data)
          found.push_back(std::string("record ") + std::to_string(i + 1) + " is not " + what);
      };
      scalar(0, wire_.write_zero_vids[0], zeros, "the first zero record");
      scalar(1, wire_.write_signature_vids[0], config_.signatures[0], "the first current signature");
      scalar(2, wire_.write_signature_vids[1], config_.signatures[1], "the second current signature");
      scalar(3, wire_.write_zero_vids[1], zeros, "the second zero record");
      const Record& blob = r[4];
      // The checks form a chain, so just the first thing wrong with the blob record is noted; the
      // scalar records are each judged separately.
      if (blob.vid != wire_.write_blob_vid || blob.value_type != wire_.blob_value_type)
        found.push_back("record 5 is not the blob record");
      else if (blob.count != blob.data.size())
        found.push_back("the blob's count differs from its length");
      else if (blob.data.size() != expected_length)
        found.push_back("the blob's length " + std::to_string(blob.data.size()) + " is not the current object's " +
                        std::to_string(expected_length));
    }
    if (found.empty() && after_write_ != AfterWrite::serve_old) {
      // Joins the old bytes before the offset to the written bytes behind the header. The length
      // check above keeps the total unchanged: 200 + 800 is again 1000. The signatures stay as
      // they were.
      Bytes blob(config_.read_blob.begin(), config_.read_blob.begin() + static_cast<std::ptrdiff_t>(config_.xtfx_offset));
      blob.insert(blob.end(), r[4].data.begin() + wire_.write_blob_header_bytes, r[4].data.end());
      // Flips the lowest bit of the last byte, so a host that reads back sees the right length but
      // different content.
      if (after_write_ == AfterWrite::serve_changed_byte) blob.back() ^= 0x01;
      config_.read_blob = std::move(blob);
    }
    breaches_.insert(breaches_.end(), found.begin(), found.end());
    ack.prefix = wire_.inner_prefix;
    ack.command_id = request.command_id;
    ack.tuple = wire_.write_config_reply_tuple;
    Record record = int_record(wire_.ack_vid, wire_.ack_value, wire_.ack_value_type);
    if (ack_fault_ == AckFault::wrong_value) record = int_record(wire_.ack_vid, wire_.ack_value + 1, wire_.ack_value_type);
    // Changes the count alone; the record still holds the data of one value.
    if (ack_fault_ == AckFault::count_two) record.count = 2;
    ack.records.push_back(record);
    if (ack_fault_ == AckFault::two_records)
      ack.records.push_back(int_record(static_cast<std::uint16_t>(wire_.ack_vid + 1), 0, wire_.ack_value_type));
  }
  send_frame(1, next_sequence_++, encode_inner(wire_, ack));
}

void ControllerDouble::send_frame(std::uint8_t outer_type, std::uint32_t sequence, const Bytes& payload) {
  write_out(encode_outer(wire_, sequence, outer_type, payload));
}

// Sends in pieces of chunk_bytes_: 10 bytes with a chunk of 4 go out as 4, 4 and 2. The size is
// read once, so a change made meanwhile applies from the next call.
void ControllerDouble::write_out(const Bytes& bytes) {
  if (fd_ < 0) return;
  std::size_t chunk = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    chunk = chunk_bytes_ == 0 ? bytes.size() : chunk_bytes_;
  }
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min(chunk, bytes.size() - at);
    // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would by
    // default end the test process. A short send is continued from where it stopped.
    const ssize_t sent = ::send(fd_, bytes.data() + at, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    at += static_cast<std::size_t>(sent);
  }
}

// Lingering with a time of 0 makes close discard unsent data and send a reset; otherwise the close
// is orderly. The cleared fd_ ends the serving loop and makes later posts return false.
void ControllerDouble::end_connection(bool reset) {
  if (fd_ < 0) return;
  if (reset) {
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  ::close(fd_);
  std::lock_guard<std::mutex> lock(mutex_);
  fd_ = -1;
}

}  // namespace qelvo_test::dpwire
