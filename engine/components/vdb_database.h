// Database components: one open database of a session.
//
// A TVDBDatabase gives a name to a directory (or to the in-memory database
// "Memory") and holds the engine's TDataDirectory while connected. Datasets
// reach it by name through their session (TVDBSession::OpenDatabase), which
// counts their references and creates a temporary database on demand.
//
// Invariants: a connected database is registered with exactly one session;
// RefCount is the number of dataset uses; DataSets lists the datasets using it.
// Locking: opening (binding, the uniqueness check, the engine open), closing
// and registering run under the process-wide session lock (vdb_session.h).
#pragma once

#include <string>
#include <vector>

#include "engine/storage/sparse_text.h"
#include "framework/component.h"

namespace vdb {

class TDataDirectory;
class TVDBSession;
class TVDBDBDataSet;

class TVDBDatabase : public TComponent {
 public:
  explicit TVDBDatabase(TComponent* AOwner);
  ~TVDBDatabase() override;

  std::string EngineVersion() const;
  void SetEngineVersion(const std::string&) {}
  bool Connected() const { return FHandle != nullptr; }
  void SetConnected(bool Value);
  void Open();
  void Close();
  const std::string& DatabaseName() const { return FDatabaseName; }
  // "/" becomes "\"; only while closed; see the class comment.
  void SetDatabaseName(const std::string& Value);
  const std::string& Directory() const { return FDirectory; }
  void SetDirectory(const std::string& Value);
  const std::string& RemoteDatabase() const { return FRemoteDatabase; }
  void SetRemoteDatabase(const std::string& Value);
  bool HandleShared() const { return FHandleShared; }
  void SetHandleShared(bool Value);
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool Value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  TNotifyEvent BeforeConnect;

  // Whether DatabaseName selects the in-memory database.
  bool IsMemory() const;
  bool Temporary() const { return FTemporary; }
  int RefCount() const { return FRefCount; }
  TVDBSession* Session() const { return FSession; }
  TDataDirectory* Handle() const { return FHandle; }
  int DataSetCount() const { return static_cast<int>(FDataSets.size()); }
  TVDBDBDataSet* DataSets(int Index) const { return FDataSets.at(Index); }

  void StartTransaction();
  void Commit();  // the engine's commit always writes the buffers
  void Rollback();
  bool InTransaction() const;

 private:
  friend class TVDBSession;
  friend class TVDBDBDataSet;
  void Bind(bool Connecting);
  void CheckUnique();
  void MoveToSession(TVDBSession* Session);
  void CheckClosed() const;

  TVDBSession* FSession = nullptr;  // the session it is registered with
  TDataDirectory* FHandle = nullptr;
  bool FBorrowed = false;  // FHandle belongs to another (HandleShared) database
  bool FTemporary = false;
  bool FClosing = false;
  bool FStreamedConnected = false;
  int FRefCount = 0;
  std::vector<TVDBDBDataSet*> FDataSets;  // not owned
  std::string FDatabaseName;
  TSparseText FDirectory;
  TSparseText FRemoteDatabase;
  bool FHandleShared = false;
  bool FKeepConnection = true;
  std::string FSessionName;

 protected:
  void Loaded() override;
};

}  // namespace vdb
