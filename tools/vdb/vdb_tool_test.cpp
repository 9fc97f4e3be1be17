// The vdb tool end to end, on tables in a temporary directory.
#include "tools/vdb/vdb_tool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/components/vdb_database.h"
#include "engine/components/vdb_table.h"
#include "engine/index/index_tree.h"
#include "engine/table/data_cursor.h"
#include "tools/vdb/vdb_test_run.h"

namespace vdb::tool {
namespace {

using test::TRun;

// Fixture for the tests below. Vdb runs one command and gives back its exit code and both output
// streams. Rows turns a select into JSON objects, and CreateBooks makes the table that the first
// two tests share.
class VdbTool : public test::TVdbDirTest {
 protected:
  VdbTool() : TVdbDirTest("vdb_tool_") {}
  // Each output line is parsed as one JSON object, so no output gives an empty vector and callers
  // check the size before they index. ordered_json keeps the fields in printed order, which lets a
  // test compare dump() with exact text. A bad exit code is recorded but does not stop the test.
  std::vector<nlohmann::ordered_json> Rows(std::vector<std::string> Args) {
    TRun R = Vdb(Args);
    EXPECT_EQ(R.Code, 0) << R.Err;
    std::vector<nlohmann::ordered_json> Out;
    std::istringstream S(R.Out);
    for (std::string L; std::getline(S, L);) Out.push_back(nlohmann::ordered_json::parse(L));
    return Out;
  }
  void CreateBooks() {
    // Eleven fields, nearly each of another type. The info check after the first restructure
    // counts on that number, so a field added here changes it there.
    TRun R = Vdb({"create",
                  "DIR",
                  "books",
                  "--field",
                  "id:autoinc",
                  "--field",
                  "name:string:20",
                  "--field",
                  "text:memo",
                  "--field",
                  "price:bcd:2",
                  "--field",
                  "day:date",
                  "--field",
                  "at:timestamp",
                  "--field",
                  "t:time",
                  "--field",
                  "ok:boolean",
                  "--field",
                  "n:smallint",
                  "--field",
                  "raw:varbytes:8",
                  "--field",
                  "pic:blob",
                  "--primary",
                  "id",
                  "--index",
                  "byname:name:ci,compress=full"});
    // ASSERT_EQ in a helper returns from the helper only; the calling test would still run on
    // after a failed create.
    ASSERT_EQ(R.Code, 0) << R.Err;
  }
};

TEST_F(VdbTool, CreateFillFilterRestructureVerifyDelete) {
  CreateBooks();
  // The input mixes LF and CR LF ends with a blank line. The blank line is no record, so five ends
  // of line still give three records, or "3\n" below.
  TRun I = Vdb({"insert", "DIR", "books"},
               "{\"name\":\"Caf\xC3\xA9 reef\",\"text\":\"reef and "
               "dive\",\"price\":\"12.5\",\"day\":\"2009-03-07\","
               "\"at\":\"2009-03-07 14:00:00.250\",\"t\":\"09:05:30\",\"ok\":true,\"n\":-7,"
               "\"raw\":{\"base64\":\"AAEC\"},\"pic\":{\"base64\":\"/9j/\"}}\n"
               "\n"
               "{\"name\":\"beta\",\"text\":\"mountains\"}\r\n"
               "{\"name\":\"Alpha\",\"text\":\"reef\",\"ok\":false}\n");
  ASSERT_EQ(I.Code, 0) << I.Err;
  EXPECT_EQ(I.Out, "3\n");
  auto All = Rows({"select", "DIR", "books"});
  ASSERT_EQ(All.size(), 3u);
  // The text goes in and comes out as UTF-8. In these literals a hex escape runs on as long as hex
  // digits follow, so the space after \xA9 is what ends it.
  EXPECT_EQ(All[0].dump(),
            "{\"id\":1,\"name\":\"Caf\xC3\xA9 reef\",\"text\":\"reef and "
            "dive\",\"price\":\"12.5\",\"day\":\"2009-03-07\","
            "\"at\":\"2009-03-07 14:00:00.250\",\"t\":\"09:05:30\",\"ok\":true,\"n\":-7,"
            "\"raw\":{\"base64\":\"AAEC\"},\"pic\":{\"base64\":\"/9j/\"}}");
  // The second line gave only name and text; a field that is left out is stored as null, not as
  // zero.
  EXPECT_TRUE(All[1]["price"].is_null());
  // Filters reach the engine in Windows-1252; the view keeps the index order.
  auto Cafe = Rows({"select", "DIR", "books", "--filter", "name = 'caf\xC3\xA9*'", "--ci", "--fields", "id,name"});
  ASSERT_EQ(Cafe.size(), 1u);
  EXPECT_EQ(Cafe[0].dump(), "{\"id\":1,\"name\":\"Caf\xC3\xA9 reef\"}");
  // The expected order shows that the index ignores case. It gives Alpha, beta, Café; by plain
  // byte values "C" (67) sorts before "b" (98), and beta would come last.
  auto ByName = Rows({"select", "DIR", "books", "--index", "byname", "--fields", "name"});
  ASSERT_EQ(ByName.size(), 3u);
  EXPECT_EQ(ByName[0]["name"], "Alpha");
  EXPECT_EQ(ByName[1]["name"], "beta");
  // No text index exists yet, so the search has to work without one. Records 1 and 3 have "reef"
  // in their text; the name of record 1 plays no part.
  EXPECT_EQ(Vdb({"select", "DIR", "books", "--filter", "TEXTSEARCH('reef' IN text)", "--count"}).Out, "2\n");
  // With --no-partial the star no longer stands for any ending, so 'b*' does not match "beta".
  EXPECT_EQ(Vdb({"select", "DIR", "books", "--filter", "name = 'b*'", "--no-partial", "--count"}).Out, "0\n");

  // The value after the equals sign is written as JSON: a string needs its own quotes, a number
  // does not. Setting n to 3 also marks the record for the next select, as n is -7 in record 1 and
  // null in record 3.
  TRun U = Vdb({"update", "DIR", "books", "--filter", "name = 'beta'", "--set", "text=\"hills\"", "--set", "n=3"});
  EXPECT_EQ(U.Out, "1\n") << U.Err;
  auto Beta = Rows({"select", "DIR", "books", "--filter", "n = 3", "--fields", "text"});
  ASSERT_EQ(Beta.size(), 1u);
  EXPECT_EQ(Beta[0]["text"], "hills");

  // Restructure: only the text-index parameters change; fields, indexes and data stay.
  TRun Rs = Vdb({"restructure", "DIR", "books", "--text-index", "text", "--stop-words", "AND,THE", "--space-chars",
                 " -", "--blob-block-size", "64"});
  ASSERT_EQ(Rs.Code, 0) << Rs.Err;
  nlohmann::json Info = nlohmann::json::parse(Vdb({"info", "DIR", "books"}).Out);
  EXPECT_EQ(Info["header"]["blob_block_size"], 64);
  EXPECT_EQ(Info["text_index"]["fields"], nlohmann::json::array({"text"}));
  EXPECT_EQ(Info["text_index"]["stop_words"], nlohmann::json::array({"AND", "THE"}));
  // The characters are reported as codes: 32 is the space and 45 the hyphen from " -".
  EXPECT_EQ(Info["text_index"]["space_chars"], nlohmann::json::array({32, 45}));
  EXPECT_EQ(Info["fields"].size(), 11u);
  EXPECT_EQ(Info["active_record_count"], 3);
  // The flag makes a lost index fail the test. Without it the loop would find no match and skip
  // its checks silently.
  bool SawByName = false;
  for (const auto& S : Info["indexes"])
    if (S["name"] == "byname") {
      SawByName = true;
      EXPECT_EQ(S["compression"], 3);
      EXPECT_TRUE(S["case_insensitive"]);
    }
  EXPECT_TRUE(SawByName);
  // Only record 1 has "dive"; the search now runs on a table with a text index on this field.
  EXPECT_EQ(Vdb({"select", "DIR", "books", "--filter", "TEXTSEARCH('dive' IN text)", "--count"}).Out, "1\n");
  // Record 1 was not touched by the update above, so it must still equal the row read before the
  // restructure, memo and blob included.
  EXPECT_EQ(Rows({"select", "DIR", "books"})[0], All[0]);  // the data survived the copy
  EXPECT_EQ(Vdb({"verify", "DIR", "books"}).Out, "ok\n");

  // A restructure that replaces the fields keeps the values of the names it keeps.
  TRun Rf = Vdb({"restructure", "DIR", "books", "--field", "id:autoinc", "--field", "name:string:20", "--field",
                 "extra:integer", "--primary", "id", "--accept-loss"});
  ASSERT_EQ(Rf.Code, 0) << Rf.Err;
  auto Slim = Rows({"select", "DIR", "books", "--filter", "id = 1"});
  ASSERT_EQ(Slim.size(), 1u);
  // The new field starts as null in the records that were there before.
  EXPECT_EQ(Slim[0].dump(), "{\"id\":1,\"name\":\"Caf\xC3\xA9 reef\",\"extra\":null}");
  Info = nlohmann::json::parse(Vdb({"info", "DIR", "books"}).Out);
  EXPECT_EQ(Info["text_index"]["space_chars"], nlohmann::json::array({32, 45}));  // kept when not given
  EXPECT_EQ(Info["text_index"]["fields"], nlohmann::json::array());               // "text" is gone

  // Deletes Café reef and Alpha, so that one record is left for the count and for verify.
  EXPECT_EQ(Vdb({"delete", "DIR", "books", "--filter", "name <> 'beta'"}).Out, "2\n");
  EXPECT_EQ(Vdb({"select", "DIR", "books", "--count"}).Out, "1\n");
  EXPECT_EQ(Vdb({"verify", "DIR", "books"}).Out, "ok\n");
}

TEST_F(VdbTool, BadInputNamesTheLineOrFieldAndStoresNothing) {
  CreateBooks();
  // Some limits need a word. The varbytes:8 field takes 6 bytes of data, and the 12 base64
  // characters with one pad make 8. 40000 is past the smallint maximum of 32767. 922337203685478
  // is just above 922337203685477.5807, which is the largest signed 64-bit number divided by
  // 10000.
  const struct {
    std::string Input, Message;
  } Cases[] = {
      {"{\"name\":\"a\"}\n{\"name\":", "line 2: not valid JSON"},
      {"[1]", "line 1: a JSON object is expected"},
      {"{\"name\":\"a\"}\n{\"nope\":1}", "line 2: unknown field 'nope'"},
      {"{\"n\":40000}", "line 1: field 'n': 40000 is out of range"},
      {"{\"n\":1.5}", "line 1: field 'n': an integer is expected"},
      {"{\"name\":7}", "line 1: field 'name': a string is expected"},
      {"{\"name\":\"this name is far too long\"}", "line 1: field 'name': longer than 20 characters"},
      {"{\"day\":\"2009-02-30\"}", "line 1: field 'day': '2009-02-30' is not a date (YYYY-MM-DD)"},
      {"{\"raw\":{\"base64\":\"AAECAwQFBgc=\"}}", "line 1: field 'raw': longer than 6 bytes"},
      {"{\"pic\":\"abc\"}", "line 1: field 'pic': an object {\"base64\": \"...\"} is expected"},
      {"{\"id\":5}", "line 1: field 'id': an AutoInc field takes the next value; leave it out"},
      {"{\"name\":\"\xE4\xB8\xAD\"}", "line 1: field 'name': the text is not one Windows-1252 can hold"},
      {"{\"price\":12.5}", "line 1: field 'price': a decimal text such as \"12.50\" or an integer is expected"},
      {"{\"price\":\"1.234\"}", "line 1: field 'price': '1.234' has more than 2 decimals"},
      {"{\"price\":\"1e3\"}", "line 1: field 'price': '1e3' is not a decimal number that fits"},
      {"{\"price\":\"922337203685478\"}", "line 1: field 'price': '922337203685478' is not a decimal number that fits"},
  };
  for (const auto& C : Cases) {
    TRun R = Vdb({"insert", "DIR", "books"}, C.Input);
    EXPECT_EQ(R.Code, 1) << C.Input;
    // The whole error stream is compared, so one bad line must give exactly one message and
    // nothing beside it.
    EXPECT_EQ(R.Err, C.Message + "\n") << C.Input;
  }
  // Two of the cases have a good first line before the bad second one. A count of zero therefore
  // shows that the good line was not kept either.
  EXPECT_EQ(Vdb({"select", "DIR", "books", "--count"}).Out, "0\n");
}

TEST_F(VdbTool, ALoadFromAFileTakesEveryFormOfLine) {
  ASSERT_EQ(Vdb({"create", "DIR", "l", "--field", "n:integer", "--field", "m:memo"}).Code, 0);
  // A byte-order mark, CR LF and LF ends, blank lines, escapes, and a last
  // line without its end that stops exactly at a page boundary (where the
  // bytes after it are not the file's).
  std::string Text = "\xEF\xBB\xBF{\"n\":1,\"m\":\"caf\xC3\xA9\"}\r\n\n  \t\r\n{\"n\":2,\"m\":\"\\u00e9\\n\\\"\"}\n";
  const std::string Last = "{\"n\":3,\"m\":\"";
  // The 2 is for the closing quote and brace added below. The lines so far take 55 bytes and the
  // start of the last one 12, so the filler is 8192 - 55 - 12 - 2 = 8123 characters.
  const size_t Filler = 8192 - Text.size() - Last.size() - 2;
  Text += Last + std::string(Filler, 'x') + "\"}";
  // 8192 is two pages of 4096 bytes. If the size were off by one, the load would still pass but no
  // longer test the page boundary, hence the assertion.
  ASSERT_EQ(Text.size(), 8192u);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the insert reads it. Binary mode keeps the CR LF ends as written.
  std::ofstream(Dir / "rows.jsonl", std::ios::binary) << Text;
  TRun R = Vdb({"insert", "DIR", "l", (Dir / "rows.jsonl").string()});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Out, "3\n");
  // The local variable hides the fixture's method of the same name from its own declaration on, so
  // the call needs this->.
  auto Rows = this->Rows({"select", "DIR", "l"});
  ASSERT_EQ(Rows.size(), 3u);
  EXPECT_EQ(Rows[0]["m"], "caf\xC3\xA9");
  EXPECT_EQ(Rows[1]["m"], "\xC3\xA9\n\"");
  EXPECT_EQ(Rows[2]["m"], std::string(Filler, 'x'));
  // A bad line far into a file names its number and stores nothing.
  std::ofstream(Dir / "bad.jsonl", std::ios::binary) << "{\"n\":4}\n{\"n\":5}\n{\"n\":6,}\n";
  R = Vdb({"insert", "DIR", "l", (Dir / "bad.jsonl").string()});
  EXPECT_EQ(R.Code, 1);
  EXPECT_EQ(R.Err, "line 3: not valid JSON\n");
  EXPECT_EQ(Vdb({"select", "DIR", "l", "--count"}).Out, "3\n");
}

TEST_F(VdbTool, TheProgramLoadsThroughItsParserModule) {
  // The vdb binary carries its own C++ runtime and loads the parser module
  // at the first insert: a load, a bad line and a value that does not fit
  // all go through it.
  ASSERT_EQ(Vdb({"create", "DIR", "m", "--field", "n:smallint", "--field", "t:memo"}).Code, 0);
  std::ofstream(Dir / "good.jsonl") << "{\"n\":1,\"t\":\"caf\xC3\xA9\"}\n{\"n\":2,\"t\":null}\n";
  std::ofstream(Dir / "bad.jsonl") << "{\"n\":3}\n{\"n\":\n";
  std::ofstream(Dir / "big.jsonl") << "{\"n\":40000}\n";
  // The text ends inside an open single quote. Each command below adds the file name and the
  // closing quote, then its redirections.
  const std::string Run = std::string(VDB_BINARY) + " insert '" + Dir.string() + "' m '" + Dir.string() + "/";
  // system() returns a wait status, from which WEXITSTATUS takes the exit code. The order "> file
  // 2>&1" sends both streams to the file, so the exact comparisons below also catch stray messages
  // on either stream.
  EXPECT_EQ(WEXITSTATUS(std::system((Run + "good.jsonl' > '" + Dir.string() + "/out' 2>&1").c_str())), 0);
  EXPECT_EQ(WEXITSTATUS(std::system((Run + "bad.jsonl' > '" + Dir.string() + "/bad.err' 2>&1").c_str())), 1);
  EXPECT_EQ(WEXITSTATUS(std::system((Run + "big.jsonl' > '" + Dir.string() + "/big.err' 2>&1").c_str())), 1);
  auto Text = [&](const char* Name) {
    std::ifstream F(Dir / Name);
    return std::string(std::istreambuf_iterator<char>(F), {});
  };
  EXPECT_EQ(Text("out"), "2\n");
  EXPECT_EQ(Text("bad.err"), "line 2: not valid JSON\n");
  EXPECT_EQ(Text("big.err"), "line 1: field 'n': 40000 is out of range\n");
  auto Rows = this->Rows({"select", "DIR", "m"});
  // Only the good file counts: the valid first line of bad.jsonl must not show up as a third
  // record.
  ASSERT_EQ(Rows.size(), 2u);
  EXPECT_EQ(Rows[0]["t"], "caf\xC3\xA9");
  EXPECT_TRUE(Rows[1]["t"].is_null());
}

TEST_F(VdbTool, EngineErrorsInTheMiddleRollBack) {
  ASSERT_EQ(Vdb({"create", "DIR", "keys", "--field", "k:integer", "--primary", "k"}).Code, 0);
  // The third line repeats the key of the first. The engine finds this only after it has taken two
  // records, so the zero count below shows that they were undone.
  TRun R = Vdb({"insert", "DIR", "keys"}, "{\"k\":1}\n{\"k\":2}\n{\"k\":1}\n");
  EXPECT_EQ(R.Code, 1);
  // rfind with position 0 can match only at the start, which makes this a prefix test; the rest of
  // the message is left open.
  EXPECT_EQ(R.Err.rfind("line 3: Duplicate key found in the index", 0), 0u) << R.Err;
  EXPECT_NE(R.Err.find("(engine error 9729)"), std::string::npos) << R.Err;
  EXPECT_EQ(Vdb({"select", "DIR", "keys", "--count"}).Out, "0\n");
  TRun F = Vdb({"select", "DIR", "keys", "--filter", "k = "});
  EXPECT_EQ(F.Code, 1);
  EXPECT_EQ(F.Err.rfind("the filter is not valid: ", 0), 0u) << F.Err;
  TRun Missing = Vdb({"select", "DIR", "nosuch"});
  EXPECT_EQ(Missing.Code, 1);
  // The user's path, with slashes, and what to do.
  EXPECT_EQ(Missing.Err, "there is no table 'nosuch' in " + Dir.string() + " ('vdb tables " + Dir.string() +
                             "' lists the tables)\n");
  // Both files exist under the names of a table, but their contents are plain text. The command
  // must end with an ordinary error.
  std::ofstream(Dir / "junk.DAT") << "this is not a table";
  std::ofstream(Dir / "junk.IDX") << "nor is this";
  EXPECT_EQ(Vdb({"info", "DIR", "junk"}).Code, 1);
}

TEST_F(VdbTool, RestructureReportsWhatItLeavesOut) {
  ASSERT_EQ(Vdb({"create", "DIR", "r", "--field", "id:autoinc", "--field", "s:string:10", "--field", "gone:integer",
                 "--primary", "id"})
                .Code,
            0);
  ASSERT_EQ(
      Vdb({"insert", "DIR", "r"}, "{\"s\":\"12\",\"gone\":1}\n{\"s\":\"ab\",\"gone\":2}\n{\"s\":\"ab\",\"gone\":3}\n")
          .Code,
      0);
  // The change drops the field gone, turns s from string to integer and puts a unique index on it.
  // Each of the three steps loses something, and each gives one line in Losses.
  const std::vector<std::string> Change = {"restructure", "DIR",       "r",  "--field", "id:autoinc",  "--field",
                                           "s:integer",   "--primary", "id", "--index", "bys:s:unique"};
  const std::string Losses =
      "restructure: 1 records would be left out: their key repeats in the new unique index 'bys'\n"
      "restructure: 3 values of the field 'gone' would be dropped with the field\n"
      "restructure: 2 values of the field 's' are not numbers and would be lost (string:10 to "
      "integer)\n";
  // Without --accept-loss the losses are told and nothing changes.
  std::vector<std::string> Args = Change;
  // A refusal goes to the error stream with code 1. The dry run below gives the same lines on
  // standard output with code 0.
  TRun Refused = Vdb(Args);
  EXPECT_EQ(Refused.Code, 1);
  EXPECT_EQ(Refused.Err, Losses + "nothing changed: give --accept-loss to restructure r all the same\n");
  Args.push_back("--dry-run");
  TRun Dry = Vdb(Args);
  EXPECT_EQ(Dry.Code, 0) << Dry.Err;
  EXPECT_EQ(Dry.Out, Losses + "dry run: nothing changed\n");
  // The comparison with 'ab' finds both records only while s still holds its strings, so neither
  // run has converted the table.
  EXPECT_EQ(Vdb({"select", "DIR", "r", "--filter", "s = 'ab'", "--count"}).Out, "2\n");
  // Replaces --dry-run, which was the last argument.
  Args.back() = "--accept-loss";
  TRun R = Vdb(Args);
  ASSERT_EQ(R.Code, 0) << R.Err;
  // "ab" twice becomes 0 twice: the second 0 duplicates the first.
  EXPECT_EQ(R.Err, Losses +
                       "vdb: restructure: 1 records left out: duplicate key in the index 'bys'\n"
                       "vdb: restructure: 2 values of the field 's' could not be converted and are zero\n");
  // Three records less the one duplicate: the values left are 12 and a single 0.
  EXPECT_EQ(Vdb({"select", "DIR", "r", "--count"}).Out, "2\n");
}

// Values that the new field cannot hold are reported, not wrapped; decimal
// values travel as exact text both ways.
TEST_F(VdbTool, ValuesThatDoNotFitAreReportedAndDecimalsStayExact) {
  ASSERT_EQ(Vdb({"create", "DIR", "f", "--field", "id:autoinc", "--field", "big:largeint", "--field", "d:bcd:4",
                 "--primary", "id"})
                .Code,
            0);
  // The decimals are given as JSON strings, or as an integer in the last line. That line has no
  // big, which makes it the null case of the restructure below.
  TRun I = Vdb({"insert", "DIR", "f"},
               "{\"big\":9007199254740993,\"d\":\"123456789012345\"}\n"
               "{\"big\":-32768,\"d\":\"-922337203685477.5807\"}\n"
               "{\"big\":70000,\"d\":\"0.0001\"}\n"
               "{\"d\":123456789012345}\n");
  ASSERT_EQ(I.Code, 0) << I.Err;
  auto Before = Rows({"select", "DIR", "f", "--fields", "d"});
  ASSERT_EQ(Before.size(), 4u);
  EXPECT_EQ(Before[0]["d"], "123456789012345");
  EXPECT_EQ(Before[1]["d"], "-922337203685477.5807");
  EXPECT_EQ(Before[2]["d"], "0.0001");
  EXPECT_EQ(Before[3]["d"], "123456789012345");
  TRun U = Vdb({"update", "DIR", "f", "--filter", "id = 3", "--set", "d=\"-0.5\""});
  EXPECT_EQ(U.Out, "1\n") << U.Err;
  EXPECT_EQ(Rows({"select", "DIR", "f", "--filter", "id = 3", "--fields", "d"})[0]["d"], "-0.5");
  // Without quotes 0.1 is a JSON number with a fraction, which a bcd field refuses; the update
  // above passed "-0.5" as a string.
  TRun Bad = Vdb({"update", "DIR", "f", "--filter", "id = 3", "--set", "d=0.1"});
  EXPECT_EQ(Bad.Code, 1);

  TRun R = Vdb({"restructure", "DIR", "f", "--field", "id:autoinc", "--field", "big:smallint", "--field", "d:bcd:4",
                "--primary", "id", "--accept-loss"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Err,
            "restructure: 2 values of the field 'big' do not fit smallint (-32768 to 32767) and "
            "would change (largeint to smallint)\n"
            "vdb: restructure: 2 values of the field 'big' could not be converted and are zero\n");
  auto After = Rows({"select", "DIR", "f"});
  ASSERT_EQ(After.size(), 4u);
  // 9007199254740993 and 70000 do not fit and become 0. Cut to 16 bits they would have turned into
  // 1 and 4464. -32768 is the lowest smallint and stays, and the null is neither converted nor
  // counted.
  EXPECT_EQ(After[0]["big"], 0);
  EXPECT_EQ(After[1]["big"], -32768);
  EXPECT_EQ(After[2]["big"], 0);
  EXPECT_TRUE(After[3]["big"].is_null());
  EXPECT_EQ(After[0]["d"], "123456789012345");
}

TEST_F(VdbTool, MemosOfATextIndexedTableChangeFromAndToEmpty) {
  ASSERT_EQ(
      Vdb({"create", "DIR", "e", "--field", "id:autoinc", "--field", "m:memo", "--primary", "id", "--text-index", "m"})
          .Code,
      0);
  // Three starting states: no memo, an empty memo and one with text. The updates take the first
  // two to text and the third to empty.
  ASSERT_EQ(Vdb({"insert", "DIR", "e"}, "{}\n{\"m\":\"\"}\n{\"m\":\"reef\"}\n").Code, 0);
  TRun U = Vdb({"update", "DIR", "e", "--filter", "id < 3", "--set", "m=\"coral\""});
  EXPECT_EQ(U.Out, "2\n") << U.Err;
  U = Vdb({"update", "DIR", "e", "--filter", "id = 3", "--set", "m=\"\""});
  EXPECT_EQ(U.Out, "1\n") << U.Err;
  EXPECT_EQ(Vdb({"select", "DIR", "e", "--filter", "TEXTSEARCH('coral' IN m)", "--count"}).Out, "2\n");
  // The old word must no longer be found once the memo is empty.
  EXPECT_EQ(Vdb({"select", "DIR", "e", "--filter", "TEXTSEARCH('reef' IN m)", "--count"}).Out, "0\n");
  EXPECT_EQ(Vdb({"verify", "DIR", "e"}).Out, "ok\n");
}

// Batches of records with memos, past the 128 blobs one cursor may hold open:
// every memo survives restructures through the copy path, and a delete of
// them all goes through.
TEST_F(VdbTool, BatchesOfMemosPastTheOpenBlobLimit) {
  ASSERT_EQ(Vdb({"create", "DIR", "m", "--field", "id:autoinc", "--field", "n:integer", "--field", "text:memo",
                 "--primary", "id"})
                .Code,
            0);
  constexpr int kRecords = 20000;
  // The number makes each memo different, so a memo attached to the wrong record is noticed. The
  // padding varies the length from 0 to 96: record 97 gets none, record 100 gets "memo 100xxx".
  auto MemoOf = [](int I) { return "memo " + std::to_string(I) + std::string(size_t(I % 97), 'x'); };
  std::string Input;
  for (int I = 1; I <= kRecords; ++I) Input += "{\"n\":" + std::to_string(I) + ",\"text\":\"" + MemoOf(I) + "\"}\n";
  ASSERT_EQ(Vdb({"insert", "DIR", "m"}, Input).Out, std::to_string(kRecords) + "\n");
  auto ExpectEveryMemo = [&](const char* Step) {
    auto All = Rows({"select", "DIR", "m", "--fields", "n,text"});
    ASSERT_EQ(All.size(), size_t(kRecords)) << Step;
    for (int I = 1; I <= kRecords; ++I) ASSERT_EQ(All[size_t(I - 1)]["text"], MemoOf(I)) << Step << ", record " << I;
    EXPECT_EQ(Vdb({"verify", "DIR", "m"}).Out, "ok\n") << Step;
  };
  TRun Add = Vdb({"restructure", "DIR", "m", "--field", "id:autoinc", "--field", "n:integer", "--field", "text:memo",
                  "--field", "extra:string:10", "--primary", "id"});
  ASSERT_EQ(Add.Code, 0) << Add.Err;
  ExpectEveryMemo("a field added");
  TRun Block = Vdb({"restructure", "DIR", "m", "--blob-block-size", "64"});
  ASSERT_EQ(Block.Code, 0) << Block.Err;
  EXPECT_EQ(nlohmann::json::parse(Vdb({"info", "DIR", "m"}).Out)["header"]["blob_block_size"], 64);
  ExpectEveryMemo("the blob block size changed");

  // 300 records in one delete are already past the limit of 128 open blobs; the second delete
  // takes the other 19700.
  TRun Some = Vdb({"delete", "DIR", "m", "--filter", "n <= 300"});
  EXPECT_EQ(Some.Out, "300\n") << Some.Err;
  TRun Rest = Vdb({"delete", "DIR", "m", "--filter", "n > 0"});
  EXPECT_EQ(Rest.Out, std::to_string(kRecords - 300) + "\n") << Rest.Err;
  EXPECT_EQ(Vdb({"select", "DIR", "m", "--count"}).Out, "0\n");
  EXPECT_EQ(Vdb({"verify", "DIR", "m"}).Out, "ok\n");
}

// A filter with text after its complete expression is refused, and nothing
// is deleted.
TEST_F(VdbTool, AFilterWithTextLeftOverDeletesNothing) {
  ASSERT_EQ(Vdb({"create", "DIR", "p", "--field", "age:integer"}).Code, 0);
  ASSERT_EQ(Vdb({"insert", "DIR", "p"}, "{\"age\":31}\n{\"age\":35}\n{\"age\":45}\n").Code, 0);
  // "age > 30" is a complete expression and fits all three records. If the parser stopped there
  // and ignored the rest, the whole table would be deleted.
  TRun R = Vdb({"delete", "DIR", "p", "--filter", "age > 30 ANDD age < 40"});
  EXPECT_EQ(R.Code, 1);
  EXPECT_NE(R.Err.find("Unknown or unexpected symbol 'ANDD' found in filter expression"), std::string::npos) << R.Err;
  EXPECT_EQ(Vdb({"select", "DIR", "p", "--count"}).Out, "3\n");
}

TEST_F(VdbTool, VerifyFindsAMissingKey) {
  ASSERT_EQ(Vdb({"create", "DIR", "v", "--field", "k:integer", "--field", "s:string:10", "--primary", "k", "--index",
                 "bys:s"})
                .Code,
            0);
  ASSERT_EQ(Vdb({"insert", "DIR", "v"}, "{\"k\":1,\"s\":\"a\"}\n{\"k\":2,\"s\":\"b\"}\n").Code, 0);
  EXPECT_EQ(Vdb({"verify", "DIR", "v"}).Out, "ok\n");
  {
    // Take record 1's key out of the secondary index behind the engine's back.
    TVDBDatabase Db(nullptr);
    Db.SetDatabaseName("VerifyFault");
    Db.SetDirectory(Dir.string());
    TVDBTable T(nullptr);
    T.SetDatabaseName("VerifyFault");
    T.SetTableName("v");
    // Set before Open, as the index is changed directly and nobody else should have the table open
    // meanwhile.
    T.SetExclusive(true);
    T.Open();
    TDataCursor& C = *T.Handle();
    // Slot 1 is the index bys; the primary key comes before it.
    TIndexKeyDef Def = C.SlotKeyDef(1);
    TIndexTree Tree(*C.Table()->IndexFile, Def, &C);
    TKeyPosition Pos;
    // The first key in the order of s is "a", which belongs to record 1.
    ASSERT_TRUE(Tree.SeekFirst(Pos));
    uint8_t Key[kKeyBufferSize];
    std::memcpy(Key, Pos.Key, Def.KeyLength);
    Tree.DeleteKey(Key);
    // The table is closed here so that verify opens it afresh and sees the index without the key.
    T.Close();
  }
  TRun R = Vdb({"verify", "DIR", "v"});
  EXPECT_EQ(R.Code, 1);
  // What verify finds is its result, so it is on standard output, although the exit code is 1.
  EXPECT_EQ(R.Out, "index 'bys' has 1 keys for 2 records\n");
}

TEST_F(VdbTool, UsageErrorsExitWithTwo) {
  // Code 2 means a wrong command line, 1 a command that failed. The last two cases name a table
  // that does not exist and still expect 2, so the arguments must be checked before the table is
  // looked for.
  const std::vector<std::vector<std::string>> Cases = {
      {},
      {"frobnicate", "DIR", "t"},
      {"create", "DIR"},
      {"create", "DIR", "t"},
      {"create", "DIR", "t", "--field", "a:nosuchtype"},
      {"create", "DIR", "t", "--field", "a:string"},
      {"create", "DIR", "t", "--field", "a:integer:4"},
      {"create", "DIR", "t", "--field", "a:string:300"},
      {"create", "DIR", "t", "--field", "a:integer", "--index", "x:a:sideways"},
      {"create", "DIR", "dir/t", "--field", "a:integer"},
      {"select", "DIR", "t", "--index", "a", "--index-fields", "b"},
      {"update", "DIR", "t", "--filter", "a = 1"},
  };
  for (const auto& Args : Cases) {
    TRun R = Vdb(Args);
    std::string Joined;
    for (const auto& A : Args) Joined += A + " ";
    EXPECT_EQ(R.Code, 2) << Joined << R.Err;
    EXPECT_NE(R.Err.find("usage: vdb"), std::string::npos) << Joined;
  }
  // The refused create commands must not leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(Dir / "t.DAT"));
}

TEST_F(VdbTool, TheProgramReportsThroughItsExitCode) {
  std::string Cmd = std::string(VDB_BINARY) + " create '" + Dir.string() + "' p --field a:integer >/dev/null 2>&1";
  EXPECT_EQ(WEXITSTATUS(std::system(Cmd.c_str())), 0);
  // The shell returns the status of the last command in a pipe, here vdb. Without a file name
  // insert reads its records from standard input.
  Cmd = std::string("echo '{\"a\": 5}' | ") + VDB_BINARY + " insert '" + Dir.string() + "' p >/dev/null 2>&1";
  EXPECT_EQ(WEXITSTATUS(std::system(Cmd.c_str())), 0);
  std::ofstream(Dir / "rows.jsonl") << "{\"a\": 6}\n{\"a\": 7}\n";
  EXPECT_EQ(Vdb({"insert", "DIR", "p", (Dir / "rows.jsonl").string()}).Out, "2\n");
  // A missing input file is a failure of the command, not of its usage, so the code is 1.
  EXPECT_EQ(Vdb({"insert", "DIR", "p", (Dir / "none.jsonl").string()}).Code, 1);
  Cmd = std::string(VDB_BINARY) + " verify '" + Dir.string() + "' p > /dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(Cmd.c_str())), 0);
  Cmd = std::string(VDB_BINARY) + " select '" + Dir.string() + "' p --filter 'a =' 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(Cmd.c_str())), 1);
  Cmd = std::string(VDB_BINARY) + " select 2>/dev/null";
  EXPECT_EQ(WEXITSTATUS(std::system(Cmd.c_str())), 2);
}

}  // namespace
}  // namespace vdb::tool
