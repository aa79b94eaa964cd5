#include "runtime/core/modal_launch.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/logger.h"

namespace {

using namespace ryn::gui::runtime;
using Strings = std::vector<std::string>;
using ryn::OutputSettingsDialogRequest;

// Windows by id: present, enabled; every operation is recorded.
struct FakeWindows : ModalOwnerWindowOps {
  std::map<std::uint64_t, bool> windows;  // id -> enabled
  Strings calls;
  bool is_window(std::uint64_t id) override {
    calls.push_back("is_window:" + std::to_string(id));
    return windows.count(id) != 0;
  }
  bool is_enabled(std::uint64_t id) override {
    calls.push_back("is_enabled:" + std::to_string(id));
    return windows.count(id) != 0 && windows[id];
  }
  void set_enabled(std::uint64_t id, bool enabled) override {
    calls.push_back(std::string(enabled ? "enable:" : "disable:") + std::to_string(id));
    windows[id] = enabled;
  }
  void activate(std::uint64_t id) override { calls.push_back("activate:" + std::to_string(id)); }
};

TEST(ModalLaunch, OwnerIsDisabledForTheDialogOnly) {
  FakeWindows windows;
  windows.windows = {{7, true}, {8, false}};
  bool enabled_during = true;
  EXPECT_TRUE(run_modal_with_owner_disabled(&windows, 7, [&] {
    enabled_during = windows.windows[7];
    return true;
  }));
  EXPECT_FALSE(enabled_during);
  EXPECT_TRUE(windows.windows[7]);
  EXPECT_EQ(windows.calls.back(), "activate:7");

  // A null owner touches no window.
  windows.calls.clear();
  EXPECT_FALSE(run_modal_with_owner_disabled(&windows, 0, [] { return false; }));
  EXPECT_TRUE(windows.calls.empty());

  // An owner already disabled stays disabled and is not activated.
  windows.calls.clear();
  run_modal_with_owner_disabled(&windows, 8, [] { return true; });
  EXPECT_FALSE(windows.windows[8]);
  EXPECT_EQ(windows.calls, (Strings{"is_window:8", "is_enabled:8"}));

  // An owner destroyed while the dialog ran is not touched afterwards.
  windows.calls.clear();
  run_modal_with_owner_disabled(&windows, 7, [&] {
    windows.windows.erase(7);
    return true;
  });
  EXPECT_EQ(windows.calls, (Strings{"is_window:7", "is_enabled:7", "disable:7", "is_window:7"}));

  // Without window operations the runner runs directly.
  EXPECT_TRUE(run_modal_with_owner_disabled(nullptr, 7, [] { return true; }));
}

TEST(ModalLaunch, CancelledOutputDialogLeavesTheResultEqualToTheRequest) {
  auto windows = std::make_shared<FakeWindows>();
  windows->windows = {{3, true}};
  ProductGuiRuntimeDesktop desktop;
  desktop.windows = windows;
  bool accept = false;
  desktop.show_output_dialog = [&](const OutputSettingsDialogRequest&,
                                   OutputSettingsDialogRequest& edited, ryn::UiLanguage,
                                   const ryn::OutputSettingsRefusal&) {
    edited.output_tcp_host = "10.0.0.9";
    return accept;
  };
  OutputSettingsDialogRequest request;
  request.output_tcp_host = "192.168.1.2";
  OutputSettingsDialogRequest result;
  result.output_tcp_host = "stale";
  EXPECT_FALSE(run_modal_with_owner_disabled(desktop, 3, request, result, ryn::UiLanguage::English));
  EXPECT_EQ(result.output_tcp_host, "192.168.1.2");
  EXPECT_TRUE(windows->windows[3]);
  accept = true;
  EXPECT_TRUE(run_modal_with_owner_disabled(desktop, 3, request, result, ryn::UiLanguage::English));
  EXPECT_EQ(result.output_tcp_host, "10.0.0.9");
}

TEST(ModalLaunch, EditSizeWithoutADialogWritesItsLineOnce) {
  EditSizeDialogRequest request;
  request.width_in = 4.0f;
  request.height_in = 2.5f;
  EditSizeDialogResult result;
  result.accepted = true;
  result.longest_side = true;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(run_edit_size_dialog(ProductGuiRuntimeDesktop{}, 9, request, result));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[EditSizeDialog] Qt dialog unavailable in Qt release path; legacy fallback "
            "suppressed.\n");
  EXPECT_FALSE(result.accepted);
  EXPECT_FALSE(result.longest_side);
  EXPECT_EQ(result.width_in, 4.0f);
  EXPECT_EQ(result.height_in, 2.5f);

  ProductGuiRuntimeDesktop desktop;
  desktop.show_edit_size_dialog = [](const EditSizeDialogRequest&, EditSizeDialogResult& r) {
    r.accepted = true;
    r.width_in = 1.0f;
    return true;
  };
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(run_edit_size_dialog(desktop, 9, request, result));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(ModalLaunch, DraftLinearizationWarnsOnlyWhenUnavailable) {
  Strings lines;
  const ryn::ScopedLogSink sink(ryn::Logger::instance(),
                                [&](ryn::LogLevel level, const std::string& line) {
                                  if (level == ryn::LogLevel::WARN) lines.push_back(line);
                                });
  int answer = kDraftLinearizationCancelled;
  bool had_job = false;
  ProductGuiRuntimeDesktop desktop;
  desktop.show_draft_linearization_dialog = [&](std::uint64_t, ryn::RipSettings&, ryn::UiLanguage,
                                                std::optional<ryn::JobSettings> job) {
    had_job = job.has_value();
    return answer;
  };
  ryn::RipSettings settings;
  std::optional<ryn::JobSettings> job = ryn::JobSettings{};
  EXPECT_FALSE(run_draft_linearization_dialog(desktop, 1, settings, ryn::UiLanguage::English, job));
  EXPECT_TRUE(had_job);
  EXPECT_FALSE(job.has_value());
  EXPECT_TRUE(lines.empty());
  answer = kDraftLinearizationAccepted;
  EXPECT_TRUE(run_draft_linearization_dialog(desktop, 1, settings, ryn::UiLanguage::English, job));
  EXPECT_TRUE(lines.empty());
  answer = kDraftLinearizationUnavailable;
  EXPECT_FALSE(run_draft_linearization_dialog(desktop, 1, settings, ryn::UiLanguage::English, job));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[DraftLinearization] Qt dialog unavailable in Qt release path."),
            std::string::npos);
}

}  // namespace
