#pragma once

// The client against the printer-controller double: a client on the synthetic profile (short
// watchdogs), the double's standard printer, helpers that connect with scripted statuses, and
// stand-in processes for the process interlock.

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "directprint/client/client.h"
#include "directprint/client/client_impl.h"
#include "directprint/client/run_control.h"
#include "directprint/support/controller_double.h"
#include "directprint/support/controller_profile.h"
#include "support/stand_in_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

extern char** environ;

namespace client_fixture {

using namespace ryn::direct_print;
namespace dw = qelvo_test::dpwire;
namespace fs = std::filesystem;
using Fields = std::vector<std::pair<std::uint16_t, std::int64_t>>;

// The synthetic profile with watchdogs short enough for tests that wait them out.
inline DirectPrintProfile short_profile() {
  DirectPrintProfile p = dw::load_synthetic_profile();
  p.protocol.watchdogs_ms["outer_accept"] = 3000;
  p.protocol.watchdogs_ms["control_poll"] = 20;
  p.protocol.watchdogs_ms["semantic_reply"] = 3000;
  p.protocol.watchdogs_ms["status_transition"] = 3000;
  p.protocol.startup.probe.initial_status_watchdog = "status_transition";
  return p;
}

inline dw::Tuple tuple_of(const DirectPrintSemanticTuple& t) { return dw::Tuple{t.type, t.group, t.value}; }

inline const Fields kIdle = {{100, 0}, {101, 0}, {102, 0}};
inline const Fields kAlarm = {{100, 0}, {101, 0}, {102, 17}};
inline const Fields kBusy = {{100, 1}, {101, 0}, {102, 0}};

using StandIn = qelvo_test::StandInProcess;

// A boolean service setting that owns the idle-only suspension: on, the printer stands in "drying".
inline DirectPrintProfile dryer_profile(bool false_terminal, bool second_owner = false) {
  DirectPrintProfile p = short_profile();
  std::string settings = std::string(R"({"dryer": {"group": "g", "label": "l", "kind": "boolean", "default": true,
      "metadata": {"apply_on_change": true, "suspend_for_idle_operations": true,
                   "true_command": "dryer_on", "true_required_status": "idle", "true_terminal_status": "drying",
                   "command": "dryer_off", "required_status": "drying", )") +
                         (false_terminal ? R"("terminal_status": "idle", )" : "") + R"("reply_timeout_ms": 3000}})";
  if (second_owner)
    settings += R"(, "fan": {"group": "g", "label": "l", "kind": "boolean", "default": true,
      "metadata": {"apply_on_change": true, "suspend_for_idle_operations": true,
                   "true_command": "dryer_on", "true_required_status": "idle", "true_terminal_status": "drying",
                   "command": "dryer_off", "required_status": "drying", "reply_timeout_ms": 3000}})";
  settings += "}";
  for (auto& [id, setting] : parse_profile_settings(nlohmann::json{{"settings", nlohmann::json::parse(settings)}}))
    p.settings[id] = setting;
  DirectPrintCommand on;
  on.tuple = {50, 1, 1};
  on.suffix_hex = {0, 0, 0, 0};
  on.reply_tuple = DirectPrintSemanticTuple{50, 2, 1};
  DirectPrintCommand off = on;
  off.tuple = {50, 1, 2};
  off.reply_tuple = DirectPrintSemanticTuple{50, 2, 2};
  p.protocol.commands["dryer_on"] = on;
  p.protocol.commands["dryer_off"] = off;
  p.protocol.status_predicates["drying"].integer_records = {{100, 5}};
  return p;
}

inline const Fields kDrying = {{100, 5}, {101, 0}, {102, 0}};

// A client run on a task of its own, whose result the test takes with get(). Neither a test that
// leaves before that (a failed assertion) nor one whose run never ends waits on it for ever: the
// disconnect every run watches for is forced, and the run's end follows within a wait slice.
template <class T>
class BackgroundRun {
 public:
  // Far beyond any run of these tests, whose watchdogs are seconds.
  static constexpr std::chrono::seconds kLimit = 2 * qelvo_test::kWaitLimit;

  BackgroundRun(std::future<T> future, std::shared_ptr<std::atomic<bool>> leave)
      : future_(std::move(future)), leave_(std::move(leave)) {}
  BackgroundRun(BackgroundRun&&) = default;
  BackgroundRun& operator=(BackgroundRun&& other) {
    end();
    future_ = std::move(other.future_);
    leave_ = std::move(other.leave_);
    return *this;
  }
  ~BackgroundRun() { end(); }
  T get() {
    if (future_.wait_for(kLimit) != std::future_status::ready) {
      ADD_FAILURE() << "The client run did not end within " << kLimit.count() << " s; its disconnect is forced.";
      leave_->store(true);
    }
    return future_.get();
  }
  template <class Duration>
  std::future_status wait_for(const Duration& d) const {
    return future_.wait_for(d);
  }

 private:
  void end() {
    if (!future_.valid()) return;
    if (future_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) leave_->store(true);
    future_.wait();
  }
  std::future<T> future_;
  std::shared_ptr<std::atomic<bool>> leave_;
};

