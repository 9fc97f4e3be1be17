// Engine error messages, the error context and raising.
#include "engine/base/engine_error.h"

#include <algorithm>
#include <mutex>

#include "platform/file.h"

namespace vdb {

namespace {

// What each "%s" of a template stands for, in order.
enum Item : char {
  S = 's',  // database server
  U = 'u',  // user
  D = 'd',  // database
  T = 't',  // table
  F = 'f',  // field
  X = 'x',  // index
  I = 'i',  // info
  O = 'o',  // the operating-system error in decimal
};

// The letters in `items` follow the placeholders from left to right, whatever order the names have
// elsewhere. Code 11279 has "is", so its first "%s" takes the info text and its second the server.
// A new row must keep both strings in step, because nothing checks them against each other.
struct MessageEntry {
  int code;
  const char* text;
  const char* items;  // one Item per "%s"
};

// The message table: every engine error code and its template.
constexpr MessageEntry kMessages[] = {
    {8705, "Beginning of table '%s' unexpectedly encountered", "t"},
    {8706, "End of table '%s' unexpectedly encountered", "t"},
    {8708,
     "Record has been changed or deleted by another user, session, or table cursor in the "
     "table '%s'",
     "t"},
    {8709, "No current record in the table '%s'", "t"},
    {8710, "Record not found in the table '%s'", "t"},
    {8711, "End of blob data in the table '%s' reached prematurely", "t"},
    {8961, "Header information corrupt in the table '%s'", "t"},
    {8962, "Data record buffers corrupt in the table '%s'", "t"},
    {8963, "BLOB block buffers corrupt in the table '%s'", "t"},
    {8965, "Index page buffers corrupt in the table '%s'", "t"},
    {9217, "Error reading from the table '%s'", "t"},
    {9218, "Error writing to the table '%s'", "t"},
    {9220, "Cannot delete the table '%s'", "t"},
    {9221, "Error accessing header information for the table '%s'", "t"},
    {9477, "Maximum record size exceeded in the table '%s'", "t"},
    {9479, "The table '%s' is full and cannot contain any more data", "t"},
    {9482, "Too many filters defined for the table '%s'", "t"},
    {9487,
     "Maximum or minimum limits on number of indexes or fields in an index exceeded in the "
     "table '%s'",
     "t"},
    {9492,
     "Maximum or minimum limits on number of fields, auto-increment field value, or field size "
     "exceeded in the table '%s'",
     "t"},
    {9494, "Too many blobs opened in the table '%s'", "t"},
    {9498, "Too many blob fields or invalid blob block size specified for the table '%s'", "t"},
    {9729, "Duplicate key found in the index '%s' of the table '%s'", "xt"},
    {9730, "The value for the field '%s' in the table '%s' is below the minimum allowable value",
     "ft"},
    {9731, "The value for the field '%s' in the table '%s' is above the maximum allowable value",
     "ft"},
    {9732, "A value must be provided for the field '%s' in the table '%s'", "ft"},
    {9985, "Invalid field number or name '%s' specified for the table '%s'", "ft"},
    {9993, "A primary index is already defined for the table '%s' and cannot be added again",
     "t"},
    {9998, "Invalid blob offset into the table '%s' specified", "t"},
    {10000, "Invalid field definition specified for the field '%s' in the table '%s'", "ft"},
    {10006,
     "Invalid default, min or max validity check, or expression specified for the field '%s' in "
     "the table '%s'",
     "ft"},
    {10010, "The secondary index name is missing or not specified for the table '%s'", "t"},
    {10015, "Password provided for the table '%s' is invalid", "t"},
    {10022, "Invalid secondary index name '%s' specified for the table '%s'", "xt"},
    {10023, "Invalid field number '%s' specified in the index '%s' for the table '%s'", "fxt"},
    {10026, "Invalid key size specified in the index '%s' for the table '%s'", "xt"},
    {10027, "The secondary index '%s' already exists for the table '%s'", "xt"},
    {10029, "Invalid blob length in the table '%s'", "t"},
    {10030, "Invalid blob handle for the table '%s' specified", "t"},
    {10031, "The table '%s' is already in use", "t"},
    {10038, "Invalid or duplicate field name '%s' specified for the table '%s'", "ft"},
    {10050, "Invalid filter handle specified for the table '%s'", "t"},
    {10051, "Filter error for the table '%s' - %s", "ti"},
    {10055, "The primary index cannot be removed from the table '%s'", "t"},
    {10241, "The table '%s' is already locked by another user", "t"},
    {10242, "Cannot unlock table or record in the table '%s'", "t"},
    {10249, "General lock failure with the table '%s'", "t"},
    {10253, "The table '%s' must be opened exclusively", "t"},
    {10258, "Record in the table '%s' is in use by another user", "t"},
    {10498, "Insufficient rights to the table '%s', a password is required", "t"},
    {10753, "Invalid blob field '%s' specified for the table '%s'", "ft"},
    {11010, "Table '%s' does not exist", "t"},
    {11012, "Too many operating system files open while attempting to open the table '%s'", "t"},
    {11013, "Access denied to table '%s'", "t"},
    {11014, "Invalid operating system file handle for the table '%s'", "t"},
    {11017, "Invalid length for the in-memory table '%s'", "t"},
    {11023, "Access denied to logical operating system device for the table '%s'", "t"},
    {11025, "The table '%s' has been moved", "t"},
    {11047, "An unknown operating system error %s occurred with the table '%s'", "ot"},
    {11276, "The connection to the database server at '%s' has been lost", "s"},
    {11279,
     "An unknown error ('%s') occurred with the connection to the database server at '%s', "
     "please check the server log",
     "is"},
    {11280, "A connection to the database server at '%s' cannot be established", "s"},
    {11281,
     "A connection to the database server at '%s' cannot be established, the server is not "
     "accepting new logins",
     "s"},
    {11282,
     "A connection to the database server at '%s' cannot be established, the maximum number of "
     "connections has been reached",
     "s"},
    {11283,
     "A connection to the database server at '%s' cannot be established, the client address is "
     "blocked",
     "s"},
    {11285, "A server callback error occurred for the database server at '%s'", "s"},
    {11286,
     "A call to the database server at '%s' failed, the client engine version does not match "
     "the server",
     "s"},
    {11287,
     "A connection to the database server at '%s' cannot be established, the login information "
     "provided is invalid",
     "s"},
    {11288,
     "The user '%s' is not authorized to perform this operation with the database '%s' on the "
     "database server at '%s'",
     "uds"},
    {11289,
     "The user '%s' is not authorized to perform administration functions on the database "
     "server at '%s'",
     "us"},
    {11290, "The user name is either invalid or blank", ""},
    {11291, "The user '%s' does not exist on the database server at '%s'", "us"},
    {11292, "The user '%s' already exists on the database server at '%s'", "us"},
    {11293, "The database name or directory is either invalid or blank", ""},
    {11294, "The database '%s' does not exist on the database server at '%s'", "ds"},
    {11295, "The database '%s' already exists on the database server at '%s'", "ds"},
    {11296, "The database user name is either invalid or blank", ""},
    {11297,
     "The database user '%s' does not exist for the database '%s' on the database server at "
     "'%s'",
     "uds"},
    {11298,
     "The database user '%s' already exists for the database '%s' on the database server at "
     "'%s'",
     "uds"},
    {11299, "An invalid or unknown request was made to the database server at '%s'", "s"},
    {11300, "An error occurred during the import into the table '%s' - %s", "ti"},
    {11301, "An error occurred during the export from the table '%s' - %s", "ti"},
    {11949, "SQL error - %s", "i"},
    {12035, "The table '%s' is not the correct version", "t"},
    {12292, "Invalid field '%s' specified for the index '%s' in the table '%s'", "fxt"},
    {13060, "The table '%s' already exists", "t"},
    {15878, "The language driver for the table '%s' is not available or installed", "t"},
};

// Scans the table from the top and compares codes exactly, so rows may stand in any order, and the
// first would win if a code were listed twice. The sign matters here: -11010 finds nothing,
// although 11010 has a row.
const MessageEntry* FindEntry(int code) {
  for (const MessageEntry& e : kMessages)
    if (e.code == code) return &e;
  return nullptr;
}

// Not recursive: code that runs while it is held must not call RaiseEngineError or
// LastEngineErrorCode, which both take it.
std::mutex g_context_lock;      // the context lock
// Keeps the last raised error after its exception has been handled, until the next raise
// overwrites it. Before the first raise its code is 0.
TEngineErrorContext g_context;  // guarded by g_context_lock

// Takes a plain char because the letters come straight from an `items` string; the Item
// enumerators have those same character values, so the cases match directly. It takes no lock, so
// a caller passing the shared context must already hold it.
std::string ItemText(const TEngineErrorContext& context, char item) {
  const TEngineErrorNames& n = context.Names;
  switch (item) {
    case S: return n.Server;
    case U: return n.User;
    case D: return n.Database;
    case T: return n.Table;
    case F: return n.Field;
    case X: return n.Index;
    case I: return n.Info;
    // The one item that is a number and not a name; it fills the first placeholder of 11047.
    case O: return std::to_string(context.OSError);
    default: return {};
  }
}

// Builds the string that what() returns. The limit of 254 applies to the message text alone, so
// the result can be longer: for a five-digit code the prefix adds 25 characters, giving at most
// 279.
std::string BuildWhat(const TEngineErrorContext& context) {
  return "VDB Engine Error # " + std::to_string(unsigned(context.Code)) + " " +
         EngineMessageText(context);
}

}  // namespace

// Looks the code up as given, without taking an absolute value, so a negative result must be
// negated by the caller first. The returned pointer refers to a string literal and stays valid for
// the life of the program.
const char* EngineMessageTemplate(int code) {
  const MessageEntry* e = FindEntry(code);
  return e ? e->text : nullptr;
}

// Expands the template in one pass. Only the template is searched for placeholders, never the
// inserted names, so a table called "a%sb" appears exactly like that and does not use up the next
// item.
std::string EngineMessageText(const TEngineErrorContext& context) {
  const MessageEntry* e = FindEntry(context.Code);
  if (!e) return "An unknown error occurred";
  std::string out;
  const char* items = e->items;
  for (const char* p = e->text; *p; ++p) {
    // Looking one character ahead stays inside the string: p[0] is not the terminator, so p[1] is
    // at worst the terminator itself.
    if (p[0] == '%' && p[1] == 's') {
      // The test on *items stops the pointer at the end of the letters, so a surplus placeholder
      // becomes empty text instead of a read past the string. A name left unset also gives empty
      // text, leaving just the quotes of the template: ''.
      out += *items ? ItemText(context, *items++) : std::string();
      // Steps over the 's'; the loop's own increment passes the '%'.
      ++p;
    } else {
      out += *p;
    }
  }
  // Cuts bytes at the end of the finished text, so a long early name can push out the words after
  // it. For 11949 the template supplies 12 characters, which leaves room for 242 of the info text.
  if (out.size() > 254) out.resize(254);
  return out;
}

// The base class is initialised before the members, so the message is built from `context` and not
// from Code, Table and the rest, which have no values yet at that point. Every string is copied,
// so the exception no longer depends on the context once it is built.
EVDBEngineError::EVDBEngineError(const TEngineErrorContext& context)
    : EDatabaseError(BuildWhat(context)),
      Code(context.Code),
      OSError(context.OSError),
      SocketError(context.SocketError),
      Server(context.Names.Server),
      User(context.Names.User),
      Database(context.Names.Database),
      Table(context.Names.Table),
      Field(context.Names.Field),
      Index(context.Names.Index),
      Info(context.Names.Info) {}

namespace {
// Limits each stored name to 255 bytes. This is separate from the 254 limit on the message, so a
// name in the exception's fields can be longer than the part of it shown in what().
std::string Cut255(const std::string& s) { return s.size() > 255 ? s.substr(0, 255) : s; }
}  // namespace

// Works in a fixed order: read the system error, lock, fill the context, build the exception from
// it, unlock, throw.
void RaiseEngineError(int code, const TEngineErrorNames& names) {
  // Read before anything else, since waiting for the lock or allocating strings could replace the
  // thread's last system error.
  int os_error = platform::LastError();
  std::unique_lock<std::mutex> guard(g_context_lock);
  // Every field is set again below, but if one of the string copies throws, the fields not yet
  // reached hold defaults and not names from the previous error.
  g_context = TEngineErrorContext{};
  // The sign is dropped before narrowing; casting -11010 directly would give 54526. The absolute
  // value must fit in 16 bits, as the codes in the table do.
  g_context.Code = uint16_t(code < 0 ? -code : code);
  g_context.OSError = os_error;
  g_context.SocketError = 0;
  g_context.Names.Server = Cut255(names.Server);
  g_context.Names.User = Cut255(names.User);
  g_context.Names.Database = Cut255(names.Database);
  g_context.Names.Table = Cut255(names.Table);
  g_context.Names.Field = Cut255(names.Field);
  g_context.Names.Index = Cut255(names.Index);
  g_context.Names.Info = Cut255(names.Info);
  // The lock is released when `guard` goes, after the exception object has
  // copied the context (also when building it throws).
  EVDBEngineError error(g_context);
  // `error` owns its copies by now, so the lock need not cover the throw, and the handler can call
  // LastEngineErrorCode.
  guard.unlock();
  throw error;
}

void RaiseFromResult(int result, const std::string& table, const std::string& database,
                     const std::string& info) {
  if (result == 0) return;
  // Names not passed here stay empty. With 9729 and table "books" the text reads "Duplicate key
  // found in the index '' of the table 'books'", so a caller that knows the index should call
  // RaiseEngineError itself.
  RaiseEngineError(result, {.Database = database, .Table = table, .Info = info});
}

void RaiseBlobFromResult(int result, const std::string& table, const std::string& database,
                         const std::string& field) {
  if (result == 0) return;
  // Passing the field lets templates such as 10753 name it; templates that show only the table
  // ignore it, but it is still available in the exception's Field.
  RaiseEngineError(result, {.Database = database, .Table = table, .Field = field});
}

int EngineErrorCode(const std::exception& error) {
  // The cast looks at the object's real type, so an engine error caught as EDatabaseError or
  // std::exception still yields its own code.
  if (auto* e = dynamic_cast<const EVDBEngineError*>(&error)) return e->Code;
  return kErrOsError;
}

int EngineErrorCode(const std::exception_ptr& error) {
  // A null pointer means no exception was captured and maps to 0; std::rethrow_exception must not
  // be given one.
  if (!error) return 0;
  try {
    // An exception_ptr cannot be inspected directly, so it is rethrown and sorted by the handlers;
    // the last one also takes thrown objects that do not derive from std::exception.
    std::rethrow_exception(error);
  } catch (const EVDBEngineError& e) {
    return e.Code;
  } catch (...) {
    return kErrOsError;
  }
}

// The context is shared by all threads, so another thread may have raised since the caller's own
// error. Code that holds the exception should use its Code instead.
int LastEngineErrorCode() {
  std::lock_guard<std::mutex> guard(g_context_lock);
  return g_context.Code;
}

}  // namespace vdb
