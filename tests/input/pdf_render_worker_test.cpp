// PDF pages rendered in worker processes: a page that crashes the renderer, a worker that dies,
// hangs or runs out of memory becomes a refusal naming the page and the cause, and the program
// (this test program, which serves as its own worker) goes on. The program's end stops every
// render that is running.

#include "input/pdf/pdf_render_worker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "input/decode/image_loader.h"
#include "input/pdf/pdf_refusal_memory.h"
#include "input/pdf/pdf_render_service.h"
#include "input/pdf/pdf_worker_pool.h"
#include "input/sources/raster_source.h"
#include "pdf_bombs.h"
#include "pdf_fixture.h"
#include "raster_fixture.h"
#include "support/open_descriptors.h"
#include "support/shallow_worker_stack.h"
#include "support/wait_until.h"
#include "test_util.h"

namespace {

namespace pd = ryn::pdf_detail;
using qelvo_test::error_of;
using qelvo_test::one_page_pdf;
using qelvo_test::write_text_file;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string refusal(const std::string& cause) {
  return "PdfRenderer(Poppler): PDF page 1 is refused: " + cause;
}

const std::string kKilledWords =
    "PdfRenderer(Poppler): PDF page 1 was not rendered: the PDF renderer was stopped from "
    "outside (signal 9, by another program or by the system when memory ran short); try again";

// The worker processes of this test program (its children started as workers).
std::vector<int> worker_children() {
  std::vector<int> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    int parent = 0;
    fields >> state >> parent;
    if (parent != ::getpid() || state == "Z") continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    const std::string command((std::istreambuf_iterator<char>(cmdline)),
                              std::istreambuf_iterator<char>());
    if (command.find(pd::kPdfRenderWorkerFlag) != std::string::npos) {
      pids.push_back(std::stoi(name));
    }
  }
  return pids;
}

// A page of 400,000 page-sized fills: seconds of work at 300 dpi.
std::string slow_page_pdf() {
  std::string fills;
  for (int i = 0; i < 400000; ++i) fills += "0 0 612 792 re f\n";
  return one_page_pdf("[0 0 612 792]", "<< >>", fills);
}

// A pool whose "worker" is a shell script (the descriptor's number comes last, as $1).
pd::PdfWorkerPoolOptions script_worker(const std::string& script, double stall_seconds = 30) {
  pd::PdfWorkerPoolOptions options;
  options.command = {"/bin/sh", "-c", script, "worker"};
  options.max_workers = 2;
  options.stall_seconds = stall_seconds;
  return options;
}

pd::PdfWorkerRequest request_for(const std::string& path) {
  pd::PdfWorkerRequest request;
  request.path = path;
  request.cpu_seconds = 2;
  return request;
}

bool process_gone(int pid) { return ::kill(pid, 0) != 0; }

std::string whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The page that ends the renderer by running out of stack, through the program's own service:
// refused in words, a page of another file still renders, and the refusal stands for the next
// request without starting a worker again.
TEST(PdfRenderWorkers, APageThatCrashesTheRendererIsRefusedAndTheProgramGoesOn) {
  const qelvo_test::ShallowWorkerStack crash_at_once;
  qelvo_test::TempDir dir("qelvo_pdf_worker");
  const std::string bomb = dir.file("nested.pdf");
  const std::string plain = dir.file("plain.pdf");
  write_text_file(bomb, qelvo_test::pdf_bomb_nested_calculator());
  write_text_file(plain, one_page_pdf("[0 0 72 72]", "<< >>", "1 0 0 rg 0 0 36 72 re f"));

  ryn::PdfRenderRequest preview;
  preview.path = bomb;
  preview.dpi = 72;
  preview.use = ryn::PdfRenderUse::preview;
  const std::string error = error_of([&] { ryn::pdf_render_service().render_page(preview); });
  // A sanitized build's renderer may exit with a code instead of dying by the signal: the
  // words are the same, only their detail differs.
  EXPECT_TRUE(contains(error, refusal("the PDF renderer crashed on it ("))) << error;

  const ryn::PdfRenderResult rendered = ryn::pdf_render_service().render(plain, 0, 72);
  ASSERT_EQ(rendered.pixels.size(), 72u * 72u * 4u);
  EXPECT_EQ(rendered.pixels[0], 255);  // red on the left half
  EXPECT_EQ(rendered.pixels[3], 255);
  EXPECT_EQ(rendered.pixels[71 * 4 + 3], 0);  // nothing on the right

  // Refused for every use, without the renderer: a crash does not depend on the limits.
  const std::string again = error_of([&] { ryn::pdf_render_service().render(bomb, 0, 300); });
  EXPECT_EQ(again, "PdfRenderer(Poppler): previous Poppler render failed for '" + bomb +
                       "'; no other PDF renderer is used: " + error);
}

// A worker that dies, hangs, or says its memory ran out before it dies: each is a refusal in
// its own words, and its process is gone.
TEST(PdfRenderWorkers, ALostWorkerIsARefusalNamingTheCause) {
  struct Case {
    const char* what;
    const char* script;
    std::string words;
  };
  const std::vector<Case> cases = {
      {"killed by a signal", "kill -SEGV $$",
       refusal("the PDF renderer crashed on it (signal 11)")},
      {"ended", "exit 3", refusal("the PDF renderer crashed on it (exit code 3)")},
      {"past its processor time", "kill -XCPU $$",
       refusal("rendering it took more than 2 s of processor time")},
      {"hung", "exec sleep 600",
       refusal("the PDF renderer stopped answering (no processor time used for 1 s)")},
      {"out of memory", "printf 'M\\000\\000\\000\\000\\000\\000\\000\\000' >&3; kill -ABRT $$",
       refusal("rendering it needs more than 64 MiB of memory")},
      // Tried once more, in a fresh worker, which is killed too.
      {"killed from outside", "kill -KILL $$", kKilledWords},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the hanging one is given a short stall time: on a busy machine a worker may well
    // wait a second for a processor before it ends.
    pd::PdfWorkerPool pool(script_worker(c.script, c.words.find("answering (no") != std::string::npos ? 1.0 : 60.0));
    pd::PdfWorkerRequest request = request_for("/nowhere/page.pdf");
    request.memory_bytes = 64ULL << 20;
    const std::string error = error_of([&] { pool.run(request); });
    EXPECT_EQ(error, c.words);
    EXPECT_TRUE(pool.worker_pids().empty());
  }
}

