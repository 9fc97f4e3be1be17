// The engine's exception, its process-wide error context and the message table.
//
// Raising an engine error fills the one error context of the process and builds
// the exception from it. The context lock is held from clearing the context
// until the exception object has copied it, so errors raised by two threads at
// once never mix their names.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "common/db_error.h"

namespace vdb {

// Every engine error code: its name, its number, what each "%s" of its
// message template stands for (one letter per "%s": s server, u user,
// d database, t table, f field, x index, i info, o the operating-system error
// in decimal) and the template. The enum and the message table both come from
// this list; a code without a template reads "An unknown error occurred".
// clang-format off
#define VDB_ENGINE_ERRORS(X) \
  X(kErrBof, 8705, "t", "Beginning of table '%s' unexpectedly encountered") \
  X(kErrEof, 8706, "t", "End of table '%s' unexpectedly encountered") \
  X(kErrRecordChanged, 8708, "t", "Record has been changed or deleted by another user, session, or table cursor in the table '%s'") \
  X(kErrNoCurrentRecord, 8709, "t", "No current record in the table '%s'") \
  X(kErrRecordNotFound, 8710, "t", "Record not found in the table '%s'") \
  X(kErrEndOfBlob, 8711, "t", "End of blob data in the table '%s' reached prematurely") \
  X(kErrHeaderCorrupt, 8961, "t", "Header information corrupt in the table '%s'") \
  X(kErrRecordsCorrupt, 8962, "t", "Data record buffers corrupt in the table '%s'") \
  X(kErrBlobCorrupt, 8963, "t", "BLOB block buffers corrupt in the table '%s'") \
  X(kErrIndexCorrupt, 8965, "t", "Index page buffers corrupt in the table '%s'") \
  X(kErrRead, 9217, "t", "Error reading from the table '%s'") \
  X(kErrWrite, 9218, "t", "Error writing to the table '%s'") \
  X(kErrDeleteTable, 9220, "t", "Cannot delete the table '%s'") \
  X(kErrHeaderAccess, 9221, "t", "Error accessing header information for the table '%s'") \
  X(kErrRecordTooLarge, 9477, "t", "Maximum record size exceeded in the table '%s'") \
  X(kErrTableFull, 9479, "t", "The table '%s' is full and cannot contain any more data") \
  X(kErrTooManyFilters, 9482, "t", "Too many filters defined for the table '%s'") \
  X(kErrIndexLimits, 9487, "t", "Maximum or minimum limits on number of indexes or fields in an index exceeded in the table '%s'") \
  X(kErrFieldLimits, 9492, "t", "Maximum or minimum limits on number of fields, auto-increment field value, or field size exceeded in the table '%s'") \
  X(kErrTooManyBlobs, 9494, "t", "Too many blobs opened in the table '%s'") \
  X(kErrBlobLimits, 9498, "t", "Too many blob fields or invalid blob block size specified for the table '%s'") \
  X(kErrDuplicateKey, 9729, "xt", "Duplicate key found in the index '%s' of the table '%s'") \
  X(kErrBelowMinimum, 9730, "ft", "The value for the field '%s' in the table '%s' is below the minimum allowable value") \
  X(kErrAboveMaximum, 9731, "ft", "The value for the field '%s' in the table '%s' is above the maximum allowable value") \
  X(kErrValueRequired, 9732, "ft", "A value must be provided for the field '%s' in the table '%s'") \
  X(kErrInvalidFieldNumber, 9985, "ft", "Invalid field number or name '%s' specified for the table '%s'") \
  X(kErrPrimaryIndexExists, 9993, "t", "A primary index is already defined for the table '%s' and cannot be added again") \
  X(kErrInvalidBlobOffset, 9998, "t", "Invalid blob offset into the table '%s' specified") \
  X(kErrInvalidFieldDefinition, 10000, "ft", "Invalid field definition specified for the field '%s' in the table '%s'") \
  X(kErrInvalidFieldCheck, 10006, "ft", "Invalid default, min or max validity check, or expression specified for the field '%s' in the table '%s'") \
  X(kErrIndexNameMissing, 10010, "t", "The secondary index name is missing or not specified for the table '%s'") \
  X(kErrInvalidPassword, 10015, "t", "Password provided for the table '%s' is invalid") \
  X(kErrInvalidIndexName, 10022, "xt", "Invalid secondary index name '%s' specified for the table '%s'") \
  X(kErrInvalidIndexFieldNumber, 10023, "fxt", "Invalid field number '%s' specified in the index '%s' for the table '%s'") \
  X(kErrInvalidKeySize, 10026, "xt", "Invalid key size specified in the index '%s' for the table '%s'") \
  X(kErrIndexExists, 10027, "xt", "The secondary index '%s' already exists for the table '%s'") \
  X(kErrInvalidBlobLength, 10029, "t", "Invalid blob length in the table '%s'") \
  X(kErrInvalidBlobHandle, 10030, "t", "Invalid blob handle for the table '%s' specified") \
  X(kErrTableInUse, 10031, "t", "The table '%s' is already in use") \
  X(kErrInvalidFieldName, 10038, "ft", "Invalid or duplicate field name '%s' specified for the table '%s'") \
  X(kErrInvalidFilterHandle, 10050, "t", "Invalid filter handle specified for the table '%s'") \
  X(kErrFilter, 10051, "ti", "Filter error for the table '%s' - %s") \
  X(kErrPrimaryIndexRequired, 10055, "t", "The primary index cannot be removed from the table '%s'") \
  X(kErrTableLocked, 10241, "t", "The table '%s' is already locked by another user") \
  X(kErrCannotUnlock, 10242, "t", "Cannot unlock table or record in the table '%s'") \
  X(kErrLockFailure, 10249, "t", "General lock failure with the table '%s'") \
  X(kErrExclusiveRequired, 10253, "t", "The table '%s' must be opened exclusively") \
  X(kErrRecordLocked, 10258, "t", "Record in the table '%s' is in use by another user") \
  X(kErrPasswordRequired, 10498, "t", "Insufficient rights to the table '%s', a password is required") \
  X(kErrInvalidBlobField, 10753, "ft", "Invalid blob field '%s' specified for the table '%s'") \
  X(kErrFileNotFound, 11010, "t", "Table '%s' does not exist") \
  X(kErrTooManyFiles, 11012, "t", "Too many operating system files open while attempting to open the table '%s'") \
  X(kErrAccessDenied, 11013, "t", "Access denied to table '%s'") \
  X(kErrBadHandle, 11014, "t", "Invalid operating system file handle for the table '%s'") \
  X(kErrOutOfMemory, 11016, "", nullptr) \
  X(kErrInvalidMemoryTableLength, 11017, "t", "Invalid length for the in-memory table '%s'") \
  X(kErrNoDevice, 11023, "t", "Access denied to logical operating system device for the table '%s'") \
  X(kErrNotSameDevice, 11025, "t", "The table '%s' has been moved") \
  X(kErrOsError, 11047, "ot", "An unknown operating system error %s occurred with the table '%s'") \
  X(kErrConnectionLost, 11276, "s", "The connection to the database server at '%s' has been lost") \
  X(kErrConnectionUnknown, 11279, "is", "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log") \
  X(kErrCannotConnect, 11280, "s", "A connection to the database server at '%s' cannot be established") \
  X(kErrServerNotAccepting, 11281, "s", "A connection to the database server at '%s' cannot be established, the server is not accepting new logins") \
  X(kErrTooManyConnections, 11282, "s", "A connection to the database server at '%s' cannot be established, the maximum number of connections has been reached") \
  X(kErrClientBlocked, 11283, "s", "A connection to the database server at '%s' cannot be established, the client address is blocked") \
  X(kErrServerCallback, 11285, "s", "A server callback error occurred for the database server at '%s'") \
  X(kErrVersionMismatch, 11286, "s", "A call to the database server at '%s' failed, the client engine version does not match the server") \
  X(kErrInvalidLogin, 11287, "s", "A connection to the database server at '%s' cannot be established, the login information provided is invalid") \
  X(kErrNotAuthorized, 11288, "uds", "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'") \
  X(kErrNotAdministrator, 11289, "us", "The user '%s' is not authorized to perform administration functions on the database server at '%s'") \
  X(kErrInvalidUserName, 11290, "", "The user name is either invalid or blank") \
  X(kErrUserNotFound, 11291, "us", "The user '%s' does not exist on the database server at '%s'") \
  X(kErrUserExists, 11292, "us", "The user '%s' already exists on the database server at '%s'") \
  X(kErrInvalidDatabaseName, 11293, "", "The database name or directory is either invalid or blank") \
  X(kErrDatabaseNotFound, 11294, "ds", "The database '%s' does not exist on the database server at '%s'") \
  X(kErrDatabaseExists, 11295, "ds", "The database '%s' already exists on the database server at '%s'") \
  X(kErrInvalidDatabaseUserName, 11296, "", "The database user name is either invalid or blank") \
  X(kErrDatabaseUserNotFound, 11297, "uds", "The database user '%s' does not exist for the database '%s' on the database server at '%s'") \
  X(kErrDatabaseUserExists, 11298, "uds", "The database user '%s' already exists for the database '%s' on the database server at '%s'") \
  X(kErrInvalidRequest, 11299, "s", "An invalid or unknown request was made to the database server at '%s'") \
  X(kErrImport, 11300, "ti", "An error occurred during the import into the table '%s' - %s") \
  X(kErrExport, 11301, "ti", "An error occurred during the export from the table '%s' - %s") \
  X(kErrSql, 11949, "i", "SQL error - %s") \
  X(kErrWrongVersion, 12035, "t", "The table '%s' is not the correct version") \
  X(kErrInvalidIndexField, 12292, "fxt", "Invalid field '%s' specified for the index '%s' in the table '%s'") \
  X(kErrTableExists, 13060, "t", "The table '%s' already exists") \
  X(kErrLocaleNotInstalled, 15878, "t", "The language driver for the table '%s' is not available or installed")
// clang-format on

enum : int {
#define VDB_ENGINE_ERROR_CODE(Name, Code, Items, Text) Name = Code,
  VDB_ENGINE_ERRORS(VDB_ENGINE_ERROR_CODE)
#undef VDB_ENGINE_ERROR_CODE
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

// The message text for a code: its template with the context's items in place
// of the placeholders, "An unknown error occurred" for an unlisted code; at
// most 254 characters.
std::string EngineMessageText(const TEngineErrorContext& context);

// Fills the context and raises EVDBEngineError. Sets OSError from the calling
// thread's last system error. A negative code is taken as its absolute value.
[[noreturn]] void RaiseEngineError(int code, const TEngineErrorNames& names = {});

// Raises the code of a non-zero result (a negative one stands for its absolute
// value) naming the table, the database and `info`; zero does nothing.
void RaiseFromResult(int result, const std::string& table, const std::string& database, const std::string& info = {});
// The same for blob operations: names the field instead of the info text.
void RaiseBlobFromResult(int result, const std::string& table, const std::string& database, const std::string& field);

// The Code of an engine error; kErrOsError for any other exception.
int EngineErrorCode(const std::exception& error);
int EngineErrorCode(const std::exception_ptr& error);

// The engine code (positive) of a system error number: kErrFileNotFound,
// kErrTooManyFiles, kErrAccessDenied (also a sharing violation), kErrBadHandle,
// kErrOutOfMemory, kErrNoDevice, kErrNotSameDevice, kErrOsError for any other.
int EngineCodeOfSystemError(int error);

// The code last stored in the context (read under the context lock).
int LastEngineErrorCode();

}  // namespace vdb
