#include "runtime/wiring/tcp_output_send.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "core/diagnostics_common.h"
#include "core/diagnostics_queue.h"
#include "core/diagnostics_session.h"
#include "directprint/support/loopback_sink.h"
#include "directprint/support/printer_port.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_output_store.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/jobs/rip_output_registration.h"
#include "runtime/jobs/rip_output_state.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "settings/device_catalog.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

// What this test program's fsync was asked to force, in order: the path of each descriptor and
// the thread that asked.
struct Forced {
  std::string path;
  std::thread::id thread;
};
std::mutex g_forced_mutex;
std::vector<Forced> g_forced;

}  // namespace

// This test program's own fsync: it notes what the code under test forces to the disk and passes
// the call on to the kernel.
extern "C" int fsync(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  {
    const std::lock_guard<std::mutex> lock(g_forced_mutex);
    g_forced.push_back({std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0), std::this_thread::get_id()});
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using nlohmann::json;
using ryn::qtui::QueueItemState;
using qelvo_test::LoopbackSink;
using qelvo_test::LoopbackSinkScript;
using Strings = std::vector<std::string>;

ryn::JobSettings i3200_job() {
  ryn::JobSettings job;
  job.device = {ryn::DeviceBoard::Hoson, ryn::PrintHead::i3200};
  const ryn::PrintMode* mode = ryn::find_print_mode(job.device, "720x1800_6pass");
  EXPECT_NE(mode, nullptr);
  if (mode != nullptr) job.print_mode = *mode;
  return job;
}

std::string pattern_bytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed) >> 3);
  return bytes;
}

// The program's service and window callbacks over a private configuration folder, sending to a
// loopback sink.
class TcpSend : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_tcpsend"};
  qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", home.path().string()};
  qelvo_test::ScopedEnv tmp{"TMPDIR", home.path().string()};
  fs::path config = home.path() / "QELVO";
  fs::path sources = (fs::create_directories(home.path() / "src"), home.path() / "src");
  std::unique_ptr<LoopbackSink> sink;
  std::shared_ptr<ProductQtRuntimeHooks> hooks = make_program_runtime_hooks();
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  ryn::RipSettings settings;

  TcpSend() {
    settings.output_target = "tcp";
    settings.output_tcp_host = "127.0.0.1";
    settings.output_tcp_safe_transfer_speed = false;
    settings.image_processing.auto_crop_enabled = false;
  }
  ~TcpSend() override {
    // A send still waiting for its reply ends with the sink; then the service may go.
    if (service && service->rip_outputs.has_active_send()) {
      std::vector<std::string> all;
      for (const auto& item : service->rip_outputs.active_send_items) all.push_back(item.id);
      int count = 0;
      cancel_selected_output_sends(*service, all, count);
      service->rip_outputs.active_send.wait();
    }
    callbacks = {};
    service.reset();
  }

  void start(LoopbackSinkScript script = {}) {
    sink = std::make_unique<LoopbackSink>(script);
    settings.output_tcp_port = sink->port();
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    options.hardware_concurrency = [] { return 2u; };
    callbacks = make_product_qt_callbacks(settings, ryn::JobSettings{}, false, &service, options);
  }
  // A printer port that never closes its side: each send waits for its reply.
  void start_with_a_printer_that_never_replies() {
    LoopbackSinkScript script;
    script.end = LoopbackSinkScript::End::never_close;
    start(script);
  }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(sink->port()); }

  // A registered output of one file per entry (a group with children for two or more).
  std::string output(const std::string& title, const Strings& contents) {
    Strings paths;
    for (std::size_t i = 0; i < contents.size(); ++i) {
      const fs::path path = sources / (title + "_" + std::to_string(i + 1) + ".prn");
      std::ofstream(path, std::ios::binary) << contents[i];
      paths.push_back(path.string());
    }
    const std::string id = register_rip_job_outputs(*service, title, paths, {}, QueueItemState::ready,
                                                    true, false, 0);
    regroup_rip_outputs(*service);
    return id;
  }
  const RuntimeQueueRowState& row(const std::string& id) const {
    for (const auto& r : service->rip_outputs.rows) {
      if (r.id == id) return r;
    }
    static const RuntimeQueueRowState none;
    ADD_FAILURE() << "no row " << id;
    return none;
  }
  std::string file_of(const std::string& id, std::size_t i = 0) const {
    return service->rip_outputs.records.at(id).output_paths.at(i);
  }
  Strings children(const std::string& group) const {
    return service->rip_outputs.records.at(group).child_ids;
  }
  void print(Strings ids) { callbacks.print_rip_outputs(std::move(ids), 0); }
  template <class Done>
  bool poll_until(Done done) {
    return qelvo_test::wait_until([&] {
      (void)callbacks.snapshot();
      return done();
    });
  }
  bool send_done() {
    return poll_until([&] { return !service->rip_outputs.has_active_send(); });
  }
  bool waiting_for_reply(const std::string& id) {
    return poll_until([&] { return row(id).state_text.rfind("Waiting printer", 0) == 0; });
  }
  void cancel(const Strings& ids) {
    int count = 0;
    EXPECT_TRUE(cancel_selected_output_sends(*service, ids, count));
  }
  Strings log() const { return service->runtime_state.log_lines(); }
  std::size_t log_count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const std::string& line : log()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  bool has_log(const std::string& line) const { return log_count(line) > 0; }
  Strings telemetry(const std::string& event = "") const {
    std::istringstream in(qelvo_test::read_all(config / "runtime_perf_telemetry.log"));
    Strings lines;
    for (std::string line; std::getline(in, line);) {
      const std::size_t at = line.find("event=");
      if (at == std::string::npos) continue;
      line = line.substr(at);
      if (event.empty() || std::regex_search(line, std::regex("^event=" + event + " "))) {
        lines.push_back(line);
      }
    }
    return lines;
  }
  json state_entry(const std::string& id) const {
    wait_for_rip_output_state_save(*service);
    const json state = json::parse(qelvo_test::read_all(config / "ready_rip_outputs" / "state.json"));
    for (const json& entry : state.at("outputs")) {
      if (entry.value("id", "") == id) return entry;
    }
    return {};
  }
};

