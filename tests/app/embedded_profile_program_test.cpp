// Artwork that carries its own colour profile, as the operator meets it in the real main window
// over the runtime service with the program's hooks: an Adobe RGB PNG and JPEG (the profile put
// in by ImageMagick) each say once in the log panel, on their card and under the preview which
// profile they carry and which input profile colour converts from instead; a file without one
// says nothing.

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QListWidgetItem>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "program_road_support.h"
#include "support/run_quiet.h"
#include "ui/mainwindow/preparation_widgets.h"

namespace {

namespace fs = std::filesystem;
using namespace program_road;

constexpr const char* kAdobeRgb = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
constexpr const char* kNote =
    "Embedded colour profile \"Compatible with Adobe RGB (1998)\" not used; colour converts from "
    "the built-in sRGB profile.";

class EmbeddedProfileProgram : public ProgramRoad {
 protected:
  // The card of row `id` once it is built (null until then).
  QWidget* card(const std::string& id) const {
    QListWidgetItem* item = window->find_preparation_item(QString::fromStdString(id));
    return item == nullptr ? nullptr : window->preparation_list()->itemWidget(item);
  }
  std::size_t log_lines_with(const std::string& text) const {
    std::size_t n = 0;
    for (const std::string& line : service->runtime_state.log_lines())
      n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

TEST_F(EmbeddedProfileProgram, ArtworkSaysWhichProfileItCarriesAndWhichIsUsedInstead) {
  if (!fs::exists(kAdobeRgb)) GTEST_SKIP() << "icc-profiles-free is not installed";
  if (!qelvo_test::tool_on_path("convert")) GTEST_SKIP() << "ImageMagick missing";
  const fs::path plain = home.path() / "plain.png";
  write_art(plain, {"plain.png", 120, 90, 300.0f});
  std::vector<fs::path> tagged;
  for (const char* name : {"adobe.png", "adobe.jpg"}) {
    tagged.push_back(home.path() / name);
    ASSERT_EQ(qelvo_test::run_quiet({"convert", plain.string(), "-profile", kAdobeRgb,
                                     tagged.back().string()}),
              0)
        << "ImageMagick";
  }
  service->job_settings.icc.enabled = true;  // from the built-in sRGB to the output profile
  window->import_dropped_paths({tagged[0].string(), tagged[1].string(), plain.string()});
  ASSERT_TRUE(wait([&] {
    const std::vector<PreparationRow> files = rows_of_kind("file");
    if (files.size() != 3) return false;
    for (const PreparationRow& row : files) {
      const auto meta = service->file_preview_meta.find(row.id);
      if (meta == service->file_preview_meta.end() || !meta->second.loaded || card(row.id) == nullptr)
        return false;
    }
    return true;
  })) << log_text();

  for (const PreparationRow& row : rows_of_kind("file")) {
    SCOPED_TRACE(row.title);
    const bool carries = row.title != "plain.png";
    // The log panel: once per file.
    EXPECT_EQ(log_lines_with("[INFO] " + row.title + ": Embedded colour profile"), carries ? 1u : 0u);
    // The card: its badge and its tooltip.
    QListWidgetItem* item = window->find_preparation_item(QString::fromStdString(row.id));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->toolTip().contains(QString::fromUtf8(kNote)), carries);
    const auto* badge = card(row.id)->findChild<QLabel*>("iccBadge");
    EXPECT_EQ(badge != nullptr, carries);
    if (badge != nullptr) { EXPECT_EQ(badge->toolTip().toStdString(), kNote); }
    // The line under the preview, while the row alone is shown.
    window->preparation_list()->clearSelection();
    window->preparation_list()->setCurrentItem(item);
    auto* details = window->findChild<QLabel*>("previewDetails");
    ASSERT_NE(details, nullptr);
    EXPECT_TRUE(wait([&] {
      return service->preview_row_id == row.id &&
             details->text().contains(QString::fromUtf8(kNote)) == carries;
    })) << details->text().toStdString();
  }
}

}  // namespace
