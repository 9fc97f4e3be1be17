/*
 * Checks how the module derives its directory and where it logs start-up errors. The first test
 * uses literal paths and then the running test binary; the second writes to a temporary folder and
 * reads the bytes back.
 */
#include "webhost/isapi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace webframe {
namespace {

namespace fs = std::filesystem;

TEST(IsapiTest, ApplicationDirectoryOfTheModule) {
  struct {
    const char* file;
    const char* dir;
  } cases[] = {
      {"/srv/app/Velmorra2009.so", "/srv/app/"},
      {"\\\\?\\C:\\srv\\app\\Velmorra2009.dll", "C:\\srv\\app\\"},
      {"module.so", "./"},
  };
  for (const auto& c : cases) EXPECT_EQ(ApplicationDirectory(c.file), c.dir) << c.file;
  // This test program is the module here: its directory exists.
  const std::string self = ModuleFileName();
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(fs::is_directory(ApplicationDirectory(self)));
  // Ties the test to the binary's name: renaming the test program breaks this line.
  EXPECT_EQ(fs::path(self).filename(), "webframe_tests");
}

TEST(IsapiTest, StartupErrorsAreAppendedBesideTheModule) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("webframe_isapi_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string module = (dir / "App2009.so").string();
  AppendStartupError(module, "first");
  AppendStartupError(module, "second");
  std::ifstream in(dir / "App2009.err", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "Error: first\r\nError: second\r\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace webframe
