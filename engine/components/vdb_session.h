// Session components and the process-wide session list.
//
// TVDBSession holds one engine session (TDataSession): its name, its lock and
// buffer settings, and the database components registered with it.
// TVDBSessionList is the one list of session components of the process; the
// first session added, named "Default", is the default session. Both are
// created on first use of Sessions() and freed at process exit.
//
// Locking: one process-wide recursive mutex, the session lock, serialises all
// session-level work of every session component (activation, opening and
// closing databases, changing settings). A component's Lock() always takes
// it (so other threads wait) and counts the nesting; the first lock makes the
// session current and activates it. Record-level work of cursors does not
// take it. Lock order: session lock before any engine lock.
//
// Automatic names: with AutoSessionName on, the session is named
// Name + "_" + (n + 1), n the lowest number not yet taken in the process;
// numbers come back only when AutoSessionName is switched off (destroying the
// session keeps its number taken), so names are never reused.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/event_slot.h"
#include "framework/component.h"

namespace vdb {

class TDataSession;
class TVDBDatabase;
class TVDBSession;

enum TSessionType { stLocal, stRemote };
enum TRemoteType { rtLAN, rtInternet };
using TLockProtocol = uint8_t;  // lpPessimistic or lpOptimistic (engine/table/data_session.h)

using TPasswordEvent = TEventSlot<void(TObject* Sender, bool& Continue)>;
using TRemoteLoginEvent = TEventSlot<void(TObject* Sender, std::string& User, std::string& Password)>;
using TRemoteTraceEvent = TEventSlot<void(TObject* Sender, const std::string& Message)>;

class TVDBSessionList {
 public:
  TVDBSessionList() = default;
  ~TVDBSessionList();  // frees every session, last first
  TVDBSessionList(const TVDBSessionList&) = delete;
  TVDBSessionList& operator=(const TVDBSessionList&) = delete;

  // The session of that name (case ignored); an empty name gives the default
  // session; nullptr when none.
  TVDBSession* FindSession(const std::string& Name);
  // As FindSession; raises "Session name %s is not valid." when none.
  TVDBSession* GetSession(const std::string& Name);
  int Count();
  TVDBSession* Items(int Index);
  TVDBSession* DefaultSession();
  // Frees every session, last first.
  void FreeAll();

  // The process-wide session lock (see the header comment).
  std::recursive_mutex& SessionLock() { return FSessionLock; }

 private:
  friend class TVDBSession;
  void Add(TVDBSession* Session);
  void Remove(TVDBSession* Session);
  int TakeAutoNumber();
  void ReleaseAutoNumber(int Number);

  std::mutex FListLock;                 // guards FSessions, FAutoNumbers
  std::vector<TVDBSession*> FSessions;  // owned by their owners; the list frees the rest at exit
  std::vector<bool> FAutoNumbers;
  std::recursive_mutex FSessionLock;
};

// The process's session list, created with the default session on first use.
TVDBSessionList& Sessions();
// The default session "Default".
TVDBSession* DefaultSession();

class TVDBSession : public TComponent {
 public:
  // Raises "This auto-session already exists." when AOwner already holds an
  // automatically named session.
  explicit TVDBSession(TComponent* AOwner);
  ~TVDBSession() override;

