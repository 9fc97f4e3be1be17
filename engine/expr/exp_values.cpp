// Typed access to expression values and conversions of node values.
#include "engine/expr/exp_values.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine/storage/field_value.h"

namespace vdb {

namespace {

// Reads and writes the numbers, dates and texts in a node's byte buffer, choosing the encoding by
// DataType. BCD values pass through an int64 currency, so they carry at most four decimals here.
// The three setters hand over to one another when the type suits another form, and every such
// chain ends in a stored value or false. ConvertNodeValue works on a local copy of the bytes and
// stores the result back with the new type.
constexpr double kCurrencyLimit = 9.2e14;  // |currency| below 2^63 / 10,000

}  // namespace

double NumberOf(const TExpToken& N) {
  switch (N.DataType) {
    case dtBoolean:
    case dtSmallInt: return N.Get<std::int16_t>();
    case dtWord: return N.Get<std::uint16_t>();
    case dtDate:
    case dtInteger:
    case dtTime: return N.Get<std::int32_t>();
    case dtFloat:
    case dtTimeStamp: return N.Get<double>();
    case dtLargeInt: return double(N.Get<std::int64_t>());
    case dtBCD: return double(CurrencyOf(N)) / 10000.0;
    default: return 0;
  }
}

// Fractions are cut toward zero: a double of -2.9 gives -2, and a BCD of 1.2345 (currency 12,345)
// gives 1.
std::int64_t IntegerOf(const TExpToken& N) {
  switch (N.DataType) {
    case dtBoolean:
    case dtSmallInt: return N.Get<std::int16_t>();
    case dtWord: return N.Get<std::uint16_t>();
    case dtDate:
    case dtInteger:
    case dtTime: return N.Get<std::int32_t>();
    case dtLargeInt: return N.Get<std::int64_t>();
    case dtBCD: return CurrencyOf(N) / 10000;
    case dtFloat:
    case dtTimeStamp: {
      double D = std::trunc(N.Get<double>());
      // The range is tested in negated form so that NaN, which fails both comparisons, also gives
      // 0; converting it to int64 would be undefined.
      if (!(D > -9.2e18 && D < 9.2e18)) return 0;
      return std::int64_t(D);
    }
    default: return 0;
  }
}

std::int64_t CurrencyOf(const TExpToken& N) {
  if (N.DataType == dtBCD) {
    // BCDToCurrency gets a bare pointer, so a node without a full BCD buffer must stop here and
    // count as 0.
    if (N.ValueCapacity < kBCDSize) return 0;
    std::int64_t C = 0;
    return BCDToCurrency(N.Data(), C) ? C : 0;
  }
  if (N.DataType == dtFloat || N.DataType == dtTimeStamp) {
    double D = std::round(N.Get<double>() * 10000.0);
    if (!(std::fabs(D) < kCurrencyLimit * 10000.0)) return 0;
    return std::int64_t(D);
  }
  std::int64_t I = IntegerOf(N);
  // Tested before multiplying because signed overflow is undefined; the largest integer that
  // passes is 922,337,203,685,477.
  if (I > INT64_MAX / 10000 || I < INT64_MIN / 10000) return 0;
  return I * 10000;
}

bool SetNumber(TExpToken& N, double V) {
  switch (N.DataType) {
    case dtFloat:
    case dtTimeStamp: N.Set(V); return true;
    case dtBCD: {
      double C = std::round(V * 10000.0);
      if (!(std::fabs(C) < kCurrencyLimit * 10000.0)) return false;
      return SetCurrency(N, std::int64_t(C));
    }
    default: {
      double T = std::trunc(V);
      // Integer and date targets store 0 for NaN or a value outside this range, and the call still
      // succeeds.
      if (!(T > -9.2e18 && T < 9.2e18)) T = 0;
      return SetInteger(N, std::int64_t(T));
    }
  }
}

bool SetInteger(TExpToken& N, std::int64_t V) {
  switch (N.DataType) {
    case dtBoolean: N.Set(std::int16_t(V != 0)); return true;
    // Narrowing goes through unsigned types, so an oversized value wraps instead of failing:
    // 70,000 stored as a smallint becomes 4,464.
    case dtSmallInt: N.Set(std::int16_t(std::uint16_t(std::uint64_t(V)))); return true;
    case dtWord: N.Set(std::uint16_t(std::uint64_t(V))); return true;
    case dtDate:
    case dtInteger:
    case dtTime: N.Set(std::int32_t(std::uint32_t(std::uint64_t(V)))); return true;
    case dtLargeInt: N.Set(V); return true;
    case dtFloat:
    case dtTimeStamp: N.Set(double(V)); return true;
    case dtBCD:
      if (V > INT64_MAX / 10000 || V < INT64_MIN / 10000) return false;
      return SetCurrency(N, V * 10000);
    default: return false;
  }
}

bool SetCurrency(TExpToken& N, std::int64_t C) {
  if (N.DataType != dtBCD) return SetNumber(N, double(C) / 10000.0);
  N.SetValueSize(kBCDSize);
  std::memset(N.Data(), 0, kBCDSize);
  return CurrencyToBCD(C, N.Scale, N.Data());
}

bool TextToDateTimeValue(TExpToken& C, std::uint8_t Type) {
  std::uint8_t Buffer[kValueBufferSize] = {};
  std::string_view Text = C.StringValue();
  // One byte of the zeroed buffer stays free, so even a text that is cut ends with a zero.
  std::memcpy(Buffer, Text.data(), std::min<std::size_t>(Text.size(), kValueBufferSize - 1));
  const bool Ok = DateTimeTextToValue(Buffer, Type);
  // The conversion ran on the local copy, so C still holds its text on failure. On success only
  // C's bytes and size change; the caller sets its DataType.
  if (!Ok) return false;
  if (Type == dtTimeStamp) {
    double V;
    std::memcpy(&V, Buffer, sizeof V);
    C.Set(V);
  } else {
    std::int32_t V;
    std::memcpy(&V, Buffer, sizeof V);
    C.Set(V);
  }
  return true;
}

bool ConvertNodeValue(TExpToken& N, std::uint8_t Type, std::uint8_t SubType, std::int32_t Size, std::uint8_t Scale) {
  const std::uint8_t From = N.DataType;
  const bool FromText = IsTextType(From, N.SubType);
  // The target type is set even when the conversion fails, so the node does not keep its old type
  // with new bytes.
  auto Finish = [&](bool Ok) {
    N.DataType = Type;
    N.SubType = SubType;
    N.Scale = Scale;
    return Ok;
  };
  if (N.IsNull || From == dtUnknown) {
    N.SetValueSize(0);
    N.IsNull = true;
    return Finish(true);
  }
  // Texts into texts and blobs keep their characters; a string target keeps
  // at most its declared length.
  if (FromText && (Type == dtString || Type == dtBlob)) {
    std::string Text(N.StringValue());
    // Size counts the zero byte: a size of 6 keeps 5 characters.
    if (Type == dtString && Size > 0 && Text.size() > std::size_t(Size - 1)) Text.resize(std::size_t(Size - 1));
    N.SetString(Text);
    // An empty text becomes NULL in a string target but stays non-NULL in a blob.
    N.IsNull = Text.empty() && Type == dtString;
    return Finish(true);
  }
  if (From == dtBlob || Type == dtBlob) {
    // Raw blob bytes pass unchanged.
    return Finish(From == dtBlob || From == dtBytes || From == dtVarBytes || Type == dtBlob);
  }
  std::uint8_t Buffer[kValueBufferSize] = {};
  int SourceSize;
  if (From == dtString) {
    std::string_view Text = N.StringValue();
    std::size_t Len = std::min<std::size_t>(Text.size(), kValueBufferSize - 1);
    std::memcpy(Buffer, Text.data(), Len);
    SourceSize = int(Len + 1);
  } else {
    SourceSize = std::min<int>(std::max(N.ValueSize, 0), kValueBufferSize);
    // ValueSize can exceed the buffer, as in a node whose buffer FitValueBuffer released, so the
    // copy is bounded by both.
    if (N.ValueCapacity > 0) std::memcpy(Buffer, N.Data(), std::size_t(std::min(SourceSize, N.ValueCapacity)));
  }
  int TargetSize = Type == dtString ? (Size > 0 ? Size : kValueBufferSize) : (Size > 0 ? Size : kValueBufferSize);
  if (TargetSize > kValueBufferSize) TargetSize = kValueBufferSize;
  const bool Ok = ConvertValue(From, SourceSize, Buffer, Scale, TargetSize, Type);
  if (Type == dtString) {
    Buffer[kValueBufferSize - 1] = 0;
    std::string Text(reinterpret_cast<const char*>(Buffer));
    if (Size > 0 && Text.size() > std::size_t(Size - 1)) Text.resize(std::size_t(Size - 1));
    N.SetString(Text);
    N.IsNull = false;
  } else {
    std::int32_t Bytes =
        (Type == dtBytes || Type == dtVarBytes) ? std::min(TargetSize, kValueBufferSize) : StorageSizeOf(Type, 0);
    // At least one byte is requested, since a size of 0 would release the buffer the copy writes
    // to; the true size is set afterwards.
    N.SetValueSize(std::max(Bytes, 1));
    std::memcpy(N.Data(), Buffer, std::size_t(Bytes));
    N.ValueSize = Bytes;
    N.IsNull = false;
  }
  return Finish(Ok);
}

}  // namespace vdb
