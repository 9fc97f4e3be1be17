// Exceptions of the component and dataset framework.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace vdb {

// Base of every error the framework and the components raise on purpose.
// Header-only so that any floor may derive its own errors from it.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& Msg) : std::runtime_error(Msg) {}
  std::string Message() const { return what(); }
};

// A dataset or component check failed; the text is the fixed English message.
class EDatabaseError : public Exception {
 public:
  explicit EDatabaseError(const std::string& Msg) : Exception(Msg) {}
};

// Component ownership and naming errors.
class EComponentError : public Exception {
 public:
  explicit EComponentError(const std::string& Msg) : Exception(Msg) {}
};

// Stream and file errors.
class EStreamError : public Exception {
 public:
  explicit EStreamError(const std::string& Msg) : Exception(Msg) {}
};

// A value that does not convert to the type asked for.
class EVariantError : public Exception {
 public:
  explicit EVariantError(const std::string& Msg) : Exception(Msg) {}
};

// Ends an operation silently: callers that catch errors to show them skip it.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};

// printf-style formatting of a message template.
inline std::string FormatMessage(const char* Fmt, ...) {
  va_list Args;
  va_start(Args, Fmt);
  va_list Copy;
  va_copy(Copy, Args);
  int Len = std::vsnprintf(nullptr, 0, Fmt, Copy);
  va_end(Copy);
  std::string Out(Len > 0 ? Len : 0, '\0');
  if (Len > 0) std::vsnprintf(Out.data(), Len + 1, Fmt, Args);
  va_end(Args);
  return Out;
}

[[noreturn]] inline void DatabaseError(const std::string& Msg) { throw EDatabaseError(Msg); }

// Formats a template with one string argument ("%s") and raises it.
[[noreturn]] inline void DatabaseErrorFmt(const char* Fmt, const std::string& Arg) {
  throw EDatabaseError(FormatMessage(Fmt, Arg.c_str()));
}

}  // namespace vdb
