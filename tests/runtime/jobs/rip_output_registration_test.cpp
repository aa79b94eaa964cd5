/*
 * Registers finished job files as outputs and checks the ids, rows, records and folders that come
 * of it. register_rip_job_outputs takes ids from next_id, brings the files into ready/ripout_N
 * unless they were saved to the operator's folder, and adds a group with one child per file when
 * there are several. A row holds what is listed and the record under the same id holds paths,
 * previews and child ids. The materialize tests mostly call the file step by itself and read the
 * telemetry log to learn which route it took. State and preview files are waited for before a test
 * relies on them or clears the folder.
 */
#include "runtime/jobs/rip_output_registration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "rip_output_support.h"
#include "runtime/core/rip_output_store.h"
#include "runtime/core/runtime_perf_telemetry.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using ryn::qtui::PreviewSheet;
using ryn::qtui::QueueItemState;
using Strings = std::vector<std::string>;

PreviewSheet sized_sheet(std::string id, double width, double height) {
  PreviewSheet sheet;
  sheet.id = std::move(id);
  sheet.width_in = width;
  sheet.height_in = height;
  return sheet;
}

// The service is a member and the home is a base, so the home is set up before the service is made
// and outlives it when a test ends.
class RipOutputRegistration : public ::testing::Test, public qelvo_test::RipOutputHome {
 protected:
  std::unique_ptr<ProductQtRuntimeService> service = make_service();

  // Throws on an unknown id, so the test fails with that id in its message. Use the reference
  // before the rows change again, as a later registration may move them.
  const RuntimeQueueRowState& row(const std::string& id) const {
    for (const RuntimeQueueRowState& r : service->rip_outputs.rows) {
      if (r.id == id) return r;
    }
    throw std::runtime_error("no row " + id);
  }
  // Keeps the listed order, so comparing the result also checks sorting.
  Strings row_ids() const {
    Strings ids;
    for (const RuntimeQueueRowState& r : service->rip_outputs.rows) ids.push_back(r.id);
    return ids;
  }
  // Puts the files in one folder under ready, where the job leaves them before registration, and
  // returns their paths in the order of the names.
  Strings pending_job(const std::string& folder, const Strings& names) const {
    Strings paths;
    for (const std::string& name : names) paths.push_back(write(ready / folder / name));
    return paths;
  }
};

TEST_F(RipOutputRegistration, OneFileJobIsOneOutputAndAnEmptyTitleGetsTheDefault) {
  service->next_id = 7;
  // The folder name starts with pending_job_ and lies directly under ready, which is what lets
  // registration move it as a whole.
  const Strings files = pending_job("pending_job_1_5", {"job.prt"});
  const std::string id =
      register_rip_job_outputs(*service, "", files, {}, QueueItemState::ready, true, false, 4);
  ASSERT_EQ(id, "ripout:7");
  // A single file uses up one id, since no children are made.
  EXPECT_EQ(service->next_id, 8u);
  ASSERT_EQ(row_ids(), Strings{"ripout:7"});
  const RuntimeQueueRowState& r = row(id);
  EXPECT_EQ(r.title, "RIP output");
  EXPECT_EQ(r.kind, "");
  EXPECT_EQ(r.state_text, "Ready");
  EXPECT_EQ(r.percent, 100);
  const RipOutputRecord& record = service->rip_outputs.records.at(id);
  // The record must hold the path after the move. The pending path it was given no longer exists.
  EXPECT_EQ(record.output_paths, Strings{(ready / "ripout_7" / "job.prt").string()});
  EXPECT_TRUE(record.prepared_for_tcp);
  EXPECT_TRUE(service->any_rip_output_sendable);
  EXPECT_FALSE(fs::exists(ready / "pending_job_1_5"));
  // Registration saves the state.
  wait_for_rip_output_state_save(*service);
  EXPECT_TRUE(fs::exists(ready / "state.json"));
  // No paths: no output, no id used.
  EXPECT_EQ(register_rip_job_outputs(*service, "x", {}, {}, QueueItemState::ready, true, false, 1),
            "");
  // The refused call must not advance the counter: it stays at the 8 the first output left.
  EXPECT_EQ(service->next_id, 8u);
}

