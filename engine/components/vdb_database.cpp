// Database components: one open database of a session.
#include "engine/components/vdb_database.h"

#include <algorithm>

#include "common/db_error.h"
#include "engine/components/component_messages.h"
#include "engine/components/vdb_data_set.h"
#include "engine/components/vdb_session.h"
#include "engine/table/data_directory.h"
#include "engine/table/data_session.h"
#include "framework/str_utils.h"

namespace vdb {

namespace {

std::string Backslashed(const std::string& S) {
  std::string R = S;
  std::replace(R.begin(), R.end(), '/', '\\');
  return R;
}

// A drive colon or a backslash marks a path. Forward slashes aren't tested, so the text must have
// gone through Backslashed first: "data/x" counts as a path only once it is "data\x".
bool HasPathPart(const std::string& S) { return S.find(':') != std::string::npos || S.find('\\') != std::string::npos; }

}  // namespace

TVDBDatabase::TVDBDatabase(TComponent* AOwner) : TComponent(AOwner) {
  // An automatically named session on the same owner binds the database while
  // it is announced; otherwise the owner when it is a session, else the default.
  AnnounceInsert();
  if (!FSession) {
    auto* S = dynamic_cast<TVDBSession*>(AOwner);
    MoveToSession(S ? S : DefaultSession());
    // Keeps the name in step with the session joined here, since Bind later looks the session up
    // by this name.
    FSessionName = FSession ? FSession->SessionName() : std::string();
  }
}

TVDBDatabase::~TVDBDatabase() {
  Destroying();
  try {
    // Closing comes before leaving the session, because Close hands the engine database back
    // through FSession. Errors are swallowed, as a destructor must not throw.
    Close();
  } catch (...) {
  }
  FDataSets.clear();
  MoveToSession(nullptr);
}

std::string TVDBDatabase::EngineVersion() const { return cmsg::kSEngineVersion; }

bool TVDBDatabase::IsMemory() const { return SameText(FDatabaseName, cmsg::kSMemoryDatabase); }

void TVDBDatabase::CheckClosed() const {
  if (Connected()) throw EDatabaseError(cmsg::kSDatabaseOpen);
}

// Passing nullptr only detaches. The old session is left before the new one is joined, so the
// database is never registered with both.
void TVDBDatabase::MoveToSession(TVDBSession* Session) {
  if (Session == FSession) return;
  if (FSession) FSession->UnregisterDatabase(this);
  FSession = Session;
  if (FSession) FSession->RegisterDatabase(this);
}

void TVDBDatabase::SetConnected(bool Value) {
  if (IsLoading()) {
    // While properties are still loading, the name or directory may not be set yet, so the request
    // is only remembered and Loaded carries it out.
    FStreamedConnected = Value;
    return;
  }
  if (Value)
    Open();
  else
    Close();
}

void TVDBDatabase::Loaded() {
  TComponent::Loaded();
  if (FStreamedConnected) {
    FStreamedConnected = false;
    Open();
  } else {
    try {
      // Joins the named session without opening. A failure is not reported here, but a duplicate
      // name has been cleared by Bind, so a later Open of a non-temporary database raises the
      // missing-name error.
      Bind(false);
    } catch (...) {
    }
  }
}

void TVDBDatabase::SetDatabaseName(const std::string& Value) {
  std::string Name = Backslashed(Value);
  // Comparing the converted text before CheckClosed lets the current value be assigned again while
  // connected: "a/b" matches a stored "a\b" and returns without an error.
  if (Name == FDatabaseName) return;
  CheckClosed();
  if (!FTemporary && HasPathPart(Name)) DatabaseErrorFmt(cmsg::kSInvalidDatabaseName, Name);
  FDatabaseName = Name;
}

void TVDBDatabase::SetDirectory(const std::string& Value) {
  std::string Dir = Backslashed(Value);
  if (Dir == FDirectory) return;
  CheckClosed();
  FDirectory = Dir;
}

void TVDBDatabase::SetRemoteDatabase(const std::string& Value) {
  if (Value == FRemoteDatabase) return;
  CheckClosed();
  FRemoteDatabase = Value;
}

void TVDBDatabase::SetHandleShared(bool Value) {
  if (Value == FHandleShared) return;
  CheckClosed();
  FHandleShared = Value;
}

void TVDBDatabase::SetKeepConnection(bool Value) {
  if (Value == FKeepConnection) return;
  FKeepConnection = Value;
  // With no dataset references left, nothing else would trigger the close, so it happens at once.
  if (!Value && FRefCount == 0 && !IsLoading()) Close();
}

void TVDBDatabase::SetSessionName(const std::string& Value) {
  if (Value == FSessionName) return;
  CheckClosed();
  FSessionName = Value;
  if (!IsLoading()) {
    TVDBSession* S = Sessions().FindSession(Value);
    // An unknown session name is kept without an error and the database stays with its old
    // session; Bind looks the name up again on opening and raises then.
    if (S) MoveToSession(S);
  }
}

void TVDBDatabase::Bind(bool Connecting) {
  TVDBSession* S = Sessions().FindSession(FSessionName);
  if (!S) {
    if (Connecting) DatabaseErrorFmt(cmsg::kSInvalidSessionName, FSessionName);
    return;
  }
  MoveToSession(S);
  try {
    CheckUnique();
  } catch (...) {
    FDatabaseName.clear();
    throw;
  }
  if (Connecting) S->SetActive(true);
}

void TVDBDatabase::CheckUnique() {
  if (FDatabaseName.empty() || !FSession) return;
  // Runs backwards and rechecks the upper bound because deleting a database unregisters it from
  // this same list. After index 3 of 4 is deleted, the loop goes on at 2.
  for (int I = FSession->DatabaseCount() - 1; I >= 0 && I < FSession->DatabaseCount(); --I) {
    TVDBDatabase* D = FSession->Databases(I);
    if (D == this || !SameText(D->FDatabaseName, FDatabaseName)) continue;
    if (D->FHandleShared && FHandleShared) continue;
    if (!D->FTemporary || D->FRefCount > 0) DatabaseErrorFmt(cmsg::kSDuplicateDatabaseName, FDatabaseName);
    delete D;  // an unused temporary database gives way
  }
}

void TVDBDatabase::Open() {
  if (Connected()) return;
  // Binding, the uniqueness check and the engine open form one step.
  std::lock_guard<std::recursive_mutex> G(Sessions().SessionLock());
  // Tested again under the lock, since another thread may have opened the database while this one
  // waited.
  if (Connected()) return;
  // Runs before the name check and Bind, so a handler can still set the database or session name.
  if (BeforeConnect) BeforeConnect(this);
  if (!FTemporary && FDatabaseName.empty()) throw EDatabaseError(cmsg::kSDatabaseNameMissing);
  Bind(true);
  if (FHandleShared)
    for (int I = 0; I < FSession->DatabaseCount(); ++I) {
      TVDBDatabase* D = FSession->Databases(I);
      if (D != this && D->Connected() && D->FHandleShared && SameText(D->FDatabaseName, FDatabaseName)) {
        // Sharing databases of the same name use one engine handle. FBorrowed makes Close drop the
        // pointer without closing the engine database.
        FHandle = D->FHandle;
        FBorrowed = true;
        return;
      }
    }
  TSessionLockGuard SG(FSession);
  // A name holding a path is not passed on as an engine name; the engine gets an empty name and
  // the directory instead.
  std::string EngineName = HasPathPart(FDatabaseName) ? std::string() : FDatabaseName;
  // Remote sessions do not exist in this engine; the directory is always local.
  FHandle = FSession->Handle()->OpenDatabase(EngineName, FDirectory);
  FBorrowed = false;
}

void TVDBDatabase::Close() {
  if (!Connected() || FClosing) return;
  std::lock_guard<std::recursive_mutex> G(Sessions().SessionLock());
  FClosing = true;
  try {
    // Works on a copy, last entry first, because closing a dataset can change FDataSets. The
    // lookup skips datasets that an earlier close already removed.
    std::vector<TVDBDBDataSet*> Users = FDataSets;
    for (auto It = Users.rbegin(); It != Users.rend(); ++It)
      if (std::find(FDataSets.begin(), FDataSets.end(), *It) != FDataSets.end()) (*It)->CloseFromDatabase();
  } catch (...) {
    // If a dataset fails to close, the handle and reference count stay as they were, so the
    // database still counts as connected and Close can be called again.
    FClosing = false;
    throw;
  }
  if (!FBorrowed && FHandle && FSession && FSession->Handle()) {
    TSessionLockGuard SG(FSession);
    FSession->Handle()->CloseDatabase(FHandle);
  }
  FHandle = nullptr;
  FBorrowed = false;
  FRefCount = 0;
  FClosing = false;
}

void TVDBDatabase::StartTransaction() {
  if (!Connected()) throw EDatabaseError(cmsg::kSDatabaseClosed);
  // The flag lives in the engine handle, so databases sharing one handle also share its
  // transaction: a start through one makes a start through the other raise.
  if (FHandle->InTransaction) DatabaseErrorFmt(cmsg::kSInTransaction, FDatabaseName);
  FHandle->StartTransaction();
}

void TVDBDatabase::Commit() {
  if (!Connected()) throw EDatabaseError(cmsg::kSDatabaseClosed);
  if (!FHandle->InTransaction) DatabaseErrorFmt(cmsg::kSNotInTransaction, FDatabaseName);
  FHandle->Commit();
}

void TVDBDatabase::Rollback() {
  if (!Connected()) throw EDatabaseError(cmsg::kSDatabaseClosed);
  if (!FHandle->InTransaction) DatabaseErrorFmt(cmsg::kSNotInTransaction, FDatabaseName);
  FHandle->Rollback();
}

// Answers false on a closed database, where the three transaction calls raise.
bool TVDBDatabase::InTransaction() const { return FHandle && FHandle->InTransaction; }

}  // namespace vdb
