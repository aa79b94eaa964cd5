#include "input/pdf/pdf_render_worker.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>

#include "core/signal_default.h"
#include "input/pdf/pdf_poppler_renderer.h"
#include "input/pdf/pdf_render_service.h"
#include "input/pdf/pdf_render_wire.h"
#include "input/pdf/pdf_spot_white.h"

namespace ryn::pdf_detail {
namespace {

// What the fatal-signal handler needs, set before any request.
int g_worker_fd = -1;
long g_page_size = 4096;
volatile std::uint64_t g_memory_limit = 0;  // the address-space limit in force, 0: none

// Size of the process's address space in bytes, async-signal-safe (/proc/self/statm's first
// field, in pages); 0 when it cannot be read.
std::uint64_t address_space_bytes() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64];
  const ssize_t n = ::read(fd, text, sizeof(text));
  ::close(fd);
  std::uint64_t pages = 0;
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    pages = pages * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  return pages * static_cast<std::uint64_t>(g_page_size);
}

// Poppler ends the process with abort() when an allocation fails. Within the memory limit that
// is the limit speaking, not a fault of the renderer: the service is told so before the worker
// dies, so that it can say which.
void on_fatal_signal(int sig) {
  const int saved = errno;
  const std::uint64_t limit = g_memory_limit;
  if (limit != 0 && g_worker_fd >= 0 &&
      pdf_worker_signal_is_out_of_memory(sig, saved, address_space_bytes(), limit)) {
    const char frame[9] = {kPdfFrameOutOfMemory, 0, 0, 0, 0, 0, 0, 0, 0};
    (void)!::write(g_worker_fd, frame, sizeof(frame));
  }
  raise_with_default_action(sig);
}

void install_fatal_signal_handlers() {
  // Its own stack, so that a stack that ran out (a deeply nested page) can still be reported.
  static char alternate_stack[65536];
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof(alternate_stack);
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  action.sa_flags = SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  for (const int sig : {SIGABRT, SIGSEGV, SIGBUS}) ::sigaction(sig, &action, nullptr);
}

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The worker may spend `seconds` more of processor time from now (or from the process time
// `from`), and a second for what the renderer's own checks cannot see between two looks: past it
// the system ends it with SIGXCPU. Only the soft limit moves, so that a later request can be
// given more again.
void limit_cpu(double seconds, double from = -1.0) {
  rlimit limit{};
  ::getrlimit(RLIMIT_CPU, &limit);
  const double start = from < 0.0 ? process_cpu_seconds() : from;
  limit.rlim_cur = static_cast<rlim_t>(std::ceil(start + seconds + 1.0));
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
  }
  ::setrlimit(RLIMIT_CPU, &limit);
}

void limit_memory(std::uint64_t baseline, std::uint64_t allowance) {
  if (!pdf_worker_limits_memory()) return;
  rlimit limit{};
  ::getrlimit(RLIMIT_AS, &limit);
  const std::uint64_t wanted = allowance == 0 ? UINT64_MAX : baseline + allowance;
  limit.rlim_cur = allowance == 0 ? limit.rlim_max : static_cast<rlim_t>(wanted);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
  }
  g_memory_limit = limit.rlim_cur == RLIM_INFINITY ? 0 : limit.rlim_cur;
  ::setrlimit(RLIMIT_AS, &limit);
}

// Reading the file failed for a reason other than its size.
class BytesUnreadable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string read_pdf_file(const std::string& path) {
  std::string message =
      "PdfRenderer(Poppler): failed to read PDF bytes or file exceeds 512 MiB cap: " + path;
  std::string reason;
  auto bytes = read_file_bytes_capped(path, kPdfRenderFileCap, &reason);
  if (bytes) return std::move(*bytes);
  if (!reason.empty()) message += ": " + reason;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(std::filesystem::u8path(path), ec);
  if (!ec && size > kPdfRenderFileCap) throw std::runtime_error(message);
  throw BytesUnreadable(message);
}

// One state of the file at the path: device, inode, size and write time; empty when it cannot
// be inspected.
std::string file_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

[[noreturn]] void fail_changed(const PdfWorkerRequest& request) {
  throw BytesUnreadable("PdfRenderer(Poppler): PDF page " + std::to_string(request.page_index + 1) +
                        " cannot be read to its end: the file changed while it was read (it "
                        "was replaced or written again); remove it from the list and add it again "
                        "once it is complete: " +
                        request.path);
}