// A worker killed from outside (another program, the system's out-of-memory killer) is not the
// file's doing: the request is run once more in a fresh worker, which answers.
TEST(PdfRenderWorkers, AWorkerKilledFromOutsideIsReplacedOnce) {
  qelvo_test::TempDir dir("qelvo_pdf_killed");
  const std::string plain = dir.file("plain.pdf");
  write_text_file(plain, one_page_pdf("[0 0 72 36]", "<< >>", "0 0 72 36 re f"));
  const std::vector<std::string> worker = pd::pdf_render_worker_command();
  ASSERT_EQ(worker.size(), 2u);
  // The first worker kills itself; the next one is the real worker.
  const std::string marker = dir.file("first-started");
  pd::PdfWorkerPool pool(script_worker("[ -e '" + marker + "' ] && exec '" + worker[0] + "' '" +
                                       worker[1] + "' \"$1\"; : > '" + marker +
                                       "'; kill -KILL $$"));
  pd::PdfWorkerRequest probe = request_for(plain);
  probe.op = pd::PdfWorkerOp::probe;
  probe.dpi = 72;
  const pd::PdfWorkerAnswer answer = pool.run(probe);
  EXPECT_EQ(answer.outcome, pd::PdfWorkerOutcome::ok) << answer.error;
  EXPECT_EQ(answer.result.page.pixel_width, 72u);
  EXPECT_TRUE(std::filesystem::exists(marker));
}

// Through the program's own service: a render whose workers are killed from outside, again and
// again, ends in words that say so, and is not remembered: the next request for the page
// renders it again (and meets the same end), rather than being refused from memory.
TEST(PdfRenderWorkers, ARenderKilledFromOutsideIsNotRemembered) {
  qelvo_test::TempDir dir("qelvo_pdf_killed_service");
  const std::string slow = dir.file("slow.pdf");
  write_text_file(slow, slow_page_pdf());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> done{false};
    std::string error;
    bool withheld = false;
    std::thread render([&] {
      try {
        ryn::pdf_render_service().render(slow, 0, 300);
      } catch (const ryn::PdfPageWithheldError& e) {
        withheld = true;
        error = e.what();
      } catch (const std::exception& e) {
        error = e.what();
      }
      done = true;
    });
    int killed = 0;
    while (!done) {
      for (const int pid : worker_children()) killed += ::kill(pid, SIGKILL) == 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    render.join();
    EXPECT_GE(killed, 2);
    EXPECT_EQ(error, kKilledWords);
    EXPECT_TRUE(withheld);
  }
}

// A 3-page PDF whose second page crashes the renderer (or, on a slow machine, runs out of its
// processor time first): that page is refused, remembered for itself alone, and the first and
// third pages render; the file is still measured and counted.
TEST(PdfRenderWorkers, APageThatCrashesTheRendererRefusesThatPageAlone) {
  qelvo_test::TempDir dir("qelvo_pdf_one_bad_page");
  const std::string refusals = dir.file("pdf_refusals.txt");
  const std::string path = dir.file("three.pdf");
  write_text_file(path, qelvo_test::pdf_three_pages_second_crashing());
  ryn::set_pdf_refusal_file(refusals);
  ryn::PdfRenderService& service = ryn::pdf_render_service();
  const std::string error = error_of([&] { service.render(path, 1, 72); });
  EXPECT_TRUE(contains(error, "PdfRenderer(Poppler): PDF page 2 is refused: ")) << error;
  EXPECT_TRUE(contains(error_of([&] { service.render(path, 1, 72); }),
                       "previous Poppler render failed for '" + path + "'"));
  for (const auto& [page, red] : {std::pair{0u, 255}, std::pair{2u, 0}}) {
    SCOPED_TRACE(page);
    const ryn::PdfRenderResult rendered = service.render(path, page, 72);
    ASSERT_EQ(rendered.pixels.size(), 72u * 72u * 4u);
    EXPECT_EQ(rendered.pixels[0], red);
    EXPECT_EQ(rendered.pixels[3], 255);
  }
  EXPECT_EQ(service.probe(path, 1, 72).page_count, 3);
  // The list names the page.
  std::ifstream in(refusals);
  std::vector<pd::PdfRefusalRecord> records;
  for (std::string line; std::getline(in, line);) {
    if (auto record = pd::parse_pdf_refusal_line(line)) records.push_back(*record);
  }
  ryn::set_pdf_refusal_file("");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].page, 1u);
  EXPECT_EQ(records[0].key, ryn::pdf_file_key(path));
}

// The pool's stop kills a worker in the middle of its work: the request ends at once with the
// stop's words, the process is gone, and later requests are refused the same way.
TEST(PdfRenderWorkers, StoppingThePoolEndsTheRenderThatRuns) {
  pd::PdfWorkerPool pool(script_worker("exec sleep 600"));
  std::string error;
  std::thread render([&] { error = error_of([&] { pool.run(request_for("/nowhere/a.pdf")); }); });
  std::vector<int> pids;
  while (pids.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pids = pool.worker_pids();
  }
  pool.stop();
  render.join();
  EXPECT_EQ(error, refusal("rendering was stopped because the program is ending"));
  EXPECT_TRUE(process_gone(pids[0]));
  EXPECT_EQ(error_of([&] { pool.run(request_for("/nowhere/b.pdf")); }), error);
}

