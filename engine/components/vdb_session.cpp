// Session components and the process-wide session list.
#include "engine/components/vdb_session.h"

#include <algorithm>
#include <atomic>

#include "common/db_error.h"
#include "engine/components/component_messages.h"
#include "engine/components/vdb_data_set.h"
#include "engine/components/vdb_database.h"
#include "engine/table/data_session.h"
#include "framework/str_utils.h"

namespace vdb {

namespace {

// The session whose engine session is current; guarded by the session lock.
TVDBSession* CurrentSession = nullptr;

// The list, published once the default session is in it; null again at exit.
std::atomic<TVDBSessionList*> GList{nullptr};
// The list being built, for the default session's constructor on the thread
// that builds it.
thread_local TVDBSessionList* ConstructingList = nullptr;

// The constructor builds the list with its default session and the destructor frees both, so one
// function-local static ties their life to the process. GList is stored only after the default
// session has its name, so a thread that reads it finds a finished list.
struct TSessionsHolder {
  TSessionsHolder() {
    auto* L = new TVDBSessionList();
    // The session constructor adds itself through ListRef(). Without this thread-local pointer
    // that would call Sessions() again while its static is still being initialised, which is
    // undefined behaviour.
    ConstructingList = L;
    TVDBSession* Default = new TVDBSession(nullptr);
    Default->SetSessionName(cmsg::kSDefaultSessionName);
    ConstructingList = nullptr;
    GList.store(L);
  }
  ~TSessionsHolder() {
    TVDBSessionList* L = GList.load();
    // GList must still point at the list here. Each session's destructor reads it to remove its
    // own entry, and FreeAll loops until no entry is left.
    L->FreeAll();
    GList.store(nullptr);
    delete L;
  }
};

}  // namespace

TVDBSessionList& Sessions() {
  // Built on first use (other threads wait for it); freed, every session
  // with it, at process exit.
  static TSessionsHolder Instance;
  return *GList.load();
}

namespace {
TVDBSessionList& ListRef() { return ConstructingList ? *ConstructingList : Sessions(); }
}  // namespace

TVDBSession* DefaultSession() { return Sessions().DefaultSession(); }

// --- TVDBSessionList ---

TVDBSessionList::~TVDBSessionList() { FreeAll(); }

void TVDBSessionList::Add(TVDBSession* Session) {
  std::lock_guard<std::mutex> G(FListLock);
  if (FSessions.empty()) Session->FIsDefault = true;
  FSessions.push_back(Session);
}

void TVDBSessionList::Remove(TVDBSession* Session) {
  std::lock_guard<std::mutex> G(FListLock);
  FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), Session), FSessions.end());
}

TVDBSession* TVDBSessionList::FindSession(const std::string& Name) {
  std::lock_guard<std::mutex> G(FListLock);
  if (Name.empty()) return FSessions.empty() ? nullptr : FSessions.front();
  for (TVDBSession* S : FSessions)
    if (SameText(S->SessionName(), Name)) return S;
  return nullptr;
}

TVDBSession* TVDBSessionList::GetSession(const std::string& Name) {
  TVDBSession* S = FindSession(Name);
  if (!S) DatabaseErrorFmt(cmsg::kSInvalidSessionName, Name);
  return S;
}

int TVDBSessionList::Count() {
  std::lock_guard<std::mutex> G(FListLock);
  return static_cast<int>(FSessions.size());
}

TVDBSession* TVDBSessionList::Items(int Index) {
  std::lock_guard<std::mutex> G(FListLock);
  // at() raises std::out_of_range for a bad index, including a negative one, which turns into a
  // huge unsigned value.
  return FSessions.at(Index);
}

TVDBSession* TVDBSessionList::DefaultSession() {
  std::lock_guard<std::mutex> G(FListLock);
  return FSessions.empty() ? nullptr : FSessions.front();
}

