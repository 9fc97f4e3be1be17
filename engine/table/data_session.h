// TDataSession: the engine side of one session component, and the engine's start and stop.
//
// A session owns its settings, its table passwords and its open databases
// (TDataDirectory objects, keyed by path). Sessions share nothing but the file
// objects of FileList.
//
// Threads: a session and everything it owns is used by one thread at a time;
// nothing here locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vdb {

class TDataDirectory;

enum : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

class TDataSession {
 public:
  explicit TDataSession(bool ServerSide = false);
  ~TDataSession();  // closes every database
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  // Empty stays empty; otherwise blank-trimmed with a trailing backslash.
  void SetPrivateDir(const std::string& Value);
  // PrivateDir, or CurrentDirectory when it is empty: where temporary disk
  // files go.
  std::string GetPrivateDir() const;

  void SetProgressSteps(uint16_t Value);
  void SetForceBufferFlush(bool Value);
  // Durable commits: the rollback journal and the table files are synced to the disk, so that a commit
  // outlasts a power loss (engine/storage/table_journal.h). Off: they reach the system in order, which
  // outlasts the death of the process.
  void SetDurableCommits(bool Value) { DurableCommits = Value; }
  void SetStrictChangeDetection(bool Value);
  void SetLockRetryCount(uint8_t Value);
  void SetLockWaitTime(uint16_t Value);
  void SetLockProtocol(uint8_t Value);
  // The least advance, in percent, between two progress reports.
  int ProgressStepPercent() const;

  // Passwords compare case-sensitively; empty ones are ignored.
  void AddPassword(const std::string& Password);
  void RemovePassword(const std::string& Password);
  void RemoveAllPasswords();
  bool HasPassword(const std::string& Password) const;

  // Opens (or reuses, by path) a database and counts the reference.
  TDataDirectory* OpenDatabase(const std::string& DatabaseName, const std::string& Directory);
  // Drops one reference; frees the directory at the last.
  void CloseDatabase(TDataDirectory* Directory);

  bool ServerSide;
  std::vector<std::unique_ptr<TDataDirectory>> Databases;
  std::string CurrentDirectory;  // with a trailing backslash
  std::string PrivateDir;
  uint16_t ProgressSteps = 20;
  std::vector<std::string> Passwords;
  bool ForceBufferFlush = false;
  bool DurableCommits = false;
  // Off only to measure what the journal costs (bench/): commits are then not all or nothing.
  bool JournalCommits = true;
  bool StrictChangeDetection = false;
  uint8_t LockRetryCount = 15;
  uint16_t LockWaitTime = 100;
  uint8_t LockProtocol = lpPessimistic;
  bool Remote = false;
  int32_t RecordCacheBytes = 16384;
  int32_t RecordCacheCount = 8192;
  int32_t IndexCacheBytes = 16384;
  int32_t BlobCacheBytes = 32768;
  int32_t BlobCacheCount = 8192;
};

// " a b " -> "a b".
std::string TrimBlanks(const std::string& Text);
// Blank-trimmed; a backslash appended unless it ends in a separator; empty
// stays empty.
std::string WithTrailingBackslash(const std::string& Text);

// The process-wide engine: FileList and the global session of the default
// session component. StartEngine does nothing when the engine runs.
void StartEngine();
// Frees the global session, then FileList with every file still in it.
void StopEngine();
bool EngineStarted();
// The global session; nullptr while the engine is stopped.
TDataSession* GlobalSession();

}  // namespace vdb
