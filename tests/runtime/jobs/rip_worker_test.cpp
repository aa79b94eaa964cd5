/*
 * Runs RIP jobs through the worker and checks three things they leave behind: the completion, the
 * shared progress state and the telemetry log. The fixture pairs a private configuration folder
 * with a work folder and hands the worker one cancel flag, percent, mutex and text, which the
 * tests read back once the job has ended. Some tests use the default pipeline and write real
 * printer files. Others pass a pipeline made of a lambda, so that a cancellation, an exception or
 * another program's file arrives at an exact point of the run. The helpers for planned names,
 * progress and folder checks are also called directly.
 */
#include "runtime/jobs/rip_worker.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "input/codecs/png_codec.h"
#include "input/pdf_fixture.h"
#include "input/pdf/pdf_render_service.h"
#include "rip/pipeline/printer_file_io.h"
#include "rip_output_support.h"
#include "runtime/core/runtime_results.h"
#include "runtime/jobs/rip_job_output_journal.h"
#include "settings/device_catalog.h"
#include "settings/output_naming.h"
#include "support/file_bytes.h"
#include "support/without_dac_override.h"

namespace {

namespace fs = std::filesystem;
using namespace ryn::gui::runtime;
using Strings = std::vector<std::string>;

// A solid square PNG of `side` pixels at 300 dpi.
std::string write_source(const fs::path& path, std::uint32_t side) {
  // Starting the product with a size_t makes the whole multiplication run in that type rather than
  // in 32 bits; a side of 30 gives 30 * 30 * 4 = 3600 bytes.
  std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 200;
    rgba[i + 1] = 30;
    rgba[i + 2] = 40;
    rgba[i + 3] = 255;
  }
  std::string error;
  // An EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a function
  // that returns a string. The path comes back even when the write failed, and the test then goes
  // on with a recorded failure.
  EXPECT_TRUE(ryn::write_png_file(path.string(), side, side, 300.0f, rgba, &error)) << error;
  return path.string();
}

// Looks the print mode up in the catalog for the chosen board and head instead of building one by
// hand, so the job carries the catalog's own values.
ryn::JobSettings small_job() {
  ryn::JobSettings job;
  job.device = {ryn::DeviceBoard::Hoson, ryn::PrintHead::i3200};
  const ryn::PrintMode* mode = ryn::find_print_mode(job.device, "360x600_1pass");
  EXPECT_NE(mode, nullptr);
  // EXPECT_NE records a missing mode but does not stop, so this check keeps the null pointer from
  // being dereferenced.
  if (mode != nullptr) job.print_mode = *mode;
  job.white_choke_enabled = false;
  return job;
}

ryn::SheetItem item(const std::string& path, float x) {
  ryn::SheetItem it;
  it.id = it.source_id = fs::path(path).stem().string() + std::to_string(static_cast<int>(x * 10));
  it.image_path = path;
  it.x_in = x;
  it.y_in = 0.05f;
  it.width_in = it.content_width_in = 0.1f;
  it.height_in = it.content_height_in = 0.1f;
  it.page_count = 1;
  return it;
}

// The PDF render workers alive among this process's children.
std::size_t pdf_workers_alive() {
  // Linux lists children per thread, so the tasks of this process are walked one by one: a worker
  // started from another thread would be missed by looking at the main thread alone. If the task
  // folder cannot be opened, the error code leaves nothing to walk and the count is 0.
  std::size_t alive = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (long child = 0; children >> child;) {
      std::ifstream cmdline("/proc/" + std::to_string(child) + "/cmdline");
      // Arguments in cmdline are separated by zero bytes. Building the string from iterators keeps
      // those bytes, so the search reaches past the program's name. A child that ended in the
      // meantime yields an empty text and is not counted.
      const std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
      if (command.find("--qelvo-pdf-render-worker") != std::string::npos) ++alive;
    }
  }
  return alive;
}

