#include "runtime/jobs/rip_work_sweep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "rip/pipeline/print_file_temp_name.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/core/rip_exit_words.h"
#include "runtime/core/rip_job_note.h"
#include "runtime/core/rip_output_paths.h"
#include "runtime/jobs/direct_print_queue.h"
#include "runtime/jobs/rip_output_state.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;

// The ready-outputs folder after runs that were killed during their RIPs, beside outputs and
// queue items that a restore brought back.
class RipWorkSweepTest : public ::testing::Test {
 protected:
  qelvo_test::TempDir home{"qelvo_rip_sweep"};
  qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", home.path().string()};
  fs::path ready = ready_rip_outputs_dir();
  std::unique_ptr<ProductQtRuntimeService> service =
      std::make_unique<ProductQtRuntimeService>(ryn::RipSettings{}, ryn::JobSettings{});

  static fs::path write(const fs::path& path, std::size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'p');
    return path;
  }
  // A temporary as the printer-file writer names it, of a process that is gone.
  static fs::path temporary_of(const fs::path& target, std::size_t bytes) {
    return write(target.string() + ".ryn_tmp_4242_88123456789012_0", bytes);
  }
  void own_output(const std::string& id, const std::vector<fs::path>& files) {
    RipOutputRecord& record = service->rip_outputs.records[id];
    for (const fs::path& file : files) record.output_paths.push_back(file.string());
  }
};

TEST_F(RipWorkSweepTest, WhatNoRestoredOutputOwnsGoesAndWhatOneOwnsStays) {
  // A RIP killed at its second sheet: one sheet finished, the next half written.
  const fs::path killed = ready / "pending_job_7_123";
  const fs::path killed_sheet = write(killed / "nest_7_123_S1.prt", 100);
  const fs::path killed_temp = temporary_of(killed / "nest_7_123_S2.prt", 5000);
  // An output that kept its pending folder (its rename failed), with a stray temporary.
  const fs::path kept_pending = ready / "pending_job_3_55";
  const fs::path kept_file = write(kept_pending / "job_3_55.prt", 10);
  const fs::path kept_temp = temporary_of(kept_pending / "job_3_55_S2.prt", 20);
  own_output("ripout:3", {kept_file});
  const fs::path kept_previews = write(ready / "ripout_3" / "sheet_1.png", 10);  // its own folder
  // An output folder whose output a kill kept from the saved state: its job is ripped again.
  const fs::path orphan = ready / "ripout_9";
  write(orphan / "art_9.prt", 400);
  // An output in its own folder, and a Direct Print queue item's file in a pending folder.
  const fs::path output_file = write(ready / "ripout_4" / "art.prt", 10);
  const fs::path output_temp = temporary_of(ready / "ripout_4" / "art.prt", 30);
  own_output("ripout:4", {output_file});
  const fs::path queued = write(ready / "pending_job_5_66" / "dp.prt", 10);
  DirectPrintQueueItem item;
  item.output_path = queued.string();
  service->direct_print_queue.push_back(item);
  // Not printer-file temporaries: names that only look alike, and the stores' own files.
  const fs::path lookalike = write(ready / "ripout_4" / "art.prt.ryn_tmp_x", 10);
  const fs::path state = write(ready / "state.json", 10);

  const RipWorkSweep sweep = plan_rip_work_sweep(*service);
  EXPECT_TRUE(sweep.pending_folders_known);
  const RipWorkSweepResult result = run_rip_work_sweep(sweep);

  for (const fs::path& gone : {killed, killed_temp, kept_temp, output_temp, orphan}) {
    EXPECT_FALSE(fs::exists(gone)) << gone;
  }
  for (const fs::path& stays : {kept_file, kept_previews, output_file, queued, lookalike, state}) {
    EXPECT_TRUE(fs::exists(stays)) << stays;
  }
  EXPECT_EQ(result.temporaries, 3u);
  EXPECT_EQ(result.job_folders, 2u);
  EXPECT_EQ(result.bytes, 100u + 5000 + 20 + 30 + 400);
  EXPECT_EQ(rip_work_sweep_line(result, sweep.ready),
            "[INFO] Removed what unfinished RIPs left in " + sweep.ready.string() +
                " when QELVO was killed or crashed during them: 3 temporary printer file(s) and 2 "
                "unfinished job folder(s), 0.0 MB.");
  // Nothing left: nothing to say.
  EXPECT_EQ(rip_work_sweep_line(run_rip_work_sweep(plan_rip_work_sweep(*service)), sweep.ready), "");
  (void)killed_sheet;
}

