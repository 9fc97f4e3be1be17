// Variant: a value of one of the framework's kinds, or null; the key values of
// Locate and the results of Lookup.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "framework/date_time.h"

namespace vdb {

class Variant {
 public:
  enum Kind { vkNull, vkBoolean, vkInteger, vkFloat, vkString, vkDateTime, vkBytes };

  Variant() = default;
  Variant(bool V) : FKind(vkBoolean), FValue(static_cast<int64_t>(V)) {}
  Variant(int V) : FKind(vkInteger), FValue(static_cast<int64_t>(V)) {}
  Variant(int64_t V) : FKind(vkInteger), FValue(V) {}
  Variant(double V) : FKind(vkFloat), FValue(V) {}
  Variant(const char* V) : FKind(vkString), FValue(std::string(V)) {}
  Variant(std::string V) : FKind(vkString), FValue(std::move(V)) {}
  static Variant FromDateTime(TDateTime V) {
    Variant R(V);
    R.FKind = vkDateTime;
    return R;
  }
  static Variant FromBytes(std::string V) {
    Variant R(std::move(V));
    R.FKind = vkBytes;
    return R;
  }

  Kind GetKind() const { return FKind; }
  bool IsNull() const { return FKind == vkNull; }

  // Conversions; a null gives false, 0, 0.0 or "". Raise EVariantError when a
  // string does not read as the number or boolean asked for.
  bool AsBoolean() const;
  int64_t AsInteger() const;
  double AsFloat() const;
  TDateTime AsDateTime() const;
  std::string AsString() const;

  bool operator==(const Variant& Other) const { return FKind == Other.FKind && FValue == Other.FValue; }

 private:
  Kind FKind = vkNull;
  std::variant<std::monostate, int64_t, double, std::string> FValue;
};

using VariantArray = std::vector<Variant>;

}  // namespace vdb