TEST_F(TcpSend, OneFileArrivesWholeAndItsRowEndsSent) {
  start();
  const std::string bytes = pattern_bytes(700000, 1);
  const std::string id = output("poster", {bytes});
  print({id});
  EXPECT_EQ(row(id).state_text, "Sending");
  EXPECT_EQ(row(id).state, QueueItemState::sending);
  EXPECT_TRUE(row(id).busy);
  EXPECT_FALSE(row(id).sendable);
  EXPECT_EQ(service->runtime_state.status_text(), "Sending RIP output to printer...");
  ASSERT_TRUE(send_done());

  const std::vector<unsigned char> received = sink->received();
  EXPECT_EQ(std::string(received.begin(), received.end()), bytes);
  EXPECT_EQ(row(id).state_text, "Sent");
  EXPECT_EQ(row(id).state, QueueItemState::sent);
  EXPECT_EQ(row(id).percent, 100);
  EXPECT_TRUE(row(id).sendable);
  EXPECT_FALSE(row(id).busy);
  EXPECT_FALSE(row(id).verified);
  EXPECT_EQ(service->runtime_state.status_text(), "RIP output sent to printer.");
  EXPECT_TRUE(has_log("[OK] RIP output sent to printer " + endpoint() + ": poster."));
  EXPECT_EQ(state_entry(id).value("state", ""), "Sent");
  EXPECT_TRUE(telemetry("printexp_capture_snapshot").empty());
  EXPECT_TRUE(telemetry("printexp_capture_verify").empty());

  // The telemetry in order: start, progress at the first write and each new tenth, the socket
  // stages, the item and the end; keys in their order, flags 0 or 1.
  const Strings lines = telemetry("tcp_output_send_[a-z_]+");
  const std::string name = fs::path(file_of(id)).filename().string();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines.front(), "event=tcp_output_send_start items=1 files=1 bytes=700000 endpoint=" +
                               endpoint());
  const Strings progress = telemetry("tcp_output_send_progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().rfind("event=tcp_output_send_progress item=1 items=1 file=1 files=1 "
                                   "pct=0 bytes=",
                                   0),
            0u);
  EXPECT_EQ(progress.back(), "event=tcp_output_send_progress item=1 items=1 file=1 files=1 pct=100 "
                             "bytes=700000 total=700000 waiting=1 name=" + name);
  int last_tenth = -1;
  const std::regex pct(" pct=([0-9]+) ");
  for (const std::string& line : progress) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, pct)) << line;
    const int value = std::stoi(m[1]);
    const int tenth = value < 100 ? value / 10 : 10;
    EXPECT_GT(tenth, last_tenth) << "one line per new tenth: " << line;
    last_tenth = tenth;
  }
  const std::regex socket(
      "event=tcp_output_send_socket item=1 items=1 file=1 files=1 stage=[a-z_]+ bytes=[0-9]+ "
      "socket_bytes=[0-9]+ total=700000 size_before=[0-9]+ size_after=[0-9]+ chunks=[0-9]+ "
      "writes=[0-9]+ socket_error=-?[0-9]+ name=" + name +
      "( write_before=-?[0-9]+ write_after=-?[0-9]+)?( detail=.*)?");
  const Strings sockets = telemetry("tcp_output_send_socket");
  EXPECT_GT(sockets.size(), 1u);
  for (const std::string& line : sockets) EXPECT_TRUE(std::regex_match(line, socket)) << line;
  EXPECT_EQ(lines.size(), 3 + progress.size() + sockets.size());
  EXPECT_EQ(lines[lines.size() - 2],
            "event=tcp_output_send_item_done item=1 items=1 ok=1 cancelled=0 title=poster");
  EXPECT_EQ(lines.back(), "event=tcp_output_send_done ok=1 cancelled=0 results=1 endpoint=" +
                              endpoint());
}