// The program's end (run in a child process, since it cannot be undone): a page render that is
// running in a worker is stopped, in the stop's words and not as a failure of the file (a page
// left running would go on to its budget's refusal), and every later request is refused.
TEST(PdfRenderWorkersDeathTest, TheProgramsEndStopsTheRenderThatRuns) {
  qelvo_test::TempDir dir("qelvo_pdf_end");
  const std::string slow = dir.file("slow.pdf");
  write_text_file(slow, slow_page_pdf());
  EXPECT_EXIT(
      {
        std::string error;
        std::thread render([&] { error = error_of([&] { ryn::pdf_render_service().render(slow, 0, 300); }); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ryn::cancel_pdf_renders();
        render.join();
        const std::string later = error_of([&] { ryn::pdf_render_service().render(slow, 0, 72); });
        std::fprintf(stderr, "%s\n%s\n", error.c_str(), later.c_str());
        std::exit(error == refusal("rendering was stopped because the program is ending") &&
                          later == "PdfRenderer(Poppler): render of '" + slow +
                                       "' refused: the program is ending"
                      ? 0
                      : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The soft limit of one resource of a process from /proc/<pid>/limits ("Max cpu time",
// "Max address space"); empty when unlimited or unreadable.
std::optional<std::uint64_t> soft_limit_of(int pid, const std::string& name) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (line.rfind(name, 0) != 0) continue;
    std::istringstream fields(line.substr(name.size()));
    std::string soft;
    fields >> soft;
    if (soft.empty() || soft == "unlimited") return std::nullopt;
    return std::stoull(soft);
  }
  return std::nullopt;
}

// Processor time (in seconds) and address space (in bytes) a process has used.
double cpu_seconds_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}
std::uint64_t address_space_of(int pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// While a worker renders, the system holds it to its request: processor time a little above the
// page's budget, and (in a build that can limit it) an address space of the request's allowance
// and the document's bytes above what it had, no more. Looked at once the render has used a
// third of a second of processor time, long after the limits were set (the system keeps the
// processor time in whole seconds).
TEST(PdfRenderWorkers, ARenderRunsUnderTheOperatingSystemsLimitsOfItsRequest) {
  qelvo_test::TempDir dir("qelvo_pdf_limits");
  const std::string slow = dir.file("slow.pdf");
  std::string fills;
  for (int i = 0; i < 400000; ++i) fills += "0 0 612 792 re f\n";
  write_text_file(slow, one_page_pdf("[0 0 612 792]", "<< >>", fills));
  pd::PdfWorkerPoolOptions options;
  options.command = pd::pdf_render_worker_command();
  options.max_workers = 1;
  pd::PdfWorkerPool pool(options);
  pd::PdfWorkerRequest request = request_for(slow);
  request.cpu_seconds = 30;
  request.cpu_seconds_per_megapixel = 0;
  request.dpi = 300;
  request.memory_bytes = 256ULL << 20;
  // A probe first: the worker has started and waits, its processor time still.
  pd::PdfWorkerRequest probe = request;
  probe.op = pd::PdfWorkerOp::probe;
  ASSERT_EQ(pool.run(probe).outcome, pd::PdfWorkerOutcome::ok);
  const int pid = pool.worker_pids().at(0);
  const double idle_cpu = cpu_seconds_of(pid);
  std::thread render([&] { error_of([&] { pool.run(request); }); });
  while (cpu_seconds_of(pid) < idle_cpu + 0.33) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::optional<std::uint64_t> cpu_limit = soft_limit_of(pid, "Max cpu time");
  const std::optional<std::uint64_t> memory_limit = soft_limit_of(pid, "Max address space");
  const double cpu_now = cpu_seconds_of(pid);
  const std::uint64_t space_now = address_space_of(pid);
  pool.stop();
  render.join();

  ASSERT_TRUE(cpu_limit) << "no processor-time limit";
  EXPECT_GT(static_cast<double>(*cpu_limit), cpu_now);
  EXPECT_LE(static_cast<double>(*cpu_limit), cpu_now + request.cpu_seconds + 2);
  if (!pd::pdf_worker_limits_memory()) return;  // a sanitizer holds terabytes of address space
  ASSERT_TRUE(memory_limit) << "no address-space limit";
  EXPECT_GT(*memory_limit, space_now);
  EXPECT_LE(*memory_limit, space_now + request.memory_bytes + std::filesystem::file_size(slow))
      << "the address space may grow by more than the request's allowance";
}

// A worker of the pool held by a page of 400,000 page-sized fills (written to `slow`) until the
// pool stops; returns once that worker runs, or once its request has ended (no worker could start:
// the pool then has no worker, which the caller sees).
std::thread hold_a_worker(pd::PdfWorkerPool& pool, const std::string& slow) {
  write_text_file(slow, slow_page_pdf());
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread busy([&pool, slow, ended] {
    pd::PdfWorkerRequest request = request_for(slow);
    request.cpu_seconds = 600;
    request.dpi = 300;
    error_of([&] { pool.run(request); });
    ended->store(true);
  });
  while (pool.worker_pids().empty() && !ended->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return busy;
}

pd::PdfWorkerRequest probe_of(const std::string& path) {
  pd::PdfWorkerRequest probe = request_for(path);
  probe.op = pd::PdfWorkerOp::probe;
  probe.dpi = 72;
  return probe;
}

// A pool of the program's own workers beside a plain 72 x 36 pt page, one worker held by the slow
// page until the pool stops; `rendering` is that worker's id, 0 when it did not start.
struct OneWorkerHeld {
  OneWorkerHeld(const char* name, std::size_t max_workers, double idle_seconds = 30.0)
      : dir(name), plain(dir.file("plain.pdf")), pool(options_of(max_workers, idle_seconds)) {
    write_text_file(plain, one_page_pdf("[0 0 72 36]", "<< >>", "0 0 72 36 re f"));
    busy = hold_a_worker(pool, dir.file("slow.pdf"));
    const std::vector<int> pids = pool.worker_pids();
    if (pids.size() == 1u) rendering = pids.front();
  }
  ~OneWorkerHeld() {
    pool.stop();
    busy.join();
  }
  static pd::PdfWorkerPoolOptions options_of(std::size_t max_workers, double idle_seconds) {
    pd::PdfWorkerPoolOptions options;
    options.command = pd::pdf_render_worker_command();
    options.max_workers = max_workers;
    options.idle_seconds = idle_seconds;
    return options;
  }

  qelvo_test::TempDir dir;
  std::string plain;
  pd::PdfWorkerPool pool;
  std::thread busy;
  int rendering = 0;
};

// Several files render side by side: while one worker is held by a page that never ends,
// another file's page is answered.
TEST(PdfRenderWorkers, DocumentsRenderIndependently) {
  OneWorkerHeld held("qelvo_pdf_side", 2);
  ASSERT_NE(held.rendering, 0) << "the slow page's worker did not start";
  const pd::PdfWorkerAnswer answer = held.pool.run(probe_of(held.plain));
  EXPECT_EQ(answer.outcome, pd::PdfWorkerOutcome::ok) << answer.error;
  EXPECT_EQ(answer.result.page.pixel_width, 72u);
  EXPECT_EQ(answer.result.page.pixel_height, 36u);
}

// A real worker holds none of this program's descriptors (a writable log file and a library's
// pipe, opened without close-on-exec, were held by every worker; a worker holding a dbus-launch
// pipe once kept the window's start waiting on it): only /dev/null for input, this program's
// output, its socket, and the document it opened itself.
TEST(PdfRenderWorkers, AWorkerHoldsNoneOfTheProgramsDescriptors) {
  qelvo_test::TempDir dir("qelvo_pdf_fds");
  const std::string plain = dir.file("plain.pdf");
  write_text_file(plain, one_page_pdf("[0 0 72 36]", "<< >>", "0 0 72 36 re f"));
  const qelvo_test::InheritableDescriptors held(dir.file("program.log"));
  pd::PdfWorkerPoolOptions options;
  options.command = pd::pdf_render_worker_command();
  options.max_workers = 1;
  pd::PdfWorkerPool pool(options);
  const pd::PdfWorkerAnswer answer = pool.run(probe_of(plain));
  ASSERT_EQ(answer.outcome, pd::PdfWorkerOutcome::ok) << answer.error;
  ASSERT_EQ(pool.worker_pids().size(), 1u);
  const std::map<int, std::string> worker = qelvo_test::open_descriptors(pool.worker_pids().front());
  const std::map<int, std::string> mine = qelvo_test::open_descriptors(::getpid());
  EXPECT_FALSE(held.among(worker));
  for (const auto& [fd, target] : worker) {
    if (fd == 0) {
      EXPECT_EQ(target, "/dev/null");
    } else if (fd <= 2) {
      EXPECT_EQ(target, mine.at(fd));
    } else if (fd == 3) {
      EXPECT_EQ(target.rfind("socket:[", 0), 0u) << target;
    } else {
      EXPECT_EQ(target, plain) << "descriptor " << fd;
    }
  }
  pool.stop();
}

// Probes that come while every worker of the count renders (a book's pages, each probed while its
// earlier pages render) are served by a worker of their own, which stays with the document open:
// one started for a probe and ended with it opened the whole file again for every page.
TEST(PdfRenderWorkers, ProbesBesideABusyPoolShareAWorkerThatStays) {
  OneWorkerHeld held("qelvo_pdf_probes", 1);
  ASSERT_NE(held.rendering, 0) << "the slow page's worker did not start";
  const pd::PdfWorkerRequest probe = probe_of(held.plain);
  std::vector<int> probing;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const pd::PdfWorkerAnswer answer = held.pool.run(probe);
    EXPECT_EQ(answer.outcome, pd::PdfWorkerOutcome::ok) << answer.error;
    EXPECT_EQ(answer.result.page.pixel_width, 72u);
    std::vector<int> pids = held.pool.worker_pids();
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_EQ(pids.at(0), held.rendering);
    probing.push_back(pids.at(1));
  }
  EXPECT_EQ(probing, std::vector<int>(3, probing.front()));
}

// A worker left idle ends, and with it the document it holds whole and its memory; one that
// renders stays however long it takes, and the next request starts a fresh worker.
TEST(PdfRenderWorkers, AWorkerLeftIdleEndsWhileOneThatRendersStays) {
  OneWorkerHeld held("qelvo_pdf_idle", 2, 0.2);
  ASSERT_NE(held.rendering, 0) << "the slow page's worker did not start";
  std::vector<int> idle;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const pd::PdfWorkerAnswer answer = held.pool.run(probe_of(held.plain));
    EXPECT_EQ(answer.outcome, pd::PdfWorkerOutcome::ok) << answer.error;
    const std::vector<int> pids = held.pool.worker_pids();
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_EQ(pids.at(0), held.rendering);
    idle.push_back(pids.at(1));
    EXPECT_TRUE(qelvo_test::wait_until([&] { return process_gone(idle.back()); }))
        << "the idle worker stayed";
    EXPECT_EQ(held.pool.worker_pids(), std::vector<int>{held.rendering});
    EXPECT_FALSE(process_gone(held.rendering));
  }
  EXPECT_NE(idle.at(0), idle.at(1));
}

// More renders at once than the pool's count, each with its memory allowance: the count is what
// bounds the renders' memory together, so those beyond it wait for a worker of the count, and an
// idle worker started for probes is not theirs. The next page count is then answered by that
// worker at once: a render that took it would leave the page count waiting behind the render.
TEST(PdfRenderWorkers, RendersBeyondTheCountWaitWhileTheProbesWorkerServesProbes) {
  qelvo_test::TempDir dir("qelvo_pdf_probes_own");
  const std::string plain = dir.file("plain.pdf");
  write_text_file(plain, one_page_pdf("[0 0 72 36]", "<< >>", "0 0 72 36 re f"));
  const std::vector<std::string> worker = pd::pdf_render_worker_command();
  ASSERT_EQ(worker.size(), 2u);
  // The first worker started (the count's one) holds its render until the pool stops; every
  // later one is the real worker.
  const std::string marker = dir.file("first-started");
  pd::PdfWorkerPoolOptions options =
      script_worker("[ -e '" + marker + "' ] && exec '" + worker[0] + "' '" + worker[1] + "' \"$1\"; : > '" +
                        marker + "'; exec sleep 600",
                    600);
  options.max_workers = 1;
  pd::PdfWorkerPool pool(options);
  pd::PdfWorkerRequest render = request_for(plain);
  render.dpi = 72;
  render.memory_bytes = 256ULL << 20;
  // Each render's words once it has ended; the pool is stopped and the renders joined however
  // the test ends.
  struct Renders {
    pd::PdfWorkerPool& pool;
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<std::atomic<bool>>> ended;
    std::vector<std::shared_ptr<std::string>> words;
    void start(const pd::PdfWorkerRequest& request) {
      ended.push_back(std::make_shared<std::atomic<bool>>(false));
      words.push_back(std::make_shared<std::string>());
      threads.emplace_back([this, request, done = ended.back(), said = words.back()] {
        *said = error_of([&] { pool.run(request); }, "rendered");
        done->store(true);
      });
    }
    bool any_ended() const {
      return std::any_of(ended.begin(), ended.end(), [](const auto& e) { return e->load(); });
    }
    ~Renders() {
      pool.stop();
      for (std::thread& t : threads) t.join();
    }
  } renders{pool, {}, {}, {}};

  renders.start(render);
  ASSERT_TRUE(qelvo_test::wait_until([&] { return std::filesystem::exists(marker) || renders.any_ended(); }));
  ASSERT_FALSE(renders.any_ended()) << *renders.words[0];
  ASSERT_EQ(pool.worker_pids().size(), 1u);
  const pd::PdfWorkerAnswer first = pool.run(probe_of(plain));
  EXPECT_EQ(first.outcome, pd::PdfWorkerOutcome::ok) << first.error;
  const std::vector<int> workers = pool.worker_pids();
  ASSERT_EQ(workers.size(), 2u) << "the page count did not start a worker beside the busy one";

  renders.start(render);
  renders.start(render);
  ASSERT_TRUE(qelvo_test::wait_until([&] { return pool.waiting() == 2 || renders.any_ended(); }));
  ASSERT_FALSE(renders.any_ended()) << "a render beyond the pool's count ran in the worker started for probes: "
                                    << *renders.words[1] << " / " << *renders.words[2];
  EXPECT_EQ(pool.worker_pids(), workers);

  const pd::PdfWorkerAnswer next = pool.run(probe_of(plain));
  EXPECT_EQ(next.outcome, pd::PdfWorkerOutcome::ok) << next.error;
  EXPECT_EQ(next.result.page.page_count, 1);
  EXPECT_EQ(pool.worker_pids(), workers) << "the page count was not answered by the probes' worker";
  EXPECT_EQ(pool.waiting(), 2u);
  EXPECT_FALSE(renders.any_ended());

  pool.stop();
  for (std::thread& t : renders.threads) t.join();
  renders.threads.clear();
  for (const auto& said : renders.words) {
    EXPECT_EQ(*said, refusal("rendering was stopped because the program is ending"));
  }
}

// A render that holds more memory than its request allows is refused in the memory's words, in
// this build too (whose sanitizer leaves the address space unlimited): the worker looks at what
// it holds while it renders. A 10 x 10 inch page at 300 dpi takes 36 MB for Splash's raster and
// as much again for the answer's pixels; with room for both it renders.
// Whether a worker's fatal signal is its memory limit speaking: an abort (Poppler's failed
// allocation) with ENOMEM or at the limit is; a segmentation fault is a crash however close the
// memory was to its limit, so that a page that crashes the renderer is worded one way in a
// preview's small allowance as in the RIP's.
TEST(PdfRenderWorkers, AFatalSignalIsTheMemoryLimitOnlyWhenAnAllocationFailed) {
  constexpr std::uint64_t kLimit = 300ull << 20;
  struct Case {
    int sig;
    int error;
    std::uint64_t address_space;
    bool memory;
  };
  const Case cases[] = {
      {SIGABRT, ENOMEM, 100ull << 20, true},
      {SIGABRT, 0, kLimit - (10ull << 20), true},
      {SIGABRT, 0, 100ull << 20, false},
      {SIGSEGV, ENOMEM, kLimit, false},
      {SIGSEGV, 0, kLimit - (10ull << 20), false},
      {SIGBUS, 0, kLimit, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pd::pdf_worker_signal_is_out_of_memory(c.sig, c.error, c.address_space, kLimit),
              c.memory)
        << "signal " << c.sig << ", errno " << c.error << ", " << (c.address_space >> 20) << " MiB";
  }
  EXPECT_FALSE(pd::pdf_worker_signal_is_out_of_memory(SIGABRT, ENOMEM, 0, 0));  // no limit set
}

TEST(PdfRenderWorkers, ARenderPastItsMemoryAllowanceIsRefused) {
  qelvo_test::TempDir dir("qelvo_pdf_memory");
  const std::string path = dir.file("square.pdf");
  write_text_file(path, qelvo_test::pdf_one_rectangle_page(10));
  pd::PdfWorkerPoolOptions options;
  options.command = pd::pdf_render_worker_command();
  options.max_workers = 1;
  pd::PdfWorkerPool pool(options);
  pd::PdfWorkerRequest request = request_for(path);
  request.cpu_seconds = 600;
  request.dpi = 300;
  const auto render = [&](std::uint64_t allowance) {
    request.memory_bytes = allowance;
    // The refusal comes back as the worker's answer (its own look) or as the loss of a worker
    // stopped by its address-space limit: the same words either way.
    const pd::PdfWorkerAnswer answer = pool.run(request);
    if (answer.outcome != pd::PdfWorkerOutcome::ok) throw std::runtime_error(answer.error);
    return answer;
  };
  EXPECT_EQ(error_of([&] { render(32ULL << 20); }),
            refusal("rendering it needs more than 32 MiB of memory"));
  const pd::PdfWorkerAnswer rendered = render(1ULL << 30);
  EXPECT_EQ(rendered.result.pixels.size(), 3000u * 3000u * 4u);
}

// The file's bytes are the worker's beside what a request's allowance is for: a document of
// 40 MB (one page, and a stream no page uses) is counted under an allowance of 32 MiB, as a PDF
// of 300 MB under the preview's.
TEST(PdfRenderWorkers, ADocumentLargerThanTheAllowanceIsCounted) {
  qelvo_test::TempDir dir("qelvo_pdf_large_file");
  const std::string path = dir.file("large.pdf");
  write_text_file(path, one_page_pdf("[0 0 72 72]", "<< >>", "0 0 1 rg 0 0 72 72 re f",
                                     {qelvo_test::pdf_stream("", std::string(40 << 20, 'x'))}));
  pd::PdfWorkerPoolOptions options;
  options.command = pd::pdf_render_worker_command();
  options.max_workers = 1;
  pd::PdfWorkerPool pool(options);
  pd::PdfWorkerRequest request = request_for(path);
  request.cpu_seconds = 600;
  request.memory_bytes = 32ULL << 20;
  request.op = pd::PdfWorkerOp::probe;
  const pd::PdfWorkerAnswer counted = pool.run(request);
  ASSERT_EQ(counted.outcome, pd::PdfWorkerOutcome::ok) << counted.error;
  EXPECT_EQ(counted.result.page.page_count, 1);
}

// The RIP reads a page band by band: a page of several bands (2 x 100 inches at 300 dpi is two
// of 64 MiB) gives the rows the whole page gives, across the bands' edges, with its
// transparency; a preview renders the page at the size asked.
TEST(PdfRenderWorkers, BandsOfAPageMakeTheWholePage) {
  qelvo_test::TempDir dir("qelvo_pdf_bands");
  const std::string path = dir.file("sheet.pdf");
  // A triangle down the page and a half-transparent square over the bands' edge.
  write_text_file(path, one_page_pdf("[0 0 144 7200]", "<< /ExtGState << /H << /ca 0.5 >> >> >>",
                                     "0 0 1 rg 0 0 m 144 7200 l 0 7200 l h f "
                                     "q /H gs 1 0 0 rg 20 3900 100 100 re f Q"));
  const ryn::LoadedImage whole = ryn::load_image_pdf(path, 0);
  const auto source = ryn::open_pdf_raster_source(path, 0, ryn::pdf_render_service());
  const ryn::RasterSourceMetadata& meta = source->metadata();
  EXPECT_EQ(source->read_mode(), "PDF raster rows rendered in bands");
  ASSERT_EQ(meta.width, whole.width);
  ASSERT_EQ(meta.height, whole.height);
  EXPECT_EQ(meta.channel_count, whole.channel_count);
  EXPECT_EQ(meta.has_alpha, whole.has_alpha);
  std::vector<std::uint8_t> rows;
  ASSERT_TRUE(source->read_rows(0, meta.height, rows));
  // Splash places the edges of a band's antialiased paths a little differently from the whole
  // page's (within a few hundredths of a pixel): those pixels may differ a little in coverage,
  // and nothing else.
  ASSERT_EQ(rows.size(), whole.pixels.size());
  std::size_t edge_pixels = 0;
  for (std::size_t p = 0; p + 3 < rows.size(); p += 4) {
    const std::uint8_t* a = rows.data() + p;
    const std::uint8_t* b = whole.pixels.data() + p;
    if (std::equal(a, a + 4, b)) continue;
    ++edge_pixels;
    EXPECT_LE(std::abs(a[3] - b[3]), 32) << "pixel " << p / 4;
    if (a[3] != 0 && b[3] != 0) {
      EXPECT_TRUE(std::equal(a, a + 3, b)) << "pixel " << p / 4;
    }
  }
  EXPECT_LT(edge_pixels, 4 * meta.height);
  const auto preview = ryn::open_pdf_raster_source(path, 0, ryn::pdf_render_service(), 10,
                                                   ryn::PdfRenderUse::preview);
  EXPECT_EQ(preview->metadata().width, 20u);
  EXPECT_EQ(preview->metadata().height, 1000u);
  EXPECT_EQ(preview->read_mode(), "cached PDF raster row reads");
}

// A picture exported as a long page of several bands: a 6 x 40 inch page holding one 1,800 x
// 12,000 picture at 300 dpi, as JPEG and as Flate. The RIP renders it band by band (two of
// 64 MiB, the first 9,320 rows high), and its rows are the picture's across the bands' edge;
// its preview shows it. (A 22 x 40 inch poster's band is drawn in pdf_render_budget_test.cpp.)
TEST(PdfRenderWorkers, APageOfOneLargePictureRipsBandByBandAndPreviews) {
  constexpr int kWidth = 1800;
  constexpr int kHeight = 12000;
  struct Case {
    const char* what;
    std::string filter;
    std::string data;
    int tolerance;  // per channel
  };
  const std::vector<Case> cases = {
      {"JPEG", "/DCTDecode", qelvo_test::jpeg_striped_picture(kWidth, kHeight), 12},
      {"Flate", "/FlateDecode", qelvo_test::flate_striped_picture(kWidth, kHeight), 1},
  };
  qelvo_test::TempDir dir("qelvo_pdf_poster");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file(std::string("poster_") + c.what + ".pdf");
    write_text_file(path, qelvo_test::one_picture_pdf(6, 40, kWidth, kHeight, c.filter, c.data));
    const auto expect_picture = [&](const std::uint8_t* pixel, int x, int y) {
      const std::array<std::uint8_t, 3> want =
          qelvo_test::striped_picture_colour(x, y, kWidth, kHeight);
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(pixel[i], want[i], c.tolerance) << "at " << x << ", " << y;
      }
      EXPECT_EQ(pixel[3], 255) << "at " << x << ", " << y;
    };

    const auto source = ryn::open_pdf_raster_source(path, 0, ryn::pdf_render_service());
    ASSERT_EQ(source->metadata().width, static_cast<std::uint32_t>(kWidth));
    ASSERT_EQ(source->metadata().height, static_cast<std::uint32_t>(kHeight));
    EXPECT_EQ(source->read_mode(), "PDF raster rows rendered in bands");
    for (const int y : {0, 1000, 5000, 9319, 9320, 9500, 11999}) {
      std::vector<std::uint8_t> row;
      ASSERT_TRUE(source->read_rows(static_cast<std::uint32_t>(y), 1, row));
      ASSERT_EQ(row.size(), kWidth * 4u);
      for (const int x : {10, kWidth / 4, 3 * kWidth / 4, kWidth - 10}) {
        expect_picture(row.data() + static_cast<std::size_t>(x) * 4, x, y);
      }
    }

    ryn::PdfRenderRequest preview;
    preview.path = path;
    preview.use = ryn::PdfRenderUse::preview;
    preview.dpi = ryn::pdf_preview_dpi(ryn::pdf_render_service().probe(path, 0, 300), 300);
    const ryn::PdfRenderResult shown = ryn::pdf_render_service().render_page(preview);
    const std::uint32_t w = shown.page.pixel_width;
    const std::uint32_t h = shown.page.pixel_height;
    ASSERT_EQ(shown.pixels.size(), std::size_t{w} * h * 4);
    EXPECT_LE(std::uint64_t{w} * h, ryn::kPdfPreviewMaxPixels);
    // The middle of a stripe's left half.
    const std::size_t at = (std::size_t{h} * 7 / 12 * w + w / 4) * 4;
    expect_picture(shown.pixels.data() + at, kWidth / 4, kHeight * 7 / 12);
  }
}

// A page read band by band whose file is replaced after its first band (a blue page renamed
// over a red one, as a program that saves atomically does) is not read on: it fails in words,
// and gives no rows of either file. The file as it is now reads whole.
TEST(PdfRenderWorkers, AFileReplacedBetweenItsBandsStopsInWords) {
  qelvo_test::TempDir dir("qelvo_pdf_replaced");
  const std::string path = dir.file("sheet.pdf");
  const std::string blue = dir.file("blue.pdf");
  // 2 x 100 inches at 300 dpi: two bands.
  write_text_file(path, one_page_pdf("[0 0 144 7200]", "<< >>", "1 0 0 rg 0 0 144 7200 re f"));
  write_text_file(blue, one_page_pdf("[0 0 144 7200]", "<< >>", "0 0 1 rg 0 0 144 7200 re f"));
  int bands = 0;
  ryn::set_pdf_band_hook([&](const std::string& band_path, std::uint32_t) {
    if (band_path == path && bands++ == 0) std::filesystem::rename(blue, path);
  });
  const std::string error =
      error_of([&] { ryn::open_pdf_raster_source(path, 0, ryn::pdf_render_service()); });
  ryn::set_pdf_band_hook({});
  EXPECT_EQ(bands, 1);
  EXPECT_EQ(error, "ImageLoader: failed to rasterize PDF '" + path +
                       "': PdfRenderer(Poppler): PDF page 1 cannot be read to its end: the file "
                       "changed while it was read (it was replaced or written again); remove it "
                       "from the list and add it again once it is complete: " +
                       path);
  const auto source = ryn::open_pdf_raster_source(path, 0, ryn::pdf_render_service());
  const std::uint32_t height = source->metadata().height;
  for (const std::uint32_t row : {0u, height - 1}) {
    std::vector<std::uint8_t> pixels;
    ASSERT_TRUE(source->read_rows(row, 1, pixels));
    EXPECT_EQ(pixels[0], 0) << "row " << row;
    EXPECT_EQ(pixels[2], 255) << "row " << row;
  }
}

// Refusals keep their scope and their page: the preview's limits do not stop the RIP, the RIP's
// refuse the preview too, a page whose render crashed is refused for every render but still
// measured, and the other pages of its file are not refused at all. Lasting ones come back at
// the next start for the same state of the file only, marked as found when the program ran
// before (a refusal found in this run is not).
TEST(PdfRefusalMemory, ScopesPagesAndLastingRefusals) {
  using Scope = pd::PdfRefusalScope;
  qelvo_test::TempDir dir("qelvo_pdf_refusals");
  const std::string file = dir.file("pdf_refusals.txt");
  const std::string a = dir.file("a.pdf");
  const std::string b = dir.file("b.pdf");
  write_text_file(a, "%PDF-1.4 a");
  write_text_file(b, "%PDF-1.4 b");
  const auto text_of = [](const std::optional<pd::PdfRefusalMemory::Found>& found) {
    return found ? found->text : std::string("(none)");
  };
  {
    pd::PdfRefusalMemory memory;
    memory.set_file(file);
    memory.remember(ryn::pdf_file_key(a), 0, Scope::preview, "too slow\tfor a preview", true);
    EXPECT_EQ(text_of(memory.find(ryn::pdf_file_key(a), 0, Scope::preview)),
              "too slow\tfor a preview");
    EXPECT_FALSE(memory.find(ryn::pdf_file_key(a), 0, Scope::rip));
    memory.remember(ryn::pdf_file_key(a), 0, Scope::rip, "too slow for the RIP", true);
    EXPECT_EQ(text_of(memory.find(ryn::pdf_file_key(a), 0, Scope::preview)),
              "too slow for the RIP");
    EXPECT_FALSE(memory.find(ryn::pdf_file_key(a), 0, Scope::render));
    memory.remember(ryn::pdf_file_key(b), 1, Scope::render, "crashed", true);
    memory.remember(ryn::pdf_file_key(b), 1, Scope::preview, "narrower", false);
    EXPECT_EQ(text_of(memory.find(ryn::pdf_file_key(b), 1, Scope::rip)), "crashed");
    EXPECT_FALSE(memory.find(ryn::pdf_file_key(b), 1, Scope::page));  // still measured
    EXPECT_FALSE(memory.find(ryn::pdf_file_key(b), 0, Scope::preview));
    EXPECT_FALSE(memory.find(ryn::pdf_file_key(b), 2, Scope::preview));
    EXPECT_FALSE(memory.find(ryn::pdf_file_key(b), 1, Scope::rip)->earlier_start);
  }
  pd::PdfRefusalMemory next_start;
  next_start.set_file(file);
  EXPECT_EQ(text_of(next_start.find(ryn::pdf_file_key(a), 0, Scope::rip)), "too slow for the RIP");
  EXPECT_TRUE(next_start.find(ryn::pdf_file_key(a), 0, Scope::rip)->earlier_start);
  EXPECT_EQ(text_of(next_start.find(ryn::pdf_file_key(b), 1, Scope::render)), "crashed");
  EXPECT_FALSE(next_start.find(ryn::pdf_file_key(b), 0, Scope::preview));
  write_text_file(b, "%PDF-1.4 b, changed");
  pd::PdfRefusalMemory after_change;
  after_change.set_file(file);
  EXPECT_FALSE(after_change.find(ryn::pdf_file_key(b), 1, Scope::preview));
  EXPECT_TRUE(after_change.find(ryn::pdf_file_key(a), 0, Scope::preview));
  for (const char* line : {"4\t0\tkey\ttext", "1\tx\tkey\ttext", "1\t\tkey\ttext",
                           "1\t0\tkey\\x\ttext", "2\tkey\ttext"}) {
    EXPECT_FALSE(pd::parse_pdf_refusal_line(line)) << line;
  }
}

// A list whose last line has no end (cut short as it was appended, or written by hand) keeps
// that refusal and the ones appended after it: the next start finds them all.
TEST(PdfRefusalMemory, ARefusalAppendedAfterALineWithoutItsEndIsKept) {
  using Scope = pd::PdfRefusalScope;
  qelvo_test::TempDir dir("qelvo_pdf_refusals_cut");
  const std::string file = dir.file("pdf_refusals.txt");
  const std::string pdf = dir.file("sheet.pdf");
  write_text_file(pdf, "%PDF-1.4 sheet");
  const std::string key = ryn::pdf_file_key(pdf);
  write_text_file(file, pd::pdf_refusal_line(Scope::render, 0, key, "crashed"));
  {
    pd::PdfRefusalMemory memory;
    memory.set_file(file);
    ASSERT_TRUE(memory.find(key, 0, Scope::render));
    memory.remember(key, 1, Scope::rip, "too slow for the RIP", true);
  }
  pd::PdfRefusalMemory next_start;
  next_start.set_file(file);
  const auto first = next_start.find(key, 0, Scope::render);
  const auto second = next_start.find(key, 1, Scope::rip);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->text, "crashed");
  EXPECT_EQ(second->text, "too slow for the RIP");
}

// A refusal list of 100 MB of valid lines (left by a program that kept everything) costs a
// start the same as a small one: only its end is read, the newest refusals are kept, and it is
// written again within its bounds. A new refusal is appended to it, and however many come, the
// file stays within twice its bounds.
TEST(PdfRefusalMemory, AHundredMegabyteListIsReadByItsEndOnly) {
  using Scope = pd::PdfRefusalScope;
  qelvo_test::TempDir dir("qelvo_pdf_refusals_big");
  const std::string file = dir.file("pdf_refusals.txt");
  const std::string pdf = dir.file("sheet.pdf");
  write_text_file(pdf, "%PDF-1.4 sheet");
  const std::string key = ryn::pdf_file_key(pdf);
  std::uint32_t pages = 0;
  {
    // Each line as pdf_refusal_line writes it, with its own page: what follows the page number
    // is the same in all.
    const std::string model =
        pd::pdf_refusal_line(Scope::render, 0, key, "the PDF renderer crashed on it");
    const std::string rest = model.substr(model.find('\t', 2)) + "\n";
    std::ofstream out(file, std::ios::binary);
    std::string chunk;
    while (static_cast<std::uint64_t>(out.tellp()) < (100ULL << 20)) {
      chunk.clear();
      for (int i = 0; i < 10000; ++i) chunk += "2\t" + std::to_string(pages++) + rest;
      out << chunk;
    }
    ASSERT_TRUE(pd::parse_pdf_refusal_line("2\t7" + rest.substr(0, rest.size() - 1)));
  }
  const std::uint32_t newest = pages - 1;
  pd::PdfRefusalMemory memory;
  memory.set_file(file);
  const pd::PdfRefusalFileStats stats = memory.file_stats();
  EXPECT_LE(stats.bytes_read, pd::kPdfRefusalReadBytes);
  EXPECT_EQ(stats.lines_kept, pd::kPdfRefusalLines);
  EXPECT_TRUE(stats.rewritten);
  EXPECT_LE(std::filesystem::file_size(file), pd::kPdfRefusalBytes);
  EXPECT_TRUE(memory.find(key, newest, Scope::preview));
  EXPECT_TRUE(memory.find(key, newest + 1 - pd::kPdfRefusalLines, Scope::preview));
  EXPECT_FALSE(memory.find(key, newest - pd::kPdfRefusalLines, Scope::preview));
  EXPECT_FALSE(memory.find(key, 0, Scope::preview));

  const std::uintmax_t before = std::filesystem::file_size(file);
  const std::string line = pd::pdf_refusal_line(Scope::rip, pages, key, "appended");
  memory.remember(key, pages, Scope::rip, "appended", true);
  EXPECT_EQ(std::filesystem::file_size(file), before + line.size() + 1);
  EXPECT_EQ(whole_file(file).substr(before), line + "\n");

  for (std::uint32_t i = 1; i <= 3 * pd::kPdfRefusalLines; ++i) {
    memory.remember(key, pages + i, Scope::rip, std::string(600, 'x'), true);
    ASSERT_LE(std::filesystem::file_size(file), 2 * pd::kPdfRefusalBytes) << i;
  }
  pd::PdfRefusalMemory next_start;
  next_start.set_file(file);
  EXPECT_LE(next_start.file_stats().lines_kept, pd::kPdfRefusalLines);
  EXPECT_TRUE(next_start.find(key, pages + 3 * pd::kPdfRefusalLines, Scope::rip));
}

}  // namespace
