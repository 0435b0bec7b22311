// Argument checks of the file-handling library. They stay active in every
// build type: a null list or a negative index is a programming error that
// must stop the program where it happens, naming the broken condition.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FH_ASSERT(cond)                                                        \
  do {                                                                         \
    if (!(cond)) {                                                             \
      std::fprintf(stderr, "%s:%d: assertion failed: %s\n", __FILE__,          \
                   __LINE__, #cond);                                           \
      std::abort();                                                            \
    }                                                                          \
  } while (0)
