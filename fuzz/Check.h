#pragma once
// What the fuzz targets share: what one does when an invariant fails (says
// which, and aborts, so that libFuzzer keeps the input as a crash), and the
// reading of a text file line by line (verify/TextLines.h).

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "verify/TextLines.h"

#define FUZZ_CHECK(condition)                                                              \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (false)
