/*
 * Checks folder listing, PDF naming, line-break conversion and PDF serving, the file-based parts
 * against real files in a scratch folder. Tests that need files create a BookFolder, write small
 * files through it and compare the paths or responses that come back. The line-break tests work on
 * strings in memory and use a TStringList given the same raw text as the reference, next to
 * literal expected results where the input is short.
 */
#include "app/book_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "webhost/web_response.h"

namespace velmorra {
namespace {

namespace fs = std::filesystem;

// A scratch folder removed at the end of the test.
class BookFolder {
 public:
  // Must run inside a test body, because the folder name takes the name of the running test. That
  // name keeps the tests of one run out of each other's folders.
  BookFolder() {
    root_ = fs::temp_directory_path() /
            ("velmorra-book-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run may have left under the same name, since stray files would show
    // up in the listings. A missing folder is no error here.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~BookFolder() { fs::remove_all(root_); }

  std::string Path() const { return root_.string(); }

  void Write(const std::string& relative, const std::string& bytes) const {
    fs::path p = root_ / relative;
    // An output stream does not create folders, so the parents of a path such as
    // "sub/deeper/c.txt" have to exist first.
    fs::create_directories(p.parent_path());
    // Binary mode stores the bytes unchanged on every platform. The temporary stream closes at the
    // end of the statement, so the file is complete before the code under test looks for it.
    std::ofstream(p, std::ios::binary) << bytes;
  }

 private:
  fs::path root_;
};

// CollectFiles appends, so each call starts from a new list and returns only its own matches.
std::vector<std::string> Collect(const std::string& dir, const std::string& mask) {
  vdb::TStringList list;
  CollectFiles(list, dir, mask);
  return list.Items();
}

TEST(BookFilesTest, CollectFilesDepthFirstSkippingDotFolders) {
  BookFolder book;
  book.Write("b.txt", "b");
  book.Write("A.txt", "a");
  book.Write("notes.md", "not a text file");
  book.Write("sub/b.TXT", "sub b");
  book.Write("sub/deeper/c.txt", "c");
  book.Write("sub2/d.txt", "d");
  book.Write(".svn/c.txt", "hidden");
  book.Write("sub/.git/e.txt", "hidden");
  book.Write("x.txt.txt", "x");
  // The name matches "*.txt", but a directory is entered instead of listed, and this one is empty,
  // so it adds nothing.
  fs::create_directories(book.Path() + "/folder.txt");  // a folder is no file

  const std::string d = book.Path() + "/";
  // The files were written in another order, so "A.txt" before "b.txt" comes from the listing.
  // "sub/deeper/c.txt" precedes "sub2/d.txt" because one subfolder is finished before the next is
  // entered.
  EXPECT_EQ(Collect(book.Path(), "*.txt"),
            (std::vector<std::string>{d + "A.txt", d + "b.txt", d + "x.txt.txt",
                                      d + "sub/b.TXT", d + "sub/deeper/c.txt",
                                      d + "sub2/d.txt"}));
  // A trailing separator is not doubled.
  EXPECT_EQ(Collect(d, "a.TXT"), (std::vector<std::string>{d + "A.txt"}));
  EXPECT_TRUE(Collect(book.Path() + "/missing", "*.txt").empty());
}

TEST(BookFilesTest, PdfNameReplacesTheFirstTxt) {
  struct Case {
    std::string path;
    std::string pdf;
  } cases[] = {
      {"/book/a.txt", "a.pdf"},
      {"/book/sub/b.TXT", "b.pdf"},
      {"/book/x.txt.txt", "x.pdf.txt"},
      {"/book/my.Txtfile", "my.pdffile"},
      {"/book/readme", "readme"},
      {"C:\\book\\it's.txt", "it's.pdf"},
      {"/book/" + std::string(120, 'n') + ".txt", std::string(100, 'n')},
      {"/book/" + std::string(97, 'n') + ".txt", std::string(97, 'n') + ".pd"},
  };
  // The last two cases show that the cut comes after the replacement: 120 letters plus ".pdf" lose
  // the whole ending at 100 characters, while 97 letters plus ".pdf" make 101 and keep ".pd".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(PdfNameOf(c.path), c.pdf);
  }
}

TEST(BookFilesTest, TextLinesEndInCrLfAsAStringListWritesThem) {
  using namespace std::string_literals;
  // The raw texts are std::string, and those with a NUL use the s suffix, because conversion from
  // a plain literal would stop at the NUL and drop the part that must be ignored.
  struct Case {
    std::string raw;
    std::string text;
  } cases[] = {
      {"", ""},
      {"one", "one\r\n"},
      {"one\n", "one\r\n"},
      {"one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"one\rtwo", "one\r\ntwo\r\n"},
      {"\n", "\r\n"},
      {"\r", "\r\n"},
      {"\n\r", "\r\n\r\n"},            // LF then a lone CR: two breaks
      {"a\r\r\nb", "a\r\n\r\nb\r\n"},  // a lone CR, then CR LF
      {"a\n\n\nb\r", "a\r\n\r\n\r\nb\r\n"},
      {"before\0after\n"s, "before\r\n"},
      {"line\n\0after"s, "line\r\n"},
      {"\0after"s, ""},
      {"caf\xE9\t\x01 end", "caf\xE9\t\x01 end\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.raw));
    EXPECT_EQ(WithCrLfLines(c.raw), c.text);
    vdb::TStringList list;
    list.SetText(c.raw);
    // Ties the conversion to the string list as well as to the table, so a change in either one's
    // line-break rules shows here.
    EXPECT_EQ(WithCrLfLines(c.raw), list.Text());
  }
}

// Longer texts of random lines (seeded) against the string list: line breaks
// on both sides of every 16-byte boundary, runs of empty lines, CR or not.
TEST(BookFilesTest, LongTextsEndTheirLinesAsAStringListDoes) {
  // The fixed seed gives the same texts in every run, so a failing round can be repeated.
  std::mt19937 random(9);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // Only every fourth round may contain CR. The other rounds hold LF alone and so reach the
    // block copy, which WithCrLfLines uses only for texts without CR.
    const bool withCr = round % 4 == 0;
    std::string raw;
    const int lines = int(random() % 40);
    for (int i = 0; i < lines; ++i) {
      // About a third of the lines are empty and the others have 0 to 39 letters, which moves the
      // breaks across the 16-byte blocks. The letter changes from line to line, so a lost or
      // repeated line is visible.
      raw.append(random() % 3 == 0 ? 0 : random() % 40, char('a' + i % 26));
      raw += withCr && random() % 2 ? (random() % 2 ? "\r\n" : "\r") : "\n";
    }
    // About half the texts end without a break, where the conversion has to add the final CR LF.
    if (random() % 2) raw += "tail";
    vdb::TStringList list;
    list.SetText(raw);
    ASSERT_EQ(WithCrLfLines(raw), list.Text()) << ::testing::PrintToString(raw);
  }
}

// Texts far longer than the LF counter's 255-block groups, mostly empty lines.
TEST(BookFilesTest, LongRunsOfEmptyLinesKeepEveryLine) {
  // One counting group covers 255 * 16 = 4080 bytes. With 4080 line feeds every byte lane reaches
  // 255, the most it can hold; 4079 and 4081 lie on either side, and 20000 needs several groups. A
  // count that is too low would make the output buffer too small.
  for (const std::size_t lines : {4079u, 4080u, 4081u, 20000u}) {
    SCOPED_TRACE(lines);
    std::string raw(lines, '\n');
    raw += "end";
    vdb::TStringList list;
    list.SetText(raw);
    ASSERT_EQ(WithCrLfLines(raw), list.Text());
  }
}

TEST(BookFilesTest, FindBookPdfOnlyFindsPdfsBelowTheBook) {
  BookFolder book;
  book.Write("txt/01-intro.pdf", "%PDF-1.4 intro");
  book.Write("txt/sub/it's here.pdf", "%PDF-1.4 quote");
  book.Write("txt/.svn/hidden.pdf", "%PDF-1.4 hidden");
  book.Write("txt/01-intro.txt", "text");
  struct Case {
    const char* name;
    const char* found;
  } cases[] = {
      {"01-intro.pdf", "txt/01-intro.pdf"},
      {"01-INTRO.PDF", "txt/01-intro.pdf"},
      {"it's here.pdf", "txt/sub/it's here.pdf"},
      {"hidden.pdf", ""},
      {"01-intro.txt", ""},
      {"missing.pdf", ""},
      {"*.pdf", ""},
      {"0?-intro.pdf", ""},
      {"../txt/01-intro.pdf", ""},
      {"sub/it's here.pdf", ""},
      {"sub\\it's here.pdf", ""},
      {"", ""},
      {"..", ""},
  };
  // Names with separators or wildcards are refused before any folder is read. "01-INTRO.PDF"
  // returns the spelling found on disk, not the one asked for.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindBookPdf(book.Path(), c.name), c.found);
  }
  // The explicit length keeps the NUL and the second ".pdf" in the name: 12 + 1 + 4 = 17 bytes.
  // The ending is valid, so it is the NUL that makes the lookup return "".
  EXPECT_EQ(FindBookPdf(book.Path(), std::string("01-intro.pdf\0.pdf", 17)), "");
}

TEST(BookFilesTest, ServeBookPdfSendsThePdfOr404) {
  BookFolder book;
  book.Write("txt/sub/a.pdf", "%PDF-1.4 a");
  book.Write("secret.pdf", "%PDF-1.4 outside the texts but inside the book");

  webframe::TWebResponse ok;
  ServeBookPdf(book.Path(), "A.pdf", ok);
  EXPECT_EQ(ok.StatusCode(), 200);
  EXPECT_EQ(ok.ContentType(), "application/pdf");
  EXPECT_EQ(ok.Content(), "%PDF-1.4 a");

  for (const char* name : {"missing.pdf", "../secret.pdf", "..\\secret.pdf"}) {
    SCOPED_TRACE(name);
    webframe::TWebResponse missing;
    // With "txt" as the book folder, secret.pdf lies one level above it, so the two names with
    // ".." point at a file that exists and must still get 404.
    ServeBookPdf(book.Path() + "/txt", name, missing);
    EXPECT_EQ(missing.StatusCode(), 404);
    EXPECT_EQ(missing.Content().find("%PDF"), std::string::npos);
  }
}

}  // namespace
}  // namespace velmorra