TEST_F(RipOutputRegistration, ThreeFileJobIsAGroupWithOneChildPerSheet) {
  // The flag tells whether each child should get a preview sheet of its own.
  struct Case {
    std::size_t sheets;
    bool child_sheets;
  };
  // Three sheets for three files pair up one to one. One sheet for three files cannot be paired,
  // so the group alone keeps it and the children have none.
  for (const Case c : {Case{3, true}, Case{1, false}}) {
    SCOPED_TRACE(c.sheets);
    // The service before is gone, with everything it wrote: no state.json for the new one.
    service.reset();
    fs::remove_all(ready);
    service = make_service();
    // The group takes 10 and its children 11, 12 and 13, in the order of the files.
    service->next_id = 10;
    const Strings files = pending_job("pending_job_3_" + std::to_string(c.sheets),
                                      {"j_S1.prt", "j_S2.prt", "j_S3.prt"});
    std::vector<PreviewSheet> sheets;
    for (std::size_t i = 0; i < c.sheets; ++i)
      sheets.push_back(sized_sheet("s" + std::to_string(i), 22, 10));
    const std::string group = register_rip_job_outputs(*service, "Job", files, sheets,
                                                       QueueItemState::ready, true, false, 2);
    ASSERT_EQ(group, "ripout:10");
    ASSERT_EQ(row_ids(), (Strings{"ripout:10", "ripout:11", "ripout:12", "ripout:13"}));
    EXPECT_EQ(row(group).kind, kRipOutputGroupKind);
    EXPECT_EQ(row(group).child_count, 3);
    EXPECT_EQ(row(group).title, "Job");
    const RipOutputRecord& record = service->rip_outputs.records.at(group);
    EXPECT_EQ(record.child_ids, (Strings{"ripout:11", "ripout:12", "ripout:13"}));
    EXPECT_EQ(record.preview_sheets.size(), c.sheets);
    for (int i = 1; i <= 3; ++i) {
      const std::string child = "ripout:" + std::to_string(10 + i);
      EXPECT_EQ(row(child).title, "Job sheet " + std::to_string(i));
      EXPECT_EQ(row(child).kind, kRipOutputChildKind);
      EXPECT_EQ(row(child).parent_id, group);
      // Sheet numbers count from 1, like those in the child titles.
      EXPECT_EQ(row(child).sheet_index, i);
      const RipOutputRecord& child_record = service->rip_outputs.records.at(child);
      // Children own no folder: file 2 belongs to ripout:12 but lies in ripout_10, the group's
      // folder. Removing that folder would take the files of every child.
      EXPECT_EQ(child_record.output_paths,
                Strings{(ready / "ripout_10" / ("j_S" + std::to_string(i) + ".prt")).string()});
      EXPECT_EQ(child_record.preview_sheets.size(), c.child_sheets ? 1u : 0u);
    }
    // Preview stores must be finished before the next case removes the ready folder, or a late
    // write could land in the new case's files.
    qelvo_test::wait_for_preview_stores(*service);
  }
}

TEST_F(RipOutputRegistration, OutputsListByOrderIndexWithTheUnorderedLast) {
  // Registered as 5, 3, 0 and listed as 3, 5, 0: a lower order comes first, and 0 means no order
  // and sorts behind the rest.
  for (const std::uint64_t order : {5u, 3u, 0u}) {
    const std::string file = write(home.path() / "operator" / (std::to_string(order) + ".prt"));
    // Saved to the operator's folder: the files stay where the job wrote them.
    register_rip_job_outputs(*service, "o" + std::to_string(order), {file}, {},
                             QueueItemState::ready, true, true, order);
  }
  Strings titles;
  for (const RuntimeQueueRowState& r : service->rip_outputs.rows) titles.push_back(r.title);
  EXPECT_EQ(titles, (Strings{"o3", "o5", "o0"}));
  EXPECT_EQ(service->rip_outputs.records.at(service->rip_outputs.rows[0].id).output_paths,
            Strings{(home.path() / "operator" / "3.prt").string()});
}

