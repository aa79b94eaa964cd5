/*
 * Exercises the road from selected preparation rows to RIP job requests, using a real runtime
 * service over temporary files. A send either refuses at once, parks the batch as a wait for
 * unread files, or puts requests into the coordinator's pending list and starts a check on another
 * thread. Source identity and nest layout are judged later, when the batch is admitted, so many
 * tests send first, then admit, and read the requests only afterwards. The service holds the rows,
 * preview metadata, effects and settings that these steps share, and tests fake a finished or
 * missing read by adding or erasing metadata.
 */
#include "runtime/rip_start/send_to_rip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hotfolder/hot_folder_session.h"
#include "hotfolder/hot_folder_runtime_state.h"
#include "input/base/source_identity.h"
#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/hotfolder/hotfolder_intake.h"
#include "runtime/jobs/rip_job_completion.h"
#include "runtime/jobs/rip_job_state.h"
#include "runtime/previews/file_preview_queue.h"
#include "runtime/previews/preview_hooks.h"
#include "runtime/previews/preview_state.h"
#include "runtime/previews/processed_effects_state.h"
#include "runtime/previews/processed_previews.h"
#include "runtime/previews/rip_output_preview_sheets.h"
#include "runtime/rip_start/rip_listing_wait_send.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::qtui::PreparationRow;

// A guard whose verdict waits for the test.
struct HeldVerdict {
  std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
  // The shared future is taken from the promise once, so this member has to stay declared after
  // the promise. It can be copied into several stages, and one release lets them all through.
  std::shared_future<void> gate = release->get_future().share();
  bool released = false;
  // The closure holds its own copy of the gate and no pointer to this object. It blocks the thread
  // that runs it until the gate opens, then returns a default guard.
  PreRipUpdateStage stage() {
    return [gate = gate] {
      gate.wait();
      return ryn::PreRipUpdateGuard{};
    };
  }
  void open() {
    // Setting a promise twice throws, so the flag lets a test open the gate itself and still have
    // the destructor run.
    if (!released) release->set_value();
    released = true;
  }
  // An assertion that returns early from a test would otherwise leave the check's thread blocked.
  // As a local of the test body this object goes before the fixture is torn down, so the gate is
  // open by the time the fixture waits for the thread.
  ~HeldVerdict() { open(); }
};

// Member order matters here: the environment override reads the temporary folder's path, and the
// service is built while that override is in force. Destruction runs the other way, so the
// coordinator goes before the service, and the folder goes last.
struct SendToRipTest : ::testing::Test {
  qelvo_test::TempDir home{"qelvo_send"};
  qelvo_test::ScopedEnv config{"QELVO_CONFIG_HOME", home.path().string()};
  std::shared_ptr<RuntimePreviewHooks> hooks = std::make_shared<RuntimePreviewHooks>();
  std::unique_ptr<ProductQtRuntimeService> service;
  RuntimeRipJobCoordinator coordinator;
  ryn::qtui::UiWindowContext window{7, "qt"};

  SendToRipTest() { make_service({}); }
  // The destructor body runs before any member is destroyed, so a check still running is waited
  // for while the service and the hooks it may use are alive.
  ~SendToRipTest() override { coordinator.guard_session.shutdown(); }

  // Replaces the whole service, so rows, metadata and settings set on the former one are gone. A
  // test that needs its own settings calls this before it adds rows.
  void make_service(ryn::RipSettings settings) {
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    // Without a folder of the test's own, output goes to "out" under the temporary home. The
    // expected output paths in the tests below rest on this.
    if (settings.custom_output_folder_path.empty()) {
      settings.custom_output_folder_enabled = true;
      settings.custom_output_folder_path = (home.path() / "out").string();
      std::filesystem::create_directories(home.path() / "out");
    }
    service = std::make_unique<ProductQtRuntimeService>(settings, ryn::JobSettings{}, options);
  }
  ProductQtRuntimeService& s() { return *service; }

