// A single picture wider than the roll, ripped by itself on both of the operator's roads: "RIP 1
// to Folder" from the window and a hot folder that adds and rips what arrives. The printer file
// is never wider than the roll: a picture that fits turned is ripped turned, as a nest turns it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hotfolder/hot_folder_settings.h"
#include "program_road_support.h"
#include "rip/pipeline/printer_file_readback.h"

namespace {

using namespace program_road;

constexpr float kRollWidthIn = 5.0f;
// 6.00 x 1.50 in at 100 dpi: wider than the roll, narrower than it when turned.
constexpr Art kBanner{"banner.png", 600, 150, 100.0f};

class WideItemRip : public ProgramRoad {
 protected:
  void SetUp() override {
    ProgramRoad::SetUp();
    if (HasFatalFailure()) return;
    service->job_settings.sheet_width_in = kRollWidthIn;
  }

  // The banner's printer file: as wide as the roll (the turned banner's 1.5 in centred on it)
  // and as long as the banner is wide.
  static void expect_turned_onto_the_roll(const fs::path& file) {
    const ryn::PrintFileInfo info = ryn::verify_printer_file_header(file.string());
    ASSERT_TRUE(info.header_read) << info.error;
    ASSERT_GT(info.x_dpi, 0u);
    ASSERT_GT(info.y_dpi, 0u);
    const double width_in = static_cast<double>(info.width) / info.x_dpi;
    const double length_in = static_cast<double>(info.height) / info.y_dpi;
    EXPECT_LE(width_in, kRollWidthIn + 0.01) << info.width << " px at " << info.x_dpi << " dpi";
    EXPECT_NEAR(length_in, 6.0, 0.01) << info.height << " px at " << info.y_dpi << " dpi";
  }

  std::string log_text() { return window->fetch_main_window_snapshot().log_text; }
};

TEST_F(WideItemRip, RipOneToFolderTurnsAPictureWiderThanTheRoll) {
  const fs::path folder = home.path() / "art";
  fs::create_directories(folder);
  write_art(folder / kBanner.name, kBanner);
  const std::string id = import_one_file(folder / kBanner.name);
  ASSERT_FALSE(id.empty());
  window->select_preparation_row(QString::fromStdString(id), Qt::NoModifier);
  turn();
  ASSERT_NE(send_button(), nullptr);
  ASSERT_TRUE(send_button()->isEnabled()) << "the banner fits turned and can be sent";
  send_button()->click();
  ASSERT_TRUE(wait([&] {
    return !printer_files(folder).empty() && !service->background_work_active();
  })) << status_text().toStdString() << "\n" << log_text();
  const std::vector<fs::path> outputs = printer_files(folder);
  ASSERT_EQ(outputs.size(), 1u);
  expect_turned_onto_the_roll(outputs[0]);
  EXPECT_NE(log_text().find("[INFO] banner.png: 6.000 x 1.500 in is wider than the 5.000 in sheet; "
                            "it is ripped turned a quarter, as a nest turns it."),
            std::string::npos)
      << log_text();
}

TEST_F(WideItemRip, HotFolderAutoRipTurnsAPictureWiderThanTheRoll) {
  ryn::HotFolderSettings settings;
  settings.incoming_file_mode = ryn::HotFolderIncomingFileMode::auto_rip;
  ASSERT_TRUE(ryn::save_hotfolder_settings(settings));
  service->hooks().load_hotfolder_settings(*service);

  const fs::path hot = home.path() / "hot";
  fs::create_directories(hot);
  const fs::path path = hot / kBanner.name;
  write_art(path, kBanner);
  deliver_ready_file(*service, path);

  ASSERT_TRUE(wait([&] {
    return !printer_files(home.path()).empty() && !service->background_work_active();
  })) << status_text().toStdString() << "\n" << log_text();
  const std::vector<fs::path> outputs = printer_files(home.path());
  ASSERT_EQ(outputs.size(), 1u);
  expect_turned_onto_the_roll(outputs[0]);
}

}  // namespace
