// The first start of the program on a machine: the session as the program runs it (the real
// main window over the runtime service with the program's hooks and the Qt desktop services,
// offscreen) offers the colour configs that lie beside the program, once, over its main window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/gui_session.h"
#include "runtime/core/platform_services.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "settings/job_settings_store.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "ui/mainwindow/main_window.h"
#include "ui/theme/qt_platform_services.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn;

struct Offer {
  QString title;
  QStringList buttons;
  bool over_visible_main_window = false;
};

class FirstLaunchOffer : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_first_launch"};
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", (home.path() / "config").string()};
  qelvo_test::ScopedEnv xdg{"XDG_CONFIG_HOME", (home.path() / "xdg").string()};
  qelvo_test::ScopedEnv cache{"QELVO_CACHE_HOME", (home.path() / "cache").string()};
  gui::runtime::QtProductGuiPlatformServices platform;
  std::vector<Offer> offers;
  int requests_seen = 0;

  void SetUp() override {
    const QString settings_dir = QString::fromStdString((home.path() / "qsettings").string());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_dir);
    gui::runtime::set_product_gui_platform_services(&platform);
  }
  void TearDown() override { gui::runtime::set_product_gui_platform_services(nullptr); }

  fs::path decision() const {
    return home.path() / "config" / "QELVO" / "first_launch_color_config_prompt.json";
  }

  // One start of the session as the program makes it. The operator presses `choice` in the
  // colour-config box when one appears; the window closes once the offer has run.
  int start(const QString& choice) {
    app::GuiSessionHooks hooks;
    hooks.runtime_hooks = &gui::runtime::make_program_runtime_hooks;
    hooks.run_main_window_shell = [this](qtui::MainWindowSnapshot snapshot,
                                         qtui::MainWindowCallbacks callbacks) {
      // The update check of every start is not part of this road.
      std::vector<qtui::MainWindowCommandRequest> kept;
      for (const auto& request : callbacks.startup_requests) {
        if (request.command == qtui::MainWindowCommand::offer_bundled_color_config) {
          ++requests_seen;
          kept.push_back(request);
        }
      }
      callbacks.startup_requests = kept;
      return qtui::run_main_window_shell(std::move(snapshot), std::move(callbacks));
    };
    bool answered = false;
    int idle_turns = 0;
    QTimer operator_hand;
    operator_hand.setInterval(10);
    QObject::connect(&operator_hand, &QTimer::timeout, [&] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        if (answered) return;
        Offer offer;
        offer.title = dialog->windowTitle();
        QPushButton* pressed = nullptr;
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
          offer.buttons << button->text();
          if (button->text() == choice) pressed = button;
        }
        const QWidget* parent = dialog->parentWidget();
        offer.over_visible_main_window =
            dynamic_cast<const qtui::QtMainWindowPreview*>(parent) != nullptr && parent->isVisible();
        offers.push_back(offer);
        answered = true;
        if (pressed != nullptr) pressed->click(); else dialog->reject();
        return;
      }
      // The window queues its start-up requests for the loop's first turn, ahead of this
      // timer; some turns after the window shows without a box, the road is over.
      bool window_shown = false;
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (dynamic_cast<qtui::QtMainWindowPreview*>(widget) != nullptr && widget->isVisible())
          window_shown = true;
      }
      if (window_shown && ++idle_turns > 20) QApplication::exit(0);
    });
    operator_hand.start();
    std::ostringstream err;
    const int code = app::run_product_gui_session(
        app::parse_product_controller_options({"qelvo_gui"}), err, hooks);
    EXPECT_EQ(err.str(), "");
    return code;
  }
};

TEST_F(FirstLaunchOffer, OfferedOnceOverTheMainWindowAndTheChoiceImported) {
  EXPECT_EQ(start("i3200 6-pass Standard"), 0);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].title, "QELVO Color Config");
  EXPECT_EQ(offers[0].buttons,
            (QStringList{"i3200 6-pass Standard", "i3200 6-pass Vivid", "Skip"}));
  EXPECT_TRUE(offers[0].over_visible_main_window);

  // The choice is recorded and its package imported into the operator's settings.
  ASSERT_TRUE(fs::exists(decision()));
  const nlohmann::json state = nlohmann::json::parse(std::ifstream(decision()));
  EXPECT_EQ(state.at("choice"), "i3200_6pass_standard");
  EXPECT_TRUE(fs::exists(home.path() / "config" / "QELVO" / "settings.json"));
  const JobSettingsLoadResult job = load_job_settings(RipSettings{});
  EXPECT_EQ(job.status, JobSettingsLoadStatus::Loaded) << job.message;

  // After the answer nothing is offered.
  offers.clear();
  requests_seen = 0;
  EXPECT_EQ(start("i3200 6-pass Standard"), 0);
  EXPECT_EQ(requests_seen, 0);
  EXPECT_TRUE(offers.empty());
}

TEST_F(FirstLaunchOffer, SkipIsRecordedAndSettingsInTheLegacyFolderMeanNoFirstLaunch) {
  EXPECT_EQ(start("Skip"), 0);
  ASSERT_EQ(offers.size(), 1u);
  const nlohmann::json state = nlohmann::json::parse(std::ifstream(decision()));
  EXPECT_EQ(state.at("choice"), "skipped");

  // Another machine, whose settings.json lies in the legacy folder: nothing is offered and no
  // decision is written.
  qelvo_test::ScopedEnv other_config{"QELVO_CONFIG_HOME", (home.path() / "other").string()};
  fs::create_directories(home.path() / "other" / "RYN_RIP");
  std::ofstream(home.path() / "other" / "RYN_RIP" / "settings.json") << "{}";
  offers.clear();
  requests_seen = 0;
  EXPECT_EQ(start("Skip"), 0);
  EXPECT_EQ(requests_seen, 0);
  EXPECT_TRUE(offers.empty());
  EXPECT_FALSE(fs::exists(home.path() / "other" / "QELVO" / "first_launch_color_config_prompt.json"));
}

}  // namespace