  // The content is plain text, not a picture. Sizes therefore come from the metadata made by the
  // fixture, while the file serves the existence and identity checks.
  std::string write_file(const std::string& name) {
    const auto path = home.path() / "in" / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "pixels of " << name;
    return path.string();
  }
  // Builds the metadata a finished read would leave, at 100 dpi so that pixels are inches times
  // 100: the default 2 x 1 in gives 200 x 100 pixels.
  RuntimeFilePreviewMeta meta_for(const std::string& path, float w_in = 2.0f, float h_in = 1.0f) {
    RuntimeFilePreviewMeta meta;
    meta.source_path = path;
    meta.pixel_width = static_cast<std::uint32_t>(w_in * 100);
    meta.pixel_height = static_cast<std::uint32_t>(h_in * 100);
    meta.dpi_x = meta.dpi_y = 100.0f;
    meta.print_width_in = w_in;
    meta.print_height_in = h_in;
    meta.loaded = true;
    const std::string normal = ryn::normalize_source_path(path);
    // The identity is taken from the disk at this moment, so the file has to exist already. A
    // later removal or rewrite then shows up as a difference against this snapshot.
    meta.identity =
        ryn::snapshot_from_observation(normal, ryn::snapshot_source_identity(normal));
    meta.has_identity = true;
    return meta;
  }
  // Returns a reference into the row vector, which the next added row may invalidate by
  // reallocation. Use it at once, or look the row up again by id.
  PreparationRow& add_file(const std::string& id, const std::string& title, float w_in = 2.0f,
                           float h_in = 1.0f, int quantity = 1, int pages = 1) {
    PreparationRow row;
    row.id = id;
    row.kind = "file";
    row.title = title;
    row.subtitle = write_file(title + ".png");
    row.quantity = quantity;
    row.page_count = pages;
    RuntimeFilePreviewMeta meta = meta_for(row.subtitle, w_in, h_in);
    // The page count is kept both on the row and in its metadata, and the two are set alike here.
    meta.page_count = pages;
    s().file_preview_meta[id] = meta;
    s().preparation_rows.push_back(row);
    return s().preparation_rows.back();
  }
  // Adds the nest's own row first and then one member row for each size. The id must start with
  // "nest:", because the member ids are cut from what follows that prefix.
  void add_nest(const std::string& id, const std::string& title,
                const std::vector<std::pair<float, float>>& sizes,
                const std::string& mode = "box") {
    PreparationRow nest;
    nest.id = id;
    nest.kind = "nest";
    nest.title = title;
    nest.nest_mode = mode;
    nest.quantity = 1;
    s().preparation_rows.push_back(nest);
    int n = 0;
    for (const auto& [w, h] : sizes) {
      ++n;
      PreparationRow member;
      // Dropping the five characters of "nest:" leaves the nest's number, so the first member of
      // "nest:2" is "nestfile:2:file:101" and the second ends in 102. Tests spell these ids out by
      // hand.
      member.id = "nestfile:" + id.substr(5) + ":file:" + std::to_string(100 + n);
      member.kind = "nest_file";
      member.parent_id = id;
      member.title = title + "_item" + std::to_string(n);
      member.subtitle = write_file(member.title + ".png");
      member.quantity = 1;
      // Metadata is kept for each member and not for the nest's own row, so reading progress is
      // counted by members.
      s().file_preview_meta[member.id] = meta_for(member.subtitle, w, h);
      s().preparation_rows.push_back(member);
    }
  }
  // Halftone on for the processed state kept under `entry_id` (the row's own id or, for a nest
  // member, its source row's), Auto Crop off, and its processed source made: `name`, 20 x 12
  // pixels. The file's path.
  std::string make_processed_source(const std::string& row_id, const std::string& entry_id,
                                    const std::string& name) {
    set_row_preview_effect(s(), entry_id, kHalftoneRows, true);
    s().preview_effect_settings[entry_id].settings.auto_crop_enabled = false;
    PreparationRow keyed = *s().find_row(row_id);
    // The cache path is worked out for the row under the entry's id, but with the metadata of the
    // row itself. For a nest member the two ids differ, for example "file:101" and
    // "nestfile:2:file:101".
    keyed.id = entry_id;
    ProcessedSourceCacheEntry& entry = preview_state(s()).processed_source_cache[entry_id];
    entry.key_path = processed_source_cache_path(s(), keyed, s().file_preview_meta[row_id]);
    entry.file_path = write_file(name);
    // The crop covers the full 20 x 12 picture, so any narrower crop a test sees comes from the
    // row's own crop.
    entry.crop = {0, 0, 20, 12};
    entry.image_width = 20;
    entry.image_height = 12;
    return entry.file_path;
  }
  // An empty id list means the operator's current selection, and it is refused when nothing is
  // selected either. With explicit ids the selection is not consulted.
  ryn::qtui::CommandResult send(std::vector<std::string> ids, PreRipUpdateStage stage = {}) {
    return start_rip_from_selection(s(), coordinator, std::move(ids), window, std::move(stage));
  }
  // This is the coordinator's live list, not a copy. References into it hold only while no request
  // is added or removed.
  std::vector<RuntimeRipJobRequest>& pending() { return coordinator.pending_requests; }
  // The batch as the verdict admits it: what the preparations made on the check's thread (waited
  // for here) taken into the requests. The refusal's code and message; empty when admitted.
  std::pair<std::string, std::string> admit() {
    // The shutdown waits for the check's thread, so the preparations are complete before they are
    // taken into the requests. The session can be started again afterwards, and some tests send a
    // second batch after admitting a first.
    coordinator.guard_session.shutdown();
    std::string code;
    std::string message;
    // The call fills code: it is read only after the call returns.
    const bool admitted = finish_prepared_rip_requests(s(), pending(), code, message);
    // Ties the two answers together: a refusal has to carry a code, and an admitted batch must
    // leave it empty.
    EXPECT_EQ(admitted, code.empty());
    return {code, message};
  }
};

// The status a refused command answers with. A command that was accepted, or that now waits for
// files, answers 0.
constexpr std::int32_t kFailed = 3;

TEST_F(SendToRipTest, SelectionChecksAnswerWithTheirCodesMessagesAndKinds) {
  add_file("file:1", "a");
  add_nest("nest:2", "Shirts", {{2.0f, 1.0f}});
  struct Case {
    std::vector<std::string> ids;
    std::string code;
    std::string message;
    // Whether the refusal is also shown as the runtime's status text, or is given only in the
    // command's result.
    bool reported;
  };
  const std::vector<Case> cases = {
      {{}, "product_gui_runtime.rip_selection_empty", "No preparation item is selected for RIP.",
       false},
      {{"file:404"}, "product_gui_runtime.rip_target_missing", "Selected RIP item is missing.",
       false},
      {{"nestfile:2:file:101"},
       "product_gui_runtime.rip_nested_file_direct",
       "Nested files cannot be sent to RIP directly. Select the parent nest to RIP it.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    s().runtime_state.append_log_line("-");
    const std::string status_before = s().runtime_state.status_text();
    const auto result = send(c.ids);
    EXPECT_EQ(result.status, kFailed);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.message, c.message);
    // Compares two booleans, so it fails both when a reported message is absent from the status
    // text and when an unreported one appears there.
    EXPECT_EQ(s().runtime_state.status_text() == c.message, c.reported);
    EXPECT_TRUE(pending().empty());
  }
}

// A member sent together with its parent is absorbed by the parent instead of being refused as a
// direct nested file, and the repeated nest id adds no second job.
TEST_F(SendToRipTest, NestFileWithItsNestAndRepeatedIdsGiveOneRequestForTheNest) {
  add_nest("nest:2", "Shirts", {{2.0f, 1.0f}, {3.0f, 2.0f}});
  const auto result = send({"nestfile:2:file:101", "nest:2", "nest:2"});
  ASSERT_EQ(result.code, "product_gui_runtime.pre_rip_guard_started") << result.message;
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(pending().size(), 1u);
  const RuntimeRipJobRequest& request = pending().front();
  EXPECT_EQ(request.row_id, "nest:2");
  EXPECT_FALSE(request.single_file);
  // The job id uses the number right after the request's sequence: a sequence of 5 gives
  // "queue:6".
  EXPECT_EQ(request.job_id, "queue:" + std::to_string(request.sequence + 1));
  EXPECT_TRUE(request.preview_sheets.empty()) << "laid out before the check";
  // Admission fills the same request object in place, so the reference taken above shows the
  // output base and the preview sheets that were not there before.
  ASSERT_EQ(admit().first, "");
  // File Output: the base is the sanitised title in the output folder.
  EXPECT_EQ(request.output_base_path, (home.path() / "out" / "Shirts").string());
  EXPECT_FALSE(request.preview_sheets.empty());
}

