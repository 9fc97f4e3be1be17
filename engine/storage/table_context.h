// TTableContext: the state of an open table that its file handlers read: the
// names for error messages, the session's cache and flush settings, and the
// lock flags that decide whether a short read or a flush is allowed. The table
// object (engine/table/data_table.h) is one; its handlers hold a link to it.
#pragma once

#include <cstdint>
#include <string>

namespace vdb {

struct TTableContext {
  std::string TableName;     // without path or extension
  std::string DatabaseName;  // the directory's display name

  // Session settings, copied when the table opens its files.
  int32_t RecordCacheBytes = 16384;
  int32_t RecordCacheCount = 8192;
  int32_t IndexCacheBytes = 16384;
  int32_t BlobCacheBytes = 32768;
  int32_t BlobCacheCount = 8192;
  bool ForceBufferFlush = false;
  bool DurableCommits = false;
  bool StrictChangeDetection = false;
  uint8_t LockRetryCount = 15;
  uint16_t LockWaitTime = 100;

  bool Exclusive = false;
  bool ReadOnly = false;
  bool ReadOnlyOnDisk = false;
  bool InMemory = false;
  bool Temporary = false;
  bool WriteLocked = false;  // the write bracket is held
  bool TableLocked = false;  // the data write lock is held (transaction or exclusive)
  bool InTransaction = false;
  bool ChangedWhileOpen = false;  // set by every header or cache write while open
  // The data file keeps no clean record copies (set for in-memory tables; see
  // data_file.h, invariant 5).
  bool ShedCleanRecords = false;

  // Raises EVDBEngineError naming this table and its database.
  [[noreturn]] void Raise(int Code) const;
  [[noreturn]] void RaiseField(int Code, const std::string& Field) const;
};

}  // namespace vdb
