#include "app/user_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/book_files.h"
#include "engine/components/vdb_session.h"
#include "engine/components/vdb_table.h"
#include "engine/storage/blob_file.h"
#include "engine/table/data_cursor.h"
#include "engine/table/data_table.h"

namespace velmorra {
namespace {

namespace fs = std::filesystem;

// An application directory with a small book below files/book/txt.
class Site {
 public:
  Site() {
    Root_ = fs::temp_directory_path() /
            ("velmorra-site-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(Root_);
    fs::create_directories(Root_);
  }
  ~Site() { fs::remove_all(Root_); }

  // The application directory, ending in a separator.
  std::string BasePath() const { return Root_.string() + "/"; }

  void Book(const std::string& relative, const std::string& bytes) const {
    fs::path p = Root_ / "files/book/txt" / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

 private:
  fs::path Root_;
};

const std::string kTail = std::string(300, 'x') + " tailword ends the chapter";

// The fixture book: names, line ends, a NUL, an empty file, a hidden folder.
void WriteFixtureBook(const Site& site) {
  site.Book("a.txt", "Alpha reef pilot\nsecond line with caf\xE9\n");
  site.Book("it's.txt", "Quote \"file\" here\r\nno final break");
  site.Book("x.txt.txt", std::string("before NUL\0after NUL\n", 21));
  site.Book("z-empty.txt", "");
  site.Book("sub/b.TXT", "Beta reef\r" + kTail);
  site.Book(".svn/c.txt", "reef in a hidden folder");
}

struct Record {
  int id;
  std::string pdfname;
  std::string text;
};

std::vector<Record> Records(vdb::TVDBTable& table) {
  std::vector<Record> out;
  table.SetFiltered(false);
  table.First();
  while (!table.Eof()) {
    out.push_back({table.FieldByName("id")->AsInteger(), table.FieldByName("pdfname")->AsString(),
                   table.FieldByName("text")->AsString()});
    table.Next();
  }
  return out;
}

// The texts between each `open` and the next `close` in reply, in order.
std::vector<std::string> Between(const std::string& reply, const std::string& open, const std::string& close) {
  std::vector<std::string> out;
  for (std::size_t at = reply.find(open); at != std::string::npos; at = reply.find(open, at)) {
    at += open.size();
    std::size_t end = reply.find(close, at);
    if (end == std::string::npos) break;
    out.push_back(reply.substr(at, end - at));
    at = end + close.size();
  }
  return out;
}

// The pdfnames a reply links to, in order, as written in the script calls.
std::vector<std::string> Links(const std::string& reply) { return Between(reply, "OpenPdfByFileName(", ");\">"); }

// The link excerpts of a reply, in order.
std::vector<std::string> LinkExcerpts(const std::string& reply) { return Between(reply, ");\"> ", "</A>\r\n"); }

TEST(UserSessionTest, LoadBookReadsEveryTextFileInOrder) {
  Site site;
  WriteFixtureBook(site);
  TIWUserSession session;
  session.BasePath = site.BasePath();
  session.LoadBook("LoadBookReadsEveryTextFileInOrder");
  EXPECT_EQ(session.SessionAppID, "LoadBookReadsEveryTextFileInOrder");
  ASSERT_TRUE(session.BookTable && session.BookTable->Active());
  // The appends leave none of the blocks they wrote in the table's cache.
  EXPECT_EQ(session.BookTable->Handle()->Table()->BlobFile->CachedBlockCount(), 0u);

  std::vector<Record> records = Records(*session.BookTable);
  ASSERT_EQ(records.size(), 5u);
  const Record expected[] = {
      {1, "a.pdf", "Alpha reef pilot\r\nsecond line with caf\xE9\r\n"},
      {2, "it's.pdf", "Quote \"file\" here\r\nno final break\r\n"},
      {3, "x.pdf.txt", "before NUL\r\n"},
      {4, "z-empty.pdf", ""},
      {5, "b.pdf", "Beta reef\r\n" + kTail + "\r\n"},
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(expected[i].pdfname);
    EXPECT_EQ(records[i].id, expected[i].id);
    EXPECT_EQ(records[i].pdfname, expected[i].pdfname);
    EXPECT_EQ(records[i].text, expected[i].text);
  }

  // The restructure definitions went with the restructure; the table reopens
  // with what it stored: its records, its stop words and its block size.
  EXPECT_EQ(session.BookTable->RestructureFieldDefs().Count(), 0);
  EXPECT_EQ(session.BookTable->RestructureIndexDefs().Count(), 0);
  session.BookTable->SetActive(false);
  session.BookTable->SetActive(true);
  EXPECT_EQ(session.BookTable->Handle()->Table()->BlobFile->BlockSize, 64);
  ASSERT_EQ(Records(*session.BookTable).size(), 5u);
  EXPECT_EQ(Links(session.SearchBook("the")).size(), 5u);
  EXPECT_EQ(Links(session.SearchBook("reef")).size(), 2u);
}

TEST(UserSessionTest, AnUnreadableBookFileIsLeftOutAndLogged) {
  Site site;
  site.Book("a.txt", "alpha");
  site.Book("b\\c.txt", "a file whose name holds a backslash");
  site.Book("d.txt", "delta");
  site.Book("e.txt", "echo");
  const std::string locked = site.BasePath() + "files/book/txt/d.txt";
  fs::permissions(locked, fs::perms::none);
  std::vector<std::string> lines;
  TBookErrorLog previous = SetBookErrorLog([&](const std::string& line) { lines.push_back(line); });
  TIWUserSession session;
  session.BasePath = site.BasePath();
  {
    // As "nobody": root would read the file anyway.
    const uid_t was = ::geteuid();
    if (was == 0) {
      ASSERT_EQ(::seteuid(65534), 0);
    }
    session.LoadBook("AnUnreadableBookFileIsLeftOutAndLogged");
    if (was == 0) {
      ASSERT_EQ(::seteuid(0), 0);
    }
  }
  SetBookErrorLog(previous);
  fs::permissions(locked, fs::perms::owner_all);

  std::vector<std::string> names;
  for (const Record& r : Records(*session.BookTable)) names.push_back(r.pdfname);
  EXPECT_EQ(names, (std::vector<std::string>{"a.pdf", "b\\c.pdf", "e.pdf"}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("/files/book/txt/d.txt"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("Permission denied"), std::string::npos) << lines[0];
  // The script string of the link escapes the backslash.
  EXPECT_EQ(Links(session.SearchBook("backslash")), std::vector<std::string>{"'b\\\\c.pdf'"});
}

TEST(UserSessionTest, MissingBookFolderGivesAnEmptyTable) {
  Site site;
  TIWUserSession session;
  session.BasePath = site.BasePath();
  session.LoadBook("MissingBookFolderGivesAnEmptyTable");
  EXPECT_TRUE(Records(*session.BookTable).empty());
  EXPECT_EQ(session.SearchBook("reef"), "KO");
  EXPECT_EQ(session.SearchBook(""), "KO");
}

TEST(UserSessionTest, SearchBookAnswersWithTheMatchingChapters) {
  Site site;
  WriteFixtureBook(site);
  TIWUserSession session;
  session.BasePath = site.BasePath();
  session.LoadBook("SearchBookAnswersWithTheMatchingChapters");

  const std::vector<std::string> all = {"'a.pdf'", "'it\\'s.pdf'", "'x.pdf.txt'", "'z-empty.pdf'", "'b.pdf'"};
  struct Case {
    const char* name;
    std::string search;
    std::vector<std::string> links;
    std::vector<std::string> excerpts;  // checked when not empty
  } cases[] = {
      {"one word, case ignored",
       "REEF",
       {"'a.pdf'", "'b.pdf'"},
       {"reef pilot\r\nsecond line with caf\xE9\r\n", "reef\r\n" + kTail.substr(0, 44)}},
      {"every word must occur, in any order",
       "pilot alpha",
       {"'a.pdf'"},
       {"Alpha reef pilot\r\nsecond line with caf\xE9\r\n"}},
      {"prefix", "pil*", {"'a.pdf'"}, {}},
      {"accented word", "caf\xE9", {"'a.pdf'"}, {"caf\xE9\r\n"}},
      {"empty search matches every chapter from its start",
       "",
       all,
       {"Alpha reef pilot\r\nsecond line with caf\xE9\r\n", "Quote \"file\" here\r\nno final break\r\n",
        "before NUL\r\n", "", "Beta reef\r\n" + kTail.substr(0, 39)}},
      {"blank search", " \t ", all, {}},
      {"stop words only match every chapter", "the", all, {}},
      {"double quote in the search text", "\"file\"", {"'it\\'s.pdf'"}, {"\"file\" here\r\nno final break\r\n"}},
      {"search text cannot end the string", "\" IN text) OR (\"", {}, {}},
      {"nothing matches", "zzqx", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reply = session.SearchBook(c.search);
    if (c.links.empty()) {
      EXPECT_EQ(reply, "KO");
      continue;
    }
    ASSERT_EQ(reply.rfind("<ul >\r\n", 0), 0u) << reply;
    EXPECT_EQ(reply.substr(reply.size() - 7), "</ul>\r\n");
    EXPECT_EQ(Links(reply), c.links);
    if (!c.excerpts.empty()) {
      EXPECT_EQ(LinkExcerpts(reply), c.excerpts);
    }
  }

  // A match within the last 50 characters: the link excerpt runs to the end
  // of the text and the excerpt block is empty.
  std::string reply = session.SearchBook("tailword");
  EXPECT_EQ(reply,
            "<ul >\r\n"
            "<li><A style=\"cursor:hand\" href=\"#\" onClick=\"OpenPdfByFileName('b.pdf');\"> "
            "tailword ends the chapter\r\n</A>\r\n"
            "<div class=\"searchtext\"></div>\r\n"
            "</li>\r\n"
            "</ul>\r\n");
}

TEST(UserSessionTest, SearchErrorsBecomeTheReply) {
  Site site;
  WriteFixtureBook(site);
  TIWUserSession session;
  session.BasePath = site.BasePath();
  session.LoadBook("SearchErrorsBecomeTheReply");
  // The filter text ends at the NUL, so its string constant is never closed.
  std::string reply = session.SearchBook(std::string("reef\0", 5));
  EXPECT_NE(reply, "KO");
  EXPECT_NE(reply.rfind("<ul >", 0), 0u);
  EXPECT_NE(reply.find("quote"), std::string::npos) << reply;
  // A message quoting markup of the search text carries it escaped.
  reply = session.SearchBook(std::string("<img src=x onerror=alert(1)>&\0", 30));
  EXPECT_NE(reply.find("'&lt;img src=x onerror=alert(1)&gt;&amp;"), std::string::npos) << reply;
  EXPECT_EQ(reply.find('<'), std::string::npos) << reply;
  // The table is still usable afterwards.
  EXPECT_EQ(Links(session.SearchBook("alpha")), std::vector<std::string>{"'a.pdf'"});
}

TEST(UserSessionTest, EndingASessionDeletesItsBookTable) {
  Site site;
  WriteFixtureBook(site);
  const std::string name = "EndingASessionDeletesItsBookTable";
  std::string firstEngineSession;
  {
    TIWUserSession session;
    session.BasePath = site.BasePath();
    session.LoadBook(name);
    firstEngineSession = session.VDBSession1->SessionName();
    TIWUserSession other;
    EXPECT_NE(other.VDBSession1->SessionName(), firstEngineSession);
  }
  TIWUserSession later;
  later.BasePath = site.BasePath();
  vdb::TVDBTable probe(nullptr);
  probe.SetDatabaseName("Memory");
  probe.SetTableName(name);
  probe.SetSessionName(later.VDBSession1->SessionName());
  EXPECT_FALSE(probe.TableExists());
  // A new session of the same name starts from an empty table again.
  later.LoadBook(name);
  EXPECT_EQ(Records(*later.BookTable).size(), 5u);
}

}  // namespace
}  // namespace velmorra