void TVDBSessionList::FreeAll() {
  // The last entry is read afresh on each pass and deleted outside FListLock, because the
  // session's destructor calls Remove, which takes that same non-recursive mutex. That call also
  // shrinks the list and so ends the loop. Going from the back leaves the default session, added
  // first, until the end, so the others can still hand their databases to it.
  for (;;) {
    TVDBSession* S;
    {
      std::lock_guard<std::mutex> G(FListLock);
      if (FSessions.empty()) break;
      S = FSessions.back();
    }
    // A session owned by a component is freed with its owner's tree as well;
    // here it is taken out of its owner first so that it is freed once.
    if (S->Owner()) S->Owner()->RemoveComponent(S);
    delete S;
  }
}

int TVDBSessionList::TakeAutoNumber() {
  std::lock_guard<std::mutex> G(FListLock);
  // Takes the lowest free slot and grows the vector only when all are in use: {true, false, true}
  // gives 1, while {true, true} grows to three entries and gives 2.
  for (size_t I = 0; I < FAutoNumbers.size(); ++I)
    if (!FAutoNumbers[I]) {
      FAutoNumbers[I] = true;
      return static_cast<int>(I);
    }
  FAutoNumbers.push_back(true);
  return static_cast<int>(FAutoNumbers.size()) - 1;
}

void TVDBSessionList::ReleaseAutoNumber(int Number) {
  std::lock_guard<std::mutex> G(FListLock);
  // A session without a number holds -1, which fails the range check, so releasing it changes
  // nothing.
  if (Number >= 0 && Number < static_cast<int>(FAutoNumbers.size())) FAutoNumbers[Number] = false;
}

// --- TVDBSession ---

TVDBSession::TVDBSession(TComponent* AOwner) : TComponent(AOwner) {
  // Checked before Add, so a refused session leaves no entry behind. Only an automatically named
  // sibling is refused here; plainly named sessions may share an owner.
  if (AOwner)
    for (int I = 0; I < AOwner->ComponentCount(); ++I) {
      auto* Other = dynamic_cast<TVDBSession*>(AOwner->Components(I));
      if (Other && Other != this && Other->FAutoSessionName) throw EDatabaseError(cmsg::kSAutoSessionExists);
    }
  ListRef().Add(this);
  AnnounceInsert();
}

TVDBSession::~TVDBSession() {
  Destroying();
  // An exception leaving a destructor would end the process, and the databases and the list entry
  // below still have to be dealt with after a failed close.
  try {
    SetActive(false);
  } catch (...) {
  }
  // Databases of other owners fall back to the default session.
  std::vector<TVDBDatabase*> Dbs = FDatabases;
  TVDBSessionList* List = ConstructingList ? ConstructingList : GList.load();
  // A dying default session has no fallback, so its remaining databases are moved to null.
  TVDBSession* Default = (FIsDefault || !List) ? nullptr : List->DefaultSession();
  for (TVDBDatabase* D : Dbs) {
    // Databases owned by this session, such as the temporary ones OpenDatabase creates, are freed
    // with their owner and need no new session.
    if (D->Owner() == this) continue;
    try {
      D->Close();
    } catch (...) {
    }
    D->FSessionName.clear();
    D->MoveToSession(Default);
  }
  if (List) {
    std::lock_guard<std::recursive_mutex> G(List->SessionLock());
    List->Remove(this);
    // Cleared under the same lock as the removal, so that no one finds a pointer to a freed
    // session.
    if (CurrentSession == this) CurrentSession = nullptr;
  }
}

std::string TVDBSession::EngineVersion() const { return cmsg::kSEngineVersion; }

void TVDBSession::CheckInactive() const {
  if (Active()) throw EDatabaseError(cmsg::kSSessionActive);
}

void TVDBSession::Lock() {
  ListRef().SessionLock().lock();
  // The mutex is shared by all sessions but the count is this session's own. Locking another
  // session inside this one therefore starts that session's count at 0 and makes it current.
  if (FLockCount++ == 0) {
    CurrentSession = this;
    if (!Active()) {
      try {
        StartSession(true);
      } catch (...) {
        // Both steps are undone by hand: when Lock() throws inside TSessionLockGuard's
        // constructor, the guard's destructor does not run.
        --FLockCount;
        ListRef().SessionLock().unlock();
        throw;
      }
    }
  }
}

