// The messages of the session, database, dataset and table components, word
// for word, in one table. Placeholders are filled in order ("%s", "%d").
#pragma once

namespace vdb::cmsg {

// sessions
inline constexpr const char* kSSessionNameMissing = "Session name is missing.";
// One %s, filled with the rejected name. The argument types at a call must match the placeholders,
// so changing a placeholder here means changing the calls that format it.
inline constexpr const char* kSInvalidSessionName = "Session name %s is not valid.";
inline constexpr const char* kSDuplicateSessionName = "Session name %s already exists.";
inline constexpr const char* kSSessionActive = "Cannot perform this operation on an active session.";
inline constexpr const char* kSAutoSessionActive = "Cannot perform this operation on the active auto-session.";
inline constexpr const char* kSAutoSessionExclusive = "The active auto-session can be the only active session.";
inline constexpr const char* kSAutoSessionExists = "This auto-session already exists.";

// databases
inline constexpr const char* kSDatabaseOpen = "Cannot perform this operation on an open database.";
inline constexpr const char* kSDatabaseClosed = "Cannot perform this operation on a closed database.";
inline constexpr const char* kSDatabaseNameMissing = "Database name is missing.";
inline constexpr const char* kSInvalidDatabaseName = "Database name %s is not valid.";
inline constexpr const char* kSDuplicateDatabaseName = "Database name %s already exists.";
inline constexpr const char* kSInTransaction = "Database %s already has an active transaction.";
inline constexpr const char* kSNotInTransaction = "Database %s has no active transaction.";

// datasets
inline constexpr const char* kSHandleError = "Error creating table handle.";
inline constexpr const char* kSFieldReadOnly = "Field %s cannot be modified.";
// Thrown as it stands, with no formatting step, by SetFieldData and by the blob stream, so it must
// stay free of placeholders.
inline constexpr const char* kSNotEditing = "Table is not in edit or insert mode.";
// Raised when a value is assigned during a key edit to a field outside FIndexFields, since only
// index fields can form a search key.
inline constexpr const char* kSNotIndexField = "Field %s is not in the current index.";

// tables and restructure definitions
inline constexpr const char* kSNoTableName = "Missing table name.";
inline constexpr const char* kSFieldNameMissing = "Field name missing";
inline constexpr const char* kSDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* kSInvalidFieldSize = "Invalid field size";
// The %s is not always a single name: Locate puts its whole key field list here, and SetKeyValues
// puts a field number in text form.
inline constexpr const char* kSFieldNotFound = "Field '%s' not found";
inline constexpr const char* kSDuplicateIndexName = "Duplicate index name '%s'";
inline constexpr const char* kSCircularDataLink = "Circular data links are not allowed.";

// names and values the components use
inline constexpr const char* kSDefaultSessionName = "Default";
inline constexpr const char* kSMemoryDatabase = "Memory";
inline constexpr const char* kSEngineVersion = "3.30";
inline constexpr const char* kSTextIndexName = "Sys Text";
inline constexpr const char* kSAutoSessionNameFormat = "%s_%d";
// Takes the original name first and the counter second. A second column called Total becomes
// Total_1, a third Total_2. The order of the two arguments is fixed by the call in
// FieldDefsFromCursor, so a reworded format must keep the string before the number.
inline constexpr const char* kSDuplicateFieldDefFormat = "%s_%d";
inline constexpr const char* kSLoopbackAddress = "127.0.0.1";

}  // namespace vdb::cmsg