TEST_F(RipOutputRegistration, SelectionHelpersOnARegisteredGroup) {
  const Strings files = pending_job("pending_job_9_1", {"a.prt", "b.prt"});
  const std::string group =
      register_rip_job_outputs(*service, "G", files, {}, QueueItemState::ready, true, false, 1);
  const RipOutputRecord& record = service->rip_outputs.records.at(group);
  ASSERT_EQ(record.child_ids.size(), 2u);
  const RipOutputStore& store = service->rip_outputs;
  // The child is dropped because its group is selected too, the unknown id is dropped, and the
  // repeated group counts once.
  EXPECT_EQ(store.top_level_selection({group, record.child_ids[0], "ripout:999", group},
                                      kRipOutputGroupKind),
            Strings{group});
  // Selecting both children brings in their group, placed after them.
  EXPECT_EQ(store.expanded_selection(record.child_ids, kRipOutputGroupKind),
            (Strings{record.child_ids[0], record.child_ids[1], group}));
}

TEST_F(RipOutputRegistration, SendFlagsFollowTheOutputMode) {
  // With the first two arguments true, the third decides whether save_to_folder holds. The two
  // lines after show that a false in either of the first two makes the output unsendable.
  EXPECT_EQ(rip_output_send_flags(true, true, false).save_to_folder, true);
  EXPECT_EQ(rip_output_send_flags(true, true, true).save_to_folder, false);
  EXPECT_EQ(rip_output_send_flags(true, false, false).sendable, false);
  EXPECT_EQ(rip_output_send_flags(false, true, false).sendable, false);

  const std::string file = write(home.path() / "out" / "a.prt");
  const std::string id =
      register_rip_job_outputs(*service, "A", {file}, {}, QueueItemState::ready, true, true, 1);
  EXPECT_TRUE(row(id).save_to_folder);  // file mode
  // Changing the setting does not touch existing rows. Their flags follow when
  // refresh_rip_output_send_flags runs.
  service->rip_settings.output_target = "tcp";
  const std::uint64_t revision = service->runtime_state.revision;
  EXPECT_TRUE(refresh_rip_output_send_flags(*service, false));
  EXPECT_FALSE(row(id).save_to_folder);
  EXPECT_TRUE(row(id).sendable);
  EXPECT_EQ(service->runtime_state.revision, revision + 1);
  // A second refresh finds nothing to change, so it returns false and leaves the revision alone.
  // Otherwise each call would look like a new state.
  EXPECT_FALSE(refresh_rip_output_send_flags(*service, false));
  EXPECT_EQ(service->runtime_state.revision, revision + 1);
}

// Adds nothing to the fixture and only gives the file-moving tests a suite name of their own.
class ReadyOutputMaterialize : public RipOutputRegistration {};

TEST_F(ReadyOutputMaterialize, RenameModeMovesThePendingFolder) {
  const Strings files = pending_job("pending_job_7", {"a.prt", "b.prt"});
  // All inputs share one pending folder under ready, so the folder itself is renamed and the paths
  // are rebuilt under ripout_9 in the same order.
  const Strings moved = materialize_ready_outputs("ripout:9", files);
  EXPECT_EQ(moved, (Strings{(ready / "ripout_9" / "a.prt").string(),
                            (ready / "ripout_9" / "b.prt").string()}));
  EXPECT_TRUE(fs::exists(moved[1]));
  EXPECT_FALSE(fs::exists(ready / "pending_job_7"));
  const Strings lines = telemetry_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" source=runtime event=ready_output_materialize mode=rename ms="),
            std::string::npos)
      << lines[0];
  // " outputs=2" is 10 characters long. Looking for it at the very end also shows that no
  // rename_error follows on success.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 10), " outputs=2");
}

