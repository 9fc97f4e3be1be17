#include "common/event_slot.h"

#include <gtest/gtest.h>

#include <string>

namespace vdb {
namespace {

TEST(EventSlot, SetCopyClearAndCall) {
  TEventSlot<void(int, std::string&)> E;
  EXPECT_FALSE(E);
  std::string Out;
  EXPECT_THROW(E(1, Out), std::bad_function_call);
  int Calls = 0;
  E = [&](int N, std::string& S) {
    ++Calls;
    S += std::to_string(N);
  };
  ASSERT_TRUE(E);
  E(4, Out);
  TEventSlot<void(int, std::string&)> Copy = E;  // a copy calls the same handler
  Copy(2, Out);
  EXPECT_EQ(Out, "42");
  EXPECT_EQ(Calls, 2);
  E = nullptr;
  EXPECT_FALSE(E);
  EXPECT_TRUE(Copy);
  Copy = std::function<void(int, std::string&)>();  // an empty function clears it
  EXPECT_FALSE(Copy);
}

}  // namespace
}  // namespace vdb