// A file's sent note is written just before its connection's normal end, its folder forced to the
// disk once that end is under way: after a power cut the note is there, and an automatic send
// does not print the sheet again. Seen by this program's own fsync: on the send's thread, the
// folder after the last note.
TEST_F(TcpSend, TheSentNoteIsForcedToTheDiskWithItsFolder) {
  start();
  const std::string bytes = pattern_bytes(300000, 7);
  const std::string id = output("poster", {bytes});
  wait_for_rip_output_state_save(*service);
  {
    const std::lock_guard<std::mutex> lock(g_forced_mutex);
    g_forced.clear();
  }
  print({id});
  ASSERT_TRUE(send_done());
  ASSERT_EQ(row(id).state_text, "Sent");
  const std::string folder = (config / "ready_rip_outputs").string();
  const std::lock_guard<std::mutex> lock(g_forced_mutex);
  std::size_t note = g_forced.size();
  for (std::size_t i = 0; i < g_forced.size(); ++i) {
    if (g_forced[i].path.rfind(folder + "/tcp_sends.json.tmp.", 0) == 0) note = i;
  }
  ASSERT_LT(note, g_forced.size()) << "no note of the send was forced";
  bool folder_after = false;
  for (std::size_t i = note + 1; i < g_forced.size(); ++i) {
    folder_after |= g_forced[i].path == folder && g_forced[i].thread == g_forced[note].thread;
  }
  EXPECT_TRUE(folder_after) << "the sent note's folder was not forced after it";
}

// No byte of a send goes before the outputs' state that holds the send is on disk: a start after
// a kill knows of every sheet the printer may have taken. The writer of that state is held here,
// as a busy disk holds it.
TEST_F(TcpSend, NoByteGoesBeforeTheSavedStateHoldsTheSend) {
  start();
  qelvo_test::PrinterPort port;
  service->rip_settings.output_tcp_port = port.port();
  const std::string bytes = pattern_bytes(300000, 2);
  const std::string id = output("poster", {bytes});
  wait_for_rip_output_state_save(*service);
  std::promise<void> release;
  std::shared_future<void> held = release.get_future().share();
  service->rip_output_writer.submit([held] { held.wait(); });
  std::mutex mutex;
  std::string on_disk_at_first_byte;
  bool first = true;
  const fs::path saved = config / "ready_rip_outputs" / "state.json";
  port.on_read([&](std::size_t, std::uint64_t) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!std::exchange(first, false)) return;
    on_disk_at_first_byte = qelvo_test::read_all(saved);
  });
  print({id});
  ASSERT_TRUE(poll_until([&] { return !telemetry("tcp_output_send_start").empty(); }));
  EXPECT_TRUE(port.streams().empty()) << "a connection before the state was written";
  release.set_value();
  ASSERT_TRUE(send_done());
  EXPECT_EQ(port.whole_copies_of(bytes), 1u);
  EXPECT_EQ(row(id).state_text, "Sent");
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_FALSE(on_disk_at_first_byte.empty());
  const json sends = json::parse(on_disk_at_first_byte).at("tcp_sends");
  ASSERT_EQ(sends.size(), 1u) << sends.dump();
  EXPECT_EQ(sends[0].at("ids"), json::array({id}));
}