// The folder helpers come in as a base class, so the temporary home exists and QELVO_CONFIG_HOME
// is set before the members below are initialized.
class RipWorker : public ::testing::Test, public qelvo_test::RipOutputHome {
 protected:
  qelvo_test::ScopedEnv no_sheet_threads{"RYN_RIP_SHEET_THREADS"};
  qelvo_test::ScopedEnv no_parallel_sheets{"RYN_RIP_PARALLEL_SHEETS"};
  fs::path work = home.path() / "work";
  RipJobWorkerState state = make_worker_state("Starting RIP...");
  // Members are initialized in the order they are declared, so this must stay below work. The
  // comma expression creates the folder first, since the PNG is written into it.
  std::string source = (fs::create_directories(work), write_source(work / "art.png", 30));

  // Fills in what the tests have in common and leaves the kind of job and its paths to each of
  // them. The sequence and the job id are separate: 41 is what the telemetry prints as job=41,
  // while "queue:42" is only handed back in the completion.
  RuntimeRipJobRequest base_request() const {
    RuntimeRipJobRequest r;
    r.sequence = 41;
    r.job_id = "queue:42";
    r.row_id = "file:3";
    r.title = "Art";
    r.job_settings = small_job();
    r.rip_settings.image_processing.auto_crop_enabled = false;
    return r;
  }
  // Calls the worker directly and returns when it has ended. The request is taken by value, so a
  // test can keep its own copy and run it again; the state is shared, so percent and text can be
  // read afterwards.
  RuntimeRipJobCompletion run(RuntimeRipJobRequest request,
                              const RipWorkerPipeline& pipeline = default_rip_worker_pipeline()) {
    return run_runtime_rip_worker(std::move(request), state.cancel_requested, state.percent,
                                  state.text_mutex, state.operation_text, pipeline);
  }
  // Takes the same mutex the worker was given for this text, and returns a copy so that nothing
  // refers to the shared string after the lock is gone.
  std::string text() const {
    std::lock_guard<std::mutex> lock(*state.text_mutex);
    return *state.operation_text;
  }
  // Cuts the event names out of the log in the order they were written. The 6 is the length of
  // "event=": from "event=rip_worker_done job=41" it takes "rip_worker_done". A name that ends its
  // line is taken up to the end, because the length computed from npos is larger than what is
  // left. It relies on each line holding "event=".
  Strings events() const {
    Strings names;
    for (const std::string& line : telemetry_lines()) {
      const std::size_t at = line.find("event=");
      names.push_back(line.substr(at + 6, line.find(' ', at) - at - 6));
    }
    return names;
  }
};

TEST_F(RipWorker, SingleFileJobCompletesWithItsPath) {
  RuntimeRipJobRequest request = base_request();
  request.single_file = true;
  request.source_path = source;
  request.output_path = (work / "base.prt").string();
  request.tcp_output = true;
  request.rip_settings.output_tcp_auto_send = true;
  request.output_path_deconflicted = true;
  request.preview_sheets.resize(1);
  // Goes through the launched task rather than run(). Waiting on get() means the worker has its
  // result before the state and the log are read.
  const RuntimeRipJobCompletion done = launch_rip_worker_task(request, state).get();
  ASSERT_TRUE(done.ok) << done.error;
  EXPECT_FALSE(done.cancelled);
  EXPECT_EQ(done.output_paths, Strings{request.output_path});
  EXPECT_TRUE(fs::exists(request.output_path));
  EXPECT_EQ(done.message, absolute_normal_path_utf8(request.output_path));
  EXPECT_EQ(done.job_id, "queue:42");
  EXPECT_EQ(done.sequence, 41u);
  EXPECT_EQ(done.row_id, "file:3");
  // Here tcp_output and the auto-send setting are both on, so the output is sendable and is sent
  // by itself; compare the two-sheet job, which is sendable but waits.
  EXPECT_TRUE(done.sendable);
  EXPECT_TRUE(done.auto_send);
  EXPECT_FALSE(done.save_to_folder);
  EXPECT_TRUE(done.output_path_deconflicted);
  EXPECT_EQ(done.preview_sheets.size(), 1u);
  EXPECT_EQ(state.percent->load(), 100);
  // The last progress names no path: the files move out of the job's work folder right after it.
  EXPECT_EQ(text(), "Printer files written.");

  const Strings names = events();
  // Guards the index size() - 2 below, which would wrap around on an empty list. The number of
  // progress events between start and done is left open, so only the first and the last two are
  // pinned to a place.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names.front(), "rip_worker_pipeline_start");
  EXPECT_EQ(names[names.size() - 2], "rip_worker_pipeline_done");
  EXPECT_EQ(names.back(), "rip_worker_done");
  const Strings lines = telemetry_lines();
  EXPECT_NE(
      lines.front().find("event=rip_worker_pipeline_start job=41 mode=single sheets=1 title=Art"),
      std::string::npos);
  EXPECT_NE(lines.back().find(" ok=1 total_ms="), std::string::npos);
  EXPECT_NE(lines.back().find(" outputs=1 bytes="), std::string::npos);
  EXPECT_NE(lines.back().find(" tcp=1 auto_send=1 title=Art"), std::string::npos);
  EXPECT_NE(std::find(names.begin(), names.end(), "rip_worker_progress"), names.end());
}

