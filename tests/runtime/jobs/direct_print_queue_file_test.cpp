// direct_print_queue.json: the saved object, what a restore keeps and refuses, the preview
// sheets of restored items and showing an item.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "runtime/core/product_qt_runtime_service.h"
#include "runtime/jobs/direct_print_queue.h"
#include "runtime/jobs/direct_print_queue_writer.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using nlohmann::json;
using ryn::qtui::QueueItemState;
using Strings = std::vector<std::string>;

// The tests compare this text in full, and one test uses its length to cut off the sentence
// appended after it, so it must match the program's wording exactly.
constexpr const char* kRestoredDetail = "Restored after QELVO closed; press Print to start this job.";
constexpr const char* kWaitingDetail = "Waiting in Direct Print queue.";
constexpr const char* kVanished = "The queued ready file is no longer available; transmission was not started.";

// The call inside is qualified because the member has the same name as the free function; an
// unqualified call would find the member and recurse without end.
struct QueueRestoreHooks : ProductQtRuntimeHooks {
  void restore_direct_print_queue(ProductQtRuntimeService& s) override { ryn::gui::runtime::restore_direct_print_queue(s); }
};

ryn::qtui::PreviewSheet sheet(const std::string& id) {
  ryn::qtui::PreviewSheet s;
  s.id = id;
  s.title = id;
  return s;
}

class QueueFile : public ::testing::Test {
 protected:
  // The temporary folder is declared before the environment override that takes its path, and both
  // stand before start() builds a service, so a service here reads and writes its queue under this
  // folder.
  qelvo_test::TempDir home{"qelvo_dpqueue"};
  qelvo_test::ScopedEnv env{"QELVO_CONFIG_HOME", home.path().string()};
  fs::path ready = home.path() / "QELVO" / "ready_rip_outputs";
  fs::path queue_file = ready / "direct_print_queue.json";
  // Copied into the service while it is constructed, so a test fills this map before it calls
  // start().
  std::map<std::string, RipOutputRecord> outputs;  // the RIP output records the queue finds