TEST_F(ReadyOutputMaterialize, AnExistingTargetIsNeverReplaced) {
  const Strings files = pending_job("pending_job_7", {"a.prt", "b.prt"});
  write(ready / "ripout_9" / "keep.prt", "old");
  // When the target is taken, the result is the input paths unchanged. The files stay in the
  // pending folder and callers still get paths that exist.
  EXPECT_EQ(materialize_ready_outputs("ripout:9", files), files);
  EXPECT_EQ(qelvo_test::read_all(ready / "ripout_9" / "keep.prt"), "old");
  EXPECT_TRUE(fs::exists(files[0]));
  const Strings lines = telemetry_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("event=ready_output_materialize mode=persistent_pending ms="),
            std::string::npos);
  // The reason for the failed rename comes after the count, in the system's wording for an
  // existing file.
  EXPECT_NE(lines[0].find(" outputs=2 rename_error=File exists"), std::string::npos) << lines[0];
}

// A kill after an output's folder was made and before the saved state held the output leaves
// the folder with a number the restored state gives again: the next output skips it and gets a
// folder of its own, and the one left behind is not touched.
TEST_F(ReadyOutputMaterialize, AnOutputNeverTakesTheNumberOfAFolderLeftBehind) {
  service->next_id = 9;
  // Two neighbouring numbers are taken, so one step forward from 9 is not enough: the search has
  // to go on past 10 to 11.
  write(ready / "ripout_9" / "left.prt", "old");
  write(ready / "ripout_10" / "left.prt", "old");
  const Strings files = pending_job("pending_job_7", {"a.prt", "b.prt"});
  const std::string id = register_rip_job_outputs(*service, "Gang", files, {}, QueueItemState::ready, true, false, 1);
  EXPECT_EQ(id, "ripout:11");
  EXPECT_EQ(service->rip_outputs.records.at(id).output_paths,
            (Strings{(ready / "ripout_11" / "a.prt").string(), (ready / "ripout_11" / "b.prt").string()}));
  // Child ids go on from the number the group ended up with, not from the 9 the counter started
  // at.
  EXPECT_EQ(service->rip_outputs.records.at(id).child_ids, (Strings{"ripout:12", "ripout:13"}));
  EXPECT_EQ(qelvo_test::read_all(ready / "ripout_9" / "left.prt"), "old");
}