class ClientFixture : public ::testing::Test {
 protected:
  void make(DirectPrintProfile p, std::map<std::string, std::string> options = {}, std::string host = "127.0.0.1") {
    profile_ = std::make_shared<const DirectPrintProfile>(std::move(p));
    client_ = std::make_shared<DirectPrintClient>(
        profile_, ryn::DirectPrintEndpoint{host, controller_->port(), ""}, std::move(options), dir_.path() / "trace");
    client_->impl().hooks.forced_disconnect_latched = [leave = leaving_] { return leave->load(); };
  }
  // Runs `body` (a client run) on a task of its own.
  template <typename Body>
  auto in_background(Body body) {
    return BackgroundRun<std::invoke_result_t<Body>>(std::async(std::launch::async, std::move(body)), leaving_);
  }
  // Whether the stand-in runs and the interlock's own process query lists it. A process just
  // started shows its file name there only once its start has completed, which on a loaded
  // machine can come well after the spawn returned.
  bool interlock_lists(const StandIn& stand_in) const {
    return stand_in.running() && qelvo_test::wait_until([&] {
             return !check_process_interlock(*profile_, true).running_images.empty();
           });
  }
  dw::Tuple command_tuple(const std::string& name) const { return tuple_of(profile_->protocol.commands.at(name).tuple); }
  dw::Tuple reply_tuple(const std::string& name) const {
    return tuple_of(*profile_->protocol.commands.at(name).reply_tuple);
  }
  // The "direct" start-up: the probe answered, the configuration read followed by its terminal reply.
  // `after` is a status the double sends after the terminal reply.
  void script_observed(std::optional<Fields> after = {}) {
    controller_->add_rule({{.tuple = command_tuple("probe")}, {dw::Step::standard(), dw::Step::reply(reply_tuple("probe"))}});
    std::vector<dw::Step> steps = {dw::Step::standard(), dw::Step::reply(dw::Tuple{11, 3, 1})};
    if (after)
      steps.push_back(dw::Step::reply(controller_->wire().status_tuple,
                                      dw::status_message(controller_->wire(), 0, *after).records, 0));
    controller_->add_rule({{.tuple = command_tuple("read_config")}, steps});
  }
  DirectPrintConnectionContext context(const fs::path& root) const {
    return {root, profile_->profile_id, "127.0.0.1", controller_->port(), "", "0.1.8", "1222"};
  }
  // Runs `body` on a task; the double sends `status` as soon as the client is connected, then
  // `then` runs on the test's thread.
  template <typename Body>
  auto while_connecting(Body body, Fields status = kIdle, std::function<void()> then = {}) {
    const std::size_t before = controller_->connections();
    auto task = in_background(body);
    // A client that gives up (its watchdogs end a broken start-up) ends the wait too.
    const auto connected = [&] { return controller_->connections() > before && controller_->connected(); };
    if (qelvo_test::wait_until([&] {
          return connected() || task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }) &&
        connected())
      controller_->send_status(status);
    if (then) then();
    return task.get();
  }
  // Connects on a task; the double sends `status` as soon as the client is connected.
  // With `later`, the double sends that status once the client waits for the printer's initialization.
  DirectPrintRunResult connect(std::optional<DirectPrintConnectionContext> destination = {}, Fields status = kIdle,
                               std::optional<Fields> later = {}) {
    phases_.clear();
    std::atomic<bool> waiting{false};
    std::atomic<bool> ended{false};
    return while_connecting(
        [&] {
          struct Ended {
            std::atomic<bool>& flag;
            ~Ended() { flag = true; }
          } mark{ended};
          return client_->connect(nullptr,
                                  [&](const DirectPrintRunProgress& p) {
                                    phases_.push_back(p.phase);
                                    if (p.phase == "waiting_printer_initialization") waiting = true;
                                  },
                                  destination);
        },
        status, [&] {
          if (later && qelvo_test::wait_until([&] { return waiting.load() || ended.load(); }) && waiting.load())
            controller_->send_status(*later);
        });
  }
  std::string events_at(const fs::path& folder) {
    std::ifstream in(folder / "events.jsonl");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  DirectPrintRunResult connect_ready() {
    script_observed();
    DirectPrintRunResult r = connect();
    EXPECT_TRUE(r.success) << r.message;
    return r;
  }
  std::string events() {
    std::string error;
    auto& t = client_->impl().trace;
    if (t.is_open()) t.flush(&error);
    std::ifstream in(fs::path(t.directory_utf8()) / "events.jsonl");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  }
  std::vector<dw::ReceivedFrame> frames_of(const std::string& command) const {
    std::vector<dw::ReceivedFrame> out;
    for (const dw::ReceivedFrame& f : controller_->frames())
      if (f.message && f.message->tuple == command_tuple(command)) out.push_back(f);
    return out;
  }
  // Once `frames` frames of `info_command` are in: the job's terminal reply to the last frame of
  // `start_command` and an idle status.
  void finish_job_after_frames(const std::string& start_command, const std::string& info_command,
                               std::size_t frames) {
    ASSERT_TRUE(qelvo_test::wait_until([&] { return frames_of(info_command).size() >= frames; }));
    const auto starts = frames_of(start_command);
    ASSERT_FALSE(starts.empty());
    dw::Message terminal;
    terminal.prefix = controller_->wire().inner_prefix;
    terminal.command_id = starts.back().message->command_id;
    terminal.tuple = tuple_of(profile_->protocol.job_terminal_reply_tuple);
    terminal.records = {dw::int_record(1, 0)};
    ASSERT_TRUE(controller_->send_message(terminal));
    ASSERT_TRUE(controller_->send_status(kIdle));
  }

  qelvo_test::TempDir dir_{"client_connection"};
  std::unique_ptr<dw::ControllerDouble> controller_ = dw::ControllerDouble::standard();
  std::shared_ptr<const DirectPrintProfile> profile_;
  std::shared_ptr<DirectPrintClient> client_;
  std::vector<std::string> phases_;
  // Set when a test leaves while a run of its client is still going.
  std::shared_ptr<std::atomic<bool>> leaving_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace client_fixture