TEST_F(RipWorker, TwoSheetJobWritesThePlannedFiles) {
  RuntimeRipJobRequest request = base_request();
  request.single_file = false;
  request.output_base_path = (work / "base").string();
  request.job_settings.sheet_width_in = 0.5f;
  request.hoson_direct = true;
  request.rip_settings.output_tcp_auto_send = true;
  request.sheets.resize(2);
  // Each sheet holds the artwork from 0.1 to 0.2 in across and from 0.05 to 0.15 in down, which
  // fits a sheet 0.5 in wide and 0.2 in long.
  for (ryn::Sheet& sheet : request.sheets) {
    sheet.items = {item(source, 0.1f)};
    sheet.length_in = 0.2f;
  }
  // The names are computed before the run and checked against literal ones, so the comparison with
  // the completion proves that the worker wrote exactly what had been planned.
  const Strings planned =
      planned_sheet_output_paths(request.output_base_path, 2, request.job_settings, "");
  EXPECT_EQ(planned, (Strings{(work / "base_S1.prt").string(), (work / "base_S2.prt").string()}));
  const RuntimeRipJobCompletion done = run(request);
  ASSERT_TRUE(done.ok) << done.error;
  EXPECT_EQ(done.output_paths, planned);
  // With several files the message gives the first path and counts the rest: 2 files make "1
  // more".
  EXPECT_EQ(done.message, absolute_normal_path_utf8(planned[0]) + " and 1 more file(s)");
  EXPECT_TRUE(done.sendable);
  // The auto-send setting is on here too, but the job is sendable through hoson_direct and does
  // not set tcp_output, so it is not sent by itself.
  EXPECT_FALSE(done.auto_send);
  EXPECT_NE(telemetry_lines().front().find(" mode=sheet sheets=2 title=Art"), std::string::npos);
}

TEST_F(RipWorker, CancelledJobLeavesNoPrinterFile) {
  RuntimeRipJobRequest request = base_request();
  request.single_file = true;
  request.source_path = source;
  request.output_path = (work / "cancelled.prt").string();
  // Set before the run, so the cancellation is already there at the worker's first look at the
  // flag and the outcome does not depend on timing.
  state.cancel_requested->store(true);
  const RuntimeRipJobCompletion done = run(request);
  EXPECT_FALSE(done.ok);
  EXPECT_TRUE(done.cancelled);
  EXPECT_EQ(done.error, "RIP cancelled");
  EXPECT_EQ(text(), "RIP cancelled.");
  EXPECT_EQ(state.percent->load(), 0);
  EXPECT_FALSE(fs::exists(request.output_path));
  EXPECT_TRUE(done.output_paths.empty());
  EXPECT_NE(telemetry_lines().back().find(" ok=0 cancelled=1 total_ms="), std::string::npos);
  EXPECT_NE(telemetry_lines().back().find(" error=RIP cancelled"), std::string::npos);
}

