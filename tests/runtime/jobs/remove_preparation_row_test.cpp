/*
 * Removes rows from a service's preparation list and checks that what is stored under their ids
 * goes with them. The hooks write down their arguments and, for most calls, the order, so the
 * tests can see that hot folder sources are finalized while the rows still exist. A nest takes its
 * members along, and the last member takes its nest along. The cleanup hook receives the removed
 * source paths and those still in use side by side.
 */
#include "runtime/jobs/remove_preparation_row.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/core/product_qt_runtime_service.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;
using Strings = std::vector<std::string>;
using IdSet = std::set<std::string>;

// Most hooks add to calls, which gives their order. The others keep just their latest arguments,
// except forgotten, which collects ids over the whole test.
struct RemovalHooks : ProductQtRuntimeHooks {
  ProductQtRuntimeService* service = nullptr;
  Strings calls;
  std::size_t rows_at_finalize = 0;
  IdSet finalized;
  IdSet cleaned_ids;
  std::map<std::string, std::string> removed_paths;
  IdSet kept_paths;
  std::string cleanup_reason;
  IdSet forgotten;
  void finalize_hotfolder_sources_for_removed_rows(ProductQtRuntimeService& s, const IdSet& ids,
                                                   const std::string& reason) override {
    calls.push_back("finalize " + reason);
    // The size of the list at this moment shows whether the hook ran before the rows were erased.
    rows_at_finalize = s.preparation_rows.size();
    finalized = ids;
  }
  void cancel_ai_upscale_task(ProductQtRuntimeService&, const std::string& id) override {
    calls.push_back("cancel " + id);
  }
  void cleanup_runtime_disk_cache(ProductQtRuntimeService&, const IdSet& ids,
                                  const std::map<std::string, std::string>& removed,
                                  const IdSet& kept, const std::string& reason) override {
    calls.push_back("cleanup");
    cleaned_ids = ids;
    removed_paths = removed;
    kept_paths = kept;
    cleanup_reason = reason;
  }
  void forget_row_preview_state(ProductQtRuntimeService&, const std::string& id) override {
    // Not entered in calls, so the tests check which ids are forgotten but not when.
    forgotten.insert(id);
  }
  void clear_preview_cache(ProductQtRuntimeService&) override { calls.push_back("clear cache"); }
};

PreparationRow row(std::string id, std::string kind, std::string parent = {}) {
  PreparationRow r;
  r.id = std::move(id);
  r.kind = std::move(kind);
  r.parent_id = std::move(parent);
  return r;
}

class RemoveRowTest : public ::testing::Test {
 protected:
  std::shared_ptr<RemovalHooks> hooks = std::make_shared<RemovalHooks>();
  std::unique_ptr<ProductQtRuntimeService> service;
  void SetUp() override {
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    service = std::make_unique<ProductQtRuntimeService>(ryn::RipSettings{}, ryn::JobSettings{},
                                                        options);
    // Nest 1 has two members and survives the loss of one; nest 4 has a single member and does
    // not.
    service->preparation_rows = {row("nest:1", "nest"), row("nestfile:1:file:2", "nest_file", "nest:1"),
                                 row("nestfile:1:file:3", "nest_file", "nest:1"), row("nest:4", "nest"),
                                 row("nestfile:4:file:5", "nest_file", "nest:4"), row("file:6", "file")};
    // /in/a.png is used by a member of each nest, so removing one nest leaves the path in use by
    // the other.
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"nestfile:1:file:2", "/in/a.png"}, {"nestfile:1:file:3", "/in/b.png"},
        {"nestfile:4:file:5", "/in/a.png"}, {"file:6", "/in/c.png"}};
    for (const auto& [id, path] : sources) service->file_preview_meta[id].source_path = path;
  }
  Strings ids() const {
    Strings out;
    for (const PreparationRow& r : service->preparation_rows) out.push_back(r.id);
    return out;
  }
};