TEST_F(SendToRipTest, EverySheetOfAMultiSheetNestCarriesTitleIndexAndCount) {
  // Sheets 5 in long take one 4 in tall item each (two would need 8.5 in with the gap).
  s().job_settings.max_length_in = 5.0f;
  // At 20 in wide, two items cannot stand side by side on the 23 in sheet either, so each of the
  // three needs a sheet of its own.
  add_nest("nest:2", "Shirts", {{20.0f, 4.0f}, {20.0f, 4.0f}, {20.0f, 4.0f}});
  ASSERT_EQ(send({"nest:2"}).status, 0);
  ASSERT_EQ(pending().size(), 1u);
  ASSERT_EQ(admit().first, "");
  const std::vector<ryn::Sheet>& sheets = pending().front().sheets;
  ASSERT_EQ(sheets.size(), 3u);
  // Collecting the source ids in a set proves that three different members were placed, not one
  // member three times.
  std::set<std::string> placed;
  for (std::int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const ryn::Sheet& sheet = sheets[static_cast<std::size_t>(i)];
    EXPECT_EQ(sheet.title, "Shirts");
    EXPECT_EQ(sheet.index, i);
    EXPECT_EQ(sheet.count, 3);
    ASSERT_EQ(sheet.items.size(), 1u);
    placed.insert(sheet.items[0].source_id);
  }
  EXPECT_EQ(placed.size(), 3u);
}

TEST_F(SendToRipTest, AMissingThirdSourceRefusesTheWholeBatchAtItsAdmission) {
  add_file("file:1", "a");
  add_file("file:2", "b");
  add_file("file:3", "c");
  // The last row is "file:3". Its metadata already holds the identity of the file, so the removal
  // is found as a lost source and not as a row that was never read.
  std::filesystem::remove(s().preparation_rows.back().subtitle);
  const std::uint64_t before = s().next_id;
  // The files are looked at on the check's thread; its verdict's admission refuses the batch.
  ASSERT_EQ(send({"file:1", "file:2", "file:3"}).status, 0);
  const auto [code, message] = admit();
  EXPECT_EQ(code, "product_gui_runtime.rip_source_guard_missing");
  EXPECT_EQ(message, "RIP source disappeared: c (Source path no longer exists.)");
  EXPECT_EQ(s().runtime_state.status_text(), message);
  // Each request takes two ids, its sequence and the number in its job id, so three requests
  // advance the counter by 6 even though the batch is refused later.
  EXPECT_EQ(s().next_id, before + 6);  // the three requests were made before the look
  const auto log = s().runtime_state.log_lines();
  EXPECT_NE(std::find(log.begin(), log.end(), "[WARN] " + message), log.end());
}

// Every row that stops the batch at its admission is named in one refusal, with its reason, and
// the operator's selection becomes those rows: two sources gone and a nest with an item too wide
// for the sheet, of four rows selected.
TEST_F(SendToRipTest, EveryRowThatStopsTheBatchAtItsAdmissionIsNamedAtOnce) {
  add_file("file:1", "a");
  add_file("file:2", "b");
  add_file("file:3", "c");
  // The second member's shorter side, 30 in, is still wider than the 23 in sheet, so turning it
  // does not help and the layout leaves it unplaced.
  add_nest("nest:4", "Shirts", {{2.0f, 1.0f}, {40.0f, 30.0f}});
  std::filesystem::remove(s().find_row("file:2")->subtitle);
  std::filesystem::remove(s().find_row("file:3")->subtitle);
  s().runtime_state.selected_preparation_ids = {"file:1", "file:2", "file:3", "nest:4"};
  // No ids are passed, so the batch is taken from the selection set above. That is also why the
  // refusal may narrow the selection to the refused rows.
  ASSERT_EQ(send({}).status, 0);
  const auto [code, message] = admit();
  EXPECT_EQ(code, "product_gui_runtime.rip_rows_refused");
  EXPECT_EQ(message,
            "3 of 4 rows cannot be sent to RIP (they are selected now): RIP source disappeared: b "
            "(Source path no longer exists.); RIP source disappeared: c (Source path no longer "
            "exists.); Nest 'Shirts' cannot be sent to RIP because 1 item does not fit the current "
            "sheet settings.");
  EXPECT_EQ(s().runtime_state.status_text(), message);
  EXPECT_EQ(s().runtime_state.selected_preparation_ids,
            (std::set<std::string>{"file:2", "file:3", "nest:4"}));
  // The refused layout also leaves its result on the nest's row, so the operator can see how many
  // items did not fit.
  EXPECT_EQ(s().find_row("nest:4")->unplaced_count, 1);
  // Rows another road asks for (not the selection) leave the selection alone.
  s().runtime_state.selected_preparation_ids = {"file:1"};
  ASSERT_EQ(send({"file:2", "file:3"}).status, 0);
  // A reverse search limited to position 0 is a prefix test. The text has no remark about the
  // selection, because these rows were asked for by id.
  EXPECT_EQ(admit().second.rfind("2 of 2 rows cannot be sent to RIP: RIP source disappeared: b", 0),
            0u);
  EXPECT_EQ(s().runtime_state.selected_preparation_ids, std::set<std::string>{"file:1"});
}

// Every row the command's own checks refuse is named in one refusal, whatever its place in the
// batch: a file that cannot be read, one too wide for the sheet at its size, a nest holding a
// file that cannot be read. A row still being read stops nothing (it is not named), and the
// batch, refused, waits for nothing.
TEST_F(SendToRipTest, EveryRowTheCommandRefusesIsNamedAtOnce) {
  add_file("file:1", "a");
  // The returned reference is used within this statement, before the next row is added and may
  // move the vector.
  add_file("file:2", "b").source_error = "the file is cut short";
  // A single file's size is known from its metadata, so the command itself refuses it, before any
  // check starts. A nest's fit is found only when it is laid out for admission.
  add_file("file:3", "c", 40.0f, 30.0f);
  add_nest("nest:4", "Shirts", {{2.0f, 1.0f}, {3.0f, 2.0f}});
  // The error is on the member, and the message names the member, while the row that ends up
  // selected is its nest.
  s().find_row("nestfile:4:file:102")->source_error = "not a PNG file";
  add_file("file:5", "e");
  s().file_preview_meta.erase("file:5");  // still being read
  s().runtime_state.selected_preparation_ids = {"file:1", "file:2", "file:3", "nest:4", "file:5"};
  const auto result = send({});
  EXPECT_EQ(result.code, "product_gui_runtime.rip_rows_refused");
  EXPECT_EQ(result.message.rfind("3 of 5 rows cannot be sent to RIP (they are selected now): ", 0),
            0u)
      << result.message;
  for (const char* named :
       {"b: the file is cut short", "c: 40.000 x 30.000 in does not fit the sheet",
        "Shirts_item2: not a PNG file"}) {
    EXPECT_NE(result.message.find(named), std::string::npos) << named << " in: " << result.message;
  }
  // Neither the good row nor the unread one may be blamed. Both still count in the total, hence 3
  // of 5.
  for (const char* fine : {"a:", "e:"}) {
    EXPECT_EQ(result.message.find(fine), std::string::npos) << fine << " in: " << result.message;
  }
  EXPECT_EQ(s().runtime_state.selected_preparation_ids,
            (std::set<std::string>{"file:2", "file:3", "nest:4"}));
  EXPECT_TRUE(pending().empty());
  // One certain refusal outweighs the unread file: the batch is not parked, since waiting could
  // not make it acceptable.
  EXPECT_TRUE(rip_job_state(s()).listing_waits.empty());
}