void TVDBSession::Unlock() {
  // The count is guarded by the mutex, so it drops before the release. The session stays active
  // after the last unlock.
  --FLockCount;
  ListRef().SessionLock().unlock();
}

void TVDBSession::SetActive(bool Value) {
  // During loading the name and settings may not be in place yet, so the request is only
  // remembered and Loaded() carries it out.
  if (IsLoading()) {
    FStreamedActive = Value;
    return;
  }
  if (Value == Active()) return;
  StartSession(Value);
}

void TVDBSession::StartSession(bool Value) {
  std::lock_guard<std::recursive_mutex> G(ListRef().SessionLock());
  // Tested again under the lock, since another thread may have switched the session after
  // SetActive's unlocked test. Lock() calls this method directly, so it starts even a session that
  // is still loading.
  if (Value == Active()) return;
  if (Value)
    Activate();
  else
    Deactivate();
}

void TVDBSession::Activate() {
  try {
    // Runs before the name test, so a handler can still supply the name: the session is inactive
    // at this point, and the recursive lock lets the handler call SetSessionName.
    if (OnStartup) OnStartup(this);
    if (FSessionName.empty()) throw EDatabaseError(cmsg::kSSessionNameMissing);
    if (!FIsDefault) {
      // Only the default session's branch starts the engine, so any other session has to bring the
      // default one up first.
      TVDBSession* Default = ListRef().DefaultSession();
      if (Default && !Default->Active()) Default->SetActive(true);
    }
    if (FIsDefault) {
      StartEngine();
      FHandle = GlobalSession();
    } else {
      FOwnedHandle = std::make_unique<TDataSession>(false);
      FHandle = FOwnedHandle.get();
    }
    CurrentSession = this;
    ApplySettings();
  } catch (...) {
    // Activation is all or nothing. If ApplySettings throws, FHandle is already set, and leaving
    // it would make Active() true.
    Deactivate();
    throw;
  }
}

void TVDBSession::ApplySettings() {
  // Hands over every stored setting, because a value set while the session was inactive went no
  // further than its field (see SetForwarded).
  TDataSession* H = FHandle;
  H->SetPrivateDir(FPrivateDir);
  H->SetStrictChangeDetection(FStrictChangeDetection);
  H->SetForceBufferFlush(FForceBufferFlush);
  H->SetDurableCommits(FDurableCommits);
  H->SetLockRetryCount(static_cast<uint8_t>(FLockRetryCount));
  H->SetLockWaitTime(static_cast<uint16_t>(FLockWaitTime));
  H->SetLockProtocol(FLockProtocol);
  H->SetProgressSteps(static_cast<uint16_t>(FProgressSteps));
  H->RecordCacheBytes = FBufferSizes[0];
  H->RecordCacheCount = FBufferSizes[1];
  H->IndexCacheBytes = FBufferSizes[2];
  H->BlobCacheBytes = FBufferSizes[3];
  H->BlobCacheCount = FBufferSizes[4];
  // Remote sessions (a database server over TCP) are not part of this engine:
  // every engine session is local.
  H->Remote = false;
}

void TVDBSession::Deactivate() {
  TVDBSession* SavedCurrent = CurrentSession;
  CurrentSession = this;
  // Works on a copy, newest first, and looks each pointer up in FDatabases before using it.
  // Closing or deleting one database can unregister it or another, and a stale pointer must not be
  // touched.
  std::vector<TVDBDatabase*> Dbs = FDatabases;
  for (auto It = Dbs.rbegin(); It != Dbs.rend(); ++It) {
    TVDBDatabase* D = *It;
    if (std::find(FDatabases.begin(), FDatabases.end(), D) == FDatabases.end()) continue;
    if (D->Temporary())
      delete D;
    else
      D->Close();
  }
  if (FIsDefault) {
    // Stopping the engine frees every file; no other session may still use one.
    if (TVDBSessionList* LP = GList.load()) {
      TVDBSessionList& L = *LP;
      for (int I = L.Count() - 1; I >= 0; --I) {
        TVDBSession* S = L.Items(I);
        // Calls Deactivate directly, as StartSession already holds the session lock. The sessions
        // stay in the list, so the indexes remain valid.
        if (S != this && S->Active()) S->Deactivate();
      }
    }
    FHandle = nullptr;
    // A failed Activate also comes here, possibly before StartEngine ran, hence the test.
    if (EngineStarted()) StopEngine();
    CurrentSession = nullptr;
  } else {
    FHandle = nullptr;
    FOwnedHandle.reset();
    TVDBSessionList* L = GList.load();
    // If this session was current on entry, the default session takes over; otherwise the earlier
    // current session is put back.
    CurrentSession = (SavedCurrent == this && L) ? L->DefaultSession() : SavedCurrent;
  }
}