struct WorkerState {
  int fd = -1;
  std::uint64_t baseline = 0;  // address space at the start
  std::unique_ptr<PopplerDocument> doc;
  std::string doc_identity;  // the state of the file its bytes were read from
};

// The document of the request, read again when the file changed. The further bands of a page
// ask for the state of the file their first band came from: a file replaced or rewritten since
// is not read on, in words (its rows would not be those of the first band's page).
void open_document_of(WorkerState& state, const PdfWorkerRequest& request) {
  // By the file's identity, inode included: a file replaced by one of the same size and write
  // time (both written within one tick of the file system's clock) is another file.
  const std::string current = file_identity(request.path);
  if (!request.file_identity.empty() && current != request.file_identity) fail_changed(request);
  if (state.doc && !current.empty() && current == state.doc_identity) return;
  state.doc.reset();
  state.doc_identity.clear();
  std::string bytes = read_pdf_file(request.path);
  const std::string after = file_identity(request.path);
  if (after != current) fail_changed(request);
  state.doc = PopplerDocument::open(request.path, std::move(bytes));
  state.doc_identity = after;
}

bool send_frame(int fd, char kind, const std::string& payload) {
  return write_all_bytes(fd, pdf_frame_header(kind, payload.size())) &&
         write_all_bytes(fd, payload);
}

// The bytes of the file a request opens: the worker holds them whole while the document is
// open, beside what the request's allowance is for.
std::uint64_t document_bytes(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(std::filesystem::u8path(path), ec);
  return ec ? 0 : std::min<std::uint64_t>(size, kPdfRenderFileCap);
}

// Processor time for reading a file and looking through it once, on top of a request's own:
// a second for every so many bytes, so that a file of hundreds of megabytes (one large picture)
// opens under any use's limits, and a slow machine or build has room.
constexpr std::uint64_t kOpeningBytesPerSecond = 16ULL << 20;

PdfWorkerAnswer serve(WorkerState& state, const PdfWorkerRequest& request) {
  PdfWorkerAnswer answer;
  // The file's bytes come on top of the allowance, for the system's limit and the render's own
  // look alike (the spot-white reader holds parts of the file as it reads them).
  const std::uint64_t file_bytes = document_bytes(request.path);
  const std::uint64_t allowance =
      request.memory_bytes == 0 ? 0 : request.memory_bytes + file_bytes;
  limit_memory(state.baseline, allowance);
  // The service ends a worker past the time it was told, counted from the request's start: the
  // opening's time, then the opening's spent with the page's.
  const double start_cpu = process_cpu_seconds();
  const double opening_seconds =
      request.cpu_seconds + static_cast<double>(file_bytes) / kOpeningBytesPerSecond;
  send_frame(state.fd, kPdfFrameLimit, encode_pdf_limits({opening_seconds, request.memory_bytes}));
  limit_cpu(opening_seconds);
  try {
    open_document_of(state, request);
    if (request.op == PdfWorkerOp::probe) {
      // A count or a measure opens the document and reads the page's box: nothing is drawn.
      answer.result.page = poppler_page_geometry(*state.doc, request.page_index, request.dpi);
      limit_memory(state.baseline, 0);
      return answer;
    }
    // What every render of the file needs of it whole, once per document (a check draws
    // nothing and answers nothing of it).
    if (request.op == PdfWorkerOp::render) poppler_read_whole_file(*state.doc);
    PdfRenderBudget budget;
    budget.cpu_seconds = request.cpu_seconds;
    budget.cpu_seconds_per_megapixel = request.cpu_seconds_per_megapixel;
    // Looked at while the page renders, in words, in every build; the address-space limit
    // above stops what grows between two looks.
    budget.memory_bytes = allowance;
    // A picture's decoder may hold what the RIP's allowance holds, whatever the use.
    if (allowance != 0) {
      budget.decoder_memory_bytes =
          std::max(allowance, pdf_use_limits(PdfRenderUse::rip).memory_bytes + file_bytes);
    }
    // The page's size decides its time.
    const PdfPageInfo info = poppler_page_geometry(*state.doc, request.page_index, request.dpi);
    const double seconds = pdf_render_limits(budget, static_cast<std::uint64_t>(info.pixel_width) *
                                                         info.pixel_height)
                               .cpu_seconds;
    const double render_start = process_cpu_seconds();
    send_frame(state.fd, kPdfFrameLimit,
               encode_pdf_limits({render_start - start_cpu + seconds, request.memory_bytes}));
    limit_cpu(seconds, render_start);
    // The render's pictures may be given more: the limits, and what the service is told, follow.
    budget.on_grant = [&](double render_seconds, std::uint64_t memory) {
      limit_memory(state.baseline, memory);
      limit_cpu(render_seconds, render_start);
      send_frame(state.fd, kPdfFrameLimit,
                 encode_pdf_limits({render_start - start_cpu + render_seconds,
                                    memory - std::min(memory, file_bytes)}));
    };
    if (request.op == PdfWorkerOp::check) {
      answer.result.page =
          poppler_measure_page(*state.doc, request.page_index, request.dpi, budget, request.band);
    } else {
      answer.result = poppler_render_page(*state.doc, request.page_index, request.dpi, budget,
                                          nullptr, request.band);
    }
    answer.result.file_identity = state.doc_identity;
  } catch (const BytesUnreadable& e) {
    answer.outcome = PdfWorkerOutcome::unreadable;
    answer.error = e.what();
  } catch (const std::bad_alloc&) {
    state.doc.reset();  // whatever it held may be half made
    state.doc_identity.clear();
    answer.outcome = PdfWorkerOutcome::memory;
  } catch (const PdfMemoryRefusal& e) {
    answer.outcome = PdfWorkerOutcome::memory;
    answer.error = e.what();
  } catch (const std::exception& e) {
    answer.outcome = PdfWorkerOutcome::failed;
    answer.error = e.what();
  }
  limit_memory(state.baseline, 0);
  return answer;
}