TEST_F(RipWorker, ACancellationAfterThePipelineStillRemovesTheFiles) {
  RuntimeRipJobRequest request = base_request();
  request.single_file = true;
  request.output_path = write(work / "late.prt");
  RipWorkerPipeline pipeline;
  // The lambda returns normally instead of throwing, so the pipeline looks successful and only a
  // look at the flag after it can turn the job into a cancelled one. The file written above plays
  // the finished output that must then go.
  pipeline.single = [this](const RuntimeRipJobRequest&, const ryn::SheetRipCallbacks&) {
    state.cancel_requested->store(true);  // the operator cancels as the file is published
    return std::string();                 // an empty answer stands for the request's path
  };
  const RuntimeRipJobCompletion done = run(request, pipeline);
  EXPECT_TRUE(done.cancelled);
  EXPECT_FALSE(fs::exists(request.output_path));
}

// The PDF workers that wait idle with the documents of the previews are ended before the RIP's
// own start: they held their memory beside the RIP's workers for the whole RIP. The RIP's own
// go once it has ended, finished or cancelled: each held its document whole.
TEST_F(RipWorker, IdlePdfWorkersAreEndedBeforeAndAfterThePipeline) {
  const fs::path pdf = work / "page.pdf";
  // A filled square on a 1 x 1 in page.
  std::ofstream(pdf, std::ios::binary)
      << qelvo_test::one_page_pdf("[0 0 72 72]", "<< >>", "0 0 1 rg 18 18 36 36 re f");
  ryn::PdfRenderRequest preview;
  preview.path = pdf.string();
  preview.use = ryn::PdfRenderUse::preview;
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "finished");
    // A size of its own each time: a page the service has kept answers without a worker.
    preview.dpi = cancelled ? 144.0f : 72.0f;
    // The page is 72 points wide, which is 1 in, so its pixel width equals the dpi: 72 or 144
    // here, 300 in the RIP and 36 at the end.
    ASSERT_EQ(ryn::pdf_render_service().render_page(preview).page.pixel_width,
              static_cast<std::uint32_t>(preview.dpi));
    // Without a worker waiting at this point, the count of 0 at the pipeline's start would prove
    // nothing.
    ASSERT_GE(pdf_workers_alive(), 1u) << "the preview's worker does not wait with its document";
    RuntimeRipJobRequest request = base_request();
    request.single_file = true;
    request.output_path = (work / "after_preview.prt").string();
    std::size_t alive_at_start = 0;
    std::size_t alive_after_render = 0;
    RipWorkerPipeline pipeline;
    // The counts have to be taken inside the pipeline, since the worker ends the render processes
    // both before and after it. The cancellation is thrown only after the page has rendered, so in
    // both rounds there is a process left to end.
    pipeline.single = [&](const RuntimeRipJobRequest&, const ryn::SheetRipCallbacks&) {
      alive_at_start = pdf_workers_alive();
      ryn::PdfRenderRequest page = preview;
      page.use = ryn::PdfRenderUse::rip;
      page.dpi = 300.0f;
      EXPECT_EQ(ryn::pdf_render_service().render_page(page).page.pixel_width, 300u);
      alive_after_render = pdf_workers_alive();
      if (cancelled) throw ryn::RipCancelledError();
      std::ofstream(request.output_path) << "printer file";
      return request.output_path;
    };
    const RuntimeRipJobCompletion done = run(request, pipeline);
    EXPECT_EQ(done.ok, !cancelled) << done.error;
    EXPECT_EQ(done.cancelled, cancelled);
    EXPECT_EQ(alive_at_start, 0u);
    EXPECT_GE(alive_after_render, 1u) << "the RIP's page did not render in a worker";
    EXPECT_EQ(pdf_workers_alive(), 0u) << "the RIP's worker stayed with its document";
  }
  // The next preview starts a worker again.
  preview.dpi = 36.0f;
  EXPECT_EQ(ryn::pdf_render_service().render_page(preview).page.pixel_width, 36u);
}

