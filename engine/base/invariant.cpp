// The report of a failed invariant check.
#include "engine/base/invariant.h"

#include <cstdio>
#include <cstdlib>

namespace vdb {

void InvariantFailed(const char* File, int Line, const char* Condition, const char* What) {
  std::fprintf(stderr, "%s:%d: invariant failed: %s (%s)\n", File, Line, What, Condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vdb
