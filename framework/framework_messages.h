// The framework's own message texts, in one place.
#pragma once

namespace vdb::msg {

// Holds the framework's message texts as printf-style templates, which callers such as the
// definition lists pass to a formatting error function together with the values to insert.
// Arguments must agree with the placeholders in number, order and type, so changing a placeholder
// means changing each call that uses the text.
inline constexpr const char* kSDuplicateName = "A component named %s already exists";
inline constexpr const char* kSInvalidName = "''%s'' is not a valid component name";
// Takes two strings: the file name, then the text that follows the full stop.
inline constexpr const char* kSFOpenError = "Cannot open file \"%s\". %s";
inline constexpr const char* kSFCreateError = "Cannot create file \"%s\". %s";
inline constexpr const char* kSReadError = "Stream read error";
inline constexpr const char* kSWriteError = "Stream write error";
// Takes an integer, unlike the string placeholders around it.
inline constexpr const char* kSListIndexError = "List index out of bounds (%d)";
inline constexpr const char* kSDuplicateString = "String list does not allow duplicates";

inline constexpr const char* kSDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* kSDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* kSDataSetEmpty = "Cannot perform this operation on an empty dataset";
inline constexpr const char* kSDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* kSNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* kSDataSetUnidirectional = "Operation not allowed on a unidirectional dataset";
// Comments in the definition headers quote this text and the index counterpart, so keep them in
// step.
inline constexpr const char* kSFieldNotFound = "Field '%s' not found";
inline constexpr const char* kSFieldRequired = "Field '%s' must have a value";
inline constexpr const char* kSFieldReadOnly = "Field '%s' cannot be modified";
// TFieldDefs::Add also raises this for an empty name, which then shows as ''.
inline constexpr const char* kSDuplicateFieldName = "Duplicate field name '%s'";
inline constexpr const char* kSFieldTypeMismatch = "Type mismatch for field '%s'";
// The rejected value comes first and the field name second, as in the four conversion messages
// below.
inline constexpr const char* kSFieldRangeError = "%s is not a valid value for field '%s'";
inline constexpr const char* kSInvalidIntegerValue = "'%s' is not a valid integer value for field '%s'";
inline constexpr const char* kSInvalidFloatValue = "'%s' is not a valid floating point value for field '%s'";
inline constexpr const char* kSInvalidBoolValue = "'%s' is not a valid boolean value for field '%s'";
inline constexpr const char* kSInvalidDateValue = "'%s' is not a valid date and time value for field '%s'";
inline constexpr const char* kSIndexNotFound = "Index '%s' not found";
// Receives the whole requested list, so a search for "A;B" reports 'A;B' rather than the one field
// that failed to match.
inline constexpr const char* kSNoIndexForFields = "No index for fields '%s'";
inline constexpr const char* kSDuplicateIndexName = "Duplicate index name '%s'";
inline constexpr const char* kSBookmarkNotFound = "Record not found";
inline constexpr const char* kSNotABlobField = "Field '%s' is not a blob field";
inline constexpr const char* kSCircularDataLink = "Circular datalinks are not allowed";

}  // namespace vdb::msg