TEST_F(TcpSend, ProgressReportsShowOnTheRowsAndTheStatusLine) {
  start();
  const std::string group = output("banner", {"a", "b", "c"});
  const std::string single = output("badge", {"s"});
  const Strings kids = children(group);
  ASSERT_EQ(kids.size(), 3u);
  // A send that has not finished, fed with reports by hand.
  std::promise<RuntimeTcpOutputSendCompletion> task;
  auto progress = std::make_shared<RuntimeTcpOutputSendProgressState>();
  auto cancel = std::make_shared<RuntimeTcpOutputSendCancelState>();
  RuntimeTcpOutputSendItem item;
  item.id = group;
  item.row_ids = {group, kids[0], kids[1], kids[2]};
  item.title = "banner";
  item.file_row_ids = {{kids[0]}, {kids[1]}, {kids[2]}};
  item.files = {"a", "b", "c"};
  service->rip_outputs.set_active_send("h:1", {item}, false, cancel, progress, task.get_future());
  const auto report = [&](std::uint64_t file, int item_percent, int file_percent, bool waiting) {
    std::lock_guard<std::mutex> lock(progress->mutex);
    progress->latest = {++progress->next_revision, group, item.row_ids, item.file_row_ids,
                        "banner", "b.prn", 1, 1, file, 3, 0, 0, 0, 0, item_percent, file_percent,
                        waiting, false, ""};
  };

  report(2, 50, 40, false);
  EXPECT_TRUE(apply_tcp_output_send_progress(*service));
  EXPECT_FALSE(apply_tcp_output_send_progress(*service)) << "a report is shown once";
  EXPECT_EQ(row(group).state_text, "Sending 2/3");
  EXPECT_EQ(row(group).percent, 50);
  EXPECT_EQ(row(kids[0]).state_text, "Sent");
  EXPECT_EQ(row(kids[1]).state_text, "Sending");
  EXPECT_EQ(row(kids[1]).percent, 40);
  EXPECT_EQ(row(kids[2]).state_text, "Waiting");
  EXPECT_EQ(row(kids[2]).state, QueueItemState::waiting);
  EXPECT_EQ(service->runtime_state.status_text(), "Sending RIP output banner file 2/3 50%...");

  // Cancelling the file on the wire and a later one.
  int count = 0;
  EXPECT_TRUE(cancel_selected_output_sends(*service, {kids[1], kids[2]}, count));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(row(kids[1]).state_text, "Cancelling send");
  EXPECT_EQ(row(kids[1]).percent, 40) << "the percent stays";
  EXPECT_EQ(row(kids[2]).state_text, "Ready");
  EXPECT_FALSE(row(kids[2]).busy);
  EXPECT_EQ(service->runtime_state.status_text(), "Cancelling RIP output send...");
  EXPECT_FALSE(cancel_selected_output_sends(*service, {single}, count)) << "not in this send";

  report(2, 66, 100, true);
  EXPECT_TRUE(apply_tcp_output_send_progress(*service));
  EXPECT_EQ(row(group).state_text, "Waiting printer 2/3");
  EXPECT_EQ(row(kids[1]).state_text, "Cancelling send");
  EXPECT_EQ(row(kids[2]).state_text, "Ready");
  EXPECT_EQ(service->runtime_state.status_text(),
            "Sending RIP output banner file 2/3 66% (waiting for printer response)...");

  // One file: no "1/1".
  item.file_row_ids = {{group}};
  {
    std::lock_guard<std::mutex> lock(progress->mutex);
    progress->latest = {++progress->next_revision, single, {single}, {{single}}, "badge", "s.prn",
                        2, 2, 1, 1, 0, 0, 0, 0, 30, 30, false, false, ""};
  }
  EXPECT_TRUE(apply_tcp_output_send_progress(*service));
  EXPECT_EQ(row(single).state_text, "Sending");
  EXPECT_EQ(row(single).percent, 30);
  task.set_value({});
  service->rip_outputs.active_send = {};
}