// A store the start could not read whole may name files this session does not know of: the
// pending folders stay, only their temporaries go (and a folder they alone filled).
TEST_F(RipWorkSweepTest, PendingFoldersStayWhenAStoreWasNotRestoredWhole) {
  for (const fs::path& store : {rip_output_state_path(), direct_print_queue_path()}) {
    SCOPED_TRACE(store.string());
    service->stored_files_not_whole = {store.string()};
    const fs::path sheet = write(ready / "pending_job_8_1" / "nest_S1.prt", 10);
    const fs::path temp = temporary_of(ready / "pending_job_8_1" / "nest_S2.prt", 10);
    const fs::path only_temp = temporary_of(ready / "pending_job_9_1" / "nest_S1.prt", 10);
    const fs::path output = write(ready / "ripout_12" / "art.prt", 10);  // maybe the store's
    const RipWorkSweep sweep = plan_rip_work_sweep(*service);
    EXPECT_FALSE(sweep.pending_folders_known);
    const RipWorkSweepResult result = run_rip_work_sweep(sweep);
    EXPECT_TRUE(fs::exists(sheet));
    EXPECT_TRUE(fs::exists(output));
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(fs::exists(only_temp.parent_path()));
    EXPECT_EQ(result.temporaries, 2u);
    EXPECT_EQ(result.job_folders, 1u);
    fs::remove_all(ready / "pending_job_8_1");
  }
}

// Only what the start listed is touched: a job that starts after the start looked keeps its
// folder and its temporary.
TEST_F(RipWorkSweepTest, AJobStartedAfterTheLookKeepsItsFolder) {
  const RipWorkSweep sweep = plan_rip_work_sweep(*service);
  const fs::path started = ready / "pending_job_11_5";
  const fs::path temp = temporary_of(started / "job_S1.prt", 10);
  EXPECT_EQ(run_rip_work_sweep(sweep).temporaries, 0u);
  EXPECT_TRUE(fs::exists(temp));
}

// A run killed during a RIP to Folder left its temporary beside the artwork, and one killed
// during a RIP to Ready Jobs its temporary in its job folder, both named in the journal of
// unfinished temporaries: the start removes them and forgets their lines, and touches neither
// the published output beside the artwork nor a temporary-named file the journal does not name.
TEST_F(RipWorkSweepTest, AJournalledTemporaryBesideTheArtworkGoesAndNothingElse) {
  const fs::path art = home.path() / "customer art";
  const fs::path leftover = write(art / "nest3000.prt.ryn_tmp_999999999_88123456789012_0", 4000);
  const fs::path published = write(art / "logo.prt", 10);
  const fs::path unrelated = write(art / "logo.prt.ryn_tmp_999999998_88123456789012_0", 10);
  const fs::path in_job =
      write(ready / "pending_job_20_1" / "nest_S1.prt.ryn_tmp_999999999_88123456789013_0", 50);
  const RipWorkSweep sweep = plan_rip_work_sweep(*service);
  ASSERT_FALSE(sweep.journal.empty());
  EXPECT_EQ(sweep.journal.parent_path(), ready.parent_path());  // the configuration folder
  std::ofstream(sweep.journal) << leftover.string() << "\n" << in_job.string() << "\n";

  const RipWorkSweepResult result = run_rip_work_sweep(sweep);

  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_FALSE(fs::exists(in_job.parent_path()));
  EXPECT_TRUE(fs::exists(published));
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_FALSE(fs::exists(sweep.journal));
  EXPECT_EQ(result.temporaries, 2u);
  EXPECT_EQ(result.job_folders, 1u);
  EXPECT_EQ(result.bytes, 4050u);
  EXPECT_EQ(result.other_folders, 1u);
  EXPECT_EQ(rip_work_sweep_line(result, sweep.ready),
            "[INFO] Removed what unfinished RIPs left in " + sweep.ready.string() +
                " and in 1 other folder(s) when QELVO was killed or crashed during them: 2 temporary "
                "printer file(s) and 1 unfinished job folder(s), 0.0 MB.");
}