TEST_F(RipWorker, FailuresEndInTheCompletion) {
  RuntimeRipJobRequest request = base_request();
  request.single_file = false;
  request.output_base_path = (work / "failed").string();
  request.sheets.resize(1);
  // A job of one sheet gets no _S1 suffix, so the base "failed" plans to failed.prt. The pipeline
  // throws and returns no paths, so the file can be found for removal only through the planned
  // names.
  const std::string planned = write(work / "failed.prt");  // a half-written earlier attempt
  RipWorkerPipeline pipeline;
  // An int is not a std::exception and carries no text, so the completion has to fall back on
  // fixed words.
  pipeline.sheets = [](const RuntimeRipJobRequest&,
                       const ryn::SheetRipCallbacks&) -> std::vector<std::string> { throw 42; };
  RuntimeRipJobCompletion done = run(request, pipeline);
  EXPECT_FALSE(done.ok);
  EXPECT_FALSE(done.cancelled);
  EXPECT_EQ(done.error, "unknown RIP error");
  EXPECT_EQ(text(), "RIP failed.");
  EXPECT_FALSE(fs::exists(planned));
  EXPECT_NE(telemetry_lines().back().find(" ok=0 cancelled=0 total_ms="), std::string::npos);
  // The expected ending is 24 characters long, so this also checks that the error is the last
  // thing on the line.
  EXPECT_EQ(telemetry_lines().back().substr(telemetry_lines().back().size() - 24),
            " error=unknown RIP error");

  // The text of a std::exception reaches the completion unchanged, prefix included.
  pipeline.sheets = [](const RuntimeRipJobRequest&,
                       const ryn::SheetRipCallbacks&) -> std::vector<std::string> {
    throw std::runtime_error("StreamRip: no ink");
  };
  done = run(request, pipeline);
  EXPECT_EQ(done.error, "StreamRip: no ink");
}

// The names of a job's printer files are its own until its worker has ended, and what another
// program put at one of them meanwhile is not the job's: a failed job removes the sheets it wrote
// and leaves that file as it is; its names are free to plan again once it has ended.
TEST_F(RipWorker, AJobsNamesAreItsOwnUntilItEndsAndAFileItDidNotWriteStays) {
  RuntimeRipJobRequest request = base_request();
  request.single_file = false;
  request.output_base_path = (work / "order").string();
  request.sheets.resize(2);
  std::vector<ryn::OutputPathPlan> plans(1);
  plans[0].output_base = request.output_base_path;
  plans[0].sheet_count = 2;
  plans[0].extension = ".prt";
  // The hold is shared because run() copies the request: the worker's copy and the test's refer to
  // the same hold, so the test can see below that it was emptied.
  request.output_names = std::make_shared<ryn::OutputNameHold>(ryn::make_output_paths_unique(plans));
  const std::string own = (work / "order_S1.prt").string();
  const std::string theirs = (work / "order_S2.prt").string();
  RipWorkerPipeline pipeline;
  pipeline.sheets = [&](const RuntimeRipJobRequest&, const ryn::SheetRipCallbacks&) -> Strings {
    // While the job runs, a plan of its name takes another.
    std::vector<ryn::OutputPathPlan> beside(1);
    beside[0].single_file = true;
    beside[0].output_path = own;
    // No file stands at order_S1.prt yet, so it is the running job's hold, not the disk, that
    // pushes this plan to order_S1_2.prt.
    const ryn::OutputNameHold beside_names = ryn::make_output_paths_unique(beside);
    EXPECT_EQ(beside[0].output_path, (work / "order_S1_2.prt").string());
    std::ofstream(own) << "the first sheet";
    std::ofstream(theirs) << "another program's";
    // The exception carries the path of the file that was already there. Both sheets exist at this
    // moment, so the clean-up must tell the job's own S1 from the other program's S2.
    throw ryn::PrintFileTakenError(theirs);
  };
  const RuntimeRipJobCompletion done = run(request, pipeline);
  EXPECT_FALSE(done.ok);
  EXPECT_EQ(done.error.rfind("The printer file order_S2.prt in " + work.string() + " was already there", 0), 0u)
      << done.error;
  EXPECT_FALSE(fs::exists(own));
  EXPECT_EQ(qelvo_test::read_all(theirs), "another program's");
  EXPECT_TRUE(request.output_names->empty());
  std::vector<ryn::OutputPathPlan> after(1);
  after[0].single_file = true;
  after[0].output_path = own;
  // The plain name is free again for two reasons: the hold was released, and the failed job's S1
  // was removed from the disk.
  const ryn::OutputNameHold after_names = ryn::make_output_paths_unique(after);
  EXPECT_EQ(after[0].output_path, own);
}

