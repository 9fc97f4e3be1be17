// Variant: a value of one of the framework's kinds, or null.
#include "framework/variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/db_error.h"
#include "framework/str_utils.h"

namespace vdb {

namespace {

// Converts a stored value by its kind: numbers directly, text by parsing. FKind selects which
// alternative of FValue is read, so the two must agree; booleans share the int64_t alternative,
// date-times the double, and bytes the string. Null converts to a zero or empty value, and text
// that cannot be parsed raises EVariantError.
std::string FloatText(double V) {
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%.15g", V);
  return Buf;
}

}  // namespace

bool Variant::AsBoolean() const {
  switch (FKind) {
    case vkNull: return false;
    case vkBoolean:
    case vkInteger: return std::get<int64_t>(FValue) != 0;
    case vkFloat:
    case vkDateTime: return std::get<double>(FValue) != 0;
    default: break;
  }
  // Only strings and bytes get here. The text is compared without trimming, so " true" raises.
  const std::string& S = std::get<std::string>(FValue);
  if (SameText(S, "true")) return true;
  if (SameText(S, "false")) return false;
  throw EVariantError("'" + S + "' is not a valid boolean value");
}

int64_t Variant::AsInteger() const {
  switch (FKind) {
    case vkNull: return 0;
    case vkBoolean:
    case vkInteger: return std::get<int64_t>(FValue);
    case vkFloat:
    // Rounds to the nearest whole number, halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    case vkDateTime: return static_cast<int64_t>(std::llround(std::get<double>(FValue)));
    default: break;
  }
  const std::string S = Trim(std::get<std::string>(FValue));
  char* End = nullptr;
  // strtoll reports overflow only through errno and does not reset it, so an older ERANGE would
  // reject a good number.
  errno = 0;
  long long V = std::strtoll(S.c_str(), &End, 10);
  // End must reach the end of the text, which refuses "12abc"; blanks around the number were
  // trimmed before.
  if (S.empty() || *End != '\0' || errno == ERANGE) throw EVariantError("'" + S + "' is not a valid integer value");
  return V;
}

double Variant::AsFloat() const {
  switch (FKind) {
    case vkNull: return 0;
    case vkBoolean:
    case vkInteger: return static_cast<double>(std::get<int64_t>(FValue));
    case vkFloat:
    case vkDateTime: return std::get<double>(FValue);
    default: break;
  }
  const std::string S = Trim(std::get<std::string>(FValue));
  char* End = nullptr;
  double V = std::strtod(S.c_str(), &End);
  // strtod also accepts "inf" and "nan" and returns infinity on overflow; isfinite refuses all
  // three.
  if (S.empty() || *End != '\0' || !std::isfinite(V))
    throw EVariantError("'" + S + "' is not a valid floating point value");
  return V;
}

TDateTime Variant::AsDateTime() const {
  if (FKind == vkString || FKind == vkBytes) {
    TDateTime V;
    if (!TextToDateTime(std::get<std::string>(FValue), V))
      throw EVariantError("'" + std::get<std::string>(FValue) + "' is not a valid date and time");
    return V;
  }
  // Other kinds are taken as the date-time number itself, so null gives 0.
  return AsFloat();
}

std::string Variant::AsString() const {
  switch (FKind) {
    case vkNull: return std::string();
    case vkBoolean: return std::get<int64_t>(FValue) ? "True" : "False";
    case vkInteger: return std::to_string(std::get<int64_t>(FValue));
    case vkFloat: return FloatText(std::get<double>(FValue));
    case vkDateTime: return DateTimeToText(std::get<double>(FValue));
    default: return std::get<std::string>(FValue);
  }
}

}  // namespace vdb
