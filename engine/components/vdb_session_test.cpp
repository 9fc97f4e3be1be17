// Session and database components.
#include "engine/components/vdb_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/components/vdb_database.h"
#include "engine/components/vdb_table.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"

namespace vdb {
namespace {

// A data module as the application builds one: an owner holding an
// automatically named session component, created in the loading state.
std::unique_ptr<TComponent> MakeModule(TVDBSession*& Session) {
  auto Module = std::make_unique<TComponent>(nullptr);
  // Between here and EndLoading, SetActive(true) is only remembered. The session starts when
  // loading ends, after its automatic name has been brought up to date.
  Module->BeginLoading();
  // The module owns the session, so resetting the returned pointer frees it too; the caller's
  // Session pointer is then no longer valid.
  Session = new TVDBSession(Module.get());
  Session->SetName("VDBSession1");
  Session->SetAutoSessionName(true);
  Session->SetActive(true);
  Module->EndLoading();
  return Module;
}

// Reads the number after the last underscore: "VDBSession1_7" gives 7. Searching from the right
// keeps underscores in the component name from mattering.
int AutoSuffix(const std::string& Name) { return std::stoi(Name.substr(Name.rfind('_') + 1)); }

TEST(Sessions, DefaultSessionExistsAndIsFoundByEmptyName) {
  TVDBSession* D = DefaultSession();
  ASSERT_NE(D, nullptr);
  EXPECT_EQ(D->SessionName(), "Default");
  EXPECT_TRUE(D->IsDefault());
  EXPECT_EQ(Sessions().FindSession(""), D);
  // A different case still finds the session.
  EXPECT_EQ(Sessions().FindSession("DEFAULT"), D);
  EXPECT_EQ(Sessions().FindSession("nobody"), nullptr);
  try {
    Sessions().GetSession("nobody");
    FAIL();
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "Session name nobody is not valid.");
  }
}

TEST(Sessions, AutomaticNamesAreNeverReusedAfterModulesAreFreed) {
  TVDBSession* S;
  auto M1 = MakeModule(S);
  std::string First = S->SessionName();
  EXPECT_TRUE(S->Active());
  // Other tests in the same process may have taken numbers already, so the later names are checked
  // relative to this one rather than against fixed numbers.
  int Base = AutoSuffix(First);
  EXPECT_EQ(First, "VDBSession1_" + std::to_string(Base));
  // Destroying the session does not release its number; only switching AutoSessionName off does.
  // The next module therefore gets Base + 1.
  M1.reset();
  auto M2 = MakeModule(S);
  EXPECT_EQ(S->SessionName(), "VDBSession1_" + std::to_string(Base + 1));
  M2.reset();
  auto M3 = MakeModule(S);
  EXPECT_EQ(S->SessionName(), "VDBSession1_" + std::to_string(Base + 2));
}

TEST(Sessions, FirstAutomaticNameOfAProcessEndsInOne) {
  // Each test runs in its own process under ctest; only then is this the first.
  if (Sessions().Count() != 1 || ::testing::FLAGS_gtest_filter == "*") GTEST_SKIP();
  TVDBSession* S;
  auto M = MakeModule(S);
  // The first number handed out is 0, and the name shows it plus one.
  EXPECT_EQ(S->SessionName(), "VDBSession1_1");
}

TEST(Sessions, AutoSessionNamesTheOwnersDatabasesAndTables) {
  TVDBSession* S;
  auto M = MakeModule(S);
  // Nothing assigns a session here. Inserting the database into the module notifies the session,
  // which adopts it; the table below is named the same way.
  auto* Db = new TVDBDatabase(M.get());
  Db->SetDatabaseName("Memory");
  EXPECT_EQ(Db->Session(), S);
  EXPECT_EQ(Db->SessionName(), S->SessionName());
  auto* T = new TVDBTable(M.get());
  EXPECT_EQ(T->SessionName(), S->SessionName());
  // The component's name drives the session's name.
  int N = AutoSuffix(S->SessionName());
  // The rename leads to SetSessionName, which raises on an active session, so the session is
  // closed first. The number stays the same and only the part before the underscore changes.
  S->SetActive(false);
  S->SetName("Other");
  EXPECT_EQ(S->SessionName(), "Other_" + std::to_string(N));
  EXPECT_EQ(Db->SessionName(), S->SessionName());
  EXPECT_EQ(T->SessionName(), S->SessionName());
}

TEST(Sessions, AutoSessionChecks) {
  TVDBSession* S;
  auto M = MakeModule(S);
  const struct {
    const char* Name;
    std::function<void()> Do;
    const char* Message;
  } Cases[] = {
      {"second session on the owner", [&] { new TVDBSession(M.get()); }, "This auto-session already exists."},
      {"renaming the auto session", [&] { S->SetSessionName("Mine"); },
       "Cannot perform this operation on the active auto-session."},
  };
  // The first case throws inside the session's constructor, in which case the language frees the
  // storage itself, so its bare new leaves nothing behind.
  for (const auto& C : Cases) {
    try {
      C.Do();
      ADD_FAILURE() << C.Name;
    } catch (const EDatabaseError& E) {
      EXPECT_STREQ(E.what(), C.Message) << C.Name;
    }
  }
  TComponent Owner(nullptr);
  auto* A = new TVDBSession(&Owner);
  A->SetSessionName("PlainA");
  // Allowed, because A is not automatically named yet. The refusal comes below, when A asks for an
  // automatic name while it has a sibling.
  new TVDBSession(&Owner);
  try {
    A->SetAutoSessionName(true);
    ADD_FAILURE();
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "The active auto-session can be the only active session.");
  }
}