  std::string EngineVersion() const;
  void SetEngineVersion(const std::string&) {}
  bool Active() const { return FHandle != nullptr; }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool Value);
  bool ForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool Value);
  // Durable commits: disk tables sync their journal and files to the disk at every commit (they then
  // outlast a power loss, not only the death of the process).
  bool DurableCommits() const { return FDurableCommits; }
  void SetDurableCommits(bool Value);
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool Value) { FKeepConnections = Value; }
  int LockRetryCount() const { return FLockRetryCount; }
  void SetLockRetryCount(int Value);
  int LockWaitTime() const { return FLockWaitTime; }
  void SetLockWaitTime(int Value);
  TLockProtocol LockProtocol() const { return FLockProtocol; }
  void SetLockProtocol(TLockProtocol Value);
  const std::string& PrivateDir() const { return FPrivateDir; }
  void SetPrivateDir(const std::string& Value);
  int ProgressSteps() const { return FProgressSteps; }
  // Values above 100 are ignored.
  void SetProgressSteps(int Value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  bool StrictChangeDetection() const { return FStrictChangeDetection; }
  void SetStrictChangeDetection(bool Value);
  TPasswordEvent OnPassword;
  TNotifyEvent OnStartup;
  TSessionType SessionType() const { return FSessionType; }
  void SetSessionType(TSessionType Value);
  TRemoteType RemoteType() const { return Remote().Type; }
  void SetRemoteType(TRemoteType Value);
  const std::string& RemoteHost() const { return Remote().Host; }
  void SetRemoteHost(const std::string& Value);
  const std::string& RemoteAddress() const { return Remote().Address; }
  void SetRemoteAddress(const std::string& Value);
  int RemotePort() const { return Remote().Port; }
  void SetRemotePort(int Value);
  const std::string& RemoteService() const { return Remote().Service; }
  void SetRemoteService(const std::string& Value);
  bool RemoteTrace() const { return Remote().Trace; }
  void SetRemoteTrace(bool Value);
  const std::string& RemoteUser() const { return Remote().User; }
  void SetRemoteUser(const std::string& Value);
  const std::string& RemotePassword() const { return Remote().Password; }
  void SetRemotePassword(const std::string& Value);
  TRemoteLoginEvent OnRemoteLogin;
  TRemoteTraceEvent OnRemoteTrace;

  // Nested session lock (see the header comment).
  void Lock();
  void Unlock();

  // The database component named Name for a dataset of Owner, with one more
  // reference; a temporary one is created when none is registered.
  TVDBDatabase* OpenDatabase(const std::string& Name, TComponent* Owner);
  // Drops one reference; at 0 with KeepConnection off the database is closed
  // (a temporary one freed).
  void CloseDatabase(TVDBDatabase* Database);
  int DatabaseCount() const { return static_cast<int>(FDatabases.size()); }
  TVDBDatabase* Databases(int Index) const { return FDatabases.at(Index); }
  // The registered database of that name (case ignored), or nullptr.
  TVDBDatabase* FindDatabase(const std::string& Name) const;

  void AddPassword(const std::string& Password);
  void RemovePassword(const std::string& Password);
  void RemoveAllPasswords();
  // Asked when an encrypted table needs a password: OnPassword's answer, or
  // false when no handler is assigned (there is no interactive prompt).
  bool PasswordCallback();

  // The engine session while active, else nullptr.
  TDataSession* Handle() const { return FHandle; }
  bool IsDefault() const { return FIsDefault; }
  // The automatic-name number, -1 when none.
  int AutoSessionNumber() const { return FAutoNumber; }

  // Registration of database components (TVDBDatabase calls these).
  void RegisterDatabase(TVDBDatabase* Database);
  void UnregisterDatabase(TVDBDatabase* Database);

 protected:
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void SetComponentName(const std::string& NewName) override;

 private:
  friend TVDBSessionList& Sessions();
  friend class TVDBSessionList;
  void Activate();
  void Deactivate();
  void StartSession(bool Value);
  void ApplySettings();
  // Sets the automatic name and hands it to the owner's datasets and databases.
  void UpdateAutoName();
  void AdoptComponent(TComponent* AComponent);
  void CheckInactive() const;

  // Members ordered by width, so that the small ones leave no holes.
  TDataSession* FHandle = nullptr;             // the engine session while active
  std::unique_ptr<TDataSession> FOwnedHandle;  // non-default sessions own theirs
  std::vector<TVDBDatabase*> FDatabases;       // registered, not owned
  std::string FPrivateDir;
  std::string FSessionName;
  // The remote settings, made when one is first set: a local session (every
  // session of a server) keeps none.
  struct TRemoteSettings {
    TRemoteType Type = rtLAN;
    std::string Host;
    std::string Address;
    int Port = 12005;
    std::string Service;
    bool Trace = false;
    std::string User;
    std::string Password;
  };
  std::unique_ptr<TRemoteSettings> FRemote;
  static const TRemoteSettings& DefaultRemote();
  const TRemoteSettings& Remote() const { return FRemote ? *FRemote : DefaultRemote(); }
  TRemoteSettings& RemoteToSet();
  // Buffer sizes handed to the engine session: record cache bytes and count,
  // index cache bytes, blob cache bytes and count.
  int32_t FBufferSizes[5] = {16384, 8192, 16384, 32768, 8192};
  int FAutoNumber = -1;
  int FLockCount = 0;  // nesting of Lock(); guarded by the session lock
  int FLockRetryCount = 15;
  int FLockWaitTime = 100;
  int FProgressSteps = 20;
  TSessionType FSessionType = stLocal;
  TLockProtocol FLockProtocol = 0;
  bool FIsDefault = false;
  bool FAutoSessionName = false;
  bool FNaming = false;  // inside UpdateAutoName
  bool FStreamedActive = false;
  bool FForceBufferFlush = false;
  bool FDurableCommits = false;
  bool FKeepConnections = true;
  bool FStrictChangeDetection = false;
};

// Holds a session's lock for a scope.
class TSessionLockGuard {
 public:
  explicit TSessionLockGuard(TVDBSession* Session) : FSession(Session) { FSession->Lock(); }
  ~TSessionLockGuard() { FSession->Unlock(); }
  TSessionLockGuard(const TSessionLockGuard&) = delete;
  TSessionLockGuard& operator=(const TSessionLockGuard&) = delete;

 private:
  TVDBSession* FSession;
};

}  // namespace vdb
