#include "runtime/previews/file_preview_queue.h"

#include <gtest/gtest.h>

#include "core/logger.h"
#include "input/decode/read_failure_words.h"
#include "input/pdf/pdf_render_service.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "preview_test_support.h"
#include "runtime/core/preparation_display.h"
#include "runtime/core/source_identity_matching.h"
#include "runtime/previews/preview_rows.h"
#include "support/temp_dir.h"

namespace {

using namespace ryn::gui::runtime;
using ryn::EmbeddedProfile;
using ryn::IccSettings;
using ryn::qtui::PreparationRow;

// Task bodies held until the test releases them, by path and kind.
class TaskGate {
 public:
  struct Outcome {
    RuntimeFilePreviewCompletion completion;
    bool throws = false;
  };

  FilePreviewTaskBody body() {
    return [this](const std::string& path, std::uint32_t, bool thumbnail,
                  const ryn::ImageProcessingSettings&) {
      const std::string key = path + (thumbnail ? "#t" : "#m");
      std::unique_lock<std::mutex> lock(mutex_);
      started_.push_back(key);
      cv_.wait(lock, [&] { return open_ || outcomes_.count(key) != 0; });
      Outcome outcome = outcomes_.count(key) != 0 ? std::move(outcomes_[key]) : Outcome{};
      outcomes_.erase(key);
      if (outcome.throws) throw std::runtime_error("source identity capture failed");
      return outcome.completion;
    };
  }
  void release(const std::string& key, Outcome outcome) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      outcomes_[key] = std::move(outcome);
    }
    cv_.notify_all();
  }
  // Lets every held and future task end with a default (failed) result.
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  std::vector<std::string> started() {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> started_;
  std::map<std::string, Outcome> outcomes_;
  bool open_ = false;
};

TaskGate::Outcome loaded_metadata(std::uint32_t w, std::uint32_t h) {
  TaskGate::Outcome out;
  out.completion.meta.pixel_width = w;
  out.completion.meta.pixel_height = h;
  out.completion.meta.dpi_x = out.completion.meta.dpi_y = 100.0f;
  out.completion.meta.print_width_in = static_cast<float>(w) / 100.0f;
  out.completion.meta.print_height_in = static_cast<float>(h) / 100.0f;
  out.completion.meta.loaded = true;
  return out;
}

TaskGate::Outcome thumbnail_of(std::uint32_t w, std::uint32_t h) {
  TaskGate::Outcome out;
  RuntimeFileThumbnail& t = out.completion.thumbnail;
  t.image.width = static_cast<std::int32_t>(w);
  t.image.height = static_cast<std::int32_t>(h);
  t.image.stride = static_cast<std::int32_t>(w * 4);
  t.image.shared_pixels =
      std::make_shared<std::vector<std::uint32_t>>(std::size_t{w} * h, 0xFF000000u);
  t.target_width = w;
  t.target_height = h;
  t.has_partial_alpha = true;
  t.ok = true;
  return out;
}

FilePreviewRequest request(const std::string& row_id, bool thumbnail) {
  return FilePreviewRequest{row_id, "/in/" + row_id + ".png", 0, thumbnail, 0, false, std::nullopt};
}

std::vector<std::string> pending_ids(const FilePreviewQueue& queue) {
  std::vector<std::string> ids;
  for (const FilePreviewRequest& r : queue.pending()) {
    ids.push_back(r.row_id + (r.thumbnail ? "#t" : "#m"));
  }
  return ids;
}

// Requests are taken one file after another in turn, first in first out within a file: a picture
// queued behind the pages of a large PDF waits for one page's read, not for all of them, and the
// thumbnail asked for after its metadata waits for one more.
TEST(FilePreviewQueueRules, EachFileTakesItsTurnSoALargePdfHoldsNoLaterFile) {
  FilePreviewQueue queue;
  for (std::uint32_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(queue.push({"page:" + std::to_string(i), "/in/book.pdf", i, false, 0, false, std::nullopt}));
  }
  ASSERT_TRUE(queue.push(request("late", false)));
  ASSERT_TRUE(queue.push(request("later", false)));
  EXPECT_EQ(pending_ids(queue), (std::vector<std::string>{"page:0#m", "late#m", "later#m",
                                                          "page:1#m", "page:2#m", "page:3#m"}));
  std::vector<std::string> taken;
  while (std::optional<FilePreviewRequest> next = queue.take_front()) {
    taken.push_back(next->row_id + (next->thumbnail ? "#t" : "#m"));
    if (next->row_id == "late" && !next->thumbnail) {
      ASSERT_TRUE(queue.push(request("late", true)));
    }
  }
  EXPECT_EQ(taken, (std::vector<std::string>{"page:0#m", "late#m", "later#m", "page:1#m", "late#t",
                                             "page:2#m", "page:3#m"}));
  EXPECT_EQ(queue.pending_count(), 0u);
}

// The queue's own rule, one request per row id, through every way requests come and go.
TEST(FilePreviewQueueRules, ARowIdIsQueuedOnceThroughPushTakeAndRekey) {
  FilePreviewQueue queue;
  EXPECT_TRUE(queue.push(request("file:1", false)));
  EXPECT_TRUE(queue.push(request("file:2", true)));
  EXPECT_FALSE(queue.push(request("file:1", true)));  // either kind
  EXPECT_TRUE(queue.contains("file:1"));
  EXPECT_TRUE(queue.metadata_pending("file:1"));
  EXPECT_FALSE(queue.metadata_pending("file:2"));
  queue.running["file:3"].row_id = "file:3";
  EXPECT_FALSE(queue.push(request("file:3", false)));  // running
  EXPECT_FALSE(queue.contains("file:3"));

  ASSERT_EQ(queue.take_front()->row_id, "file:1");
  EXPECT_FALSE(queue.contains("file:1"));
  EXPECT_TRUE(queue.push(request("file:1", true)));  // taken, so it may come again
  EXPECT_EQ(pending_ids(queue), (std::vector<std::string>{"file:2#t", "file:1#t"}));

  // file:2 becomes nestfile:1:2 and file:1 becomes file:3, which is running: it drops out.
  rekey_file_preview_queue(queue, {{"file:2", "nestfile:1:2"}, {"file:1", "file:3"}});
  EXPECT_EQ(pending_ids(queue), std::vector<std::string>{"nestfile:1:2#t"});
  EXPECT_FALSE(queue.contains("file:2"));
  EXPECT_TRUE(queue.contains("nestfile:1:2"));
  EXPECT_FALSE(queue.contains("file:1"));
  EXPECT_TRUE(queue.push(request("file:2", false)));
  // Two requests rekeyed onto one id: the earlier one stays.
  rekey_file_preview_queue(queue, {{"file:2", "nestfile:1:2"}});
  EXPECT_EQ(pending_ids(queue), std::vector<std::string>{"nestfile:1:2#t"});

  EXPECT_EQ(queue.take_pending().size(), 1u);
  EXPECT_EQ(queue.pending_count(), 0u);
  EXPECT_TRUE(queue.push(request("nestfile:1:2", false)));
  EXPECT_TRUE(queue.metadata_pending("nestfile:1:2"));
}