// The worker mode is entered before main, with the arguments glibc gives to constructors:
// nothing of the program (its window toolkit, its threads) has started yet.
__attribute__((constructor)) void enter_pdf_render_worker_mode(int argc, char** argv, char**) {
  if (argc < 3 || argv == nullptr || std::string_view(argv[1]) != kPdfRenderWorkerFlag) return;
  char* end = nullptr;
  const long fd = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || fd < 0 || fd > 1024) ::_exit(2);
  ::_exit(run_pdf_render_worker(static_cast<int>(fd)));
}

}  // namespace

bool pdf_worker_limits_memory() { return !pdf_build_reserves_address_space(); }

bool pdf_worker_signal_is_out_of_memory(int sig, int saved_errno, std::uint64_t address_space,
                                        std::uint64_t limit) {
  constexpr std::uint64_t kSlack = 64ULL << 20;
  if (sig != SIGABRT || limit == 0) return false;
  return saved_errno == ENOMEM || address_space + kSlack >= limit;
}

std::vector<std::string> pdf_render_worker_command() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return {};
  return {self.string(), kPdfRenderWorkerFlag};
}

int run_pdf_render_worker(int fd) {
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(SIGPIPE, SIG_IGN);
  g_page_size = ::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096;
  g_worker_fd = fd;
  if (pdf_worker_limits_memory()) install_fatal_signal_handlers();
  pdf_renderer_runtime();
  WorkerState state;
  state.fd = fd;
  state.baseline = address_space_bytes();
  for (;;) {
    char header[9];
    if (!read_all_bytes(fd, header, sizeof(header))) return 0;  // the service is done
    std::uint64_t length = 0;
    for (int i = 0; i < 8; ++i) {
      length |= static_cast<std::uint64_t>(static_cast<unsigned char>(header[1 + i])) << (8 * i);
    }
    if (header[0] != kPdfFrameRequest || length > (1u << 20)) return 2;
    std::string payload(length, '\0');
    if (!read_all_bytes(fd, payload.data(), payload.size())) return 0;
    const std::optional<PdfWorkerRequest> request = decode_pdf_request(payload);
    if (!request) return 2;
    {
      const PdfWorkerAnswer answer = serve(state, *request);
      if (!write_pdf_answer(fd, answer)) return 0;
    }
    // What the render freed goes back to the system: a worker waits idle for long stretches
    // (while the RIP's own workers run) with its document open, and the allocator keeps a page's
    // freed rasters and decoded pictures otherwise.
    ::malloc_trim(0);
  }
}

}  // namespace ryn::pdf_detail