void TVDBSession::Loaded() {
  TComponent::Loaded();
  // Naming comes first: activation needs a name, and SetSessionName refuses an active session.
  if (FAutoSessionName) UpdateAutoName();
  if (FStreamedActive) {
    FStreamedActive = false;
    SetActive(true);
  }
}

void TVDBSession::SetAutoSessionName(bool Value) {
  if (Value == FAutoSessionName) return;
  if (Value) {
    CheckInactive();
    // The check precedes TakeAutoNumber, so a refusal uses up no number. It is stricter than the
    // constructor's: any other session on the owner counts, automatically named or not.
    if (Owner())
      for (int I = 0; I < Owner()->ComponentCount(); ++I) {
        auto* Other = dynamic_cast<TVDBSession*>(Owner()->Components(I));
        if (Other && Other != this) throw EDatabaseError(cmsg::kSAutoSessionExclusive);
      }
    FAutoSessionName = true;
    if (FAutoNumber < 0) FAutoNumber = ListRef().TakeAutoNumber();
    UpdateAutoName();
  } else {
    FAutoSessionName = false;
    // The number becomes free for others, while the session keeps its present name until it is
    // given another.
    ListRef().ReleaseAutoNumber(FAutoNumber);
    FAutoNumber = -1;
  }
}

void TVDBSession::UpdateAutoName() {
  if (!FAutoSessionName || FAutoNumber < 0) return;
  // Lets the call below past SetSessionName's refusal to rename an automatic session. It is reset
  // on failure too, or later outside calls would also get through. With Name "VDBSession1" and
  // FAutoNumber 0 the result is "VDBSession1_1".
  FNaming = true;
  try {
    SetSessionName(FormatMessage(cmsg::kSAutoSessionNameFormat, Name().c_str(), FAutoNumber + 1));
  } catch (...) {
    FNaming = false;
    throw;
  }
  FNaming = false;
  if (Owner())
    for (int I = 0; I < Owner()->ComponentCount(); ++I) AdoptComponent(Owner()->Components(I));
}

void TVDBSession::AdoptComponent(TComponent* AComponent) {
  // Only idle components follow the session: an active dataset or a connected database keeps the
  // session it is using.
  if (auto* DS = dynamic_cast<TVDBDBDataSet*>(AComponent)) {
    if (!SameText(DS->SessionName(), FSessionName) && !DS->Active()) DS->SetSessionName(FSessionName);
  } else if (auto* Db = dynamic_cast<TVDBDatabase*>(AComponent)) {
    if (Db->Session() != this || !SameText(Db->SessionName(), FSessionName)) {
      if (Db->Connected()) return;
      Db->FSessionName = FSessionName;
      Db->MoveToSession(this);
    }
  }
}

void TVDBSession::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // The last test matters for sessions without an owner: null equals null, so ownerless components
  // would otherwise be adopted.
  if (Operation == opInsert && FAutoSessionName && AComponent->Owner() == Owner() && Owner())
    AdoptComponent(AComponent);
}

void TVDBSession::SetComponentName(const std::string& NewName) {
  TComponent::SetComponentName(NewName);
  if (FAutoSessionName && !IsLoading()) UpdateAutoName();
}

