/*
 * Runs the channel color map command against a real Qt choice box and checks the status, code,
 * message and files it leaves. A test first queues an answer for the modal box, then starts the
 * command, because the call does not return until the box is answered. The answer leads to a
 * cancel, to a save through the stubbed folder dialog, or to a send through a stub that records
 * the endpoint and path. The fixture keeps settings, services and the temporary home together, so
 * a test changes those members before it calls run(). One case skips the command and measures a
 * generated chart directly.
 */
#include "runtime/jobs/channel_color_map_command.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rip/pipeline/channel_color_map.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/runtime_desktop.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "settings/device_catalog.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/theme/qt_runtime_desktop.h"
#include "ui/theme/qt_test_app.h"

// The static initialiser registers the environment before main reaches RUN_ALL_TESTS, which
// googletest requires. Googletest takes ownership of the object, so nothing here may delete it.
static ::testing::Environment* const qelvo_qt_environment =
    ::testing::AddGlobalTestEnvironment(new qelvo_test::QtApplicationEnvironment);

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

// Matches the button by its exact visible text, so the label must be in the language the box was
// opened in. A label that is not found records a failure and rejects the box; without that reject
// the modal loop would keep running and the test would hang instead of failing.
void click(QWidget* w, const QString& label) {
  auto* box = qobject_cast<QMessageBox*>(w);
  ASSERT_NE(box, nullptr);
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == label) {
      button->click();
      return;
    }
  }
  ADD_FAILURE() << "no button " << label.toStdString();
  box->reject();
}

// Uses EXPECT because ASSERT macros cannot appear in a function that returns a value. The null
// check after it keeps a missing print mode a reported failure instead of a null dereference.
ryn::JobSettings i3200_job() {
  ryn::JobSettings job;
  job.device = {ryn::DeviceBoard::Hoson, ryn::PrintHead::i3200};
  const ryn::PrintMode* mode = ryn::find_print_mode(job.device, "720x1800_6pass");
  EXPECT_NE(mode, nullptr);
  if (mode != nullptr) job.print_mode = *mode;
  return job;
}

// Member order matters here. The temporary home comes first because the two environment overrides
// and the chart folder are built from its path, and the service comes after the overrides so that
// it is constructed with the test's configuration home in effect. Destruction runs in reverse, so
// the folder goes last.
struct ChannelColorMapTest : ::testing::Test {
  qelvo_test::TempDir home{"qelvo_colormap"};
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", home.path().string()};
  qelvo_test::ScopedEnv tmp{"TMPDIR", home.path().string()};
  std::unique_ptr<ProductQtRuntimeService> service =
      std::make_unique<ProductQtRuntimeService>(ryn::RipSettings{}, ryn::JobSettings{});
  fs::path folder = home.path() / "charts";
  std::vector<std::string> sent;
  // The program's desktop: the real Qt choice box, the folder dialog answered with `folder`.
  ProductGuiRuntimeDesktop desktop = ryn::qtui::make_qt_runtime_desktop();
  ChannelColorMapServices services;
  ryn::RipSettings settings;

  ChannelColorMapTest() {
    fs::create_directories(folder);
    // Stands in for the folder dialog: it checks the title, hands back the fixture's folder and
    // returns true for a choice made. It is set before the services are derived from the desktop
    // below, so they are built from a desktop that already has the stub.
    desktop.choose_existing_directory = [this](std::uint64_t, const std::string& title,
                                               const std::string&, std::string& chosen) {
      EXPECT_EQ(title, "Choose folder for channel color map");
      chosen = folder.string();
      return true;
    };
    services = channel_color_map_desktop_services(desktop);
    // Must follow the assignment of services, which would overwrite it. No connection is opened;
    // the stub checks that the work file still exists at the moment of sending, which later lets a
    // test show that deletion comes after the send.
    services.send_file = [this](const std::string& path, const ryn::TcpOutputEndpoint& endpoint) {
      EXPECT_TRUE(fs::exists(path));
      sent.push_back(endpoint.host + ":" + std::to_string(endpoint.port) + " " + path);
    };
  }
  // The stubbed folder chooser captures this fixture, so a desktop installed by a test must be
  // taken out again before the fixture is gone.
  ~ChannelColorMapTest() override { install_product_gui_runtime_desktop({}); }
  ryn::qtui::CommandResult run(const ryn::JobSettings& job = i3200_job()) {
    return output_channel_color_map_with_result(*service, {1, "qt"}, settings, job, services);
  }
  std::size_t files_in_folder() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
    return n;
  }
  // Chart files anywhere under the test's home (the chosen folder and the TCP work folder).
  std::size_t charts_written() const {
    std::size_t n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
      if (entry.path().filename().string().find("channel_color_map") != std::string::npos) ++n;
    }
    return n;
  }
};