// A batch some of whose files are still being read (a PDF nest's pages being listed) reads none
// of them itself: it waits, its row in the RIP list says for what and can be cancelled, the same
// rows sent again are refused in words, and once the last file is read the batch is sent as
// asked. A wait cancelled sends nothing.
TEST_F(SendToRipTest, ABatchWaitsForItsFilesToBeReadAndIsSentOnceTheyAre) {
  add_file("file:1", "a");
  add_nest("nest:2", "Book", {{2.0f, 1.0f}, {2.0f, 1.0f}, {2.0f, 1.0f}});
  // With one file and three members there are four files to read. Erasing the metadata of two
  // members gives the "2 of 4" below, and the nest's own row is not counted.
  const std::vector<std::string> unread = {"nestfile:2:file:102", "nestfile:2:file:103"};
  for (const std::string& id : unread) s().file_preview_meta.erase(id);
  const auto waiting = send({"file:1", "nest:2"});
  ASSERT_EQ(waiting.code, "product_gui_runtime.rip_waits_for_listing") << waiting.message;
  EXPECT_EQ(waiting.status, 0);
  EXPECT_EQ(waiting.message,
            "RIP of a and 1 more waits until their files are read (2 of 4 read); Cancel in the RIP "
            "list stops it.");
  EXPECT_TRUE(pending().empty());
  // The check must not start while files are unread. It begins only once the wait has turned into
  // a send.
  EXPECT_FALSE(coordinator.guard_session.is_running());
  ASSERT_EQ(rip_job_state(s()).listing_waits.size(), 1u);
  const std::string job = rip_job_state(s()).listing_waits[0].job_id;
  // The row is looked up afresh at each call, because polling changes its detail and finally
  // removes it. A pointer kept from before could dangle.
  const auto row = [&] { return find_rip_queue_row(s(), job); };
  ASSERT_NE(row(), nullptr);
  EXPECT_EQ(row()->kind, "rip_job_listing");
  EXPECT_EQ(row()->title, "a and 1 more");
  EXPECT_EQ(row()->state, ryn::qtui::QueueItemState::waiting);
  EXPECT_TRUE(row()->busy);  // cancellable
  EXPECT_EQ(row()->detail, "Waiting for the files to be read: 2 of 4");
  for (const std::string& id : unread) EXPECT_TRUE(preview_metadata_pending(s(), id)) << id;

  // Sending just the nest is refused although the waiting batch also holds "file:1": one shared
  // row is enough for the batch to count as already waiting.
  const auto again = send({"nest:2"});
  EXPECT_EQ(again.code, "product_gui_runtime.rip_listing_wait_inflight");
  EXPECT_EQ(again.message,
            "RIP of Book already waits for its files to be read; Cancel in the RIP list stops it.");

  // Putting the metadata back stands for a finished read. Nothing moves until the waits are
  // polled, which the test does by hand.
  s().file_preview_meta[unread[0]] = meta_for(s().find_row(unread[0])->subtitle);
  poll_rip_listing_waits(s(), coordinator);
  ASSERT_NE(row(), nullptr);
  EXPECT_EQ(row()->detail, "Waiting for the files to be read: 3 of 4");
  EXPECT_TRUE(pending().empty());
  s().file_preview_meta[unread[1]] = meta_for(s().find_row(unread[1])->subtitle);
  // This poll finds all four files read, so it removes the wait and its list row and makes the
  // requests in the order first asked for.
  poll_rip_listing_waits(s(), coordinator);
  EXPECT_EQ(row(), nullptr);
  EXPECT_TRUE(rip_job_state(s()).listing_waits.empty());
  ASSERT_EQ(pending().size(), 2u);
  EXPECT_EQ(pending()[0].row_id, "file:1");
  EXPECT_EQ(pending()[1].row_id, "nest:2");
  EXPECT_EQ(admit().first, "");

  // Cancelled while it waits: nothing is sent once the file is read.
  pending().clear();
  // The member is made unread again, which gives the same nest a new wait with a job id of its
  // own.
  s().file_preview_meta.erase(unread[0]);
  ASSERT_EQ(send({"nest:2"}).code, "product_gui_runtime.rip_waits_for_listing");
  const std::string second = rip_job_state(s()).listing_waits.at(0).job_id;
  EXPECT_EQ(cancel_selected_rip_jobs(s(), coordinator, {second}).status, 0);
  EXPECT_TRUE(rip_job_state(s()).listing_waits.empty());
  EXPECT_EQ(find_rip_queue_row(s(), second), nullptr);
  const auto log = s().runtime_state.log_lines();
  EXPECT_NE(
      std::find(log.begin(), log.end(),
                "[INFO] RIP of Book cancelled before its files were read: nothing is ripped."),
      log.end());
  s().file_preview_meta[unread[0]] = meta_for(s().find_row(unread[0])->subtitle);
  // The read finishes after the cancellation. The poll must find no wait left to turn into a send.
  poll_rip_listing_waits(s(), coordinator);
  EXPECT_TRUE(pending().empty());
}

