#pragma once

namespace ryn {

// The sheet RIP allocates and frees strip-sized buffers (composed planes, source rows, masks) on
// many short-lived threads. glibc gives threads arenas of their own, whose free space other
// threads do not reuse, so the process grew with every strip; sending large blocks straight to the
// kernel instead kept its size flat but made every strip fault in and zero its buffers anew (a
// third of a job's time on a virtual machine). One heap for all threads keeps both: a freed strip
// buffer is reused by the next strip whichever thread asks, and the size stays flat with the
// sheet's length. Process-wide; it holds for threads that have no arena yet, so the program sets
// it before its first threads start. Safe to call more than once.
void share_one_heap_between_threads();

// Hands the heap's free memory back to the kernel (after a sheet RIP, whose freed strip buffers
// the heap otherwise keeps for the next strip).
void release_free_heap_memory();

}  // namespace ryn
