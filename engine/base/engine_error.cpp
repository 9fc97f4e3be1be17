// Engine error messages, the error context and raising.
#include "engine/base/engine_error.h"

#include <cerrno>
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

struct MessageEntry {
  int code;
  const char* text;
  const char* items;  // one Item per "%s"
};

// The message table, from the list of codes (codes without a template left out).
constexpr MessageEntry kMessages[] = {
#define VDB_ENGINE_ERROR_MESSAGE(Name, Code, Items, Text) {Code, Text, Items},
    VDB_ENGINE_ERRORS(VDB_ENGINE_ERROR_MESSAGE)
#undef VDB_ENGINE_ERROR_MESSAGE
};

// A linear scan. An entry whose template is null counts as not found, so kErrOutOfMemory gets the
// same text as an unlisted code.
const MessageEntry* FindEntry(int code) {
  for (const MessageEntry& e : kMessages)
    if (e.code == code && e.text) return &e;
  return nullptr;
}

// Not recursive: code running while RaiseEngineError holds it must not call LastEngineErrorCode.
// The message builders take the context as a parameter and never lock, so they can run under it.
std::mutex g_context_lock;      // the context lock
TEngineErrorContext g_context;  // guarded by g_context_lock

std::string ItemText(const TEngineErrorContext& context, char item) {
  const TEngineErrorNames& n = context.Names;
  // The items strings hold the enumerators' character values, so a letter from the table selects
  // its case directly.
  switch (item) {
    case S: return n.Server;
    case U: return n.User;
    case D: return n.Database;
    case T: return n.Table;
    case F: return n.Field;
    case X: return n.Index;
    case I: return n.Info;
    case O: return std::to_string(context.OSError);
    default: return {};
  }
}

// Code 11010 with Table "orders" gives "VDB Engine Error # 11010 Table 'orders' does not exist".
// The 254 limit covers the message part only, not this prefix.
std::string BuildWhat(const TEngineErrorContext& context) {
  return "VDB Engine Error # " + std::to_string(unsigned(context.Code)) + " " + EngineMessageText(context);
}

}  // namespace

std::string EngineMessageText(const TEngineErrorContext& context) {
  const MessageEntry* e = FindEntry(context.Code);
  if (!e) return "An unknown error occurred";
  std::string out;
  const char* items = e->items;
  // For code 9729 the items "xt" put the index name in the first "%s" and the table name in the
  // second. Inserted names are not scanned again, so a "%s" inside a name stays as it is.
  for (const char* p = e->text; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      // Once the letters run out, further placeholders become empty and the pointer stays on the
      // terminator.
      out += *items ? ItemText(context, *items++) : std::string();
      ++p;
    } else {
      out += *p;
    }
  }
  if (out.size() > 254) out.resize(254);
  return out;
}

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
std::string Cut255(const std::string& s) { return s.size() > 255 ? s.substr(0, 255) : s; }
}  // namespace

void RaiseEngineError(int code, const TEngineErrorNames& names) {
  // Read before locking and copying strings, since those steps could change the thread's last
  // error.
  int os_error = platform::LastError();
  std::unique_lock<std::mutex> guard(g_context_lock);
  g_context = TEngineErrorContext{};
  // -11010 is stored as 11010. The field has 16 bits, so a magnitude above 65535 would wrap.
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
  // The exception owns its copies by now, so throwing it needs no access to the shared context.
  guard.unlock();
  throw error;
}

void RaiseFromResult(int result, const std::string& table, const std::string& database, const std::string& info) {
  if (result == 0) return;
  RaiseEngineError(result, {.Database = database, .Table = table, .Info = info});
}

void RaiseBlobFromResult(int result, const std::string& table, const std::string& database, const std::string& field) {
  if (result == 0) return;
  RaiseEngineError(result, {.Database = database, .Table = table, .Field = field});
}

int EngineErrorCode(const std::exception& error) {
  if (auto* e = dynamic_cast<const EVDBEngineError*>(&error)) return e->Code;
  return kErrOsError;
}

// The stored exception can only be examined by rethrowing it. A null pointer means no error and
// gives 0.
int EngineErrorCode(const std::exception_ptr& error) {
  if (!error) return 0;
  try {
    std::rethrow_exception(error);
  } catch (const EVDBEngineError& e) {
    return e.Code;
  } catch (...) {
    return kErrOsError;
  }
}

int EngineCodeOfSystemError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return kErrFileNotFound;
    case EMFILE:
    case ENFILE: return kErrTooManyFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    // Equals EAGAIN on Linux, where a separate case for that name would be a duplicate and not
    // compile.
    case EWOULDBLOCK:
    case EISDIR:
    case ETXTBSY: return kErrAccessDenied;
    case EBADF: return kErrBadHandle;
    case ENOMEM: return kErrOutOfMemory;
    case ENODEV:
    case ENXIO: return kErrNoDevice;
    case EXDEV: return kErrNotSameDevice;
    default: return kErrOsError;
  }
}

// Gives 0 until the first raise. Success does not reset the code, and another thread may have
// stored it.
int LastEngineErrorCode() {
  std::lock_guard<std::mutex> guard(g_context_lock);
  return g_context.Code;
}

}  // namespace vdb