// A hot-folder job whose batch waits for its files to be read (a start's restored rows wait for
// their first reads) keeps its place in the hot folder's saved state while it waits: a kill then
// leaves it to be ripped at the next start. Cancelled, the wait holds it no more.
TEST_F(SendToRipTest, AHotFolderJobWaitingForItsFilesStaysInTheSavedState) {
  add_file("file:1", "a");
  s().file_preview_meta.erase("file:1");  // still being read
  ASSERT_EQ(send({"file:1"}).code, "product_gui_runtime.rip_waits_for_listing");
  HotFolderRuntime& hot = s().hotfolder_session.runtime;
  // Two intents are marked as being ripped, but only "file:1" has a wait behind it.
  for (const char* id : {"file:1", "file:9"}) {  // file:9: a job whose RIP ended failed
    ryn::HotFolderAutoRipIntent intent;
    intent.id = id;
    hot.ripping_intents.push_back(intent);
  }
  // Settling keeps an intent while its row's batch still waits and drops the others, so "file:9"
  // goes and "file:1" stays.
  settle_ripping_hotfolder_intents(s());
  ASSERT_EQ(hot.ripping_intents.size(), 1u);
  EXPECT_EQ(hot.ripping_intents[0].id, "file:1");
  // The stores are flushed before loading, because the next step reads the state back from disk.
  // The intent being ripped comes back there as a pending one.
  s().hotfolder_session.flush_stores();
  const ryn::HotFolderRuntimeState saved = ryn::load_hotfolder_runtime_state();
  ASSERT_EQ(saved.pending_intents.size(), 1u);
  EXPECT_EQ(saved.pending_intents[0].id, "file:1");

  const std::string job = rip_job_state(s()).listing_waits.at(0).job_id;
  EXPECT_EQ(cancel_selected_rip_jobs(s(), coordinator, {job}).status, 0);
  // Cancelling removes the wait, and the intent is let go at the next settling, which has to be
  // called here.
  settle_ripping_hotfolder_intents(s());
  EXPECT_TRUE(hot.ripping_intents.empty());
}

// One lost member is enough to refuse the whole nest, and the message names that member and not
// the nest's title.
TEST_F(SendToRipTest, DeletedNestMemberFailsTheSourceGuard) {
  add_nest("nest:2", "Shirts", {{2.0f, 1.0f}, {3.0f, 2.0f}});
  std::filesystem::remove(s().find_row("nestfile:2:file:102")->subtitle);
  ASSERT_EQ(send({"nest:2"}).status, 0);
  const auto [code, message] = admit();
  EXPECT_EQ(code, "product_gui_runtime.rip_source_guard_missing");
  EXPECT_EQ(message, "RIP source disappeared: Shirts_item2 (Source path no longer exists.)");
}

// Walks the mapping from check result to refusal: 2 is a lost source, 3 a changed one, and both 1
// and the unlisted value 7 fall to the missing-entry text. An empty detail leaves out the colon as
// well.
TEST_F(SendToRipTest, SourceGuardFailureTexts) {
  const struct {
    RowSourceCheck status;
    std::string detail;
    std::string code;
    std::string message;
  } cases[] = {
      {2, "a (x)", "product_gui_runtime.rip_source_guard_missing", "RIP source disappeared: a (x)"},
      {3, "b", "product_gui_runtime.rip_source_guard_drifted",
       "RIP source was replaced or updated: b"},
      {1, "", "product_gui_runtime.rip_source_guard_entry_missing",
       "RIP source entry is missing"},
      {7, "c", "product_gui_runtime.rip_source_guard_entry_missing",
       "RIP source entry is missing: c"},
  };
  for (const auto& c : cases) {
    const RipSourceGuardFailure failure = rip_source_guard_failure_result(c.status, c.detail);
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(failure.message, c.message);
  }
}

TEST_F(SendToRipTest, RowSourceCheckResultsAndLabels) {
  PreparationRow& row = add_file("file:1", "a");
  // The check is given a copy of the row. The identity it compares against is found in the
  // service's metadata under the row's id.
  const PreparationRow copy = row;
  std::string label;
  EXPECT_EQ(check_row_source_unchanged(s(), copy, &label), 0);
  EXPECT_EQ(label, "");
  std::filesystem::remove(copy.subtitle);
  EXPECT_EQ(check_row_source_unchanged(s(), copy, &label), 2);
  EXPECT_EQ(label, "a (Source path no longer exists.)");
  { std::ofstream(copy.subtitle) << "other and longer content"; }
  // The new content differs in length as well as in text, so the change does not depend on the
  // file's timestamp moving between two quick writes.
  EXPECT_EQ(check_row_source_unchanged(s(), copy, &label), 3);
  EXPECT_EQ(label, "a (Source content changed at the same path.)");
  // A source that cannot be probed names the probe's own reason.
  std::filesystem::remove(copy.subtitle);
  // The link's target does not exist, so the path itself is present but cannot be probed. This
  // counts as result 3 and not as a lost source, which would be 2.
  std::filesystem::create_symlink(copy.subtitle + ".gone", copy.subtitle);
  EXPECT_EQ(check_row_source_unchanged(s(), copy, &label), 3);
  EXPECT_EQ(label, "a (Source probe failed: No such file or directory)");
  s().file_preview_meta.erase("file:1");
  // Without metadata there is no recorded identity to compare with. The result is 1 and the label
  // is the bare title, with no reason in brackets.
  EXPECT_EQ(check_row_source_unchanged(s(), copy, &label), 1);
  EXPECT_EQ(label, "a");
}

TEST_F(SendToRipTest, AiUpscaleStillRunningRefusesTheSingleFile) {
  add_file("file:1", "a");
  // Indexing creates the state for the row. The reference stays in use below to move the same row
  // from running to finished.
  RuntimeAiUpscalePreviewState& upscale = s().ai_upscale_results["file:1"];
  upscale.enabled = true;
  upscale.running = true;
  const auto result = send({"file:1"});
  EXPECT_EQ(result.code, "product_gui_runtime.rip_source_resolve_failed");
  EXPECT_EQ(result.message, "RIP is waiting for AI upscale to finish.");
  // Finished without an upscaled picture: nothing to rip from.
  upscale.running = false;
  upscale.output_path = (home.path() / "missing.png").string();
  // The upscale no longer runs, but its output path names no file. The send refuses instead of
  // falling back to the original picture.
  EXPECT_EQ(send({"file:1"}).message, "AI upscale output is not available for RIP.");
  EXPECT_TRUE(pending().empty());
}

TEST_F(SendToRipTest, AutoCropNotReadyNamesTheRow) {
  // A row with processed effects and Auto Crop on waits for its analysis; a failed analysis
  // says why.
  add_file("file:1", "a");
  set_row_preview_effect(s(), "file:1", kHalftoneRows, true);
  s().preview_effect_settings["file:1"].settings.auto_crop_enabled = true;
  auto result = send({"file:1"});
  EXPECT_EQ(result.code, "product_gui_runtime.rip_auto_crop_not_ready");
  EXPECT_EQ(result.message,
            "a: Auto Crop is still preparing processed pixels. Wait for the preview to finish.");
  // A recorded failure replaces the text about waiting, while the code stays the same, so callers
  // see one condition with two explanations.
  preview_state(s()).auto_crop_failures["file:1"] = "the picture could not be read";
  result = send({"file:1"});
  EXPECT_EQ(result.code, "product_gui_runtime.rip_auto_crop_not_ready");
  EXPECT_EQ(result.message, "a: the picture could not be read");
  EXPECT_TRUE(pending().empty());
}

