/*
 * Runs registration, deletion, selection, saving and copying of RIP outputs against real files in
 * a temporary home folder. Each fixture test registers jobs first, then calls the action under
 * test and compares three views of the result: the records and rows held by the service, the files
 * on disk, and the saved state.json. Previews and the state file are written apart from the calls
 * that cause them, so the matching wait function has to run before either is read. The last test
 * needs no service and checks only path handling.
 */
#include "runtime/jobs/rip_output_actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "rip_output_support.h"
#include "runtime/core/rip_output_paths.h"
#include "runtime/jobs/rip_output_registration.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using nlohmann::json;
using ryn::qtui::PreviewSheet;
using ryn::qtui::QueueItemState;
using Strings = std::vector<std::string>;

PreviewSheet sheet(std::string id) {
  PreviewSheet s;
  s.id = std::move(id);
  s.width_in = 22;
  s.height_in = 10;
  s.raster_image = qelvo_test::solid_picture(2, 2, 0xFF00FF00u);
  return s;
}

// RipOutputHome is a base class, so it is fully built before the service member is initialised and
// outlives it.
class RipOutputActions : public ::testing::Test, public qelvo_test::RipOutputHome {
 protected:
  std::unique_ptr<ProductQtRuntimeService> service = make_service();

  // A job whose files were written into a pending folder of the ready-outputs folder.
  std::string register_job(const std::string& title, const Strings& names,
                           std::vector<PreviewSheet> sheets = {}, std::uint64_t order = 1) {
    // The folder name comes from the title alone, so two jobs in one test need different titles to
    // keep their files apart.
    const fs::path pending = ready / ("pending_job_" + title + "_1");
    Strings files;
    for (const std::string& name : names) files.push_back(write(pending / name));
    // With the last flag false the files end up in a folder under ready named after the returned
    // id. The tests that pass true find their files still where they wrote them.
    const std::string id = register_rip_job_outputs(*service, title, files, sheets,
                                                    QueueItemState::ready, true, false, order);
    // Tests look for preview_sheets.json straight after registering, so the stores must have
    // finished before the id is handed back.
    qelvo_test::wait_for_preview_stores(*service);
    return id;
  }
  // Reads the ids from disk, not from memory. Call wait_for_rip_output_state_save first, or the
  // list may predate the last change.
  Strings state_ids() const {
    Strings ids;
    const json root = json::parse(qelvo_test::read_all(ready / "state.json"));
    for (const json& entry : root["outputs"]) {
      ids.push_back(entry["id"]);
    }
    return ids;
  }
  // Throws std::out_of_range for an unknown id. The reference points into the service's records,
  // so it must not be used after that output is deleted.
  const RipOutputRecord& record(const std::string& id) const {
    return service->rip_outputs.records.at(id);
  }
};

TEST_F(RipOutputActions, DeletingAGroupRemovesItsRowsRecordsAndFolders) {
  const std::string keep = register_job("keep", {"k.prt"}, {sheet("k")});
  const std::string group =
      register_job("gang", {"g_S1.prt", "g_S2.prt"}, {sheet("1"), sheet("2")});
  const fs::path group_folder = ready / sanitize_output_name_component(group);
  // Proves the folder was there with its previews; otherwise the check that it is gone would pass
  // for nothing.
  ASSERT_TRUE(fs::exists(group_folder / "preview_sheets.json"));
  // A copy, because the deletion below removes the group's record along with its children.
  const Strings children = record(group).child_ids;
  delete_rip_outputs(*service, {group});
  EXPECT_FALSE(fs::exists(group_folder));
  for (const std::string& child : children)
    EXPECT_EQ(service->rip_outputs.records.count(child), 0u);
  ASSERT_EQ(service->rip_outputs.rows.size(), 1u);
  EXPECT_EQ(service->rip_outputs.rows[0].id, keep);
  wait_for_rip_output_state_save(*service);
  EXPECT_EQ(state_ids(), Strings{keep});
  EXPECT_TRUE(fs::exists(ready / sanitize_output_name_component(keep) / "k.prt"));
  // The flag follows what is left: true while one ready output remains, false once the rows are
  // empty.
  EXPECT_TRUE(service->any_rip_output_sendable);

  delete_rip_outputs(*service, {keep});
  EXPECT_TRUE(service->rip_outputs.rows.empty());
  EXPECT_FALSE(service->any_rip_output_sendable);
  wait_for_rip_output_state_save(*service);
  // Deleting the last output still rewrites the file, leaving an empty outputs list and not the
  // old entry.
  EXPECT_EQ(state_ids(), Strings{});
}