// A hot-folder job's line of printer files is forced to the disk before the job writes any of
// them: the flush (standing in for fdatasync, then doing it) sees the line whole in the journal,
// and the pipeline starts only after it. A job not marked for the journal leaves no line.
TEST_F(RipWorker, AJournalledJobsLineIsOnTheDiskBeforeItWrites) {
  const std::string journal = (work / "rip_job_outputs.txt").string();
  set_rip_job_output_journal(journal);
  // The journal path and the flush hook outlive the test unless they are reset, and the hook
  // refers to this test's locals. A destructor resets them even when an ASSERT leaves the test
  // early.
  struct Off {
    ~Off() {
      set_rip_job_output_journal_sync_for_testing({});
      set_rip_job_output_journal("");
    }
  } off;
  Strings steps;
  set_rip_job_output_journal_sync_for_testing([&](int fd) {
    const std::string text = qelvo_test::read_all(journal);
    // The line counts as whole when it ends in a newline and holds both the row and the second
    // sheet's path, so a line cut off after the first name would not pass.
    const bool whole = !text.empty() && text.back() == '\n' &&
                       text.find("\"row\":\"file:3\"") != std::string::npos &&
                       text.find((work / "hot_S2.prt").string()) != std::string::npos;
    steps.push_back(whole ? "flushed the whole line" : "flushed before the line was written");
    return ::fdatasync(fd);
  });
  RuntimeRipJobRequest request = base_request();
  request.output_base_path = (work / "hot").string();
  request.sheets.resize(2);
  RipWorkerPipeline pipeline;
  pipeline.sheets = [&](const RuntimeRipJobRequest& r, const ryn::SheetRipCallbacks&) {
    steps.push_back("wrote");
    const Strings planned = planned_sheet_output_paths(r.output_base_path, 2, r.job_settings, "");
    for (const std::string& path : planned) write(path);
    return planned;
  };
  // The unmarked job runs first, while no journal exists yet, so the missing file afterwards shows
  // that this job wrote no line.
  request.journal_outputs = false;
  ASSERT_TRUE(run(request, pipeline).ok);
  EXPECT_EQ(steps, Strings{"wrote"});
  EXPECT_FALSE(fs::exists(journal));

  steps.clear();
  request.journal_outputs = true;
  ASSERT_TRUE(run(request, pipeline).ok);
  // Comparing the whole list pins the order and also the number: one flush, then the write.
  EXPECT_EQ(steps, (Strings{"flushed the whole line", "wrote"}));
}

