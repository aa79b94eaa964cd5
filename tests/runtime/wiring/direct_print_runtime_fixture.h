#pragma once

// The program's service against the printer-controller double: the synthetic profile beside the
// test program with the live-adjustment declarations every transmitting run resolves, the
// service made with the program's hooks, Connect up to Ready, and queue items.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "directprint/profile/profile_loader.h"
#include "directprint/support/controller_double.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/direct_print_queue.h"
#include "runtime/wiring/direct_print_state.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "settings/settings_file.h"
#include "settings/settings_file_load.h"
#include "support/direct_print_fixture.h"
#include "support/direct_print_service_release.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/stand_in_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace direct_print_runtime_fixture {

namespace fs = std::filesystem;
namespace dp = ryn::direct_print;
namespace dw = qelvo_test::dpwire;
using namespace ryn::gui::runtime;
using nlohmann::json;
using ryn::qtui::QueueItemState;
using Strings = std::vector<std::string>;

constexpr const char* kClosedTail =
    " The retained connection was closed; press Connect to initialize a fresh session. Printing will remain stopped.";

using StandIn = qelvo_test::StandInProcess;

// The synthetic profile with the Step/BiDir live-adjustment declarations that every transmitting
// run resolves first, and short watchdogs for the double.
inline json runnable_profile() {
  json p = qelvo_test::synthetic_profile_json();
  p["settings"]["step_adjustment"] = json::parse(R"({
      "group": "g", "label": "l", "kind": "integer", "default": 100, "minimum": 0, "maximum": 200, "step": 10,
      "metadata": {"command": "live_cal", "record_kind": 3, "config_selector": 1, "step_selector": 2,
                   "throttle_ms": 250, "reply_timeout_ms": 1000}})");
  p["settings"]["bidir_adjustment"] = json::parse(R"({
      "group": "g", "label": "l", "kind": "number", "default": 0.1, "minimum": 0.05, "maximum": 1, "step": 0.05,
      "metadata": {"command": "live_cal", "record_kind": 4, "config_selector": 1, "print_mode_selector": 6,
                   "wave_selector": 7, "wire_scale": 100, "throttle_ms": 250, "reply_timeout_ms": 1500,
                   "speed_selector": 11, "speed_selector_from_choice": "live_speed",
                   "speed_selector_choice_metadata": "bidir_speed"}})");
  p["settings"]["live_speed"] = json::parse(R"({
      "group": "g", "label": "l", "kind": "choice", "default": "slow",
      "choices": [{"value": "slow", "label": "S", "metadata": {"bidir_speed": 21}}]})");
  p["protocol"]["commands"]["live_cal"] = {{"tuple", {9, 1, 40}}, {"reply_tuple", {9, 2, 40}}, {"suffix_hex", "00000000"}};
  for (const char* name : {"step_adjust", "bidir_adjust"})
    p["operations"][name] = {{"available", true}, {"reason", "live calibration"}, {"command", "live_cal"}};
  json& watchdogs = p["protocol"]["watchdogs_ms"];
  watchdogs["outer_accept"] = 3000;
  watchdogs["semantic_reply"] = 3000;
  watchdogs["status_transition"] = 3000;
  p["protocol"]["startup"]["probe"]["initial_status_watchdog"] = "status_transition";
  return p;
}

// A result that kept the retained connection at Ready.
inline dp::DirectPrintRunResult ready_result(bool success) {
  dp::DirectPrintRunResult r;
  r.success = success;
  r.session_status.state = dp::DirectPrintSessionState::READY;
  r.trace_directory = "/trace/run";
  return r;
}