TEST_F(SendToRipTest, NestWithAnItemTooWideIsRefusedAndShowsItsUnplacedItem) {
  add_nest("nest:2", "Shirts", {{2.0f, 1.0f}, {40.0f, 30.0f}});
  // The send itself succeeds, because the nest is laid out only in the preparations. The unplaced
  // item appears at admission.
  ASSERT_EQ(send({"nest:2"}).status, 0);
  const auto [code, message] = admit();
  EXPECT_EQ(code, "product_gui_runtime.rip_layout_incomplete");
  EXPECT_EQ(message,
            "Nest 'Shirts' cannot be sent to RIP because 1 item does not fit the current sheet "
            "settings.");
  EXPECT_EQ(s().runtime_state.status_text(), message);
  EXPECT_EQ(s().find_row("nest:2")->unplaced_count, 1);
}

TEST_F(SendToRipTest, FitMessagePluralAndUntitled) {
  ProductGuiNestingPreviewCompletion layout;
  layout.layout.unplaced.resize(2);
  // The name in the summary is what follows the id's prefix, so "file:1_shirt" is counted as
  // "shirt".
  layout.layout.unplaced[0].id = "file:1_shirt";
  layout.layout.unplaced[1].id = "file:1_shirt";
  // Only the second copy has a reason. The summary counts both copies under one name and keeps the
  // reason that is not empty.
  layout.layout.unplaced[1].reason = "too wide";
  std::string message;
  EXPECT_FALSE(check_nest_fits_sheet_settings(layout, "Shirts", message));
  EXPECT_EQ(message,
            "Nest 'Shirts' cannot be sent to RIP because 2 items do not fit the current sheet "
            "settings.");
  EXPECT_FALSE(check_nest_fits_sheet_settings(layout, "", message));
  EXPECT_EQ(message.rfind("Selected nest cannot", 0), 0u);
  const UnplacedItemsSummary summary = summarize_unplaced_items(layout);
  EXPECT_EQ(summary.copies_by_name.at("shirt"), 2u);
  EXPECT_EQ(summary.text_by_name.at("shirt"), "too wide");
  // An empty layout has nothing unplaced and therefore fits. The message left by the earlier
  // refusals has to be cleared too.
  EXPECT_TRUE(check_nest_fits_sheet_settings({}, "Shirts", message));
  EXPECT_EQ(message, "");
}

TEST_F(SendToRipTest, SecondSendWhileTheCheckRunsIsRefusedAndTheFirstBatchStays) {
  add_file("file:1", "a");
  add_file("file:2", "b");
  HeldVerdict verdict;
  // The held verdict keeps the first check running for certain, so the second send meets it
  // without depending on timing.
  ASSERT_EQ(send({"file:1"}, verdict.stage()).status, 0);
  const auto second = send({"file:2"}, verdict.stage());
  EXPECT_EQ(second.code, "product_gui_runtime.pre_rip_guard_inflight");
  EXPECT_EQ(second.message, "Pre-RIP policy check is already running.");
  ASSERT_EQ(pending().size(), 1u);
  EXPECT_EQ(pending().front().row_id, "file:1");
  verdict.open();
  // The gate has to be opened before this wait, or the check would never end. The refused second
  // send has neither replaced nor extended the first batch, and nothing admits it here.
  coordinator.guard_session.shutdown();
  EXPECT_EQ(pending().size(), 1u);
}

// A job takes the single-file form only with one copy and one page. Two copies or two pages make
// it a job of laid-out sheets.
TEST_F(SendToRipTest, JobFormsFollowQuantityPagesAndOutputMode) {
  add_file("file:1", "a");
  add_file("file:2", "b", 2.0f, 1.0f, /*quantity=*/2);
  add_file("file:3", "c", 2.0f, 1.0f, 1, /*pages=*/2);
  ASSERT_EQ(send({"file:1", "file:2", "file:3"}).status, 0);
  ASSERT_EQ(pending().size(), 3u);
  const RuntimeRipJobRequest& single = pending()[0];
  EXPECT_TRUE(single.single_file);
  EXPECT_EQ(single.source_path, s().find_row("file:1")->subtitle);
  std::string extension;
  ASSERT_TRUE(s().rip_settings.effective_output_extension(single.job_settings.device, extension,
                                                          nullptr));
  EXPECT_EQ(single.output_extension, extension);
  // A single file has its full output path, extension included, as soon as it is sent. A sheet job
  // has a base path without an extension, checked after admission below.
  EXPECT_EQ(single.output_path, (home.path() / "out" / ("a" + extension)).string());
  EXPECT_FLOAT_EQ(single.print_width_in, 2.0f);
  EXPECT_FLOAT_EQ(single.print_height_in, 1.0f);
  EXPECT_FALSE(single.tcp_output);
  EXPECT_FALSE(pending()[1].single_file);
  EXPECT_FALSE(pending()[2].single_file);
  ASSERT_EQ(admit().first, "");
  EXPECT_EQ(pending()[1].output_base_path, (home.path() / "out" / "b").string());
}

TEST_F(SendToRipTest, SingleFileJobTakesTheProcessedPathButKeepsTheOriginalName) {
  add_file("file:1", "a");
  // Row id and entry id are the same here, because a plain file row keeps its processed state
  // under its own id.
  const std::string processed = make_processed_source("file:1", "file:1", "f00d.png");
  ASSERT_EQ(send({"file:1"}).status, 0);
  ASSERT_EQ(pending().size(), 1u);
  const RuntimeRipJobRequest& request = pending().front();
  EXPECT_TRUE(request.single_file);
  EXPECT_EQ(request.source_path, processed);
  std::string extension;
  ASSERT_TRUE(s().rip_settings.effective_output_extension(request.job_settings.device, extension,
                                                          nullptr));
  // The output is named after the row's title, "a", and not after the processed file, whose name
  // would mean nothing to the operator.
  EXPECT_EQ(request.output_path, (home.path() / "out" / ("a" + extension)).string());
  EXPECT_TRUE(request.sheets.empty());
}

