// Files whose stated resolution no artwork has, as the operator meets them in the real main
// window over the runtime service with the program's hooks: added through File > Add, a PNG of
// 600 x 600 pixels whose pHYs states 2147483647 (or 0xFFFFFFFF, 0x80000000, or 0) pixels per
// metre is listed and ripped at 96 dpi, as a PNG that states none, a JPEG whose JFIF density is 0
// at 96 dpi, and a TIFF whose XResolution is 2147483647, 1/2147483647, 0/0 or 1/0 at 300 dpi, as
// a TIFF that states none; a JPEG of 65535 dpi is listed at its 0.009 in. Each says so once in the
// log panel, in one line of the log, and in its row's tool tip, with the value as the file states
// it. A PNG of 1 pixel per centimetre (2.54 dpi) is low but honest: listed at its own size, said
// to be wider than the sheet, and not told of otherwise. A strip of 313 x 29 pixels at 300 dpi is
// said to print under a tenth of an inch in the size its row lists.

#include <gtest/gtest.h>

#include <QListWidgetItem>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "input/png_fixture.h"
#include "input/raster_fixture.h"
#include "input/tiff_fixture.h"
#include "support/log_lines.h"
#include "program_road_support.h"
#include "rip/pipeline/printer_file_readback.h"
#include "ui/mainwindow/preparation_widgets.h"

