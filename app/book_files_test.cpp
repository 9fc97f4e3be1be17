#include "app/book_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/db_error.h"
#include "framework/string_list.h"
#include "webhost/web_response.h"

namespace velmorra {
namespace {

namespace fs = std::filesystem;

// A scratch folder removed at the end of the test.
class BookFolder {
 public:
  explicit BookFolder(const std::string& suffix = "") {
    Root_ = fs::temp_directory_path() /
            ("velmorra-book-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix);
    fs::remove_all(Root_);
    fs::create_directories(Root_);
  }
  ~BookFolder() { fs::remove_all(Root_); }

  std::string Path() const { return Root_.string(); }

  void Write(const std::string& relative, const std::string& bytes) const {
    fs::path p = Root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

 private:
  fs::path Root_;
};

// Runs the scope without root's right to read everything (the effective user
// becomes "nobody"), so that a file or folder without permissions is
// unreadable also when the tests run as root.
class TUnprivileged {
 public:
  TUnprivileged() : Was_(::geteuid()) {
    if (Was_ == 0 && ::seteuid(65534) != 0) Was_ = 65534;
  }
  ~TUnprivileged() {
    if (Was_ == 0 && ::seteuid(0) != 0) std::abort();
  }

 private:
  uid_t Was_;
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
  fs::create_directories(book.Path() + "/folder.txt");  // a folder is no file

  const std::string d = book.Path() + "/";
  EXPECT_EQ(Collect(book.Path(), "*.txt"),
            (std::vector<std::string>{d + "A.txt", d + "b.txt", d + "x.txt.txt", d + "sub/b.TXT",
                                      d + "sub/deeper/c.txt", d + "sub2/d.txt"}));
  // A trailing separator is not doubled.
  EXPECT_EQ(Collect(d, "a.TXT"), (std::vector<std::string>{d + "A.txt"}));
  EXPECT_TRUE(Collect(book.Path() + "/missing", "*.txt").empty());
}

TEST(BookFilesTest, WalksEnterEachFolderOnceAndStayInsideTheFolder) {
  BookFolder outside("-outside");
  outside.Write("secret.txt", "outside the book");
  outside.Write("far/deep.txt", "outside too");
  BookFolder book;
  book.Write("txt/a.txt", "a");
  book.Write("txt/sub/b.txt", "b");
  book.Write("txt/a\\b.txt", "a name holding a backslash");
  const std::string txt = book.Path() + "/txt";
  // Two loops (a second one made the walk endless), links leaving the book
  // to a file and to a folder, and a link to a folder inside it.
  fs::create_directory_symlink(".", txt + "/loop");
  fs::create_directory_symlink("..", txt + "/sub/up");
  fs::create_symlink(outside.Path() + "/secret.txt", txt + "/secret.txt");
  fs::create_directory_symlink(outside.Path() + "/far", txt + "/far");
  fs::create_directory_symlink(outside.Path(), txt + "/out");
  fs::create_directory_symlink("sub", txt + "/same");
  fs::create_symlink("a.txt", txt + "/link-to-a.txt");
  fs::create_symlink("nowhere.txt", txt + "/dangling.txt");

  const std::string d = txt + "/";
  // Each folder once: "loop" and "up" lead to folders already entered; "same"
  // sorts before "sub" ('A' < 'U'), so sub's file is found by way of "same"
  // and "sub" is a second way in. Nothing outside the book, no dangling link.
  EXPECT_EQ(Collect(txt, "*.txt"),
            (std::vector<std::string>{d + "a.txt", d + "a\\b.txt", d + "link-to-a.txt", d + "same/b.txt"}));

  std::vector<TBookFile> files;
  WalkBookFolder(files, txt, "*.txt");
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].Size, 1);
  EXPECT_EQ(files[2].Inode, files[0].Inode);  // the link leads to a.txt
  // The folder walked may itself be reached through a link.
  fs::create_directory_symlink(txt, book.Path() + "/txt-link");
  EXPECT_EQ(Collect(book.Path() + "/txt-link", "b.txt").size(), 1u);
}

TEST(BookFilesTest, AFileSwappedForALinkAfterTheWalkIsNotRead) {
  BookFolder outside("-outside");
  outside.Write("secret.txt", "outside the book");
  BookFolder book;
  book.Write("a.txt", "line one\nline two");
  std::vector<TBookFile> files;
  WalkBookFolder(files, book.Path(), "*.txt");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(BookFileText(files[0]), "line one\r\nline two\r\n");
  fs::remove(book.Path() + "/a.txt");
  fs::create_symlink(outside.Path() + "/secret.txt", book.Path() + "/a.txt");
  try {
    BookFileText(files[0]);
    ADD_FAILURE() << "read a file outside the book";
  } catch (const vdb::EStreamError& e) {
    EXPECT_NE(std::string(e.what()).find(book.Path() + "/a.txt"), std::string::npos) << e.what();
  }
}

TEST(BookFilesTest, AFolderThatCannotBeListedIsLeftOutAndLogged) {
  BookFolder book;
  book.Write("a.txt", "a");
  book.Write("locked/b.txt", "b");
  fs::permissions(book.Path() + "/locked", fs::perms::none);
  std::vector<std::string> lines;
  TBookErrorLog previous = SetBookErrorLog([&](const std::string& line) { lines.push_back(line); });
  {
    TUnprivileged asNobody;  // root would list the folder anyway
    EXPECT_EQ(Collect(book.Path(), "*.txt"), std::vector<std::string>{book.Path() + "/a.txt"});
  }
  SetBookErrorLog(previous);
  fs::permissions(book.Path() + "/locked", fs::perms::owner_all);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(book.Path() + "/locked/"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("Permission denied"), std::string::npos) << lines[0];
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
      {"/book/it's.txt", "it's.pdf"},
      // A backslash is a character of a Linux file name, not a separator.
      {"/book/a\\b.txt", "a\\b.pdf"},
      {"/book/" + std::string(120, 'n') + ".txt", std::string(100, 'n')},
      {"/book/" + std::string(97, 'n') + ".txt", std::string(97, 'n') + ".pd"},
  };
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

TEST(BookFilesTest, ThePdfListFollowsChangesOfTheFolder) {
  BookFolder book;
  book.Write("txt/a.pdf", "%PDF a");
  TBookPdfList list(book.Path());
  EXPECT_EQ(list.FindRelative("a.pdf"), "txt/a.pdf");
  EXPECT_EQ(list.FindRelative("b.pdf"), "");
  // Added in a new folder, renamed, removed: each seen by the next look-up.
  book.Write("txt/new/b.pdf", "%PDF b");
  EXPECT_EQ(list.FindRelative("b.pdf"), "txt/new/b.pdf");
  fs::rename(book.Path() + "/txt/new/b.pdf", book.Path() + "/txt/new/c.pdf");
  EXPECT_EQ(list.FindRelative("b.pdf"), "");
  EXPECT_EQ(list.FindRelative("c.pdf"), "txt/new/c.pdf");
  fs::remove(book.Path() + "/txt/a.pdf");
  EXPECT_EQ(list.FindRelative("a.pdf"), "");
  // A folder that appears only later is found then.
  BookFolder later("-later");
  const std::string missing = later.Path() + "/book";
  TBookPdfList notYet(missing);
  EXPECT_EQ(notYet.FindRelative("d.pdf"), "");
  later.Write("book/d.pdf", "%PDF d");
  EXPECT_EQ(notYet.FindRelative("d.pdf"), "d.pdf");
  // A link to a PDF outside the folder is not served.
  BookFolder outside("-outside");
  outside.Write("secret.pdf", "%PDF secret");
  fs::create_symlink(outside.Path() + "/secret.pdf", book.Path() + "/txt/secret.pdf");
  webframe::TWebResponse refused;
  ServeBookPdf(book.Path(), "secret.pdf", refused);
  EXPECT_EQ(refused.StatusCode(), 404);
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