// The folders a kill left are named by their notes: a pending job killed after its sheet landed, one
// killed before it wrote anything (a folder of its note alone), an output's folder the saved state
// never held; an output's folder that it holds is not named, and a folder without a note is only
// counted.
TEST_F(RipWorkSweepTest, TheJobsWhoseFoldersGoAreNamedByTheirNotes) {
  const fs::path landed = ready / "pending_job_7_123";
  write(landed / "Nest_1_7_123_S1.prt", 300);
  ASSERT_TRUE(write_rip_job_note(landed, {"nest:4", "Nest 1", {}}));
  const fs::path started = ready / "pending_job_21_1";
  fs::create_directories(started);
  ASSERT_TRUE(write_rip_job_note(started, {"file:9", "logo.png", {}}));
  const fs::path unsaved = ready / "ripout_9";
  write(unsaved / "shirts_9_5.prt", 200);
  ASSERT_TRUE(write_rip_job_note(unsaved, {"file:2", "shirts.png", "shirts.png (2)"}));
  const fs::path kept = ready / "ripout_4";
  own_output("ripout:4", {write(kept / "art.prt", 10)});
  ASSERT_TRUE(write_rip_job_note(kept, {"file:1", "art.png", "art.png"}));
  write(ready / "pending_job_30_2" / "old_30_2.prt", 10);  // before notes were kept

  const RipWorkSweep sweep = plan_rip_work_sweep(*service);
  std::vector<std::string> named;
  for (const RipJobNote& note : sweep.unfinished_jobs) named.push_back(note.row_id + " " + note.title);
  EXPECT_EQ(named, (std::vector<std::string>{"file:9 logo.png", "nest:4 Nest 1", "file:2 shirts.png"}));
  const RipWorkSweepResult result = run_rip_work_sweep(sweep);
  EXPECT_EQ(result.job_folders, 4u);
  for (const fs::path& gone : {landed, started, unsaved}) EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_TRUE(fs::exists(kept / kRipJobNoteName));
  EXPECT_EQ(rip_work_sweep_line(result, sweep.ready, {"logo.png", "Nest 1", "shirts.png"}),
            "[INFO] Removed what unfinished RIPs left in " + sweep.ready.string() +
                " when QELVO was killed or crashed during them: 0 temporary printer file(s) and 4 "
                "unfinished job folder(s), 0.0 MB, of the RIPs of logo.png, Nest 1 and shirts.png.");
}

// A job folder holding nothing but its note is an empty one: the clean end removes it, as the
// failed job's own clean-up does; one with a printer file beside its note stays.
TEST_F(RipWorkSweepTest, AFolderWithNothingButItsNoteIsEmpty) {
  const fs::path noted = ready / "pending_job_40_1";
  fs::create_directories(noted);
  ASSERT_TRUE(write_rip_job_note(noted, {"file:3", "cap.png", {}}));
  const fs::path written = ready / "pending_job_41_1";
  const fs::path file = write(written / "cap_41_1.prt", 10);
  ASSERT_TRUE(write_rip_job_note(written, {"file:4", "cap.png", {}}));
  EXPECT_EQ(remove_unused_rip_job_folders(), 1u);
  EXPECT_FALSE(fs::exists(noted));
  EXPECT_TRUE(fs::exists(file));
  cleanup_pending_job_files({file.string()});  // a failed job's clean-up
  EXPECT_FALSE(fs::exists(written));
}

// The words a start says of the RIPs a kill cut off, by where their rows are.
TEST(RipsCutOffWords, SayWhichWereCutOffAndWhereTheirRowsAre) {
  const struct {
    std::vector<std::string> titles;
    std::size_t listed;
    const char* said;
  } cases[] = {
      {{"Nest 1"}, 1,
       "QELVO was killed or crashed during the RIP of Nest 1, so no printer file of it was kept; its row is in "
       "the list: send it to RIP again."},
      {{"Nest 1"}, 0,
       "QELVO was killed or crashed during the RIP of Nest 1, so no printer file of it was kept; its row is not "
       "in the list."},
      {{"a.png", "b.png"}, 2,
       "QELVO was killed or crashed during the RIPs of a.png and b.png, so no printer files of them were kept; "
       "their rows are in the list: send them to RIP again."},
      {{"a.png", "b.png", "c.png"}, 2,
       "QELVO was killed or crashed during the RIPs of a.png, b.png and c.png, so no printer files of them were "
       "kept; 2 of their 3 rows are in the list: send those to RIP again."},
      {{}, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rips_cut_off_text(c.titles, c.listed), c.said);
}

TEST(PrintFileTempNames, OnlyTheWritersOwnNamesCount) {
  EXPECT_TRUE(ryn::is_print_file_temp_name(
      std::filesystem::path(ryn::make_print_file_temp_name("/x/out.prn", 3)).filename().string()));
  for (const char* name : {"out.prn", "out.prn.ryn_tmp_", "out.prn.ryn_tmp_12_34", ".ryn_tmp_1_2_3",
                           "out.prn.ryn_tmp_a_2_3", "out.prn.ryn_tmp_1_2_3x", "out.prn.tmp.1.2.3"}) {
    EXPECT_FALSE(ryn::is_print_file_temp_name(name)) << name;
  }
}

}  // namespace
