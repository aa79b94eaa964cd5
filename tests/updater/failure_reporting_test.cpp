/*
 * Pins the wording the updater shows when an update cannot be applied and checks which answer
 * leads to which action. The dialogs run against FakeUi, which is handed its answer in advance and
 * records boxes, icons, opened pages and copied text. Expected texts are built around
 * product_download_page(), so a changed address leaves the tests passing while a changed sentence
 * fails them.
 */
#include "updater/failure_reporting.h"

#include <gtest/gtest.h>

#include <string>

#include "update/installation_kind.h"
#include "updater_test_support.h"

namespace {

using namespace ryn::updater;
using namespace updater_test;

TEST(UpdaterFailureTexts, ApplyAndMigrationMessagesAreExact) {
  const std::string page = product_download_page();
  // An empty page would let the comparisons below agree on a message that offers nothing to open,
  // so the test stops here first.
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(format_apply_failure_message("Cannot replace 'qelvo_gui'."),
            "Automatic update failed during apply stage.\n\nCannot replace 'qelvo_gui'.\n\nDownload "
            "and run the current QELVO installer from:\n" + page +
                "\n\nUse Yes to open the download page now, No to copy the link to clipboard.");
  // An empty reason is replaced by a fixed sentence, which keeps the message from showing a blank
  // gap.
  EXPECT_EQ(format_apply_failure_message(""),
            "Automatic update failed during apply stage.\n\nNo additional error details.\n\nDownload "
            "and run the current QELVO installer from:\n" + page +
                "\n\nUse Yes to open the download page now, No to copy the link to clipboard.");
  EXPECT_EQ(format_archive_migration_message("https://x.example/i"),
            ryn::archive_migration_message() +
                "\n\nDownload and run the current QELVO installer from:\nhttps://x.example/i\n\nAfter "
                "installation, close this old copy and start QELVO from the Start Menu/Desktop "
                "shortcut or from the folder chosen in the installer.\n\nYes opens the download page "
                "now. No copies the link to the clipboard.");
  // An empty link falls back to the product page; a given one is returned unchanged.
  EXPECT_EQ(download_page_link(""), page);
  EXPECT_EQ(download_page_link("https://x.example/i"), "https://x.example/i");
}

// Yes opens the page, No copies exactly the link, Cancel does neither; a browser or clipboard
// that fails gets its warning with the link.
TEST(UpdaterFailureTexts, TheDownloadLinkIsOpenedOrCopied) {
  const std::string page = product_download_page();
  struct Case {
    UpdaterBoxAnswer answer;
    // Sets browser and clipboard together. An answer uses at most one of them, so the warning
    // still shows which one failed.
    bool works;
    std::vector<std::string> opened, copied;
    std::string warning;
  };
  const Case cases[] = {
      {UpdaterBoxAnswer::yes, true, {page}, {}, ""},
      {UpdaterBoxAnswer::no, true, {}, {page}, ""},
      {UpdaterBoxAnswer::cancel, true, {}, {}, ""},
      {UpdaterBoxAnswer::yes, false, {page}, {}, "Cannot open browser automatically.\n\n" + page},
      {UpdaterBoxAnswer::no, false, {}, {page}, "Cannot copy download link to clipboard.\n\n" + page},
  };
  for (const Case& c : cases) {
    // Pass 0 is the failure dialog, pass 1 the migration dialog. The latter gets an empty link, so
    // it too must end up at the product page.
    for (int dialog = 0; dialog < 2; ++dialog) {
      FakeUi ui;
      ui.answer = c.answer;
      ui.browser_works = ui.clipboard_works = c.works;
      if (dialog == 0) {
        show_update_failure_dialog(ui, "boom");
      } else {
        show_archive_migration_dialog(ui, "");
      }
      SCOPED_TRACE(ui.boxes[0]);
      EXPECT_EQ(ui.icons[0], dialog == 0 ? UpdaterBoxIcon::error : UpdaterBoxIcon::information);
      EXPECT_EQ(ui.opened, c.opened);
      EXPECT_EQ(ui.copied, c.copied);
      // One box asks the question; a second appears when the chosen action failed. The size is
      // asserted because boxes[1] is read next. A failed attempt is still recorded: yes with a
      // broken browser expects opened to hold the page.
      ASSERT_EQ(ui.boxes.size(), c.warning.empty() ? 1u : 2u);
      if (!c.warning.empty()) {
        EXPECT_EQ(ui.boxes[1], c.warning);
        EXPECT_EQ(ui.icons[1], UpdaterBoxIcon::warning);
      }
    }
  }
}

// A reporter removes the progress window when there is one, then shows its box; exit 2.
TEST(UpdaterFailureTexts, ReportersCloseTheWindowThenShowTheirBox) {
  ryn::UpdaterLaunchRequest request;
  FakeUi before_window;
  // An empty reason becomes "Updater failed.", and no phase was shown on this FakeUi, so there is
  // no window to remove.
  EXPECT_EQ(report_run_failure(request, before_window, ""), 2);
  EXPECT_EQ(before_window.destroyed, 0);
  EXPECT_EQ(before_window.boxes, std::vector<std::string>{"Updater failed."});

  FakeUi with_window;
  // Showing a phase first gives the reporter a progress window to remove: destroyed ends at 1
  // here, against 0 above.
  with_window.set_phase("Downloading update...", "", 10);
  EXPECT_EQ(report_apply_failure(request, with_window, "Rollback failed."), 2);
  EXPECT_EQ(with_window.destroyed, 1);
  ASSERT_EQ(with_window.boxes.size(), 1u);
  EXPECT_EQ(with_window.boxes[0], format_apply_failure_message("Rollback failed."));
}

}  // namespace