// A return key sent to the box itself, not to a button, triggers the default button. This
// therefore checks that a stray Enter cancels and does not write or send anything.
TEST_F(ChannelColorMapTest, EnterOrClosingTheBoxCancels) {
  qelvo_test::answer_modal([](QWidget* w) {
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
  });
  auto result = run();
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.code, "product_gui_runtime.channel_color_map_cancelled");
  EXPECT_EQ(result.message, "Channel color map output cancelled.");
  // Closed with the title bar's close button.
  bool still_open = false;
  qelvo_test::answer_modal([&still_open](QWidget* w) {
    w->close();
    // If the box ignored the close request, it is rejected here so that the modal loop ends; the
    // flag then reports the failure after the command has returned.
    still_open = w->isVisible();
    if (still_open) qobject_cast<QMessageBox*>(w)->reject();
  });
  EXPECT_EQ(run().code, "product_gui_runtime.channel_color_map_cancelled");
  EXPECT_FALSE(still_open);
  EXPECT_EQ(files_in_folder(), 0u);
}

// Both runs save into the same folder. The first finds the plain name free, the second finds it
// taken and moves on to the suffix "_2", so an earlier chart is not overwritten.
TEST_F(ChannelColorMapTest, SavingTwiceGivesTwoFilesWithTheNumberedName) {
  std::vector<std::string> paths;
  for (int i = 0; i < 2; ++i) {
    qelvo_test::answer_modal([](QWidget* w) { click(w, "Save to folder"); });
    const auto result = run();
    ASSERT_EQ(result.code, "product_gui_runtime.channel_color_map_saved") << result.message;
    EXPECT_EQ(result.status, 0);
    const std::string prefix = "Channel color map saved: ";
    // Calling rfind with position 0 can match only at the start, so a result of 0 means the
    // message begins with the prefix and the rest of it is the path.
    ASSERT_EQ(result.message.rfind(prefix, 0), 0u);
    paths.push_back(result.message.substr(prefix.size()));
    EXPECT_TRUE(fs::path(paths.back()).is_absolute());
    EXPECT_TRUE(fs::exists(paths.back()));
  }
  std::string extension;
  // The expected extension is asked of the settings, so the test holds for whatever extension the
  // device uses by default.
  ASSERT_TRUE(settings.effective_output_extension(i3200_job().device, extension, nullptr));
  EXPECT_EQ(fs::path(paths[0]).filename().string(), "channel_color_map" + extension);
  EXPECT_EQ(fs::path(paths[1]).filename().string(), "channel_color_map_2" + extension);
  EXPECT_EQ(files_in_folder(), 2u);
}

// The slash would make the extension part of a path. The refusal has status 3, where a cancel has
// 5, and the empty folder shows that it came before any write.
TEST_F(ChannelColorMapTest, InvalidCustomExtensionFailsBeforeWriting) {
  settings.output_file_extension_mode = "custom";
  settings.output_file_custom_extension = "a/b";
  qelvo_test::answer_modal([](QWidget* w) { click(w, "Save to folder"); });
  const auto result = run();
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.code, "product_gui_runtime.channel_color_map_extension_invalid");
  EXPECT_FALSE(result.message.empty());
  EXPECT_EQ(files_in_folder(), 0u);
}

TEST_F(ChannelColorMapTest, SendChecksTheHostSendsAndDeletesTheWorkFile) {
  // A host of blanks counts as no host: the command answers tcp_missing and the send stub is not
  // reached.
  settings.output_tcp_host = "   ";
  qelvo_test::answer_modal([](QWidget* w) { click(w, "Send to printer"); });
  EXPECT_EQ(run().code, "product_gui_runtime.channel_color_map_tcp_missing");
  EXPECT_TRUE(sent.empty());

  settings.output_tcp_host = " 10.1.2.3 ";
  settings.output_tcp_port = 9101;
  settings.output_tcp_delete_after_send = true;
  qelvo_test::answer_modal([](QWidget* w) { click(w, "Send to printer"); });
  const auto result = run();
  EXPECT_EQ(result.code, "product_gui_runtime.channel_color_map_sent");
  EXPECT_EQ(result.message, "Channel color map sent to 10.1.2.3:9101.");
  ASSERT_EQ(sent.size(), 1u);
  // The trimmed host and the port hold no space, so the first space ends the endpoint and
  // everything after it is the path, even if the path has spaces of its own.
  const std::string path = sent[0].substr(sent[0].find(' ') + 1);
  EXPECT_FALSE(fs::exists(path));

  services.send_file = [](const std::string&, const ryn::TcpOutputEndpoint&) {
    throw std::runtime_error("connection refused");
  };
  qelvo_test::answer_modal([](QWidget* w) { click(w, "Send to printer"); });
  const auto failed = run();
  EXPECT_EQ(failed.code, "product_gui_runtime.channel_color_map_failed");
  EXPECT_EQ(failed.message, "Channel color map failed: connection refused");
}