TEST_F(SendToRipTest, TcpOutputPutsTheSingleFileInAPendingJobFolder) {
  ryn::RipSettings settings;
  settings.output_target = "tcp";
  settings.output_tcp_host = " printer.local ";
  settings.output_tcp_port = 9101;
  // The printer gets the device's own extension whatever File Output would use.
  settings.output_file_extension_mode = "custom";
  settings.output_file_custom_extension = "abc";
  // The service is rebuilt with these settings before the row is added, since rebuilding discards
  // the rows.
  make_service(settings);
  add_file("file:1", "a");
  ASSERT_EQ(send({"file:1"}).status, 0);
  const RuntimeRipJobRequest& request = pending().front();
  EXPECT_TRUE(request.tcp_output);
  EXPECT_TRUE(request.hoson_direct);
  // The host was entered with a space on either side, and the request has to carry it trimmed.
  EXPECT_EQ(request.tcp_host, "printer.local");
  EXPECT_EQ(request.tcp_port, 9101);
  EXPECT_TRUE(request.output_extension.empty());
  const std::filesystem::path out(request.output_path);
  // The path is checked from the inside out: a folder for this job, its parent
  // "ready_rip_outputs", and a file name that starts with the title and an underscore. The custom
  // "abc" extension must not reach it.
  EXPECT_EQ(out.parent_path().filename().string().rfind("pending_job_", 0), 0u);
  EXPECT_EQ(out.parent_path().parent_path().filename(), "ready_rip_outputs");
  EXPECT_EQ(out.filename().string().rfind("a_", 0), 0u);
  EXPECT_EQ(out.extension().string(), ".prt");
}

TEST_F(SendToRipTest, VectorNestRequestHasItemLabelsOff) {
  ryn::RipSettings settings;
  settings.sheet_annotations.item_labels_enabled = true;
  make_service(settings);
  add_nest("nest:2", "Shirts", {{2.0f, 1.0f}}, "vector");
  add_nest("nest:3", "Caps", {{2.0f, 1.0f}}, "box");
  const auto result = send({"nest:2", "nest:3"});
  ASSERT_EQ(result.status, 0) << result.message;
  ASSERT_EQ(pending().size(), 2u);
  // Each request carries its own settings, so labels can be off for the vector nest while the box
  // nest in the same batch keeps them.
  EXPECT_FALSE(pending()[0].rip_settings.sheet_annotations.item_labels_enabled);
  EXPECT_TRUE(pending()[1].rip_settings.sheet_annotations.item_labels_enabled);
}

TEST_F(SendToRipTest, ScaledRowCropRect) {
  add_file("file:1", "a");
  RuntimeFilePreviewMeta& meta = s().file_preview_meta["file:1"];
  meta.pixel_width = 1000;
  meta.pixel_height = 500;
  meta.crop = {10, 10, 100, 50};
  // The target is twice the source in both directions, so each number of the crop doubles: 10, 10,
  // 100, 50 becomes 20, 20, 200, 100.
  EXPECT_EQ(scaled_row_crop_rect(s(), "file:1", 2000, 1000, nullptr), (CropRect{20, 20, 200, 100}));
  EXPECT_EQ(scaled_row_crop_rect(s(), "file:1", 1000, 500, nullptr), (CropRect{10, 10, 100, 50}));
  // A target without a size gives an empty crop, and the scale is never applied to it.
  EXPECT_EQ(scaled_row_crop_rect(s(), "file:1", 0, 0, nullptr), (CropRect{}));
  // A crop beyond the target falls back to the processed crop, then to the whole image.
  meta.crop = {1000, 0, 10, 10};  // starts at the right edge: nothing is left in the target
  ProcessedSourceCropView entry;
  entry.crop_x = 5;
  entry.crop_y = 5;
  entry.crop_width = 10;
  entry.crop_height = 10;
  entry.image_width = 20;
  entry.image_height = 20;
  // The fallback crop is scaled from its own picture: 20 pixels to 40 is a factor of 2, so 5, 5,
  // 10, 10 becomes 10, 10, 20, 20.
  EXPECT_EQ(scaled_row_crop_rect(s(), "file:1", 40, 40, &entry), (CropRect{10, 10, 20, 20}));
  // A processed picture of zero width gives no scale, so its crop is passed over as well and the
  // full 40 x 40 target is used.
  entry.image_width = 0;
  EXPECT_EQ(scaled_row_crop_rect(s(), "file:1", 40, 40, &entry), (CropRect{0, 0, 40, 40}));
}

TEST_F(SendToRipTest, NestMemberUsesItsSourceRowsProcessedEntry) {
  add_nest("nest:2", "Shirts", {{2.0f, 1.0f}});
  // The member's crop in its source's pixels, cut the same way from the processed picture.
  s().file_preview_meta["nestfile:2:file:101"].crop = {0, 0, 100, 50};
  const std::string processed =
      make_processed_source("nestfile:2:file:101", "file:101", "processed.png");
  std::vector<ryn::Sheet> sheets(1);
  sheets[0].items.resize(2);
  sheets[0].items[0].source_id = "nestfile:2:file:101";
  sheets[0].items[0].image_path = "orig.png";
  // This item has no processed source. It is there to prove that the call leaves such items with
  // their own path.
  sheets[0].items[1].source_id = "file:999";
  sheets[0].items[1].image_path = "other.png";
  std::string error;
  ASSERT_TRUE(apply_processed_sources_to_layout(s(), sheets, error)) << error;
  EXPECT_EQ(sheets[0].items[0].image_path, processed);
  EXPECT_EQ(sheets[0].items[0].page_count, 1);
  // The member's picture is 200 x 100 pixels and its crop 100 x 50, half of each side. Half of the
  // 20 x 12 processed picture is 10 x 6.
  EXPECT_EQ(sheets[0].items[0].crop.width, 10u);
  EXPECT_EQ(sheets[0].items[0].crop.height, 6u);
  EXPECT_EQ(sheets[0].items[1].image_path, "other.png");
  // The source row's AI upscale, which its processed source is made from, still runs.
  s().ai_upscale_results["file:101"].enabled = true;
  s().ai_upscale_results["file:101"].running = true;
  // The first call has already rewritten this path, so it is set back before the failing call.
  sheets[0].items[0].image_path = "orig.png";
  EXPECT_FALSE(apply_processed_sources_to_layout(s(), sheets, error));
  EXPECT_EQ(error, "RIP is waiting for AI upscale to finish.");
}