// What a nest's count of metadata still to read says as its members' requests come, are handed
// to the workers, end and are renamed (a renamed row may have changed its nest: the count is
// unknown until it is read, and the caller asks every member again).
TEST(FilePreviewQueueRules, ANestsMetadataCountFollowsItsMembersRequests) {
  FilePreviewQueue queue;
  const auto member = [](const std::string& id, const std::string& nest, bool thumbnail) {
    FilePreviewRequest r = request(id, thumbnail);
    r.nest_id = nest;
    return r;
  };
  const auto counts = [&queue] {
    std::vector<std::optional<std::size_t>> out;
    for (const char* nest : {"nest:1", "nest:2", "nest:3"}) out.push_back(queue.nest_metadata_count(nest));
    return out;
  };
  using Counts = std::vector<std::optional<std::size_t>>;
  ASSERT_TRUE(queue.push(member("nestfile:1:a", "nest:1", false)));
  ASSERT_TRUE(queue.push(member("nestfile:1:b", "nest:1", true)));  // a thumbnail: its size is read
  ASSERT_TRUE(queue.push(member("nestfile:1:c", "nest:1", false)));
  ASSERT_TRUE(queue.push(member("nestfile:2:d", "nest:2", false)));
  ASSERT_TRUE(queue.push(member("file:1", "", false)));  // of no nest
  EXPECT_EQ(counts(), (Counts{2, 1, 0}));

  // Handed to the workers, a request still counts until its task ends.
  FilePreviewRequest taken = *queue.take_front();
  ASSERT_EQ(taken.row_id, "nestfile:1:a");
  EXPECT_EQ(counts(), (Counts{1, 1, 0}));
  RunningFilePreviewTask& task = queue.running[taken.row_id];
  task.row_id = taken.row_id;
  task.nest_id = taken.nest_id;
  EXPECT_EQ(counts(), (Counts{2, 1, 0}));
  queue.running.erase(taken.row_id);
  EXPECT_EQ(counts(), (Counts{1, 1, 0}));

  // Renamed while waiting: unknown until the renamed request is taken.
  rekey_file_preview_queue(queue, {{"nestfile:2:d", "nestfile:1:d"}});
  EXPECT_EQ(counts(), (Counts{std::nullopt, std::nullopt, std::nullopt}));
  while (std::optional<FilePreviewRequest> next = queue.take_front()) {
    if (next->row_id == "nestfile:1:d") break;
  }
  EXPECT_TRUE(queue.nest_metadata_count("nest:1").has_value());

  // Renamed while handed: unknown until its task ends.
  queue.running["nestfile:1:e"].row_id = "nestfile:1:e";
  queue.running["nestfile:1:e"].nest_id = "nest:1";
  rekey_file_preview_queue(queue, {{"nestfile:1:e", "nestfile:2:e"}});
  EXPECT_FALSE(queue.nest_metadata_count("nest:2").has_value());
  queue.running.erase("nestfile:2:e");
  (void)queue.take_pending();
  EXPECT_EQ(counts(), (Counts{0, 0, 0}));
  // A request that does not say its nest leaves every count unknown while it waits.
  ASSERT_TRUE(queue.push(request("nestfile:3:f", false)));
  EXPECT_EQ(counts(), (Counts{std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_TRUE(queue.take_front().has_value());
  EXPECT_EQ(counts(), (Counts{0, 0, 0}));
}

struct QueueTest : ::testing::Test {
  TaskGate gate;  // outlives the service: its tasks end before the gate goes
  std::unique_ptr<qelvo_test::PreviewService<>> s;

  void make(unsigned hardware_threads, int rows) {
    s = std::make_unique<qelvo_test::PreviewService<>>(hardware_threads);
    RuntimePreviewState& state = preview_state(**s);
    state.file_preview_task = gate.body();
    state.steady_now_ns = s->clock.function();
    for (int i = 1; i <= rows; ++i) {
      (*s)->preparation_rows.push_back(
          make_file_preparation_row(**s, {"/in/" + std::to_string(i) + ".png", 0, 1, ""}));
    }
  }
  FilePreviewQueue& queue() { return preview_state(**s).file_previews; }
  PreparationRow& row(int i) { return *(*s)->find_row("file:" + std::to_string(i)); }
  void request_all() {
    const std::vector<PreparationRow> rows = (*s)->preparation_rows;
    for (const PreparationRow& r : rows) ensure_row_metadata_requested(**s, r);
  }
  bool file_preview_meta_loaded(int i) {
    const auto it = (*s)->file_preview_meta.find("file:" + std::to_string(i));
    return it != (*s)->file_preview_meta.end() && it->second.loaded;
  }
  bool thumbnail_running(int i) {
    const auto it = queue().running.find("file:" + std::to_string(i));
    return it != queue().running.end() && it->second.thumbnail;
  }
  bool wait_started(std::size_t n) {
    for (int i = 0; i < 6000 && gate.started().size() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return gate.started().size() >= n;
  }
  ~QueueTest() override {
    if (s) preview_state(**s).file_previews.take_pending();
    gate.open();  // the service waits for its running tasks when it goes
  }
};

// The workers (3 for 8 hardware threads) read at once; each holds more tasks in line, and takes
// the next as soon as one ends, without waiting for the window's poll.
TEST_F(QueueTest, LimitAndOneRequestPerRow) {
  const std::size_t handed = 3 * kFilePreviewTasksPerWorker;
  make(8, static_cast<int>(handed) + 7);
  request_all();
  EXPECT_EQ(queue().active_count(), handed);
  EXPECT_EQ(queue().pending_count(), 7u);
  // A row with a request, of either kind, takes no second one.
  EXPECT_FALSE(enqueue_file_preview_task(**s, row(1), true));
  EXPECT_FALSE(enqueue_file_preview_task(**s, row(static_cast<int>(handed) + 2), false));
  EXPECT_EQ(queue().pending_count(), 7u);
  // Every poll returns while tasks run.
  (*s)->hooks().apply_file_preview_completions(**s);
  EXPECT_EQ(queue().active_count(), handed);

  ASSERT_TRUE(wait_started(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(gate.started().size(), 3u) << "more reads at once than workers";
  gate.release("/in/1.png#m", loaded_metadata(400, 200));
  ASSERT_TRUE(wait_started(4)) << "the worker waited for a poll to take its next task";
  EXPECT_EQ(gate.started().size(), 4u);
  ASSERT_TRUE(s->poll_until([&] { return file_preview_meta_loaded(1); }));
  // The finished task let the next request in line; its thumbnail is queued behind the others.
  EXPECT_EQ(queue().active_count(), handed);
  EXPECT_EQ(queue().pending().back().row_id, "file:1");
  EXPECT_TRUE(queue().pending().back().thumbnail);
  EXPECT_EQ(row(1).size_text, "4.000 x 2.000 in");
  EXPECT_EQ(row(1).dpi_text, "100 dpi");
  EXPECT_EQ(row(1).dpi_band_key, "dpi:100.000000");
  EXPECT_TRUE(preview_metadata_pending(**s, "file:5"));
  EXPECT_FALSE(preview_metadata_pending(**s, "file:1"));
  EXPECT_TRUE(file_preview_task_pending(**s, "file:1"));

  EXPECT_EQ(file_preview_task_limit(0u), 2u);
  EXPECT_EQ(file_preview_task_limit(5u), 2u);
  EXPECT_EQ(file_preview_task_limit(6u), 3u);
  EXPECT_EQ(file_preview_task_limit(11u), 3u);
  EXPECT_EQ(file_preview_task_limit(12u), 4u);
}

TEST_F(QueueTest, DepthLineFromTwentyFivePending) {
  const std::size_t handed = 2 * kFilePreviewTasksPerWorker;  // limit 2
  make(0, static_cast<int>(handed) + 25);
  const std::vector<PreparationRow> rows = (*s)->preparation_rows;
  for (std::size_t i = 0; i < handed + 24; ++i) ensure_row_metadata_requested(**s, rows[i]);
  EXPECT_EQ(queue().pending_count(), 24u);
  EXPECT_TRUE(s->hooks->lines_with("event=preview_queue_depth").empty());
  ensure_row_metadata_requested(**s, rows[handed + 24]);
  EXPECT_EQ(s->hooks->lines_with("event=preview_queue_depth"),
            std::vector<std::string>{"event=preview_queue_depth pending=25 active=" + std::to_string(handed) +
                                     " kind=metadata"});
}

TEST_F(QueueTest, RemovedRowsAreDroppedSilently) {
  const int handed = static_cast<int>(2 * kFilePreviewTasksPerWorker);
  make(0, handed + 1);
  request_all();
  ASSERT_EQ(queue().pending_count(), 1u);
  (*s)->preparation_rows.pop_back();  // the last row goes while its request waits
  ASSERT_TRUE(wait_started(2));
  gate.release("/in/1.png#m", TaskGate::Outcome{});  // metadata failed
  ASSERT_TRUE(s->poll_until([&] { return thumbnail_running(1); }));
  EXPECT_TRUE(queue().running.at("file:1").thumbnail);
  EXPECT_EQ(queue().pending_count(), 0u);
  EXPECT_EQ(queue().running.count("file:" + std::to_string(handed + 1)), 0u);
  EXPECT_TRUE(s->hooks->telemetry.empty());
  // A result for a removed row changes nothing.
  EXPECT_FALSE(apply_file_preview_completion(**s, "file:" + std::to_string(handed + 1),
                                            thumbnail_of(8, 8).completion));
}

// A nest's progress ("Reading files <done> of <total>") counted by the queue is the one a look
// at every member gives, as members are read and one leaves the nest while it waits.
TEST_F(QueueTest, ANestsReadingProgressCountedByTheQueueIsThatOfItsMembers) {
  const int handed = static_cast<int>(2 * kFilePreviewTasksPerWorker);
  make(0, handed + 4);
  PreparationRow nest;
  nest.id = "nest:1";
  nest.kind = "nest";
  std::vector<PreparationRow>& rows = (*s)->preparation_rows;
  for (PreparationRow& r : rows) {
    r.kind = "nest_file";
    r.parent_id = nest.id;
  }
  rows.insert(rows.begin(), nest);
  request_all();
  ASSERT_EQ(queue().pending_count(), 4u);
  const auto walked = [&] {
    std::size_t total = 0;
    std::size_t pending = 0;
    for (const PreparationRow& r : (*s)->preparation_rows) {
      if (r.kind != "nest_file" || r.parent_id != "nest:1") continue;
      ++total;
      pending += preview_metadata_pending(**s, r.id) ? 1 : 0;
    }
    return std::pair<std::size_t, std::size_t>{total, pending};
  };
  ASSERT_TRUE(queue().nest_metadata_count("nest:1").has_value());
  EXPECT_EQ((*s)->count_row_preview_progress("nest:1"), walked());
  ASSERT_TRUE(wait_started(2));
  gate.release("/in/1.png#m", loaded_metadata(10, 10));
  ASSERT_TRUE(s->poll_until([&] { return file_preview_meta_loaded(1); }));
  EXPECT_EQ((*s)->count_row_preview_progress("nest:1"), walked());
  // The last member leaves the nest (a new id) while it waits.
  const std::string last = "file:" + std::to_string(handed + 4);
  PreparationRow& leaving = *(*s)->find_row(last);
  leaving.kind = "file";
  leaving.parent_id.clear();
  leaving.id = "file:moved";
  rekey_file_preview_queue(queue(), {{last, "file:moved"}});
  EXPECT_EQ((*s)->count_row_preview_progress("nest:1"), walked());
  gate.open();
  ASSERT_TRUE(s->poll_until([&] { return queue().pending_count() == 0 && queue().active_count() == 0; }));
  EXPECT_EQ(queue().nest_metadata_count("nest:1"), std::optional<std::size_t>(0));
  EXPECT_EQ((*s)->count_row_preview_progress("nest:1"), walked());
}

// While a row's source is read its card says so; every end of the reads (a thumbnail, or
// failures) ends that state, so no card says "reading" for ever.
TEST_F(QueueTest, FailedTasksAndSizeTexts) {
  make(8, 3);
  request_all();
  ASSERT_TRUE(wait_started(3));
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(row(i).picture_reading) << i;
  // Row 1: metadata fails, the thumbnail still comes and its pixel size becomes the size text.
  gate.release("/in/1.png#m", TaskGate::Outcome{});
  ASSERT_TRUE(s->poll_until([&] { return thumbnail_running(1); }));
  EXPECT_EQ(row(1).size_text, "Loading...");
  EXPECT_TRUE(row(1).picture_reading) << "the thumbnail is still being read";
  EXPECT_EQ((*s)->file_preview_meta.count("file:1"), 0u);
  gate.release("/in/1.png#t", thumbnail_of(512, 256));
  ASSERT_TRUE(s->poll_until([&] { return !file_preview_task_pending(**s, "file:1"); }));
  EXPECT_EQ(row(1).size_text, "512 x 256 px");
  EXPECT_TRUE(row(1).thumbnail.is_valid());
  EXPECT_TRUE(row(1).has_alpha);
  EXPECT_EQ(row(1).thumbnail_width_px, 512);
  EXPECT_FALSE(row(1).picture_reading);

  // Row 2: both fail, "Loading..." turns into "Unknown size".
  gate.release("/in/2.png#m", TaskGate::Outcome{});
  ASSERT_TRUE(s->poll_until([&] { return thumbnail_running(2); }));
  gate.release("/in/2.png#t", TaskGate::Outcome{});
  ASSERT_TRUE(s->poll_until([&] { return !file_preview_task_pending(**s, "file:2"); }));
  EXPECT_EQ(row(2).size_text, "Unknown size");
  EXPECT_FALSE(row(2).picture_reading);

  // Row 3: a body that throws is a failed task of its kind, never an exception on the poll.
  gate.release("/in/3.png#m", TaskGate::Outcome{{}, true});
  ASSERT_TRUE(s->poll_until([&] { return thumbnail_running(3); }));
  EXPECT_TRUE(queue().running.at("file:3").thumbnail);
  EXPECT_EQ(row(3).size_text, "Loading...");
  // A thumbnail that fails with a reason marks the source as unreadable on its row.
  gate.release("/in/3.png#t", TaskGate::Outcome{{}, true});
  ASSERT_TRUE(s->poll_until([&] { return !file_preview_task_pending(**s, "file:3"); }));
  EXPECT_EQ(row(3).size_text, "Cannot read file");
  EXPECT_EQ(row(3).source_error, "source identity capture failed");
  EXPECT_TRUE(row(3).warning);
  EXPECT_FALSE(row(3).picture_reading);
}

// The log panel's lines that say a source cannot be read.
std::vector<std::string> unreadable_lines(const ryn::gui::runtime::ProductQtRuntimeService& s) {
  std::vector<std::string> out;
  for (const std::string& line : s.runtime_state.log_lines()) {
    if (line.find("Cannot read") != std::string::npos) out.push_back(line);
  }
  return out;
}

// A source that cannot be read is said once, in the operator's words with the reader's reason,
// by the task that finds it: the metadata probe (a Photoshop file in a colour mode the reader
// refuses), or the thumbnail's decode of the whole picture (a truncated PNG, whose header reads
// and whose failed alpha scan the probe keeps for Auto Crop without a word). A later failure of
// a row already marked says nothing more.
TEST_F(QueueTest, AnUnreadableSourceIsSaidOnceByTheTaskThatFindsIt) {
  EXPECT_EQ(unreadable_source_line("a.png", "why"),
            "[WARN] Cannot read a.png: it stays in the list, marked, but cannot be nested or "
            "ripped. Reason: why");
  make(8, 2);
  request_all();
  ASSERT_TRUE(wait_started(2));
  const std::string mode =
      "unsupported Photoshop color mode RGB (only CMYK and Multichannel are supported); save it "
      "as TIFF or PNG, or convert it to CMYK, and add it again";
  const std::string cut = "RasterSource(PNG): libpng row read failed: Read Error";
  TaskGate::Outcome psd;
  psd.completion.meta.error = mode;
  gate.release("/in/1.png#m", psd);
  TaskGate::Outcome header_only = loaded_metadata(64, 64);
  header_only.completion.meta.crop_error = cut;
  gate.release("/in/2.png#m", header_only);
  ASSERT_TRUE(s->poll_until([&] { return thumbnail_running(2) && !row(1).source_error.empty(); }));
  EXPECT_EQ(unreadable_lines(**s), std::vector<std::string>{unreadable_source_line("1.png", mode)});
  TaskGate::Outcome decode;
  decode.completion.thumbnail.error = cut;
  gate.release("/in/2.png#t", decode);
  ASSERT_TRUE(s->poll_until([&] { return !file_preview_task_pending(**s, "file:2"); }));
  // In the operator's words: the reader's own text is for the log file.
  const std::string cut_said = ryn::operator_read_failure_reason(cut);
  const std::vector<std::string> said = {unreadable_source_line("1.png", mode),
                                         unreadable_source_line("2.png", cut_said)};
  EXPECT_EQ(unreadable_lines(**s), said);
  EXPECT_EQ(row(1).source_error, mode);
  EXPECT_EQ(row(2).source_error, cut_said);
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(row(i).size_text, "Cannot read file") << i;
    EXPECT_TRUE(row(i).warning) << i;
  }
  // The probe's refusal asks for no thumbnail.
  for (const std::string& key : gate.started()) EXPECT_NE(key, "/in/1.png#t");

  ASSERT_TRUE(enqueue_file_preview_task(**s, row(2), true));
  gate.release("/in/2.png#t", decode);
  ASSERT_TRUE(s->poll_until([&] { return !file_preview_task_pending(**s, "file:2"); }));
  EXPECT_EQ(unreadable_lines(**s), said);
}

// A file that carries a colour profile says which, and which input profile colour converts from
// instead (the profile itself is never used): once in the log panel however many rows it has,
// and on each of its rows' cards, following the job's ICC settings as they change.
TEST_F(QueueTest, AnEmbeddedColourProfileIsSaidOnceAndOnEveryRowOfItsFile) {
  make(8, 2);
  (*s)->preparation_rows.push_back(make_file_preparation_row(**s, {"/in/1.png", 0, 1, ""}));
  (*s)->job_settings.icc.enabled = true;
  request_all();
  TaskGate::Outcome tagged = loaded_metadata(64, 64);
  tagged.completion.meta.source_path = "/in/1.png";
  tagged.completion.meta.embedded_profile = {true, "Adobe RGB (1998)"};
  // The two rows of 1.png ask under one key, in whichever order the workers take them: one
  // outcome is released for each, the second once the first is taken.
  gate.release("/in/1.png#m", tagged);
  gate.release("/in/2.png#m", loaded_metadata(64, 64));
  ASSERT_TRUE(s->poll_until([&] {
    return (file_preview_meta_loaded(1) || file_preview_meta_loaded(3)) && file_preview_meta_loaded(2);
  }));
  gate.release("/in/1.png#m", tagged);
  ASSERT_TRUE(s->poll_until([&] { return file_preview_meta_loaded(1) && file_preview_meta_loaded(3); }));

  const std::string note =
      "Embedded colour profile \"Adobe RGB (1998)\" not used; colour converts from the built-in "
      "sRGB profile.";
  std::vector<std::string> said;
  for (const std::string& line : (*s)->runtime_state.log_lines())
    if (line.find("Embedded colour profile") != std::string::npos) said.push_back(line);
  EXPECT_EQ(said, std::vector<std::string>{"[INFO] 1.png: " + note});
  const auto card_note = [&](int i) {
    SnapshotRowTexts texts(**s);
    PreparationRow shown = row(i);
    texts.refresh(shown);
    return shown.colour_note;
  };
  EXPECT_EQ(card_note(1), note);
  EXPECT_EQ(card_note(3), note);
  EXPECT_EQ(card_note(2), "");
  (*s)->job_settings.icc.input_rgb_profile = "/profiles/AdobeRGB1998.icc";
  EXPECT_EQ(card_note(1),
            "Embedded colour profile \"Adobe RGB (1998)\" not used; colour converts from the input "
            "RGB profile \"AdobeRGB1998.icc\".");
  (*s)->job_settings.icc.enabled = false;
  EXPECT_EQ(card_note(1),
            "Embedded colour profile \"Adobe RGB (1998)\" not used; colour management is off "
            "(built-in conversion).");

  // CMYK files convert from the input CMYK profile, or print as they are without one.
  IccSettings icc;
  icc.enabled = true;
  const EmbeddedProfile unnamed{true, ""};
  EXPECT_EQ(embedded_profile_note(unnamed, true, icc),
            "Embedded colour profile (without a name) not used; CMYK values print as they are (no "
            "input CMYK profile).");
  icc.input_cmyk_profile = "/p/default_cmyk.icc";
  EXPECT_EQ(embedded_profile_note({true, "FOGRA39"}, true, icc),
            "Embedded colour profile \"FOGRA39\" not used; colour converts from the input CMYK "
            "profile \"default_cmyk.icc\".");
  EXPECT_EQ(embedded_profile_note({}, false, icc), "");
}

// A picture's channels in spot inks that its job does not print (a Photoshop document's, a
// separated TIFF's: the printer has no ink for them, and the RIP leaves them out) are said on
// its row's card and once in the log, naming each and what prints instead; a job whose output
// channels take extra inks prints its first spot channels there, and the note names only the
// others. (The disc in a spot channel printed no colour at all, and nothing was said.)
TEST_F(QueueTest, SpotChannelsTheJobDoesNotPrintAreSaidOnTheRowAndOnceInTheLog) {
  make(8, 0);
  for (const std::string path : {"/in/logo.psd", "/in/logo.tif", "/in/logo.psd"}) {
    (*s)->preparation_rows.push_back(make_file_preparation_row(**s, {path, 0, 1, ""}));
  }
  const std::vector<PreparationRow> rows = (*s)->preparation_rows;
  request_all();
  const auto probed = [](const std::string& path, std::vector<std::string> spots) {
    TaskGate::Outcome out = loaded_metadata(64, 64);
    out.completion.meta.source_path = path;
    out.completion.meta.spot_channels = std::move(spots);
    return out;
  };
  const auto loaded = [&](const PreparationRow& r) {
    const auto it = (*s)->file_preview_meta.find(r.id);
    return it != (*s)->file_preview_meta.end() && it->second.loaded;
  };
  // The two rows of logo.psd ask under one key: an outcome for each, the second once the first
  // is taken.
  gate.release("/in/logo.psd#m", probed("/in/logo.psd", {"PANTONE 185 C"}));
  gate.release("/in/logo.tif#m", probed("/in/logo.tif", {"Orange", "Gold", "Underbase"}));
  ASSERT_TRUE(
      s->poll_until([&] { return (loaded(rows[0]) || loaded(rows[2])) && loaded(rows[1]); }));
  gate.release("/in/logo.psd#m", probed("/in/logo.psd", {"PANTONE 185 C"}));
  ASSERT_TRUE(s->poll_until([&] { return loaded(rows[0]) && loaded(rows[2]); }));
  const std::string psd_note =
      "spot channel \"PANTONE 185 C\" is not printed (the printer has no ink for it): where it "
      "is, the film gets only the picture's C, M, Y and K, and white ink alone where those are "
      "empty";
  const std::string tif_note =
      "spot channels \"Orange\", \"Gold\" and \"Underbase\" are not printed (the printer has no "
      "ink for them): where they are, the film gets only the picture's C, M, Y and K, and white "
      "ink alone where those are empty";
  std::vector<std::string> said;
  for (const std::string& line : (*s)->runtime_state.log_lines()) {
    if (line.find("not printed") != std::string::npos) said.push_back(line);
  }
  // The two files are read side by side: their notes come in either order.
  std::sort(said.begin(), said.end());
  EXPECT_EQ(said, (std::vector<std::string>{"[WARN] logo.psd: " + psd_note,
                                            "[WARN] logo.tif: " + tif_note}));
  const auto card_note = [&](const PreparationRow& r) {
    SnapshotRowTexts texts(**s);
    PreparationRow shown = *(*s)->find_row(r.id);
    texts.refresh(shown);
    return shown.spot_note;
  };
  EXPECT_EQ(card_note(rows[0]), psd_note);
  EXPECT_EQ(card_note(rows[2]), psd_note);
  EXPECT_EQ(card_note(rows[1]), tif_note);
  // A printer with spot ink slots, two of them in the job's output channels: the first two spot
  // channels print there.
  ryn::JobSettings& job = (*s)->job_settings;
  job.device = {ryn::DeviceBoard::BYHX, ryn::PrintHead::i3200};
  job.output_channel_map = ryn::full_output_channel_map(job.device);
  job.output_channel_map[6] = ryn::OutputChannel::Off;
  job.output_channel_map[7] = ryn::OutputChannel::Off;
  EXPECT_EQ(card_note(rows[0]), "");
  EXPECT_EQ(card_note(rows[1]),
            "spot channel \"Underbase\" is not printed (the printer has no ink for it): where it "
            "is, the film gets only the picture's C, M, Y and K, and white ink alone where those "
            "are empty");
}

// What a reader made of a source that the operator is told (a PDF page's spot colour taken as
// the white ink) is said once for each file in the log panel and the log (the panel's line; it
// was written there by the file's path as well): by the first of a file's pages, not again by its
// other pages or by a thumbnail read again; another file says its own.
TEST_F(QueueTest, AReadersNoteIsSaidOnceForEachFile) {
  make(8, 0);
  std::vector<std::string> logged;
  std::mutex logged_mutex;
  const ryn::ScopedLogSink sink(ryn::Logger::instance(), [&](ryn::LogLevel,
                                                             const std::string& line) {
    const std::lock_guard<std::mutex> lock(logged_mutex);
    if (line.find("white ink") != std::string::npos) logged.push_back(line);
  });
  for (const auto& [path, page] : std::vector<std::pair<std::string, std::uint32_t>>{
           {"/in/book.pdf", 0}, {"/in/book.pdf", 1}, {"/in/other.pdf", 0}}) {
    (*s)->preparation_rows.push_back(make_file_preparation_row(**s, {path, page, 2, ""}));
  }
  const std::vector<PreparationRow> rows = (*s)->preparation_rows;
  ASSERT_EQ(rows.size(), 3u);
  const std::string note = ryn::pdf_white_ink_spot_text("Spot_1");
  TaskGate::Outcome noted = thumbnail_of(4, 4);
  noted.completion.thumbnail.notes = {note};
  const auto read_thumbnail = [&](const PreparationRow& r) {
    (*s)->file_preview_meta[r.id] = loaded_metadata(100, 100).completion.meta;
    (*s)->hooks().enqueue_file_preview_task(**s, r.id, true);
    gate.release(r.thumbnail_path + "#t", noted);
    ASSERT_TRUE(s->poll_until([&] { return !file_preview_task_pending(**s, r.id); }));
  };
  for (const PreparationRow& r : rows) read_thumbnail(r);
  read_thumbnail(rows[0]);
  std::vector<std::string> said;
  for (const std::string& line : (*s)->runtime_state.log_lines()) {
    if (line.find("white ink") != std::string::npos) said.push_back(line);
  }
  EXPECT_EQ(said, (std::vector<std::string>{"[INFO] " + rows[0].title + ": " + note,
                                            "[INFO] " + rows[2].title + ": " + note}));
  {
    const std::lock_guard<std::mutex> lock(logged_mutex);
    EXPECT_EQ(logged.size(), 2u);
  }
  // Said, not warned: the card keeps no warning for it.
  EXPECT_FALSE((*s)->find_row(rows[1].id)->warning);
}

// The pages of one PDF refused for one cause are said in one line with their count, once the
// file has no read left (the page each names aside); another file's refusal has its own line.
TEST_F(QueueTest, ThePagesOfAFileRefusedForOneCauseAreSaidOnceWithTheirCount) {
  make(8, 1);
  for (std::uint32_t page = 0; page < 3; ++page) {
    (*s)->preparation_rows.push_back(
        make_file_preparation_row(**s, {"/in/book.pdf", page, 3, ""}));
  }
  request_all();
  ASSERT_TRUE(wait_started(3));  // three workers
  const auto crashed = [](int page) {
    TaskGate::Outcome out;
    out.completion.meta.error = "PdfRenderer(Poppler): PDF page " + std::to_string(page) +
                                " is refused: the PDF renderer crashed on it (signal 11)";
    return out;
  };
  const auto refused_pages = [&] {
    std::size_t refused = 0;
    for (const PreparationRow& r : (*s)->preparation_rows) {
      if (r.subtitle == "/in/book.pdf" && !r.source_error.empty()) ++refused;
    }
    return refused;
  };
  gate.release("/in/book.pdf#m", crashed(1));
  ASSERT_TRUE(s->poll_until([&] { return refused_pages() == 1; }));
  TaskGate::Outcome unreadable;
  const std::string mode =
      "unsupported Photoshop color mode RGB (only CMYK and Multichannel are supported); save it "
      "as TIFF or PNG, or convert it to CMYK, and add it again";
  unreadable.completion.meta.error = mode;
  gate.release("/in/1.png#m", unreadable);
  ASSERT_TRUE(s->poll_until([&] { return !row(1).source_error.empty(); }));
  EXPECT_EQ(unreadable_lines(**s),
            std::vector<std::string>{unreadable_source_line("1.png", mode)})
      << "the PDF's pages wait for the rest of the file";
  for (int page = 2; page <= 3; ++page) {
    gate.release("/in/book.pdf#m", crashed(page));
    ASSERT_TRUE(s->poll_until([&] { return refused_pages() == static_cast<std::size_t>(page); }));
  }
  ASSERT_TRUE(s->poll_until([&] { return unreadable_lines(**s).size() == 2; }));
  EXPECT_EQ(unreadable_lines(**s)[1],
            "[WARN] Cannot read 3 pages of book.pdf (pages 1, 2 and 3): they stay in the list, "
            "marked, but cannot be nested or ripped. Reason: each page is refused: the PDF "
            "renderer crashed on it (signal 11); make the PDF again more simply (print it to a new "
            "PDF, or flatten its transparency and use fewer or smaller images) and add it again");
  // Every page named, up to ten; a reason that names no page is the same for each.
  EXPECT_EQ(unreadable_pages_line("a.pdf", "why", {10, 2, 6}),
            "[WARN] Cannot read 3 pages of a.pdf (pages 2, 6 and 10): they stay in the list, "
            "marked, but cannot be nested or ripped. Reason: why (the same for each page)");
  std::vector<std::uint32_t> many;
  for (std::uint32_t page = 1; page <= 12; ++page) many.push_back(page);
  EXPECT_EQ(unreadable_pages_line("a.pdf", "PDF page 1 was not rendered: why", many),
            "[WARN] Cannot read 12 pages of a.pdf (pages 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 and 2 "
            "more): they stay in the list, marked, but cannot be nested or ripped. Reason: each "
            "page was not rendered: why");
  EXPECT_EQ(unreadable_pages_line("a.pdf", "why", {4}), unreadable_source_line("a.pdf", "why"));
}

// A row that came back from the workspace with the refusal its file had is marked again without
// the file being read or a line, while the file is the one the refusal was made for, saying it
// was found when the program ran before; a file changed since is read again.
TEST_F(QueueTest, ARememberedRefusalHoldsWhileItsFileIsUnchanged) {
  qelvo_test::TempDir dir{"qelvo_remembered_refusal"};
  const std::string kept = dir.file("kept.png");
  const std::string changed = dir.file("changed.png");
  for (const std::string& path : {kept, changed}) std::ofstream(path) << "\x89PNG cut short";
  make(8, 0);
  for (const std::string& path : {kept, changed}) {
    const PreparationRow made = make_file_preparation_row(**s, {path, 0, 1, ""});
    (*s)->preparation_rows.push_back(made);
    RuntimeFilePreviewMeta& meta = (*s)->file_preview_meta[made.id];
    meta.identity = capture_source_identity(path);
    meta.has_identity = true;
    meta.remembered_refusal = "RasterSource(PNG): libpng row read failed: Read Error";
  }
  std::ofstream(changed, std::ios::app) << " and written again";
  request_all();
  ASSERT_TRUE(s->poll_until([&] { return !file_preview_task_pending(**s, "file:1"); }));
  ASSERT_TRUE(wait_started(1));
  EXPECT_EQ(gate.started(), std::vector<std::string>{changed + "#m"});
  EXPECT_EQ(row(1).source_error,
            "the file is damaged: its picture data cannot be decoded; save it again and add it "
            "again (found when the program ran before; the file has not changed since)");
  EXPECT_EQ(row(1).size_text, "Cannot read file");
  EXPECT_TRUE((*s)->file_preview_meta.at("file:1").remembered_refusal.empty());

  gate.release(changed + "#m", loaded_metadata(10, 10));
  ASSERT_TRUE(s->poll_until([&] { return thumbnail_running(2); }));
  EXPECT_TRUE(row(2).source_error.empty());
  EXPECT_EQ(row(2).size_text, "0.100 x 0.100 in");
  EXPECT_TRUE(unreadable_lines(**s).empty());
}

// A row that came back from the workspace with the measures of its file takes them back without
// the file being read while the file is the one they were measured of and Auto Crop is as it was;
// otherwise the file is probed again.
TEST_F(QueueTest, RememberedMeasuresHoldWhileTheirFileAndAutoCropAreUnchanged) {
  qelvo_test::TempDir dir{"qelvo_remembered_measures"};
  struct Case {
    const char* name;
    bool file_changed;
    bool measured_with_auto_crop;
    bool read_again;
  };
  const Case cases[] = {{"kept", false, false, false},
                        {"changed", true, false, true},
                        {"cropped", false, true, true}};
  make(8, 0);
  for (const Case& c : cases) {
    const std::string path = dir.file(std::string(c.name) + ".png");
    std::ofstream(path) << "\x89PNG as it was measured";
    const PreparationRow made = make_file_preparation_row(**s, {path, 0, 1, ""});
    (*s)->preparation_rows.push_back(made);
    RuntimeFilePreviewMeta& meta = (*s)->file_preview_meta[made.id];
    meta.identity = capture_source_identity(path);
    meta.has_identity = true;
    ryn::gui::runtime::SourceMeasures measures;
    measures.pixel_width = 300;
    measures.pixel_height = 150;
    measures.dpi_x = measures.dpi_y = 100.0f;
    measures.print_width_in = 3.0f;
    measures.print_height_in = 1.5f;
    measures.auto_crop = c.measured_with_auto_crop;
    meta.remembered_measures = measures;
    if (c.file_changed) std::ofstream(path, std::ios::app) << " and written again";
  }
  (*s)->image_processing.auto_crop_enabled = false;
  request_all();
  ASSERT_TRUE(s->poll_until([&] { return !preview_metadata_pending(**s, "file:1"); }));
  ASSERT_TRUE(wait_started(3));  // the two probes, and the kept file's thumbnail
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string key = dir.file(std::string(cases[i].name) + ".png") + "#m";
    const std::vector<std::string> started = gate.started();
    EXPECT_EQ(std::count(started.begin(), started.end(), key), cases[i].read_again ? 1 : 0) << cases[i].name;
  }
  EXPECT_TRUE((*s)->hooks().file_preview_meta_loaded(**s, "file:1"));
  EXPECT_EQ(row(1).size_text, "3.000 x 1.500 in");
  EXPECT_FALSE((*s)->file_preview_meta.at("file:1").remembered_measures.has_value());
  EXPECT_FALSE((*s)->hooks().file_preview_meta_loaded(**s, "file:2"));
}

TEST_F(QueueTest, LoadedMetadataAsksForTheThumbnailOnly) {
  make(8, 2);
  RuntimeFilePreviewMeta meta = loaded_metadata(100, 100).completion.meta;
  (*s)->file_preview_meta["file:1"] = meta;
  (*s)->file_preview_meta["file:2"] = meta;
  row(2).thumbnail = thumbnail_of(4, 4).completion.thumbnail.image;
  // As the workspace restore asks through the hook: a thumbnail for a loaded row.
  (*s)->hooks().enqueue_file_preview_task(**s, "file:1", true);
  request_all();
  ASSERT_TRUE(wait_started(1));
  EXPECT_EQ(gate.started(), std::vector<std::string>{"/in/1.png#t"});
  EXPECT_EQ(queue().active_count(), 1u);
  EXPECT_EQ(queue().pending_count(), 0u);
}

// A change of the settings the metadata is read with probes every file row again on the workers:
// nothing is read on the calling thread, and each result is applied as it comes. An identity
// recorded earlier stays (the file may have changed since), a row with its own size keeps its
// size text, a probe that does not load changes nothing, and a row whose task is in hand is
// probed once that task is done.
TEST_F(QueueTest, ProbesAskedForAgainRunOnTheWorkersAndKeepWhatTheRowRecorded) {
  make(8, 4);
  RuntimeFilePreviewMeta recorded = loaded_metadata(100, 100).completion.meta;
  recorded.identity.size_bytes = 100;
  recorded.has_identity = true;
  recorded.source_lifecycle_managed = true;
  (*s)->file_preview_meta["file:1"] = recorded;
  (*s)->size_overrides["file:1"] = {3.0, 4.0};
  row(1).size_text = "3.000 x 4.000 in";
  (*s)->file_preview_meta["file:3"] = loaded_metadata(77, 77).completion.meta;
  for (int i = 1; i <= 4; ++i) row(i).thumbnail = thumbnail_of(4, 4).completion.thumbnail.image;
  ASSERT_TRUE(enqueue_file_preview_task(**s, row(4), true));  // a task in hand
  ASSERT_TRUE(wait_started(1));

  reprobe_all_row_metadata(**s);
  gate.release("/in/4.png#t", thumbnail_of(4, 4));  // ends in hand; its result waits for a poll
  ASSERT_TRUE(wait_started(4));
  std::vector<std::string> started = gate.started();
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"/in/1.png#m", "/in/2.png#m", "/in/3.png#m", "/in/4.png#t"}));
  EXPECT_EQ((*s)->file_preview_meta.at("file:1").pixel_width, 100u);  // nothing applied yet

  TaskGate::Outcome changed = loaded_metadata(640, 320);
  changed.completion.meta.identity.size_bytes = 999;
  changed.completion.meta.has_identity = true;
  gate.release("/in/1.png#m", changed);
  gate.release("/in/2.png#m", loaded_metadata(400, 200));
  gate.release("/in/3.png#m", TaskGate::Outcome{});  // does not load
  ASSERT_TRUE(s->poll_until([&] { return gate.started().size() == 5 && queue().active_count() == 1; }));
  const RuntimeFilePreviewMeta& one = (*s)->file_preview_meta.at("file:1");
  EXPECT_EQ(one.pixel_width, 640u);
  EXPECT_EQ(one.identity.size_bytes, 100);
  EXPECT_TRUE(one.source_lifecycle_managed);
  EXPECT_EQ(row(1).size_text, "3.000 x 4.000 in");
  EXPECT_EQ(row(2).size_text, "4.000 x 2.000 in");
  EXPECT_EQ((*s)->file_preview_meta.at("file:3").pixel_width, 77u);
  EXPECT_TRUE(row(3).source_error.empty());
  EXPECT_EQ(gate.started().back(), "/in/4.png#m");  // probed once its task was done
}

// A row that takes its file as it is now reads it again on the workers and takes the identity
// that read found in place of the one recorded (a row the hot folder manages stays managed), says
// so once in the log panel and reads the file's picture again; a row whose metadata task is in
// hand (it may have read the file before it changed) is read again once that task is done.
TEST_F(QueueTest, ARowTakesItsFileAsItIsNowWithTheIdentityOfThatRead) {
  make(8, 2);
  RuntimeFilePreviewMeta recorded = loaded_metadata(100, 100).completion.meta;
  recorded.identity.source_backed = true;
  recorded.identity.normalized_path = "/in/1.png";
  recorded.identity.size_bytes = 100;
  recorded.has_identity = true;
  recorded.source_lifecycle_managed = true;
  (*s)->file_preview_meta["file:1"] = recorded;
  (*s)->file_preview_meta["file:2"] = recorded;
  for (int i = 1; i <= 2; ++i) row(i).thumbnail = thumbnail_of(4, 4).completion.thumbnail.image;
  const auto read_as = [](std::uint32_t w, std::int64_t size) {
    TaskGate::Outcome out = loaded_metadata(w, w);
    out.completion.meta.identity.source_backed = true;
    out.completion.meta.identity.size_bytes = size;
    out.completion.meta.has_identity = true;
    return out;
  };
  ASSERT_TRUE(enqueue_file_preview_task(**s, row(2), false));  // a metadata task in hand
  ASSERT_TRUE(wait_started(1));

  ASSERT_TRUE((*s)->hooks().take_row_source_as_it_is_now(**s, "file:1"));
  ASSERT_TRUE((*s)->hooks().take_row_source_as_it_is_now(**s, "file:2"));
  EXPECT_FALSE((*s)->hooks().take_row_source_as_it_is_now(**s, "nest:9"));
  ASSERT_TRUE(wait_started(2));
  EXPECT_EQ(gate.started(), (std::vector<std::string>{"/in/2.png#m", "/in/1.png#m"}));
  gate.release("/in/1.png#m", read_as(300, 999));
  gate.release("/in/2.png#m", read_as(200, 555));  // the task in hand keeps what was recorded
  ASSERT_TRUE(s->poll_until([&] { return gate.started().size() == 4; }));
  const std::vector<std::string> started = gate.started();
  std::vector<std::string> next(started.begin() + 2, started.end());
  std::sort(next.begin(), next.end());
  EXPECT_EQ(next, (std::vector<std::string>{"/in/1.png#t", "/in/2.png#m"}));
  const RuntimeFilePreviewMeta& one = (*s)->file_preview_meta.at("file:1");
  EXPECT_EQ(one.pixel_width, 300u);
  EXPECT_EQ(one.identity.size_bytes, 999);
  EXPECT_TRUE(one.source_lifecycle_managed);
  EXPECT_EQ((*s)->file_preview_meta.at("file:2").identity.size_bytes, 100);
  gate.release("/in/2.png#m", read_as(250, 777));
  ASSERT_TRUE(s->poll_until([&] { return (*s)->file_preview_meta.at("file:2").pixel_width == 250u; }));
  EXPECT_EQ((*s)->file_preview_meta.at("file:2").identity.size_bytes, 777);
  EXPECT_TRUE((*s)->file_preview_meta.at("file:2").source_lifecycle_managed);
  for (int i = 1; i <= 2; ++i) {
    const std::vector<std::string> lines = (*s)->runtime_state.log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[INFO] " + row(i).title + " is taken as it is now."), 1) << i;
  }
}

// A metadata probe whose PDF renderer was stopped from outside (another program, the system's
// out-of-memory killer) says nothing of the file, whether it lost the page's size or its Auto
// Crop box: the row is not refused and keeps nothing of that probe, it is read again (said once
// in the log panel), and the next read serves. Only a row whose reads are stopped again and
// again is refused at last, in the stop's words.
TEST_F(QueueTest, AProbeWhoseRendererWasStoppedFromOutsideIsReadAgain) {
  make(8, 2);
  request_all();
  ASSERT_TRUE(wait_started(2));
  const std::string stopped =
      "PdfRenderer(Poppler): PDF page 1 was not rendered: the PDF renderer was stopped from "
      "outside (signal 9, by another program or by the system when memory ran short); try again";
  const auto reads = [&](const std::string& key) {
    const std::vector<std::string> started = gate.started();
    return std::count(started.begin(), started.end(), key);
  };
  // Read again, or refused (which ends the wait at once).
  const auto read_again = [&](const std::string& key, long times) {
    const std::string id = "file:" + key.substr(4, 1);
    return s->poll_until([&] {
      return reads(key) == times || !(*s)->find_row(id)->source_error.empty();
    }) && reads(key) == times;
  };
  const auto said = [&] {
    std::vector<std::string> lines;
    for (const std::string& line : (*s)->runtime_state.log_lines()) {
      if (line.find("stopped from outside") != std::string::npos) lines.push_back(line);
    }
    // The two reads end on workers of their own: which is said first is theirs to decide.
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  TaskGate::Outcome size_lost;
  size_lost.completion.meta.error = stopped;
  TaskGate::Outcome box_lost = loaded_metadata(64, 64);
  box_lost.completion.meta.crop_error = stopped;
  gate.release("/in/1.png#m", size_lost);
  gate.release("/in/2.png#m", box_lost);
  ASSERT_TRUE(read_again("/in/1.png#m", 2)) << row(1).source_error;
  ASSERT_TRUE(read_again("/in/2.png#m", 2)) << row(2).source_error;
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(row(i).source_error, "") << i;
    EXPECT_FALSE(row(i).warning) << i;
    EXPECT_EQ(row(i).size_text, "Loading...") << i;
    EXPECT_EQ((*s)->file_preview_meta.count("file:" + std::to_string(i)), 0u) << i;
  }
  // Stopped once more, the first row is read a third time and not said again.
  gate.release("/in/1.png#m", size_lost);
  ASSERT_TRUE(read_again("/in/1.png#m", 3));
  gate.release("/in/2.png#m", loaded_metadata(64, 64));
  ASSERT_TRUE(s->poll_until([&] { return file_preview_meta_loaded(2); }));
  EXPECT_EQ((*s)->file_preview_meta.at("file:2").crop_error, "");
  EXPECT_EQ(said(),
            (std::vector<std::string>{
                "[WARN] 1.png: the PDF renderer was stopped from outside (signal 9, by another "
                "program or by the system when memory ran short); try again; it is read again",
                "[WARN] 2.png: the PDF renderer was stopped from outside (signal 9, by another "
                "program or by the system when memory ran short); try again; it is read again"}));
  gate.release("/in/1.png#m", size_lost);
  ASSERT_TRUE(read_again("/in/1.png#m", 4));
  EXPECT_EQ(row(1).source_error, "");
  gate.release("/in/1.png#m", size_lost);
  ASSERT_TRUE(s->poll_until([&] { return !row(1).source_error.empty(); }));
  EXPECT_EQ(reads("/in/1.png#m"), 4);
  EXPECT_TRUE(row(1).warning);
}

}  // namespace
