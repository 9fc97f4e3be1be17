// RunStartingAgain: an operation that meets another session's change runs again from its beginning, up to
// the bound, then the table counts as damaged.
#include "engine/base/start_again.h"

#include <gtest/gtest.h>

namespace vdb {
namespace {

struct TRaiser {
  [[noreturn]] void Raise(int Code) const { RaiseEngineError(Code); }
};

TEST(StartAgain, AnOperationRunsAgainUntilItAnswersAndGivesUpPastTheBound) {
  struct Case {
    int StartsAgain;  // how often the operation meets a change before it answers
    int Runs;         // how often it runs
    int Code;         // 0: it answers
  };
  const Case cases[] = {
      {0, 1, 0},
      {1, 2, 0},
      {kMaxStartsAgain, kMaxStartsAgain + 1, 0},
      {kMaxStartsAgain + 1, kMaxStartsAgain + 1, kErrIndexCorrupt},
  };
  for (const Case& c : cases) {
    int runs = 0, answer = 0, code = 0;
    try {
      answer = RunStartingAgain(TRaiser(), [&] {
        if (runs++ < c.StartsAgain) throw EStartAgain();
        return 7;
      });
    } catch (const EVDBEngineError& e) {
      code = e.Code;
    }
    EXPECT_EQ(runs, c.Runs) << c.StartsAgain;
    EXPECT_EQ(code, c.Code) << c.StartsAgain;
    EXPECT_EQ(answer, c.Code ? 0 : 7) << c.StartsAgain;
  }
}

}  // namespace
}  // namespace vdb
