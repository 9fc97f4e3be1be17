/*
 * Checks the process services against the running process and a second thread, because distinct
 * ids and a released lock only show between threads.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

TEST(ProcessTest, FoldersAndIds) {
  EXPECT_FALSE(ModuleFileName().empty());
  EXPECT_EQ(ModuleFileName()[0], '/');
  EXPECT_NE(CurrentDirectory().back(), '/');
  EXPECT_EQ(TempDirectory().back(), '/');
  uint32_t main_id = CurrentThreadId();
  uint32_t other_id = 0;
  std::thread([&] { other_id = CurrentThreadId(); }).join();
  EXPECT_NE(main_id, other_id);
}

TEST(ProcessTest, CriticalSectionIsReentrant) {
  CriticalSection cs;
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());
  cs.Leave();
  cs.Leave();
  bool taken = false;
  // Another thread must try, since the owner could enter again even with one Leave missing.
  std::thread([&] {
    taken = cs.TryEnter();
    if (taken) cs.Leave();
  }).join();
  EXPECT_TRUE(taken);
}

}  // namespace
}  // namespace platform
