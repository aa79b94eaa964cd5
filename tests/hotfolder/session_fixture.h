#pragma once

// A GUI hot-folder session over a temporary configuration folder and watched folder, with its
// callbacks recorded and a fixed clock.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hotfolder/hot_folder_session.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace hot_session_test {

namespace fs = std::filesystem;
using ryn::HotFolderEvent;
using ryn::gui::runtime::ProductGuiHotFolderSession;

class Session : public ::testing::Test {
 protected:
  qelvo_test::TempDir dir{"hot_session"};
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", dir.file("config")};
  std::string folder = (fs::create_directories(dir.path() / "in"), dir.file("in"));
  ProductGuiHotFolderSession session;
  std::vector<std::string> log;
  std::vector<std::string> status;
  std::vector<HotFolderEvent> published;
  std::atomic<int> inbox_calls_off_gui{0};
  std::thread::id gui = std::this_thread::get_id();

  void SetUp() override {
    session.callbacks.log_line = [this](const std::string& l) { log.push_back(l); };
    session.callbacks.status_text = [this](const std::string& t) { status.push_back(t); };
    session.callbacks.event_recorded = [this](const HotFolderEvent& e) { published.push_back(e); };
    session.callbacks.inbox_ready = [this] {
      if (std::this_thread::get_id() != gui) inbox_calls_off_gui.fetch_add(1);
    };
    session.callbacks.display_path = [](const std::string& p) { return "shown:" + p; };
    session.now_unix_seconds = [] { return std::int64_t{1700000000}; };
  }
  void enable() {
    session.settings.enabled = true;
    session.settings.folder_path = folder;
    session.settings.settle_seconds = 0;
    session.settings.scan_interval_seconds = 1;
  }
  // The service the session makes runs no worker: nothing changes behind the test's back.
  // `save_ok` decides whether its journal saves succeed.
  void park_service(bool save_ok = true, bool keep_path = true) {
    session.service_factory = [save_ok, keep_path](ryn::HotFolderSettings s, ryn::HotFolderState j,
                                                   ryn::HotFolderServiceCallbacks c) {
      ryn::HotFolderServiceEnvironment env;
      env.start_thread = [](std::thread&, std::function<void()>) { return true; };
      if (!keep_path) s.folder_path.clear();
      ryn::HotFolderService::SaveState save;
      if (!save_ok) save = [](const ryn::HotFolderState&) { return false; };
      return std::make_unique<ryn::HotFolderService>(std::move(s), std::move(j), std::move(c),
                                                     std::move(save), std::move(env));
    };
  }
  std::string config_file(const std::string& name) const {
    return (dir.path() / "config" / "QELVO" / name).string();
  }
};

}  // namespace hot_session_test