TEST(Sessions, SettingsAndTheirChecks) {
  // It has no owner and lives on the stack; its destructor takes it out of the session list at the
  // end of the test.
  TVDBSession S(nullptr);
  EXPECT_EQ(S.EngineVersion(), "3.30");
  S.SetEngineVersion("9.99");
  EXPECT_EQ(S.EngineVersion(), "3.30");
  EXPECT_EQ(S.LockRetryCount(), 15);
  EXPECT_EQ(S.LockWaitTime(), 100);
  EXPECT_EQ(S.RemotePort(), 12005);
  EXPECT_EQ(S.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(S.RemoteType(), rtLAN);
  // Setting one remote setting keeps the defaults of the others.
  S.SetRemoteUser("reader");
  EXPECT_EQ(S.RemoteUser(), "reader");
  EXPECT_EQ(S.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(S.RemotePort(), 12005);
  EXPECT_TRUE(S.RemoteHost().empty());
  EXPECT_TRUE(S.KeepConnections());
  try {
    // The name is tested during activation, and the failure must leave the session without an
    // engine handle, which is checked below.
    S.SetActive(true);
    ADD_FAILURE();
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "Session name is missing.");
  }
  EXPECT_FALSE(S.Active());
  S.SetSessionName("Settings");
  // 150 is outside 0 to 100, so the setting stays at 20.
  S.SetProgressSteps(150);
  EXPECT_EQ(S.ProgressSteps(), 20);
  // Set while inactive, so this and the retry count are only stored. They reach the engine session
  // on activation, as the checks on Handle() show.
  S.SetProgressSteps(50);
  S.SetLockRetryCount(3);
  S.SetActive(true);
  EXPECT_EQ(S.Handle()->ProgressSteps, 50);
  EXPECT_EQ(S.Handle()->LockRetryCount, 3);
  S.SetLockWaitTime(250);  // forwarded while active
  EXPECT_EQ(S.Handle()->LockWaitTime, 250);
  // These setters insist on an inactive session, unlike the lock wait time above, which can change
  // while it runs.
  const std::function<void()> Refused[] = {[&] { S.SetSessionType(stRemote); }, [&] { S.SetRemoteHost("h"); },
                                           [&] { S.SetSessionName("New"); }};
  for (const auto& R : Refused) EXPECT_THROW(R(), EDatabaseError);
  TVDBSession Twin(nullptr);
  try {
    // Differs from "Settings" only in case and still counts as a duplicate.
    Twin.SetSessionName("SETTINGS");
    ADD_FAILURE();
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "Session name SETTINGS already exists.");
  }
}

