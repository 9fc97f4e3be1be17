// The engine's exception, its process-wide error context and the message table.
//
// Raising an engine error fills the one error context of the process and builds
// the exception from it. The context lock is held from clearing the context
// until the exception object has copied it, so errors raised by two threads at
// once never mix their names.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "common/db_error.h"

namespace vdb {

// Codes the engine's inner layers use by name.
enum : int {
  kErrBof = 8705,
  kErrEof = 8706,
  kErrRecordChanged = 8708,
  kErrNoCurrentRecord = 8709,
  kErrRecordNotFound = 8710,
  kErrEndOfBlob = 8711,
  kErrHeaderCorrupt = 8961,
  kErrRecordsCorrupt = 8962,
  kErrBlobCorrupt = 8963,
  kErrIndexCorrupt = 8965,
  kErrRead = 9217,
  kErrWrite = 9218,
  kErrDeleteTable = 9220,
  kErrTableFull = 9479,
  kErrInvalidFieldNumber = 9985,
  kErrTableInUse = 10031,
  kErrFileNotFound = 11010,
  kErrTooManyFiles = 11012,
  kErrAccessDenied = 11013,
  kErrBadHandle = 11014,
  kErrOutOfMemory = 11016,
  kErrNoDevice = 11023,
  kErrNotSameDevice = 11025,
  kErrOsError = 11047,
  kErrTableExists = 13060,
  kErrLocaleNotInstalled = 15878,
};

// Names for an engine error; every field is optional.
struct TEngineErrorNames {
  std::string Server{};
  std::string User{};
  std::string Database{};
  std::string Table{};
  std::string Field{};
  std::string Index{};
  std::string Info{};
};

// The error context: filled by RaiseEngineError under the context lock.
struct TEngineErrorContext {
  uint16_t Code = 0;
  int32_t OSError = 0;
  int32_t SocketError = 0;
  TEngineErrorNames Names;
};

// EDatabaseError, the base of the database errors the engine and the
// components raise, is the dataset framework's (common/db_error.h).

class EVDBEngineError : public EDatabaseError {
 public:
  // Copies code, last-error values and names from the error context (the
  // caller holds the context lock; RaiseEngineError does).
  explicit EVDBEngineError(const TEngineErrorContext& context);

  uint16_t Code;
  int32_t OSError;
  int32_t SocketError;
  std::string Server;
  std::string User;
  std::string Database;
  std::string Table;
  std::string Field;
  std::string Index;
  std::string Info;
};

// The template of a code, or nullptr when the code has none.
const char* EngineMessageTemplate(int code);

// The message text for a code: its template with the context's items in place
// of the placeholders, "An unknown error occurred" for an unlisted code; at
// most 254 characters.
std::string EngineMessageText(const TEngineErrorContext& context);

// Fills the context and raises EVDBEngineError. Sets OSError from the calling
// thread's last system error. A negative code is taken as its absolute value.
[[noreturn]] void RaiseEngineError(int code, const TEngineErrorNames& names = {});

// Raises the code of a non-zero result (a negative one stands for its absolute
// value) naming the table, the database and `info`; zero does nothing.
void RaiseFromResult(int result, const std::string& table, const std::string& database,
                     const std::string& info = {});
// The same for blob operations: names the field instead of the info text.
void RaiseBlobFromResult(int result, const std::string& table, const std::string& database,
                         const std::string& field);

// The Code of an engine error; 11047 for any other exception.
int EngineErrorCode(const std::exception& error);
int EngineErrorCode(const std::exception_ptr& error);

// The code last stored in the context (read under the context lock).
int LastEngineErrorCode();

}  // namespace vdb