void TVDBSession::SetSessionName(const std::string& Value) {
  if (Value == FSessionName) return;
  if (FAutoSessionName && !FNaming) throw EDatabaseError(cmsg::kSAutoSessionActive);
  // The search and the assignment share one hold of the lock, so two threads cannot both find a
  // name free and take it. An empty name skips the search, because FindSession would return the
  // default session for it. Changing only the case of its own name is allowed, as the session then
  // finds itself.
  std::lock_guard<std::recursive_mutex> G(ListRef().SessionLock());
  CheckInactive();
  TVDBSession* Other = Value.empty() ? nullptr : ListRef().FindSession(Value);
  if (!Value.empty() && Other && Other != this) DatabaseErrorFmt(cmsg::kSDuplicateSessionName, Value);
  FSessionName = Value;
}

namespace {
// While the session is inactive only the field changes, and ApplySettings passes it on at
// activation. While active, the field and the engine session change together under the session
// lock, and an unchanged value skips the engine call.
template <typename T, typename Apply>
void SetForwarded(TVDBSession* S, T& Field, T Value, Apply Fn) {
  if (!S->Active()) {
    Field = Value;
    return;
  }
  TSessionLockGuard G(S);
  if (Field == Value) return;
  Field = Value;
  Fn(*S->Handle());
}
}  // namespace

void TVDBSession::SetForceBufferFlush(bool Value) {
  SetForwarded(this, FForceBufferFlush, Value, [&](TDataSession& H) { H.SetForceBufferFlush(Value); });
}

void TVDBSession::SetDurableCommits(bool Value) {
  SetForwarded(this, FDurableCommits, Value, [&](TDataSession& H) { H.SetDurableCommits(Value); });
}

void TVDBSession::SetLockRetryCount(int Value) {
  SetForwarded(this, FLockRetryCount, Value,
               [&](TDataSession& H) { H.SetLockRetryCount(static_cast<uint8_t>(Value)); });
}

void TVDBSession::SetLockWaitTime(int Value) {
  SetForwarded(this, FLockWaitTime, Value, [&](TDataSession& H) { H.SetLockWaitTime(static_cast<uint16_t>(Value)); });
}

void TVDBSession::SetLockProtocol(TLockProtocol Value) {
  SetForwarded(this, FLockProtocol, Value, [&](TDataSession& H) { H.SetLockProtocol(Value); });
}

void TVDBSession::SetPrivateDir(const std::string& Value) {
  SetForwarded(this, FPrivateDir, Value, [&](TDataSession& H) { H.SetPrivateDir(Value); });
}

void TVDBSession::SetProgressSteps(int Value) {
  // Negative values are ignored as well; the previous setting stays and nothing is raised.
  if (Value < 0 || Value > 100) return;
  SetForwarded(this, FProgressSteps, Value, [&](TDataSession& H) { H.SetProgressSteps(static_cast<uint16_t>(Value)); });
}

void TVDBSession::SetStrictChangeDetection(bool Value) {
  SetForwarded(this, FStrictChangeDetection, Value, [&](TDataSession& H) { H.SetStrictChangeDetection(Value); });
}

void TVDBSession::SetSessionType(TSessionType Value) {
  CheckInactive();
  FSessionType = Value;
}

const TVDBSession::TRemoteSettings& TVDBSession::DefaultRemote() {
  static const TRemoteSettings defaults = [] {
    TRemoteSettings d;
    d.Address = cmsg::kSLoopbackAddress;
    return d;
  }();
  return defaults;
}

TVDBSession::TRemoteSettings& TVDBSession::RemoteToSet() {
  // Starts as a copy of the defaults, so setting one value leaves the others as they read before.
  if (!FRemote) FRemote = std::make_unique<TRemoteSettings>(DefaultRemote());
  return *FRemote;
}

void TVDBSession::SetRemoteType(TRemoteType Value) {
  CheckInactive();
  RemoteToSet().Type = Value;
}

void TVDBSession::SetRemoteHost(const std::string& Value) {
  CheckInactive();
  RemoteToSet().Host = Value;
}

void TVDBSession::SetRemoteAddress(const std::string& Value) {
  CheckInactive();
  RemoteToSet().Address = Value;
}

void TVDBSession::SetRemotePort(int Value) {
  CheckInactive();
  RemoteToSet().Port = Value;
}

void TVDBSession::SetRemoteService(const std::string& Value) {
  CheckInactive();
  RemoteToSet().Service = Value;
}