// A folder the printer file cannot be written into stops the job before any work, in words that
// say which folder and where the file can go instead: the artwork's own folder, the custom
// output folder, the ready-jobs folder. A folder that can be written is no problem.
TEST_F(RipWorker, AnOutputFolderThatCannotBeWrittenStopsTheJobInWords) {
  const fs::path locked = work / "locked";
  const fs::path pending = work / "pending_job_9_1";
  for (const fs::path& folder : {locked, pending}) {
    fs::create_directories(folder);
    // Read and execute let the owner list and enter the folder but not create a file in it.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const std::string why = " cannot be written (Permission denied). ";
  struct Case {
    fs::path folder;
    bool custom;
    std::string words;
  };
  // The locked folder appears twice because the custom-folder setting alone changes the advice.
  // The helper sees only the output path and the settings, so the pending folder, which lies
  // beside the locked one, is told apart by its path.
  const Case cases[] = {
      {locked, false,
       "Cannot save the printer file beside the artwork: its folder " + locked.string() + why +
           "Turn on \"Use custom output folder\" in Settings > Output Settings and choose a "
           "folder you can write to, or copy the artwork to such a folder."},
      {locked, true,
       "Cannot save the printer file: the custom output folder " + locked.string() + why +
           "Choose a folder you can write to in Settings > Output Settings."},
      {pending, false,
       "Cannot save the printer file: the ready-jobs folder " + pending.string() + why +
           "Give this user write access to it."},
      {work, false, ""},
  };
  // A process with that capability, such as one run by root, writes into a folder whatever its
  // permission bits say, and the refusals expected below would not come. It stays in force until
  // the test ends.
  const qelvo_test::WithoutDacOverride as_a_user;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string());
    RuntimeRipJobRequest request = base_request();
    request.single_file = true;
    request.source_path = source;
    request.output_path = (c.folder / "art.prt").string();
    request.rip_settings.custom_output_folder_enabled = c.custom;
    EXPECT_EQ(output_folder_write_problem(request.output_path, request.rip_settings), c.words);
    if (c.words.empty()) continue;
    bool ripped = false;
    RipWorkerPipeline pipeline;
    // The flag shows that the refusal comes before the pipeline is called, and not from a failed
    // write inside it.
    pipeline.single = [&](const RuntimeRipJobRequest&, const ryn::SheetRipCallbacks&) {
      ripped = true;
      return std::string();
    };
    const RuntimeRipJobCompletion done = run(request, pipeline);
    EXPECT_FALSE(done.ok);
    EXPECT_EQ(done.error, c.words);
    EXPECT_FALSE(ripped);
  }
  for (const fs::path& folder : {locked, pending}) fs::permissions(folder, fs::perms::owner_all);
}

// A count of 0 or 1 gives one name without a suffix, and more give _S1, _S2 and so on. An
// extension passed in is used as it is; an empty one is chosen from the device, .prt by default
// and .prn for the i1600 head. An empty base plans nothing.
TEST(RipWorkerHelpers, PlannedNamesAndProgress) {
  ryn::JobSettings job;
  EXPECT_EQ(planned_sheet_output_paths("/out/Shirts", 3, job, ""),
            (Strings{"/out/Shirts_S1.prt", "/out/Shirts_S2.prt", "/out/Shirts_S3.prt"}));
  EXPECT_EQ(planned_sheet_output_paths("/out/Shirts", 1, job, ""), Strings{"/out/Shirts.prt"});
  EXPECT_EQ(planned_sheet_output_paths("/out/Shirts", 0, job, ".x"), Strings{"/out/Shirts.x"});
  job.device.head = ryn::PrintHead::i1600;
  EXPECT_EQ(planned_sheet_output_paths("/out/S", 1, job, ""), Strings{"/out/S.prn"});
  EXPECT_TRUE(planned_sheet_output_paths("", 2, job, "").empty());

  std::atomic<int> percent{7};
  std::mutex mutex;
  std::string text;
  // Progress is rounded, not cut: 49.5 becomes 50. The value must be made fit before it turns into
  // an int, because converting NaN or a float beyond int's range is undefined in C++; NaN ends as
  // 0 and 1e9 as 100.
  report_rip_worker_progress(percent, mutex, text, 49.5f, "half");
  EXPECT_EQ(percent.load(), 50);
  EXPECT_EQ(text, "half");
  report_rip_worker_progress(percent, mutex, text, std::numeric_limits<float>::quiet_NaN(), "nan");
  EXPECT_EQ(percent.load(), 0);
  report_rip_worker_progress(percent, mutex, text, 1e9f, "big");
  EXPECT_EQ(percent.load(), 100);
}

}  // namespace