TEST_F(RipOutputActions, DeletingOneSheetOfAGroupKeepsTheRestOfTheJob) {
  const std::string group = register_job("gang", {"g_S1.prt", "g_S2.prt", "g_S3.prt"},
                                         {sheet("1"), sheet("2"), sheet("3")});
  const fs::path folder = ready / sanitize_output_name_component(group);
  // Children follow the order of the registered files, so index 1 is the child for g_S2.prt.
  const std::string second = record(group).child_ids[1];
  delete_rip_outputs(*service, {second});
  EXPECT_FALSE(fs::exists(folder / "g_S2.prt"));
  EXPECT_TRUE(fs::exists(folder / "g_S1.prt"));
  EXPECT_TRUE(fs::exists(folder / "g_S3.prt"));
  // Preview files belong to the whole group, so removing one child takes away its print file and
  // leaves these alone.
  EXPECT_TRUE(fs::exists(folder / "preview_sheets.json"));
  EXPECT_TRUE(fs::exists(folder / "sheet_2_raster.png"));
  wait_for_rip_output_state_save(*service);
  const json state = json::parse(qelvo_test::read_all(ready / "state.json"));
  // Children get no entries of their own: the job stays one entry whose paths shrink from three to
  // two.
  ASSERT_EQ(state["outputs"].size(), 1u);
  EXPECT_EQ(state["outputs"][0]["id"], group);
  EXPECT_EQ(state["outputs"][0]["output_paths"],
            (Strings{(folder / "g_S1.prt").string(), (folder / "g_S3.prt").string()}));
}

TEST_F(RipOutputActions, FilesOutsideTheReadyFolderStayAndPendingFoldersGo) {
  // Saved to the operator's folder: registered where the job wrote it.
  const std::string outside = write(home.path() / "operator" / "o.prt");
  const std::string kept = register_rip_job_outputs(*service, "o", {outside}, {sheet("o")},
                                                    QueueItemState::ready, true, true, 1);
  qelvo_test::wait_for_preview_stores(*service);
  // Previews go to the ready folder even when the print file lives elsewhere, so this output has
  // one folder to delete and one file to keep.
  ASSERT_TRUE(fs::exists(ready / sanitize_output_name_component(kept) / "preview_sheets.json"));
  // An output whose files stayed in their pending folder (the folder's rename was refused).
  const std::string pending = register_job("p", {"p.prt"});
  const fs::path own = ready / sanitize_output_name_component(pending);
  fs::rename(own, ready / "pending_job_p_1");
  // The record must be pointed at the moved file, since the rename on disk does not change its
  // stored path.
  service->rip_outputs.records.at(pending).output_paths = {(ready / "pending_job_p_1" / "p.prt").string()};

  delete_rip_outputs(*service, {kept, pending});
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(ready / sanitize_output_name_component(kept)));
  EXPECT_FALSE(fs::exists(ready / "pending_job_p_1"));
  // Cleaning up parent folders has to stop below the ready folder itself.
  EXPECT_TRUE(fs::exists(ready));
}

TEST_F(RipOutputActions, FocusMovesToTheSmallestRemainingSelectedId) {
  const std::string a = register_job("a", {"a.prt"}, {sheet("a")});
  const std::string b = register_job("b", {"b.prt"}, {sheet("b")});
  const std::string c = register_job("c", {"c.prt"}, {sheet("c")});
  select_rip_outputs(*service, {a, c, b});
  // The first id passed in gets the focus, whatever the order of registration.
  EXPECT_EQ(service->runtime_state.current_rip_output_id, a);
  delete_rip_outputs(*service, {a});
  // Ids compare as text, not as numbers, so one ending in 10 would sort before one ending in 9.
  // The expected value is computed for that reason, not assumed to be b.
  EXPECT_EQ(service->runtime_state.current_rip_output_id, std::min(b, c));
  EXPECT_EQ(service->preview_sheets.sheets().at(0).id, std::min(b, c) == b ? "b" : "c");
  EXPECT_EQ(service->runtime_state.selected_rip_output_ids, (std::set<std::string>{b, c}));
  delete_rip_outputs(*service, {b, c});
  EXPECT_EQ(service->runtime_state.current_rip_output_id, "");
  EXPECT_TRUE(service->preview_sheets.empty());
}

TEST_F(RipOutputActions, SelectionReplacesThePreparationSelection) {
  const std::string a = register_job("a", {"a.prt"});
  const std::string b = register_job("b", {"b.prt"}, {sheet("b")});
  service->runtime_state.selected_preparation_ids = {"file:1"};
  const std::uint64_t revision = service->runtime_state.revision;
  const auto result = select_rip_outputs(*service, {b, a});
  EXPECT_EQ(result.code, "product_gui_runtime.output_selection");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(service->runtime_state.current_rip_output_id, b);
  ASSERT_EQ(service->preview_sheets.size(), 1u);
  EXPECT_EQ(service->preview_title, "b");
  EXPECT_TRUE(service->runtime_state.has_preview_sheets);
  for (const RuntimeQueueRowState& row : service->rip_outputs.rows) EXPECT_TRUE(row.selected);
  EXPECT_TRUE(service->runtime_state.selected_preparation_ids.empty());
  // One selection call raises the revision by exactly one, however many fields it changes.
  EXPECT_EQ(service->runtime_state.revision, revision + 1);

  service->runtime_state.selected_preparation_ids = {"file:1"};
  // An empty selection clears the outputs and the preview but leaves the preparation selection as
  // it was; only a non-empty one replaces it.
  select_rip_outputs(*service, {});
  EXPECT_TRUE(service->preview_sheets.empty());
  EXPECT_EQ(service->runtime_state.current_rip_output_id, "");
  for (const RuntimeQueueRowState& row : service->rip_outputs.rows) EXPECT_FALSE(row.selected);
  EXPECT_EQ(service->runtime_state.selected_preparation_ids, std::set<std::string>{"file:1"});
}

