/*
 * Checks VDB_INVARIANT in the form the build selects, so a single build runs only one branch.
 */
#include "engine/base/invariant.h"

#include <gtest/gtest.h>

namespace vdb {
namespace {

#ifdef VDB_CHECK_INVARIANTS

TEST(InvariantDeathTest, AFalseConditionPrintsWhereAndWhatAndAborts) {
  int Count = 3;
  // The pattern accepts any line number, so moving this test does not break it.
  EXPECT_DEATH(VDB_INVARIANT(Count < 2, "at most one entry"),
               "invariant_test\\.cpp:[0-9]+: invariant failed: at most one entry \\(Count < 2\\)");
}

TEST(Invariant, ATrueConditionIsEvaluatedOnce) {
  int Calls = 0;
  VDB_INVARIANT(++Calls == 1, "evaluated once");
  EXPECT_EQ(Calls, 1);
}

#else

TEST(Invariant, AnUncheckedBuildNeverEvaluatesTheCondition) {
  int Calls = 0;
  // If evaluated, the increment would leave Calls at 1.
  VDB_INVARIANT(++Calls == 0, "never evaluated");
  EXPECT_EQ(Calls, 0);
  EXPECT_FALSE(kCheckInvariants);
}

#endif

}  // namespace
}  // namespace vdb