TEST_F(TcpSend, RequestsWhileASendRunsAreQueuedAndSentOneAfterTheOther) {
  start_with_a_printer_that_never_replies();
  const std::string a = output("a", {"first"});
  const std::string b = output("b", {"second"});
  const std::string c = output("c", {"third"});
  const std::string g = output("g", {"g1", "g2"});
  print({a});
  ASSERT_TRUE(waiting_for_reply(a));

  print({b});
  EXPECT_EQ(row(b).state_text, "Queued");
  EXPECT_TRUE(row(b).busy);
  EXPECT_TRUE(has_log("[INFO] RIP output send queued."));
  print({c});
  const auto revision = service->runtime_state.revision;
  const std::size_t lines = log().size();
  print({b});
  EXPECT_EQ(log().back(), "[INFO] RIP output send is already queued or sending.");
  EXPECT_EQ(service->runtime_state.revision, revision);
  EXPECT_EQ(log().size(), lines + 1);
  // A group requested with one of its children sends the group only.
  print({children(g)[0], g});
  ASSERT_EQ(service->rip_outputs.send_queue.size(), 3u);
  EXPECT_EQ(service->rip_outputs.send_queue[2].ids, Strings{g});
  print({children(g)[1]});
  EXPECT_EQ(log().back(), "[INFO] RIP output send is already queued or sending.");

  // A cancellation while the reply is awaited still ends the file sent; the queue goes on,
  // oldest first, each request its own send.
  for (const std::string& next : {b, c}) {
    cancel({service->rip_outputs.active_send_items.at(0).id});
    ASSERT_TRUE(waiting_for_reply(next));
    ASSERT_EQ(service->rip_outputs.active_send_items.size(), 1u);
    EXPECT_EQ(service->rip_outputs.active_send_items[0].id, next);
  }
  EXPECT_EQ(row(a).state_text, "Sent");
  EXPECT_EQ(row(b).state_text, "Sent");
  EXPECT_EQ(service->runtime_state.status_text().rfind("Sending RIP output c", 0), 0u);
}

TEST_F(TcpSend, VanishedOutputsAndNothingToSend) {
  start_with_a_printer_that_never_replies();
  const std::string a = output("a", {"first"});
  const std::string gone = output("gone", {"x"});
  const std::string b = output("b", {"second"});

  // Send flags of an unchanged store: no change, no revision, no save.
  refresh_rip_output_send_flags(*service, false);
  const auto revision = service->runtime_state.revision;
  // The registrations' saves are written by the outputs' writer: one still queued would write the
  // file again after its removal.
  wait_for_rip_output_state_save(*service);
  fs::remove(config / "ready_rip_outputs" / "state.json");
  EXPECT_FALSE(refresh_rip_output_send_flags(*service, true));
  EXPECT_EQ(service->runtime_state.revision, revision);
  EXPECT_FALSE(fs::exists(config / "ready_rip_outputs" / "state.json"));

  std::size_t lines = log().size();
  hooks->queue_tcp_output_send(*service, {"ripout:999"}, true);
  hooks->start_next_queued_rip_output_send(*service);
  EXPECT_EQ(log().size(), lines) << "an automatic send of a vanished output says nothing";
  print({"ripout:999"});
  EXPECT_EQ(log().back(), "[WARN] No RIP output selected for TCP/IP send.");
  EXPECT_FALSE(service->rip_outputs.has_active_send());

  print({a});
  ASSERT_TRUE(waiting_for_reply(a));
  print({gone});
  print({b});
  hooks->delete_rip_outputs(*service, {gone});
  cancel({a});
  ASSERT_TRUE(waiting_for_reply(b)) << "the entry of the deleted output was dropped";
  EXPECT_TRUE(service->rip_outputs.send_queue.empty());

}

