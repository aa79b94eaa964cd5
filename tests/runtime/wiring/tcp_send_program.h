#pragma once

// The program's service and hooks over a configuration folder of the test's own, sending to a
// printer port of the test's own, for the tests of the TCP/IP sends across the program's ends, the
// printer's ends and the files the program reads back. What a kill leaves is what lies in the
// configuration folder at that moment: the folder is copied while a send is held at a chosen byte,
// and a second service started over the copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "directprint/support/printer_port.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_output_store.h"
#include "runtime/jobs/rip_output_registration.h"
#include "runtime/jobs/rip_output_state.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "runtime/wiring/tcp_output_send.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/small_printer_file.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace tcp_send_test {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using qelvo_test::PortStream;
using qelvo_test::PrinterPort;
using ryn::qtui::QueueItemState;
using Strings = std::vector<std::string>;


// What a port's kernel acknowledges beyond what the port read: its receive buffer.
constexpr std::uint64_t kPortBuffer = 256 * 1024;

// A sheet's printer file, larger than what a sender has in flight while the port does not read
// (its socket buffer): 8 MB, its body `seed`'s own.
inline std::string sheet_bytes(unsigned seed) {
  const qelvo_test::TempDir scratch{"qelvo_sheet"};
  return qelvo_test::patterned_printer_file(scratch.file("sheet.prt"), 4096, 1639, seed);
}
inline std::size_t sheet_size() {
  static const std::size_t size = sheet_bytes(0).size();
  return size;
}

// The bytes the send record's progress file notes the printer acknowledged of the file going.
inline std::uint64_t progress_noted(const fs::path& config) {
  const std::string note = qelvo_test::read_all(config / "QELVO" / "ready_rip_outputs" / "tcp_sends.json.progress");
  const std::size_t blank = note.find(' ');
  return blank == std::string::npos ? 0 : std::stoull(note.substr(blank + 1));
}

// A service of the program's hooks over the configuration folder QELVO_CONFIG_HOME names now,
// sending to `port`.
struct Program {
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;

  Program(std::uint16_t port, bool auto_send, const std::function<void(ryn::RipSettings&)>& adjust = {}) {
    ryn::RipSettings settings;
    settings.output_target = "tcp";
    settings.output_tcp_host = "127.0.0.1";
    settings.output_tcp_port = port;
    settings.output_tcp_auto_send = auto_send;
    settings.output_tcp_safe_transfer_speed = false;
    settings.image_processing.auto_crop_enabled = false;
    if (adjust) adjust(settings);
    ProductQtRuntimeServiceOptions options;
    options.hooks = make_program_runtime_hooks();
    options.hardware_concurrency = [] { return 2u; };
    callbacks = make_product_qt_callbacks(settings, ryn::JobSettings{}, false, &service, options);
  }
  ~Program() {
    callbacks = {};
    service.reset();
  }
  RipOutputStore& store() const { return service->rip_outputs; }
  const RuntimeQueueRowState& row(const std::string& id) const {
    for (const auto& r : store().rows) {
      if (r.id == id) return r;
    }
    static const RuntimeQueueRowState none;
    ADD_FAILURE() << "no row " << id;
    return none;
  }
  Strings sheets(const std::string& nest) const { return store().records.at(nest).child_ids; }
  template <class Done>
  bool poll_until(Done done, std::chrono::milliseconds limit = qelvo_test::kWaitLimit) {
    return qelvo_test::wait_until(
        [&] {
          (void)callbacks.snapshot();
          return done();
        },
        limit);
  }
  bool idle() {
    return poll_until([&] { return !store().has_active_send() && store().send_queue.empty(); });
  }
  Strings log_with(const std::string& text) const {
    Strings lines;
    for (const std::string& line : service->runtime_state.log_lines()) {
      if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
};

// The printer files of one output, written where a RIP would leave them.
inline std::string register_output(Program& program, const fs::path& folder, const std::string& title,
                            const Strings& contents) {
  Strings paths;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const fs::path path = folder / (title + "_" + std::to_string(i + 1) + ".prn");
    std::ofstream(path, std::ios::binary) << contents[i];
    paths.push_back(path.string());
  }
  const std::string id =
      register_rip_job_outputs(*program.service, title, paths, {}, QueueItemState::ready, true, false, 0);
  regroup_rip_outputs(*program.service);
  return id;
}

class TcpSendAcrossAnEnd : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_tcpsend_end"};
  fs::path config = home.path() / "config";
  fs::path killed = home.path() / "killed";
  fs::path files = (fs::create_directories(home.path() / "files"), home.path() / "files");
  qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", config.string()};
  qelvo_test::ScopedEnv tmp{"TMPDIR", home.path().string()};

  // What a kill at this moment leaves: the configuration folder as it lies now, the state file's
  // last save written (a kill just before it is the same as a kill one step earlier). The printer
  // files are the same files (second names, which go with the first program's folder): a kill
  // leaves them as they are, and the send record speaks of these very files.
  void copy_what_a_kill_leaves(Program& program) {
    wait_for_rip_output_state_save(*program.service);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(config)) {
      const fs::path copy = killed / entry.path().lexically_relative(config);
      if (entry.is_directory()) {
        fs::create_directories(copy);
      } else if (entry.path().extension() == ".prn") {
        fs::create_hard_link(entry.path(), copy);
      } else {
        fs::copy_file(entry.path(), copy);
      }
    }
  }
  // The program started again, sending to `port`, over what the kill left once the program that
  // was killed has gone (or over what it left as it ended, without a kill).
  std::unique_ptr<Program> start_again(std::uint16_t port, bool auto_send,
                                       const std::function<void(ryn::RipSettings&)>& adjust = {}) {
    if (fs::exists(killed)) {
      fs::remove_all(config);
      fs::rename(killed, config);
    }
    return std::make_unique<Program>(port, auto_send, adjust);
  }
};

}  // namespace tcp_send_test