TEST_F(SendToRipTest, SingleRowPreviewSheet) {
  add_file("file:1", "a", 10.0f, 12.0f);
  // A copy is taken because a later add_file may move the rows, and this one is used to the end of
  // the test.
  const PreparationRow row = *s().find_row("file:1");
  const auto sheets = build_rip_output_preview_sheets(s(), row);
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].id, "file:1:rip-output-preview");
  // The sheet keeps its full 23 in width around the 10 in picture, while its height is just the
  // picture's 12 in.
  EXPECT_DOUBLE_EQ(sheets[0].width_in, 23.0);
  EXPECT_DOUBLE_EQ(sheets[0].height_in, 12.0);
  ASSERT_EQ(sheets[0].items.size(), 1u);
  EXPECT_DOUBLE_EQ(sheets[0].items[0].width_in, 10.0);
  EXPECT_DOUBLE_EQ(sheets[0].items[0].height_in, 12.0);
  EXPECT_TRUE(sheets[0].labels.empty());

  // A sheet label takes room at the sheet's end; file-name labels stay off.
  s().rip_settings.sheet_annotations.sheet_label_enabled = true;
  const auto labelled = build_rip_output_preview_sheets(s(), row);
  ASSERT_EQ(labelled.size(), 1u);
  EXPECT_GT(labelled[0].height_in, 12.0);
  EXPECT_FALSE(labelled[0].labels.empty());
  s().rip_settings.sheet_annotations.item_labels_enabled = true;
  const auto with_item_labels = build_rip_output_preview_sheets(s(), row);
  ASSERT_EQ(with_item_labels.size(), 1u);
  // Turning item labels on adds neither a label nor any height to a single row's preview, which is
  // compared with the one that has only the sheet label.
  EXPECT_EQ(with_item_labels[0].labels.size(), labelled[0].labels.size());
  EXPECT_DOUBLE_EQ(with_item_labels[0].height_in, labelled[0].height_in);
  s().rip_settings.sheet_annotations = {};

  // Wider than the 23 in sheet but not than its height: shown turned, as the RIP prints it.
  add_file("file:2", "banner", 30.0f, 6.0f);
  const auto turned = build_rip_output_preview_sheets(s(), *s().find_row("file:2"));
  ASSERT_EQ(turned.size(), 1u);
  EXPECT_DOUBLE_EQ(turned[0].width_in, 23.0);
  EXPECT_DOUBLE_EQ(turned[0].height_in, 30.0);
  ASSERT_EQ(turned[0].items.size(), 1u);
  EXPECT_TRUE(turned[0].items[0].rotated);
  EXPECT_DOUBLE_EQ(turned[0].items[0].width_in, 6.0);
  EXPECT_DOUBLE_EQ(turned[0].items[0].height_in, 30.0);
  // The item's width and height are those after turning, 6 x 30 in, but the content width stays
  // that of the unturned picture. The left edge is (23 - 6) / 2 = 8.5 in.
  EXPECT_DOUBLE_EQ(turned[0].items[0].content_width_in, 30.0);
  EXPECT_DOUBLE_EQ(turned[0].items[0].x_in, 8.5);  // centred on the sheet

  PreparationRow unknown = row;
  unknown.id = "file:9";
  unknown.thumbnail = {};
  RuntimeFilePreviewMeta& unknown_meta = s().file_preview_meta["file:9"];
  // The row counts as read but has neither size nor thumbnail, so no sheet can be drawn. The
  // result is an empty list, not a sheet of zero size.
  unknown_meta.loaded = true;  // probed, but without a size
  EXPECT_TRUE(build_rip_output_preview_sheets(s(), unknown).empty());

  const auto chart = build_single_image_preview_sheets("/c/chart.tif", "chart", 0, 0, 8.0f, 10.0f);
  ASSERT_EQ(chart.size(), 1u);
  EXPECT_EQ(chart[0].id, "chart:wizard-rip-output-preview");
  // Unlike a row's preview, the sheet here is exactly as large as the image, 8 x 10 in, and not 23
  // in wide.
  EXPECT_DOUBLE_EQ(chart[0].width_in, 8.0);
  EXPECT_DOUBLE_EQ(chart[0].height_in, 10.0);
  EXPECT_TRUE(chart[0].labels.empty());
  EXPECT_EQ(chart[0].items.at(0).page_count, 1);
}

}  // namespace

namespace {

TEST_F(SendToRipTest, RelabelsTheSheetsOnShowAndClearsSingleSheets) {
  ryn::RipSettings settings;
  settings.sheet_annotations.sheet_label_enabled = true;
  settings.sheet_annotations.sheet_label_counter_enabled = true;
  settings.sheet_annotations.label_color_rgb = 0xAA2200;
  make_service(settings);
  // Places three sheets of one nest on show without any labels. The rebuild has to make the labels
  // from the sheets and the settings alone.
  for (int i = 0; i < 3; ++i) {
    ryn::qtui::PreviewSheet sheet;
    sheet.id = "nest:2#sheet" + std::to_string(i);
    sheet.title = "Shirts";
    sheet.width_in = 23.0;
    sheet.height_in = 10.0;
    ryn::qtui::PreviewSheetItem item;
    item.id = "file:1";
    item.title = "shirt";
    item.x_in = 1.0;
    item.y_in = 2.0;
    item.width_in = 4.0;
    item.height_in = 3.0;
    sheet.items.push_back(item);
    s().preview_sheets.edit().push_back(sheet);
  }
  s().preview_title = "Shirts";
  rebuild_rip_output_previews(s());
  const std::string counters[] = {"1 of 3", "2 of 3", "3 of 3"};
  for (int i = 0; i < 3; ++i) {
    const auto& labels = s().preview_sheets[static_cast<std::size_t>(i)].labels;
    ASSERT_FALSE(labels.empty()) << i;
    // A sheet may have several labels. One of them has to hold the counter, while the colour is
    // required of them all.
    bool counted = false;
    for (const auto& label : labels) {
      EXPECT_EQ(label.color_rgb, 0xAA2200u);
      counted = counted || label.text.find(counters[i]) != std::string::npos;
    }
    EXPECT_TRUE(counted) << labels.front().text;
  }
  // A new label colour relabels the sheets shown.
  s().rip_settings.sheet_annotations.label_color_rgb = 0x00CC44;
  rebuild_rip_output_previews(s());
  for (const auto& sheet : s().preview_sheets) {
    ASSERT_FALSE(sheet.labels.empty());
    // Every label has the new colour, so the rebuild replaces the former labels and does not add
    // to them.
    for (const auto& label : sheet.labels) EXPECT_EQ(label.color_rgb, 0x00CC44u);
  }
  ryn::qtui::PreviewSheet single;
  single.id = "file:1:single";
  single.width_in = 23.0;
  single.height_in = 5.0;
  // Two labels are planted on a lone sheet. Sheet labels are still switched on in the settings,
  // yet the rebuild has to clear these and make no new ones.
  single.labels.resize(2);
  s().preview_sheets = {single};
  rebuild_rip_output_previews(s());
  EXPECT_TRUE(s().preview_sheets[0].labels.empty());
}

}  // namespace
