// Shared helpers of the fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>

// Aborts with a message when an invariant of the code under test fails, so
// that libFuzzer records the input as a crash.
#define FUZZ_CHECK(cond)                                                   \
  do {                                                                     \
    if (!(cond)) {                                                         \
      std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
      std::abort();                                                        \
    }                                                                      \
  } while (0)
