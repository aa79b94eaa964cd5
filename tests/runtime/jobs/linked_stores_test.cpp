// The runtime service's stores when one is a symbolic link to a file outside the configuration
// folder (workspace_session.json, ready_rip_outputs/state.json and
// ready_rip_outputs/direct_print_queue.json, each holding one item that cannot be restored): the
// link is kept aside as the link, the save that follows puts a file of the store's own in its
// place, and the file the link pointed to keeps its bytes and its inode.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/direct_print_queue.h"
#include "runtime/jobs/rip_output_state.h"
#include "runtime/jobs/workspace_restore.h"
#include "runtime/jobs/workspace_session.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/small_printer_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using nlohmann::json;

// A start that restores the three stores, and an end that saves the workspace.
struct StoreHooks : ProductQtRuntimeHooks {
  void restore_workspace_session(ProductQtRuntimeService& s) override { ryn::gui::runtime::restore_workspace_session(s); }
  void save_workspace_session(ProductQtRuntimeService& s) override { ryn::gui::runtime::save_workspace_session(s); }
  void restore_rip_output_state(ProductQtRuntimeService& s) override { ryn::gui::runtime::restore_rip_output_state(s); }
  void restore_direct_print_queue(ProductQtRuntimeService& s) override {
    ryn::gui::runtime::restore_direct_print_queue(s);
  }
};

json feed_item(const std::string& id, std::uint64_t order) {
  return {{"kind", "media_feed"}, {"id", id},           {"order_index", order},    {"state_code", "queued"},
          {"feed_distance_m", 1.5}, {"total_length_mm", 1500.0}, {"feed_speed_m_per_hour", 30.0}};
}

TEST(LinkedStores, ALinkIsKeptAsTheLinkAndTheFileItLeadsToIsNeverWritten) {
  qelvo_test::TempDir home{"qelvo_linked_stores"};
  qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", home.file("config")};
  const fs::path config = home.path() / "config" / "QELVO";
  const fs::path outside = home.path() / "elsewhere";
  fs::create_directories(outside);
  const std::string picture = home.file("a.png");
  std::ofstream(picture) << "x";
  // Outputs' own printer files, where a restore takes them from (made again for each case).
  const fs::path printer_file = config / "ready_rip_outputs" / "ripout_3" / "a.prt";
  const fs::path other_printer_file = config / "ready_rip_outputs" / "ripout_4" / "a.prt";

  json bad_row = {{"id", "file:2"}, {"kind", "file"}, {"thumbnail_path", picture}, {"quantity", "2"}};
  json bad_output = {{"id", "ripout:4"}, {"output_paths", {other_printer_file.string()}}, {"child_count", "3"}};
  json bad_item = feed_item("direct:2", 2);
  bad_item["title"] = 5;
  struct Case {
    const char* store;
    const char* list;
    json root;
    std::function<std::size_t(const ProductQtRuntimeService&)> restored;
  };
  const Case cases[] = {
      {"workspace_session.json", "rows",
       {{"next_id", 3}, {"rows", {{{"id", "file:1"}, {"kind", "file"}, {"thumbnail_path", picture}}, bad_row}}},
       [](const ProductQtRuntimeService& s) { return s.preparation_rows.size(); }},
      {"ready_rip_outputs/state.json", "outputs",
       {{"next_id", 5}, {"outputs", {{{"id", "ripout:3"}, {"output_paths", {printer_file.string()}}}, bad_output}}},
       [](const ProductQtRuntimeService& s) { return s.rip_outputs.rows.size(); }},
      {"ready_rip_outputs/direct_print_queue.json", "items",
       {{"version", 2}, {"items", {feed_item("direct:1", 1), bad_item}}},
       [](const ProductQtRuntimeService& s) { return s.direct_print_queue.size(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.store);
    fs::remove_all(config);
    for (const fs::path& file : {printer_file, other_printer_file}) {
      fs::create_directories(file.parent_path());
      qelvo_test::write_small_printer_file(file.string());
    }
    const fs::path store = config / c.store;
    fs::create_directories(store.parent_path());
    const fs::path target = outside / store.filename();
    const std::string bytes = c.root.dump(2);
    std::ofstream(target, std::ios::binary | std::ios::trunc) << bytes;
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    fs::create_symlink(target, store);
    std::vector<fs::path> kept;
    {
      ProductQtRuntimeServiceOptions options;
      options.hooks = std::make_shared<StoreHooks>();
      options.hardware_concurrency = [] { return 2u; };
      ProductQtRuntimeService service(ryn::RipSettings{}, ryn::JobSettings{}, options);
      EXPECT_EQ(c.restored(service), 1u);
      kept = qelvo_test::kept_unreadable_copies(store);
    }
    // The store kept aside is the link itself, still leading to what the store held.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(fs::is_symlink(kept[0]));
    EXPECT_EQ(fs::read_symlink(kept[0]), target);
    // What was restored is saved in the link's place; the file outside is as it was.
    ASSERT_FALSE(fs::is_symlink(store));
    EXPECT_EQ(json::parse(qelvo_test::read_all(store))[c.list].size(), 1u);
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(qelvo_test::read_all(target), bytes);
  }
}

}  // namespace
