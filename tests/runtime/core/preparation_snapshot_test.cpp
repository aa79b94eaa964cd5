// The preparation rows and selection of a whole snapshot: the background poll runs first, so a
// RIP job that takes rows during the poll already hides them in the same snapshot.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "runtime/core/main_window_snapshot.h"
#include "runtime/core/product_qt_runtime_service.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::MainWindowSnapshot;
using ryn::qtui::PreparationRow;
using Strings = std::vector<std::string>;

struct SnapshotHooks : ProductQtRuntimeHooks {
  std::set<std::string> taken_by_rip;  // what the RIP poll locks
  void poll_rip_jobs(ProductQtRuntimeService& s) override { s.rip_locked_row_ids = taken_by_rip; }
  bool file_preview_meta_loaded(ProductQtRuntimeService&, const std::string&) override {
    return true;
  }
  std::pair<double, double> print_size_in_for_row(ProductQtRuntimeService&,
                                                  const PreparationRow&) override {
    return {2.0, 3.0};
  }
  double effective_dpi_for_row(ProductQtRuntimeService&, const PreparationRow&) override {
    return 300.0;
  }
};

PreparationRow row(std::string id, std::string kind, std::string parent = {}) {
  PreparationRow r;
  r.id = std::move(id);
  r.kind = std::move(kind);
  r.parent_id = std::move(parent);
  return r;
}

class PreparationSnapshotTest : public ::testing::Test {
 protected:
  std::shared_ptr<SnapshotHooks> hooks = std::make_shared<SnapshotHooks>();
  std::unique_ptr<ProductQtRuntimeService> service;
  void SetUp() override {
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    service =
        std::make_unique<ProductQtRuntimeService>(ryn::RipSettings{}, ryn::JobSettings{}, options);
    PreparationRow open = row("nest:5", "nest");
    open.expanded = true;
    PreparationRow held = row("nest:8", "nest");
    held.expanded = true;
    service->preparation_rows = {row("nest:2", "nest"),  // collapsed
                                 row("nestfile:2:file:3", "nest_file", "nest:2"),
                                 row("nestfile:2:file:4", "nest_file", "nest:2"),
                                 open,
                                 row("nestfile:5:file:6", "nest_file", "nest:5"),
                                 held,
                                 row("nestfile:8:file:9", "nest_file", "nest:8"),
                                 row("file:10", "file"),
                                 row("file:11", "file"),
                                 row("nestfile:12:file:13", "nest_file", "nest:12")};  // no nest
    service->rip_settings.display_units = "in";
  }
  static Strings ids(const std::vector<PreparationRow>& rows) {
    Strings out;
    for (const PreparationRow& r : rows) out.push_back(r.id);
    return out;
  }
};

TEST_F(PreparationSnapshotTest, HiddenRowsAndTheSelectionTheyStandFor) {
  hooks->taken_by_rip = {"file:11", "nest:8"};
  service->runtime_state.selected_preparation_ids = {
      "nestfile:2:file:3",
      "nestfile:2:file:4",  // inside the collapsed nest
      "file:11",            // held by the running RIP job
      "nest:8",
      "nestfile:8:file:9",  // a held nest and its file
      "nestfile:5:file:6",
      "file:10",
      "file:99"};  // visible, visible, removed

  const MainWindowSnapshot first = service->snapshot();
  EXPECT_EQ(ids(first.preparation_rows),
            (Strings{"nest:2", "nest:5", "nestfile:5:file:6", "file:10"}));
  // Byte order of the stored set; a hidden nest file stands for its nest once, even when the
  // nest is held itself; held top-level rows and removed ids give nothing.
  EXPECT_EQ(first.selected_preparation_ids,
            (Strings{"file:10", "nest:2", "nestfile:5:file:6", "nest:8"}));
  // The shown rows carry their display texts; the list itself is not touched.
  const PreparationRow& shown = first.preparation_rows.back();
  EXPECT_EQ(shown.size_text, "2.000 x 3.000 in");
  EXPECT_EQ(shown.dpi_text, "300+");
  EXPECT_TRUE(service->find_row("file:10")->dpi_text.empty());

  // The job ends and the operator opens the first nest: its files show and stand for themselves.
  hooks->taken_by_rip.clear();
  service->find_row("nest:2")->expanded = true;
  const MainWindowSnapshot second = service->snapshot();
  EXPECT_EQ(ids(second.preparation_rows),
            (Strings{"nest:2", "nestfile:2:file:3", "nestfile:2:file:4", "nest:5",
                     "nestfile:5:file:6", "nest:8", "nestfile:8:file:9", "file:10", "file:11"}));
  EXPECT_EQ(second.selected_preparation_ids,
            (Strings{"file:10", "file:11", "nest:8", "nestfile:2:file:3", "nestfile:2:file:4",
                     "nestfile:5:file:6", "nestfile:8:file:9"}));
}

TEST_F(PreparationSnapshotTest, StaleSelectionOfRemovedRows) {
  service->runtime_state.selected_preparation_ids = {"file:10", "nestfile:2:file:3"};
  // The rows go without the selection being told.
  std::erase_if(service->preparation_rows, [](const PreparationRow& r) {
    return r.id == "file:10" || r.id == "nestfile:2:file:3";
  });
  MainWindowSnapshot snapshot = service->snapshot();
  EXPECT_TRUE(snapshot.selected_preparation_ids.empty());
  EXPECT_EQ(ids(snapshot.preparation_rows), (Strings{"nest:2", "nest:5", "nestfile:5:file:6",
                                                     "nest:8", "nestfile:8:file:9", "file:11"}));

  service->preparation_rows.clear();
  service->runtime_state.selected_preparation_ids = {"nest:2", "file:11"};
  snapshot = service->snapshot();
  EXPECT_TRUE(snapshot.preparation_rows.empty());
  EXPECT_TRUE(snapshot.selected_preparation_ids.empty());
}

}  // namespace
