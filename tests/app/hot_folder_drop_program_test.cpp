// A hot-folder drop as the operator sees it: the real main window over the runtime service with
// the program's hooks, the ready files handed to the hot-folder session's inbox as its scan
// does, and the window refreshed as its timer refreshes it.

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "input/base/source_identity.h"
#include "input/codecs/png_codec.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "program_road_support.h"
#include "runtime/wiring/program_runtime_hooks.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "ui/mainwindow/main_window.h"
#include "ui/mainwindow/preparation_widgets.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

class HotFolderDropProgram : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_drop_program"};
  qelvo_test::ScopedEnv config_env{"QELVO_CONFIG_HOME", home.file("config")};
  fs::path hot = (fs::create_directories(home.path() / "hot"), home.path() / "hot");
  std::shared_ptr<ProductQtRuntimeService> service;
  ryn::qtui::MainWindowCallbacks callbacks;
  std::unique_ptr<ryn::qtui::QtMainWindowPreview> window;

  void SetUp() override {
    window = program_road::show_program_window(service, callbacks);
  }
  void TearDown() override {
    window.reset();
    callbacks = {};
    service.reset();
  }
  // Files "drop<first>.png" ... handed over as ready, each its own picture.
  void drop(int first, int count) {
    for (int i = first; i < first + count; ++i) {
      const fs::path path = hot / ("drop" + std::to_string(i) + ".png");
      std::vector<std::uint8_t> px(8 * 8 * 4, static_cast<std::uint8_t>(i % 256));
      ASSERT_TRUE(ryn::write_png_rgba(path.string(), 8, 8, 300, px));
      const ryn::SourceObservation seen = ryn::snapshot_source_identity(path.string());
      ryn::HotFolderReadyFile ready;
      ready.path = ready.normalized_path = path.string();
      ready.size_bytes = static_cast<std::uint64_t>(seen.size_bytes);
      ready.last_write_unix_seconds = seen.last_write_unix_seconds;
      ready.fingerprint = seen.fingerprint;
      ready.content_signature = seen.content_signature;
      service->hotfolder_session.inbox_callbacks().on_ready_file(ready);
    }
  }
  // Refreshes until the list shows `rows` rows with their metadata read and nothing left to load.
  bool refresh_until_settled(std::size_t rows) {
    return qelvo_test::wait_until([&] {
      QApplication::processEvents();
      window->refresh_main_window(0);
      if (service->preparation_rows.size() != rows) return false;
      if (window->preparation_list()->count() != static_cast<int>(rows)) return false;
      for (const ryn::qtui::PreparationRow& row : service->preparation_rows) {
        const auto meta = service->file_preview_meta.find(row.id);
        if (meta == service->file_preview_meta.end() || !meta->second.loaded) return false;
      }
      return !window->last_apply_report().preparation_applied;
    });
  }
};

// A refresh after new rows arrive puts only those rows into the list, as appended blocks: the
// rows already shown keep their items and cards (none is changed, removed or rebuilt), the log
// shows the new lines, and the list's rows are the service's in its order.
TEST_F(HotFolderDropProgram, ARefreshAfterNewRowsAppendsOnlyThoseRows) {
  drop(0, 30);
  ASSERT_TRUE(refresh_until_settled(30));
  QListWidget* list = window->preparation_list();
  std::vector<QListWidgetItem*> items;
  std::map<QListWidgetItem*, QWidget*> cards;
  for (int i = 0; i < list->count(); ++i) {
    items.push_back(list->item(i));
    cards[list->item(i)] = list->itemWidget(list->item(i));
  }
  ASSERT_NE(cards[items.front()], nullptr);

  int inserted = 0, removed = 0, resets = 0, old_rows_changed = 0;
  QAbstractItemModel* model = list->model();
  QObject::connect(model, &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
  QObject::connect(model, &QAbstractItemModel::rowsRemoved,
                   [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });
  QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& top, const QModelIndex&) {
    if (top.row() < 30) ++old_rows_changed;
  });

  drop(30, 25);
  ASSERT_TRUE(refresh_until_settled(55));
  EXPECT_EQ(inserted, 25);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(old_rows_changed, 0) << "rows already shown were set again";
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(list->item(i), items[static_cast<std::size_t>(i)]) << "item " << i;
    EXPECT_EQ(list->itemWidget(list->item(i)), cards[items[static_cast<std::size_t>(i)]]) << "card " << i;
  }
  for (int i = 0; i < list->count(); ++i) {
    EXPECT_EQ(list->item(i)->data(ryn::qtui::kPrepRoleId).toString().toStdString(),
              service->preparation_rows[static_cast<std::size_t>(i)].id);
  }
  EXPECT_EQ(window->log_view()->toPlainText().toStdString(), callbacks.snapshot().log_text);
}

}  // namespace