// The box the program shows: question icon over the command's window, the three choices in
// order with Cancel the default, in the settings' language.
TEST_F(ChannelColorMapTest, TheProgramsBoxAsksOverTheWindow) {
  QWidget owner;
  owner.resize(640, 400);
  owner.show();
  // Copies of what the box showed. The box belongs to the command, so its texts are read while it
  // is open and compared after the command has returned.
  struct Seen {
    QString title, text;
    QStringList buttons;
    QString default_button;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
  } seen;
  // Queues one answer that records the box and then cancels it. The grab name is captured by value
  // because this lambda has returned by the time the box opens, while the record is captured by
  // reference and outlives both runs.
  const auto look = [&seen](const char* grab_name) {
    qelvo_test::answer_modal([&seen, grab_name](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      seen.title = box->windowTitle();
      seen.text = box->text();
      seen.buttons.clear();
      for (QAbstractButton* button : box->buttons()) seen.buttons << button->text();
      seen.default_button = box->defaultButton() ? box->defaultButton()->text() : QString();
      seen.icon = box->icon();
      seen.parent = box->parentWidget();
      qelvo_test::save_grab_for_review(box->grab().toImage(), grab_name);
      // Clicks the third button by the text just read, so the same code cancels in either
      // language. With fewer than three buttons value(2) gives an empty string, and click then
      // reports a failure and closes the box.
      click(w, seen.buttons.value(2));
    });
  };
  look("channel_color_map_choice");
  const auto result = output_channel_color_map_with_result(
      *service, {owner.winId(), "qt"}, settings, i3200_job(), services);
  EXPECT_EQ(result.code, "product_gui_runtime.channel_color_map_cancelled");
  EXPECT_EQ(seen.title, "Print color map");
  EXPECT_EQ(seen.text, "Create a channel color map test file. Choose how to output it.");
  EXPECT_EQ(seen.buttons, (QStringList{"Save to folder", "Send to printer", "Cancel"}));
  EXPECT_EQ(seen.default_button, "Cancel");
  EXPECT_EQ(seen.icon, QMessageBox::Question);
  EXPECT_EQ(seen.parent, &owner);

  settings.ui_language = "ru";
  look("channel_color_map_choice_ru");
  EXPECT_EQ(run().code, "product_gui_runtime.channel_color_map_cancelled");
  EXPECT_EQ(seen.title, QString::fromUtf8("Печать карты каналов"));
  EXPECT_EQ(seen.buttons, (QStringList{QString::fromUtf8("Сохранить в папку"),
                                       QString::fromUtf8("Отправить на принтер"),
                                       QString::fromUtf8("Отмена")}));
  EXPECT_EQ(seen.default_button, QString::fromUtf8("Отмена"));
}

// Through the program's own hooks: the desktop's box and folder chooser save a chart (the send
// over TCP/IP is proven against a loopback sink beside the send queue's tests).
TEST_F(ChannelColorMapTest, TheProgramsHooksSaveThroughTheDesktop) {
  // The hooks take no services argument, so they reach the box and the folder chooser through the
  // installed desktop.
  install_product_gui_runtime_desktop(desktop);
  ProgramRuntimeHooks hooks;
  qelvo_test::answer_modal([](QWidget* w) { click(w, "Save to folder"); });
  const auto saved =
      hooks.output_channel_color_map_with_result(*service, {1, "qt"}, settings, i3200_job());
  EXPECT_EQ(saved.code, "product_gui_runtime.channel_color_map_saved") << saved.message;
  EXPECT_EQ(files_in_folder(), 1u);

  // Without a desktop choice box nothing is asked: the answer of a closed box.
  install_product_gui_runtime_desktop({});
  EXPECT_EQ(
      hooks.output_channel_color_map_with_result(*service, {1, "qt"}, settings, i3200_job()).code,
      "product_gui_runtime.channel_color_map_cancelled");
}

// Every catalogue device has output slots, so the generator's "no output channels" refusal
// cannot be reached through a job; a device record the generator refuses shows that its
// exception reaches the operator the same way, before any file is written.
TEST_F(ChannelColorMapTest, GeneratorRefusalFailsTheSaveWithItsText) {
  // Changing just the board leaves the i3200 head in place, a pair the generator refuses. The
  // expected message has the command's own prefix first and the text of the generator's exception
  // after it.
  ryn::JobSettings job = i3200_job();
  job.device.board = ryn::DeviceBoard::Senyang;  // Senyang takes only the xp600 head
  qelvo_test::answer_modal([](QWidget* w) { click(w, "Save to folder"); });
  const auto result = run(job);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.code, "product_gui_runtime.channel_color_map_failed");
  EXPECT_EQ(result.message,
            "Channel color map failed: Channel color map: Senyang XP600 protocol requires "
            "exactly 8 physical slots");
  EXPECT_EQ(files_in_folder(), 0u);
}

TEST_F(ChannelColorMapTest, I3200ChartSizeAtTheCommandsGeometry) {
  const ryn::ChannelColorMapChart chart =
      ryn::build_channel_color_map_chart(i3200_job(), ryn::ChartSizes{2.0, 0.4, 0.5});
  ASSERT_FALSE(chart.planes.empty());
  EXPECT_EQ(chart.planes[0].width, 8331u);
  EXPECT_EQ(chart.planes[0].height, 2125u);
}

}  // namespace
