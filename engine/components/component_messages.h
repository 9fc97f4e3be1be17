// The messages of the session, database, dataset and table components, word
// for word, in one table. Placeholders are filled in order ("%s", "%d").
#pragma once

namespace vdb::cmsg {

// sessions
inline constexpr const char* SSessionNameMissing = "Session name is missing.";
inline constexpr const char* SInvalidSessionName = "Session name %s is not valid.";
inline constexpr const char* SDuplicateSessionName = "Session name %s already exists.";
inline constexpr const char* SSessionActive = "Cannot perform this operation on an active session.";
inline constexpr const char* SAutoSessionActive = "Cannot perform this operation on the active auto-session.";
inline constexpr const char* SAutoSessionExclusive = "The active auto-session can be the only active session.";
inline constexpr const char* SAutoSessionExists = "This auto-session already exists.";

// databases
inline constexpr const char* SDatabaseOpen = "Cannot perform this operation on an open database.";
inline constexpr const char* SDatabaseClosed = "Cannot perform this operation on a closed database.";
inline constexpr const char* SDatabaseNameMissing = "Database name is missing.";
inline constexpr const char* SInvalidDatabaseName = "Database name %s is not valid.";
inline constexpr const char* SDuplicateDatabaseName = "Database name %s already exists.";
inline constexpr const char* SInTransaction = "Database %s already has an active transaction.";
inline constexpr const char* SNotInTransaction = "Database %s has no active transaction.";

// datasets
inline constexpr const char* SHandleError = "Error creating table handle.";
inline constexpr const char* SFieldReadOnly = "Field %s cannot be modified.";
inline constexpr const char* SNotEditing = "Table is not in edit or insert mode.";
inline constexpr const char* SNotIndexField = "Field %s is not in the current index.";

// tables and restructure definitions
inline constexpr const char* SNoTableName = "Missing table name.";
inline constexpr const char* SFieldNameMissing = "Field name missing";
inline constexpr const char* SDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* SInvalidFieldSize = "Invalid field size";
inline constexpr const char* SFieldNotFound = "Field '%s' not found";
inline constexpr const char* SDuplicateIndexName = "Duplicate index name '%s'";
inline constexpr const char* SCircularDataLink = "Circular data links are not allowed.";

// names and values the components use
inline constexpr const char* SDefaultSessionName = "Default";
inline constexpr const char* SMemoryDatabase = "Memory";
inline constexpr const char* SEngineVersion = "3.30";
inline constexpr const char* STextIndexName = "Sys Text";
inline constexpr const char* SAutoSessionNameFormat = "%s_%d";
inline constexpr const char* SDuplicateFieldDefFormat = "%s_%d";
inline constexpr const char* SLoopbackAddress = "127.0.0.1";

}  // namespace vdb::cmsg