class DirectPrintRuntime : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_dpruntime"};
  qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", home.path().string()};
  fs::path config = home.path() / "QELVO";
  // The program reads its profiles from here, in this test's own folder.
  const qelvo_test::ProgramProfileFolder profile_folder{home.path() / "direct_print_profiles"};
  const fs::path profiles = profile_folder.path();
  std::unique_ptr<dw::ControllerDouble> controller = dw::ControllerDouble::standard();
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  std::shared_ptr<ProductQtRuntimeHooks> hooks_in_use;  // none: the program's hooks
  std::vector<ryn::DiagnosticsReportRequest> reports;

  void SetUp() override { install_profile(runnable_profile()); }
  void TearDown() override { stop(); }
  // The program's profile folder holds this profile (and the synthetic assets).
  void install_profile(const json& profile) { profile_folder.install(profile); }
  ryn::RipSettings direct_settings() const {
    ryn::RipSettings s;
    s.output_target = "hoson_direct";
    s.output_direct_profile_id = "synthetic_dtf";
    s.output_direct_host = "127.0.0.1";
    s.output_direct_port = controller->port();
    return s;
  }
  void start(ryn::RipSettings settings) {
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks_in_use ? hooks_in_use : make_program_runtime_hooks();
    options.hardware_concurrency = [] { return 2u; };
    callbacks = make_product_qt_callbacks(std::move(settings), ryn::JobSettings{}, false, &service, options);
    // Reports stay in the test.
    direct_print_state(*service).queue_report = [this](const ryn::DiagnosticsReportRequest& r) {
      reports.push_back(r);
      return true;
    };
  }
  // The service goes; a printer task still running (a test that failed mid-job) is ended first.
  void stop() {
    callbacks = {};
    qelvo_test::release_direct_print_service(service);
  }
  RuntimeDirectPrintState& dps() { return direct_print_state(*service); }
  const std::string& status() { return service->direct_print_status_text; }
  const std::string& status_text() { return service->direct_print_status_text; }
  bool has_log(const std::string& line) const {
    for (const std::string& l : service->runtime_state.log_lines())
      if (l == line) return true;
    return false;
  }
  // The first log line that starts with `prefix`; empty when none.
  std::string log_starting(const std::string& prefix) const {
    for (const std::string& l : service->runtime_state.log_lines())
      if (l.rfind(prefix, 0) == 0) return l;
    return {};
  }
  bool poll_until(const std::function<bool()>& done) {
    return qelvo_test::wait_until([&] {
      (void)callbacks.snapshot();
      return done();
    });
  }
  // The double's "direct" start-up: the probe answered, the configuration read with its
  // terminal reply; the first board status goes out once the client is connected.
  void script_startup() {
    const dp::DirectPrintProfile& p = *dps().profile;
    const auto tuple = [](const dp::DirectPrintSemanticTuple& t) { return dw::Tuple{t.type, t.group, t.value}; };
    controller->add_rule({{.tuple = tuple(p.protocol.commands.at("probe").tuple)},
                          {dw::Step::standard(), dw::Step::reply(tuple(*p.protocol.commands.at("probe").reply_tuple))}});
    controller->add_rule({{.tuple = tuple(p.protocol.commands.at("read_config").tuple)},
                          {dw::Step::standard(), dw::Step::reply(dw::Tuple{11, 3, 1})}});
  }
  // Connect through the service against the double, up to the applied result; `status` is the
  // double's first board status (idle unless given). Fails (for the test's ASSERT_TRUE) when the
  // connection attempt does not end; one that fails ends by the client's own watchdogs, and the
  // wait with it.
  ::testing::AssertionResult connect_to_double(
      const std::vector<std::pair<std::uint16_t, std::int64_t>>& status = {{100, 0}, {101, 0}, {102, 0}}) {
    if (dps().profile) script_startup();
    const std::size_t before = controller->connections();
    start_direct_print_connection(*service, 0);
    if (!dps().profile) return ::testing::AssertionSuccess();
    const auto connected = [&] { return controller->connections() > before && controller->connected(); };
    if (poll_until([&] { return connected() || !direct_print_operation_active(*service); }) && connected())
      controller->send_status(status);
    if (!poll_until([&] { return !direct_print_operation_active(*service); }))
      return ::testing::AssertionFailure() << "the connection attempt does not end: " << status_text();
    return ::testing::AssertionSuccess();
  }
  void add_print_item(const std::string& id, std::uint64_t order, const std::string& title) {
    DirectPrintQueueItem item;
    item.id = id;
    item.title = title;
    item.output_path = (home.path() / (title + ".prt")).string();
    std::ofstream(item.output_path) << "prt";
    item.order_index = order;
    service->direct_print_queue.push_back(item);
  }
  void add_feed_job(const std::string& id, std::uint64_t order) {
    DirectPrintQueueItem item;
    item.kind = DirectPrintQueueItemKind::media_feed;
    item.id = id;
    item.title = feed_job_title(1.5, 30.0);
    item.feed_distance_m = 1.5;
    item.feed_speed_m_per_hour = 30.0;
    item.order_index = order;
    service->direct_print_queue.push_back(item);
  }
  // Print as the queue command starts it, from the given order index on.
  void press_print(std::uint64_t resume_order = 0) {
    service->direct_print_queue_run_active = true;
    service->direct_print_resume_order = resume_order;
    service->direct_print_error_stop = false;
    start_next_direct_print_task(*service);
  }
  const DirectPrintQueueItem& item(const std::string& id) {
    const DirectPrintQueueItem* found = find_direct_print_queue_item(*service, id);
    if (found == nullptr) throw std::runtime_error("no item " + id);
    return *found;
  }
};

}  // namespace direct_print_runtime_fixture