TEST_F(TcpSend, AFailedFileEndsTheSendAndNamesItself) {
  start();
  const std::string group = output("banner", {"one", "two", "three"});
  const std::string later = output("later", {"later"});
  const Strings kids = children(group);
  const std::string missing = file_of(group, 1);
  fs::remove(missing);
  print({group, later});
  ASSERT_TRUE(send_done());

  EXPECT_EQ(row(kids[0]).state_text, "Sent");
  EXPECT_EQ(row(kids[1]).state_text, "Send failed");
  EXPECT_EQ(row(kids[1]).state, QueueItemState::failed);
  EXPECT_EQ(row(kids[2]).state_text, "Ready");
  EXPECT_EQ(row(group).state_text, "Partially sent");
  EXPECT_EQ(row(group).state, QueueItemState::partially_sent);
  EXPECT_EQ(row(group).percent, 33);
  EXPECT_EQ(row(later).state_text, "Ready") << "never tried";
  EXPECT_TRUE(row(later).sendable);
  const std::string name = fs::path(missing).filename().string();
  ASSERT_EQ(log_count("[ERROR] RIP output send failed for "), 1u);

  EXPECT_EQ(log_count("[ERROR] RIP output send failed for banner (" + name + ") to " + endpoint() +
                      ": TCP output: cannot "),
            1u);
  EXPECT_EQ(service->runtime_state.status_text(), "RIP output send failed.");
  const RuntimeNotice& notice = service->runtime_state.notice;
  EXPECT_EQ(notice.code, "product_gui_runtime.output_send_failed");
  EXPECT_EQ(notice.title, "Cannot send RIP output");
  EXPECT_EQ(notice.message.rfind("TCP/IP output send failed for banner (" + name + "): ", 0), 0u)
      << notice.message;
  EXPECT_EQ(telemetry("tcp_output_send_done").back(),
            "event=tcp_output_send_done ok=0 cancelled=0 results=1 endpoint=" + endpoint());
}

TEST_F(TcpSend, CancellingChildrenOfAGroupAndDeletingAfterTheSend) {
  settings.output_tcp_delete_after_send = true;
  start_with_a_printer_that_never_replies();
  const std::string group = output("banner", {"one", "two", "three"});
  const Strings kids = children(group);
  const Strings files = {file_of(group, 0), file_of(group, 1), file_of(group, 2)};
  print({group});
  ASSERT_TRUE(waiting_for_reply(kids[0]));
  cancel({kids[1], kids[2]});
  EXPECT_EQ(row(kids[1]).state_text, "Ready") << "a later file is ready at once";
  EXPECT_EQ(row(kids[2]).state_text, "Ready");
  cancel({kids[0]});
  EXPECT_EQ(row(kids[0]).state_text, "Cancelling send");
  ASSERT_TRUE(send_done());

  EXPECT_EQ(row(kids[0]).state_text, "Sent") << "its last byte was written before";
  EXPECT_EQ(row(kids[1]).state_text, "Ready");
  EXPECT_EQ(row(group).state_text, "Partially sent");
  EXPECT_EQ(service->runtime_state.status_text(), "RIP output send cancellation applied.");
  for (const std::string& file : files) EXPECT_TRUE(fs::exists(file)) << "nothing is deleted";
  EXPECT_EQ(service->rip_outputs.records.count(group), 1u);
  EXPECT_FALSE(has_log("[INFO] Deleted RIP output after successful TCP/IP send."));
}

TEST_F(TcpSend, ASuccessfulSendDeletesItsOutputsWhenAsked) {
  settings.output_tcp_delete_after_send = true;
  start();
  const std::string done = output("done", {"x", "y"});
  const std::string kept = output("kept", {"z"});
  const Strings files = {file_of(done, 0), file_of(done, 1)};
  print({done});
  ASSERT_TRUE(send_done());
  for (const std::string& file : files) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_EQ(service->rip_outputs.records.count(done), 0u);
  EXPECT_EQ(service->rip_outputs.records.count(kept), 1u);
  EXPECT_TRUE(has_log("[INFO] Deleted RIP output after successful TCP/IP send."));
  EXPECT_EQ(service->runtime_state.status_text(), "RIP output sent to printer.");
  // A nest whose sheets all went is named by its title, not sheet by sheet.
  EXPECT_TRUE(has_log("[OK] RIP output sent to printer " + endpoint() + ": done."));
}

TEST_F(TcpSend, InDirectPrintModeTheOutputsGoToTheDirectPrintQueue) {
  settings.output_target = "hoson_direct";
  start();
  const std::string id = output("a", {"x"});
  print({id});
  ASSERT_EQ(service->direct_print_queue.size(), 1u);
  EXPECT_EQ(service->direct_print_queue[0].source_output_id, id);
  EXPECT_EQ(service->direct_print_queue[0].output_path,
            service->rip_outputs.records.at(id).output_paths.at(0));
  EXPECT_FALSE(service->rip_outputs.has_active_send());
  EXPECT_EQ(sink->finished_connections(), 0u);
}

