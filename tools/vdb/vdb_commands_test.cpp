// The vdb tool's commands beyond create/insert/select: waiting for a table
// another process holds, the messages, option checks, output formats, CSV,
// whole tables, the shell and the guides.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tools/vdb/commands/commands.h"
#include "tools/vdb/vdb_test_run.h"

namespace vdb::tool {
namespace {

using test::TRun;

// Drives the tool mostly in process through Vdb(), which returns exit code, output and error text,
// and compares these with literal expectations. Many tests start from CreatePeople(), whose three
// records are the basis of the counts they expect. The table files in the fixture's directory are
// the only state that passes from one run to the next, so the runs inside a test depend on their
// order. Two tests fork and exec the real binary, because they need several writers at once or a
// process with its own current directory and environment.
class VdbCommands : public test::TVdbDirTest {
 protected:
  VdbCommands() : TVdbDirTest("vdb_commands_") {}
  // A table of people: Ann 34, Bob without an age, Cy 20.
  void CreatePeople() {
    // An ASSERT here leaves only this helper, not the test that called it. The index byname is
    // part of the fixture: the ordered selects and the refused drop of the field name rely on it.
    ASSERT_EQ(Vdb({"create", "DIR", "people", "--field", "id:autoinc", "--field", "name:string:20", "--field",
                   "age:integer", "--primary", "id", "--index", "byname:name"})
                  .Code,
              0);
    // The ids come out as 1, 2 and 3 in this order. Bob's line leaves out age, which stores a
    // null; tests of <>, NOT, CSV and unique keys lean on that null.
    TRun R = Vdb({"insert", "DIR", "people"},
                 "{\"name\":\"Ann\",\"age\":34}\n{\"name\":\"Bob\"}\n{\"name\":\"Cy\",\"age\":20}\n");
    ASSERT_EQ(R.Code, 0) << R.Err;
  }
  // Runs the tool's binary under /bin/sh; the exit code.
  int Shell(const std::string& Script) {
    std::string Cmd = "VDB='" + std::string(VDB_BINARY) + "' DIR='" + Dir.string() + "' sh -c '" + Script + "'";
    return WEXITSTATUS(std::system(Cmd.c_str()));
  }
};

// Four shells each run 30 rounds of an insert followed by an update of the record just inserted,
// so the processes compete for the table with two separate commands per round. A lost insert would
// lower the total of 120, and a lost update would lower the count for n = 1.
TEST_F(VdbCommands, FourProcessesInsertingAndUpdatingKeepEveryRecord) {
  ASSERT_EQ(Vdb({"create", "DIR", "t", "--field", "id:autoinc", "--field", "name:string:20", "--field", "n:integer",
                 "--primary", "id", "--index", "byname:name"})
                .Code,
            0);
  constexpr int kProcesses = 4, kRounds = 30;
  std::vector<pid_t> Children;
  for (int P = 0; P < kProcesses; ++P) {
    pid_t Pid = ::fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      // Each writer names its records after its own number and round, such as p2_17, so its update
      // matches only what it inserted. The long timeout lets a writer sit out the other three, and
      // a failing command ends the script with 1, which the parent sees as the exit status.
      std::string Script = "i=0; while [ $i -lt " + std::to_string(kRounds) +
                           " ]; do "
                           "echo \"{\\\"name\\\":\\\"p" +
                           std::to_string(P) +
                           "_$i\\\",\\\"n\\\":0}\" | \"$VDB\" --timeout 30 insert \"$DIR\" t "
                           ">/dev/null || exit 1; "
                           "\"$VDB\" --timeout 30 update \"$DIR\" t --filter \"name = \\\"p" +
                           std::to_string(P) +
                           "_$i\\\"\" --set n=1 >/dev/null || exit 1; "
                           "i=$((i+1)); done";
      ::setenv("VDB", VDB_BINARY, 1);
      ::setenv("DIR", Dir.c_str(), 1);
      ::execl("/bin/sh", "sh", "-c", Script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    Children.push_back(Pid);
  }
  // All the children must have ended before the counts below mean anything, as a writer still
  // running would make them too low.
  for (pid_t Pid : Children) {
    int Status = 0;
    ASSERT_EQ(::waitpid(Pid, &Status, 0), Pid);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "a writer failed";
  }
  const std::string All = std::to_string(kProcesses * kRounds) + "\n";
  EXPECT_EQ(Vdb({"count", "DIR", "t"}).Out, All);
  EXPECT_EQ(Vdb({"count", "DIR", "t", "--filter", "n = 1"}).Out, All);
  // The asterisk is a wildcard, so 'p0_*' takes in p0_0 to p0_29. A count for each writer shows
  // whose records are missing when the total is wrong.
  for (int P = 0; P < kProcesses; ++P)
    EXPECT_EQ(Vdb({"count", "DIR", "t", "--filter", "name = 'p" + std::to_string(P) + "_*'"}).Out,
              std::to_string(kRounds) + "\n");
  EXPECT_EQ(Vdb({"verify", "DIR", "t"}).Out, "ok\n");
}

TEST_F(VdbCommands, ATableHeldElsewhereIsWaitedForThenNamedWithWhatToDo) {
  CreatePeople();
  // Another holder of the data file, as a second process's exclusive open would be.
  int Fd = ::open((Dir / "people.DAT").c_str(), O_RDWR);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(::flock(Fd, LOCK_EX), 0);
  // The short timeout keeps the refusal quick. The message has to repeat the value as typed, 0.3,
  // and name the option that changes it.
  TRun Writer = Vdb({"--timeout", "0.3", "insert", "DIR", "people"}, "{\"name\":\"Di\"}\n");
  EXPECT_EQ(Writer.Code, 1);
  EXPECT_EQ(Writer.Err, "the table 'people' in " + Dir.string() +
                            " is locked by another process; retried for 0.3 s (give --timeout "
                            "SECONDS to wait longer)\n");
  TRun Reader = Vdb({"--timeout", "0.3", "select", "DIR", "people"});
  EXPECT_EQ(Reader.Code, 1);
  EXPECT_NE(Reader.Err.find("locked by another process"), std::string::npos) << Reader.Err;
  // A writer and a reader that start while the table is held go on once it is free.
  std::thread Release([Fd] {
    // Closing the only descriptor for this open file also drops its lock, so no explicit unlock is
    // needed. The 300 ms delay is well inside the 5 seconds the next insert waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(Fd);
  });
  // No --timeout is given, and RunVdb sets the shared setting anew from its default on each parsed
  // run, so the 0.3 of the earlier runs does not carry over.
  TRun Waited = Vdb({"insert", "DIR", "people"}, "{\"name\":\"Di\"}\n");
  Release.join();
  EXPECT_EQ(Waited.Code, 0) << Waited.Err;
  // Three people and the one insert that waited make 4; a fifth record would mean that the refused
  // insert had stored something after all.
  EXPECT_EQ(Vdb({"count", "DIR", "people"}).Out, "4\n");
}

TEST_F(VdbCommands, MessagesSayWhatTheUserTypedAndHowToMendIt) {
  CreatePeople();
  struct TCase {
    std::vector<std::string> Args;
    std::string Expected;  // a part of the message
  } Cases[] = {
      {{"select", "DIR", "people", "--filter", "age != 34"}, "'not equal' is written <>, not !="},
      {{"select", "DIR", "people", "--filter", "age == 34"}, "'equal' is written =, not =="},
      {{"update", "DIR", "people", "--filter", "age = 34", "--set", "name=Alice"},
       "a string needs double quotes, as in --set 'name=\"Alice\"'"},
      {{"select", "DIR", "nosuch"}, "there is no table 'nosuch' in " + Dir.string()},
      {{"info", "DIR", "nosuch"}, "'vdb tables " + Dir.string() + "' lists the tables"},
  };
  for (const TCase& C : Cases) {
    TRun R = Vdb(C.Args);
    EXPECT_EQ(R.Code, 1) << C.Args[3];
    EXPECT_NE(R.Err.find(C.Expected), std::string::npos) << R.Err;
    // Quotes have to reach the user as plain characters, so a backslash left over from escaping
    // fails the case.
    EXPECT_EQ(R.Err.find('\\'), std::string::npos) << R.Err;
  }
  // Files without write permission: said so, not "Cannot modify a read-only dataset".
  for (const char* Ext : {".DAT", ".IDX"})
    std::filesystem::permissions(Dir / ("people" + std::string(Ext)), std::filesystem::perms::owner_read);
  TRun R = Vdb({"insert", "DIR", "people"}, "{\"name\":\"Di\"}\n");
  EXPECT_EQ(R.Code, 1);
  EXPECT_EQ(R.Err, "line 1: the table 'people' in " + Dir.string() +
                       " is read-only: its files cannot be written (check their permissions)\n");
}

TEST_F(VdbCommands, NumericOptionsAreRangeCheckedAndDeleteNeedsAFilterOrAll) {
  CreatePeople();
  // The block sizes probe both ends of the range. 65600 is there because it leaves 64 when reduced
  // modulo 65536, so a check made after narrowing to 16 bits would see a number above the refused
  // 63. An empty or blank filter on delete counts as no filter, so that it cannot pass for a
  // request to delete everything.
  const std::vector<std::vector<std::string>> Cases = {
      {"create", "DIR", "b", "--field", "m:memo", "--blob-block-size", "100000"},
      {"create", "DIR", "b", "--field", "m:memo", "--blob-block-size", "65600"},
      {"create", "DIR", "b", "--field", "m:memo", "--blob-block-size", "-1"},
      {"create", "DIR", "b", "--field", "m:memo", "--blob-block-size", "63"},
      {"restructure", "DIR", "people", "--blob-block-size", "70000"},
      {"select", "DIR", "people", "--limit", "-1"},
      {"select", "DIR", "people", "--format", "xml"},
      {"--timeout", "-1", "select", "DIR", "people"},
      {"--timeout", "soon", "select", "DIR", "people"},
      {"delete", "DIR", "people"},
      {"delete", "DIR", "people", "--filter", ""},
      {"delete", "DIR", "people", "--filter", "  "},
      {"restructure", "DIR", "people", "--include-chars", "-"},
  };
  for (const auto& Args : Cases) {
    TRun R = Vdb(Args);
    std::string Joined;
    for (const auto& A : Args) Joined += A + " ";
    EXPECT_EQ(R.Code, 2) << Joined << R.Err;
  }
  // The refusals must come before any work: no file of table b exists, and the three people
  // survive the refused deletes.
  EXPECT_FALSE(std::filesystem::exists(Dir / "b.DAT"));
  EXPECT_EQ(Vdb({"count", "DIR", "people"}).Out, "3\n");
  // Only Ann, 34, is above 30. Bob's null age does not match, so he and Cy are left for --all,
  // which reports 2.
  EXPECT_EQ(Vdb({"delete", "DIR", "people", "--filter", "age > 30"}).Out, "1\n");
  EXPECT_EQ(Vdb({"delete", "DIR", "people", "--all"}).Out, "2\n");
  EXPECT_EQ(Vdb({"count", "DIR", "people"}).Out, "0\n");
  // 65535 is the largest size accepted here. The name b is still free because the refused creates
  // left nothing behind.
  TRun Ok = Vdb({"create", "DIR", "b", "--field", "m:memo", "--blob-block-size", "65535"});
  EXPECT_EQ(Ok.Code, 0) << Ok.Err;
}

TEST_F(VdbCommands, RestructureChangesOneFieldOrIndexAndAsksBeforeLosingData) {
  CreatePeople();
  auto Restructure = [&](std::vector<std::string> Options) {
    std::vector<std::string> Args = {"restructure", "DIR", "people"};
    Args.insert(Args.end(), Options.begin(), Options.end());
    return Vdb(Args);
  };
  // Two changes go in one call. The renamed field keeps its place and its values, while the added
  // one comes last and holds null, as the select below shows.
  TRun R = Restructure({"--add-field", "email:string:40", "--rename-field", "age:years"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.Err, "");
  EXPECT_EQ(Vdb({"select", "DIR", "people", "--filter", "years = 34"}).Out,
            "{\"id\":1,\"name\":\"Ann\",\"years\":34,\"email\":null}\n");
  EXPECT_EQ(Restructure({"--drop-field", "email"}).Code, 0);  // it held nothing
  // A field an index needs goes only with the index.
  R = Restructure({"--drop-field", "name"});
  // This is a usage error, code 2, and not a data loss, code 1: the request cannot be carried out
  // as written, and the message names the option that is missing.
  EXPECT_EQ(R.Code, 2);
  EXPECT_NE(R.Err.find("--drop-index byname"), std::string::npos) << R.Err;
  // An empty Loss stands for a change that loses nothing. With names Ann, Bob, Cy and years 34,
  // null, 20, cutting to two characters hurts Ann and Bob but not Cy, and a unique index on years
  // finds three different keys. The new field flag is null in all three records; nulls count as
  // equal keys, so one record stays and 2 would be left out.
  struct TCase {
    std::vector<std::string> Options;
    std::string Loss;
  } Losses[] = {
      {{"--drop-index", "byname", "--drop-field", "name"},
       "restructure: 3 values of the field 'name' would be dropped with the field\n"},
      {{"--field", "id:autoinc", "--field", "name:string:2", "--field", "years:integer"},
       "restructure: 2 values of the field 'name' are longer than 2 characters and would be cut "
       "(string:20 to string:2)\n"},
      {{"--field", "id:autoinc", "--field", "name:string:20", "--field", "years:bcd:0", "--field", "extra:memo"}, ""},
      {{"--add-index", "u:years:unique"}, ""},
      {{"--add-index", "u:name;years:unique", "--add-field", "flag:boolean", "--add-index", "uf:flag:unique"},
       "restructure: 2 records would be left out: their key repeats in the new unique index "
       "'uf'\n"},
  };
  for (const TCase& C : Losses) {
    // No case may alter the table, because each one is judged against the same three records. The
    // snapshot proves that a refusal left them as they were.
    const std::string Before = Vdb({"select", "DIR", "people"}).Out;
    std::vector<std::string> Dry = C.Options;
    Dry.push_back("--dry-run");
    TRun D = Restructure(Dry);
    EXPECT_EQ(D.Code, 0) << D.Err;
    EXPECT_EQ(D.Out, (C.Loss.empty() ? "restructure: no data would be lost or changed\n" : C.Loss) +
                         "dry run: nothing changed\n");
    // A harmless change would not be refused but carried out, and the cases after it would then
    // start from another structure.
    if (C.Loss.empty()) continue;
    TRun Refused = Restructure(C.Options);
    EXPECT_EQ(Refused.Code, 1);
    // Only the start is compared, since the refusal goes on after the list of losses.
    EXPECT_EQ(Refused.Err.rfind(C.Loss, 0), 0u) << Refused.Err;
    EXPECT_EQ(Vdb({"select", "DIR", "people"}).Out, Before);
  }
  // The same cut that was refused above goes through with --accept-loss: Ann becomes An and Bob
  // becomes Bo. The verify afterwards checks that the table is still consistent.
  R = Restructure({"--field", "id:autoinc", "--field", "name:string:2", "--field", "years:integer", "--accept-loss"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(Vdb({"select", "DIR", "people", "--fields", "name", "--format", "csv"}).Out, "name\nAn\nBo\nCy\n");
  EXPECT_EQ(Vdb({"verify", "DIR", "people"}).Out, "ok\n");
}

TEST_F(VdbCommands, RestructureWorksBesideTheTableNotInTheCurrentOrTemporaryDirectory) {
  CreatePeople();
  // The child's current directory is gone and its temporary directory does not exist: the
  // copy can only be made in the table's own directory.
  const std::filesystem::path Gone = Dir / "gone";
  std::filesystem::create_directories(Gone);
  pid_t Pid = ::fork();
  ASSERT_GE(Pid, 0);
  if (Pid == 0) {
    // Both calls run in the child alone, so the test process keeps its own current directory. Exit
    // code 126 tells a failed setup from 127, a failed exec.
    if (::chdir(Gone.c_str()) != 0 || ::rmdir(Gone.c_str()) != 0) ::_exit(126);
    ::setenv("TMPDIR", "/nonexistent/vdb", 1);
    ::execl(VDB_BINARY, "vdb", "restructure", Dir.c_str(), "people", "--add-field", "note:memo", "--blob-block-size",
            "128", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int Status = 0;
  ASSERT_EQ(::waitpid(Pid, &Status, 0), Pid);
  // The exit status is meaningful only for a child that ended normally, so this has to hold before
  // it is read.
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0);
  EXPECT_EQ(Vdb({"count", "DIR", "people", "--filter", "note IS NULL"}).Out, "3\n");
  std::vector<std::string> Left;
  // The listing must show the table's own files and nothing else, so a working copy left behind
  // fails the test. people.BLB is expected because the added field is a memo. The names are sorted
  // as the iterator's order is unspecified.
  for (const auto& E : std::filesystem::directory_iterator(Dir)) Left.push_back(E.path().filename());
  std::sort(Left.begin(), Left.end());
  EXPECT_EQ(Left, (std::vector<std::string>{"people.BLB", "people.DAT", "people.IDX"}));
}

TEST_F(VdbCommands, IncludeCharsAddToOrTakeFromTheCurrentSet) {
  ASSERT_EQ(Vdb({"create", "DIR", "w", "--field", "t:memo"}).Code, 0);
  ASSERT_EQ(Vdb({"insert", "DIR", "w"}, "{\"t\":\"the bed's edge\"}\n{\"t\":\"a sea\"}\n").Code, 0);
  // Counts the records whose memo holds the word. Characters outside the set are dropped from a
  // word and do not split it, which is why changing the set changes the words that are found.
  auto Count = [&](const std::string& Words) {
    return Vdb({"count", "DIR", "w", "--filter", "TEXTSEARCH(\"" + Words + "\" IN t)"}).Out;
  };
  // The apostrophe is no word character at first: bed's is the word beds.
  EXPECT_EQ(Count("beds"), "1\n");
  // A leading plus adds to the set. With the apostrophe in it, the text yields bed's, and beds is
  // no longer found.
  TRun R = Vdb({"restructure", "DIR", "w", "--include-chars", "+'"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(Count("beds"), "0\n");
  EXPECT_EQ(Count("bed's"), "1\n");
  EXPECT_EQ(Count("sea"), "1\n");  // the letters are word characters still
  // A leading minus takes away from the set as the previous run left it: the e disappears from
  // words, yet bd's still has its apostrophe.
  R = Vdb({"restructure", "DIR", "w", "--include-chars", "-e"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(Count("dg"), "1\n");  // edge without its e
  EXPECT_EQ(Count("bd's"), "1\n");
  EXPECT_EQ(Count("sa"), "1\n");
}

TEST_F(VdbCommands, SelectFormatsOrderAndLimit) {
  CreatePeople();
  TRun Table = Vdb({"select", "DIR", "people", "--format", "table"});
  // The age column is as wide as its longest value, NULL, and the last column is not padded, so
  // the lines have no trailing spaces.
  EXPECT_EQ(Table.Out,
            "id | name | age\n"
            "---+------+-----\n"
            "1  | Ann  | 34\n"
            "2  | Bob  | NULL\n"
            "3  | Cy   | 20\n"
            "(3 records)\n");
  TRun Csv = Vdb({"select", "DIR", "people", "--format", "csv", "--fields", "name,age"});
  // A null is an empty cell in CSV, where the table format spells it out.
  EXPECT_EQ(Csv.Out, "name,age\nAnn,34\nBob,\nCy,20\n");
  TRun Desc = Vdb({"select", "DIR", "people", "--order-by", "byname", "--desc", "--limit", "2", "--fields", "name"});
  EXPECT_EQ(Desc.Out, "{\"name\":\"Cy\"}\n{\"name\":\"Bob\"}\n");
  // Bob has no age, and still age <> 34 admits him: a null counts as different from 34. He also
  // sorts before Cy, so the limit of one returns him.
  TRun Asc = Vdb(
      {"select", "DIR", "people", "--order-by", "byname", "--limit", "1", "--fields", "name", "--filter", "age <> 34"});
  EXPECT_EQ(Asc.Out, "{\"name\":\"Bob\"}\n");
  // A limit of 0 means no records, not the absence of a limit.
  EXPECT_EQ(Vdb({"select", "DIR", "people", "--limit", "0"}).Out, "");
  EXPECT_EQ(Vdb({"count", "DIR", "people", "--filter", "NOT (age > 30)"}).Out, "2\n");
}

TEST_F(VdbCommands, CsvExportImportRoundTrip) {
  ASSERT_EQ(
      Vdb({"create", "DIR", "a", "--field", "id:autoinc", "--field", "s:string:40", "--field", "n:integer", "--field",
           "f:float", "--field", "ok:boolean", "--field", "d:date", "--field", "m:memo", "--field", "b:varbytes:10"})
          .Code,
      0);
  // The rows gather what CSV finds hard: a line break, a comma with quotes, spaces at both ends, a
  // binary value, and an object with no fields, which still becomes a record with an id of its
  // own.
  const std::string Rows =
      "{\"s\":\"plain\",\"n\":1,\"f\":1.5,\"ok\":true,\"d\":\"2024-05-31\",\"m\":\"two\\nlines\","
      "\"b\":{\"base64\":\"AAEC\"}}\n"
      "{\"s\":\"a, \\\"quoted\\\" one\",\"n\":-7,\"ok\":false,\"m\":\" padded \"}\n"
      "{}\n";
  ASSERT_EQ(Vdb({"insert", "DIR", "a"}, Rows).Code, 0);
  const std::string File = (Dir / "a.csv").string();
  TRun E = Vdb({"export", "DIR", "a", "--csv", File});
  ASSERT_EQ(E.Code, 0) << E.Err;
  std::ifstream In(File);
  std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // Cells with a comma, a quote, a line break or outer spaces are quoted, and inner quotes are
  // doubled. The last record keeps a comma for each empty field.
  EXPECT_EQ(Text,
            "id,s,n,f,ok,d,m,b\n"
            "1,plain,1,1.5,true,2024-05-31,\"two\nlines\",AAEC\n"
            "2,\"a, \"\"quoted\"\" one\",-7,,false,,\" padded \",\n"
            "3,,,,,,,\n");
  ASSERT_EQ(
      Vdb({"create", "DIR", "c", "--field", "id:autoinc", "--field", "s:string:40", "--field", "n:integer", "--field",
           "f:float", "--field", "ok:boolean", "--field", "d:date", "--field", "m:memo", "--field", "b:varbytes:10"})
          .Code,
      0);
  TRun I = Vdb({"import", "DIR", "c", "--csv", File});
  ASSERT_EQ(I.Code, 0) << I.Err;
  EXPECT_EQ(I.Out, "3\n");
  // Comparing the two selects covers ids, nulls and types together, so a value that exports well
  // but reads back differently shows up here.
  EXPECT_EQ(Vdb({"select", "DIR", "c"}).Out, Vdb({"select", "DIR", "a"}).Out);
  // A bad cell names its line and field, and nothing is stored.
  std::ofstream(Dir / "bad.csv") << "s,n\nfine,1\n\"multi\nline\",2\nx,seven\n";
  TRun Bad = Vdb({"import", "DIR", "c", "--csv", (Dir / "bad.csv").string()});
  EXPECT_EQ(Bad.Code, 1);
  EXPECT_EQ(Bad.Err, "line 5: field 'n': 'seven' is not an integer\n");
  // The two good rows ahead of the bad one are gone too, so the count is still that of the first
  // import.
  EXPECT_EQ(Vdb({"count", "DIR", "c"}).Out, "3\n");
  std::ofstream(Dir / "nohead.csv") << "";
  EXPECT_EQ(Vdb({"import", "DIR", "c", "--csv", (Dir / "nohead.csv").string()}).Code, 1);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the tool reads it.
  std::ofstream(Dir / "wrong.csv") << "s,nope\na,1\n";
  TRun Wrong = Vdb({"import", "DIR", "c", "--csv", (Dir / "wrong.csv").string()});
  EXPECT_NE(Wrong.Err.find("header line: unknown field 'nope'"), std::string::npos) << Wrong.Err;
}

TEST_F(VdbCommands, TablesRenameAndDrop) {
  CreatePeople();
  ASSERT_EQ(Vdb({"create", "DIR", "empty", "--field", "a:integer"}).Code, 0);
  // The tables are listed by name and not by age, since empty was created second. The first column
  // follows the longest name, so it narrows once people is gone.
  EXPECT_EQ(Vdb({"tables", "DIR"}).Out, "table   records\nempty   0\npeople  3\n");
  EXPECT_EQ(Vdb({"rename", "DIR", "people", "folk"}).Code, 0);
  EXPECT_EQ(Vdb({"count", "DIR", "folk"}).Out, "3\n");
  EXPECT_EQ(Vdb({"count", "DIR", "people"}).Code, 1);
  // The refused rename must leave both tables alone: folk can still be dropped below, and empty
  // still has its 0 records.
  TRun Clash = Vdb({"rename", "DIR", "folk", "empty"});
  EXPECT_EQ(Clash.Code, 1);
  EXPECT_NE(Clash.Err.find("exists already"), std::string::npos) << Clash.Err;
  EXPECT_EQ(Vdb({"drop", "DIR", "folk"}).Code, 0);
  EXPECT_EQ(Vdb({"tables", "DIR"}).Out, "table  records\nempty  0\n");
  EXPECT_FALSE(std::filesystem::exists(Dir / "folk.DAT"));
  EXPECT_FALSE(std::filesystem::exists(Dir / "folk.IDX"));
  TRun Version = Vdb({"--version"});
  EXPECT_EQ(Version.Code, 0);
  EXPECT_EQ(Version.Out.rfind("vdb ", 0), 0u);
}

TEST_F(VdbCommands, TheShellRunsCommandsAgainstItsDirectory) {
  CreatePeople();
  // The lines leave out the directory, which the shell supplies. The blank line is skipped, and
  // the unknown command puts the usage text on the error stream without ending the shell, so
  // tables still runs.
  TRun R = Vdb({"shell", "DIR"},
               "count people\n"
               "\n"
               "select people --filter \"name = 'Cy'\" --fields 'name'\n"
               "update people --filter \"name = 'Cy'\" --set age=21\n"
               "select people --filter 'age = 21' --fields name,age --format csv\n"
               "frobnicate\n"
               "tables\n");
  EXPECT_EQ(R.Out,
            "3\n"
            "{\"name\":\"Cy\"}\n"
            "1\n"
            "name,age\nCy,21\n"
            "table   records\npeople  3\n");
  EXPECT_NE(R.Err.find("usage: vdb"), std::string::npos);
  // The exit code is the last command's.
  EXPECT_EQ(R.Code, 0);
  // With a failing command as the last line, the shell's own exit code becomes 1.
  EXPECT_EQ(Vdb({"shell", "DIR"}, "select nosuch\n").Code, 1);
  std::vector<std::string> Words;
  std::string Error;
  // Covers single quotes, an apostrophe inside double quotes, and a backslash that keeps a space
  // within a word. An opening quote that is never closed makes the split fail.
  EXPECT_TRUE(SplitShellWords("a 'b c' \"d'e\" f\\ g", Words, Error));
  EXPECT_EQ(Words, (std::vector<std::string>{"a", "b c", "d'e", "f g"}));
  EXPECT_FALSE(SplitShellWords("a 'b", Words, Error));
}

TEST_F(VdbCommands, TheGuidesCoverTheFilterLanguageTypesAndLocking) {
  // The guides are checked for key items only, so their wording may change as long as these stay
  // in.
  TRun Filters = Vdb({"help", "filters"});
  for (const char* Item : {"<>", "LIKE", "TEXTSEARCH", "TEXTOCCURS", "'Ab*'", "--ci", "NULL = NULL", "age <> 34",
                           "NOT (age > 30)", "reads back as null"})
    EXPECT_NE(Filters.Out.find(Item), std::string::npos) << Item;
  TRun Types = Vdb({"help", "types"});
  for (const char* Item : {"string:N", "memo", "bcd:D", "timestamp", "{\"base64\""})
    EXPECT_NE(Types.Out.find(Item), std::string::npos) << Item;
  EXPECT_NE(Vdb({"help", "locking"}).Out.find("--timeout"), std::string::npos);
  EXPECT_EQ(Vdb({"help", "nonsense"}).Code, 2);
}

}  // namespace
}  // namespace vdb::tool
