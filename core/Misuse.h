// A check of what callers promise (a writer handed changes in order, say):
// broken, it is a fault of the program, never of a user's file, and the
// program stops there rather than write what it was not meant to. Kept in
// every build.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void Require(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "quorvel: broken promise: %s\n", promise);
  std::abort();
}
