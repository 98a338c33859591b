// Which width of vector unit a run of a suite takes: built into the core's
// suite and the command line's, so that each run names the width it took.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "vector/VectorUnit.h"

namespace {

// The width this run of the tests took: the one QUORVEL_VECTOR names, or
// the widest here (scripts/test runs the suites with each in turn).
TEST(VectorUnit, ThisRunTakesTheWidthAskedFor) {
  const char* asked = std::getenv("QUORVEL_VECTOR");
  EXPECT_EQ(VectorRefusal(), "");
  EXPECT_EQ(std::string(NameOf(VectorWidth())), asked && *asked ? asked : NameOf(WidthsHere().back()));
  std::printf("vector widths here:");
  for (const TVectorWidth width : WidthsHere()) std::printf(" %s", NameOf(width));
  std::printf("; in use: %s\n", NameOf(VectorWidth()));
  RecordProperty("vector_width", NameOf(VectorWidth()));
}

}  // namespace
