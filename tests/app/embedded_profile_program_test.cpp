// Artwork that carries its own colour profile, as the operator meets it in the real main window
// over the runtime service with the program's hooks: an Adobe RGB PNG and JPEG (the profile put
// in by ImageMagick) each say once in the log panel, on their card and under the preview which
// profile they carry and which input profile colour converts from instead; a file without one
// says nothing. A profile's name, and the file's own, are shown without the bidirectional controls
// they hold.

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QListWidgetItem>
#include <QPlainTextEdit>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "input/icc_fixture.h"
#include "input/png_fixture.h"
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

// A profile named "\u202eFDP.tnirp\u202c" (a right-to-left override that shows the name as
// "print.PDF") is named "FDP.tnirp", as the file stores it, in the log panel, on the card and
// under the preview; a file named "n05_abc\u202edef.png" (shown as "n05_abcgnp.fed") is
// "n05_abcdef.png" in its row, its tool tip, the preview's caption and the log panel: no
// bidirectional control of a name reaches the window.
TEST_F(EmbeddedProfileProgram, NamesShowWithoutTheirBidiControls) {
  qelvo_test::PngSpec spec;
  spec.width = 60;
  spec.height = 40;
  spec.rows.assign(40, std::vector<std::uint8_t>(60 * 4, 200));
  spec.before_idat = {qelvo_test::iccp_chunk(
      qelvo_test::profile_with_desc(qelvo_test::mluc({{"en", u"\u202eFDP.tnirp\u202c"}})))};
  const std::vector<std::uint8_t> bytes = qelvo_test::build_png(spec);
  const fs::path art = home.path() / "n05_abc\u202edef.png";
  std::ofstream(art, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  service->job_settings.icc.enabled = true;
  window->import_dropped_paths({art.string()});
  std::string id;
  ASSERT_TRUE(wait([&] {
    const std::vector<PreparationRow> files = rows_of_kind("file");
    if (files.size() != 1) return false;
    id = files[0].id;
    const auto meta = service->file_preview_meta.find(id);
    return meta != service->file_preview_meta.end() && meta->second.loaded && card(id) != nullptr;
  })) << log_text();
  const std::string note =
      "Embedded colour profile \"FDP.tnirp\" not used; colour converts from the built-in sRGB "
      "profile.";
  EXPECT_EQ(log_lines_with("[INFO] n05_abcdef.png: " + note), 1u) << log_text();
  QListWidgetItem* item = window->find_preparation_item(QString::fromStdString(id));
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(item->toolTip().contains(QString::fromUtf8(note))) << item->toolTip().toStdString();
  const auto* title = card(id)->findChild<QLabel*>("prepTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text().toStdString(), "n05_abcdef.png");
  EXPECT_TRUE(item->text().startsWith("n05_abcdef.png")) << item->text().toStdString();
  EXPECT_TRUE(item->toolTip().startsWith(QString::fromStdString((home.path() / "n05_abcdef.png").string())))
      << item->toolTip().toStdString();
  window->preparation_list()->setCurrentItem(item);
  auto* details = window->findChild<QLabel*>("previewDetails");
  ASSERT_NE(details, nullptr);
  EXPECT_TRUE(wait([&] {
    return details->text().contains(QString::fromUtf8(note)) && details->text().contains("n05_abcdef.png");
  })) << details->text().toStdString();
  // Shown anywhere, no character of the window's texts reorders what follows it.
  auto* log_view = window->findChild<QPlainTextEdit*>("logView");
  ASSERT_NE(log_view, nullptr);
  ASSERT_TRUE(wait([&] { return log_view->toPlainText().contains("FDP.tnirp"); }));
  for (const QString& shown : {title->text(), item->text()}) {
    EXPECT_FALSE(shown.contains(QChar(0x202e))) << shown.toStdString();
  }
  const std::vector<QChar::Direction> reordering = {
      QChar::DirLRE, QChar::DirLRO, QChar::DirRLE, QChar::DirRLO, QChar::DirPDF,
      QChar::DirLRI, QChar::DirRLI, QChar::DirFSI, QChar::DirPDI};
  for (const QString& shown : {log_view->toPlainText(), item->toolTip(), details->text()}) {
    for (const QChar c : shown) {
      EXPECT_EQ(std::count(reordering.begin(), reordering.end(), c.direction()), 0)
          << "U+" << std::hex << static_cast<unsigned>(c.unicode()) << " in "
          << shown.toStdString();
    }
  }
}

}  // namespace
