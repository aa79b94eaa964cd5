#pragma once

// Hot loops written for the compiler's vectoriser get a second copy built for AVX2; the loader
// picks the copy the processor runs (an ifunc resolved once), so the program itself stays built
// for the baseline x86-64 and gives the same results on every processor: the clones differ only
// in vector width, and the loops they mark are integer code.
#if defined(__x86_64__) && defined(__ELF__) && \
    ((defined(__clang__) && __clang_major__ >= 14) || (!defined(__clang__) && defined(__GNUC__)))
#define QELVO_AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#else
#define QELVO_AVX2_CLONE
#endif
