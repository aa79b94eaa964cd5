#pragma once

// The PDF render worker: a process of the program's own executable that opens PDF files and
// renders their pages for the render service, so that a page that crashes the renderer, or
// takes all the memory or processor time it is given, ends the worker and not the program.
//
// A program becomes a worker when started as `<program> --qelvo-pdf-render-worker <fd>`: the
// check runs before main (any program that links the render service can serve as its own
// worker, the test programs too) and the process ends when the service closes the socket.
// Each request is served under operating-system limits set just before it: processor time
// (RLIMIT_CPU, a little above the page's budget) and address space (RLIMIT_AS, the request's
// allowance above what the worker had at its start); no core dumps. The document last asked
// for stays open for the next request of the same file.

#include <cstdint>
#include <string>
#include <vector>

namespace ryn::pdf_detail {

inline constexpr const char* kPdfRenderWorkerFlag = "--qelvo-pdf-render-worker";

// The worker's command: this program's executable (readlink /proc/self/exe) and the flag; the
// service adds the descriptor. Empty when the executable cannot be read.
std::vector<std::string> pdf_render_worker_command();

// Serves requests on fd until it is closed; the process's exit code.
int run_pdf_render_worker(int fd);

// Whether address-space limits are set (not in a build whose sanitizer reserves terabytes of
// address space for itself).
bool pdf_worker_limits_memory();

// Whether a worker's fatal signal is its memory limit speaking: an abort (how Poppler ends the
// process when an allocation fails) with the allocation's ENOMEM, or with the address space
// within 64 MiB of the limit. A segmentation fault is a crash whatever the memory held: a page
// nested so deep that the stack runs out ends so in a preview's small allowance as in the RIP's,
// and one page is worded one way. Async-signal-safe.
bool pdf_worker_signal_is_out_of_memory(int sig, int saved_errno, std::uint64_t address_space,
                                        std::uint64_t limit);

}  // namespace ryn::pdf_detail
