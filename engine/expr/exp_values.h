// Typed access to the values held by expression nodes: numbers of every
// type, BCD through its currency form, texts, and the engine's conversions
// applied to a node.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/expr/exp_token.h"

namespace vdb {

// The value as a double / int64 / currency (value * 10,000). Dates and times
// count as their integer encodings, timestamps as their double. A NULL or
// untyped value is 0.
double NumberOf(const TExpToken& N);
std::int64_t IntegerOf(const TExpToken& N);
std::int64_t CurrencyOf(const TExpToken& N);
// The integer value of an integer constant (for size and places arguments).
inline std::int64_t ConstantInteger(const TExpToken& N) { return IntegerOf(N); }

// Stores a number in N in N's DataType (N->DataType must be numeric, a date,
// time or timestamp); BCD values are written at N's Scale. False when the
// value does not fit a BCD value.
bool SetNumber(TExpToken& N, double Value);
bool SetInteger(TExpToken& N, std::int64_t Value);
bool SetCurrency(TExpToken& N, std::int64_t Currency);

// The text of a string or memo value (empty when NULL).
inline std::string_view TextOf(const TExpToken& N) { return N.IsNull ? std::string_view() : N.StringValue(); }

// Converts the string constant in C to a date, time or timestamp value of
// Type in place; false when the text does not read as one.
bool TextToDateTimeValue(TExpToken& C, std::uint8_t Type);

// Converts N's value to the type, size and scale of Target by the engine's
// value conversion; the result replaces N's value and type. False when the
// conversion is not possible (N then holds a zero or empty value).
bool ConvertNodeValue(TExpToken& N, std::uint8_t TargetType, std::uint8_t TargetSubType, std::int32_t TargetSize,
                      std::uint8_t TargetScale);

}  // namespace vdb
