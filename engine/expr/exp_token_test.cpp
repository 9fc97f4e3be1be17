#include "engine/expr/exp_token.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace vdb {
namespace {

#ifdef VDB_CHECK_INVARIANTS

// A node given back twice would later serve two users at once; one changed after it was given back would
// change its next user's node. Neither touches freed memory, so only the pool's own check sees them.
TEST(ExpTokenPoolDeathTest, ANodeGivenBackTwiceOrChangedInThePoolStops) {
  TExpTokenStack shared;
  for (TExpTokenStack* pool : {&shared, &TokenPool()}) {  // the engine's keeps spares per thread in front
    SCOPED_TRACE(pool == &shared ? "shared only" : "the engine's pool");
    EXPECT_DEATH(
        {
          TExpToken* node = pool->GetToken();
          TExpToken* again = node;
          pool->ReleaseToken(node);
          pool->ReleaseToken(again);
        },
        "given back to the pool once");
    EXPECT_DEATH(
        {
          TExpToken* node = pool->GetToken();
          TExpToken* stale = node;
          pool->ReleaseToken(node);
          stale->Kind = ekConstant;
          node = pool->GetToken();
        },
        "nothing changes a node while it waits in the pool");
  }
}

#endif

}  // namespace
}  // namespace vdb