void TVDBSession::SetRemoteTrace(bool Value) {
  CheckInactive();
  RemoteToSet().Trace = Value;
}

void TVDBSession::SetRemoteUser(const std::string& Value) {
  CheckInactive();
  RemoteToSet().User = Value;
}

void TVDBSession::SetRemotePassword(const std::string& Value) {
  CheckInactive();
  RemoteToSet().Password = Value;
}

// --- databases ---

void TVDBSession::RegisterDatabase(TVDBDatabase* Database) {
  std::lock_guard<std::recursive_mutex> G(ListRef().SessionLock());
  // A repeated registration is ignored, so a database is listed once.
  if (std::find(FDatabases.begin(), FDatabases.end(), Database) == FDatabases.end()) FDatabases.push_back(Database);
}

void TVDBSession::UnregisterDatabase(TVDBDatabase* Database) {
  std::lock_guard<std::recursive_mutex> G(ListRef().SessionLock());
  FDatabases.erase(std::remove(FDatabases.begin(), FDatabases.end(), Database), FDatabases.end());
}

namespace {
std::string Backslashed(std::string S) {
  std::replace(S.begin(), S.end(), '/', '\\');
  return S;
}
}  // namespace

TVDBDatabase* TVDBSession::FindDatabase(const std::string& AName) const {
  // OpenDatabase stores names with backslashes, so "data/main" has to be converted before it can
  // match "data\main".
  std::string Name = Backslashed(AName);
  for (TVDBDatabase* D : FDatabases)
    if (SameText(D->DatabaseName(), Name)) return D;
  return nullptr;
}

TVDBDatabase* TVDBSession::OpenDatabase(const std::string& AName, TComponent* AOwner) {
  // Activates the session if needed and covers both search and creation, so two threads cannot
  // each create a database for the same name.
  TSessionLockGuard G(this);
  std::string Name = Backslashed(AName);
  TVDBDatabase* Found = nullptr;
  for (TVDBDatabase* D : FDatabases)
    if (SameText(D->DatabaseName(), Name)) {
      // Several databases may match. The first is taken unless a later one belongs to the caller's
      // owner and the first does not.
      if (!Found || (D->Owner() == AOwner && Found->Owner() != AOwner)) Found = D;
    }
  if (!Found) {
    auto* D = new TVDBDatabase(this);
    try {
      D->FTemporary = true;
      D->SetDatabaseName(Name);
      if (!SameText(Name, cmsg::kSMemoryDatabase)) {
        // A remote session would name the server's database here instead.
        D->SetDirectory(Name);
      }
      D->SetKeepConnection(FKeepConnections);
      D->Open();
    } catch (...) {
      // Nobody else holds this pointer yet, so a failed setup or open has to free it here.
      delete D;
      throw;
    }
    Found = D;
  } else {
    Found->Open();
  }
  // Counted only after a successful open, so a failure adds no reference.
  ++Found->FRefCount;
  return Found;
}

void TVDBSession::CloseDatabase(TVDBDatabase* Database) {
  TSessionLockGuard G(this);
  if (Database->FRefCount > 0) --Database->FRefCount;
  // With two users the first close takes the count from 2 to 1 and nothing happens; the second
  // reaches 0 and closes or frees. A database already closing is skipped, so it is not closed
  // again from within.
  if (Database->FRefCount == 0 && !Database->KeepConnection() && !Database->FClosing) {
    if (Database->Temporary())
      delete Database;
    else
      Database->Close();
  }
}

void TVDBSession::AddPassword(const std::string& Password) {
  TSessionLockGuard G(this);
  // The guard's first lock activates an inactive session, so FHandle is set by now.
  FHandle->AddPassword(Password);
}

void TVDBSession::RemovePassword(const std::string& Password) {
  TSessionLockGuard G(this);
  FHandle->RemovePassword(Password);
}

void TVDBSession::RemoveAllPasswords() {
  TSessionLockGuard G(this);
  FHandle->RemoveAllPasswords();
}

bool TVDBSession::PasswordCallback() {
  bool Continue = false;
  if (OnPassword) OnPassword(this, Continue);
  return Continue;
}

}  // namespace vdb