// The output set to Direct Print while sends wait behind a running one: when it ends they go to
// the Direct Print queue, as a send asked for then would, and no row is left queued.
TEST_F(TcpSend, SendsWaitingWhenTheOutputBecomesDirectPrintGoToItsQueue) {
  start_with_a_printer_that_never_replies();
  const std::string a = output("a", {"first"});
  const std::string b = output("b", {"second"});
  print({a});
  ASSERT_TRUE(waiting_for_reply(a));
  print({b});
  ASSERT_EQ(row(b).state_text, "Queued");
  service->rip_settings.output_target = "hoson_direct";
  cancel({a});
  ASSERT_TRUE(send_done());
  EXPECT_TRUE(service->rip_outputs.send_queue.empty());
  EXPECT_EQ(row(b).state, QueueItemState::ready);
  EXPECT_FALSE(row(b).busy);
  ASSERT_EQ(service->direct_print_queue.size(), 1u);
  EXPECT_EQ(service->direct_print_queue[0].source_output_id, b);
  EXPECT_EQ(service->direct_print_queue[0].output_path, file_of(b));
}

TEST_F(TcpSend, InFileModeTheCallbackStillSendsOverTcp) {
  settings.output_target = "file";
  start();
  const std::string id = output("a", {"file mode"});
  print({id});
  ASSERT_TRUE(send_done());
  EXPECT_EQ(row(id).state_text, "Sent");
  EXPECT_EQ(sink->received_count(), 9u);
}

// The controller double stores what it receives in a PrintExp folder, as the controller does.
class PrintExpCheck : public TcpSend {
 protected:
  fs::path printexp = home.path() / "PrintExp";
  ryn::DiagnosticsFolders saved = ryn::diagnostics_folders();
  fs::path crash = home.path() / "crash";

  PrintExpCheck() {
    // The controller's installation: its capture and log folders exist before the first receive.
    fs::create_directories(printexp / "temp");
    fs::create_directories(printexp / "Log");
    ryn::DiagnosticsFolders folders = saved;
    folders.crash_dir = crash.string();
    ryn::store_diagnostics_folders(folders);
    settings.output_tcp_printexp_diagnostics_enabled = true;
    settings.output_tcp_printexp_folder = printexp.string();
  }
  ~PrintExpCheck() override {
    ryn::store_diagnostics_folders(saved);
    (void)ryn::drain_diagnostics_uploader(5000);  // a queued report woke the upload worker
  }
  void start_storing(bool corrupt) {
    LoopbackSinkScript script;
    script.printexp_folder = printexp;
    script.corrupt_capture = corrupt;
    start(script);
  }
  std::vector<json> reports() const {
    std::vector<json> found;
    std::error_code ec;
    if (!fs::exists(crash / "pending_reports", ec)) return found;
    for (const auto& entry : fs::directory_iterator(crash / "pending_reports")) {
      found.push_back(json::parse(qelvo_test::read_all(entry.path())));
    }
    return found;
  }
};

TEST_F(PrintExpCheck, AnEqualCopyVerifiesTheFile) {
  start_storing(false);
  const std::string bytes = pattern_bytes(5000, 7);
  const std::string id = output("shirt", {bytes});
  print({id});
  ASSERT_TRUE(send_done());
  EXPECT_EQ(row(id).state_text, "Sent \xE2\x9C\x93");
  EXPECT_TRUE(row(id).verified);
  EXPECT_TRUE(state_entry(id).value("verified", false));
  const std::string name = fs::path(file_of(id)).filename().string();
  EXPECT_TRUE(has_log("[OK] PrintExp received file verified: shirt (" + name + ")"));
  EXPECT_EQ(telemetry("printexp_capture_verify").size(), 1u);
  // A file under 8 MiB takes its early snapshot at its last write.
  const Strings early = telemetry("printexp_capture_snapshot");
  ASSERT_EQ(early.size(), 2u);
  EXPECT_EQ(early[0].rfind("event=printexp_capture_snapshot stage=before_send ok=1 entries=0 ", 0),
            0u) << early[0];
  EXPECT_NE(early[1].find("stage=early_send ok=1 entries=0 changed_roots=0 bytes=5000 "),
            std::string::npos) << early[1];
  EXPECT_TRUE(reports().empty());
}

