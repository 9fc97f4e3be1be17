/*
 * Checks the text rules of TStringList by loading strings and a temporary file, then its sorted
 * insertion, its index and duplicate errors, and a round trip through comma text.
 */
#include "framework/string_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "common/db_error.h"

namespace vdb {
namespace {

struct TextCase {
  const char* Name;
  std::string Input;
  std::vector<std::string> Lines;
  std::string Text;
};

TEST(StringList, LoadingTextSplitsLinesAndJoinsWithCrLf) {
  // The row with a NUL gives its length, 11, because a string built from a plain literal would
  // stop at that byte and never test the cut.
  const TextCase Cases[] = {
      {"empty", "", {}, ""},
      {"no final break", "abc", {"abc"}, "abc\r\n"},
      {"lf breaks", "a\nb\n", {"a", "b"}, "a\r\nb\r\n"},
      {"cr lf breaks", "a\r\nb\r\n", {"a", "b"}, "a\r\nb\r\n"},
      {"lone cr", "a\rb", {"a", "b"}, "a\r\nb\r\n"},
      {"lf cr is two breaks", "a\n\rb", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
      {"empty lines kept", "\n\nx", {"", "", "x"}, "\r\n\r\nx\r\n"},
      {"stops at nul", std::string("ab\ncd\0ef\ngh", 11), {"ab", "cd"}, "ab\r\ncd\r\n"},
      {"high bytes untouched", "caf\xE9\n", {"caf\xE9"}, "caf\xE9\r\n"},
  };
  for (const TextCase& C : Cases) {
    TStringList L;
    L.SetText(C.Input);
    EXPECT_EQ(L.Items(), C.Lines) << C.Name;
    EXPECT_EQ(L.Text(), C.Text) << C.Name;
  }
}

TEST(StringList, LoadFromFileTakesBytesAndAcceptsBackslashPaths) {
  char Dir[] = "/tmp/vdb_sl_XXXXXX";
  ASSERT_NE(mkdtemp(Dir), nullptr);
  std::string Path = std::string(Dir) + "/book.txt";
  {
    std::ofstream F(Path, std::ios::binary);
    // The length 19 carries the NUL and "four" into the file, so the load has something to leave
    // out.
    F << std::string("one\ntwo\r\nthree\0four", 19);
  }
  TStringList L;
  L.Add("old");
  // No file has this name with the backslash in it, so the stream opens the "/" form. The "old"
  // item must be gone afterwards.
  L.LoadFromFile(std::string(Dir) + "\\book.txt");
  EXPECT_EQ(L.Text(), "one\r\ntwo\r\nthree\r\n");
  EXPECT_THROW(L.LoadFromFile(std::string(Dir) + "/missing.txt"), EStreamError);
  std::remove(Path.c_str());
  rmdir(Dir);
}

TEST(StringList, SortedListsAndLookupIgnoreCase) {
  TStringList L;
  L.SetSorted(true);
  L.Add("the");
  L.Add("A");
  L.Add("and");
  EXPECT_EQ(L.Add("THE"), 2);  // ignored duplicate, position of "the"
  EXPECT_EQ(L.Items(), (std::vector<std::string>{"A", "and", "the"}));
  EXPECT_EQ(L.IndexOf("AND"), 1);
  // From here an equal string raises instead of returning its position; "a" equals "A" because
  // case is ignored.
  L.SetDuplicates(dupError);
  EXPECT_THROW(L.Add("a"), EComponentError);
  EXPECT_THROW(L.Strings(3), EComponentError);
}

TEST(StringList, CommaTextRoundTrip) {
  // The items cover each reason for quoting: a blank, a quote character, and an empty item beside
  // others.
  TStringList L{"plain", "with blank", "quote\"d", ""};
  std::string T = L.CommaText();
  EXPECT_EQ(T, "plain,\"with blank\",\"quote\"\"d\",\"\"");
  TStringList M;
  M.SetCommaText(T);
  EXPECT_EQ(M.Items(), L.Items());
  M.SetCommaText("a, b ,c");
  EXPECT_EQ(M.Items(), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace vdb