TEST(Sessions, ActivatingASessionActivatesTheDefaultFirst) {
  // Earlier tests may have left the engine running, so it is stopped first to start from a known
  // state.
  DefaultSession()->SetActive(false);
  EXPECT_FALSE(EngineStarted());
  TVDBSession S(nullptr);
  S.SetSessionName("Second");
  S.SetActive(true);
  EXPECT_TRUE(DefaultSession()->Active());
  EXPECT_TRUE(EngineStarted());
  // The default session uses the engine's global session, while any other gets one of its own.
  EXPECT_NE(S.Handle(), DefaultSession()->Handle());
  // Stopping the default session first closes the others.
  DefaultSession()->SetActive(false);
  EXPECT_FALSE(S.Active());
}

TEST(Sessions, LockActivatesAndNests) {
  TVDBSession S(nullptr);
  S.SetSessionName("Locked");
  {
    TSessionLockGuard A(&S);
    EXPECT_TRUE(S.Active());
    // Taken on the same thread while A is held, which works because the session lock is recursive.
    // Both unlocks leave the session active.
    TSessionLockGuard B(&S);
  }
  EXPECT_TRUE(S.Active());
}

TEST(Databases, NamesAndTheirChecks) {
  TVDBDatabase Db(nullptr);
  EXPECT_EQ(Db.Session(), DefaultSession());
  EXPECT_EQ(Db.SessionName(), "Default");
  try {
    Db.Open();
    ADD_FAILURE();
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "Database name is missing.");
  }
  try {
    // The message shows the name with a backslash, so the slash is converted before the name is
    // judged.
    Db.SetDatabaseName("c:/data");
    ADD_FAILURE();
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "Database name c:\\data is not valid.");
  }
  Db.SetDatabaseName("memory");
  EXPECT_TRUE(Db.IsMemory());
  Db.SetConnected(true);
  EXPECT_TRUE(Db.Connected());
  EXPECT_EQ(Db.Handle()->Path, "");
  // A connected database cannot change its name.
  EXPECT_THROW(Db.SetDatabaseName("Other"), EDatabaseError);
  try {
    Db.Commit();
    ADD_FAILURE();
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "Database memory has no active transaction.");
  }
  Db.StartTransaction();
  try {
    Db.StartTransaction();
    ADD_FAILURE();
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "Database memory already has an active transaction.");
  }
  Db.Rollback();
  Db.Close();
  try {
    Db.StartTransaction();
    ADD_FAILURE();
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "Cannot perform this operation on a closed database.");
  }
}

TEST(Databases, SecondDatabaseOfTheSameNameIsRefused) {
  // Neither has a session name, so both belong to the default session, where the clash arises. The
  // names differ only in case, and the second is refused when it opens, not when it is named.
  TVDBDatabase A(nullptr), B(nullptr);
  A.SetDatabaseName("Shared");
  A.SetDirectory(::testing::TempDir());
  A.Open();
  B.SetDatabaseName("shared");
  try {
    B.Open();
    ADD_FAILURE();
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "Database name shared already exists.");
  }
  EXPECT_EQ(B.DatabaseName(), "");  // a failed binding clears the name
}

