// The tool's hold on one table.
#include "tools/vdb/tool_table.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "engine/base/engine_error.h"
#include "engine/components/vdb_session.h"
#include "framework/framework_messages.h"
#include "tools/vdb/text_codec.h"

namespace vdb::tool {

// One instance for the whole process, made on first use. The TToolTable constructor stores the
// directory and table here and ApplyFilter the filter; the message functions read them back, so
// messages name the table constructed last.
TToolSettings& Settings() {
  static TToolSettings S;
  return S;
}

namespace {
// "table 'orders' in /srv/shop"
std::string TableInDir() {
  // Has no article, so that callers can put "the" or "there is no" before it.
  const TToolSettings& S = Settings();
  return "table '" + S.Table + "' in " + S.Dir;
}
}  // namespace

std::string UserTableName() { return "the " + TableInDir(); }

namespace {

// Another process holds the table (an exclusive open, a share lock or a
// record or table lock), as opposed to a table that cannot be opened at all.
bool HeldByAnother(const EVDBEngineError& E) {
  // Access denied counts as a lock only when the system error says the call would have blocked;
  // with any other system error, such as missing permission, waiting is pointless.
  switch (E.Code) {
    case kErrTableInUse:
    case kErrTableLocked:   // table locked
    case kErrLockFailure:   // general lock failure
    case kErrRecordLocked:  // record locked
      return true;
    case kErrAccessDenied: return E.OSError == EWOULDBLOCK || E.OSError == EAGAIN;
    default: return false;
  }
}

// The engine writes paths with backslashes; the user typed slashes.
std::string WithSlashes(std::string Text) {
  // Replaces every backslash in the text, not just those inside paths.
  std::replace(Text.begin(), Text.end(), '\\', '/');
  return Text;
}

}  // namespace

// Errors that are not the engine's keep their own text, apart from the read-only refusal, which is
// recognised by its wording. For engine errors the switch handles the codes with advice of their
// own; the others fall to the lock message or the generic form at the end.
std::string UserMessage(const std::exception& E) {
  const auto* Engine = dynamic_cast<const EVDBEngineError*>(&E);
  if (!Engine) {
    std::string Text = Cp1252ToUtf8(E.what());
    if (Text == msg::kSDataSetReadOnly)
      return UserTableName() + " is read-only: its files cannot be written (check their permissions)";
    return WithSlashes(Text);
  }
  switch (Engine->Code) {
    case kErrFileNotFound:
      return "there is no " + TableInDir() + " ('vdb tables " + Settings().Dir + "' lists the tables)";
    case kErrAccessDenied:
      if (!HeldByAnother(*Engine))
        return "cannot open " + UserTableName() + ": " + std::strerror(Engine->OSError) +
               " (check the permissions of the directory and the table's files)";
      // A denial caused by a lock leaves the switch and gets the "locked by another process"
      // message below.
      break;
    case kErrFilter: {  // filter error
      std::string Text = Cp1252ToUtf8(Engine->Info);
      std::string Hint;
      // The engine's text alone may not show which operator was mistyped, so the filter as the
      // user gave it is searched. The first match wins, and quoted values are searched too, so the
      // result is only a hint.
      const std::string& F = Settings().Filter;
      if (F.find("!=") != std::string::npos)
        Hint = "; 'not equal' is written <>, not !=";
      else if (F.find("==") != std::string::npos)
        Hint = "; 'equal' is written =, not ==";
      else if (F.find("&&") != std::string::npos || F.find("||") != std::string::npos)
        Hint = "; write AND and OR, not && and ||";
      return "the filter is not valid: " + Text + Hint + " ('vdb help filters' lists the language)";
    }
    default: break;
  }
  if (HeldByAnother(*Engine)) return UserTableName() + " is locked by another process";
  std::string Text = Cp1252ToUtf8(E.what());
  const std::string Prefix = "VDB Engine Error # ";
  // Turns "VDB Engine Error # N text" into "text (engine error N)", with N taken from the
  // exception. A message without that prefix, or without a space after the number, stays as it is.
  if (Text.rfind(Prefix, 0) == 0) {
    size_t Space = Text.find(' ', Prefix.size());
    if (Space != std::string::npos)
      Text = Text.substr(Space + 1) + " (engine error " + std::to_string(Engine->Code) + ")";
  }
  return WithSlashes(Text);
}

// Work may run many times, so it must be able to start again after a lock error. It runs at least
// once even with a timeout of zero, and errors other than locks pass through at once.
void RetryWhileLocked(const std::function<void()>& Work) {
  using Clock = std::chrono::steady_clock;
  const auto Start = Clock::now();
  const auto Limit = std::chrono::duration<double>(Settings().TimeoutSeconds);
  // The process id is mixed in so that processes started together still draw different pauses.
  std::minstd_rand Jitter(static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(Start.time_since_epoch().count()));
  int Pause = 2;  // milliseconds, doubling to 100, with jitter so waiters spread out
  for (;;) {
    try {
      Work();
      return;
    } catch (const EVDBEngineError& E) {
      if (!HeldByAnother(E)) throw;
      const auto Waited = Clock::now() - Start;
      if (Waited >= Limit) {
        std::ostringstream Secs;
        Secs << Settings().TimeoutSeconds;
        throw TDataError(UserTableName() + " is locked by another process; retried for " + Secs.str() +
                         " s (give --timeout SECONDS to wait longer)");
      }
      // Sleeps from half of Pause to just under one and a half times it: 1 to 2 ms at first, 50 to
      // 149 ms at the cap.
      auto Sleep = std::chrono::milliseconds(Pause / 2 + static_cast<int>(Jitter() % Pause));
      // The cast drops fractions of a millisecond. The added one makes the last sleep reach the
      // limit, so one final try follows it, and keeps a remainder of 0.4 ms from becoming a sleep
      // of zero.
      auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Limit - Waited) + std::chrono::milliseconds(1);
      std::this_thread::sleep_for(std::min(Sleep, Left));
      Pause = std::min(Pause * 2, 100);
    }
  }
}

