#include "host/http_host.h"

#include <gtest/gtest.h>

namespace velmorra_host {
namespace {

TEST(LoggedPathTest, HidesQueriesAndSessionIdentifiers) {
  struct {
    const char* path;
    const char* logged;
  } cases[] = {
      {"/Velmora2009/", "/Velmora2009/"},
      {"/Velmora2009/?OPER=SEARCHBOOK&SEARCHSTRING=secret", "/Velmora2009/"},
      {"/Velmora2009/EXEC/3/0123456789abcdef0123456789abcdef", "/Velmora2009/EXEC/3/-"},
      {"/Velmora2009/Files/style.css", "/Velmora2009/Files/style.css"},
      {"/a\"b\nc", "/a?b?c"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoggedPath(c.path), c.logged) << c.path;
}

}  // namespace
}  // namespace velmorra_host
