// What the vdb tool's tests share: one run of the tool in process, and a
// fixture that gives each test a directory of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tools/vdb/vdb_tool.h"

namespace vdb::tool::test {

struct TRun {
  int Code;
  std::string Out, Err;
};

// Runs the tool with Args, "DIR" standing for Dir, and Input on its standard input.
inline TRun RunVdbIn(std::vector<std::string> Args, const std::filesystem::path& Dir, const std::string& Input = "") {
  for (std::string& A : Args)
    if (A == "DIR") A = Dir.string();
  std::istringstream In(Input);
  std::ostringstream Out, Err;
  int Code = RunVdb(Args, In, Out, Err);
  return {Code, Out.str(), Err.str()};
}

// A fresh directory per test, named after the test, removed afterwards.
class TVdbDirTest : public ::testing::Test {
 protected:
  explicit TVdbDirTest(const char* Prefix) : Prefix_(Prefix) {}
  void SetUp() override {
    Dir = std::filesystem::temp_directory_path() / (Prefix_ + std::to_string(::getpid()) + "_" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  TRun Vdb(std::vector<std::string> Args, const std::string& Input = "") {
    return RunVdbIn(std::move(Args), Dir, Input);
  }

  std::filesystem::path Dir;

 private:
  std::string Prefix_;
};

}  // namespace vdb::tool::test