  // A service whose construction restores the queue file (after the RIP outputs given here).
  std::unique_ptr<ProductQtRuntimeService> start() {
    struct Hooks : QueueRestoreHooks {
      std::map<std::string, RipOutputRecord>* outputs = nullptr;
      void restore_rip_output_state(ProductQtRuntimeService& s) override { s.rip_outputs.records = *outputs; }
    };
    // The options share ownership of the hooks, while the map is reached through a plain pointer
    // to the fixture's member, which is there for the whole test. The fixed answer of 2 for the
    // hardware concurrency keeps the service independent of the machine the test runs on.
    auto hooks = std::make_shared<Hooks>();
    hooks->outputs = &outputs;
    ProductQtRuntimeServiceOptions options;
    options.hooks = hooks;
    options.hardware_concurrency = [] { return 2u; };
    return std::make_unique<ProductQtRuntimeService>(ryn::RipSettings{}, ryn::JobSettings{}, options);
  }
  void write_queue(const json& root) {
    fs::create_directories(ready);
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // service started next sees the whole file.
    std::ofstream(queue_file) << root.dump(1);
  }
  // The content is a dummy of three bytes; what counts is that the path exists, since a restored
  // item that still has to print is marked failed when its file is gone.
  std::string printer_file(const std::string& name) {
    fs::create_directories(home.path() / "out");
    const fs::path path = home.path() / "out" / name;
    std::ofstream(path) << "prt";
    return path.string();
  }
  // Picks log lines by the exact words "Direct Print queue". Warnings about a single job, which
  // begin with "Direct Print job", are not included, so the test that needs those searches the
  // full log.
  static Strings queue_lines(const ProductQtRuntimeService& s) {
    Strings lines;
    for (const std::string& line : s.runtime_state.log_lines()) {
      if (line.find("Direct Print queue") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  static Strings ids(const ProductQtRuntimeService& s) {
    Strings out;
    for (const DirectPrintQueueItem& item : s.direct_print_queue) out.push_back(item.id);
    return out;
  }
};

// A queued print item whose printer file exists; `extra` overrides or adds keys.
json print_entry(const std::string& id, std::uint64_t order, const std::string& path, json extra = json::object()) {
  json o = {{"kind", "print"}, {"id", id}, {"output_path", path}, {"order_index", order}, {"state_code", "queued"}};
  o.update(extra);
  return o;
}

// The length agrees with the distance: 1.5 m is 1500 mm. There is no output path, which a media
// feed item does not need.
json feed_entry(const std::string& id, std::uint64_t order, json extra = json::object()) {
  json o = {{"kind", "media_feed"},     {"id", id},       {"order_index", order},
            {"state_code", "queued"},  {"feed_distance_m", 1.5}, {"feed_speed_m_per_hour", 30.0},
            {"total_length_mm", 1500.0}};
  o.update(extra);
  return o;
}

TEST_F(QueueFile, SavesTheQueueObjectAndRestoresTheSameQueue) {
  auto service = start();
  const std::string sheet_file = printer_file("sheet.prt");
  DirectPrintQueueItem banded;
  banded.id = "direct:1";
  banded.source_output_id = "output:7";
  banded.title = "sheet.prt";
  banded.output_path = sheet_file;
  banded.detail = "Print region selected.";
  banded.region_enabled = true;
  banded.region_top_fraction = 0.25;
  banded.region_bottom_fraction = 0.75;
  banded.order_index = 1;
  DirectPrintQueueItem feed;
  feed.kind = DirectPrintQueueItemKind::media_feed;
  feed.id = "direct:2";
  feed.title = feed_job_title(1.5, 30.0);
  feed.feed_distance_m = 1.5;
  feed.feed_speed_m_per_hour = 30.0;
  feed.total_length_mm = 1500.0;
  feed.detail = kWaitingDetail;
  feed.order_index = 2;
  // Copied from the banded item, so the region has to be put back to the whole sheet, from 0.0 to
  // 1.0, or the copy would carry the band along.
  DirectPrintQueueItem done = banded;
  done.id = "direct:3";
  done.region_enabled = false;
  done.region_top_fraction = 0.0;
  done.region_bottom_fraction = 1.0;
  done.state_code = QueueItemState::completed;
  done.state_text = "Completed";
  done.detail = "Job completion and drained idle were confirmed.";
  done.passes_accepted = 12;
  done.passes_total = 12;
  done.completed_length_mm = 812.5;
  done.total_length_mm = 812.5;
  done.print_width_mm = 560.0;
  done.physical_progress_valid = true;
  done.order_index = 3;
  // The run's items: taken, printing, paused, cancelling.
  DirectPrintQueueItem taken = banded;
  taken.id = "direct:4";
  taken.region_enabled = false;
  taken.region_top_fraction = 0.0;
  taken.region_bottom_fraction = 1.0;
  taken.detail = "Starting.";
  // Taken by the run but not printing yet: the state is still the default one and only this flag
  // tells the item from a waiting one.
  taken.in_run = true;
  taken.order_index = 4;
  DirectPrintQueueItem printing = taken;
  printing.id = "direct:5";
  printing.in_run = false;
  printing.state_code = QueueItemState::running;
  printing.state_text = "Printing";
  printing.completed_length_mm = 100.0;
  printing.order_index = 5;
  DirectPrintQueueItem paused = printing;
  paused.id = "direct:6";
  // A paused job has the state ready, not one of its own. After a restart it has to come back as
  // waiting, like the running one.
  paused.state_code = QueueItemState::ready;
  paused.state_text = "Paused";
  paused.order_index = 6;
  DirectPrintQueueItem cancelling = printing;
  cancelling.id = "direct:7";
  cancelling.state_code = QueueItemState::cancelling;
  cancelling.state_text = "Cancelling";
  cancelling.order_index = 7;
  service->direct_print_queue = {banded, feed, done, taken, printing, paused, cancelling};
  service->next_direct_print_item_id = 8;
  service->next_direct_print_order = 8;
  service->direct_print_selected_id = "direct:2";
  service->direct_print_selected_ids = {"direct:2", "direct:1"};
  // A copy, because the service is destroyed before the restored queue is compared with it.
  const auto before = service->direct_print_queue;

  save_direct_print_queue(*service);

  // Saving only hands the queue over; the file may be read once this wait has returned.
  wait_for_direct_print_queue_save(*service);
  EXPECT_EQ(service->direct_print_queue.size(), before.size());
  EXPECT_TRUE(queue_lines(*service).empty());
  std::string text = qelvo_test::read_all(queue_file);
  // The temporary path differs from run to run, so it is replaced by a fixed mark before the
  // comparison. The loop ends because the mark does not contain the path.
  for (std::size_t at; (at = text.find(sheet_file)) != std::string::npos;) text.replace(at, sheet_file.size(), "@SHEET@");
  // The comparison covers the text byte for byte, including key order and indentation, so any
  // change to the saved format has to be made in the golden file too.
  EXPECT_EQ(text, qelvo_test::read_all(fs::path(QELVO_TEST_DATA_DIR) / ".." / "runtime" / "jobs" / "data" /
                                      "direct_print_queue.golden.json"));

  // The first service is destroyed before the second is built, so the queue can come only from the
  // file.
  service.reset();
  service = start();
  const auto& after = service->direct_print_queue;
  ASSERT_EQ(ids(*service), (Strings{"direct:1", "direct:2", "direct:3", "direct:4", "direct:5", "direct:6", "direct:7"}));
  EXPECT_EQ(service->direct_print_selected_ids, (Strings{"direct:2", "direct:1"}));
  EXPECT_EQ(service->direct_print_selected_id, "direct:2");
  // Seven items with ids and orders 1 to 7 leave 8 as the next free value of both counters.
  EXPECT_EQ(service->next_direct_print_item_id, 8u);
  EXPECT_EQ(service->next_direct_print_order, 8u);
  // Just the first three items are expected back unchanged. The other four belonged to a run and
  // are checked separately below.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(before[i].id);
    EXPECT_EQ(after[i].kind, before[i].kind);
    EXPECT_EQ(after[i].title, before[i].title);
    EXPECT_EQ(after[i].source_output_id, before[i].source_output_id);
    EXPECT_EQ(after[i].output_path, before[i].output_path);
    EXPECT_EQ(after[i].state_code, before[i].state_code);
    EXPECT_EQ(after[i].state_text, before[i].state_text);
    EXPECT_EQ(after[i].passes_accepted, before[i].passes_accepted);
    EXPECT_EQ(after[i].completed_length_mm, before[i].completed_length_mm);
    EXPECT_EQ(after[i].print_width_mm, before[i].print_width_mm);
    EXPECT_EQ(after[i].feed_distance_m, before[i].feed_distance_m);
    EXPECT_EQ(after[i].feed_speed_m_per_hour, before[i].feed_speed_m_per_hour);
    EXPECT_EQ(after[i].region_enabled, before[i].region_enabled);
    EXPECT_EQ(after[i].region_top_fraction, before[i].region_top_fraction);
    EXPECT_EQ(after[i].region_bottom_fraction, before[i].region_bottom_fraction);
  }
  // A queued item waits again; the run's items come back waiting and say why.
  EXPECT_EQ(after[0].detail, kWaitingDetail);
  // A completed item keeps its own detail; the text about waiting is for items that still have to
  // print.
  EXPECT_EQ(after[2].detail, before[2].detail);
  for (std::size_t i = 3; i < after.size(); ++i) {
    SCOPED_TRACE(after[i].id);
    EXPECT_EQ(after[i].state_code, QueueItemState::queued);
    EXPECT_EQ(after[i].state_text, "Waiting");
    EXPECT_EQ(after[i].detail, kRestoredDetail);
    // The saved 100 mm of the interrupted items is dropped, since printing them again starts from
    // the beginning.
    EXPECT_EQ(after[i].completed_length_mm, 0.0);
    EXPECT_FALSE(after[i].in_run);
  }
  EXPECT_FALSE(service->direct_print_queue_run_active);
  EXPECT_EQ(queue_lines(*service), (Strings{"[INFO] Restored 7 Direct Print queue job(s); printing remains stopped."}));
}

// Covers files from which nothing can be taken. The version has to be the number 2 and not the
// text "2", the root an object and the items an array; a file that is simply absent is not an
// error and logs nothing.
TEST_F(QueueFile, UnreadableFilesLeaveTheQueueEmptyAndAreKept) {
  struct Case {
    const char* name;
    std::string text;  // none: no file
    std::string line;  // empty: no line
  };
  const std::string prefix = "[WARN] Direct Print queue was not restored: ";
  const Case cases[] = {
      {"no file", "", ""},
      {"version 3", R"({"version": 3, "items": []})", prefix + "unsupported state format."},
      {"no version", R"({"items": []})", prefix + "unsupported state format."},
      {"version as text", R"({"version": "2", "items": []})", prefix + "unsupported state format."},
      {"not an object", R"([1, 2])", prefix + "unsupported state format."},
      {"items not an array", R"({"version": 2, "items": {"a": 1}})", prefix + "invalid item list."},
      {"not JSON", "{\"version\": 2,", "with its place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Also clears the copy set aside by the case before, so that the count of one below belongs to
    // this case alone.
    if (fs::exists(ready)) fs::remove_all(ready);
    if (!c.text.empty()) {
      fs::create_directories(ready);
      std::ofstream(queue_file) << c.text;
    }
    auto service = start();
    EXPECT_TRUE(service->direct_print_queue.empty());
    EXPECT_TRUE(service->direct_print_selected_ids.empty());
    EXPECT_TRUE(service->direct_print_selected_id.empty());
    const Strings lines = queue_lines(*service);
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    // Two lines are expected, the reason first and then where the file went.
    ASSERT_EQ(lines.size(), 2u);
    if (c.line == "with its place") {
      // The text {"version": 2, is 14 characters long, so the parser runs out of input at byte
      // offset 14. Offsets count from 0 and columns from 1, which makes it column 15.
      EXPECT_EQ(lines[0], prefix + "Cannot parse JSON: " + queue_file.string() + " at line 1, column 15, byte offset 14");
    } else {
      EXPECT_EQ(lines[0], c.line);
    }
    // Nothing of it was taken: the file is set aside whole, out of the next start's way.
    const std::vector<fs::path> copies = qelvo_test::kept_unreadable_copies(queue_file);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(lines[1], "[WARN] The Direct Print queue file could not be restored; it was set aside as " +
                            copies[0].string() + ", and the Direct Print queue starts empty.");
    // The file is moved and not copied: its old path is free again, so the save that follows
    // cannot write over the only record of the earlier queue.
    EXPECT_FALSE(fs::exists(queue_file));
    EXPECT_EQ(qelvo_test::read_all(copies[0]), c.text);
    save_direct_print_queue(*service);
    wait_for_direct_print_queue_save(*service);
    EXPECT_EQ(qelvo_test::read_all(copies[0]), c.text);
  }
}

// Items are judged one at a time, so a wrong field costs just the item that has it. In the warning
// items count from 1 in file order, and the id is added in parentheses where it can be read, which
// is why the item with a numeric id is named as "item 3" alone.
TEST_F(QueueFile, OneBadItemLeavesTheOthersAndNamesItsField) {
  const std::string file = printer_file("a.prt");
  struct Case {
    const char* name;
    json root;
    Strings kept;
    Strings lines;  // every line but the last, which names the kept copy
  };
  const auto restored = [](int n) {
    return "[INFO] Restored " + std::to_string(n) + " Direct Print queue job(s); printing remains stopped.";
  };
  const Case cases[] = {
      {"a title that is a number",
       {{"version", 2},
        {"items", {print_entry("direct:1", 1, file), print_entry("direct:2", 2, file, {{"title", 5}}),
                   feed_entry("direct:3", 3)}}},
       {"direct:1", "direct:3"},
       {restored(2),
        "[WARN] Rejected 1 invalid persisted Direct Print queue item(s): item 2 (direct:2): key 'title' has the "
        "wrong type."}},
      {"a counter that is a fraction out of range and an id that is a number",
       {{"version", 2},
        {"items", {print_entry("direct:1", 1, file, {{"passes_total", 1e12}}), feed_entry("direct:2", 2),
                   print_entry("direct:3", 3, file, {{"id", 3}})}}},
       {"direct:2"},
       {restored(1),
        "[WARN] Rejected 2 invalid persisted Direct Print queue item(s): item 1 (direct:1): key 'passes_total' is "
        "out of range; item 3: key 'id' has the wrong type."}},
      {"a selection and a counter of the wrong kind",
       {{"version", 2}, {"selected_id", json::array()}, {"next_order", "x"}, {"items", {feed_entry("direct:1", 1)}}},
       {"direct:1"},
       {"[WARN] Direct Print queue file: key 'next_order' has the wrong type; it was not restored.",
        "[WARN] Direct Print queue file: key 'selected_id' has the wrong type; it was not restored.", restored(1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (fs::exists(ready)) fs::remove_all(ready);
    write_queue(c.root);
    // Read before the service starts, because the restore soon replaces the file with one that
    // holds the accepted items.
    const std::string original = qelvo_test::read_all(queue_file);
    auto service = start();
    EXPECT_EQ(ids(*service), c.kept);
    const std::vector<fs::path> copies = qelvo_test::kept_unreadable_copies(queue_file);
    ASSERT_EQ(copies.size(), 1u);
    // The closing line names the kept copy, whose path is known only after the start, so it is
    // added here and not in the table.
    Strings expected = c.lines;
    expected.push_back("[WARN] The Direct Print queue file could not be restored whole; it was kept as " +
                       copies[0].string() + ".");
    EXPECT_EQ(queue_lines(*service), expected);
    // What was restored is saved at once; the kept file still holds every item.
    wait_for_direct_print_queue_save(*service);
    EXPECT_EQ(qelvo_test::read_all(copies[0]), original);
    // The new file holds just the accepted items, so from here on the kept copy is the only place
    // where the refused ones can be found.
    EXPECT_EQ(json::parse(qelvo_test::read_all(queue_file))["items"].size(), c.kept.size());
  }
}

TEST_F(QueueFile, BadElementsAreRejectedAndCounted) {
  const std::string file = printer_file("a.prt");
  struct Case {
    const char* name;
    json items;
    Strings kept;  // ids in queue order
    // Most cases use the current format. One sets 1, in which the kind key is ignored and every
    // item is read as a print item, so a feed without a path is refused and an item of kind
    // "anything" is kept.
    int version = 2;
  };
  // Some edges in the table: a region needs its top strictly above its bottom, so 0.25 to 0.25 is
  // refused even while the region is off. State tokens are case sensitive, so "Queued" is refused.
  // Orders 9, 4, 9, 2 come out as 2, 4, 9, 9, and the two nines keep their file order.
  const Case cases[] = {
      {"not an object", {1, "x", print_entry("direct:1", 1, file)}, {"direct:1"}},
      {"unknown kind", {print_entry("direct:1", 1, file, {{"kind", "roll"}}), feed_entry("direct:2", 2)}, {"direct:2"}},
      {"empty id, print item without a path",
       {print_entry("", 1, file), print_entry("direct:2", 2, ""), feed_entry("direct:3", 3, {{"output_path", ""}})},
       {"direct:3"}},
      {"order index 0 or missing",
       {print_entry("direct:1", 0, file), [&] {
          // The helper always writes an order index, so the key is erased afterwards to give an
          // item without one.
          json o = print_entry("direct:2", 5, file);
          o.erase("order_index");
          return o;
        }(), print_entry("direct:3", 3, file)},
       {"direct:3"}},
      {"duplicate ids", {print_entry("direct:1", 1, file), feed_entry("direct:1", 2)}, {"direct:1"}},
      {"an id claimed by an element refused for its state",
       {print_entry("direct:1", 1, file, {{"state_code", "sending"}}), print_entry("direct:1", 2, file)},
       {}},
      {"refused and unknown state tokens",
       {print_entry("direct:1", 1, file, {{"state_code", "waiting"}}),
        print_entry("direct:2", 2, file, {{"state_code", "sending"}}),
        print_entry("direct:3", 3, file, {{"state_code", "partially_sent"}}),
        print_entry("direct:4", 4, file, {{"state_code", "unknown"}}),
        print_entry("direct:5", 5, file, {{"state_code", "Queued"}}),
        [&] {
          // The same for the state: a missing state_code is refused and is not taken as queued.
          json o = print_entry("direct:6", 6, file);
          o.erase("state_code");
          return o;
        }(),
        print_entry("direct:7", 7, file, {{"state_code", "sent"}})},
       {"direct:7"}},
      {"Feed Job values not above 0",
       {feed_entry("direct:1", 1, {{"feed_distance_m", 0.0}}), feed_entry("direct:2", 2, {{"feed_speed_m_per_hour", -30.0}}),
        feed_entry("direct:3", 3)},
       {"direct:3"}},
      {"invalid regions",
       {print_entry("direct:1", 1, file, {{"region_top_fraction", 0.25}, {"region_bottom_fraction", 0.25}}),
        print_entry("direct:2", 2, file, {{"region_top_fraction", -0.1}}),
        print_entry("direct:3", 3, file, {{"region_bottom_fraction", 1.5}}),
        // Disabled, but still not a band: refused all the same.
        print_entry("direct:4", 4, file, {{"region_enabled", false}, {"region_top_fraction", 0.8}, {"region_bottom_fraction", 0.2}}),
        print_entry("direct:5", 5, file, {{"region_top_fraction", 0.2}, {"region_bottom_fraction", 0.8}})},
       {"direct:5"}},
      {"a version-1 Feed Job is a print item without a path",
       {feed_entry("direct:1", 1), print_entry("direct:2", 2, file, {{"kind", "anything"}})},
       {"direct:2"},
       1},
      {"sorted by order index, equal keys in file order",
       {print_entry("direct:1", 9, file), feed_entry("direct:2", 4), print_entry("direct:3", 9, file), feed_entry("direct:4", 2)},
       {"direct:4", "direct:2", "direct:1", "direct:3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_queue({{"version", c.version}, {"items", c.items}});
    auto service = start();
    EXPECT_EQ(ids(*service), c.kept);
    Strings expected;
    // With nothing accepted there is no line about restored jobs, not even one with a count of 0.
    if (!c.kept.empty()) {
      expected.push_back("[INFO] Restored " + std::to_string(c.kept.size()) +
                         " Direct Print queue job(s); printing remains stopped.");
    }
    // Each element is either kept or refused, duplicates included, so the difference is the number
    // the warning has to give.
    const std::size_t refused = c.items.size() - c.kept.size();
    const std::string rejected = "[WARN] Rejected " + std::to_string(refused) + " invalid persisted Direct Print queue item(s): ";
    // The elements left out are named in one line with their count, and the file is kept beside
    // itself.
    Strings counted;
    std::size_t named = 0;
    for (const std::string& line : queue_lines(*service)) {
      if (line.rfind(rejected, 0) == 0) {
        // The first three, and how many more the log file names.
        named = static_cast<std::size_t>(std::count(line.begin(), line.end(), ';')) + 1;
        // Reasons are joined by semicolons, so their number is the semicolons plus one. Beyond
        // three the tail "N more" adds a semicolon of its own. With six refused, three reasons and
        // the tail hold three semicolons, which gives 4, and the decrement brings it back to the
        // three really named.
        if (refused > 3) {
          EXPECT_NE(line.find("; " + std::to_string(refused - 3) + " more are named in the log file."),
                    std::string::npos)
              << line;
          --named;
        }
      } else if (line.find("could not be restored") == std::string::npos) {
        // Whatever is neither the rejection nor the note about the kept file is collected, so an
        // unexpected extra line makes the comparison below fail.
        counted.push_back(line);
      }
    }
    EXPECT_EQ(counted, expected);
    EXPECT_EQ(named, std::min<std::size_t>(refused, 3));
    EXPECT_EQ(qelvo_test::kept_unreadable_copies(queue_file).size(), refused != 0 ? 1u : 0u);
    // A restore may have started a save of its own. It has to finish before the folder is removed,
    // or the write could meet a folder that is disappearing.
    wait_for_direct_print_queue_save(*service);
    fs::remove_all(ready);
  }
}

// One file mixes items that must be reset, failed or left alone, together with counters and a
// selection that do not fit them, and the checks below follow each item through the restore.
TEST_F(QueueFile, RestoredItemsSettleTheirStateRegionCountersAndSelection) {
  const std::string file = printer_file("a.prt");
  const std::string gone = (home.path() / "out" / "gone.prt").string();
  const json progress = {{"passes_accepted", 3},       {"passes_total", 9},     {"completed_length_mm", 40.0},
                         {"total_length_mm", 120.0},  {"print_width_mm", 500}, {"physical_progress_valid", true}};
  json waiting = print_entry("direct:1", 2, file, progress);
  waiting.update({{"state", "Printing"}, {"detail", "Printing."}});
  // Running with 3 of 9 passes accepted, which the restored detail has to report as 33%. The
  // counters themselves go back to 0.
  json interrupted = print_entry("direct:2", 3, file, progress);
  interrupted["state_code"] = "running";
  // This job would have come back as waiting, but its file is gone, so it turns into a failed one
  // and says why.
  json vanished = print_entry("direct:3", 4, gone, {{"state_code", "cancelling"}});
  json band = print_entry("direct:4", 5, file, {{"region_enabled", true}, {"region_top_fraction", 0.5},
                                                {"detail", "Print region selected."}});
  // A top of 1e-10 with a bottom of 1.0 is as good as the whole sheet, so the region is switched
  // off and its bounds become exactly 0.0 and 1.0. The detail that spoke of a region is replaced
  // as well, although the job is completed.
  json whole = print_entry("direct:5", 6, file,
                           {{"state_code", "completed"}, {"state", "Completed"}, {"region_enabled", true},
                            {"region_top_fraction", 1e-10}, {"region_bottom_fraction", 1.0},
                            {"detail", "Print region selected."}});
  // Its file is missing too, but the job had already failed, so it keeps its own reason and does
  // not get the one about the vanished file.
  json failed = print_entry("direct:6", 7, gone, {{"state_code", "failed"}, {"detail", "Printer refused."}});
  write_queue({{"version", 2},
               {"next_item_id", 3},
               {"next_order", 2},
               {"selected_id", "direct:6"},
               {"selected_ids", {"direct:99", "direct:4", 7, "direct:4"}},
               {"items", {waiting, interrupted, vanished, band, whole, failed}}});
  auto service = start();
  const auto& q = service->direct_print_queue;
  ASSERT_EQ(q.size(), 6u);
  EXPECT_EQ(q[0].state_text, "Waiting");
  EXPECT_EQ(q[0].detail, kWaitingDetail);
  for (const DirectPrintQueueItem* item : {&q[0], &q[1]}) {
    EXPECT_EQ(item->state_code, QueueItemState::queued);
    EXPECT_EQ(item->passes_accepted, 0u);
    EXPECT_EQ(item->passes_total, 0u);
    EXPECT_EQ(item->completed_length_mm, 0.0);
    EXPECT_EQ(item->total_length_mm, 0.0);
    EXPECT_EQ(item->print_width_mm, 0.0);
    EXPECT_FALSE(item->physical_progress_valid);
  }
  EXPECT_EQ(q[1].detail, std::string(kRestoredDetail) +
                             " When QELVO closed, at least 3 of its 9 passes (33%) had reached the printer: the sheet "
                             "may be partly printed, so check it before printing it again.");
  EXPECT_EQ(q[2].state_code, QueueItemState::failed);
  EXPECT_EQ(q[2].state_text, "Failed");
  EXPECT_EQ(q[2].detail, kVanished);
  EXPECT_TRUE(q[3].region_enabled);
  EXPECT_EQ(q[3].region_top_fraction, 0.5);
  EXPECT_FALSE(q[4].region_enabled);
  EXPECT_EQ(q[4].region_top_fraction, 0.0);
  EXPECT_EQ(q[4].region_bottom_fraction, 1.0);
  EXPECT_EQ(q[4].detail, kWaitingDetail);
  EXPECT_EQ(q[4].state_code, QueueItemState::completed);
  EXPECT_EQ(q[5].state_code, QueueItemState::failed);
  EXPECT_EQ(q[5].state_text, "Failed");  // the label of the state when "state" is missing
  EXPECT_EQ(q[5].detail, "Printer refused.");
  // The counters never go below what the items need; the selection keeps only the existing item,
  // once, and "selected_id" is not used when the list yields one.
  EXPECT_EQ(service->next_direct_print_item_id, 3u);
  // The file says 2, but the highest restored order is 7, so the counter is raised to 8. A new job
  // therefore sorts after the restored ones and does not share an order with any of them.
  EXPECT_EQ(service->next_direct_print_order, 8u);
  EXPECT_EQ(service->direct_print_selected_ids, Strings{"direct:4"});
  EXPECT_EQ(service->direct_print_selected_id, "direct:4");
  EXPECT_FALSE(service->direct_print_queue_run_active);
  EXPECT_FALSE(service->direct_print_run_follows_selection);
  EXPECT_EQ(service->direct_print_resume_order, 0u);

  // "selected_id" stands in when the list names nothing.
  service.reset();
  write_queue({{"version", 2}, {"selected_id", "direct:6"}, {"selected_ids", {"direct:99"}}, {"items", {failed}}});
  service = start();
  EXPECT_EQ(service->direct_print_selected_ids, Strings{"direct:6"});
  // The file has no next_item_id this time, and the counter starts from 1.
  EXPECT_EQ(service->next_direct_print_item_id, 1u);
  EXPECT_EQ(service->next_direct_print_order, 8u);
}

TEST_F(QueueFile, RestoredPrintItemsTakeTheirSheetsAndShowingAnItemFillsThePreview) {
  const std::string a = printer_file("a.prt");
  const std::string b = printer_file("b.prt");
  RipOutputRecord per_file;
  // Two paths and two sheets pair up by position, so an item takes the one sheet that belongs to
  // its own path.
  per_file.output_paths = {a, b};
  per_file.preview_sheets = {sheet("sheet-a"), sheet("sheet-b")};
  RipOutputRecord shared;
  shared.output_paths = {a, b};
  // Three sheets for two paths cannot be paired, so an item of this record gets all three.
  shared.preview_sheets = {sheet("one"), sheet("two"), sheet("three")};
  outputs = {{"output:1", per_file}, {"output:2", shared}};
  write_queue({{"version", 2},
               {"selected_ids", {"direct:2"}},
               {"items",
                {print_entry("direct:1", 1, a, {{"source_output_id", "output:1"}, {"title", "A"}}),
                 print_entry("direct:2", 2, b, {{"source_output_id", "output:1"}, {"title", "B"}}),
                 print_entry("direct:3", 3, b, {{"source_output_id", "output:2"}}),
                 print_entry("direct:4", 4, b, {{"source_output_id", "output:9"}}),
                 feed_entry("direct:5", 5, {{"title", "Feed Job 1.500 m @ 30.000 m/h"}})}}});
  auto service = start();
  const auto sheet_ids = [](const std::vector<ryn::qtui::PreviewSheet>& sheets) {
    Strings out;
    for (const auto& s : sheets) out.push_back(s.id);
    return out;
  };
  const auto& q = service->direct_print_queue;
  ASSERT_EQ(q.size(), 5u);
  EXPECT_EQ(sheet_ids(q[0].preview_sheets), Strings{"sheet-a"});
  EXPECT_EQ(sheet_ids(q[1].preview_sheets), Strings{"sheet-b"});
  EXPECT_EQ(sheet_ids(q[2].preview_sheets), (Strings{"one", "two", "three"}));
  // The record output:9 does not exist. The item stays in the queue and simply has no sheets.
  EXPECT_TRUE(q[3].preview_sheets.empty());
  // The restored selection is shown.
  EXPECT_EQ(sheet_ids(service->preview_sheets), Strings{"sheet-b"});
  EXPECT_EQ(service->preview_title, "B");

  // A nesting preview is marked as pending first, to show that a queue item put on display cancels
  // it. Otherwise it could still replace the sheets just shown.
  service->nesting_preview_pending = true;
  service->nesting_preview_row_id = "nest:4";
  // With false only the current item changes; the list of selected ids stays as it was.
  show_direct_print_queue_item(*service, q[0], false);
  EXPECT_EQ(sheet_ids(service->preview_sheets), Strings{"sheet-a"});
  EXPECT_EQ(service->preview_title, "A");
  EXPECT_EQ(service->direct_print_selected_id, "direct:1");
  EXPECT_EQ(service->direct_print_selected_ids, Strings{"direct:2"});  // not select_only
  EXPECT_FALSE(service->nesting_preview_pending);
  EXPECT_TRUE(service->nesting_preview_row_id.empty());
  EXPECT_TRUE(service->runtime_state.has_preview_sheets);
  EXPECT_EQ(service->runtime_state.snapshot_preview_title, "A");

  DirectPrintQueueItem feed = q[4];
  // A Feed Job prints nothing, so even sheets placed on it by hand must not reach the preview.
  feed.preview_sheets = {sheet("never")};
  // With true the list of selected ids shrinks to this one item.
  show_direct_print_queue_item(*service, feed, true);
  EXPECT_TRUE(service->preview_sheets.empty());
  EXPECT_EQ(service->preview_title, "Feed Job 1.500 m @ 30.000 m/h");
  EXPECT_EQ(service->direct_print_selected_ids, Strings{"direct:5"});
  EXPECT_FALSE(service->runtime_state.has_preview_sheets);
}

TEST_F(QueueFile, ASaveThatCannotCreateItsFolderKeepsTheQueue) {
  auto service = start();
  DirectPrintQueueItem feed;
  feed.kind = DirectPrintQueueItemKind::media_feed;
  feed.id = "direct:1";
  feed.order_index = 1;
  service->direct_print_queue = {feed};
  // The folder is replaced by a plain file of the same name, so the writer can neither create the
  // folder nor put a file inside it. This is done after the start, so the service itself comes up
  // normally.
  fs::remove_all(ready);
  std::ofstream(ready) << "a file where the folder belongs";
  save_direct_print_queue(*service);
  wait_for_direct_print_queue_save(*service);
  ASSERT_EQ(service->direct_print_queue.size(), 1u);
  EXPECT_EQ(service->direct_print_queue[0].id, "direct:1");
  const Strings lines = queue_lines(*service);
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix = "[WARN] Direct Print queue could not be persisted: ";
  // Only the fixed beginning is compared, since the reason after it comes from the failed file
  // operation; the size check then makes sure that some reason is given.
  EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  EXPECT_GT(lines[0].size(), prefix.size());
  EXPECT_TRUE(fs::is_regular_file(ready));
}

// A raw byte that is not UTF-8 is read by the escape rule; a number too large for a double loses
// only its item, or only its key of the file's own. Each is named with its place.
TEST_F(QueueFile, ABadByteOrNumberLosesOnlyItsItem) {
  const std::string file = printer_file("a.prt");
  // The text is put together by hand so that line breaks fall at known places. The number 1e999
  // has to be written as text because no double can hold it, and the title starts as a placeholder
  // because dump() throws on a string that is not valid UTF-8.
  const std::string text = "{\"version\": 2, \"next_order\": 1e999,\n \"items\": [\n  " +
                           print_entry("direct:1", 1, file, {{"title", "PLACEHOLDER"}}).dump() + ",\n  " +
                           print_entry("direct:2", 2, file, {{"passes_total", 7}}).dump() + ",\n  " +
                           feed_entry("direct:3", 3).dump() + "]}";
  std::string damaged = text;
  // The count 11 is the length of the placeholder. The new title has the single byte 0xE9, which
  // is not a complete UTF-8 sequence when followed by a dot.
  damaged.replace(damaged.find("PLACEHOLDER"), 11, "caf\xE9.prt");
  // The 16 characters are the quoted key, the colon and the digit 7. They are found because dump()
  // without an indent puts no space after the colon.
  damaged.replace(damaged.find("\"passes_total\":7"), 16, "\"passes_total\":1e999999");
  // Works out the place the log has to name, with line and column counted from 1 and the offset
  // from 0. For 1e999 the offset is 29 on the first line: rfind finds no line break, npos + 1
  // wraps to 0 as the line start, and the column is 30.
  const auto place = [&](const std::string& needle) {
    const std::size_t offset = damaged.find(needle);
    const std::size_t line_start = damaged.rfind('\n', offset) + 1;
    return "line " + std::to_string(std::count(damaged.begin(), damaged.begin() + static_cast<long>(offset), '\n') + 1) +
           ", column " + std::to_string(offset - line_start + 1) + ", byte offset " + std::to_string(offset);
  };
  fs::create_directories(ready);
  std::ofstream(queue_file, std::ios::binary) << damaged;
  auto service = start();
  EXPECT_EQ(ids(*service), (Strings{"direct:1", "direct:3"}));
  // The byte is kept as it stands and is neither replaced nor converted, so the title has the same
  // bytes as the file.
  EXPECT_EQ(service->direct_print_queue[0].title, "caf\xE9.prt");
  // The unusable next_order is ignored; the highest restored order is 3, which makes the next one
  // 4.
  EXPECT_EQ(service->next_direct_print_order, 4u);  // the default and the items' orders stand
  const std::vector<fs::path> copies = qelvo_test::kept_unreadable_copies(queue_file);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(queue_lines(*service),
            (Strings{"[WARN] Direct Print queue file key 'next_order' holds a number out of range (1e999) at " +
                         place("1e999,") + "; the value was left out.",
                     "[INFO] Restored 2 Direct Print queue job(s); printing remains stopped.",
                     "[WARN] Rejected 1 invalid persisted Direct Print queue item(s): item 2 (direct:2): key "
                     "'passes_total' holds a number out of range (1e999999) at " + place("1e999999") + ".",
                     "[WARN] Direct Print queue: 1 text(s) held bytes that are not UTF-8: item 1 (direct:1): key "
                     "'title' holds a byte that is not UTF-8 (0xE9) at " + place("\xE9") + ", read as that byte.",
                     "[WARN] The Direct Print queue file could not be restored whole; it was kept as " +
                         copies[0].string() + "."}));
  // The kept copy has the damaged bytes unchanged, including the number and the byte that the
  // parser could not take.
  EXPECT_EQ(qelvo_test::read_all(copies[0]), damaged);
}

// The file exists and cannot be read nor copied (a folder in its place; mode 000 for an ordinary
// user): no save goes over it. The session's saves go beside it, named in the log.
TEST_F(QueueFile, AFileThatCannotBeReadIsNeverWrittenOver) {
  const std::string at = queue_file.string();
  std::vector<std::pair<std::string, bool>> cases = {{"Path is not a regular file: " + at, true}};
  // Permission bits do not stop root from opening a file, so as root this case would not fail to
  // read and is left out.
  if (::geteuid() != 0) cases.push_back({"Cannot open file: " + at + ": Permission denied", false});
  const std::string stored = json{{"version", 2}, {"items", {feed_entry("direct:1", 1)}}}.dump();
  for (const auto& [reason, folder] : cases) {
    SCOPED_TRACE(reason);
    if (fs::exists(ready)) fs::remove_all(ready);
    fs::create_directories(ready);
    // Where the stored text lies: inside the folder that takes the file's place, or in the queue
    // file itself. Either way it must be unchanged at the end.
    const fs::path held = folder ? queue_file / "inside" : queue_file;
    if (folder) fs::create_directories(queue_file);
    std::ofstream(held) << stored;
    // Taken away after writing, since the test itself could not fill the file once its mode is
    // 000.
    if (!folder) ::chmod(at.c_str(), 0);
    std::string beside;
    {
      auto service = start();
      EXPECT_TRUE(service->direct_print_queue.empty());
      ASSERT_EQ(service->held_store_files.count(at), 1u);
      beside = service->held_store_files.at(at);
      EXPECT_EQ(queue_lines(*service),
                (Strings{"[WARN] Direct Print queue was not restored: " + reason,
                         "[WARN] The Direct Print queue file " + at +
                             " could not be read nor copied; it is left as it is, and this session saves the Direct "
                             "Print queue to " + beside + "."}));
      DirectPrintQueueItem feed;
      feed.kind = DirectPrintQueueItemKind::media_feed;
      feed.id = "direct:9";
      feed.order_index = 1;
      feed.feed_distance_m = 1.0;
      feed.feed_speed_m_per_hour = 20.0;
      service->direct_print_queue = {feed};
      save_direct_print_queue(*service);
      wait_for_direct_print_queue_save(*service);
    }
    // Readable again, so that the test can compare the content.
    if (!folder) ::chmod(at.c_str(), 0600);
    EXPECT_EQ(qelvo_test::read_all(held), stored);
    EXPECT_EQ(json::parse(qelvo_test::read_all(beside))["items"][0]["id"], "direct:9");
  }
}

// The save and the restore hold the file to one size. At a small cap set for the test: a queue
// whose file takes exactly the cap is written and restored whole, one byte more is refused
// before anything is written and the file of the cap stays. At the real 64 MiB, a file of one
// byte more is refused by its size.
TEST_F(QueueFile, TheFileAtTheCapIsWrittenAndReadAndOneByteMoreIsNot) {
  struct SmallCap {
    // The cap is global to the process, so it is tied to a scope. The destructor passes 0, which
    // brings back the built-in cap that the second half of this test relies on, also when an
    // ASSERT leaves the block early.
    explicit SmallCap(std::uint64_t bytes) { set_direct_print_queue_file_cap_for_testing(bytes); }
    ~SmallCap() { set_direct_print_queue_file_cap_for_testing(0); }
  };
  constexpr std::uint64_t kCap = 4096;
  {
    // Declared before the service, so it is destroyed after it and the small cap holds for as long
    // as this service lives.
    const SmallCap cap(kCap);
    auto service = start();
    DirectPrintQueueItem done;
    done.id = "direct:1";
    done.output_path = printer_file("a.prt");
    done.order_index = 1;
    done.state_code = QueueItemState::completed;
    service->direct_print_queue = {done};
    save_direct_print_queue(*service);
    wait_for_direct_print_queue_save(*service);
    // The size with an empty title. The remaining bytes up to 4096 are then filled with title
    // characters, each of which needs no escape.
    const std::uint64_t bare = fs::file_size(queue_file);
    // Both sides are unsigned, so if the bare file were larger than the cap, the subtraction for
    // the title length would wrap to a huge number.
    ASSERT_LT(bare, kCap);
    // Each character of the title takes one byte of the file.
    service->direct_print_queue[0].title.assign(kCap - bare, 't');
    save_direct_print_queue(*service);
    wait_for_direct_print_queue_save(*service);
    EXPECT_EQ(fs::file_size(queue_file), kCap);
    EXPECT_TRUE(queue_lines(*service).empty());
    const std::string at_cap = qelvo_test::read_all(queue_file);
    {
      auto again = start();
      ASSERT_EQ(ids(*again), Strings{"direct:1"});
      EXPECT_EQ(again->direct_print_queue[0].title, service->direct_print_queue[0].title);
      // No copy was kept, so the reader accepted the file at exactly the cap as whole.
      EXPECT_TRUE(qelvo_test::kept_unreadable_copies(queue_file).empty());
    }
    // One more character makes 4097 bytes. The size is worked out before anything is written,
    // which is why the earlier file survives.
    service->direct_print_queue[0].title += 't';
    save_direct_print_queue(*service);
    wait_for_direct_print_queue_save(*service);
    // Compared inside EXPECT_TRUE, so that a failure prints the short message and not two texts of
    // 4096 bytes.
    EXPECT_TRUE(qelvo_test::read_all(queue_file) == at_cap) << "the file of the cap was replaced";
    EXPECT_EQ(queue_lines(*service),
              Strings{"[WARN] Direct Print queue could not be persisted: the queue of 1 job(s) would "
                      "take 4097 bytes, more than the 4096 bytes the program reads back at start; " +
                      queue_file.string() + " keeps the queue saved before"});
  }
  // At the real cap the reader's refusal names it (the save's: the test below). Reading a file
  // of exactly 64 MiB takes many seconds here; that side of the edge is the small cap's.
  const std::string object = json{{"version", 2}, {"items", json::array()}}.dump();
  std::ofstream(queue_file, std::ios::binary)
      << object << std::string(67108865 - object.size(), ' ');
  auto service = start();
  const Strings lines = queue_lines(*service);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "[WARN] Direct Print queue was not restored: File exceeds size cap (67108865 bytes > "
            "67108864 bytes): " + queue_file.string());
}

// What the save writes, the next start takes whole: values JSON cannot hold are left out (their
// defaults read back), and a queue the start would refuse for its size is not written at all.
// A job the program closed on (killed, or ended) in the middle of printing comes back waiting,
// and says how much of it had reached the printer by the last save: its sheet may be partly
// printed; so may the sheet of a job the printer had taken (its JobStart accepted) before any of
// its passes was on record, and that of a job that was starting. The text stays through later restarts, until the job is printed again.
TEST_F(QueueFile, AJobTheProgramClosedOnSaysHowManyOfItsPassesHadReachedThePrinter) {
  const std::string file = printer_file("a.prt");
  const std::string check = ", so check it before printing it again.";
  // The columns started, accepted, total and start_sent are put into the saved job; detail is what
  // the next start has to show for it.
  struct Case {
    const char* what;
    DirectPrintQueueItemKind kind;
    bool started;
    std::uint32_t accepted, total;
    std::string detail;
    bool start_sent = false;  // its frames were about to go
  };
  // The percentage is 15 of 62 = 24.2, shown as 24, while 1 of 400 = 0.25 is shown as 1, so a job
  // that has begun does not read as 0%. The full count has a wording of its own without a
  // percentage. The last two cases have nothing at the printer and get the plain text.
  const Case cases[] = {
      {"some passes", DirectPrintQueueItemKind::print, true, 15, 62,
       std::string(kRestoredDetail) + " When QELVO closed, at least 15 of its 62 passes (24%) had reached the "
                                      "printer: the sheet may be partly printed" + check},
      {"one of many", DirectPrintQueueItemKind::print, true, 1, 400,
       std::string(kRestoredDetail) + " When QELVO closed, at least 1 of its 400 passes (1%) had reached the "
                                      "printer: the sheet may be partly printed" + check},
      {"every pass", DirectPrintQueueItemKind::print, true, 62, 62,
       std::string(kRestoredDetail) + " When QELVO closed, all 62 of its passes had reached the printer: the sheet "
                                      "may be printed in full" + check},
      {"taken, no pass on record", DirectPrintQueueItemKind::print, true, 0, 62,
       std::string(kRestoredDetail) + " When QELVO closed, the printer had begun this job: the sheet may be partly "
                                      "printed" + check},
      {"starting, not taken yet", DirectPrintQueueItemKind::print, false, 0, 62,
       std::string(kRestoredDetail) + " When QELVO closed, this job was starting at the printer, which may have "
                                      "begun it: the sheet may be partly printed" + check,
       true},
      {"not taken yet", DirectPrintQueueItemKind::print, false, 0, 62, kRestoredDetail},
      {"a Feed Job", DirectPrintQueueItemKind::media_feed, false, 0, 0, kRestoredDetail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(ready);
    {
      auto service = start();
      DirectPrintQueueItem job;
      job.kind = c.kind;
      job.id = "direct:1";
      job.title = "sheet";
      job.output_path = c.kind == DirectPrintQueueItemKind::print ? file : std::string();
      job.feed_distance_m = 1.5;
      job.feed_speed_m_per_hour = 30.0;
      job.order_index = 1;
      job.in_run = true;
      job.state_code = QueueItemState::running;
      job.state_text = "Printing";
      job.detail = "Printing.";
      job.job_started = c.started;
      job.job_start_sent = c.start_sent;
      job.passes_accepted = c.accepted;
      job.passes_total = c.total;
      service->direct_print_queue = {job};
      // What a kill leaves: the file as the run saved it.
      save_direct_print_queue(*service);
      wait_for_direct_print_queue_save(*service);
      // Emptied in memory only, after the save has finished. The job that comes back in the next
      // start is therefore read from the file.
      service->direct_print_queue.clear();
    }
    // The second start reads what the first one saved. Its counters are already 0 by then, so the
    // text about the printed passes must have been carried along in the detail and cannot be
    // worked out again.
    for (int start_number = 1; start_number <= 2; ++start_number) {
      SCOPED_TRACE(start_number);
      auto service = start();
      ASSERT_EQ(ids(*service), Strings{"direct:1"});
      const DirectPrintQueueItem& back = service->direct_print_queue[0];
      EXPECT_EQ(back.state_code, QueueItemState::queued);
      EXPECT_EQ(back.state_text, "Waiting");
      EXPECT_EQ(back.detail, c.detail);
      // Print starts the job from its first pass: the counts do not come back.
      EXPECT_FALSE(back.job_started);
      EXPECT_FALSE(back.job_start_sent);
      EXPECT_EQ(back.passes_accepted, 0u);
      EXPECT_EQ(back.passes_total, 0u);
      // The log says it too, where the row's detail is cut short.
      const std::string reached = c.detail.substr(std::string(kRestoredDetail).size());
      // The log line uses the job's title, "sheet", and then the part of the detail after the
      // fixed text, which begins with a space. When that part is empty, no such line may appear.
      bool logged = false;
      for (const std::string& line : service->runtime_state.log_lines())
        logged = logged || line == "[WARN] Direct Print job sheet:" + reached;
      EXPECT_EQ(logged, !reached.empty());
      save_direct_print_queue(*service);
      wait_for_direct_print_queue_save(*service);
    }
  }
}

TEST_F(QueueFile, WhatTheSaveWritesTheNextStartTakes) {
  const std::string file = printer_file("a.prt");
  auto service = start();
  DirectPrintQueueItem done;
  done.id = "direct:1";
  done.output_path = file;
  done.order_index = 1;
  done.state_code = QueueItemState::completed;
  // JSON has no form for NaN or infinity. Both values are left out of the file, and the next start
  // reads the default 0.0 without treating the item as damaged.
  done.completed_length_mm = std::numeric_limits<double>::quiet_NaN();
  done.total_length_mm = std::numeric_limits<double>::infinity();
  service->direct_print_queue = {done};
  save_direct_print_queue(*service);
  wait_for_direct_print_queue_save(*service);
  // Kept to show that the oversized save further down leaves this file exactly as it is.
  const std::string before = qelvo_test::read_all(queue_file);
  {
    auto again = start();
    ASSERT_EQ(ids(*again), Strings{"direct:1"});
    EXPECT_EQ(again->direct_print_queue[0].completed_length_mm, 0.0);
    EXPECT_EQ(again->direct_print_queue[0].total_length_mm, 0.0);
    EXPECT_TRUE(qelvo_test::kept_unreadable_copies(queue_file).empty());
  }
  DirectPrintQueueItem big = done;
  // Each title takes 24 * 1048576 = 25165824 bytes. Two of them would fit under the cap of
  // 67108864, but three make 75497472 and go past it.
  big.title.assign(24u << 20, 't');
  for (const char* id : {"direct:2", "direct:3", "direct:4"}) {
    big.id = id;
    service->direct_print_queue.push_back(big);
  }
  save_direct_print_queue(*service);
  wait_for_direct_print_queue_save(*service);
  EXPECT_EQ(qelvo_test::read_all(queue_file), before);
  const Strings lines = queue_lines(*service);
  ASSERT_EQ(lines.size(), 1u);
  const std::string start_text = "[WARN] Direct Print queue could not be persisted: the queue of 4 job(s) would take ";
  const std::string end_text = " bytes, more than the 67108864 bytes the program reads back at start; " + queue_file.string() +
                               " keeps the queue saved before";
  // The exact byte count in the middle is left open, so the line is checked by its beginning and
  // its end. On failure just 200 characters are printed.
  EXPECT_EQ(lines[0].rfind(start_text, 0), 0u) << lines[0].substr(0, 200);
  EXPECT_EQ(lines[0].substr(lines[0].size() - end_text.size()), end_text);
}

}  // namespace

namespace {

// The print job "direct:1" of `file`, taken by the run and running.
DirectPrintQueueItem running_job(const std::string& file) {
  DirectPrintQueueItem job;
  job.id = "direct:1";
  job.title = "sheet";
  job.output_path = file;
  job.order_index = 1;
  job.in_run = true;
  job.state_code = QueueItemState::running;
  return job;
}

// A print job starts only once the queue file holds its start (before any frame of it goes): the
// gate answers empty once the file says the job was starting, and says why not where the file
// cannot be written or the queue handed over does not hold the job.
TEST_F(QueueFile, AJobStartsOnlyOnceTheFileHoldsItsStart) {
  const std::string file = printer_file("a.prt");
  struct Case {
    const char* what;
    bool folder_blocked;  // a file where the queue's folder belongs
    bool other_running;   // the queue handed over holds another job as running
    std::string why;      // how the refusal begins; empty: the job starts
  };
  for (const Case& c : {Case{"the file written", false, false, ""},
                        Case{"the file cannot be written", true, false, "Not a directory"},
                        Case{"the queue lacks the job", false, true, "the queue it saved does not hold the job"}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(ready);
    auto service = start();
    const DirectPrintQueueItem job = running_job(file);
    service->direct_print_queue = {job};
    // Names the job that the saved queue counts as running. With direct:9 the writer is asked to
    // record the start of direct:1 while the queue it was given has another job running, and it
    // refuses.
    service->direct_print_running_item_id = c.other_running ? "direct:9" : job.id;
    if (c.folder_blocked) {
      // Blocked only after the service has started, so the failure belongs to the write of the
      // job's start and not to the restore.
      fs::remove_all(ready);
      std::ofstream(ready) << "a file where the folder belongs";
    }
    DirectPrintQueueWriter& writer = direct_print_queue_writer(*service);
    // The order is fixed: the run is announced to the writer, the queue is handed over, and then
    // the start is recorded. The last step needs both the job's id and a queue that has it.
    writer.begin_run(job.id);
    save_direct_print_queue(*service);
    // No wait is needed before the file is read below, since an empty answer means that the start
    // is already on disk.
    const std::string why = writer.record_job_start();
    if (c.why.empty()) {
      EXPECT_EQ(why, "");
      const json saved = json::parse(qelvo_test::read_all(queue_file)).at("items").at(0);
      // The default given to each value() call is the opposite of what is expected, so a missing
      // key fails the check. The two flags differ at this point: the start is about to go out, but
      // the printer has not accepted it.
      EXPECT_TRUE(saved.value("job_start_sent", false));
      EXPECT_FALSE(saved.value("job_started", true));
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      // Applies to the blocked case alone: the file in the folder's place must still be there
      // after the refused write.
      EXPECT_TRUE(!c.folder_blocked || fs::is_regular_file(ready));
    }
  }
}

// The running print job's passes reach the file from the worker's reports: reports that come
// faster than the writer writes share one write, and the last of them is written, not only the
// first, also one that comes while a write is under way; the job's start (held until written) and
// its end are written too.
TEST_F(QueueFile, TheRunningJobsLastReportedPassesReachTheFile) {
  const std::string file = printer_file("a.prt");
  auto service = start();
  DirectPrintQueueItem job = running_job(file);
  job.passes_total = 8;
  service->direct_print_queue = {job};
  service->direct_print_running_item_id = job.id;
  DirectPrintQueueWriter& writer = direct_print_queue_writer(*service);
  writer.begin_run(job.id);
  save_direct_print_queue(*service);
  // Waits for pending writes and then reads the first item from disk, so the checks see what a
  // restart would find and not what is in memory.
  const auto saved = [&] {
    wait_for_direct_print_queue_save(*service);
    return json::parse(qelvo_test::read_all(queue_file)).at("items").at(0);
  };
  // The default 99 cannot be mistaken for the expected 0, so the check fails if the key is
  // missing.
  ASSERT_EQ(saved().value("passes_accepted", 99u), 0u);
  ASSERT_FALSE(saved().value("job_started", true));
  // The printer took the job: the report returns once the file says so (the worker sends no pass
  // before), also when the write takes its time.
  writer.set_write_hook_for_testing([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
  // The arguments are whether the printer has taken the job, the passes accepted, the total, and
  // whether the job has ended. This first report with the job taken has to block until it is
  // written.
  writer.take_progress(true, 0, 8, false);
  // Read without the waiting helper on purpose. The hook makes the write take 300 ms, so a report
  // that returned early would still find the old value here.
  EXPECT_TRUE(json::parse(qelvo_test::read_all(queue_file)).at("items").at(0).value("job_started", false));
  writer.set_write_hook_for_testing({});
  // Reports at once after the save's write, as a job of short passes makes them.
  for (std::uint32_t accepted = 1; accepted <= 6; ++accepted) writer.take_progress(true, accepted, 8, false);
  // Six reports came in quick succession and may share a write, but the last count is the one that
  // has to stand in the file.
  EXPECT_EQ(saved().value("passes_accepted", 0u), 6u);
  // A report that comes while a write is under way is written after it.
  bool reported = false;
  // Runs inside a write and sends a newer report from there. The exchange returns the old value of
  // the flag, so the report is made once; otherwise each write would ask for another and the
  // waiting would not end.
  writer.set_write_hook_for_testing([&] {
    if (!std::exchange(reported, true)) writer.take_progress(true, 8, 8, false);
  });
  writer.take_progress(true, 7, 8, false);
  wait_for_direct_print_queue_save(*service);  // the write of 7, while which 8 came
  // If the hook had not run, the 8 expected below would say nothing about a report made during a
  // write.
  ASSERT_TRUE(reported);
  EXPECT_EQ(saved().value("passes_accepted", 0u), 8u);
  // The hook refers to a local variable that is destroyed before the service, so it must be
  // removed before the test ends.
  writer.set_write_hook_for_testing({});
  // The same count again, now with the end flag set. The test never changes the state of the queue
  // item itself, so the "completed" in the file comes from this report.
  writer.take_progress(true, 8, 8, true);
  const json end = saved();
  EXPECT_EQ(end.value("passes_accepted", 0u), 8u);
  EXPECT_EQ(end.value("state_code", ""), "completed");
}

}  // namespace