TEST_F(RipOutputActions, DefaultSaveNames) {
  const std::string file = write(home.path() / "out" / "job1" / "output_1.prt");
  const std::string id =
      register_rip_job_outputs(*service, "j", {file}, {}, QueueItemState::ready, true, true, 1);
  service->rip_settings.custom_output_folder_enabled = true;
  service->rip_settings.custom_output_folder_path = "/prints";
  // Only the file name is carried over: out/job1/output_1.prt becomes /prints/output_1.prt,
  // without job1.
  EXPECT_EQ(default_rip_output_save_name(*service, id), "/prints/output_1.prt");
  service->rip_settings.custom_output_folder_enabled = false;
  EXPECT_EQ(default_rip_output_save_name(*service, id), file);
  service->job_settings.device.head = ryn::PrintHead::i1600;
  // An unknown id falls back to a fixed name in the current directory, with the extension chosen
  // by the print head: prn for i1600, prt for the default device.
  EXPECT_EQ(default_rip_output_save_name(*service, "ripout:404"),
            (fs::current_path() / "rip_output.prn").string());
  service->job_settings.device = ryn::JobSettings{}.device;
  EXPECT_EQ(default_rip_output_save_name(*service, "ripout:404"),
            (fs::current_path() / "rip_output.prt").string());
}

TEST_F(RipOutputActions, SavingFilesAndTheirMessages) {
  const std::string single = register_job("s", {"s.prt"});
  const std::string group = register_job("g", {"g_S1.prt", "g_S2.prt"});
  const std::string single_file = record(single).output_paths[0];
  const fs::path target = home.path() / "new" / "deeper" / "copy.prt";
  std::string error;
  // Neither new nor deeper exists yet, so saving has to create the missing parent folders.
  EXPECT_TRUE(save_rip_output_file_as(*service, single, target.string(), error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(qelvo_test::read_all(target), "x");
  EXPECT_TRUE(save_rip_output_file_as(*service, single, single_file, error));  // onto itself
  // Reading the content back shows that saving a file onto itself did not empty it.
  EXPECT_EQ(qelvo_test::read_all(single_file), "x");

  struct Case {
    std::string id;
    std::string target;
    std::string message;
  };
  // Each case fails with its own message. A group is refused because it stands for two files and
  // there is one target name.
  for (const Case& c :
       {Case{"", "t", "No RIP output selected."}, Case{single, "", "No output file selected."},
        Case{"ripout:404", "t", "Selected RIP output is no longer available."},
        Case{group, "t", "Select one RIP output file to save."}}) {
    EXPECT_FALSE(save_rip_output_file_as(*service, c.id, c.target, error));
    EXPECT_EQ(error, c.message);
  }
  fs::remove(single_file);
  EXPECT_FALSE(save_rip_output_file_as(*service, single, target.string(), error));
  EXPECT_EQ(error, "Source output is missing: " + single_file);

  const fs::path folder = home.path() / "saved";
  EXPECT_TRUE(copy_rip_output_files_to_folder(*service, {group}, folder.string(), error));
  EXPECT_TRUE(fs::exists(folder / "g_S1.prt"));
  EXPECT_TRUE(fs::exists(folder / "g_S2.prt"));
  fs::remove_all(folder);
  // The group's files are copied before the missing single file is reached, so a failed call can
  // leave a partly filled folder.
  EXPECT_FALSE(copy_rip_output_files_to_folder(*service, {group, single}, folder.string(), error));
  EXPECT_EQ(error, "Cannot copy RIP output: No such file or directory");
  EXPECT_TRUE(fs::exists(folder / "g_S2.prt"));  // copied before the failure
  EXPECT_FALSE(copy_rip_output_files_to_folder(*service, {group}, "", error));
  EXPECT_EQ(error, "No output folder selected.");
  // A regular file stands where a parent folder is needed, so creating the folder fails even
  // though the path is not empty.
  const std::string blocker = write(home.path() / "blocker");
  EXPECT_FALSE(copy_rip_output_files_to_folder(*service, {group}, blocker + "/sub", error));
  EXPECT_EQ(error, "Cannot create output folder: Not a directory");
}

TEST(RipOutputPaths, UniqueParentFolders) {
  qelvo_test::TempDir dir("qelvo_parents");
  const std::string a = (dir.path() / "x" / "1.prt").string();
  const std::string b = (dir.path() / "x" / "2.prt").string();
  const std::string c = (dir.path() / "y" / ".." / "z" / "3.prt").string();
  // The first two paths share x, which is listed once. In the third, y/../z collapses to z
  // although y was never created. The empty path and bare.prt have no parent folder and add
  // nothing.
  EXPECT_EQ(unique_parent_folders({a, "", b, c, "bare.prt"}),
            (Strings{(dir.path() / "x").string(), (dir.path() / "z").string()}));
}

}  // namespace