// State is planted under the nest, its members and the unrelated file:6, to show that removal
// clears the first two and leaves the third alone.
TEST_F(RemoveRowTest, ANestGoesWithItsMembersAndItsState) {
  service->size_overrides["nestfile:1:file:2"] = {1, 1};
  service->preview_effect_rows[1].insert("nest:1");
  service->runtime_state.selected_preparation_ids = {"nest:1", "file:6"};
  service->runtime_state.selected_nest_id = "nest:1";
  service->runtime_state.selected_nest_file_id = "nestfile:1:file:3";
  service->runtime_state.single_copy_edit_row_id = "file:6";
  service->preview_row_id = "nest:1";
  remove_preparation_row(*service, "nest:1", "manual remove", true);

  EXPECT_EQ(ids(), (Strings{"nest:4", "nestfile:4:file:5", "file:6"}));
  const IdSet removed{"nest:1", "nestfile:1:file:2", "nestfile:1:file:3"};
  EXPECT_EQ(hooks->finalized, removed);
  EXPECT_EQ(hooks->rows_at_finalize, 6u);  // before any row was erased
  EXPECT_EQ(hooks->calls.front(), "finalize manual remove");
  EXPECT_EQ(hooks->cleaned_ids, removed);
  // /in/a.png is in both the removed and the kept paths, because nest 4 still uses it. Whoever
  // cleans up by path has to compare the two, or a file in use would be treated as gone.
  EXPECT_EQ(hooks->removed_paths, (std::map<std::string, std::string>{{"/in/a.png", "/in/a.png"},
                                                                       {"/in/b.png", "/in/b.png"}}));
  EXPECT_EQ(hooks->kept_paths, (IdSet{"/in/a.png", "/in/c.png"}));
  EXPECT_EQ(hooks->cleanup_reason, "manual remove");
  EXPECT_EQ(hooks->forgotten, removed);
  EXPECT_TRUE(service->size_overrides.empty());
  EXPECT_TRUE(service->preview_effect_rows[1].empty());
  EXPECT_EQ(service->file_preview_meta.count("nestfile:1:file:2"), 0u);
  // The selection loses the removed nest but keeps file:6, and single-copy editing of file:6 goes
  // on as well.
  EXPECT_EQ(service->runtime_state.selected_preparation_ids, IdSet{"file:6"});
  EXPECT_EQ(service->runtime_state.selected_nest_id, "");
  EXPECT_EQ(service->runtime_state.selected_nest_file_id, "");
  EXPECT_EQ(service->runtime_state.single_copy_edit_row_id, "file:6");
  EXPECT_EQ(service->preview_row_id, "");
}

TEST_F(RemoveRowTest, LastMemberTakesItsNestAlong) {
  remove_preparation_row(*service, "nestfile:1:file:2", "successful RIP cleanup", false);
  // Nest 1 still has a member, so it stays and its count text is brought up to date.
  EXPECT_EQ(service->preparation_rows[0].copies_text, "1 file");
  // The last argument is false here, so the finalize hook is skipped and the first call recorded
  // is the cancelled upscale task.
  EXPECT_TRUE(hooks->finalized.empty());
  EXPECT_EQ(hooks->calls.front(), "cancel nestfile:1:file:2");

  remove_preparation_row(*service, "nestfile:4:file:5", "external source removal", false);
  EXPECT_EQ(ids(), (Strings{"nest:1", "nestfile:1:file:3", "file:6"}));
  // The ids include nest 4 although only its member was named. The set is overwritten by each
  // cleanup, so it holds nothing of the first removal.
  EXPECT_EQ(hooks->cleaned_ids, (IdSet{"nest:4", "nestfile:4:file:5"}));
}

// No row has this id, but entries under it may be left in the side tables. They are dropped all
// the same, while the list keeps its six rows.
TEST_F(RemoveRowTest, AnUnknownIdStillForgetsItsState) {
  service->size_overrides["file:99"] = {1, 1};
  service->preview_effect_settings["file:99"] = {};
  remove_preparation_row(*service, "file:99", "manual remove", true);
  EXPECT_EQ(ids().size(), 6u);
  EXPECT_TRUE(service->size_overrides.empty());
  EXPECT_TRUE(service->preview_effect_settings.empty());
  EXPECT_EQ(hooks->forgotten, IdSet{"file:99"});
  // With no row removed, the preview cache is not cleared.
  EXPECT_EQ(std::count(hooks->calls.begin(), hooks->calls.end(), "clear cache"), 0);
}

}  // namespace