// What names the offending input at the start of the error message, such as "--filter" or "field
// name".
std::string ToTable(const std::string& Utf8, const std::string& What) {
  std::string Out;
  if (!Utf8ToCp1252(Utf8, Out)) throw TDataError(What + " is not UTF-8 text that Windows-1252 can hold");
  return Out;
}

std::string Quoted(const std::string& Name1252) { return "'" + Cp1252ToUtf8(Name1252) + "'"; }

void AddTableArguments(CLI::App* Cmd, std::string& Dir, std::string& Table) {
  Cmd->add_option("DIR", Dir, "directory of the table")->required();
  Cmd->add_option("TABLE", Table, "table name")->required();
}

// The name and directory are checked before Settings is touched, so a rejected argument never
// replaces the table that messages name. The table itself is opened later, by Open.
TToolTable::TToolTable(const std::string& Dir, const std::string& Table) : Db(nullptr), T(nullptr) {
  if (Table.empty() || Table.find_first_of("/\\:") != std::string::npos)
    throw TUsageError("TABLE must be a table name without a directory: '" + Table + "'");
  std::error_code Ec;
  // With an error code passed in, a path that cannot be examined also ends in this message instead
  // of a filesystem exception.
  if (!std::filesystem::is_directory(Dir, Ec)) throw TDataError("'" + Dir + "' is not a directory");
  Settings().Dir = Dir;
  Settings().Table = Table;
  // The engine's own lock retries (record, table and index locks) wait as
  // long as the open does.
  double Ms = std::max(0.0, Settings().TimeoutSeconds * 1000);
  // At most 255 retries are set, so past 255 * 100 = 25500 ms the wait per retry grows instead. A
  // timeout of 10 s gives 100 retries of 100 ms; 60 s gives ceil(60000 / 255) = 236 ms and 255
  // retries.
  int Wait = Ms > 25500 ? static_cast<int>(std::ceil(Ms / 255)) : 100;
  // The cap of 65535 ms per wait limits the total to about 4.6 hours, whatever the timeout.
  DefaultSession()->SetLockWaitTime(std::min(Wait, 65535));
  DefaultSession()->SetLockRetryCount(std::min(255, static_cast<int>(std::ceil(Ms / Wait))));
  // Temporary tables (a restructure's copy) go beside the table.
  DefaultSession()->SetPrivateDir(Dir);
  Db.SetDatabaseName(kDatabaseName);
  Db.SetDirectory(Dir);
  T.SetDatabaseName(kDatabaseName);
  T.SetTableName(ToTable(Table, "TABLE"));
}

// An exception leaving a destructor would end the program, so both are swallowed. The separate
// blocks let the database close even when closing the table fails.
TToolTable::~TToolTable() {
  try {
    T.Close();
  } catch (...) {
  }
  try {
    Db.Close();
  } catch (...) {
  }
}

// Both modes are set on every call, so nothing carries over from an earlier Open. Only the lock
// errors are retried; others reach the caller at once.
void TToolTable::Open(TTableAccess Access) {
  T.SetExclusive(Access.Exclusive);
  T.SetReadOnly(Access.ReadOnly);
  RetryWhileLocked([&] { T.Open(); });
}

// Raises instead of returning null, so callers can use the result unchecked.
TField* TToolTable::Field(const std::string& Utf8Name) {
  TField* F = T.FindField(ToTable(Utf8Name, "field name"));
  if (!F) throw TDataError("unknown field '" + Utf8Name + "'");
  return F;
}

void ApplyFilter(TToolTable& Tt, const std::string& Filter, TFilterOptions Options) {
  Tt.T.SetFilterOptions(Options);
  // Stored before SetFilter, so that if the engine rejects the expression UserMessage can already
  // search it for a hint.
  Settings().Filter = Filter;
  Tt.T.SetFilter(ToTable(Filter, "--filter"));
  // An empty filter switches filtering off, and every record is seen again.
  Tt.T.SetFiltered(!Filter.empty());
}

// The bookmarks of the records the filter admits, in the view's order.
std::vector<TBookmark> MatchingRecords(TToolTable& Tt, const std::string& Filter) {
  // The whole view is walked once, which leaves the cursor at the end. Filtering is then switched
  // off, though the filter text stays set, so callers can go to the bookmarks in the unfiltered
  // table.
  ApplyFilter(Tt, Filter);
  std::vector<TBookmark> Marks;
  for (Tt.T.First(); !Tt.T.Eof(); Tt.T.Next()) Marks.push_back(Tt.T.GetBookmark());
  Tt.T.SetFiltered(false);
  return Marks;
}

}  // namespace vdb::tool