TEST_F(ReadyOutputMaterialize, OtherLayoutsAreCopied) {
  struct Case {
    const char* name;
    Strings inputs;
    Strings expected;  // names inside ripout_9 ("" keeps the input path)
  };
  // Same file name with different content, so the second copy needs a name of its own and becomes
  // out_2.prt.
  const std::string out_a = write(ready / "pending_job_1" / "out.prt", "A");
  const std::string out_b = write(ready / "pending_job_2" / "out.prt", "B");
  const std::string short_name = write(ready / "pending" / "x.prt");
  const std::string inverted = write(ready / "job_pending_7" / "x.prt");
  const std::string outside = write(home.path() / "pending_job_3" / "y.prt");
  const std::string lone = write(home.path() / "elsewhere" / "z.prt");
  // None of these may be renamed as one folder. The files come from two folders, the folder name
  // does not start with pending_job_, the folder lies outside ready, or one entry names no file.
  const std::vector<Case> cases = {
      {"two pending folders", {out_a, out_b}, {"out.prt", "out_2.prt"}},
      {"pending without job", {short_name}, {"x.prt"}},
      {"job_pending", {inverted}, {"x.prt"}},
      {"pending outside", {outside}, {"y.prt"}},
      {"trailing separator", {lone, (home.path() / "gone").string() + "/"}, {"z.prt", ""}},
      {"empty first entry", {"", lone}, {"z.prt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Copies of the case before would otherwise still occupy the target folder.
    fs::remove_all(ready / "ripout_9");
    const Strings result = materialize_ready_outputs("ripout:9", c.inputs);
    // Sizes can differ from the input: an empty entry is dropped, so {"", z} gives one path.
    ASSERT_EQ(result.size(), c.expected.size());
    for (std::size_t i = 0; i < result.size(); ++i) {
      if (c.expected[i].empty()) {
        // Pairing by index holds here because the case that expects "" has no dropped entry before
        // it.
        EXPECT_EQ(result[i], c.inputs[i]);  // nothing to copy: the input stays
      } else {
        EXPECT_EQ(result[i], (ready / "ripout_9" / c.expected[i]).string());
      }
    }
    // The log grows from case to case, so only its last line belongs to this one.
    EXPECT_NE(telemetry_lines().back().find("mode=copy_fallback"), std::string::npos);
  }
  EXPECT_EQ(qelvo_test::read_all(ready / "ripout_9" / "z.prt"), "x");
  EXPECT_TRUE(fs::exists(out_a));  // copies never delete their sources
  // A path that ends in a separator has no file name, so the copy is named by position counted
  // from 1: index 4 gives output_5.prt. With a real name the index plays no part.
  EXPECT_EQ(ready_output_copy_name("/in/job/", 0), "output_1.prt");
  EXPECT_EQ(ready_output_copy_name("/in/job/", 4), "output_5.prt");
  EXPECT_EQ(ready_output_copy_name("/in/a.prt", 4), "a.prt");
}

// Half the writers write a line at a time, half ten lines at once: every line stays whole and
// the ten of one call stay together, in their order.
TEST_F(RipOutputRegistration, TelemetryLinesAreWholeUnderConcurrentWriters) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  constexpr int kBatch = 10;
  // Long lines make a write that was split or mixed with another easier to catch.
  const std::string payload(300, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it. payload can be a reference, as the threads
    // are joined before it goes away.
    threads.emplace_back([t, &payload] {
      // Even threads make 200 calls of one line, odd threads 20 calls of ten. kLines has to stay a
      // multiple of kBatch, or the last batch would overshoot and break the line count.
      for (int i = 0; i < kLines; i += t % 2 == 0 ? 1 : kBatch) {
        const auto text = [&](int n) {
          return "event=test t=" + std::to_string(t) + " n=" + std::to_string(n) + " " + payload;
        };
        if (t % 2 == 0) {
          write_runtime_perf_telemetry(text(i));
          continue;
        }
        Strings batch;
        for (int n = i; n < i + kBatch; ++n) batch.push_back(text(n));
        write_runtime_perf_telemetry_lines(batch);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const Strings lines = telemetry_lines();
  // 8 threads times 200 lines: 1600, with none lost or doubled.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t at = lines[i].find(" t=");
    ASSERT_NE(at, std::string::npos) << lines[i];
    const int t = std::stoi(lines[i].substr(at + 3));
    const int n = std::stoi(lines[i].substr(lines[i].find(" n=") + 3));
    // Lines of even threads may have any neighbour, and so may the last of a batch, with n = 9, 19
    // and so on. Any other line must be followed directly by n + 1 of the same thread.
    if (t % 2 == 0 || n % kBatch == kBatch - 1) continue;
    ASSERT_LT(i + 1, lines.size());
    EXPECT_NE(lines[i + 1].find(" t=" + std::to_string(t) + " n=" + std::to_string(n + 1) + " "),
              std::string::npos)
        << "a batch split: " << lines[i].substr(0, 60) << " / " << lines[i + 1].substr(0, 60);
  }
  // Read after the threads have ended, so no line should carry a later time. The lower limit of an
  // hour is loose on purpose and only rules out a wrong unit or clock.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  for (const std::string& line : lines) {
    ASSERT_EQ(line.rfind("ts_ms=", 0), 0u) << line;
    const std::size_t space = line.find(' ');
    // The number starts after the 6 characters of "ts_ms=" and runs to the first space.
    const long long ms = std::stoll(line.substr(6, space - 6));
    EXPECT_LE(ms, now);
    EXPECT_GT(ms, now - 3600 * 1000);
    ASSERT_EQ(line.compare(space, 16, " source=runtime "), 0) << line;
    ASSERT_EQ(line.substr(line.size() - payload.size()), payload);
    // A second time stamp within one line would mean that two writes ran together without a line
    // break.
    ASSERT_EQ(line.find("ts_ms=", 1), std::string::npos) << line;
  }
  EXPECT_EQ(runtime_perf_telemetry_log_path(), config / "runtime_perf_telemetry.log");
}

}  // namespace