TEST(Databases, TemporaryDatabaseForAnUnknownNameGoesWithItsLastUse) {
  TVDBSession* S = DefaultSession();
  // OpenDatabase copies this setting into the database it creates, so it has to be off before the
  // first open; otherwise the database would stay open with no users left.
  S->SetKeepConnections(false);
  std::string Dir = ::testing::TempDir() + "vdb_temp_db";
  TVDBDatabase* D = S->OpenDatabase(Dir, nullptr);
  EXPECT_TRUE(D->Temporary());
  std::string Stored = Dir;
  std::replace(Stored.begin(), Stored.end(), '/', '\\');
  EXPECT_EQ(D->Directory(), Stored);  // kept with backslashes
  EXPECT_EQ(D->RefCount(), 1);
  // The second open finds the same database and raises its count to 2, so the first close below
  // leaves 1 and the database is still registered.
  EXPECT_EQ(S->OpenDatabase(Dir, nullptr), D);
  S->CloseDatabase(D);
  EXPECT_EQ(S->FindDatabase(Dir), D);
  // The count reaches 0 and the temporary database is deleted. D must not be used after this, so
  // the check goes by name.
  S->CloseDatabase(D);
  EXPECT_EQ(S->FindDatabase(Dir), nullptr);
  // The default session is shared by the whole process, so the setting is put back for later
  // tests.
  S->SetKeepConnections(true);
}

}  // namespace
}  // namespace vdb

namespace vdb {
namespace {

// Browser sessions start on several threads at once: each builds its own data
// module, session, database and in-memory table, as the application does.
TEST(Sessions, DataModulesOnParallelThreadsGetDistinctSessions) {
  constexpr int kThreads = 4, kRounds = 3;
  std::mutex Lock;
  std::vector<std::string> Names;
  std::vector<std::string> Errors;
  auto Work = [&](int T) {
    for (int R = 0; R < kRounds; ++R) {
      // An exception leaving a thread's function would end the process, so errors are collected
      // and reported after the join.
      try {
        TVDBSession* S;
        auto M = MakeModule(S);
        auto* Db = new TVDBDatabase(M.get());
        Db->SetDatabaseName("Memory");
        // Declared after the module, so it is destroyed before the session and database it uses.
        TVDBTable Table(nullptr);
        Table.SetDatabaseName("Memory");
        // The table has no owner, so the session does not adopt it and the name has to be set by
        // hand.
        Table.SetSessionName(S->SessionName());
        // Process, thread and round together give each table a name of its own, for example
        // par_4711_2_0.
        Table.SetTableName("par_" + std::to_string(::getpid()) + "_" + std::to_string(T) + "_" + std::to_string(R));
        Table.SetExclusive(true);
        Table.FieldDefs().Add("id", ftAutoInc);
        Table.FieldDefs().Add("text", ftMemo);
        Table.IndexDefs().Add("", "id", ixPrimary);
        Table.CreateTable();
        Table.Open();
        for (int K = 0; K < 20; ++K) {
          Table.Append();
          // Odd K gets "reef dive", which makes 10 of the 20 rows match the filter below.
          Table.FieldByName("text")->SetAsString(K % 2 ? "reef dive" : "hills");
          Table.Post();
        }
        Table.SetFilter("TEXTSEARCH('reef' IN text)");
        Table.SetFiltered(true);
        int Seen = 0;
        for (Table.First(); !Table.Eof(); Table.Next()) ++Seen;
        Table.Close();
        Table.DeleteTable();
        // Held to the end of the block, so it covers both Names and Errors.
        std::lock_guard<std::mutex> G(Lock);
        Names.push_back(S->SessionName());
        if (Seen != 10) Errors.push_back("thread " + std::to_string(T) + " saw " + std::to_string(Seen));
      } catch (const std::exception& E) {
        std::lock_guard<std::mutex> G(Lock);
        Errors.push_back(E.what());
      }
    }
  };
  std::vector<std::thread> Pool;
  for (int T = 0; T < kThreads; ++T) Pool.emplace_back(Work, T);
  // The threads use Lock, Names and Errors by reference, so they must finish before these are read
  // or go out of scope.
  for (auto& T : Pool) T.join();
  EXPECT_TRUE(Errors.empty()) << Errors.front();
  std::sort(Names.begin(), Names.end());
  // After sorting, equal names would be neighbours, so finding no equal pair proves that all are
  // distinct.
  EXPECT_EQ(std::adjacent_find(Names.begin(), Names.end()), Names.end());
  // 4 threads with 3 rounds each give 12 names; a round that failed early would leave fewer.
  EXPECT_EQ(Names.size(), static_cast<size_t>(kThreads * kRounds));
}

}  // namespace
}  // namespace vdb