namespace {

namespace fs = std::filesystem;
using namespace program_road;
using ryn::qtui::MainWindowCommand;

void write_png_with_phys(const fs::path& path, std::uint32_t per_metre) {
  qelvo_test::PngSpec spec;
  spec.width = spec.height = 600;
  spec.rows.assign(600, std::vector<std::uint8_t>(600 * 4, 0));
  for (std::uint32_t y = 0; y < 600; ++y)
    for (std::uint32_t x = 0; x < 600; ++x) {
      std::uint8_t* p = &spec.rows[y][std::size_t{x} * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / 599);
      p[1] = 60;
      p[2] = static_cast<std::uint8_t>(y * 255 / 599);
      p[3] = 255;
    }
  spec.before_idat = {qelvo_test::phys_chunk(per_metre, per_metre, 1)};
  const std::vector<std::uint8_t> bytes = qelvo_test::build_png(spec);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

void write_tiff_with_resolution(const fs::path& path, float per_inch, std::uint32_t width = 600,
                                std::uint32_t height = 600) {
  qelvo_test::TiffSpec spec;
  spec.width = width;
  spec.height = height;
  spec.x_resolution = spec.y_resolution = per_inch;
  spec.resolution_unit = 2;
  qelvo_test::write_tiff(path.string(), spec);
}

void write_tiff_with_rational(const fs::path& path, std::uint32_t numerator,
                              std::uint32_t denominator) {
  qelvo_test::TiffSpec spec;
  spec.width = spec.height = 600;
  qelvo_test::write_tiff_with_resolution_rationals(path.string(), spec, numerator, denominator);
}

void write_jpeg_with_density(const fs::path& path, std::uint16_t dpi) {
  qelvo_test::JpegSpec spec;
  spec.width = spec.height = 600;
  spec.density_unit = 1;
  spec.x_density = spec.y_density = dpi;
  const std::vector<std::uint8_t> bytes =
      qelvo_test::encode_jpeg(spec, qelvo_test::uniform(600, 600, {90, 120, 150}));
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class ArtworkResolutionProgram : public ProgramRoad {
 protected:
  void TearDown() override {
    ProgramRoad::TearDown();
    install_product_gui_runtime_desktop({});
  }
  // File > Add, its dialog answered by `paths`.
  void add_files(const std::vector<fs::path>& paths) {
    answer_open_files_with(paths);
    ASSERT_TRUE(window->trigger_command_action_for_probe(MainWindowCommand::add_files));
  }
  const PreparationRow* row_titled(const std::string& title) const {
    for (const PreparationRow& row : service->preparation_rows)
      if (row.title == title) return &row;
    return nullptr;
  }
};

TEST_F(ArtworkResolutionProgram, AResolutionNoArtworkHasIsListedAndRippedAsNoneAndSaid) {
  struct File {
    const char* name;
    const char* size;  // as the row lists it
    const char* said;  // the note, empty for none
  };
  const File files[] = {
      {"max31.png", "6.250 x 6.250 in",
       "The resolution the file states, 54546084.63 dpi, is one no artwork has; it is sized at 96 "
       "dpi instead."},
      {"max32.png", "6.250 x 6.250 in",
       "The resolution the file states, 109092169.29 dpi, is one no artwork has; it is sized at 96 "
       "dpi instead."},
      {"top_bit.png", "6.250 x 6.250 in",
       "The resolution the file states, 54546084.66 dpi, is one no artwork has; it is sized at 96 "
       "dpi instead."},
      {"zero.png", "6.250 x 6.250 in",
       "The resolution the file states, 0 dpi, is none; it is sized at 96 dpi instead."},
      {"zero.jpg", "6.250 x 6.250 in",
       "The resolution the file states, 0 dpi, is none; it is sized at 96 dpi instead."},
      {"fine.jpg", "0.009 x 0.009 in",
       "The resolution the file states, 65535 dpi, prints its 600 x 600 pixels 0.009 x 0.009 in, "
       "under a tenth of an inch; set its size if that is not meant."},
      {"huge.tif", "2.000 x 2.000 in",
       "The resolution the file states, 2147483648 dpi, is one no artwork has; it is sized at 300 "
       "dpi instead."},
      {"tiny.tif", "2.000 x 2.000 in",
       "The resolution the file states, 4.66e-10 dpi, is one no artwork has; it is sized at 300 "
       "dpi instead."},
      {"zero_over_zero.tif", "2.000 x 2.000 in",
       "The resolution the file states, 0 dpi, is none; it is sized at 300 dpi instead."},
      {"one_over_zero.tif", "2.000 x 2.000 in",
       "The resolution the file states, 0 dpi, is none; it is sized at 300 dpi instead."},
      {"coarse.png", "236.220 x 236.220 in", ""},
      // Its size in the note as the row lists it.
      {"strip.tif", "1.043 x 0.097 in",
       "The resolution the file states, 300 dpi, prints its 313 x 29 pixels 1.043 x 0.097 in, "
       "under a tenth of an inch; set its size if that is not meant."},
  };
  qelvo_test::LogLines logged;
  const fs::path folder = home.path() / "art";
  fs::create_directories(folder);
  write_png_with_phys(folder / "max31.png", 2147483647u);
  write_png_with_phys(folder / "max32.png", 0xFFFFFFFFu);
  write_png_with_phys(folder / "top_bit.png", 0x80000000u);
  write_png_with_phys(folder / "zero.png", 0);
  write_jpeg_with_density(folder / "zero.jpg", 0);
  write_jpeg_with_density(folder / "fine.jpg", 65535);
  write_tiff_with_rational(folder / "zero_over_zero.tif", 0, 0);
  write_tiff_with_rational(folder / "one_over_zero.tif", 1, 0);
  write_tiff_with_resolution(folder / "huge.tif", 2147483647.0f);
  write_tiff_with_resolution(folder / "tiny.tif", 1.0f / 2147483647.0f);
  write_png_with_phys(folder / "coarse.png", 100);  // 1 pixel per centimetre
  write_tiff_with_resolution(folder / "strip.tif", 300.0f, 313, 29);
  std::vector<fs::path> paths;
  for (const File& f : files) paths.push_back(folder / f.name);
  add_files(paths);
  ASSERT_TRUE(wait([&] {
    if (rows_of_kind("file").size() != std::size(files)) return false;
    for (const PreparationRow& row : rows_of_kind("file")) {
      const auto meta = service->file_preview_meta.find(row.id);
      if (meta == service->file_preview_meta.end() || !meta->second.loaded || row.size_text.empty())
        return false;
    }
    return true;
  })) << log_text();

  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    const PreparationRow* row = row_titled(f.name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->size_text, f.size);
    EXPECT_EQ(row->resolution_note, f.said);
    const std::string said = std::string("[WARN] ") + f.name + ": " + f.said;
    EXPECT_EQ(log_lines_with(std::string("[WARN] ") + f.name + ": The resolution"),
              *f.said != 0 ? 1u : 0u)
        << log_text();
    if (*f.said != 0) {
      EXPECT_EQ(log_lines_with(said), 1u) << log_text();
      // One line in the log too, in the panel's words (the file's name, the note).
      EXPECT_EQ(logged.with(std::string(f.name) + ": " + f.said), 1u);
      QListWidgetItem* item = window->find_preparation_item(QString::fromStdString(row->id));
      ASSERT_NE(item, nullptr);
      EXPECT_TRUE(item->toolTip().contains(QString::fromStdString(f.said)))
          << item->toolTip().toStdString();
    }
  }
  EXPECT_TRUE(row_titled("coarse.png")->does_not_fit_width);
  EXPECT_EQ(row_titled("max31.png")->dpi_text, "96 dpi");
  EXPECT_EQ(row_titled("huge.tif")->dpi_text, "300+");

  // RIP 1 to Folder: the printer file (as wide as the sheet) holds the picture 6.25 in long, not
  // a speck of it.
  // The RIP asks no dialog of the tests' desktop (the output folder is the source's).
  install_product_gui_runtime_desktop({});
  // As a click on its card: the list's selection reaches the runtime.
  window->preparation_list()->clearSelection();
  turn();
  window->preparation_list()->setCurrentItem(
      window->find_preparation_item(QString::fromStdString(row_titled("max31.png")->id)));
  ASSERT_TRUE(wait(
      [&] { return send_button() != nullptr && send_button()->text() == "RIP 1 to Folder"; }));
  ASSERT_TRUE(send_button()->isEnabled());
  send_button()->click();
  ASSERT_TRUE(
      wait([&] { return !printer_files(folder).empty() && !service->background_work_active(); }))
      << status_text().toStdString() << "\n" << log_text();
  const std::vector<fs::path> outputs = printer_files(folder);
  ASSERT_EQ(outputs.size(), 1u);
  const ryn::PrintFileInfo info = ryn::verify_printer_file_header(outputs[0].string());
  ASSERT_TRUE(info.header_read) << info.error;
  ASSERT_GT(info.x_dpi, 0u);
  ASSERT_GT(info.y_dpi, 0u);
  EXPECT_NEAR(static_cast<double>(info.height) / info.y_dpi, 6.25, 0.02);
  EXPECT_NE(log_text().find("RIP completed"), std::string::npos) << log_text();
}

}  // namespace