TEST_F(PrintExpCheck, ADifferentCopyLeavesTheFileUnverifiedAndReportsIt) {
  start_storing(true);
  const std::string id = output("shirt", {pattern_bytes(5000, 9)});
  print({id});
  ASSERT_TRUE(send_done());
  EXPECT_EQ(row(id).state_text, "Sent (unverified)");
  EXPECT_EQ(row(id).state, QueueItemState::sent);
  EXPECT_FALSE(row(id).verified);
  EXPECT_EQ(service->runtime_state.status_text(), "RIP output sent to printer.");
  const std::string name = fs::path(file_of(id)).filename().string();
  ASSERT_EQ(log_count("[WARN] PrintExp receive verification inconclusive for shirt (" + name +
                      "): "),
            1u);
  for (const std::string& line : log()) {
    if (line.rfind("[WARN] PrintExp", 0) != 0) continue;
    EXPECT_NE(line.find(" session="), std::string::npos) << line;
    EXPECT_NE(line.find(" source_size=5000 candidate_size=5000 mismatch_offset=0 sections=1"),
              std::string::npos) << line;
    const std::string tail = ". TCP/IP send completed; queue will continue.";
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
  }
  const Strings verify = telemetry("printexp_capture_verify");
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      verify[0], std::regex("event=printexp_capture_verify result=failed reason=[a-z_]+ found=1 "
                            "exact=0 size_match=1 source_size=5000 candidate_size=5000 "
                            "mismatch_offset=0 sections=1 file=1 files=1 endpoint=" +
                            endpoint() + " source=.* session=.*")))
      << verify[0];
  const std::vector<json> queued = reports();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].value("kind", ""), "tcp_print_diagnostic");
  EXPECT_EQ(queued[0].value("reason", ""), "byte_mismatch");
  const json& details = queued[0].at("details");
  EXPECT_EQ(details.value("endpoint", ""), endpoint());
  EXPECT_EQ(details.value("job_title", ""), "shirt");
  EXPECT_EQ(details.value("candidate_kind", ""), "sections");
  EXPECT_EQ(details.value("session_name", ""), "JOB_01");
  EXPECT_EQ(details.value("source_size", ""), "5000");
  EXPECT_EQ(details.value("section_count", ""), "1");
  EXPECT_EQ(details.value("found_candidate", ""), "true");
  EXPECT_EQ(details.value("exact_match", ""), "false");
  EXPECT_EQ(details.value("size_match", ""), "true");
  EXPECT_EQ(details.value("receive_total", ""), "5000");
  EXPECT_EQ(details.value("saved_total", ""), "5000");
  for (const char* key : {"source_name", "candidate_name", "candidate_size", "mismatch_offset"}) {
    EXPECT_TRUE(details.contains(key)) << key;
  }
}

TEST_F(PrintExpCheck, WithoutAFolderNoCheckRuns) {
  settings.output_tcp_printexp_folder.clear();
  start_storing(false);
  const std::string id = output("shirt", {"abc"});
  print({id});
  ASSERT_TRUE(send_done());
  EXPECT_EQ(row(id).state_text, "Sent");
  EXPECT_TRUE(telemetry("printexp_capture_snapshot").empty());
  EXPECT_TRUE(telemetry("printexp_capture_verify").empty());
}

// The channel colour map's "Send to printer" through the program's hooks.
TEST_F(TcpSend, TheChannelColorMapIsSentToTheEndpoint) {
  start();
  ProductGuiRuntimeDesktop desktop;
  desktop.choose_option = [](std::uint64_t, const std::string&, const std::string&, std::int32_t,
                             const std::vector<DesktopChoice>&,
                             const std::string&) { return std::string("send"); };
  install_product_gui_runtime_desktop(desktop);
  const auto result = hooks->output_channel_color_map_with_result(*service, {0, "qt"}, settings,
                                                                   i3200_job());
  EXPECT_EQ(result.message, "Channel color map sent to " + endpoint() + ".");
  EXPECT_GT(sink->received_count(), 0u);
  std::string chart;
  for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
    if (entry.path().filename().string().find("channel_color_map") != std::string::npos) {
      chart = qelvo_test::read_all(entry.path());
    }
  }
  const std::vector<unsigned char> received = sink->received();
  ASSERT_FALSE(chart.empty());
  EXPECT_EQ(received.size(), chart.size());
  EXPECT_TRUE(std::string(received.begin(), received.end()) == chart) << "byte for byte";

  settings.output_tcp_port = qelvo_test::refused_loopback_port();
  const auto refused = hooks->output_channel_color_map_with_result(*service, {0, "qt"}, settings,
                                                                    i3200_job());
  EXPECT_EQ(refused.message.rfind("Channel color map failed: TCP output", 0), 0u)
      << refused.message;
  install_product_gui_runtime_desktop({});
}

}  // namespace
